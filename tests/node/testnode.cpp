// A node for the multi-process tests until the daemon exists: it brings the chain and the peer
// network up in the order the start-up sequence uses, runs until SIGTERM or SIGINT, then stops
// the network and closes the databases. Options: -datadir, -testnet, -bind, -port, -connect,
// -seednode, -addnode, -listen, -upnp, -irc, -discover, -dnsseed, -loadblock, -printtoconsole,
// -debug, -debugnet, -logtimestamps, -timeout, -maxconnections; with -server the JSON-RPC server
// as start-up starts it (-rpcuser, -rpcpassword, -rpcport, -rpcallowip, -rpcssl with
// -rpcsslcertificatechainfile, -rpcsslprivatekeyfile and -rpcsslciphers), its "stop" command
// included, and -rpcidletimeout=<ms> (this program only) to shorten the connections' time limit.
// Exit code 0 after a clean stop, 1 when the node could not be started.
// As the daemon will, it acts as the command-line JSON-RPC client instead when an argument is
// neither an option nor a "quillaret:" URI (testnode [options] <command> [params]), and exits
// with the client's status.
#include <strings.h>

#include <cstdio>
#include <string>
#include <vector>

#include "chain/chainload.h"
#include "chain/db.h"
#include "chain/main.h"
#include "compat/signals.h"
#include "net/addrman.h"
#include "net/net.h"
#include "net/netbase.h"
#include "net/netlocal.h"
#include "net/netthreads.h"
#include "net/peersfile.h"
#include "net/upnp.h"
#include "rpc/rpcclient.h"
#include "rpc/rpclistener.h"
#include "util/datadir.h"
#include "util/debuglog.h"
#include "util/options.h"
#include "util/random.h"
#include "util/shutdown.h"
#include "util/textformat.h"
#include "util/thread.h"
#include "util/timedata.h"
#include "util/ui_interface.h"

namespace {

int Fail(const std::string& strMessage)
{
    WriteDebugLog("testnode: %s\n", strMessage.c_str());
    std::fprintf(stderr, "testnode: %s\n", strMessage.c_str());
    return 1;
}

/** The listening sockets: each "-bind" value, else the any-addresses of both families. */
bool BindListeners(std::string& strError)
{
    unsigned short nPort = DefaultP2PPort();
    if (HasArg("-bind")) {
        // As at start-up: a failed bind is reported and the next value is tried; only an
        // address that does not resolve, or no bound socket at all, stops the node.
        bool fBound = false;
        for (const std::string& strBind : ReadMultiArgs("-bind")) {
            CService addrBind;
            if (!ResolveService(strBind, addrBind, nPort, false)) {
                strError = FormatString("Cannot resolve -bind address: '%s'", strBind.c_str());
                return false;
            }
            if (IsNetworkLimited(addrBind)) continue;
            std::string strBindError;
            if (BindListeningSocket(addrBind, strBindError))
                fBound = true;
            else
                WriteDebugLog("testnode: %s\n", strBindError.c_str());
        }
        if (!fBound) strError = "Failed to listen on any port. Use -listen=0 if you want this.";
        return fBound;
    }
    struct in6_addr ip6Any = IN6ADDR_ANY_INIT;
    struct in_addr ip4Any;
    ip4Any.s_addr = INADDR_ANY;
    std::string strError6, strError4;
    bool fBound6 = !IsNetworkLimited(NET_IPV6) && BindListeningSocket(CService(ip6Any, nPort), strError6);
    bool fBound4 = !IsNetworkLimited(NET_IPV4) && BindListeningSocket(CService(ip4Any, nPort), strError4);
    if (fBound6 || fBound4) return true;
    strError =
        strError4.empty() ? "Failed to listen on any port. Use -listen=0 if you want this." : strError4;
    return false;
}

int RunNode()
{
    fTestNetwork = ReadBoolArg("-testnet", false);

    // The soft defaults among the network options, in the start-up's order.
    SetBoolArgIfUnset("-irc", true);
    if (HasArg("-bind")) SetBoolArgIfUnset("-listen", true);
    if (HasArg("-connect")) {
        SetBoolArgIfUnset("-dnsseed", false);
        SetBoolArgIfUnset("-listen", false);
    }
    if (!ReadBoolArg("-listen", true)) {
        SetBoolArgIfUnset("-upnp", false);
        SetBoolArgIfUnset("-discover", false);
    }

    fDebugOutput = ReadBoolArg("-debug", false);
    fDebugNetOutput = fDebugOutput || ReadBoolArg("-debugnet", false);
    fLogToConsole = ReadBoolArg("-printtoconsole", false);
    fLogLineTimes = ReadBoolArg("-logtimestamps", false);
    if (HasArg("-timeout")) {
        int64_t nTimeout = ReadIntArg("-timeout", 5000);
        if (nTimeout > 0 && nTimeout < 600000) nConnectTimeoutMs = static_cast<int>(nTimeout);
    }

    if (!fDebugOutput) TrimDebugLog();
    WriteDebugLog("\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n");
    WriteDebugLog("Quillaret version %s (test node)\n", GetBuildVersion().c_str());
    WriteDebugLog("Used data directory %s\n", DataDirPath(true).string().c_str());

    fNotListening = !ReadBoolArg("-listen", true);
    fDiscover = ReadBoolArg("-discover", true);
    fAllowNameLookup = ReadBoolArg("-dns", true);
    fUseUPnP = ReadBoolArg("-upnp", true);

    if (!fNotListening) {
        std::string strError;
        if (!BindListeners(strError)) return Fail(strError);
    }
    for (const std::string& strSeed : ReadMultiArgs("-seednode"))
        AddOneShotAddress(strSeed);

    WriteDebugLog("Loading block index...\n");
    if (!LoadBlockIndex(true)) return Fail("Error loading blkindex.dat");
    {
        LOCK(cs_main);
        WriteDebugLog("block index: height %d, best %s\n", nBestHeight, hashBestChain.ToString().c_str());
    }

    for (const std::string& strFile : ReadMultiArgs("-loadblock")) {
        FILE* file = std::fopen(strFile.c_str(), "rb");
        if (file != nullptr) LoadExternalBlockFile(file);
    }
    {
        LOCK(cs_main);
        WriteDebugLog("after import: height %d, best %s\n", nBestHeight, hashBestChain.ToString().c_str());
    }

    WriteDebugLog("Loading addresses...\n");
    int64_t nStart = GetUnixTimeMillis();
    {
        CAddrmanFile fileAddrman;
        if (!CAddrman::Read(fileAddrman, addrman))
            WriteDebugLog("Invalid or missing peers.dat; recreating\n");
    }
    WriteDebugLog("Loaded %i addresses from peers.dat  %dms\n", addrman.GetCount(),
                  static_cast<int>(GetUnixTimeMillis() - nStart));

    RandAddSeed();
    if (!StartDetachedThread(StartNetworkThreads, nullptr)) return Fail("Error: could not start node");
    if (ReadBoolArg("-server", false)) {
        if (HasArg("-rpcidletimeout")) nRPCIdleTimeoutMs = ReadIntArg("-rpcidletimeout", 30000);
        StartDetachedThread(ThreadRPCServer, nullptr);
    }
    WriteDebugLog("Done loading\n");

    // The message thread passes a pending request on as well; this loop is what acts on it.
    while (!fShutdownRequested)
        SleepMillis(100);

    WriteDebugLog("testnode: shutting down\n");
    fShuttingDown = true;
    dbEnvironment.Flush(false);
    StopNode();
    dbEnvironment.Flush(true);
    WriteDebugLog("testnode: exited\n");
    return 0;
}

}  // namespace

int main(int argc, char* argv[])
{
    // Before any other thread exists, so that every thread inherits the handlers' mask.
    InstallTerminationHandlers(&fShutdownRequested, &fReopenLogFile);
    ConnectConsoleUIHandlers();

    ParseCommandLine(argc, argv);
    if (DataDirPath(false).empty()) {
        std::fprintf(stderr, "Error: Specified directory does not exist\n");
        return 1;
    }
    try {
        LOCK(cs_mapOptions);
        LoadConfigFile(mapOptions, mapMultiOptions);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Error reading configuration file: %s\n", e.what());
        return 1;
    }

    for (int i = 1; i < argc; i++) {
        if (argv[i][0] != '-' && argv[i][0] != '/' && strncasecmp(argv[i], "quillaret:", 10) != 0)
            return CommandLineRPC(argc, argv);
    }

    try {
        return RunNode();
    } catch (const std::exception& e) {
        LogExceptionAndContinue(&e, "testnode");
    } catch (...) {
        LogExceptionAndContinue(nullptr, "testnode");
    }
    return 1;
}
