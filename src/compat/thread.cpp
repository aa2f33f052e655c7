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

int LaunchDetachedThread(std::function<void()> fn)
{
    try {
        std::thread(std::move(fn)).detach();
        return 0;
    } catch (const std::system_error& e) {
        return e.code().value() != 0 ? e.code().value() : EAGAIN;
    } catch (const std::bad_alloc&) {
        // The thread's start record could not be allocated: as much a failed creation as a
        // refused stack.
        return ENOMEM;
    }
}

void SetThreadName(const char* pszName)
{
    if (pszName == nullptr) return;
    // The kernel keeps 15 characters and refuses longer names outright (ERANGE).
    std::string strName(pszName, strnlen(pszName, 15));
    pthread_setname_np(pthread_self(), strName.c_str());
}

std::string CurrentThreadName()
{
    // The kernel's limit is 16 bytes with the terminating NUL.
    char pszName[16] = {};
    if (pthread_getname_np(pthread_self(), pszName, sizeof(pszName)) != 0) return std::string();
    return pszName;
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
