// Blocks: CBlock (the 80-byte header and the transactions), its identity and proof-of-work
// hashes, merkle tree and log form; the block files "blk%04d.dat" that every accepted block is
// appended to, the free-disk-space guard, and the built-in genesis blocks of both networks.
// A CBlock is a plain value without a lock. The block files and nAppendBlockFile have no lock of
// their own: blocks are written only under cs_main, or at start-up before other threads exist.
// Records are only ever appended, so readers of earlier records need no lock either.
#ifndef QUILLARET_BLOCK_H
#define QUILLARET_BLOCK_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <map>
#include <tuple>
#include <vector>

#include "script/transaction.h"
#include "util/serialize.h"
#include "util/uint256.h"

/** The number of hashes that CBlock::FillMerkleTree leaves for nTx transactions. */
size_t MerkleTreeSize(size_t nTx);

class CBlockFileReader;
class CChainIndexEntry;
class CScriptCheckBatch;
class CTxDB;
class CTxSpendIndex;

/** Bytes of a serialized block header. */
static const unsigned int BLOCK_HEADER_SIZE = 80;
/** A new record is begun only in a block file of at most this many bytes; past it the writer
 *  moves on to the next file number. The record itself may carry the file beyond. */
static const unsigned int BLOCK_FILE_APPEND_LIMIT = 0x7CFFFFFF;
/** The free space that must remain on the data directory's volume after a block is stored. */
static const uint64_t MIN_FREE_DISK_SPACE = 52428800;

class CBlock
{
public:
    // The header, in serialized order.
    int32_t nVersion;
    uint256 hashPrevBlock;
    uint256 hashMerkleRoot;
    uint32_t nTime;
    uint32_t nBits;
    uint32_t nNonce;

    std::vector<CTransaction> vtx;

    // Memory only, never serialized.
    /** The tree as last built by FillMerkleTree: the transaction hashes, then each level up to
     *  the root. */
    std::vector<uint256> vMerkleTree;
    /** Penalty points added by failed checks; the receiver charges them to the sending peer. */
    int nMisbehaviorScore;
    /** Set by ProcessBlock while it holds the block after CheckBlock passed, so that connecting
     *  it does not check it again; copies start without it. Set before ProcessBlock only by a
     *  caller that ran CheckBlock on the block with its transaction hashes fixed and changed
     *  nothing since: ProcessBlock then neither checks it nor hashes it again. */
    CNotCopied<bool> fCheckBlockPassed;

    CBlock() { SetNull(); }

    /** Version 1, every other header field zero, no transactions, no tree, score 0. */
    void SetNull()
    {
        nVersion = 1;
        hashPrevBlock.SetNull();
        hashMerkleRoot.SetNull();
        nTime = 0;
        nBits = 0;
        nNonce = 0;
        vtx.clear();
        vMerkleTree.clear();
        nMisbehaviorScore = 0;
        fCheckBlockPassed.value = false;
        fPowHeaderKnown = false;
    }

    // Streams of type SERTYPE_HASH or SERTYPE_HEADER_ONLY carry the header alone; reading from
    // one leaves no transactions behind.
    template <typename Stream, typename Op>
    void SerializeFields(Stream& s, Op op)
    {
        SerField(s, nVersion, op);
        SerField(s, hashPrevBlock, op);
        SerField(s, hashMerkleRoot, op);
        SerField(s, nTime, op);
        SerField(s, nBits, op);
        SerField(s, nNonce, op);
        if (!(s.GetType() & (SERTYPE_HASH | SERTYPE_HEADER_ONLY)))
            SerField(s, vtx, op);
        else if constexpr (Op::fRead)
            vtx.clear();
    }
    RECORD_SERIALIZATION

    /** Writes the 80 serialized header bytes to p80. */
    void WriteHeaderBytes(unsigned char* p80) const;

    /** The identity hash: double SHA-256 of the header. */
    uint256 GetHash() const;
    /** The proof-of-work hash: scrypt of the header. */
    uint256 GetPoWHash() const;
    /** CheckProofOfWork of the header, computed once for a given header: a block read from its
     *  file and checked again costs one scrypt hash, not two. */
    bool HasValidProofOfWork();
    /** Whether HasValidProofOfWork passed for the header as it is now. */
    bool IsProofOfWorkKnown() const;

    /** Fixes the hashes of the transactions (CTransaction::CacheHash) or lets them go again. */
    void CacheTransactionHashes();
    void UncacheTransactionHashes();

    /** Rebuilds vMerkleTree from vtx and returns the root; zero without transactions. A level
     *  with an odd count pairs its last hash with itself. */
    uint256 FillMerkleTree();
    /** The same tree and root as FillMerkleTree, reusing the nodes of the current vMerkleTree
     *  whose leaves kept their hashes: when vMerkleTree is the tree of an earlier vtx of the same
     *  size, only the changed leaves and the nodes above them are hashed again (a template whose
     *  coinbase alone moved costs the coinbase hash and one hash per level). Any other tree is
     *  built afresh. */
    uint256 RefreshMerkleTree();

    /** Writes the block, its transactions and the current vMerkleTree to the debug log. */
    void PrintToLog() const;

    /** Appends the block as one record to the current block file; nFileRet and nBlockPosRet
     *  get its file number and the offset of its first header byte. False (logged) when no file
     *  can be opened or its position cannot be read; the out values are then not to be used.
     *  A write error leaves as the stream's "CAutoFile::write : write failed" exception. */
    bool WriteToDisk(unsigned int& nFileRet, unsigned int& nBlockPosRet);

    /** Resets the block and reads it at nBlockPos of block file nFile (the header alone when
     *  fReadTransactions is false), then checks its proof of work. False (logged) when the file
     *  cannot be opened, the bytes do not form a block, or the proof of work fails. */
    bool ReadFromDisk(unsigned int nFile, unsigned int nBlockPos, bool fReadTransactions = true);
    /** The block of an index entry. Without fReadTransactions the header is rebuilt from the
     *  entry and no file is touched; otherwise the block is read and must have the entry's hash.
     *  A header with the hash of an entry whose proof of work passed in this run is that same
     *  header, and is not hashed with scrypt again. REQUIRES: cs_main, pindex is in
     *  mapBlockIndex. */
    bool ReadFromDisk(const CChainIndexEntry* pindex, bool fReadTransactions = true);

    /** The context-free checks of a block (size, proof of work, time, coinbase, transactions,
     *  duplicates, signature operations, merkle root); a failure is logged, adds its penalty to
     *  nMisbehaviorScore and gives false. Leaves the merkle tree built. */
    bool CheckBlock();

    /** Indexes the block stored at (nFile, nBlockPos) and makes it the best block when its chain
     *  has the most work. REQUIRES: cs_main. Defined with the block index. */
    bool AddToBlockIndex(unsigned int nFile, unsigned int nBlockPos);

    // The chain engine, defined with the best-chain switch (chainswitch.cpp) and with block
    // acceptance (blockaccept.cpp). All of them REQUIRE cs_main.

    /** The checks that need the chain (target, time, final transactions, checkpoints), then
     *  storage and indexing; the predecessor must be indexed. Announces a new best block to the
     *  peers. */
    bool AcceptBlock();
    /** Checks every transaction against the outputs it spends, inside txdb's open transaction,
     *  and records the spends; pindex is this block's entry. Nothing in memory changes. */
    bool ConnectBlock(CTxDB& txdb, CChainIndexEntry* pindex);
    /** Reverses ConnectBlock inside txdb's open transaction. */
    bool DisconnectBlock(CTxDB& txdb, CChainIndexEntry* pindex);
    /** Makes pindexNew, this block's entry, the tip of the best chain: directly when it extends
     *  the tip, else by a reorganisation. txdb has no open transaction. */
    bool SetBestChain(CTxDB& txdb, CChainIndexEntry* pindexNew);
    /** Connects this block on top of the tip inside txdb's open transaction and commits; aborts
     *  and records an invalid chain on failure. */
    bool SetBestChainInner(CTxDB& txdb, CChainIndexEntry* pindexNew);

private:
    /** Where the transaction walk of ConnectBlock stands: the transaction and the scores before
     *  it, which a failure of the walk may have to give back. */
    struct CConnectStep
    {
        size_t nTx = 0;
        int nTxScoreBefore = 0;
        int nBlockScoreBefore = 0;
    };
    /** ConnectBlock's walk over the transactions: the index, sigops, input and spend checks,
     *  with the signatures queued in pbatch when given. */
    bool ConnectTransactions(CTxDB& txdb, CChainIndexEntry* pindex, bool fStrictPayToScriptHash,
                             bool fEnforceUniqueHash, std::map<uint256, CTxSpendIndex>& mapPending,
                             int64_t& nFees, CBlockFileReader& files, CScriptCheckBatch* pbatch,
                             CConnectStep& step);

    bool ReadFromDisk(unsigned int nFile, unsigned int nBlockPos, bool fReadTransactions,
                      const uint256* phashPowChecked);

    /** The header whose proof of work last passed, when fPowHeaderKnown: a header changed since
     *  is checked again. */
    unsigned char vchPowHeader[BLOCK_HEADER_SIZE];
    bool fPowHeaderKnown;
};

/** Block files opened for reading, one handle per file number, kept until the reader goes: the
 *  previous transactions of a block are read without opening a file for each. Not thread-safe.
 *  REQUIRES: nothing writes the files while it lives (blocks are appended under cs_main, which
 *  its users hold). */
class CBlockFileReader
{
public:
    /** With fKeepTransactions, every transaction read is kept for the reader's life and a second
     *  read of the same place is a copy of it: for one block's connect, where many inputs may
     *  spend one earlier transaction. Unread files stay closed either way. */
    explicit CBlockFileReader(bool fKeepTransactions = false) : fKeep(fKeepTransactions) {}
    ~CBlockFileReader();
    CBlockFileReader(const CBlockFileReader&) = delete;
    CBlockFileReader& operator=(const CBlockFileReader&) = delete;

    /** The handle of block file nFile, opened for reading on first use and owned by the reader;
     *  null when it does not open (tried again on the next call). */
    FILE* Get(unsigned int nFile);

    /** The transaction at pos, as CTransaction::ReadFromDisk(files, pos) reads it; a failed
     *  read is not kept. */
    bool ReadTransaction(const CDiskTxPos& pos, CTransaction& tx);

    /** With fKeepTransactions: takes tx as what pos holds, read elsewhere (ahead, on another
     *  thread) as ReadTransaction reads it. Of nReads > 0 reads expected, the last is given the
     *  kept transaction itself, and a read after it reads the file again. */
    void Keep(const CDiskTxPos& pos, CTransaction&& tx, int nReads);

private:
    struct CKept
    {
        CTransaction tx;
        int nReadsLeft;  // 0: no end foreseen
    };
    std::map<unsigned int, FILE*> mapFiles;
    bool fKeep;
    std::map<std::tuple<unsigned int, unsigned int, unsigned int>, CKept> mapKept;
};

/** 80 + the compact size of the transaction count + every transaction's serialized size. */
size_t SerializedSize(const CBlock& block);

/** Number of the block file that new records go to; 1 at start-up. Only AppendBlockFile changes
 *  it. */
extern unsigned int nAppendBlockFile;

/** Opens block file nFile of the network's data directory with pszMode and, unless the mode
 *  appends or writes, places it at nBlockPos. Null for file 0 or 0xFFFFFFFF (no file), when the
 *  file does not open, or when the seek fails. The caller owns the returned file. */
FILE* OpenBlockFile(unsigned int nFile, unsigned int nBlockPos, const char* pszMode);

/** The current block file, opened for appending and placed at its end, moving nAppendBlockFile
 *  past files longer than BLOCK_FILE_APPEND_LIMIT; nFileRet gets its number (0 on failure).
 *  Null when a file cannot be opened or its end not found. The caller owns the returned file. */
FILE* AppendBlockFile(unsigned int& nFileRet);

/** Whether the data directory's volume keeps MIN_FREE_DISK_SPACE free after nAdditionalBytes
 *  more. When not, starts the shut-down: sets fShuttingDown, makes "Warning: Disk space is low"
 *  (translated) the warning text, logs and shows it, and queues the shut-down request. A volume
 *  that cannot be queried counts as full. */
bool EnsureDiskSpace(uint64_t nAdditionalBytes = 0);

// The genesis blocks. Both share one coinbase, so they share the merkle root; the main network's
// public key was drawn until the block's scrypt hash met its target, and the test network's
// nonce was searched for the same reason (tools/genesis.cpp finds and checks these values).
/** The built-in public key: the genesis coinbase pays it, and alerts are verified with it. Its
 *  private key was discarded when it was drawn. */
static constexpr const char* pszGenesisPubKey =
    "04e78638c16bd3f30f9a6b2b20885857cf915c97b0ab9790034165acd28da35570b118e630104464759b9ee9c9649062dea7ad26"
    "02f558abc085b373e476e6425b";
static constexpr const char* pszGenesisHashMain =
    "0x42f233401c8dc0f655d9ab7660d5122796970016e43f63093e3d2ba9b711b6d6";
static constexpr const char* pszGenesisHashTestNet =
    "0x62a45c20f009244c95c72b7175ff0a9be88071c1acbf332afdfc4d0c7deb2ce8";
static constexpr const char* pszGenesisMerkleRoot =
    "0x146b4e4c46b5cfe1d078ce94fe3b298d3f36e960a0b1b5fe3e509fd2a2b823ad";
static constexpr const char* pszGenesisTimestamp =
    "July 11, 2013: The average U.S. rate on the 30-year fixed mortgage rose this week to 4.51%, a two-year "
    "high.";
static const uint32_t GENESIS_BITS = 0x1e0ffff0;
static const uint32_t GENESIS_TIME_MAIN = 1373595271;
static const uint32_t GENESIS_NONCE_MAIN = 12121212;
static const uint32_t GENESIS_TIME_TESTNET = 1000000000;
// The lowest nonce with which the test network's block meets its target; 0 does not, and every
// block read from disk must.
static const uint32_t GENESIS_NONCE_TESTNET = 319997;

/** The genesis block shape with a given coinbase key, time and nonce, merkle root filled in. */
CBlock BuildGenesisBlockWithKey(const std::vector<unsigned char>& vchPubKey, uint32_t nTime, uint32_t nNonce);
/** The built-in genesis block of the main network, or of the test network. */
CBlock BuildGenesisBlock(bool fTestNet);

#endif
