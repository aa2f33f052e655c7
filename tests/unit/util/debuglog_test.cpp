/*
 * Checks where log text ends up and in what form: the data directory's debug.log, written at once
 * or through a buffer, or the console, along with exception reports and the trimming of a large
 * log. A test sets the global flags, calls WriteDebugLog and compares the whole file with the
 * expected text. The flags, the mock time and the open log outlive a test, so TearDown resets them
 * before the directory is removed. With buffering on, text may still be in memory, so a test has
 * to flush, wait, reopen or switch buffering off before it reads the file.
 */
#include "util/debuglog.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <boost/filesystem.hpp>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "test_util.h"
#include "util/datadir.h"
#include "util/options.h"
#include "util/timedata.h"

namespace quillaret_test {
// Declared outside the unnamed namespace so that its qualified name, which the exception report
// prints, is a plain fixed text that a test can compare.
class CCustomFailure : public std::runtime_error
{
public:
    CCustomFailure() : std::runtime_error("custom") {}
};
}  // namespace quillaret_test

namespace {

namespace fs = boost::filesystem;

// A missing file reads as empty; the polling loop for the buffered log counts on this while the
// file may not be there yet.
std::string ReadFile(const fs::path& path)
{
    std::ifstream stream(path, std::ios::binary);
    std::ostringstream ss;
    ss << stream.rdbuf();
    return ss.str();
}

// The log of a fresh data directory; every flag back to its default afterwards.
class DebugLogTest : public ::testing::Test
{
protected:
    fs::path pathDir;
    fs::path pathLog;

    void SetUp() override
    {
        pathDir = fs::temp_directory_path() / fs::unique_path("quillaret-debuglog-%%%%-%%%%-%%%%");
        fs::create_directories(pathDir);
        pathLog = pathDir / "debug.log";
        UseDataDir({"-datadir=" + pathDir.string()});
    }
    void TearDown() override
    {
        // Buffering ends while the directory still exists, so no text is left waiting for a file
        // that is about to go.
        SetDebugLogBuffered(false);
        fLogToConsole = fLogToDebugger = fLogLineTimes = false;
        fReopenLogFile = false;
        SetMockUnixTime(0);
        // Without this the cached directory and the open log would still point into the tree
        // removed on the next line.
        UseDataDir({});
        fs::remove_all(pathDir);
    }
    void UseDataDir(const std::vector<std::string>& vArgs)
    {
        CloseDebugLog();
        ClearDataDirCache();
        ParseTestArgs(vArgs);
    }
};

TEST_F(DebugLogTest, TimeStampsFollowTheFormatsLastCharacter)
{
    fLogLineTimes = true;
    SetMockUnixTime(1700000000);  // 2023-11-14 22:13:20 UTC
    // The result counts the caller's text alone: "part one, " is 10 characters, and the 18
    // characters of the stamp before it are left out.
    EXPECT_EQ(WriteDebugLog("part one, "), 10);
    // The line is still open, so this text gets no stamp; its format ends in a newline, so the
    // following text does.
    WriteDebugLog("part %s\n", "two");
    WriteDebugLog("%s", "text ending in a newline\n");  // the format ends in "s": no new line
    WriteDebugLog("tail\n");
    const char* pszEmpty = "";
    // An empty format the caller did not write as a literal: the case the check warns of is the one tested.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-security"
    EXPECT_EQ(WriteDebugLog(pszEmpty), 0);  // no stamp of its own: the next text is still stamped once
#pragma GCC diagnostic pop
    WriteDebugLog("%s", "");                // stamped, and the format leaves the line open
    WriteDebugLog("next\n");
    EXPECT_EQ(ReadFile(pathLog),
              "11/14/23 22:13:20 part one, part two\n"
              "11/14/23 22:13:20 text ending in a newline\n"
              "tail\n"
              "11/14/23 22:13:20 next\n");
}

TEST_F(DebugLogTest, LogFailureAlwaysFailsAndEndsTheLine)
{
    EXPECT_FALSE(LogFailure("CTransaction::CheckTransaction() : vin empty"));
    // 1 << 40 needs more than 32 bits, so a number cut on its way through the variable arguments
    // would not print as 1099511627776.
    EXPECT_FALSE(LogFailure("%s() : %" PRId64 " %s", "F", int64_t{1} << 40, "x"));
    EXPECT_EQ(ReadFile(pathLog),
              "ERROR: CTransaction::CheckTransaction() : vin empty\n"
              "ERROR: F() : 1099511627776 x\n");
}

TEST_F(DebugLogTest, ConsoleRouteWritesNoFileAndNoTimeStamps)
{
    fLogToConsole = true;
    fLogLineTimes = true;
    fLogToDebugger = true;  // does nothing on this platform, but must not disturb the route
    ::testing::internal::CaptureStdout();
    // "to the console" and its newline make 15 characters, counted after the format is expanded.
    EXPECT_EQ(WriteDebugLog("to the %s\n", "console"), 15);
    WriteDebugLog("unfinished");
    std::string strOut = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(strOut, "to the console\nunfinished");
    EXPECT_FALSE(fs::exists(pathLog));
}

// Standard output is a file here, block-buffered as under a pipe or a service manager: each text
// must be in the file as soon as it is logged, a line's beginning too.
TEST_F(DebugLogTest, ConsoleTextsAreWrittenOutAsLogged)
{
    const fs::path pathOut = pathDir / "stdout";
    // Whatever is already buffered must go to the real output now, or it would land in the file
    // once the descriptor is switched.
    std::fflush(stdout);
    const int fdSaved = dup(STDOUT_FILENO);
    const int fdOut = open(pathOut.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fdSaved, 0);
    ASSERT_GE(fdOut, 0);
    dup2(fdOut, STDOUT_FILENO);
    close(fdOut);
    fLogToConsole = true;
    WriteDebugLog("Done loading\n");
    WriteDebugLog("half a line");
    // Read before the fflush below, because the point is that the logger has already pushed both
    // texts out by itself.
    const std::string strOut = ReadFile(pathOut);
    std::fflush(stdout);
    // The real output is back before the comparison, so a failure message goes there and not into
    // the file.
    dup2(fdSaved, STDOUT_FILENO);
    close(fdSaved);
    EXPECT_EQ(strOut, "Done loading\nhalf a line");
}

TEST_F(DebugLogTest, BufferedFileKeepsEveryLineInItsOrder)
{
    SetDebugLogBuffered(true);
    fLogLineTimes = true;
    SetMockUnixTime(1700000000);
    const int nThreads = 8, nLines = 2000;
    std::vector<std::thread> vThreads;
    for (int t = 0; t < nThreads; t++)
        vThreads.emplace_back([t] {
            for (int n = 0; n < nLines; n++)
                WriteDebugLog("thread %d line %d\n", t, n);
        });
    // Every text has been handed over once the threads are joined, so the single flush that
    // follows covers all 16000 lines.
    for (std::thread& thread : vThreads)
        thread.join();
    FlushDebugLog();

    std::istringstream lines(ReadFile(pathLog));
    // vNext[t] is the next line number expected from thread t. Threads may interleave in any way,
    // but each one's numbers must rise by one with no gap or repeat.
    std::vector<int> vNext(nThreads, 0);
    std::string strLine;
    int nRead = 0;
    while (std::getline(lines, strLine)) {
        int t = -1, n = -1;
        // A result of 2 means that the stamp matched and both numbers were read, so a line without
        // a stamp or broken by another thread's text fails here.
        ASSERT_EQ(std::sscanf(strLine.c_str(), "11/14/23 22:13:20 thread %d line %d", &t, &n), 2) << strLine;
        ASSERT_TRUE(t >= 0 && t < nThreads);
        ASSERT_EQ(n, vNext[t]) << "thread " << t;
        vNext[t]++;
        nRead++;
    }
    // Lines missing from the end of a thread's output break no order, so only the total of 8 *
    // 2000 reveals them.
    EXPECT_EQ(nRead, nThreads * nLines);
}

TEST_F(DebugLogTest, BufferedFileIsWrittenOutWithoutAFlush)
{
    SetDebugLogBuffered(true);
    WriteDebugLog("soon on disk\n");
    // The writer's thread writes the buffer out within milliseconds; a generous bound for a busy machine.
    std::string strLog;
    // Waits at most 200 * 50 ms, about ten seconds, and stops as soon as the file holds anything.
    for (int i = 0; i < 200 && strLog.empty(); i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        strLog = ReadFile(pathLog);
    }
    EXPECT_EQ(strLog, "soon on disk\n");
}

TEST_F(DebugLogTest, BufferedReopenWritesOutTheRotatedFileFirst)
{
    SetDebugLogBuffered(true);
    WriteDebugLog("first\n");
    fs::rename(pathLog, pathDir / "debug.log.1");
    WriteDebugLog("still old\n");
    // The flag is acted on by the next write. Text buffered until then belongs to the renamed file
    // and has to reach it before the handle changes.
    fReopenLogFile = true;
    WriteDebugLog("second\n");
    // There is no flush before this check: the reopen itself must have written the old text out.
    EXPECT_EQ(ReadFile(pathDir / "debug.log.1"), "first\nstill old\n");
    FlushDebugLog();
    EXPECT_EQ(ReadFile(pathLog), "second\n");
    // Back to writing at once: what was buffered goes first.
    WriteDebugLog("third\n");
    SetDebugLogBuffered(false);
    WriteDebugLog("fourth\n");
    EXPECT_EQ(ReadFile(pathLog), "second\nthird\nfourth\n");
}

TEST_F(DebugLogTest, MissingDataDirectoryWritesNothing)
{
    fs::path pathCwd = fs::current_path();
    // If the log were opened with an empty directory path it would be made in the current
    // directory; moving there puts such a file where the check below looks.
    fs::current_path(pathDir);
    UseDataDir({"-datadir=" + (pathDir / "missing").string()});
    EXPECT_EQ(WriteDebugLog("lost\n"), 0);
    EXPECT_FALSE(fs::exists(pathDir / "debug.log"));  // not beside the missing directory either
    EXPECT_FALSE(fs::exists(pathDir / "missing"));
    // The current directory must not be the one that TearDown removes.
    fs::current_path(pathCwd);
}

TEST_F(DebugLogTest, ReopenFollowsRotationAndRecoversFromFailure)
{
    WriteDebugLog("first\n");
    fs::rename(pathLog, pathDir / "debug.log.1");
    WriteDebugLog("still old\n");  // the open handle follows the renamed file
    fReopenLogFile = true;
    WriteDebugLog("second\n");
    // The write that carries out the reopen also clears the request, so later writes keep the new
    // handle.
    EXPECT_FALSE(fReopenLogFile);
    EXPECT_EQ(ReadFile(pathDir / "debug.log.1"), "first\nstill old\n");
    EXPECT_EQ(ReadFile(pathLog), "second\n");

    // A reopen that fails closes the handle: the writer must treat the log as closed and open
    // it again once it can.
    fs::remove(pathLog);
    // A directory under the log's name makes opening it for writing fail, whatever the user's
    // permissions.
    fs::create_directory(pathLog);
    fReopenLogFile = true;
    EXPECT_EQ(WriteDebugLog("dropped\n"), 0);
    // The second attempt starts with no open handle and the request already tried, and it must
    // still fail quietly.
    EXPECT_EQ(WriteDebugLog("dropped too\n"), 0);
    fs::remove(pathLog);
    // Only this text arrives, 6 characters long; the dropped ones are not saved up.
    EXPECT_EQ(WriteDebugLog("third\n"), 6);
    EXPECT_EQ(ReadFile(pathLog), "third\n");
}

TEST_F(DebugLogTest, ExceptionReportTexts)
{
    // The report names the running program by its full path, which this link gives on Linux.
    std::string strProgram = fs::read_symlink("/proc/self/exe").string();
    ASSERT_FALSE(strProgram.empty());
    std::runtime_error error("socket failure");
    EXPECT_EQ(DescribeException(&error, "ThreadSocketHandler()"),
              "EXCEPTION: std::runtime_error       \n"
              "socket failure       \n" +
                  strProgram + " in ThreadSocketHandler()       \n");
    // A null pointer stands for an exception of unknown type, so the report has neither a type
    // name nor a message.
    EXPECT_EQ(DescribeException(nullptr, "ThreadMessageHandler()"),
              "UNKNOWN EXCEPTION       \n" + strProgram + " in ThreadMessageHandler()       \n");
    quillaret_test::CCustomFailure custom;
    const std::exception& refBase = custom;  // the dynamic type is reported
    EXPECT_EQ(
        DescribeException(&refBase, "T"),
        "EXCEPTION: quillaret_test::CCustomFailure       \ncustom       \n" + strProgram + " in T       \n");
}

TEST_F(DebugLogTest, ContinueAndRethrowReportEverywhere)
{
    std::runtime_error error("socket failure");
    std::string strReport = DescribeException(&error, "ThreadSocketHandler()");
    const std::string strBanner = "\n\n************************\n";

    ::testing::internal::CaptureStderr();
    LogExceptionAndContinue(&error, "ThreadSocketHandler()");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), strBanner + strReport + "\n");
    {
        // The warning text is shared between threads and is read under its lock; the inner scope
        // releases it before the next report needs it.
        LOCK(cs_strWarningText);
        EXPECT_EQ(strWarningText, strReport);
    }

    ::testing::internal::CaptureStderr();
    try {
        // The inner handler keeps the exception active while LogExceptionAndRethrow runs, and the
        // outer one catches what it throws. ADD_FAILURE is reached only if the call returns.
        try {
            throw std::logic_error("inner");
        } catch (const std::exception& e) {
            LogExceptionAndRethrow(&e, "ThreadRPCServer()");
        }
        ADD_FAILURE() << "not rethrown";
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), "inner");
    }
    ::testing::internal::GetCapturedStderr();
    // An equal exception made afresh gives the same report, since the text depends on the type,
    // the message and the thread name, not on the object.
    std::logic_error logic("inner");
    std::string strSecond = DescribeException(&logic, "ThreadRPCServer()");
    {
        LOCK(cs_strWarningText);
        EXPECT_EQ(strWarningText, strSecond);
    }

    // This call only logs: a newline and the report, with no banner, as the end of the expected
    // text shows.
    LogExceptionText(nullptr, "X");
    EXPECT_EQ(ReadFile(pathLog), strBanner + strReport + "\n" + strBanner + strSecond + "\n" + "\n" +
                                     DescribeException(nullptr, "X"));
}

TEST_F(DebugLogTest, TrimCutsOnlyLogsAboveTheLimit)
{
    // A log of exactly 10000000 bytes is left whole, and one byte more cuts it to 200000.
    const struct
    {
        size_t nSize;
        size_t nExpected;
    } vCases[] = {
        {10000000, 10000000},
        {10000001, 200000},
        {100, 100},
    };
    for (const auto& c : vCases) {
        std::string strLog(c.nSize, '\0');
        for (size_t i = 0; i < c.nSize; i++)
            strLog[i] = static_cast<char>('a' + i % 23);
        // The temporary stream closes at the end of the statement, so the whole file is on disk
        // before the trim.
        std::ofstream(pathLog, std::ios::binary | std::ios::trunc) << strLog;
        TrimDebugLog();
        std::string strAfter = ReadFile(pathLog);
        EXPECT_EQ(strAfter.size(), c.nExpected) << c.nSize;
        // Compared with == inside EXPECT_TRUE, because EXPECT_EQ would print strings of millions
        // of characters on a failure.
        EXPECT_TRUE(strAfter == strLog.substr(c.nSize - c.nExpected)) << c.nSize;
    }
    fs::remove(pathLog);
    TrimDebugLog();  // no log: nothing happens, nothing is created
    EXPECT_FALSE(fs::exists(pathLog));
}

}  // namespace
