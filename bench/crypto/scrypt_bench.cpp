#include "crypto/scrypt.h"

#include <openssl/evp.h>

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

// Hashes per second on one core: each variant in passes of its own width, the single-hash entry, and
// OpenSSL's scrypt on the same headers. Every iteration changes the nonces, as the miner does.

static std::vector<unsigned char> BenchHeaders(size_t nCount)
{
    std::vector<unsigned char> vch(nCount * SCRYPT_HEADER_SIZE);
    for (size_t i = 0; i < vch.size(); i++)
        vch[i] = static_cast<unsigned char>(i * 131 + 7);
    return vch;
}

static void BumpNonces(std::vector<unsigned char>& vchHeaders)
{
    for (size_t i = 76; i < vchHeaders.size(); i += SCRYPT_HEADER_SIZE)
        vchHeaders[i]++;
}

static void BM_ScryptVariant(benchmark::State& state, const CScryptVariant* pVariant)
{
    const size_t nBatch = pVariant->nLanes;
    std::vector<unsigned char> vchHeaders = BenchHeaders(nBatch);
    std::vector<unsigned char> vchScratchpad(ScryptMultiScratchpadSize(nBatch));
    std::vector<uint256> vHashes(nBatch);
    for (auto _ : state) {
        BumpNonces(vchHeaders);
        ScryptHashMultiWithVariant(*pVariant, vchHeaders.data(), nBatch, vHashes.data(), vchScratchpad.data(),
                                   vchScratchpad.size());
        benchmark::DoNotOptimize(vHashes.data());
    }
    state.counters["hashes"] =
        benchmark::Counter(static_cast<double>(state.iterations() * nBatch), benchmark::Counter::kIsRate);
}

static const bool fVariantsRegistered = [] {
    for (const std::string& strName : ListScryptVariants())
        benchmark::RegisterBenchmark(("BM_ScryptVariant/" + strName).c_str(), BM_ScryptVariant,
                                     FindScryptVariant(strName));
    return true;
}();

// The single-hash entry that block checks use, with its stack scratchpad; the label names the core
// that the timing at first use chose.
static void BM_ScryptHash(benchmark::State& state)
{
    state.SetLabel(GetScryptSingleVariantName());
    std::vector<unsigned char> vchHeader = BenchHeaders(1);
    for (auto _ : state) {
        BumpNonces(vchHeader);
        benchmark::DoNotOptimize(ScryptHash(vchHeader.data()));
    }
    state.counters["hashes"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ScryptHash);

static void BM_ScryptOpenSsl(benchmark::State& state)
{
    std::vector<unsigned char> vchHeader = BenchHeaders(1);
    unsigned char vchHash[32];
    for (auto _ : state) {
        BumpNonces(vchHeader);
        if (EVP_PBE_scrypt(reinterpret_cast<const char*>(vchHeader.data()), SCRYPT_HEADER_SIZE,
                           vchHeader.data(), SCRYPT_HEADER_SIZE, 1024, 1, 1, 0, vchHash,
                           sizeof(vchHash)) != 1) {
            state.SkipWithError("EVP_PBE_scrypt failed");
            break;
        }
        benchmark::DoNotOptimize(vchHash);
    }
    state.counters["hashes"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ScryptOpenSsl);
