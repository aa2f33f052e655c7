// The start-up's wallet step on the fixture chain: where the rescan starts ("-rescan", the
// wallet's best-block record) and what it finds once the fixture keys are in the wallet file.
#include <gtest/gtest.h>

#include <string>

#include "chain/chainindex.h"
#include "init_wallet_env.h"

namespace {

TEST_F(InitWalletTest, RescanFindsTheFixturePaymentsOnlyWhenAsked)
{
    // No best-block record: the wallet is taken to be up to date.
    EXPECT_EQ(StartWallet({}), 0u);
    EXPECT_TRUE(pwalletMain->vchDefaultPubKey.IsValid());
    StopWallet();

    const size_t nFound = StartWallet({"-rescan"});
    EXPECT_GT(nFound, 64u);  // every coinbase pays a fixture key, and the payments between them
    EXPECT_GT(pwalletMain->GetBalance(), 0);
    StopWallet();

    // Found once: a second rescan merges into what the file now holds.
    EXPECT_EQ(StartWallet({"-rescan"}), nFound);
}

TEST_F(InitWalletTest, RescanStartsAtTheFirstBlockTheRecordKnows)
{
    {
        LOCK(cs_main);
        CWalletDB walletdb("wallet.dat", "r+");
        // A locator whose first known block is at height 60.
        CChainLocator locator;
        locator.vChainHashes.push_back(uint256(7));  // unknown to the index: skipped
        locator.vChainHashes.push_back(vMain[59].GetHash());
        ASSERT_TRUE(walletdb.WriteBestBlock(locator));
    }
    std::string strLog;
    size_t nFound;
    {
        CLogCapture capture;
        nFound = StartWallet({});
        strLog = capture.Finish();
    }
    EXPECT_NE(strLog.find("Rescanning last 4 blocks (from block 60)...\n"), std::string::npos) << strLog;
    EXPECT_GT(nFound, 0u);
    EXPECT_LT(nFound, 64u);
}

}  // namespace

namespace {

// A new wallet whose default key the file refuses: the start-up reports it and labels nothing;
// the next start takes the wallet for new again and gives it a default key.
TEST_F(InitWalletTest, RefusedDefaultKeyIsCollectedAndNothingLabelled)
{
    ResetArgs({"-testnet", "-keypool=3", "-flushwallet=0"});
    pWalletWriteFilter = [](const std::string& strType) { return strType != "defaultkey"; };
    std::string strErrors;
    EXPECT_TRUE(InitMainWallet(strErrors));
    pWalletWriteFilter = nullptr;
    EXPECT_EQ(strErrors, "Cannot write default address\n");
    EXPECT_FALSE(pwalletMain->vchDefaultPubKey.IsValid());
    EXPECT_EQ(pwalletMain->mapAddressBook.count(CAnyDestination(CPublicKey().GetKeyID())), 0u);
    StopWallet();

    StartWallet({});
    EXPECT_TRUE(pwalletMain->vchDefaultPubKey.IsValid());
    EXPECT_EQ(pwalletMain->mapAddressBook.count(CAnyDestination(CPublicKey().GetKeyID())), 0u);
}

// A first start that wrote the default key but not its label (stopped in between, or the label
// refused): the next start writes the label for the same key.
TEST_F(InitWalletTest, DefaultKeyWithoutItsLabelIsLabelledAtTheNextStart)
{
    ResetArgs({"-testnet", "-keypool=3", "-flushwallet=0"});
    pWalletWriteFilter = [](const std::string& strType) { return strType != "name"; };
    std::string strErrors;
    EXPECT_TRUE(InitMainWallet(strErrors));
    pWalletWriteFilter = nullptr;
    EXPECT_EQ(strErrors, "Cannot write default address\n");
    const CPublicKey vchDefault = pwalletMain->vchDefaultPubKey;
    ASSERT_TRUE(vchDefault.IsValid());
    StopWallet();

    StartWallet({});
    EXPECT_EQ(pwalletMain->vchDefaultPubKey, vchDefault);
    EXPECT_EQ(pwalletMain->mapAddressBook.size(), 1u);
    EXPECT_EQ(pwalletMain->mapAddressBook.count(CAnyDestination(vchDefault.GetKeyID())), 1u);
    StopWallet();

    StartWallet({});
    EXPECT_EQ(pwalletMain->mapAddressBook.size(), 1u);
}

}  // namespace
