#include "crypto/hash.h"
#include "crypto/key.h"

#include <benchmark/benchmark.h>

#include <vector>

// Per core: each benchmark runs on one thread, so items/s is the rate of one core.

static CKey BenchKey(bool fCompressed)
{
    CKey key;
    key.SetSecret(CKeySecret(32, 0x3c), fCompressed);
    return key;
}

static uint256 BenchHash(uint32_t n)
{
    return DoubleSha256(reinterpret_cast<const unsigned char*>(&n),
                        reinterpret_cast<const unsigned char*>(&n + 1));
}

// A script signature check: strict DER parse, S normalised, ECDSA verification.
static void BM_VerifyHashSig(benchmark::State& state)
{
    const CKey key = BenchKey(true);
    CKey keyPub;
    keyPub.SetPubKey(key.GetPubKey());
    const uint256 hash = BenchHash(1);
    std::vector<unsigned char> vchSig;
    key.SignHash(hash, vchSig);
    for (auto _ : state)
        benchmark::DoNotOptimize(keyPub.VerifyHashSig(hash, vchSig));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_VerifyHashSig);

static void BM_SignHash(benchmark::State& state)
{
    const CKey key = BenchKey(true);
    std::vector<unsigned char> vchSig;
    uint32_t n = 0;
    for (auto _ : state) {
        const uint256 hash = BenchHash(n++);
        benchmark::DoNotOptimize(key.SignHash(hash, vchSig));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SignHash);

// Recovery of the public key from a signed message's compact signature.
static void BM_RecoverCompact(benchmark::State& state)
{
    const CKey key = BenchKey(true);
    const uint256 hash = BenchHash(2);
    std::vector<unsigned char> vchSig;
    key.SignCompact(hash, vchSig);
    CKey keyRecovered;
    for (auto _ : state)
        benchmark::DoNotOptimize(keyRecovered.RecoverCompact(hash, vchSig));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RecoverCompact);

// Signing a message includes a recovery to choose and check the recovery id.
static void BM_SignCompact(benchmark::State& state)
{
    const CKey key = BenchKey(true);
    std::vector<unsigned char> vchSig;
    uint32_t n = 0;
    for (auto _ : state) {
        const uint256 hash = BenchHash(n++);
        benchmark::DoNotOptimize(key.SignCompact(hash, vchSig));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SignCompact);
