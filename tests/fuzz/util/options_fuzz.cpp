// Command-line and configuration-file parsing over arbitrary input: the input is split into
// arguments at newlines and NULs for ParseCommandLine, then loaded whole as a configuration file.
#include <stdlib.h>
#include <unistd.h>

#include <boost/program_options/errors.hpp>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "util/datadir.h"
#include "util/options.h"

static const size_t MAX_INPUT_SIZE = 4096;
static const size_t MAX_ARGUMENTS = 256;

// One configuration file per process, rewritten for every input and removed at exit.
static char szConfigFile[] = "/tmp/quillaret-options-fuzz-XXXXXX";

static void RemoveConfigFile()
{
    unlink(szConfigFile);
}

static const std::string& ConfigFileName()
{
    static const std::string strName = [] {
        int fd = mkstemp(szConfigFile);
        if (fd >= 0) {
            close(fd);
            std::atexit(RemoveConfigFile);
        }
        return std::string(szConfigFile);
    }();
    return strName;
}

static void CheckInvariants()
{
    LOCK(cs_mapOptions);
    // Every name given has its single value; names are stored with their dash.
    for (const auto& entry : mapMultiOptions) {
        if (entry.first.empty() || entry.first[0] != '-' || entry.second.empty()) __builtin_trap();
        if (!mapOptions.count(entry.first)) __builtin_trap();
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize)
{
    if (nSize > MAX_INPUT_SIZE) return 0;
    std::string strInput(reinterpret_cast<const char*>(pData), nSize);

    std::vector<std::string> vArgs{"quillaretd"};
    size_t nStart = 0;
    while (nStart <= strInput.size() && vArgs.size() < MAX_ARGUMENTS) {
        size_t nEnd = strInput.find_first_of(std::string("\n\0", 2), nStart);
        if (nEnd == std::string::npos) nEnd = strInput.size();
        vArgs.push_back(strInput.substr(nStart, nEnd - nStart));
        nStart = nEnd + 1;
    }
    std::vector<const char*> vArgv;
    for (const std::string& str : vArgs)
        vArgv.push_back(str.c_str());
    ParseCommandLine(static_cast<int>(vArgv.size()), vArgv.data());
    CheckInvariants();
    for (size_t i = 1; i < vArgs.size(); i++) {
        ReadIntArg(vArgs[i], 0);
        ReadBoolArg(vArgs[i], false);
    }

    const std::string& strConfig = ConfigFileName();
    FILE* file = std::fopen(strConfig.c_str(), "wb");
    if (file == nullptr) return 0;
    std::fwrite(strInput.data(), 1, strInput.size(), file);
    std::fclose(file);

    // An absolute "-conf" keeps the data directory out of it: nothing is created.
    std::string strConf = "-conf=" + strConfig;
    const char* vConfArgv[] = {"quillaretd", strConf.c_str()};
    ParseCommandLine(2, vConfArgv);
    try {
        LoadConfigFile(mapOptions, mapMultiOptions);
    } catch (const boost::program_options::error&) {
    }
    CheckInvariants();
    return 0;
}
