#include "chain/reward.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <random>
#include <string>

#include "util/textformat.h"

namespace {

// A previous-block hash from the leading digits of its text, the rest zeros.
uint256 HashFromPrefix(const std::string& strPrefix)
{
    return uint256(strPrefix + std::string(64 - strPrefix.size(), '0'));
}

// The hash whose first seed (digits 4 to 10) is nSeed1; the second seed then is the low four
// digits of nSeed1 followed by three zeros.
uint256 HashWithFirstSeed(uint32_t nSeed1)
{
    return HashFromPrefix("000" + FormatString("%07x", nSeed1));
}

const int64_t ORDINARY = 1000 * COIN_UNITS;

}  // namespace

TEST(RewardTest, EngineIsStandardMt19937)
{
    // The standard's conformance value: the 10000th output of an engine seeded with 5489.
    std::mt19937 generatorStd;
    CRewardTwister generator(5489u);
    for (int i = 1; i < 10000; i++) {
        generatorStd();
        generator();
    }
    EXPECT_EQ(generatorStd(), 4123659995u);
    EXPECT_EQ(generator(), 4123659995u);

    // Seeds at both ends of 32 bits, past the first twist.
    for (uint32_t nSeed : {0u, 1u, 4125u, 0x0fffffffu, 0xffffffffu}) {
        std::mt19937 refStd(nSeed);
        CRewardTwister ref(nSeed);
        for (int i = 0; i < 1300; i++)
            ASSERT_EQ(ref(), refStd()) << nSeed << " output " << i;
    }
}

TEST(RewardTest, SeededRandomInRangeVectors)
{
    const struct
    {
        uint32_t nSeed;
        int nMax;
        unsigned int nExpected;
    } vCases[] = {
        {0, 19199, 10537},
        {1, 19199, 8006},
        {0, 134399, 73761},
        {4125, 19199, 10006},
        {10006, 5000, 4697},
        {5772, 134399, 60004},
        {60004, 50000, 18634},
        {12345, 0, 0},  // a maximum of 0 never draws
        // Powers of two as the count take the extra unit of bucket: the output's top bit for
        // 1 (seed 0 outputs 2357136044 first, seed 1 1791095845), half the output for INT_MAX.
        {0, 1, 1},
        {1, 1, 0},
        {0, INT_MAX, 1178568022},
        {4, INT_MAX, 2076680765},
        // Rejections: seed 2114088 first outputs 4294966784, beyond 19200 whole buckets of
        // 223696, so the second output (3406016286) decides. With a count of 2^30 + 1 the bucket
        // is 3; seed 4 rejects 4153361530 and 3868139694, then takes 2350344631 / 3.
        {2114088, 19199, 15226},
        {4, 1073741824, 783448210},
        {8, 1073741824, 15912049},
        {0, 1073741824, 785712014},
    };
    for (const auto& c : vCases)
        EXPECT_EQ(SeededRandomInRange(c.nSeed, c.nMax), c.nExpected) << c.nSeed << " " << c.nMax;
}

TEST(RewardTest, BlockRewardVectors)
{
    const struct
    {
        const char* pszPrefix;
        int nHeight;
        int64_t nExpected;
    } vCases[] = {
        // Zero hash (no predecessor): seeds 0 and 0, r1 10537, r2 73761, no bonus.
        {"", 0, 5000 * COIN_UNITS},
        {"", 1921, 3000 * COIN_UNITS},
        // seed1 0x000101d: r1 10006, first bonus 5000 + 4697.
        {"000000101d", 100, 48485 * COIN_UNITS},
        {"000000101d", 6000, 9697 * COIN_UNITS},
        // seed1 1 (r1 8006), seed2 0x000168c: r2 60004, second bonus 50000 + 18634.
        {"000000000168c", 100, 343170 * COIN_UNITS},
        {"000000000168c", 6000, 68634 * COIN_UNITS},
    };
    for (const auto& c : vCases)
        EXPECT_EQ(ComputeBlockReward(c.nHeight, 0, HashFromPrefix(c.pszPrefix)), c.nExpected)
            << c.pszPrefix << " at " << c.nHeight;
}

TEST(RewardTest, FirstBonusWindowIsInclusive)
{
    // Seeds found to give r1 at and just outside both ends of 10001..10010. Outside, the second
    // draw (seeds 0x7c7000 and 0x54e3000: r2 24198 and 23640) gives no bonus either.
    const struct
    {
        uint32_t nSeed1;
        unsigned int nFirstDraw;
        int64_t nExpected;
    } vCases[] = {
        {1991, 10000, ORDINARY},
        {41690, 10001, 9037 * COIN_UNITS},
        {34530, 10010, 5273 * COIN_UNITS},
        {21731, 10011, ORDINARY},
    };
    for (const auto& c : vCases) {
        ASSERT_EQ(SeededRandomInRange(c.nSeed1, 19199), c.nFirstDraw);
        EXPECT_EQ(ComputeBlockReward(6000, 0, HashWithFirstSeed(c.nSeed1)), c.nExpected) << c.nSeed1;
    }
}

TEST(RewardTest, EarlyMultipliersAndHalvingBoundaries)
{
    const uint256 hashZero;  // ordinary subsidy
    const struct
    {
        int nHeight;
        int64_t nCoins;
    } vCases[] = {
        {1, 5000},    {1920, 5000},   {1921, 3000},  {3840, 3000},   {3841, 2000},   {5760, 2000},
        {5761, 1000}, {700799, 1000}, {700800, 500}, {1401599, 500}, {1401600, 250}, {2102400, 125},
    };
    for (const auto& c : vCases)
        EXPECT_EQ(ComputeBlockReward(c.nHeight, 0, hashZero), c.nCoins * COIN_UNITS) << c.nHeight;

    // Every halving boundary up to the 64th, where a 64-bit shift would be undefined.
    int64_t nExpected = ORDINARY;
    for (int k = 1; k <= 64; k++) {
        EXPECT_EQ(ComputeBlockReward(k * 700800 - 1, 0, hashZero), nExpected) << k;
        nExpected /= 2;
        EXPECT_EQ(ComputeBlockReward(k * 700800, 0, hashZero), nExpected) << k;
    }
    EXPECT_EQ(ComputeBlockReward(44851199, 0, hashZero), 0);
    EXPECT_EQ(ComputeBlockReward(44851200, 0, hashZero), 0);
    EXPECT_EQ(ComputeBlockReward(INT_MAX, 0, hashZero), 0);
}

TEST(RewardTest, FeesAreAddedUnscaled)
{
    const uint256 hashBonus = HashFromPrefix("000000000168c");
    EXPECT_EQ(ComputeBlockReward(100, 12345, hashBonus), 343170 * COIN_UNITS + 12345);
    EXPECT_EQ(ComputeBlockReward(700800, 7, uint256()), 500 * COIN_UNITS + 7);
    EXPECT_EQ(ComputeBlockReward(44851200, 250 * COIN_UNITS, uint256()), 250 * COIN_UNITS);
}

TEST(RewardTest, LargestSubsidyIsBounded)
{
    // (50000 + at most 50000) coins, times 5: the top of every draw in the first 1920 blocks.
    EXPECT_LE(SeededRandomInRange(60004, 50000), 50000u);
    for (uint32_t nSeed = 0; nSeed < 2000; nSeed++) {
        int64_t nReward = ComputeBlockReward(1, 0, HashWithFirstSeed(nSeed * 131071));
        EXPECT_GE(nReward, 5000 * COIN_UNITS);
        EXPECT_LE(nReward, 500000 * COIN_UNITS);
    }
}
