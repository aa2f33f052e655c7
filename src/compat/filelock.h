// An exclusive advisory lock on a whole file, as this platform gives it: flock(2), taken without
// waiting and held by an open descriptor until that descriptor is closed or the process ends.
// flock and not fcntl: an fcntl lock vanishes as soon as any descriptor of the same file is
// closed anywhere in the process. Not thread-safe: one owner uses an instance.
#ifndef QUILLARET_COMPAT_FILELOCK_H
#define QUILLARET_COMPAT_FILELOCK_H

#include <string>

class CFileLock
{
public:
    CFileLock() {}
    /** Closes the descriptor, which releases the lock. */
    ~CFileLock() { Close(); }
    CFileLock(const CFileLock&) = delete;
    CFileLock& operator=(const CFileLock&) = delete;

    /** Opens an existing file for reading and writing, without creating it. The descriptor is
     *  closed on exec, so a command the node runs ("-blocknotify") never inherits the lock. On
     *  failure returns false with the system's reason in strError. REQUIRES: not open. */
    bool Open(const std::string& strPath, std::string& strError);

    enum LockResult { LOCK_TAKEN, LOCK_HELD_ELSEWHERE, LOCK_FAILED };
    /** Tries to take the exclusive lock without waiting. LOCK_HELD_ELSEWHERE when another open
     *  file description (another process, or another Open in this one) holds a lock;
     *  LOCK_FAILED with strError for any other failure. REQUIRES: open. */
    LockResult TryLockExclusive(std::string& strError);

    bool IsOpen() const { return fd >= 0; }
    /** True from a TryLockExclusive that took the lock until Close. */
    bool IsLocked() const { return fLocked; }
    /** Closes the descriptor when open, which releases the lock; a second call does nothing. */
    void Close();

private:
    int fd = -1;
    bool fLocked = false;
};

#endif
