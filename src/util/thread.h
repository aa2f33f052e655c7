// Starting the core's threads (detached threads whose creation failure is logged), running a
// user's command, and a thread that works one job ahead of its caller. The naming, priority and
// sleep calls of the platform layer come with this header. Safe for concurrent use.
#ifndef QUILLARET_UTIL_THREAD_H
#define QUILLARET_UTIL_THREAD_H

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "compat/thread.h"

/** Runs fnBody and returns true. An exception that leaves it ends here with false: it is
 *  reported through LogExceptionAndContinue (as of unknown type when it is no standard
 *  exception) with pszContext, or when that is null with the name the thread has given itself
 *  by then. Thread entries run their bodies through this, because an exception that left a
 *  thread would end the whole process. */
bool RunReportingExceptions(const char* pszContext, const std::function<void()>& fnBody);

/** Runs pfn(parg) in a new detached thread with the default stack size and returns true. An
 *  exception that leaves the thread is reported under the thread's name and ends only that
 *  thread (see RunReportingExceptions). When the thread cannot be created, logs
 *  "Error: CreateThread() returned %d\n" with the system's error code (EAGAIN, ENOMEM, ...) and
 *  returns false; nothing is retried. */
bool StartDetachedThread(void (*pfn)(void*), void* parg);
/** As above for any callable; it is moved into the new thread. */
bool StartDetachedThread(std::function<void()> fn);

/** Runs the command through the shell and waits; a non-zero result is logged. The command is the
 *  user's own ("-blocknotify"), so it is run as given. */
void runCommand(std::string strCommand);

/** One thread that runs a job while the thread that asked for it does something else, one job
 *  at a time: for work whose result is wanted next, such as reading and checking the next block.
 *  A thread per job would cost more than a small block takes to connect. Request and Take are
 *  for one owning thread; the destructor waits for a job that is running. */
template <typename T>
class CAheadThread
{
public:
    /** Throws std::system_error when the thread cannot be started. */
    CAheadThread() : thread([this] { Run(); }) {}
    ~CAheadThread()
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            fStop = true;
        }
        cvRequest.notify_all();
        thread.join();
    }
    CAheadThread(const CAheadThread&) = delete;
    CAheadThread& operator=(const CAheadThread&) = delete;

    /** Starts fnJob, which must not throw; a result asked for before must have been taken. */
    void Request(std::function<T()> fnJob)
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            fnRequested = std::move(fnJob);
            fRequested = true;
        }
        fOwnerWaiting = true;
        cvRequest.notify_all();
    }
    /** Whether a result was asked for and not yet taken. */
    bool HasRequest() const { return fOwnerWaiting; }
    /** Waits for the job asked for and hands out its result. */
    T Take()
    {
        std::unique_lock<std::mutex> lock(mutex);
        cvDone.wait(lock, [this] { return fDone; });
        fDone = false;
        fOwnerWaiting = false;
        return std::move(result);
    }

private:
    void Run()
    {
        std::unique_lock<std::mutex> lock(mutex);
        while (true) {
            cvRequest.wait(lock, [this] { return fStop || fRequested; });
            if (fStop) return;
            fRequested = false;
            std::function<T()> fnJob = std::move(fnRequested);
            lock.unlock();
            T done = fnJob();
            lock.lock();
            result = std::move(done);
            fDone = true;
            cvDone.notify_all();
        }
    }

    std::mutex mutex;
    std::condition_variable cvRequest;
    std::condition_variable cvDone;
    bool fStop = false;              // REQUIRES: mutex
    bool fRequested = false;         // REQUIRES: mutex
    std::function<T()> fnRequested;  // REQUIRES: mutex
    bool fDone = false;              // REQUIRES: mutex
    T result{};                      // REQUIRES: mutex
    bool fOwnerWaiting = false;      // the owning thread's alone
    std::thread thread;              // last: it starts once the members above are made
};

#endif
