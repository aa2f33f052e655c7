#include "chain/chainindex.h"

#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <ctime>
#include <map>
#include <utility>

#include "chain/block.h"
#include "chain/checkpoints.h"
#include "chain/main.h"
#include "chain/txdb.h"
#include "util/debuglog.h"
#include "util/timedata.h"
#include "util/ui_interface.h"

BlockIndexedFunction pBlockIndexedHook = nullptr;

std::string FormatUtcTime(int64_t nTime)
{
    time_t t = static_cast<time_t>(nTime);
    struct tm tmUtc;
    char pszTime[64];
    if (gmtime_r(&t, &tmUtc) == nullptr) return std::string();
    size_t n = std::strftime(pszTime, sizeof(pszTime), "%x %H:%M:%S", &tmUtc);
    return std::string(pszTime, n);
}

namespace {

// The tip IsInitialBlockSync saw last and when it first saw it. Read from several threads
// without cs_main, hence atomic; a reader that sees the new tip with the old time only delays
// the end of initial sync by one call.
std::atomic<const CChainIndexEntry*> pindexLastSeenTip{nullptr};
std::atomic<int64_t> nLastSeenTipTime{0};

// The coinbase of the previous best block, refreshed in the wallets when a new best block comes.
// Under cs_main.
uint256 hashPrevBestCoinbase;

}  // namespace

void ChainCheckFailed(const char* pszCondition, const char* pszFile, int nLine, const char* pszFunction)
{
    WriteDebugLog("Assertion failed: %s, function %s, file %s, line %d\n", pszCondition, pszFunction, pszFile,
                  nLine);
    std::fprintf(stderr, "Assertion failed: %s, function %s, file %s, line %d\n", pszCondition, pszFunction,
                 pszFile, nLine);
    std::fflush(stderr);
    FlushDebugLog();
    std::abort();
}

// ---------------------------------------------------------------------------------------------
// Index entries
// ---------------------------------------------------------------------------------------------

CChainIndexEntry::CChainIndexEntry()
    : pBlockHash(nullptr),
      pprev(nullptr),
      psuccessor(nullptr),
      nFile(0),
      nBlockPos(0),
      nBlockHeight(0),
      bnTotalWork(0),
      nVersion(0),
      nTime(0),
      nBits(0),
      nNonce(0),
      fProofOfWorkChecked(false)
{
}

CChainIndexEntry::CChainIndexEntry(uint32_t nFileIn, uint32_t nBlockPosIn, const CBlock& block)
    : pBlockHash(nullptr),
      pprev(nullptr),
      psuccessor(nullptr),
      nFile(nFileIn),
      nBlockPos(nBlockPosIn),
      nBlockHeight(0),
      bnTotalWork(0),
      nVersion(block.nVersion),
      hashMerkleRoot(block.hashMerkleRoot),
      nTime(block.nTime),
      nBits(block.nBits),
      nNonce(block.nNonce),
      fProofOfWorkChecked(false)
{
}

uint256 CChainIndexEntry::GetBlockHash() const
{
    CHAIN_CHECK(pBlockHash != nullptr);
    return *pBlockHash;
}

CBigNum CChainIndexEntry::ComputeWork() const
{
    CBigNum bnTarget;
    bnTarget.AssignCompact(nBits);
    if (bnTarget <= CBigNum(0)) return CBigNum(0);
    return (CBigNum(1) << 256) / (bnTarget + CBigNum(1));
}

bool CChainIndexEntry::IsOnBestChain() const
{
    return psuccessor != nullptr || this == pindexBestChain;
}

int64_t CChainIndexEntry::GetMedianTimePast() const
{
    static const int nMedianTimeSpan = 11;
    int64_t vTimes[nMedianTimeSpan];
    int nCount = 0;
    for (const CChainIndexEntry* pindex = this; pindex && nCount < nMedianTimeSpan; pindex = pindex->pprev)
        vTimes[nCount++] = pindex->GetBlockTime();
    std::sort(vTimes, vTimes + nCount);
    return vTimes[nCount / 2];
}

// ---------------------------------------------------------------------------------------------
// Adding blocks to the index
// ---------------------------------------------------------------------------------------------

bool CBlock::AddToBlockIndex(unsigned int nFile, unsigned int nBlockPos)
{
    uint256 hash = GetHash();
    if (mapBlockIndex.count(hash))
        return LogFailure("AddToBlockIndex() : %s already exists", hash.ToString().substr(0, 20).c_str());

    CChainIndexEntry* pindexNew = new CChainIndexEntry(nFile, nBlockPos, *this);
    pindexNew->fProofOfWorkChecked = IsProofOfWorkKnown();
    auto mi = mapBlockIndex.insert(std::make_pair(hash, pindexNew)).first;
    pindexNew->pBlockHash = &mi->first;
    auto miPrev = mapBlockIndex.find(hashPrevBlock);
    if (miPrev != mapBlockIndex.end()) {
        pindexNew->pprev = miPrev->second;
        pindexNew->nBlockHeight = pindexNew->pprev->nBlockHeight + 1;
    }
    pindexNew->bnTotalWork =
        (pindexNew->pprev ? pindexNew->pprev->bnTotalWork : CBigNum(0)) + pindexNew->ComputeWork();

    // From here on the entry stays in mapBlockIndex whatever fails: it is the memory of a block
    // that is stored in a block file.
    CTxDB txdb("r+");
    if (!txdb.TxnBegin()) return false;
    // A record that did not reach the index must not be committed as if it had: the next start
    // would not know the block, while this run builds on it.
    if (!txdb.WriteBlockIndex(CDiskChainIndexEntry(pindexNew))) {
        txdb.TxnCancel();
        return false;
    }
    if (!txdb.TxnCommit()) return false;
    if (pBlockIndexedHook) pBlockIndexedHook(pindexNew);

    // Strictly greater: on equal work the chain seen first stays best.
    if (pindexNew->bnTotalWork > bnBestTotalWork)
        if (!SetBestChain(txdb, pindexNew)) return false;

    txdb.CloseFile();

    if (pindexNew == pindexBestChain) {
        for (CRegisteredWallet* pwallet : setpwalletRegistered)
            pwallet->MarkTransactionUpdated(hashPrevBestCoinbase);
        // A block without transactions never passes the block checks; keep the old hash rather
        // than read past the end.
        if (!vtx.empty()) hashPrevBestCoinbase = vtx[0].GetHash();
    }

    uiSignalHub.NotifyChainChanged();
    return true;
}

// ---------------------------------------------------------------------------------------------
// Locators
// ---------------------------------------------------------------------------------------------

void CChainLocator::Assign(const CChainIndexEntry* pindex)
{
    vChainHashes.clear();
    int nStep = 1;
    while (pindex) {
        vChainHashes.push_back(pindex->GetBlockHash());
        for (int i = 0; pindex && i < nStep; i++)
            pindex = pindex->pprev;
        if (vChainHashes.size() > 10) nStep *= 2;
    }
    vChainHashes.push_back(hashGenesisBlock);
}

CChainIndexEntry* CChainLocator::FindFirstKnownEntry() const
{
    for (const uint256& hash : vChainHashes) {
        auto mi = mapBlockIndex.find(hash);
        if (mi != mapBlockIndex.end() && mi->second->IsOnBestChain()) return mi->second;
    }
    return pindexGenesisEntry;
}

// ---------------------------------------------------------------------------------------------
// Sync state and the peers' height
// ---------------------------------------------------------------------------------------------

bool IsInitialBlockSync()
{
    // The tip is read once, and its height stands for nBestHeight, which goes with it under
    // cs_main: this may run on any thread.
    const CChainIndexEntry* pindexTip = pindexBestChain;
    if (pindexTip == nullptr || pindexTip->nBlockHeight < GetLastCheckpointHeight()) return true;

    int64_t nNow = GetUnixTime();
    if (pindexTip != pindexLastSeenTip.load()) {
        pindexLastSeenTip.store(pindexTip);
        nLastSeenTipTime.store(nNow);
    }
    return nNow - nLastSeenTipTime.load() < 10 && pindexTip->GetBlockTime() < nNow - 24 * 60 * 60;
}

int GetPeerBlockCountEstimate()
{
    return std::max(medianPeerBlockCount.median(), GetLastCheckpointHeight());
}

// ---------------------------------------------------------------------------------------------
// The block-tree dump
// ---------------------------------------------------------------------------------------------

void DumpBlockTree()
{
    // Nothing is indexed yet (or the genesis block is not): there is no tree to walk.
    if (pindexGenesisEntry == nullptr) return;

    std::map<CChainIndexEntry*, std::vector<CChainIndexEntry*>> mapChildren;
    for (const auto& item : mapBlockIndex)
        mapChildren[item.second->pprev].push_back(item.second);

    std::vector<std::pair<int, CChainIndexEntry*>> vStack;
    vStack.push_back(std::make_pair(0, pindexGenesisEntry));

    int nPrevColumn = 0;
    while (!vStack.empty()) {
        int nColumn = vStack.back().first;
        CChainIndexEntry* pindex = vStack.back().second;
        vStack.pop_back();

        if (nColumn > nPrevColumn) {
            for (int i = 0; i < nColumn - 1; i++)
                WriteDebugLog("| ");
            WriteDebugLog("|\\\n");
        } else if (nColumn < nPrevColumn) {
            for (int i = 0; i < nColumn; i++)
                WriteDebugLog("| ");
            WriteDebugLog("|\n");
        }
        nPrevColumn = nColumn;

        for (int i = 0; i < nColumn; i++)
            WriteDebugLog("| ");

        // The hash and time come from the entry: they are the block's whenever the read succeeds
        // (the read checks the hash), and still right when the block file is missing.
        CBlock block;
        block.ReadFromDisk(pindex, true);
        WriteDebugLog("%d (%u,%u) %s  %s  tx %d", pindex->nBlockHeight, pindex->nFile, pindex->nBlockPos,
                      pindex->GetBlockHash().ToString().substr(0, 20).c_str(),
                      FormatUtcTime(pindex->GetBlockTime()).c_str(), static_cast<int>(block.vtx.size()));
        // Each wallet ends the line after its own part; the start-up dump runs before any wallet
        // is registered, and without this the whole tree would come out as one line.
        if (setpwalletRegistered.empty())
            WriteDebugLog("\n");
        else
            for (CRegisteredWallet* pwallet : setpwalletRegistered)
                pwallet->PrintOwnBlockInfo(block);

        // The child on the best chain goes to the front: it keeps the column and, being pushed
        // first, is printed after the subtrees of its siblings.
        std::vector<CChainIndexEntry*>& vChildren = mapChildren[pindex];
        for (size_t i = 0; i < vChildren.size(); i++) {
            if (vChildren[i]->psuccessor) {
                std::swap(vChildren[0], vChildren[i]);
                break;
            }
        }
        for (size_t i = 0; i < vChildren.size(); i++)
            vStack.push_back(std::make_pair(nColumn + static_cast<int>(i), vChildren[i]));
    }
}

CChainIndexEntry* FindLastCheckpointEntry()
{
    return FindLastCheckpointEntryIn(mapBlockIndex);
}
