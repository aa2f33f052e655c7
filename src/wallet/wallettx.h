// The wallet's transaction record: a merkle-branch transaction plus what only the wallet knows of
// it (when it arrived, whether this wallet sent it and from which account, which outputs are
// spent, the unconfirmed ancestors that travel with it, free notes) and four cached amounts.
// Its serialized form is the value of the wallet file's ("tx", hash) record.
// A CWalletTx has no lock: the ones in a wallet's mapWallet are read and changed under that
// wallet's cs_wallet, the cached amounts included (two amount calls on one transaction must not
// run at once). Whatever reads the chain (depth, trust, maturity, submission, relaying)
// REQUIRES cs_main as well, taken before cs_wallet.
#ifndef QUILLARET_WALLETTX_H
#define QUILLARET_WALLETTX_H

#include <cstdint>
#include <list>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "chain/merkletx.h"
#include "crypto/base58.h"
#include "util/serialize.h"

class CTxDB;
class CWallet;

class CWalletTx : public CMerkleBranchTx
{
public:
    /** The wallet that holds the transaction; not owned, memory only. */
    CWallet* pOwnerWallet;
    /** Unconfirmed ancestors that travel and are submitted with this transaction, oldest first. */
    std::vector<CMerkleBranchTx> vSupportingTx;
    /** Free notes ("comment", "to", ...). The record's own entries "fromaccount", "spent" and
     *  "version" never stay in memory. */
    std::map<std::string, std::string> mapTxValues;
    /** Stored and read back, never interpreted. */
    std::vector<std::pair<std::string, std::string>> vOrderFormPairs;
    /** 1 for transactions this wallet built. Records of old programs hold a client version
     *  here, which the loader repairs. */
    uint32_t fReceivedTimeIsTxTime;
    /** Seconds since 1970 at which the wallet first saw the transaction. */
    uint32_t nReceivedTime;
    bool fSentFromMe;
    /** The account that paid; empty for the default account. */
    std::string strFromAccount;
    /** One byte per output, non-zero when spent; may be shorter than the outputs (a missing
     *  byte means unspent). Bytes are only ever set while the transaction stays in a wallet. */
    std::vector<char> vSpentFlags;

    // Memory only: cached amounts, each valid while its flag is set.
    mutable bool fDebitCacheValid;
    mutable bool fCreditCacheValid;
    mutable bool fAvailableCreditCacheValid;
    mutable bool fChangeCacheValid;
    mutable int64_t nDebitCache;
    mutable int64_t nCreditCache;
    mutable int64_t nAvailableCreditCache;
    mutable int64_t nChangeCache;

    /** An empty version-2 transaction in no block, with every wallet member empty. */
    CWalletTx() { InitWalletFields(nullptr); }
    explicit CWalletTx(const CMerkleBranchTx& txIn) : CMerkleBranchTx(txIn) { InitWalletFields(nullptr); }
    explicit CWalletTx(const CTransaction& txIn) : CMerkleBranchTx(txIn) { InitWalletFields(nullptr); }
    CWalletTx(CWallet* pwalletIn, const CTransaction& txIn) : CMerkleBranchTx(txIn)
    {
        InitWalletFields(pwalletIn);
    }

    /** The record value: the merkle-branch transaction, the supporting transactions, the notes
     *  with "fromaccount" and "spent" ('0'/'1' per flag) added, the order form, the three
     *  wallet fields and a byte telling whether any output is spent. The object is unchanged. */
    template <typename Stream>
    void Serialize(Stream& s) const
    {
        std::map<std::string, std::string> mapValuesOut = mapTxValues;
        char fAnySpent = 0;
        std::string strSpent;
        strSpent.reserve(vSpentFlags.size());
        for (char chFlag : vSpentFlags) {
            strSpent += chFlag ? '1' : '0';
            if (chFlag) fAnySpent = 1;
        }
        mapValuesOut["fromaccount"] = strFromAccount;
        mapValuesOut["spent"] = strSpent;

        CMerkleBranchTx::Serialize(s);
        SerializeTo(s, vSupportingTx);
        SerializeTo(s, mapValuesOut);
        SerializeTo(s, vOrderFormPairs);
        SerializeTo(s, fReceivedTimeIsTxTime);
        SerializeTo(s, nReceivedTime);
        SerializeTo(s, fSentFromMe);
        SerializeTo(s, fAnySpent);
    }

    /** Replaces the whole object by the record read from s; the owner becomes null. Records
     *  without "spent" (older programs) get one flag per output from the any-spent byte. On a
     *  stream failure the object is left partly read. */
    template <typename Stream>
    void Unserialize(Stream& s)
    {
        InitWalletFields(nullptr);
        char fAnySpent = 0;
        CMerkleBranchTx::Unserialize(s);
        DeserializeFrom(s, vSupportingTx);
        DeserializeFrom(s, mapTxValues);
        DeserializeFrom(s, vOrderFormPairs);
        DeserializeFrom(s, fReceivedTimeIsTxTime);
        DeserializeFrom(s, nReceivedTime);
        DeserializeFrom(s, fSentFromMe);
        DeserializeFrom(s, fAnySpent);
        TakeRecordValues(fAnySpent);
    }

    /** Writes this transaction's record into the owning wallet's file through a handle of its
     *  own; counts as a wallet-file update even when the write fails. False without an owner or
     *  when the write fails; true at once for an owner without a file. REQUIRES: cs_wallet. */
    bool WriteToWalletFile() const;

    /** Throws std::runtime_error "CWalletTx::IsSpent() : nOut out of range" for an index that is
     *  not below the output count. */
    bool IsSpent(unsigned int nOut) const;
    /** Makes vSpentFlags exactly as long as the outputs and sets the index's flag; a newly set
     *  flag clears the available-credit cache. Throws "CWalletTx::MarkSpent() : nOut out of
     *  range" for an index not below the output count, changing nothing. */
    void MarkSpent(unsigned int nOut);

    /** Sets the owner and clears every cache flag. */
    void BindToWallet(CWallet* pwalletIn);
    /** Clears the four cache flags; the amounts are computed again on their next use. */
    void ClearCachedAmounts();

    /** nReceivedTime widened without sign. */
    int64_t GetReceivedTime() const { return static_cast<int64_t>(nReceivedTime); }

    // ---- Amounts (walletamounts.cpp); each REQUIRES the owner set, cs_main and cs_wallet ----

    /** What the owning wallet's coins pay into this transaction; 0 without inputs (uncached). */
    int64_t GetDebit() const;
    /** The value of the own outputs; 0 while a coinbase is immature (the cache untouched). With
     *  fUseCache clear the value is computed again, and cached. */
    int64_t GetCredit(bool fUseCache = true) const;
    /** The value of the own outputs not marked spent; 0 while a coinbase is immature. */
    int64_t GetAvailableCredit() const;
    /** The value of the change outputs (own, without an address-book entry). */
    int64_t GetChange() const;

    /** Splits the transaction for listings: a coinbase gives only its generated part (immature
     *  or mature); otherwise received = own outputs, and, when the wallet paid into it, sent =
     *  every output that is not change and fee = debit - outputs. Pairs in output order; an
     *  output without a destination comes with CNoDestination (logged). Throws when an amount
     *  leaves the money range. */
    void GetAmounts(int64_t& nGeneratedImmature, int64_t& nGeneratedMature,
                    std::list<std::pair<CAnyDestination, int64_t>>& listReceived,
                    std::list<std::pair<CAnyDestination, int64_t>>& listSent, int64_t& nFee,
                    std::string& strSentAccount) const;
    /** The account's share of GetAmounts: mature generation only for the default account (""),
     *  sent and fee for the paying account, received by address-book label (unlabelled
     *  destinations count for ""). Takes cs_wallet. */
    void GetAmountsForAccount(const std::string& strAccount, int64_t& nGenerated, int64_t& nReceived,
                              int64_t& nSent, int64_t& nFee) const;

    /** Whether its coins may be spent and counted: final, and confirmed, or unconfirmed but
     *  sent by this wallet with every unconfirmed ancestor (reached through the inputs) sent by
     *  this wallet too and carried in vSupportingTx. */
    bool IsTrustedForSpending() const;
    /** Fills vSupportingTx with the unconfirmed and shallow (under 3 blocks) ancestors, oldest
     *  first, from the wallet, the ancestors' own lists and the block files; sets this
     *  transaction's merkle branch. Takes cs_wallet. */
    void AddSupportingTransactions(CTxDB& txdb);
    /** How often peers asked for it (for a coinbase: for its block); -1 when nothing is
     *  counted. Takes cs_wallet. */
    int GetPeerRequestCount() const;
    /** Relays the supporting transactions and then this one, each unless it is a coinbase or
     *  already in a block on disk. The second form opens "blkindex.dat" for the call. */
    void Relay(CTxDB& txdb);
    void Relay();

    /** Offers every supporting transaction that is no coinbase and neither pooled nor indexed to
     *  the pool (their results are ignored), then this transaction; returns the latter's result.
     *  REQUIRES: cs_main. */
    bool SubmitWithSupportingTxs(CTxDB& txdb, bool fCheckInputs);

private:
    void InitWalletFields(CWallet* pwalletIn);
    /** The reader's last steps: the account and the spent flags out of the notes, and the
     *  record's own notes dropped. */
    void TakeRecordValues(char fAnySpent);
};

#endif
