/*
 * Pins the bytes of a wallet transaction record, the rules for reading spent flags and notes back,
 * and the spent and cache bookkeeping in memory. The tests build a CWalletTx on a small
 * transaction, serialise it, and compare either the hex or the object read back from it; hand-made
 * records stand in for values that the writer itself would not produce. The last test goes through
 * a real wallet file: bind to an open wallet, write, close, open again and look at what was
 * loaded. It also uses a global write counter and a global write filter, so the filter has to be
 * cleared before the file is opened again.
 */
#include "wallet/wallettx.h"

#include <gtest/gtest.h>

#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "crypto/hash.h"
#include "wallet_test_env.h"

namespace {

// Makes a transaction without inputs whose outputs are worth 1000, 1001 and so on, each with the
// one-byte script OP_1. Version 2 is the default because a version 1 transaction is written
// without its comment.
CTransaction MakeTx(int nOutputs, int32_t nVersion = 2)
{
    CTransaction tx;
    tx.nVersion = nVersion;
    for (int i = 0; i < nOutputs; i++)
        tx.vout.push_back(CTxOut(1000 + i, CScript() << OP_1));
    return tx;
}

/** A record value of a test's own making: the transaction, no supporting transactions, the
 *  given notes, no order form, zero wallet fields and the any-spent byte. */
CDataStream RecordWith(const CTransaction& tx, const std::map<std::string, std::string>& mapValues,
                       char fAnySpent)
{
    CDataStream ss(SERTYPE_DISK, CLIENT_VERSION_NUMBER);
    // The order and the widths here must match what CWalletTx reads. The casts matter: a plain 0
    // would be written as a four-byte int where the record has a single char.
    ss << CMerkleBranchTx(tx) << std::vector<CMerkleBranchTx>() << mapValues
       << std::vector<std::pair<std::string, std::string>>() << uint32_t(0) << uint32_t(0) << char(0)
       << fAnySpent;
    return ss;
}

CWalletTx ReadBack(const CWalletTx& wtx)
{
    CDataStream ss(SERTYPE_DISK, CLIENT_VERSION_NUMBER);
    ss << wtx;
    CWalletTx wtxRead;
    ss >> wtxRead;
    // An empty stream shows that the reader took exactly the bytes the writer produced, so each
    // round trip also checks the length.
    EXPECT_TRUE(ss.empty());
    return wtxRead;
}

TEST(WalletTxTest, RecordValueBytes)
{
    CWalletTx wtx(MakeTx(0));
    wtx.vout.push_back(CTxOut(1, CScript() << OP_1));
    wtx.strTxComment = "c";
    wtx.vSpentFlags = {1};
    wtx.strFromAccount = "acc";
    wtx.mapTxValues["comment"] = "hi";
    wtx.vOrderFormPairs.push_back(std::make_pair("a", "b"));
    wtx.fReceivedTimeIsTxTime = 1;
    // Four different bytes make the byte order visible: the record holds 04030201.
    wtx.nReceivedTime = 0x01020304;
    wtx.fSentFromMe = true;

    // Strings and lists carry a length or count byte first, so "comment" is 07 and seven bytes.
    // The map count is 03 although the test set one note: the account and the spent flags are
    // written as further entries. The last two bytes are fSentFromMe and the any-spent byte.
    const std::string strExpected =
        "02000000"
        "00"
        "01"
        "0100000000000000"
        "0151"
        "00000000"
        "0163"  // transaction
        "0000000000000000000000000000000000000000000000000000000000000000"
        "00"
        "ffffffff"  // block link
        "00"        // supporting
        "03"
        "07636f6d6d656e74"
        "026869"
        "0b66726f6d6163636f756e74"
        "03616363"
        "057370656e74"
        "0131"
        "01"
        "0161"
        "0162"  // order form
        "01000000"
        "04030201"
        "01"
        "01";
    EXPECT_EQ(SerHex(wtx), strExpected);
    // Writing left the notes as they were.
    EXPECT_EQ(wtx.mapTxValues, (std::map<std::string, std::string>{{"comment", "hi"}}));

    CWalletTx wtxRead = ReadBack(wtx);
    EXPECT_EQ(wtxRead.GetHash(), wtx.GetHash());
    EXPECT_EQ(wtxRead.strTxComment, "c");
    EXPECT_EQ(wtxRead.strFromAccount, "acc");
    EXPECT_EQ(wtxRead.vSpentFlags, std::vector<char>{1});
    // The entries added for writing are taken out again on reading and end up in strFromAccount
    // and vSpentFlags.
    EXPECT_EQ(wtxRead.mapTxValues, wtx.mapTxValues);
    EXPECT_EQ(wtxRead.vOrderFormPairs, wtx.vOrderFormPairs);
    EXPECT_EQ(wtxRead.fReceivedTimeIsTxTime, 1u);
    EXPECT_EQ(wtxRead.nReceivedTime, 0x01020304u);
    EXPECT_TRUE(wtxRead.fSentFromMe);
    // The owner is not part of the record, so a transaction read from a stream has none until
    // BindToWallet.
    EXPECT_EQ(wtxRead.pOwnerWallet, nullptr);
    EXPECT_EQ(wtxRead.GetReceivedTime(), 0x01020304);
}

TEST(WalletTxTest, SpentFlagsInTheRecord)
{
    const struct
    {
        int nOutputs;
        std::vector<char> vFlags;
        const char* pszSpent;
        char fAnySpent;
    } vCases[] = {
        {3, {0, 1, 0}, "010", 1},
        {3, {}, "", 0},
        {2, {0, 0}, "00", 0},
        {2, {1}, "1", 1},  // shorter than the outputs: the missing flag is unspent
    };
    for (const auto& c : vCases) {
        CWalletTx wtx(MakeTx(c.nOutputs));
        wtx.vSpentFlags = c.vFlags;
        const std::string strHex = SerHex(wtx);
        // A map entry is written as key, then value, so searching for both together ties the text
        // to its key. For no flags the value is the single length byte 00.
        const std::string strTail = SerHex(std::string("spent")) + SerHex(std::string(c.pszSpent));
        EXPECT_NE(strHex.find(strTail), std::string::npos) << c.pszSpent;
        EXPECT_EQ(strHex.substr(strHex.size() - 2), c.fAnySpent ? "01" : "00") << c.pszSpent;
        // The flags come back with the length they had. An entry that is present but empty gives
        // no flags, unlike a missing entry, which the next test covers.
        EXPECT_EQ(ReadBack(wtx).vSpentFlags, c.vFlags) << c.pszSpent;
    }
}

TEST(WalletTxTest, RecordsOfOlderProgramsAndOddSpentTexts)
{
    const CTransaction tx = MakeTx(3);
    const struct
    {
        std::map<std::string, std::string> mapValues;
        char fAnySpent;
        std::vector<char> vExpected;
        std::string strAccount;
    } vCases[] = {
        // No "spent" entry: every output takes the any-spent byte.
        {{}, 1, {1, 1, 1}, ""},
        {{}, 0, {0, 0, 0}, ""},
        // Any character but '0' marks an output spent; extra characters give extra flags.
        {{{"spent", "0x1"}}, 0, {0, 1, 1}, ""},
        {{{"spent", "01011"}}, 0, {0, 1, 0, 1, 1}, ""},
        // The record's own notes leave the map; "version" of an older program too.
        {{{"fromaccount", "old"}, {"version", "31800"}, {"to", "x"}}, 0, {0, 0, 0}, "old"},
    };
    for (const auto& c : vCases) {
        CDataStream ss = RecordWith(tx, c.mapValues, c.fAnySpent);
        CWalletTx wtx;
        ss >> wtx;
        EXPECT_EQ(wtx.vSpentFlags, c.vExpected);
        EXPECT_EQ(wtx.strFromAccount, c.strAccount);
        EXPECT_EQ(wtx.mapTxValues.count("spent") + wtx.mapTxValues.count("version") +
                      wtx.mapTxValues.count("fromaccount"),
                  0u);
    }

    CDataStream ss = RecordWith(tx, {{"spent", "01011"}}, 0);
    CWalletTx wtx;
    ss >> wtx;
    wtx.MarkSpent(0);  // trims the extra flags
    // Five flags 0,1,0,1,1 are cut to the three outputs, giving 0,1,0, and then output 0 is set.
    EXPECT_EQ(wtx.vSpentFlags, (std::vector<char>{1, 1, 0}));
}

TEST(WalletTxTest, CommentFollowsTheVersion)
{
    CWalletTx wtx1(MakeTx(0, 1));
    wtx1.strTxComment = "dropped";
    const std::string strLink = std::string(64, '0') +
                                "00"
                                "ffffffff";
    // The first 20 hex digits are the version, the two zero counts and the lock time, ten bytes in
    // all. The block link follows directly, so no comment was written.
    EXPECT_EQ(SerHex(wtx1).substr(0, 20 + strLink.size()),
              "01000000"
              "00"
              "00"
              "00000000" +
                  strLink);
    EXPECT_EQ(ReadBack(wtx1).strTxComment, "");

    CWalletTx wtx2(MakeTx(0, 2));
    // Version 2 adds one byte, the zero length of the empty comment, hence 22 digits before the
    // link.
    EXPECT_EQ(SerHex(wtx2).substr(0, 22 + strLink.size()),
              "02000000"
              "00"
              "00"
              "00000000"
              "00" +
                  strLink);
}

TEST(WalletTxTest, NotesAreWrittenInKeyOrderAndStayTwo)
{
    CWalletTx wtx(MakeTx(1));
    wtx.mapTxValues["to"] = "bob";
    wtx.mapTxValues["comment"] = "rent";
    const std::string strHex = SerHex(wtx);
    const size_t nComment = strHex.find(SerHex(std::string("comment")));
    const size_t nFrom = strHex.find(SerHex(std::string("fromaccount")));
    const size_t nSpent = strHex.find(SerHex(std::string("spent")));
    // The short key is searched together with its value, which makes the pattern longer and more
    // particular.
    const size_t nTo = strHex.find(SerHex(std::string("to")) + SerHex(std::string("bob")));
    EXPECT_NE(strHex.find("04" + SerHex(std::string("comment"))), std::string::npos);  // four entries
    EXPECT_LT(nComment, nFrom);
    EXPECT_LT(nFrom, nSpent);
    EXPECT_LT(nSpent, nTo);
    EXPECT_EQ(wtx.mapTxValues.size(), 2u);
    EXPECT_EQ(ReadBack(wtx).mapTxValues, wtx.mapTxValues);
}

TEST(WalletTxTest, MarkSpentAndIsSpent)
{
    CWalletTx wtx(MakeTx(2));
    // With no flags stored yet, an index within the outputs simply counts as unspent.
    EXPECT_FALSE(wtx.IsSpent(1));
    wtx.fAvailableCreditCacheValid = true;
    wtx.fCreditCacheValid = true;
    wtx.MarkSpent(1);
    // Marking output 1 first grows the flags to the output count, filling with 0.
    EXPECT_EQ(wtx.vSpentFlags, (std::vector<char>{0, 1}));
    EXPECT_TRUE(wtx.IsSpent(1));
    EXPECT_FALSE(wtx.fAvailableCreditCacheValid);
    EXPECT_TRUE(wtx.fCreditCacheValid);

    // Marking a spent output again changes nothing, the caches included.
    wtx.fAvailableCreditCacheValid = true;
    wtx.MarkSpent(1);
    EXPECT_TRUE(wtx.fAvailableCreditCacheValid);

    // The output count bounds the index, whatever the flags' length.
    wtx.vSpentFlags = {0, 0, 1};
    try {
        wtx.IsSpent(2);
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "CWalletTx::IsSpent() : nOut out of range");
    }
    try {
        wtx.MarkSpent(2);
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "CWalletTx::MarkSpent() : nOut out of range");
    }
    // The failed call left the surplus flag in place: the range check comes before any trimming.
    EXPECT_EQ(wtx.vSpentFlags, (std::vector<char>{0, 0, 1}));

    wtx.fDebitCacheValid = wtx.fChangeCacheValid = wtx.fCreditCacheValid = wtx.fAvailableCreditCacheValid =
        true;
    CWallet wallet;
    wtx.BindToWallet(&wallet);
    EXPECT_EQ(wtx.pOwnerWallet, &wallet);
    EXPECT_FALSE(wtx.fDebitCacheValid || wtx.fChangeCacheValid || wtx.fCreditCacheValid ||
                 wtx.fAvailableCreditCacheValid);
}

TEST(WalletTxTest, TruncatedValueFailsAsAStreamError)
{
    CWalletTx wtx(MakeTx(1));
    CDataStream ss(SERTYPE_DISK, CLIENT_VERSION_NUMBER);
    ss << wtx;
    // The byte cut off is the any-spent byte, so everything before it still reads and the failure
    // comes at the very end of the record.
    ss.resize(ss.size() - 1);
    CWalletTx wtxRead;
    try {
        ss >> wtxRead;
        ADD_FAILURE() << "no exception";
    } catch (const std::ios_base::failure& e) {
        EXPECT_STREQ(e.what(), "CDataStream::read() : end of data");
    }
}

class WalletTxFileTest : public WalletTestEnv
{
};

TEST_F(WalletTxFileTest, WriteToWalletFile)
{
    // The load leaves out a transaction that fails the transaction checks: this one has an input.
    CTransaction tx = MakeTx(2);
    tx.vin.push_back(CTxIn(COutPoint(SerializeHash(std::string("prev")), 0)));
    CWalletTx wtx(tx);
    EXPECT_FALSE(wtx.WriteToWalletFile());  // no owner

    CWallet walletMemory;
    wtx.BindToWallet(&walletMemory);
    EXPECT_TRUE(wtx.WriteToWalletFile());  // nothing to write to

    {
        // This scope closes the first wallet before the file is opened again. Afterwards wtx still
        // points to the closed wallet, so only its hash may be used.
        std::unique_ptr<CWallet> pwallet = OpenWallet();
        wtx.BindToWallet(pwallet.get());
        wtx.MarkSpent(1);
        // The counter is global and opening a wallet may move it, so it is compared with its value
        // at this point.
        const int32_t nBefore = nWalletFileUpdates;
        LOCK(pwallet->cs_wallet);
        EXPECT_TRUE(wtx.WriteToWalletFile());
        EXPECT_EQ(nWalletFileUpdates, nBefore + 1);

        // A refused write counts all the same and reports failure.
        pWalletWriteFilter = [](const std::string& strType) { return strType != "tx"; };
        EXPECT_FALSE(wtx.WriteToWalletFile());
        EXPECT_EQ(nWalletFileUpdates, nBefore + 2);
        // Left set, the filter would go on refusing "tx" records in later writes.
        pWalletWriteFilter = nullptr;
    }

    std::unique_ptr<CWallet> pwallet = OpenWallet();
    LOCK(pwallet->cs_wallet);
    ASSERT_EQ(pwallet->mapWallet.count(wtx.GetHash()), 1u);
    // operator[] would insert an empty entry for a missing hash; the assertion above rules that
    // out.
    const CWalletTx& wtxLoaded = pwallet->mapWallet[wtx.GetHash()];
    EXPECT_EQ(wtxLoaded.pOwnerWallet, pwallet.get());
    EXPECT_EQ(wtxLoaded.vSpentFlags, (std::vector<char>{0, 1}));
}

}  // namespace
