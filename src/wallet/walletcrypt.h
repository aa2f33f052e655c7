// Wallet encryption: CWallet::EncryptWallet, UnlockWithPassphrase and ChangePassphrase (their
// contracts are in wallet.h, their bodies in walletcrypt.cpp). One random master key encrypts
// every private key; each pass phrase protects that master key in one ("mkey", id) record with
// its own salt and a round count that makes one derivation take about 100 ms here.
// Threads: every operation runs under cs_wallet (the key store takes cs_KeyStore inside).
#ifndef QUILLARET_WALLETCRYPT_H
#define QUILLARET_WALLETCRYPT_H

/** Rounds of the first timed derivation when a wallet is encrypted, and the least count any
 *  master key gets. */
static const unsigned int WALLET_MIN_DERIVE_ITERATIONS = 25000;

/** Test seam: when set, EncryptWallet calls it at each step ("begin", "keys", "commit" before
 *  the step's work; "committed" and "pool" after the transaction and after the new key pool).
 *  A false result makes "begin", "keys" or "commit" fail as the database or the key store
 *  would; at the other steps it is ignored. Null in the programs. */
typedef bool (*EncryptStepHookFunction)(const char* pszStep);
extern EncryptStepHookFunction pEncryptStepHook;

#endif
