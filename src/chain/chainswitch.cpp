#include "chain/chainswitch.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "chain/alert.h"
#include "chain/block.h"
#include "chain/chainindex.h"
#include "chain/checkpoints.h"
#include "chain/checkqueue.h"
#include "chain/main.h"
#include "chain/reward.h"
#include "chain/txdb.h"
#include "chain/txmempool.h"
#include "script/transaction.h"
#include "util/datadir.h"
#include "util/debuglog.h"
#include "util/options.h"
#include "util/serialize.h"
#include "util/thread.h"
#include "util/timedata.h"
#include "util/ui_interface.h"

namespace {

/** Pay-to-script-hash inputs are evaluated strictly in blocks from this time on; the rule
 *  against re-using a transaction hash applies to blocks after it. */
const int64_t STRICT_PAY_TO_SCRIPT_HASH_TIME = 1349049600;
const unsigned int MAX_BLOCK_SIGOPS = 20000;

std::string ShortHash(const uint256& hash)
{
    return hash.ToString().substr(0, 20);
}

/** Whether the index record of hashA comes before that of hashB in the file, whose keys are
 *  compared byte by byte: ("tx", hash) serializes the hash's bytes as they lie in memory. */
bool IsBeforeInIndex(const uint256& hashA, const uint256& hashB)
{
    return std::memcmp(hashA.begin(), hashB.begin(), hashA.size()) < 0;
}

/** Spent transactions read from the block files by one checker at a time when a connect reads
 *  ahead. */
const size_t READ_AHEAD_CHUNK = 16;

/** Reads ahead what connecting block will read of the transaction index and the block files: the
 *  records of its transactions (for the unique-hash rule) and of the transactions its inputs
 *  spend, through the connect's own handle and transaction, into mapRead; then, on the checker
 *  threads, those spent transactions, into files, each kept for as many reads as the block has
 *  spenders of it. A read that fails is left out, so that the connect reads it again and reports
 *  it as before; what reading ahead logs is dropped.
 *
 *  The record of a transaction of the block that the block does not spend is looked up by
 *  writing it: the write that stores it only where none is stored tells whether one was, and
 *  saves the look-up that the connect's own write would make again. What was written so goes to
 *  mapWritten, for the connect to leave alone when it writes the same; a block that fails is
 *  undone with the database transaction, as every other write of its connect. */
void ReadAheadForConnect(const CBlock& block, const CChainIndexEntry* pindex, bool fEnforceUniqueHash,
                         CTxDB& txdb, CScriptCheckBatch& batch, TxIndexReadMap& mapRead,
                         CBlockFileReader& files, PendingTxIndexMap& mapWritten)
{
    struct CItem
    {
        uint256 hash;
        int nSpenders = 0;
        size_t nLastSpender = SIZE_MAX;
        size_t nTx = SIZE_MAX;  // the transaction of the block with this hash, if any
        bool fRead = false;
        CTxIndexRead read;
        bool fTxRead = false;
        CTransaction tx;
    };
    std::vector<CItem> vItems;
    std::unordered_map<uint256, size_t, CTxHashHasher> mapItems;
    auto Want = [&](const uint256& hash, size_t nTx, bool fSpent) {
        auto inserted = mapItems.emplace(hash, vItems.size());
        if (inserted.second) {
            vItems.emplace_back();
            vItems.back().hash = hash;
        }
        CItem& item = vItems[inserted.first->second];
        if (!fSpent) {
            item.nTx = nTx;
        } else if (item.nLastSpender != nTx) {
            item.nSpenders++;
            item.nLastSpender = nTx;
        }
    };
    // Where each transaction lies in the block file, as the connect records it.
    std::vector<uint32_t> vTxPos(block.vtx.size());
    uint32_t nTxPos = pindex->nBlockPos + BLOCK_HEADER_SIZE + GetCompactSizeLength(block.vtx.size());
    for (size_t i = 0; i < block.vtx.size(); i++) {
        const CTransaction& tx = block.vtx[i];
        vTxPos[i] = nTxPos;
        nTxPos += static_cast<uint32_t>(SerializedSize(tx));
        if (fEnforceUniqueHash) Want(tx.GetHash(), i, false);
        if (tx.IsCoinbaseTx()) continue;
        for (const CTxIn& txin : tx.vin)
            Want(txin.prevout.hash, i, true);
    }

    // The index is read here, through the connect's own transaction: the library serialises
    // readers of one file, so reading it on several threads only adds waiting. In key order, each
    // look-up finds the pages of the one before in the processor's caches. Most transactions
    // of a block are new: for them a test for the key, which copies nothing, is enough.
    std::vector<size_t> vOrder(vItems.size());
    for (size_t i = 0; i < vOrder.size(); i++)
        vOrder[i] = i;
    std::sort(vOrder.begin(), vOrder.end(),
              [&](size_t a, size_t b) { return IsBeforeInIndex(vItems[a].hash, vItems[b].hash); });
    std::vector<size_t> vTxReads;
    for (size_t i : vOrder) {
        CItem& item = vItems[i];
        try {
            const CTxSpendIndex txindexNew =
                item.nSpenders == 0
                    ? CTxSpendIndex(CDiskTxPos(pindex->nFile, pindex->nBlockPos, vTxPos[item.nTx]),
                                    static_cast<unsigned int>(block.vtx[item.nTx].vout.size()))
                    : CTxSpendIndex();
            if (item.nSpenders == 0 && txdb.AddTxIndex(item.hash, txindexNew)) {
                item.read.fFound = false;
                item.read.txindex.SetNull();
                mapWritten.emplace(item.hash, txindexNew);
            } else {
                item.read.fFound = txdb.ReadTxIndex(item.hash, item.read.txindex);
            }
            item.fRead = true;
        } catch (...) {
            continue;  // the connect reads it again itself
        }
        if (item.read.fFound && item.nSpenders > 0) vTxReads.push_back(i);
    }

    batch.RunAlongside(vTxReads.size(), READ_AHEAD_CHUNK, [&](size_t nBegin, size_t nEnd) {
        CDebugLogCapture captureDropped;
        CBlockFileReader filesOwn;
        for (size_t i = nBegin; i < nEnd; i++) {
            CItem& item = vItems[vTxReads[i]];
            try {
                item.fTxRead = item.tx.ReadFromDisk(filesOwn, item.read.txindex.posTx);
                if (item.fTxRead) item.tx.CacheHash();
            } catch (...) {
            }
        }
    });

    mapRead.reserve(vItems.size());
    for (CItem& item : vItems) {
        if (!item.fRead) continue;
        if (item.fTxRead) files.Keep(item.read.txindex.posTx, std::move(item.tx), item.nSpenders);
        mapRead.emplace(item.hash, std::move(item.read));
    }
}

/** Lets a connect's handle answer from the records read ahead for as long as it is in scope. */
class CReadAheadInUse
{
public:
    CReadAheadInUse(CTxDB& txdbIn, const TxIndexReadMap& mapRead) : txdb(txdbIn)
    {
        txdb.UseReadAhead(&mapRead);
    }
    ~CReadAheadInUse() { txdb.UseReadAhead(nullptr); }
    CReadAheadInUse(const CReadAheadInUse&) = delete;
    CReadAheadInUse& operator=(const CReadAheadInUse&) = delete;

private:
    CTxDB& txdb;
};

// The wallets hear of a block's transactions only once the database transaction that connected
// it has committed: a wallet that recorded them before an abort would show payments the chain
// does not hold.
void PassBlockToWallets(const CBlock& block)
{
    for (const CTransaction& tx : block.vtx)
        PassTransactionToWallets(tx, &block, true);
}

// A transaction that now sits in the chain makes every pool transaction that spends one of the
// same outputs invalid for good; without this they would stay in the pool and be relayed and
// mined against a chain that can never accept them.
void RemoveFromPoolWithConflicts(const std::vector<CTransaction>& vtx)
{
    for (const CTransaction& tx : vtx) {
        mempool.RemoveTransaction(tx);
        mempool.RemoveConflicts(tx);
    }
}

// A coinbase exists only in its own block: once that block is disconnected, and unless the new
// branch holds the very same transaction, nothing can ever spend it. A transaction of the old
// branch that spends such a coinbase, directly or through others of the old branch, can never be
// confirmed, yet offered back to the pool unchecked it would stay there and go into every block
// template.
/** Splits the transactions of the disconnected blocks (newest block first) into those to offer
 *  back to the pool (vResurrect, newest block first, each block in order) and those that can
 *  never be valid again (vLost: the coinbases the new branch lacks, their spenders in the old
 *  branch and the spenders of those). */
void SortOutDisconnected(const std::vector<CBlock>& vblockDisconnected,
                         const std::vector<CBlock>& vblockConnected, std::vector<CTransaction>& vResurrect,
                         std::vector<CTransaction>& vLost)
{
    std::set<uint256> setConnected;
    for (const CBlock& block : vblockConnected)
        for (const CTransaction& tx : block.vtx)
            setConnected.insert(tx.GetHash());

    std::set<uint256> setLost;
    for (const CBlock& block : vblockDisconnected)
        if (!block.vtx.empty() && !setConnected.count(block.vtx[0].GetHash())) {
            setLost.insert(block.vtx[0].GetHash());
            vLost.push_back(block.vtx[0]);
        }
    // Oldest block first, so that every transaction is judged after the ones it spends.
    for (auto it = vblockDisconnected.rbegin(); it != vblockDisconnected.rend(); ++it)
        for (const CTransaction& tx : it->vtx) {
            if (tx.IsCoinbaseTx()) continue;
            for (const CTxIn& txin : tx.vin)
                if (setLost.count(txin.prevout.hash)) {
                    const uint256 hashTx = tx.GetHash();
                    WriteDebugLog(
                        "REORGANIZE: dropping %s, it depends on a coinbase of a disconnected block\n",
                        ShortHash(hashTx).c_str());
                    setLost.insert(hashTx);
                    vLost.push_back(tx);
                    break;
                }
        }

    for (const CBlock& block : vblockDisconnected)
        for (const CTransaction& tx : block.vtx)
            if (!tx.IsCoinbaseTx() && !setLost.count(tx.GetHash())) vResurrect.push_back(tx);
}

// The block of a best-chain entry that is to be disconnected: its transactions must be exactly
// those the entry's merkle root binds, since their spends are undone by what they say. When the
// stored header no longer reads back (the start-up check found it damaged and moves the chain
// back below it), the transactions are still used with the header taken from the entry: without
// them the chain could never move off the block.
bool ReadBlockToDisconnect(CBlock& block, const CChainIndexEntry* pindex)
{
    if (block.ReadFromDisk(pindex)) {
        if (block.FillMerkleTree() == pindex->hashMerkleRoot) return true;
        return LogFailure(
            "Reorganize() : the transactions of block %s are damaged, its spends cannot be undone",
            ShortHash(pindex->GetBlockHash()).c_str());
    }

    block.SetNull();
    CAutoFile filein(OpenBlockFile(pindex->nFile, pindex->nBlockPos, "rb"), SERTYPE_DISK,
                     CLIENT_VERSION_NUMBER);
    if (filein.IsNull()) return false;
    try {
        filein >> block;
    } catch (const std::exception&) {
        return false;
    }
    if (block.vtx.empty() || block.FillMerkleTree() != pindex->hashMerkleRoot) return false;
    std::vector<CTransaction> vtx;
    vtx.swap(block.vtx);
    block.ReadFromDisk(pindex, false);
    block.vtx.swap(vtx);
    block.FillMerkleTree();
    WriteDebugLog("Reorganize() : block %s has a damaged header, disconnecting it by its transactions\n",
                  ShortHash(pindex->GetBlockHash()).c_str());
    return true;
}

void SetBestChainGlobals(CChainIndexEntry* pindex)
{
    hashBestChain = pindex->GetBlockHash();
    pindexBestChain = pindex;
    nBestHeight = pindex->nBlockHeight;
    bnBestTotalWork = pindex->bnTotalWork;
    ForgetChainWarningState();
}

void RunBlockNotify(const std::string& strTemplate, const uint256& hashBlock)
{
    std::string strCommand = strTemplate;
    const std::string strHash = hashBlock.GetHex();
    for (size_t nPos = strCommand.find("%s"); nPos != std::string::npos;
         nPos = strCommand.find("%s", nPos + strHash.size()))
        strCommand.replace(nPos, 2, strHash);
    StartDetachedThread([strCommand]() { runCommand(strCommand); });
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Connecting and disconnecting blocks
// ---------------------------------------------------------------------------------------------

bool CBlock::ConnectBlock(CTxDB& txdb, CChainIndexEntry* pindex)
{
    if (!fCheckBlockPassed.value && !CheckBlock()) return false;

    const bool fStrictPayToScriptHash = pindex->GetBlockTime() >= STRICT_PAY_TO_SCRIPT_HASH_TIME;
    const bool fEnforceUniqueHash = pindex->GetBlockTime() > STRICT_PAY_TO_SCRIPT_HASH_TIME;

    PendingTxIndexMap mapPending;
    int64_t nFees = 0;
    CBlockFileReader files(true);

    // With checker threads the signatures are checked beside the transaction walk, which goes on
    // as if they had passed; the batch then names the first failure in block order. A failure of
    // the walk itself counts only when no signature before it failed: its log lines are held
    // back by the batch, and its points are taken back when a signature failure comes first.
    std::optional<CScriptCheckBatch> batch;
    if (GetScriptCheckThreads() > 0) batch.emplace();
    TxIndexReadMap mapReadAhead;
    PendingTxIndexMap mapWrittenAhead;
    if (batch)
        ReadAheadForConnect(*this, pindex, fEnforceUniqueHash, txdb, *batch, mapReadAhead, files,
                            mapWrittenAhead);
    CReadAheadInUse readahead(txdb, mapReadAhead);
    CConnectStep step;
    const bool fConnected = ConnectTransactions(txdb, pindex, fStrictPayToScriptHash, fEnforceUniqueHash,
                                                mapPending, nFees, files, batch ? &*batch : nullptr, step);

    // The index records go to the database transaction at once, while the checker threads finish
    // the block's signatures: when one of them failed, every caller aborts the transaction with
    // what was written, and the signature failure is reported, as if nothing had been written.
    auto WritePending = [&]() {
        std::vector<PendingTxIndexMap::const_iterator> vOrder;
        vOrder.reserve(mapPending.size());
        for (auto it = mapPending.cbegin(); it != mapPending.cend(); ++it)
            vOrder.push_back(it);
        std::sort(vOrder.begin(), vOrder.end(),
                  [](PendingTxIndexMap::const_iterator a, PendingTxIndexMap::const_iterator b) {
                      return IsBeforeInIndex(a->first, b->first);
                  });
        for (PendingTxIndexMap::const_iterator it : vOrder) {
            auto itWritten = mapWrittenAhead.find(it->first);
            if (itWritten != mapWrittenAhead.end() && itWritten->second == it->second) continue;
            if (!txdb.UpdateTxIndex(it->first, it->second)) return false;
        }
        return true;
    };
    std::optional<bool> fWritten;
    if (batch && fConnected && !batch->HasFailed()) fWritten = WritePending();
    if (batch) {
        const CScriptCheckFailure failure = batch->Finish();
        if (failure.ptxTo) {
            if (!fConnected) {
                nMisbehaviorScore = step.nBlockScoreBefore;
                vtx[step.nTx].nMisbehaviorScore = step.nTxScoreBefore;
            }
            return ReportScriptCheckFailure(*failure.ptxTo, failure.nResult);
        }
    }
    if (!fConnected) return false;
    if (!fWritten.has_value()) fWritten = WritePending();
    if (!*fWritten) return LogFailure("ConnectBlock() : UpdateTxIndex failed");

    const uint256 hashPrev = pindex->pprev ? pindex->pprev->GetBlockHash() : uint256();
    if (vtx[0].GetValueOut() > ComputeBlockReward(pindex->nBlockHeight, nFees, hashPrev)) return false;

    if (pindex->pprev) {
        CDiskChainIndexEntry blockindexPrev(pindex->pprev);
        blockindexPrev.hashNextBlock = pindex->GetBlockHash();
        if (!txdb.WriteBlockIndex(blockindexPrev))
            return LogFailure("ConnectBlock() : WriteBlockIndex failed");
    }
    return true;
}

bool CBlock::ConnectTransactions(CTxDB& txdb, CChainIndexEntry* pindex, bool fStrictPayToScriptHash,
                                 bool fEnforceUniqueHash, PendingTxIndexMap& mapPending, int64_t& nFees,
                                 CBlockFileReader& files, CScriptCheckBatch* pbatch, CConnectStep& step)
{
    uint32_t nTxPos = pindex->nBlockPos + BLOCK_HEADER_SIZE + GetCompactSizeLength(vtx.size());
    unsigned int nSigOps = 0;

    for (size_t i = 0; i < vtx.size(); i++) {
        CTransaction& tx = vtx[i];
        step.nTx = i;
        step.nTxScoreBefore = tx.nMisbehaviorScore;
        step.nBlockScoreBefore = nMisbehaviorScore;
        // Once a queued signature has failed, nothing later in the block can change the outcome.
        if (pbatch && pbatch->HasFailed()) return true;

        const uint256 hashTx = tx.GetHash();

        if (fEnforceUniqueHash) {
            CTxSpendIndex txindexOld;
            if (txdb.ReadTxIndex(hashTx, txindexOld))
                for (const CDiskTxPos& pos : txindexOld.vSpent)
                    if (pos.IsNull()) return false;
        }

        nSigOps += tx.CountSigOps();
        if (nSigOps > MAX_BLOCK_SIGOPS) {
            nMisbehaviorScore += 100;
            return LogFailure("ConnectBlock() : too many sigops");
        }

        const CDiskTxPos posThisTx(pindex->nFile, pindex->nBlockPos, nTxPos);
        nTxPos += static_cast<uint32_t>(SerializedSize(tx));

        if (!tx.IsCoinbaseTx()) {
            PrevTxMap mapInputs;
            bool fInvalid;
            if (!tx.FetchInputs(txdb, mapPending, true, false, mapInputs, fInvalid, &files)) return false;

            if (fStrictPayToScriptHash) {
                nSigOps += tx.CountScriptHashSigOps(mapInputs);
                if (nSigOps > MAX_BLOCK_SIGOPS) {
                    nMisbehaviorScore += 100;
                    return LogFailure("ConnectBlock() : too many sigops");
                }
            }

            const int64_t nValueIn = tx.SumInputValues(mapInputs);
            const int64_t nValueOut = tx.GetValueOut();
            if (!tx.ConnectInputs(std::move(mapInputs), mapPending, posThisTx, pindex, true, false,
                                  fStrictPayToScriptHash, pbatch))
                return false;
            nFees += nValueIn - nValueOut;
        }

        mapPending[hashTx] = CTxSpendIndex(posThisTx, tx.vout.size());
    }
    return true;
}

bool CTransaction::DisconnectInputs(CTxDB& txdb)
{
    if (!IsCoinbaseTx()) {
        for (const CTxIn& txin : vin) {
            const COutPoint& prevout = txin.prevout;
            CTxSpendIndex txindex;
            if (!txdb.ReadTxIndex(prevout.hash, txindex))
                return LogFailure("DisconnectInputs() : ReadTxIndex failed");
            if (prevout.n >= txindex.vSpent.size())
                return LogFailure("DisconnectInputs() : prevout.n out of range");
            txindex.vSpent[prevout.n].SetNull();
            if (!txdb.UpdateTxIndex(prevout.hash, txindex))
                return LogFailure("DisconnectInputs() : UpdateTxIndex failed");
        }
    }

    // Missing when an identical transaction was disconnected before this one.
    txdb.RemoveTxIndex(*this);
    return true;
}

bool CBlock::DisconnectBlock(CTxDB& txdb, CChainIndexEntry* pindex)
{
    for (auto it = vtx.rbegin(); it != vtx.rend(); ++it)
        if (!it->DisconnectInputs(txdb)) return false;

    if (pindex->pprev) {
        CDiskChainIndexEntry blockindexPrev(pindex->pprev);
        blockindexPrev.hashNextBlock.SetNull();
        if (!txdb.WriteBlockIndex(blockindexPrev))
            return LogFailure("DisconnectBlock() : WriteBlockIndex failed");
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// Moving the best chain
// ---------------------------------------------------------------------------------------------

bool Reorganize(CTxDB& txdb, CChainIndexEntry* pindexNew)
{
    WriteDebugLog("REORGANIZE\n");

    CChainIndexEntry* pfork = pindexBestChain;
    CChainIndexEntry* plonger = pindexNew;
    while (pfork != plonger) {
        while (plonger->nBlockHeight > pfork->nBlockHeight)
            if (!(plonger = plonger->pprev)) return LogFailure("Reorganize() : plonger->pprev is null");
        if (pfork == plonger) break;
        if (!(pfork = pfork->pprev)) return LogFailure("Reorganize() : pfork->pprev is null");
    }

    std::vector<CChainIndexEntry*> vDisconnect;
    for (CChainIndexEntry* pindex = pindexBestChain; pindex != pfork; pindex = pindex->pprev)
        vDisconnect.push_back(pindex);
    std::vector<CChainIndexEntry*> vConnect;
    for (CChainIndexEntry* pindex = pindexNew; pindex != pfork; pindex = pindex->pprev)
        vConnect.push_back(pindex);
    std::reverse(vConnect.begin(), vConnect.end());

    WriteDebugLog("REORGANIZE: Disconnect %i blocks; %s..%s\n", static_cast<int>(vDisconnect.size()),
                  ShortHash(pfork->GetBlockHash()).c_str(),
                  ShortHash(pindexBestChain->GetBlockHash()).c_str());
    WriteDebugLog("REORGANIZE: Connect %i blocks; %s..%s\n", static_cast<int>(vConnect.size()),
                  ShortHash(pfork->GetBlockHash()).c_str(), ShortHash(pindexNew->GetBlockHash()).c_str());

    std::vector<CBlock> vblockDisconnected;
    vblockDisconnected.reserve(vDisconnect.size());
    for (CChainIndexEntry* pindex : vDisconnect) {
        vblockDisconnected.emplace_back();
        CBlock& block = vblockDisconnected.back();
        if (!ReadBlockToDisconnect(block, pindex))
            return LogFailure("Reorganize() : ReadFromDisk for disconnect failed");
        // Blocks read here are only read: their transactions' hashes are computed once.
        block.CacheTransactionHashes();
        if (!block.DisconnectBlock(txdb, pindex))
            return LogFailure("Reorganize() : DisconnectBlock %s failed",
                              ShortHash(pindex->GetBlockHash()).c_str());
    }

    std::vector<CBlock> vblockConnected;
    vblockConnected.reserve(vConnect.size());
    for (CChainIndexEntry* pindex : vConnect) {
        vblockConnected.emplace_back();
        CBlock& block = vblockConnected.back();
        if (!block.ReadFromDisk(pindex)) return LogFailure("Reorganize() : ReadFromDisk for connect failed");
        block.CacheTransactionHashes();
        if (!block.ConnectBlock(txdb, pindex))
            return LogFailure("Reorganize() : ConnectBlock %s failed",
                              ShortHash(pindex->GetBlockHash()).c_str());
    }

    if (!txdb.WriteHashBestChain(pindexNew->GetBlockHash()))
        return LogFailure("Reorganize() : WriteHashBestChain failed");
    if (!txdb.TxnCommit()) return LogFailure("Reorganize() : TxnCommit failed");

    for (CChainIndexEntry* pindex : vDisconnect)
        if (pindex->pprev) pindex->pprev->psuccessor = nullptr;
    for (CChainIndexEntry* pindex : vConnect)
        if (pindex->pprev) pindex->pprev->psuccessor = pindex;

    for (const CBlock& block : vblockConnected)
        PassBlockToWallets(block);

    std::vector<CTransaction> vResurrect, vLost;
    SortOutDisconnected(vblockDisconnected, vblockConnected, vResurrect, vLost);
    for (CTransaction& tx : vResurrect)
        tx.SubmitToMemoryPool(txdb, false);
    for (const CTransaction& tx : vLost)
        mempool.RemoveWithDescendants(tx);
    for (const CBlock& block : vblockConnected)
        RemoveFromPoolWithConflicts(block.vtx);

    WriteDebugLog("REORGANIZE: done\n");
    return true;
}

bool CBlock::SetBestChainInner(CTxDB& txdb, CChainIndexEntry* pindexNew)
{
    const uint256 hash = GetHash();

    if (!ConnectBlock(txdb, pindexNew) || !txdb.WriteHashBestChain(hash)) {
        txdb.TxnCancel();
        InvalidChainFound(pindexNew);
        return false;
    }
    if (!txdb.TxnCommit()) return LogFailure("SetBestChain() : TxnCommit failed");

    if (pindexNew->pprev) pindexNew->pprev->psuccessor = pindexNew;
    PassBlockToWallets(*this);
    RemoveFromPoolWithConflicts(vtx);
    return true;
}

bool CBlock::SetBestChain(CTxDB& txdb, CChainIndexEntry* pindexNew)
{
    const uint256 hash = GetHash();

    if (!txdb.TxnBegin()) return LogFailure("SetBestChain() : TxnBegin failed");

    if (pindexGenesisEntry == nullptr && hash == hashGenesisBlock) {
        txdb.WriteHashBestChain(hash);
        if (!txdb.TxnCommit()) return LogFailure("SetBestChain() : TxnCommit failed");
        pindexGenesisEntry = pindexNew;
        SetBestChainGlobals(pindexNew);
    } else if (hashPrevBlock == hashBestChain) {
        if (!SetBestChainInner(txdb, pindexNew))
            return LogFailure("SetBestChain() : SetBestChainInner failed");
        SetBestChainGlobals(pindexNew);
    } else {
        if (pindexBestChain == nullptr) {
            txdb.TxnCancel();
            return LogFailure("SetBestChain() : no best chain to switch from");
        }

        // Only the oldest block of the new branch whose chain already has more work is switched to
        // in the one large transaction; the blocks above it follow one transaction each.
        CChainIndexEntry* pindexIntermediate = pindexNew;
        std::vector<CChainIndexEntry*> vpindexPostponed;
        while (pindexIntermediate->pprev &&
               pindexIntermediate->pprev->bnTotalWork > pindexBestChain->bnTotalWork) {
            vpindexPostponed.push_back(pindexIntermediate);
            pindexIntermediate = pindexIntermediate->pprev;
        }
        if (!vpindexPostponed.empty())
            WriteDebugLog("Postponing %i reconnects\n", static_cast<int>(vpindexPostponed.size()));

        if (!Reorganize(txdb, pindexIntermediate)) {
            txdb.TxnCancel();
            InvalidChainFound(pindexNew);
            return LogFailure("SetBestChain() : Reorganize failed");
        }
        // The globals follow each block actually connected, so that a reconnect that stops early
        // leaves them describing the chain whose transactions are in the index.
        SetBestChainGlobals(pindexIntermediate);

        for (auto it = vpindexPostponed.rbegin(); it != vpindexPostponed.rend(); ++it) {
            CChainIndexEntry* pindex = *it;
            CBlock block;
            if (!block.ReadFromDisk(pindex)) {
                WriteDebugLog("SetBestChain() : ReadFromDisk failed\n");
                break;
            }
            block.CacheTransactionHashes();
            if (!txdb.TxnBegin()) {
                WriteDebugLog("SetBestChain() : TxnBegin 2 failed\n");
                break;
            }
            if (!block.SetBestChainInner(txdb, pindex)) break;
            SetBestChainGlobals(pindex);
        }
    }

    const bool fInitialSync = IsInitialBlockSync();
    if (!fInitialSync) {
        const CChainLocator locator(pindexBestChain);
        for (CRegisteredWallet* pwallet : setpwalletRegistered)
            pwallet->StoreBestBlock(locator);
    }

    nBestTipReceivedTime = GetUnixTime();
    nMempoolUpdateCount++;
    WriteDebugLog("SetBestChain: new best=%s  height=%d  work=%s  date=%s\n",
                  ShortHash(hashBestChain).c_str(), nBestHeight, bnBestTotalWork.ToString().c_str(),
                  FormatUtcTime(pindexBestChain->GetBlockTime()).c_str());

    if (!fInitialSync) {
        int nUpgraded = 0;
        const CChainIndexEntry* pindex = pindexBestChain;
        for (int i = 0; i < 100 && pindex != nullptr; i++, pindex = pindex->pprev)
            if (pindex->nVersion > 1) nUpgraded++;
        if (nUpgraded > 0)
            WriteDebugLog("SetBestChain: %d of last 100 blocks above version %d\n", nUpgraded, 1);
    }

    const std::string strBlockNotify = ReadStringArg("-blocknotify", "");
    if (!fInitialSync && !strBlockNotify.empty()) RunBlockNotify(strBlockNotify, hashBestChain);

    return true;
}

void InvalidChainFound(CChainIndexEntry* pindexNew)
{
    if (pindexNew->bnTotalWork > bnBestInvalidWork) {
        bnBestInvalidWork = pindexNew->bnTotalWork;
        ForgetChainWarningState();
        CTxDB("r+").StoreBestInvalidWork(bnBestInvalidWork);
        uiSignalHub.NotifyChainChanged();
    }
    WriteDebugLog("InvalidChainFound: invalid block=%s  height=%d  work=%s  date=%s\n",
                  ShortHash(pindexNew->GetBlockHash()).c_str(), pindexNew->nBlockHeight,
                  pindexNew->bnTotalWork.ToString().c_str(),
                  FormatUtcTime(pindexNew->GetBlockTime()).c_str());

    if (pindexBestChain == nullptr) return;
    WriteDebugLog("InvalidChainFound:  current best=%s  height=%d  work=%s  date=%s\n",
                  ShortHash(hashBestChain).c_str(), nBestHeight, bnBestTotalWork.ToString().c_str(),
                  FormatUtcTime(pindexBestChain->GetBlockTime()).c_str());
    if (bnBestInvalidWork > bnBestTotalWork + pindexBestChain->ComputeWork() * CBigNum(6))
        WriteDebugLog(
            "InvalidChainFound: WARNING: Displayed transactions may not be correct!  You may need to "
            "upgrade, or other nodes may need to upgrade.\n");
}
