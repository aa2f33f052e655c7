// The start-up's wallet step on the fixture chain: where the rescan starts ("-rescan", the
// wallet's best-block record) and what it finds once the fixture keys are in the wallet file.
#include "node/init.h"

#include <gtest/gtest.h>

#include <string>

#include "chain/chainindex.h"
#include "node/shutdown.h"
#include "wallet/wallet_chain_env.h"

namespace {

class InitWalletTest : public WalletChainTest
{
protected:
    void SetUp() override
    {
        WalletChainTest::SetUp();
        // The chain is taken while no wallet listens, so only a rescan can find the payments.
        RemoveRegisteredWallet(pwallet.get());
        TakeMainUpTo(64);
        pwallet.reset();
    }
    void TearDown() override
    {
        if (pwalletMain != nullptr) {
            RemoveRegisteredWallet(pwalletMain);
            delete pwalletMain;
            pwalletMain = nullptr;
        }
        fDaemonBuild = false;
        WalletChainTest::TearDown();
    }

    /** The wallet step as the start-up runs it, with these options; the transactions found. */
    size_t StartWallet(const std::vector<std::string>& vArgs)
    {
        std::vector<std::string> vAll{"-testnet", "-keypool=3", "-flushwallet=0"};
        vAll.insert(vAll.end(), vArgs.begin(), vArgs.end());
        ResetArgs(vAll);
        std::string strErrors;
        EXPECT_TRUE(InitMainWallet(strErrors));
        EXPECT_EQ(strErrors, "");
        if (pwalletMain == nullptr) return 0;
        LOCK(pwalletMain->cs_wallet);
        return pwalletMain->mapWallet.size();
    }
    void StopWallet()
    {
        RemoveRegisteredWallet(pwalletMain);
        delete pwalletMain;
        pwalletMain = nullptr;
    }
};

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
