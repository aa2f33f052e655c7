// Small helpers shared by the unit tests.
#ifndef QUILLARET_TEST_UTIL_H
#define QUILLARET_TEST_UTIL_H

#include <gtest/gtest.h>

#include <boost/filesystem/operations.hpp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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

/** Replaces the options by those of the command line "quillaretd" followed by vArgs. */
inline void ParseTestArgs(const std::vector<std::string>& vArgs)
{
    std::vector<const char*> vArgv{"quillaretd"};
    for (const std::string& str : vArgs)
        vArgv.push_back(str.c_str());
    ParseCommandLine(static_cast<int>(vArgv.size()), vArgv.data());
}

/** A death-test child sets up a scratch HOME of its own, which its skipped tear-down would
 *  otherwise leave behind: a child that does not end through the test's own end calls this. */
inline void RemoveChildScratchHome()
{
    const char* pszHome = std::getenv("HOME");
    if (pszHome != nullptr && std::strstr(pszHome, "quillaret-test-home-") != nullptr) {
        boost::system::error_code ec;
        boost::filesystem::remove_all(pszHome, ec);
    }
}

#endif
