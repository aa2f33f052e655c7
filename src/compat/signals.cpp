#include "compat/signals.h"

#include <signal.h>

#include <atomic>

#include "debuglog.h"
#include "init.h"

static_assert(std::atomic<bool>::is_always_lock_free, "signal handlers need lock-free flags");

namespace {

void OnTerminateSignal(int /*nSignal*/)
{
    fShutdownRequested.store(true);
}

void OnHangupSignal(int /*nSignal*/)
{
    fReopenLogFile.store(true);
}

void InstallHandler(int nSignal, void (*pfnHandler)(int))
{
    struct sigaction action = {};
    action.sa_handler = pfnHandler;
    sigemptyset(&action.sa_mask);
    // Interrupted calls resume; the threads notice the flags in their polling loops.
    action.sa_flags = SA_RESTART;
    sigaction(nSignal, &action, nullptr);
}

}  // namespace

void InstallTerminationHandlers()
{
    InstallHandler(SIGTERM, OnTerminateSignal);
    InstallHandler(SIGINT, OnTerminateSignal);
    InstallHandler(SIGHUP, OnHangupSignal);
    InstallHandler(SIGPIPE, SIG_IGN);
}
