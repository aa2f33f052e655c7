// Starting the core's threads (detached threads whose creation failure is logged) and running a
// user's command. The naming, priority and sleep calls of the platform layer come with this
// header. Safe for concurrent use.
#ifndef QUILLARET_UTIL_THREAD_H
#define QUILLARET_UTIL_THREAD_H

#include <functional>
#include <string>

#include "compat/thread.h"

/** Runs pfn(parg) in a new detached thread with the default stack size and returns true. When
 *  the thread cannot be created, logs "Error: CreateThread() returned %d\n" with the system's
 *  error code (EAGAIN, ENOMEM, ...) and returns false; nothing is retried. */
bool StartDetachedThread(void (*pfn)(void*), void* parg);
/** As above for any callable; it is moved into the new thread. */
bool StartDetachedThread(std::function<void()> fn);

/** Runs the command through the shell and waits; a non-zero result is logged. The command is the
 *  user's own ("-blocknotify"), so it is run as given. */
void runCommand(std::string strCommand);

#endif
