#include "rpc/miner.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include "chain/block.h"
#include "chain/reward.h"
#include "chain_test_env.h"
#include "crypto/key.h"
#include "crypto/scrypt.h"
#include "rpc/blocktemplate.h"
#include "script/interpreter.h"
#include "script/keystore.h"
#include "script/sign.h"
#include "wallet/keypool.h"
#include "wallet/wallet.h"

// The built-in miner's hashing as its threads run it: batches of 256 nonces through the
// multi-hash scrypt and the hash meter, with a target no hash meets, in 1, 4, 8 and all hardware
// threads side by side (compare "hashes_per_thread" with BM_ScryptVariant's best in the same run).
// And CreateNewBlock over a pool of 1000 and 10000 transactions that spend confirmed outputs.

namespace {

void BM_MinerScan(benchmark::State& state)
{
    CBlock block;
    block.nVersion = 1;
    block.nTime = 1700000000 + static_cast<uint32_t>(state.thread_index());
    block.nBits = 0x1e0fffff;
    std::vector<unsigned char> vchScratchpad(ScryptMultiScratchpadSize(ScryptPreferredBatch()));
    const uint256 hashNever;  // zero: no hash is at or below it
    uint64_t nTotal = 0;
    for (auto _ : state) {
        uint64_t nHashes = 0;
        if (ScanNonceBatch(block, hashNever, vchScratchpad.data(), vchScratchpad.size(), nHashes))
            state.SkipWithError("a hash met the zero target");
        MeterHashRate(nHashes);
        nTotal += nHashes;
    }
    state.counters["hashes"] = benchmark::Counter(static_cast<double>(nTotal), benchmark::Counter::kIsRate);
    state.counters["hashes_per_thread"] = benchmark::Counter(
        static_cast<double>(nTotal), benchmark::Counter::kIsRate | benchmark::Counter::kAvgThreads);
    if (state.thread_index() == 0) state.SetLabel(GetScryptVariantName());
}
BENCHMARK(BM_MinerScan)->Threads(1)->Threads(4)->Threads(8)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_MinerScan)
    ->Threads(static_cast<int>(std::max(1u, std::thread::hardware_concurrency())))
    ->MinTime(2.0)
    ->UseRealTime();

/** A chain on a scratch data directory with nOutputs confirmed outputs of one key, and a pool of
 *  as many signed transactions spending one each with a fee of 0.01 coin. */
class CBenchTemplateChain : private CChainTestDataDir, private CChainTestGlobals
{
public:
    CWallet wallet;

    explicit CBenchTemplateChain(int nOutputs)
    {
        SaveChainGlobals();
        if (!OpenDataDir("template-bench")) throw std::runtime_error("database environment left open");
        bnPowTargetLimit = CBigNum(1) << 255;
        {
            CTxDB txdb("cr");
        }
        key.MakeNewKey(true);
        keystore.AddKey(key);
        scriptPay.AssignDestination(key.GetPubKey().GetKeyID());
        wallet.vchDefaultPubKey = key.GetPubKey();

        LOCK(cs_main);
        CBlock blockGenesis = NextBlock({});
        hashGenesisBlock = blockGenesis.GetHash();
        Store(blockGenesis);
        const CTransaction txCoinbase1 = Store(NextBlock({})).vtx[0];
        for (int i = 0; i < 30; i++)
            Store(NextBlock({}));

        // The coinbase of block 1 splits into 100 transactions of nOutputs / 100 outputs each.
        const int nSplits = 100;
        const int nEach = nOutputs / nSplits;
        const int64_t nLeaf = 10000000;  // 0.1 coin
        CTransaction txRoot = Spend(txCoinbase1, 0, std::vector<int64_t>(nSplits, nLeaf * nEach + 1000000));
        std::vector<CTransaction> vtx{txRoot};
        for (int i = 0; i < nSplits; i++)
            vtx.push_back(Spend(txRoot, i, std::vector<int64_t>(nEach, nLeaf)));
        Store(NextBlock(vtx));
        Store(NextBlock({}));
        if (nBestHeight != 33) throw std::runtime_error("chain not built");

        LOCK(mempool.cs);
        for (int i = 1; i <= nSplits; i++)
            for (int n = 0; n < nEach; n++) {
                CTransaction tx = Spend(vtx[i], n, {nLeaf - 1000000});
                mempool.InsertUnchecked(tx.GetHash(), tx);
            }
    }
    ~CBenchTemplateChain()
    {
        CloseDataDir();
        RestoreChainGlobals();
    }

private:
    CKey key;
    CBasicKeyStore keystore;
    CScript scriptPay;

    CTransaction Spend(const CTransaction& txFrom, uint32_t n, const std::vector<int64_t>& vValues) const
    {
        CTransaction tx;
        tx.strTxComment = "bench";
        tx.vin.push_back(CTxIn(COutPoint(txFrom.GetHash(), n)));
        for (int64_t nValue : vValues)
            tx.vout.push_back(CTxOut(nValue, scriptPay));
        if (!SignInputFromTx(keystore, txFrom, tx, 0, HASHTYPE_ALL))
            throw std::runtime_error("signing failed");
        return tx;
    }
    /** A mined block on the tip (none: a genesis block) holding a coinbase and vtx. */
    CBlock NextBlock(const std::vector<CTransaction>& vtx) const
    {
        CBlock block;
        const CChainIndexEntry* pprev = pindexBestChain;
        const int nHeight = pprev ? pprev->nBlockHeight + 1 : 0;
        block.hashPrevBlock = pprev ? pprev->GetBlockHash() : uint256();
        block.nTime = 1600000000 + 60 * nHeight;
        block.nBits = 0x21008000;
        CTransaction txCoinbase;
        txCoinbase.vin.resize(1);
        txCoinbase.vin[0].scriptSig = CScript() << static_cast<int64_t>(nHeight) << static_cast<int64_t>(1);
        txCoinbase.vout.push_back(
            CTxOut(ComputeBlockReward(nHeight, 0, pprev ? pprev->GetBlockHash() : uint256()), scriptPay));
        block.vtx.push_back(txCoinbase);
        block.vtx.insert(block.vtx.end(), vtx.begin(), vtx.end());
        block.hashMerkleRoot = block.FillMerkleTree();
        const uint256 hashTarget = CBigNum().AssignCompact(block.nBits).ToUint256();
        while (block.GetPoWHash() > hashTarget)
            block.nNonce++;
        return block;
    }
    static CBlock Store(CBlock block)
    {
        unsigned int nFile = 0, nBlockPos = 0;
        if (!block.WriteToDisk(nFile, nBlockPos) || !block.AddToBlockIndex(nFile, nBlockPos))
            throw std::runtime_error("block not stored");
        return block;
    }
};

void BM_CreateNewBlock(benchmark::State& state)
{
    CBenchTemplateChain chain(static_cast<int>(state.range(0)));
    SetMockUnixTime(1600000000 + 60 * 40);
    size_t nTx = 0;
    for (auto _ : state) {
        CReserveKey reservekey(&chain.wallet);
        std::unique_ptr<CBlock> pblock(CreateNewBlock(reservekey));
        if (!pblock) state.SkipWithError("no template");
        nTx = pblock->vtx.size() - 1;
    }
    state.counters["pool"] = static_cast<double>(state.range(0));
    state.counters["placed"] = static_cast<double>(nTx);
    state.counters["bytes"] = static_cast<double>(nLastTemplateSize.load());
}
BENCHMARK(BM_CreateNewBlock)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
