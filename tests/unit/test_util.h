// Small helpers shared by the unit tests.
#ifndef QUILLARET_TEST_UTIL_H
#define QUILLARET_TEST_UTIL_H

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>
#include <cstdio>
#include <fstream>
#include <sstream>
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

/** The whole content of a file; empty when it cannot be read. */
inline std::string ReadWholeFile(const boost::filesystem::path& path)
{
    std::ifstream stream(path.string(), std::ios::binary);
    std::ostringstream ss;
    ss << stream.rdbuf();
    return ss.str();
}

#endif
