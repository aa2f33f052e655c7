#include "util/datadir.h"

#include <atomic>
#include <boost/filesystem/fstream.hpp>
#include <boost/filesystem/operations.hpp>
#include <boost/program_options/detail/config_file.hpp>
#include <cstdlib>
#include <limits>
#include <set>
#include <utility>
#include <vector>

#include "compat/fs.h"
#include "util/options.h"

CRecursiveLock csPathCached;
std::atomic<bool> fDataDirAwaitsCommandLine{false};

// Index 0 is the base directory, index 1 the network's. The flags are read before the lock is
// taken, so they are atomics; a path is written only while its flag is clear.
static boost::filesystem::path pathCached[2];
static std::atomic<bool> fPathCached[2] = {{false}, {false}};

// The missing-home notice is raised once; the debug log writes it (the log itself lives in the
// data directory, so this file cannot log).
static std::atomic<bool> fNoHomeRaised{false};
static std::atomic<bool> fNoHomePending{false};

static void ReportNoHome()
{
    if (!fNoHomeRaised.exchange(true)) fNoHomePending.store(true);
}

bool TakeNoHomeDirectoryNotice()
{
    return fNoHomePending.load(std::memory_order_relaxed) && fNoHomePending.exchange(false);
}

boost::filesystem::path DefaultDataDirPath()
{
    boost::filesystem::path path;
    if (!GetDefaultDataFolder(path)) ReportNoHome();
    return path;
}

const boost::filesystem::path& DataDirPath(bool fNetSpecific)
{
    namespace fs = boost::filesystem;
    const int nIndex = fNetSpecific ? 1 : 0;
    fs::path& path = pathCached[nIndex];
    if (fPathCached[nIndex].load(std::memory_order_acquire)) return path;

    bool fNoHome = false;
    {
        LOCK(csPathCached);
        // Another thread may have finished while this one waited; its path may be in use.
        if (fPathCached[nIndex].load(std::memory_order_acquire)) return path;
        if (fDataDirAwaitsCommandLine && !fCommandLineParsed) {
            path.clear();
            return path;
        }

        if (HasArg("-datadir")) {
            fs::path pathDir = fs::system_complete(ReadStringArg("-datadir", ""));
            boost::system::error_code ec;
            if (!fs::is_directory(pathDir, ec)) {
                path.clear();
                return path;
            }
            path = pathDir;
        } else {
            fNoHome = !GetDefaultDataFolder(path);
        }
        if (fNetSpecific && ReadBoolArg("-testnet", false)) path /= "testnet";

        // The log and the peers file tell which transactions are the user's.
        CreatePrivateDirectories(path);
        fPathCached[nIndex].store(true, std::memory_order_release);
    }
    if (fNoHome) ReportNoHome();
    return path;
}

void ClearDataDirCache()
{
    LOCK(csPathCached);
    for (int i = 0; i < 2; i++) {
        fPathCached[i].store(false, std::memory_order_release);
        pathCached[i].clear();
    }
}

bool IsAbsolutePath(const boost::filesystem::path& path)
{
    return !path.empty() && path.native()[0] == '/';
}

boost::filesystem::path PidFilePath()
{
    boost::filesystem::path pathPidFile(ReadStringArg("-pid", "quillaretd.pid"));
    if (!IsAbsolutePath(pathPidFile)) pathPidFile = DataDirPath(true) / pathPidFile;
    return pathPidFile;
}

void WritePidFile(const boost::filesystem::path& path, pid_t pid)
{
    FILE* file = std::fopen(path.c_str(), "w");
    if (file == nullptr) return;
    std::fprintf(file, "%d\n", static_cast<int>(pid));
    std::fclose(file);
}

bool MoveFileOver(const boost::filesystem::path& pathSrc, const boost::filesystem::path& pathDest)
{
    return RenameOver(pathSrc, pathDest);
}

void FlushFileToDisk(FILE* file)
{
    FlushAndSyncFile(file);
}

int32_t FileSizeOf(FILE* file)
{
    off_t nCurrent = ftello(file);
    if (nCurrent < 0 || fseeko(file, 0, SEEK_END) != 0) return -1;
    off_t nSize = ftello(file);
    fseeko(file, nCurrent, SEEK_SET);
    if (nSize < 0) return -1;
    // A size past the 32-bit range must not wrap to a small or negative one.
    if (nSize > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
    return static_cast<int32_t>(nSize);
}

void LoadConfigFile(std::map<std::string, std::string>& mapSettingsRet,
                    std::map<std::string, std::vector<std::string>>& mapMultiSettingsRet)
{
    boost::filesystem::ifstream streamConfig(ConfigFilePath());
    if (!streamConfig.good()) return;

    // Parse the whole file first, so a syntax error leaves the maps as they were.
    std::vector<std::pair<std::string, std::string>> vSettings;
    std::set<std::string> setOptions;
    setOptions.insert("*");  // every name is allowed
    for (boost::program_options::detail::config_file_iterator it(streamConfig, setOptions), end; it != end;
         ++it) {
        vSettings.emplace_back("-" + it->string_key, it->value.empty() ? std::string() : it->value[0]);
    }

    LOCK(cs_mapOptions);
    for (const auto& setting : vSettings) {
        if (!mapSettingsRet.count(setting.first)) {
            mapSettingsRet[setting.first] = setting.second;
            ApplyNegatedOption(setting.first, mapSettingsRet);
        }
        mapMultiSettingsRet[setting.first].push_back(setting.second);
    }
}

boost::filesystem::path ConfigFilePath()
{
    boost::filesystem::path pathConfig(ReadStringArg("-conf", "quillaret.conf"));
    if (!IsAbsolutePath(pathConfig)) pathConfig = DataDirPath(false) / pathConfig;
    return pathConfig;
}
