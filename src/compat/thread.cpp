#include "compat/thread.h"

#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <new>
#include <string>
#include <system_error>
#include <thread>

#include "debuglog.h"

namespace {

template <typename F>
bool StartDetached(F&& fnStart)
{
    try {
        std::thread(std::forward<F>(fnStart)).detach();
        return true;
    } catch (const std::system_error& e) {
        WriteDebugLog("Error: CreateThread() returned %d\n", e.code().value());
    } catch (const std::bad_alloc&) {
        // The thread's start record could not be allocated: as much a failed creation as a
        // refused stack, and callers only expect a false result.
        WriteDebugLog("Error: CreateThread() returned %d\n", ENOMEM);
    }
    return false;
}

}  // namespace

bool StartDetachedThread(void (*pfn)(void*), void* parg)
{
    return StartDetached([pfn, parg] { pfn(parg); });
}

bool StartDetachedThread(std::function<void()> fn)
{
    return StartDetached(std::move(fn));
}

void SetThreadName(const char* pszName)
{
    if (pszName == nullptr) return;
    // The kernel keeps 15 characters and refuses longer names outright (ERANGE).
    std::string strName(pszName, strnlen(pszName, 15));
    pthread_setname_np(pthread_self(), strName.c_str());
}

void SetThreadPriority(int nPriority)
{
    int nNice = 0;
    if (nPriority <= THREAD_PRIORITY_LOWEST)
        nNice = 19;
    else if (nPriority == THREAD_PRIORITY_BELOW_NORMAL)
        nNice = 5;
    // On Linux the nice value belongs to the thread, addressed by its thread id.
    setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), nNice);
}

void SleepMillis(int64_t nMillis)
{
    if (nMillis > 0) std::this_thread::sleep_for(std::chrono::milliseconds(nMillis));
}
