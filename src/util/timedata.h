// The node's clocks: local Unix time (mockable), network-adjusted time corrected by the median
// offset that peers report (net/timeoffset.h keeps the samples), and a millisecond clock. Every
// call here is a plain atomic read or write, safe from any thread.
#ifndef QUILLARET_TIMEDATA_H
#define QUILLARET_TIMEDATA_H

#include <algorithm>
#include <cassert>
#include <cstdint>
#include <deque>
#include <vector>

/** Seconds since 1970: the mock time when set, else the system clock. */
int64_t GetUnixTime();

/** Sets the mock time; 0 returns to the system clock. */
void SetMockUnixTime(int64_t nMockTimeIn);

/** Milliseconds since 1970-01-01 00:00 UTC; never mocked. */
int64_t GetUnixTimeMillis();

/** GetUnixTime() plus the peers' median offset. Block and alert checks compare against it. */
int64_t GetPeerCorrectedTime();

/** The offset in force, in seconds. */
int64_t GetTimeOffset();

/** Sets the offset in force (the peer time samples keep it; tests). */
void SetTimeOffset(int64_t nOffset);

/** The median of the last N values; created with N and one initial value, which counts as the
 *  first value. Not thread-safe. */
template <typename T>
class CRollingMedian
{
public:
    CRollingMedian(unsigned int nSizeIn, T initialValue) : nSize(nSizeIn)
    {
        vValues.push_back(initialValue);
        vSorted = std::vector<T>(vValues.begin(), vValues.end());
    }

    void input(T value)
    {
        if (vValues.size() == nSize) vValues.pop_front();
        vValues.push_back(value);
        vSorted.assign(vValues.begin(), vValues.end());
        std::sort(vSorted.begin(), vSorted.end());
    }

    /** With an even count, the mean of the two middle values rounded toward zero. */
    T median() const
    {
        size_t n = vSorted.size();
        assert(n > 0 && "size>0");
        if (n & 1) return vSorted[n / 2];
        // Summed in a wider type: two large peer-supplied values must not overflow.
        return static_cast<T>((static_cast<__int128>(vSorted[n / 2 - 1]) + vSorted[n / 2]) / 2);
    }

    int size() const { return static_cast<int>(vValues.size()); }
    const std::vector<T>& sorted() const { return vSorted; }

private:
    std::deque<T> vValues;
    std::vector<T> vSorted;
    unsigned int nSize;
};

#endif
