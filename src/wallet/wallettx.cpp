/*
 * Keeps the wallet's own part of a transaction: resetting, loading, saving, spent flags and
 * submission to the memory pool. Reading a record starts with InitWalletFields and ends with
 * TakeRecordValues, which moves stored notes into members; Serialize puts them back when
 * WriteToWalletFile saves. MarkSpent changes memory only, so its callers write the record
 * afterwards.
 */
#include "wallet/wallettx.h"

#include <stdexcept>

#include "chain/txdb.h"
#include "chain/txmempool.h"
#include "util/sync.h"
#include "wallet/wallet.h"
#include "wallet/walletdb.h"

void CWalletTx::InitWalletFields(CWallet* pwalletIn)
{
    pOwnerWallet = pwalletIn;
    vSupportingTx.clear();
    mapTxValues.clear();
    vOrderFormPairs.clear();
    fReceivedTimeIsTxTime = 0;
    nReceivedTime = 0;
    fSentFromMe = false;
    strFromAccount.clear();
    vSpentFlags.clear();
    fDebitCacheValid = false;
    fCreditCacheValid = false;
    fAvailableCreditCacheValid = false;
    fChangeCacheValid = false;
    nDebitCache = 0;
    nCreditCache = 0;
    nAvailableCreditCache = 0;
    nChangeCache = 0;
}

void CWalletTx::TakeRecordValues(char fAnySpent)
{
    auto mi = mapTxValues.find("fromaccount");
    strFromAccount = mi != mapTxValues.end() ? mi->second : std::string();

    mi = mapTxValues.find("spent");
    if (mi != mapTxValues.end()) {
        // Appending relies on InitWalletFields having emptied the flags: "010" gives 0, 1, 0, and
        // any character but '0' counts as spent.
        for (char ch : mi->second)
            vSpentFlags.push_back(ch == '0' ? 0 : 1);
    } else {
        // Older programs kept a single any-spent byte: every output takes it.
        vSpentFlags.assign(vout.size(), fAnySpent ? 1 : 0);
    }

    // Serialize rebuilds "fromaccount" and "spent" from the members, so the notes need no second
    // copy.
    mapTxValues.erase("fromaccount");
    mapTxValues.erase("version");
    mapTxValues.erase("spent");
}

bool CWalletTx::WriteToWalletFile() const
{
    if (pOwnerWallet == nullptr) return false;
    // Without a file there is nothing to save; returning true lets AddToWallet go on to its
    // notification.
    if (!pOwnerWallet->fHasFile) return true;
    const uint256 hash = GetHash();
    CWalletDB walletdb(pOwnerWallet->strFileName, "r+");
    return walletdb.WriteTxRecord(hash, *this);
}

bool CWalletTx::IsSpent(unsigned int nOut) const
{
    if (nOut >= vout.size()) throw std::runtime_error("CWalletTx::IsSpent() : nOut out of range");
    return nOut < vSpentFlags.size() && vSpentFlags[nOut] != 0;
}

void CWalletTx::MarkSpent(unsigned int nOut)
{
    if (nOut >= vout.size()) throw std::runtime_error("CWalletTx::MarkSpent() : nOut out of range");
    // With three outputs and no flags yet, marking output 1 leaves 0, 1, 0.
    vSpentFlags.resize(vout.size(), 0);
    if (vSpentFlags[nOut] == 0) {
        vSpentFlags[nOut] = 1;
        fAvailableCreditCacheValid = false;
    }
}

void CWalletTx::BindToWallet(CWallet* pwalletIn)
{
    pOwnerWallet = pwalletIn;
    // Debit and credit depend on the owner's keys and coins, so amounts cached under another owner
    // cannot be kept.
    ClearCachedAmounts();
}

void CWalletTx::ClearCachedAmounts()
{
    fDebitCacheValid = false;
    fCreditCacheValid = false;
    fAvailableCreditCacheValid = false;
    fChangeCacheValid = false;
}

bool CWalletTx::SubmitWithSupportingTxs(CTxDB& txdb, bool fCheckInputs)
{
    // cs_main keeps the pool still. mempool.cs is not held across the submissions: with input
    // checks they take the wallets' locks, which come before it.
    for (CMerkleBranchTx& tx : vSupportingTx) {
        if (tx.IsCoinbaseTx()) continue;
        const uint256 hash = tx.GetHash();
        if (!mempool.exists(hash) && !txdb.HasTxIndex(hash)) tx.SubmitToMemoryPool(txdb, fCheckInputs);
    }
    // Comes last because its inputs may spend the ancestors just offered.
    return SubmitToMemoryPool(txdb, fCheckInputs);
}
