#include "node/shutdown.h"

#include <boost/filesystem/operations.hpp>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <string>

#include "chain/db.h"
#include "chain/main.h"
#include "net/netthreads.h"
#include "node/init.h"
#include "util/datadir.h"
#include "util/debuglog.h"
#include "util/shutdown.h"
#include "util/sync.h"
#include "util/thread.h"
#include "wallet/wallet.h"

#if defined(__SANITIZE_ADDRESS__)
#define QUILLARET_LEAK_CHECK_AT_EXIT 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QUILLARET_LEAK_CHECK_AT_EXIT 1
#endif
#endif
#ifdef QUILLARET_LEAK_CHECK_AT_EXIT
#include <sanitizer/lsan_interface.h>
#endif

std::atomic<int> nShutdownExitStatus(0);
std::atomic<bool> fShutdownDone(false);

// The pause between the end of the steps and the exit line, and the later callers' poll.
static const int SHUTDOWN_SETTLE_MS = 50;
static const int SHUTDOWN_DONE_POLL_MS = 500;

/** Ends the process at once with the status: no static destructor runs while other threads may
 *  still use what they would destroy. What the log and the streams buffered is written first. */
[[noreturn]] static void EndProcess()
{
#ifdef QUILLARET_LEAK_CHECK_AT_EXIT
    // The quick exit skips the leak check a sanitized build runs at exit; it runs here instead.
    __lsan_do_leak_check();
#endif
    FlushDebugLog();
    std::fflush(nullptr);
    std::_Exit(nShutdownExitStatus.load());
}

void InstallTerminateHandler()
{
    std::set_terminate([] {
        std::string strReason = "std::terminate called without an exception";
        if (std::exception_ptr pexception = std::current_exception()) {
            try {
                std::rethrow_exception(pexception);
            } catch (const std::exception& e) {
                strReason = std::string("uncaught exception: ") + e.what();
            } catch (...) {
                strReason = "uncaught exception of an unknown type";
            }
        }
        WriteDebugLog("Fatal error, ending the process: %s\n", strReason.c_str());
        std::fprintf(stderr, "Fatal error, ending the process: %s\n", strReason.c_str());
        std::fflush(stderr);
        FlushDebugLog();
        std::abort();
    });
}

void ThreadExitWatchdog(void* /*parg*/)
{
    SleepMillis(SHUTDOWN_WATCHDOG_MS);
    EndProcess();
}

/** True for the one caller that performs the shut-down. The mutex is held only for the test of
 *  the flag; a caller that finds it busy is a later caller by definition. */
static bool TakeShutdown()
{
    static std::mutex csShutdownOnce;
    static bool fShutdownTaken = false;
    std::unique_lock<std::mutex> lock(csShutdownOnce, std::try_to_lock);
    if (!lock.owns_lock() || fShutdownTaken) return false;
    fShutdownTaken = true;
    return true;
}

/** Waits for the helper threads of walletpassphrase to leave. With fShuttingDown set, a top-up
 *  stops after the key it is making and the relock thread within its poll; one that starts now
 *  leaves the wallet alone. Nothing may write the wallet after its final flush, nor use it once
 *  it is deleted. */
static void WaitForWalletHelperThreads()
{
    while (nWalletUnlockThreads > 0)
        SleepMillis(10);
}

/** The lock first, the pid file last: whoever waits for the pid file to go (a service manager,
 *  a restart script) may start the next node at once, and that node must find the lock free. */
static void ReleaseDataDirectory()
{
    FlushDebugLog();
    CloseDataDirLock();
    boost::system::error_code ec;
    boost::filesystem::remove(PidFilePath(), ec);
    if (ec) WriteDebugLog("RunShutdown() : cannot remove the pid file: %s\n", ec.message().c_str());
}

void RunShutdown(void* /*parg*/)
{
    SetThreadName("corvane-shutoff");
    if (!TakeShutdown()) {
        while (!fShutdownDone)
            SleepMillis(SHUTDOWN_DONE_POLL_MS);
        SleepMillis(100);
        // The performing thread ends the process (or, in the desktop, main returns); this one
        // never goes back to a caller that would carry on as if the node still ran.
        while (true)
            SleepMillis(SHUTDOWN_WATCHDOG_MS);
    }

    fShuttingDown = true;
    {
        LOCK(cs_main);
        nMempoolUpdateCount++;
    }
    WaitForWalletHelperThreads();
    // A start refused at the lock (or before it) must leave the data directory alone: its
    // databases, "peers.dat", pid file and log belong to the process that holds the lock.
    const bool fOwnDataDir = dataDirLockFile.IsLocked();
    if (fOwnDataDir) {
        dbEnvironment.Flush(false);
        // A node that failed before its network started has not read "peers.dat" either; the
        // network's stop would overwrite the file with an empty address table.
        if (fNetworkStarted) StopNode();
        dbEnvironment.Flush(true);
    }

    if (pwalletMain != nullptr) {
        RemoveRegisteredWallet(pwalletMain);
        delete pwalletMain;
        pwalletMain = nullptr;
    }

    StartDetachedThread(ThreadExitWatchdog, nullptr);
    SleepMillis(SHUTDOWN_SETTLE_MS);
    if (fOwnDataDir) {
        WriteDebugLog("Quillaret exited\n\n");
        ReleaseDataDirectory();
    }
    fShutdownDone = true;
    if (fDaemonBuild) EndProcess();
}

void StartShutdownThread()
{
    StartDetachedThread([] {
        if (RunReportingExceptions("RunShutdown()", [] { RunShutdown(nullptr); })) return;
        // A step that threw leaves the rest undone; the daemon must not linger half stopped.
        fShutdownDone = true;
        if (fDaemonBuild) {
            if (nShutdownExitStatus == 0) nShutdownExitStatus = EXIT_FAILURE;
            EndProcess();
        }
    });
}
