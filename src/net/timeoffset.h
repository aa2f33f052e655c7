// The peers' clock samples: the offset between each peer's clock and ours, once per peer
// address, whose median becomes the offset GetPeerCorrectedTime adds (util/timedata.h).
// AddTimeSample runs only in the message-handling thread (under cs_main).
#ifndef QUILLARET_TIMEOFFSET_H
#define QUILLARET_TIMEOFFSET_H

#include <cstdint>

class CNetAddr;

/** Records the offset between a peer's clock and ours, once per peer address. When the peers'
 *  median lies 35 minutes or more away the offset falls back to 0, and if no peer is within five
 *  minutes of our clock the user is warned once to check the date and time. */
void AddTimeSample(const CNetAddr& addr, int64_t nPeerTime);

/** Forgets every sample, the offset and the warning (tests only). */
void ResetTimeSamples();

#endif
