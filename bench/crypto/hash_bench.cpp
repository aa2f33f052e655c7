/*
 * Times double SHA-256 over one small buffer and over a stream of integers, then a vector's trip
 * through a data stream and back; the cases share no state.
 */
#include "crypto/hash.h"
#include "util/serialize.h"

#include <benchmark/benchmark.h>

#include <vector>

// The identity hash of a block header: 80 bytes, double SHA-256.
static void BM_DoubleSha256Header(benchmark::State& state)
{
    std::vector<unsigned char> header(80, 0x5a);
    for (auto _ : state) {
        // Byte 76 lies past the first 64-byte SHA-256 block; changing it gives successive passes
        // different input.
        header[76]++;
        benchmark::DoNotOptimize(DoubleSha256(header.data(), header.data() + header.size()));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DoubleSha256Header);

// A hash stream fed many small fields, as a transaction's serialization does.
static void BM_HashStreamSmallFields(benchmark::State& state)
{
    for (auto _ : state) {
        CHashStream ss;
        for (uint32_t i = 0; i < 64; i++)
            ss << i;
        benchmark::DoNotOptimize(ss.GetHash());
    }
    // One item is a whole stream of 64 fields, not one field.
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_HashStreamSmallFields);

static void BM_DataStreamVectorRoundTrip(benchmark::State& state)
{
    std::vector<uint256> v(1000);
    for (auto _ : state) {
        // Stream and target vector are built anew each pass, so their allocations are timed too.
        CDataStream ss(SERTYPE_DISK, CLIENT_VERSION_NUMBER);
        ss << v;
        std::vector<uint256> w;
        ss >> w;
        benchmark::DoNotOptimize(w.data());
    }
}
BENCHMARK(BM_DataStreamVectorRoundTrip);
