// A wallet on the fixture chains of tests/data/chain: the test network's chain loaded on a scratch
// data directory, a file-backed wallet ("wallet.dat", not loaded, so no flush thread) holding
// every fixture key and the redeem script, registered with the chain, and the network's wallet
// hooks set. Blocks are taken one at a time with Take(); the chain, pool, relay map and hooks are
// put back afterwards.
#ifndef QUILLARET_WALLET_CHAIN_ENV_H
#define QUILLARET_WALLET_CHAIN_ENV_H

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "chain/chainload.h"
#include "chain_test_env.h"
#include "crypto/key.h"
#include "net/netrelay.h"
#include "script/keystore.h"
#include "util/textformat.h"
#include "wallet/keypool.h"
#include "wallet/wallet.h"
#include "wallet/walletdb.h"

class WalletChainTest : public ChainTestEnv
{
protected:
    std::unique_ptr<CWallet> pwallet;
    /** The fixture keys by name ("miner", "alice", ...), and a store of them alone. */
    std::map<std::string, CKey> mapKeys;
    CBasicKeyStore keystoreFixture;
    std::vector<CBlock> vMain;
    std::vector<CBlock> vFork;

    void SetUp() override
    {
        ChainTestEnv::SetUp();
        // The fixtures carry real proof of work at the test network's easiest target.
        bnPowTargetLimit = bnPrevLimit;
        SetMockUnixTime(1700010000);
        ResetArgs({"-testnet", "-keypool=3"});
        fTestNetwork = true;
        ASSERT_TRUE(LoadBlockIndex(true));
        {
            CWalletDB walletdb("wallet.dat", "cr+");
        }
        pWalletWriteFilter = nullptr;
        pwallet.reset(new CWallet("wallet.dat"));
        ImportFixtureKeys(*pwallet);
        AddRegisteredWallet(pwallet.get());
        RegisterWalletNetworkHooks();
        ClearRelayMap();
        ResetResendTimer();
        vMain = ReadChainFixtureBlocks("main.dat");
        vFork = ReadChainFixtureBlocks("fork.dat");
        ASSERT_EQ(vMain.size(), 64u);
        ASSERT_EQ(vFork.size(), 3u);
    }

    void TearDown() override
    {
        pWalletWriteFilter = nullptr;
        pwalletMain = nullptr;
        RemoveRegisteredWallet(pwallet.get());
        pwallet.reset();
        ClearRelayMap();
        mempool.clear();
        ChainTestEnv::TearDown();
    }

    /** Every fixture key and the redeem script into wallet (and mapKeys, keystoreFixture). */
    void ImportFixtureKeys(CWallet& wallet)
    {
        std::ifstream file(ChainFixturePath("keys.txt"));
        std::string strLine;
        while (std::getline(file, strLine)) {
            std::istringstream ss(strLine);
            std::string strKind, strName, strHex, strForm;
            ss >> strKind >> strName;
            if (strKind == "key") {
                ss >> strHex >> strForm;
                std::vector<unsigned char> vch = HexToBytes(strHex);
                CKey key;
                key.SetSecret(CKeySecret(vch.begin(), vch.end()), strForm == "compressed");
                mapKeys[strName] = key;
                ASSERT_TRUE(wallet.AddKey(key));
                keystoreFixture.AddKey(key);
            } else if (strKind == "redeem") {
                std::vector<unsigned char> vch = HexToBytes(strName);
                CScript script(vch);
                ASSERT_TRUE(wallet.AddRedeemScript(script));
                keystoreFixture.AddRedeemScript(script);
            }
        }
        ASSERT_EQ(mapKeys.size(), 5u);
    }

    /** Hands the block to the chain as a peer would. */
    static bool Take(CBlock block)
    {
        LOCK(cs_main);
        return ProcessBlock(nullptr, &block);
    }
    /** Takes main's blocks 1..nHeight that are not yet taken. */
    void TakeMainUpTo(int nHeight)
    {
        for (int h = nBestHeight + 1; h <= nHeight; h++)
            ASSERT_TRUE(Take(vMain[h - 1])) << h;
    }

    /** The transaction of the fixture line "<name> <hash> <hex>" of relay-txs.txt. */
    static CTransaction RelayTx(const std::string& strWanted)
    {
        std::ifstream file(ChainFixturePath("relay-txs.txt"));
        std::string strName, strHash, strHex;
        CTransaction tx;
        while (file >> strName) {
            if (strName == "#") {
                std::getline(file, strHex);
                continue;
            }
            file >> strHash >> strHex;
            if (strName != strWanted) continue;
            CDataStream ss(HexToBytes(strHex), SERTYPE_NETWORK, WIRE_PROTOCOL_VERSION);
            ss >> tx;
            EXPECT_EQ(tx.GetHash().ToString(), strHash);
            return tx;
        }
        ADD_FAILURE() << "no relay transaction " << strWanted;
        return tx;
    }

    /** A pay-to-key-hash script for a fresh key that the wallet does not hold. */
    static CScript ForeignScript()
    {
        CKey key;
        key.MakeNewKey(true);
        CScript script;
        script.AssignDestination(key.GetPubKey().GetKeyID());
        return script;
    }

    int64_t Balance() { return pwallet->GetBalance(); }
};

#endif
