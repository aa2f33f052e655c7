// The chain the getwork benchmarks run on: 32 blocks mined in-process at a raised target limit in
// a scratch data directory, a wallet whose key owns their outputs, one stand-in peer (getwork
// answers only with one), and about 1000 signed pool transactions to fill a template with.
// Made once per program by GetworkBenchChain() and kept to its end. Not thread-safe to set up;
// after that, the commands that use it take their locks as they do in the node.
#ifndef QUILLARET_BENCH_RPC_GETWORK_BENCH_CHAIN_H
#define QUILLARET_BENCH_RPC_GETWORK_BENCH_CHAIN_H

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "chain/block.h"
#include "chain/blockaccept.h"
#include "chain/chainindex.h"
#include "chain/main.h"
#include "chain/pow.h"
#include "chain/reward.h"
#include "chain/txdb.h"
#include "chain/txmempool.h"
#include "chain_test_env.h"
#include "crypto/key.h"
#include "net/net.h"
#include "rpc/miningwork.h"
#include "script/keystore.h"
#include "script/sign.h"
#include "util/timedata.h"
#include "wallet/wallet.h"

class CGetworkBenchChain : private CChainTestDataDir, private CChainTestGlobals
{
public:
    CKey key;
    CBasicKeyStore keystore;
    CScript scriptPay;
    std::unique_ptr<CWallet> pwallet;
    std::unique_ptr<CPeerNode> ppeer;
    std::vector<CTransaction> vPool;

    CGetworkBenchChain()
    {
        SaveChainGlobals();
        if (!OpenDataDir("getwork-bench")) throw std::runtime_error("the database environment is still open");
        ResetArgs({"-printtoconsole=0"});
        RaisePowLimit();
        key.MakeNewKey(true);
        keystore.AddKey(key);
        scriptPay.AssignDestination(key.GetPubKey().GetKeyID());
        {
            CTxDB txdb("cr");
        }
        CBlock blockGenesis = Mine(MakeBlock(nullptr, 1350000000));
        hashGenesisBlock = blockGenesis.GetHash();
        LOCK(cs_main);
        unsigned int nFile = 0, nBlockPos = 0;
        blockGenesis.WriteToDisk(nFile, nBlockPos);
        blockGenesis.AddToBlockIndex(nFile, nBlockPos);
        std::vector<CBlock> vBlocks;
        for (int i = 0; i < 31; i++) {
            CBlock block = MakeBlock(pindexBestChain, pindexBestChain->nTime + 45);
            block.nBits = GetNextWorkRequired(pindexBestChain, &block);
            block = Mine(block);
            ProcessBlock(nullptr, &block);
            vBlocks.push_back(block);
        }
        // A split of block 1's coinbase into up to 1000 outputs, and a child spending each.
        const CTransaction& txCoinbase = vBlocks[0].vtx[0];
        const int64_t nSplitFee = 10000000, nChildFee = 1000000;
        const int nChildren = static_cast<int>(
            std::min<int64_t>(1000, (txCoinbase.vout[0].nValue - nSplitFee) / (3 * nChildFee)));
        CTransaction txSplit =
            Spend(txCoinbase, 0,
                  std::vector<int64_t>(nChildren, (txCoinbase.vout[0].nValue - nSplitFee) / nChildren));
        vPool.push_back(txSplit);
        for (int i = 0; i < nChildren; i++)
            vPool.push_back(Spend(txSplit, i, {txSplit.vout[i].nValue - nChildFee}));

        SetMockUnixTime(pindexBestChain->nTime + 100);
        pwallet.reset(new CWallet());
        pwallet->vchDefaultPubKey = key.GetPubKey();
        pwalletMain = pwallet.get();
        ppeer.reset(new CPeerNode(INVALID_SOCKET, CPeerAddress(CService("8.8.4.4", 1000)), "", true));
        LOCK(cs_vNodes);
        vNodes.push_back(ppeer.get());
    }
    ~CGetworkBenchChain()
    {
        {
            LOCK(cs_main);
            ResetExternalMiningState();
        }
        {
            LOCK(cs_vNodes);
            vNodes.clear();
        }
        pwalletMain = nullptr;
        pwallet.reset();
        CloseDataDir();
        RestoreChainGlobals();
    }

    /** The pool empty or full, and getwork's next call building a fresh template from it. */
    void SetPool(bool fFull)
    {
        LOCK(cs_main);
        mempool.clear();
        if (fFull) {
            LOCK(mempool.cs);
            for (const CTransaction& tx : vPool)
                mempool.InsertUnchecked(tx.GetHash(), tx);
        }
        nMempoolUpdateCount++;
        ResetExternalMiningState();
    }

private:
    CBlock MakeBlock(const CChainIndexEntry* pprev, uint32_t nTime) const
    {
        CBlock block;
        block.hashPrevBlock = pprev ? pprev->GetBlockHash() : uint256();
        block.nTime = nTime;
        block.nBits = 0x21008000;
        const int nHeight = pprev ? pprev->nBlockHeight + 1 : 0;
        CTransaction txCoinbase;
        txCoinbase.vin.resize(1);
        txCoinbase.vin[0].scriptSig = CScript() << static_cast<int64_t>(nHeight) << static_cast<int64_t>(1);
        txCoinbase.vout.push_back(CTxOut(ComputeBlockReward(nHeight, 0, block.hashPrevBlock), scriptPay));
        block.vtx.push_back(txCoinbase);
        return block;
    }
    static CBlock Mine(CBlock block)
    {
        MineChainTestBlock(block);
        return block;
    }
    CTransaction Spend(const CTransaction& txFrom, uint32_t n, const std::vector<int64_t>& vValues) const
    {
        CTransaction tx;
        tx.strTxComment = "getwork bench";
        tx.vin.push_back(CTxIn(COutPoint(txFrom.GetHash(), n)));
        for (int64_t nValue : vValues)
            tx.vout.push_back(CTxOut(nValue, scriptPay));
        SignInputFromTx(keystore, txFrom, tx, 0, HASHTYPE_ALL);
        return tx;
    }
};

/** The one chain of the program, made on first use. */
CGetworkBenchChain& GetworkBenchChain();

#endif
