/*
 * Runs one small job per table row in a child process and compares how it ended, its exit code and
 * the text it wrote with what the row expects.
 */
#include "compat/childrun.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>
#include <string>

namespace {

void Report(int fd, const char* psz)
{
    // The result goes into a variable because GCC can still warn about an ignored write when the
    // call is only cast to void.
    ssize_t nWritten = write(fd, psz, std::strlen(psz));
    (void)nWritten;
}

// Each way the work can end, and what the parent learns of it. The killing signal is SIGKILL:
// a sanitizer turns a SIGSEGV into an exit of its own.
TEST(ChildRunTest, EveryEndIsReportedAndNoneReachesTheCaller)
{
    const struct
    {
        const char* pszName;
        std::function<int(int)> work;
        bool fStop;
        ChildRunEnd nEnd;
        int nExitCode;
        const char* pszOutput;
    } vCases[] = {
        {"returns",
         [](int fd) {
             Report(fd, "half\nway\n");
             return 3;
         },
         false, CHILD_RUN_EXITED, 3, "half\nway\n"},
        {"throws", [](int) -> int { throw std::runtime_error("x"); }, false, CHILD_RUN_EXITED, 255, ""},
        {"killed",
         [](int fd) {
             Report(fd, "before");
             kill(getpid(), SIGKILL);
             return 0;
         },
         false, CHILD_RUN_SIGNALLED, 0, "before"},
        {"never ends",
         [](int) {
             // pause() returns once a signal handler has run, so the loop is what keeps the child
             // from ending by itself.
             while (true)
                 pause();
             return 0;
         },
         false, CHILD_RUN_TIMED_OUT, 0, ""},
        {"stopped",
         [](int) {
             while (true)
                 pause();
             return 0;
         },
         true, CHILD_RUN_STOPPED, 0, ""},
    };
    for (const auto& c : vCases) {
        const bool fStop = c.fStop;
        // The two pausing rows do the same work, so the callback's answer alone separates them:
        // false lets the limit of 300 run out, true ends the child as stopped.
        CChildRunResult result = RunInChildProcess(c.work, 300, [fStop]() { return fStop; });
        EXPECT_EQ(result.nEnd, c.nEnd) << c.pszName;
        EXPECT_EQ(result.nExitCode, c.nExitCode) << c.pszName;
        EXPECT_EQ(result.strOutput, c.pszOutput) << c.pszName;
        if (c.nEnd == CHILD_RUN_SIGNALLED) {
            EXPECT_EQ(result.nSignal, SIGKILL) << c.pszName;
        }
    }
}

}  // namespace
