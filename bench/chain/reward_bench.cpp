#include "chain/reward.h"

#include <benchmark/benchmark.h>

#include <cstdint>

// One call per block: two generator seedings on the common path (no first bonus), three on a
// bonus. Walks through varied hashes so no single seed is measured.
static void BM_ComputeBlockReward(benchmark::State& state)
{
    uint256 hashPrev;
    uint32_t nCounter = 0;
    for (auto _ : state) {
        hashPrev.SetWord(7, nCounter++ * 2654435761u);
        benchmark::DoNotOptimize(ComputeBlockReward(100000, 0, hashPrev));
    }
}
BENCHMARK(BM_ComputeBlockReward);

static void BM_SeededRandomInRange(benchmark::State& state)
{
    uint32_t nSeed = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(SeededRandomInRange(nSeed++, 19199));
}
BENCHMARK(BM_SeededRandomInRange);
