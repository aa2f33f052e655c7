// Randomness from OpenSSL's generator, which seeds itself from the operating system; this
// component mixes in the high-resolution clock and draws uniform numbers. Safe for concurrent use.
#ifndef QUILLARET_RANDOM_H
#define QUILLARET_RANDOM_H

#include <cstddef>
#include <cstdint>

#include "util/uint256.h"

/** Adds the high-resolution clock to the generator's pool. */
void AddTimerEntropy();

/** Mixes in timer entropy; the slower seeding sources it once had run at most every 600 s. */
void RandAddSeed();

/** Fills buf with n bytes for keys, salts and master keys. Throws std::runtime_error when the
 *  generator fails: such material must never come from a failed draw. */
void GetStrongRandBytes(unsigned char* buf, size_t n);

/** Uniform in [0, n), without modulo bias; 0 when n is 0. */
uint64_t RandomBelow(uint64_t n);
int RandomIntBelow(int n);

/** 32 random bytes. */
uint256 RandomUint256();

#endif
