/*
 * Checks the commands that encrypt, unlock and lock the wallet, change its passphrase, refill the
 * key pool and make backups, by comparing the text of results and errors. Tests that need an
 * encrypted wallet call Encrypt first, which leaves it locked, and then step through unlocking and
 * locking. Unlocking starts a background relock thread, so the tests share process-wide state with
 * it: the deadline nWalletUnlockTime, guarded by cs_nWalletUnlockTime, and the thread count
 * nWalletUnlockThreads. They poll these instead of assuming the thread has run, and TearDown waits
 * for the count to reach zero.
 */
#include <gtest/gtest.h>

#include <boost/filesystem.hpp>
#include <climits>
#include <functional>
#include <string>

#include "rpc_wallet_env.h"
#include "util/shutdown.h"
#include "util/sync.h"
#include "util/timedata.h"

namespace {

// The help texts are matched character for character, so a change in a command's wording has to be
// repeated here. The checks on the listing spell out the first line separately.
const char* const pszEncryptHelp = "encryptwallet <passphrase>\nEncrypts the wallet with <passphrase>.";
const char* const pszUnlockHelp =
    "walletpassphrase <passphrase> <timeout>\nStores the wallet decryption key in memory for <timeout> "
    "seconds.";
const char* const pszChangeHelp =
    "walletpassphrasechange <oldpassphrase> <newpassphrase>\nChanges the wallet passphrase from "
    "<oldpassphrase> "
    "to <newpassphrase>.";
const char* const pszLockHelp =
    "walletlock\nRemoves the wallet encryption key from memory, locking the wallet.\nAfter calling this "
    "method, "
    "you will need to call walletpassphrase again\nbefore being able to call any methods which require the "
    "wallet to be unlocked.";
const char* const pszRefillHelp = "keypoolrefill\nFills the keypool.";
const char* const pszBackupHelp =
    "backupwallet <destination>\nSafely copies wallet.dat to destination, which can be a directory or a path "
    "with filename.";
// Follows the help of a command that needs the keys while the wallet is encrypted and locked. On
// an unencrypted wallet keypoolrefill shows pszRefillHelp alone.
const char* const pszSuffix = "\nrequires wallet passphrase to be set with walletpassphrase first";

// Covers commands that need an encrypted wallet and were called without one. The opposite case,
// encryptwallet on an encrypted wallet, has the same code but other words, so it is spelled out
// where it is expected.
std::string StateError(const std::string& strCommand)
{
    return RPCErrorText(-15, "Error: running with an unencrypted wallet, but " + strCommand + " was called.");
}

std::string WrongPhrase()
{
    return RPCErrorText(-14, "Error: The wallet passphrase entered was incorrect.");
}

class RPCSecurityTest : public RPCWalletTest
{
protected:
    void SetUp() override
    {
        RPCWalletTest::SetUp();
        // A setting of 3 gives a pool of 4 keys, one more than asked for. The pool size checks
        // below count on that.
        ResetArgs({"-keypool=3"});
        // The deadline outlives a single test, and a value left over would satisfy the waits for a
        // nonzero deadline too early.
        SetDeadline(0);
    }

    void TearDown() override
    {
        // A relock thread still waiting ends within its poll once the deadline is gone.
        SetDeadline(0);
        // Must come before the base teardown: a relock thread that is still running works on the
        // wallet of this test.
        EXPECT_TRUE(WaitFor([] { return nWalletUnlockThreads == 0; }));
        RPCWalletTest::TearDown();
    }

    static void SetDeadline(int64_t nMillis)
    {
        LOCK(cs_nWalletUnlockTime);
        nWalletUnlockTime = nMillis;
    }
    // Static so that the lambdas without captures given to WaitFor can call it. The value is a
    // Unix time in milliseconds, and zero means that no relock is pending.
    static int64_t Deadline()
    {
        LOCK(cs_nWalletUnlockTime);
        return nWalletUnlockTime;
    }

    /** Polls fn for up to ten seconds. */
    static bool WaitFor(const std::function<bool()>& fn)
    {
        // 1000 rounds of 10 ms make the ten seconds; the time spent in fn comes on top.
        for (int i = 0; i < 1000; i++) {
            if (fn()) return true;
            SleepMillis(10);
        }
        // One last try, for a condition that came true during the final sleep.
        return fn();
    }

    void Encrypt(const std::string& strPhrase)
    {
        // The command is expected to ask for a shutdown. The flag is cleared first so that finding
        // it set afterwards proves this call did it, then put back so the rest of the test goes on
        // without a pending shutdown.
        bool fPrev = fShutdownRequested;
        fShutdownRequested = false;
        EXPECT_EQ(Outcome("encryptwallet", "[" + Quote(strPhrase) + "]"),
                  "ok \"wallet encrypted; Quillaret server stopping, restart to run with encrypted wallet\"");
        EXPECT_TRUE(fShutdownRequested);
        fShutdownRequested = fPrev;
        // A failed ASSERT leaves only this helper, not the calling test. Passing both means the
        // wallet is encrypted and also locked, which is where callers start from.
        ASSERT_TRUE(pwallet->IsEncrypted());
        ASSERT_TRUE(pwallet->NeedsUnlock());
    }

    /** The unlock helpers have run: the relock thread ended (timeouts that lock at once). */
    bool RelockedAtOnce()
    {
        // The order matters: only after the thread count is zero is it certain that no thread will
        // still lock the wallet or clear the deadline, so the other two are read after the wait.
        return WaitFor([] { return nWalletUnlockThreads == 0; }) && pwallet->NeedsUnlock() && Deadline() == 0;
    }

    static std::vector<std::string> HelpLines()
    {
        std::string strListing = Call("help").GetStr();
        std::vector<std::string> vLines;
        for (size_t nPos = 0; nPos <= strListing.size();) {
            // Without a further newline, find returns npos and min turns it into the size, so the
            // last line is kept and the loop then ends. For "a\nb", of size 3, the ends are 1 and
            // 3, the lines "a" and "b", and nPos stops at 4. An empty listing gives one empty
            // line.
            size_t nEnd = std::min(strListing.find('\n', nPos), strListing.size());
            vLines.push_back(strListing.substr(nPos, nEnd - nPos));
            nPos = nEnd + 1;
        }
        return vLines;
    }
    static bool Listed(const std::string& strLine)
    {
        std::vector<std::string> vLines = HelpLines();
        // Compares whole lines, so a command with parameters has to be given with them:
        // "walletpassphrase" alone would not match its line.
        return std::find(vLines.begin(), vLines.end(), strLine) != vLines.end();
    }
};

}  // namespace

TEST_F(RPCSecurityTest, UnencryptedWallet)
{
    RunCases({
        {"walletpassphrase", "[\"a\",1]", StateError("walletpassphrase")},
        // The state comes before the parameter count.
        {"walletpassphrase", "[]", StateError("walletpassphrase")},
        {"walletpassphrasechange", "[\"a\",\"b\"]", StateError("walletpassphrasechange")},
        {"walletlock", "[]", StateError("walletlock")},
        {"walletlock", "[1]", StateError("walletlock")},
        {"encryptwallet", "[]", RPCErrorText(-1, pszEncryptHelp)},
        {"encryptwallet", "[\"a\",\"b\"]", RPCErrorText(-1, pszEncryptHelp)},
        {"encryptwallet", "[\"\"]", RPCErrorText(-1, pszEncryptHelp)},
        // Never encrypted under the part before the NUL.
        {"encryptwallet", "[\"pass\\u0000word\"]", RPCErrorText(-1, pszEncryptHelp)},
        {"encryptwallet", "[1]", RPCErrorText(-1, "value is type int, expected str")},
        {"keypoolrefill", "[1]", RPCErrorText(-1, pszRefillHelp)},
        {"keypoolrefill", "[]", "ok null"},
        {"help", "[\"walletlock\"]", "ok \"help: unknown command: walletlock\""},
        {"help", "[\"walletpassphrase\"]", "ok \"help: unknown command: walletpassphrase\""},
        {"help", "[\"encryptwallet\"]", "ok " + Quote(pszEncryptHelp)},
    });
    // None of the refused encryptwallet rows may have had an effect, including the empty
    // passphrase and the one with a NUL in it.
    EXPECT_FALSE(pwallet->IsEncrypted());
    EXPECT_EQ(pwallet->setKeyPool.size(), 4u);
    // The listing depends on the state: encryptwallet is offered only before encryption, and the
    // three commands that work on an encrypted wallet are left out until then.
    EXPECT_TRUE(Listed("encryptwallet <passphrase>"));
    EXPECT_TRUE(Listed("keypoolrefill"));
    EXPECT_FALSE(Listed("walletlock"));
    EXPECT_FALSE(Listed("walletpassphrase <passphrase> <timeout>"));
    EXPECT_FALSE(Listed("walletpassphrasechange <oldpassphrase> <newpassphrase>"));
}

// The listing is kept between calls: encrypting the wallet must change it.
TEST_F(RPCSecurityTest, HelpFollowsTheEncryption)
{
    // Asking for the listing before encrypting matters here. Without an earlier call there would
    // be no kept listing that could be out of date.
    ASSERT_TRUE(Listed("encryptwallet <passphrase>"));
    ASSERT_FALSE(Listed("walletlock"));
    Encrypt("help phrase");
    EXPECT_FALSE(Listed("encryptwallet <passphrase>"));
    EXPECT_TRUE(Listed("walletlock"));
}

TEST_F(RPCSecurityTest, EncryptedAndLockedWallet)
{
    Encrypt("first secret phrase");
    // For encryptwallet the state is checked before the parameters, as both rows give -15. For
    // walletpassphrase on this wallet the parameters are checked before the passphrase is tried.
    // Locking a wallet that is already locked succeeds.
    RunCases({
        {"encryptwallet", "[\"x\"]",
         RPCErrorText(-15, "Error: running with an encrypted wallet, but encryptwallet was called.")},
        {"encryptwallet", "[]",
         RPCErrorText(-15, "Error: running with an encrypted wallet, but encryptwallet was called.")},
        {"help", "[\"encryptwallet\"]", "ok \"help: unknown command: encryptwallet\""},
        {"help", "[\"keypoolrefill\"]", "ok " + Quote(std::string(pszRefillHelp) + pszSuffix)},
        {"keypoolrefill", "[]",
         RPCErrorText(-13, "Error: Please enter the wallet passphrase with walletpassphrase first.")},
        {"walletlock", "[1]", RPCErrorText(-1, pszLockHelp)},
        {"walletlock", "[]", "ok null"},
        {"walletpassphrase", "[\"x\"]", RPCErrorText(-1, pszUnlockHelp)},
        {"walletpassphrase", "[\"\",10]", RPCErrorText(-1, pszUnlockHelp)},
        {"walletpassphrase", "[\"wrong phrase\",10]", WrongPhrase()},
        {"walletpassphrase", "[\"first secret phrase\",\"10\"]",
         RPCErrorText(-1, "value is type str, expected int")},
        // Cut at the NUL it would open the wallet: taken whole it is refused.
        {"walletpassphrase", "[\"first secret phrase\\u0000tail\",10]", RPCErrorText(-1, pszUnlockHelp)},
        {"walletpassphrasechange", "[\"a\"]", RPCErrorText(-1, pszChangeHelp)},
        {"help", "[\"walletlock\"]", "ok " + Quote(pszLockHelp)},
    });
    EXPECT_TRUE(pwallet->NeedsUnlock());
    // A refused unlock must not leave a relock thread behind.
    EXPECT_EQ(nWalletUnlockThreads, 0);
    EXPECT_FALSE(Listed("encryptwallet <passphrase>"));
    EXPECT_TRUE(Listed("walletlock"));
    EXPECT_TRUE(Listed("walletpassphrase <passphrase> <timeout>"));
    EXPECT_TRUE(Listed("walletpassphrasechange <oldpassphrase> <newpassphrase>"));
    std::string strLog = ReadLog();
    // Searching for part of the passphrase also finds a log line that holds only a piece of it.
    EXPECT_EQ(strLog.find("secret phrase"), std::string::npos);
    EXPECT_EQ(strLog.find("wrong phrase"), std::string::npos);
}

TEST_F(RPCSecurityTest, UnlockDeadlineAndRelock)
{
    Encrypt("unlock phrase");
    // Taken before the call, so that the deadline must lie between this time plus 60000 ms and the
    // time after the wait plus 60000 ms.
    int64_t nBefore = GetUnixTimeMillis();
    EXPECT_EQ(Outcome("walletpassphrase", "[\"unlock phrase\",60]"), "ok null");
    // The reply may arrive before the relock thread has stored its deadline, so the test waits for
    // it to appear.
    ASSERT_TRUE(WaitFor([] { return Deadline() != 0; }));
    int64_t nDeadline = Deadline();
    EXPECT_GE(nDeadline, nBefore + 60000);
    EXPECT_LE(nDeadline, GetUnixTimeMillis() + 60000);
    EXPECT_FALSE(pwallet->NeedsUnlock());
    // The deadline is kept in milliseconds but reported in whole seconds, rounded down by the
    // integer division.
    EXPECT_EQ(FindJSONValue(Call("getinfo").GetObj(), "unlocked_until").GetInt64(), nDeadline / 1000);
    // The key pool is topped up while the keys are at hand.
    EXPECT_TRUE(WaitFor([this] {
        LOCK(pwallet->cs_wallet);
        return pwallet->setKeyPool.size() == 4;
    }));
    // A second unlock while the wallet is open is refused even with the right passphrase, and it
    // may not shorten the first deadline from 60 seconds to 5.
    EXPECT_EQ(Outcome("walletpassphrase", "[\"unlock phrase\",5]"),
              RPCErrorText(-17, "Error: Wallet is already unlocked."));
    EXPECT_EQ(Deadline(), nDeadline);
    EXPECT_EQ(Outcome("walletlock"), "ok null");
    EXPECT_TRUE(RelockedAtOnce());

    // No timeout, or a negative one, locks as soon as the relock thread runs.
    for (const char* pszTimeout : {"0", "-1", "-9223372036854775808"}) {
        EXPECT_EQ(Outcome("walletpassphrase", std::string("[\"unlock phrase\",") + pszTimeout + "]"),
                  "ok null");
        EXPECT_TRUE(RelockedAtOnce()) << pszTimeout;
    }

    // A timeout too large to add stays far off rather than wrapping round to the past.
    EXPECT_EQ(Outcome("walletpassphrase", "[\"unlock phrase\",9223372036854775807]"), "ok null");
    ASSERT_TRUE(WaitFor([] { return Deadline() != 0; }));
    // The deadline is held at the largest int64 instead of being computed, since that many seconds
    // times 1000 does not fit.
    EXPECT_EQ(Deadline(), INT64_MAX);
    // Gives the relock thread time to lock the wallet, had it taken the deadline for one in the
    // past.
    SleepMillis(300);
    EXPECT_FALSE(pwallet->NeedsUnlock());
    EXPECT_EQ(FindJSONValue(Call("getinfo").GetObj(), "unlocked_until").GetInt64(), INT64_MAX / 1000);
    EXPECT_EQ(Outcome("walletlock"), "ok null");
    EXPECT_TRUE(RelockedAtOnce());

    // A short unlock ends by itself, and what needs the keys is refused again.
    EXPECT_EQ(Outcome("walletpassphrase", "[\"unlock phrase\",1]"), "ok null");
    // This wait relies on the thread being counted before the command returns. Counted later, the
    // number could still be zero here and the checks below would run too early.
    EXPECT_TRUE(WaitFor([] { return nWalletUnlockThreads == 0; }));
    EXPECT_TRUE(pwallet->NeedsUnlock());
    EXPECT_EQ(Deadline(), 0);
    EXPECT_EQ(Outcome("keypoolrefill"),
              RPCErrorText(-13, "Error: Please enter the wallet passphrase with walletpassphrase first."));
    EXPECT_EQ(ReadLog().find("unlock phrase"), std::string::npos);
}

TEST_F(RPCSecurityTest, PassphraseChange)
{
    Encrypt("old-phrase-7341");
    // The rows build on each other: the three refused changes must leave the old passphrase valid,
    // or the fourth row would fail. After that the old one is wrong and the new one opens the
    // wallet, with a timeout of 0 so that it locks again.
    RunCases({
        {"walletpassphrasechange", "[\"bad-phrase-1\",\"new-phrase-9922\"]", WrongPhrase()},
        {"walletpassphrasechange", "[\"old-phrase-7341\",\"\"]", RPCErrorText(-1, pszChangeHelp)},
        {"walletpassphrasechange", "[\"old-phrase-7341\",\"new-phrase-9922\\u0000x\"]",
         RPCErrorText(-1, pszChangeHelp)},
        {"walletpassphrasechange", "[\"old-phrase-7341\",\"new-phrase-9922\"]", "ok null"},
        {"walletpassphrase", "[\"old-phrase-7341\",0]", WrongPhrase()},
        {"walletpassphrase", "[\"new-phrase-9922\",0]", "ok null"},
    });
    EXPECT_TRUE(RelockedAtOnce());
    std::string strLog = ReadLog();
    // The common beginnings are searched for, without the digits, so that a shortened passphrase
    // in the log is found too.
    for (const char* psz : {"old-phrase", "new-phrase", "bad-phrase"})
        EXPECT_EQ(strLog.find(psz), std::string::npos) << psz;
}

TEST_F(RPCSecurityTest, KeyPoolRefill)
{
    EXPECT_EQ(Outcome("keypoolrefill"), "ok null");
    EXPECT_EQ(pwallet->setKeyPool.size(), 4u);
    ResetArgs({"-keypool=0"});
    EXPECT_EQ(Outcome("keypoolrefill"), "ok null");
    // Without a file there is no pool to fill.
    ResetArgs({"-keypool=3"});
    std::unique_ptr<CWallet> pwalletMemory(new CWallet());
    // The commands work on pwalletMain, so swapping the pointer is enough. It has to be set back
    // before pwalletMemory is destroyed at the end of the test.
    pwalletMain = pwalletMemory.get();
    EXPECT_EQ(Outcome("keypoolrefill"), RPCErrorText(-4, "Error refreshing keypool."));
    pwalletMain = pwallet.get();
}

TEST_F(RPCSecurityTest, BackupIsMadeOrReportedAsFailed)
{
    namespace fs = boost::filesystem;
    fs::path pathBackups = pathTemp / "backups";
    fs::create_directories(pathBackups);
    const std::string strFailed = RPCErrorText(-4, "Error: Wallet backup failed!");
    // A directory gets a file named wallet.dat, a path with a file name is used as given, and a
    // missing parent directory is not created. Both destinations in pathData are refused, even
    // under a new file name.
    RunCases({
        {"backupwallet", "[]", RPCErrorText(-1, pszBackupHelp)},
        {"backupwallet", "[1]", RPCErrorText(-1, "value is type int, expected str")},
        {"backupwallet", "[" + Quote(pathBackups.string()) + "]", "ok null"},
        {"backupwallet", "[" + Quote((pathBackups / "named.dat").string()) + "]", "ok null"},
        {"backupwallet", "[" + Quote((pathTemp / "missing" / "x.dat").string()) + "]", strFailed},
        {"backupwallet", "[" + Quote(pathData.string()) + "]", strFailed},
        {"backupwallet", "[" + Quote((pathData / "copy.dat").string()) + "]", strFailed},
    });
    // The size is checked first because two empty files would also compare as equal.
    EXPECT_GT(fs::file_size(pathBackups / "wallet.dat"), 0u);
    EXPECT_EQ(ReadFile(pathBackups / "wallet.dat"), ReadFile(pathBackups / "named.dat"));
    EXPECT_FALSE(fs::exists(pathData / "copy.dat"));
}

TEST_F(RPCSecurityTest, PendingDeadlineMovesOnlyLater)
{
    Encrypt("deadline phrase");
    EXPECT_EQ(Outcome("walletpassphrase", "[\"deadline phrase\",60]"), "ok null");
    ASSERT_TRUE(WaitFor([] { return Deadline() != 0; }));
    int64_t nDeadline = Deadline();
    // Locked by another path than walletlock: the deadline stays pending.
    {
        // Holding the deadline's lock keeps the relock thread from acting on the deadline while
        // the keys are locked here.
        LOCK(cs_nWalletUnlockTime);
        pwallet->LockKeys();
    }
    // A shorter unlock leaves the pending deadline where it was; its thread ends at once.
    EXPECT_EQ(Outcome("walletpassphrase", "[\"deadline phrase\",1]"), "ok null");
    // Two threads exist for a moment, one for each unlock. The count returns to 1 when the second
    // finds a later deadline already pending and ends.
    EXPECT_TRUE(WaitFor([] { return nWalletUnlockThreads == 1; }));
    EXPECT_EQ(Deadline(), nDeadline);
    EXPECT_FALSE(pwallet->NeedsUnlock());
    {
        LOCK(cs_nWalletUnlockTime);
        pwallet->LockKeys();
    }
    // A longer one moves it later, and the first thread keeps waiting for it.
    EXPECT_EQ(Outcome("walletpassphrase", "[\"deadline phrase\",120]"), "ok null");
    EXPECT_TRUE(WaitFor([] { return nWalletUnlockThreads == 1; }));
    // The new deadline is 120 seconds from a later start against 60 from the earlier one, so it
    // lies at least 60000 ms further on; 59000 leaves a second to spare. TearDown then clears it
    // and so ends the thread still waiting.
    EXPECT_GE(Deadline(), nDeadline + 59000);
    EXPECT_FALSE(pwallet->NeedsUnlock());
}
