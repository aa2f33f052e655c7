// Running a risky piece of work in a child process on this platform: the process forks, the
// child runs the work and ends, and the parent waits for it, bounded in time and stoppable, so
// that work which crashes or never ends costs only the child. Safe to call from any thread; the
// child holds only the calling thread (fork copies it alone), so the work must not wait for
// locks or threads of the process.
#ifndef QUILLARET_COMPAT_CHILDRUN_H
#define QUILLARET_COMPAT_CHILDRUN_H

#include <cstdint>
#include <functional>
#include <string>

/** How the work in the child ended. */
enum ChildRunEnd {
    /** It returned; nExitCode is what it returned. */
    CHILD_RUN_EXITED,
    /** A signal ended it (a crash): nSignal. */
    CHILD_RUN_SIGNALLED,
    /** It ran past its time and was killed. */
    CHILD_RUN_TIMED_OUT,
    /** The stop test said so while it ran, and it was killed. */
    CHILD_RUN_STOPPED,
    /** No child could be made (strOutput holds the reason). */
    CHILD_RUN_NOT_STARTED,
};

struct CChildRunResult
{
    ChildRunEnd nEnd = CHILD_RUN_NOT_STARTED;
    int nExitCode = 0;
    int nSignal = 0;
    /** What the work wrote to its report descriptor (at most 64 KiB). */
    std::string strOutput;
};

/** Runs work(fdReport) in a forked child and waits until it ends, at most nTimeoutMillis; the
 *  work returns the child's exit code (0 to 255) and may write a report to fdReport. fStop is
 *  asked about every 100 ms while the child runs; true kills it. The child ends with _exit, so
 *  no exit handler of the process runs there; an exception out of the work ends it with 255. */
CChildRunResult RunInChildProcess(const std::function<int(int fdReport)>& work, int64_t nTimeoutMillis,
                                  const std::function<bool()>& fStop);

#endif
