#include "chain/pow.h"

#include <algorithm>
#include <cinttypes>

#include "chain/block.h"
#include "chain/chainindex.h"
#include "chain/main.h"
#include "util/bignum.h"
#include "util/debuglog.h"
#include "util/timedata.h"

unsigned int GetNextWorkRequired(const CChainIndexEntry* pindexLast, const CBlock* pblock)
{
    unsigned int nProofOfWorkLimit = bnPowTargetLimit.ToCompact();

    if (pindexLast == nullptr) return nProofOfWorkLimit;

    if ((pindexLast->nBlockHeight + 1) % POW_RETARGET_INTERVAL != 0) {
        if (!fTestNetwork) return pindexLast->nBits;

        // On the test network a block that comes long after its predecessor may use the easiest
        // target; otherwise it carries the last target of the interval that was not such a one.
        if (static_cast<int64_t>(pblock->nTime) >
            static_cast<int64_t>(pindexLast->nTime) + POW_TESTNET_MIN_DIFFICULTY_GAP)
            return nProofOfWorkLimit;
        const CChainIndexEntry* pindex = pindexLast;
        while (pindex->pprev && pindex->nBlockHeight % POW_RETARGET_INTERVAL != 0 &&
               pindex->nBits == nProofOfWorkLimit)
            pindex = pindex->pprev;
        return pindex->nBits;
    }

    // The first retarget, at height 29, can only go back 29 steps to the genesis block; its
    // interval therefore measures one block less. Kept: every later target depends on it.
    int nStepsBack = POW_RETARGET_INTERVAL;
    if (pindexLast->nBlockHeight == POW_RETARGET_INTERVAL - 1) nStepsBack = POW_RETARGET_INTERVAL - 1;
    const CChainIndexEntry* pindexFirst = pindexLast;
    for (int i = 0; pindexFirst && i < nStepsBack; i++)
        pindexFirst = pindexFirst->pprev;
    CHAIN_CHECK(pindexFirst);

    // Signed 64 bits: a later block may carry an earlier time, so the span can be negative.
    int64_t nActualTimespan =
        static_cast<int64_t>(pindexLast->nTime) - static_cast<int64_t>(pindexFirst->nTime);
    WriteDebugLog("  nActualTimespan = %" PRId64 "  before bounds\n", nActualTimespan);

    int64_t nMinTimespan =
        pindexLast->nBlockHeight > POW_TIGHT_CLAMP_AFTER_HEIGHT ? POW_MIN_TIMESPAN : POW_MIN_TIMESPAN_EARLY;
    if (nActualTimespan < nMinTimespan) nActualTimespan = nMinTimespan;
    if (nActualTimespan > POW_MAX_TIMESPAN) nActualTimespan = POW_MAX_TIMESPAN;

    CBigNum bnOld;
    bnOld.AssignCompact(pindexLast->nBits);
    CBigNum bnNew = bnOld;
    bnNew *= CBigNum(static_cast<long long>(nActualTimespan));
    bnNew /= CBigNum(static_cast<long long>(POW_TARGET_TIMESPAN));
    if (bnNew > bnPowTargetLimit) bnNew = bnPowTargetLimit;

    WriteDebugLog("GetNextWorkRequired RETARGET\n");
    WriteDebugLog("nTargetTimespan = %" PRId64 "    nActualTimespan = %" PRId64 "\n", POW_TARGET_TIMESPAN,
                  nActualTimespan);
    WriteDebugLog("Before: %08x  %s\n", pindexLast->nBits, bnOld.ToUint256().ToString().c_str());
    WriteDebugLog("After:  %08x  %s\n", bnNew.ToCompact(), bnNew.ToUint256().ToString().c_str());

    return bnNew.ToCompact();
}

bool CheckProofOfWork(const uint256& hash, unsigned int nBits)
{
    CBigNum bnTarget;
    bnTarget.AssignCompact(nBits);

    if (bnTarget <= CBigNum(0) || bnTarget > bnPowTargetLimit)
        return LogFailure("CheckProofOfWork() : nBits below minimum work");

    if (hash > bnTarget.ToUint256()) return LogFailure("CheckProofOfWork() : hash doesn't match nBits");

    return true;
}

unsigned int GetMinimumWorkBits(unsigned int nBase, int64_t nTime)
{
    if (fTestNetwork && nTime > POW_TESTNET_MIN_DIFFICULTY_GAP) return bnPowTargetLimit.ToCompact();

    CBigNum bnResult;
    bnResult.AssignCompact(nBase);
    while (nTime > 0 && bnResult < bnPowTargetLimit) {
        bnResult *= CBigNum(4);
        nTime -= POW_MAX_TIMESPAN;
    }
    if (bnResult > bnPowTargetLimit) bnResult = bnPowTargetLimit;
    return bnResult.ToCompact();
}

void UpdateBlockTime(CBlock& block, const CChainIndexEntry* pindexPrev)
{
    block.nTime =
        static_cast<uint32_t>(std::max(pindexPrev->GetMedianTimePast() + 1, GetPeerCorrectedTime()));

    // The test network's target depends on the time (a late block may use the easiest one).
    if (fTestNetwork) block.nBits = GetNextWorkRequired(pindexPrev, &block);
}
