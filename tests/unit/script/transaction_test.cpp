/*
 * Pins down the behaviour of transactions: their bytes and hashes, the context-free checks, lock
 * times, value sums, signature operation counts, standardness and text forms. Most tests start
 * from one of two small transactions, a coinbase-shaped one or a plain spend, and change one thing
 * to reach an edge. Where earlier outputs matter, a map under invented hashes takes the place of
 * stored transactions, and inputs refer to it by hash and index. Exceptions are turned into text
 * and log output is captured, so the exact wording is part of what is tested. The lock time test
 * changes the global best height and the mock clock, and puts both back at its end.
 */
#include "script/transaction.h"

#include <gtest/gtest.h>

#include "test_util.h"

#include <cstdio>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "chain/main.h"
#include "chain/txdb.h"
#include "crypto/hash.h"
#include "net/timeoffset.h"
#include "util/debuglog.h"
#include "util/textformat.h"
#include "util/timedata.h"

namespace {

typedef std::vector<unsigned char> valtype;

std::vector<unsigned char> Bytes(const CTransaction& tx)
{
    CDataStream ss(SERTYPE_NETWORK, WIRE_PROTOCOL_VERSION);
    ss << tx;
    return ss.ToBytes();
}

// Counterpart of Bytes. Malformed input makes the stream throw, and the exception passes through
// to the caller.
CTransaction FromBytes(const std::vector<unsigned char>& vch)
{
    CDataStream ss(vch, SERTYPE_NETWORK, WIRE_PROTOCOL_VERSION);
    CTransaction tx;
    ss >> tx;
    // Leftover bytes would mean that the reader took fewer fields than the writer wrote.
    EXPECT_TRUE(ss.empty());
    return tx;
}

CScript ScriptOf(const std::vector<unsigned char>& vch)
{
    return CScript(vch);
}

// The worked example: one coinbase-shaped input with scriptSig 51 51, one empty output of 0.
CTransaction ExampleTx(int32_t nVersion)
{
    CTransaction tx;
    tx.nVersion = nVersion;
    // The null outpoint on the sole input makes this a coinbase. Its two-byte scriptSig is the
    // shortest that CheckTransaction accepts for one.
    tx.vin.push_back(CTxIn(COutPoint(), ScriptOf({0x51, 0x51})));
    tx.vout.push_back(CTxOut(0, CScript()));
    // Set for any version, so that tests can tell whether a version leaves it out of the bytes.
    tx.strTxComment = "abc";
    return tx;
}

// Equal arguments give equal hashes, so a test can name the same earlier transaction in an input
// and in a map. Different arguments change just the first byte.
uint256 HashOf(unsigned char ch)
{
    uint256 hash;
    hash.begin()[0] = ch;
    hash.begin()[31] = 0x80;
    return hash;
}

// A plain spend of one earlier output with one output of nValue.
CTransaction SpendTx(int64_t nValue = 1)
{
    CTransaction tx;
    // The non-null hash keeps this from counting as a coinbase. The test for duplicate inputs adds
    // this same outpoint a second time.
    tx.vin.push_back(CTxIn(COutPoint(HashOf(1), 0)));
    tx.vout.push_back(CTxOut(nValue, CScript()));
    return tx;
}

// Collects what the code under test logs: the log goes to standard output meanwhile.

template <typename F>
std::string ErrorText(F f)
{
    // An empty result stands for no exception, so comparing with a message also proves that
    // something was thrown.
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

// The bytes are 76 a9 14, then 20 times ch, then 88 ac, 25 in total. No real key belongs to the
// hash.
CScript PayToKeyHash(unsigned char ch)
{
    valtype vchScript = {0x76, 0xa9, 0x14};
    vchScript.insert(vchScript.end(), 20, ch);
    vchScript.push_back(0x88);
    vchScript.push_back(0xac);
    return ScriptOf(vchScript);
}

CScript PayToScriptHash(const CScript& redeemScript)
{
    // The real hash of the redeem script is used, so a scriptSig whose last push is that script
    // fits this output.
    wide_uint160 id = Sha256Ripemd160(redeemScript);
    valtype vchScript = {0xa9, 0x14};
    vchScript.insert(vchScript.end(), id.begin(), id.end());
    vchScript.push_back(0x87);
    return ScriptOf(vchScript);
}

// m-of-n over n fake 33-byte keys.
CScript Multisig(int m, int n)
{
    // The small-number opcodes start at 0x51 for 1, so m = 2 gives 0x52. This works for m and n
    // from 1 to 16.
    valtype vchScript = {static_cast<unsigned char>(0x50 + m)};
    for (int i = 0; i < n; i++) {
        // 33 is the direct push opcode for the key that follows: 02 and 32 bytes of i + 1. Each
        // key thus takes 34 bytes of script.
        vchScript.push_back(33);
        vchScript.push_back(0x02);
        vchScript.insert(vchScript.end(), 32, static_cast<unsigned char>(i + 1));
    }
    vchScript.push_back(static_cast<unsigned char>(0x50 + n));
    vchScript.push_back(0xae);
    return ScriptOf(vchScript);
}

// A push-only script: one direct push of each given size.
CScript Pushes(const std::vector<size_t>& vSizes)
{
    CScript script;
    // The << operator picks the push form by size: 71 bytes need one length byte in front, 497
    // need OP_PUSHDATA2 and two length bytes.
    for (size_t nSize : vSizes)
        script << valtype(nSize, 0x30);
    return script;
}

}  // namespace

TEST(TransactionTest, WorkedExampleBytesAndHashes)
{
    CTransaction tx2 = ExampleTx(2);
    std::vector<unsigned char> vch2 = Bytes(tx2);
    // In order: version, input count, null hash, index, script length, script, sequence, output
    // count, value, empty script, lock time, comment length and comment. Up to the lock time this
    // makes 4 + 1 + 32 + 4 + 1 + 2 + 4 + 1 + 8 + 1 + 4 = 62 bytes, and the comment adds 1 + 3.
    EXPECT_EQ(BytesToHex(vch2),
              "02000000"
              "01" +
                  std::string(64, '0') +
                  "ffffffff"
                  "02"
                  "5151"
                  "ffffffff"
                  "01"
                  "0000000000000000"
                  "00"
                  "00000000"
                  "03"
                  "616263");
    EXPECT_EQ(vch2.size(), 66u);
    EXPECT_EQ(tx2.GetHash().ToString(), "f8d1d7b4a821123f311d860e7629da5b391d3b40ce55b1a487169d429e78fb77");

    // Version 1 drops the comment from the bytes and the hash, even though the field is set.
    CTransaction tx1 = ExampleTx(1);
    std::vector<unsigned char> vch1 = Bytes(tx1);
    EXPECT_EQ(vch1.size(), 62u);
    std::vector<unsigned char> vchExpected1(vch2.begin(), vch2.begin() + 62);
    // Apart from the missing comment, the version byte is the one difference between the two
    // forms.
    vchExpected1[0] = 0x01;
    EXPECT_EQ(vch1, vchExpected1);
    EXPECT_EQ(tx1.GetHash().ToString(), "f70455355684d1bcb267f5c333a97fbf6187331309007765022e69455490e0d4");
    tx1.strTxComment = "something else";
    EXPECT_EQ(tx1.GetHash().ToString(), "f70455355684d1bcb267f5c333a97fbf6187331309007765022e69455490e0d4");

    // Version 2 with an empty comment: one more byte (0) than version 1 and another hash.
    CTransaction tx2e = ExampleTx(2);
    tx2e.strTxComment.clear();
    std::vector<unsigned char> vch2e = Bytes(tx2e);
    // Fatal on failure, because back() below needs a byte to read.
    ASSERT_EQ(vch2e.size(), 63u);
    EXPECT_EQ(vch2e.back(), 0x00);
    EXPECT_NE(tx2e.GetHash(), ExampleTx(1).GetHash());

    // Both read back to the same bytes; reading version 1 leaves no comment behind.
    EXPECT_EQ(Bytes(FromBytes(vch2)), vch2);
    EXPECT_EQ(FromBytes(vch2).strTxComment, "abc");
    // The bytes were written for the network and are read here as a disk stream with another
    // version number, so the format must not depend on either.
    CDataStream ss(vch1, SERTYPE_DISK, CLIENT_VERSION_NUMBER);
    // The target already holds the comment abc. A reader that merely skipped the field for version
    // 1 would leave it there.
    CTransaction txRead = ExampleTx(2);
    ss >> txRead;
    EXPECT_EQ(txRead.nVersion, 1);
    EXPECT_EQ(txRead.strTxComment, "");
    EXPECT_EQ(Bytes(txRead), vch1);
}

TEST(TransactionTest, ConstructionAndCopy)
{
    CTransaction tx;
    EXPECT_EQ(tx.nVersion, 2);
    EXPECT_TRUE(tx.vin.empty() && tx.vout.empty());
    EXPECT_EQ(tx.nLockTime, 0u);
    EXPECT_EQ(tx.nMisbehaviorScore, 0);

    CTransaction txScored = ExampleTx(2);
    txScored.nMisbehaviorScore = 7;
    CTransaction txCopy(txScored);
    EXPECT_EQ(txCopy.nMisbehaviorScore, 7);
    EXPECT_EQ(txCopy.strTxComment, "abc");
    // The score is neither serialized nor hashed.
    EXPECT_EQ(txCopy.GetHash(), ExampleTx(2).GetHash());
    txCopy.SetNull();
    EXPECT_EQ(Bytes(txCopy), Bytes(CTransaction()));
    // Needs its own check, as the score is not among the bytes compared above.
    EXPECT_EQ(txCopy.nMisbehaviorScore, 0);

    CTxOut txout;
    EXPECT_TRUE(txout.IsNull());
    EXPECT_EQ(txout.nValue, -1);
    COutPoint prevout;
    EXPECT_TRUE(prevout.IsNull());
    // An outpoint is null only if the hash is zero and the index is 0xffffffff. These two lines
    // break one half each.
    EXPECT_FALSE(COutPoint(uint256(), 0).IsNull());
    EXPECT_FALSE(COutPoint(HashOf(1), 0xffffffff).IsNull());
}

TEST(TransactionTest, OutPointOrdersByHashThenIndex)
{
    COutPoint a(HashOf(1), 5), b(HashOf(1), 0x80000000), c(HashOf(2), 0);
    EXPECT_TRUE(a < b);  // unsigned: 0x80000000 is not negative
    // The hash decides first: b sorts before c although its index is far larger.
    EXPECT_TRUE(b < c);
    EXPECT_FALSE(c < a);
    EXPECT_TRUE(a == COutPoint(HashOf(1), 5));
    EXPECT_TRUE(a != b);
}

TEST(TransactionTest, SerializedSizeCountsWhatIsWritten)
{
    std::vector<CTransaction> vtx;
    vtx.push_back(ExampleTx(1));
    vtx.push_back(ExampleTx(2));
    CTransaction txEmptyComment = ExampleTx(2);
    txEmptyComment.strTxComment.clear();
    vtx.push_back(txEmptyComment);
    CTransaction txNegative = ExampleTx(-1);  // signed comparison: no comment
    vtx.push_back(txNegative);
    vtx.push_back(CTransaction());

    // Lengths at the compact-size steps: 252/253 and 65535/65536.
    CTransaction txBig = ExampleTx(2);
    // Up to 252 a length takes one byte, from 253 three, and from 65536 five. The comment, the
    // input script and the two output scripts stand on either side of these steps.
    txBig.strTxComment.assign(253, 'c');
    txBig.vin[0].scriptSig = ScriptOf(valtype(252, 0x51));
    txBig.vout[0].scriptPubKey = ScriptOf(valtype(65536, 0x51));
    txBig.vout.push_back(CTxOut(5, ScriptOf(valtype(65535, 0x52))));
    vtx.push_back(txBig);
    CTransaction txMany;
    // 253 inputs push the input count itself to the three-byte form, while their scripts run
    // through the lengths 0 to 252.
    for (unsigned int i = 0; i < 253; i++)
        txMany.vin.push_back(CTxIn(COutPoint(HashOf(1), i), ScriptOf(valtype(i, 0x51))));
    vtx.push_back(txMany);

    for (const CTransaction& tx : vtx) {
        // The size is compared with the bytes really written and then with the general size
        // counter, so it cannot drift from the serializer unnoticed.
        EXPECT_EQ(SerializedSize(tx), Bytes(tx).size()) << "version " << tx.nVersion;
        EXPECT_EQ(SerializedSize(tx), GetSerializedSize(tx, SERTYPE_NETWORK, WIRE_PROTOCOL_VERSION));
    }
    CDataStream ss(SERTYPE_DISK, CLIENT_VERSION_NUMBER);
    ss << vtx;
    // The size of a vector includes its leading count, which is why the empty vector below still
    // takes one byte.
    EXPECT_EQ(SerializedSize(vtx), ss.size());
    EXPECT_EQ(SerializedSize(std::vector<CTransaction>()), 1u);
}

TEST(TransactionTest, ReadingRefusesForgedLengths)
{
    // A comment length above the compact-size limit.
    std::vector<unsigned char> vch = Bytes(ExampleTx(2));
    // Cuts the transaction off after the lock time, dropping the comment's length and text.
    vch.resize(62);
    // The prefix 0xfe announces a four-byte length, least significant byte first. No comment text
    // follows, so the expected message shows that the length is refused before any text is read;
    // otherwise the end of the data would be reported.
    vch.push_back(0xfe);
    for (unsigned char b : {0x01, 0x00, 0x00, 0x02})
        vch.push_back(b);  // 0x02000001
    EXPECT_EQ(ErrorText([&] { FromBytes(vch); }), "ReadCompactSize() : size too large");

    // An input count of 200000 followed by the data of only 3 inputs: the reader gives up at the
    // end of the data having grown the vector by one batch only, not to the forged count.
    CTransaction txThree;
    for (unsigned int i = 0; i < 3; i++)
        txThree.vin.push_back(CTxIn(COutPoint(HashOf(1), i), ScriptOf({0x51})));
    std::vector<unsigned char> vchThree = Bytes(txThree);
    // Keeps the four version bytes. Byte 4 is the true count, 3, and the forged five-byte count
    // takes its place; the copy then goes on from byte 5.
    std::vector<unsigned char> vchForged(vchThree.begin(), vchThree.begin() + 4);
    for (unsigned char b : {0xfe, 0x40, 0x0d, 0x03, 0x00})
        vchForged.push_back(b);  // 200000
    vchForged.insert(vchForged.end(), vchThree.begin() + 5, vchThree.end());
    CDataStream ss(vchForged, SERTYPE_NETWORK, WIRE_PROTOCOL_VERSION);
    CTransaction tx;
    // After the three inputs just 6 bytes remain: an output count, the lock time and an empty
    // comment. That is too little for the hash of a fourth input.
    EXPECT_EQ(ErrorText([&] { ss >> tx; }), "CDataStream::read() : end of data");
    // If a batch were as large as the forged count, the next check could not tell growth by
    // batches from growth to the full count.
    ASSERT_LT(SerBatchElements<CTxIn>(), 200000u);
    // The vector keeps the whole first batch, including the elements that were never filled from
    // the stream.
    EXPECT_EQ(tx.vin.size(), SerBatchElements<CTxIn>());
}

TEST(TransactionTest, CoinbaseShape)
{
    EXPECT_TRUE(ExampleTx(2).IsCoinbaseTx());
    CTransaction tx = ExampleTx(2);
    // A coinbase has exactly one input, so a second one ends that status even though the first is
    // still null.
    tx.vin.push_back(CTxIn(COutPoint(HashOf(1), 0)));
    EXPECT_FALSE(tx.IsCoinbaseTx());
    EXPECT_FALSE(SpendTx().IsCoinbaseTx());
    EXPECT_FALSE(CTransaction().IsCoinbaseTx());
}

TEST(TransactionTest, CheckTransactionFailuresAndPenalties)
{
    struct CCase
    {
        const char* pszName;
        CTransaction tx;
        const char* pszReason;  // nullptr: passes
        int nPenalty;
    };
    std::vector<CCase> vCases;
    // The transaction is copied into the table, so tx can be changed for the next case right
    // afterwards.
    auto Add = [&](const char* pszName, const CTransaction& tx, const char* pszReason, int nPenalty) {
        vCases.push_back({pszName, tx, pszReason, nPenalty});
    };

    Add("plain", SpendTx(), nullptr, 0);
    CTransaction tx = SpendTx();
    tx.vin.clear();
    Add("no inputs", tx, "vin empty", 10);
    tx = SpendTx();
    tx.vout.clear();
    Add("no outputs", tx, "vout empty", 10);

    // Exactly 1000000 bytes passes, one more fails.
    tx = SpendTx();
    tx.vout[0].scriptPubKey = ScriptOf(valtype(999000, 0x51));
    // With 999000 bytes the script length already takes its five-byte form, so adding the
    // shortfall does not change the size of the prefix and the total lands exactly on 1000000.
    tx.vout[0].scriptPubKey.resize(tx.vout[0].scriptPubKey.size() + 1000000 - SerializedSize(tx), 0x51);
    EXPECT_EQ(SerializedSize(tx), 1000000u);
    Add("size 1000000", tx, nullptr, 0);
    // The length byte of the comment is there even when it is empty, so one character adds exactly
    // one byte.
    tx.strTxComment = "x";
    Add("size 1000001", tx, "size limits failed", 100);

    Add("value -1", SpendTx(-1), "txout.nValue negative", 100);
    Add("value at cap", SpendTx(MONEY_SUPPLY_CAP), nullptr, 0);
    Add("value above cap", SpendTx(MONEY_SUPPLY_CAP + 1), "txout.nValue too high", 100);
    tx = SpendTx(MONEY_SUPPLY_CAP);
    // Each output is within the cap by itself; the running total is what exceeds it.
    tx.vout.push_back(CTxOut(1, CScript()));
    Add("total above cap", tx, "txout total out of range", 100);
    // The per-output tests run in order: a negative value after an over-cap total is not reached.
    tx.vout.push_back(CTxOut(-1, CScript()));
    Add("total before later negative", tx, "txout total out of range", 100);

    // 2 and 100 are the shortest and longest coinbase scripts allowed, 1 and 101 the first lengths
    // outside.
    for (size_t nSize : {1, 2, 100, 101}) {
        CTransaction txCoinbase = ExampleTx(2);
        txCoinbase.vin[0].scriptSig = ScriptOf(valtype(nSize, 0x51));
        Add("coinbase script", txCoinbase, nSize == 1 || nSize == 101 ? "coinbase script size" : nullptr,
            nSize == 1 || nSize == 101 ? 100 : 0);
    }

    tx = SpendTx();
    // With two inputs this is no coinbase, so the null outpoint falls under the rule for ordinary
    // inputs.
    tx.vin.push_back(CTxIn(COutPoint()));
    Add("null prevout among two", tx, "prevout is null", 10);

    for (const CCase& c : vCases) {
        // A copy is needed because CheckTransaction adds to the score of the object it is called
        // on, and c is const.
        CTransaction txCheck = c.tx;
        txCheck.nMisbehaviorScore = 3;  // penalties add to what is there
        // The capture spans just the one call, so the text compared below comes from this case
        // alone. A passing transaction must log nothing.
        CLogCapture capture;
        bool fResult = txCheck.CheckTransaction();
        std::string strLog = capture.Finish();
        EXPECT_EQ(fResult, c.pszReason == nullptr) << c.pszName;
        EXPECT_EQ(txCheck.nMisbehaviorScore, 3 + c.nPenalty) << c.pszName;
        EXPECT_EQ(strLog, c.pszReason
                              ? std::string("ERROR: CTransaction::CheckTransaction() : ") + c.pszReason + "\n"
                              : std::string())
            << c.pszName;
    }
}

TEST(TransactionTest, CheckTransactionRefusesDuplicateInputsSilently)
{
    CTransaction tx = SpendTx();
    // Same hash but another index, so this is a different outpoint. It also separates the two
    // equal ones, so comparing neighbours would not be enough to find them.
    tx.vin.push_back(CTxIn(COutPoint(HashOf(1), 1)));
    tx.vin.push_back(CTxIn(COutPoint(HashOf(1), 0), ScriptOf({0x51})));  // same outpoint, other script
    CLogCapture capture;
    EXPECT_FALSE(tx.CheckTransaction());
    // This refusal leaves no log line and no penalty, unlike the failures in the table test above.
    EXPECT_EQ(capture.Finish(), "");
    EXPECT_EQ(tx.nMisbehaviorScore, 0);
}

TEST(TransactionTest, IsFinalAt)
{
    const int nPrevBestHeight = nBestHeight;
    // Clears the peer time samples, so that the corrected time equals the mock time in the rows
    // with time 0.
    ResetTimeSamples();
    SetMockUnixTime(1600000000);

    // Lock times below 500000000 are compared with the height, larger ones with the time, and the
    // lock must be strictly below the value it is compared with. With nLockTime 100 and height 0
    // the best height 150 is used, and 100 < 150 is final; a lock of 150 is not.
    struct
    {
        uint32_t nLockTime;
        int nHeight;
        int64_t nTime;
        bool fFinalSequence;
        bool fExpected;
    } vCases[] = {
        {0, 1, 1, false, true},
        {499999999, 500000000, 1, false, true},            // height: below the limit
        {499999999, 499999999, 2000000000, false, false},  // equal height, time ignored
        {499999999, 499999999, 2000000000, true, true},    // every input final
        {500000000, 1000000000, 500000000, false, false},  // time: equal is not enough
        {500000000, 1, 500000001, false, true},
        {0xffffffff, 1000000000, std::numeric_limits<int64_t>::max(), false, true},
        {100, 0, 1, false, true},          // height 0: nBestHeight (150)
        {150, 0, 1, false, false},         // nBestHeight equal
        {1600000000, 1, 0, false, false},  // time 0: the peer-corrected time
        {1599999999, 1, 0, false, true},
    };
    nBestHeight = 150;
    for (const auto& c : vCases) {
        CTransaction tx = SpendTx();
        // A single input with a sequence other than 0xffffffff keeps the lock time in force. The
        // first input has the default sequence, so this one decides whether all are final.
        tx.vin.push_back(CTxIn(COutPoint(HashOf(2), 0), CScript(), c.fFinalSequence ? 0xffffffff : 7));
        tx.nLockTime = c.nLockTime;
        EXPECT_EQ(tx.IsFinalAt(c.nHeight, c.nTime), c.fExpected) << c.nLockTime << " " << c.nHeight;
    }

    // The clock and the best height are global, so both are put back for tests that run later. The
    // checks above do not abort on failure, so these lines are reached even then.
    SetMockUnixTime(0);
    nBestHeight = nPrevBestHeight;
}

TEST(TransactionTest, ValueSums)
{
    CTransaction tx = SpendTx(5);
    tx.vout.push_back(CTxOut(7, CScript()));
    EXPECT_EQ(tx.GetValueOut(), 12);
    EXPECT_EQ(CTransaction().GetValueOut(), 0);
    const std::string strRange = "CTransaction::GetValueOut() : value out of range";
    EXPECT_EQ(ErrorText([] { SpendTx(-1).GetValueOut(); }), strRange);
    EXPECT_EQ(ErrorText([] { SpendTx(MONEY_SUPPLY_CAP + 1).GetValueOut(); }), strRange);
    // Both outputs are in range by themselves, but their sum is one above the cap.
    tx = SpendTx(MONEY_SUPPLY_CAP);
    tx.vout.push_back(CTxOut(1, CScript()));
    EXPECT_EQ(ErrorText([&] { tx.GetValueOut(); }), strRange);

    // Two earlier transactions, spent by outputs 1 of the first and 0 of the second.
    PrevTxMap mapInputs;
    CTransaction txPrev1 = SpendTx(10);
    txPrev1.vout.push_back(CTxOut(20, CScript()));
    CTransaction txPrev2 = SpendTx(MONEY_SUPPLY_CAP);
    // The keys are invented and not the hashes of these transactions: the lookup goes by the hash
    // that the input names. The first half of the entry keeps its default.
    mapInputs[HashOf(7)].second = txPrev1;
    mapInputs[HashOf(8)].second = txPrev2;

    CTransaction txSpend;
    txSpend.vin.push_back(CTxIn(COutPoint(HashOf(7), 1)));
    txSpend.vin.push_back(CTxIn(COutPoint(HashOf(8), 0)));
    EXPECT_EQ(txSpend.GetOutputFor(txSpend.vin[0], mapInputs).nValue, 20);
    // The input names output 1 of the first transaction, so 20 is added and not 10.
    EXPECT_EQ(txSpend.SumInputValues(mapInputs), MONEY_SUPPLY_CAP + 20);  // no range test here
    // A coinbase has no earlier outputs to look up, so even an empty map does not make this throw.
    EXPECT_EQ(ExampleTx(2).SumInputValues(PrevTxMap()), 0);               // coinbase

    // The first transaction has outputs 0 and 1, so index 2 is the first one out of range.
    txSpend.vin.push_back(CTxIn(COutPoint(HashOf(7), 2)));
    EXPECT_EQ(ErrorText([&] { txSpend.SumInputValues(mapInputs); }),
              "CTransaction::GetOutputFor() : prevout.n out of range");
    // The largest index must be refused as well, and not pass a range test as -1.
    txSpend.vin.back() = CTxIn(COutPoint(HashOf(7), 0xffffffff));
    EXPECT_EQ(ErrorText([&] { txSpend.GetOutputFor(txSpend.vin.back(), mapInputs); }),
              "CTransaction::GetOutputFor() : prevout.n out of range");
    // A missing transaction has its own message, distinct from a bad index in a known one.
    txSpend.vin.back() = CTxIn(COutPoint(HashOf(9), 0));
    EXPECT_EQ(ErrorText([&] { txSpend.GetOutputFor(txSpend.vin.back(), mapInputs); }),
              "CTransaction::GetOutputFor() : prevout.hash not found");
}

TEST(TransactionTest, SignatureOperationCounts)
{
    // Without context every CHECKMULTISIG counts 20, whatever precedes it.
    CTransaction tx = SpendTx();
    // OP_CHECKSIG and OP_CHECKSIGVERIFY count one each. Input scripts are counted as well as
    // output scripts.
    tx.vin[0].scriptSig = ScriptOf({0xac, 0xad});
    tx.vout[0].scriptPubKey = Multisig(1, 2);
    tx.vout.push_back(CTxOut(1, PayToKeyHash(1)));
    EXPECT_EQ(tx.CountSigOps(), 2u + 20u + 1u);

    // Pay-to-script-hash: the redeem script of the spending scriptSig, counted accurately.
    CScript redeem = Multisig(2, 3);
    PrevTxMap mapInputs;
    mapInputs[HashOf(7)].second.vout = {CTxOut(1, PayToScriptHash(redeem)), CTxOut(1, PayToKeyHash(2))};
    CTransaction txSpend;
    CScript scriptSig;
    // The redeem script must be the last push, because the count for a script hash output is taken
    // from there.
    scriptSig << OP_ZERO << valtype(71, 0x30) << valtype(redeem.begin(), redeem.end());
    txSpend.vin.push_back(CTxIn(COutPoint(HashOf(7), 0), scriptSig));
    txSpend.vin.push_back(CTxIn(COutPoint(HashOf(7), 1), scriptSig));  // not pay-to-script-hash: 0
    txSpend.vout.push_back(CTxOut(1, CScript()));
    // Counted accurately, the opcode for n = 3 in front of OP_CHECKMULTISIG gives 3 instead of 20,
    // and the second input adds nothing.
    EXPECT_EQ(txSpend.CountScriptHashSigOps(mapInputs), 3u);
    EXPECT_EQ(ExampleTx(2).CountScriptHashSigOps(PrevTxMap()), 0u);
}

TEST(TransactionTest, HasStandardForm)
{
    // Builds a fresh transaction that passes, so each row shows the effect of its one change.
    auto StandardTx = [] {
        CTransaction tx = SpendTx();
        tx.vin[0].scriptSig = Pushes({71, 33});
        tx.vout[0].scriptPubKey = PayToKeyHash(1);
        return tx;
    };
    // There is an upper limit for the version but no lower one: 3 fails, while 0 and -5 pass. Each
    // output must be standard, so a good first output does not make up for a bad second one.
    struct
    {
        const char* pszName;
        // A plain function pointer is enough, as the lambdas in the table capture nothing.
        void (*Change)(CTransaction&);
        bool fExpected;
    } vCases[] = {
        {"pay to key hash", [](CTransaction&) {}, true},
        {"version 3", [](CTransaction& tx) { tx.nVersion = 3; }, false},
        {"version 1", [](CTransaction& tx) { tx.nVersion = 1; }, true},
        {"version 0", [](CTransaction& tx) { tx.nVersion = 0; }, true},
        {"version -5", [](CTransaction& tx) { tx.nVersion = -5; }, true},
        {"comment 140", [](CTransaction& tx) { tx.strTxComment.assign(140, 'c'); }, true},
        {"comment 141", [](CTransaction& tx) { tx.strTxComment.assign(141, 'c'); }, false},
        // One push of 497 bytes written with OP_PUSHDATA2: 500 bytes; 498: 501 bytes.
        {"scriptSig 500", [](CTransaction& tx) { tx.vin[0].scriptSig = Pushes({497}); }, true},
        {"scriptSig 501", [](CTransaction& tx) { tx.vin[0].scriptSig = Pushes({498}); }, false},
        {"scriptSig with OP_DUP", [](CTransaction& tx) { tx.vin[0].scriptSig << OP_DUP; }, false},
        {"scriptSig with small numbers",
         [](CTransaction& tx) {
             // Opcodes up to 0x60 count as pushes here, including 0x50, which puts no number on
             // the stack.
             tx.vin[0].scriptSig = ScriptOf({0x00, 0x4f, 0x50, 0x51, 0x60});
         },
         true},
        {"truncated push",
         [](CTransaction& tx) {
             // OP_PUSHDATA1 announces five bytes but just one follows, so the script cannot be
             // parsed to its end.
             tx.vin[0].scriptSig = ScriptOf({0x4c, 0x05, 0x01});
         },
         false},
        {"multisig 3 of 3", [](CTransaction& tx) { tx.vout[0].scriptPubKey = Multisig(3, 3); }, true},
        {"multisig 1 of 4", [](CTransaction& tx) { tx.vout[0].scriptPubKey = Multisig(1, 4); }, false},
        {"empty output script", [](CTransaction& tx) { tx.vout[0].scriptPubKey.clear(); }, false},
        {"second output nonstandard",
         [](CTransaction& tx) { tx.vout.push_back(CTxOut(1, ScriptOf({0x51}))); }, false},
    };
    for (const auto& c : vCases) {
        CTransaction tx = StandardTx();
        c.Change(tx);
        EXPECT_EQ(tx.HasStandardForm(), c.fExpected) << c.pszName;
    }
    CTransaction tx = StandardTx();
    tx.vin[0].scriptSig = Pushes({497});
    // Confirms the arithmetic behind the size rows: one opcode, two length bytes and 497 bytes of
    // data.
    EXPECT_EQ(tx.vin[0].scriptSig.size(), 500u);
}

TEST(TransactionTest, HasStandardInputs)
{
    CScript redeemMultisig = Multisig(1, 2);
    // A redeem script that is itself a pay-to-script-hash script. Spending through a second level
    // is refused.
    CScript redeemNested = PayToScriptHash(Multisig(1, 1));
    CScript redeemOdd = ScriptOf({0x51});
    PrevTxMap mapInputs;
    mapInputs[HashOf(7)].second.vout = {
        CTxOut(1, PayToKeyHash(1)),                  // 0
        CTxOut(1, PayToScriptHash(redeemMultisig)),  // 1
        CTxOut(1, PayToScriptHash(redeemNested)),    // 2
        CTxOut(1, PayToScriptHash(redeemOdd)),       // 3
        CTxOut(1, ScriptOf({0x51})),                 // 4: nonstandard
        CTxOut(1, Multisig(2, 3)),                   // 5
    };
    // Turns a script into plain bytes, so that << adds it as a single push, the way a spender
    // supplies a redeem script.
    auto Redeem = [](const CScript& script) { return valtype(script.begin(), script.end()); };

    // The scriptSig must leave exactly as many stack items as the output type expects: two for a
    // key hash, so one or three pushes fail. For the script hash of a 1 of 2 multisig it is three,
    // made up of the dummy item, one signature and the redeem script. The lone 0x4c is a push
    // without its length, so that script fails.
    struct
    {
        const char* pszName;
        // Index into the outputs listed above; it selects what the input spends.
        uint32_t n;
        CScript scriptSig;
        bool fExpected;
    } vCases[] = {
        {"key hash, two pushes", 0, Pushes({71, 33}), true},
        {"key hash, one push", 0, Pushes({71}), false},
        {"key hash, three pushes", 0, Pushes({1, 71, 33}), false},
        {"key hash, failing script", 0, ScriptOf({0x4c}), false},
        {"script hash of multisig", 1, CScript() << OP_ZERO << valtype(71, 0x30) << Redeem(redeemMultisig),
         true},
        {"script hash of multisig, missing dummy", 1,
         CScript() << valtype(71, 0x30) << Redeem(redeemMultisig), false},
        {"script hash, empty stack", 1, CScript(), false},
        {"nested script hash", 2, CScript() << Redeem(redeemNested), false},
        {"script hash of nonstandard", 3, CScript() << Redeem(redeemOdd), false},
        {"nonstandard output", 4, CScript(), false},
        {"multisig 2 of 3", 5, CScript() << OP_ZERO << valtype(71, 0x30) << valtype(72, 0x30), true},
        {"multisig 2 of 3, one signature", 5, CScript() << OP_ZERO << valtype(71, 0x30), false},
    };
    for (const auto& c : vCases) {
        CTransaction tx;
        tx.vin.push_back(CTxIn(COutPoint(HashOf(7), c.n), c.scriptSig));
        tx.vout.push_back(CTxOut(1, PayToKeyHash(9)));
        EXPECT_EQ(tx.HasStandardInputs(mapInputs), c.fExpected) << c.pszName;
    }

    // A coinbase passes without a lookup, so the empty map does no harm.
    EXPECT_TRUE(ExampleTx(2).HasStandardInputs(PrevTxMap()));
    CTransaction tx;
    tx.vin.push_back(CTxIn(COutPoint(HashOf(9), 0)));
    // An unknown earlier transaction throws and does not return false, so callers must have the
    // map filled beforehand.
    EXPECT_EQ(ErrorText([&] { tx.HasStandardInputs(mapInputs); }),
              "CTransaction::GetOutputFor() : prevout.hash not found");
}

TEST(TransactionTest, TextForms)
{
    // The index is printed as a signed number, so 0xffffffff appears as -1. The hash is cut to its
    // first ten digits.
    EXPECT_EQ(COutPoint().ToString(), "COutPoint(0000000000, -1)");
    COutPoint prevout(uint256("0x1234567890abcdef000000000000000000000000000000000000000000000000"), 3);
    EXPECT_EQ(prevout.ToString(), "COutPoint(1234567890, 3)");

    // A null outpoint switches the script text to plain hex after the word coinbase. The sequence
    // is left out while it has its default value.
    EXPECT_EQ(CTxIn(COutPoint(), ScriptOf({0x51, 0x51})).ToString(),
              "CTxIn(COutPoint(0000000000, -1), coinbase 5151)");
    EXPECT_EQ(CTxIn(prevout, ScriptOf({0x51, 0x52}), 5).ToString(),
              "CTxIn(COutPoint(1234567890, 3), scriptSig=1 2, nSequence=5)");
    // The script text is cut at 24 characters.
    CTxIn txinLong(prevout, Pushes({20}));
    EXPECT_EQ(txinLong.ToString(), "CTxIn(COutPoint(1234567890, 3), scriptSig=303030303030303030303030)");

    // A script of five bytes is printed as an error, whereas one of six bytes gets the full form.
    EXPECT_EQ(CTxOut(150000000, ScriptOf({0x51, 0x52, 0x53, 0x54, 0x55})).ToString(), "CTxOut(error)");
    EXPECT_EQ(CTxOut(150000000, ScriptOf({0x51, 0x52, 0x53, 0x54, 0x55, 0x56})).ToString(),
              "CTxOut(nValue=1.50000000, scriptPubKey=1 2 3 4 5 6)");
    // Output scripts are cut at 30 characters: 18 for the two opcode names with their spaces and
    // 12 hex digits of the hash.
    EXPECT_EQ(CTxOut(1, PayToKeyHash(0xab)).ToString(),
              "CTxOut(nValue=0.00000001, scriptPubKey=OP_DUP OP_HASH160 abababababab)");

    CTransaction tx = ExampleTx(2);
    // A sequence other than the default makes the input line include it.
    tx.vin[0].nSequence = 0;
    tx.vout[0].scriptPubKey = PayToKeyHash(0xab);
    // 32 characters, of which the first 30 are printed. The final bc is there to show the cut.
    tx.strTxComment = std::string(30, 'a') + "bc";
    tx.nLockTime = 42;
    EXPECT_EQ(tx.ToString(),
              "CTransaction(hash=" + tx.GetHash().ToString().substr(0, 10) +
                  ", ver=2, vin.size=1, vout.size=1, nLockTime=42, strTxComment=" + std::string(30, 'a') +
                  ")\n"
                  "    CTxIn(COutPoint(0000000000, -1), coinbase 5151, nSequence=0)\n"
                  "    CTxOut(nValue=0.00000000, scriptPubKey=OP_DUP OP_HASH160 abababababab)\n");
}
