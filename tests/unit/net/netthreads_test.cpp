// The network's connection, message and dump threads and the network start and stop. The live
// tests connect to listeners of their own on 127.0.0.x (loopback only) and watch the threads
// through the node list, the run counters and the debug log of a scratch data directory.
#include "net/netthreads.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <boost/filesystem.hpp>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "crypto/hash.h"
#include "net/addrman.h"
#include "net/netlocal.h"
#include "net/protocol.h"
#include "net/upnp.h"
#include "test_util.h"
#include "util/datadir.h"
#include "util/debuglog.h"
#include "util/options.h"
#include "util/shutdown.h"
#include "util/thread.h"
#include "util/timedata.h"
#include "util/ui_interface.h"
#include "util/version.h"

namespace fs = boost::filesystem;

namespace {

// SetUp installs this instant as the mocked Unix time, and PeerAt and the ban expiry are offsets
// from it, so address ages stay the same however long a test takes.
const int64_t nNow = 1500000000;

/** Polls fn every 10 ms for at most nTimeoutMs; true as soon as it holds. */
bool WaitFor(const std::function<bool()>& fn, int nTimeoutMs = 10000)
{
    // The deadline comes from the steady clock, which the mocked Unix time does not touch;
    // measured in mocked time it would not arrive while the clock stands still. The condition is
    // tested before the deadline, so fn runs at least once even with a timeout of 0, and a slow fn
    // can overrun the limit.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(nTimeoutMs);
    while (!fn()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

/** A plain listening socket on a loopback address and a free port, standing in for a peer. */
class CLoopbackListener
{
public:
    // Any failure on the way returns early with nPort still 0, which is what IsOpen reports. Tests
    // have to check IsOpen before they use Port, Text or Service, because strIp is also empty
    // then.
    explicit CLoopbackListener(const char* pszIp = "127.0.0.1")
        : hListen(CreateStreamSocket(AF_INET)), nPort(0)
    {
        struct sockaddr_in sin;
        std::memset(&sin, 0, sizeof(sin));
        sin.sin_family = AF_INET;
        inet_pton(AF_INET, pszIp, &sin.sin_addr);
        // Port 0 lets the kernel pick a free port, so several listeners can share one address. The
        // port chosen is read back with getsockname below.
        sin.sin_port = 0;
        if (hListen == INVALID_SOCKET ||
            bind(hListen, reinterpret_cast<struct sockaddr*>(&sin), sizeof(sin)) != 0 ||
            listen(hListen, 16) != 0)
            return;
        socklen_t nLen = sizeof(sin);
        getsockname(hListen, reinterpret_cast<struct sockaddr*>(&sin), &nLen);
        nPort = ntohs(sin.sin_port);
        strIp = pszIp;
    }
    // Accepted sockets stay open until the listener goes out of scope, so the node sees a
    // connected but silent peer for the whole test.
    ~CLoopbackListener()
    {
        for (SOCKET& h : vAccepted)
            CloseSocket(h);
        CloseSocket(hListen);
    }
    // A copy would hold the same socket handles, and both destructors would close them.
    CLoopbackListener(const CLoopbackListener&) = delete;
    CLoopbackListener& operator=(const CLoopbackListener&) = delete;

    bool IsOpen() const { return nPort != 0; }
    unsigned short Port() const { return nPort; }
    std::string Text() const { return strIp + ":" + std::to_string(nPort); }
    CService Service() const { return CService(CNetAddr(strIp), nPort); }

    /** Accepts one connection waiting at most nTimeoutMs; true when one came. */
    bool Accept(int nTimeoutMs = 10000)
    {
        // The kernel completes a connection into the listen queue by itself, so the node may
        // connect long before this call. A timeout of 0 therefore asks only whether a connection
        // is already waiting, which the tests use to show that none was made.
        struct pollfd pfd = {hListen, POLLIN, 0};
        if (poll(&pfd, 1, nTimeoutMs) <= 0) return false;
        SOCKET h = accept(hListen, nullptr, nullptr);
        if (h == INVALID_SOCKET) return false;
        vAccepted.push_back(h);
        return true;
    }

    /** True when the node closed the connection last accepted within nTimeoutMs. */
    bool LastAcceptedClosed(int nTimeoutMs = 10000)
    {
        if (vAccepted.empty()) return false;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(nTimeoutMs);
        char buf[4096];
        // Bytes the node has sent, such as its "version", are read and thrown away until the
        // stream ends. A read of 0 is an orderly close; a reset counts as closed too, since
        // closing a socket with unread data can produce one. Polling in slices of 100 ms keeps the
        // deadline checked while nothing arrives.
        while (std::chrono::steady_clock::now() < deadline) {
            struct pollfd pfd = {vAccepted.back(), POLLIN, 0};
            if (poll(&pfd, 1, 100) <= 0) continue;
            ssize_t n = recv(vAccepted.back(), buf, sizeof(buf), 0);
            if (n == 0 || (n < 0 && errno == ECONNRESET)) return true;
            if (n < 0) return false;
        }
        return false;
    }

private:
    SOCKET hListen;
    unsigned short nPort;
    std::string strIp;
    std::vector<SOCKET> vAccepted;
};

/** Replaces the whole address manager by one holding exactly vAddr in its new table. The saved
 *  form is the one way in for loopback addresses, which AddAddress rightly refuses. */
void LoadAddrman(const std::vector<CPeerAddress>& vAddr)
{
    // The fields must be written in the order DeserializeFrom reads them: version, key, count of
    // new entries, count of tried entries, count of buckets, then the entries. With a bucket count
    // of 0 no bucket lists follow. An empty vAddr gives an empty manager, which is how
    // ResetNetworkState clears it.
    CDataStream ss(SERTYPE_DISK, CLIENT_VERSION_NUMBER);
    unsigned char nVersion = 0;
    std::vector<unsigned char> vchKey(32, 0x5a);
    int nNew = static_cast<int>(vAddr.size()), nTried = 0, nUBuckets = 0;
    ss << nVersion << vchKey << nNew << nTried << nUBuckets;
    for (const CPeerAddress& addr : vAddr) {
        CAddrEntry info(addr, CNetAddr("150.1.0.1"));
        ss << info;
    }
    addrman.DeserializeFrom(ss, SERTYPE_DISK);
}

int CountOf(const std::string& strIn, const std::string& strPart)
{
    int n = 0;
    // The search resumes one character after the last hit, so overlapping matches count: "aa"
    // occurs twice in "aaa".
    for (size_t nPos = strIn.find(strPart); nPos != std::string::npos; nPos = strIn.find(strPart, nPos + 1))
        n++;
    return n;
}

// The address was last seen an hour before nNow. The default nLastTry of 0 lies so far in the past
// that the limits on recent tries do not apply.
CPeerAddress PeerAt(const CService& serv, int64_t nLastTry = 0)
{
    CPeerAddress addr(serv);
    addr.nTime = static_cast<unsigned int>(nNow - 3600);
    addr.nLastTry = nLastTry;
    return addr;
}

// The pointers are copied under the lock but no references are taken, so they are good only while
// nothing frees the nodes. Tests use them where no socket thread or stop is at work on the list.
std::vector<CPeerNode*> ListedNodes()
{
    LOCK(cs_vNodes);
    return vNodes;
}

CPeerNode* ListedNodeAt(const CService& serv)
{
    return FindPeerNode(serv);
}

// Fixture that puts the process-wide network state into a known condition before each test and
// again after it. A test that starts threads must end them, normally with StopThreads, before
// TearDown deletes the nodes and the semaphore those threads use.
class NetThreadsTest : public testing::Test
{
protected:
    fs::path pathTemp;
    fs::path pathData;
    // Value of the global fDiscover before the test, put back in TearDown.
    bool fPrevDiscover = true;

    void SetUp() override
    {
        pathTemp =
            fs::canonical(fs::temp_directory_path()) / fs::unique_path("quillaret-netthreads-%%%%-%%%%");
        pathData = pathTemp / "data";
        fs::create_directories(pathData);
        // A counter that is not 0 means a thread or a changed counter is left from an earlier
        // test. It would disturb every later wait on the counters, so the test ends here.
        for (int i = 0; i < THREAD_RUN_COUNT_SLOTS; i++)
            ASSERT_EQ(vThreadRunCount[i], 0) << "slot " << i;
        fShuttingDown = false;
        fShutdownRequested = false;
        fPrevDiscover = fDiscover;
        fDiscover = false;
        fUseUPnP = false;
        SetMockUnixTime(nNow);
        Args({});
        ResetNetworkState(MAX_OUTBOUND_CONNECTIONS);
    }

    void TearDown() override
    {
        // The state is dropped while the scratch directory still exists. The log is closed and the
        // arguments are reset before the directory is removed, so that nothing keeps a file open
        // in it or still points to it.
        ResetNetworkState(MAX_OUTBOUND_CONNECTIONS);
        fShuttingDown = false;
        fShutdownRequested = false;
        fDiscover = fPrevDiscover;
        pProcessMessageHook = nullptr;
        SetMockUnixTime(0);
        CloseDebugLog();
        ClearDataDirCache();
        ParseTestArgs({});
        // The error code form of remove_all does not throw, so a file that cannot be deleted does
        // not fail the test.
        boost::system::error_code ec;
        fs::remove_all(pathTemp, ec);
    }

    /** The scratch data directory plus vArgs. */
    void Args(const std::vector<std::string>& vArgs)
    {
        // The open log and the cached directory belong to the previous arguments. Both are dropped
        // first so that the next use follows the new ones; with -testnet, for example, the path
        // becomes the "testnet" directory below pathData.
        CloseDebugLog();
        ClearDataDirCache();
        std::vector<std::string> vAll{"-datadir=" + pathData.string()};
        vAll.insert(vAll.end(), vArgs.begin(), vArgs.end());
        ParseTestArgs(vAll);
    }

    /** Drops every node, one-shot, added-node service and address, and gives semOutbound
     *  nUnits. Only while no network thread runs. */
    static void ResetNetworkState(int nUnits)
    {
        // Nodes go first because their grantOutbound slots hold units of the semaphore that is
        // deleted at the end.
        DeleteAllPeerNodes();
        for (SOCKET& h : vhListenSocket)
            CloseSocket(h);
        vhListenSocket.clear();
        {
            LOCK(cs_vOneShots);
            vOneShots.clear();
        }
        {
            LOCK(cs_setservAddNodeAddresses);
            setservAddNodeAddresses.clear();
        }
        {
            LOCK(cs_setBanned);
            setBanned.clear();
        }
        LoadAddrman({});
        // The new semaphore is swapped in before the old one is deleted. A thread still waiting on
        // the old one would be left with a freed object, hence the condition that no network
        // thread runs.
        delete semOutbound.exchange(new CCountingSemaphore(nUnits));
    }

    std::string ReadLog() const
    {
        // The file is opened afresh on each call, so lines written by other threads show up as
        // they arrive. A log that does not exist yet reads as an empty string, which lets
        // WaitForLog start before the first line is written.
        std::ifstream stream((DataDirPath(true) / "debug.log").string(), std::ios::binary);
        std::ostringstream ss;
        ss << stream.rdbuf();
        return ss.str();
    }
    bool LogHas(const std::string& str) const { return ReadLog().find(str) != std::string::npos; }
    bool WaitForLog(const std::string& str, int nTimeoutMs = 10000) const
    {
        return WaitFor([&] { return LogHas(str); }, nTimeoutMs);
    }

    /** Ends the threads started by a test: the flag, units for waiters, the exit line. */
    void StopThreads(const std::vector<std::string>& vExitLines)
    {
        // The flag is set before the units are posted, so a thread woken by a unit finds the stop
        // already under way instead of opening another connection.
        fShuttingDown = true;
        for (int i = 0; i < MAX_OUTBOUND_CONNECTIONS; i++)
            semOutbound.load()->post();
        // The exit lines are needed besides the counters below: a thread waiting for a unit or
        // pausing also counts as 0, so zero counters alone do not show that it has ended.
        for (const std::string& strLine : vExitLines)
            EXPECT_TRUE(WaitForLog(strLine)) << strLine;
        EXPECT_TRUE(WaitFor([] {
            for (int i = 0; i < THREAD_RUN_COUNT_SLOTS; i++)
                if (vThreadRunCount[i] != 0) return false;
            return true;
        }));
    }

    static std::vector<std::string> OneShots()
    {
        LOCK(cs_vOneShots);
        return std::vector<std::string>(vOneShots.begin(), vOneShots.end());
    }

    /** Takes every free unit of semOutbound and counts them; they are not given back. */
    static int TakeFreeUnits()
    {
        // try_wait does not block, so the loop ends at the first failure. Besides counting, this
        // leaves the semaphore empty, which the one-shot test relies on.
        int n = 0;
        while (semOutbound.load()->try_wait())
            n++;
        return n;
    }
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// The address choice
// ---------------------------------------------------------------------------------------------

TEST_F(NetThreadsTest, ChooseOutboundAddressFollowsTheTryRules)
{
    // The ages in the table are taken from this value, which is also the one handed to
    // ChooseOutboundAddress, so 300 and 660 seconds are exact.
    const int64_t t = GetPeerCorrectedTime();
    const unsigned short nPort = DefaultP2PPort();
    const CService servA(CNetAddr("1.2.3.4"), nPort);
    const CService servB(CNetAddr("5.6.7.8"), nPort);
    const CService servOtherPort(CNetAddr("1.2.3.4"), static_cast<unsigned short>(nPort + 1));
    const CService servSameGroupAsConnected(CNetAddr("9.9.7.7"), nPort);
    const CService servIPv6(CNetAddr("2001:4860::1"), nPort);
    const CService servLocal(CNetAddr("203.0.113.77"), nPort);
    ASSERT_TRUE(AddLocal(servLocal, LOCAL_SCORE_MANUAL));

    // Each case is a script of draws and what must come of it. Two kinds of outcome differ: an
    // unusable draw, such as a limited network or a recent try, is skipped and the next one is
    // drawn, while an invalid address, a connected group or our own address ends the choice at
    // once. The count of draws tells them apart, since servA placed second would otherwise be
    // chosen.
    const struct
    {
        const char* pszCase;
        std::vector<CPeerAddress> vPicks;  // the last one repeats
        int nChosenAt;                     // 1-based draw that is chosen; 0: none
        int nDraws;                        // draws made in all
    } vCases[] = {
        {"empty manager", {CPeerAddress()}, 0, 1},
        {"fresh address", {PeerAt(servA)}, 1, 1},
        {"group already connected ends the choice", {PeerAt(servSameGroupAsConnected), PeerAt(servA)}, 0, 1},
        {"our own address ends the choice", {PeerAt(servLocal), PeerAt(servA)}, 0, 1},
        {"tried 5 minutes ago: taken on the 30th draw", {PeerAt(servA, t - 300)}, 30, 30},
        {"tried 11 minutes ago", {PeerAt(servA, t - 660)}, 1, 1},
        {"recent, then a fresh one", {PeerAt(servA, t - 300), PeerAt(servA, t - 300), PeerAt(servB)}, 3, 3},
        {"other port: taken on the 50th draw", {PeerAt(servOtherPort)}, 50, 50},
        {"only a limited network: gives up", {PeerAt(servIPv6)}, 0, MAX_OUTBOUND_PICKS},
        {"limited, then a fresh one", {PeerAt(servIPv6), PeerAt(servB)}, 2, 2},
    };

    std::set<std::vector<unsigned char>> setGroups{CNetAddr("9.9.1.1").GetGroupBytes()};
    SetNetworkLimited(NET_IPV6, true);
    for (const auto& c : vCases) {
        int nDraws = 0;
        auto pick = [&]() {
            // The last entry repeats once the list is used up. With three picks A, A, B the draws
            // 0, 1 and 2 give A, A, B; with a single pick, draw 30 still gives index 0.
            const CPeerAddress& addr = c.vPicks[std::min<size_t>(nDraws, c.vPicks.size() - 1)];
            nDraws++;
            return addr;
        };
        CPeerAddress addrChosen;
        bool fChosen = ChooseOutboundAddress(pick, setGroups, t, addrChosen);
        EXPECT_EQ(fChosen, c.nChosenAt != 0) << c.pszCase;
        EXPECT_EQ(nDraws, c.nDraws) << c.pszCase;
        // The chosen address is compared only when one was expected, because nChosenAt 0 has no
        // matching pick. For nChosenAt 30 and one pick the index is min(29, 0) = 0.
        if (fChosen && c.nChosenAt != 0) {
            EXPECT_EQ(addrChosen, c.vPicks[std::min<size_t>(c.nChosenAt - 1, c.vPicks.size() - 1)])
                << c.pszCase;
        }
    }
    // The limit is process-wide and has to be lifted for the tests that follow.
    SetNetworkLimited(NET_IPV6, false);
}

TEST_F(NetThreadsTest, OutboundLimitAndNewEntryBias)
{
    // The result is -maxconnections held between 0 and 8: 3 stays 3, 125 is cut to 8 and -5 is
    // raised to 0. Without the option it is 8.
    const struct
    {
        const char* pszMax;  // nullptr: absent
        int nLimit;
    } vLimits[] = {{nullptr, 8}, {"3", 3}, {"8", 8}, {"125", 8}, {"0", 0}, {"-5", 0}};
    for (const auto& c : vLimits) {
        Args(c.pszMax ? std::vector<std::string>{std::string("-maxconnections=") + c.pszMax}
                      : std::vector<std::string>{});
        EXPECT_EQ(OutboundConnectionLimit(), c.nLimit) << (c.pszMax ? c.pszMax : "absent");
    }

    // The pairs are connected count and bias. The bias is 10 plus 10 for each connection, at most
    // 90: 3 gives 40, 8 gives 90, and 12 would give 130 but stays at 90.
    const int vBias[][2] = {{0, 10}, {1, 20}, {3, 40}, {8, 90}, {12, 90}};
    for (const auto& c : vBias)
        EXPECT_EQ(OutboundNewBias(c[0]), c[1]) << c[0];
}

// ---------------------------------------------------------------------------------------------
// Single attempts and one-shot addresses
// ---------------------------------------------------------------------------------------------

TEST_F(NetThreadsTest, OpenPeerConnectionConnectsOnceAndRefusesDuplicates)
{
    // A and B share an address and differ only in port, which the duplicate check needs. The
    // banned listener has an address of its own, so only the ban can be the reason for its
    // refusal.
    CLoopbackListener listenA("127.0.0.1"), listenB("127.0.0.1"), listenBanned("127.0.0.5");
    ASSERT_TRUE(listenA.IsOpen() && listenB.IsOpen() && listenBanned.IsOpen());

    CSemaphoreSlot grant(*semOutbound.load());
    ASSERT_TRUE(OpenPeerConnection(CPeerAddress(listenA.Service()), &grant));
    EXPECT_TRUE(listenA.Accept());
    // The unit has moved from the caller's slot into the node's grantOutbound, so it stays taken
    // for as long as the node holds it rather than until this scope ends.
    EXPECT_FALSE(grant.HasGrant());

    CPeerNode* pnode = ListedNodeAt(listenA.Service());
    ASSERT_NE(pnode, nullptr);
    EXPECT_TRUE(pnode->fNetworkNode);
    EXPECT_FALSE(pnode->fInbound);
    EXPECT_FALSE(pnode->fOneShot);
    EXPECT_TRUE(pnode->grantOutbound.HasGrant());
    EXPECT_EQ(pnode->strAddrName, listenA.Text());
    {
        // The node has built its "version" for the peer.
        LOCK(pnode->cs_vSend);
        // A message header is 24 bytes: 4 of network magic, 12 of command, 4 of length and 4 of
        // checksum. The command therefore starts at offset 4.
        ASSERT_GE(pnode->vSend.size(), 24u);
        EXPECT_EQ(std::string(pnode->vSend.data() + 4, 7), "version");
    }
    EXPECT_TRUE(LogHas("trying connection " + listenA.Text() + " lastseen="));
    EXPECT_TRUE(LogHas("connected " + listenA.Text() + "\n"));

    {
        LOCK(cs_setBanned);
        // The ban ends an hour after the mocked time and so is in force throughout the test.
        setBanned[CNetAddr("127.0.0.5")] = nNow + 3600;
    }
    const std::string strA = listenA.Text();
    // The "same name" case passes an empty address with a destination text, so the match can come
    // only from the name under which the first node is listed.
    const struct
    {
        const char* pszCase;
        CPeerAddress addr;
        const char* pszDest;
    } vRefused[] = {
        {"same address, other port", CPeerAddress(listenB.Service()), nullptr},
        {"same address and port", CPeerAddress(listenA.Service()), nullptr},
        {"same name", CPeerAddress(), strA.c_str()},
        {"banned", CPeerAddress(listenBanned.Service()), nullptr},
    };
    for (const auto& c : vRefused)
        EXPECT_FALSE(OpenPeerConnection(c.addr, nullptr, c.pszDest)) << c.pszCase;
    // The 200 ms leave time for a connection that should not come. By then the banned listener has
    // had the same time, so a wait of 0 is enough for it.
    EXPECT_FALSE(listenB.Accept(200));
    EXPECT_FALSE(listenBanned.Accept(0));
    EXPECT_EQ(ListedNodes().size(), 1u);

    fShuttingDown = true;
    EXPECT_FALSE(OpenPeerConnection(CPeerAddress(listenB.Service())));
    // This check has to come before the direct ConnectSocket call below, which does reach the
    // listener and would leave a connection waiting.
    EXPECT_FALSE(listenB.Accept(0));
    // A connection that completes once the stop has begun is not listed: the stop may already
    // have freed the listed nodes, and nothing would free this one.
    EXPECT_EQ(ConnectSocket(CPeerAddress(listenB.Service())), nullptr);
    EXPECT_TRUE(listenB.Accept());
    EXPECT_TRUE(listenB.LastAcceptedClosed());
    EXPECT_EQ(ListedNodes().size(), 1u);
}

TEST_F(NetThreadsTest, OneShotAddressesAreRetriedAtTheBackOrDroppedWithoutAUnit)
{
    CLoopbackListener listen("127.0.0.1");
    ASSERT_TRUE(listen.IsOpen());
    // A port nobody listens on: the listener of another loopback address, closed again.
    std::string strClosed;
    {
        // The port is free again once this scope closes the listener, so an attempt on it is
        // refused quickly instead of timing out.
        CLoopbackListener listenGone("127.0.0.3");
        strClosed = listenGone.Text();
    }

    // The closed address is queued first. The first pass takes it from the front, fails and puts
    // it at the back, so [closed, listen] becomes [listen, closed]; the second pass connects to
    // listen and leaves [closed].
    AddOneShotAddress(strClosed);
    AddOneShotAddress(listen.Text());
    ProcessOneShotAddress();
    EXPECT_EQ(OneShots(), (std::vector<std::string>{listen.Text(), strClosed}));
    EXPECT_TRUE(ListedNodes().empty());

    ProcessOneShotAddress();
    EXPECT_EQ(OneShots(), std::vector<std::string>{strClosed});
    EXPECT_TRUE(listen.Accept());
    std::vector<CPeerNode*> vListed = ListedNodes();
    ASSERT_EQ(vListed.size(), 1u);
    EXPECT_TRUE(vListed[0]->fOneShot);
    EXPECT_TRUE(vListed[0]->fNetworkNode);
    EXPECT_TRUE(vListed[0]->grantOutbound.HasGrant());
    // The connected node holds one unit, so all but one are free. Taking them here also sets up
    // the next step, where none is left.
    EXPECT_EQ(TakeFreeUnits(), MAX_OUTBOUND_CONNECTIONS - 1);

    // Every unit is taken now: the queued text is dropped, not tried and not queued again.
    ProcessOneShotAddress();
    EXPECT_TRUE(OneShots().empty());
    // The one logged attempt is that of the first pass. The space after the address keeps a longer
    // port number with the same first digits from matching.
    EXPECT_EQ(CountOf(ReadLog(), "trying connection " + strClosed + " "), 1);
}

// ---------------------------------------------------------------------------------------------
// The outbound-connection thread
// ---------------------------------------------------------------------------------------------

TEST_F(NetThreadsTest, AddressManagerModeConnectsToAPickedAddressOnce)
{
    CLoopbackListener listen("127.0.0.1");
    ASSERT_TRUE(listen.IsOpen());
    // The listener's port is made the default port. An address with any other port is passed over
    // for many draws, as the choice test shows, and would delay the connection.
    Args({"-port=" + std::to_string(listen.Port())});
    LoadAddrman({PeerAt(listen.Service())});

    ASSERT_TRUE(StartDetachedThread(ThreadOpenConnections, nullptr));
    EXPECT_TRUE(listen.Accept());
    // The listener can accept before the node has been put in the list, so the listing is waited
    // for separately.
    ASSERT_TRUE(WaitFor([&] { return ListedNodeAt(listen.Service()) != nullptr; }));
    CPeerNode* pnode = ListedNodeAt(listen.Service());
    // The flag is set by the other thread and may come after the listing. The grant is read only
    // once the flag holds.
    EXPECT_TRUE(WaitFor([&] { return pnode->fNetworkNode.load(); }));
    EXPECT_TRUE(pnode->grantOutbound.HasGrant());

    // Later passes draw the same address, whose group is now connected: no second connection.
    EXPECT_FALSE(listen.Accept(1500));
    EXPECT_EQ(ListedNodes().size(), 1u);

    StopThreads({"ThreadOpenConnections exited\n"});
    EXPECT_TRUE(LogHas("ThreadOpenConnections started\n"));
}

TEST_F(NetThreadsTest, AddressManagerModeWaitsForAFreeUnit)
{
    CLoopbackListener listen("127.0.0.1");
    ASSERT_TRUE(listen.IsOpen());
    Args({"-port=" + std::to_string(listen.Port())});
    // The semaphore is replaced by one with no units. This must come before LoadAddrman, because
    // the reset also empties the address manager.
    ResetNetworkState(0);
    LoadAddrman({PeerAt(listen.Service())});

    ASSERT_TRUE(StartDetachedThread(ThreadOpenConnections, nullptr));
    EXPECT_FALSE(listen.Accept(1500));
    // Waiting for a unit counts as idle for the stop.
    EXPECT_TRUE(WaitFor([] { return vThreadRunCount[1] == 0; }));

    semOutbound.load()->post();
    EXPECT_TRUE(listen.Accept());
    StopThreads({"ThreadOpenConnections exited\n"});
}

TEST_F(NetThreadsTest, ConnectModeUsesOnlyTheListedHostsAndTheOneShots)
{
    // One loopback address for each source of peers, so that an accepted connection shows which
    // source it came from.
    CLoopbackListener listenA("127.0.0.1"), listenB("127.0.0.2"), listenManager("127.0.0.3"),
        listenOneShot("127.0.0.4");
    ASSERT_TRUE(listenA.IsOpen() && listenB.IsOpen() && listenManager.IsOpen() && listenOneShot.IsOpen());
    // The manager's address gets the default port and would be a good choice if the manager were
    // consulted. Its silence then shows that -connect leaves the manager unused.
    Args({"-connect=" + listenA.Text(), "-connect=" + listenB.Text(),
          "-port=" + std::to_string(listenManager.Port())});
    LoadAddrman({PeerAt(listenManager.Service())});
    AddOneShotAddress(listenOneShot.Text());

    ASSERT_TRUE(StartDetachedThread(ThreadOpenConnections, nullptr));
    EXPECT_TRUE(listenA.Accept());
    EXPECT_TRUE(listenB.Accept());
    EXPECT_TRUE(listenOneShot.Accept());
    ASSERT_TRUE(WaitFor([] { return ListedNodes().size() == 3; }));

    // Hosts already connected are refused by name in the later passes.
    EXPECT_FALSE(listenA.Accept(1200));
    EXPECT_FALSE(listenManager.Accept(0));
    EXPECT_TRUE(OneShots().empty());

    // The -connect nodes hold no unit, so hosts listed by the user do not count against the
    // outbound limit; the one-shot connection does.
    for (CPeerNode* pnode : ListedNodes()) {
        EXPECT_TRUE(WaitFor([&] { return pnode->fNetworkNode.load(); }));
        bool fOneShot = pnode->strAddrName == listenOneShot.Text();
        EXPECT_EQ(pnode->fOneShot, fOneShot) << pnode->strAddrName;
        // Only the one-shot connection holds an outbound unit.
        EXPECT_EQ(pnode->grantOutbound.HasGrant(), fOneShot) << pnode->strAddrName;
    }
    StopThreads({"ThreadOpenConnections exited\n"});
}

TEST_F(NetThreadsTest, AddedNodesAreResolvedOnceAndConnected)
{
    CLoopbackListener listen("127.0.0.1");
    ASSERT_TRUE(listen.IsOpen());
    // A name that is no literal address does not resolve without name lookups: dropped.
    bool fPrevLookup = fAllowNameLookup;
    fAllowNameLookup = false;
    Args({"-addnode=unresolvable.invalid", "-addnode=" + listen.Text()});

    ASSERT_TRUE(StartDetachedThread(ThreadOpenAddedConnections, nullptr));
    EXPECT_TRUE(listen.Accept());
    // Both conditions are polled together because the node can be listed before it is marked as a
    // network node.
    ASSERT_TRUE(WaitFor([&] {
        CPeerNode* pnode = ListedNodeAt(listen.Service());
        return pnode != nullptr && pnode->fNetworkNode;
    }));
    EXPECT_TRUE(ListedNodeAt(listen.Service())->grantOutbound.HasGrant());
    {
        LOCK(cs_setservAddNodeAddresses);
        // The set holds the resolved addresses. Only the literal one is there, so the name that
        // failed to resolve left no entry behind.
        EXPECT_EQ(setservAddNodeAddresses, std::set<CService>{listen.Service()});
    }
    // Slot 7 counts ThreadOpenAddedConnections. It falls to 0 while the thread pauses between
    // passes, which lets a stop go ahead during the pause.
    EXPECT_TRUE(WaitFor([] { return vThreadRunCount[7] == 0; }));
    StopThreads({"ThreadOpenAddedConnections exited\n"});
    EXPECT_EQ(ListedNodes().size(), 1u);
    fAllowNameLookup = fPrevLookup;
}

TEST_F(NetThreadsTest, DNSSeedingHasNoSeeds)
{
    CLogCapture capture;
    // The body is called directly on the test's own thread, so its output is complete when the
    // capture is finished and no wait is needed.
    ThreadDNSAddressSeedBody();
    std::string strLog = capture.Finish();
    EXPECT_NE(strLog.find("ThreadDNSAddressSeed started\n"
                          "Loading addresses from DNS seeds (could take a while)\n"
                          "0 addresses found from DNS seeds\n"),
              std::string::npos);
}

// ---------------------------------------------------------------------------------------------
// The message thread
// ---------------------------------------------------------------------------------------------

namespace {
// Counted on the message thread and read by the test, hence atomic.
std::atomic<int> nPingsHandled(0);
bool CountPings(CPeerNode*, std::string strCommand, CDataStream&)
{
    if (strCommand == "ping") nPingsHandled++;
    return true;
}
}  // namespace

TEST_F(NetThreadsTest, MessageThreadHandlesReceivedMessagesAndPassesOnShutdownRequests)
{
    nPingsHandled = 0;
    pProcessMessageHook = CountPings;
    std::atomic<int> nShutdownRequests(0);
    // Declared after the counter it captures and so destroyed before it: the handler is
    // disconnected while nShutdownRequests still exists.
    boost::signals2::scoped_connection conn(
        uiSignalHub.RequestShutdown.connect([&] { nShutdownRequests++; }));

    // The node has no socket. The message is placed straight into its receive buffer, so the
    // message thread can be tested without the socket thread.
    CPeerNode* pnode =
        new CPeerNode(INVALID_SOCKET, CPeerAddress(CService(CNetAddr("127.0.0.1"), 1)), "", true);
    {
        CDataStream ss(SERTYPE_NETWORK, WIRE_PROTOCOL_VERSION);
        ss << CMessageHeader("ping", 0);
        std::string strMessage = ss.str();
        // An empty payload's checksum: the first four bytes of the double SHA-256 of nothing.
        std::string strEmpty;
        uint256 hash = DoubleSha256(strEmpty.begin(), strEmpty.end());
        // The checksum follows 4 bytes of magic, 12 of command and 4 of length, so it starts at
        // offset 20. It is patched in after the header has been serialized; with a wrong checksum
        // the message would not count as valid.
        std::memcpy(&strMessage[20], hash.begin(), 4);
        LOCK(pnode->cs_vRecv);
        pnode->vRecv.write(strMessage.data(), strMessage.size());
    }
    {
        LOCK(cs_vNodes);
        // This is the list's own reference. The wait below looks for the count to come back to
        // exactly 1, whatever the message thread adds during a pass.
        pnode->AddRef();
        vNodes.push_back(pnode);
    }

    ASSERT_TRUE(StartDetachedThread(ThreadMessageHandler, nullptr));
    EXPECT_TRUE(WaitFor([] { return nPingsHandled == 1; }));
    // Every pass gives back the references it took.
    EXPECT_TRUE(WaitFor([&] {
        LOCK(cs_vNodes);
        return pnode->GetRefCount() == 1;
    }));
    EXPECT_EQ(nShutdownRequests, 0);

    fShutdownRequested = true;
    // Passes may repeat the request until the stop, so the test asks for at least one and not for
    // an exact number.
    EXPECT_TRUE(WaitFor([&] { return nShutdownRequests > 0; }));
    StopThreads({"ThreadMessageHandler exited\n"});
    EXPECT_TRUE(LogHas("ThreadMessageHandler started\n"));
    // Checked after the thread has ended: later passes did not handle the same message again.
    EXPECT_EQ(nPingsHandled, 1);
}

// ---------------------------------------------------------------------------------------------
// Network start and stop
// ---------------------------------------------------------------------------------------------

TEST_F(NetThreadsTest, StopNodeEndsEveryThreadAndWritesPeersFile)
{
    CLoopbackListener listenPeer("127.0.0.2");
    ASSERT_TRUE(listenPeer.IsOpen());
    // Seeding and port mapping are turned off and -connect names the test's own listener, so the
    // full start makes no contact outside the loopback interface.
    Args({"-testnet", "-upnp=0", "-irc=0", "-discover=0", "-dnsseed=0", "-connect=" + listenPeer.Text()});
    std::string strError;
    ASSERT_TRUE(BindListeningSocket(CService(CNetAddr("127.0.0.1"), 0), strError)) << strError;
    // The start-up makes its own semaphore and local node object when none exist yet.
    delete semOutbound.exchange(nullptr);

    // The listening socket was bound to port 0, so the port for the inbound connection has to be
    // read back from it.
    struct sockaddr_in sin;
    socklen_t nLen = sizeof(sin);
    ASSERT_EQ(getsockname(vhListenSocket.back(), reinterpret_cast<struct sockaddr*>(&sin), &nLen), 0);

    ASSERT_TRUE(StartDetachedThread(StartNetworkThreads, nullptr));
    EXPECT_TRUE(listenPeer.Accept());
    // An inbound peer as well: the stop frees both kinds.
    CSocketHolder hInbound(CreateStreamSocket(AF_INET));
    ASSERT_EQ(connect(hInbound.Get(), reinterpret_cast<struct sockaddr*>(&sin), sizeof(sin)), 0);
    ASSERT_TRUE(WaitFor([] {
        LOCK(cs_vNodes);
        return vNodes.size() == 2;
    }));
    const fs::path pathPeers = DataDirPath(true) / "peers.dat";
    EXPECT_EQ(pathPeers, pathData / "testnet" / "peers.dat");
    // The dump thread's first write must be over before the file is removed below. Otherwise a
    // late first write could be mistaken for the one made by the stop.
    ASSERT_TRUE(WaitForLog("Flushed 0 addresses to peers.dat  "));
    ASSERT_TRUE(WaitForLog("ThreadMessageHandler started\n"));
    ASSERT_TRUE(WaitForLog("ThreadOpenConnections started\n"));
    ASSERT_NE(semOutbound.load(), nullptr);
    ASSERT_NE(pLocalHostNode, nullptr);
    EXPECT_EQ(pLocalHostNode->hSocket, INVALID_SOCKET);
    EXPECT_TRUE(LogHas("DNS seeding disabled\n"));
    EXPECT_FALSE(LogHas("ThreadMapPort started"));

    // With the file gone, finding it again after StopNode shows that the stop wrote it.
    fs::remove(pathPeers);
    EXPECT_TRUE(StopNode());
    EXPECT_TRUE(fShuttingDown);
    for (int i = 0; i < THREAD_RUN_COUNT_SLOTS; i++)
        EXPECT_LE(vThreadRunCount[i], 0) << "slot " << i;
    EXPECT_TRUE(fs::exists(pathPeers));
    // Every peer node is freed, which closes its connection.
    EXPECT_TRUE(ListedNodes().empty());
    EXPECT_TRUE(vNodesDisconnected.empty());
    EXPECT_EQ(pLocalHostNode, nullptr);
    EXPECT_TRUE(listenPeer.LastAcceptedClosed());
    struct pollfd pfd = {hInbound.Get(), POLLIN, 0};
    EXPECT_EQ(poll(&pfd, 1, 10000), 1);
    char ch;
    // A read of 0 is the end of the stream: the node closed the connection and had sent nothing on
    // it before.
    EXPECT_EQ(recv(hInbound.Get(), &ch, 1, MSG_DONTWAIT), 0);
    std::string strLog = ReadLog();
    EXPECT_EQ(strLog.find("still running"), std::string::npos);
    for (const char* pszLine :
         {"StopNode()\n", "ThreadSocketHandler exited\n", "ThreadOpenConnections exited\n",
          "ThreadMessageHandler exited\n", "ThreadOpenAddedConnections exited\n", "ThreadIRCSeed exited\n"})
        EXPECT_NE(strLog.find(pszLine), std::string::npos) << pszLine;
    // The stop returns only once the network threads have left, the dump thread's long pause
    // included: nothing of theirs runs on while the process ends.
    EXPECT_EQ(nLiveNetworkThreads, 0);
    EXPECT_NE(strLog.find("ThreadDumpAddress exited\n"), std::string::npos);
    // The last flush has to stand after the "StopNode()" line. The start-up wrote the same text
    // earlier, so finding it somewhere would prove nothing.
    EXPECT_GT(strLog.rfind("Flushed 0 addresses to peers.dat  "), strLog.find("StopNode()\n"));
}

TEST_F(NetThreadsTest, StopNodeNamesThreadsThatDoNotLeave)
{
    CPeerNode* pnode = new CPeerNode(INVALID_SOCKET, CPeerAddress(CService("8.8.8.8", 12377)), "", true);
    {
        LOCK(cs_vNodes);
        pnode->AddRef();
        vNodes.push_back(pnode);
    }
    // Counted threads that never leave: the stop gives up on them after its 20 seconds. While
    // the socket thread may still be at work on the nodes, they are left alone. A network thread
    // that does not return is waited for 5 seconds more, and named by the count.
    vThreadRunCount[0]++;
    vThreadRunCount[6]++;
    // Static because the function handed to StartNetworkThread cannot capture locals, and because
    // the thread could outlive this scope if an assertion ended the test early.
    static std::atomic<bool> fRelease(false);
    fRelease = false;
    ASSERT_TRUE(StartNetworkThread([](void*) {
        while (!fRelease)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }));
    EXPECT_TRUE(StopNode());
    EXPECT_EQ(nLiveNetworkThreads, 1);
    // The thread is let go and waited for, so that it does not run on into the next test.
    fRelease = true;
    EXPECT_TRUE(WaitFor([] { return nLiveNetworkThreads == 0; }));
    // StopNode does not lower the counters of threads it gave up on. They are taken back here, or
    // SetUp of the next test would fail on them.
    vThreadRunCount[0]--;
    vThreadRunCount[6]--;
    EXPECT_TRUE(LogHas("StopNode() : 1 network threads still running\n"));
    EXPECT_TRUE(LogHas("ThreadSocketHandler still running\n"));
    EXPECT_TRUE(LogHas("ThreadDNSAddressSeed still running\n"));
    EXPECT_FALSE(LogHas("ThreadMessageHandler still running\n"));
    EXPECT_TRUE(LogHas("StopNode() : peers left in place while ThreadSocketHandler runs\n"));
    // The node is still listed and allocated; ResetNetworkState in TearDown frees it.
    EXPECT_EQ(ListedNodes(), std::vector<CPeerNode*>{pnode});
    // The addresses are saved even when the stop gives up on some threads.
    EXPECT_TRUE(fs::exists(pathData / "peers.dat"));
}
