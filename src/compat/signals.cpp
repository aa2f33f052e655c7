#include "compat/signals.h"

#include <signal.h>

#include <atomic>

static_assert(std::atomic<bool>::is_always_lock_free, "signal handlers need lock-free flags");

namespace {

// Set once before the handlers are installed, read only by the handlers.
std::atomic<bool>* pfTerminateFlag = nullptr;
std::atomic<bool>* pfHangupFlag = nullptr;

void OnTerminateSignal(int /*nSignal*/)
{
    if (pfTerminateFlag) pfTerminateFlag->store(true);
}

void OnHangupSignal(int /*nSignal*/)
{
    if (pfHangupFlag) pfHangupFlag->store(true);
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

void InstallTerminationHandlers(std::atomic<bool>* pfTerminate, std::atomic<bool>* pfHangup)
{
    pfTerminateFlag = pfTerminate;
    pfHangupFlag = pfHangup;
    InstallHandler(SIGTERM, OnTerminateSignal);
    InstallHandler(SIGINT, OnTerminateSignal);
    InstallHandler(SIGHUP, OnHangupSignal);
    InstallHandler(SIGPIPE, SIG_IGN);
}
