#include "util/allocators.h"

#include <unistd.h>

#include <cstdint>
#include <map>
#include <mutex>

namespace {

// Lock counts per page start. Created on first use and never destroyed, so blocks released by
// other static destructors at exit still find it.
struct CLockedPageCounts
{
    std::mutex mutex;
    std::map<uintptr_t, size_t> mapCount;
    uintptr_t nPageSize;

    CLockedPageCounts()
    {
        long n = sysconf(_SC_PAGESIZE);
        nPageSize = n > 0 ? static_cast<uintptr_t>(n) : 4096;
    }
};

CLockedPageCounts& PageCounts()
{
    static CLockedPageCounts* pcounts = new CLockedPageCounts();
    return *pcounts;
}

}  // namespace

void LockSecureRange(const void* p, size_t n)
{
    if (p == nullptr || n == 0) return;
    CLockedPageCounts& counts = PageCounts();
    const uintptr_t nMask = ~(counts.nPageSize - 1);
    const uintptr_t nStart = reinterpret_cast<uintptr_t>(p) & nMask;
    const uintptr_t nEnd = (reinterpret_cast<uintptr_t>(p) + n - 1) & nMask;
    std::lock_guard<std::mutex> lock(counts.mutex);
    for (uintptr_t nPage = nStart; nPage <= nEnd; nPage += counts.nPageSize) {
        size_t& nCount = counts.mapCount[nPage];
        // A refused lock (limit reached) is not fatal; the count is kept anyway so that the
        // unlock later stays balanced.
        if (nCount++ == 0) LockMemoryPages(reinterpret_cast<const void*>(nPage), counts.nPageSize);
    }
}

void UnlockSecureRange(const void* p, size_t n)
{
    if (p == nullptr || n == 0) return;
    CLockedPageCounts& counts = PageCounts();
    const uintptr_t nMask = ~(counts.nPageSize - 1);
    const uintptr_t nStart = reinterpret_cast<uintptr_t>(p) & nMask;
    const uintptr_t nEnd = (reinterpret_cast<uintptr_t>(p) + n - 1) & nMask;
    std::lock_guard<std::mutex> lock(counts.mutex);
    for (uintptr_t nPage = nStart; nPage <= nEnd; nPage += counts.nPageSize) {
        auto it = counts.mapCount.find(nPage);
        if (it == counts.mapCount.end()) continue;
        if (--it->second == 0) {
            UnlockMemoryPages(reinterpret_cast<const void*>(nPage), counts.nPageSize);
            counts.mapCount.erase(it);
        }
    }
}
