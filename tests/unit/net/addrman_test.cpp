/*
 * Tests the peer address manager, which keeps one entry per IP in a new table of 256 buckets or a
 * tried table of 64, with at most 64 entries to a bucket. Addresses enter through AddAddress, move
 * to tried through MarkGood, and can be sent back to new when a tried bucket is full.
 * CAddrmanTestView lets the tests force random draws, read bucket sizes and check the invariants.
 * Saved bodies come from Body or are built piece by piece with CBodyWriter, so loading can be
 * tried on damaged input. The fixture pins the clock to nStart.
 */
#include "net/addrman.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "addrman_check.h"
#include "net/timeoffset.h"
#include "test_util.h"
#include "util/serialize.h"
#include "util/textformat.h"
#include "util/timedata.h"

namespace {

// The fixed present of these tests. Times are written relative to it, so age limits can be checked
// to the exact second.
const int64_t nStart = 1700000000;

CService Serv(const std::string& strIp, unsigned short nPort = 12377)
{
    return CService(CNetAddr(strIp), nPort);
}

// The default time lies 100 seconds back, recent enough that a fresh entry does not count as
// useless.
CPeerAddress Addr(const std::string& strIp, unsigned short nPort = 12377, int64_t nTime = nStart - 100,
                  uint64_t nServices = SERVICE_NETWORK)
{
    CPeerAddress addr(Serv(strIp, nPort), nServices);
    addr.nTime = static_cast<unsigned int>(nTime);
    return addr;
}

/** A routable IPv4 address: group 20.(n / 65536 % 80).x.y. */
std::string IpNumber(int n)
{
    // For n = 70001 the parts are 20 + 1, 17, 113 and 1 + 0, which gives 21.17.113.1. Since the
    // first part moves only every 65536 steps, tests that want many groups multiply their counter
    // by a large number or shift it left by 16.
    return FormatString("%d.%d.%d.%d", 20 + (n >> 16) % 80, (n >> 8) & 0xff, n & 0xff, 1 + (n >> 24));
}

// Returns the saved form as raw bytes. Tests compare two managers through it in one step, but it
// leaves out the time of the last try, so equal bytes do not mean equal memory.
std::vector<unsigned char> Body(const CAddrman& man)
{
    CDataStream ss(SERTYPE_DISK, CLIENT_VERSION_NUMBER);
    man.SerializeTo(ss);
    return ss.ToBytes();
}

/** Writes the saved form by hand, so tests can damage it. */
class CBodyWriter
{
public:
    // Writes the fixed part: version, key and three counts. The counts are taken as given and not
    // compared with the entries or buckets added later, which is what lets a test write a body
    // that contradicts itself.
    CBodyWriter(const std::vector<unsigned char>& vchKey, int nNew, int nTried, int nUBuckets)
        : ss(SERTYPE_DISK, CLIENT_VERSION_NUMBER)
    {
        // Has to be an unsigned char, because the stream writes a value at the width of its type
        // and the version takes one byte.
        unsigned char nVersion = 0;
        ss << nVersion << vchKey << nNew << nTried << nUBuckets;
    }
    // Entries come right after the fixed part, new ones first and then tried ones. The bucket
    // lists that follow name a new entry by its position in this sequence, starting at 0.
    CBodyWriter& Entry(const CPeerAddress& addr, const CNetAddr& addrSource, int64_t nLastGood = 0,
                       int nTries = 0)
    {
        CAddrEntry info(addr, addrSource);
        info.nLastGoodTime = nLastGood;
        info.nTryCount = nTries;
        ss << info;
        return *this;
    }
    CBodyWriter& Bucket(const std::vector<int>& vIndex)
    {
        // The saved form has a four-byte count before each list, so the size is narrowed to int
        // before it is written.
        ss << static_cast<int>(vIndex.size());
        for (int n : vIndex)
            ss << n;
        return *this;
    }
    // An empty bucket is just a zero count. Buckets have no number of their own in the stream, so
    // EmptyBuckets(7) at the start makes the next list belong to bucket 7.
    CBodyWriter& EmptyBuckets(int nCount)
    {
        for (int n = 0; n < nCount; n++)
            Bucket({});
        return *this;
    }
    CDataStream ss;
};

class AddrmanTest : public testing::Test
{
protected:
    // The clock and the time samples live outside the fixture object and would carry over from one
    // test to the next, so both are set again before each test.
    void SetUp() override
    {
        ResetTimeSamples();
        SetMockUnixTime(nStart);
    }
    void TearDown() override { SetMockUnixTime(0); }

    /** Sources in distinct groups 150.n.0.1. */
    static CNetAddr Source(int n) { return CNetAddr(FormatString("150.%d.0.1", n)); }
};

}  // namespace

TEST_F(AddrmanTest, AddAddressRefusesUnroutableAndKeepsOneEntryPerIp)
{
    CAddrmanTestView man;
    for (const char* psz : {"10.0.0.1", "127.0.0.1", "192.168.1.1", "0.0.0.0", "169.254.1.1"})
        EXPECT_FALSE(man.AddAddress(Addr(psz), Source(1))) << psz;
    EXPECT_EQ(man.GetCount(), 0);

    EXPECT_TRUE(man.AddAddress(Addr("20.1.2.3", 12377, nStart - 100, 1), Source(1)));
    EXPECT_EQ(man.GetCount(), 1);
    EXPECT_EQ(man.NewCount(), 1);

    // Another port, same IP: the existing entry absorbs it.
    EXPECT_FALSE(man.AddAddress(Addr("20.1.2.3", 9999, nStart - 100, 4), Source(2)));
    // A time of 0 only merges services.
    EXPECT_FALSE(man.AddAddress(Addr("20.1.2.3", 12377, 0, 8), Source(3)));
    EXPECT_EQ(man.GetCount(), 1);
    const CAddrEntry* pinfo = man.Find(CNetAddr("20.1.2.3"));
    ASSERT_TRUE(pinfo);
    EXPECT_EQ(pinfo->GetPort(), 12377);
    // 1 | 4 | 8 = 13: both later announcements add their service bits, while port, time and source
    // stay those of the first one.
    EXPECT_EQ(pinfo->nServices, 13u);
    EXPECT_EQ(pinfo->nTime, nStart - 100);
    EXPECT_EQ(pinfo->addrSource, Source(1));
    EXPECT_EQ(man.CheckConsistency(), "");
}

TEST_F(AddrmanTest, AddAddressTimesAndPenalty)
{
    CAddrmanTestView man;
    // The penalty is taken off the announced time, and the result stops at 0 instead of wrapping
    // around: 100 - 7200 becomes 0 in the second case.
    EXPECT_TRUE(man.AddAddress(Addr("20.1.0.1", 1, nStart), Source(1), 7200));
    EXPECT_EQ(man.Find(CNetAddr("20.1.0.1"))->nTime, nStart - 7200);
    EXPECT_TRUE(man.AddAddress(Addr("20.1.0.2", 1, 100), Source(1), 7200));
    EXPECT_EQ(man.Find(CNetAddr("20.1.0.2"))->nTime, 0u);

    // A recent announcement refreshes a time more than an hour older...
    EXPECT_TRUE(man.AddAddress(Addr("20.1.0.3", 1, nStart - 100000), Source(1)));
    // False means that no entry was created, not that nothing changed. The stored time is 99950
    // seconds older than this one, well over an hour, so it is refreshed.
    EXPECT_FALSE(man.AddAddress(Addr("20.1.0.3", 1, nStart - 50), Source(1)));
    EXPECT_EQ(man.Find(CNetAddr("20.1.0.3"))->nTime, nStart - 50);
    // ...but not one less than an hour older.
    EXPECT_FALSE(man.AddAddress(Addr("20.1.0.3", 1, nStart - 50 + 3000), Source(1)));
    EXPECT_EQ(man.Find(CNetAddr("20.1.0.3"))->nTime, nStart - 50);
    // An old announcement (a day or more) refreshes only past a day.
    EXPECT_TRUE(man.AddAddress(Addr("20.1.0.4", 1, nStart - 10 * 86400), Source(1)));
    // This time is newer than the stored one by 86300 seconds, 100 short of a day, so nothing
    // moves. The next announcement is newer by two days and is taken, less its penalty of 3600,
    // which shows that the penalty applies to refreshes as well.
    EXPECT_FALSE(man.AddAddress(Addr("20.1.0.4", 1, nStart - 9 * 86400 - 100), Source(1)));
    EXPECT_EQ(man.Find(CNetAddr("20.1.0.4"))->nTime, nStart - 10 * 86400);
    EXPECT_FALSE(man.AddAddress(Addr("20.1.0.4", 1, nStart - 8 * 86400), Source(1), 3600));
    EXPECT_EQ(man.Find(CNetAddr("20.1.0.4"))->nTime, nStart - 8 * 86400 - 3600);
    EXPECT_EQ(man.CheckConsistency(), "");
}

// Walks one address from one new bucket to four. Each step depends on a draw with bound 2, 4 and
// then 8, where a forced 1 refuses and a forced 0 accepts. vBounds records the bounds asked for,
// so the test sees the odds and not just the outcome.
TEST_F(AddrmanTest, FurtherNewBucketsAreEachTwiceAsHardToReach)
{
    CAddrmanTestView man;
    CPeerAddress addr = Addr("20.5.6.7", 12377, nStart - 1000);
    ASSERT_TRUE(man.AddAddress(addr, Source(0)));

    // Sources whose buckets for this address all differ.
    const CAddrEntry* pinfo = man.Find(addr);
    std::set<int> setBuckets = {pinfo->NewBucketIndex(man.Key(), Source(0))};
    std::vector<CNetAddr> vSources;
    for (int n = 1; vSources.size() < 4; n++) {
        // Two sources can lead to the same bucket, and a bucket that already holds the entry could
        // not add a reference. insert().second is true only for a bucket not seen so far, so the
        // four sources kept here each offer a new one.
        if (setBuckets.insert(pinfo->NewBucketIndex(man.Key(), Source(n))).second)
            vSources.push_back(Source(n));
    }

    int64_t nTime = nStart - 1000;
    // Every call announces a time one second newer than the last, because an announcement has to
    // be newer than the stored time to gain a bucket. The steps are far below the hour needed for
    // a refresh, so the stored time itself stays put.
    for (int nRefs = 1; nRefs < 4; nRefs++) {
        // Refused draw: the bound is 2^refs and the entry stays where it was.
        man.vBounds.clear();
        man.dqForced = {1};
        EXPECT_FALSE(man.AddAddress(Addr("20.5.6.7", 12377, ++nTime), vSources[nRefs - 1]));
        EXPECT_EQ(man.vBounds, std::vector<int>{1 << nRefs});
        EXPECT_EQ(pinfo->nRefCount, nRefs);
        // Accepted draw: one more bucket, but still no new entry.
        man.dqForced = {0};
        EXPECT_FALSE(man.AddAddress(Addr("20.5.6.7", 12377, ++nTime), vSources[nRefs - 1]));
        EXPECT_EQ(pinfo->nRefCount, nRefs + 1);
        EXPECT_EQ(man.CheckConsistency(), "");
    }
    // Never a fifth bucket, and no draw is made for it.
    man.vBounds.clear();
    EXPECT_FALSE(man.AddAddress(Addr("20.5.6.7", 12377, ++nTime), vSources[3]));
    EXPECT_TRUE(man.vBounds.empty());
    EXPECT_EQ(pinfo->nRefCount, 4);
    // An announcement that is not newer earns nothing either.
    EXPECT_FALSE(man.AddAddress(Addr("20.5.6.7", 12377, nTime), Source(99)));
    EXPECT_EQ(man.GetCount(), 1);

    // Statistically: about half of the second announcements reach a second bucket.
    int nSecond = 0;
    // Each trial has its own fixed seed. nRefCount - 1 is 0 or 1, so with even odds about 200 of
    // 400 are expected with a standard deviation of 10, and the limits 140 and 260 lie six
    // deviations away.
    for (int n = 0; n < 400; n++) {
        CAddrmanTestView manTrial(n + 1);
        manTrial.AddAddress(Addr("20.5.6.7", 12377, nStart - 1000), Source(0));
        manTrial.AddAddress(Addr("20.5.6.7", 12377, nStart - 999), vSources[0]);
        nSecond += manTrial.Find(addr)->nRefCount - 1;
    }
    EXPECT_GT(nSecond, 140);
    EXPECT_LT(nSecond, 260);
}

TEST_F(AddrmanTest, BucketsAreLimitedPerGroup)
{
    CAddrmanTestView man;
    // Addresses from all over, told by one source group, reach at most 32 new buckets.
    std::set<int> setNew, setNewSameGroup;
    for (int n = 0; n < 4000; n++) {
        CAddrEntry info(Addr(IpNumber(n * 7919)), Source(1));
        setNew.insert(info.NewBucketIndex(man.Key(), Source(1)));
        setNewSameGroup.insert(info.NewBucketIndex(man.Key(), CNetAddr("150.1.99.99")));
    }
    EXPECT_LE(setNew.size(), 32u);
    // The lower bound matters as much as the upper one: a bucket choice that ignored the announced
    // address would land in a single bucket and still satisfy the limit of 32.
    EXPECT_GE(setNew.size(), 20u);
    EXPECT_EQ(setNew, setNewSameGroup);

    // One address group, any host and port, reaches at most 4 tried buckets.
    std::set<int> setTried;
    for (int n = 0; n < 2000; n++) {
        // The 2000 hosts are all different and each has its own port, while the group 20.1 stays
        // the same. Any spread over buckets therefore comes from host and port.
        CAddrEntry info(Addr(FormatString("20.1.%d.%d", n % 256, 1 + n / 256), 1000 + n), Source(1));
        int nBucket = info.TriedBucketIndex(man.Key());
        ASSERT_GE(nBucket, 0);
        ASSERT_LT(nBucket, 64);
        setTried.insert(nBucket);
    }
    EXPECT_LE(setTried.size(), 4u);
    EXPECT_GE(setTried.size(), 2u);

    // The key decides the buckets.
    CAddrEntry info(Addr("20.1.2.3"), Source(1));
    std::vector<unsigned char> vchOther(32, 0x11);
    int nDiffer = 0;
    // Two keys can still pick the same bucket by chance, so the test asks for more than 20
    // differences out of 32 and not for all of them.
    for (int n = 0; n < 32; n++) {
        vchOther[0] = static_cast<unsigned char>(n);
        nDiffer += info.NewBucketIndex(vchOther, Source(1)) != info.NewBucketIndex(man.Key(), Source(1));
    }
    EXPECT_GT(nDiffer, 20);
}

TEST_F(AddrmanTest, MarkGoodAttemptConnected)
{
    CAddrmanTestView man;
    ASSERT_TRUE(man.AddAddress(Addr("20.1.2.3", 12377), Source(1)));
    const CAddrEntry* pinfo = man.Find(CNetAddr("20.1.2.3"));

    // Another port, or an unknown address: nothing happens.
    man.MarkGood(Serv("20.1.2.3", 12378), nStart);
    man.MarkAttempt(Serv("20.1.2.3", 12378), nStart);
    man.MarkConnected(Serv("20.1.2.3", 12378), nStart);
    man.MarkGood(Serv("20.9.9.9", 12377), nStart);
    EXPECT_FALSE(pinfo->fInTriedTable);
    EXPECT_EQ(pinfo->nLastGoodTime, 0);
    EXPECT_EQ(pinfo->nTryCount, 0);
    EXPECT_EQ(pinfo->nTime, nStart - 100);

    man.MarkAttempt(Serv("20.1.2.3"), nStart + 5);
    man.MarkAttempt(Serv("20.1.2.3"), nStart + 6);
    EXPECT_EQ(pinfo->nTryCount, 2);
    EXPECT_EQ(pinfo->nLastTry, nStart + 6);

    {
        CLogCapture capture;
        // Success takes the entry out of its new buckets, and since nRefCount counts only those,
        // it falls to 0. All three times take the given value and the two attempts are cleared.
        // pinfo is read again afterwards, so this relies on the entry being kept in place while it
        // changes tables.
        man.MarkGood(Serv("20.1.2.3"), nStart + 10);
        EXPECT_NE(capture.Finish().find("Moving 20.1.2.3:12377 to tried\n"), std::string::npos);
    }
    EXPECT_TRUE(pinfo->fInTriedTable);
    EXPECT_EQ(pinfo->nRefCount, 0);
    EXPECT_EQ(pinfo->nLastGoodTime, nStart + 10);
    EXPECT_EQ(pinfo->nLastTry, nStart + 10);
    EXPECT_EQ(pinfo->nTime, nStart + 10);
    EXPECT_EQ(pinfo->nTryCount, 0);
    EXPECT_EQ(man.TriedCount(), 1);
    EXPECT_EQ(man.NewCount(), 0);
    EXPECT_EQ(man.CheckConsistency(), "");

    // Already tried: the times still move, the tables do not.
    man.MarkGood(Serv("20.1.2.3"), nStart + 20);
    EXPECT_EQ(pinfo->nLastGoodTime, nStart + 20);
    EXPECT_EQ(man.TriedCount(), 1);

    // The time is refreshed only when it is more than 1200 seconds old: at exactly 1200 it stays,
    // at 1201 it moves. The last success is not what is tested here, only nTime.
    man.MarkConnected(Serv("20.1.2.3"), nStart + 20 + 1200);
    EXPECT_EQ(pinfo->nTime, nStart + 20);
    man.MarkConnected(Serv("20.1.2.3"), nStart + 20 + 1201);
    EXPECT_EQ(pinfo->nTime, nStart + 20 + 1201);
    EXPECT_EQ(man.CheckConsistency(), "");
}

TEST_F(AddrmanTest, UselessAndSelectChance)
{
    CAddrEntry info(Addr("20.1.2.3", 1, nStart - 100), Source(1));
    const int64_t nNow = nStart;
    EXPECT_FALSE(info.IsUseless(nNow));
    const struct
    {
        int64_t nTime, nLastTry, nLastGood;
        int nTries;
        bool fUseless;
    } vCases[] = {
        {nNow + 601, 0, 0, 0, true},  // too far in the future
        {nNow + 600, 0, 0, 0, false},
        {0, 0, 0, 0, true},               // never seen
        {nNow - 2592001, 0, 0, 0, true},  // past the horizon
        {nNow - 2592000, 0, 0, 0, false},
        {0, nNow - 60, 0, 0, false},  // tried within the last minute
        {0, nNow - 61, 0, 0, true},
        {nNow - 100, 0, 0, 3, true},  // three failures, never a success
        {nNow - 100, 0, 0, 2, false},
        {nNow - 100, 0, nNow - 604801, 10, true},  // ten failures in a week
        {nNow - 100, 0, nNow - 604800, 10, false},
        {nNow - 100, 0, nNow - 604801, 9, false},
    };
    // The limits are tested on both sides, so a changed comparison such as >= for > makes a row
    // fail. The same info object is reused, which works because every field the result is tested
    // for is overwritten in each round.
    for (const auto& c : vCases) {
        info.nTime = static_cast<unsigned int>(c.nTime);
        info.nLastTry = c.nLastTry;
        info.nLastGoodTime = c.nLastGood;
        info.nTryCount = c.nTries;
        EXPECT_EQ(info.IsUseless(nNow), c.fUseless) << c.nTime << " " << c.nLastTry << " " << c.nTries;
    }

    info.nTime = static_cast<unsigned int>(nNow - 600);
    info.nLastTry = 0;
    info.nTryCount = 0;
    // The values fit a factor of 600 / (600 + age): an age of 600 seconds gives 0.5 and an age of
    // 0 gives 1. Each failed attempt then divides by 1.5, and a last try less than 600 seconds ago
    // multiplies by 0.01, so 0.5 becomes 0.005.
    EXPECT_DOUBLE_EQ(info.GetSelectChance(nNow), 0.5);
    info.nTryCount = 2;
    EXPECT_DOUBLE_EQ(info.GetSelectChance(nNow), 0.5 / 1.5 / 1.5);
    info.nLastTry = nNow - 599;
    EXPECT_DOUBLE_EQ(info.GetSelectChance(nNow), 0.005 / 1.5 / 1.5);
    info.nLastTry = nNow + 1000;  // in the future: counts as just now
    EXPECT_DOUBLE_EQ(info.GetSelectChance(nNow), 0.005 / 1.5 / 1.5);
    info.nTime = static_cast<unsigned int>(nNow + 1000);  // seen "in the future": full weight
    info.nLastTry = 0;
    info.nTryCount = 0;
    EXPECT_DOUBLE_EQ(info.GetSelectChance(nNow), 1.0);
    // 1.5 to the power of 2000000000 is far beyond a double, so dividing once per attempt would
    // end at 0. The chance has to stay above 0 even here.
    info.nTryCount = 2000000000;
    EXPECT_GT(info.GetSelectChance(nNow), 0.0);
}

TEST_F(AddrmanTest, PickAddressTables)
{
    CAddrmanTestView man;
    CPeerAddress addrNone = man.PickAddress(50);
    // An empty manager does not fail but returns a default address, so a caller has to recognise
    // that value as no result.
    EXPECT_EQ(static_cast<const CService&>(addrNone), CService());
    EXPECT_EQ(addrNone.nTime, 100000000u);
    EXPECT_EQ(addrNone.nServices, SERVICE_NETWORK);

    std::set<CService> setNew, setTried;
    for (int n = 0; n < 5; n++) {
        CPeerAddress addr = Addr(FormatString("20.%d.0.1", n));
        ASSERT_TRUE(man.AddAddress(addr, Source(n)));
        // The set holds CService, so the time and services of the address are cut off here. Picked
        // addresses are then looked up by address and port only.
        setNew.insert(addr);
    }
    // With one table empty the bias has no say: even a bias of 0 must return entries of the new
    // table. The same loop runs again below with only the tried table filled.
    for (int nBias : {0, 10, 90, 99})
        for (int n = 0; n < 50; n++)
            ASSERT_TRUE(setNew.count(man.PickAddress(nBias))) << nBias;

    for (const CService& addr : setNew)
        man.MarkGood(addr, nStart);
    ASSERT_EQ(man.TriedCount(), 5);
    // The five addresses are now tried ones, and the swap leaves setNew empty for the second
    // batch.
    setTried.swap(setNew);
    for (int nBias : {0, 10, 90, 99})
        for (int n = 0; n < 50; n++)
            ASSERT_TRUE(setTried.count(man.PickAddress(nBias))) << nBias;

    // Both tables: the bias steers the choice.
    for (int n = 0; n < 5; n++) {
        CPeerAddress addr = Addr(FormatString("20.%d.0.1", 50 + n));
        ASSERT_TRUE(man.AddAddress(addr, Source(n)));
        setNew.insert(addr);
    }
    int nFromNew10 = 0, nFromNew90 = 0;
    for (int n = 0; n < 1000; n++) {
        // A higher bias favours the new table. Both tables hold five entries, so the shares depend
        // on the bias and not on the table sizes, and the limits of 250 and 750 leave room for
        // chance.
        nFromNew10 += setNew.count(man.PickAddress(10));
        nFromNew90 += setNew.count(man.PickAddress(90));
    }
    EXPECT_LT(nFromNew10, 250);
    EXPECT_GT(nFromNew90, 750);

    // Weights that underflow still let the draw end.
    CAddrmanTestView manOne;
    ASSERT_TRUE(manOne.AddAddress(Addr("20.1.1.1"), Source(1)));
    // 1.5 to the power of 3000 is about 10 to the power of 528, more than a double can hold. If
    // the weight became 0, a draw that repeats until it accepts an entry would never end with this
    // single candidate.
    for (int n = 0; n < 3000; n++)
        manOne.MarkAttempt(Serv("20.1.1.1"), nStart);
    EXPECT_EQ(static_cast<const CService&>(manOne.PickAddress(50)), Serv("20.1.1.1"));
}

TEST_F(AddrmanTest, SampleAddresses)
{
    CAddrmanTestView man;
    // The sample size is count * 23 / 100 in whole numbers: 4 entries give 92 / 100 = 0, hence the
    // empty result, and 100 entries give 23. Shifting n by 16 puts each address in its own group.
    for (int n = 0; n < 4; n++)
        man.AddAddress(Addr(IpNumber(n << 16)), Source(n));
    ASSERT_EQ(man.GetCount(), 4);
    EXPECT_TRUE(man.SampleAddresses().empty());

    for (int n = 4; n < 100; n++)
        man.AddAddress(Addr(IpNumber(n * 70001)), Source(n % 50));
    ASSERT_EQ(man.GetCount(), 100);
    std::vector<CPeerAddress> vSample = man.SampleAddresses();
    EXPECT_EQ(vSample.size(), 23u);
    std::set<CService> setSample(vSample.begin(), vSample.end());
    // A set of the same size as the sample proves that no address was returned twice.
    EXPECT_EQ(setSample.size(), 23u);

    for (int n = 100; n < 20000; n++)
        man.AddAddress(Addr(IpNumber(n * 70001)), Source(n % 200));
    // Makes sure the cap is really reached, which takes 10870 entries: 10870 * 23 / 100 is 2500.
    // Evictions keep the count below the number of addresses added, so it has to be checked.
    ASSERT_GE(man.GetCount() * 23 / 100, 2500);
    vSample = man.SampleAddresses();
    EXPECT_EQ(vSample.size(), 2500u);
    setSample = std::set<CService>(vSample.begin(), vSample.end());
    EXPECT_EQ(setSample.size(), 2500u);
    EXPECT_EQ(man.CheckConsistency(), "");
}

TEST_F(AddrmanTest, FullNewBucketEvictsUselessThenOldest)
{
    CAddrmanTestView man;
    // One address group told by one source: all land in one new bucket.
    std::vector<CPeerAddress> vAddr;
    for (int n = 0; n < 64; n++) {
        // The second entry was last seen 31 days ago: useless.
        int64_t nTime = n == 1 ? nStart - 31 * 86400 : nStart - 1000 + n;
        vAddr.push_back(Addr(FormatString("20.1.0.%d", n + 1), 12377, nTime));
        ASSERT_TRUE(man.AddAddress(vAddr.back(), Source(1)));
    }
    int nBucket = man.Find(vAddr[0])->NewBucketIndex(man.Key(), Source(1));
    // Confirms the setup. If the 64 entries did not share one bucket, the next address would find
    // room and nothing would be evicted.
    ASSERT_EQ(man.NewBucketSize(nBucket), 64);

    // The useless entry had its only reference in this bucket, so removing it there deletes the
    // entry itself and the count stays at 64.
    EXPECT_TRUE(man.AddAddress(Addr("20.1.1.1"), Source(1)));
    EXPECT_EQ(man.GetCount(), 64);
    EXPECT_EQ(man.Find(vAddr[1]), nullptr);
    EXPECT_EQ(man.NewBucketSize(nBucket), 64);

    // No useless entry left: of positions 3, 5, 5 and 9 the one seen longest ago goes.
    man.dqForced = {5, 3, 9, 5};
    EXPECT_TRUE(man.AddAddress(Addr("20.1.1.2"), Source(1)));
    EXPECT_EQ(man.GetCount(), 64);
    EXPECT_EQ(man.Find(vAddr[4]), nullptr);  // position 3 once entry 1 has gone
    EXPECT_NE(man.Find(vAddr[3]), nullptr);
    EXPECT_EQ(man.CheckConsistency(), "");
}

TEST_F(AddrmanTest, FullTriedBucketSendsOneBackToNew)
{
    CAddrmanTestView man;
    // 65 addresses of one group that share a tried bucket, each told by another source.
    std::vector<CPeerAddress> vAddr;
    int nTriedBucket = -1;
    // A group reaches at most 4 tried buckets, so enough hosts for the bucket of the first one
    // turn up soon. The source plays no part in the tried bucket, so an empty one will do for this
    // lookup.
    for (int n = 0; vAddr.size() < 65; n++) {
        CPeerAddress addr = Addr(FormatString("20.1.%d.%d", n % 256, 1 + n / 256));
        int nBucket = CAddrEntry(addr, CNetAddr()).TriedBucketIndex(man.Key());
        if (nTriedBucket == -1) nTriedBucket = nBucket;
        if (nBucket == nTriedBucket) vAddr.push_back(addr);
    }
    // With a single source all 65 addresses would share one new bucket, and its limit of 64 would
    // evict one before the real test begins.
    for (size_t n = 0; n < vAddr.size(); n++)
        ASSERT_TRUE(man.AddAddress(vAddr[n], Source(static_cast<int>(n))));
    ASSERT_EQ(man.GetCount(), 65);
    // The success times rise with n, so vAddr[0] has the earliest and is the one expected to go
    // back.
    for (int n = 0; n < 64; n++)
        man.MarkGood(vAddr[n], nStart + n);
    ASSERT_EQ(man.TriedBucketSize(nTriedBucket), 64);
    ASSERT_EQ(man.TriedCount(), 64);

    // No swaps (each j = i): the candidates are the first four, and the earliest success goes.
    man.dqForced = {0, 0, 0, 0, 0};
    man.MarkGood(vAddr[64], nStart + 100);
    EXPECT_EQ(man.TriedCount(), 64);
    EXPECT_EQ(man.NewCount(), 1);
    EXPECT_TRUE(man.Find(vAddr[64])->fInTriedTable);
    const CAddrEntry* pinfoOld = man.Find(vAddr[0]);
    EXPECT_FALSE(pinfoOld->fInTriedTable);
    EXPECT_EQ(pinfoOld->nRefCount, 1);
    EXPECT_EQ(man.CheckConsistency(), "");

    // With the seeded source the oldest of four random candidates goes back.
    for (size_t n = 1; n < 64; n++)
        man.MarkGood(vAddr[n], nStart + 200 + static_cast<int64_t>(n));
    // The first loop only moved times, since those entries were already tried. This call brings
    // vAddr[0] back into the full bucket, so another entry must leave: one goes in and one comes
    // out, and the counts stay at 64 and 1. Which one left is not checked.
    man.MarkGood(vAddr[0], nStart + 300);
    EXPECT_EQ(man.TriedCount(), 64);
    EXPECT_EQ(man.NewCount(), 1);
    EXPECT_EQ(man.CheckConsistency(), "");
}

TEST_F(AddrmanTest, SavedFormLayout)
{
    CAddrmanTestView man;
    std::vector<unsigned char> vch = Body(man);
    // The fixed part takes 1 byte for the version, 1 for the key length, 32 for the key and 4 for
    // each of three counts, 46 in all. The 256 empty buckets add a four-byte zero count each: 46 +
    // 1024 = 1070.
    ASSERT_EQ(vch.size(), 1070u);
    EXPECT_EQ(BytesToHex(vch.data(), vch.data() + 46),
              "00"
              "20" +
                  BytesToHex(man.Key()) +
                  "00000000"
                  "00000000"
                  "00010000");
    EXPECT_TRUE(std::all_of(vch.begin() + 46, vch.end(), [](unsigned char c) { return c == 0; }));

    CPeerAddress addr = Addr("20.1.2.3", 12377, 0x01020304, 5);
    ASSERT_TRUE(man.AddAddress(addr, CNetAddr("150.1.0.1")));
    // Gives the attempts field a value other than 0, so that its place in the record can be seen.
    // The time of this try appears nowhere in the 62 bytes.
    man.MarkAttempt(addr, nStart);
    vch = Body(man);
    ASSERT_EQ(vch.size(), 1070u + 62 + 4);
    // Offset 34 skips version, key length and key. Counts are stored with the lowest byte first,
    // so 256 reads 00010000, while the port in the record below has its highest byte first: 12377
    // is 0x3059.
    EXPECT_EQ(BytesToHex(vch.data() + 34, vch.data() + 46),
              "01000000"
              "00000000"
              "00010000");
    EXPECT_EQ(BytesToHex(vch.data() + 46, vch.data() + 46 + 62),
              "00000000"                          // record version
              "04030201"                          // time
              "0500000000000000"                  // services
              "00000000000000000000ffff14010203"  // address
              "3059"                              // port
              "00000000000000000000ffff96010001"  // source
              "0000000000000000"                  // last success
              "01000000");                        // attempts
    int nBucket = man.Find(addr)->NewBucketIndex(man.Key(), CNetAddr("150.1.0.1"));
    // Every bucket before this one is empty and takes four bytes, so the list starts at 108 + 4 *
    // nBucket. It holds a count of 1 followed by index 0, the first new entry.
    size_t nPos = 46 + 62 + 4 * static_cast<size_t>(nBucket);
    EXPECT_EQ(BytesToHex(vch.data() + nPos, vch.data() + nPos + 8),
              "01000000"
              "00000000");
}

TEST_F(AddrmanTest, SavedFormRoundTrip)
{
    CAddrmanTestView man(7, std::vector<unsigned char>(32, 0x33));
    for (int n = 0; n < 3000; n++)
        man.AddAddress(Addr(IpNumber(n * 104729), 12377, nStart - n), Source(n % 40));
    int nGood = 0;
    for (int n = 0; n < 3000; n += 7) {
        // The attempt comes first because success clears the attempts. Entries that keep a count
        // above 0 come from the second loop, which has no success after it.
        man.MarkAttempt(Serv(IpNumber(n * 104729)), nStart - 5);
        man.MarkGood(Serv(IpNumber(n * 104729)), nStart - n);
        nGood++;
    }
    for (int n = 1; n < 3000; n += 11)
        man.MarkAttempt(Serv(IpNumber(n * 104729)), nStart - 5);
    ASSERT_EQ(man.CheckConsistency(), "");
    ASSERT_GT(man.TriedCount(), 100);
    std::vector<unsigned char> vch = Body(man);

    CAddrmanTestView manBack(8);
    CDataStream ss(vch, SERTYPE_DISK, CLIENT_VERSION_NUMBER);
    // manBack was created with another seed and takes over the key from the stream. It has to,
    // since the stored buckets were chosen with that key.
    manBack.DeserializeFrom(ss, ss.GetType());
    EXPECT_TRUE(ss.empty());
    EXPECT_EQ(manBack.CheckConsistency(), "");
    EXPECT_EQ(manBack.Key(), man.Key());
    EXPECT_EQ(manBack.GetCount(), man.GetCount());
    EXPECT_EQ(manBack.NewCount(), man.NewCount());
    EXPECT_EQ(manBack.TriedCount(), man.TriedCount());
    // Saving the loaded manager must give the same bytes, which covers the order of entries and
    // bucket lists as well as their content.
    EXPECT_EQ(Body(manBack), vch);
    for (int n = 0; n < 3000; n += 13) {
        const CAddrEntry* pinfo = man.Find(CNetAddr(IpNumber(n * 104729)));
        // Some of the 3000 addresses were evicted while the tables filled, so a missing one is no
        // error here.
        if (!pinfo) continue;
        const CAddrEntry* pinfoBack = manBack.Find(*pinfo);
        ASSERT_TRUE(pinfoBack);
        EXPECT_EQ(static_cast<const CService&>(*pinfoBack), static_cast<const CService&>(*pinfo));
        EXPECT_EQ(pinfoBack->nTime, pinfo->nTime);
        EXPECT_EQ(pinfoBack->nServices, pinfo->nServices);
        EXPECT_EQ(pinfoBack->addrSource, pinfo->addrSource);
        EXPECT_EQ(pinfoBack->nLastGoodTime, pinfo->nLastGoodTime);
        EXPECT_EQ(pinfoBack->nTryCount, pinfo->nTryCount);
        EXPECT_EQ(pinfoBack->nRefCount, pinfo->nRefCount);
        EXPECT_EQ(pinfoBack->fInTriedTable, pinfo->fInTriedTable);
        EXPECT_EQ(pinfoBack->nLastTry, 0);  // memory only
    }
}

TEST_F(AddrmanTest, LoadPlacesEntriesByStoredListsOrBySource)
{
    CAddrmanTestView man;
    const std::vector<unsigned char> vchKey(32, 0x77);
    CPeerAddress addr1 = Addr("20.1.0.1"), addr2 = Addr("20.2.0.1");
    CNetAddr src1 = Source(1), src2 = Source(2);

    // Not 256 buckets: the stored lists are skipped and every entry goes by its own source.
    {
        CBodyWriter body(vchKey, 2, 0, 3);
        // The lists would give addr2 two references. Both entries end up with one, which shows
        // that the lists were read, as the stream is empty, but not used.
        body.Entry(addr1, src1).Entry(addr2, src2).Bucket({0, 1}).Bucket({1}).Bucket({});
        man.DeserializeFrom(body.ss, SERTYPE_DISK);
        EXPECT_TRUE(body.ss.empty());
        EXPECT_EQ(man.CheckConsistency(), "");
        EXPECT_EQ(man.Key(), vchKey);
        EXPECT_EQ(man.NewCount(), 2);
        const CAddrEntry* pinfo = man.Find(addr1);
        ASSERT_TRUE(pinfo);
        EXPECT_EQ(pinfo->nRefCount, 1);
        EXPECT_GE(man.NewBucketSize(pinfo->NewBucketIndex(vchKey, src1)), 1);
        EXPECT_EQ(man.Find(addr2)->nRefCount, 1);
    }
    // 256 buckets: the stored lists decide, whatever the source would give.
    {
        CBodyWriter body(vchKey, 2, 0, 256);
        body.Entry(addr1, src1).Entry(addr2, src2);
        // Seven empty buckets put the first list at bucket 7, and a further hundred put the second
        // at 7 + 1 + 100 = 108. The same manager is loaded a second time, so the reference counts
        // of 2 and 1 also show that nothing is left of the first load.
        body.EmptyBuckets(7).Bucket({0, 1}).EmptyBuckets(100).Bucket({0}).EmptyBuckets(148);
        man.DeserializeFrom(body.ss, SERTYPE_DISK);
        EXPECT_EQ(man.CheckConsistency(), "");
        EXPECT_EQ(man.NewBucketSize(7), 2);
        EXPECT_EQ(man.NewBucketSize(108), 1);
        EXPECT_EQ(man.Find(addr1)->nRefCount, 2);
        EXPECT_EQ(man.Find(addr2)->nRefCount, 1);
    }
}

TEST_F(AddrmanTest, LoadDropsTriedEntryOfFullBucket)
{
    CAddrmanTestView man;
    const std::vector<unsigned char> vchKey = CAddrmanTestView::DefaultKey();
    std::vector<CPeerAddress> vAddr;
    int nTriedBucket = -1;
    for (int n = 0; vAddr.size() < 66; n++) {
        CPeerAddress addr = Addr(FormatString("20.1.%d.%d", n % 256, 1 + n / 256));
        int nBucket = CAddrEntry(addr, CNetAddr()).TriedBucketIndex(vchKey);
        if (nTriedBucket == -1) nTriedBucket = nBucket;
        if (nBucket == nTriedBucket) vAddr.push_back(addr);
    }
    // All 66 tried entries belong to one bucket that holds 64. They are placed in the order read,
    // so the surplus at the end is dropped. Unlike MarkGood, loading sends nothing back to new,
    // which is why the total count is 64 too.
    CBodyWriter body(vchKey, 0, 66, 256);
    for (const CPeerAddress& addr : vAddr)
        body.Entry(addr, Source(1), nStart - 10);
    body.EmptyBuckets(256);
    man.DeserializeFrom(body.ss, SERTYPE_DISK);
    EXPECT_EQ(man.TriedCount(), 64);
    EXPECT_EQ(man.GetCount(), 64);
    EXPECT_EQ(man.TriedBucketSize(nTriedBucket), 64);
    EXPECT_EQ(man.Find(vAddr[64]), nullptr);
    EXPECT_EQ(man.CheckConsistency(), "");
}

// Saved forms that our writer never produces must still leave tables every operation can use.
TEST_F(AddrmanTest, LoadRepairsDamagedBodies)
{
    const std::vector<unsigned char> vchKey = CAddrmanTestView::DefaultKey();
    CPeerAddress addrA = Addr("20.1.0.1"), addrB = Addr("20.2.0.1");
    // Each body is finished before the next emplace_back, because growing the vector moves its
    // elements and would break a reference still held to the last one.
    std::vector<CBodyWriter> vBodies;
    // An index listed twice in one bucket.
    vBodies.emplace_back(vchKey, 1, 0, 256);
    vBodies.back().Entry(addrA, Source(1)).Bucket({0, 0}).EmptyBuckets(255);
    // A new entry that no bucket holds, so the new count says 1 with every bucket empty.
    vBodies.emplace_back(vchKey, 1, 0, 256);
    vBodies.back().Entry(addrA, Source(1)).EmptyBuckets(256);
    // The same address twice among the new entries.
    vBodies.emplace_back(vchKey, 2, 0, 256);
    vBodies.back()
        .Entry(addrA, Source(1))
        .Entry(Addr("20.1.0.1", 99), Source(2))
        .Bucket({0, 1})
        .Bucket({1})
        .EmptyBuckets(254);
    // The same address new and tried.
    vBodies.emplace_back(vchKey, 1, 1, 256);
    vBodies.back().Entry(addrA, Source(1)).Entry(addrA, Source(1), nStart).Bucket({0}).EmptyBuckets(255);
    // Negative counts and out-of-range or negative indexes.
    vBodies.emplace_back(vchKey, -5, -3, 256);
    vBodies.back().Bucket({0, -1, 7}).Bucket({-8}).EmptyBuckets(254);
    vBodies.emplace_back(vchKey, 2, 0, 256);
    vBodies.back()
        .Entry(addrA, Source(1))
        .Entry(addrB, Source(2))
        .Bucket({0, 1, 2, -1, 1000})
        .EmptyBuckets(255);
    // One entry in more than four buckets.
    vBodies.emplace_back(vchKey, 1, 0, 256);
    vBodies.back().Entry(addrA, Source(1));
    for (int n = 0; n < 6; n++)
        vBodies.back().Bucket({0});
    vBodies.back().EmptyBuckets(250);
    // Not 256 buckets, and more entries of one group and source than their bucket holds.
    vBodies.emplace_back(vchKey, 70, 0, 0);
    for (int n = 0; n < 70; n++)
        vBodies.back().Entry(Addr(FormatString("20.1.0.%d", n + 1)), Source(1));
    // A bucket list longer than a bucket holds.
    {
        CBodyWriter body(vchKey, 80, 0, 256);
        std::vector<int> vAll;
        for (int n = 0; n < 80; n++) {
            body.Entry(Addr(FormatString("20.%d.0.1", n)), Source(1));
            vAll.push_back(n);
        }
        body.Bucket(vAll).EmptyBuckets(255);
        vBodies.push_back(body);
    }

    for (size_t i = 0; i < vBodies.size(); i++) {
        SCOPED_TRACE(i);
        CAddrmanTestView man;
        // Loading starts from a manager that already holds an entry, so the old content has to be
        // replaced or kept without mixing the two.
        man.AddAddress(Addr("20.99.0.1"), Source(1));
        try {
            // A load may either repair the body or give up with a CStreamFailure. Both are
            // accepted, and the invariants are checked in either case.
            man.DeserializeFrom(vBodies[i].ss, SERTYPE_DISK);
        } catch (const CStreamFailure&) {
        }
        ASSERT_EQ(man.CheckConsistency(), "");
        // The bodies with 70 and 80 entries offer more than one bucket can hold, so the surplus
        // must be gone after loading.
        EXPECT_LE(man.GetCount(), 64);
        // Every operation still works and ends.
        for (int n = 0; n < 20; n++)
            man.PickAddress(50);
        man.SampleAddresses();
        for (const CPeerAddress& addr : {addrA, Addr("20.1.0.1", 99), addrB}) {
            man.MarkGood(addr, nStart);
            man.AddAddress(addr, Source(5));
            man.MarkAttempt(addr, nStart);
        }
        EXPECT_EQ(man.CheckConsistency(), "");
    }
}

TEST_F(AddrmanTest, TruncatedBodyThrowsAndStaysConsistent)
{
    CAddrmanTestView man(3);
    for (int n = 0; n < 300; n++)
        man.AddAddress(Addr(IpNumber(n * 7717)), Source(n % 9));
    for (int n = 0; n < 300; n += 5)
        man.MarkGood(Serv(IpNumber(n * 7717)), nStart);
    std::vector<unsigned char> vch = Body(man);

    // The cut is always shorter than the full body, so every load has to run out of data. Steps of
    // 97 bytes place the cuts at varying points within entries and bucket lists.
    for (size_t nCut = 0; nCut < vch.size(); nCut += 97) {
        CAddrmanTestView manBack;
        manBack.AddAddress(Addr("20.99.0.1"), Source(1));
        CDataStream ss(vch.data(), vch.data() + nCut, SERTYPE_DISK, CLIENT_VERSION_NUMBER);
        try {
            manBack.DeserializeFrom(ss, SERTYPE_DISK);
            // Reached only when the load does not throw, and nCut then tells which length was
            // accepted.
            ADD_FAILURE() << "no failure at " << nCut;
        } catch (const CStreamFailure& e) {
            EXPECT_NE(std::string(e.what()).find("end of data"), std::string::npos);
        }
        ASSERT_EQ(manBack.CheckConsistency(), "") << nCut;
        manBack.PickAddress(50);
        // Cut inside the fixed part: the manager is untouched.
        if (nCut < 46) {
            EXPECT_EQ(manBack.GetCount(), 1) << nCut;
        }
    }
}

// A long run of every operation, with times moving on, checked against the invariants.
TEST_F(AddrmanTest, RandomOperationsKeepInvariants)
{
    // Returns the final saved form as hex, or a message as soon as something is wrong. Each run
    // sets up its own generator, manager and clock from the seed, so two runs can be compared. C++
    // does not fix the order in which arguments are evaluated, so the draws may differ between
    // builds and no expected result is stored.
    auto Run = [](uint64_t nSeed, bool fCheck) {
        CAddrmanTestView man(nSeed, std::vector<unsigned char>(32, static_cast<unsigned char>(nSeed)));
        std::mt19937_64 rng(nSeed * 977);
        auto Draw = [&](int n) { return static_cast<int>(rng() % static_cast<uint64_t>(n)); };
        // Few groups, so tried and new buckets fill and evict.
        auto RandomIp = [&]() { return FormatString("20.%d.%d.%d", Draw(12), Draw(64), 1 + Draw(16)); };
        int64_t nNow = nStart;
        SetMockUnixTime(nNow);
        for (int nOp = 0; nOp < 40000; nOp++) {
            int nKind = Draw(1000);
            if (nKind < 450) {
                // The times reach from almost 40 days back to 1200 seconds ahead. That goes past
                // both the 30-day limit and the 600 seconds allowed into the future, so useless
                // entries arise on both sides.
                int64_t nTime = nNow - Draw(40 * 86400) + 1200;
                if (Draw(20) == 0) nTime = 0;
                man.AddAddress(
                    Addr(RandomIp(), static_cast<unsigned short>(12377 + Draw(2)), nTime, 1 + Draw(4)),
                    CNetAddr(FormatString("%d.%d.0.1", 150 + Draw(6), Draw(4))), Draw(3) * 3600);
            } else if (nKind < 650) {
                man.MarkGood(Serv(RandomIp(), 12377), nNow);
            } else if (nKind < 800) {
                man.MarkAttempt(Serv(RandomIp(), 12377), nNow);
            } else if (nKind < 850) {
                man.MarkConnected(Serv(RandomIp(), 12377), nNow);
            } else if (nKind < 940) {
                CPeerAddress addr = man.PickAddress(10 + Draw(81));
                if (man.GetCount() > 0 && !man.Find(addr)) return std::string("picked an unknown address");
            } else if (nKind < 950) {
                std::vector<CPeerAddress> vSample = man.SampleAddresses();
                if (static_cast<int>(vSample.size()) != std::min(man.GetCount() * 23 / 100, 2500))
                    return std::string("sample of the wrong size");
            } else if (nKind < 999) {
                // About 49 in 1000 operations move the clock by up to three days, so entries age
                // and become useless during the run. The mock clock has to move along with nNow,
                // which is passed to the Mark calls.
                nNow += Draw(3 * 86400);
                SetMockUnixTime(nNow);
            } else {
                std::vector<unsigned char> vch = Body(man);
                CDataStream ss(vch, SERTYPE_DISK, CLIENT_VERSION_NUMBER);
                int nCount = man.GetCount();
                // Loads the manager's own saved form back into it, about 40 times in 40000
                // operations. The run then goes on with the loaded tables, so an error made by
                // loading would also show up in later checks.
                man.DeserializeFrom(ss, SERTYPE_DISK);
                if (man.GetCount() != nCount) return std::string("count changed by a round trip");
            }
            if (fCheck && nOp % 500 == 0) {
                std::string strError = man.CheckConsistency();
                if (!strError.empty()) return FormatString("op %d: %s", nOp, strError.c_str());
            }
        }
        std::string strError = man.CheckConsistency();
        if (!strError.empty()) return strError;
        // Guards against a run that passes because hardly anything happened: with nearly empty
        // tables no bucket would fill and no eviction would be tested.
        if (man.TriedCount() < 200 || man.NewCount() < 200)
            return FormatString("tables barely used: %d tried, %d new", man.TriedCount(), man.NewCount());
        return BytesToHex(Body(man));
    };
    std::string strFirst = Run(11, true);
    // A finished run gives at least 1070 bytes, or 2140 hex digits, while the messages built in
    // Run are short. A failed run therefore stops here and prints its message.
    ASSERT_GT(strFirst.size(), 100u) << strFirst;
    // The same seed and key give the same tables: no randomness comes from elsewhere.
    EXPECT_EQ(Run(11, false), strFirst);
}
