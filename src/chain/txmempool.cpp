/*
 * Decides whether a loose transaction may enter the memory pool, takes transactions out with what
 * depends on them, and checks inputs for the pool, blocks and mining. accept runs the checks on
 * form, lets FetchInputs collect the previous transactions, applies the fee and rate limits, and
 * stores the transaction through InsertUnchecked once ConnectInputs agrees. ConnectInputs needs a
 * successful FetchInputs before it, as it asserts that the previous transactions are there.
 * mapPooledTx and mapSpenders change together under the pool's cs, because mapSpenders points into
 * the stored transactions.
 */
#include "chain/txmempool.h"

#include <cassert>
#include <cmath>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "chain/block.h"
#include "chain/chainindex.h"
#include "chain/checkpoints.h"
#include "chain/checkqueue.h"
#include "chain/main.h"
#include "chain/txdb.h"
#include "script/interpreter.h"
#include "util/debuglog.h"
#include "util/options.h"
#include "util/timedata.h"

CTxMemPool mempool;

namespace {

/** The disk position that marks a transaction held in the pool, not in the block files. */
const CDiskTxPos posMemPool(1, 1, 1);

std::string ShortHash(const uint256& hash)
{
    return hash.ToString().substr(0, 10);
}

/** Whether some registered wallet's debit over tx's inputs is not zero. Throws
 *  std::runtime_error "CWallet::GetDebit() : value out of range" when a sum leaves the money
 *  range. setpwalletRegistered is read without its lock: it changes only while the network is
 *  down. */
bool IsFromRegisteredWallet(const CTransaction& tx)
{
    for (const CRegisteredWallet* pwallet : setpwalletRegistered) {
        int64_t nDebit = 0;
        for (const CTxIn& txin : tx.vin) {
            nDebit += pwallet->GetDebit(txin);
            if (!IsAmountInRange(nDebit))
                throw std::runtime_error("CWallet::GetDebit() : value out of range");
        }
        if (nDebit != 0) return true;
    }
    return false;
}

}  // namespace

// The test comes before the new size is added, so one transaction may carry the count over the
// limit: with the default limit of 150000, a count of 149000 still admits 5000 bytes and becomes
// 154000. Others are then refused until it has decayed to 150000, about 16 seconds later. A
// refused transaction adds nothing.
bool CFreeTxLimiter::Allow(const CTransaction& tx, size_t nSize)
{
    LOCK(cs);
    int64_t nNow = GetUnixTime();
    // Each second takes 1/600 off the count, so about 37% is left after 600 seconds.
    dFreeCount *= std::pow(1.0 - 1.0 / 600.0, static_cast<double>(nNow - nLastTime));
    nLastTime = nNow;
    // Read on every call so a changed setting takes effect at once.
    double dLimit = static_cast<double>(ReadIntArg("-limitfreerelay", 15)) * 10000.0;
    // A transaction that spends from a registered wallet passes even over the limit, but its size
    // is still counted.
    if (dFreeCount > dLimit && !IsFromRegisteredWallet(tx)) return false;
    if (fDebugOutput)
        WriteDebugLog("Rate limit dFreeCount: %g => %g\n", dFreeCount,
                      dFreeCount + static_cast<double>(nSize));
    dFreeCount += static_cast<double>(nSize);
    return true;
}

double CFreeTxLimiter::GetFreeCount() const
{
    LOCK(cs);
    return dFreeCount;
}

// The order of the steps matters: the price by size, the free allowance that may replace it with
// zero, the dust charge, then the scaling for a filling block. Dust added before the free
// allowance would be wiped out by it.
int64_t CTransaction::ComputeMinimumFee(unsigned int nBlockSize, bool fAllowFree) const
{
    const CTransaction& tx = *this;
    const int64_t nBaseFee = 100000;
    const int64_t nSize = static_cast<int64_t>(SerializedSize(tx));
    const int64_t nNewBlockSize = static_cast<int64_t>(nBlockSize) + nSize;
    // One base fee plus one per full 1000 bytes: 999 bytes cost 100000, 1000 bytes cost 200000.
    int64_t nMinFee = (1 + nSize / 1000) * nBaseFee;

    if (fAllowFree) {
        // A block size of 1 selects a rule on the transaction's size alone and skips the scaling
        // below. Otherwise the sum counts, so the 1000 that accept passes lets up to 25999 bytes
        // go free.
        if (nBlockSize == 1) {
            if (nSize < 10000) nMinFee = 0;
        } else if (nNewBlockSize < 27000) {
            nMinFee = 0;
        }
    }

    // Dust outputs cost every transaction, free ones included.
    for (const CTxOut& txout : tx.vout)
        if (txout.nValue < 1000000) nMinFee += nBaseFee;

    // The factor is an integer division and moves in steps: a new size of 250000 or 300000 gives
    // 2, and 400000 gives 5. Sizes from 500000 are split off because the divisor would be zero or
    // negative.
    if (nBlockSize != 1 && nNewBlockSize >= 250000) {
        if (nNewBlockSize >= 500000)
            nMinFee = MONEY_SUPPLY_CAP;
        else
            nMinFee *= 500000 / (500000 - nNewBlockSize);
    }

    if (!IsAmountInRange(nMinFee)) nMinFee = MONEY_SUPPLY_CAP;
    return nMinFee;
}

bool CTransaction::SubmitToMemoryPool(CTxDB& txdb, bool fCheckInputs, bool* pfMissingInputs)
{
    CTransaction& tx = *this;
    return mempool.accept(txdb, tx, fCheckInputs, pfMissingInputs);
}

// REQUIRES: cs_main for the whole call, since cs is released between the duplicate test and the
// insert. With fCheckInputs false the index lookup, fees and scripts are all skipped.
bool CTxMemPool::accept(CTxDB& txdb, CTransaction& tx, bool fCheckInputs, bool* pfMissingInputs)
{
    if (pfMissingInputs) *pfMissingInputs = false;

    if (!tx.CheckTransaction()) return LogFailure("CTxMemPool::accept() : CheckTransaction failed");

    if (tx.IsCoinbaseTx()) {
        tx.nMisbehaviorScore += 100;
        return LogFailure("CTxMemPool::accept() : coinbase as individual tx");
    }

    if (tx.nLockTime > 0x7fffffffU)
        return LogFailure("CTxMemPool::accept() : not accepting nLockTime beyond 2038 yet");

    if (!fTestNetwork && !tx.HasStandardForm())
        return LogFailure("CTxMemPool::accept() : nonstandard transaction type");

    const uint256 hash = tx.GetHash();
    {
        LOCK(cs);
        if (mapPooledTx.count(hash)) return false;
    }

    if (fCheckInputs && txdb.HasTxIndex(hash)) return false;

    // A pooled transaction is never replaced. cs_main keeps the pool still from here on.
    for (const CTxIn& txin : tx.vin)
        if (mapSpenders.count(txin.prevout)) return false;

    if (fCheckInputs) {
        PrevTxMap mapInputs;
        PendingTxIndexMap mapPending;
        bool fInvalid = false;
        if (!tx.FetchInputs(txdb, mapPending, false, false, mapInputs, fInvalid)) {
            // Waiting for a parent cannot cure an output number that does not exist, so
            // *pfMissingInputs stays false here.
            if (fInvalid)
                return LogFailure("CTxMemPool::accept() : FetchInputs found invalid tx %s",
                                  ShortHash(hash).c_str());
            if (pfMissingInputs) *pfMissingInputs = true;
            return false;
        }

        if (!fTestNetwork && !tx.HasStandardInputs(mapInputs))
            return LogFailure("CTxMemPool::accept() : nonstandard transaction input");

        // Negative when the outputs exceed the inputs; the minimum below then refuses it, being at
        // least zero.
        const int64_t nFees = tx.SumInputValues(mapInputs) - tx.GetValueOut();
        const size_t nSize = SerializedSize(tx);

        if (nFees < tx.ComputeMinimumFee(1000, true))
            return LogFailure("CTxMemPool::accept() : not enough fees");

        // The minimum above is zero for small transactions without dust outputs, so those paying
        // less than one base fee must also pass the limiter. It is static so that its count
        // carries over between calls.
        if (nFees < 100000) {
            static CFreeTxLimiter limiter;
            if (!limiter.Allow(tx, nSize))
                return LogFailure("CTxMemPool::accept() : free transaction rejected by rate limiter");
        }

        // mapInputs is passed by value and fBlock and fMiner are false, so the spent marks stay in
        // the callee's copy and mapPending stays empty. fBlock false also makes the scripts run at
        // any best height.
        if (!tx.ConnectInputs(mapInputs, mapPending, posMemPool, pindexBestChain, false, false, true))
            return LogFailure("CTxMemPool::accept() : ConnectInputs failed %s", ShortHash(hash).c_str());
    }

    size_t nPoolSize;
    {
        LOCK(cs);
        InsertUnchecked(hash, tx);
        nPoolSize = mapPooledTx.size();
    }
    WriteDebugLog("CTxMemPool::accept() : accepted %s (poolsz %u)\n", ShortHash(hash).c_str(),
                  static_cast<unsigned int>(nPoolSize));
    return true;
}

// Takes no lock: the caller holds cs. mapSpenders gets pointers to txStored, the pool's own copy,
// and not to tx, which belongs to the caller.
bool CTxMemPool::InsertUnchecked(const uint256& hash, const CTransaction& tx)
{
    CTransaction& txStored = mapPooledTx[hash];
    txStored = tx;
    for (uint32_t i = 0; i < txStored.vin.size(); i++)
        mapSpenders[txStored.vin[i].prevout] = CInputRef(&txStored, i);
    nMempoolUpdateCount++;
    return true;
}

// Removes tx alone and leaves pooled spenders of its outputs in place. RemoveWithSpenders calls
// this with cs already held, so cs has to be recursive. Returns true also when tx is not pooled.
bool CTxMemPool::RemoveTransaction(const CTransaction& tx)
{
    LOCK(cs);
    const uint256 hash = tx.GetHash();
    if (mapPooledTx.count(hash)) {
        for (const CTxIn& txin : tx.vin)
            mapSpenders.erase(txin.prevout);
        mapPooledTx.erase(hash);
        nMempoolUpdateCount++;
    }
    return true;
}

void CTxMemPool::RemoveConflicts(const CTransaction& tx)
{
    LOCK(cs);
    const uint256 hashTx = tx.GetHash();
    // Hashes are collected first, because removal erases from mapSpenders and destroys the
    // transactions that ptxSpender points to.
    std::vector<uint256> vToRemove;
    for (const CTxIn& txin : tx.vin) {
        auto it = mapSpenders.find(txin.prevout);
        if (it == mapSpenders.end()) continue;
        const uint256 hashSpender = it->second.ptxSpender->GetHash();
        if (hashSpender != hashTx) vToRemove.push_back(hashSpender);
    }
    RemoveWithSpenders(vToRemove, "CTxMemPool::RemoveConflicts()");
}

void CTxMemPool::RemoveWithDescendants(const CTransaction& tx)
{
    LOCK(cs);
    const uint256 hashTx = tx.GetHash();
    // tx itself need not be pooled: its spenders are found through its outputs all the same.
    std::vector<uint256> vToRemove{hashTx};
    for (uint32_t n = 0; n < tx.vout.size(); n++) {
        auto it = mapSpenders.find(COutPoint(hashTx, n));
        if (it != mapSpenders.end()) vToRemove.push_back(it->second.ptxSpender->GetHash());
    }
    RemoveWithSpenders(vToRemove, "CTxMemPool::RemoveWithDescendants()");
}

// REQUIRES: cs held. vToRemove is both the starting list and the queue: if transaction 1 is spent
// by 2 and 3, and 4 spends both of those, it grows to 1, 2, 3, 4, 4, and the second 4 is no longer
// found.
void CTxMemPool::RemoveWithSpenders(std::vector<uint256>& vToRemove, const char* pszCaller)
{
    // Descendants are found breadth first; a transaction already removed is skipped.
    for (size_t i = 0; i < vToRemove.size(); i++) {
        auto mi = mapPooledTx.find(vToRemove[i]);
        if (mi == mapPooledTx.end()) continue;
        const CTransaction txRemoved = mi->second;
        for (uint32_t n = 0; n < txRemoved.vout.size(); n++) {
            auto it = mapSpenders.find(COutPoint(vToRemove[i], n));
            if (it != mapSpenders.end()) vToRemove.push_back(it->second.ptxSpender->GetHash());
        }
        WriteDebugLog("%s : removed %s\n", pszCaller, ShortHash(vToRemove[i]).c_str());
        RemoveTransaction(txRemoved);
    }
}

void CTxMemPool::clear()
{
    LOCK(cs);
    // Cleared first, since its entries point into mapPooledTx.
    mapSpenders.clear();
    mapPooledTx.clear();
    nMempoolUpdateCount++;
}

void CTxMemPool::ListTransactionHashes(std::vector<uint256>& vHashes) const
{
    vHashes.clear();
    LOCK(cs);
    vHashes.reserve(mapPooledTx.size());
    for (const auto& item : mapPooledTx)
        vHashes.push_back(item.first);
}

size_t CTxMemPool::size() const
{
    LOCK(cs);
    return mapPooledTx.size();
}

bool CTxMemPool::exists(const uint256& hash) const
{
    LOCK(cs);
    return mapPooledTx.count(hash) != 0;
}

bool CTxMemPool::lookup(const uint256& hash, CTransaction& txRet) const
{
    LOCK(cs);
    auto it = mapPooledTx.find(hash);
    if (it == mapPooledTx.end()) return false;
    txRet = it->second;
    return true;
}

// Fills inputsRet with one spend record and one full transaction per distinct previous hash;
// entries already there are used as they are. fInvalid becomes true only when a previous
// transaction was loaded but the output number is out of range.
bool CTransaction::FetchInputs(CTxDB& txdb, const PendingTxIndexMap& mapPending, bool fBlock, bool fMiner,
                               PrevTxMap& inputsRet, bool& fInvalid, CBlockFileReader* pfiles)
{
    CTransaction& tx = *this;
    fInvalid = false;
    if (tx.IsCoinbaseTx()) return true;

    for (const CTxIn& txin : tx.vin) {
        const COutPoint& prevout = txin.prevout;
        if (inputsRet.count(prevout.hash)) continue;

        CTxSpendIndex& txindex = inputsRet[prevout.hash].first;
        bool fFound = true;
        auto itPending = mapPending.find(prevout.hash);
        // A pending record holds spends not yet in txdb, so it must win over the stored one.
        if ((fBlock || fMiner) && itPending != mapPending.end())
            txindex = itPending->second;
        else
            fFound = txdb.ReadTxIndex(prevout.hash, txindex);

        // Blocks and mining may not fall back to the pool for a parent without a record. The entry
        // made above is erased, or a later call with the same map would take it as fetched.
        if (!fFound && (fBlock || fMiner)) {
            inputsRet.erase(prevout.hash);
            if (fMiner) return false;
            return LogFailure("FetchInputs() : %s prev tx %s index entry not found",
                              ShortHash(tx.GetHash()).c_str(), ShortHash(prevout.hash).c_str());
        }

        CTransaction& txPrev = inputsRet[prevout.hash].second;
        if (!fFound || txindex.posTx == posMemPool) {
            bool fInPool;
            {
                LOCK(mempool.cs);
                auto it = mempool.mapPooledTx.find(prevout.hash);
                fInPool = it != mempool.mapPooledTx.end();
                if (fInPool) txPrev = it->second;
            }
            if (!fInPool) {
                inputsRet.erase(prevout.hash);
                return LogFailure("FetchInputs() : %s mempool Tx prev not found %s",
                                  ShortHash(tx.GetHash()).c_str(), ShortHash(prevout.hash).c_str());
            }
            // A pooled parent without a record gets a fresh one with null slots, three for three
            // outputs. Rival spends inside the pool are caught by accept through mapSpenders
            // instead.
            if (!fFound) txindex.vSpent.resize(txPrev.vout.size());
        } else if (!(pfiles ? pfiles->ReadTransaction(txindex.posTx, txPrev)
                            : txPrev.ReadFromDisk(txindex.posTx))) {
            inputsRet.erase(prevout.hash);
            return LogFailure("FetchInputs() : %s ReadFromDisk prev tx %s failed",
                              ShortHash(tx.GetHash()).c_str(), ShortHash(prevout.hash).c_str());
        }
    }

    // The loop above skips inputs that share a parent, so each input is visited again: outputs 0
    // and 7 of one transaction are fetched once, but both need the range check.
    for (const CTxIn& txin : tx.vin) {
        const COutPoint& prevout = txin.prevout;
        auto it = inputsRet.find(prevout.hash);
        assert(it != inputsRet.end());
        const CTxSpendIndex& txindex = it->second.first;
        const CTransaction& txPrev = it->second.second;
        if (prevout.n >= txPrev.vout.size() || prevout.n >= txindex.vSpent.size()) {
            fInvalid = true;
            tx.nMisbehaviorScore += 100;
            return LogFailure("FetchInputs() : %s prevout.n out of range %d %d %d prev tx %s\n%s",
                              ShortHash(tx.GetHash()).c_str(), static_cast<int>(prevout.n),
                              static_cast<int>(txPrev.vout.size()), static_cast<int>(txindex.vSpent.size()),
                              ShortHash(prevout.hash).c_str(), txPrev.ToString().c_str());
        }
    }
    return true;
}

// inputs is taken by value because its records are marked here and the whole map may move into
// pbatch. With pbatch, true means that the scripts were queued, not that they passed.
bool CTransaction::ConnectInputs(PrevTxMap inputs, PendingTxIndexMap& mapPending, const CDiskTxPos& posThisTx,
                                 const CChainIndexEntry* pindexBlock, bool fBlock, bool fMiner,
                                 bool fStrictPayToScriptHash, CScriptCheckBatch* pbatch)
{
    CTransaction& tx = *this;
    if (tx.IsCoinbaseTx()) return true;

    // Every cheap check runs before the first signature, so a bad input costs no EC work.
    int64_t nValueIn = 0;
    for (const CTxIn& txin : tx.vin) {
        const COutPoint& prevout = txin.prevout;
        auto it = inputs.find(prevout.hash);
        assert(it != inputs.end());
        const CTxSpendIndex& txindex = it->second.first;
        const CTransaction& txPrev = it->second.second;

        if (prevout.n >= txPrev.vout.size() || prevout.n >= txindex.vSpent.size()) {
            tx.nMisbehaviorScore += 100;
            return LogFailure("ConnectInputs() : %s prevout.n out of range %d %d %d prev tx %s\n%s",
                              ShortHash(tx.GetHash()).c_str(), static_cast<int>(prevout.n),
                              static_cast<int>(txPrev.vout.size()), static_cast<int>(txindex.vSpent.size()),
                              ShortHash(prevout.hash).c_str(), txPrev.ToString().c_str());
        }

        // Looks for the coinbase's block at depths 0 to 29: one at height 100 is refused with
        // pindexBlock at 129 and passes at 130. A null pindexBlock skips the test.
        if (txPrev.IsCoinbaseTx() && pindexBlock) {
            for (const CChainIndexEntry* p = pindexBlock;
                 p && pindexBlock->nBlockHeight - p->nBlockHeight < 30; p = p->pprev) {
                if (p->nFile == txindex.posTx.nFile && p->nBlockPos == txindex.posTx.nBlockPos)
                    return LogFailure("ConnectInputs() : tried to spend coinbase at depth %d",
                                      static_cast<int>(pindexBlock->nBlockHeight - p->nBlockHeight));
            }
        }

        const int64_t nValue = txPrev.vout[prevout.n].nValue;
        // Both values are in range before the sum, so it cannot overflow.
        if (!IsAmountInRange(nValue) || !IsAmountInRange(nValueIn + nValue)) {
            tx.nMisbehaviorScore += 100;
            return LogFailure("ConnectInputs() : txin values out of range");
        }
        nValueIn += nValue;
    }

    // Scripts are skipped just for a block connected while the best height is below the last
    // checkpoint; the other checks still run.
    const bool fCheckScripts = !(fBlock && nBestHeight < GetLastCheckpointHeight());
    // Queued checks point into inputs, which goes to the batch with them before anything that
    // comes after them in the input order is reported.
    std::vector<CScriptCheck> vChecks;
    auto QueueChecks = [&]() {
        if (pbatch) pbatch->Add(vChecks, std::move(inputs));
    };
    for (uint32_t i = 0; i < tx.vin.size(); i++) {
        const COutPoint& prevout = tx.vin[i].prevout;
        auto it = inputs.find(prevout.hash);
        CTxSpendIndex& txindex = it->second.first;
        const CTransaction& txPrev = it->second.second;

        // This also catches two inputs of tx that name the same output: the first fills the slot
        // below and the second finds it taken.
        if (!txindex.vSpent[prevout.n].IsNull()) {
            QueueChecks();
            if (fMiner) return false;
            return LogFailure("ConnectInputs() : %s prev tx already used at %s",
                              ShortHash(tx.GetHash()).c_str(), txindex.vSpent[prevout.n].ToString().c_str());
        }

        if (fCheckScripts) {
            if (pbatch) {
                vChecks.push_back({&txPrev, &tx, i, fStrictPayToScriptHash});
            } else {
                const ScriptCheckResult nResult = RunScriptCheck(txPrev, tx, i, fStrictPayToScriptHash);
                if (nResult != SCRIPT_CHECK_OK) return ReportScriptCheckFailure(tx, nResult);
            }
        }

        // posThisTx must not be null, or the slot would still read as unspent.
        txindex.vSpent[prevout.n] = posThisTx;
        // Lets FetchInputs see this spend for a later transaction. A failure further down does not
        // take it back, so after false mapPending may hold marks of a rejected transaction.
        if (fBlock || fMiner) mapPending[prevout.hash] = txindex;
    }
    QueueChecks();

    const int64_t nValueOut = tx.GetValueOut();
    // Equal sums pass with a fee of zero; the minimum fee is tested in accept, not here.
    if (nValueIn < nValueOut) {
        tx.nMisbehaviorScore += 100;
        return LogFailure("ConnectInputs() : %s value in < value out", ShortHash(tx.GetHash()).c_str());
    }
    const int64_t nTxFee = nValueIn - nValueOut;
    if (nTxFee < 0) {
        tx.nMisbehaviorScore += 100;
        return LogFailure("ConnectInputs() : %s nTxFee < 0", ShortHash(tx.GetHash()).c_str());
    }
    if (!IsAmountInRange(nTxFee)) {
        tx.nMisbehaviorScore += 100;
        return LogFailure("ConnectInputs() : nFees out of range");
    }
    return true;
}
