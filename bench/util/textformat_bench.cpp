/*
 * Times hex encoding, hex decoding and coin amount formatting on one thread, with inputs built
 * before the timed loop and results kept alive by DoNotOptimize.
 */
#include "util/textformat.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

// The multiplier is odd, so the low byte takes all 256 values before repeating: 7, 138, 13 and so
// on.
static std::vector<unsigned char> PatternBytes(size_t nSize)
{
    std::vector<unsigned char> vch(nSize);
    for (size_t i = 0; i < nSize; i++)
        vch[i] = static_cast<unsigned char>(i * 131 + 7);
    return vch;
}

// Argument: buffer size in bytes (a 32-byte hash, a 1 MB raw block).
static void BM_BytesToHex(benchmark::State& state)
{
    std::vector<unsigned char> vch = PatternBytes(static_cast<size_t>(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(BytesToHex(vch));
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_BytesToHex)->Arg(32)->Arg(1 << 20);

static void BM_HexToBytes(benchmark::State& state)
{
    std::string str = BytesToHex(PatternBytes(static_cast<size_t>(state.range(0))));
    for (auto _ : state)
        benchmark::DoNotOptimize(HexToBytes(str));
    // Counts decoded bytes, not hex characters, so the rate compares directly with BM_BytesToHex.
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_HexToBytes)->Arg(32)->Arg(1 << 20);

static void BM_FormatCoinAmount(benchmark::State& state)
{
    int64_t nAmount = 123456789012345;
    for (auto _ : state) {
        benchmark::DoNotOptimize(FormatCoinAmount(nAmount, true));
        // Changes the amount each pass, so no two calls format the same value.
        nAmount += 1000;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FormatCoinAmount);
