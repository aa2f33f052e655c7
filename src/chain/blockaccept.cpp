#include "chain/blockaccept.h"

#include <cstdint>
#include <iterator>
#include <memory>
#include <vector>

#include "chain/block.h"
#include "chain/chainindex.h"
#include "chain/checkpoints.h"
#include "chain/main.h"
#include "chain/orphantx.h"
#include "chain/pow.h"
#include "util/bignum.h"
#include "util/debuglog.h"
#include "util/random.h"
#include "util/serialize.h"

std::map<uint256, CBlock*> mapOrphanBlockByHash;
std::multimap<uint256, CBlock*> mapOrphanBlockByPrev;
BlockAnnounceFunction pBlockAnnounceHook = nullptr;

namespace {

// The sum of the serialized sizes of the orphans held. Under cs_main, with the maps.
size_t nOrphanBlockBytes = 0;

/** Takes the orphan out of both maps and frees it. */
void EraseOrphanBlock(std::map<uint256, CBlock*>::iterator it)
{
    CBlock* pblock = it->second;
    auto range = mapOrphanBlockByPrev.equal_range(pblock->hashPrevBlock);
    for (auto mi = range.first; mi != range.second; ++mi) {
        if (mi->second == pblock) {
            mapOrphanBlockByPrev.erase(mi);
            break;
        }
    }
    nOrphanBlockBytes -= SerializedSize(*pblock);
    mapOrphanBlockByHash.erase(it);
    delete pblock;
}

/** Evicts orphans other than hashKeep, chosen at random, until both limits hold. A random victim
 *  gives a peer that floods orphans no way to aim at the ones an honest peer sent; an evicted
 *  orphan is simply asked for again when the chain reaches it. */
void TrimOrphanBlocks(const uint256& hashKeep)
{
    while (mapOrphanBlockByHash.size() > MAX_ORPHAN_BLOCKS || nOrphanBlockBytes > MAX_ORPHAN_BLOCK_BYTES) {
        if (mapOrphanBlockByHash.size() <= 1) break;
        auto it = mapOrphanBlockByHash.begin();
        std::advance(it, RandomBelow(mapOrphanBlockByHash.size()));
        if (it->first == hashKeep) continue;
        EraseOrphanBlock(it);
    }
}

}  // namespace

void ClearOrphanBlocks()
{
    for (auto& item : mapOrphanBlockByHash)
        delete item.second;
    mapOrphanBlockByHash.clear();
    mapOrphanBlockByPrev.clear();
    nOrphanBlockBytes = 0;
}

bool CBlock::AcceptBlock()
{
    const uint256 hash = GetHash();
    if (mapBlockIndex.count(hash)) return LogFailure("AcceptBlock() : block already in mapBlockIndex");

    auto mi = mapBlockIndex.find(hashPrevBlock);
    if (mi == mapBlockIndex.end()) {
        nMisbehaviorScore += 10;
        return LogFailure("AcceptBlock() : prev block not found");
    }
    const CChainIndexEntry* pindexPrev = mi->second;
    const int nHeight = pindexPrev->nBlockHeight + 1;

    if (nBits != GetNextWorkRequired(pindexPrev, this)) {
        nMisbehaviorScore += 100;
        return LogFailure("AcceptBlock() : incorrect proof of work");
    }

    // Equal to the median is too early: time must move forward across the last 11 blocks.
    if (static_cast<int64_t>(nTime) <= pindexPrev->GetMedianTimePast())
        return LogFailure("AcceptBlock() : block's timestamp is too early");

    for (const CTransaction& tx : vtx) {
        if (!tx.IsFinalAt(nHeight, static_cast<int64_t>(nTime))) {
            nMisbehaviorScore += 10;
            return LogFailure("AcceptBlock() : contains a non-final transaction");
        }
    }

    if (!CheckpointMatches(nHeight, hash)) {
        nMisbehaviorScore += 100;
        return LogFailure("AcceptBlock() : rejected by checkpoint lockin at %d", nHeight);
    }

    if (!EnsureDiskSpace(SerializedSize(*this))) return LogFailure("AcceptBlock() : out of disk space");

    unsigned int nFile = 0, nBlockPos = 0;
    if (!WriteToDisk(nFile, nBlockPos)) return LogFailure("AcceptBlock() : WriteToDisk failed");
    if (!AddToBlockIndex(nFile, nBlockPos)) return LogFailure("AcceptBlock() : AddToBlockIndex failed");

    if (hashBestChain == hash && pBlockAnnounceHook) pBlockAnnounceHook(hash);
    return true;
}

namespace {

/** While ProcessBlock holds a block: its transactions' hashes are computed once, and a passed
 *  CheckBlock is not repeated when the block is connected. Both end with the call, since the
 *  caller may change the block afterwards (a miner moving its nonce and coinbase). A block that
 *  comes with its check passed (the import checks the next block while one connects) has its
 *  hashes fixed already. */
class CProcessedBlockScope
{
public:
    explicit CProcessedBlockScope(CBlock& blockIn) : block(blockIn)
    {
        if (!block.fCheckBlockPassed.value) block.CacheTransactionHashes();
    }
    ~CProcessedBlockScope()
    {
        block.fCheckBlockPassed.value = false;
        block.UncacheTransactionHashes();
    }
    CProcessedBlockScope(const CProcessedBlockScope&) = delete;
    CProcessedBlockScope& operator=(const CProcessedBlockScope&) = delete;

private:
    CBlock& block;
};

}  // namespace

bool ProcessBlock(CBlockSender* pfrom, CBlock* pblock)
{
    const uint256 hash = pblock->GetHash();
    auto miIndex = mapBlockIndex.find(hash);
    if (miIndex != mapBlockIndex.end())
        return LogFailure("ProcessBlock() : already have block %d %s", miIndex->second->nBlockHeight,
                          hash.ToString().substr(0, 20).c_str());
    if (mapOrphanBlockByHash.count(hash))
        return LogFailure("ProcessBlock() : already have block (orphan) %s",
                          hash.ToString().substr(0, 20).c_str());

    CProcessedBlockScope scope(*pblock);
    if (!pblock->fCheckBlockPassed.value && !pblock->CheckBlock())
        return LogFailure("ProcessBlock() : CheckBlock FAILED");
    pblock->fCheckBlockPassed.value = true;

    // A block off the best chain may not be easier than the time since the last checkpoint
    // allows, so nobody can fill the index with cheap side branches below it.
    const CChainIndexEntry* pcheckpoint = FindLastCheckpointEntry();
    if (pcheckpoint && pblock->hashPrevBlock != hashBestChain) {
        const int64_t nDeltaTime = static_cast<int64_t>(pblock->nTime) - pcheckpoint->GetBlockTime();
        if (nDeltaTime < 0) {
            if (pfrom) pfrom->AddMisbehavior(100);
            return LogFailure("ProcessBlock() : block with timestamp before last checkpoint");
        }
        CBigNum bnNewBlock;
        bnNewBlock.AssignCompact(pblock->nBits);
        CBigNum bnRequired;
        bnRequired.AssignCompact(GetMinimumWorkBits(pcheckpoint->nBits, nDeltaTime));
        if (bnNewBlock > bnRequired) {
            if (pfrom) pfrom->AddMisbehavior(100);
            return LogFailure("ProcessBlock() : block with too little proof-of-work");
        }
    }

    if (!mapBlockIndex.count(pblock->hashPrevBlock)) {
        WriteDebugLog("ProcessBlock: ORPHAN BLOCK, prev=%s\n",
                      pblock->hashPrevBlock.ToString().substr(0, 20).c_str());
        CBlock* pblockOrphan = new CBlock(*pblock);
        mapOrphanBlockByHash.insert(std::make_pair(hash, pblockOrphan));
        mapOrphanBlockByPrev.insert(std::make_pair(pblockOrphan->hashPrevBlock, pblockOrphan));
        nOrphanBlockBytes += SerializedSize(*pblockOrphan);
        TrimOrphanBlocks(hash);
        // Ask for the gap between our tip and the first block of the orphan chain.
        if (pfrom) pfrom->SendGetBlocks(pindexBestChain, FindOrphanChainRoot(pblockOrphan));
        return true;
    }

    if (!pblock->AcceptBlock()) return LogFailure("ProcessBlock() : AcceptBlock FAILED");

    // Orphans that waited for this block, and then those that waited for them, in chain order.
    std::vector<uint256> vWorkQueue;
    vWorkQueue.push_back(hash);
    for (size_t i = 0; i < vWorkQueue.size(); i++) {
        const uint256 hashPrev = vWorkQueue[i];
        // Taken out of the maps before they are accepted, so nothing that acceptance does can
        // touch an iterator still in use.
        std::vector<std::unique_ptr<CBlock>> vWaiting;
        auto range = mapOrphanBlockByPrev.equal_range(hashPrev);
        for (auto mi = range.first; mi != range.second; ++mi)
            vWaiting.emplace_back(mi->second);
        mapOrphanBlockByPrev.erase(hashPrev);
        for (const std::unique_ptr<CBlock>& pblockOrphan : vWaiting) {
            const uint256 hashOrphan = pblockOrphan->GetHash();
            mapOrphanBlockByHash.erase(hashOrphan);
            nOrphanBlockBytes -= SerializedSize(*pblockOrphan);
        }
        // The orphans are ours alone and go once accepted or refused: nothing changes them.
        for (const std::unique_ptr<CBlock>& pblockOrphan : vWaiting) {
            pblockOrphan->CacheTransactionHashes();
            if (pblockOrphan->AcceptBlock()) vWorkQueue.push_back(pblockOrphan->GetHash());
        }
    }

    WriteDebugLog("ProcessBlock: ACCEPTED\n");
    return true;
}

std::unique_ptr<CBlock> ReadBlockAhead(const char* pBegin, const char* pEnd, int nType, int nVersion)
{
    auto Deserialize = [&]() {
        std::unique_ptr<CBlock> pblock(new CBlock());
        CDataStream ss(pBegin, pEnd, nType, nVersion);
        ss >> *pblock;
        return pblock;
    };
    std::unique_ptr<CBlock> pblock = Deserialize();
    pblock->CacheTransactionHashes();
    bool fPassed;
    {
        CDebugLogCapture captureDropped;
        fPassed = pblock->CheckBlock();
    }
    if (!fPassed) return Deserialize();
    pblock->fCheckBlockPassed.value = true;
    return pblock;
}
