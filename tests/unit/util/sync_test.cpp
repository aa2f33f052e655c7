#include "util/sync.h"
#include "test_util.h"
#include "util/debuglog.h"
#include "util/thread.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

namespace {

// Only a guard against hanging forever when the code under test is broken; no test passes or
// fails by how long anything took.
constexpr auto WAIT_LIMIT = std::chrono::seconds(60);

std::string WarningText()
{
    LOCK(cs_strWarningText);
    return strWarningText;
}

/** A one-shot event that one thread raises and another waits for. */
class CEvent
{
public:
    /** Notifies under the mutex: a waiter that sees the flag may destroy the event at once, so
     *  nothing here may touch it after the mutex is released. */
    void Raise()
    {
        std::lock_guard<std::mutex> lock(mutex);
        fRaised = true;
        cond.notify_all();
    }
    /** True once raised; false only when WAIT_LIMIT passed first. */
    bool Wait()
    {
        std::unique_lock<std::mutex> lock(mutex);
        return cond.wait_for(lock, WAIT_LIMIT, [this] { return fRaised; });
    }
    bool IsRaised()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return fRaised;
    }

private:
    std::mutex mutex;
    std::condition_variable cond;
    bool fRaised = false;
};

bool TryLockFromOtherThread(CRecursiveLock& cs)
{
    bool fGot = false;
    std::thread t([&] {
        TRY_LOCK(cs, lockTry);
        fGot = lockTry.OwnsLock();
    });
    t.join();
    return fGot;
}

/** Holds a lock in a thread of its own until Release(), so the test thread can contend for it. */
class CLockHolder
{
public:
    explicit CLockHolder(CRecursiveLock& cs)
        : thread([this, &cs] {
              LOCK(cs);
              evHeld.Raise();
              evRelease.Wait();
          })
    {
        evHeld.Wait();
    }
    ~CLockHolder() { Release(); }
    void Release()
    {
        evRelease.Raise();
        if (thread.joinable()) thread.join();
    }

private:
    CEvent evHeld, evRelease;
    std::thread thread;
};

int CountFreeUnits(CCountingSemaphore& sem)
{
    int n = 0;
    while (sem.try_wait())
        n++;
    for (int i = 0; i < n; i++)
        sem.post();
    return n;
}

}  // namespace

TEST(SyncTest, NestedGuardsHoldUntilOutermostIsDestroyed)
{
    CRecursiveLock cs;
    {
        LOCK(cs);
        {
            LOCK(cs);
            {
                LOCK(cs);
                EXPECT_FALSE(TryLockFromOtherThread(cs));
            }
            EXPECT_FALSE(TryLockFromOtherThread(cs));
        }
        EXPECT_FALSE(TryLockFromOtherThread(cs));
    }
    EXPECT_TRUE(TryLockFromOtherThread(cs));
}

TEST(SyncTest, TryLockNeverWaitsAndSucceedsForTheOwner)
{
    CRecursiveLock cs;
    {
        // Were the try to wait, the holder would never be told to let go and the test would hang
        // until WAIT_LIMIT, after which the guard would wrongly own the lock.
        CLockHolder holder(cs);
        {
            TRY_LOCK(cs, lockTry);
            EXPECT_FALSE(lockTry.OwnsLock());
            EXPECT_FALSE(static_cast<bool>(lockTry));
        }
        // The failed guard must not have unlocked the holder's lock on destruction.
        EXPECT_FALSE(TryLockFromOtherThread(cs));
    }
    {
        LOCK(cs);
        TRY_LOCK(cs, lockAgain);
        EXPECT_TRUE(lockAgain.OwnsLock());
    }
    EXPECT_TRUE(TryLockFromOtherThread(cs));
}

TEST(SyncTest, NullLockThrows)
{
    CRecursiveLock* pNull = nullptr;
    EXPECT_THROW(CScopedLock(pNull, "pNull", __FILE__, __LINE__), std::logic_error);
    EXPECT_THROW(CScopedLock(pNull, "pNull", __FILE__, __LINE__, true), std::logic_error);
}

TEST(SyncTest, SemaphoreSlotsShareTheUnits)
{
    CCountingSemaphore sem(2);
    auto pFirst = std::make_unique<CSemaphoreSlot>(sem);
    CSemaphoreSlot second(sem);
    EXPECT_TRUE(pFirst->HasGrant());
    EXPECT_TRUE(second.HasGrant());
    {
        CSemaphoreSlot third(sem, true);
        EXPECT_FALSE(third.HasGrant());
    }
    // The empty try-slot returned nothing on destruction.
    EXPECT_EQ(CountFreeUnits(sem), 0);

    CEvent evGranted;
    std::thread waiter([&] {
        CSemaphoreSlot slot(sem);
        EXPECT_TRUE(slot.HasGrant());
        evGranted.Raise();
    });
    EXPECT_FALSE(evGranted.IsRaised());
    pFirst.reset();
    EXPECT_TRUE(evGranted.Wait());
    waiter.join();

    EXPECT_EQ(CountFreeUnits(sem), 1);
    second.Release();
    second.Release();  // a second release returns nothing more
    EXPECT_EQ(CountFreeUnits(sem), 2);
}

TEST(SyncTest, MoveToReturnsTheDestinationsUnitFirst)
{
    CCountingSemaphore sem(2);
    {
        CSemaphoreSlot source(sem), dest(sem);
        ASSERT_EQ(CountFreeUnits(sem), 0);
        source.MoveTo(dest);
        EXPECT_FALSE(source.HasGrant());
        EXPECT_TRUE(dest.HasGrant());
        EXPECT_EQ(CountFreeUnits(sem), 1);

        dest.MoveTo(dest);  // onto itself: nothing changes
        EXPECT_TRUE(dest.HasGrant());
        EXPECT_EQ(CountFreeUnits(sem), 1);

        CSemaphoreSlot empty;  // moving an empty slot leaves the destination empty too
        empty.MoveTo(dest);
        EXPECT_FALSE(dest.HasGrant());
        EXPECT_EQ(CountFreeUnits(sem), 2);
    }
    EXPECT_EQ(CountFreeUnits(sem), 2);

    // A unit moved into a slot of another semaphore goes back to its own semaphore.
    CCountingSemaphore semOther(1);
    {
        CSemaphoreSlot source(sem), dest(semOther);
        source.MoveTo(dest);
        EXPECT_EQ(CountFreeUnits(semOther), 1);
        EXPECT_EQ(CountFreeUnits(sem), 1);
    }
    EXPECT_EQ(CountFreeUnits(sem), 2);
    EXPECT_EQ(CountFreeUnits(semOther), 1);
}

TEST(ThreadTest, StartDetachedThreadRunsTheFunction)
{
    struct SArg
    {
        CEvent evDone;
        int nSeen = 0;
    } arg;
    auto pfn = [](void* p) {
        SArg* pArg = static_cast<SArg*>(p);
        pArg->nSeen = 42;
        pArg->evDone.Raise();
    };
    ASSERT_TRUE(StartDetachedThread(pfn, &arg));
    ASSERT_TRUE(arg.evDone.Wait());
    EXPECT_EQ(arg.nSeen, 42);

    CEvent evLambda;
    ASSERT_TRUE(StartDetachedThread([&evLambda] { evLambda.Raise(); }));
    EXPECT_TRUE(evLambda.Wait());
}

TEST(ThreadTest, ThreadNamesAndPriority)
{
    const struct
    {
        const char* pszName;
        const char* pszExpected;
    } vCases[] = {
        {"corvane-msghand", "corvane-msghand"},        // exactly 15 characters
        {"corvane-name-too-long", "corvane-name-to"},  // the kernel refuses more than 15
        {"", ""},
    };
    for (const auto& c : vCases) {
        std::string strName;
        std::thread t([&] {
            SetThreadName(c.pszName);
            char szBuf[64] = {};
            pthread_getname_np(pthread_self(), szBuf, sizeof(szBuf));
            strName = szBuf;
        });
        t.join();
        EXPECT_EQ(strName, c.pszExpected) << c.pszName;
    }

    // Lowering the priority is always allowed, and touches only the calling thread.
    int nMainNice = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
    if (nMainNice >= 5) GTEST_SKIP() << "the process already runs at nice " << nMainNice;
    int nBelowNormal = -100, nLowest = -100;
    std::thread t([&] {
        SetThreadPriority(THREAD_PRIORITY_BELOW_NORMAL);
        nBelowNormal = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
        SetThreadPriority(THREAD_PRIORITY_LOWEST);
        nLowest = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
    });
    t.join();
    EXPECT_EQ(nBelowNormal, 5);
    EXPECT_EQ(nLowest, 19);
    EXPECT_EQ(getpriority(PRIO_PROCESS, static_cast<id_t>(gettid())), nMainNice);
}

// An exception that leaves a detached thread ends that thread only: it is reported under the name
// the thread gave itself, and the process (this test) runs on. Without the catch in the thread's
// start, std::terminate would end the test binary here.
TEST(ThreadTest, AnEscapingExceptionIsReportedAndEndsOnlyItsThread)
{
    const struct
    {
        std::function<void()> fnThrow;
        const char* pszReport;
    } vCases[] = {
        {[] { throw std::runtime_error("disk gone"); },
         "EXCEPTION: std::runtime_error       \ndisk gone       \n"},
        {[] { throw 42; }, "UNKNOWN EXCEPTION       \n"},
    };
    for (const auto& c : vCases) {
        {
            LOCK(cs_strWarningText);
            strWarningText.clear();
        }
        std::string strLog;
        {
            CLogCapture log;
            testing::internal::CaptureStderr();
            std::function<void()> fnThrow = c.fnThrow;
            ASSERT_TRUE(StartDetachedThread([fnThrow] {
                SetThreadName("quill-thrower");
                fnThrow();
            }));
            const auto tpEnd = std::chrono::steady_clock::now() + WAIT_LIMIT;
            while (WarningText().find(" in quill-thrower       \n") == std::string::npos &&
                   std::chrono::steady_clock::now() < tpEnd)
                SleepMillis(10);
            testing::internal::GetCapturedStderr();
            strLog = log.Finish();
        }
        EXPECT_NE(strLog.find(std::string("************************\n") + c.pszReport), std::string::npos)
            << c.pszReport;
        EXPECT_NE(strLog.find(" in quill-thrower       \n"), std::string::npos) << c.pszReport;
    }
    LOCK(cs_strWarningText);
    strWarningText.clear();
}

// A child process whose address space has no room left for a thread stack: creation fails with
// EAGAIN, which must be logged and reported as false rather than thrown at the caller.
TEST(ThreadDeathTest, FailedCreationIsLoggedAndReported)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");  // a fresh process has no cached stacks
    EXPECT_EXIT(
        {
            fLogToConsole = true;
            dup2(STDERR_FILENO, STDOUT_FILENO);  // the console log goes to standard output
            long nPages = 0;
            std::ifstream("/proc/self/statm") >> nPages;
            struct rlimit limit;
            limit.rlim_cur = limit.rlim_max =
                static_cast<rlim_t>(nPages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + 256 * 1024;
            setrlimit(RLIMIT_AS, &limit);
            bool fStarted = StartDetachedThread([] {});
            fflush(stdout);
            _exit(fStarted ? 1 : 0);
        },
        testing::ExitedWithCode(0), "Error: CreateThread\\(\\) returned 11\n");
}
