// The memory pool: the transactions valid against the best chain but not yet in a block, the
// single gate through which they enter (accept), the minimum-fee rule and the limiter on free
// transactions. The pool owns copies of its transactions; mapSpenders points into them.
// Threads: callers of accept, InsertUnchecked and RemoveTransaction hold cs_main; readers in
// other threads take cs alone (lock order: cs_main before cs).
#ifndef QUILLARET_TXMEMPOOL_H
#define QUILLARET_TXMEMPOOL_H

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

#include "script/transaction.h"
#include "util/sync.h"
#include "util/uint256.h"

class CChainIndexEntry;
class CDiskTxPos;
class CTxDB;
class CTxSpendIndex;

/** Records changed by the block (or template) being built and not yet written, by hash. */
typedef std::map<uint256, CTxSpendIndex> PendingTxIndexMap;

/** Which pooled transaction spends an outpoint, and with which input. The null form is no
 *  pointer and nInput 0xffffffff. */
class CInputRef
{
public:
    /** Points at the copy inside mapPooledTx; valid while that entry exists. */
    CTransaction* ptxSpender;
    uint32_t nInput;

    CInputRef() : ptxSpender(nullptr), nInput(0xffffffff) {}
    CInputRef(CTransaction* ptxIn, uint32_t nInputIn) : ptxSpender(ptxIn), nInput(nInputIn) {}
    bool IsNull() const { return ptxSpender == nullptr && nInput == 0xffffffff; }
};

/** Decaying count of the bytes of free transactions relayed, capped by "-limitfreerelay"
 *  (thousands of bytes per ten minutes, default 15). Safe for concurrent use. */
class CFreeTxLimiter
{
public:
    CFreeTxLimiter() : dFreeCount(0.0), nLastTime(0) {}

    /** Decays the count to now (GetUnixTime), then refuses (false) when it is above the limit and
     *  the transaction is not from a registered wallet; otherwise adds nSize and gives true.
     *  Takes the limiter's lock, then the wallets' locks. */
    bool Allow(const CTransaction& tx, size_t nSize);

    double GetFreeCount() const;

private:
    mutable CRecursiveLock cs;
    double dFreeCount;
    int64_t nLastTime;
};

class CTxMemPool
{
public:
    mutable CRecursiveLock cs;
    std::map<uint256, CTransaction> mapPooledTx;
    std::map<COutPoint, CInputRef> mapSpenders;

    /** Runs the acceptance steps on tx and pools it; false on the first refusal (only some are
     *  logged). *pfMissingInputs, when given, becomes true only when inputs could not be found.
     *  Without fCheckInputs the database is not read (used for transactions of disconnected
     *  blocks). Throws std::runtime_error from GetValueOut or the wallet debit sum.
     *  REQUIRES: cs_main; txdb open on the block-index database. */
    bool accept(CTxDB& txdb, CTransaction& tx, bool fCheckInputs, bool* pfMissingInputs);

    /** Stores tx under hash (replacing an entry of that hash) and points its inputs' spender
     *  entries at it, without any check. Always true. REQUIRES: cs. */
    bool InsertUnchecked(const uint256& hash, const CTransaction& tx);

    /** Drops tx and its spender entries when pooled. Always true. Takes cs. */
    bool RemoveTransaction(const CTransaction& tx);

    /** Drops every pooled transaction other than tx that spends one of tx's inputs, and the
     *  pooled transactions that spend their outputs in turn: once tx is in the chain they can
     *  never be valid. Takes cs. */
    void RemoveConflicts(const CTransaction& tx);

    /** Drops tx when pooled and every pooled transaction that spends its outputs, directly or
     *  through others: for a transaction that can never be valid again. Takes cs. */
    void RemoveWithDescendants(const CTransaction& tx);

    /** Empties the pool. Takes cs. */
    void clear();

    /** The pooled hashes in ascending order (vHashes is cleared first). Takes cs. */
    void ListTransactionHashes(std::vector<uint256>& vHashes) const;

    /** Takes cs. */
    size_t size() const;
    bool exists(const uint256& hash) const;
    /** Copies the pooled transaction of hash into txRet; false when not pooled. Takes cs. */
    bool lookup(const uint256& hash, CTransaction& txRet) const;

private:
    /** Drops the pooled transactions of vToRemove and, breadth first, everything pooled that
     *  spends them (appended to vToRemove); each is logged as removed by pszCaller. REQUIRES: cs. */
    void RemoveWithSpenders(std::vector<uint256>& vToRemove, const char* pszCaller);
};

/** The process-wide pool. */
extern CTxMemPool mempool;

#endif
