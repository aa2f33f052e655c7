// The loading half of the start-up sequence: the debugging exits, the block index, the main
// wallet, "-loadblock" imports, the peers file, the disk-space check and the start of the network
// and JSON-RPC threads. Runs on the front end's main thread; until the network starts, the only
// other threads are the wallet's own.
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <string>

#include "chain/block.h"
#include "chain/chainindex.h"
#include "chain/chainload.h"
#include "chain/main.h"
#include "chain/txdb.h"
#include "net/addrman.h"
#include "net/netthreads.h"
#include "net/peersfile.h"
#include "node/init.h"
#include "util/debuglog.h"
#include "util/options.h"
#include "util/random.h"
#include "util/shutdown.h"
#include "util/thread.h"
#include "util/timedata.h"
#include "util/ui_interface.h"

namespace {

/** Appends one collected load error: translated, one per line. */
void CollectInitError(std::string& strErrors, const char* pszMessage)
{
    strErrors += _(pszMessage) + "\n";
}

void ShowInitProgress(const char* pszMessage)
{
    uiSignalHub.NotifyInitProgress(_(pszMessage));
}

/** "-loadblockindextest": the block tree as stored in "blkindex.dat", read without changing it. */
void PrintStoredBlockTree()
{
    CTxDB txdb("r");
    {
        LOCK(cs_main);
        txdb.LoadBlockIndex();
        DumpBlockTree();
    }
    txdb.CloseFile();
}

/** "-printblockindex", "-printblocktree" and "-printblock". True when one of them was given:
 *  the start-up then ends after the printing. */
bool RunPrintExits()
{
    LOCK(cs_main);
    if (ReadBoolArg("-printblockindex", false) || ReadBoolArg("-printblocktree", false)) {
        DumpBlockTree();
        return true;
    }
    if (!HasArg("-printblock")) return false;
    const std::string strMatch = ReadStringArg("-printblock", "");
    int nFound = 0;
    // mapBlockIndex is ordered by hash value, which is the order the exit prints in.
    for (const auto& item : mapBlockIndex) {
        if (item.first.ToString().compare(0, strMatch.size(), strMatch) != 0) continue;
        CBlock block;
        block.ReadFromDisk(item.second);
        block.FillMerkleTree();
        block.PrintToLog();
        WriteDebugLog("\n");
        nFound++;
    }
    if (nFound == 0) WriteDebugLog("No blocks matching %s were found\n", strMatch.c_str());
    return true;
}

/** The main wallet, brought up to date with the chain. False when the wallet cannot be used: the
 *  start-up then ends before any thread that could write to it runs. The wallet file lands with
 *  the wallet's own work; until then the node runs without a wallet and this step only logs. */
bool LoadMainWallet(std::string& /*strErrors*/)
{
    ShowInitProgress("Loading wallet...");
    WriteDebugLog("Loading wallet...\n");
    int64_t nStart = GetUnixTimeMillis();
    WriteDebugLog(" wallet      %15" PRId64 "ms\n", GetUnixTimeMillis() - nStart);
    return true;
}

/** "-loadblock": each file that opens is imported; one that does not is skipped silently. */
void ImportBlockFiles()
{
    for (const std::string& strFile : ReadMultiArgs("-loadblock")) {
        FILE* file = std::fopen(strFile.c_str(), "rb");
        if (file != nullptr) LoadExternalBlockFile(file);
    }
}

void LoadPeersFile()
{
    ShowInitProgress("Loading addresses...");
    WriteDebugLog("Loading addresses...\n");
    int64_t nStart = GetUnixTimeMillis();
    {
        CAddrmanFile fileAddrman;
        if (!CAddrman::Read(fileAddrman, addrman))
            WriteDebugLog("Invalid or missing peers.dat; recreating\n");
    }
    WriteDebugLog("Loaded %i addresses from peers.dat  %" PRId64 "ms\n", addrman.GetCount(),
                  GetUnixTimeMillis() - nStart);
}

void LogLoadedFigures()
{
    LOCK(cs_main);
    WriteDebugLog("mapBlockIndex.size() = %d\n", static_cast<int>(mapBlockIndex.size()));
    WriteDebugLog("nBestHeight = %d\n", nBestHeight);
    // The wallet's three figures join these once the main wallet is loaded.
}

}  // namespace

InitLoadResult InitLoadAndStart()
{
    if (ReadBoolArg("-loadblockindextest", false)) {
        PrintStoredBlockTree();
        return INIT_LOAD_STOPPED;
    }

    std::string strErrors;
    ShowInitProgress("Loading block index...");
    WriteDebugLog("Loading block index...\n");
    int64_t nStart = GetUnixTimeMillis();
    if (!LoadBlockIndex(true)) CollectInitError(strErrors, "Error loading blkindex.dat");
    if (fShutdownRequested) {
        WriteDebugLog("Shutdown requested. Exiting.\n");
        return INIT_LOAD_STOPPED;
    }
    WriteDebugLog(" block index %15" PRId64 "ms\n", GetUnixTimeMillis() - nStart);

    if (RunPrintExits()) return INIT_LOAD_STOPPED;

    if (!LoadMainWallet(strErrors)) return INIT_LOAD_FAILED;

    ImportBlockFiles();
    LoadPeersFile();

    if (!EnsureDiskSpace(0)) return INIT_LOAD_FAILED;

    RandAddSeed();
    LogLoadedFigures();

    // A node without its network is still of use to the wallet and JSON-RPC: the failure is
    // shown and the start goes on.
    fNetworkStarted = true;
    if (!StartDetachedThread(StartNetworkThreads, nullptr)) ReportInitError(_("Error: could not start node"));
    if (fRpcServer && pfnThreadRPCServer != nullptr) StartDetachedThread(pfnThreadRPCServer, nullptr);

    ShowInitProgress("Done loading");
    WriteDebugLog("Done loading\n");

    if (!strErrors.empty()) {
        ReportInitError(strErrors);
        return INIT_LOAD_FAILED;
    }
    // The wallet's unconfirmed transactions are offered to the memory pool again here.
    return INIT_LOAD_RUNNING;
}
