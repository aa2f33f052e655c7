#include "gui/guilocks.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>

GuiLockGuard::GuiLockGuard(CRecursiveLock& lock1, CRecursiveLock* pLock2In) : pLock1(&lock1), pLock2(pLock2In)
{
    QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr || QThread::currentThread() != app->thread()) {
        pLock1->lock();
        if (pLock2) pLock2->lock();
        return;
    }
    while (true) {
        if (pLock1->try_lock()) {
            if (pLock2 == nullptr || pLock2->try_lock()) return;
            // Not kept while the events run: the thread that holds the second may want the first.
            pLock1->unlock();
        }
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        QThread::msleep(2);
    }
}

GuiLockGuard::~GuiLockGuard()
{
    if (pLock2) pLock2->unlock();
    pLock1->unlock();
}
