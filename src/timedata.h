// The node's clocks: local Unix time (mockable) and a millisecond clock.
// Plain reads of process-wide values; the mock time is set only by tests.
#ifndef QUILLARET_TIMEDATA_H
#define QUILLARET_TIMEDATA_H

#include <cstdint>

/** Seconds since 1970: the mock time when set, else the system clock. */
int64_t GetUnixTime();

/** Sets the mock time; 0 returns to the system clock. */
void SetMockUnixTime(int64_t nMockTimeIn);

/** Milliseconds since 1970-01-01 00:00 UTC; never mocked. */
int64_t GetUnixTimeMillis();

#endif
