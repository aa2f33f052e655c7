#include "chain/pow.h"

#include <gtest/gtest.h>

#include "test_util.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "chain/block.h"
#include "chain/chainindex.h"
#include "chain/main.h"
#include "net/timeoffset.h"
#include "util/bignum.h"
#include "util/debuglog.h"
#include "util/timedata.h"

namespace {

const uint32_t nBitsLimit = 0x1e0fffff;  // the compact form of the proof-of-work limit

// Entries linked by pprev only, owned by the fixture: the retarget reads nothing else.
class PowTest : public ::testing::Test
{
protected:
    std::vector<std::unique_ptr<CChainIndexEntry>> vEntries;
    bool fPrevTestNetwork = false;

    void SetUp() override { fPrevTestNetwork = fTestNetwork; }
    void TearDown() override
    {
        fTestNetwork = fPrevTestNetwork;
        SetMockUnixTime(0);
    }

    /** Heights 0 to nTipHeight, every entry with nBits and nTime; returns the tip. */
    CChainIndexEntry* BuildChain(int nTipHeight, uint32_t nBits, uint32_t nTime)
    {
        vEntries.clear();
        for (int i = 0; i <= nTipHeight; i++) {
            std::unique_ptr<CChainIndexEntry> pindex(new CChainIndexEntry());
            pindex->pprev = i > 0 ? vEntries.back().get() : nullptr;
            pindex->nBlockHeight = i;
            pindex->nBits = nBits;
            pindex->nTime = nTime;
            vEntries.push_back(std::move(pindex));
        }
        return vEntries.back().get();
    }
    CChainIndexEntry* At(int nHeight) { return vEntries[nHeight].get(); }
};

TEST_F(PowTest, RetargetEvery30BlocksWithItsClamps)
{
    // Every entry carries the tip's time except the one the interval must start at, so a walk
    // of the wrong length measures 0 seconds (raised to the lower bound) instead.
    const struct
    {
        int nLastHeight;
        int nFirstHeight;  // start of the measured interval, or -1 when no retarget is due
        int64_t nTimespan;
        uint32_t nBits;
        uint32_t nExpected;
    } vCases[] = {
        {28, -1, 675, 0x1e0ffff0, 0x1e0ffff0},       // 29 is no multiple of 30
        {29, 0, 675, 0x1e0ffff0, 0x1e07fff8},        // first retarget: 29 steps reach the genesis block
        {59, 29, 675, 0x1e0ffff0, 0x1e07fff8},       // later ones go back 30
        {59, 29, 5400, 0x1e0ffff0, nBitsLimit},      // 4 times easier is past the limit
        {59, 29, 2700, 0x1e0ffff0, nBitsLimit},      // so is 2 times from just below it
        {599, 569, 100, 0x1d00ffff, 0x1c1fdb77},     // raised to 168
        {1199, 1169, 100, 0x1d00ffff, 0x1c1fdb77},   // still 168 at 1199
        {1229, 1199, 100, 0x1d00ffff, 0x1c3fe77a},   // raised to 337 above 1199
        {1229, 1199, -500, 0x1d00ffff, 0x1c3fe77a},  // a negative span too
        {599, 569, -500, 0x1d00ffff, 0x1c1fdb77},
        {599, 569, 9000, 0x1d00ffff, 0x1d03fffc},  // lowered to 5400 at any height
        {1229, 1199, 9000, 0x1d00ffff, 0x1d03fffc},
        {1229, 1199, 1350, 0x1d00ffff, 0x1d00ffff},  // on schedule: unchanged
    };
    const uint32_t nTipTime = 1400000000;
    for (const auto& c : vCases) {
        CChainIndexEntry* pindexLast = BuildChain(c.nLastHeight, c.nBits, nTipTime);
        if (c.nFirstHeight >= 0) At(c.nFirstHeight)->nTime = static_cast<uint32_t>(nTipTime - c.nTimespan);
        CBlock block;
        block.nTime = nTipTime + 45;
        EXPECT_EQ(GetNextWorkRequired(pindexLast, &block), c.nExpected)
            << "height " << c.nLastHeight << " span " << c.nTimespan;
    }
}

TEST_F(PowTest, RetargetLogsItsFigures)
{
    CChainIndexEntry* pindexLast = BuildChain(59, 0x1e0ffff0, 1400000000);
    At(29)->nTime = 1400000000 - 9000;
    CLogCapture capture;
    EXPECT_EQ(GetNextWorkRequired(pindexLast, nullptr), nBitsLimit);
    std::string strLog = capture.Finish();
    // After the clamp to the limit the new target is the limit itself, not its compact form.
    EXPECT_EQ(strLog,
              "  nActualTimespan = 9000  before bounds\n"
              "GetNextWorkRequired RETARGET\n"
              "nTargetTimespan = 1350    nActualTimespan = 5400\n"
              "Before: 1e0ffff0  00000ffff0" +
                  std::string(54, '0') +
                  "\n"
                  "After:  1e0fffff  00000" +
                  std::string(59, 'f') + "\n");
}

TEST_F(PowTest, GenesisGetsTheLimit)
{
    EXPECT_EQ(GetNextWorkRequired(nullptr, nullptr), nBitsLimit);
}

TEST_F(PowTest, TestNetworkAllowsTheLimitAfterAGap)
{
    fTestNetwork = true;
    const uint32_t nLastTime = 1400000000;
    const struct
    {
        uint32_t nBits31;  // height 30 carries 0x1d00ffff, height 32 (the last) the limit
        uint32_t nBlockTime;
        uint32_t nExpected;
    } vCases[] = {
        {nBitsLimit, nLastTime + 91, nBitsLimit},  // more than 90 seconds late
        {nBitsLimit, nLastTime + 90, 0x1d00ffff},  // back over the limit blocks to height 30
        {0x1c3fe77a, nLastTime + 90, 0x1c3fe77a},  // the walk stops at the first other target
        {nBitsLimit, nLastTime - 1000, 0x1d00ffff},
    };
    for (const auto& c : vCases) {
        CChainIndexEntry* pindexLast = BuildChain(32, nBitsLimit, nLastTime);
        At(30)->nBits = 0x1d00ffff;
        At(31)->nBits = c.nBits31;
        CBlock block;
        block.nTime = c.nBlockTime;
        EXPECT_EQ(GetNextWorkRequired(pindexLast, &block), c.nExpected) << c.nBlockTime - nLastTime;
    }

    // The gap is measured in 64 bits: a predecessor near the end of the 32-bit range does not
    // wrap around and make an earlier block look late.
    CChainIndexEntry* pindexLast = BuildChain(32, nBitsLimit, 0xfffffff0u);
    At(30)->nBits = 0x1d00ffff;
    CBlock block;
    block.nTime = 0x100;
    EXPECT_EQ(GetNextWorkRequired(pindexLast, &block), 0x1d00ffffu);

    // Off the test network the gap changes nothing.
    fTestNetwork = false;
    block.nTime = 0xfffffff0u;
    pindexLast->nTime = 1000;
    EXPECT_EQ(GetNextWorkRequired(pindexLast, &block), nBitsLimit);
}

TEST_F(PowTest, ChainWorkOfABlock)
{
    const struct
    {
        uint32_t nBits;
        const char* pszWork;
    } vCases[] = {
        {0x1d00ffff, "4295032833"},
        {nBitsLimit, "1048577"},
        {0x21008000, "1"},  // a target of 2^255
        {0, "0"},           // zero target: no division error
        {0x01003456, "0"},  // expands to zero
        {0x04923456, "0"},  // negative target
    };
    for (const auto& c : vCases) {
        CChainIndexEntry entry;
        entry.nBits = c.nBits;
        EXPECT_EQ(entry.ComputeWork().ToString(), c.pszWork) << std::hex << c.nBits;
    }
}

TEST_F(PowTest, CheckProofOfWorkRefusesBadTargetsAndHashes)
{
    CBigNum bnTarget;
    bnTarget.AssignCompact(0x1d00ffff);
    const uint256 hashTarget = bnTarget.ToUint256();
    const uint256 hashAbove = (bnTarget + CBigNum(1)).ToUint256();
    const char* pszBadTarget = "ERROR: CheckProofOfWork() : nBits below minimum work\n";
    const char* pszBadHash = "ERROR: CheckProofOfWork() : hash doesn't match nBits\n";

    const struct
    {
        uint256 hash;
        uint32_t nBits;
        bool fValid;
        const char* pszLog;
    } vCases[] = {
        {uint256(), 0x1d00ffff, true, ""},
        {hashTarget, 0x1d00ffff, true, ""},  // equal passes
        {hashAbove, 0x1d00ffff, false, pszBadHash},
        {~uint256(), 0x1d00ffff, false, pszBadHash},
        {uint256(), nBitsLimit, true, ""},
        {uint256(), 0x1e100000, false, pszBadTarget},  // one above the limit
        {uint256(), 0x1f00ffff, false, pszBadTarget},
        {uint256(), 0, false, pszBadTarget},
        {uint256(), 0x04923456, false, pszBadTarget},  // sign bit set
        {uint256(), 0x01003456, false, pszBadTarget},  // expands to zero
    };
    for (const auto& c : vCases) {
        CLogCapture capture;
        EXPECT_EQ(CheckProofOfWork(c.hash, c.nBits), c.fValid) << std::hex << c.nBits;
        EXPECT_EQ(capture.Finish(), c.pszLog) << std::hex << c.nBits;
    }
}

TEST_F(PowTest, MinimumWorkGrowsFourTimesPer5400Seconds)
{
    const struct
    {
        bool fTestNet;
        uint32_t nBase;
        int64_t nElapsed;
        uint32_t nExpected;
    } vCases[] = {
        {false, 0x1c00ffff, 0, 0x1c00ffff},
        {false, 0x1c00ffff, -100, 0x1c00ffff},
        {false, 0x1c00ffff, 1, 0x1c03fffc},
        {false, 0x1c00ffff, 5400, 0x1c03fffc},
        {false, 0x1c00ffff, 5401, 0x1c0ffff0},  // 5401 > 0, then 1 > 0
        {false, 0x1c00ffff, 10801, 0x1c3fffc0},
        {false, 0x1e07fff8, 5400, nBitsLimit},  // never easier than the limit
        {false, 0x1c00ffff, 1000000000, nBitsLimit},
        {true, 0x1c00ffff, 90, 0x1c03fffc},
        {true, 0x1c00ffff, 91, nBitsLimit},
    };
    for (const auto& c : vCases) {
        fTestNetwork = c.fTestNet;
        EXPECT_EQ(GetMinimumWorkBits(c.nBase, c.nElapsed), c.nExpected) << c.nElapsed;
    }
}

TEST_F(PowTest, UpdateBlockTimeFollowsMedianAndClock)
{
    ResetTimeSamples();
    // Times 1000, 1010, ..., 1110: the median of the last 11 is 1060.
    CChainIndexEntry* pindexPrev = BuildChain(11, 0x1d00ffff, 0);
    for (int i = 0; i <= 11; i++)
        At(i)->nTime = 1000 + 10 * i;
    ASSERT_EQ(pindexPrev->GetMedianTimePast(), 1060);

    CBlock block;
    block.nBits = 0x1c3fe77a;
    SetMockUnixTime(1050);
    UpdateBlockTime(block, pindexPrev);
    EXPECT_EQ(block.nTime, 1061u);
    SetMockUnixTime(5000);
    UpdateBlockTime(block, pindexPrev);
    EXPECT_EQ(block.nTime, 5000u);
    EXPECT_EQ(block.nBits, 0x1c3fe77au);  // main network: the target is left alone

    fTestNetwork = true;
    UpdateBlockTime(block, pindexPrev);  // far more than 90 seconds after the predecessor
    EXPECT_EQ(block.nBits, nBitsLimit);
    SetMockUnixTime(1100);
    UpdateBlockTime(block, pindexPrev);
    EXPECT_EQ(block.nTime, 1100u);
    EXPECT_EQ(block.nBits, 0x1d00ffffu);
}

}  // namespace
