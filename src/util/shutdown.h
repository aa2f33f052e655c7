// Node start-up and shut-down: the process-wide shut-down and listening flags and the shut-down
// request. The flags are atomics, read without a lock by every thread loop and written from any
// thread (fShutdownRequested also from a signal handler).
#ifndef QUILLARET_SHUTDOWN_H
#define QUILLARET_SHUTDOWN_H

#include <atomic>

/** Set once when the shut-down begins (and before a low-disk-space report); never cleared.
 *  Every thread loop polls it and leaves. */
extern std::atomic<bool> fShuttingDown;
/** A shut-down was asked for (termination signal or QueueShutdownRequest); the message thread
 *  polls it and passes it on through QueueShutdownRequest, so it may be seen many times. */
extern std::atomic<bool> fShutdownRequested;
/** The inverse of "-listen"; set by the start-up sequence before the network starts. */
extern std::atomic<bool> fNotListening;

/** Asks the program to shut down and returns at once, from any thread; repeated calls before the
 *  shut-down begins are expected and harmless. Sets fShutdownRequested and raises the hub's
 *  RequestShutdown (the desktop handler quits the event loop, after which the shut-down runs).
 *  The daemon build will start its shut-down through this same call. */
void QueueShutdownRequest();

#endif
