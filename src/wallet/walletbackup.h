// Making the wallet file complete on disk: the flush thread, which closes and checkpoints the
// file a little while after the wallet stopped changing, and BackupWallet, which does the same on
// demand and copies the file to a place the user chose.
// Threads: both take the database environment's lock (the thread only by try-lock) and never
// cs_wallet; callers of BackupWallet may hold cs_wallet and cs_main.
#ifndef QUILLARET_WALLETBACKUP_H
#define QUILLARET_WALLETBACKUP_H

#include <string>

class CWallet;

/** Thread body ("corvane-wallet"): only the first call in the process runs, and only with
 *  "-flushwallet" (default on). Until fShuttingDown, every 500 ms: once nWalletFileUpdates
 *  moved and then stayed put for 2 seconds, and no handle on any database is open, closes the
 *  environment's handle of strFile, checkpoints the file and forgets it; a flush that fails (a
 *  full disk) is logged and tried again after the next 2 quiet seconds. While a plain-key
 *  clean-up is pending (fPlainKeyCleanupPending) it retries that every 5 seconds. The name is
 *  the thread's own copy, so the wallet may be deleted while the thread runs. */
void ThreadWalletFlush(std::string strFile);

/** Waits until no handle uses the wallet's file (false once fShuttingDown is set), flushes it as
 *  the thread does and copies it to strDestination (a directory gets the file's own name
 *  appended): to a temporary file beside the destination, flushed to disk and renamed over it.
 *  A destination that resolves (links followed) into the data directory or onto the
 *  configuration file is refused. False also for a wallet without a file and on any file-system
 *  failure, which is logged. Holds the environment's lock to the end. */
bool BackupWallet(const CWallet& wallet, const std::string& strDestination);

/** Tests: whether a flush thread is running now. */
bool IsWalletFlushThreadRunning();
/** Tests: lets the next ThreadWalletFlush call run again. REQUIRES: no flush thread running. */
void ResetWalletFlushThreadOnce();

#endif
