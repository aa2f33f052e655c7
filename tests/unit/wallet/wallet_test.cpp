/*
 * Exercises the wallet's own record keeping: keys, redeem scripts, the default key, format
 * version, best block and transaction notifications. The tests change a CWallet and then compare
 * its memory with what the file holds, either by counting raw records or by opening the wallet
 * again. Where a failed write matters, pWalletWriteFilter refuses one record type; it is shared by
 * all wallets, so it is cleared straight after the refused call. A wallet is destroyed before its
 * file is reopened, so that the second one starts from stored records alone.
 */
#include "wallet/wallet.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "chain/chainindex.h"
#include "crypto/hash.h"
#include "wallet/keypool.h"
#include "wallet_test_env.h"

namespace {

class WalletTest : public WalletTestEnv
{
};

TEST_F(WalletTest, FirstStartRecordsReadBackAfterReopen)
{
    std::set<CKeyID> setKeys;
    std::set<int64_t> setPool;
    std::map<CAnyDestination, std::string> mapBook;
    CPublicKey vchDefault;
    std::vector<CPublicKey> vPoolOrder;
    {
        // Starts as the opposite of the expected answer, as does the flag for the second opening,
        // so a load that left it untouched would fail.
        bool fFirstRun = false;
        std::unique_ptr<CWallet> pwallet = OpenWallet(WALLET_LOAD_OK, &fFirstRun);
        ASSERT_TRUE(fFirstRun);
        FirstStart(*pwallet);
        pwallet->ListKeyIDs(setKeys);
        setPool = pwallet->setKeyPool;
        mapBook = pwallet->mapAddressBook;
        vchDefault = pwallet->vchDefaultPubKey;
        CWalletDB walletdb("wallet.dat", "r");
        // The set runs in ascending index order, so vPoolOrder lists the keys in the order the
        // pool should give them out after the reopen.
        for (int64_t nIndex : setPool) {
            CKeyPoolEntry keypool;
            ASSERT_TRUE(walletdb.ReadPoolEntry(nIndex, keypool));
            vPoolOrder.push_back(keypool.vchPubKey);
        }
    }
    // The default key came out of the pool: 101 keys were made, index 1 was kept.
    EXPECT_EQ(setKeys.size(), 101u);
    EXPECT_EQ(setPool.size(), 100u);
    EXPECT_EQ(*setPool.begin(), 2);
    EXPECT_EQ(*setPool.rbegin(), 101);
    EXPECT_EQ(mapBook.size(), 1u);
    EXPECT_EQ(mapBook[CAnyDestination(vchDefault.GetKeyID())], "");
    EXPECT_EQ(CountRecords("key"), 101);
    EXPECT_EQ(CountRecords("pool"), 100);
    EXPECT_EQ(CountRecords("defaultkey"), 1);
    EXPECT_EQ(CountRecords("name"), 1);
    EXPECT_EQ(CountRecords("version"), 1);
    // The total rules out records of any other type: 101 keys + 100 pool entries + default key +
    // name + version = 204.
    EXPECT_EQ(RawRecords().size(), 204u);

    dbEnvironment.Flush(true);
    bool fFirstRun = true;
    std::unique_ptr<CWallet> pwallet = OpenWallet(WALLET_LOAD_OK, &fFirstRun);
    EXPECT_FALSE(fFirstRun);
    std::set<CKeyID> setKeysAgain;
    pwallet->ListKeyIDs(setKeysAgain);
    EXPECT_EQ(setKeysAgain, setKeys);
    EXPECT_EQ(pwallet->setKeyPool, setPool);
    EXPECT_EQ(pwallet->mapAddressBook, mapBook);
    EXPECT_EQ(pwallet->vchDefaultPubKey, vchDefault);
    // The pool hands its keys out in the order they were made.
    for (size_t i = 0; i < 3; i++) {
        CReserveKey reservekey(pwallet.get());
        EXPECT_EQ(reservekey.GetReservedKey(), vPoolOrder[i]);
        // Without Keep the key would go back to the pool when reservekey is destroyed, and the
        // next round would get the same one. With it the rounds use indexes 2, 3 and 4.
        reservekey.Keep();
    }
}

// A raise also lifts a ceiling that is too low: 60000 over a ceiling of 10500 leaves both at
// 60000. An explicit request beyond the ceiling goes to 60000 whatever was asked, so 40000 over
// 10500 ends at 60000, while under 1030000 it stays 40000. The rows also pin when records appear:
// the setting for results of 40000 and up but not 20000, minversion only for 60000.
TEST_F(WalletTest, RaiseVersionAndCeiling)
{
    const struct
    {
        int nRequest;
        bool fExplicit;
        int nCeiling;
        int nVersionAfter;
        int nCeilingAfter;
        bool fSetting;
        int nMinVersion;  // 0: no record
    } vCases[] = {
        {40000, false, 10500, 40000, 40000, true, 0},
        {60000, false, 10500, 60000, 60000, true, 60000},
        {40000, true, 10500, 60000, 60000, true, 60000},  // explicit past the ceiling
        {40000, true, 1030000, 40000, 1030000, true, 0},  // explicit within it
        {20000, false, 10500, 20000, 20000, false, 0},
        {10500, false, 10500, 10500, 10500, false, 0},  // not above: nothing happens
    };
    for (const auto& c : vCases) {
        // Each row gets a new file, so the record counts reflect that row alone. The scoped "cr+"
        // handle creates it and is closed before the wallet uses it.
        boost::filesystem::remove(pathData / "wallet.dat");
        {
            CWalletDB walletdb("wallet.dat", "cr+");
        }
        CWallet wallet("wallet.dat");
        // Set directly, without SetVersionCeiling and its check against the current version.
        wallet.nWalletFormatCeiling = c.nCeiling;
        EXPECT_TRUE(wallet.RaiseVersion(c.nRequest, nullptr, c.fExplicit));
        EXPECT_EQ(wallet.nWalletFormatVersion, c.nVersionAfter) << c.nRequest;
        EXPECT_EQ(wallet.nWalletFormatCeiling, c.nCeilingAfter) << c.nRequest;
        EXPECT_EQ(CountRecords("setting"), c.fSetting ? 1 : 0) << c.nRequest;
        std::map<std::string, std::string> mapRecords = RawRecords();
        auto it = mapRecords.find(SerHex(std::string("minversion")));
        EXPECT_EQ(it != mapRecords.end(), c.nMinVersion != 0) << c.nRequest;
        if (it != mapRecords.end()) {
            EXPECT_EQ(it->second, SerHex(int32_t(c.nMinVersion)));
        }

        // A second raise to the same version writes nothing.
        {
            CWalletDB walletdb("wallet.dat", "r+");
            // With the record erased, any rewrite by the second raise would show in the count.
            // Erasing must succeed even for the rows that never wrote it.
            ASSERT_TRUE(walletdb.EraseSettingRecord("addrIncoming"));
        }
        EXPECT_TRUE(wallet.RaiseVersion(c.nVersionAfter, nullptr, c.fExplicit));
        EXPECT_EQ(CountRecords("setting"), 0);
        dbEnvironment.Flush(false);
    }

    CWallet wallet;
    EXPECT_TRUE(wallet.RaiseVersion(60000));
    // The raise to 60000 took the ceiling with it, and a ceiling below the current version is
    // refused and leaves the old one in place.
    EXPECT_FALSE(wallet.SetVersionCeiling(10500));
    EXPECT_EQ(wallet.nWalletFormatCeiling, 60000);
    EXPECT_TRUE(wallet.SetVersionCeiling(1030000));
    EXPECT_EQ(wallet.nWalletFormatCeiling, 1030000);
}

TEST_F(WalletTest, KeyAndScriptRecordsAreNeverReplaced)
{
    std::unique_ptr<CWallet> pwallet = OpenWallet();
    CKey key;
    key.MakeNewKey(true);
    EXPECT_TRUE(pwallet->AddKey(key));
    EXPECT_FALSE(pwallet->AddKey(key));  // the record exists
    EXPECT_TRUE(pwallet->ContainsKey(key.GetPubKey().GetKeyID()));

    const CScript script = CScript() << OP_2 << OP_DROP << OP_1;
    EXPECT_TRUE(pwallet->AddRedeemScript(script));
    EXPECT_FALSE(pwallet->AddRedeemScript(script));
    EXPECT_TRUE(pwallet->ContainsRedeemScript(CScriptID(Sha256Ripemd160(script))));

    // A refused write leaves the key in memory and reports failure.
    CKey keyRefused;
    keyRefused.MakeNewKey(false);
    // Only "key" records are refused, the type an unencrypted wallet writes. Memory and file then
    // disagree: the key is usable now but gone after the reopen below.
    pWalletWriteFilter = [](const std::string& strType) { return strType != "key"; };
    EXPECT_FALSE(pwallet->AddKey(keyRefused));
    pWalletWriteFilter = nullptr;
    EXPECT_TRUE(pwallet->ContainsKey(keyRefused.GetPubKey().GetKeyID()));

    pwallet.reset();
    pwallet = OpenWallet();
    EXPECT_TRUE(pwallet->ContainsKey(key.GetPubKey().GetKeyID()));
    EXPECT_FALSE(pwallet->ContainsKey(keyRefused.GetPubKey().GetKeyID()));
    EXPECT_TRUE(pwallet->ContainsRedeemScript(CScriptID(Sha256Ripemd160(script))));

    // A wallet without a file keeps everything in memory and reports success.
    CWallet walletMemory;
    EXPECT_TRUE(walletMemory.AddKey(key));
    EXPECT_TRUE(walletMemory.AddRedeemScript(script));
    std::string strName;
    // The return value tells whether a file backs the wallet at all.
    EXPECT_FALSE(walletMemory.CopyFileName(strName));
    EXPECT_TRUE(pwallet->CopyFileName(strName));
    EXPECT_EQ(strName, "wallet.dat");
}

TEST_F(WalletTest, DefaultKeyChangesOnlyWhenStored)
{
    std::unique_ptr<CWallet> pwallet = OpenWallet();
    CKey key1, key2;
    key1.MakeNewKey(false);
    key2.MakeNewKey(false);
    EXPECT_TRUE(pwallet->StoreDefaultKey(key1.GetPubKey()));
    pWalletWriteFilter = [](const std::string& strType) { return strType != "defaultkey"; };
    EXPECT_FALSE(pwallet->StoreDefaultKey(key2.GetPubKey()));
    pWalletWriteFilter = nullptr;
    // Unlike AddKey, StoreDefaultKey must leave memory unchanged when its write is refused, so the
    // default key in use is always the one a restart would load.
    EXPECT_EQ(pwallet->vchDefaultPubKey, key1.GetPubKey());

    pwallet.reset();
    pwallet = OpenWallet();
    EXPECT_EQ(pwallet->vchDefaultPubKey, key1.GetPubKey());
}

TEST_F(WalletTest, TransactionNotificationsAndCaches)
{
    std::unique_ptr<CWallet> pwallet = OpenWallet();
    CTransaction tx;
    tx.vout.push_back(CTxOut(1, CScript() << OP_1));
    const uint256 hash = tx.GetHash();
    {
        LOCK(pwallet->cs_wallet);
        // The entry is put straight into the map, before any handler is connected, so the
        // notifications counted later come from MarkTransactionUpdated alone. Both cache flags are
        // forced on to make their clearing visible.
        CWalletTx& wtx = pwallet->mapWallet[hash];
        wtx = CWalletTx(pwallet.get(), tx);
        wtx.fCreditCacheValid = wtx.fDebitCacheValid = true;
    }

    std::vector<std::pair<uint256, ChangeType>> vSeen;
    boost::signals2::connection conn = pwallet->NotifyTransactionChanged.connect(
        [&](CWallet* pwalletIn, const uint256& hashTx, ChangeType nChange) {
            EXPECT_EQ(pwalletIn, pwallet.get());
            vSeen.push_back(std::make_pair(hashTx, nChange));
        });
    pwallet->MarkTransactionUpdated(hash);
    // The inverted hash belongs to no wallet transaction, so it must raise no notification; vSeen
    // stays at one entry.
    pwallet->MarkTransactionUpdated(~hash);
    ASSERT_EQ(vSeen.size(), 1u);
    EXPECT_EQ(vSeen[0].first, hash);
    EXPECT_EQ(vSeen[0].second, CT_UPDATED);

    pwallet->InvalidateCachedAmounts();
    EXPECT_FALSE(pwallet->mapWallet[hash].fCreditCacheValid);
    EXPECT_FALSE(pwallet->mapWallet[hash].fDebitCacheValid);

    // Destroying the wallet disconnects its handlers.
    pwallet.reset();
    EXPECT_FALSE(conn.connected());
}

TEST_F(WalletTest, BestBlockRecordAndRequestCounts)
{
    std::unique_ptr<CWallet> pwallet = OpenWallet();
    CChainLocator locator;
    locator.vChainHashes.push_back(uint256(7));
    // The counter is global and earlier writes have moved it, so only the difference means
    // anything: storing the best block counts as one update.
    const int32_t nBefore = nWalletFileUpdates;
    pwallet->StoreBestBlock(locator);
    EXPECT_EQ(nWalletFileUpdates, nBefore + 1);
    CChainLocator locatorRead;
    {
        CWalletDB walletdb("wallet.dat", "r");
        ASSERT_TRUE(walletdb.ReadBestBlock(locatorRead));
    }
    EXPECT_EQ(locatorRead.vChainHashes, locator.vChainHashes);

    pwallet->mapTxRequests[uint256(1)] = 0;
    pwallet->CountRequest(uint256(1));
    // Only hashes already in the map are counted. uint256(2) was never entered, and comparing the
    // whole map shows that it was not added either.
    pwallet->CountRequest(uint256(2));
    EXPECT_EQ(pwallet->mapTxRequests, (std::map<uint256, int>{{uint256(1), 1}}));
}

}  // namespace
