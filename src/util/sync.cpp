/*
 * Scoped holders take a recursive lock or a semaphore unit on construction and return it on
 * destruction. A flag in each records whether there is anything to return, so a failed try gives
 * nothing back. Slots reach the count only through the semaphore's own methods, which change it
 * under its mutex.
 */
#include "util/sync.h"

#include <stdexcept>

CScopedLock::CScopedLock(CRecursiveLock* pLockIn, const char* /*pszName*/, const char* /*pszFile*/,
                         int /*nLine*/, bool fTry)
    : pLock(pLockIn), fOwned(false)
{
    if (pLock == nullptr) throw std::logic_error("CScopedLock : lock has no mutex");
    if (fTry) {
        fOwned = pLock->try_lock();
    } else {
        pLock->lock();
        fOwned = true;
    }
}

CScopedLock::~CScopedLock()
{
    if (fOwned) pLock->unlock();
}

void CCountingSemaphore::wait()
{
    std::unique_lock<std::mutex> lock(mutex);
    // The count is tested again after each wake-up, since try_wait may have taken the posted unit
    // first.
    cond.wait(lock, [this] { return nCount >= 1; });
    nCount--;
}

bool CCountingSemaphore::try_wait()
{
    std::lock_guard<std::mutex> lock(mutex);
    if (nCount < 1) return false;
    nCount--;
    return true;
}

void CCountingSemaphore::post()
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        nCount++;
    }
    // Notifying after the mutex is released lets the woken thread take it at once.
    cond.notify_one();
}

CSemaphoreSlot::CSemaphoreSlot(CCountingSemaphore& sem, bool fTry) : pSemaphore(&sem), fHaveGrant(false)
{
    if (fTry) {
        fHaveGrant = pSemaphore->try_wait();
    } else {
        pSemaphore->wait();
        fHaveGrant = true;
    }
}

void CSemaphoreSlot::Release()
{
    if (!fHaveGrant) return;
    pSemaphore->post();
    fHaveGrant = false;
}

void CSemaphoreSlot::MoveTo(CSemaphoreSlot& dest)
{
    // Without this test a self-move would give the unit back and end empty.
    if (&dest == this) return;
    dest.Release();
    dest.pSemaphore = pSemaphore;
    dest.fHaveGrant = fHaveGrant;
    // Ownership has moved, so this slot's destructor must not post the same unit again.
    fHaveGrant = false;
}
