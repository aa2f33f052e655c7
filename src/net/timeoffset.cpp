#include "net/timeoffset.h"

#include <cinttypes>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "net/netbase.h"
#include "util/debuglog.h"
#include "util/sync.h"
#include "util/timedata.h"
#include "util/ui_interface.h"

// The samples live for the whole run; a peer that reconnects is not sampled again.
static std::set<CNetAddr> setKnownTimePeers;
static CRollingMedian<int64_t> vTimeOffsets(200, 0);
static bool fClockWarningDone = false;

void ResetTimeSamples()
{
    setKnownTimePeers.clear();
    vTimeOffsets = CRollingMedian<int64_t>(200, 0);
    fClockWarningDone = false;
    SetTimeOffset(0);
}

void AddTimeSample(const CNetAddr& addr, int64_t nPeerTime)
{
    // The peer's time is whatever it sent: saturate rather than overflow, and keep the most
    // negative value out so that absolute values stay defined.
    int64_t nOffsetSample;
    if (__builtin_sub_overflow(nPeerTime, GetUnixTime(), &nOffsetSample))
        nOffsetSample = nPeerTime < 0 ? -INT64_MAX : INT64_MAX;
    if (nOffsetSample == INT64_MIN) nOffsetSample = -INT64_MAX;
    if (!setKnownTimePeers.insert(addr).second) return;

    vTimeOffsets.input(nOffsetSample);
    WriteDebugLog("Added time data, samples %d, offset %+" PRId64 " (%+" PRId64 " minutes)\n",
                  vTimeOffsets.size(), nOffsetSample, nOffsetSample / 60);

    // Once the filter is full its count stays at 200, an even number, so from then on the
    // offset is never recomputed: the rule is kept as the network has always applied it.
    if (vTimeOffsets.size() < 5 || (vTimeOffsets.size() & 1) == 0) return;

    int64_t nMedian = vTimeOffsets.median();
    const std::vector<int64_t>& vSorted = vTimeOffsets.sorted();
    if (std::llabs(nMedian) < 35 * 60) {
        SetTimeOffset(nMedian);
    } else {
        SetTimeOffset(0);
        if (!fClockWarningDone) {
            bool fMatch = false;
            for (int64_t nOffset : vSorted)
                if (nOffset != 0 && std::llabs(nOffset) < 5 * 60) fMatch = true;
            if (!fMatch) {
                fClockWarningDone = true;
                std::string strMessage = _(
                    "Warning: Please check that your computer's date and time are correct.  If your clock is "
                    "wrong Quillaret will not work properly.");
                {
                    LOCK(cs_strWarningText);
                    strWarningText = strMessage;
                }
                WriteDebugLog("*** %s\n", strMessage.c_str());
                uiSignalHub.ShowMessageBox(strMessage + " ", "Quillaret", MBS_OK | MBS_WARNING);
            }
        }
    }
    if (fDebugOutput) {
        for (int64_t n : vSorted)
            WriteDebugLog("%+" PRId64 "  ", n);
        WriteDebugLog("|  ");
    }
    int64_t nOffsetNow = GetTimeOffset();
    WriteDebugLog("nTimeOffset = %+" PRId64 "  (%+" PRId64 " minutes)\n", nOffsetNow, nOffsetNow / 60);
}
