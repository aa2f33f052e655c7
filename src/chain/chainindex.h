// The in-memory block index: one CChainIndexEntry per stored block, linked into a tree by pprev
// and along the best chain by psuccessor; mapBlockIndex (main.h) owns every entry for the life
// of the process. Also the chain work of a block, the block locator, the initial-sync test, the
// peers' height estimate and the block-tree dump. Every entry and chain global is read and
// written under cs_main (start-up runs before other threads); IsInitialBlockSync alone may be
// called from any thread.
#ifndef QUILLARET_CHAININDEX_H
#define QUILLARET_CHAININDEX_H

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "util/bignum.h"
#include "util/serialize.h"
#include "util/uint256.h"

class CBlock;

/** An invariant of our own that must hold in every build: when it does not, logs the condition
 *  with its place to the debug log and standard error and aborts. Never use it for outside
 *  input, which is refused, not trapped. */
#define CHAIN_CHECK(cond)                                                   \
    do {                                                                    \
        if (!(cond)) ChainCheckFailed(#cond, __FILE__, __LINE__, __func__); \
    } while (0)
[[noreturn]] void ChainCheckFailed(const char* pszCondition, const char* pszFile, int nLine,
                                   const char* pszFunction);

/** The index entry of one stored block: where it is stored, its place in the tree, the chain work
 *  up to it, and the whole 80-byte header (the predecessor's hash comes from pprev). */
class CChainIndexEntry
{
public:
    /** Points at the key under which mapBlockIndex stores this entry; null until inserted. */
    const uint256* pBlockHash;
    CChainIndexEntry* pprev;
    /** The next entry on the best chain; null off the best chain and at the tip. */
    CChainIndexEntry* psuccessor;
    uint32_t nFile;
    uint32_t nBlockPos;
    int32_t nBlockHeight;
    /** The work of the chain ending with this block (the predecessor's plus ComputeWork()). */
    CBigNum bnTotalWork;

    int32_t nVersion;
    uint256 hashMerkleRoot;
    uint32_t nTime;
    uint32_t nBits;
    uint32_t nNonce;

    /** The proof of work of the entry's header passed in this run (when its block was accepted or
     *  first read back), so a block read back with the entry's hash is not scrypt-hashed again.
     *  Memory only; a record read from the index starts without it. REQUIRES: cs_main. */
    mutable bool fProofOfWorkChecked;

    /** Every field zero or null. */
    CChainIndexEntry();
    /** Stored at (nFileIn, nBlockPosIn), with block's header fields; height 0, no links, no work. */
    CChainIndexEntry(uint32_t nFileIn, uint32_t nBlockPosIn, const CBlock& block);

    /** The block's identity hash. REQUIRES: the entry is in mapBlockIndex (pBlockHash set). */
    uint256 GetBlockHash() const;
    int64_t GetBlockTime() const { return static_cast<int64_t>(nTime); }

    /** The work of this one block: 2^256 / (target + 1) for the target nBits expands to, or 0
     *  when that target is zero or negative. */
    CBigNum ComputeWork() const;

    /** True when psuccessor is set or this entry is pindexBestChain. REQUIRES: cs_main. */
    bool IsOnBestChain() const;

    /** The median of the nTime values of this entry and of up to 10 predecessors (the element at
     *  count/2 of the ascending list; fewer values near the genesis block). */
    int64_t GetMedianTimePast() const;
};

/** Where a chain stands, for a peer or a wallet: block hashes newest first, the first 12
 *  consecutive, then in gaps of 2, 4, 8, ..., and hashGenesisBlock last. */
class CChainLocator
{
public:
    std::vector<uint256> vChainHashes;

    /** Empty (the form a locator is read into). */
    CChainLocator() {}
    /** Built from pindex back to the genesis block; from null it holds hashGenesisBlock alone.
     *  REQUIRES: cs_main. */
    explicit CChainLocator(const CChainIndexEntry* pindex) { Assign(pindex); }

    /** Replaces the hashes with those of the walk from pindex (see the class comment). A walk
     *  that reaches the genesis block lists its hash twice. REQUIRES: cs_main. */
    void Assign(const CChainIndexEntry* pindex);

    void SetNull() { vChainHashes.clear(); }
    bool IsNull() const { return vChainHashes.empty(); }

    /** The entry of the first hash that mapBlockIndex holds with its entry on the best chain;
     *  pindexGenesisEntry (null before the genesis block is indexed) when none does.
     *  REQUIRES: cs_main. */
    CChainIndexEntry* FindFirstKnownEntry() const;

    // A 4-byte signed version (the stream's own, left out when hashing; ignored when read), then
    // the hashes as a compact size count and 32 bytes each.
    template <typename Stream, typename Op>
    void SerializeFields(Stream& s, Op op)
    {
        if (!(s.GetType() & SERTYPE_HASH)) {
            int32_t nRecordVersion = s.GetVersion();
            SerField(s, nRecordVersion, op);
        }
        SerField(s, vChainHashes, op);
    }
    RECORD_SERIALIZATION
};

/** Tests only: called by CBlock::AddToBlockIndex once the new entry's record has committed and
 *  before the block may become best, under cs_main, so that a test can stop the process in that
 *  window. Null (the default): nothing is called. */
typedef void (*BlockIndexedFunction)(const CChainIndexEntry* pindexNew);
extern BlockIndexedFunction pBlockIndexedHook;

/** Whether the node is still catching up with the network: true without a tip, below the last
 *  checkpoint, or while an old tip (over 24 hours) changed less than 10 seconds ago. Safe to
 *  call from any thread (it remembers the tip last seen and when it changed in atomics). */
bool IsInitialBlockSync();

/** A block time as the chain's log lines show it: "%x %H:%M:%S" in UTC. */
std::string FormatUtcTime(int64_t nTime);

/** The larger of the peers' median announced height and the last checkpoint height. */
int GetPeerBlockCountEstimate();

/** Logs the whole block tree, the best chain in the first column of each fork and side branches
 *  indented to the right. Reads each block from its file. REQUIRES: cs_main. */
void DumpBlockTree();

/** The entry of the highest checkpoint whose block is indexed, or null. REQUIRES: cs_main. */
CChainIndexEntry* FindLastCheckpointEntry();

#endif
