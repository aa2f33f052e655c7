#include "chain/chainswitch.h"

#include <benchmark/benchmark.h>

#include <thread>

#include <boost/filesystem.hpp>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "chain/block.h"
#include "chain/blockaccept.h"
#include "chain/chainindex.h"
#include "chain/chainload.h"
#include "chain/checkqueue.h"
#include "chain/db.h"
#include "chain/main.h"
#include "chain/pow.h"
#include "chain/reward.h"
#include "chain/txdb.h"
#include "chain/txmempool.h"
#include "chain_test_env.h"
#include "crypto/key.h"
#include "script/interpreter.h"
#include "script/keystore.h"
#include "script/sign.h"
#include "script/transaction.h"
#include "util/datadir.h"
#include "util/debuglog.h"
#include "util/options.h"

// The chain engine on a synthetic chain made in-process at a raised target limit: importing a
// block file of full blocks with every signature checked (blocks/s and inputs/s), and switching
// to a branch that is 1, 10 or 100 blocks deep. The chain is 31 coinbase-only blocks, a block
// whose one transaction splits the first coinbase into 1000 outputs, then full blocks of 1000
// one-input transactions, each spending the output of its lane's transaction in the block
// before: previous transactions of a realistic size.

namespace {

namespace fs = boost::filesystem;

const int nMatureBlocks = 31;
const int nLanes = 1000;
const int nFullBlocks = 30;
const int nTxPerReorgBlock = 50;

class CSyntheticChain : private CChainTestDataDir, private CChainTestGlobals
{
public:
    CKey key;
    CBasicKeyStore keystore;
    CScript scriptPay;
    CBlock blockGenesis;
    std::vector<CBlock> vMature;  // heights 1..31 and the splitting block at 32
    std::vector<CBlock> vFull;    // the full blocks on top
    int64_t nInputs = 0;
    fs::path pathBlockFile;
    int nDir = 0;

    CSyntheticChain()
    {
        SaveChainGlobals();
        if (!OpenDataDir("chain-bench")) throw std::runtime_error("the database environment is still open");
        RaisePowLimit();
        key.MakeNewKey(true);
        keystore.AddKey(key);
        scriptPay.AssignDestination(key.GetPubKey().GetKeyID());

        blockGenesis = Mine(MakeBlock(nullptr, 1350000000, {}));
        hashGenesisBlock = blockGenesis.GetHash();

        FreshDataDir();
        for (int i = 0; i < nMatureBlocks; i++)
            vMature.push_back(Append({}));
        vMature.push_back(Append({Split(vMature[0].vtx[0], nLanes)}));
        nInputs = 1;
        std::vector<CLane> vLanes = Lanes(nLanes);
        for (int j = 0; j < nFullBlocks; j++) {
            std::vector<CTransaction> vtx = Advance(vLanes, "full");
            nInputs += static_cast<int64_t>(vtx.size());
            vFull.push_back(Append(vtx));
        }
        dbEnvironment.Flush(true);
        pathBlockFile = DataDirPath() / "blocks-import.dat";
        fs::copy_file(DataDirPath() / "blk0001.dat", pathBlockFile);
    }
    ~CSyntheticChain()
    {
        CloseDataDir();
        RestoreChainGlobals();
    }

    /** A new empty data directory holding only the genesis block, as the current one. */
    void FreshDataDir()
    {
        if (dbEnvironment.fEnvOpen) dbEnvironment.Flush(true);
        ForgetIndex();
        mempool.clear();
        pathData = pathTemp / ("data" + std::to_string(nDir++));
        fs::create_directories(pathData);
        ResetArgs({"-printtoconsole=0"});
        nAppendBlockFile = 1;
        {
            CTxDB txdb("cr");
        }
        CBlock block = blockGenesis;
        unsigned int nFile = 0, nBlockPos = 0;
        block.WriteToDisk(nFile, nBlockPos);
        block.AddToBlockIndex(nFile, nBlockPos);
    }

    CBlock MakeBlock(const CChainIndexEntry* pprev, uint32_t nTime,
                     const std::vector<CTransaction>& vtx) const
    {
        CBlock block;
        block.hashPrevBlock = pprev ? pprev->GetBlockHash() : uint256();
        block.nTime = nTime;
        block.nBits = 0x21008000;
        const int nHeight = pprev ? pprev->nBlockHeight + 1 : 0;
        CTransaction txCoinbase;
        txCoinbase.vin.resize(1);
        txCoinbase.vin[0].scriptSig = CScript() << static_cast<int64_t>(nHeight)
                                                << static_cast<int64_t>(vtx.size() + 1);
        txCoinbase.vout.push_back(CTxOut(ComputeBlockReward(nHeight, 0, block.hashPrevBlock), scriptPay));
        block.vtx.push_back(txCoinbase);
        block.vtx.insert(block.vtx.end(), vtx.begin(), vtx.end());
        return block;
    }
    static CBlock Mine(CBlock block)
    {
        block.hashMerkleRoot = block.FillMerkleTree();
        CBigNum bnTarget;
        bnTarget.AssignCompact(block.nBits);
        while (block.GetPoWHash() > bnTarget.ToUint256())
            block.nNonce++;
        return block;
    }
    CTransaction Spend(const CTransaction& txFrom, uint32_t n, const std::string& strComment,
                       int nOutputs = 1) const
    {
        CTransaction tx;
        tx.nVersion = 2;
        tx.strTxComment = strComment;
        tx.vin.push_back(CTxIn(COutPoint(txFrom.GetHash(), n)));
        for (int i = 0; i < nOutputs; i++)
            tx.vout.push_back(CTxOut(txFrom.vout[n].nValue / nOutputs, scriptPay));
        SignInputFromTx(keystore, txFrom, tx, 0, HASHTYPE_ALL);
        return tx;
    }
    CTransaction Split(const CTransaction& txFrom, int nOutputs) const
    {
        return Spend(txFrom, 0, "split", nOutputs);
    }
    /** An unspent output that a lane's next transaction spends. */
    struct CLane
    {
        CTransaction tx;
        uint32_t n;
    };
    /** One lane per output of the splitting transaction. */
    std::vector<CLane> Lanes(int nCount) const
    {
        std::vector<CLane> vLanes;
        for (int i = 0; i < nCount; i++)
            vLanes.push_back({vMature.back().vtx[1], static_cast<uint32_t>(i)});
        return vLanes;
    }
    /** The next transaction of every lane; the lanes move on to their outputs. */
    std::vector<CTransaction> Advance(std::vector<CLane>& vLanes, const char* pszComment) const
    {
        std::vector<CTransaction> vtx;
        for (CLane& lane : vLanes) {
            lane.tx = Spend(lane.tx, lane.n, pszComment);
            lane.n = 0;
            vtx.push_back(lane.tx);
        }
        return vtx;
    }
    /** Mines a block on the best chain of the current data directory and accepts it. */
    CBlock Append(const std::vector<CTransaction>& vtx) { return AppendOn(pindexBestChain, vtx); }
    CBlock AppendOn(const CChainIndexEntry* pprev, const std::vector<CTransaction>& vtx)
    {
        CBlock block = MakeBlock(pprev, pprev->nTime + 45, vtx);
        block.nBits = GetNextWorkRequired(pprev, &block);
        block = Mine(block);
        LOCK(cs_main);
        ProcessBlock(nullptr, &block);
        return block;
    }
};

CSyntheticChain& Chain()
{
    static CSyntheticChain chain;
    return chain;
}

// warm:0 empties the signature cache before each import, so every signature is verified; warm:1
// leaves it holding every signature of the file (the set-up, or the import before, checked them),
// as when the memory pool has seen the blocks' transactions. checkers:0 checks every script on
// the importing thread alone (one core); checkers:-1 uses the pool as the node sizes it, one
// checker per core.
void BM_ImportFullBlocks(benchmark::State& state)
{
    CSyntheticChain& chain = Chain();
    const bool fWarmSignatureCache = state.range(0) != 0;
    const int nThreadsBefore = GetScriptCheckThreads();
    SetScriptCheckThreads(state.range(1) < 0 ? static_cast<int>(std::thread::hardware_concurrency()) - 1
                                             : static_cast<int>(state.range(1)));
    state.counters["threads"] = 1 + GetScriptCheckThreads();
    for (auto _ : state) {
        state.PauseTiming();
        chain.FreshDataDir();
        if (!fWarmSignatureCache) ClearSignatureCache();
        FILE* file = std::fopen(chain.pathBlockFile.string().c_str(), "rb");
        state.ResumeTiming();
        LoadExternalBlockFile(file);
        state.PauseTiming();
        if (nBestHeight != nMatureBlocks + 1 + nFullBlocks)
            state.SkipWithError("the import did not reach the tip");
        state.ResumeTiming();
    }
    SetScriptCheckThreads(nThreadsBefore);
    const double nBlocks = nMatureBlocks + 1 + nFullBlocks;
    state.counters["blocks/s"] = benchmark::Counter(nBlocks, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["inputs/s"] =
        benchmark::Counter(static_cast<double>(chain.nInputs), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_ImportFullBlocks)
    ->ArgNames({"warm", "checkers"})
    ->Args({0, 0})
    ->Args({0, -1})
    ->Args({1, 0})
    ->Args({1, -1})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2)
    ->UseRealTime();

// Branch A of the given depth is best; branch B as deep has equal work; the timed step is the
// block that makes B heavier: depth blocks disconnected, depth + 1 connected.
void BM_Reorganize(benchmark::State& state)
{
    CSyntheticChain& chain = Chain();
    const int nDepth = static_cast<int>(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        chain.FreshDataDir();
        {
            LOCK(cs_main);
            for (CBlock block : chain.vMature)
                ProcessBlock(nullptr, &block);
        }
        const CChainIndexEntry* pindexFork = pindexBestChain;
        std::vector<CSyntheticChain::CLane> vLanes = chain.Lanes(nTxPerReorgBlock);
        const CChainIndexEntry* pprev = pindexFork;
        for (int i = 0; i < nDepth; i++) {
            CBlock block = chain.AppendOn(pprev, chain.Advance(vLanes, "branch a"));
            pprev = mapBlockIndex[block.GetHash()];
        }
        vLanes = chain.Lanes(nTxPerReorgBlock);
        pprev = pindexFork;
        for (int i = 0; i < nDepth; i++) {
            CBlock block = chain.AppendOn(pprev, chain.Advance(vLanes, "branch b"));
            pprev = mapBlockIndex[block.GetHash()];
        }
        CBlock blockLast = chain.MakeBlock(pprev, pprev->nTime + 45, chain.Advance(vLanes, "branch b"));
        blockLast.nBits = GetNextWorkRequired(pprev, &blockLast);
        blockLast = CSyntheticChain::Mine(blockLast);
        state.ResumeTiming();
        {
            LOCK(cs_main);
            ProcessBlock(nullptr, &blockLast);
        }
        state.PauseTiming();
        if (hashBestChain != blockLast.GetHash()) state.SkipWithError("the reorganisation did not happen");
        state.ResumeTiming();
    }
}
BENCHMARK(BM_Reorganize)
    ->Arg(1)
    ->Arg(10)
    ->Arg(100)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2)
    ->UseRealTime();

}  // namespace
