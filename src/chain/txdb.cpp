#include "chain/txdb.h"

#include <time.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <exception>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "chain/alert.h"
#include "chain/block.h"
#include "chain/checkqueue.h"
#include "chain/main.h"
#include "crypto/hash.h"
#include "script/transaction.h"
#include "util/debuglog.h"
#include "util/options.h"
#include "util/shutdown.h"
#include "util/textformat.h"

namespace {

// Key type strings. A key is the pair (type, hash) so that all records of one kind sort together
// and LoadBlockIndexGuts can walk the "blockindex" run with one cursor.
const char* const KEY_BLOCKINDEX = "blockindex";
const char* const KEY_TX = "tx";
const char* const KEY_BEST_CHAIN = "hashBestChain";
const char* const KEY_BEST_INVALID_WORK = "bnBestInvalidWork";

std::pair<std::string, uint256> TxKey(const uint256& hashTx)
{
    return std::make_pair(std::string(KEY_TX), hashTx);
}

std::pair<std::string, uint256> BlockIndexKey(const uint256& hashBlock)
{
    return std::make_pair(std::string(KEY_BLOCKINDEX), hashBlock);
}

/** Block time as the log shows it: UTC, "%x %H:%M:%S". */
std::string FormatBlockTime(int64_t nTime)
{
    time_t t = static_cast<time_t>(nTime);
    struct tm tmTime;
    if (gmtime_r(&t, &tmTime) == nullptr) return std::string();
    char buf[64];
    size_t n = strftime(buf, sizeof(buf), "%x %H:%M:%S", &tmTime);
    return std::string(buf, n);
}

/** Runs a write of the database library. The library reports most refusals (no space, a
 *  deadlock, a damaged page) by throwing; those become a logged false here, so that the caller
 *  sees a failed write and can abort its database transaction rather than unwinding past it. */
template <typename F>
bool RunWrite(const char* pszWhat, F fnWrite)
{
    try {
        return fnWrite();
    } catch (const DbException& e) {
        return LogFailure("%s : %s", pszWhat, e.what());
    }
}

/** Closes a cursor on every path; it must be gone before its handle is closed. */
class CCursorCloser
{
public:
    explicit CCursorCloser(Dbc* pcursorIn) : pcursor(pcursorIn) {}
    ~CCursorCloser()
    {
        try {
            pcursor->close();
        } catch (const DbException& e) {
            LogFailure("CTxDB : cursor close failed: %s", e.what());
        }
    }
    CCursorCloser(const CCursorCloser&) = delete;
    CCursorCloser& operator=(const CCursorCloser&) = delete;

private:
    Dbc* pcursor;
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// Records
// ---------------------------------------------------------------------------------------------

std::string CDiskTxPos::ToString() const
{
    return FormatString("(nFile=%d, nBlockPos=%d, nTxPos=%d)", static_cast<int>(nFile),
                        static_cast<int>(nBlockPos), static_cast<int>(nTxPos));
}

CDiskChainIndexEntry::CDiskChainIndexEntry()
{
    hashPrevBlock.SetNull();
    hashNextBlock.SetNull();
}

CDiskChainIndexEntry::CDiskChainIndexEntry(const CChainIndexEntry* pindex) : CChainIndexEntry(*pindex)
{
    hashPrevBlock = pindex->pprev ? pindex->pprev->GetBlockHash() : uint256();
    hashNextBlock = pindex->psuccessor ? pindex->psuccessor->GetBlockHash() : uint256();
}

uint256 CDiskChainIndexEntry::GetBlockHash() const
{
    // The header in its serialized order (little-endian fields): version, previous hash, merkle
    // root, time, bits, nonce. Built in place: the loader hashes every record of the index.
    unsigned char header[80];
    int32_t nVersionField = nVersion;
    uint32_t nTimeField = nTime, nBitsField = nBits, nNonceField = nNonce;
    std::memcpy(header, &nVersionField, 4);
    std::memcpy(header + 4, hashPrevBlock.begin(), 32);
    std::memcpy(header + 36, hashMerkleRoot.begin(), 32);
    std::memcpy(header + 68, &nTimeField, 4);
    std::memcpy(header + 72, &nBitsField, 4);
    std::memcpy(header + 76, &nNonceField, 4);
    return DoubleSha256(header, header + sizeof(header));
}

CChainIndexEntry* GetOrCreateIndexEntry(const uint256& hash)
{
    if (hash.IsNull()) return nullptr;

    // One descent of the tree for both the lookup and the insertion: the loader makes three of
    // these per record, and on a large index they cost more than reading the records.
    auto mi = mapBlockIndex.lower_bound(hash);
    if (mi != mapBlockIndex.end() && mi->first == hash) return mi->second;

    std::unique_ptr<CChainIndexEntry> pindexNew(new CChainIndexEntry());
    mi = mapBlockIndex.emplace_hint(mi, hash, pindexNew.get());
    pindexNew->pBlockHash = &mi->first;
    return pindexNew.release();
}

// ---------------------------------------------------------------------------------------------
// Transaction index
// ---------------------------------------------------------------------------------------------

bool CTxDB::ReadTxIndex(const uint256& hashTx, CTxSpendIndex& txindex)
{
    if (pmapReadAhead && nReadAheadChangeCount == ChangeCount()) {
        auto it = pmapReadAhead->find(hashTx);
        if (it != pmapReadAhead->end()) {
            txindex = it->second.txindex;
            return it->second.fFound;
        }
    }
    txindex.SetNull();
    return ReadRecord(TxKey(hashTx), txindex);
}

bool CTxDB::UpdateTxIndex(const uint256& hashTx, const CTxSpendIndex& txindex)
{
    return RunWrite("CTxDB::UpdateTxIndex()", [&] { return Write(TxKey(hashTx), txindex); });
}

bool CTxDB::InsertTxIndex(const CTransaction& tx, const CDiskTxPos& pos)
{
    CTxSpendIndex txindex(pos, static_cast<unsigned int>(tx.vout.size()));
    uint256 hashTx = tx.GetHash();
    return RunWrite("CTxDB::InsertTxIndex()", [&] { return Write(TxKey(hashTx), txindex); });
}

bool CTxDB::AddTxIndex(const uint256& hashTx, const CTxSpendIndex& txindex)
{
    return RunWrite("CTxDB::AddTxIndex()", [&] { return Write(TxKey(hashTx), txindex, false); });
}

bool CTxDB::RemoveTxIndex(const CTransaction& tx)
{
    uint256 hashTx = tx.GetHash();
    return RunWrite("CTxDB::RemoveTxIndex()", [&] { return Erase(TxKey(hashTx)); });
}

bool CTxDB::HasTxIndex(const uint256& hashTx)
{
    return HasRecord(TxKey(hashTx));
}

bool CTxDB::ReadTxFromDisk(const uint256& hashTx, CTransaction& tx, CTxSpendIndex& txindex)
{
    tx.SetNull();
    if (!ReadTxIndex(hashTx, txindex)) return false;
    return tx.ReadFromDisk(txindex.posTx);
}

bool CTxDB::ReadTxFromDisk(const uint256& hashTx, CTransaction& tx)
{
    CTxSpendIndex txindex;
    return ReadTxFromDisk(hashTx, tx, txindex);
}

bool CTxDB::ReadTxFromDisk(const COutPoint& outpoint, CTransaction& tx, CTxSpendIndex& txindex)
{
    return ReadTxFromDisk(outpoint.hash, tx, txindex);
}

bool CTxDB::ReadTxFromDisk(const COutPoint& outpoint, CTransaction& tx)
{
    CTxSpendIndex txindex;
    return ReadTxFromDisk(outpoint.hash, tx, txindex);
}

// ---------------------------------------------------------------------------------------------
// Block index and chain state
// ---------------------------------------------------------------------------------------------

bool CTxDB::WriteBlockIndex(const CDiskChainIndexEntry& blockindex)
{
    uint256 hashBlock = blockindex.GetBlockHash();
    return RunWrite("CTxDB::WriteBlockIndex()", [&] { return Write(BlockIndexKey(hashBlock), blockindex); });
}

bool CTxDB::ReadBestChainHash(uint256& hashBest)
{
    return ReadRecord(std::string(KEY_BEST_CHAIN), hashBest);
}

bool CTxDB::WriteHashBestChain(const uint256& hashBest)
{
    return RunWrite("CTxDB::WriteHashBestChain()",
                    [&] { return Write(std::string(KEY_BEST_CHAIN), hashBest); });
}

bool CTxDB::LoadBestInvalidWork(CBigNum& bnInvalidWork)
{
    return ReadRecord(std::string(KEY_BEST_INVALID_WORK), bnInvalidWork);
}

bool CTxDB::StoreBestInvalidWork(const CBigNum& bnInvalidWork)
{
    return RunWrite("CTxDB::StoreBestInvalidWork()",
                    [&] { return Write(std::string(KEY_BEST_INVALID_WORK), bnInvalidWork); });
}

bool CTxDB::LoadBlockIndexGuts()
{
    Dbc* pcursor = OpenCursor();
    if (!pcursor) return false;
    CCursorCloser closer(pcursor);

    unsigned int nFlags = DB_SET_RANGE;
    while (true) {
        try {
            CDataStream ssKey(SERTYPE_DISK, CLIENT_VERSION_NUMBER);
            if (nFlags == DB_SET_RANGE) ssKey << BlockIndexKey(uint256());
            CDataStream ssValue(SERTYPE_DISK, CLIENT_VERSION_NUMBER);
            int nResult = ReadCursorRecord(pcursor, ssKey, ssValue, nFlags);
            nFlags = DB_NEXT;
            if (nResult == DB_NOTFOUND) return true;
            if (nResult != 0) return false;

            std::string strType;
            ssKey >> strType;
            if (strType != KEY_BLOCKINDEX || fShutdownRequested) return true;

            CDiskChainIndexEntry diskindex;
            ssValue >> diskindex;

            uint256 hashBlock = diskindex.GetBlockHash();
            CChainIndexEntry* pindexNew = GetOrCreateIndexEntry(hashBlock);
            pindexNew->pprev = GetOrCreateIndexEntry(diskindex.hashPrevBlock);
            pindexNew->psuccessor = GetOrCreateIndexEntry(diskindex.hashNextBlock);
            pindexNew->nFile = diskindex.nFile;
            pindexNew->nBlockPos = diskindex.nBlockPos;
            pindexNew->nBlockHeight = diskindex.nBlockHeight;
            pindexNew->nVersion = diskindex.nVersion;
            pindexNew->hashMerkleRoot = diskindex.hashMerkleRoot;
            pindexNew->nTime = diskindex.nTime;
            pindexNew->nBits = diskindex.nBits;
            pindexNew->nNonce = diskindex.nNonce;

            if (pindexGenesisEntry == nullptr && hashBlock == hashGenesisBlock)
                pindexGenesisEntry = pindexNew;
        } catch (const std::exception&) {
            return LogFailure("%s() : deserialize error", "bool CTxDB::LoadBlockIndexGuts()");
        }
    }
}

namespace {

/** A block of the start-up walk, read and checked ahead of its turn. */
struct CWalkBlock
{
    explicit CWalkBlock(CChainIndexEntry* pindexIn) : pindex(pindexIn) {}
    CChainIndexEntry* pindex;
    CBlock block;
    bool fRead = false;
    bool fChecked = true;
    std::vector<CDebugLogLine> vLines;  // what reading and checking it logged, when kept
    std::exception_ptr pexception;      // thrown while reading or checking it
};

/** Reads each block of the window through its entry and, from nCheckLevel 1, gives it the
 *  context-free checks; with checker threads on those threads, the log lines kept with each
 *  block. The walk's thread holds cs_main and waits meanwhile; each entry is read by one thread. */
void ReadWalkBlocks(std::vector<CWalkBlock>& vWindow, int nCheckLevel)
{
    auto ReadOne = [nCheckLevel](CWalkBlock& walk) {
        try {
            walk.fRead = walk.block.ReadFromDisk(walk.pindex);
            if (!walk.fRead) return;
            // The block is only read here: each transaction's hash is computed once for all checks.
            walk.block.CacheTransactionHashes();
            walk.fChecked = nCheckLevel <= 0 || walk.block.CheckBlock();
        } catch (...) {
            walk.pexception = std::current_exception();
        }
    };
    if (GetScriptCheckThreads() == 0) {
        for (CWalkBlock& walk : vWindow)
            ReadOne(walk);
        return;
    }
    CScriptCheckBatch batch;
    batch.RunAlongside(vWindow.size(), 1, [&](size_t nBegin, size_t nEnd) {
        for (size_t i = nBegin; i < nEnd; i++) {
            CDebugLogCapture capture;
            ReadOne(vWindow[i]);
            vWindow[i].vLines = capture.Take();
        }
    });
    batch.Finish();
}

}  // namespace

bool CTxDB::LoadBlockIndex()
{
    if (!LoadBlockIndexGuts()) return false;
    if (fShutdownRequested) return true;

    // Chain work in height order, so that every predecessor is done before its successors.
    std::vector<std::pair<int, CChainIndexEntry*>> vSortedByHeight;
    vSortedByHeight.reserve(mapBlockIndex.size());
    for (const auto& item : mapBlockIndex)
        vSortedByHeight.push_back(std::make_pair(item.second->nBlockHeight, item.second));
    std::sort(vSortedByHeight.begin(), vSortedByHeight.end(),
              [](const std::pair<int, CChainIndexEntry*>& a, const std::pair<int, CChainIndexEntry*>& b) {
                  return a.first < b.first;
              });
    for (const auto& item : vSortedByHeight) {
        CChainIndexEntry* pindex = item.second;
        pindex->bnTotalWork =
            (pindex->pprev ? pindex->pprev->bnTotalWork : CBigNum(0)) + pindex->ComputeWork();
    }

    if (!ReadBestChainHash(hashBestChain)) {
        if (pindexGenesisEntry == nullptr) return true;
        return LogFailure("CTxDB::LoadBlockIndex() : hashBestChain not loaded");
    }
    // A hash that other records merely name as previous or next block has an empty entry in
    // mapBlockIndex but no record of its own, and no block behind it.
    if (!mapBlockIndex.count(hashBestChain) || !HasRecord(BlockIndexKey(hashBestChain)))
        return LogFailure("CTxDB::LoadBlockIndex() : hashBestChain not found in the block index");
    pindexBestChain = mapBlockIndex[hashBestChain];
    nBestHeight = pindexBestChain->nBlockHeight;
    bnBestTotalWork = pindexBestChain->bnTotalWork;

    WriteDebugLog("LoadBlockIndex(): hashBestChain=%s  height=%d  date=%s\n",
                  hashBestChain.ToString().substr(0, 20).c_str(), nBestHeight,
                  FormatBlockTime(pindexBestChain->nTime).c_str());

    // A missing record leaves the value as it was: nothing here depends on it.
    LoadBestInvalidWork(bnBestInvalidWork);
    ForgetChainWarningState();

    // Both options come from the command line or the configuration file: keep them in int range
    // and compute the lowest height to verify in 64 bits.
    int nCheckLevel = static_cast<int>(std::clamp<int64_t>(ReadIntArg("-checklevel", 1), INT_MIN, INT_MAX));
    int64_t nCheckDepth = std::clamp<int64_t>(ReadIntArg("-checkblocks", 2500), INT_MIN, INT_MAX);
    if (nCheckDepth == 0) nCheckDepth = 1000000000;
    if (nCheckDepth > nBestHeight) nCheckDepth = nBestHeight;
    WriteDebugLog("Verifying last %i blocks at level %i\n", static_cast<int>(nCheckDepth), nCheckLevel);
    const int64_t nLowestHeight = static_cast<int64_t>(nBestHeight) - nCheckDepth;

    CChainIndexEntry* pindexFork = nullptr;
    std::map<std::pair<uint32_t, uint32_t>, CChainIndexEntry*> mapBlockPos;
    // Nothing writes the block files during the walk: the transactions it reads back go through
    // handles kept open for it.
    CBlockFileReader files;
    // With checker threads, the blocks of the walk are read and given their context-free checks
    // (the proof of work above all) a window at a time on those threads, each with its log lines
    // kept; the walk then goes through them in its order and writes each block's lines where
    // reading and checking it in turn would have written them.
    const size_t nWindow =
        GetScriptCheckThreads() > 0 ? 4 * (static_cast<size_t>(GetScriptCheckThreads()) + 1) : 1;
    std::vector<CWalkBlock> vWindow;
    CChainIndexEntry* pindexNext = pindexBestChain;
    while (!fShutdownRequested) {
        vWindow.clear();
        for (; pindexNext && pindexNext->pprev && pindexNext->nBlockHeight >= nLowestHeight &&
               vWindow.size() < nWindow;
             pindexNext = pindexNext->pprev)
            vWindow.emplace_back(pindexNext);
        if (vWindow.empty()) break;
        ReadWalkBlocks(vWindow, nCheckLevel);
        for (CWalkBlock& walk : vWindow) {
            if (fShutdownRequested) break;
            CChainIndexEntry* pindex = walk.pindex;
            CBlock& block = walk.block;
            if (walk.pexception) std::rethrow_exception(walk.pexception);
            WriteDebugLogLines(walk.vLines);
            // A block that no longer reads back is as damaged as one that fails its checks: the best
            // chain moves back below it rather than the node refusing to start for good.
            if (!walk.fRead) {
                WriteDebugLog("LoadBlockIndex() : *** cannot read block at %d, hash=%s\n",
                              pindex->nBlockHeight, pindex->GetBlockHash().ToString().c_str());
                pindexFork = pindex->pprev;
                continue;
            }
            if (!walk.fChecked) {
                WriteDebugLog("LoadBlockIndex() : *** found bad block at %d, hash=%s\n", pindex->nBlockHeight,
                              pindex->GetBlockHash().ToString().c_str());
                pindexFork = pindex->pprev;
            }
            if (nCheckLevel < 2) continue;

            std::pair<uint32_t, uint32_t> pos(pindex->nFile, pindex->nBlockPos);
            mapBlockPos[pos] = pindex;
            for (const CTransaction& tx : block.vtx) {
                uint256 hashTx = tx.GetHash();
                CTxSpendIndex txindex;
                if (ReadTxIndex(hashTx, txindex)) {
                    if (nCheckLevel > 2 || txindex.posTx.nFile != pindex->nFile ||
                        txindex.posTx.nBlockPos != pindex->nBlockPos) {
                        CTransaction txFound;
                        if (!txFound.ReadFromDisk(files, txindex.posTx)) {
                            WriteDebugLog("LoadBlockIndex() : *** cannot read mislocated transaction %s\n",
                                          hashTx.ToString().c_str());
                            pindexFork = pindex->pprev;
                        } else if (txFound.GetHash() != hashTx) {
                            WriteDebugLog("LoadBlockIndex(): *** invalid tx position for %s\n",
                                          hashTx.ToString().c_str());
                            pindexFork = pindex->pprev;
                        }
                    }
                    unsigned int nOutput = 0;
                    if (nCheckLevel > 3) {
                        for (const CDiskTxPos& posSpent : txindex.vSpent) {
                            if (!posSpent.IsNull()) {
                                std::pair<uint32_t, uint32_t> posFind(posSpent.nFile, posSpent.nBlockPos);
                                if (!mapBlockPos.count(posFind)) {
                                    WriteDebugLog(
                                        "LoadBlockIndex(): *** found bad spend at %d, hashBlock=%s, "
                                        "hashTx=%s\n",
                                        pindex->nBlockHeight, pindex->GetBlockHash().ToString().c_str(),
                                        hashTx.ToString().c_str());
                                    pindexFork = pindex->pprev;
                                }
                                if (nCheckLevel > 5) {
                                    CTransaction txSpend;
                                    if (!txSpend.ReadFromDisk(files, posSpent)) {
                                        WriteDebugLog(
                                            "LoadBlockIndex(): *** cannot read spending transaction of %s:%i "
                                            "from disk\n",
                                            hashTx.ToString().c_str(), nOutput);
                                        pindexFork = pindex->pprev;
                                    } else if (!txSpend.CheckTransaction()) {
                                        WriteDebugLog(
                                            "LoadBlockIndex(): *** spending transaction of %s:%i is "
                                            "invalid\n",
                                            hashTx.ToString().c_str(), nOutput);
                                        pindexFork = pindex->pprev;
                                    } else {
                                        bool fFound = false;
                                        for (const CTxIn& txin : txSpend.vin)
                                            if (txin.prevout.hash == hashTx && txin.prevout.n == nOutput)
                                                fFound = true;
                                        if (!fFound) {
                                            WriteDebugLog(
                                                "LoadBlockIndex(): *** spending transaction of %s:%i does "
                                                "not "
                                                "spend it\n",
                                                hashTx.ToString().c_str(), nOutput);
                                            pindexFork = pindex->pprev;
                                        }
                                    }
                                }
                            }
                            nOutput++;
                        }
                    }
                }
                if (nCheckLevel > 4) {
                    for (const CTxIn& txin : tx.vin) {
                        CTxSpendIndex txindexPrev;
                        if (!ReadTxIndex(txin.prevout.hash, txindexPrev)) continue;
                        if (txin.prevout.n >= txindexPrev.vSpent.size() ||
                            txindexPrev.vSpent[txin.prevout.n].IsNull()) {
                            WriteDebugLog("LoadBlockIndex(): *** found unspent prevout %s:%i in %s\n",
                                          txin.prevout.hash.ToString().c_str(),
                                          static_cast<int>(txin.prevout.n), hashTx.ToString().c_str());
                            pindexFork = pindex->pprev;
                        }
                    }
                }
            }
        }
    }

    if (pindexFork && !fShutdownRequested) {
        WriteDebugLog("LoadBlockIndex() : *** moving best chain pointer back to block %d\n",
                      pindexFork->nBlockHeight);
        CBlock block;
        if (!block.ReadFromDisk(pindexFork))
            return LogFailure("LoadBlockIndex() : block.ReadFromDisk failed");
        CTxDB txdb("r+");
        // Going on with the damaged tip as the best chain would build on blocks just found bad.
        if (!block.SetBestChain(txdb, pindexFork))
            return LogFailure("LoadBlockIndex() : SetBestChain failed, cannot move the best chain back");
    }

    return true;
}

// ---------------------------------------------------------------------------------------------
// Transaction readers
// ---------------------------------------------------------------------------------------------

bool CTransaction::ReadFromDisk(CTxDB& txdb, const COutPoint& prevout, CTxSpendIndex& txindexRet)
{
    SetNull();
    if (!txdb.ReadTxIndex(prevout.hash, txindexRet)) return false;
    if (!ReadFromDisk(txindexRet.posTx)) return false;
    if (prevout.n >= vout.size()) {
        SetNull();
        return false;
    }
    return true;
}

namespace {

/** Bytes read at once for a transaction. */
const size_t TX_READ_WINDOW = 2048;

/** Reads tx at pos.nTxPos of file, which stays open and is not owned here (null: it did not
 *  open). */
bool ReadTxFromOpenFile(FILE* file, const CDiskTxPos& pos, CTransaction& tx)
{
    if (file == nullptr) return LogFailure("CTransaction::ReadFromDisk() : OpenBlockFile failed");
    // A handle kept open may carry the end-of-file or error state of an earlier read.
    clearerr(file);
    if (fseek(file, pos.nTxPos, SEEK_SET) != 0)
        return LogFailure("CTransaction::ReadFromDisk() : fseek failed");
    // Most transactions fit one window: read at once, they are parsed from memory instead of
    // with a library call per field. One that does not, or a window cut short by the end of the
    // file, is read from the file as it stands: the same bytes give the same result.
    {
        unsigned char vchWindow[TX_READ_WINDOW];
        const size_t nRead = fread(vchWindow, 1, sizeof(vchWindow), file);
        CDataStream ss(vchWindow, vchWindow + nRead, SERTYPE_DISK, CLIENT_VERSION_NUMBER);
        try {
            ss >> tx;
            return true;
        } catch (const std::exception&) {
        }
        clearerr(file);
        if (fseek(file, pos.nTxPos, SEEK_SET) != 0)
            return LogFailure("CTransaction::ReadFromDisk() : fseek failed");
    }
    CAutoFile filein(file, SERTYPE_DISK, CLIENT_VERSION_NUMBER);
    bool fRead = true;
    try {
        filein >> tx;
    } catch (const std::exception&) {
        fRead = false;
    } catch (...) {
        filein.release();
        throw;
    }
    filein.release();
    if (!fRead)
        return LogFailure("%s() : deserialize or I/O error",
                          "bool CTransaction::ReadFromDisk(CDiskTxPos, FILE**)");
    return true;
}

}  // namespace

bool CTransaction::ReadFromDisk(const CDiskTxPos& pos, FILE** pfileRet)
{
    // The file is never handed out: every caller wants it closed again.
    if (pfileRet) *pfileRet = nullptr;
    CAutoFile filein(OpenBlockFile(pos.nFile, 0, "rb"), SERTYPE_DISK, CLIENT_VERSION_NUMBER);
    return ReadTxFromOpenFile(filein.Get(), pos, *this);
}

bool CTransaction::ReadFromDisk(CBlockFileReader& files, const CDiskTxPos& pos)
{
    return ReadTxFromOpenFile(files.Get(pos.nFile), pos, *this);
}

bool CBlockFileReader::ReadTransaction(const CDiskTxPos& pos, CTransaction& tx)
{
    if (!fKeep) return tx.ReadFromDisk(*this, pos);
    const auto key = std::make_tuple(pos.nFile, pos.nBlockPos, pos.nTxPos);
    auto it = mapKept.find(key);
    if (it == mapKept.end()) {
        CKept kept{CTransaction(), 0};
        if (!kept.tx.ReadFromDisk(*this, pos)) return false;
        // Every spender checks the hash of what it spends: computed here once for all copies.
        kept.tx.CacheHash();
        it = mapKept.emplace(key, std::move(kept)).first;
        it->second.tx.CacheHashFrom(kept.tx);
    } else if (it->second.nReadsLeft == 1) {
        tx = std::move(it->second.tx);
        tx.CacheHashFrom(it->second.tx);
        mapKept.erase(it);
        return true;
    } else if (it->second.nReadsLeft > 1) {
        it->second.nReadsLeft--;
    }
    tx = it->second.tx;
    tx.CacheHashFrom(it->second.tx);
    return true;
}

void CBlockFileReader::Keep(const CDiskTxPos& pos, CTransaction&& tx, int nReads)
{
    if (!fKeep) return;
    CKept& kept = mapKept[std::make_tuple(pos.nFile, pos.nBlockPos, pos.nTxPos)];
    kept = CKept{std::move(tx), std::max(nReads, 0)};
    kept.tx.CacheHashFrom(tx);
}
