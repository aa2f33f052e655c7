#include "util/shutdown.h"

#include "util/ui_interface.h"

// The termination handlers store into fShutdownRequested; that is async-signal-safe only for a
// lock-free atomic.
static_assert(std::atomic<bool>::is_always_lock_free, "flags must be lock-free atomics");

std::atomic<bool> fShuttingDown(false);
std::atomic<bool> fShutdownRequested(false);
std::atomic<bool> fNotListening(false);

void QueueShutdownRequest()
{
    fShutdownRequested = true;
    uiSignalHub.RequestShutdown();
}
