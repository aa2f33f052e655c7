// Small helpers shared by the unit tests.
#ifndef QUILLARET_TEST_UTIL_H
#define QUILLARET_TEST_UTIL_H

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "util/debuglog.h"
#include "util/options.h"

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

#endif
