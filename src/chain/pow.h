// Proof of work: the target each block must carry (retargeted every 30 blocks towards 45 seconds
// a block), the check of a block's scrypt hash against its target, the easiest target allowed at
// a distance from the last checkpoint, and the time of a block being built. No state of its own;
// the functions that walk the block index require cs_main.
#ifndef QUILLARET_POW_H
#define QUILLARET_POW_H

#include <cstdint>

#include "util/uint256.h"

class CBlock;
class CChainIndexEntry;

/** Blocks between two retargets. */
static const int POW_RETARGET_INTERVAL = 30;
/** Seconds one interval should take: 30 blocks of 45 seconds. */
static const int64_t POW_TARGET_TIMESPAN = 1350;
static const int64_t POW_TARGET_SPACING = 45;
/** The test network lets a block use the easiest target once this long (twice the spacing) has
 *  passed since its predecessor. */
static const int64_t POW_TESTNET_MIN_DIFFICULTY_GAP = 2 * POW_TARGET_SPACING;
/** Bounds of the measured timespan of an interval. The tighter lower bound holds once the last
 *  block of the interval is above POW_TIGHT_CLAMP_AFTER_HEIGHT. */
static const int64_t POW_MIN_TIMESPAN_EARLY = 168;
static const int64_t POW_MIN_TIMESPAN = 337;
static const int64_t POW_MAX_TIMESPAN = 5400;
static const int POW_TIGHT_CLAMP_AFTER_HEIGHT = 1199;

/** The compact target of the block that builds on pindexLast (null: the genesis block). Of
 *  pblock only nTime is read, and only on the test network. REQUIRES: cs_main, and pindexLast's
 *  predecessors back to the start of its interval are linked (an always-on check aborts when
 *  one is missing). */
unsigned int GetNextWorkRequired(const CChainIndexEntry* pindexLast, const CBlock* pblock);

/** True when nBits expands to a target above zero and not above bnPowTargetLimit, and hash (as
 *  an unsigned 256-bit number) is not above that target. Logs the reason when false. */
bool CheckProofOfWork(const uint256& hash, unsigned int nBits);

/** The easiest compact target a block may carry nTime seconds after a block with target nBase:
 *  4 times easier per 5400 seconds begun, never easier than bnPowTargetLimit. */
unsigned int GetMinimumWorkBits(unsigned int nBase, int64_t nTime);

/** Sets block.nTime to the later of the median time past of pindexPrev plus 1 and the
 *  peer-corrected time; on the test network also block.nBits to the target that time allows.
 *  REQUIRES: cs_main, pindexPrev not null. */
void UpdateBlockTime(CBlock& block, const CChainIndexEntry* pindexPrev);

#endif
