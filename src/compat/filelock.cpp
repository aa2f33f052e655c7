/*
 * Opens a file once, then makes non-blocking flock attempts on that descriptor, which Close gives
 * up together with the lock; Open must succeed before an attempt.
 */
#include "compat/filelock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

bool CFileLock::Open(const std::string& strPath, std::string& strError)
{
    int fdNew;
    do {
        fdNew = open(strPath.c_str(), O_RDWR | O_CLOEXEC);
    } while (fdNew < 0 && errno == EINTR);
    if (fdNew < 0) {
        strError = std::strerror(errno);
        return false;
    }
    fd = fdNew;
    return true;
}

CFileLock::LockResult CFileLock::TryLockExclusive(std::string& strError)
{
    int nResult;
    do {
        nResult = flock(fd, LOCK_EX | LOCK_NB);
    } while (nResult != 0 && errno == EINTR);
    if (nResult == 0) {
        fLocked = true;
        return LOCK_TAKEN;
    }
    // A lock held elsewhere is an expected answer, so strError stays untouched; other errors fill
    // it.
    if (errno == EWOULDBLOCK) return LOCK_HELD_ELSEWHERE;
    strError = std::strerror(errno);
    return LOCK_FAILED;
}

void CFileLock::Close()
{
    if (fd < 0) return;
    close(fd);
    fd = -1;
    fLocked = false;
}
