// dumpprivkey and importprivkey: keys moved between wallets, the refusals, a locked wallet, a
// refused write; the rescan on the fixture chain, and a restart after an import killed in the
// middle of its rescan.
#include <gtest/gtest.h>

#include <algorithm>

#include "../node/init_wallet_env.h"
#include "chain/chainindex.h"
#include "chain/db.h"
#include "chain/txdb.h"
#include "crypto/base58.h"
#include "crypto/key.h"
#include "rpc_wallet_env.h"

namespace {

class RPCKeysTest : public RPCWalletTest
{
protected:
    void SetUp() override
    {
        RPCWalletTest::SetUp();
        // The re-accepting after a rescan reads the transaction index: an empty one here.
        CTxDB txdb("cr+");
    }

    static std::string SecretText(unsigned char nVersion, const std::vector<unsigned char>& vchPayload)
    {
        CBase58Payload payload;
        payload.SetPayload(nVersion, vchPayload.data(), vchPayload.size());
        return payload.ToString();
    }
};

const char* const pszDumpHelp =
    "dumpprivkey <quillaretaddress>\nReveals the private key corresponding to <quillaretaddress>.";
const char* const pszImportHelp =
    "importprivkey <quillaretprivkey> [label]\nAdds a private key (as returned by dumpprivkey) to your "
    "wallet.";

}  // namespace

TEST_F(RPCKeysTest, DumpedKeysImportIntoAnotherWallet)
{
    CKey keyCompressed = AddOwnKey(true);
    CKey keyFull = AddOwnKey(false);
    std::string strCompressed = Call("dumpprivkey", "[" + Quote(AddressOf(keyCompressed)) + "]").GetStr();
    std::string strFull = Call("dumpprivkey", "[" + Quote(AddressOf(keyFull)) + "]").GetStr();
    // Version 225 then the secret, and 0x01 for the compressed key.
    CSecretCodec codec;
    ASSERT_TRUE(codec.ParseText(strCompressed));
    EXPECT_EQ(codec.GetVersion(), 225);
    EXPECT_EQ(codec.GetPayload().size(), 33u);
    ASSERT_TRUE(codec.ParseText(strFull));
    EXPECT_EQ(codec.GetPayload().size(), 32u);

    std::unique_ptr<CWallet> pwalletFirst = std::move(pwallet);
    pwallet.reset(new CWallet("other.dat"));
    bool fFirstRun = false;
    ASSERT_EQ(pwallet->LoadFromFile(fFirstRun), WALLET_LOAD_OK);
    pwalletMain = pwallet.get();
    RunCases({
        {"importprivkey", "[" + Quote(strCompressed) + ",\"mine\"]", "ok null"},
        {"importprivkey", "[" + Quote(strFull) + "]", "ok null"},
    });
    EXPECT_TRUE(pwallet->ContainsKey(keyCompressed.GetPubKey().GetKeyID()));
    EXPECT_EQ(Outcome("validateaddress", "[" + Quote(AddressOf(keyCompressed)) + "]"),
              "ok {\"isvalid\":true,\"address\":" + Quote(AddressOf(keyCompressed)) +
                  ",\"ismine\":true,\"isscript\":false,\"pubkey\":\"" +
                  HexOf(keyCompressed.GetPubKey().Raw()) + "\",\"iscompressed\":true,\"account\":\"mine\"}");
    EXPECT_EQ(pwallet->mapAddressBook[CAnyDestination(keyFull.GetPubKey().GetKeyID())], "");
    EXPECT_EQ(Outcome("dumpprivkey", "[" + Quote(AddressOf(keyFull)) + "]"), "ok " + Quote(strFull));
    // The second wallet is closed first so that both files are released in order.
    pwalletMain = nullptr;
    pwallet.reset();
    pwallet = std::move(pwalletFirst);
    pwalletMain = pwallet.get();
}

TEST_F(RPCKeysTest, RefusalsAndTheirCodes)
{
    CKey keyOwn = AddOwnKey(true);
    CKey keyOther;
    keyOther.MakeNewKey(true);
    std::string strOwn = AddressOf(keyOwn);
    std::string strAltered = strOwn;
    strAltered[4] = strAltered[4] == 'z' ? 'y' : 'z';
    std::vector<unsigned char> vch20(20, 9), vch32(32, 9), vch33(32, 9), vch33Bad(32, 9);
    vch33.push_back(1);
    vch33Bad.push_back(2);
    std::string strOther = AddressOf(keyOther);
    RunCases({
        {"dumpprivkey", "[]", RPCErrorText(-1, pszDumpHelp)},
        {"dumpprivkey", "[\"a\",\"b\"]", RPCErrorText(-1, pszDumpHelp)},
        {"dumpprivkey", "[1]", RPCErrorText(-1, "value is type int, expected str")},
        {"dumpprivkey", "[" + Quote(strAltered) + "]", RPCErrorText(-5, "Invalid Quillaret address")},
        {"dumpprivkey", "[\"0OIl\"]", RPCErrorText(-5, "Invalid Quillaret address")},
        {"dumpprivkey", "[" + Quote(SecretText(5, vch20)) + "]",
         RPCErrorText(-3, "Address does not refer to a key")},
        {"dumpprivkey", "[" + Quote(SecretText(111, vch20)) + "]",
         RPCErrorText(-3, "Address does not refer to a key")},
        {"dumpprivkey", "[" + Quote(SecretText(97, vch32)) + "]",
         RPCErrorText(-3, "Address does not refer to a key")},
        {"dumpprivkey", "[" + Quote(strOther) + "]",
         RPCErrorText(-4, "Private key for address " + strOther + " is not known")},
        {"importprivkey", "[]", RPCErrorText(-1, pszImportHelp)},
        {"importprivkey", "[\"a\",\"b\",\"c\"]", RPCErrorText(-1, pszImportHelp)},
        {"importprivkey", "[\"a\",5]", RPCErrorText(-1, "value is type int, expected str")},
        {"importprivkey", "[\"0OIl\"]", RPCErrorText(-5, "Invalid private key")},
        {"importprivkey", "[" + Quote(SecretText(239, vch32)) + "]", RPCErrorText(-5, "Invalid private key")},
        {"importprivkey", "[" + Quote(SecretText(225, vch33Bad)) + "]",
         RPCErrorText(-5, "Invalid private key")},
        {"importprivkey", "[" + Quote(SecretText(225, vch20)) + "]", RPCErrorText(-5, "Invalid private key")},
        {"importprivkey", "[" + Quote(SecretText(97, vch32)) + "]", RPCErrorText(-5, "Invalid private key")},
        {"importprivkey", "[" + Quote(SecretText(225, vch33)) + "]", "ok null"},
    });
    EXPECT_FALSE(pwallet->mapAddressBook.count(CAnyDestination(keyOther.GetPubKey().GetKeyID())));
}

TEST_F(RPCKeysTest, KnownKeyIsRefusedButRelabelled)
{
    CKey key = AddOwnKey(true);
    CAnyDestination dest(key.GetPubKey().GetKeyID());
    std::string strSecret = Call("dumpprivkey", "[" + Quote(AddressOf(key)) + "]").GetStr();
    RunCases({
        {"importprivkey", "[" + Quote(strSecret) + ",\"again\"]",
         RPCErrorText(-4, "Error adding key to wallet")},
    });
    EXPECT_EQ(pwallet->mapAddressBook[dest], "again");
    RunCases({
        {"importprivkey", "[" + Quote(strSecret) + "]", RPCErrorText(-4, "Error adding key to wallet")},
    });
    EXPECT_EQ(pwallet->mapAddressBook[dest], "");
}

// The label, and the best-block record that keeps the rescan's place, are written before the key.
namespace {

/** Refuses the database library's commit of the wallet file, as a full disk does. */
void LibraryRefusesCommit(const char* pszCall, const std::string& strFile)
{
    if (strFile == "wallet.dat" && std::string(pszCall) == "commit")
        throw DbException("refused by the test", ENOSPC);
}

}  // namespace

// A record the file refuses, or a transaction it does not commit: -4, and neither the key nor
// its label stays in memory.
TEST_F(RPCKeysTest, RefusedWriteIsReportedAndNoKeyAdded)
{
    for (const char* pszType : {"name", "bestblock", "commit"}) {
        SCOPED_TRACE(pszType);
        if (std::string(pszType) == "commit") {
            pDbCallHook = &LibraryRefusesCommit;
        } else {
            pWalletWriteFilter = &RefuseOneType;
            pszRefusedType = pszType;
        }
        CKey key;
        key.MakeNewKey(true);
        bool fCompressed = false;
        const CKeySecret vchSecret = key.GetSecret(fCompressed);
        const std::string strSecret = CSecretCodec(vchSecret, fCompressed).ToString();
        EXPECT_EQ(Outcome("importprivkey", "[" + Quote(strSecret) + ",\"refused\"]"),
                  RPCErrorText(-4, "Error writing to wallet file"));
        pDbCallHook = nullptr;
        pWalletWriteFilter = nullptr;
        const CKeyID keyID = key.GetPubKey().GetKeyID();
        EXPECT_FALSE(pwallet->ContainsKey(keyID));
        EXPECT_EQ(pwallet->mapAddressBook.count(keyID), 0u);
        // Once the file takes writes again, so does the import.
        EXPECT_EQ(Outcome("importprivkey", "[" + Quote(strSecret) + ",\"taken\"]"), "ok null");
        EXPECT_TRUE(pwallet->ContainsKey(keyID));
        EXPECT_EQ(pwallet->mapAddressBook[keyID], "taken");
    }
}

TEST_F(RPCKeysTest, LockedWalletNeitherShowsNorTakesKeys)
{
    CKey key = AddOwnKey(true);
    std::string strAddress = AddressOf(key);
    std::string strSecret = Call("dumpprivkey", "[" + Quote(strAddress) + "]").GetStr();
    CKey keyNew;
    keyNew.MakeNewKey(false);
    bool fCompressed = false;
    std::string strNew = CSecretCodec(keyNew.GetSecret(fCompressed), false).ToString();
    CSecureString strPass("pass phrase");
    ASSERT_TRUE(pwallet->EncryptWallet(strPass));
    RunCases({
        {"dumpprivkey", "[" + Quote(strAddress) + "]",
         RPCErrorText(-4, "Private key for address " + strAddress + " is not known")},
        {"importprivkey", "[" + Quote(strNew) + "]", RPCErrorText(-4, "Error adding key to wallet")},
    });
    ASSERT_TRUE(pwallet->UnlockWithPassphrase(strPass));
    EXPECT_EQ(Outcome("dumpprivkey", "[" + Quote(strAddress) + "]"), "ok " + Quote(strSecret));
    // Neither the imported nor the shown secret reaches the log.
    EXPECT_EQ(Outcome("importprivkey", "[" + Quote(strNew) + "]"), "ok null");
    std::string strLog = ReadLog();
    EXPECT_EQ(strLog.find(strNew), std::string::npos);
    EXPECT_EQ(strLog.find(strSecret), std::string::npos);
}

/** importprivkey on the fixture chain: the rescan finds the key's earlier payments. */
class RPCImportRescanTest : public WalletChainTest
{
};

TEST_F(RPCImportRescanTest, ImportFindsEarlierPayments)
{
    TakeMainUpTo(64);
    // The fixture's own text of the key (test network).
    pwalletMain = pwallet.get();
    EXPECT_EQ(RPCOutcome([&] {
                  return rpcCommandTable.Dispatch("dumpprivkey",
                                                  {CJSONValue("mxNSBGaxjppSSdB48papWBYa44qXwpco3N")});
              }),
              "ok \"921YgRbrkUuK4kxnfYhDAdHHj9mBHguZ4V9sv7kStm9UkKzzXoF\"");
    CKey keyAlice = mapKeys.at("alice");
    bool fCompressed = false;
    CKeySecret vchSecret = keyAlice.GetSecret(fCompressed);
    std::string strSecret = CSecretCodec(vchSecret, fCompressed).ToString();
    size_t nFixtureTxs = pwallet->mapWallet.size();
    ASSERT_GT(nFixtureTxs, 0u);

    std::unique_ptr<CWallet> pwalletFresh(new CWallet());
    pwalletMain = pwalletFresh.get();
    EXPECT_EQ(RPCOutcome([&] { return rpcCommandTable.Dispatch("importprivkey", {CJSONValue(strSecret)}); }),
              "ok null");
    EXPECT_TRUE(pwalletFresh->ContainsKey(keyAlice.GetPubKey().GetKeyID()));
    EXPECT_GT(pwalletFresh->mapWallet.size(), 0u);
    for (const auto& item : pwalletFresh->mapWallet)
        EXPECT_TRUE(pwallet->mapWallet.count(item.first)) << item.first.ToString();
    pwalletMain = nullptr;
}

namespace {

const char* pszKillAtType = "";
int nWritesUntilKill = 0;

/** importprivkey on a wallet that knows nothing of the fixture chain yet, holding a best-block
 *  record at the tip as a wallet that followed the chain does. */
class RPCImportKillTest : public InitWalletTest
{
protected:
    void SetUp() override
    {
        InitWalletTest::SetUp();
        EmptyWalletFileAtTip();
        ResetArgs({"-testnet", "-keypool=3", "-flushwallet=0"});
    }

    /** The type and the whole key bytes of every record of the wallet file. */
    static std::vector<std::pair<std::string, std::vector<unsigned char>>> RecordKeys()
    {
        std::vector<std::pair<std::string, std::vector<unsigned char>>> vKeys;
        CDB db("wallet.dat", "r");
        CWalletCursor cursor(db.OpenCursor());
        EXPECT_NE(cursor.Get(), nullptr);
        while (cursor.Get()) {
            CDataStream ssKey(SERTYPE_DISK, CLIENT_VERSION_NUMBER);
            CDataStream ssValue(SERTYPE_DISK, CLIENT_VERSION_NUMBER);
            if (db.ReadCursorRecord(cursor.Get(), ssKey, ssValue, DB_NEXT) != 0) break;
            const std::vector<unsigned char> vch = ssKey.ToBytes();
            std::string strType;
            ssKey >> strType;
            vKeys.emplace_back(strType, vch);
        }
        return vKeys;
    }

    /** Erases every record but "version", then writes the tip's best-block record. */
    static void EmptyWalletFileAtTip()
    {
        const auto vKeys = RecordKeys();
        CWalletDB walletdb("wallet.dat", "r+");
        for (const auto& item : vKeys) {
            if (item.first != "version") {
                ASSERT_TRUE(walletdb.Erase(CRawBytes{item.second}));
            }
        }
        LOCK(cs_main);
        ASSERT_TRUE(walletdb.WriteBestBlock(CChainLocator(pindexBestChain)));
    }

    /** The wallet step of a start with the default options; what it logged. */
    std::string StartWalletLog()
    {
        CLogCapture capture;
        StartWallet({});
        return capture.Finish();
    }

    static int CountTxRecords()
    {
        const auto vKeys = RecordKeys();
        return static_cast<int>(
            std::count_if(vKeys.begin(), vKeys.end(), [](const auto& item) { return item.first == "tx"; }));
    }

    /** Imports the secret in a child process that kills itself (SIGKILL) when it is about to
     *  make its nKillAt-th write of a pszType record; the parent's database is closed first. */
    void ImportInChildThenKill(const std::string& strSecret, const char* pszType, int nKillAt)
    {
        int nStatus = 0;
        const bool fKilled = RunChildUntilKilled(
            [&] {
                // The file's loader without LoadFromFile's flush thread: a child forked from a
                // process with threads must start none under ThreadSanitizer.
                pwalletMain = new CWallet("wallet.dat");
                {
                    CWalletDB walletdb("wallet.dat", "cr+");
                    if (walletdb.LoadWallet(*pwalletMain) != WALLET_LOAD_OK) return;
                }
                pszKillAtType = pszType;
                nWritesUntilKill = nKillAt;
                pWalletWriteFilter = [](const std::string& strType) {
                    if (strType == pszKillAtType && --nWritesUntilKill == 0) raise(SIGKILL);
                    return true;
                };
                try {
                    rpcCommandTable.Dispatch("importprivkey", {CJSONValue(strSecret)});
                } catch (...) {
                }
            },
            nStatus);
        ASSERT_TRUE(fKilled) << "child status " << nStatus;
    }
};

}  // namespace

TEST_F(RPCImportKillTest, RestartAfterAKillInTheRescanFindsTheKeysWholeHistory)
{
    const CKey& keyAlice = mapKeys.at("alice");
    bool fCompressed = false;
    const std::string strSecret = CSecretCodec(keyAlice.GetSecret(fCompressed), fCompressed).ToString();
    // What a whole rescan finds for the key.
    CWallet walletWhole;
    ASSERT_TRUE(walletWhole.AddKey(keyAlice));
    {
        LOCK(cs_main);
        walletWhole.RescanWallet(pindexGenesisEntry, true);
    }
    std::set<uint256> setWhole;
    for (const auto& item : walletWhole.mapWallet)
        setWhole.insert(item.first);
    const int nKillLate = 4;
    ASSERT_GT(setWhole.size(), static_cast<size_t>(nKillLate));

    for (int nKillAt : {1, nKillLate}) {
        ImportInChildThenKill(strSecret, "tx", nKillAt);
        {
            CWalletDB walletdb("wallet.dat", "r");
            EXPECT_TRUE(walletdb.HasRecord(std::make_pair(std::string("key"), keyAlice.GetPubKey())));
        }
        EXPECT_LT(CountTxRecords(), static_cast<int>(setWhole.size())) << nKillAt;

        EXPECT_NE(StartWalletLog().find("Rescanning last 64 blocks (from block 0)...\n"), std::string::npos);
        std::set<uint256> setFound;
        for (const auto& item : pwalletMain->mapWallet)
            setFound.insert(item.first);
        EXPECT_EQ(setFound, setWhole) << nKillAt;
        EXPECT_EQ(pwalletMain->GetBalance(), walletWhole.GetBalance()) << nKillAt;
        StopWallet();
        // That start kept where its rescan ended: the next one has nothing to rescan.
        EXPECT_EQ(StartWalletLog().find("Rescanning"), std::string::npos) << nKillAt;
        EXPECT_EQ(pwalletMain->mapWallet.size(), setWhole.size()) << nKillAt;
        StopWallet();
        EmptyWalletFileAtTip();
    }
}

// A kill between the import's first writes: the label, the key and the moved-back best-block
// record reach the file together or not at all. After a kill before them, the address has no
// label without its key, and the next start has nothing to rescan.
TEST_F(RPCImportKillTest, KillBeforeTheKeyIsWrittenLeavesNeitherLabelNorKey)
{
    const CKey& keyAlice = mapKeys.at("alice");
    bool fCompressed = false;
    const std::string strSecret = CSecretCodec(keyAlice.GetSecret(fCompressed), fCompressed).ToString();
    const CAnyDestination dest(keyAlice.GetPubKey().GetKeyID());
    const std::string strAddress = CAddressCodec(dest).ToString();

    for (const char* pszKillAt : {"bestblock", "key"}) {
        ImportInChildThenKill(strSecret, pszKillAt, 1);
        {
            CWalletDB walletdb("wallet.dat", "r");
            EXPECT_FALSE(walletdb.HasRecord(std::make_pair(std::string("key"), keyAlice.GetPubKey())))
                << pszKillAt;
            EXPECT_FALSE(walletdb.HasRecord(std::make_pair(std::string("name"), strAddress))) << pszKillAt;
        }
        EXPECT_EQ(StartWalletLog().find("Rescanning"), std::string::npos) << pszKillAt;
        EXPECT_EQ(pwalletMain->mapAddressBook.count(dest), 0u) << pszKillAt;
        EXPECT_FALSE(pwalletMain->ContainsKey(keyAlice.GetPubKey().GetKeyID())) << pszKillAt;
        StopWallet();
        EmptyWalletFileAtTip();
    }
}
