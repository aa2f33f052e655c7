/*
 * Exercises the process-wide signal hub through which core code reaches a user interface: whose
 * answer counts when several handlers are connected, what an emit does with no handler or a
 * throwing one, and what the console handlers print and log. It also covers use of the hub before
 * main, the shutdown request that sets a flag as well as raising a signal, and the termination
 * handlers that set flags. Connections, options, flags and signal dispositions outlive a single
 * test, so the fixture and the tests put them back.
 */
#include "util/ui_interface.h"
#include "compat/signals.h"
#include "util/datadir.h"
#include "util/debuglog.h"
#include "util/options.h"
#include "util/shutdown.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <boost/filesystem.hpp>
#include <boost/signals2.hpp>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// Goes signal by signal, so a signal added to the hub needs a line here too. For slots whose
// connection nobody kept, as with ConnectConsoleUIHandlers below, this is the way they are removed
// between tests.
void DisconnectAllHandlers()
{
    uiSignalHub.ShowMessageBox.disconnect_all_slots();
    uiSignalHub.ConfirmFee.disconnect_all_slots();
    uiSignalHub.NotifyURIReceived.disconnect_all_slots();
    uiSignalHub.NotifyInitProgress.disconnect_all_slots();
    uiSignalHub.RequestShutdown.disconnect_all_slots();
    uiSignalHub.TranslateText.disconnect_all_slots();
    uiSignalHub.NotifyChainChanged.disconnect_all_slots();
    uiSignalHub.NotifyConnectionCountChanged.disconnect_all_slots();
    uiSignalHub.NotifyAlertChanged.disconnect_all_slots();
}

// The hub is process-wide: every test starts and ends with no handler connected.
class UISignalHubTest : public testing::Test
{
protected:
    void SetUp() override { DisconnectAllHandlers(); }
    void TearDown() override { DisconnectAllHandlers(); }
};

/** A data directory for this process, removed at exit. The log keeps its file open once it has
 *  written, so every test of the process must point at the same directory. */
const boost::filesystem::path& ProcessDataDir()
{
    // Being a function-local static, the directory is created on the first call and later calls
    // return the same path.
    static struct STempDir
    {
        boost::filesystem::path path;
        // unique_path replaces each % with a random hex digit, so test processes running side by
        // side get different directories.
        STempDir()
            : path(boost::filesystem::temp_directory_path() /
                   boost::filesystem::unique_path("quillaret-ui-%%%%-%%%%-%%%%"))
        {
            boost::filesystem::create_directories(path);
        }
        ~STempDir()
        {
            // With an error_code remove_all reports failure instead of throwing; an exception
            // leaving this destructor would terminate the process.
            boost::system::error_code ec;
            boost::filesystem::remove_all(path, ec);
        }
    } tempDir;
    return tempDir.path;
}

/** Where the log writes: the process's own directory, unless some other code of this process
 *  already chose a data directory (the log file is then open there). */
class CLogLocation
{
public:
    CLogLocation()
    {
        // The option has to be in place before DataDirPath is asked below, since the directory is
        // cached; the destructor clears that cache after taking the option away.
        if (!HasArg("-datadir")) {
            fSetDataDir = true;
            ForceSetArg("-datadir", ProcessDataDir().string());
        }
        pathLog = DataDirPath(true) / "debug.log";
        // Earlier tests may have written to the same log, so its present length marks where the
        // new text begins.
        nSizeBefore = ReadLog().size();
    }
    ~CLogLocation()
    {
        // A directory chosen elsewhere is left alone: neither the option nor the cache is touched.
        if (!fSetDataDir) return;
        {
            LOCK(cs_mapOptions);
            mapOptions.erase("-datadir");
        }
        ClearDataDirCache();
    }
    /** What the log received since construction. */
    std::string NewText() const { return ReadLog().substr(nSizeBefore); }

private:
    std::string ReadLog() const
    {
        // A file that does not exist yet reads as an empty string, which gives a start mark of 0.
        // Binary mode keeps the length equal to the bytes on disk.
        std::ifstream file(pathLog.string(), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }
    bool fSetDataDir = false;
    boost::filesystem::path pathLog;
    size_t nSizeBefore = 0;
};

// Runs during static initialisation, before main and (the core library being linked after the
// tests) before the initialisers of the library's own files.
const int nHandlerCallsBeforeMain = [] {
    int nCalls = 0;
    // The slot refers to the local nCalls, so the connection must end with this lambda; one left
    // behind would write to a variable that is gone.
    boost::signals2::scoped_connection c = uiSignalHub.NotifyChainChanged.connect([&] { nCalls++; });
    uiSignalHub.NotifyChainChanged();
    return nCalls;
}();

}  // namespace

TEST(UISignalHubStaticTest, UsableBeforeMain)
{
    EXPECT_EQ(nHandlerCallsBeforeMain, 1);
}

TEST_F(UISignalHubTest, TranslationFallsBackAndLastHandlerWins)
{
    EXPECT_EQ(_("Done loading"), "Done loading");
    // With no slot the signal returns an empty optional, which lets _() tell "no translator" from
    // a translation and return its argument.
    EXPECT_FALSE(uiSignalHub.TranslateText("Done loading"));

    std::vector<std::string> vSeen;
    boost::signals2::scoped_connection c1 = uiSignalHub.TranslateText.connect([&](const char* psz) {
        vSeen.push_back(std::string("first:") + psz);
        return std::string("Chargement terminé");
    });
    boost::signals2::scoped_connection c2 = uiSignalHub.TranslateText.connect([&](const char* psz) {
        vSeen.push_back(std::string("second:") + psz);
        return std::string("Laden voltooid");
    });
    // Both slots run, in the order they were connected, and the result of the last one is
    // returned.
    EXPECT_EQ(_("Done loading"), "Laden voltooid");
    EXPECT_EQ(vSeen, (std::vector<std::string>{"first:Done loading", "second:Done loading"}));

    // The first translator is now also the last one, so its answer comes through.
    c2.disconnect();
    EXPECT_EQ(_("Done loading"), "Chargement terminé");
}

TEST_F(UISignalHubTest, ConfirmFeeTakesTheLastAnswerAndNeedsAHandler)
{
    // This signal returns a plain bool and has no value for "nobody answered", so an emit without
    // slots throws. Code that asks for a fee needs a handler connected first.
    EXPECT_THROW(uiSignalHub.ConfirmFee(10000, "Sending..."), boost::signals2::no_slots_error);

    std::vector<int64_t> vFees;
    boost::signals2::scoped_connection cYes =
        uiSignalHub.ConfirmFee.connect([&](int64_t nFee, const std::string&) {
            vFees.push_back(nFee);
            return true;
        });
    boost::signals2::scoped_connection cNo =
        uiSignalHub.ConfirmFee.connect([&](int64_t nFee, const std::string&) {
            vFees.push_back(nFee);
            return false;
        });
    // The earlier yes is heard but overruled: true followed by false gives false, and vFees shows
    // that both were asked.
    EXPECT_FALSE(uiSignalHub.ConfirmFee(10000, "Sending..."));
    EXPECT_EQ(vFees, (std::vector<int64_t>{10000, 10000}));
}

TEST_F(UISignalHubTest, HandlerExceptionStopsTheEmit)
{
    int nLaterCalls = 0;
    boost::signals2::scoped_connection c1 =
        uiSignalHub.NotifyConnectionCountChanged.connect([](int) { throw std::runtime_error("view gone"); });
    boost::signals2::scoped_connection c2 =
        uiSignalHub.NotifyConnectionCountChanged.connect([&](int) { nLaterCalls++; });
    // The exception leaves the emit at once and reaches the caller, so slots connected behind the
    // throwing one miss the event.
    EXPECT_THROW(uiSignalHub.NotifyConnectionCountChanged(8), std::runtime_error);
    EXPECT_EQ(nLaterCalls, 0);
}

TEST_F(UISignalHubTest, DisconnectedHandlersAreNotCalled)
{
    int nCalls = 0;
    boost::signals2::connection c1 = uiSignalHub.NotifyChainChanged.connect([&] { nCalls++; });
    boost::signals2::connection c2 = uiSignalHub.NotifyChainChanged.connect([&] { nCalls++; });
    uiSignalHub.NotifyChainChanged();
    EXPECT_EQ(nCalls, 2);
    // These connections are not scoped, so without the explicit calls the slots would stay
    // connected when the test body ends.
    c1.disconnect();
    c2.disconnect();
    uiSignalHub.NotifyChainChanged();
    EXPECT_EQ(nCalls, 2);
    EXPECT_EQ(uiSignalHub.NotifyChainChanged.num_slots(), 0u);
}

TEST_F(UISignalHubTest, AlertNotificationCarriesHashAndKind)
{
    uint256 hashSeen;
    // Starts at a kind other than the one sent, so the check below cannot pass unless the handler
    // has run.
    ChangeType nSeen = CT_UPDATED;
    boost::signals2::scoped_connection c =
        uiSignalHub.NotifyAlertChanged.connect([&](const uint256& hash, ChangeType nChange) {
            hashSeen = hash;
            nSeen = nChange;
        });
    uint256 hashAlert(0x1234);
    uiSignalHub.NotifyAlertChanged(hashAlert, CT_DELETED);
    EXPECT_EQ(hashSeen, hashAlert);
    EXPECT_EQ(nSeen, CT_DELETED);
    // The numbers themselves are pinned: reordering the enum fails here although code that uses
    // the names would still compile.
    EXPECT_EQ(CT_NEW, 0);
    EXPECT_EQ(CT_DELETED, 2);
    EXPECT_EQ(MBS_OK | MBS_WARNING | MBS_MODAL, 0x40104);
}

TEST_F(UISignalHubTest, ConsoleHandlersWriteTheLineAndPayEveryFee)
{
    // Constructed before anything is logged, so that the log opens in the directory chosen here
    // and the start mark lies ahead of the line under test.
    CLogLocation log;
    ConnectConsoleUIHandlers();

    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    uiSignalHub.ShowMessageBox("Warning: Disk space is low", "Quillaret", MBS_OK | MBS_WARNING | MBS_MODAL);
    // Both captures end before the first comparison, so a failure message goes to the real output.
    std::string strErr = testing::internal::GetCapturedStderr();
    std::string strOut = testing::internal::GetCapturedStdout();
    EXPECT_EQ(strErr, "Quillaret: Warning: Disk space is low\n");
    EXPECT_EQ(strOut, "");
    EXPECT_EQ(log.NewText(), "Quillaret: Warning: Disk space is low\n");

    // A failure inside the loop prints into this capture and therefore shows up again in the
    // stdout comparison after it.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    for (int64_t nFee : {int64_t(0), int64_t(1), int64_t(100000000), INT64_MAX})
        EXPECT_TRUE(uiSignalHub.ConfirmFee(nFee, "Sending...")) << nFee;
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    // NewText counts from construction, so the one line from above must still be all of it; a
    // logged fee question would make it longer.
    EXPECT_EQ(log.NewText(), "Quillaret: Warning: Disk space is low\n");
}

TEST_F(UISignalHubTest, QueueShutdownRequestSetsTheFlagAndRaisesTheSignal)
{
    fShutdownRequested = false;
    int nRequests = 0;
    boost::signals2::scoped_connection c = uiSignalHub.RequestShutdown.connect([&] { nRequests++; });
    QueueShutdownRequest();
    EXPECT_TRUE(fShutdownRequested);
    EXPECT_EQ(nRequests, 1);
    // The second request is not swallowed because the flag is already set: the signal is raised
    // again and the count goes to 2.
    QueueShutdownRequest();  // repeats are expected while the request is pending
    EXPECT_EQ(nRequests, 2);
    // Asking for a shutdown is kept apart from carrying it out, which has its own flag.
    EXPECT_FALSE(fShuttingDown);
    // Cleared by hand because the flag is process-wide and would look like a pending request to
    // whatever runs next.
    fShutdownRequested = false;
}

// Handlers are process-wide: the old dispositions are put back so that an interrupt still ends
// the rest of the test run.
TEST(TerminationHandlersTest, SignalsSetTheFlags)
{
    const int vSignals[] = {SIGTERM, SIGINT, SIGHUP, SIGPIPE};
    struct sigaction vOld[4];
    // A null new action makes sigaction only report the current one. This has to come before the
    // install, or the new handlers would be saved as the old ones.
    for (int i = 0; i < 4; i++)
        sigaction(vSignals[i], nullptr, &vOld[i]);

    InstallTerminationHandlers(&fShutdownRequested, &fReopenLogFile);
    const struct
    {
        int nSignal;
        bool fShutdown, fReopen;
    } vCases[] = {
        {SIGTERM, true, false},
        {SIGINT, true, false},
        {SIGHUP, false, true},
        {SIGPIPE, false, false},  // ignored: the process lives on
    };
    for (const auto& c : vCases) {
        // The checks need a clean start per row: a flag left set by SIGTERM would let SIGINT pass
        // without its handler doing anything.
        fShutdownRequested = false;
        fReopenLogFile = false;
        raise(c.nSignal);  // the handler has run when raise returns
        EXPECT_EQ(fShutdownRequested.load(), c.fShutdown) << c.nSignal;
        EXPECT_EQ(fReopenLogFile.load(), c.fReopen) << c.nSignal;
    }
    fShutdownRequested = false;
    fReopenLogFile = false;

    // The checks above are EXPECT, so a failing row still gets here; an ASSERT would return with
    // the new handlers in place.
    for (int i = 0; i < 4; i++)
        sigaction(vSignals[i], &vOld[i], nullptr);
}
