/*
 * Serves the local, peer-corrected and millisecond clocks from the system clock and two
 * independent atomics, which need no ordering between them.
 */
#include "util/timedata.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <ctime>

static std::atomic<int64_t> nMockTime{0};
static std::atomic<int64_t> nTimeOffset{0};

int64_t GetUnixTime()
{
    // Read once into a local, so a concurrent reset to 0 cannot slip between the test and the
    // return.
    int64_t nMock = nMockTime.load(std::memory_order_relaxed);
    if (nMock != 0) return nMock;
    return static_cast<int64_t>(std::time(nullptr));
}

void SetMockUnixTime(int64_t nMockTimeIn)
{
    nMockTime.store(nMockTimeIn, std::memory_order_relaxed);
}

int64_t GetUnixTimeMillis()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

int64_t GetPeerCorrectedTime()
{
    return GetUnixTime() + nTimeOffset.load(std::memory_order_relaxed);
}

int64_t GetTimeOffset()
{
    return nTimeOffset.load(std::memory_order_relaxed);
}

void SetTimeOffset(int64_t nOffset)
{
    nTimeOffset.store(nOffset, std::memory_order_relaxed);
}
