// Taking the core's locks on the GUI thread. A core thread may hold cs_main and a wallet's
// cs_wallet while it waits for the GUI thread to answer it (the low-disk box raised while a block
// is accepted, a fee question), so the GUI thread never waits for those locks as other threads
// do: GuiLockGuard tries them and, while another thread holds one, runs the events posted to the
// GUI thread (the waiting thread's call among them) before it tries again. Any other thread
// simply waits. A wallet call that takes cs_wallet itself is made under GUI_LOCK, so that its own
// lock finds it held already.
#ifndef QUILLARET_GUI_GUILOCKS_H
#define QUILLARET_GUI_GUILOCKS_H

#include "util/sync.h"

class GuiLockGuard
{
public:
    /** Holds lock1, then pLock2 when given, from construction to destruction. While the GUI
     *  thread waits, timers and posted calls run but no user input, so no other user action
     *  starts in between; queued model updates may, so a caller reads the models' rows only
     *  once the guard stands. */
    explicit GuiLockGuard(CRecursiveLock& lock1, CRecursiveLock* pLock2 = nullptr);
    ~GuiLockGuard();

    GuiLockGuard(const GuiLockGuard&) = delete;
    GuiLockGuard& operator=(const GuiLockGuard&) = delete;

private:
    CRecursiveLock* pLock1;
    CRecursiveLock* pLock2;
};

/** Locks cs for the rest of the enclosing scope, never stalling the GUI thread's events. */
#define GUI_LOCK(cs) GuiLockGuard QRL_CONCAT(guiLockGuard, __LINE__)(cs)
/** The same for cs1 and then cs2 (cs_main before cs_wallet). */
#define GUI_LOCK2(cs1, cs2) GuiLockGuard QRL_CONCAT(guiLockGuard, __LINE__)(cs1, &(cs2))

#endif
