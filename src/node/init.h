// Folder node/: the node's start-up and shut-down sequences and the option help text. It may use
// wallet/ and every folder below; the JSON-RPC service above it is reached through the thread
// entry it registers (pfnThreadRPCServer).
//
// The start-up sequence (AppInitSequence) and the process-wide settings it makes from the
// options. The sequence runs once, on the front end's main thread, before any other thread of
// the node exists; every setting here is written by it before the threads start and only read
// afterwards, so none of them is guarded by a lock.
#ifndef QUILLARET_NODE_INIT_H
#define QUILLARET_NODE_INIT_H

#include <atomic>
#include <string>

#include "compat/filelock.h"

class CService;

/** Selects the daemon's forms of the shared steps: the help text without "-server", JSON-RPC
 *  always served, the endless idle loop after a successful start, "-daemon", and a shut-down
 *  that ends the process. The daemon's main sets it before anything else; the desktop leaves it
 *  false. */
extern bool fDaemonBuild;

/** "-daemon" in the daemon (the process detaches into the background); always false in the
 *  desktop, whose fee question then asks the user. */
extern bool fRunAsDaemon;
/** Whether the JSON-RPC listener is started at the end of the start-up: "-server", and always in
 *  the daemon. */
extern bool fRpcServer;

/** The JSON-RPC listener's thread entry. The JSON-RPC service lives above this folder, so its
 *  front end registers the entry before the start-up runs; null: no listener is started. */
extern void (*pfnThreadRPCServer)(void* parg);
/** The JSON-RPC service's check of its settings, registered with the thread entry: when the
 *  listener is to run, the start-up calls it right after reading the options, before the data
 *  directory is locked or anything is created; false (reported by the check) ends the start.
 *  Null: no check. */
extern bool (*pfnCheckRPCServerStart)();

/** Set by the start-up just before it starts the network threads: from then on the shut-down
 *  must stop them (and the network's stop saves "peers.dat", which only a node that loaded it
 *  may write). */
extern std::atomic<bool> fNetworkStarted;

/** ".lock" in the network's data directory, held from the start-up's lock step until the
 *  process ends (also after a failed start). */
extern CFileLock dataDirLockFile;

/** Brings the node up: options and settings, the data-directory lock and the log header, the
 *  network set-up, loading the chain, the wallet and the peers file, then the network and
 *  JSON-RPC threads. REQUIRES: the options are parsed, the data directory exists and the front
 *  end's hub handlers are connected. Returns true when the node runs (the daemon's form never
 *  returns then: its thread only sleeps from there on). False after a failure was shown through
 *  the hub (nShutdownExitStatus is then EXIT_FAILURE), after a debugging exit and when a
 *  shut-down was requested while loading. Exceptions from a library inside a step, and a lock
 *  file that cannot be opened, reach the caller. Called once per process. */
bool AppInitSequence();

/** Shows the start-up error through the hub (caption "Quillaret", modal, with a button) and
 *  returns false. Logs nothing itself; the console handler writes the box to the log. */
bool ReportInitError(const std::string& strMessage);

/** A debugging exit was asked for ("-loadblockindextest", "-printblockindex", "-printblocktree",
 *  "-printblock"): the start prints and ends without serving anything. */
bool IsPrintOnlyStart();

// The steps of the sequence, in their order; each returns false after reporting its error. They
// are called one by one only by the sequence and by tests.

/** The soft defaults among the network options ("-irc", "-listen", "-dnsseed", "-upnp",
 *  "-discover"); only options that were not given are set. */
void ApplyOptionInteractions();
/** The settings from the options: test network, debug and log flags, "-detachdb", the two
 *  ports (a given "-port" or "-rpcport" outside 1..65535 is refused), the server flag,
 *  "-daemon", the connect time-out, the coinbase flags and the two amounts. */
bool InitSettingsFromOptions();
/** Takes the exclusive lock on ".lock" in the network's data directory, creating the empty file
 *  when missing. False (reported) when another process holds it; a file that cannot be opened
 *  or locked for another reason throws std::runtime_error. Registers CloseDataDirLock at exit. */
bool LockDataDirectory();
/** Closes the lock file, which releases the lock; a second call does nothing. */
void CloseDataDirLock();
/** Writes the start-up header to the debug log (after trimming it unless "-debug"). */
void WriteStartupLogHeader();
/** Proxies, "-onlynet", the listening flags and sockets, "-externalip" and "-seednode". */
bool InitNetworkSetup();
/** Opens a listening socket on addr unless its network is limited (false at once, no message).
 *  On failure false, after showing the binder's error when fReportError is set. fIPv6Only as
 *  for BindListeningSocket. */
bool BindAddress(const CService& addr, bool fReportError, bool fIPv6Only = false);

/** Loads or creates the main wallet ("wallet.dat") into pwalletMain: its version, a new wallet's
 *  default key, registration for chain events, and the rescan from where its best-block record
 *  ends ("-rescan": from the genesis block). Load errors that leave a usable wallet are appended
 *  to strErrors. False when the start-up must end here, after the reason was shown: a wallet that
 *  needs a rewrite, and one that cannot be used at all (corrupt, too new, unreadable); such a
 *  wallet is never registered, so that no thread started later writes to it. REQUIRES: the
 *  block index is loaded; cs_main not held. */
bool InitMainWallet(std::string& strErrors);

/** The end of the sequence, from the block index to "Done loading": what InitLoadAndStart
 *  ended with. */
enum InitLoadResult {
    INIT_LOAD_RUNNING,  // the node runs
    INIT_LOAD_FAILED,   // an error was shown
    INIT_LOAD_STOPPED,  // a debugging exit or a requested shut-down; nothing was shown
};
InitLoadResult InitLoadAndStart();

#endif
