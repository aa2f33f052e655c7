// Transactions: the records that move value from outputs of earlier transactions to new outputs
// (COutPoint, CTxIn, CTxOut, CTransaction), their serialized form and identity hash, the
// context-free checks, standardness for the memory pool, signature-operation counts and the text
// forms. The script interpreter signs and checks against this record, so it lives here; the
// members that need the chain (finality, the spent outputs, storage, the pool) are declared with
// the class but defined in chain/ (chain/transaction.cpp and the files named below).
// A transaction owns its inputs and outputs; this component holds no state. Transactions are
// plain values without locks; IsFinalAt reads nBestHeight (under cs_main).
#ifndef QUILLARET_TRANSACTION_H
#define QUILLARET_TRANSACTION_H

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "script/script.h"
#include "util/serialize.h"
#include "util/textformat.h"
#include "util/uint256.h"

class CBlockFileReader;
class CChainIndexEntry;
class CDiskTxPos;
class CScriptCheckBatch;
class CTransaction;
class CTxDB;
class CTxSpendIndex;

/** A memory-only member that a copy or an assignment of its owner does not take over: it starts
 *  again from T(), since what it says may not hold for the owner's new contents. */
template <typename T>
class CNotCopied
{
public:
    T value{};

    CNotCopied() = default;
    CNotCopied(const CNotCopied&) {}
    CNotCopied& operator=(const CNotCopied&)
    {
        value = T();
        return *this;
    }
};

/** All coins there can ever be, in base units (1428000000 coins). */
static const int64_t MONEY_SUPPLY_CAP = 142800000000000000LL;

/** The one range test for amounts: 0 <= nValue <= MONEY_SUPPLY_CAP. */
inline bool IsAmountInRange(int64_t nValue)
{
    return nValue >= 0 && nValue <= MONEY_SUPPLY_CAP;
}

/** Lock times below this are block heights, at or above it Unix times in seconds. */
static const uint32_t LOCKTIME_HEIGHT_LIMIT = 500000000;

/** The earlier transactions whose outputs a transaction spends, by hash, each with its index
 *  record (filled by CTransaction::FetchInputs). Code that fills or walks one includes txdb.h
 *  for CTxSpendIndex. */
typedef std::map<uint256, std::pair<CTxSpendIndex, CTransaction>> PrevTxMap;

/** A reference to one output of an earlier transaction. The null form (zero hash, n 0xffffffff)
 *  is used only by the single input of a coinbase. */
class COutPoint
{
public:
    uint256 hash;
    uint32_t n;

    COutPoint() { SetNull(); }
    COutPoint(const uint256& hashIn, uint32_t nIn) : hash(hashIn), n(nIn) {}

    template <typename Stream, typename Op>
    void SerializeFields(Stream& s, Op op)
    {
        SerField(s, hash, op);
        SerField(s, n, op);
    }
    RECORD_SERIALIZATION

    void SetNull()
    {
        hash.SetNull();
        n = 0xffffffff;
    }
    bool IsNull() const { return hash.IsNull() && n == 0xffffffff; }

    /** By hash, then by n as unsigned. */
    friend bool operator<(const COutPoint& a, const COutPoint& b)
    {
        return a.hash < b.hash || (a.hash == b.hash && a.n < b.n);
    }
    friend bool operator==(const COutPoint& a, const COutPoint& b) { return a.hash == b.hash && a.n == b.n; }
    friend bool operator!=(const COutPoint& a, const COutPoint& b) { return !(a == b); }

    /** "COutPoint(<first 10 hash digits>, <n>)". */
    std::string ToString() const;
};

/** An input: the output it spends, the signature script that unlocks it, and its sequence
 *  number (final at 0xffffffff). */
class CTxIn
{
public:
    COutPoint prevout;
    CScript scriptSig;
    uint32_t nSequence;

    CTxIn() : nSequence(0xffffffff) {}
    explicit CTxIn(const COutPoint& prevoutIn, const CScript& scriptSigIn = CScript(),
                   uint32_t nSequenceIn = 0xffffffff)
        : prevout(prevoutIn), scriptSig(scriptSigIn), nSequence(nSequenceIn)
    {
    }

    template <typename Stream, typename Op>
    void SerializeFields(Stream& s, Op op)
    {
        SerField(s, prevout, op);
        SerField(s, scriptSig, op);
        SerField(s, nSequence, op);
    }
    RECORD_SERIALIZATION

    bool IsFinal() const { return nSequence == 0xffffffff; }

    /** "CTxIn(<outpoint>, coinbase <hex>)" or "CTxIn(<outpoint>, scriptSig=<first 24 chars>)",
     *  with ", nSequence=<n>" before the ")" when the input is not final. */
    std::string ToString() const;
};

/** An output: an amount in base units and the script that must be satisfied to spend it. The
 *  null form (value -1, empty script) marks an unset output. */
class CTxOut
{
public:
    int64_t nValue;
    CScript scriptPubKey;

    CTxOut() { SetNull(); }
    CTxOut(int64_t nValueIn, const CScript& scriptPubKeyIn) : nValue(nValueIn), scriptPubKey(scriptPubKeyIn)
    {
    }

    template <typename Stream, typename Op>
    void SerializeFields(Stream& s, Op op)
    {
        SerField(s, nValue, op);
        SerField(s, scriptPubKey, op);
    }
    RECORD_SERIALIZATION

    void SetNull()
    {
        nValue = -1;
        scriptPubKey.clear();
    }
    bool IsNull() const { return nValue == -1; }

    /** "CTxOut(error)" for a script shorter than 6 bytes, else
     *  "CTxOut(nValue=<coins>.<8 digits>, scriptPubKey=<first 30 chars>)". */
    std::string ToString() const;
};

/** A transaction. nMisbehaviorScore lives in memory only (never serialized, not hashed): the
 *  checks add their penalties to it and the message handler charges the sending peer. */
class CTransaction
{
public:
    int32_t nVersion;
    std::vector<CTxIn> vin;
    std::vector<CTxOut> vout;
    uint32_t nLockTime;
    std::string strTxComment;  // serialized only when nVersion > 1
    int nMisbehaviorScore;

private:
    CNotCopied<uint256> hashCached;  // null: not cached (no transaction hashes to zero)

public:
    CTransaction() { SetNull(); }

    // The comment follows the version actually read: a version of 1 or less has none, so a
    // comment left from an earlier value is dropped rather than shown with the new one.
    template <typename Stream, typename Op>
    void SerializeFields(Stream& s, Op op)
    {
        if constexpr (Op::fRead) UncacheHash();
        SerField(s, nVersion, op);
        SerField(s, vin, op);
        SerField(s, vout, op);
        SerField(s, nLockTime, op);
        if (nVersion > 1)
            SerField(s, strTxComment, op);
        else if constexpr (Op::fRead)
            strTxComment.clear();
    }
    RECORD_SERIALIZATION

    /** Back to the constructed state: version 2, no inputs or outputs, lock time 0, no comment,
     *  score 0. */
    void SetNull()
    {
        nVersion = 2;
        vin.clear();
        vout.clear();
        nLockTime = 0;
        strTxComment.clear();
        nMisbehaviorScore = 0;
        UncacheHash();
    }

    /** Double SHA-256 of the serialized form: the value fixed by CacheHash while it holds, else
     *  computed on each call. */
    uint256 GetHash() const;

    /** Computes the hash once; GetHash returns it until UncacheHash, SetNull or a read into this
     *  object. Copies and assignments do not take it over. Only for a transaction whose fields
     *  nobody changes meanwhile: the chain fixes the hashes of a block's transactions while it
     *  checks and connects the block. Not for concurrent use with GetHash. */
    void CacheHash();
    void UncacheHash() { hashCached.value.SetNull(); }
    bool IsHashCached() const { return !hashCached.value.IsNull(); }
    /** Takes over what txSame has cached (nothing when it has not): for a copy of txSame, or the
     *  transaction moved out of it, unchanged since. */
    void CacheHashFrom(const CTransaction& txSame) { hashCached.value = txSame.hashCached.value; }

    /** Exactly one input, and its prevout is null. */
    bool IsCoinbaseTx() const;

    /** Whether the transaction may go into a block at nBlockHeight with time nBlockTime. A
     *  height of 0 stands for nBestHeight (REQUIRES cs_main then), a time of 0 for
     *  GetPeerCorrectedTime(). */
    bool IsFinalAt(int nBlockHeight = 0, int64_t nBlockTime = 0) const;

    /** Sum of the outputs. Throws std::runtime_error "CTransaction::GetValueOut() : value out of
     *  range" when an output or the running total leaves IsAmountInRange. */
    int64_t GetValueOut() const;

    /** Sum of the values of the spent outputs, without range tests; 0 for a coinbase. Throws as
     *  GetOutputFor when an input's transaction is not in mapInputs. */
    int64_t SumInputValues(const PrevTxMap& mapInputs) const;

    /** The output that input spends. Throws std::runtime_error "CTransaction::GetOutputFor() :
     *  prevout.hash not found" or "... : prevout.n out of range". The reference points into
     *  mapInputs. */
    const CTxOut& GetOutputFor(const CTxIn& input, const PrevTxMap& mapInputs) const;

    /** Signature operations of every scriptSig and scriptPubKey, counted without context. */
    unsigned int CountSigOps() const;

    /** Signature operations of the redeem scripts of spent pay-to-script-hash outputs; 0 for a
     *  coinbase. Throws as GetOutputFor. */
    unsigned int CountScriptHashSigOps(const PrevTxMap& mapInputs) const;

    /** Context-free validity. A failure is logged, adds its penalty to nMisbehaviorScore and
     *  gives false; duplicate inputs give false silently, without a penalty. */
    bool CheckTransaction();

    /** The memory pool's shape rules: version at most 2, comment at most 140 bytes, push-only
     *  signature scripts of at most 500 bytes, standard output scripts. */
    bool HasStandardForm() const;

    /** Whether every signature script pushes exactly what a standard spend of its output takes
     *  (pay-to-script-hash: also what its redeem script takes). True for a coinbase. Throws as
     *  GetOutputFor. */
    bool HasStandardInputs(const PrevTxMap& mapInputs) const;

    /** The log form: a head line, then one indented line per input and per output. */
    std::string ToString() const;

    // Readers of the block files, built with the block-index database and the block files:
    // the transaction that holds prevout (its index record goes to txindexRet; false when it is
    // not indexed or prevout.n is past its outputs, leaving this transaction empty), and the
    // transaction stored at pos. pfileRet is always null: the file is closed on every path.
    bool ReadFromDisk(CTxDB& txdb, const COutPoint& prevout, CTxSpendIndex& txindexRet);
    bool ReadFromDisk(const CDiskTxPos& pos, FILE** pfileRet = nullptr);
    /** As above through the open handles of files, which keeps them open for further reads. */
    bool ReadFromDisk(CBlockFileReader& files, const CDiskTxPos& pos);

    // Checks against the chain and the pool, defined with the memory pool (txmempool.cpp).

    /** Minimum fee in base units for this transaction in a block that already holds nBlockSize
     *  bytes: 100000 per started 1000 bytes, free below 10000 bytes (nBlockSize 1) or a new
     *  block size below 27000 when fAllowFree, 100000 more per output below 1000000, raised as
     *  the block fills; a value out of range becomes MONEY_SUPPLY_CAP. */
    int64_t ComputeMinimumFee(unsigned int nBlockSize, bool fAllowFree) const;
    /** mempool.accept(txdb, *this, fCheckInputs, pfMissingInputs). REQUIRES: cs_main. */
    bool SubmitToMemoryPool(CTxDB& txdb, bool fCheckInputs = true, bool* pfMissingInputs = nullptr);
    /** Gathers the previous transactions of the inputs with their index records into inputsRet,
     *  from mapPending (with fBlock or fMiner), the transaction index, the block files or the
     *  pool. fInvalid tells a refusal caused by the transaction itself (an output index out of
     *  range, 100 points) from inputs that are missing. Previous transactions in the block files
     *  are read through pfiles when given. REQUIRES: cs_main. */
    bool FetchInputs(CTxDB& txdb, const std::map<uint256, CTxSpendIndex>& mapPending, bool fBlock,
                     bool fMiner, PrevTxMap& inputsRet, bool& fInvalid, CBlockFileReader* pfiles = nullptr);
    /** Checks the inputs against inputs (index ranges, coinbase maturity below pindexBlock, value
     *  ranges, double spends, signatures) and marks the spent slots with posThisTx; with fBlock
     *  or fMiner the changed records go to mapPending. Penalties go to nMisbehaviorScore.
     *  With pbatch the signatures are not checked here but queued there (with inputs), and the
     *  other checks go on as if they had passed: the batch tells the outcome. REQUIRES: cs_main. */
    bool ConnectInputs(PrevTxMap inputs, std::map<uint256, CTxSpendIndex>& mapPending,
                       const CDiskTxPos& posThisTx, const CChainIndexEntry* pindexBlock, bool fBlock,
                       bool fMiner, bool fStrictPayToScriptHash, CScriptCheckBatch* pbatch = nullptr);
    /** Frees the outputs this transaction spent and erases its own index record, inside txdb's
     *  open transaction (chainswitch.cpp). REQUIRES: cs_main. */
    bool DisconnectInputs(CTxDB& txdb);
};

/** Bytes that serializing the transaction gives, computed from the field sizes. */
size_t SerializedSize(const CTransaction& tx);
/** Bytes of the serialized vector: its count's compact size and every transaction. */
size_t SerializedSize(const std::vector<CTransaction>& vtx);

#endif
