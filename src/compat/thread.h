// Thread start, naming, priority and sleeping on this platform. Threads are detached: nothing
// joins them, and each body reports its own exceptions. All functions are safe for concurrent
// use; the naming and priority calls act on the calling thread only.
#ifndef QUILLARET_COMPAT_THREAD_H
#define QUILLARET_COMPAT_THREAD_H

#include <cstdint>
#include <functional>
#include <string>

/** Runs fn in a new detached thread with the default stack size and returns 0; when the thread
 *  cannot be created, returns the system's error code (EAGAIN, ENOMEM, ...) and runs nothing.
 *  The core starts its threads through StartDetachedThread (util/sync.h), which logs failures. */
int LaunchDetachedThread(std::function<void()> fn);

/** Names the calling thread for debuggers and ps; names longer than 15 characters are cut. */
void SetThreadName(const char* pszName);

/** The calling thread's name as SetThreadName left it (the program's name until then); empty
 *  when it cannot be read. */
std::string CurrentThreadName();

/** Thread priorities in the core's terms. */
enum {
    THREAD_PRIORITY_LOWEST = -2,
    THREAD_PRIORITY_BELOW_NORMAL = -1,
    THREAD_PRIORITY_NORMAL = 0,
};

/** Sets the calling thread's scheduling priority (THREAD_PRIORITY_*), best effort: the thread's
 *  nice value becomes 0, 5 or 19. Going back up towards normal usually needs privileges the
 *  process lacks; a refusal is ignored. */
void SetThreadPriority(int nPriority);

/** Sleeps the calling thread; 0 or less returns at once. */
void SleepMillis(int64_t nMillis);

#endif
