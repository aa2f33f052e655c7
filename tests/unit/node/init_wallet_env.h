// The start-up's wallet step on the fixture chain: the chain is taken while no wallet listens,
// so only a rescan can find its payments; the wallet file holds the fixture keys and no
// transaction. InitMainWallet makes pwalletMain, which the fixture deletes again.
#ifndef QUILLARET_TEST_INIT_WALLET_ENV_H
#define QUILLARET_TEST_INIT_WALLET_ENV_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../wallet/wallet_chain_env.h"
#include "node/init.h"

class InitWalletTest : public WalletChainTest
{
protected:
    void SetUp() override
    {
        WalletChainTest::SetUp();
        RemoveRegisteredWallet(pwallet.get());
        TakeMainUpTo(64);
        pwallet.reset();
    }
    void TearDown() override
    {
        StopWallet();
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
    static void StopWallet()
    {
        if (pwalletMain == nullptr) return;
        RemoveRegisteredWallet(pwalletMain);
        delete pwalletMain;
        pwalletMain = nullptr;
    }
};

#endif
