// How transactions enter the wallet and stay current: from the chain and the memory pool, from a
// rescan of the best chain, from the wallet's own payments; the marking of spent outputs, the
// re-check of unconfirmed transactions at start-up, the best-block record and the ownership tests
// of single inputs and outputs.
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "chain/block.h"
#include "chain/chainindex.h"
#include "chain/main.h"
#include "chain/txdb.h"
#include "chain/txmempool.h"
#include "script/standard.h"
#include "util/debuglog.h"
#include "util/textformat.h"
#include "util/timedata.h"
#include "wallet/wallet.h"

namespace {

std::string ShortTxHash(const uint256& hash)
{
    return hash.ToString().substr(0, 10);
}

/** The log line of a coin found spent: pszWho, the transaction's credit and its hash. */
void LogSpentCoin(const char* pszWho, const CWalletTx& wtx)
{
    WriteDebugLog("%s found spent coin %sQR %s\n", pszWho, FormatCoinAmount(wtx.GetCredit()).c_str(),
                  wtx.GetHash().ToString().c_str());
}

/** Whether one of tx's inputs spends an output that the chain spends already (tx itself is not
 *  in the chain) or that exists neither in the chain nor in the pool. REQUIRES: cs_main. */
bool HasUnavailableInput(CTxDB& txdb, const CTransaction& tx)
{
    for (const CTxIn& txin : tx.vin) {
        const COutPoint& prevout = txin.prevout;
        {
            LOCK(mempool.cs);
            auto mi = mempool.mapPooledTx.find(prevout.hash);
            if (mi != mempool.mapPooledTx.end()) {
                if (prevout.n >= mi->second.vout.size()) return true;
                continue;
            }
        }
        CTxSpendIndex txindex;
        if (!txdb.ReadTxIndex(prevout.hash, txindex) || prevout.n >= txindex.vSpent.size() ||
            !txindex.vSpent[prevout.n].IsNull())
            return true;
    }
    return false;
}

/** Offers the wallet's transactions that are in no block to the pool with its full checks, again
 *  and again while one more gets in: one may spend another of them that comes later in hash
 *  order. What the pool refuses stays in the wallet. REQUIRES: cs_main. */
void ResubmitUnconfirmed(CTxDB& txdb, std::vector<CWalletTx*>& vUnconfirmed)
{
    bool fProgress = true;
    while (fProgress && !vUnconfirmed.empty()) {
        fProgress = false;
        for (auto it = vUnconfirmed.begin(); it != vUnconfirmed.end();) {
            if ((*it)->SubmitWithSupportingTxs(txdb, true)) {
                fProgress = true;
                it = vUnconfirmed.erase(it);
            } else {
                ++it;
            }
        }
    }
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Ownership
// ---------------------------------------------------------------------------------------------

int64_t CWallet::GetDebit(const CTxIn& txin) const
{
    LOCK(cs_wallet);
    auto mi = mapWallet.find(txin.prevout.hash);
    if (mi == mapWallet.end()) return 0;
    const CWalletTx& prev = mi->second;
    if (txin.prevout.n >= prev.vout.size()) return 0;
    const CTxOut& txout = prev.vout[txin.prevout.n];
    return IsMine(txout) ? txout.nValue : 0;
}

bool CWallet::IsMine(const CTxIn& txin) const
{
    LOCK(cs_wallet);
    auto mi = mapWallet.find(txin.prevout.hash);
    if (mi == mapWallet.end()) return false;
    const CWalletTx& prev = mi->second;
    return txin.prevout.n < prev.vout.size() && IsMine(prev.vout[txin.prevout.n]);
}

bool CWallet::IsMine(const CTxOut& txout) const
{
    return KeyStoreOwnsScript(*this, txout.scriptPubKey);
}

bool CWallet::IsChangeOutput(const CTxOut& txout) const
{
    CAnyDestination dest;
    if (!FindScriptDestination(txout.scriptPubKey, dest) || !KeyStoreOwnsDestination(*this, dest))
        return false;
    LOCK(cs_wallet);
    return mapAddressBook.count(dest) == 0;
}

bool CWallet::IsInvolvingWallet(const CTransaction& tx) const
{
    LOCK(cs_wallet);
    if (mapWallet.count(tx.GetHash())) return true;
    for (const CTxOut& txout : tx.vout)
        if (txout.nValue >= nMinimumInput && IsMine(txout)) return true;
    return GetDebit(tx) > 0;
}

// ---------------------------------------------------------------------------------------------
// Adding and merging
// ---------------------------------------------------------------------------------------------

CWalletTx& CWallet::MergeIntoWallet(const CWalletTx& wtxIn, bool& fNewRet, bool& fUpdatedRet)
{
    const uint256 hash = wtxIn.GetHash();
    auto ret = mapWallet.insert(std::make_pair(hash, wtxIn));
    CWalletTx& wtx = ret.first->second;
    const bool fNew = ret.second;
    wtx.BindToWallet(this);

    bool fUpdated = false;
    if (fNew) {
        wtx.nReceivedTime = static_cast<uint32_t>(GetPeerCorrectedTime());
    } else {
        if (!wtxIn.hashBlock.IsNull() && wtxIn.hashBlock != wtx.hashBlock) {
            wtx.hashBlock = wtxIn.hashBlock;
            fUpdated = true;
        }
        if (wtxIn.nIndexInBlock != -1 &&
            (wtxIn.vMerkleBranch != wtx.vMerkleBranch || wtxIn.nIndexInBlock != wtx.nIndexInBlock)) {
            wtx.vMerkleBranch = wtxIn.vMerkleBranch;
            wtx.nIndexInBlock = wtxIn.nIndexInBlock;
            wtx.fBranchVerified = false;
            fUpdated = true;
        }
        if (wtxIn.fSentFromMe && !wtx.fSentFromMe) {
            wtx.fSentFromMe = true;
            fUpdated = true;
        }
        // Flags are only ever set by a merge: a copy that lacks one knows less, not better.
        const size_t nCommon = std::min(wtxIn.vSpentFlags.size(), wtx.vSpentFlags.size());
        for (size_t i = 0; i < nCommon; i++) {
            if (wtxIn.vSpentFlags[i] && !wtx.vSpentFlags[i]) {
                wtx.vSpentFlags[i] = 1;
                wtx.fAvailableCreditCacheValid = false;
                fUpdated = true;
            }
        }
    }

    WriteDebugLog("AddToWallet %s  %s%s\n", ShortTxHash(hash).c_str(), fNew ? "new" : "",
                  fUpdated ? "update" : "");
    fNewRet = fNew;
    fUpdatedRet = fUpdated;
    return wtx;
}

void CWallet::FinishAddingToWallet(CWalletTx& wtx, bool fNew)
{
    if (fRenewDefaultKeyOnReceipt) RenewDefaultKeyOnReceipt(wtx);
    WalletUpdateSpent(wtx);
    NotifyTransactionChanged(this, wtx.GetHash(), fNew ? CT_NEW : CT_UPDATED);
}

bool CWallet::AddToWallet(const CWalletTx& wtxIn)
{
    LOCK(cs_wallet);
    bool fNew = false;
    bool fUpdated = false;
    CWalletTx& wtx = MergeIntoWallet(wtxIn, fNew, fUpdated);
    if ((fNew || fUpdated) && !wtx.WriteToWalletFile()) return false;
    FinishAddingToWallet(wtx, fNew);
    return true;
}

void CWallet::RenewDefaultKeyOnReceipt(const CTransaction& tx)
{
    if (!vchDefaultPubKey.IsValid()) return;
    CScript scriptDefault;
    scriptDefault.AssignDestination(CAnyDestination(vchDefaultPubKey.GetKeyID()));
    for (const CTxOut& txout : tx.vout) {
        if (txout.scriptPubKey != scriptDefault) continue;
        CPublicKey pubkeyNew;
        if (!TakeKeyFromPool(pubkeyNew, false)) continue;
        // A default key that could not be written stays the old one, whose label is already set.
        if (StoreDefaultKey(pubkeyNew)) SetAddressBookEntry(CAnyDestination(vchDefaultPubKey.GetKeyID()), "");
    }
}

void CWallet::WalletUpdateSpent(const CTransaction& tx)
{
    LOCK(cs_wallet);
    for (const CTxIn& txin : tx.vin) {
        auto mi = mapWallet.find(txin.prevout.hash);
        if (mi == mapWallet.end()) continue;
        CWalletTx& wtxPrev = mi->second;
        if (wtxPrev.IsSpent(txin.prevout.n) || !IsMine(wtxPrev.vout[txin.prevout.n])) continue;
        LogSpentCoin("WalletUpdateSpent", wtxPrev);
        wtxPrev.MarkSpent(txin.prevout.n);
        wtxPrev.WriteToWalletFile();
        NotifyTransactionChanged(this, txin.prevout.hash, CT_UPDATED);
    }
}

bool CWallet::AddIfInvolvingWallet(const CTransaction& tx, const CBlock* pblock, bool fUpdate, bool)
{
    LOCK(cs_wallet);
    const bool fExisted = mapWallet.count(tx.GetHash()) != 0;
    if (fExisted && !fUpdate) {
        // A payment held already may have been written without its inputs' flags by an older
        // program, or by one that stopped between the writes: its coins are marked now.
        WalletUpdateSpent(tx);
        return false;
    }
    if (!fExisted && !IsInvolvingWallet(tx)) {
        WalletUpdateSpent(tx);
        return false;
    }
    CWalletTx wtx(this, tx);
    if (pblock) wtx.SetMerkleBranch(pblock);
    return AddToWallet(wtx);
}

bool CWallet::EraseTransaction(const uint256& hash)
{
    if (!fHasFile) return false;
    LOCK(cs_wallet);
    if (mapWallet.erase(hash) == 0) return true;
    CWalletDB walletdb(strFileName, "r+");
    return walletdb.EraseTxRecord(hash);
}

int CWallet::AddTransactionByHash(const uint256& hash)
{
    CTransaction tx;
    CTxDB txdb("r");
    if (!txdb.ReadTxFromDisk(COutPoint(hash, 0), tx)) return 0;
    return AddIfInvolvingWallet(tx, nullptr, true, false) ? 1 : 0;
}

bool CWallet::FindTransaction(const uint256& hash, CWalletTx& wtxRet) const
{
    LOCK(cs_wallet);
    auto mi = mapWallet.find(hash);
    if (mi == mapWallet.end()) return false;
    wtxRet = mi->second;
    return true;
}

// ---------------------------------------------------------------------------------------------
// Rescans and the start-up re-check
// ---------------------------------------------------------------------------------------------

int CWallet::RescanWallet(CChainIndexEntry* pindexStart, bool fUpdate)
{
    int nFound = 0;
    LOCK(cs_wallet);
    for (CChainIndexEntry* pindex = pindexStart; pindex != nullptr; pindex = pindex->psuccessor) {
        CBlock block;
        if (!block.ReadFromDisk(pindex, true)) {
            // A block that cannot be read is logged, not skipped silently: its payments stay
            // unknown until the next rescan.
            WriteDebugLog("RescanWallet() : cannot read block %s\n",
                          pindex->GetBlockHash().ToString().c_str());
            continue;
        }
        for (const CTransaction& tx : block.vtx)
            if (AddIfInvolvingWallet(tx, &block, fUpdate, false)) nFound++;
    }
    return nFound;
}

void CWallet::ReacceptWalletTransactions()
{
    CTxDB txdb("r");
    bool fRepeat = true;
    while (fRepeat) {
        LOCK(cs_wallet);
        fRepeat = false;
        std::vector<CDiskTxPos> vMissing;
        std::vector<CWalletTx*> vUnconfirmed;
        for (auto& item : mapWallet) {
            CWalletTx& wtx = item.second;
            if (wtx.IsCoinbaseTx() && wtx.IsSpent(0)) continue;

            CTxSpendIndex txindex;
            if (txdb.ReadTxIndex(wtx.GetHash(), txindex)) {
                if (txindex.vSpent.size() != wtx.vout.size()) {
                    WriteDebugLog(
                        "ERROR: ReacceptWalletTransactions() : txindex.vSpent.size() %d != "
                        "wtx.vout.size() %d\n",
                        static_cast<int>(txindex.vSpent.size()), static_cast<int>(wtx.vout.size()));
                    continue;
                }
                bool fMarked = false;
                for (unsigned int i = 0; i < txindex.vSpent.size(); i++) {
                    if (wtx.IsSpent(i) || txindex.vSpent[i].IsNull() || !IsMine(wtx.vout[i])) continue;
                    wtx.MarkSpent(i);
                    fMarked = true;
                    vMissing.push_back(txindex.vSpent[i]);
                }
                if (fMarked) {
                    LogSpentCoin("ReacceptWalletTransactions", wtx);
                    wtx.ClearCachedAmounts();
                    wtx.WriteToWalletFile();
                }
            } else if (!wtx.IsCoinbaseTx()) {
                vUnconfirmed.push_back(&wtx);
            }
        }
        // Through the pool's input checks: after a reorganisation a payment may have an input the
        // new chain spends otherwise, or one that no longer exists anywhere.
        ResubmitUnconfirmed(txdb, vUnconfirmed);
        // The spenders the index knows of are not in the wallet: find them in the blocks.
        if (!vMissing.empty() && RescanWallet(pindexGenesisEntry) > 0) fRepeat = true;
    }
}

void CWallet::ViewUnconfirmed(CUnconfirmedView& view) const
{
    view.setConflicted.clear();
    view.setReleased.clear();
    LOCK2(cs_main, cs_wallet);
    std::unique_ptr<CTxDB> ptxdb;
    // Own outputs spent by the wallet's unconfirmed transactions -> whether one that is not
    // conflicted is among the spenders.
    std::map<COutPoint, bool> mapSpentUnconfirmed;
    for (const auto& item : mapWallet) {
        const CWalletTx& wtx = item.second;
        if (wtx.IsCoinbaseTx() || wtx.GetConfirmationDepth() > 0) continue;
        bool fConflicted = false;
        // What the pool holds is valid against the chain: only the others need the index.
        if (!mempool.exists(item.first)) {
            if (!ptxdb) ptxdb.reset(new CTxDB("r"));
            fConflicted = !ptxdb->HasTxIndex(item.first) && HasUnavailableInput(*ptxdb, wtx);
        }
        if (fConflicted) view.setConflicted.insert(item.first);
        for (const CTxIn& txin : wtx.vin) {
            auto mi = mapWallet.find(txin.prevout.hash);
            if (mi == mapWallet.end() || txin.prevout.n >= mi->second.vout.size() ||
                !mi->second.IsSpent(txin.prevout.n))
                continue;
            bool& fLiveSpender = mapSpentUnconfirmed[txin.prevout];
            fLiveSpender = fLiveSpender || !fConflicted;
        }
    }
    for (const auto& item : mapSpentUnconfirmed) {
        const COutPoint& outpoint = item.first;
        // The outputs of a conflicted transaction are nobody's to spend.
        if (item.second || view.IsConflicted(outpoint.hash)) continue;
        {
            LOCK(mempool.cs);
            if (mempool.mapSpenders.count(outpoint)) continue;
        }
        if (!ptxdb) ptxdb.reset(new CTxDB("r"));
        CTxSpendIndex txindex;
        // A spend the chain holds stays spent, whoever made it.
        if (ptxdb->ReadTxIndex(outpoint.hash, txindex) &&
            (outpoint.n >= txindex.vSpent.size() || !txindex.vSpent[outpoint.n].IsNull()))
            continue;
        view.setReleased.insert(outpoint);
    }
}

// ---------------------------------------------------------------------------------------------
// Chain hooks
// ---------------------------------------------------------------------------------------------

void CWallet::PrintOwnBlockInfo(const CBlock& block)
{
    LOCK(cs_wallet);
    if (!block.vtx.empty()) {
        auto mi = mapWallet.find(block.vtx[0].GetHash());
        if (mi != mapWallet.end()) {
            const CWalletTx& wtx = mi->second;
            WriteDebugLog("    mine:  %d  %d  %lld", wtx.GetConfirmationDepth(), wtx.GetBlocksUntilMature(),
                          static_cast<long long>(wtx.GetCredit()));
        }
    }
    // The dump line was begun by the caller; without this the whole tree would be one line.
    WriteDebugLog("\n");
}
