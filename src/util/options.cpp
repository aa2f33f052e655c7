#include "util/options.h"

#include <cstdlib>
#include <utility>

std::map<std::string, std::string> mapOptions;
std::map<std::string, std::vector<std::string>> mapMultiOptions;
CRecursiveLock cs_mapOptions;
std::atomic<bool> fTestNetwork{false};
std::atomic<bool> fCommandLineParsed{false};

// Arguments longer than this are cut; the tail is dropped, not an error.
static const size_t MAX_ARGUMENT_LENGTH = 9999;

// strtoll already clamps to the 64-bit limits on overflow, which is the rule the readers want.
static int64_t ParseInt64(const std::string& str)
{
    return static_cast<int64_t>(std::strtoll(str.c_str(), nullptr, 10));
}

static bool ValueAsBool(const std::string& strValue)
{
    if (strValue.empty()) return true;
    return ParseInt64(strValue) != 0;
}

// Lower-cases ASCII letters only: the locale must not change which option a name means.
static void LowerCaseAscii(std::string& str)
{
    for (char& c : str)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
}

void ApplyNegatedOption(const std::string& strName, std::map<std::string, std::string>& mapSettings)
{
    if (strName.compare(0, 3, "-no") != 0) return;
    std::string strPositive = "-" + strName.substr(3);
    LOCK(cs_mapOptions);
    if (mapSettings.count(strPositive)) return;
    auto it = mapSettings.find(strName);
    bool fNegated = (it != mapSettings.end()) && ValueAsBool(it->second);
    mapSettings[strPositive] = fNegated ? "0" : "1";
}

void ParseCommandLine(int argc, const char* const argv[])
{
    LOCK(cs_mapOptions);
    mapOptions.clear();
    mapMultiOptions.clear();
    for (int i = 1; i < argc; i++) {
        if (argv[i] == nullptr) break;
        std::string strArg(argv[i]);
        if (strArg.size() > MAX_ARGUMENT_LENGTH) strArg.resize(MAX_ARGUMENT_LENGTH);
        std::string strName = strArg;
        std::string strValue;
        size_t nEquals = strArg.find('=');
        if (nEquals != std::string::npos) {
            strName = strArg.substr(0, nEquals);
            strValue = strArg.substr(nEquals + 1);
        }
        LowerCaseAscii(strName);
        if (!strName.empty() && strName[0] == '/') strName[0] = '-';
        // The first non-option is a JSON-RPC command or a payment URI: it and all after it are
        // the caller's business.
        if (strName.empty() || strName[0] != '-') break;
        mapOptions[strName] = strValue;
        mapMultiOptions[strName].push_back(strValue);
    }

    // Entries added here ("-foo" from "--foo", "-foo" from "-nofoo") do not invalidate the
    // iterator; those that sort after the current one are visited in turn.
    for (auto it = mapOptions.begin(); it != mapOptions.end(); ++it) {
        std::string strName = it->first;
        if (strName.compare(0, 2, "--") == 0) {
            std::string strSingle = strName.substr(1);
            if (!mapOptions.count(strSingle)) mapOptions[strSingle] = it->second;
            strName = strSingle;
        }
        ApplyNegatedOption(strName, mapOptions);
    }
    fCommandLineParsed = true;
}

std::string ReadStringArg(const std::string& strName, const std::string& strDefault)
{
    LOCK(cs_mapOptions);
    auto it = mapOptions.find(strName);
    return it != mapOptions.end() ? it->second : strDefault;
}

int64_t ReadIntArg(const std::string& strName, int64_t nDefault)
{
    LOCK(cs_mapOptions);
    auto it = mapOptions.find(strName);
    return it != mapOptions.end() ? ParseInt64(it->second) : nDefault;
}

bool ParsePortText(const std::string& str, uint16_t& nPort)
{
    if (str.empty()) return false;
    uint32_t nValue = 0;
    for (char c : str) {
        if (c < '0' || c > '9') return false;
        nValue = nValue * 10 + static_cast<uint32_t>(c - '0');
        if (nValue > 65535) return false;
    }
    if (nValue == 0) return false;
    nPort = static_cast<uint16_t>(nValue);
    return true;
}

bool ReadBoolArg(const std::string& strName, bool fDefault)
{
    LOCK(cs_mapOptions);
    auto it = mapOptions.find(strName);
    return it != mapOptions.end() ? ValueAsBool(it->second) : fDefault;
}

bool SetArgIfUnset(const std::string& strName, const std::string& strValue)
{
    LOCK(cs_mapOptions);
    return mapOptions.emplace(strName, strValue).second;
}

bool SetBoolArgIfUnset(const std::string& strName, bool fValue)
{
    return SetArgIfUnset(strName, fValue ? "1" : "0");
}

bool HasArg(const std::string& strName)
{
    LOCK(cs_mapOptions);
    return mapOptions.count(strName) != 0;
}

std::vector<std::string> ReadMultiArgs(const std::string& strName)
{
    LOCK(cs_mapOptions);
    auto it = mapMultiOptions.find(strName);
    return it != mapMultiOptions.end() ? it->second : std::vector<std::string>();
}

void ForceSetArg(const std::string& strName, const std::string& strValue)
{
    LOCK(cs_mapOptions);
    mapOptions[strName] = strValue;
}
