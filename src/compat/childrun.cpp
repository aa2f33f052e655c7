#include "compat/childrun.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

namespace {

const size_t MAX_REPORT_BYTES = 65536;

int64_t MonotonicMillis()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

/** Appends what the pipe holds now (beyond the cap it is read and dropped, so that the child
 *  never blocks on a full pipe). False at its end: the child closed it. */
bool DrainReport(int fd, std::string& strOutput)
{
    char buf[4096];
    ssize_t nRead;
    while ((nRead = read(fd, buf, sizeof(buf))) > 0) {
        if (strOutput.size() < MAX_REPORT_BYTES)
            strOutput.append(
                buf, std::min<size_t>(static_cast<size_t>(nRead), MAX_REPORT_BYTES - strOutput.size()));
    }
    return nRead != 0;
}

void KillAndReap(pid_t pid)
{
    kill(pid, SIGKILL);
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
}

}  // namespace

CChildRunResult RunInChildProcess(const std::function<int(int fdReport)>& work, int64_t nTimeoutMillis,
                                  const std::function<bool()>& fStop)
{
    CChildRunResult result;
    int vfdPipe[2];
    if (pipe2(vfdPipe, O_CLOEXEC) != 0) {
        result.strOutput = std::strerror(errno);
        return result;
    }
    std::fflush(nullptr);  // nothing buffered may be written twice, once by each process
    pid_t pid = fork();
    if (pid < 0) {
        result.strOutput = std::strerror(errno);
        close(vfdPipe[0]);
        close(vfdPipe[1]);
        return result;
    }
    if (pid == 0) {
        close(vfdPipe[0]);
        int nCode = 255;
        try {
            nCode = work(vfdPipe[1]);
        } catch (...) {
        }
        _exit(nCode & 0xff);
    }

    close(vfdPipe[1]);
    fcntl(vfdPipe[0], F_SETFL, O_NONBLOCK);
    const int64_t nDeadline = MonotonicMillis() + nTimeoutMillis;
    bool fPipeOpen = true;
    int nStatus = 0;
    while (true) {
        if (fPipeOpen) {
            pollfd pfd = {vfdPipe[0], POLLIN, 0};
            poll(&pfd, 1, 100);
            fPipeOpen = DrainReport(vfdPipe[0], result.strOutput);
        } else {
            usleep(10000);
        }
        pid_t nDone = waitpid(pid, &nStatus, WNOHANG);
        if (nDone == pid) break;
        if (nDone < 0 && errno != EINTR) {
            // Reaped elsewhere: how it ended is not known, so it counts as failed.
            result.nEnd = CHILD_RUN_SIGNALLED;
            close(vfdPipe[0]);
            return result;
        }
        const bool fStopNow = fStop && fStop();
        if (fStopNow || MonotonicMillis() >= nDeadline) {
            KillAndReap(pid);
            result.nEnd = fStopNow ? CHILD_RUN_STOPPED : CHILD_RUN_TIMED_OUT;
            close(vfdPipe[0]);
            return result;
        }
    }
    // What the child wrote just before it ended.
    if (fPipeOpen) DrainReport(vfdPipe[0], result.strOutput);
    close(vfdPipe[0]);
    if (WIFEXITED(nStatus)) {
        result.nEnd = CHILD_RUN_EXITED;
        result.nExitCode = WEXITSTATUS(nStatus);
    } else {
        result.nEnd = CHILD_RUN_SIGNALLED;
        result.nSignal = WIFSIGNALED(nStatus) ? WTERMSIG(nStatus) : 0;
    }
    return result;
}
