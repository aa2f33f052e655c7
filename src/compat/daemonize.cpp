#include "compat/daemonize.h"

#include <fcntl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

// The write end of the pipe to the waiting parent; -1 when not detached or already reported.
static int fdReportToParent = -1;

bool DetachIntoBackground(std::string& strError)
{
    int vfdPipe[2];
    if (pipe2(vfdPipe, O_CLOEXEC) != 0) {
        strError = std::strerror(errno);
        return false;
    }
    std::fflush(nullptr);  // nothing buffered may be written twice, once by each process
    pid_t pid = fork();
    if (pid < 0) {
        strError = std::strerror(errno);
        close(vfdPipe[0]);
        close(vfdPipe[1]);
        return false;
    }
    if (pid == 0) {
        close(vfdPipe[0]);
        fdReportToParent = vfdPipe[1];
        setsid();
        return true;
    }

    // The parent: one byte means the child is ready; end of file means it ended before that.
    close(vfdPipe[1]);
    char chReady = 0;
    ssize_t nRead;
    do {
        nRead = read(vfdPipe[0], &chReady, 1);
    } while (nRead < 0 && errno == EINTR);
    if (nRead == 1) _exit(0);
    int nStatus = 0;
    while (waitpid(pid, &nStatus, 0) < 0 && errno == EINTR) {
    }
    _exit(WIFEXITED(nStatus) ? WEXITSTATUS(nStatus) : 1);
}

void FinishDetach()
{
    if (fdReportToParent < 0) return;
    int fdNull = open("/dev/null", O_RDWR);
    if (fdNull >= 0) {
        std::fflush(nullptr);
        dup2(fdNull, STDIN_FILENO);
        dup2(fdNull, STDOUT_FILENO);
        dup2(fdNull, STDERR_FILENO);
        if (fdNull > STDERR_FILENO) close(fdNull);
    }
    const char chReady = 1;
    ssize_t nWritten;
    do {
        nWritten = write(fdReportToParent, &chReady, 1);
    } while (nWritten < 0 && errno == EINTR);
    close(fdReportToParent);
    fdReportToParent = -1;
}
