// The block reward: the subsidy a block's coinbase may claim, drawn from a Mersenne Twister
// seeded with digits of the previous block's hash, plus the block's fees. Consensus code:
// every node must compute the same amount bit for bit. Pure functions with no shared state;
// safe for concurrent use.
#ifndef QUILLARET_REWARD_H
#define QUILLARET_REWARD_H

#include <cstdint>
#include <random>

#include "util/uint256.h"

/** MT19937 with its published parameters and seeding, giving std::mt19937's outputs, but on
 *  32-bit words: libstdc++'s std::mt19937 keeps 64-bit words and masks each one, which nearly
 *  triples the cost of a generator that is seeded afresh for every draw. */
typedef std::mersenne_twister_engine<uint32_t, 32, 624, 397, 31, 0x9908b0df, 11, 0xffffffff, 7, 0x9d2c5680,
                                     15, 0xefc60000, 18, 1812433253>
    CRewardTwister;

/** A value in [0, nMax] from a fresh CRewardTwister seeded with nSeed, drawn by the bucket rule: the
 *  bucket is floor((2^32 - 1) / (nMax + 1)), one more when that division leaves nMax over;
 *  each output divided by the bucket is taken once it is at most nMax. nMax 0 gives 0.
 *  Depends only on (nSeed, nMax). REQUIRES: nMax >= 0. */
unsigned int SeededRandomInRange(uint32_t nSeed, int nMax);

/** The subsidy for the block at nHeight whose predecessor is hashPrevBlock (zero for none),
 *  plus nFees, in base units. The subsidy is 0 from height 44851200 on. */
int64_t ComputeBlockReward(int nHeight, int64_t nFees, const uint256& hashPrevBlock);

#endif
