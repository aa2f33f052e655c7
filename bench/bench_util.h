// Helpers shared by the benchmarks: the process's peak resident memory, read and reset through
// /proc, so that a benchmark can report what its own runs needed.
#ifndef QUILLARET_BENCH_UTIL_H
#define QUILLARET_BENCH_UTIL_H

#include <cstdint>
#include <fstream>
#include <string>

/** Starts a new peak-memory measurement: VmHWM drops to the current resident size. */
inline void ResetPeakResident()
{
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
}

/** A "Vm...:" figure of /proc/self/status in kB (VmHWM: the peak resident size); -1 when absent. */
inline int64_t ProcStatusKb(const char* pszField = "VmHWM:")
{
    const std::string strField(pszField);
    std::ifstream status("/proc/self/status");
    std::string strLine;
    while (std::getline(status, strLine))
        if (strLine.compare(0, strField.size(), strField) == 0)
            return std::stoll(strLine.substr(strField.size()));
    return -1;
}

inline int64_t PeakResidentKb()
{
    return ProcStatusKb("VmHWM:");
}

#endif
