// The block-index database "blkindex.dat": where each best-chain transaction is stored and where
// its outputs were spent (CDiskTxPos, CTxSpendIndex), the disk form of block-index entries
// (CDiskChainIndexEntry), the best-chain hash and the best invalid work, read and written through
// CTxDB, a short-lived CDB handle. CTxDB::LoadBlockIndex rebuilds mapBlockIndex at start-up.
// Records are plain values; a CTxDB belongs to the thread that opened it. Everything that changes
// the in-memory index together with the file holds cs_main (start-up runs before other threads).
#ifndef QUILLARET_TXDB_H
#define QUILLARET_TXDB_H

#include <cstdint>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "chain/chainindex.h"
#include "chain/db.h"
#include "util/bignum.h"
#include "util/serialize.h"
#include "util/uint256.h"

class COutPoint;
class CTransaction;

/** A transaction's place in the block files; null when nFile is 0xffffffff. Serialized as the
 *  three fields in order, 12 bytes. */
class CDiskTxPos
{
public:
    uint32_t nFile;
    uint32_t nBlockPos;
    uint32_t nTxPos;

    CDiskTxPos() { SetNull(); }
    CDiskTxPos(uint32_t nFileIn, uint32_t nBlockPosIn, uint32_t nTxPosIn)
        : nFile(nFileIn), nBlockPos(nBlockPosIn), nTxPos(nTxPosIn)
    {
    }

    template <typename Stream, typename Op>
    void SerializeFields(Stream& s, Op op)
    {
        SerField(s, nFile, op);
        SerField(s, nBlockPos, op);
        SerField(s, nTxPos, op);
    }
    RECORD_SERIALIZATION

    void SetNull()
    {
        nFile = 0xffffffff;
        nBlockPos = 0;
        nTxPos = 0;
    }
    bool IsNull() const { return nFile == 0xffffffff; }

    friend bool operator==(const CDiskTxPos& a, const CDiskTxPos& b)
    {
        return a.nFile == b.nFile && a.nBlockPos == b.nBlockPos && a.nTxPos == b.nTxPos;
    }
    friend bool operator!=(const CDiskTxPos& a, const CDiskTxPos& b) { return !(a == b); }

    /** "(nFile=%d, nBlockPos=%d, nTxPos=%d)"; the fields print as signed, so null shows nFile=-1. */
    std::string ToString() const;
};

/** Where a transaction of the best chain is stored and, per output in output order, the
 *  position of the transaction that spent it (null while unspent). On disk: a 4-byte record
 *  version (the stream's, left out for hashing, ignored when read), posTx, then vSpent. */
class CTxSpendIndex
{
public:
    CDiskTxPos posTx;
    std::vector<CDiskTxPos> vSpent;

    CTxSpendIndex() { SetNull(); }
    /** A record for a transaction at posTxIn with nOutputs unspent slots. */
    CTxSpendIndex(const CDiskTxPos& posTxIn, unsigned int nOutputs) : posTx(posTxIn), vSpent(nOutputs) {}

    template <typename Stream, typename Op>
    void SerializeFields(Stream& s, Op op)
    {
        if (!(s.GetType() & SERTYPE_HASH)) {
            int32_t nRecordVersion = s.GetVersion();
            SerField(s, nRecordVersion, op);
        }
        SerField(s, posTx, op);
        SerField(s, vSpent, op);
    }
    RECORD_SERIALIZATION

    void SetNull()
    {
        posTx.SetNull();
        vSpent.clear();
    }

    friend bool operator==(const CTxSpendIndex& a, const CTxSpendIndex& b)
    {
        return a.posTx == b.posTx && a.vSpent == b.vSpent;
    }
    friend bool operator!=(const CTxSpendIndex& a, const CTxSpendIndex& b) { return !(a == b); }
};

/** The disk form of a block-index entry: the entry's fields plus the hashes of its predecessor
 *  and of its successor on the best chain (zero without one) in place of the pointers. The
 *  pointers, pBlockHash and the chain work are never stored. On disk (128 bytes): record version,
 *  hashNextBlock, nFile, nBlockPos, nBlockHeight, then the header fields nVersion, hashPrevBlock,
 *  hashMerkleRoot, nTime, nBits, nNonce. */
class CDiskChainIndexEntry : public CChainIndexEntry
{
public:
    uint256 hashPrevBlock;
    uint256 hashNextBlock;

    CDiskChainIndexEntry();
    /** Copies every field of *pindex and fills the two hashes from its pointers. REQUIRES: pindex
     *  and the entries it points to belong to mapBlockIndex (their pBlockHash set). */
    explicit CDiskChainIndexEntry(const CChainIndexEntry* pindex);

    template <typename Stream, typename Op>
    void SerializeFields(Stream& s, Op op)
    {
        if (!(s.GetType() & SERTYPE_HASH)) {
            int32_t nRecordVersion = s.GetVersion();
            SerField(s, nRecordVersion, op);
        }
        SerField(s, hashNextBlock, op);
        SerField(s, nFile, op);
        SerField(s, nBlockPos, op);
        SerField(s, nBlockHeight, op);
        SerField(s, nVersion, op);
        SerField(s, hashPrevBlock, op);
        SerField(s, hashMerkleRoot, op);
        SerField(s, nTime, op);
        SerField(s, nBits, op);
        SerField(s, nNonce, op);
    }
    RECORD_SERIALIZATION

    /** The block's identity hash: the double SHA-256 of the 80-byte header built from the stored
     *  header fields, computed afresh (never read from the record's key). */
    uint256 GetBlockHash() const;
};

/** The entry of mapBlockIndex for hash, created with every field zero (and pBlockHash pointing
 *  at its key) when there is none; null for the zero hash. The map owns the entry.
 *  REQUIRES: cs_main (or start-up before other threads). */
CChainIndexEntry* GetOrCreateIndexEntry(const uint256& hash);

/** A handle on "blkindex.dat". Modes: "r" to read, "r+" to change the index, "cr" at start-up
 *  (creates a missing file). Throws as CDB::CDB when the file cannot be opened. Writers return
 *  false when the library refuses the record (also when it does so by throwing), so a caller
 *  inside a database transaction can abort it. Not thread-safe: one thread per handle. */
/** A transaction-index record as ReadTxIndex gave it. */
struct CTxIndexRead
{
    bool fFound = false;
    CTxSpendIndex txindex;
};

/** Spreads transaction hashes over a hash table's buckets (their bytes are already random). */
struct CTxHashHasher
{
    size_t operator()(const uint256& hash) const
    {
        size_t n;
        std::memcpy(&n, hash.begin(), sizeof(n));
        return n;
    }
};

typedef std::unordered_map<uint256, CTxIndexRead, CTxHashHasher> TxIndexReadMap;

class CTxDB : public CDB
{
public:
    explicit CTxDB(const char* pszMode = "r+") : CDB("blkindex.dat", pszMode)
    {
        fHoldsSecrets = false;
        fReadRefusalsThrow = true;
    }

    // The transaction index: one ("tx", hash) record per best-chain transaction.

    /** Sets txindex null, then reads the record of hashTx into it; false when absent or
     *  undecodable. Answers from the records read ahead (UseReadAhead) while they stand. */
    bool ReadTxIndex(const uint256& hashTx, CTxSpendIndex& txindex);
    /** Lets ReadTxIndex answer from pmapRead, records that it gave on this handle since the handle
     *  last changed a record or ended a transaction, until it next does. Null drops them at once.
     *  *pmapRead must outlive its use. */
    void UseReadAhead(const TxIndexReadMap* pmapRead)
    {
        pmapReadAhead = pmapRead;
        nReadAheadChangeCount = ChangeCount();
    }
    /** Writes (overwrites) the record of hashTx. */
    bool UpdateTxIndex(const uint256& hashTx, const CTxSpendIndex& txindex);
    /** Writes (overwrites) a fresh record for tx at pos with one unspent slot per output. */
    bool InsertTxIndex(const CTransaction& tx, const CDiskTxPos& pos);
    /** Writes the record of hashTx only when none is stored: false when one is, or when the write
     *  failed (logged). */
    bool AddTxIndex(const uint256& hashTx, const CTxSpendIndex& txindex);
    /** Erases the record of tx; true also when there was none. */
    bool RemoveTxIndex(const CTransaction& tx);
    bool HasTxIndex(const uint256& hashTx);

    /** Reads the index record of hashTx and the transaction it points to. tx is set null first;
     *  false (logged where the block file is at fault) when either cannot be read. */
    bool ReadTxFromDisk(const uint256& hashTx, CTransaction& tx, CTxSpendIndex& txindex);
    bool ReadTxFromDisk(const uint256& hashTx, CTransaction& tx);
    /** The same for the transaction that outpoint's hash names (the output index is not checked). */
    bool ReadTxFromDisk(const COutPoint& outpoint, CTransaction& tx, CTxSpendIndex& txindex);
    bool ReadTxFromDisk(const COutPoint& outpoint, CTransaction& tx);

    // The block index and the chain state.

    /** Writes (overwrites) the ("blockindex", block hash) record. */
    bool WriteBlockIndex(const CDiskChainIndexEntry& blockindex);
    bool ReadBestChainHash(uint256& hashBest);
    bool WriteHashBestChain(const uint256& hashBest);
    bool LoadBestInvalidWork(CBigNum& bnInvalidWork);
    bool StoreBestInvalidWork(const CBigNum& bnInvalidWork);

    /** Builds mapBlockIndex from every "blockindex" record in one cursor pass, linking pprev and
     *  psuccessor (a hash without a record of its own gets an empty entry) and setting
     *  pindexGenesisEntry. Stops early, with true, once fShutdownRequested is set. False (logged)
     *  on a record that cannot be decoded or a cursor failure. REQUIRES: start-up, before other
     *  threads use the index. */
    bool LoadBlockIndexGuts();

    /** LoadBlockIndexGuts, then the chain work in height order, the best-chain globals from the
     *  "hashBestChain" and "bnBestInvalidWork" records, and the verification of the last
     *  "-checkblocks" blocks at "-checklevel"; damage found moves the best chain back below the
     *  lowest damaged block. True for an empty index (no genesis entry, no best-chain hash).
     *  False (logged) when the index cannot be read, the best-chain hash is missing or names no
     *  stored entry, a block to verify cannot be read, or moving the best chain back fails.
     *  REQUIRES: start-up, before other threads use the index. */
    bool LoadBlockIndex();

private:
    const TxIndexReadMap* pmapReadAhead = nullptr;
    uint64_t nReadAheadChangeCount = 0;
};

#endif
