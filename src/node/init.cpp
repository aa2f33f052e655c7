#include "node/init.h"

#include <boost/filesystem/operations.hpp>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "chain/chainindex.h"
#include "chain/db.h"
#include "chain/main.h"
#include "compat/daemonize.h"
#include "net/netbase.h"
#include "node/shutdown.h"
#include "util/datadir.h"
#include "util/debuglog.h"
#include "util/options.h"
#include "util/shutdown.h"
#include "util/textformat.h"
#include "util/thread.h"
#include "util/timedata.h"
#include "util/ui_interface.h"
#include "util/version.h"

#include <unistd.h>

bool fDaemonBuild = false;
bool fRunAsDaemon = false;
bool fRpcServer = false;
void (*pfnThreadRPCServer)(void* parg) = nullptr;
bool (*pfnCheckRPCServerStart)() = nullptr;
CFileLock dataDirLockFile;
std::atomic<bool> fNetworkStarted(false);

// A fee above this many base units (0.25 coin) per 1000 bytes is most likely a typing error.
static const int64_t PAYTXFEE_WARNING_LIMIT = 25000000;
// The connect time-outs taken from "-timeout", in milliseconds.
static const int64_t CONNECT_TIMEOUT_MIN_MS = 1;
static const int64_t CONNECT_TIMEOUT_MAX_MS = 599999;

bool ReportInitError(const std::string& strMessage)
{
    uiSignalHub.ShowMessageBox(strMessage, _("Quillaret"), MBS_OK | MBS_MODAL);
    return false;
}

void ApplyOptionInteractions()
{
    // IRC seeding is on unless the user says otherwise, whatever the help line says.
    SetBoolArgIfUnset("-irc", true);
    if (HasArg("-bind")) SetBoolArgIfUnset("-listen", true);
    if (HasArg("-connect")) {
        SetBoolArgIfUnset("-dnsseed", false);
        SetBoolArgIfUnset("-listen", false);
    }
    if (HasArg("-proxy")) SetBoolArgIfUnset("-listen", false);
    if (!ReadBoolArg("-listen", true)) {
        SetBoolArgIfUnset("-upnp", false);
        SetBoolArgIfUnset("-discover", false);
    }
    if (HasArg("-externalip")) SetBoolArgIfUnset("-discover", false);
}

/** A port option that is given must name a TCP port: a value outside 1..65535 would otherwise
 *  be cut to 16 bits, and one read only up to its first non-digit ("1e5", "22378.9") would
 *  listen where nobody asked. False (reported) for one that does not. */
static bool CheckPortOption(const char* pszName)
{
    if (!HasArg(pszName)) return true;
    uint16_t nPort = 0;
    if (ParsePortText(ReadStringArg(pszName, ""), nPort)) return true;
    return ReportInitError(FormatString(_("Invalid port for %s=<port>: '%s' (use 1 to 65535)").c_str(),
                                        pszName, ReadStringArg(pszName, "").c_str()));
}

/** Parses an amount option into nRet; false (reported with strMessage) when it does not parse. */
static bool ReadAmountOption(const char* pszName, const char* pszMessage, int64_t& nRet)
{
    std::string strValue = ReadStringArg(pszName, "");
    int64_t nAmount = 0;
    if (!ParseCoinAmount(strValue, nAmount))
        return ReportInitError(FormatString(_(pszMessage).c_str(), strValue.c_str()));
    nRet = nAmount;
    return true;
}

bool InitSettingsFromOptions()
{
    fTestNetwork = ReadBoolArg("-testnet", false);

    fDebugOutput = ReadBoolArg("-debug", false);
    fDebugNetOutput = fDebugOutput || ReadBoolArg("-debugnet", false);
    dbEnvironment.fDetachFiles = ReadBoolArg("-detachdb", false);

    if (!CheckPortOption("-port") || !CheckPortOption("-rpcport")) return false;

    fRunAsDaemon = fDaemonBuild && ReadBoolArg("-daemon", false);
    fRpcServer = ReadBoolArg("-server", false);
    // The daemon exists to serve JSON-RPC; "-server=0" does not switch that off.
    if (fDaemonBuild) fRpcServer = true;

    fLogToConsole = ReadBoolArg("-printtoconsole", false);
    fLogToDebugger = ReadBoolArg("-printtodebugger", false);
    fLogLineTimes = ReadBoolArg("-logtimestamps", false);

    if (HasArg("-timeout")) {
        int64_t nTimeout = ReadIntArg("-timeout", 5000);
        if (nTimeout >= CONNECT_TIMEOUT_MIN_MS && nTimeout <= CONNECT_TIMEOUT_MAX_MS)
            nConnectTimeoutMs = static_cast<int>(nTimeout);
    }

    // Marks the blocks this node mines as understanding pay-to-script-hash.
    scriptCoinbaseMarker << std::vector<unsigned char>{'/', 'P', '2', 'S', 'H', '/'};

    if (HasArg("-paytxfee")) {
        if (!ReadAmountOption("-paytxfee", "Invalid amount for -paytxfee=<amount>: '%s'", nPayTxFee))
            return false;
        if (nPayTxFee > PAYTXFEE_WARNING_LIMIT)
            uiSignalHub.ShowMessageBox(
                _("Warning: -paytxfee is set very high. This is the transaction fee you "
                  "will pay if you send a transaction."),
                _("Quillaret"), MBS_OK | MBS_WARNING | MBS_MODAL);
    }
    if (HasArg("-mininput")) {
        if (!ReadAmountOption("-mininput", "Invalid amount for -mininput=<amount>: '%s'", nMinInputValue))
            return false;
    }
    return true;
}

void CloseDataDirLock()
{
    dataDirLockFile.Close();
}

bool LockDataDirectory()
{
    const boost::filesystem::path& pathDataDir = DataDirPath(true);
    const boost::filesystem::path pathLockFile = pathDataDir / ".lock";
    // Creates the file when it is missing and never changes one that exists.
    FILE* file = std::fopen(pathLockFile.c_str(), "a");
    if (file != nullptr) std::fclose(file);

    std::string strError;
    if (!dataDirLockFile.IsOpen()) {
        if (!dataDirLockFile.Open(pathLockFile.string(), strError))
            throw std::runtime_error(
                FormatString("cannot open %s: %s", pathLockFile.c_str(), strError.c_str()));
        static bool fAtExitRegistered = false;
        if (!fAtExitRegistered) fAtExitRegistered = std::atexit(CloseDataDirLock) == 0;
    }
    switch (dataDirLockFile.TryLockExclusive(strError)) {
        case CFileLock::LOCK_TAKEN:
            return true;
        case CFileLock::LOCK_HELD_ELSEWHERE:
            return ReportInitError(FormatString(
                _("Cannot obtain a lock on data directory %s.  Quillaret is probably already running.")
                    .c_str(),
                pathDataDir.c_str()));
        case CFileLock::LOCK_FAILED:
            break;
    }
    throw std::runtime_error(FormatString("cannot lock %s: %s", pathLockFile.c_str(), strError.c_str()));
}

void WriteStartupLogHeader()
{
    if (!fDebugOutput) TrimDebugLog();
    WriteDebugLog("\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n");
    WriteDebugLog("Quillaret version %s (%s)\n", GetBuildVersion().c_str(), strClientDate.c_str());
    WriteDebugLog("Startup time: %s\n", FormatUtcTime(GetUnixTime()).c_str());
    WriteDebugLog("Default data directory %s\n", DefaultDataDirPath().string().c_str());
    WriteDebugLog("Used data directory %s\n", DataDirPath(true).string().c_str());
}

/** With "-daemon": detaches into the background before the lock is taken, so that the lock
 *  belongs to the process that keeps running. False (reported) when the fork fails. */
static bool DetachWhenAsked()
{
    if (!fRunAsDaemon) return true;
    std::string strError;
    if (!DetachIntoBackground(strError))
        return ReportInitError(FormatString("Error: cannot run in the background: %s", strError.c_str()));
    return true;
}

/** The daemon's pid file and the end of the detach: the waiting parent ends once the lock is
 *  held, so that a second start right after it is refused with the lock message. */
static void FinishDetachWhenAsked()
{
    if (!fRunAsDaemon) return;
    WritePidFile(PidFilePath(), getpid());
    FinishDetach();
}

/** A JSON-RPC server that could not run stops the start before it begins: no detach into the
 *  background (the advice must reach the terminal), no wallet, no thread. A start that only
 *  prints serves nothing and needs no server. */
static bool CheckRPCServerSettings()
{
    if (!fRpcServer || pfnThreadRPCServer == nullptr || pfnCheckRPCServerStart == nullptr) return true;
    if (IsPrintOnlyStart()) return true;
    return pfnCheckRPCServerStart();
}

bool AppInitSequence()
{
    bool fFailed = true;
    InitLoadResult result = INIT_LOAD_FAILED;
    ApplyOptionInteractions();
    if (InitSettingsFromOptions() && CheckRPCServerSettings() && DetachWhenAsked() && LockDataDirectory()) {
        FinishDetachWhenAsked();
        WriteStartupLogHeader();
        if (InitNetworkSetup()) {
            result = InitLoadAndStart();
            fFailed = result == INIT_LOAD_FAILED;
        }
    }
    if (fFailed) nShutdownExitStatus = EXIT_FAILURE;
    if (result != INIT_LOAD_RUNNING) return false;

    if (fDaemonBuild) {
        // Everything runs on the threads started above; the process ends from RunShutdown. The
        // message thread passes a termination signal on; should it have ended on an exception,
        // this loop does.
        while (true) {
            SleepMillis(1000);
            if (fShutdownRequested && !fShuttingDown) QueueShutdownRequest();
        }
    }
    return true;
}
