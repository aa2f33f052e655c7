// Process signal handling on this platform: termination and hang-up signals turned into flags
// that the core polls. Install once from the main thread before other threads start; the
// handlers only store into lock-free atomics, so they are async-signal-safe.
#ifndef QUILLARET_COMPAT_SIGNALS_H
#define QUILLARET_COMPAT_SIGNALS_H

#include <atomic>

/** SIGTERM and SIGINT set *pfTerminate (the core passes fShutdownRequested), SIGHUP sets
 *  *pfHangup (fReopenLogFile), SIGPIPE is ignored (a write to a closed socket then fails with
 *  EPIPE instead of ending the process). The flags must outlive the process's signal handling. */
void InstallTerminationHandlers(std::atomic<bool>* pfTerminate, std::atomic<bool>* pfHangup);

#endif
