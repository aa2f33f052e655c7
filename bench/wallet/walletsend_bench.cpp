#include "wallet/wallet.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <stdexcept>
#include <vector>

#include "chain/chainindex.h"
#include "chain/txdb.h"
#include "chain_test_env.h"
#include "crypto/key.h"
#include "script/standard.h"
#include "wallet/keypool.h"

// The wallet's spending side on transactions made here, all held by an in-memory wallet and
// confirmed in one stand-in block that is the best chain's tip at height 100 (so every depth is
// real arithmetic, with the merkle branch taken as checked, as it is after a node's first look):
// coin selection over 10000 coins, GetBalance over 50000 wallet transactions, and building and
// signing a payment that spends 100 coins.

namespace {

const int64_t COIN = 100000000;

class CBenchWallet : private CChainTestDataDir, private CChainTestGlobals
{
public:
    CWallet wallet;
    CKey key;
    CScript scriptMine;
    CChainIndexEntry* pindexTip = nullptr;
    uint256 hashTip;
    std::vector<CAvailableOutput> vCoins;

    CBenchWallet(int nTxs, int64_t nValueEach, bool fVaried)
    {
        SaveChainGlobals();
        if (!OpenDataDir("walletsend-bench")) throw std::runtime_error("database environment left open");
        {
            CTxDB txdb("cr");
        }
        key.MakeNewKey(true);
        wallet.AddKey(key);
        wallet.StoreDefaultKey(key.GetPubKey());
        scriptMine.AssignDestination(key.GetPubKey().GetKeyID());

        LOCK2(cs_main, wallet.cs_wallet);
        hashTip = uint256(424242);
        pindexTip = new CChainIndexEntry();
        pindexTip->nBlockHeight = 100;
        pindexTip->pBlockHash = &mapBlockIndex.insert(std::make_pair(hashTip, pindexTip)).first->first;
        pindexBestChain = pindexTip;
        nBestHeight = 100;
        hashBestChain = hashTip;

        for (int i = 0; i < nTxs; i++) {
            CTransaction tx;
            tx.vin.resize(1);
            tx.vin[0].prevout = COutPoint(uint256(static_cast<uint64_t>(i) + 1), 0);
            const int64_t nValue = fVaried ? nValueEach + (i % 97) * 1000003 : nValueEach;
            tx.vout.push_back(CTxOut(nValue, scriptMine));
            CWalletTx wtx(&wallet, tx);
            wtx.hashBlock = hashTip;
            wtx.nIndexInBlock = i;
            const uint256 hash = wtx.GetHash();
            CWalletTx& wtxStored = wallet.mapWallet.insert(std::make_pair(hash, wtx)).first->second;
            wtxStored.BindToWallet(&wallet);
            wtxStored.fBranchVerified = true;
        }
        wallet.ListSpendableOutputs(vCoins, true);
    }
    ~CBenchWallet()
    {
        CloseDataDir();
        RestoreChainGlobals();
    }
};

void BM_SelectCoins10000(benchmark::State& state)
{
    CBenchWallet bench(10000, 1 * COIN, true);
    // A target that only a subset of the small coins meets: the randomised search runs in full.
    const int64_t nTarget = 2500 * COIN + 12345;
    for (auto _ : state) {
        std::set<CCoinRef> setCoins;
        int64_t nTotal = 0;
        if (!bench.wallet.SelectCoins(nTarget, 1, 1, bench.vCoins, setCoins, nTotal))
            state.SkipWithError("selection failed");
        benchmark::DoNotOptimize(nTotal);
    }
    state.counters["coins"] = static_cast<double>(bench.vCoins.size());
}
BENCHMARK(BM_SelectCoins10000)->Unit(benchmark::kMillisecond);

void BM_GetBalance50000(benchmark::State& state)
{
    CBenchWallet bench(50000, 1 * COIN, false);
    int64_t nBalance = bench.wallet.GetBalance();  // fills the caches, as the first poll does
    if (nBalance != 50000 * COIN) state.SkipWithError("unexpected balance");
    for (auto _ : state)
        benchmark::DoNotOptimize(nBalance = bench.wallet.GetBalance());
    state.counters["txs"] = 50000;
}
BENCHMARK(BM_GetBalance50000)->Unit(benchmark::kMillisecond);

void BM_BuildPayment100Inputs(benchmark::State& state)
{
    CBenchWallet bench(100, 1 * COIN, false);
    CKey keyTo;
    keyTo.MakeNewKey(true);
    CScript scriptTo;
    scriptTo.AssignDestination(keyTo.GetPubKey().GetKeyID());
    size_t nInputs = 0;
    for (auto _ : state) {
        CWalletTx wtx;
        CReserveKey reservekey(&bench.wallet);
        int64_t nFee = 0;
        // 99.5 coins out of 100 coins of 1: every coin is spent.
        if (!bench.wallet.BuildTransaction(scriptTo, 99 * COIN + COIN / 2, wtx, reservekey, nFee, "bench"))
            state.SkipWithError("build failed");
        nInputs = wtx.vin.size();
    }
    state.counters["inputs"] = static_cast<double>(nInputs);
}
BENCHMARK(BM_BuildPayment100Inputs)->Unit(benchmark::kMillisecond);

}  // namespace
