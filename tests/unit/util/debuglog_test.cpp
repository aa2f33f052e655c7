#include "util/debuglog.h"

#include <unistd.h>

#include <gtest/gtest.h>
#include <boost/filesystem.hpp>
#include <cinttypes>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "test_util.h"
#include "util/datadir.h"
#include "util/options.h"
#include "util/timedata.h"

namespace quillaret_test {
class CCustomFailure : public std::runtime_error
{
public:
    CCustomFailure() : std::runtime_error("custom") {}
};
}  // namespace quillaret_test

namespace {

namespace fs = boost::filesystem;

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
        fLogToConsole = fLogToDebugger = fLogLineTimes = false;
        fReopenLogFile = false;
        SetMockUnixTime(0);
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
    EXPECT_EQ(WriteDebugLog("part one, "), 10);
    WriteDebugLog("part %s\n", "two");
    WriteDebugLog("%s", "text ending in a newline\n");  // the format ends in "s": no new line
    WriteDebugLog("tail\n");
    const char* pszEmpty = "";
    EXPECT_EQ(WriteDebugLog(pszEmpty), 0);  // no stamp of its own: the next text is still stamped once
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
    EXPECT_EQ(WriteDebugLog("to the %s\n", "console"), 15);
    WriteDebugLog("unfinished");
    std::string strOut = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(strOut, "to the console\nunfinished");
    EXPECT_FALSE(fs::exists(pathLog));
}

TEST_F(DebugLogTest, MissingDataDirectoryWritesNothing)
{
    fs::path pathCwd = fs::current_path();
    fs::current_path(pathDir);
    UseDataDir({"-datadir=" + (pathDir / "missing").string()});
    EXPECT_EQ(WriteDebugLog("lost\n"), 0);
    EXPECT_FALSE(fs::exists(pathDir / "debug.log"));  // not beside the missing directory either
    EXPECT_FALSE(fs::exists(pathDir / "missing"));
    fs::current_path(pathCwd);
}

TEST_F(DebugLogTest, ReopenFollowsRotationAndRecoversFromFailure)
{
    WriteDebugLog("first\n");
    fs::rename(pathLog, pathDir / "debug.log.1");
    WriteDebugLog("still old\n");  // the open handle follows the renamed file
    fReopenLogFile = true;
    WriteDebugLog("second\n");
    EXPECT_FALSE(fReopenLogFile);
    EXPECT_EQ(ReadFile(pathDir / "debug.log.1"), "first\nstill old\n");
    EXPECT_EQ(ReadFile(pathLog), "second\n");

    // A reopen that fails closes the handle: the writer must treat the log as closed and open
    // it again once it can.
    fs::remove(pathLog);
    fs::create_directory(pathLog);
    fReopenLogFile = true;
    EXPECT_EQ(WriteDebugLog("dropped\n"), 0);
    EXPECT_EQ(WriteDebugLog("dropped too\n"), 0);
    fs::remove(pathLog);
    EXPECT_EQ(WriteDebugLog("third\n"), 6);
    EXPECT_EQ(ReadFile(pathLog), "third\n");
}

TEST_F(DebugLogTest, ExceptionReportTexts)
{
    std::string strProgram = fs::read_symlink("/proc/self/exe").string();
    ASSERT_FALSE(strProgram.empty());
    std::runtime_error error("socket failure");
    EXPECT_EQ(DescribeException(&error, "ThreadSocketHandler()"),
              "EXCEPTION: std::runtime_error       \n"
              "socket failure       \n" +
                  strProgram + " in ThreadSocketHandler()       \n");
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
        LOCK(cs_strWarningText);
        EXPECT_EQ(strWarningText, strReport);
    }

    ::testing::internal::CaptureStderr();
    try {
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
    std::logic_error logic("inner");
    std::string strSecond = DescribeException(&logic, "ThreadRPCServer()");
    {
        LOCK(cs_strWarningText);
        EXPECT_EQ(strWarningText, strSecond);
    }

    LogExceptionText(nullptr, "X");
    EXPECT_EQ(ReadFile(pathLog), strBanner + strReport + "\n" + strBanner + strSecond + "\n" + "\n" +
                                     DescribeException(nullptr, "X"));
}

TEST_F(DebugLogTest, TrimCutsOnlyLogsAboveTheLimit)
{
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
        std::ofstream(pathLog, std::ios::binary | std::ios::trunc) << strLog;
        TrimDebugLog();
        std::string strAfter = ReadFile(pathLog);
        EXPECT_EQ(strAfter.size(), c.nExpected) << c.nSize;
        EXPECT_TRUE(strAfter == strLog.substr(c.nSize - c.nExpected)) << c.nSize;
    }
    fs::remove(pathLog);
    TrimDebugLog();  // no log: nothing happens, nothing is created
    EXPECT_FALSE(fs::exists(pathLog));
}

}  // namespace
