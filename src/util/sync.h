// Named recursive locks, their scoped guard, and the counting semaphore with its movable slot.
// All types here are safe for concurrent use; a guard or slot itself belongs to one thread.
//
// Lock order (by convention, nothing checks it): cs_main, then the memory pool's lock and
// cs_mapAlerts; cs_main, then a wallet's cs_wallet, then cs_nWalletUnlockTime, then cs_KeyStore;
// cs_wallet before cs_vNodes. A peer's cs_vSend and cs_vRecv are taken only by try-lock from
// the socket and message threads; the message thread holds cs_vRecv while it takes cs_main, so
// cs_vRecv comes before cs_main.
#ifndef QUILLARET_SYNC_H
#define QUILLARET_SYNC_H

#include <atomic>
#include <condition_variable>
#include <mutex>

/** A pointer that one thread may read without the lock that guards its writes: each load and
 *  store is atomic. It reads and assigns like the plain pointer it holds. */
template <typename T>
class CAtomicPointer
{
public:
    CAtomicPointer(T* pIn = nullptr) : p(pIn) {}
    CAtomicPointer(const CAtomicPointer&) = delete;
    CAtomicPointer& operator=(const CAtomicPointer&) = delete;
    CAtomicPointer& operator=(T* pIn)
    {
        p.store(pIn);
        return *this;
    }
    operator T*() const { return p.load(); }
    T* operator->() const { return p.load(); }

private:
    std::atomic<T*> p;
};

/** A recursive mutex. Its name is given at each lock site and is not stored. */
class CRecursiveLock : public std::recursive_mutex
{
};

/** Holds a CRecursiveLock from construction to destruction; with fTry it never waits. */
class CScopedLock
{
public:
    /** Locks (or with fTry only tries). pszName, pszFile and nLine document the site.
     *  A null lock is a programming error and throws std::logic_error. */
    CScopedLock(CRecursiveLock* pLockIn, const char* pszName, const char* pszFile, int nLine,
                bool fTry = false);
    CScopedLock(CRecursiveLock& lockIn, const char* pszName, const char* pszFile, int nLine,
                bool fTry = false)
        : CScopedLock(&lockIn, pszName, pszFile, nLine, fTry)
    {
    }
    ~CScopedLock();

    CScopedLock(const CScopedLock&) = delete;
    CScopedLock& operator=(const CScopedLock&) = delete;

    /** True when this guard holds the lock (always after a blocking construction). */
    bool OwnsLock() const { return fOwned; }
    explicit operator bool() const { return fOwned; }

private:
    CRecursiveLock* pLock;
    bool fOwned;
};

#define QRL_CONCAT2(a, b) a##b
#define QRL_CONCAT(a, b) QRL_CONCAT2(a, b)

/** Locks cs for the rest of the enclosing scope. */
#define LOCK(cs) CScopedLock QRL_CONCAT(lockGuard, __LINE__)(cs, #cs, __FILE__, __LINE__)
#define LOCK2(cs1, cs2)                                                           \
    CScopedLock QRL_CONCAT(lockGuard1_, __LINE__)(cs1, #cs1, __FILE__, __LINE__); \
    CScopedLock QRL_CONCAT(lockGuard2_, __LINE__)(cs2, #cs2, __FILE__, __LINE__)
/** Declares guard `name` that only tries cs; test `name` before touching the guarded state. */
#define TRY_LOCK(cs, name) CScopedLock name(cs, #cs, __FILE__, __LINE__, true)

/** A counting semaphore: wait, try-wait and post, waking one waiter per post. */
class CCountingSemaphore
{
public:
    explicit CCountingSemaphore(int nInitial) : nCount(nInitial) {}
    CCountingSemaphore(const CCountingSemaphore&) = delete;
    CCountingSemaphore& operator=(const CCountingSemaphore&) = delete;

    void wait();
    bool try_wait();
    void post();

private:
    std::condition_variable cond;
    std::mutex mutex;
    int nCount;
};

/** One unit of a semaphore, held from construction until release or destruction; movable. */
class CSemaphoreSlot
{
public:
    CSemaphoreSlot() : pSemaphore(nullptr), fHaveGrant(false) {}
    explicit CSemaphoreSlot(CCountingSemaphore& sem, bool fTry = false);
    ~CSemaphoreSlot() { Release(); }

    CSemaphoreSlot(const CSemaphoreSlot&) = delete;
    CSemaphoreSlot& operator=(const CSemaphoreSlot&) = delete;

    /** Returns the unit, if this slot holds one. */
    void Release();
    /** Hands this slot's unit (if any) to dest: dest first returns whatever unit it holds, then
     *  takes over this slot's semaphore and unit; this slot ends empty. */
    void MoveTo(CSemaphoreSlot& dest);

    bool HasGrant() const { return fHaveGrant; }
    explicit operator bool() const { return fHaveGrant; }

private:
    CCountingSemaphore* pSemaphore;
    bool fHaveGrant;
};

#endif
