// The node's shut-down: RunShutdown, performed once however many threads call it, the watchdog
// that ends the process if the end stalls, and the daemon's way of acting on a shut-down request.
// Safe for concurrent use; RunShutdown takes no lock across its steps (the flushes and StopNode
// take theirs).
#ifndef QUILLARET_NODE_SHUTDOWN_H
#define QUILLARET_NODE_SHUTDOWN_H

#include <atomic>

/** How long the watchdog lets the end of the process take before it ends it itself. */
static const int SHUTDOWN_WATCHDOG_MS = 5000;

/** The status the process ends with after the shut-down: 0, or EXIT_FAILURE once a failed start
 *  set it (a failure must not look like a clean stop to a script or a service manager). */
extern std::atomic<int> nShutdownExitStatus;
/** Set by the performing thread when every step of the shut-down has run. */
extern std::atomic<bool> fShutdownDone;

/** Stops the node: sets fShuttingDown, flushes the databases, stops the network (which saves
 *  "peers.dat"), flushes and closes the databases, removes the pid file, unregisters and deletes
 *  the main wallet, arms the watchdog and logs "Quillaret exited". The first caller performs it;
 *  in the desktop it then returns, in the daemon it ends the process with nShutdownExitStatus.
 *  Every later caller waits until the first one is done and never returns (its thread parks
 *  until the process ends). parg is ignored, so it can be a thread entry. */
void RunShutdown(void* parg = nullptr);

/** Thread entry: sleeps SHUTDOWN_WATCHDOG_MS, then ends the process at once with
 *  nShutdownExitStatus, without any further clean-up. */
void ThreadExitWatchdog(void* parg);

/** The daemon's answer to a shut-down request: runs RunShutdown on a new detached thread and
 *  returns at once; when the thread cannot be created the failure is logged and the request is
 *  dropped. The daemon connects it to the hub's RequestShutdown, which QueueShutdownRequest
 *  raises. */
void StartShutdownThread();

/** Installs the process's std::terminate handler: an exception that nothing caught (or a direct
 *  call) ends the process with its reason in the log and on standard error, after what the log
 *  had buffered is written out, and then aborts as the default handler does. */
void InstallTerminateHandler();

#endif
