// getwork requests per second through the command table's dispatcher, on a chain made in-process
// at a raised target limit: handing out work (a fresh extra nonce, the merkle root, the time and
// the work buffers on the current template) with an empty pool and with a template of about 1000
// pool transactions, of which each unit hashes only the coinbase and its path to the root; and
// taking a solution back (a data block whose unit is known but whose nonce misses the target, the
// common case of a pool share).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "crypto/scrypt.h"
#include "rpc/blocktemplate.h"
#include "rpc/getwork_bench_chain.h"
#include "rpc/json.h"
#include "rpc/rpcserver.h"
#include "util/textformat.h"

CGetworkBenchChain& GetworkBenchChain()
{
    static CGetworkBenchChain chain;
    return chain;
}

namespace {

/** pool:0 an empty pool, pool:1 about 1000 transactions in every template. */
void BM_GetworkHandOut(benchmark::State& state)
{
    GetworkBenchChain().SetPool(state.range(0) != 0);
    const JSONArray params;
    CJSONValue work = rpcCommandTable.Dispatch("getwork", params);
    for (auto _ : state) {
        work = rpcCommandTable.Dispatch("getwork", params);
        benchmark::DoNotOptimize(work);
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["template_txs"] = static_cast<double>(nLastTemplateTxCount.load());
}
BENCHMARK(BM_GetworkHandOut)->ArgName("pool")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

/** A share that misses the block target: the unit is found, its copy is hashed and refused. */
void BM_GetworkSolution(benchmark::State& state)
{
    GetworkBenchChain().SetPool(state.range(0) != 0);
    const JSONArray params;
    std::string strData =
        FindJSONValue(rpcCommandTable.Dispatch("getwork", params).GetObj(), "data").GetStr();
    // The easiest raised target takes every second hash; a nonce that misses it stays refused.
    CJSONValue result;
    for (uint32_t nNonce = 0;; nNonce++) {
        char psz[9];
        std::snprintf(psz, sizeof(psz), "%08x", nNonce);
        std::string strTry = strData.substr(0, 152) + psz + strData.substr(160);
        // Found with a plain hash check, so that no block is accepted here.
        std::vector<unsigned char> vch = HexToBytes(strTry);
        for (size_t i = 0; i < 80; i += 4) {
            std::swap(vch[i], vch[i + 3]);
            std::swap(vch[i + 1], vch[i + 2]);
        }
        CBigNum bnTarget;
        bnTarget.AssignCompact(0x21008000);
        if (ScryptHash(vch.data()) > bnTarget.ToUint256()) {
            strData = strTry;
            break;
        }
    }
    const JSONArray paramsSolution{strData};
    for (auto _ : state) {
        result = rpcCommandTable.Dispatch("getwork", paramsSolution);
        benchmark::DoNotOptimize(result);
    }
    if (result.Type() != JSON_BOOL || result.GetBool()) state.SkipWithError("the share was not refused");
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_GetworkSolution)->ArgName("pool")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace
