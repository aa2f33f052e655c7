#include "util/bignum.h"

#include <benchmark/benchmark.h>

// Expanding and re-packing a block's nBits, as every header check and retarget does.
static void BM_BigNumCompactRoundTrip(benchmark::State& state)
{
    unsigned int nBits = 0x1d00ffff;
    for (auto _ : state) {
        CBigNum bn;
        bn.AssignCompact(nBits);
        benchmark::DoNotOptimize(nBits = bn.ToCompact());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BigNumCompactRoundTrip);

// One block's work: 2^256 / (target + 1), accumulated into a running total.
static void BM_BigNumBlockWork(benchmark::State& state)
{
    CBigNum bnTarget;
    bnTarget.AssignCompact(0x1c0d3142);
    const CBigNum bnTwo256 = CBigNum(1) << 256;
    CBigNum bnTotal;
    for (auto _ : state) {
        bnTotal += bnTwo256 / (bnTarget + 1);
        benchmark::DoNotOptimize(bnTotal.get());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BigNumBlockWork);

// A retarget step: a 256-bit target multiplied by the actual timespan and divided by the target one.
static void BM_BigNumRetarget(benchmark::State& state)
{
    CBigNum bnLimit;
    bnLimit.AssignUint256(~uint256() >> 20);
    for (auto _ : state) {
        CBigNum bnNew;
        bnNew.AssignCompact(0x1e0ffff0);
        bnNew *= 3 * 24 * 60 * 60;
        bnNew /= 2 * 24 * 60 * 60;
        if (bnNew > bnLimit) bnNew = bnLimit;
        benchmark::DoNotOptimize(bnNew.ToCompact());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BigNumRetarget);
