#include "chain/txdb.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench_util.h"
#include "chain/block.h"
#include "chain/db.h"
#include "chain/main.h"
#include "chain_test_env.h"
#include "script/transaction.h"
#include "util/datadir.h"
#include "util/debuglog.h"
#include "util/options.h"

// Start-up over an index of 100000 entries: LoadBlockIndexGuts alone (one cursor pass, a hash
// per record), and the whole LoadBlockIndex with its default verification (the last 2500 blocks
// at level 1, read back from the block files). The entries below the top 2501 are synthetic
// headers with no block behind them; the top 2501 are real blocks at an easy target. Each run
// also reports the process's peak resident memory (VmHWM, reset when the run starts) in kB.

namespace {

const int nBenchEntries = 100000;
// The walk verifies from the tip down to the height best - 2500 inclusive: 2501 blocks.
const int nRealBlocks = 2501;

// The data directory with the index, built once for the whole binary and removed at exit.
class CBenchIndex : private CChainTestDataDir, private CChainTestGlobals
{
public:
    CBenchIndex()
    {
        SaveChainGlobals();
        if (!OpenDataDir("txdb-bench")) throw std::runtime_error("the database environment is still open");
        RaisePowLimit();

        CTxDB txdb("cr+");
        uint256 hashPrev;
        CDiskChainIndexEntry diskPrev;
        for (int nHeight = 0; nHeight < nBenchEntries; nHeight++) {
            CDiskChainIndexEntry diskNew;
            diskNew.nBlockHeight = nHeight;
            diskNew.nVersion = 1;
            diskNew.hashPrevBlock = hashPrev;
            diskNew.nTime = 1300000000 + 45 * static_cast<uint32_t>(nHeight);
            if (nHeight < nBenchEntries - nRealBlocks) {
                diskNew.nFile = 1;
                diskNew.nBlockPos = 8 + 300 * static_cast<uint32_t>(nHeight);
                diskNew.hashMerkleRoot = uint256(static_cast<uint64_t>(nHeight) * 2654435761u);
                diskNew.nBits = 0x1e0ffff0;
            } else {
                CBlock block = MineBlock(hashPrev, diskNew.nTime, static_cast<unsigned char>(nHeight));
                unsigned int nFile = 0, nBlockPos = 0;
                if (!block.WriteToDisk(nFile, nBlockPos)) throw std::runtime_error("WriteToDisk failed");
                diskNew.nFile = nFile;
                diskNew.nBlockPos = nBlockPos;
                diskNew.hashMerkleRoot = block.hashMerkleRoot;
                diskNew.nBits = block.nBits;
                diskNew.nNonce = block.nNonce;
            }
            uint256 hashNew = diskNew.GetBlockHash();
            if (nHeight == 0) hashGenesisBlock = hashNew;
            if (nHeight > 0) {
                diskPrev.hashNextBlock = hashNew;
                if (!txdb.WriteBlockIndex(diskPrev)) throw std::runtime_error("WriteBlockIndex failed");
            }
            diskPrev = diskNew;
            hashPrev = hashNew;
        }
        if (!txdb.WriteBlockIndex(diskPrev) || !txdb.WriteHashBestChain(hashPrev))
            throw std::runtime_error("writing the index failed");
    }
    ~CBenchIndex()
    {
        CloseDataDir();
        RestoreChainGlobals();
    }

private:
    static CBlock MineBlock(const uint256& hashPrev, uint32_t nTime, unsigned char nTag)
    {
        CBlock block;
        block.hashPrevBlock = hashPrev;
        block.nTime = nTime;
        block.nBits = 0x21008000;
        CTransaction tx;
        tx.vin.resize(1);
        tx.vin[0].scriptSig = CScript() << std::vector<unsigned char>{nTag, 0x51};
        tx.vout.push_back(CTxOut(50 * COIN_UNITS, CScript()));
        block.vtx.push_back(tx);
        block.hashMerkleRoot = block.FillMerkleTree();
        CBigNum bnTarget;
        bnTarget.AssignCompact(block.nBits);
        while (block.GetPoWHash() > bnTarget.ToUint256())
            block.nNonce++;
        return block;
    }
};

CBenchIndex& BenchIndex()
{
    static CBenchIndex index;
    return index;
}

void BM_LoadBlockIndexGuts(benchmark::State& state)
{
    BenchIndex();
    ResetPeakResident();
    for (auto _ : state) {
        CTxDB txdb("cr");
        if (!txdb.LoadBlockIndexGuts()) {
            state.SkipWithError("LoadBlockIndexGuts failed");
            break;
        }
        state.PauseTiming();
        benchmark::DoNotOptimize(mapBlockIndex.size());
        txdb.CloseFile();
        ForgetIndex();
        state.ResumeTiming();
    }
    state.counters["entries"] = nBenchEntries;
    state.counters["VmHWM_kB"] = static_cast<double>(PeakResidentKb());
}
BENCHMARK(BM_LoadBlockIndexGuts)->Unit(benchmark::kMillisecond);

void BM_LoadBlockIndex(benchmark::State& state)
{
    BenchIndex();
    ResetPeakResident();
    for (auto _ : state) {
        CTxDB txdb("cr");
        if (!txdb.LoadBlockIndex() || nBestHeight != nBenchEntries - 1) {
            state.SkipWithError("LoadBlockIndex failed");
            break;
        }
        state.PauseTiming();
        txdb.CloseFile();
        ForgetIndex();
        state.ResumeTiming();
    }
    state.counters["entries"] = nBenchEntries;
    state.counters["VmHWM_kB"] = static_cast<double>(PeakResidentKb());
}
BENCHMARK(BM_LoadBlockIndex)->Unit(benchmark::kMillisecond);

}  // namespace
