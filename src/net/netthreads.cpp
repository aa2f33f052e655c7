#include "net/netthreads.h"

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <exception>
#include <optional>
#include <system_error>

#include "chain/checkqueue.h"
#include "chain/main.h"
#include "net/addrman.h"
#include "net/irc.h"
#include "net/netlocal.h"
#include "net/netrelay.h"
#include "net/peersfile.h"
#include "net/upnp.h"
#include "util/debuglog.h"
#include "util/options.h"
#include "util/random.h"
#include "util/shutdown.h"
#include "util/thread.h"
#include "util/timedata.h"

std::atomic<CCountingSemaphore*> semOutbound(nullptr);
CPeerNode* pLocalHostNode = nullptr;
std::deque<std::string> vOneShots;
CRecursiveLock cs_vOneShots;
std::set<CService> setservAddNodeAddresses;
CRecursiveLock cs_setservAddNodeAddresses;
StartMinerFunction pStartMinerHook = nullptr;

namespace {

// Run-counter slots of the threads started here.
enum {
    SLOT_OPEN_CONNECTIONS = 1,
    SLOT_MESSAGE_HANDLER = 2,
    SLOT_RPC_LISTENER = 4,
    SLOT_DNS_SEED = 6,
    SLOT_ADDED_NODES = 7,
    SLOT_ADDRESS_DUMP = 8,
    SLOT_RPC_HANDLERS = 9,
};

const int CONNECTION_PACE_MS = 500;
const int ADDED_NODE_CYCLE_MS = 120000;
const int MESSAGE_PASS_MS = 100;
const int ADDRESS_DUMP_INTERVAL_MS = 100000;
const int64_t RETRY_WINDOW_SECONDS = 600;
const int RETRY_WINDOW_PICKS = 30;
const int DEFAULT_PORT_PICKS = 50;
const int64_t STOP_WAIT_SECONDS = 20;
const int64_t STOP_LEAVE_WAIT_SECONDS = 5;
const int STOP_POLL_MS = 20;

/** Sleeps nMillis in short steps; false as soon as fShuttingDown is seen. The long sleeps of the
 *  added-node and dump threads end early this way, so no thread of a stopped network wakes
 *  minutes later to act on whatever state the process has by then. */
bool SleepWhileRunning(int64_t nMillis)
{
    const int64_t nStepMs = 100;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(nMillis);
    while (!fShuttingDown) {
        int64_t nLeft =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
                .count();
        if (nLeft <= 0) return true;
        SleepMillis(std::min(nLeft, nStepMs));
    }
    return false;
}

/** The common shape of the counted network thread entries: name, count, run, report. */
void RunCountedThread(const char* pszThreadName, int nSlot, const char* pszEntry, void (*pfnBody)())
{
    SetThreadName(pszThreadName);
    std::string strContext = std::string(pszEntry) + "()";
    vThreadRunCount[nSlot]++;
    const bool fReturned = RunReportingExceptions(strContext.c_str(), pfnBody);
    vThreadRunCount[nSlot]--;
    if (fReturned) WriteDebugLog("%s exited\n", pszEntry);
}

void StartThreadOrLog(void (*pfn)(void*), const char* pszFailure)
{
    if (!StartNetworkThread(pfn)) WriteDebugLog("%s", pszFailure);
}

int SumOfRunCounts()
{
    int nSum = 0;
    for (int i = 0; i < THREAD_RUN_COUNT_SLOTS; i++)
        nSum += vThreadRunCount[i];
    return nSum;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Outbound connections
// ---------------------------------------------------------------------------------------------

int OutboundConnectionLimit()
{
    // A negative setting would leave the semaphore below zero, where even the stop's posts
    // could not wake a waiting thread.
    int64_t nMax = ReadIntArg("-maxconnections", 125);
    return static_cast<int>(std::max<int64_t>(0, std::min<int64_t>(nMax, MAX_OUTBOUND_CONNECTIONS)));
}

int OutboundNewBias(int nOutbound)
{
    return 10 * std::min(std::max(nOutbound, 0), MAX_OUTBOUND_CONNECTIONS) + 10;
}

CPeerNode* ConnectSocket(CPeerAddress addrConnect, const char* pszDest, int64_t nTimeout)
{
    if (pszDest == nullptr) {
        if (IsLocalAddress(addrConnect)) return nullptr;
        LOCK(cs_vNodes);
        CPeerNode* pnode = FindPeerNode(static_cast<const CService&>(addrConnect));
        if (pnode != nullptr) {
            pnode->AddRef(nTimeout);
            return pnode;
        }
    }

    std::string strShown = pszDest != nullptr ? std::string(pszDest) : addrConnect.ToString();
    double dHoursSeen =
        pszDest != nullptr ? 0.0 : static_cast<double>(GetPeerCorrectedTime() - addrConnect.nTime) / 3600.0;
    WriteDebugLog("trying connection %s lastseen=%.1fhrs\n", strShown.c_str(), dHoursSeen);

    SOCKET hSocket = INVALID_SOCKET;
    bool fConnected = pszDest != nullptr ? ConnectToHostName(addrConnect, hSocket, pszDest, DefaultP2PPort())
                                         : ConnectToService(addrConnect, hSocket);
    if (!fConnected) return nullptr;

    {
        LOCK(addrman.cs);
        addrman.MarkAttempt(addrConnect, GetPeerCorrectedTime());
    }

    WriteDebugLog("connected %s\n", strShown.c_str());
    if (!SetSocketNonBlocking(hSocket, true))
        WriteDebugLog("ConnectSocket() : ioctlsocket nonblocking setting failed, error %d\n",
                      GetSocketError());

    CPeerNode* pnode = new CPeerNode(hSocket, addrConnect, pszDest != nullptr ? pszDest : "", false);
    pnode->AddRef(nTimeout);
    pnode->nTimeConnected = GetUnixTime();
    {
        LOCK(cs_vNodes);
        // The stop frees every listed node; one listed after that would never be freed, and a
        // node may be freed as soon as it is listed, so nothing touches it past this point.
        if (fShuttingDown) {
            delete pnode;
            return nullptr;
        }
        vNodes.push_back(pnode);
    }
    // Its "version" was built before the socket thread could see the node.
    WakeSocketHandler();
    return pnode;
}

bool OpenPeerConnection(const CPeerAddress& addrConnect, CSemaphoreSlot* pGrantOutbound, const char* pszDest,
                        bool fOneShot)
{
    if (fShuttingDown) return false;
    if (pszDest == nullptr) {
        if (IsLocalAddress(addrConnect) ||
            FindPeerNode(static_cast<const CNetAddr&>(addrConnect)) != nullptr ||
            IsAddressBanned(addrConnect) || FindPeerNode(addrConnect.FormatIPPort()) != nullptr)
            return false;
    } else if (FindPeerNode(std::string(pszDest)) != nullptr) {
        return false;
    }

    // The attempt may wait for the connect time-out; the stop does not wait for it.
    vThreadRunCount[SLOT_OPEN_CONNECTIONS]--;
    CPeerNode* pnode = ConnectSocket(addrConnect, pszDest, 0);
    vThreadRunCount[SLOT_OPEN_CONNECTIONS]++;
    if (fShuttingDown || pnode == nullptr) return false;

    {
        // The socket thread releases the unit of a node it removes, under this lock; the stop
        // frees the nodes under it once the flag is set.
        LOCK(cs_vNodes);
        if (fShuttingDown) return false;
        if (pGrantOutbound != nullptr) pGrantOutbound->MoveTo(pnode->grantOutbound);
        pnode->fNetworkNode = true;
        if (fOneShot) pnode->fOneShot = true;
    }
    return true;
}

void AddOneShotAddress(const std::string& strDest)
{
    LOCK(cs_vOneShots);
    vOneShots.push_back(strDest);
}

void ProcessOneShotAddress()
{
    std::string strDest;
    {
        LOCK(cs_vOneShots);
        if (vOneShots.empty()) return;
        strDest = vOneShots.front();
        vOneShots.pop_front();
    }
    CSemaphoreSlot grant(*semOutbound.load(), true);
    if (!grant) return;
    CPeerAddress addr;
    if (!OpenPeerConnection(addr, &grant, strDest.c_str(), true)) AddOneShotAddress(strDest);
}

bool ChooseOutboundAddress(const std::function<CPeerAddress()>& pick,
                           const std::set<std::vector<unsigned char>>& setConnectedGroups, int64_t nNow,
                           CPeerAddress& addrRet)
{
    const unsigned short nDefaultPort = DefaultP2PPort();
    int nTries = 0;
    while (nTries < MAX_OUTBOUND_PICKS) {
        CPeerAddress addr = pick();
        // One peer per address group keeps a single operator of many addresses from taking
        // several of the few outbound places.
        if (!addr.IsValid() || setConnectedGroups.count(addr.GetGroupBytes()) != 0 || IsLocalAddress(addr))
            return false;
        nTries++;
        if (IsNetworkLimited(addr)) continue;
        if (nNow - addr.nLastTry < RETRY_WINDOW_SECONDS && nTries < RETRY_WINDOW_PICKS) continue;
        if (addr.GetPort() != nDefaultPort && nTries < DEFAULT_PORT_PICKS) continue;
        addrRet = addr;
        return true;
    }
    return false;
}

void ThreadOpenConnectionsBody()
{
    WriteDebugLog("ThreadOpenConnections started\n");

    if (HasArg("-connect")) {
        const std::vector<std::string> vConnect = ReadMultiArgs("-connect");
        for (int64_t nPass = 0;; nPass++) {
            ProcessOneShotAddress();
            if (vConnect.empty()) {
                // An option set without any value in the list of repeated values leaves no host
                // to try; the pause keeps the loop from spinning.
                SleepMillis(CONNECTION_PACE_MS);
                if (fShuttingDown) return;
            }
            for (const std::string& strConnect : vConnect) {
                CPeerAddress addr;
                OpenPeerConnection(addr, nullptr, strConnect.c_str());
                for (int64_t i = 0; i < 10 && i < nPass; i++) {
                    SleepMillis(CONNECTION_PACE_MS);
                    if (fShuttingDown) return;
                }
            }
        }
    }

    // There are no built-in seed addresses, so an address manager that is still empty after a
    // while is left as it is.
    while (true) {
        ProcessOneShotAddress();

        vThreadRunCount[SLOT_OPEN_CONNECTIONS]--;
        SleepMillis(CONNECTION_PACE_MS);
        vThreadRunCount[SLOT_OPEN_CONNECTIONS]++;
        if (fShuttingDown) return;

        vThreadRunCount[SLOT_OPEN_CONNECTIONS]--;
        CSemaphoreSlot grant(*semOutbound.load());
        vThreadRunCount[SLOT_OPEN_CONNECTIONS]++;
        if (fShuttingDown) return;

        std::set<std::vector<unsigned char>> setConnectedGroups;
        int nOutbound = 0;
        {
            LOCK(cs_vNodes);
            for (const CPeerNode* pnode : vNodes) {
                if (pnode->fInbound) continue;
                setConnectedGroups.insert(pnode->addr.GetGroupBytes());
                nOutbound++;
            }
        }

        int64_t nNow = GetPeerCorrectedTime();
        int nNewBias = OutboundNewBias(nOutbound);
        CPeerAddress addrConnect;
        bool fChosen = ChooseOutboundAddress(
            [nNewBias]() {
                LOCK(addrman.cs);
                return addrman.PickAddress(nNewBias);
            },
            setConnectedGroups, nNow, addrConnect);
        if (fChosen) OpenPeerConnection(addrConnect, &grant);
    }
}

void ThreadOpenAddedConnectionsBody()
{
    WriteDebugLog("ThreadOpenAddedConnections started\n");
    if (!HasArg("-addnode")) return;
    const std::vector<std::string> vAddNode = ReadMultiArgs("-addnode");

    if (HaveNameLookupProxy()) {
        // The proxy resolves the names, so each pass hands it the texts; hosts already connected
        // are refused by name.
        while (!fShuttingDown) {
            for (const std::string& strAddNode : vAddNode) {
                CSemaphoreSlot grant(*semOutbound.load());
                CPeerAddress addr;
                OpenPeerConnection(addr, &grant, strAddNode.c_str());
                SleepMillis(CONNECTION_PACE_MS);
            }
            vThreadRunCount[SLOT_ADDED_NODES]--;
            SleepWhileRunning(ADDED_NODE_CYCLE_MS);
            vThreadRunCount[SLOT_ADDED_NODES]++;
            if (fShuttingDown) return;
        }
        return;
    }

    std::vector<std::vector<CService>> vvservAddNode;
    for (const std::string& strAddNode : vAddNode) {
        std::vector<CService> vservNode;
        if (!ResolveServices(strAddNode, vservNode, DefaultP2PPort(), fAllowNameLookup, 0)) continue;
        vvservAddNode.push_back(vservNode);
        LOCK(cs_setservAddNodeAddresses);
        for (const CService& serv : vservNode)
            setservAddNodeAddresses.insert(serv);
    }

    while (true) {
        std::vector<std::vector<CService>> vvservConnect = vvservAddNode;
        {
            LOCK(cs_vNodes);
            for (const CPeerNode* pnode : vNodes) {
                const CService& servNode = pnode->addr;
                vvservConnect.erase(std::remove_if(vvservConnect.begin(), vvservConnect.end(),
                                                   [&servNode](const std::vector<CService>& vserv) {
                                                       return std::find(vserv.begin(), vserv.end(),
                                                                        servNode) != vserv.end();
                                                   }),
                                    vvservConnect.end());
            }
        }
        for (const std::vector<CService>& vserv : vvservConnect) {
            CSemaphoreSlot grant(*semOutbound.load());
            OpenPeerConnection(CPeerAddress(vserv[0], SERVICE_NETWORK), &grant);
            SleepMillis(CONNECTION_PACE_MS);
            if (fShuttingDown) return;
        }
        if (fShuttingDown) return;
        vThreadRunCount[SLOT_ADDED_NODES]--;
        SleepWhileRunning(ADDED_NODE_CYCLE_MS);
        vThreadRunCount[SLOT_ADDED_NODES]++;
        if (fShuttingDown) return;
    }
}

void ThreadDNSAddressSeedBody()
{
    WriteDebugLog("ThreadDNSAddressSeed started\n");
    if (!fTestNetwork) WriteDebugLog("Loading addresses from DNS seeds (could take a while)\n");
    // This network has no DNS seeds yet: nothing is looked up and nothing is added.
    WriteDebugLog("%d addresses found from DNS seeds\n", 0);
}

void ThreadOpenConnections(void* /*parg*/)
{
    RunCountedThread("corvane-opencon", SLOT_OPEN_CONNECTIONS, "ThreadOpenConnections",
                     ThreadOpenConnectionsBody);
}

void ThreadOpenAddedConnections(void* /*parg*/)
{
    RunCountedThread("corvane-opencon", SLOT_ADDED_NODES, "ThreadOpenAddedConnections",
                     ThreadOpenAddedConnectionsBody);
}

void ThreadDNSAddressSeed(void* /*parg*/)
{
    RunCountedThread("corvane-dnsseed", SLOT_DNS_SEED, "ThreadDNSAddressSeed", ThreadDNSAddressSeedBody);
}

// ---------------------------------------------------------------------------------------------
// The message thread and the address dump
// ---------------------------------------------------------------------------------------------

void ThreadMessageHandlerBody()
{
    WriteDebugLog("ThreadMessageHandler started\n");
    SetThreadPriority(THREAD_PRIORITY_BELOW_NORMAL);
    // With checker threads the machine has cores to spare: the next block of a peer's stream is
    // read and checked while the one before it connects. Without them, or when its thread cannot
    // be started, every block is read on this thread.
    std::optional<CBlockReadAhead> readahead;
    if (GetScriptCheckThreads() > 0) {
        try {
            readahead.emplace();
        } catch (const std::system_error&) {
        }
    }
    // Arrived bytes start a pass early; the trickle still goes to one peer per full interval,
    // so early passes change nothing in how fast announcements spread.
    auto lastTrickle = std::chrono::steady_clock::now() - std::chrono::milliseconds(MESSAGE_PASS_MS);
    while (!fShuttingDown) {
        std::vector<CPeerNode*> vNodesCopy;
        {
            LOCK(cs_vNodes);
            vNodesCopy = vNodes;
            for (CPeerNode* pnode : vNodesCopy)
                pnode->AddRef();
        }

        CPeerNode* pnodeTrickle = nullptr;
        auto now = std::chrono::steady_clock::now();
        if (now - lastTrickle >= std::chrono::milliseconds(MESSAGE_PASS_MS)) {
            lastTrickle = now;
            if (!vNodesCopy.empty()) pnodeTrickle = vNodesCopy[RandomBelow(vNodesCopy.size())];
        }

        for (CPeerNode* pnode : vNodesCopy) {
            // Only try-locks: the socket thread must never wait for this one, and a busy peer
            // is simply handled in the next pass.
            {
                TRY_LOCK(pnode->cs_vRecv, lockRecv);
                if (lockRecv) ProcessMessages(pnode, readahead ? &*readahead : nullptr);
            }
            if (fShuttingDown) return;
            {
                TRY_LOCK(pnode->cs_vSend, lockSend);
                if (lockSend) SendPeerMessages(pnode, pnode == pnodeTrickle);
            }
            // The socket thread could neither receive nor send for this peer while its locks
            // were held here, and what was built under them is still to be sent.
            WakeSocketHandler();
            if (fShuttingDown) return;
        }

        {
            LOCK(cs_vNodes);
            for (CPeerNode* pnode : vNodesCopy)
                pnode->Release();
        }

        vThreadRunCount[SLOT_MESSAGE_HANDLER]--;
        WaitForMessageWork(MESSAGE_PASS_MS);
        if (fShutdownRequested) QueueShutdownRequest();
        vThreadRunCount[SLOT_MESSAGE_HANDLER]++;
        if (fShuttingDown) return;
    }
}

void ThreadMessageHandler(void* /*parg*/)
{
    RunCountedThread("corvane-msghand", SLOT_MESSAGE_HANDLER, "ThreadMessageHandler",
                     ThreadMessageHandlerBody);
}

void SavePeerAddresses()
{
    int64_t nStart = GetUnixTimeMillis();
    CAddrmanFile fileAddrman;
    CAddrman::Write(fileAddrman, addrman);
    WriteDebugLog("Flushed %d addresses to peers.dat  %" PRId64 "ms\n", addrman.GetCount(),
                  GetUnixTimeMillis() - nStart);
}

void ThreadDumpAddressBody()
{
    while (true) {
        vThreadRunCount[SLOT_ADDRESS_DUMP]++;
        if (fShuttingDown) {
            vThreadRunCount[SLOT_ADDRESS_DUMP]--;
            return;
        }
        // A refused write (a full disk) is reported, and the next round tries again.
        RunReportingExceptions("ThreadDumpAddress()", SavePeerAddresses);
        vThreadRunCount[SLOT_ADDRESS_DUMP]--;
        SleepWhileRunning(ADDRESS_DUMP_INTERVAL_MS);
    }
}

void ThreadDumpAddress(void* /*parg*/)
{
    SetThreadName("corvane-adrdump");
    ThreadDumpAddressBody();
    WriteDebugLog("ThreadDumpAddress exited\n");
}

// ---------------------------------------------------------------------------------------------
// Start and stop
// ---------------------------------------------------------------------------------------------

void StartNetworkThreads(void* /*parg*/)
{
    SetThreadName("corvane-start");

    if (semOutbound.load() == nullptr) semOutbound = new CCountingSemaphore(OutboundConnectionLimit());
    if (pLocalHostNode == nullptr)
        pLocalHostNode =
            new CPeerNode(INVALID_SOCKET, CPeerAddress(CService(CNetAddr("127.0.0.1"), 0), nLocalServices));

    DiscoverLocalAddresses();

    if (ReadBoolArg("-dnsseed", true))
        StartThreadOrLog(ThreadDNSAddressSeed, "Error: CreateThread(ThreadDNSAddressSeed) failed\n");
    else
        WriteDebugLog("DNS seeding disabled\n");

    if (fUseUPnP) StartPortMapping();

    StartThreadOrLog(ThreadIRCSeed, "Error: CreateThread(ThreadIRCSeed) failed\n");
    StartThreadOrLog(ThreadSocketHandler, "Error: CreateThread(ThreadSocketHandler) failed\n");
    StartThreadOrLog(ThreadOpenAddedConnections, "Error: CreateThread(ThreadOpenAddedConnections) failed\n");
    StartThreadOrLog(ThreadOpenConnections, "Error: CreateThread(ThreadOpenConnections) failed\n");
    StartThreadOrLog(ThreadMessageHandler, "Error: CreateThread(ThreadMessageHandler) failed\n");
    StartThreadOrLog(ThreadDumpAddress, "Error; CreateThread(ThreadDumpAddress) failed\n");

    if (pStartMinerHook != nullptr) pStartMinerHook(ReadBoolArg("-gen", false));
}

bool StopNode()
{
    WriteDebugLog("StopNode()\n");
    fShuttingDown = true;
    {
        LOCK(cs_main);
        nMempoolUpdateCount++;
    }

    // A steady clock: a mocked or stepped wall clock must not stretch or cut the wait.
    auto start = std::chrono::steady_clock::now();
    CCountingSemaphore* psem = semOutbound.load();
    if (psem != nullptr) {
        for (int i = 0; i < MAX_OUTBOUND_CONNECTIONS; i++)
            psem->post();
    }

    while (SumOfRunCounts() != 0 &&
           std::chrono::steady_clock::now() - start <= std::chrono::seconds(STOP_WAIT_SECONDS))
        SleepMillis(STOP_POLL_MS);

    static const struct
    {
        int nSlot;
        const char* pszLine;
    } vStillRunning[] = {
        {0, "ThreadSocketHandler still running\n"},
        {SLOT_OPEN_CONNECTIONS, "ThreadOpenConnections still running\n"},
        {SLOT_MESSAGE_HANDLER, "ThreadMessageHandler still running\n"},
        {3, "ThreadCorvaneMiner still running\n"},
        {SLOT_RPC_LISTENER, "ThreadRPCListener still running\n"},
        {SLOT_RPC_HANDLERS, "ThreadsRPCServer still running\n"},
        {5, "ThreadMapPort still running\n"},
        {SLOT_DNS_SEED, "ThreadDNSAddressSeed still running\n"},
        {SLOT_ADDED_NODES, "ThreadOpenAddedConnections still running\n"},
        {SLOT_ADDRESS_DUMP, "ThreadDumpAddresses still running\n"},
    };
    for (const auto& entry : vStillRunning)
        if (vThreadRunCount[entry.nSlot] > 0) WriteDebugLog("%s", entry.pszLine);

    // The message thread may be inside a chain update and the JSON-RPC handlers inside a
    // command; both are left to finish however long they take.
    while (vThreadRunCount[SLOT_MESSAGE_HANDLER] > 0 || vThreadRunCount[SLOT_RPC_HANDLERS] > 0)
        SleepMillis(STOP_POLL_MS);
    SleepMillis(50);

    SavePeerAddresses();

    // A thread found idle above may still be in its pause, and then logs its exit line (the
    // message thread also passes a shut-down request on to the signal hub). Once the stop has
    // returned the process ends and destroys what those use, so the stop waits for the network
    // threads to leave; the idle ones do within a pass. One blocked longer in a connect or a
    // remote call is named by the count and left.
    auto startLeave = std::chrono::steady_clock::now();
    while (nLiveNetworkThreads > 0 &&
           std::chrono::steady_clock::now() - startLeave <= std::chrono::seconds(STOP_LEAVE_WAIT_SECONDS))
        SleepMillis(STOP_POLL_MS);
    if (nLiveNetworkThreads > 0)
        WriteDebugLog("StopNode() : %d network threads still running\n",
                      static_cast<int>(nLiveNetworkThreads));

    // The nodes go with the network. Only the socket and message threads hold node pointers
    // outside cs_vNodes: the message thread has been waited for, and the socket thread, when not
    // counted, has left or waits in its poll, after which it leaves on the flag without touching
    // a node. Every other thread finds nodes through vNodes under cs_vNodes and sees the flag
    // there (ConnectSocket, OpenPeerConnection).
    if (vThreadRunCount[0] > 0) {
        WriteDebugLog("StopNode() : peers left in place while ThreadSocketHandler runs\n");
    } else {
        DeleteAllPeerNodes();
        delete pLocalHostNode;
        pLocalHostNode = nullptr;
    }
    return true;
}
