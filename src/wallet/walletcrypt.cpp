#include "wallet/walletcrypt.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>

#include "chain/db.h"
#include "compat/fs.h"
#include "crypto/crypter.h"
#include "util/datadir.h"
#include "util/debuglog.h"
#include "util/random.h"
#include "util/textformat.h"
#include "wallet/wallet.h"
#include "wallet/walletdb.h"

EncryptStepHookFunction pEncryptStepHook = nullptr;
std::atomic<bool> fPlainKeyCleanupPending{false};

boost::filesystem::path PlainKeyMarkerPath(const std::string& strFile)
{
    return DataDirPath(true) / (strFile + ".scrub");
}

bool CleanUpPlainKeys(const std::string& strFile)
{
    bool fDone = false;
    try {
        fDone = CDB::RewriteFile(strFile) && dbEnvironment.RetireLogFiles() &&
                RemoveFileDurably(PlainKeyMarkerPath(strFile));
    } catch (const std::exception& e) {
        WriteDebugLog("CleanUpPlainKeys() : %s\n", e.what());
    }
    if (!fDone)
        WriteDebugLog(
            "CleanUpPlainKeys() : plain keys of %s from before its encryption may remain; tried again "
            "later\n",
            strFile.c_str());
    fPlainKeyCleanupPending = !fDone;
    return fDone;
}

namespace {

bool StepAllowed(const char* pszStep)
{
    return pEncryptStepHook == nullptr || pEncryptStepHook(pszStep);
}

/** Encrypts vMasterKey into kMasterKey.vchCryptedKey under the key derived from the pass phrase
 *  with kMasterKey's salt, rounds and method. */
bool ProtectMasterKey(const CSecureString& strPassphrase, const CSecureBytes& vMasterKey,
                      CMasterKey& kMasterKey)
{
    CAesCrypter crypter;
    if (!crypter.DeriveKeyFromPassphrase(strPassphrase, kMasterKey.vchSalt, kMasterKey.nDeriveIterations,
                                         kMasterKey.nDerivationMethod))
        return false;
    return crypter.EncryptBytes(vMasterKey, kMasterKey.vchCryptedKey);
}

/** The reverse: false when the derivation fails or the padding is wrong (a wrong pass phrase). */
bool OpenMasterKey(const CSecureString& strPassphrase, const CMasterKey& kMasterKey, CSecureBytes& vMasterKey)
{
    CAesCrypter crypter;
    if (!crypter.DeriveKeyFromPassphrase(strPassphrase, kMasterKey.vchSalt, kMasterKey.nDeriveIterations,
                                         kMasterKey.nDerivationMethod))
        return false;
    return crypter.DecryptBytes(kMasterKey.vchCryptedKey, vMasterKey);
}

/** The keys in memory no longer match the file, whose transaction was abandoned: the next start
 *  loads the plain wallet again. Nothing may run on with this key store. */
[[noreturn]] void StopAfterEncryptionFailure(const char* pszReason)
{
    const std::string strMessage = FormatString(
        "EncryptWallet() : %s; the wallet file keeps its unencrypted keys, stopping\n", pszReason);
    WriteDebugLog("%s", strMessage.c_str());
    // The quick exit skips the log's writer thread: its buffer goes out here, or the reason is lost.
    FlushDebugLog();
    std::fflush(stdout);
    std::fprintf(stderr, "%s", strMessage.c_str());
    std::fflush(stderr);
    std::_Exit(1);
}

/** Aborts the handle's transaction, if any; a library error on the way is only logged. */
void CancelQuietly(CWalletDB* pdb)
{
    if (pdb == nullptr) return;
    try {
        pdb->TxnCancel();
    } catch (const std::exception& e) {
        WriteDebugLog("EncryptWallet() : %s\n", e.what());
    }
}

}  // namespace

bool CWallet::EncryptWallet(const CSecureString& strWalletPassphrase)
{
    if (IsEncrypted()) return false;

    CSecureBytes vMasterKey(WALLET_CRYPTO_KEY_SIZE);
    RandAddSeed();
    GetStrongRandBytes(vMasterKey.data(), vMasterKey.size());

    CMasterKey kMasterKey;
    RandAddSeed();
    kMasterKey.vchSalt.resize(WALLET_CRYPTO_SALT_SIZE);
    GetStrongRandBytes(kMasterKey.vchSalt.data(), kMasterKey.vchSalt.size());

    kMasterKey.nDeriveIterations =
        CalibrateDeriveIterations(strWalletPassphrase, kMasterKey.vchSalt, WALLET_MIN_DERIVE_ITERATIONS);
    WriteDebugLog("Encrypting Wallet with an nDeriveIterations of %i\n",
                  static_cast<int>(kMasterKey.nDeriveIterations));
    if (!ProtectMasterKey(strWalletPassphrase, vMasterKey, kMasterKey)) return false;

    {
        LOCK(cs_wallet);
        if (IsEncrypted()) return false;

        const unsigned int nLastIdBefore = nLastMasterKeyId;
        const unsigned int nID = ++nLastMasterKeyId;
        mapMasterKeyById[nID] = kMasterKey;

        std::unique_ptr<CWalletDB> pdbEncryption;
        if (fHasFile) {
            // Up to the first key, a failure takes everything back: the master key, the handle
            // (an open one would stall the flush thread and every backup for good) and the
            // transaction.
            auto Abandon = [&](const char* pszReason) {
                CancelQuietly(pEncryptionDB);
                RemoveFileDurably(PlainKeyMarkerPath(strFileName));
                pEncryptionDB = nullptr;
                pdbEncryption.reset();
                mapMasterKeyById.erase(nID);
                nLastMasterKeyId = nLastIdBefore;
                return LogFailure("EncryptWallet() : %s; the wallet stays unencrypted", pszReason);
            };
            try {
                pdbEncryption.reset(new CWalletDB(strFileName, "r+"));
                if (!CreateEmptyFileDurably(PlainKeyMarkerPath(strFileName)))
                    return Abandon("cannot create the marker of the rewrite to come");
                pEncryptionDB = pdbEncryption.get();
                if (!StepAllowed("begin") || !pEncryptionDB->TxnBegin())
                    return Abandon("cannot begin a database transaction");
                if (!pEncryptionDB->WriteMasterKeyRecord(nID, kMasterKey))
                    return Abandon("writing the master key failed");
            } catch (const std::exception& e) {
                return Abandon(e.what());
            }
        }

        // From the first key on, the key store in memory is no longer the plain one: a library
        // error (a full disk) ends the process as a refusal does.
        bool fKeysEncrypted = false;
        try {
            fKeysEncrypted = StepAllowed("keys") && EncryptAllKeys(vMasterKey);
            if (fKeysEncrypted) RaiseVersion(WALLET_VERSION_ENCRYPTION, pEncryptionDB, true);
        } catch (const std::exception& e) {
            WriteDebugLog("EncryptWallet() : %s\n", e.what());
            fKeysEncrypted = false;
        }
        if (!fKeysEncrypted) {
            CancelQuietly(pEncryptionDB);
            StopAfterEncryptionFailure("encrypting the keys failed");
        }

        if (fHasFile) {
            bool fCommitted = false;
            try {
                fCommitted = StepAllowed("commit") && pEncryptionDB->TxnCommit();
            } catch (const std::exception& e) {
                WriteDebugLog("EncryptWallet() : %s\n", e.what());
            }
            if (!fCommitted) {
                CancelQuietly(pEncryptionDB);
                StopAfterEncryptionFailure("committing the encryption failed");
            }
            pEncryptionDB = nullptr;
            pdbEncryption.reset();
            StepAllowed("committed");
        }

        // The wallet is encrypted from here on, whatever the disk refuses below. The old pool
        // keys were made before encryption: fresh ones replace them.
        LockKeys();
        UnlockWithPassphrase(strWalletPassphrase);
        if (fHasFile) {
            try {
                if (!NewKeyPool()) LogFailure("EncryptWallet() : the new key pool is incomplete");
            } catch (const std::exception& e) {
                LogFailure("EncryptWallet() : the new key pool is incomplete: %s", e.what());
            }
        }
        LockKeys();
        StepAllowed("pool");

        // Plain keys may still sit in the file's free pages, and in the database log; a copy of
        // every record leaves the first behind, the retirement of the old log files the second.
        if (fHasFile) CleanUpPlainKeys(strFileName);
    }

    KeyStoreStatusChanged(this);
    return true;
}

bool CWallet::UnlockWithPassphrase(const CSecureString& strWalletPassphrase)
{
    if (!NeedsUnlock()) return false;

    LOCK(cs_wallet);
    for (const auto& item : mapMasterKeyById) {
        CSecureBytes vMasterKey;
        if (!OpenMasterKey(strWalletPassphrase, item.second, vMasterKey)) return false;
        if (UnlockKeys(vMasterKey)) return true;
    }
    return false;
}

bool CWallet::ChangePassphrase(const CSecureString& strOldWalletPassphrase,
                               const CSecureString& strNewWalletPassphrase)
{
    // Locking a plain key store without keys would turn it into an encrypted one that no pass
    // phrase opens.
    if (!IsEncrypted()) return false;
    const bool fWasLocked = NeedsUnlock();

    // Not locked before the old pass phrase is proven: a failed change leaves an unlocked
    // wallet unlocked, as its relock timer and every caller still take it to be.
    LOCK(cs_wallet);
    for (auto& item : mapMasterKeyById) {
        CSecureBytes vMasterKey;
        if (!OpenMasterKey(strOldWalletPassphrase, item.second, vMasterKey)) return false;
        if (!UnlockKeys(vMasterKey)) continue;

        CMasterKey kNewMasterKey = item.second;
        kNewMasterKey.nDeriveIterations = CalibrateDeriveIterations(
            strNewWalletPassphrase, kNewMasterKey.vchSalt, item.second.nDeriveIterations);
        WriteDebugLog("Wallet passphrase changed to an nDeriveIterations of %i\n",
                      static_cast<int>(kNewMasterKey.nDeriveIterations));
        if (!ProtectMasterKey(strNewWalletPassphrase, vMasterKey, kNewMasterKey)) {
            if (fWasLocked) LockKeys();
            return false;
        }
        // The record in memory changes only once the file has it, so a refused write leaves the
        // old pass phrase working both now and after a restart.
        if (fHasFile) {
            CWalletDB walletdb(strFileName, "r+");
            if (!walletdb.WriteMasterKeyRecord(item.first, kNewMasterKey)) {
                if (fWasLocked) LockKeys();
                return LogFailure(
                    "ChangePassphrase() : writing the master key failed; the old pass phrase stays");
            }
        }
        item.second = kNewMasterKey;
        if (fWasLocked) LockKeys();
        return true;
    }
    return false;
}
