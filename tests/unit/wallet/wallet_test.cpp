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
        boost::filesystem::remove(pathData / "wallet.dat");
        {
            CWalletDB walletdb("wallet.dat", "cr+");
        }
        CWallet wallet("wallet.dat");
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
            ASSERT_TRUE(walletdb.EraseSettingRecord("addrIncoming"));
        }
        EXPECT_TRUE(wallet.RaiseVersion(c.nVersionAfter, nullptr, c.fExplicit));
        EXPECT_EQ(CountRecords("setting"), 0);
        dbEnvironment.Flush(false);
    }

    CWallet wallet;
    EXPECT_TRUE(wallet.RaiseVersion(60000));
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
    EXPECT_EQ(pwallet->vchDefaultPubKey, key1.GetPubKey());

    pwallet.reset();
    pwallet = OpenWallet();
    EXPECT_EQ(pwallet->vchDefaultPubKey, key1.GetPubKey());
}

TEST_F(WalletTest, BestBlockRecordAndRequestCounts)
{
    std::unique_ptr<CWallet> pwallet = OpenWallet();
    CChainLocator locator;
    locator.vChainHashes.push_back(uint256(7));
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
    pwallet->CountRequest(uint256(2));
    EXPECT_EQ(pwallet->mapTxRequests, (std::map<uint256, int>{{uint256(1), 1}}));
}

}  // namespace
