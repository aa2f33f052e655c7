// The mining page: the external miner's command line (argument order, the server's scheme, the
// program beside our executable, no password in the echo), the classification of its output
// lines into list entries, counters and the speed, a real child process started and stopped,
// a missing program, and solo mining through the client model.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTemporaryDir>

#include "gui/clientmodel.h"
#include "gui/miningpage.h"
#include "gui_test_util.h"
#include "net/net.h"
#include "rpc/miner.h"

namespace {

// One page over one client model, both built anew for each test, so counters, entries and field
// values never carry over. The model is declared first and so is destroyed last: the page is
// handed its address and must not outlive it.
class MiningPageTest : public testing::Test
{
protected:
    ClientModel clientModel{nullptr};
    MiningPage page;

    void SetUp() override { page.setModel(&clientModel); }
    template <typename T>
    T* W(const char* name)
    {
        // The object names are the only tie to the page's widgets, so a name changed there must be
        // changed here too. An unknown name, or one of another widget type, records a failure and
        // returns null, which the callers use at once.
        T* w = page.findChild<T*>(name);
        EXPECT_NE(w, nullptr) << name;
        return w;
    }
    QStringList Entries()
    {
        // A copy of the texts from top to bottom; it does not follow the list, so tests take it
        // again after more output.
        QStringList list;
        QListWidget* w = W<QListWidget>("list");
        for (int i = 0; i < w->count(); i++)
            list << w->item(i)->text();
        return list;
    }
    void FillPool(const QString& server)
    {
        // Index 1 is the pool type, under which the server, port and login fields are in use. The
        // values set here come back in the expected argument lists: 4 threads, scantime 5, port
        // 9332 and "worker:s3cret".
        W<QComboBox>("typeBox")->setCurrentIndex(1);
        W<QSpinBox>("threadsBox")->setValue(4);
        W<QSpinBox>("scantimeBox")->setValue(5);
        W<QLineEdit>("serverLine")->setText(server);
        W<QLineEdit>("portLine")->setText("9332");
        W<QLineEdit>("usernameLine")->setText("worker");
        W<QLineEdit>("passwordLine")->setText("s3cret");
    }
    /** Turns the event loop until the condition holds or 10 s passed. */
    static bool WaitFor(const std::function<bool()>& cond)
    {
        // A child's output and its exit are delivered by the event loop, so a plain sleep would
        // wait in vain. Each turn handles events for up to 20 ms. The condition is evaluated once
        // more at the end, so the result is its latest state even after a timeout.
        QElapsedTimer timer;
        timer.start();
        while (!cond() && timer.elapsed() < 10000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        return cond();
    }
};

}  // namespace

TEST_F(MiningPageTest, TheCommandLineKeepsItsOrderAndTheServersScheme)
{
    FillPool("pool.example.org");
    EXPECT_EQ(page.minerArguments(),
              (QStringList{"--algo", "scrypt", "--scantime", "5", "--url", "http://pool.example.org:9332",
                           "--userpass", "worker:s3cret", "--threads", "4", "--retries", "-1", "-P"}));

    const struct
    {
        const char* pszServer;
        const char* pszUrl;
    } vCases[] = {
        {"127.0.0.1", "http://127.0.0.1:9332"},         {"http://pool", "http://pool:9332"},
        {"https://pool", "https://pool:9332"},          {"stratum+tcp://pool", "stratum+tcp://pool:9332"},
        {"pool/http://x", "http://pool/http://x:9332"}, {"", "http://:9332"},
    };
    for (const auto& c : vCases)
        EXPECT_EQ(MiningPage::poolUrl(c.pszServer, "9332"), c.pszUrl) << c.pszServer;

    // Beside our own executable, whatever the current directory holds.
    EXPECT_EQ(MiningPage::defaultMinerProgram(), QCoreApplication::applicationDirPath() + "/minerd");
    EXPECT_TRUE(QDir::isAbsolutePath(MiningPage::defaultMinerProgram()));

    // The echo names the user, never the password.
    const QString echo = page.minerCommandEcho();
    // In the arguments the pair is "worker:s3cret"; in the echo the colon stays and a blank
    // follows directly. Matching on into "--threads 4" proves that nothing stands between them.
    EXPECT_TRUE(echo.contains("--userpass worker: --threads 4")) << echo.toStdString();
    EXPECT_FALSE(echo.contains("s3cret"));
}

TEST_F(MiningPageTest, OutputLinesBecomeEntriesCountersAndSpeed)
{
    FillPool("pool");
    W<QPushButton>("startButton")->click();  // the program is missing: only the counters start
    ASSERT_FALSE(page.isMiningActive());
    // The failed start has left entries of its own; without this the exact list compared below
    // would contain them.
    W<QListWidget>("list")->clear();

    page.processOutput("[2026-12-27 10:11:12] thread 3: 4096 hashes, 3.45 khash/s\n");
    EXPECT_EQ(page.reportedThreadSpeeds().value(3), 3.45);
    // One of four threads has reported, so the total is an estimate marked with "~": 3.45 * 4 =
    // 13.8.
    EXPECT_EQ(W<QLabel>("mineSpeedLabel")->text(), "Speed: ~13.8 khash/sec - 4 thread(s)");
    page.processOutput(
        "[2026-12-27 10:11:13] thread 12: 4096 hashes, 1.5 khash/s\n"
        "[2026-12-27 10:11:13] thread 0: 4096 hashes, 1 khash/s\n"
        "[2026-12-27 10:11:13] thread 1: 4096 hashes, 2.05 khash/s\n");
    // Speeds are kept by the thread number in the line, in numeric order. Number 12 is accepted
    // although only 4 threads are set.
    EXPECT_EQ(page.reportedThreadSpeeds().keys(), (QList<int>{0, 1, 3, 12}));
    // Four reports for four threads make the total exact, so the "~" goes: 1 + 2.05 + 3.45 + 1.5 =
    // 8.
    EXPECT_EQ(W<QLabel>("mineSpeedLabel")->text(), "Speed: 8 khash/sec - 4 thread(s)");
    EXPECT_TRUE(Entries().isEmpty());

    page.processOutput(
        "[2026-12-27 10:12:01] accepted: 1/1 (100.00%), 8.00 khash/s (yay!!!)\n"
        "[2026-12-27 10:12:02] accepted: 1/2 (50.00%), 8.00 khash/s (booooo)\n"
        "[2026-12-27 10:12:03] JSON protocol (yay!!!)\n"
        "[2026-12-27 10:12:03] HTTP hdr (yay!!!)\n"
        "not bracketed (yay!!!)\n"
        "[2026-12-27 10:12:04] nothing of interest\n"
        "[2026-12-27 10:12:05] LONGPOLL detected new block\n"
        "[2026-12-27 10:12:06] accepted: 2/3 (66.67%), 8.00 khash/s (yay!!!)\n");
    // Eight lines give four entries. The ending decides a share's fate, so "accepted: 1/2 ...
    // (booooo)" is a rejected one. The JSON and HTTP protocol lines are dropped despite their
    // "(yay!!!)", as are the line without a bracketed time and the one that matches nothing. The
    // entry's time is cut from the line's own stamp.
    EXPECT_EQ(Entries(),
              (QStringList{"[10:12:01] - Share accepted", "[10:12:02] - Share rejected",
                           "[10:12:05] - LONGPOLL detected a new block", "[10:12:06] - Share accepted"}));
    EXPECT_EQ(page.acceptedShareCount(), 2);
    EXPECT_EQ(page.rejectedShareCount(), 1);
    // The figures in brackets cover the time since the LONGPOLL line: one share was accepted after
    // it and none rejected, while the totals 2 and 1 go on counting across it.
    EXPECT_EQ(W<QLabel>("shareCount")->text(), "Accepted: 2 (1) - Rejected: 1 (0)");

    // Failures read "now"; with debug logging every considered line comes first, trimmed.
    W<QCheckBox>("debugCheckBox")->setChecked(true);
    W<QListWidget>("list")->clear();
    page.processOutput(
        "[2026-12-27 10:13:00] HTTP request failed: refused  \n"
        "[2026-12-27 10:13:01] JSON-RPC call failed\n");
    const QStringList entries = Entries();
    // Two lines make four entries, each raw line followed by its message. The messages carry the
    // current time, which a test cannot know, so only their endings are compared.
    ASSERT_EQ(entries.size(), 4);
    EXPECT_EQ(entries[0], "[2026-12-27 10:13:00] HTTP request failed: refused");
    EXPECT_TRUE(entries[1].endsWith("] - Couldn't connect. Please check pool server and port."));
    EXPECT_FALSE(entries[1].startsWith("[10:13:00]"));
    EXPECT_TRUE(entries[3].endsWith("] - Couldn't communicate with server. Retrying in 30 seconds."));
}

TEST_F(MiningPageTest, AMissingProgramLeavesThePageStopped)
{
    FillPool("pool");
    QTemporaryDir dir;
    // The folder is empty, so the start fails whether or not a miner lies beside the test
    // executable.
    page.setMinerProgram(dir.filePath("minerd"));
    W<QPushButton>("startButton")->click();
    // The failure is already known when click() returns; no event loop turn is needed in between.
    EXPECT_FALSE(page.isMiningActive());
    EXPECT_EQ(W<QPushButton>("startButton")->text(), "Start Mining");
    EXPECT_TRUE(
        Entries().last().endsWith("] - Miner failed to start. Make sure you have the minerd executable and "
                                  "libraries in the same directory "
                                  "as Quillaret-Qt."));
}

TEST_F(MiningPageTest, APoolRunStartsTheProgramReadsItAndStopsIt)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString program = dir.filePath("minerd");
    const QString argsFile = dir.filePath("args");
    {
        // The inner scope closes the file before it is run: that flushes the script to disk, and
        // Linux refuses to execute a file still open for writing.
        QFile f(program);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // The script notes its arguments one a line, then prints a speed on standard output and a
        // share on standard error, so both channels are covered. "exec" turns the shell itself
        // into the sleep, so stopping the started process leaves no child behind. The 30 s exceed
        // the 10 s of WaitFor(), so an exit seen in time comes from the stop.
        f.write(
            ("#!/bin/sh\n"
             "for a in \"$@\"; do echo \"$a\"; done > '" +
             argsFile.toUtf8() +
             "'\n"
             "echo '[2026-12-27 10:00:01] thread 0: 100 hashes, 2.5 khash/s'\n"
             "echo '[2026-12-27 10:00:02] accepted: 1/1 (100.00%), 2.50 khash/s (yay!!!)' >&2\n"
             "exec sleep 30\n"));
        f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    FillPool("127.0.0.1");
    W<QSpinBox>("threadsBox")->setValue(1);
    W<QCheckBox>("debugCheckBox")->setChecked(true);
    page.setMinerProgram(program);
    W<QPushButton>("startButton")->click();
    ASSERT_TRUE(page.isMiningActive());
    EXPECT_EQ(W<QPushButton>("startButton")->text(), "Stop Mining");
    // The settings are locked for the length of the run; only the debug box stays usable.
    EXPECT_FALSE(W<QLineEdit>("passwordLine")->isEnabled());
    EXPECT_TRUE(W<QCheckBox>("debugCheckBox")->isEnabled());
    EXPECT_EQ(clientModel.getMiningServer(), "127.0.0.1");
    EXPECT_EQ(clientModel.getMiningPassword(), "s3cret");

    // The share line is the script's last output. Once it has been counted, the arguments file,
    // written before it, is complete and can be read below.
    ASSERT_TRUE(WaitFor([&] { return page.acceptedShareCount() == 1; }));
    EXPECT_EQ(W<QLabel>("mineSpeedLabel")->text(), "Speed: 2.5 khash/sec - 1 thread(s)");
    EXPECT_EQ(clientModel.miningType(), ClientModel::PoolMining);
    EXPECT_TRUE(clientModel.getMining());
    {
        QFile f(argsFile);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        // The program itself does receive the password. Skipping empty parts drops the piece
        // behind the final line break.
        EXPECT_EQ(QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts),
                  (QStringList{"--algo", "scrypt", "--scantime", "5", "--url", "http://127.0.0.1:9332",
                               "--userpass", "worker:s3cret", "--threads", "1", "--retries", "-1", "-P"}));
    }
    const QStringList started = Entries();
    // Debug logging puts the command echo first and the start message second; entries for the
    // program's output may follow, hence no exact size.
    ASSERT_GE(started.size(), 2);
    EXPECT_EQ(started[0], program +
                              " --algo scrypt --scantime 5 --url http://127.0.0.1:9332 --userpass worker: "
                              "--threads 1 --retries -1 -P");
    EXPECT_TRUE(started[1].endsWith("] - Miner started. You might not see any output for a few minutes."));
    for (const QString& entry : started)
        EXPECT_FALSE(entry.contains("s3cret"));

    W<QPushButton>("startButton")->click();
    // Stopping is not finished when click() returns: the page stays active until the event loop
    // reports the child's exit.
    ASSERT_TRUE(WaitFor([&] { return !page.isMiningActive(); }));
    // A run ends with its closing message and then an empty entry that sets it apart from the next
    // run, so the message is the last but one.
    EXPECT_TRUE(Entries()[Entries().size() - 2].endsWith("] - Miner exited."));
    EXPECT_EQ(Entries().last(), "");
    EXPECT_EQ(W<QPushButton>("startButton")->text(), "Start Mining");
    EXPECT_TRUE(W<QLineEdit>("passwordLine")->isEnabled());
    EXPECT_FALSE(clientModel.getMining());
}

TEST_F(MiningPageTest, SoloMiningGoesThroughTheClientModel)
{
    // Index 1 and back to 0 disables the pool fields.
    W<QComboBox>("typeBox")->setCurrentIndex(1);
    // A combo box signals only a real change of index, so going to 1 first makes sure that this
    // step is one.
    W<QComboBox>("typeBox")->setCurrentIndex(0);
    EXPECT_FALSE(W<QLineEdit>("serverLine")->isEnabled());
    W<QSpinBox>("threadsBox")->setValue(2);

    W<QPushButton>("startButton")->click();
    EXPECT_TRUE(page.isMiningActive());
    EXPECT_TRUE(clientModel.getMining());
    EXPECT_EQ(clientModel.miningType(), ClientModel::SoloMining);
    EXPECT_EQ(clientModel.getMiningThreads(), 2);
    EXPECT_FALSE(W<QSpinBox>("threadsBox")->isEnabled());
    // No peer: the threads wait and hash nothing, and the page and the status say so.
    EXPECT_TRUE(Entries().last().endsWith("] - Solo mining is waiting for a peer before mining."))
        << Entries().last().toStdString();
    EXPECT_EQ(clientModel.getMinerWait(), static_cast<int>(MinerWait::Peer));

    // A peer, but no chain yet: now the block download is waited for.
    QSignalSpy spyMining(&clientModel, &ClientModel::miningChanged);
    // The peer has no socket and is never connected; its presence in vNodes is what ends the wait
    // for a peer.
    CPeerNode peer(INVALID_SOCKET, CPeerAddress(CService("192.0.2.1", 12377)), "", false);
    {
        LOCK(cs_vNodes);
        vNodes.push_back(&peer);
    }
    // Called by hand, so the test need not wait for a timer to notice the new peer. cs_vNodes is
    // held only around the two changes of the list.
    clientModel.updateTimer();
    {
        LOCK(cs_vNodes);
        // vNodes holds the bare address of a local object, so it has to be emptied before the test
        // returns.
        vNodes.clear();
    }
    EXPECT_TRUE(
        Entries().last().endsWith("] - Solo mining is waiting for the block download to end before mining."))
        << Entries().last().toStdString();
    // A new reason for waiting is enough to emit miningChanged, once, and with false although the
    // solo run goes on until the next click.
    ASSERT_EQ(spyMining.count(), 1);
    EXPECT_FALSE(spyMining[0].at(0).toBool());

    W<QPushButton>("startButton")->click();
    EXPECT_FALSE(page.isMiningActive());
    EXPECT_FALSE(clientModel.getMining());
    // The whole run in order: waiting for a peer, waiting for the block download, stopped, and the
    // empty closing entry.
    EXPECT_EQ(Entries().size(), 4);
    EXPECT_TRUE(Entries()[2].endsWith("] - Solo mining stopped."));
    EXPECT_EQ(Entries()[3], "");
    // Stopping re-enables every field, whatever the type.
    EXPECT_TRUE(W<QLineEdit>("serverLine")->isEnabled());
}
