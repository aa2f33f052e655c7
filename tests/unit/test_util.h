// Small helpers shared by the unit tests.
#ifndef QUILLARET_TEST_UTIL_H
#define QUILLARET_TEST_UTIL_H

#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "util/debuglog.h"
#include "util/options.h"

extern char** environ;

/** Collects what the code under test logs: the log goes to standard output meanwhile. */
class CLogCapture
{
public:
    CLogCapture() : fPrevConsole(fLogToConsole)
    {
        fLogToConsole = true;
        testing::internal::CaptureStdout();
    }
    ~CLogCapture()
    {
        if (!fDone) Finish();
    }
    CLogCapture(const CLogCapture&) = delete;
    CLogCapture& operator=(const CLogCapture&) = delete;

    std::string Finish()
    {
        fflush(stdout);
        fDone = true;
        std::string str = testing::internal::GetCapturedStdout();
        fLogToConsole = fPrevConsole;
        return str;
    }

private:
    bool fPrevConsole;
    bool fDone = false;
};

/** The scratch home of the test binary (test_environment.cpp): the variable through which a child
 *  process of the binary finds its parent's folder, and the start of the folder's name. */
constexpr const char* TEST_SCRATCH_HOME_VAR = "QUILLARET_TEST_HOME";
constexpr const char* TEST_SCRATCH_HOME_PREFIX = "quillaret-test-home-";

/** Makes a new empty folder "quillaret-<strName>-…" and returns its canonical path; the caller
 *  removes it. It goes inside the scratch home where there is one, so whatever a child process
 *  that ends without its tear-down leaves there goes with the home; elsewhere (the benchmarks) in
 *  the temporary directory. */
inline boost::filesystem::path MakeScratchDir(const std::string& strName)
{
    namespace fs = boost::filesystem;
    const char* pszHome = std::getenv(TEST_SCRATCH_HOME_VAR);
    fs::path pathRoot = pszHome != nullptr ? fs::path(pszHome) : fs::canonical(fs::temp_directory_path());
    fs::path path = pathRoot / fs::unique_path("quillaret-" + strName + "-%%%%-%%%%-%%%%");
    fs::create_directories(path);
    return path;
}

/** Replaces the options by those of the command line "quillaretd" followed by vArgs. */
inline void ParseTestArgs(const std::vector<std::string>& vArgs)
{
    std::vector<const char*> vArgv{"quillaretd"};
    for (const std::string& str : vArgs)
        vArgv.push_back(str.c_str());
    ParseCommandLine(static_cast<int>(vArgv.size()), vArgv.data());
}

/** The whole content of a file; empty when it cannot be read. */
inline std::string ReadWholeFile(const boost::filesystem::path& path)
{
    std::ifstream stream(path.string(), std::ios::binary);
    std::ostringstream ss;
    ss << stream.rdbuf();
    return ss.str();
}

/** The descriptor on which a child started by SpawnTestChild reports to its parent. */
static const int TEST_CHILD_REPORT_FD = 3;

/** Starts this test binary again as a child that runs only strTest (disabled tests included),
 *  with vEnvExtra ("NAME=value") added to its environment, its standard output and error in the
 *  file pathOutput, and the write end of a pipe as descriptor TEST_CHILD_REPORT_FD. On success
 *  pidRet is the child and fdReadRet the pipe's read end (the caller closes it); false when
 *  nothing could be started. */
inline bool SpawnTestChild(const std::string& strTest, const std::vector<std::string>& vEnvExtra,
                           const boost::filesystem::path& pathOutput, pid_t& pidRet, int& fdReadRet)
{
    char szExe[4096];
    ssize_t nExeLen = readlink("/proc/self/exe", szExe, sizeof(szExe) - 1);
    if (nExeLen <= 0) return false;
    szExe[nExeLen] = '\0';

    int fdPipe[2];
    if (pipe2(fdPipe, O_CLOEXEC) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fdPipe[1], TEST_CHILD_REPORT_FD);  // dup2 clears close-on-exec
    posix_spawn_file_actions_addopen(&actions, 1, pathOutput.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);

    std::vector<std::string> vEnv;
    for (char** ppsz = environ; *ppsz; ppsz++)
        vEnv.push_back(*ppsz);
    vEnv.insert(vEnv.end(), vEnvExtra.begin(), vEnvExtra.end());
    std::vector<char*> vEnvp;
    for (std::string& str : vEnv)
        vEnvp.push_back(&str[0]);
    vEnvp.push_back(nullptr);
    std::string strFilter = "--gtest_filter=" + strTest;
    std::string strAlso = "--gtest_also_run_disabled_tests";
    std::vector<char*> vArgv{szExe, &strFilter[0], &strAlso[0], nullptr};

    int nSpawn = posix_spawn(&pidRet, szExe, &actions, nullptr, vArgv.data(), vEnvp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(fdPipe[1]);
    if (nSpawn != 0) {
        close(fdPipe[0]);
        return false;
    }
    fdReadRet = fdPipe[0];
    return true;
}

#endif
