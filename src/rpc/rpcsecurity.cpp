// Wallet security commands: encryptwallet, walletpassphrase with its key-pool top-up and relock
// threads, walletpassphrasechange, walletlock, keypoolrefill and backupwallet. Pass phrases stay
// in locked, zero-filled memory and are never written to the log.
#include <algorithm>
#include <climits>
#include <functional>
#include <stdexcept>

#include "rpc/rpcprotocol.h"
#include "rpc/rpcserver.h"
#include "util/allocators.h"
#include "util/debuglog.h"
#include "util/shutdown.h"
#include "util/sync.h"
#include "util/thread.h"
#include "util/timedata.h"
#include "wallet/keypool.h"
#include "wallet/wallet.h"
#include "wallet/walletbackup.h"
#include "wallet/walletcrypt.h"

namespace {

/** The longest single sleep of the relock thread: it re-reads the deadline after each one, so
 *  a walletlock or a shut-down ends it soon rather than at the deadline. */
const int64_t RELOCK_POLL_MILLIS = 250;

/** The pass phrase in value, whole, in locked memory. False for an empty one and for one with
 *  a NUL character, which would otherwise be cut short there: a wallet must never be protected
 *  by less than the user typed. A value of another type throws the typed-access error. */
bool PassphraseFromValue(const CJSONValue& value, CSecureString& strRet)
{
    const std::string& str = value.GetStr();
    if (str.empty() || str.find('\0') != std::string::npos) return false;
    strRet.reserve(std::max<size_t>(100, str.size()));
    strRet.assign(str.begin(), str.end());
    return true;
}

/** When a wallet unlocked now for nTimeout seconds locks again, in milliseconds since 1970: at
 *  once for a timeout of 0 or less, and at the end of representable time for one too large to
 *  add. */
int64_t UnlockDeadline(int64_t nNowMillis, int64_t nTimeout)
{
    if (nTimeout <= 0) return nNowMillis;
    if (nTimeout > (INT64_MAX - nNowMillis) / 1000) return INT64_MAX;
    return nNowMillis + nTimeout * 1000;
}

/** Starts a helper of walletpassphrase, counted while it runs; a failed start is logged by
 *  StartDetachedThread and changes nothing else. pszContext names the helper in the report of
 *  an exception that leaves it. */
void StartUnlockHelper(const char* pszContext, std::function<void()> fn)
{
    nWalletUnlockThreads++;
    bool fStarted = StartDetachedThread([pszContext, fn] {
        // Counted down however the helper ends: the shut-down waits for the count to reach 0.
        RunReportingExceptions(pszContext, fn);
        nWalletUnlockThreads--;
    });
    if (!fStarted) nWalletUnlockThreads--;
}

void ThreadKeyPoolRefill()
{
    SetThreadName("corvane-key-top");
    // The flag first: once the shut-down has begun, pwalletMain is the shut-down's to delete.
    if (fShuttingDown) return;
    CWallet* pwallet = pwalletMain;
    if (pwallet == nullptr) return;
    // Nothing may escape a detached thread: a refused pool record would end the process.
    try {
        pwallet->TopUpKeyPool();
    } catch (const std::exception& e) {
        WriteDebugLog("ThreadKeyPoolRefill() : %s\n", e.what());
    }
}

void ThreadWalletRelock(int64_t nTimeout)
{
    SetThreadName("corvane-lock-wa");
    const int64_t nMyWakeTime = UnlockDeadline(GetUnixTimeMillis(), nTimeout);
    {
        LOCK(cs_nWalletUnlockTime);
        if (nWalletUnlockTime != 0) {
            // Another relock thread waits: it locks at the later of the two deadlines.
            if (nWalletUnlockTime < nMyWakeTime) nWalletUnlockTime = nMyWakeTime;
            return;
        }
        nWalletUnlockTime = nMyWakeTime;
    }
    while (true) {
        int64_t nSleep;
        {
            LOCK(cs_nWalletUnlockTime);
            // Zero: walletlock came first. At shut-down the wallet is about to go away.
            if (nWalletUnlockTime == 0 || fShuttingDown) return;
            int64_t nRemaining = nWalletUnlockTime - GetUnixTimeMillis();
            if (nRemaining <= 0) {
                nWalletUnlockTime = 0;
                CWallet* pwallet = pwalletMain;
                if (pwallet != nullptr) pwallet->LockKeys();
                return;
            }
            nSleep = std::min(nRemaining, RELOCK_POLL_MILLIS);
        }
        SleepMillis(nSleep);
    }
}

/** Whether there is an encrypted main wallet; without a main wallet the help builder still asks
 *  every command. */
bool MainWalletEncrypted()
{
    CWallet* pwallet = pwalletMain;
    return pwallet != nullptr && pwallet->IsEncrypted();
}

/** The four encryption-state commands apply only in one state; in the other their help request
 *  answers true (no help text) and a call fails with -15 naming the command. */
bool RequireEncrypted(bool fHelp, const char* pszCommand)
{
    if (MainWalletEncrypted()) return true;
    if (fHelp) return false;
    throw MakeJSONRPCError(
        -15, std::string("Error: running with an unencrypted wallet, but ") + pszCommand + " was called.");
}

}  // namespace

CJSONValue encryptwallet(const JSONArray& params, bool fHelp)
{
    if (MainWalletEncrypted()) {
        if (fHelp) return true;
        throw MakeJSONRPCError(-15, "Error: running with an encrypted wallet, but encryptwallet was called.");
    }
    const char* pszHelp =
        "encryptwallet <passphrase>\n"
        "Encrypts the wallet with <passphrase>.";
    if (fHelp || params.size() != 1) throw std::runtime_error(pszHelp);

    CSecureString strPassphrase;
    if (!PassphraseFromValue(params[0], strPassphrase)) throw std::runtime_error(pszHelp);
    CWallet& wallet = *pwalletMain;
    if (!wallet.EncryptWallet(strPassphrase))
        throw MakeJSONRPCError(-16, "Error: Failed to encrypt the wallet.");

    // The keys in memory and the new key pool are the encrypted wallet's, but the running node
    // was set up with the plain one: it starts afresh.
    QueueShutdownRequest();
    if (fPlainKeyCleanupPending)
        return "wallet encrypted, but the plain keys of before could not yet be wiped from the data "
               "directory "
               "(is the disk full?): the next start tries again; Quillaret server stopping, restart to run "
               "with "
               "encrypted wallet";
    return "wallet encrypted; Quillaret server stopping, restart to run with encrypted wallet";
}

CJSONValue walletpassphrase(const JSONArray& params, bool fHelp)
{
    if (!RequireEncrypted(fHelp, "walletpassphrase")) return true;
    const char* pszHelp =
        "walletpassphrase <passphrase> <timeout>\n"
        "Stores the wallet decryption key in memory for <timeout> seconds.";
    if (fHelp || params.size() != 2) throw std::runtime_error(pszHelp);

    CWallet& wallet = *pwalletMain;
    if (!wallet.NeedsUnlock()) throw MakeJSONRPCError(-17, "Error: Wallet is already unlocked.");
    CSecureString strPassphrase;
    if (!PassphraseFromValue(params[0], strPassphrase)) throw std::runtime_error(pszHelp);
    int64_t nTimeout = params[1].GetInt64();

    if (!wallet.UnlockWithPassphrase(strPassphrase))
        throw MakeJSONRPCError(-14, "Error: The wallet passphrase entered was incorrect.");

    StartUnlockHelper("ThreadKeyPoolRefill()", ThreadKeyPoolRefill);
    StartUnlockHelper("ThreadWalletRelock()", [nTimeout] { ThreadWalletRelock(nTimeout); });
    return CJSONValue();
}

CJSONValue walletpassphrasechange(const JSONArray& params, bool fHelp)
{
    if (!RequireEncrypted(fHelp, "walletpassphrasechange")) return true;
    const char* pszHelp =
        "walletpassphrasechange <oldpassphrase> <newpassphrase>\n"
        "Changes the wallet passphrase from <oldpassphrase> to <newpassphrase>.";
    if (fHelp || params.size() != 2) throw std::runtime_error(pszHelp);

    CSecureString strOld, strNew;
    if (!PassphraseFromValue(params[0], strOld) || !PassphraseFromValue(params[1], strNew))
        throw std::runtime_error(pszHelp);
    if (!pwalletMain->ChangePassphrase(strOld, strNew))
        throw MakeJSONRPCError(-14, "Error: The wallet passphrase entered was incorrect.");
    return CJSONValue();
}

CJSONValue walletlock(const JSONArray& params, bool fHelp)
{
    if (!RequireEncrypted(fHelp, "walletlock")) return true;
    if (fHelp || params.size() != 0)
        throw std::runtime_error(
            "walletlock\n"
            "Removes the wallet encryption key from memory, locking the wallet.\n"
            "After calling this method, you will need to call walletpassphrase again\n"
            "before being able to call any methods which require the wallet to be unlocked.");

    LOCK(cs_nWalletUnlockTime);
    pwalletMain->LockKeys();
    // A waiting relock thread finds no deadline and ends without locking again.
    nWalletUnlockTime = 0;
    return CJSONValue();
}

CJSONValue keypoolrefill(const JSONArray& params, bool fHelp)
{
    if (fHelp || params.size() != 0)
        throw std::runtime_error(
            "keypoolrefill\n"
            "Fills the keypool." +
            PassphraseHelpSuffix());

    RequireUnlockedWallet();
    CWallet& wallet = *pwalletMain;
    try {
        wallet.TopUpKeyPool();
    } catch (const std::runtime_error& e) {
        // A fill the wallet file refused: the pool is left short, which the check below reports.
        WriteDebugLog("keypoolrefill : %s\n", e.what());
    }
    if (static_cast<int64_t>(wallet.setKeyPool.size()) < KeyPoolSizeSetting())
        throw MakeJSONRPCError(-4, "Error refreshing keypool.");
    return CJSONValue();
}

CJSONValue backupwallet(const JSONArray& params, bool fHelp)
{
    if (fHelp || params.size() != 1)
        throw std::runtime_error(
            "backupwallet <destination>\n"
            "Safely copies wallet.dat to destination, which can be a directory or a path with filename.");

    // A copy that was not made must not be reported as made: the user would rely on it.
    if (!BackupWallet(*pwalletMain, params[0].GetStr()))
        throw MakeJSONRPCError(-4, "Error: Wallet backup failed!");
    return CJSONValue();
}
