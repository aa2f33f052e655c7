#include "chain/pow.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "chain/chainindex.h"
#include "chain/main.h"
#include "chain_test_env.h"
#include "util/datadir.h"
#include "util/debuglog.h"
#include "util/options.h"

namespace {

// A retarget logs four lines: they go to a scratch data directory, not the user's.
class CScratchDataDir : private CChainTestDataDir
{
public:
    CScratchDataDir() { OpenDataDir("bench"); }
    ~CScratchDataDir() { CloseDataDir(); }
};

/** One call at height 59, the end of an interval: the 30-step walk, the big-number scaling and
 *  the retarget's log lines. */
void BM_GetNextWorkRequiredAtRetarget(benchmark::State& state)
{
    CScratchDataDir datadir;
    std::vector<std::unique_ptr<CChainIndexEntry>> vEntries;
    for (int i = 0; i < 60; i++) {
        std::unique_ptr<CChainIndexEntry> pindex(new CChainIndexEntry());
        pindex->pprev = i ? vEntries.back().get() : nullptr;
        pindex->nBlockHeight = i;
        pindex->nBits = 0x1d00ffff;
        pindex->nTime = 1400000000 + 40 * i;
        vEntries.push_back(std::move(pindex));
    }
    const CChainIndexEntry* pindexLast = vEntries.back().get();
    for (auto _ : state)
        benchmark::DoNotOptimize(GetNextWorkRequired(pindexLast, nullptr));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_GetNextWorkRequiredAtRetarget);

}  // namespace
