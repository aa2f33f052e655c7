/*
 * Pins the wallet file's format byte by byte and checks how a wallet loads from it. Records go in
 * through the CWalletDB writers or as raw hex with PutRaw; a fresh CWallet then loads the file,
 * and the tests compare its state, the load result, the captured log and the raw records left
 * behind. The byte table in the first test is the key to the hex used further down: strings and
 * vectors carry their length in front, and numbers are little-endian. Later tests cover version
 * upgrades, repaired or left-out transactions, and damage that ends the load. Cases that reuse the
 * file name delete or rewrite wallet.dat first, so no case depends on the records of another.
 */
#include "wallet/walletdb.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "chain/chainindex.h"
#include "crypto/hash.h"
#include "wallet_test_env.h"

namespace {

// Builds record keys and values as hex, so a test can place bytes in the file that the writers
// would not produce, such as a private key filed under another public key.
class WalletDbTest : public WalletTestEnv
{
protected:
    /** A fresh key and its "key" record (public key, DER private key) as hex. */
    static CKey NewKey(bool fCompressed = false)
    {
        CKey key;
        key.MakeNewKey(fCompressed);
        return key;
    }
    static std::string KeyRecordKey(const CPublicKey& vchPubKey)
    {
        // A record key is the type string followed directly by its identifying fields, so joining
        // the two hex strings gives the same bytes as serializing both into one stream.
        return SerHex(std::string("key")) + SerHex(vchPubKey);
    }
    static std::string KeyRecordValue(const CKey& key) { return SerHex(key.GetPrivKey()); }

    /** Loads the file into a fresh wallet and returns the result and the log it wrote. */
    WalletLoadResult LoadLogged(std::string& strLog)
    {
        // The capture starts before the wallet is built and ends while the wallet still exists, so
        // the log holds lines from construction and loading but none from destruction. The wallet
        // is local: callers see only the result, the log and what the load changed in the file.
        CLogCapture capture;
        CWallet wallet("wallet.dat");
        bool fFirstRun = false;
        WalletLoadResult nResult = wallet.LoadFromFile(fFirstRun);
        strLog = capture.Finish();
        return nResult;
    }
};

// Every record type as the writers store it: the key bytes after the type and the value bytes.
TEST_F(WalletDbTest, RecordKeyAndValueBytes)
{
    // The leading 21 is the length, 33 in hex. The whole string is what a record contains, while
    // substr(2) drops those two digits to leave the bare 33 key bytes for the constructor.
    const std::string strPub =
        "21"
        "02" +
        std::string(64, 'a');  // a 33-byte key, as a byte vector
    const CPublicKey vchPubKey(HexBytes(strPub.substr(2)));
    uint256 hash;
    // The 32 bytes all differ, so a reversed or shifted hash would show in the expected records.
    // They are copied in storage order, and strHash below is taken from the same order.
    const std::vector<unsigned char> vchHash =
        HexBytes("0102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f20");
    std::memcpy(hash.begin(), vchHash.data(), vchHash.size());
    const CScript script = CScript() << OP_1;
    const CScriptID scriptID(Sha256Ripemd160(script));

    CWalletTx wtx;
    CMasterKey kMasterKey;
    kMasterKey.vchCryptedKey = {0xaa, 0xbb};
    kMasterKey.vchSalt = {1, 2, 3, 4, 5, 6, 7, 8};
    CKeyPoolEntry keypool(vchPubKey);
    // 0x1234 has two different bytes, so the expected 3412000000000000 proves both the byte order
    // and the eight-byte width.
    keypool.nCreateTime = 0x1234;
    CLedgerEntry entry;
    entry.strAccount = "a";
    entry.nAmount = 5;
    entry.nTime = 7;
    entry.strOtherAccount = "b";
    entry.strComment = "c";
    CAccountInfo account;
    account.vchPubKey = vchPubKey;
    CChainLocator locator;
    locator.vChainHashes.push_back(hash);

    {
        // The handle lives in its own block and is gone before RawRecords reads the file back.
        CWalletDB walletdb("wallet.dat", "cr+");
        ASSERT_TRUE(walletdb.WriteAddressLabel("1Abc", "lbl"));
        ASSERT_TRUE(walletdb.WriteTxRecord(hash, wtx));
        ASSERT_TRUE(walletdb.WriteLedgerEntry(entry));
        ASSERT_TRUE(walletdb.WriteAccountRecord("a", account));
        // The writer stores the private key bytes without checking them: {1, 2, 3} is accepted
        // here, and only loading would reject it.
        ASSERT_TRUE(walletdb.WriteKeyRecord(vchPubKey, CPrivKey{1, 2, 3}));
        ASSERT_TRUE(walletdb.WriteMasterKeyRecord(1, kMasterKey));
        // With false as the last argument the plain "key" record of the same public key stays.
        // Passing true would erase it, and the table would miss a record.
        ASSERT_TRUE(walletdb.WriteEncryptedKey(vchPubKey, {0xcc, 0xdd}, false));
        ASSERT_TRUE(walletdb.WriteDefaultKey(vchPubKey));
        ASSERT_TRUE(walletdb.WritePoolEntry(5, keypool));
        ASSERT_TRUE(walletdb.WriteMinVersion(60000));
        ASSERT_TRUE(walletdb.WriteScriptRecord(scriptID, script));
        ASSERT_TRUE(walletdb.WriteVersionGuard());
        ASSERT_TRUE(walletdb.WriteBestBlock(locator));
    }

    const std::string strHash = HexOf(std::vector<unsigned char>(hash.begin(), hash.end()));
    // Keys and values are spelled out literally, not built with the serializer, so a change to the
    // serializer cannot alter both sides at once. For example 046e616d65 is the length 4 and the
    // letters of "name", and 70b70f00 is 0x000fb770, or 1030000. The account of a ledger entry
    // stands in the key only; its value starts with the version and then the amount.
    const struct
    {
        const char* pszType;
        std::string strKey;
        std::string strValue;
    } vRecords[] = {
        {"name",
         "046e616d65"
         "0431416263",
         "036c626c"},
        {"tx", "027478" + strHash,
         "02000000"
         "00"
         "00"
         "00000000"
         "00" +
             std::string(64, '0') +
             "00"
             "ffffffff"
             "00"
             "02"
             "0b66726f6d6163636f756e74"
             "00"
             "057370656e74"
             "00"
             "00"
             "00000000"
             "00000000"
             "00"
             "00"},
        {"acentry",
         "076163656e747279"
         "0161"
         "0100000000000000",
         "70b70f00"
         "0500000000000000"
         "0700000000000000"
         "0162"
         "0163"},
        {"acc",
         "03616363"
         "0161",
         "70b70f00" + strPub},
        {"key", "036b6579" + strPub, "03010203"},
        {"mkey",
         "046d6b6579"
         "01000000",
         "02aabb"
         "080102030405060708"
         "00000000"
         "a8610000"
         "00"},
        {"ckey", "04636b6579" + strPub, "02ccdd"},
        {"defaultkey", "0a64656661756c746b6579", strPub},
        {"pool",
         "04706f6f6c"
         "0500000000000000",
         "70b70f00"
         "3412000000000000" +
             strPub},
        {"version", "0776657273696f6e", "70b70f00"},  // written by opening with "c"
        {"minversion", "0a6d696e76657273696f6e", "60ea0000"},
        {"cscript", "0763736372697074" + HexOf(std::vector<unsigned char>(scriptID.begin(), scriptID.end())),
         "0151"},
        {"setting",
         "0773657474696e67"
         "0c61646472496e636f6d696e67",
         "70b70f00"},
        {"bestblock", "0962657374626c6f636b",
         "70b70f00"
         "01" +
             strHash},
    };
    const std::map<std::string, std::string> mapRecords = RawRecords();
    // Thirteen writes and the version record make fourteen. Comparing the totals catches a record
    // nobody expected, which the lookups below would pass over.
    EXPECT_EQ(mapRecords.size(), sizeof(vRecords) / sizeof(vRecords[0]));
    for (const auto& record : vRecords) {
        auto it = mapRecords.find(record.strKey);
        // Has to be an assertion that stops the test, because the next line dereferences the
        // iterator.
        ASSERT_NE(it, mapRecords.end()) << record.pszType;
        EXPECT_EQ(it->second, record.strValue) << record.pszType;
    }
}

// Follows one public key through plain, encrypted and again plain storage, then checks which calls
// move the update counter.
TEST_F(WalletDbTest, WritersCountUpdatesAndRefuseOverwrites)
{
    const CPublicKey vchPubKey(HexBytes("02" + std::string(64, 'b')));
    CWalletDB walletdb("wallet.dat", "cr+");
    // Taken after the file is opened, so whatever opening it does stays out of the count.
    const int32_t nStart = nWalletFileUpdates;
    EXPECT_TRUE(walletdb.WriteKeyRecord(vchPubKey, CPrivKey{1}));
    EXPECT_FALSE(walletdb.WriteKeyRecord(vchPubKey, CPrivKey{2}));
    EXPECT_TRUE(walletdb.WriteEncryptedKey(vchPubKey, {9}, true));
    EXPECT_EQ(CountRecords("key"), 0);  // erased with the plain copy

    // A second encrypted record for the key is refused and erases nothing.
    EXPECT_TRUE(walletdb.WriteKeyRecord(vchPubKey, CPrivKey{3}));
    // The encrypted record {9} from above already exists, so this write is refused. The plain
    // record must survive that even though erasing was asked for, or a failed write could cost the
    // only plain copy.
    EXPECT_FALSE(walletdb.WriteEncryptedKey(vchPubKey, {8}, true));
    EXPECT_EQ(CountRecords("key"), 1);

    // Erasing what is not there succeeds.
    EXPECT_TRUE(walletdb.EraseAddressLabel("nothing"));
    EXPECT_TRUE(walletdb.EraseSettingRecord("nothing"));
    // Seven counted calls stand above, two of them refused, and the counter rises by seven: a
    // refused write and an erase that finds nothing count as well.
    EXPECT_EQ(nWalletFileUpdates, nStart + 7);

    // Uncounted: the version records, accounts and ledger entries.
    EXPECT_TRUE(walletdb.WriteMinVersion(60000));
    EXPECT_TRUE(walletdb.WriteFileVersion(1030000));
    EXPECT_TRUE(walletdb.WriteLedgerEntry(CLedgerEntry()));
    EXPECT_TRUE(walletdb.WriteAccountRecord("x", CAccountInfo()));
    EXPECT_EQ(nWalletFileUpdates, nStart + 7);
}

// A missing file is created with nothing but its version record and reported as a first run. Older
// version numbers are then planted, and each load must log the number it understood and raise the
// record to 1030000.
TEST_F(WalletDbTest, NewFileAndVersionRecords)
{
    std::string strLog;
    bool fFirstRun = false;
    {
        CLogCapture capture;
        std::unique_ptr<CWallet> pwallet = OpenWallet(WALLET_LOAD_OK, &fFirstRun);
        strLog = capture.Finish();
        EXPECT_TRUE(fFirstRun);
        EXPECT_FALSE(pwallet->vchDefaultPubKey.IsValid());
    }
    EXPECT_NE(strLog.find("nFileVersion = 1030000\n"), std::string::npos);
    EXPECT_EQ(RawRecords().size(), 1u);

    // A stored 10300 is understood as 300, so the logged number may differ from the stored one.
    // 60000 passes through unchanged.
    const struct
    {
        int nStored;
        const char* pszLogged;
    } vCases[] = {{60000, "nFileVersion = 60000\n"}, {10300, "nFileVersion = 300\n"}};
    for (const auto& c : vCases) {
        {
            CWalletDB walletdb("wallet.dat", "r+");
            ASSERT_TRUE(walletdb.WriteFileVersion(c.nStored));
        }
        ASSERT_EQ(LoadLogged(strLog), WALLET_LOAD_OK);
        EXPECT_NE(strLog.find(c.pszLogged), std::string::npos);
        // 70b70f00 is 1030000, so the load itself has replaced the planted older number. The next
        // turn plants its own number over it.
        EXPECT_EQ(RawRecords()[SerHex(std::string("version"))], "70b70f00");
    }
}

// A file whose "minversion" is above the program's own version must be turned away before its keys
// are loaded or its records touched. The limit itself is still accepted.
TEST_F(WalletDbTest, MinVersionGate)
{
    CKey key = NewKey();
    PutRaw(KeyRecordKey(key.GetPubKey()), KeyRecordValue(key));
    {
        CWalletDB walletdb("wallet.dat", "r+");
        // One more than 1030000, the version this program writes, and so the smallest number that
        // has to be refused.
        ASSERT_TRUE(walletdb.WriteMinVersion(1030001));
        // An old version number serves as a marker: a load that went on to the upgrade would turn
        // it into 1030000, while a refused one leaves 60ea0000, which is 60000.
        ASSERT_TRUE(walletdb.WriteFileVersion(60000));
    }
    {
        std::unique_ptr<CWallet> pwallet = OpenWallet(WALLET_LOAD_TOO_NEW);
        std::set<CKeyID> setKeys;
        pwallet->ListKeyIDs(setKeys);
        EXPECT_TRUE(setKeys.empty());
    }
    EXPECT_EQ(RawRecords()[SerHex(std::string("version"))], "60ea0000");  // nothing written

    {
        CWalletDB walletdb("wallet.dat", "r+");
        ASSERT_TRUE(walletdb.WriteMinVersion(1030000));
    }
    std::unique_ptr<CWallet> pwallet = OpenWallet(WALLET_LOAD_OK);
    // The stored minimum becomes both the wallet's format version and its ceiling.
    EXPECT_EQ(pwallet->nWalletFormatVersion, 1030000);
    EXPECT_EQ(pwallet->nWalletFormatCeiling, 1030000);
    EXPECT_TRUE(pwallet->ContainsKey(key.GetPubKey().GetKeyID()));
}

// The rewrite needs both conditions: an encrypted key in the file and a version of 40000 or 50000.
// At 60000, or without an encrypted key, the load is an ordinary one and the pool stays.
TEST_F(WalletDbTest, EncryptedFilesOfEarlyVersionsAreRewrittenWithoutTheirPool)
{
    const CPublicKey vchPubKey = NewKey().GetPubKey();
    const struct
    {
        int nVersion;
        bool fWithEncryptedKey;
        WalletLoadResult nExpected;
    } vCases[] = {
        {40000, true, WALLET_LOAD_NEED_REWRITE},
        {50000, true, WALLET_LOAD_NEED_REWRITE},
        {60000, true, WALLET_LOAD_OK},
        {40000, false, WALLET_LOAD_OK},
    };
    for (const auto& c : vCases) {
        boost::filesystem::remove(pathData / "wallet.dat");
        {
            CWalletDB walletdb("wallet.dat", "cr+");
            if (c.fWithEncryptedKey) {
                ASSERT_TRUE(walletdb.WriteEncryptedKey(vchPubKey, {1, 2, 3}, false));
            }
            ASSERT_TRUE(walletdb.WritePoolEntry(1, CKeyPoolEntry(vchPubKey)));
            // Written last, because opening with "c" has already stored the current version and
            // this call has to replace it.
            ASSERT_TRUE(walletdb.WriteFileVersion(c.nVersion));
        }
        std::unique_ptr<CWallet> pwallet = OpenWallet(c.nExpected);
        const bool fRewritten = c.nExpected == WALLET_LOAD_NEED_REWRITE;
        EXPECT_EQ(pwallet->setKeyPool.empty(), fRewritten) << c.nVersion;
        // The pool entry must vanish from the file as well as from memory, while the encrypted key
        // checked next survives the rewrite.
        EXPECT_EQ(CountRecords("pool"), fRewritten ? 0 : 1) << c.nVersion;
        EXPECT_EQ(CountRecords("ckey"), c.fWithEncryptedKey ? 1 : 0) << c.nVersion;
        // The wallet is destroyed first, then the environment flushed, and only then does the next
        // turn delete the file.
        pwallet.reset();
        dbEnvironment.Flush(false);
    }
}

// An encrypted file of version 40000 has no "minversion" record, so loading raises the version
// and writes the guard record: after the walk, or the cursor's page lock would stop that write.
TEST_F(WalletDbTest, EncryptedFileAtTheEncryptionVersionLoads)
{
    const CPublicKey vchPubKey = NewKey().GetPubKey();
    {
        CWalletDB walletdb("wallet.dat", "cr+");
        // Opening with "cr+" stored version 1030000, so the pool rewrite for early files does not
        // apply here. The 40000 checked below is the wallet's format version, a separate number.
        ASSERT_TRUE(walletdb.WriteEncryptedKey(vchPubKey, {1, 2, 3}, false));
    }
    std::unique_ptr<CWallet> pwallet = OpenWallet(WALLET_LOAD_OK);
    EXPECT_TRUE(pwallet->IsEncrypted());
    EXPECT_EQ(pwallet->nWalletFormatVersion, 40000);
    // The guard is the "setting" record that WriteVersionGuard stores. At format version 40000 it
    // is written alone, with no "minversion" beside it.
    EXPECT_EQ(CountRecords("setting"), 1);
    EXPECT_EQ(CountRecords("minversion"), 0);
}

/** A transaction that passes the transaction checks. */
CTransaction SoundTx(int64_t nValue)
{
    CTransaction tx;
    // The input names a made-up previous transaction, which these checks do not look up. Only the
    // amount varies between callers, which is enough to give each transaction its own hash and so
    // its own record key.
    tx.vin.push_back(CTxIn(COutPoint(SerializeHash(std::string("prev")), 0)));
    tx.vout.push_back(CTxOut(nValue, CScript() << OP_1));
    return tx;
}

// A time flag of 31500 marks a record of an old layout. If bytes follow the transaction, the first
// of them becomes the flag; if none follow, the flag is reset to 0.
TEST_F(WalletDbTest, OldTransactionRecordsAreRepaired)
{
    const CTransaction tx = SoundTx(5);
    const struct
    {
        const char* pszExtra;
        uint32_t nRepaired;
        const char* pszLog;
    } vCases[] = {
        {"010000", 1, "LoadWallet() upgrading tx ver=31500 1 '' "},
        {"", 0, "LoadWallet() repairing tx ver=31500 "},
    };
    for (const auto& c : vCases) {
        CWalletTx wtx(tx);
        wtx.fReceivedTimeIsTxTime = 31500;
        // The record has to be filed under the transaction's own hash, or the loader would leave
        // it out as a mismatch. Both cases use the same transaction, so the second record replaces
        // the first.
        const uint256 hash = wtx.GetHash();
        PutRaw(SerHex(std::string("tx")) + SerHex(hash), SerHex(wtx) + c.pszExtra);

        std::string strLog;
        {
            CLogCapture capture;
            std::unique_ptr<CWallet> pwallet = OpenWallet();
            strLog = capture.Finish();
            LOCK(pwallet->cs_wallet);
            EXPECT_EQ(pwallet->mapWallet[hash].fReceivedTimeIsTxTime, c.nRepaired);
            EXPECT_EQ(pwallet->mapWallet[hash].strFromAccount, "");
        }
        EXPECT_NE(strLog.find(std::string(c.pszLog) + hash.ToString() + "\n"), std::string::npos) << strLog;

        // Written back: the next load has nothing to repair.
        ASSERT_EQ(LoadLogged(strLog), WALLET_LOAD_OK);
        EXPECT_EQ(strLog.find("LoadWallet() "), std::string::npos);
    }
}

// A record that fails its own checks would count coins that are not there: it is left out (and
// counted, for the start-up's rescan), while its bytes stay in the file.
TEST_F(WalletDbTest, DamagedTransactionRecordsAreLeftOut)
{
    CTransaction txNoOutputs = SoundTx(5);
    txNoOutputs.vout.clear();
    const struct
    {
        CTransaction tx;
        bool fKeyIsOwnHash;
        bool fKept;
        const char* pszLog;
    } vCases[] = {
        {SoundTx(7), true, true, nullptr},
        {SoundTx(8), false, false, "Error in wallet.dat, hash mismatch\n"},
        {txNoOutputs, true, false, "fails its checks\n"},
        {SoundTx(-1), true, false, "fails its checks\n"},
    };
    std::vector<uint256> vKeys;
    for (const auto& c : vCases) {
        const CWalletTx wtx(c.tx);
        // Inverting the bits gives a key that is certainly not the transaction's hash, while the
        // record's value remains intact.
        vKeys.push_back(c.fKeyIsOwnHash ? wtx.GetHash() : ~wtx.GetHash());
        PutRaw(SerHex(std::string("tx")) + SerHex(vKeys.back()), SerHex(wtx));
    }

    CLogCapture capture;
    std::unique_ptr<CWallet> pwallet = OpenWallet();
    const std::string strLog = capture.Finish();
    LOCK(pwallet->cs_wallet);
    // vKeys was filled in table order, so one index serves both the key and its case.
    for (size_t i = 0; i < vKeys.size(); i++) {
        EXPECT_EQ(pwallet->mapWallet.count(vKeys[i]), vCases[i].fKept ? 1u : 0u) << i;
        if (vCases[i].pszLog) {
            EXPECT_NE(strLog.find(vCases[i].pszLog), std::string::npos) << i << strLog;
        }
        if (!vCases[i].fKept) {
            // Two cases share the text "fails its checks", so this line, which names the record's
            // key, is what ties a message to each left-out record.
            EXPECT_NE(strLog.find("LoadWallet() leaving out the damaged record of tx " + vKeys[i].ToString()),
                      std::string::npos)
                << i;
        }
    }
    // Four records went in and one was kept, so three are counted. All four are still in the file:
    // leaving a record out of the wallet does not delete it.
    EXPECT_EQ(pwallet->nTxRecordsLeftOut, 3);
    EXPECT_EQ(CountRecords("tx"), 4);
}

// Puts a record of nearly every type into one file, together with a type the loader does not know,
// and checks that each one reaches its place in the wallet and that the unknown one does no harm.
TEST_F(WalletDbTest, LoaderTakesEveryKnownRecord)
{
    CKey key = NewKey();
    CKey keyOld = NewKey(true);
    CWalletKey wkey;
    wkey.vchPrivateKey = keyOld.GetPrivKey();
    CKey keyForeign = NewKey();
    const CScript script = CScript() << OP_2;
    CMasterKey kMasterKey;
    kMasterKey.vchSalt = {1, 2, 3, 4, 5, 6, 7, 8};

    // The flag decides how an address is encoded, so it is switched on for this one string and off
    // again before the wallet's own address is made and the file is loaded.
    fTestNetwork = true;
    const std::string strTestAddress =
        CAddressCodec(CAnyDestination(keyForeign.GetPubKey().GetKeyID())).ToString();
    fTestNetwork = false;
    const std::string strAddress = CAddressCodec(CAnyDestination(key.GetPubKey().GetKeyID())).ToString();

    PutRaw(KeyRecordKey(key.GetPubKey()), KeyRecordValue(key));
    PutRaw(SerHex(std::string("wkey")) + SerHex(keyOld.GetPubKey()), SerHex(wkey));
    {
        CWalletDB walletdb("wallet.dat", "r+");
        ASSERT_TRUE(walletdb.WriteAddressLabel(strAddress, "mine"));
        ASSERT_TRUE(walletdb.WriteAddressLabel(strTestAddress, "other network"));
        ASSERT_TRUE(walletdb.WriteScriptRecord(CScriptID(Sha256Ripemd160(script)), script));
        ASSERT_TRUE(walletdb.WriteMasterKeyRecord(7, kMasterKey));
        ASSERT_TRUE(walletdb.WriteDefaultKey(key.GetPubKey()));
        ASSERT_TRUE(walletdb.WritePoolEntry(3, CKeyPoolEntry(key.GetPubKey())));
        ASSERT_TRUE(walletdb.WritePoolEntry(9, CKeyPoolEntry(key.GetPubKey())));
        CLedgerEntry entry;
        // The counter is raised before use, so this entry gets number 42.
        nLedgerEntryCounter = 41;
        ASSERT_TRUE(walletdb.WriteLedgerEntry(entry));
        ASSERT_TRUE(walletdb.WriteAccountRecord("acc", CAccountInfo()));
        ASSERT_TRUE(walletdb.EraseSettingRecord("x"));
    }
    PutRaw(SerHex(std::string("zzunknown")), "ff");
    // Cleared so that the 42 expected at the end can only have come from the record in the file.
    nLedgerEntryCounter = 0;

    // Starts as true, so the false checked below shows that the load itself set it.
    bool fFirstRun = true;
    std::unique_ptr<CWallet> pwallet = OpenWallet(WALLET_LOAD_OK, &fFirstRun);
    EXPECT_FALSE(fFirstRun);
    EXPECT_TRUE(pwallet->ContainsKey(key.GetPubKey().GetKeyID()));
    EXPECT_TRUE(pwallet->ContainsKey(keyOld.GetPubKey().GetKeyID()));
    EXPECT_TRUE(pwallet->ContainsRedeemScript(CScriptID(Sha256Ripemd160(script))));
    EXPECT_EQ(pwallet->mapAddressBook[CAnyDestination(key.GetPubKey().GetKeyID())], "mine");
    // The other network's address does not decode here, so its label ends up under the empty
    // destination instead of being dropped or failing the load.
    EXPECT_EQ(pwallet->mapAddressBook[CAnyDestination(CNoDestination())], "other network");
    EXPECT_EQ(pwallet->mapMasterKeyById.count(7), 1u);
    // The highest master key id found in the file is remembered along with the key itself.
    EXPECT_EQ(pwallet->nLastMasterKeyId, 7u);
    EXPECT_EQ(pwallet->vchDefaultPubKey, key.GetPubKey());
    EXPECT_EQ(pwallet->setKeyPool, (std::set<int64_t>{3, 9}));
    EXPECT_EQ(nLedgerEntryCounter, 42u);
}

// Damaged and truncated records end the load with the corrupt result and the reason logged;
// no exception leaves the loader and nothing is written afterwards.
TEST_F(WalletDbTest, DamagedRecordsGiveTheCorruptResult)
{
    CKey key = NewKey();
    CKey keyOther = NewKey();
    CWalletKey wkeyWrong;
    wkeyWrong.vchPrivateKey = keyOther.GetPrivKey();
    const CTransaction tx = SoundTx(5);
    CWalletTx wtxOld(tx);
    wtxOld.fReceivedTimeIsTxTime = 31500;
    const std::string strTxKey = SerHex(std::string("tx")) + SerHex(tx.GetHash());
    // Two hex digits are one byte, so cutting two characters off this string in the table below
    // leaves the record a single byte short.
    const std::string strWtx = SerHex(CWalletTx(tx));

    // Each case damages one record. A few traced: fe announces a four-byte length, and 00000010
    // makes it 268435456, which is too large; fd0001 announces 256 bytes of type name with none
    // behind it; the pool index 0100 has two bytes where eight are read; and 02aa promises two
    // bytes but holds one.
    const struct
    {
        const char* pszWhat;
        std::string strKey;
        std::string strValue;
        const char* pszLog;
    } vCases[] = {
        {"key of another public key", KeyRecordKey(key.GetPubKey()), KeyRecordValue(keyOther),
         "Error reading wallet database: CPrivKey pubkey inconsistency\n"},
        {"key that is no key", KeyRecordKey(key.GetPubKey()), "03010203",
         "Error reading wallet database: invalid CPrivKey\n"},
        {"old key of another public key", SerHex(std::string("wkey")) + SerHex(key.GetPubKey()),
         SerHex(wkeyWrong), "Error reading wallet database: CWalletKey pubkey inconsistency\n"},
        {"truncated tx", strTxKey, strWtx.substr(0, strWtx.size() - 2),
         "Error reading wallet database: tx record unreadable: CDataStream::read() : end of data\n"},
        {"old tx with half its extra bytes", strTxKey, SerHex(wtxOld) + "01",
         "Error reading wallet database: tx record unreadable: CDataStream::read() : end of data\n"},
        {"oversized label", SerHex(std::string("name")) + "0141", "fe00000010",
         "Error reading wallet database: name record unreadable: ReadCompactSize() : size too large\n"},
        {"short pool index", SerHex(std::string("pool")) + "0100", "00",
         "Error reading wallet database: pool record unreadable: CDataStream::read() : end of data\n"},
        {"short mkey", SerHex(std::string("mkey")) + "01000000", "02aa",
         "Error reading wallet database: mkey record unreadable: CDataStream::read() : end of data\n"},
        {"key without a type", "fd0001", "00",
         "Error reading wallet database: record key unreadable: CDataStream::read() : end of data\n"},
    };
    for (const auto& c : vCases) {
        boost::filesystem::remove(pathData / "wallet.dat");
        {
            CWalletDB walletdb("wallet.dat", "cr+");
            // 60000 is the marker again: a corrupt result must come before the upgrade, so the
            // version is neither logged nor changed.
            ASSERT_TRUE(walletdb.WriteFileVersion(60000));
        }
        PutRaw(c.strKey, c.strValue);
        std::string strLog;
        EXPECT_EQ(LoadLogged(strLog), WALLET_LOAD_CORRUPT) << c.pszWhat;
        EXPECT_NE(strLog.find(c.pszLog), std::string::npos) << c.pszWhat << "\n" << strLog;
        EXPECT_EQ(strLog.find("nFileVersion"), std::string::npos) << c.pszWhat;
        EXPECT_EQ(RawRecords()[SerHex(std::string("version"))], "60ea0000") << c.pszWhat;
        dbEnvironment.Flush(false);
    }

    // Encrypted keys beside plain ones: the plain ones load first, and the store refuses the
    // encrypted one.
    boost::filesystem::remove(pathData / "wallet.dat");
    PutRaw(KeyRecordKey(key.GetPubKey()), KeyRecordValue(key));
    {
        // Records are walked in the order of their key bytes, and the type's length comes first:
        // 03 for "key" sorts before 04 for "ckey". By the time the encrypted key arrives the store
        // already holds a plain one.
        CWalletDB walletdb("wallet.dat", "r+");
        ASSERT_TRUE(walletdb.WriteEncryptedKey(keyOther.GetPubKey(), {1, 2}, false));
    }
    std::string strLog;
    EXPECT_EQ(LoadLogged(strLog), WALLET_LOAD_CORRUPT);
    EXPECT_NE(strLog.find("Error reading wallet database: LoadCryptedKey failed\n"), std::string::npos);
}

// Feeds the record reader directly, without a file. Wallet and load state are kept across both
// turns, so the second record meets the id that the first one registered.
TEST_F(WalletDbTest, DuplicateMasterKeyIdIsRefused)
{
    CWallet wallet;
    CWalletLoadState state;
    std::string strError;
    for (int i = 0; i < 2; i++) {
        // Reading consumes a stream, so each turn builds its own pair with the same content.
        CDataStream ssKey(SERTYPE_DISK, CLIENT_VERSION_NUMBER);
        CDataStream ssValue(SERTYPE_DISK, CLIENT_VERSION_NUMBER);
        ssKey << std::string("mkey") << uint32_t(4);
        ssValue << CMasterKey();
        LOCK(wallet.cs_wallet);
        EXPECT_EQ(CWalletDB::ReadWalletRecord(wallet, ssKey, ssValue, state, strError), i == 0);
    }
    EXPECT_EQ(strError, "Error reading wallet database: duplicate CMasterKey id 4");
}

// A file cut short crashed the database's open (one page) or made it loop for ever (three
// pages): every cut is now refused before the open, and the wallet stays empty.
TEST_F(WalletDbTest, FileCutShortIsRefusedBeforeTheOpen)
{
    {
        std::unique_ptr<CWallet> pwallet = OpenWallet();
        FirstStart(*pwallet);
        // Forty labels of 200 characters add at least 8000 bytes, to bring the file above three
        // pages.
        for (int i = 0; i < 40; i++)
            PutRaw(SerHex(std::string("name")) + SerHex(std::to_string(i)), SerHex(std::string(200, 'x')));
    }
    // Flushed first, so that the bytes copied next are the complete database.
    dbEnvironment.Flush(false);
    const boost::filesystem::path pathFile = pathData / "wallet.dat";
    const std::string strSound = ReadFile(pathFile);
    const size_t nPage = 4096;
    ASSERT_EQ(strSound.size() % nPage, 0u);
    // Being a whole number of pages and more than three, the file has at least four, or 16384
    // bytes. Every cut below is therefore really shorter than the original.
    ASSERT_GT(strSound.size(), 3 * nPage);
    // Covers an empty file, cuts at page borders and cuts inside a page, such as 3 * 4096 + 7 =
    // 12295 bytes, up to a file missing only its last byte.
    for (size_t nCut : {size_t(0), nPage, 2 * nPage, 3 * nPage, strSound.size() - nPage, size_t(100),
                        3 * nPage + 7, strSound.size() - 1}) {
        {
            std::ofstream file(pathFile.string(), std::ios::binary | std::ios::trunc);
            file << strSound.substr(0, nCut);
        }
        std::string strLog;
        EXPECT_EQ(LoadLogged(strLog), WALLET_LOAD_FAIL) << nCut;
        EXPECT_NE(strLog.find("CWallet::LoadFromFile() : wallet.dat is damaged: "), std::string::npos)
            << nCut << strLog;
    }
    {
        // With the original bytes back in place the load succeeds, so the refusals came from the
        // missing bytes and left nothing behind that blocks a later load.
        std::ofstream file(pathFile.string(), std::ios::binary | std::ios::trunc);
        file << strSound;
    }
    std::string strLog;
    EXPECT_EQ(LoadLogged(strLog), WALLET_LOAD_OK) << strLog;
}

TEST_F(WalletDbTest, FileThatIsNoDatabaseFailsToLoad)
{
    {
        std::ofstream file((pathData / "wallet.dat").string(), std::ios::binary);
        // Exactly one page long, so the length is a multiple of the page size and only the content
        // is wrong. Only the message's prefix is checked, which leaves open which step refuses the
        // file.
        file << std::string(4096, 'x');
    }
    std::string strLog;
    EXPECT_EQ(LoadLogged(strLog), WALLET_LOAD_FAIL);
    EXPECT_NE(strLog.find("CWallet::LoadFromFile() : "), std::string::npos);
}

}  // namespace
