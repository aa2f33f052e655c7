// Wallet encryption: CWallet::EncryptWallet, UnlockWithPassphrase and ChangePassphrase (their
// contracts are in wallet.h, their bodies in walletcrypt.cpp). One random master key encrypts
// every private key; each pass phrase protects that master key in one ("mkey", id) record with
// its own salt and a round count that makes one derivation take about 100 ms here.
// Threads: every operation runs under cs_wallet (the key store takes cs_KeyStore inside).
#ifndef QUILLARET_WALLETCRYPT_H
#define QUILLARET_WALLETCRYPT_H

#include <atomic>
#include <string>

#include <boost/filesystem/path.hpp>

/** Rounds of the first timed derivation when a wallet is encrypted, and the least count any
 *  master key gets. */
static const unsigned int WALLET_MIN_DERIVE_ITERATIONS = 25000;

/** Test seam: when set, EncryptWallet calls it at each step ("begin", "keys", "commit" before
 *  the step's work; "committed" and "pool" after the transaction and after the new key pool).
 *  A false result makes "begin", "keys" or "commit" fail as the database or the key store
 *  would; at the other steps it is ignored. Null in the programs. */
typedef bool (*EncryptStepHookFunction)(const char* pszStep);
extern EncryptStepHookFunction pEncryptStepHook;

// Until the rewrite after an encryption and the retirement of the database's old log files are
// done, plain keys of the wallet before its encryption may still be read in the file's free pages
// and in the log. An empty file beside the wallet file says so across a crash or a full disk:
// EncryptWallet makes it before its transaction begins and removes it once both are done; a load
// that finds it does them (or removes it for a wallet that stayed plain).

/** The marker of the wallet file strFile: "<strFile>.scrub" in the data directory. */
boost::filesystem::path PlainKeyMarkerPath(const std::string& strFile);

/** Rewrites strFile (CDB::RewriteFile, waiting as it does until no handle uses the file),
 *  retires the old log files (CDbEnvironment::RetireLogFiles), then removes the marker. True
 *  once all is done; false, with fPlainKeyCleanupPending set and the marker kept, when a step
 *  failed: the wallet's flush thread then tries again now and then. Never throws. */
bool CleanUpPlainKeys(const std::string& strFile);

/** Set while a clean-up of CleanUpPlainKeys failed in this process and waits for a retry. */
extern std::atomic<bool> fPlainKeyCleanupPending;

#endif
