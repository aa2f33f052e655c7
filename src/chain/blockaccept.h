// Block acceptance: the single entry point through which every block reaches the chain
// (ProcessBlock), the orphan blocks that wait for a missing predecessor, and the contextual
// checks, storage and indexing of CBlock::AcceptBlock (declared in block.h). mapOrphanBlockByHash
// owns the orphan copies, which are bounded in count and bytes (evicted at random).
// Threads: everything here runs under cs_main, which the callers hold, but ReadBlockAhead, which
// any thread may call.
#ifndef QUILLARET_BLOCKACCEPT_H
#define QUILLARET_BLOCKACCEPT_H

#include <cstddef>
#include <map>
#include <memory>

#include "util/uint256.h"

class CBlock;
class CChainIndexEntry;

/** The peer a block came from, as the chain sees it: it can be penalised and asked for the blocks
 *  between our tip and an orphan. The peer code implements it (CPeerNode). */
class CBlockSender
{
public:
    /** Adds nAmount to the sender's misbehaviour score; true when that banned it. */
    virtual bool AddMisbehavior(int nAmount) = 0;
    /** Asks the sender for the blocks after pindexBegin's locator up to hashEnd. REQUIRES: cs_main. */
    virtual void SendGetBlocks(CChainIndexEntry* pindexBegin, uint256 hashEnd) = 0;

    virtual ~CBlockSender() = default;
};

/** Called with the hash of every block that became the new tip through AcceptBlock, under
 *  cs_main, to offer it to the peers; the peer code registers it (null: nobody to tell). */
typedef void (*BlockAnnounceFunction)(const uint256& hashBlock);
extern BlockAnnounceFunction pBlockAnnounceHook;

/** Orphan blocks by their hash; the map owns the copies. REQUIRES: cs_main. */
extern std::map<uint256, CBlock*> mapOrphanBlockByHash;
/** The same orphans by the hash of the predecessor they wait for (not owning).
 *  REQUIRES: cs_main. */
extern std::multimap<uint256, CBlock*> mapOrphanBlockByPrev;

/** The most orphan blocks held at once, and the most bytes their serialized forms may sum to.
 *  Storing one more evicts others, chosen at random, until both hold again. */
static const size_t MAX_ORPHAN_BLOCKS = 750;
static const size_t MAX_ORPHAN_BLOCK_BYTES = 50000000;

/** Frees every orphan block (shut-down and tests). REQUIRES: cs_main. */
void ClearOrphanBlocks();

/** Offers a block from pfrom (null for the miner or an import) to the chain: true when it was
 *  accepted or kept as an orphan. Penalties for the block go to pblock->nMisbehaviorScore, a few
 *  straight to pfrom. A block marked CBlock::fCheckBlockPassed is not checked again. REQUIRES:
 *  cs_main. */
bool ProcessBlock(CBlockSender* pfrom, CBlock* pblock);

/** The block in the bytes from pBegin to pEnd, read as a stream of nType and nVersion reads it,
 *  and checked as ProcessBlock checks it with what the check logs dropped: for reading and
 *  checking a block on another thread before its turn comes. A block that passed comes marked
 *  CBlock::fCheckBlockPassed with its transaction hashes fixed, so that ProcessBlock neither
 *  checks nor hashes it again; one that failed comes as read, without the check's penalties, for
 *  ProcessBlock to check and log itself. Throws what deserializing throws. */
std::unique_ptr<CBlock> ReadBlockAhead(const char* pBegin, const char* pEnd, int nType, int nVersion);

#endif
