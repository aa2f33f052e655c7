#include "node/shutdown.h"

#include <gtest/gtest.h>
#include <boost/filesystem.hpp>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>

#include "node/init.h"
#include "test_util.h"
#include "util/datadir.h"
#include "util/debuglog.h"
#include "util/shutdown.h"

namespace {

namespace fs = boost::filesystem;

std::string ReadFile(const fs::path& path)
{
    std::ifstream file(path.string(), std::ios::binary);
    std::stringstream ss;
    ss << file.rdbuf();
    return ss.str();
}

size_t CountOf(const std::string& strText, const std::string& strPart)
{
    size_t nCount = 0;
    for (size_t nPos = strText.find(strPart); nPos != std::string::npos;
         nPos = strText.find(strPart, nPos + 1))
        nCount++;
    return nCount;
}

// Each case runs the shut-down in a child process (it ends the process or arms the watchdog),
// and the parent reads what the child left in the data directory. The child runs the test again
// from its start in a fresh copy of the program, so the directory's name reaches it through the
// environment.
const char* const pszDirVariable = "QUILLARET_SHUTDOWN_TEST_DIR";

class ShutdownTest : public testing::Test
{
protected:
    fs::path pathDataDir;

    void SetUp() override
    {
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        const char* pszDir = std::getenv(pszDirVariable);
        if (pszDir != nullptr) {
            pathDataDir = pszDir;
        } else {
            pathDataDir = MakeScratchDir("shutdown");
            setenv(pszDirVariable, pathDataDir.c_str(), 1);
        }
        fs::create_directories(pathDataDir);
        CloseDebugLog();
        ClearDataDirCache();
        ParseTestArgs({"-datadir=" + pathDataDir.string()});
    }
    void TearDown() override
    {
        unsetenv(pszDirVariable);
        CloseDebugLog();
        ClearDataDirCache();
        ParseTestArgs({});
        boost::system::error_code ec;
        fs::remove_all(pathDataDir, ec);
    }
    std::string Log() { return ReadFile(pathDataDir / "debug.log"); }
};

TEST_F(ShutdownTest, DaemonEndsTheProcessWithItsStatusAndLogsTheExitOnce)
{
    WritePidFile(PidFilePath(), 1234);
    EXPECT_EXIT(
        {
            fDaemonBuild = true;
            if (!LockDataDirectory()) std::_Exit(90);
            nShutdownExitStatus = 3;
            // Two callers at once: one performs, the other parks until the process ends.
            std::thread other([] { RunShutdown(); });
            RunShutdown();
        },
        testing::ExitedWithCode(3), "");
    const std::string strLog = Log();
    EXPECT_EQ(CountOf(strLog, "Quillaret exited\n"), 1u) << strLog;
    EXPECT_EQ(strLog.substr(strLog.size() - 18), "Quillaret exited\n\n");
    EXPECT_FALSE(fs::exists(PidFilePath()));
}

// An exception that nothing catches ends the process with its reason on stderr and in the log,
// which also keeps what it had buffered.
TEST_F(ShutdownTest, UncaughtExceptionLeavesItsReasonAndTheLogsBuffer)
{
    EXPECT_DEATH(
        {
            InstallTerminateHandler();
            SetDebugLogBuffered(true);
            WriteDebugLog("the last line before the end\n");
            std::thread([] { throw std::runtime_error("thrown where nothing catches"); }).join();
        },
        "Fatal error, ending the process: uncaught exception: thrown where nothing catches");
    const std::string strLog = Log();
    EXPECT_NE(
        strLog.find("the last line before the end\nFatal error, ending the process: uncaught exception: "
                    "thrown where nothing catches\n"),
        std::string::npos)
        << strLog;
}

TEST_F(ShutdownTest, RefusedStartLeavesTheDataDirectoryAlone)
{
    // What another node, which holds the lock, has in the directory.
    {
        std::ofstream peers((pathDataDir / "peers.dat").string(), std::ios::binary);
        peers << "the other node's peers";
    }
    WritePidFile(PidFilePath(), 1234);
    const std::string strLogBefore = Log();
    EXPECT_EXIT(
        {
            fDaemonBuild = true;
            fNetworkStarted = true;
            nShutdownExitStatus = 1;
            RunShutdown();
        },
        testing::ExitedWithCode(1), "");
    EXPECT_EQ(ReadFile(pathDataDir / "peers.dat"), "the other node's peers");
    EXPECT_TRUE(fs::exists(PidFilePath()));
    EXPECT_EQ(Log(), strLogBefore);
}

TEST_F(ShutdownTest, NodeThatNeverStartedItsNetworkKeepsItsPeersFile)
{
    {
        std::ofstream peers((pathDataDir / "peers.dat").string(), std::ios::binary);
        peers << "peers from an earlier run";
    }
    EXPECT_EXIT(
        {
            fDaemonBuild = true;
            if (!LockDataDirectory()) std::_Exit(90);
            RunShutdown();
        },
        testing::ExitedWithCode(0), "");
    EXPECT_EQ(ReadFile(pathDataDir / "peers.dat"), "peers from an earlier run");
    EXPECT_NE(Log().find("Quillaret exited\n\n"), std::string::npos);
}

TEST_F(ShutdownTest, DesktopReturnsAndTheWatchdogEndsTheProcessLater)
{
    EXPECT_EXIT(
        {
            if (!LockDataDirectory()) std::_Exit(90);
            RunShutdown();
            std::fprintf(stderr, "returned to the caller\n");
            // A front end that hangs after the shut-down: the watchdog still ends the process.
            while (true)
                std::this_thread::sleep_for(std::chrono::seconds(1));
        },
        testing::ExitedWithCode(0), "returned to the caller");
    EXPECT_TRUE(fShuttingDown == false);  // the parent itself was never shut down
}

}  // namespace
