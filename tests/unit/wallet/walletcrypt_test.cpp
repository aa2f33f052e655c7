#include "wallet/walletcrypt.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "crypto/base58.h"
#include "wallet/keypool.h"
#include "wallet_test_env.h"

namespace {

namespace fs = boost::filesystem;

class WalletCryptTest : public WalletTestEnv
{
protected:
    /** The secret and compression flag of every key the wallet holds (it must be plain or
     *  unlocked). */
    static std::vector<std::pair<CKeySecret, bool>> Secrets(const CWallet& wallet)
    {
        std::vector<std::pair<CKeySecret, bool>> vSecrets;
        std::set<CKeyID> setKeys;
        wallet.ListKeyIDs(setKeys);
        for (const CKeyID& keyID : setKeys) {
            vSecrets.emplace_back();
            EXPECT_TRUE(wallet.FetchSecret(keyID, vSecrets.back().first, vSecrets.back().second));
        }
        return vSecrets;
    }

    /** The hex and base-58 texts of every secret the wallet holds. */
    static std::vector<std::string> SecretTexts(const CWallet& wallet)
    {
        std::vector<std::string> vTexts;
        for (const auto& item : Secrets(wallet)) {
            vTexts.push_back(BytesToHex(item.first.data(), item.first.data() + item.first.size()));
            vTexts.push_back(CSecretCodec(item.first, item.second).ToString());
        }
        return vTexts;
    }

    /** The raw 32-byte secrets of every key the wallet holds. */
    static std::vector<std::string> RawSecrets(const CWallet& wallet)
    {
        std::vector<std::string> vSecrets;
        for (const auto& item : Secrets(wallet))
            vSecrets.emplace_back(item.first.begin(), item.first.end());
        return vSecrets;
    }

    /** The files under pathDir (paths relative to it) that hold any of the secrets. */
    static std::set<std::string> FilesHolding(const fs::path& pathDir,
                                              const std::vector<std::string>& vSecrets)
    {
        std::set<std::string> setFiles;
        for (fs::recursive_directory_iterator it(pathDir), end; it != end; ++it) {
            if (!fs::is_regular_file(it->path())) continue;
            const std::string strData = ReadFile(it->path());
            for (const std::string& strSecret : vSecrets)
                if (strData.find(strSecret) != std::string::npos)
                    setFiles.insert(fs::relative(it->path(), pathDir).string());
        }
        return setFiles;
    }

    /** Every key of setKeys decrypts to a key with its own id. */
    static void ExpectKeysDecrypt(const CWallet& wallet, const std::set<CKeyID>& setKeys)
    {
        for (const CKeyID& keyID : setKeys) {
            CKey key;
            ASSERT_TRUE(wallet.FetchKey(keyID, key));
            EXPECT_EQ(key.GetPubKey().GetKeyID(), keyID);
        }
    }

    static std::map<std::string, std::string> EncryptedKeyRecords()
    {
        std::map<std::string, std::string> mapKeys;
        const std::string strPrefix = SerHex(std::string("ckey"));
        for (const auto& item : RawRecords())
            if (item.first.compare(0, strPrefix.size(), strPrefix) == 0) mapKeys.insert(item);
        return mapKeys;
    }
};

TEST_F(WalletCryptTest, EncryptLockAndUnlock)
{
    const CSecureString strPass("correct horse");
    std::unique_ptr<CWallet> pwallet = OpenWallet();
    FirstStart(*pwallet);
    std::set<CKeyID> setKeys;
    pwallet->ListKeyIDs(setKeys);
    ASSERT_EQ(setKeys.size(), 101u);
    const std::vector<std::string> vSecrets = SecretTexts(*pwallet);
    // The file and the database log hold the plain keys until the encryption is done.
    const std::vector<std::string> vRawSecrets = RawSecrets(*pwallet);
    EXPECT_EQ(FilesHolding(pathData, vRawSecrets),
              (std::set<std::string>{"database/log.0000000001", "wallet.dat"}));

    int nStatusSignals = 0;
    pwallet->KeyStoreStatusChanged.connect([&](CCryptoKeyStore*) { nStatusSignals++; });
    ASSERT_TRUE(pwallet->EncryptWallet(strPass));
    EXPECT_FALSE(fPlainKeyCleanupPending);
    EXPECT_FALSE(fs::exists(PlainKeyMarkerPath("wallet.dat")));
    EXPECT_EQ(FilesHolding(pathData, vRawSecrets), std::set<std::string>());
    EXPECT_GE(nStatusSignals, 1);
    EXPECT_TRUE(pwallet->IsEncrypted());
    EXPECT_TRUE(pwallet->NeedsUnlock());
    EXPECT_EQ(pwallet->pEncryptionDB, nullptr);
    ASSERT_EQ(pwallet->mapMasterKeyById.size(), 1u);
    EXPECT_GE(pwallet->mapMasterKeyById.begin()->second.nDeriveIterations, 25000u);
    EXPECT_EQ(pwallet->nWalletFormatVersion, 60000);  // the ceiling was below 40000

    // The file: one master key, every key encrypted, no plain key left, a fresh pool of 100.
    EXPECT_EQ(CountRecords("mkey"), 1);
    EXPECT_EQ(CountRecords("key"), 0);
    EXPECT_EQ(CountRecords("ckey"), 201);
    EXPECT_EQ(CountRecords("pool"), 100);
    EXPECT_EQ(pwallet->setKeyPool.size(), 100u);
    std::set<CKeyID> setPool;
    pwallet->GetAllReserveKeyHashes(setPool);
    for (const CKeyID& keyID : setPool)
        EXPECT_EQ(setKeys.count(keyID), 0u);
    EXPECT_EQ(RawRecords()[SerHex(std::string("minversion"))], SerHex(int32_t(60000)));

    EXPECT_FALSE(pwallet->EncryptWallet(strPass));
    EXPECT_EQ(pwallet->mapMasterKeyById.size(), 1u);
    EXPECT_FALSE(pwallet->UnlockWithPassphrase(CSecureString("wrong horse")));
    EXPECT_TRUE(pwallet->NeedsUnlock());
    CKey key;
    EXPECT_FALSE(pwallet->FetchKey(*setKeys.begin(), key));
    ASSERT_TRUE(pwallet->UnlockWithPassphrase(strPass));
    EXPECT_FALSE(pwallet->UnlockWithPassphrase(strPass));  // already unlocked
    ExpectKeysDecrypt(*pwallet, setKeys);
    EXPECT_TRUE(pwallet->LockKeys());

    // The file alone opens the same way.
    pwallet.reset();
    dbEnvironment.Flush(true);
    pwallet = OpenWallet();
    EXPECT_TRUE(pwallet->NeedsUnlock());
    ASSERT_TRUE(pwallet->UnlockWithPassphrase(strPass));
    ExpectKeysDecrypt(*pwallet, setKeys);

    // Neither the pass phrase nor any secret reached the log.
    EXPECT_EQ(FilesHolding(pathData, vRawSecrets), std::set<std::string>());
    const std::string strLog = ReadLog();
    EXPECT_NE(strLog.find("Encrypting Wallet with an nDeriveIterations of "), std::string::npos);
    EXPECT_EQ(strLog.find("correct horse"), std::string::npos);
    for (const std::string& strSecret : vSecrets)
        EXPECT_EQ(strLog.find(strSecret), std::string::npos);
}

TEST_F(WalletCryptTest, PlainWalletRefusesPassPhraseOperations)
{
    std::unique_ptr<CWallet> pwallet = OpenWallet();
    EXPECT_FALSE(pwallet->UnlockWithPassphrase(CSecureString("x")));
    EXPECT_FALSE(pwallet->ChangePassphrase(CSecureString("x"), CSecureString("y")));
    EXPECT_FALSE(pwallet->IsEncrypted());  // an empty plain store must not turn encrypted
    CPublicKey vchKey;
    EXPECT_TRUE(pwallet->TakeKeyFromPool(vchKey, false));
}

TEST_F(WalletCryptTest, ChangePassphraseKeepsTheLockState)
{
    ResetArgs({"-keypool=2"});
    const CSecureString strOld("old pass"), strNew("new pass");
    const struct
    {
        bool fUnlockedBefore;
        bool fRightOld;
        bool fResult;
        bool fLockedAfter;
    } vCases[] = {
        {true, true, true, false},
        {false, true, true, true},
        // A wrong old pass phrase leaves the wallet as it was.
        {true, false, false, false},
        {false, false, false, true},
    };
    for (const auto& c : vCases) {
        boost::filesystem::remove(pathData / "wallet.dat");
        std::unique_ptr<CWallet> pwallet = OpenWallet();
        FirstStart(*pwallet);
        ASSERT_TRUE(pwallet->EncryptWallet(strOld));
        std::set<CKeyID> setKeys;
        pwallet->ListKeyIDs(setKeys);
        const std::map<std::string, std::string> mapBefore = EncryptedKeyRecords();
        if (c.fUnlockedBefore) {
            ASSERT_TRUE(pwallet->UnlockWithPassphrase(strOld));
        }

        EXPECT_EQ(pwallet->ChangePassphrase(c.fRightOld ? strOld : CSecureString("not it"), strNew),
                  c.fResult);
        EXPECT_EQ(pwallet->NeedsUnlock(), c.fLockedAfter);
        EXPECT_EQ(EncryptedKeyRecords(), mapBefore);  // the keys themselves never change

        pwallet.reset();
        pwallet = OpenWallet();
        const CSecureString& strWorks = c.fResult ? strNew : strOld;
        const CSecureString& strFails = c.fResult ? strOld : strNew;
        EXPECT_FALSE(pwallet->UnlockWithPassphrase(strFails));
        ASSERT_TRUE(pwallet->UnlockWithPassphrase(strWorks));
        ExpectKeysDecrypt(*pwallet, setKeys);
        pwallet.reset();
        dbEnvironment.Flush(false);
    }
    EXPECT_EQ(ReadLog().find("new pass"), std::string::npos);
    EXPECT_NE(ReadLog().find("Wallet passphrase changed to an nDeriveIterations of "), std::string::npos);
}

// A refused master-key record must not leave the wallet with a pass phrase that the file does
// not know: the old one goes on working, now and after a restart.
TEST_F(WalletCryptTest, RefusedMasterKeyWriteKeepsTheOldPassphrase)
{
    ResetArgs({"-keypool=1"});
    const CSecureString strOld("old"), strNew("new");
    std::unique_ptr<CWallet> pwallet = OpenWallet();
    ASSERT_TRUE(pwallet->EncryptWallet(strOld));
    pWalletWriteFilter = [](const std::string& strType) { return strType != "mkey"; };
    EXPECT_FALSE(pwallet->ChangePassphrase(strOld, strNew));
    pWalletWriteFilter = nullptr;
    EXPECT_TRUE(pwallet->NeedsUnlock());
    EXPECT_FALSE(pwallet->UnlockWithPassphrase(strNew));
    EXPECT_TRUE(pwallet->UnlockWithPassphrase(strOld));

    pwallet.reset();
    pwallet = OpenWallet();
    EXPECT_FALSE(pwallet->UnlockWithPassphrase(strNew));
    EXPECT_TRUE(pwallet->UnlockWithPassphrase(strOld));
}

TEST_F(WalletCryptTest, PassPhrasesAreTakenByteForByte)
{
    ResetArgs({"-keypool=1"});
    // UTF-8 with composed umlauts, a check mark and blanks inside and at the end.
    const std::string strPass = "p\xc3\xa4ssw\xc3\xb6rd \xe2\x9c\x93  two  blanks ";
    const std::string strDecomposed = "pa\xcc\x88ssw\xc3\xb6rd \xe2\x9c\x93  two  blanks ";
    std::unique_ptr<CWallet> pwallet = OpenWallet();
    ASSERT_TRUE(pwallet->EncryptWallet(CSecureString(strPass.begin(), strPass.end())));

    const std::string vWrong[] = {strDecomposed, strPass.substr(0, strPass.size() - 1),
                                  "p\xc3\xa4ssw\xc3\xb6rd \xe2\x9c\x93 two blanks ",
                                  "P\xc3\xa4ssw\xc3\xb6rd"};
    for (const std::string& strWrong : vWrong)
        EXPECT_FALSE(pwallet->UnlockWithPassphrase(CSecureString(strWrong.begin(), strWrong.end())));
    pwallet.reset();
    pwallet = OpenWallet();
    EXPECT_TRUE(pwallet->UnlockWithPassphrase(CSecureString(strPass.begin(), strPass.end())));
    EXPECT_EQ(ReadLog().find("blanks"), std::string::npos);
}

// Up to the first key, a failed step takes everything back and leaves no handle open.
TEST_F(WalletCryptTest, FailureBeforeTheKeysChangesNothing)
{
    ResetArgs({"-keypool=1"});
    const struct
    {
        const char* pszWhat;
        EncryptStepHookFunction pHook;
        WalletWriteFilterFunction pFilter;
        const char* pszLog;
    } vCases[] = {
        {"begin", [](const char* pszStep) { return std::string(pszStep) != "begin"; }, nullptr,
         "ERROR: EncryptWallet() : cannot begin a database transaction; the wallet stays unencrypted\n"},
        {"mkey", nullptr, [](const std::string& strType) { return strType != "mkey"; },
         "ERROR: EncryptWallet() : writing the master key failed; the wallet stays unencrypted\n"},
    };
    for (const auto& c : vCases) {
        boost::filesystem::remove(pathData / "wallet.dat");
        std::unique_ptr<CWallet> pwallet = OpenWallet();
        FirstStart(*pwallet);
        const auto mapRecordsBefore = RawRecords();
        pEncryptStepHook = c.pHook;
        pWalletWriteFilter = c.pFilter;
        EXPECT_FALSE(pwallet->EncryptWallet(CSecureString("pass"))) << c.pszWhat;
        pEncryptStepHook = nullptr;
        pWalletWriteFilter = nullptr;

        EXPECT_FALSE(pwallet->IsEncrypted()) << c.pszWhat;
        EXPECT_TRUE(pwallet->mapMasterKeyById.empty()) << c.pszWhat;
        EXPECT_EQ(pwallet->nLastMasterKeyId, 0u) << c.pszWhat;
        EXPECT_EQ(pwallet->pEncryptionDB, nullptr) << c.pszWhat;
        EXPECT_LE(RefCount("wallet.dat"), 0) << c.pszWhat;
        EXPECT_EQ(RawRecords(), mapRecordsBefore) << c.pszWhat;
        EXPECT_NE(ReadLog().find(c.pszLog), std::string::npos) << c.pszWhat;
        // Nothing stands in the way of a backup, and a second attempt works.
        EXPECT_TRUE(BackupWallet(*pwallet, (pathTemp / "backup.dat").string())) << c.pszWhat;
        EXPECT_TRUE(pwallet->EncryptWallet(CSecureString("pass"))) << c.pszWhat;
        EXPECT_EQ(CountRecords("mkey"), 1) << c.pszWhat;
        pwallet.reset();
        dbEnvironment.Flush(false);
    }
}

TEST_F(WalletCryptTest, AFailedCleanUpIsRetriedUntilItSucceeds)
{
    ResetArgs({"-keypool=2"});
    std::unique_ptr<CWallet> pwallet = OpenWallet();
    FirstStart(*pwallet);
    const std::vector<std::string> vRawSecrets = RawSecrets(*pwallet);
    // Where the copy must go stands a directory that no rewrite can clear, as a full disk
    // refuses the copy.
    const fs::path pathBlock = pathData / "wallet.dat.rewrite";
    fs::create_directories(pathBlock / "in the way");

    ASSERT_TRUE(pwallet->EncryptWallet(CSecureString("pass")));
    EXPECT_TRUE(pwallet->IsEncrypted());
    EXPECT_TRUE(fPlainKeyCleanupPending);
    EXPECT_TRUE(fs::exists(PlainKeyMarkerPath("wallet.dat")));
    EXPECT_NE(FilesHolding(pathData, vRawSecrets), std::set<std::string>());
    pwallet.reset();
    dbEnvironment.Flush(true);

    // The marker outlives the process: the next load tries again, and while that fails too
    // the flush thread goes on trying.
    fPlainKeyCleanupPending = false;
    StopFlushThread();
    ResetArgs({"-keypool=2", "-flushwallet=1"});
    pwallet = OpenWallet();
    EXPECT_TRUE(fPlainKeyCleanupPending);
    EXPECT_TRUE(fs::exists(PlainKeyMarkerPath("wallet.dat")));
    fs::remove_all(pathBlock);
    for (int i = 0; i < 300 && fPlainKeyCleanupPending; i++)
        SleepMillis(50);
    EXPECT_FALSE(fPlainKeyCleanupPending);
    EXPECT_FALSE(fs::exists(PlainKeyMarkerPath("wallet.dat")));
    EXPECT_EQ(FilesHolding(pathData, vRawSecrets), std::set<std::string>());

    ASSERT_TRUE(pwallet->UnlockWithPassphrase(CSecureString("pass")));
    const std::vector<std::string> vRawSecretsAfter = RawSecrets(*pwallet);
    for (const std::string& strSecret : vRawSecrets)
        EXPECT_NE(std::find(vRawSecretsAfter.begin(), vRawSecretsAfter.end(), strSecret),
                  vRawSecretsAfter.end());
}

// ---------------------------------------------------------------------------------------------
// Encryption in a child process that is killed, or that stops itself, in the middle
// ---------------------------------------------------------------------------------------------

const char* const CHILD_DATADIR_VAR = "QUILLARET_WALLET_CHILD_DATADIR";
const char* const CHILD_FD_VAR = "QUILLARET_WALLET_CHILD_FD";
const char* const CHILD_PAUSE_VAR = "QUILLARET_WALLET_CHILD_PAUSE";
const char* const CHILD_FAIL_VAR = "QUILLARET_WALLET_CHILD_FAIL";
const char* const CHILD_MARK_VAR = "QUILLARET_WALLET_CHILD_MARK";
const char* const CHILD_PASSPHRASE = "in the middle";

int fdChildReport = -1;
std::string strChildPause;
std::string strChildFail;
std::string strChildMark;

void ChildReport(const std::string& strLine)
{
    const std::string str = strLine + "\n";
    if (write(fdChildReport, str.data(), str.size()) != static_cast<ssize_t>(str.size())) std::_Exit(3);
}

/** Pauses (reporting "ready") at the pause step, reports "ready" and goes on at the mark step,
 *  and fails the fail step. */
bool ChildStepHook(const char* pszStep)
{
    if (strChildMark == pszStep) ChildReport("ready");
    if (strChildPause == pszStep) {
        ChildReport("ready");
        while (true)
            SleepMillis(1000);
    }
    return strChildFail != pszStep;
}

TEST(WalletEncryptChild, DISABLED_EncryptProcess)
{
    const char* pszDataDir = std::getenv(CHILD_DATADIR_VAR);
    const char* pszFd = std::getenv(CHILD_FD_VAR);
    if (!pszDataDir || !pszFd) GTEST_SKIP() << "only run by the encryption tests";
    fdChildReport = std::atoi(pszFd);
    strChildPause = std::getenv(CHILD_PAUSE_VAR) ? std::getenv(CHILD_PAUSE_VAR) : "";
    strChildFail = std::getenv(CHILD_FAIL_VAR) ? std::getenv(CHILD_FAIL_VAR) : "";
    strChildMark = std::getenv(CHILD_MARK_VAR) ? std::getenv(CHILD_MARK_VAR) : "";
    ClearDataDirCache();
    ParseTestArgs({std::string("-datadir=") + pszDataDir, "-flushwallet=0", "-keypool=20"});
    CWallet wallet("wallet.dat");
    bool fFirstRun = false;
    ASSERT_EQ(wallet.LoadFromFile(fFirstRun), WALLET_LOAD_OK);
    if (strChildFail == "plant") {
        // An encrypted record already there for a key in the middle: its write inside the
        // transaction is refused after others went in.
        std::set<CKeyID> setKeys;
        wallet.ListKeyIDs(setKeys);
        auto it = setKeys.begin();
        std::advance(it, setKeys.size() / 2);
        CPublicKey vchPubKey;
        ASSERT_TRUE(wallet.FetchPubKey(*it, vchPubKey));
        CWalletDB walletdb("wallet.dat", "r+");
        ASSERT_TRUE(walletdb.WriteEncryptedKey(vchPubKey, {1, 2, 3}, false));
    }
    pEncryptStepHook = ChildStepHook;
    pRewriteStepHook = [](const char* pszStep) { ChildStepHook(pszStep); };
    if (strChildMark == "start") ChildReport("ready");
    const bool fEncrypted = wallet.EncryptWallet(CSecureString(CHILD_PASSPHRASE));
    ChildReport(fEncrypted ? "done" : "refused");
    while (true)
        SleepMillis(1000);
}

class WalletEncryptionCrashTest : public WalletCryptTest
{
protected:
    struct CChildOutcome
    {
        std::string strLastReport;
        bool fKilled = false;
        int nExitCode = -1;
    };

    std::set<CKeyID> setKeysBefore;
    std::vector<std::string> vRawSecretsBefore;
    std::map<std::string, std::string> mapPlainBefore;

    /** A plain wallet of 201 keys in a data directory of its own, closed again. */
    void MakeWallet(const fs::path& pathDir)
    {
        fs::create_directories(pathDir);
        ResetArgs({"-keypool=200"}, pathDir);
        {
            std::unique_ptr<CWallet> pwallet = OpenWallet();
            ASSERT_TRUE(pwallet->TopUpKeyPool());
            pwallet->ListKeyIDs(setKeysBefore);
            vRawSecretsBefore = RawSecrets(*pwallet);
        }
        mapPlainBefore = RawRecords();
        dbEnvironment.Flush(true);
        ASSERT_FALSE(dbEnvironment.fEnvOpen);
        CloseDebugLog();
    }

    /** Runs the child on pathDir. With fKill the child is killed nDelayMillis after it reports
     *  "ready" (at the pause or the mark step); otherwise it is expected to end by itself. */
    CChildOutcome RunChild(const fs::path& pathDir, const std::string& strPause, const std::string& strFail,
                           bool fKill, int nDelayMillis = 0, const std::string& strMark = "")
    {
        CChildOutcome outcome;
        pid_t pid = 0;
        int fdRead = -1;
        const bool fStarted = SpawnTestChild(
            "WalletEncryptChild.DISABLED_EncryptProcess",
            {std::string(CHILD_DATADIR_VAR) + "=" + pathDir.string(),
             std::string(CHILD_FD_VAR) + "=" + std::to_string(TEST_CHILD_REPORT_FD),
             std::string(CHILD_PAUSE_VAR) + "=" + strPause, std::string(CHILD_FAIL_VAR) + "=" + strFail,
             std::string(CHILD_MARK_VAR) + "=" + strMark},
            pathDir / "child.out", pid, fdRead);
        EXPECT_TRUE(fStarted);
        if (!fStarted) return outcome;

        // Lines until a final word: "ready" (paused or about to encrypt), "done", "refused", or
        // the end of the pipe when the child ended.
        std::string strReceived;
        bool fEnd = false;
        while (!fEnd) {
            size_t nEol;
            while ((nEol = strReceived.find('\n')) != std::string::npos) {
                const std::string strLine = strReceived.substr(0, nEol);
                strReceived.erase(0, nEol + 1);
                outcome.strLastReport = strLine;
                fEnd = true;
            }
            if (fEnd) break;
            pollfd pfd{fdRead, POLLIN, 0};
            if (poll(&pfd, 1, 120000) <= 0) break;
            char buf[512];
            ssize_t n = read(fdRead, buf, sizeof(buf));
            if (n <= 0) break;
            strReceived.append(buf, n);
        }
        close(fdRead);
        if (outcome.strLastReport == "ready" && fKill) SleepMillis(nDelayMillis);
        if (!outcome.strLastReport.empty()) kill(pid, SIGKILL);
        int nStatus = 0;
        EXPECT_EQ(waitpid(pid, &nStatus, 0), pid);
        outcome.fKilled = WIFSIGNALED(nStatus) && WTERMSIG(nStatus) == SIGKILL;
        outcome.nExitCode = WIFEXITED(nStatus) ? WEXITSTATUS(nStatus) : -1;
        return outcome;
    }

    /** Opens the wallet the child left: it must load, and be the plain wallet as it was or an
     *  encrypted one with every key, whose plain secrets no file keeps once it loaded. Returns
     *  whether it is encrypted. */
    bool ExpectWholeWallet(const fs::path& pathDir)
    {
        ResetArgs({"-keypool=200"}, pathDir);
        std::unique_ptr<CWallet> pwallet = OpenWallet();
        std::set<CKeyID> setKeys;
        pwallet->ListKeyIDs(setKeys);
        for (const CKeyID& keyID : setKeysBefore)
            EXPECT_EQ(setKeys.count(keyID), 1u);
        const bool fEncrypted = CountRecords("mkey") != 0;
        if (!fEncrypted) {
            EXPECT_FALSE(pwallet->IsEncrypted());
            EXPECT_EQ(RawRecords(), mapPlainBefore);
        } else {
            EXPECT_EQ(CountRecords("mkey"), 1);
            EXPECT_EQ(CountRecords("key"), 0);
            EXPECT_GE(CountRecords("ckey"), static_cast<int>(setKeysBefore.size()));
            EXPECT_TRUE(pwallet->IsEncrypted());
            EXPECT_TRUE(pwallet->UnlockWithPassphrase(CSecureString(CHILD_PASSPHRASE)));
            ExpectKeysDecrypt(*pwallet, setKeysBefore);
            std::set<CKeyID> setPool;
            EXPECT_NO_THROW(pwallet->GetAllReserveKeyHashes(setPool));
            EXPECT_EQ(FilesHolding(pathDir, vRawSecretsBefore), std::set<std::string>());
        }
        EXPECT_FALSE(fs::exists(PlainKeyMarkerPath("wallet.dat")));
        pwallet.reset();
        dbEnvironment.Flush(true);
        return fEncrypted;
    }
};

TEST_F(WalletEncryptionCrashTest, KilledAtEachStepLeavesAWholeWallet)
{
    const struct
    {
        const char* pszPause;
        bool fEncrypted;
    } vCases[] = {
        {"keys", false},      // master key written, keys not yet
        {"commit", false},    // every key written, not committed
        {"committed", true},  // committed, old pool still in place
        {"pool", true},       // new pool, the rewrite not begun
        {"copying", true},    // the copy begun beside the file
        {"copied", true},     // the copy whole and on disk, not yet in the file's place
        {"replaced", true},   // the copy in the file's place
    };
    int nCase = 0;
    for (const auto& c : vCases) {
        const fs::path pathDir = pathTemp / ("step" + std::to_string(nCase++));
        MakeWallet(pathDir);
        CChildOutcome outcome = RunChild(pathDir, c.pszPause, "", true);
        ASSERT_EQ(outcome.strLastReport, "ready") << c.pszPause << "\n" << ReadFile(pathDir / "child.out");
        EXPECT_TRUE(outcome.fKilled) << c.pszPause;
        EXPECT_EQ(ExpectWholeWallet(pathDir), c.fEncrypted) << c.pszPause;
        // A copy the child left behind stands in the way of no later rewrite.
        ResetArgs({}, pathDir);
        EXPECT_TRUE(CDB::RewriteFile("wallet.dat")) << c.pszPause;
        EXPECT_FALSE(fs::exists(pathDir / "wallet.dat.rewrite")) << c.pszPause;
        dbEnvironment.Flush(true);
        EXPECT_EQ(ExpectWholeWallet(pathDir), c.fEncrypted) << c.pszPause;
    }
}

TEST_F(WalletEncryptionCrashTest, KilledAtAnyMomentLeavesAWholeWallet)
{
    // From the start (calibration, the transaction) and from the commit on (unlocking, the new
    // pool, the rewrite), at spread moments.
    const struct
    {
        const char* pszMark;
        int nDelayMillis;
    } vCases[] = {{"start", 0},       {"start", 100},     {"start", 200},
                  {"committed", 0},   {"committed", 50},  {"committed", 100},
                  {"committed", 150}, {"committed", 200}, {"committed", 300}};
    int nEncrypted = 0;
    int nCase = 0;
    for (const auto& c : vCases) {
        const fs::path pathDir = pathTemp / ("timed" + std::to_string(nCase++));
        MakeWallet(pathDir);
        CChildOutcome outcome = RunChild(pathDir, "", "", true, c.nDelayMillis, c.pszMark);
        ASSERT_EQ(outcome.strLastReport, "ready") << c.pszMark << "\n" << ReadFile(pathDir / "child.out");
        const bool fEncrypted = ExpectWholeWallet(pathDir);
        if (std::string(c.pszMark) == "committed") {
            EXPECT_TRUE(fEncrypted) << c.nDelayMillis;
        }
        if (fEncrypted) nEncrypted++;
    }
    // Kills that come too late find a finished encryption: still a whole wallet.
    RecordProperty("encrypted_outcomes", nEncrypted);
}

TEST_F(WalletEncryptionCrashTest, FailuresAfterTheFirstKeyStopTheProcess)
{
    const struct
    {
        const char* pszFail;
        const char* pszLog;
    } vCases[] = {
        {"plant",
         "EncryptWallet() : encrypting the keys failed; the wallet file keeps its unencrypted keys, "
         "stopping\n"},
        {"commit",
         "EncryptWallet() : committing the encryption failed; the wallet file keeps its unencrypted keys, "
         "stopping\n"},
    };
    int nCase = 0;
    for (const auto& c : vCases) {
        const fs::path pathDir = pathTemp / ("fail" + std::to_string(nCase++));
        MakeWallet(pathDir);
        CChildOutcome outcome = RunChild(pathDir, "", c.pszFail, false);
        EXPECT_EQ(outcome.strLastReport, "") << c.pszFail;
        EXPECT_EQ(outcome.nExitCode, 1) << c.pszFail << "\n" << ReadFile(pathDir / "child.out");
        EXPECT_NE(ReadFile(pathDir / "debug.log").find(c.pszLog), std::string::npos) << c.pszFail;
        if (std::string(c.pszFail) == "plant") {
            // The planted record is the one thing the child wrote outside the transaction.
            ResetArgs({}, pathDir);
            const std::map<std::string, std::string> mapStray = EncryptedKeyRecords();
            ASSERT_EQ(mapStray.size(), 1u);
            {
                CDB db("wallet.dat", "r+");
                ASSERT_TRUE(db.Erase(RawHex(mapStray.begin()->first)));
            }
            dbEnvironment.Flush(true);
        }
        EXPECT_FALSE(ExpectWholeWallet(pathDir)) << c.pszFail;
    }
}

}  // namespace
