#include "script/interpreter.h"

#include <benchmark/benchmark.h>

#include <vector>

#include "crypto/key.h"
#include "script/transaction.h"

// Per core: each benchmark runs on one thread, so items/s is the rate of one core.

namespace {

CScript PayToKeyHash(const CKey& key)
{
    CScript script;
    script << OP_DUP << OP_HASH160 << key.GetPubKey().GetKeyID() << OP_EQUALVERIFY << OP_CHECKSIG;
    return script;
}

/** A funding transaction with nInputs pay-to-key-hash outputs and the transaction that spends
 *  all of them, every input signed (hash type ALL) by its own fresh key. */
struct CSpendFixture
{
    std::vector<CKey> vKeys;
    CTransaction txFrom;
    CTransaction txTo;

    explicit CSpendFixture(int nInputs)
    {
        vKeys.resize(nInputs);
        txFrom.vin.push_back(CTxIn(COutPoint(uint256(static_cast<uint64_t>(1)), 0)));
        for (int i = 0; i < nInputs; i++) {
            vKeys[i].MakeNewKey(true);
            txFrom.vout.push_back(CTxOut(100000 + i, PayToKeyHash(vKeys[i])));
        }
        const uint256 hashFrom = txFrom.GetHash();
        for (int i = 0; i < nInputs; i++)
            txTo.vin.push_back(CTxIn(COutPoint(hashFrom, static_cast<uint32_t>(i))));
        txTo.vout.push_back(CTxOut(50000, PayToKeyHash(vKeys[0])));
        txTo.vout.push_back(CTxOut(40000, PayToKeyHash(vKeys[nInputs - 1])));
        for (int i = 0; i < nInputs; i++) {
            const uint256 hash = SignatureHash(txFrom.vout[i].scriptPubKey, txTo, i, HASHTYPE_ALL);
            std::vector<unsigned char> vchSig;
            vKeys[i].SignHash(hash, vchSig);
            vchSig.push_back(HASHTYPE_ALL);
            txTo.vin[i].scriptSig = CScript() << vchSig << vKeys[i].GetPubKey();
        }
    }
};

}  // namespace

// Hashes every input of a transaction of 1, 10 or 100 inputs; items are inputs hashed. Each
// hash covers the whole transaction, so the cost per input grows with the input count.
static void BM_SignatureHash(benchmark::State& state)
{
    const CSpendFixture fixture(static_cast<int>(state.range(0)));
    const CTransaction& tx = fixture.txTo;
    for (auto _ : state)
        for (unsigned int i = 0; i < tx.vin.size(); i++)
            benchmark::DoNotOptimize(SignatureHash(fixture.txFrom.vout[i].scriptPubKey, tx, i, HASHTYPE_ALL));
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(tx.vin.size()));
}
BENCHMARK(BM_SignatureHash)->Arg(1)->Arg(10)->Arg(100);

// Full input checks of pay-to-key-hash inputs, caching off: every check does the EC work.
static void BM_VerifySignatureCold(benchmark::State& state)
{
    const CSpendFixture fixture(static_cast<int>(state.range(0)));
    const int64_t nPrevMax = GetSignatureCacheMaxSize();
    SetSignatureCacheMaxSize(0);
    for (auto _ : state)
        for (unsigned int i = 0; i < fixture.txTo.vin.size(); i++)
            if (!VerifySignature(fixture.txFrom, fixture.txTo, i, true, 0))
                state.SkipWithError("verify failed");
    SetSignatureCacheMaxSize(nPrevMax);
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(fixture.txTo.vin.size()));
}
BENCHMARK(BM_VerifySignatureCold)->Arg(1)->Arg(100);

// The same with every signature already in the cache, as when a block brings transactions the
// memory pool has verified.
static void BM_VerifySignatureWarm(benchmark::State& state)
{
    const CSpendFixture fixture(static_cast<int>(state.range(0)));
    const int64_t nPrevMax = GetSignatureCacheMaxSize();
    SetSignatureCacheMaxSize(1000000);
    for (unsigned int i = 0; i < fixture.txTo.vin.size(); i++)
        VerifySignature(fixture.txFrom, fixture.txTo, i, true, 0);
    for (auto _ : state)
        for (unsigned int i = 0; i < fixture.txTo.vin.size(); i++)
            if (!VerifySignature(fixture.txFrom, fixture.txTo, i, true, 0))
                state.SkipWithError("verify failed");
    SetSignatureCacheMaxSize(nPrevMax);
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(fixture.txTo.vin.size()));
}
BENCHMARK(BM_VerifySignatureWarm)->Arg(1)->Arg(100);
