/*
 * Checks how clock samples from peers become one time offset, and the rolling median beneath it.
 * The fixture pins the clock, feeds samples through AddSamples and records the message boxes
 * raised on uiSignalHub, so a test can compare both the offset and the warning. Samples, mock
 * time, hub and warning text are shared by the whole process, hence the reset at both ends of a
 * test.
 */
#include "util/timedata.h"
#include "net/timeoffset.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "net/netbase.h"
#include "util/debuglog.h"
#include "util/ui_interface.h"

namespace {

class TimeDataTest : public testing::Test
{
protected:
    void SetUp() override
    {
        ResetTimeSamples();
        // With the clock pinned, the time read in AddSamples and the one read while a sample is
        // processed agree; a tick in between would turn an offset of 60 into 59.
        SetMockUnixTime(1700000000);
        connection = uiSignalHub.ShowMessageBox.connect(
            [this](const std::string& strMessage, const std::string& strCaption, int nStyle) {
                vMessages.push_back(strMessage);
                strLastCaption = strCaption;
                nLastStyle = nStyle;
            });
    }
    void TearDown() override
    {
        // The slot holds this, and a plain connection does not disconnect by itself, so it has to
        // go before the fixture does.
        connection.disconnect();
        SetMockUnixTime(0);
        ResetTimeSamples();
        LOCK(cs_strWarningText);
        strWarningText.clear();
    }

    // Adds one sample per offset, each from its own peer address 10.0.0.<n>.
    void AddSamples(const std::vector<int64_t>& vOffsets)
    {
        // nNextPeer runs on between calls, so a second call in the same test brings new peers
        // instead of repeats that would not count.
        for (int64_t nOffset : vOffsets) {
            CNetAddr addr("10.0.0." + std::to_string(++nNextPeer));
            ASSERT_TRUE(addr.IsValid());
            AddTimeSample(addr, GetUnixTime() + nOffset);
        }
    }

    int nNextPeer = 0;
    std::vector<std::string> vMessages;
    std::string strLastCaption;
    int nLastStyle = 0;
    boost::signals2::connection connection;
};

}  // namespace

TEST(RollingMedianTest, CountsAndMedians)
{
    // The window holds five values and starts with 15 in it, so the size is 1 before any input.
    CRollingMedian<int64_t> filter(5, 15);
    EXPECT_EQ(filter.size(), 1);
    EXPECT_EQ(filter.median(), 15);
    filter.input(20);  // 15 20
    EXPECT_EQ(filter.median(), 17);
    filter.input(-31);  // -31 15 20
    EXPECT_EQ(filter.median(), 15);
    filter.input(-6);  // -31 -6 15 20
    EXPECT_EQ(filter.median(), 4);
    filter.input(1);
    filter.input(2);  // the oldest (15) drops out: -31 -6 1 2 20
    EXPECT_EQ(filter.size(), 5);
    EXPECT_EQ(filter.median(), 1);
    CRollingMedian<int64_t> negative(4, -3);
    negative.input(-6);  // even count: (-3 + -6) / 2 rounds toward zero
    EXPECT_EQ(negative.median(), -4);
    // Adding the two middle values first would overflow int64_t, so this pins a midpoint reached
    // without that sum.
    CRollingMedian<int64_t> extreme(4, INT64_MAX);
    extreme.input(INT64_MAX - 2);
    EXPECT_EQ(extreme.median(), INT64_MAX - 1);
}

TEST_F(TimeDataTest, OffsetTable)
{
    // Sorted with the initial 0, the row with 100 reads 0, 100, 3000, 3000, 3000: the median 3000
    // is refused, yet the peer at 100 keeps the warning away.
    const struct
    {
        std::vector<int64_t> vOffsets;
        int64_t nExpectedOffset;
        bool fWarning;
    } vCases[] = {
        {{60, 60, 60}, 0, false},       // count 4: no median yet
        {{60, 60, 60, 60}, 60, false},  // count 5 with the initial 0
        {{2099, 2099, 2099, 2099}, 2099, false},
        {{2100, 2100, 2100, 2100}, 0, true},  // exactly 35 minutes is refused
        {{3000, 3000, 3000, 3000}, 0, true},
        {{3000, 3000, 3000, 100}, 0, false},  // one peer within five minutes: no warning
        {{-3000, -3000, -3000, -3000}, 0, true},
        {{60, 60, 60, 60, 60}, 60, false},  // count 6 keeps the offset of count 5
    };
    for (const auto& c : vCases) {
        // Several rows expect a warning that is given once, so the reset must also allow it again.
        ResetTimeSamples();
        vMessages.clear();
        AddSamples(c.vOffsets);
        EXPECT_EQ(GetTimeOffset(), c.nExpectedOffset) << c.vOffsets.size() << " " << c.vOffsets[0];
        EXPECT_EQ(GetPeerCorrectedTime(), GetUnixTime() + c.nExpectedOffset);
        EXPECT_EQ(vMessages.size(), c.fWarning ? 1u : 0u) << c.vOffsets[0];
    }
}

TEST_F(TimeDataTest, WarningTextAndOnce)
{
    AddSamples({3000, 3000, 3000, 3000});
    ASSERT_EQ(vMessages.size(), 1u);
    const std::string strWarning =
        "Warning: Please check that your computer's date and time are correct.  If your clock is wrong "
        "Quillaret "
        "will not work properly.";
    EXPECT_EQ(vMessages[0], strWarning + " ");
    EXPECT_EQ(strLastCaption, "Quillaret");
    EXPECT_EQ(nLastStyle, 0x104);
    {
        LOCK(cs_strWarningText);
        EXPECT_EQ(strWarningText, strWarning);
    }
    AddSamples({3000, 3000});  // count 7, still far off: the warning is given once per run
    EXPECT_EQ(vMessages.size(), 1u);
}

TEST_F(TimeDataTest, SamePeerCountsOnceAndExtremesAreSafe)
{
    CNetAddr addr("10.1.2.3");
    ASSERT_TRUE(addr.IsValid());
    for (int i = 0; i < 6; i++)
        AddTimeSample(addr, GetUnixTime() + 600 * i);
    // Half the range leaves room for the mock time that AddSamples adds. Sorted, the extremes fall
    // at the two ends, so the median is 0 whichever of the six samples was kept.
    AddSamples({INT64_MAX / 2, INT64_MIN / 2, 0});  // count 5 with one sample from 10.1.2.3
    EXPECT_EQ(GetTimeOffset(), 0);
    ResetTimeSamples();
    for (int i = 0; i < 4; i++) {
        CNetAddr a("10.2.0." + std::to_string(i));
        // These are absolute times, not offsets: INT64_MIN minus the current time does not fit.
        // Two high and two low samples around the initial 0 leave 0 in the middle.
        AddTimeSample(a, i % 2 ? INT64_MIN : INT64_MAX);  // saturated, never undefined
    }
    EXPECT_EQ(GetTimeOffset(), 0);
}
