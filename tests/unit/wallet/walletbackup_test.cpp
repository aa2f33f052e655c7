#include "wallet/walletbackup.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <string>
#include <thread>

#include "util/timedata.h"
#include "wallet_test_env.h"

namespace {

namespace fs = boost::filesystem;

class WalletBackupTest : public WalletTestEnv
{
protected:
    static size_t CountOf(const std::string& str, const std::string& strPart)
    {
        size_t nCount = 0;
        for (size_t nPos = str.find(strPart); nPos != std::string::npos; nPos = str.find(strPart, nPos + 1))
            nCount++;
        return nCount;
    }
    /** One counted write through a short-lived handle, as the wallet's writers make them. */
    static void TouchWallet()
    {
        CWalletDB walletdb("wallet.dat", "r+");
        ASSERT_TRUE(walletdb.WriteAddressLabel("touched", std::to_string(GetUnixTimeMillis())));
    }
    size_t FlushesBegun() const { return CountOf(ReadLog(), "Flushing wallet.dat\n"); }
    size_t FlushesEnded() const { return CountOf(ReadLog(), "Flushed wallet.dat "); }

    /** Waits up to nMillis for the log to hold nCount finished flushes (the thread writes the
     *  line once the file is closed and forgotten). */
    bool WaitForFlushes(size_t nCount, int nMillis) const
    {
        for (int n = 0; n < nMillis; n += 50) {
            if (FlushesEnded() >= nCount) return true;
            SleepMillis(50);
        }
        return false;
    }

    /** Four changes 500 ms apart, then a second more: no flush may begin while the wallet has
     *  been quiet for less than two seconds. The thread cannot flush before two seconds after
     *  the change it saw last, so a look at the log proves something only while no gap since
     *  the first change reached two seconds; a loaded machine can stretch a sleep that far. The
     *  result is false when it did: the burst says nothing then and is to be repeated. */
    bool BurstWithoutEarlyFlush(size_t nFlushesBefore) const
    {
        int64_t nLastChangeBegun = 0;
        for (int i = 0; i < 5; i++) {
            if (i < 4) {
                const int64_t nBegun = GetUnixTimeMillis();
                TouchWallet();
                if (i > 0 && GetUnixTimeMillis() - nLastChangeBegun >= WALLET_QUIET_MILLIS) return false;
                nLastChangeBegun = nBegun;
            }
            SleepMillis(i < 4 ? 500 : 1000);
            const size_t nBegunFlushes = FlushesBegun();
            if (GetUnixTimeMillis() - nLastChangeBegun >= WALLET_QUIET_MILLIS) return false;
            EXPECT_EQ(nBegunFlushes, nFlushesBefore) << i;
        }
        return true;
    }

    /** Waits until the thread has flushed what there was to flush and the file is forgotten. */
    bool WaitUntilFlushedOut(int nMillis) const
    {
        for (int n = 0; n < nMillis; n += 50) {
            if (RefCount("wallet.dat") == -1 && FlushesBegun() == FlushesEnded()) return true;
            SleepMillis(50);
        }
        return false;
    }

    static const int64_t WALLET_QUIET_MILLIS = 2000;
};

TEST_F(WalletBackupTest, RoundTripIntoAFolderAndOntoAFileName)
{
    std::set<CKeyID> setKeys;
    std::set<int64_t> setPool;
    std::unique_ptr<CWallet> pwallet = OpenWallet();
    FirstStart(*pwallet);
    pwallet->ListKeyIDs(setKeys);
    setPool = pwallet->setKeyPool;

    const fs::path pathFolder = pathTemp / "backups";
    fs::create_directories(pathFolder);
    const fs::path pathFile = pathTemp / "copy.dat";
    {
        std::ofstream file(pathFile.string());
        file << "an older copy";
    }
    ASSERT_TRUE(BackupWallet(*pwallet, pathFolder.string()));
    ASSERT_TRUE(BackupWallet(*pwallet, pathFile.string()));
    EXPECT_EQ(ReadFile(pathFolder / "wallet.dat"), ReadFile(pathData / "wallet.dat"));
    EXPECT_EQ(ReadFile(pathFile), ReadFile(pathData / "wallet.dat"));
    EXPECT_EQ(std::distance(fs::directory_iterator(pathFolder), fs::directory_iterator()),
              1);  // no temporary left
    struct stat st;
    ASSERT_EQ(stat(pathFile.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const std::string strLog = ReadLog();
    EXPECT_NE(strLog.find("copied wallet.dat to " + (pathFolder / "wallet.dat").string() + "\n"),
              std::string::npos);
    EXPECT_NE(strLog.find("copied wallet.dat to " + pathFile.string() + "\n"), std::string::npos);

    // The copy is a whole wallet on its own.
    pwallet.reset();
    dbEnvironment.Flush(true);
    const fs::path pathRestored = pathTemp / "restored";
    fs::create_directories(pathRestored);
    fs::copy_file(pathFile, pathRestored / "wallet.dat");
    ResetArgs({}, pathRestored);
    pwallet = OpenWallet();
    std::set<CKeyID> setKeysRestored;
    pwallet->ListKeyIDs(setKeysRestored);
    EXPECT_EQ(setKeysRestored, setKeys);
    EXPECT_EQ(pwallet->setKeyPool, setPool);
    EXPECT_EQ(pwallet->mapAddressBook.size(), 1u);
}

// A copy onto a file the node uses would replace it: refused, and the wallet stays as it was.
TEST_F(WalletBackupTest, DestinationsThatAreRefused)
{
    const fs::path pathConf = pathTemp / "quillaret.conf";
    {
        std::ofstream file(pathConf.string());
        file << "rpcuser=u\n";
    }
    ResetArgs({"-conf=" + pathConf.string()});
    fs::create_directories(pathData / "sub");
    fs::create_symlink(pathData, pathTemp / "link-to-data");
    fs::create_symlink(pathConf, pathTemp / "link-to-conf");
    std::unique_ptr<CWallet> pwallet = OpenWallet();
    FirstStart(*pwallet);
    const std::string strWallet = ReadFile(pathData / "wallet.dat");

    const struct
    {
        fs::path pathDest;
        const char* pszReason;
    } vCases[] = {
        {pathData, "the destination lies inside the data directory"},
        {pathData / "wallet.dat", "the destination lies inside the data directory"},
        {pathData / "sub" / "copy.dat", "the destination lies inside the data directory"},
        {pathData / "sub" / ".." / "x.dat", "the destination lies inside the data directory"},
        {pathTemp / "link-to-data" / "copy.dat", "the destination lies inside the data directory"},
        {pathConf, "the destination is the configuration file"},
        {pathTemp / "link-to-conf", "the destination is the configuration file"},
        {pathTemp / "missing" / "copy.dat", "No such file or directory"},
    };
    for (const auto& c : vCases) {
        EXPECT_FALSE(BackupWallet(*pwallet, c.pathDest.string())) << c.pathDest;
        EXPECT_NE(ReadLog().find("error copying wallet.dat to "), std::string::npos);
        EXPECT_NE(ReadLog().find(c.pszReason), std::string::npos) << c.pathDest;
    }
    EXPECT_EQ(ReadFile(pathConf), "rpcuser=u\n");
    EXPECT_FALSE(fs::exists(pathData / "sub" / "copy.dat"));
    EXPECT_EQ(std::distance(fs::directory_iterator(pathData / "sub"), fs::directory_iterator()), 0);
    pwallet.reset();
    pwallet = OpenWallet();
    EXPECT_EQ(pwallet->setKeyPool.size(), 100u);
}

// A copy cut short by a kill leaves its temporary, with every key, beside the destination: the
// next backup onto that destination removes it. Only regular files under the temporaries' own
// names for that destination go.
TEST_F(WalletBackupTest, StaleTemporariesOfTheDestinationAreRemoved)
{
    std::unique_ptr<CWallet> pwallet = OpenWallet();
    FirstStart(*pwallet);
    const fs::path pathDir = pathTemp / "backups";
    fs::create_directories(pathDir);
    const fs::path pathOutside = pathTemp / "outside.dat";
    std::ofstream(pathOutside.string()) << "not a temporary";

    const struct
    {
        const char* pszName;
        bool fRemoved;
    } vCases[] = {
        {"copy.dat.0123abcd.tmp", true},   {"copy.dat.ffffffff.tmp", true},
        {"other.dat.0123abcd.tmp", false},                                    // another destination's
        {"xcopy.dat.0123abcd.tmp", false}, {"copy.dat.0123ABCD.tmp", false},  // not a name the copy gives
        {"copy.dat.0123abc.tmp", false},   {"copy.dat.0123abcd.tmp.old", false},
        {"copy.dat.0123abcd", false},
    };
    for (const auto& c : vCases) {
        std::ofstream((pathDir / c.pszName).string()) << "secret keys";
        fs::permissions(pathDir / c.pszName, fs::owner_read | fs::owner_write);
    }
    fs::create_directory(pathDir / "copy.dat.00000000.tmp");
    fs::create_symlink(pathOutside, pathDir / "copy.dat.11111111.tmp");

    ASSERT_TRUE(BackupWallet(*pwallet, (pathDir / "copy.dat").string()));
    for (const auto& c : vCases)
        EXPECT_EQ(fs::exists(pathDir / c.pszName), !c.fRemoved) << c.pszName;
    EXPECT_TRUE(fs::is_directory(pathDir / "copy.dat.00000000.tmp"));
    EXPECT_TRUE(fs::is_symlink(pathDir / "copy.dat.11111111.tmp"));
    EXPECT_EQ(ReadFile(pathOutside), "not a temporary");
    EXPECT_EQ(ReadFile(pathDir / "copy.dat"), ReadFile(pathData / "wallet.dat"));
    EXPECT_NE(
        ReadLog().find("removed the stale temporary " + (pathDir / "copy.dat.0123abcd.tmp").string() + "\n"),
        std::string::npos);
}

TEST_F(WalletBackupTest, NoFileOrShutDownMeansNoBackup)
{
    CWallet walletMemory;
    EXPECT_FALSE(BackupWallet(walletMemory, (pathTemp / "x.dat").string()));
    EXPECT_FALSE(dbEnvironment.fEnvOpen);  // not even the environment was touched

    std::unique_ptr<CWallet> pwallet = OpenWallet();
    fShuttingDown = true;
    EXPECT_FALSE(BackupWallet(*pwallet, (pathTemp / "x.dat").string()));
    fShuttingDown = false;
    EXPECT_FALSE(fs::exists(pathTemp / "x.dat"));
}

TEST_F(WalletBackupTest, BackupWaitsForTheOpenHandle)
{
    std::unique_ptr<CWallet> pwallet = OpenWallet();
    std::unique_ptr<CWalletDB> pwalletdb(new CWalletDB("wallet.dat", "r"));
    std::atomic<bool> fDone{false};
    bool fResult = false;
    std::thread thread([&]() {
        fResult = BackupWallet(*pwallet, (pathTemp / "late.dat").string());
        fDone = true;
    });
    SleepMillis(400);
    EXPECT_FALSE(fDone);
    pwalletdb.reset();
    thread.join();
    EXPECT_TRUE(fResult);
    EXPECT_TRUE(fs::exists(pathTemp / "late.dat"));
}

TEST_F(WalletBackupTest, FlushThreadSwitchedOff)
{
    std::unique_ptr<CWallet> pwallet = OpenWallet();
    SleepMillis(200);
    EXPECT_FALSE(IsWalletFlushThreadRunning());
    TouchWallet();
    SleepMillis(2700);
    EXPECT_EQ(ReadLog().find("Flushing wallet.dat"), std::string::npos);
}

TEST_F(WalletBackupTest, FlushFollowsTwoQuietSeconds)
{
    ResetArgs({"-flushwallet=1"});
    std::unique_ptr<CWallet> pwallet = OpenWallet();
    for (int i = 0; i < 20 && !IsWalletFlushThreadRunning(); i++)
        SleepMillis(10);
    ASSERT_TRUE(IsWalletFlushThreadRunning());

    // No change, no flush.
    SleepMillis(2600);
    EXPECT_EQ(ReadLog().find("Flushing wallet.dat"), std::string::npos);

    // A burst of changes: the flush comes two quiet seconds after the last of them. A burst the
    // machine stretched past the window proves nothing; once it is flushed out, another runs.
    size_t nFlushesBefore = 0;
    bool fBurstHeld = false;
    for (int nAttempt = 0; nAttempt < 5 && !fBurstHeld; nAttempt++) {
        fBurstHeld = BurstWithoutEarlyFlush(nFlushesBefore);
        if (!fBurstHeld) {
            ASSERT_TRUE(WaitUntilFlushedOut(10000));
            nFlushesBefore = FlushesBegun();
        }
    }
    ASSERT_TRUE(fBurstHeld) << "no burst stayed inside the quiet window";
    ASSERT_TRUE(WaitForFlushes(nFlushesBefore + 1, 10000));
    EXPECT_EQ(RefCount("wallet.dat"), -1);  // closed and forgotten

    // Once per burst.
    SleepMillis(2600);
    EXPECT_EQ(FlushesBegun(), nFlushesBefore + 1);
    EXPECT_EQ(FlushesEnded(), nFlushesBefore + 1);
}

// The flush waits while any database has an open handle, and keeps its own copy of the file
// name, so it goes on after the wallet object is gone.
TEST_F(WalletBackupTest, FlushWaitsForOpenHandlesAndOutlivesTheWallet)
{
    ResetArgs({"-flushwallet=1"});
    std::unique_ptr<CWallet> pwallet = OpenWallet();
    pwallet.reset();
    {
        CDB dbOther("other.dat", "cr+");
        TouchWallet();
        SleepMillis(3200);
        EXPECT_EQ(ReadLog().find("Flushing wallet.dat"), std::string::npos);
    }
    EXPECT_TRUE(WaitForFlushes(1, 10000));  // returns at the flush; the bound is for a loaded machine
    EXPECT_TRUE(IsWalletFlushThreadRunning());
}

}  // namespace
