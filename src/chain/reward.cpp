#include "chain/reward.h"

#include <cassert>
#include <random>
#include <string>

#include "util/textformat.h"

namespace {

const int HALVING_INTERVAL = 700800;

// Bonus windows are inclusive at both ends.
const int FIRST_DRAW_MAX = 19199;
const unsigned int FIRST_BONUS_LOW = 10001;
const unsigned int FIRST_BONUS_HIGH = 10010;
const int64_t FIRST_BONUS_BASE = 5000;
const int FIRST_BONUS_EXTRA_MAX = 5000;

const int SECOND_DRAW_MAX = 134399;
const unsigned int SECOND_BONUS_LOW = 60001;
const unsigned int SECOND_BONUS_HIGH = 60010;
const int64_t SECOND_BONUS_BASE = 50000;
const int SECOND_BONUS_EXTRA_MAX = 50000;

const int64_t ORDINARY_SUBSIDY = 1000;

// Seven hex digits never reach the sign bit, so the value is a plain non-negative int.
uint32_t SeedFromHashText(const std::string& strHex, size_t nPos)
{
    return static_cast<uint32_t>(ParseHexInt(strHex.substr(nPos, 7).c_str()));
}

}  // namespace

unsigned int SeededRandomInRange(uint32_t nSeed, int nMax)
{
    assert(nMax >= 0 && "min_arg <= max_arg");
    if (nMax <= 0) return 0;  // release builds: no division by a zero count for a negative nMax

    // Only the draw below is ours: no library distribution promises this exact bucket rule.
    CRewardTwister generator(nSeed);
    const uint32_t nRange = 0xffffffffu;
    const uint32_t nMaxU = static_cast<uint32_t>(nMax);
    const uint32_t nCount = nMaxU + 1;  // nMax <= INT_MAX, so no wrap
    uint32_t nBucket = nRange / nCount;
    // True exactly when nCount divides 2^32: the bucket then covers the whole range evenly.
    if (nRange % nCount == nMaxU) nBucket++;
    for (;;) {
        uint32_t nQuotient = generator() / nBucket;
        if (nQuotient <= nMaxU) return nQuotient;
    }
}

int64_t ComputeBlockReward(int nHeight, int64_t nFees, const uint256& hashPrevBlock)
{
    const std::string strHex = hashPrevBlock.GetHex();  // 64 lower-case digits, most significant first

    int64_t nSubsidy;
    unsigned int nDraw1 = SeededRandomInRange(SeedFromHashText(strHex, 3), FIRST_DRAW_MAX);
    if (nDraw1 >= FIRST_BONUS_LOW && nDraw1 <= FIRST_BONUS_HIGH) {
        // The bonus draw is seeded with the first draw itself, not with more hash digits.
        nSubsidy = (FIRST_BONUS_BASE + SeededRandomInRange(nDraw1, FIRST_BONUS_EXTRA_MAX)) * COIN_UNITS;
    } else {
        unsigned int nDraw2 = SeededRandomInRange(SeedFromHashText(strHex, 6), SECOND_DRAW_MAX);
        if (nDraw2 >= SECOND_BONUS_LOW && nDraw2 <= SECOND_BONUS_HIGH)
            nSubsidy = (SECOND_BONUS_BASE + SeededRandomInRange(nDraw2, SECOND_BONUS_EXTRA_MAX)) * COIN_UNITS;
        else
            nSubsidy = ORDINARY_SUBSIDY * COIN_UNITS;
    }

    if (nHeight <= 1920)
        nSubsidy *= 5;
    else if (nHeight <= 3840)
        nSubsidy *= 3;
    else if (nHeight <= 5760)
        nSubsidy *= 2;

    // A shift by 64 or more bits is undefined in C++; the subsidy has long been 0 by then.
    // Negative heights (never passed by the chain code) get no halving rather than a negative shift.
    int nHalvings = nHeight / HALVING_INTERVAL;
    if (nHalvings >= 64)
        nSubsidy = 0;
    else if (nHalvings > 0)
        nSubsidy >>= nHalvings;

    // Fees come after the multiplier and the halving: they are never scaled.
    return nSubsidy + nFees;
}
