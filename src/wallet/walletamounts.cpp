// What the wallet reads from its transactions: debit, credit, available credit and change (cached
// per transaction), the split into generated, received, sent and fee, the trust test for
// spending, the unconfirmed ancestors that travel with a new transaction, peer request counts,
// relaying and the periodic resend of transactions that have not reached a block.
#include <algorithm>
#include <set>
#include <stdexcept>
#include <vector>

#include "chain/main.h"
#include "chain/txdb.h"
#include "net/netrelay.h"
#include "net/protocol.h"
#include "script/standard.h"
#include "util/debuglog.h"
#include "util/random.h"
#include "util/timedata.h"
#include "wallet/wallet.h"

namespace {

/** Adds nValue to nSum, throwing strError when the sum leaves the money range. */
void AddInRange(int64_t& nSum, int64_t nValue, const char* pszError)
{
    nSum += nValue;
    // The caller's sum has already changed when this throws. That does no harm here because each
    // caller adds into a local variable, so the partial sum is dropped with it.
    if (!IsAmountInRange(nSum)) throw std::runtime_error(pszError);
}

// The resend timer is shared by every wallet of the process. REQUIRES: cs_main.
int64_t nNextResendTime = 0;
// Start time of the last resend that got past both the timer and the new-block test. At 0 it lets
// the first resend through.
int64_t nLastResendTime = 0;

}  // namespace

// Puts the timer back in its starting state, so the next ResendWalletTransactions() only picks a
// time and sends nothing.
void ResetResendTimer()
{
    LOCK(cs_main);
    nNextResendTime = 0;
    nLastResendTime = 0;
}

// ---------------------------------------------------------------------------------------------
// Whole-transaction sums
// ---------------------------------------------------------------------------------------------

int64_t CWallet::GetDebit(const CTransaction& tx) const
{
    int64_t nDebit = 0;
    for (const CTxIn& txin : tx.vin)
        AddInRange(nDebit, GetDebit(txin), "CWallet::GetDebit() : value out of range");
    return nDebit;
}

// Shared loop behind GetCredit and GetChange. The member pointer pfnCounts decides which outputs
// are added, and pszError names the calling sum in the exception.
int64_t CWallet::SumOutputs(const CTransaction& tx, bool (CWallet::*pfnCounts)(const CTxOut&) const,
                            const char* pszError) const
{
    int64_t nSum = 0;
    for (const CTxOut& txout : tx.vout) {
        // The range test comes before the ownership test, so one bad output makes the whole sum
        // throw even when it is not the wallet's.
        if (!IsAmountInRange(txout.nValue)) throw std::runtime_error(pszError);
        if ((this->*pfnCounts)(txout)) AddInRange(nSum, txout.nValue, pszError);
    }
    return nSum;
}

int64_t CWallet::GetCredit(const CTransaction& tx) const
{
    return SumOutputs(tx, &CWallet::IsMine, "CWallet::GetCredit() : value out of range");
}

int64_t CWallet::GetChange(const CTransaction& tx) const
{
    return SumOutputs(tx, &CWallet::IsChangeOutput, "CWallet::GetChange() : value out of range");
}

// ---------------------------------------------------------------------------------------------
// Cached amounts
// ---------------------------------------------------------------------------------------------

int64_t CWalletTx::GetDebit() const
{
    if (vin.empty()) return 0;
    if (fDebitCacheValid) return nDebitCache;
    // The flag is set only after the sum has succeeded. If the wallet throws, the cache stays
    // invalid and the next call computes again. The credit, available credit and change caches
    // follow the same order.
    nDebitCache = pOwnerWallet->GetDebit(*this);
    fDebitCacheValid = true;
    return nDebitCache;
}

// Passing false for fUseCache skips reading the cache but still refreshes it with the new sum.
int64_t CWalletTx::GetCredit(bool fUseCache) const
{
    // This test must stay ahead of the cache. The 0 of an immature coinbase is never stored, so
    // the real credit appears as soon as the coins mature, without anyone clearing a flag.
    if (IsCoinbaseTx() && GetBlocksUntilMature() > 0) return 0;
    if (fUseCache && fCreditCacheValid) return nCreditCache;
    nCreditCache = pOwnerWallet->GetCredit(*this);
    fCreditCacheValid = true;
    return nCreditCache;
}

// The cached sum depends on which outputs are spent, so code that marks an output spent or unspent
// must also clear fAvailableCreditCacheValid, or the old balance keeps being returned.
int64_t CWalletTx::GetAvailableCredit() const
{
    if (IsCoinbaseTx() && GetBlocksUntilMature() > 0) return 0;
    if (fAvailableCreditCacheValid) return nAvailableCreditCache;

    int64_t nCredit = 0;
    for (unsigned int i = 0; i < vout.size(); i++) {
        if (IsSpent(i)) continue;
        const CTxOut& txout = vout[i];
        if (!IsAmountInRange(txout.nValue))
            throw std::runtime_error("CWallet::GetCredit() : value out of range");
        if (pOwnerWallet->IsMine(txout))
            AddInRange(nCredit, txout.nValue, "CWalletTx::GetAvailableCredit() : value out of range");
    }
    nAvailableCreditCache = nCredit;
    fAvailableCreditCacheValid = true;
    return nCredit;
}

// Adds the outputs that the view reports as released to the cached available credit. The result
// holds for this view only, so it is returned and not written back to the transaction's cache.
int64_t CWallet::GetAvailableCredit(const CWalletTx& wtx, const CUnconfirmedView& view) const
{
    int64_t nCredit = wtx.GetAvailableCredit();
    // An immature coinbase must leave here: its base credit is 0, and the loop below would
    // otherwise add its released outputs before they can be used.
    if (view.setReleased.empty() || (wtx.IsCoinbaseTx() && wtx.GetBlocksUntilMature() > 0)) return nCredit;
    const uint256 hash = wtx.GetHash();
    for (unsigned int i = 0; i < wtx.vout.size(); i++) {
        // Only spent outputs qualify, since unspent ones are already in nCredit and would count
        // twice. With own outputs of 30 unspent, 20 spent but released and 10 spent, the result is
        // 30 + 20 = 50.
        if (!wtx.IsSpent(i) || !view.IsReleased(hash, i) || !IsMine(wtx.vout[i])) continue;
        AddInRange(nCredit, wtx.vout[i].nValue, "CWalletTx::GetAvailableCredit() : value out of range");
    }
    return nCredit;
}

int64_t CWalletTx::GetChange() const
{
    if (fChangeCacheValid) return nChangeCache;
    nChangeCache = pOwnerWallet->GetChange(*this);
    fChangeCacheValid = true;
    return nChangeCache;
}

// ---------------------------------------------------------------------------------------------
// Splitting and accounts
// ---------------------------------------------------------------------------------------------

void CWalletTx::GetAmounts(int64_t& nGeneratedImmature, int64_t& nGeneratedMature,
                           std::list<std::pair<CAnyDestination, int64_t>>& listReceived,
                           std::list<std::pair<CAnyDestination, int64_t>>& listSent, int64_t& nFee,
                           std::string& strSentAccount) const
{
    nGeneratedImmature = nGeneratedMature = nFee = 0;
    listReceived.clear();
    listSent.clear();
    strSentAccount = strFromAccount;

    if (IsCoinbaseTx()) {
        // The immature value is computed afresh: the cached credit is 0 until maturity.
        if (GetBlocksUntilMature() > 0)
            nGeneratedImmature = pOwnerWallet->GetCredit(*this);
        else
            nGeneratedMature = GetCredit();
        return;
    }

    const int64_t nDebit = GetDebit();
    // A positive debit is taken to mean that the wallet sent this transaction. With a debit of
    // 100, a payment of 70 and change of 28, the fee is 2 and only the 70 is listed as sent.
    if (nDebit > 0) nFee = nDebit - GetValueOut();

    for (const CTxOut& txout : vout) {
        CAnyDestination dest;
        if (!FindScriptDestination(txout.scriptPubKey, dest)) {
            WriteDebugLog("CWalletTx::GetAmounts: Unknown transaction type found, txid %s\n",
                          GetHash().ToString().c_str());
            // The output stays in the lists under an empty destination, so its value is not lost
            // from the totals.
            dest = CAnyDestination();
        }
        if (nDebit > 0 && pOwnerWallet->IsChangeOutput(txout)) continue;
        if (nDebit > 0) listSent.push_back(std::make_pair(dest, txout.nValue));
        // Not an alternative to the line above: a payment to the wallet's own address that is not
        // change appears in both lists.
        if (pOwnerWallet->IsMine(txout)) listReceived.push_back(std::make_pair(dest, txout.nValue));
    }
}

// Narrows the result of GetAmounts to one account. The empty name stands for the default account,
// which gets the mature generated coins; immature ones are not reported here.
void CWalletTx::GetAmountsForAccount(const std::string& strAccount, int64_t& nGenerated, int64_t& nReceived,
                                     int64_t& nSent, int64_t& nFee) const
{
    nGenerated = nReceived = nSent = nFee = 0;

    int64_t nGenImmature = 0, nGenMature = 0, nAllFee = 0;
    std::string strSentAccount;
    std::list<std::pair<CAnyDestination, int64_t>> listReceived, listSent;
    GetAmounts(nGenImmature, nGenMature, listReceived, listSent, nAllFee, strSentAccount);

    if (strAccount.empty()) nGenerated = nGenMature;
    // The fee is charged to the sending account alone, so it is not counted again when several
    // accounts are added up.
    if (strAccount == strSentAccount) {
        for (const auto& item : listSent)
            nSent += item.second;
        nFee = nAllFee;
    }
    LOCK(pOwnerWallet->cs_wallet);
    for (const auto& item : listReceived) {
        auto mi = pOwnerWallet->mapAddressBook.find(item.first);
        if (mi != pOwnerWallet->mapAddressBook.end()) {
            if (mi->second == strAccount) nReceived += item.second;
        } else if (strAccount.empty()) {
            // An address missing from the address book belongs to the default account. One that is
            // listed under another name was already passed over above.
            nReceived += item.second;
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Trust, ancestry, requests, relaying
// ---------------------------------------------------------------------------------------------

bool CWalletTx::IsTrustedForSpending() const
{
    if (!IsFinalAt()) return false;
    // One confirmation is enough, whoever sent the coins. Everything below concerns unconfirmed
    // transactions, which must spend the wallet's own coins.
    if (GetConfirmationDepth() >= 1) return true;
    if (GetDebit() <= 0) return false;

    // Every unconfirmed ancestor reachable through the inputs must be the wallet's own and travel
    // with the transaction; a confirmed one ends its branch of the walk.
    std::map<uint256, const CMerkleBranchTx*> mapAncestors;
    // The queue grows while it is walked, so the loop uses an index; push_back would invalidate
    // iterators. The pointers lead into vSupportingTx, which must not change during the walk.
    std::vector<const CMerkleBranchTx*> vWorkQueue{this};
    for (size_t i = 0; i < vWorkQueue.size(); i++) {
        const CMerkleBranchTx& tx = *vWorkQueue[i];
        if (!tx.IsFinalAt()) return false;
        if (tx.GetConfirmationDepth() >= 1) continue;
        // The transaction itself was just found to spend the wallet's coins by its cached debit,
        // which a fresh sum could only raise (the wallet forgets no transaction or key, and an
        // import clears the caches); only its ancestors, copies without a cache, are looked up.
        if (i > 0 && pOwnerWallet->GetDebit(tx) == 0) return false;
        if (mapAncestors.empty())
            for (const CMerkleBranchTx& txSupport : vSupportingTx)
                mapAncestors[txSupport.GetHash()] = &txSupport;
        for (const CTxIn& txin : tx.vin) {
            auto mi = mapAncestors.find(txin.prevout.hash);
            // An ancestor that was not recorded cannot be checked, so the answer is no. With an
            // empty vSupportingTx, any input at all ends here.
            if (mi == mapAncestors.end()) return false;
            vWorkQueue.push_back(mi->second);
        }
    }
    return true;
}

// Rebuilds vSupportingTx, which IsTrustedForSpending and Relay read, by walking back through the
// inputs. If this transaction is itself settled, the list is left empty.
void CWalletTx::AddSupportingTransactions(CTxDB& txdb)
{
    vSupportingTx.clear();

    // Ancestors three or more blocks deep are taken as settled: they bound the walk and the record.
    const int nDepthSettled = 3;
    if (SetMerkleBranch() < nDepthSettled) {
        std::vector<uint256> vWorkQueue;
        for (const CTxIn& txin : vin)
            vWorkQueue.push_back(txin.prevout.hash);

        LOCK(pOwnerWallet->cs_wallet);
        // Points at ancestor records held inside wallet transactions, which stay in place only
        // while cs_wallet is held. It fills as wallet transactions are visited, before their own
        // inputs come up in the queue.
        std::map<uint256, const CMerkleBranchTx*> mapWalletPrev;
        std::set<uint256> setDone;
        for (size_t i = 0; i < vWorkQueue.size(); i++) {
            const uint256 hash = vWorkQueue[i];
            // Several inputs may spend the same transaction, and branches may share an ancestor;
            // each is recorded once.
            if (!setDone.insert(hash).second) continue;

            CMerkleBranchTx tx;
            auto mi = pOwnerWallet->mapWallet.find(hash);
            if (mi != pOwnerWallet->mapWallet.end()) {
                tx = mi->second;
                for (const CMerkleBranchTx& txWalletPrev : mi->second.vSupportingTx)
                    mapWalletPrev[txWalletPrev.GetHash()] = &txWalletPrev;
            } else if (mapWalletPrev.count(hash)) {
                tx = *mapWalletPrev[hash];
            } else if (!txdb.ReadTxFromDisk(hash, tx)) {
                WriteDebugLog("ERROR: AddSupportingTransactions() : unsupported transaction\n");
                // The gap does not stop the walk, but IsTrustedForSpending will return false if it
                // needs this ancestor.
                continue;
            }

            // The settled ancestor is still recorded; only its inputs are left out. If the parent
            // is 1 deep and the grandparent 4 deep, both are stored and the walk ends there.
            const int nDepth = tx.SetMerkleBranch();
            vSupportingTx.push_back(tx);
            if (nDepth < nDepthSettled)
                for (const CTxIn& txin : tx.vin)
                    vWorkQueue.push_back(txin.prevout.hash);
        }
    }
    // The walk finds direct parents first. Reversed, the list lets Relay announce the ancestors
    // found last before them, and the transaction itself at the end.
    std::reverse(vSupportingTx.begin(), vSupportingTx.end());
}

// Returns -1 when no count is kept, which differs from 0, a tracked item that no peer has asked
// for. A coinbase is counted through its block, as it is not relayed alone.
int CWalletTx::GetPeerRequestCount() const
{
    LOCK(pOwnerWallet->cs_wallet);
    const std::map<uint256, int>& mapRequests = pOwnerWallet->mapTxRequests;
    if (IsCoinbaseTx()) {
        if (hashBlock.IsNull()) return -1;
        auto mi = mapRequests.find(hashBlock);
        return mi == mapRequests.end() ? -1 : mi->second;
    }
    auto mi = mapRequests.find(GetHash());
    if (mi == mapRequests.end()) return -1;
    int nRequests = mi->second;
    // A transaction in someone else's block must have reached the network.
    if (nRequests == 0 && !hashBlock.IsNull()) {
        auto miBlock = mapRequests.find(hashBlock);
        // If the block has its own count, that is used; otherwise the transaction counts as
        // requested once.
        nRequests = miBlock == mapRequests.end() ? 1 : miBlock->second;
    }
    return nRequests;
}

void CWalletTx::Relay(CTxDB& txdb)
{
    for (const CMerkleBranchTx& tx : vSupportingTx) {
        if (tx.IsCoinbaseTx()) continue;
        const uint256 hash = tx.GetHash();
        // Transactions already in the index are not announced again.
        if (!txdb.HasTxIndex(hash)) RelayToPeers(CInv(INV_TX, hash), static_cast<const CTransaction&>(tx));
    }
    if (IsCoinbaseTx()) return;
    const uint256 hash = GetHash();
    if (txdb.HasTxIndex(hash)) return;
    WriteDebugLog("Relaying wtx %s\n", hash.ToString().substr(0, 10).c_str());
    RelayToPeers(CInv(INV_TX, hash), static_cast<const CTransaction&>(*this));
}

void CWalletTx::Relay()
{
    CTxDB txdb("r");
    Relay(txdb);
}

void CWallet::ResendWalletTransactions()
{
    const int64_t nNow = GetUnixTime();
    if (nNow < nNextResendTime) return;
    const bool fFirst = nNextResendTime == 0;
    // The next time is set before the new-block test, so a call that fails that test also waits
    // out a new random delay of 0 to 1799 seconds.
    nNextResendTime = nNow + static_cast<int64_t>(RandomBelow(30 * 60));
    // The first call only starts the timer, so a fresh start does not resend at once.
    if (fFirst) return;

    // Only once a new block arrived since the last resend: peers have had the chance to take them.
    if (nBestTipReceivedTime < nLastResendTime) return;
    nLastResendTime = nNow;

    WriteDebugLog("ResendWalletTransactions()\n");
    CTxDB txdb("r");
    LOCK(cs_wallet);
    std::multimap<unsigned int, CWalletTx*> mapSorted;
    for (auto& item : mapWallet) {
        CWalletTx& wtx = item.second;
        // Leaves out transactions that arrived less than about five minutes before the latest
        // block and may just have missed it. A gap of 300 seconds is skipped, 301 is resent.
        if (nBestTipReceivedTime - static_cast<int64_t>(wtx.nReceivedTime) > 5 * 60)
            mapSorted.insert(std::make_pair(wtx.nReceivedTime, &wtx));
    }
    // The multimap yields the oldest first and keeps transactions with equal times.
    for (auto& item : mapSorted)
        item.second->Relay(txdb);
}
