#include "wallet/walletbackup.h"

#include <atomic>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <vector>

#include <boost/filesystem.hpp>

#include "chain/db.h"
#include "util/datadir.h"
#include "util/debuglog.h"
#include "util/options.h"
#include "util/random.h"
#include "util/shutdown.h"
#include "util/textformat.h"
#include "util/thread.h"
#include "util/timedata.h"
#include "wallet/wallet.h"
#include "wallet/walletcrypt.h"
#include "wallet/walletdb.h"

namespace fs = boost::filesystem;

namespace {

std::atomic<bool> fFlushThreadStarted{false};
std::atomic<int> nFlushThreadsRunning{0};

/** Closes the environment's handle of the file, detaches the file from the log and forgets it.
 *  REQUIRES: cs_dbenv, and no CDB uses the file. */
void FlushWalletFileLocked(const std::string& strFile)
{
    dbEnvironment.CloseDatabaseFile(strFile);
    if (dbEnvironment.fEnvOpen) dbEnvironment.CheckpointFile(strFile);
    dbEnvironment.mapFileRefCount.erase(strFile);
}

/** How long the wallet must stay unchanged before it is flushed. Measured on the millisecond
 *  clock, which is never mocked, so that a mocked clock cannot stop the flushing. */
const int64_t WALLET_FLUSH_QUIET_MILLIS = 2000;

/** How long the thread waits between tries of a plain-key clean-up that failed. */
const int64_t PLAIN_KEY_RETRY_MILLIS = 5000;

void RunWalletFlushLoop(const std::string& strFile)
{
    int32_t nLastSeen = nWalletFileUpdates;
    int32_t nLastFlushed = nLastSeen;
    int64_t nLastChangeMillis = GetUnixTimeMillis();
    int64_t nLastCleanUpMillis = nLastChangeMillis;
    while (!fShuttingDown) {
        SleepMillis(500);

        if (fPlainKeyCleanupPending && GetUnixTimeMillis() - nLastCleanUpMillis >= PLAIN_KEY_RETRY_MILLIS) {
            CleanUpPlainKeys(strFile);
            nLastCleanUpMillis = GetUnixTimeMillis();
        }

        const int32_t nUpdates = nWalletFileUpdates;
        if (nUpdates != nLastSeen) {
            nLastSeen = nUpdates;
            nLastChangeMillis = GetUnixTimeMillis();
        }
        if (nUpdates == nLastFlushed || GetUnixTimeMillis() - nLastChangeMillis < WALLET_FLUSH_QUIET_MILLIS)
            continue;

        TRY_LOCK(dbEnvironment.cs_dbenv, lockDb);
        if (!lockDb) continue;
        int nInUse = 0;
        for (const auto& item : dbEnvironment.mapFileRefCount)
            nInUse += item.second;
        if (nInUse != 0 || fShuttingDown || !dbEnvironment.fEnvOpen) continue;
        if (dbEnvironment.mapFileRefCount.count(strFile) == 0) continue;

        WriteDebugLog("Flushing wallet.dat\n");
        const int32_t nFlushing = nWalletFileUpdates;
        const int64_t nStart = GetUnixTimeMillis();
        try {
            FlushWalletFileLocked(strFile);
        } catch (const std::exception& e) {
            // A full disk, say. The file stays listed, and the next quiet spell tries again, so
            // the flushes go on once there is room.
            WriteDebugLog("Flushing wallet.dat failed: %s\n", e.what());
            nLastChangeMillis = GetUnixTimeMillis();
            continue;
        }
        nLastFlushed = nFlushing;
        WriteDebugLog("Flushed wallet.dat %" PRId64 "ms\n", GetUnixTimeMillis() - nStart);
    }
}

/** Whether path lies inside (or is) the directory pathDir; both already resolved. */
bool IsInside(const fs::path& path, const fs::path& pathDir)
{
    auto it = path.begin();
    for (auto itDir = pathDir.begin(); itDir != pathDir.end(); ++itDir, ++it) {
        if (it == path.end() || *it != *itDir) return false;
    }
    return true;
}

/** Whether strName is that of a temporary CopyFileDurably makes for a destination named
 *  strDestName: the name, a dot, eight lowercase hexadecimal digits and ".tmp". */
bool IsTemporaryNameFor(const std::string& strName, const std::string& strDestName)
{
    const size_t nDigits = 8;
    const std::string strSuffix = ".tmp";
    if (strName.size() != strDestName.size() + 1 + nDigits + strSuffix.size()) return false;
    if (strName.compare(0, strDestName.size(), strDestName) != 0 || strName[strDestName.size()] != '.')
        return false;
    for (size_t i = strDestName.size() + 1; i < strDestName.size() + 1 + nDigits; i++) {
        const char c = strName[i];
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return strName.compare(strName.size() - strSuffix.size(), strSuffix.size(), strSuffix) == 0;
}

/** Removes the temporaries an earlier copy onto pathDest left when it was cut short (a kill):
 *  each holds every key of the wallet. Only regular files under the names CopyFileDurably gives
 *  go; a failure to remove one is logged and does not stop the backup. */
void RemoveStaleTemporaries(const fs::path& pathDest)
{
    const std::string strDestName = pathDest.filename().string();
    boost::system::error_code ec;
    std::vector<fs::path> vStale;
    for (fs::directory_iterator it(pathDest.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
        if (IsTemporaryNameFor(it->path().filename().string(), strDestName) &&
            fs::is_regular_file(it->symlink_status()))
            vStale.push_back(it->path());
    }
    for (const fs::path& path : vStale) {
        boost::system::error_code ecRemove;
        if (fs::remove(path, ecRemove))
            WriteDebugLog("removed the stale temporary %s\n", path.string().c_str());
        else if (ecRemove)
            WriteDebugLog("cannot remove the stale temporary %s - %s\n", path.string().c_str(),
                          ecRemove.message().c_str());
    }
}

/** The copy itself: source to a fresh temporary beside pathDest, flushed, then renamed over it.
 *  False with strError set on any failure; the temporary is removed again, and so are those that
 *  earlier copies cut short left. */
bool CopyFileDurably(const fs::path& pathSrc, const fs::path& pathDest, std::string& strError)
{
    RemoveStaleTemporaries(pathDest);
    FILE* fileIn = std::fopen(pathSrc.c_str(), "rb");
    if (!fileIn) {
        strError = std::strerror(errno);
        return false;
    }
    const fs::path pathTemp =
        pathDest.parent_path() /
        (pathDest.filename().string() + "." +
         FormatString("%08x", static_cast<unsigned int>(RandomBelow(0x100000000ULL))) + ".tmp");
    FILE* fileOut = std::fopen(pathTemp.c_str(), "wbx");
    if (!fileOut) {
        strError = std::strerror(errno);
        std::fclose(fileIn);
        return false;
    }
    boost::system::error_code ec;
    // The copy holds every private key of a plain wallet: owner only, as the file itself.
    fs::permissions(pathTemp, fs::owner_read | fs::owner_write, ec);

    bool fOk = !ec;
    if (ec) strError = ec.message();
    std::vector<char> vBuffer(1 << 16);
    while (fOk) {
        size_t nRead = std::fread(vBuffer.data(), 1, vBuffer.size(), fileIn);
        if (nRead > 0 && std::fwrite(vBuffer.data(), 1, nRead, fileOut) != nRead) {
            strError = std::strerror(errno);
            fOk = false;
        }
        if (nRead < vBuffer.size()) {
            if (std::ferror(fileIn)) {
                strError = std::strerror(errno);
                fOk = false;
            }
            break;
        }
    }
    std::fclose(fileIn);
    if (fOk && std::fflush(fileOut) != 0) {
        strError = std::strerror(errno);
        fOk = false;
    }
    if (fOk) FlushFileToDisk(fileOut);
    if (std::fclose(fileOut) != 0 && fOk) {
        strError = std::strerror(errno);
        fOk = false;
    }
    if (fOk && !MoveFileOver(pathTemp, pathDest)) {
        strError = std::strerror(errno);
        fOk = false;
    }
    if (!fOk) fs::remove(pathTemp, ec);
    return fOk;
}

}  // namespace

void ThreadWalletFlush(std::string strFile)
{
    if (fFlushThreadStarted.exchange(true)) return;
    SetThreadName("corvane-wallet");
    if (!ReadBoolArg("-flushwallet", true)) return;

    nFlushThreadsRunning++;
    try {
        RunWalletFlushLoop(strFile);
    } catch (const std::exception& e) {
        LogExceptionAndContinue(&e, "ThreadWalletFlush()");
    } catch (...) {
        LogExceptionAndContinue(nullptr, "ThreadWalletFlush()");
    }
    nFlushThreadsRunning--;
}

bool IsWalletFlushThreadRunning()
{
    return nFlushThreadsRunning > 0;
}

void ResetWalletFlushThreadOnce()
{
    fFlushThreadStarted = false;
}

bool BackupWallet(const CWallet& wallet, const std::string& strDestination)
{
    if (!wallet.fHasFile) return false;
    const std::string strFile = wallet.strFileName;

    while (true) {
        if (fShuttingDown) return false;
        {
            LOCK(dbEnvironment.cs_dbenv);
            auto mi = dbEnvironment.mapFileRefCount.find(strFile);
            if (mi == dbEnvironment.mapFileRefCount.end() || mi->second == 0) {
                std::string strError;
                fs::path pathDest(strDestination);
                try {
                    FlushWalletFileLocked(strFile);

                    const fs::path pathSrc = DataDirPath(true) / strFile;
                    if (fs::is_directory(pathDest)) pathDest /= strFile;
                    // Where the copy really lands: a link must not lead it onto a file in use.
                    const fs::path pathResolved = fs::weakly_canonical(fs::absolute(pathDest));
                    const fs::path pathDataDir = fs::weakly_canonical(fs::absolute(DataDirPath(false)));
                    const fs::path pathConfig = fs::weakly_canonical(fs::absolute(ConfigFilePath()));
                    if (IsInside(pathResolved, pathDataDir))
                        strError = "the destination lies inside the data directory";
                    else if (pathResolved == pathConfig)
                        strError = "the destination is the configuration file";
                    else if (!CopyFileDurably(pathSrc, pathResolved, strError) && strError.empty())
                        strError = "copy failed";
                } catch (const std::exception& e) {
                    strError = e.what();
                }
                if (!strError.empty()) {
                    WriteDebugLog("error copying wallet.dat to %s - %s\n", pathDest.string().c_str(),
                                  strError.c_str());
                    return false;
                }
                WriteDebugLog("copied wallet.dat to %s\n", pathDest.string().c_str());
                return true;
            }
        }
        SleepMillis(100);
    }
}
