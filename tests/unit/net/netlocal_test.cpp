// Local addresses: scores, the best-address choice, reachability, advertising to peers, interface
// discovery (in a private network namespace of its own), the socket line reader, and the
// external-IP lookup against a small Python HTTP server on 127.0.0.1.
#include "net/netlocal.h"

#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "test_util.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "chain/main.h"
#include "net/net.h"
#include "util/options.h"
#include "util/shutdown.h"
#include "util/timedata.h"

// Calls the local-address functions directly and then checks the global state they leave behind:
// mapLocalHost, the reachable and limited flags, and switches such as fDiscover and fNotListening.
// These globals outlive a test object, so the NetLocalTest fixture resets them before and after
// each test. ExternalIPTest adds an HTTP server in a child process, whose request log shows which
// service was asked and in what order. Steps that would change the process for good, such as a
// system call filter or a new network namespace, run in death-test children that report through
// their exit code. Tests skip themselves where python3, a loopback-only namespace or the right to
// create one is missing.
extern char** environ;

namespace {

// True inside a network namespace whose only interface is loopback: nothing sent there can
// leave the machine.
bool OnlyLoopbackInterfaces()
{
    std::ifstream file("/proc/self/net/dev");
    std::string strLine;
    int nLine = 0, nInterfaces = 0;
    while (std::getline(file, strLine)) {
        // The first two lines are column headings. After them each line looks like "    lo: 123
        // ...", padded on the left, so the name is the text before the colon without its leading
        // blanks.
        if (++nLine <= 2) continue;
        std::string strName = strLine.substr(0, strLine.find(':'));
        strName.erase(0, strName.find_first_not_of(' '));
        if (strName != "lo") return false;
        nInterfaces++;
    }
    // An unreadable file leaves the count at 0 and gives false, so the caller skips its test
    // instead of assuming isolation.
    return nInterfaces == 1;
}

// Uses EXPECT because ASSERT needs a function returning void; a bad literal is reported and the
// test goes on.
CService Service(const char* pszIp, unsigned short port)
{
    CService addr(CNetAddr(pszIp), port);
    EXPECT_TRUE(addr.IsValid()) << pszIp;
    return addr;
}

// A free function, so that code outside the fixture, such as the discovery child, can use it too.
// The record is copied under the lock and can be read after the lock is gone; on a miss info keeps
// its old content.
bool NetLocalTestLookup(const char* pszIp, LocalAddressInfo& info)
{
    LOCK(cs_mapLocalHost);
    auto it = mapLocalHost.find(CNetAddr(pszIp));
    if (it == mapLocalHost.end()) return false;
    info = it->second;
    return true;
}

// _exit runs no exit handlers or static destructors, which a child cut off in mid-test should not
// run. It does not flush stdio either, so both streams are flushed first; the parent matches
// against stderr.
[[noreturn]] void ExitChild(int nCode)
{
    fflush(stdout);
    fflush(stderr);
    _exit(nCode);
}

class NetLocalTest : public testing::Test
{
protected:
    void SetUp() override { Clear(); }
    void TearDown() override { Clear(); }

    // Static and callable in mid-test: the table tests use it between rows so that one row's
    // addresses, limits and flags do not reach the next. It does not touch mapOptions or the mock
    // clock; tests that change those restore them themselves.
    static void Clear()
    {
        {
            LOCK(cs_mapLocalHost);
            mapLocalHost.clear();
            for (int i = 0; i < NET_MAX; i++)
                vfReachable[i] = vfLimited[i] = false;
        }
        fDiscover = true;
        fNotListening = false;
        fTestNetwork = false;
        // An empty address and an empty host name unset a service, so no test asks a service that
        // an earlier one configured.
        for (int i = 0; i < EXTERNAL_IP_SERVICE_COUNT; i++)
            SetExternalIPService(i, CNetAddr(), "");
    }

    static bool Lookup(const char* pszIp, LocalAddressInfo& info) { return NetLocalTestLookup(pszIp, info); }
};

TEST_F(NetLocalTest, ScoresOnlyRiseAndTakeTheNewPort)
{
    LocalAddressInfo info;
    CLogCapture capture;
    EXPECT_TRUE(AddLocal(Service("8.8.4.4", 1000), LOCAL_SCORE_BIND));
    ASSERT_TRUE(Lookup("8.8.4.4", info));
    EXPECT_EQ(info.nScore, 2);
    EXPECT_EQ(info.nPort, 1000);

    // The map is keyed by the address without its port, so this updates the record made above
    // instead of adding a second one.
    EXPECT_TRUE(AddLocal(Service("8.8.4.4", 2000), LOCAL_SCORE_HTTP));
    ASSERT_TRUE(Lookup("8.8.4.4", info));
    EXPECT_EQ(info.nScore, 6);
    EXPECT_EQ(info.nPort, 2000);

    // A lower score changes neither the score nor the port.
    EXPECT_TRUE(AddLocal(Service("8.8.4.4", 3000), LOCAL_SCORE_INTERFACE));
    ASSERT_TRUE(Lookup("8.8.4.4", info));
    EXPECT_EQ(info.nScore, 6);
    EXPECT_EQ(info.nPort, 2000);
    // The log line carries address, port and score as the first call stored them: port 1000, score
    // 2.
    EXPECT_NE(capture.Finish().find("AddLocal(8.8.4.4:1000,2)\n"), std::string::npos);

    EXPECT_TRUE(IsLocalAddress(Service("8.8.4.4", 9)));  // the port is not compared
    EXPECT_FALSE(IsLocalAddress(Service("8.8.8.8", 2000)));
    EXPECT_TRUE(IsAddressReachable(CNetAddr("1.2.3.4")));

    // A peer reporting the address back raises it by one; an unknown address changes nothing.
    EXPECT_TRUE(MarkLocalSeen(Service("8.8.4.4", 1)));
    ASSERT_TRUE(Lookup("8.8.4.4", info));
    EXPECT_EQ(info.nScore, 7);
    EXPECT_FALSE(MarkLocalSeen(Service("8.8.8.8", 2000)));
    EXPECT_FALSE(Lookup("8.8.8.8", info));
}

TEST_F(NetLocalTest, AddLocalRefusesWithoutALogLine)
{
    const struct
    {
        const char* pszIp;
        int nScore;
        bool fDiscover;
        // NET_NOT_ROUTABLE stands for "no limit" in this table, because SetNetworkLimited ignores
        // that value.
        NetworkType netLimited;
        bool fExpected;
    } vCases[] = {
        {"192.168.1.2", LOCAL_SCORE_MANUAL, true, NET_NOT_ROUTABLE, false},
        {"10.0.0.1", LOCAL_SCORE_MANUAL, true, NET_NOT_ROUTABLE, false},
        {"127.0.0.1", LOCAL_SCORE_MANUAL, true, NET_NOT_ROUTABLE, false},
        {"::1", LOCAL_SCORE_MANUAL, true, NET_NOT_ROUTABLE, false},
        {"169.254.1.1", LOCAL_SCORE_MANUAL, true, NET_NOT_ROUTABLE, false},
        {"fe80::1", LOCAL_SCORE_MANUAL, true, NET_NOT_ROUTABLE, false},
        {"239.255.255.250", LOCAL_SCORE_MANUAL, true, NET_NOT_ROUTABLE, false},  // multicast
        {"224.0.0.1", LOCAL_SCORE_MANUAL, true, NET_NOT_ROUTABLE, false},
        {"ff02::1", LOCAL_SCORE_MANUAL, true, NET_NOT_ROUTABLE, false},
        {"ff0e::1:2", LOCAL_SCORE_MANUAL, true, NET_NOT_ROUTABLE, false},
        {"203.0.113.5", LOCAL_SCORE_HTTP, false, NET_NOT_ROUTABLE, false},  // discovery off
        {"203.0.113.5", LOCAL_SCORE_MANUAL, false, NET_NOT_ROUTABLE, true},
        {"203.0.113.5", LOCAL_SCORE_MANUAL, true, NET_IPV4, false},  // network excluded
        {"2001:470::5", LOCAL_SCORE_MANUAL, true, NET_IPV4, true},
        {"2001:470::5", LOCAL_SCORE_MANUAL, true, NET_IPV6, false},
    };
    for (const auto& c : vCases) {
        Clear();
        fDiscover = c.fDiscover;
        SetNetworkLimited(c.netLimited, true);
        CLogCapture capture;
        // Return value, map and log have to agree: a refused address gives false, leaves no record
        // and writes no "AddLocal(" line.
        EXPECT_EQ(AddLocal(Service(c.pszIp, 12377), c.nScore), c.fExpected) << c.pszIp;
        LocalAddressInfo info;
        EXPECT_EQ(Lookup(c.pszIp, info), c.fExpected) << c.pszIp;
        EXPECT_EQ(capture.Finish().find("AddLocal(") != std::string::npos, c.fExpected) << c.pszIp;
    }
}

TEST_F(NetLocalTest, AddressWithoutPortTakesTheNodesPort)
{
    const struct
    {
        bool fTestNet;
        const char* pszPort;  // nullptr: "-port" not given
        int nExpected;
    } vCases[] = {
        {false, nullptr, 12377},
        {true, nullptr, 22377},
        {true, "4444", 4444},
    };
    for (const auto& c : vCases) {
        Clear();
        fTestNetwork = c.fTestNet;
        // A given -port wins over the network's default: with 4444 set, the test network's 22377
        // is not used.
        if (c.pszPort != nullptr) ForceSetArg("-port", c.pszPort);
        EXPECT_EQ(DefaultP2PPort(), c.nExpected);
        // This overload takes a bare address, so the port has to come from DefaultP2PPort().
        ASSERT_TRUE(AddLocal(CNetAddr("203.0.113.5"), LOCAL_SCORE_UPNP));
        LocalAddressInfo info;
        ASSERT_TRUE(Lookup("203.0.113.5", info));
        EXPECT_EQ(info.nPort, c.nExpected);
        // Clear leaves mapOptions alone, so the option is removed here; otherwise it would still
        // be set for later tests.
        LOCK(cs_mapOptions);
        mapOptions.erase("-port");
    }
    fTestNetwork = false;
}

TEST_F(NetLocalTest, BestLocalPrefersReachabilityThenScoreThenSmallerAddress)
{
    CService addrBest;
    EXPECT_FALSE(GetBestLocal(addrBest));  // nothing known

    ASSERT_TRUE(AddLocal(Service("8.8.4.4", 1111), LOCAL_SCORE_INTERFACE));
    ASSERT_TRUE(AddLocal(Service("2002:808:404::1", 2222), LOCAL_SCORE_MANUAL));  // 6to4: tunnelled
    CNetAddr ipPeer6("2001:4860::1");
    // The peer is native IPv6. If score were compared first, the tunnelled address with its manual
    // score would win.
    ASSERT_TRUE(GetBestLocal(addrBest, &ipPeer6));
    EXPECT_EQ(addrBest, Service("8.8.4.4", 1111));  // reachability 4 beats 3 despite score 1

    // Equally reachable from an IPv4 peer: the higher score wins, then the smaller address.
    ASSERT_TRUE(AddLocal(Service("9.9.9.9", 3333), LOCAL_SCORE_UPNP));
    ASSERT_TRUE(AddLocal(Service("9.9.9.8", 4444), LOCAL_SCORE_UPNP));
    CNetAddr ipPeer4("1.2.3.4");
    ASSERT_TRUE(GetBestLocal(addrBest, &ipPeer4));
    EXPECT_EQ(addrBest, Service("9.9.9.8", 4444));
    ASSERT_TRUE(MarkLocalSeen(Service("9.9.9.9", 0)));
    ASSERT_TRUE(GetBestLocal(addrBest, &ipPeer4));
    EXPECT_EQ(addrBest, Service("9.9.9.9", 3333));

    // The map still holds all four addresses; a node that does not listen has none to offer.
    fNotListening = true;
    EXPECT_FALSE(GetBestLocal(addrBest, &ipPeer4));
}

TEST_F(NetLocalTest, PeerAddressIsTheBestLocalWithOurServicesAndTime)
{
    // A fixed clock keeps nTime and the later GetPeerCorrectedTime() call from falling into
    // different seconds.
    SetMockUnixTime(1700000000);
    CPeerAddress addrNone = GetLocalPeerAddress(nullptr);
    EXPECT_TRUE(addrNone.IsIPv4());
    EXPECT_FALSE(addrNone.IsValid());  // 0.0.0.0 in the mapped form
    EXPECT_EQ(addrNone.ToString(), "0.0.0.0:0");
    // Without a known local address no services are claimed either; nLocalServices appears only
    // once an address has been added.
    EXPECT_EQ(addrNone.nServices, 0u);

    ASSERT_TRUE(AddLocal(Service("203.0.113.5", 12377), LOCAL_SCORE_MANUAL));
    CPeerAddress addr = GetLocalPeerAddress(nullptr);
    EXPECT_EQ(addr.ToString(), "203.0.113.5:12377");
    EXPECT_EQ(addr.nServices, nLocalServices);
    EXPECT_EQ(addr.nTime, static_cast<unsigned int>(GetPeerCorrectedTime()));
    // Clear does not reset the mock clock, so it goes back to 0 here for the tests that follow.
    SetMockUnixTime(0);
}

TEST_F(NetLocalTest, ReachableAndLimitedFlags)
{
    CNetAddr ip4("8.8.4.4"), ip6("2001:470::5");
    EXPECT_FALSE(IsAddressReachable(ip4));
    // Marking IPv6 sets the IPv4 flag as well, which is why ip4 turns reachable without a call of
    // its own.
    SetNetworkReachable(NET_IPV6, true);  // also IPv4
    EXPECT_TRUE(IsAddressReachable(ip4));
    EXPECT_TRUE(IsAddressReachable(ip6));

    // A limit outranks the reachable flag: IPv4 is still marked reachable, yet ip4 is refused.
    // IPv6 is not affected.
    SetNetworkLimited(NET_IPV4, true);
    EXPECT_TRUE(IsNetworkLimited(NET_IPV4));
    EXPECT_TRUE(IsNetworkLimited(ip4));
    EXPECT_FALSE(IsAddressReachable(ip4));
    EXPECT_TRUE(IsAddressReachable(ip6));

    SetNetworkLimited(NET_NOT_ROUTABLE, true);
    EXPECT_FALSE(IsNetworkLimited(NET_NOT_ROUTABLE));
    // NET_MAX is one past the last network index, so the range has to be checked before the flag
    // array is read.
    EXPECT_FALSE(IsNetworkLimited(static_cast<NetworkType>(NET_MAX)));  // out of range: ignored
}

TEST_F(NetLocalTest, ChangedBestAddressIsQueuedToHandshakenPeers)
{
    // The nodes live on the stack and have no socket, so the test can only look at what was queued
    // for them.
    CPeerNode nodeReady(INVALID_SOCKET, CPeerAddress(Service("1.2.3.4", 12377)), "", true);
    CPeerNode nodeNew(INVALID_SOCKET, CPeerAddress(Service("1.2.3.5", 12377)), "", true);
    CPeerNode nodeKnows(INVALID_SOCKET, CPeerAddress(Service("1.2.3.6", 12377)), "", true);
    nodeReady.fHandshakeDone = true;
    nodeKnows.fHandshakeDone = true;
    // This peer counts as knowing the address already, so queuing it again would be pointless.
    nodeKnows.setAddrKnown.insert(CPeerAddress(Service("203.0.113.5", 12377)));
    {
        LOCK(cs_vNodes);
        vNodes = {&nodeReady, &nodeNew, &nodeKnows};
    }

    // EXPECT only while the nodes are listed: they must leave vNodes before they are destroyed.
    EXPECT_TRUE(AddLocal(Service("203.0.113.5", 12377), LOCAL_SCORE_BIND));
    EXPECT_TRUE(AddLocal(Service("203.0.113.5", 12377), LOCAL_SCORE_BIND));  // same best: no repeat
    {
        LOCK(cs_vNodes);
        vNodes.clear();
    }
    // Two AddLocal calls leave one entry, since the second found the best address unchanged.
    // ASSERT stops the test before element 0 of an empty vector is read.
    ASSERT_EQ(nodeReady.vAddrToSend.size(), 1u);
    EXPECT_EQ(nodeReady.vAddrToSend[0].ToString(), "203.0.113.5:12377");
    EXPECT_EQ(nodeReady.addrLocal, Service("203.0.113.5", 12377));
    EXPECT_TRUE(nodeNew.vAddrToSend.empty());  // handshake not done
    EXPECT_FALSE(nodeNew.addrLocal.IsValid());
    EXPECT_TRUE(nodeKnows.vAddrToSend.empty());  // already known to the peer, but remembered
    EXPECT_EQ(nodeKnows.addrLocal, Service("203.0.113.5", 12377));
}

// ---------------------------------------------------------------------------------------------
// ReadSocketLine
// ---------------------------------------------------------------------------------------------

class CSocketPair
{
public:
    // A constructor cannot use ASSERT, which returns from the function, so a failed socketpair is
    // only recorded with EXPECT.
    CSocketPair()
    {
        int h[2];
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, h), 0);
        hOurs.Reset(h[0]);
        hTheirs.Reset(h[1]);
    }
    // Writes from the far end. The bytes wait in the socket buffer, so a test can send first and
    // read later on the same thread.
    void Send(const std::string& str)
    {
        ASSERT_EQ(SendAllBytes(hTheirs.Get(), str.data(), str.size()), str.size());
    }
    CSocketHolder hOurs, hTheirs;
};

TEST(ReadSocketLineTest, LinesEndAtCarriageReturnAndDropLineFeeds)
{
    CSocketPair pair;
    // The first carriage return ends "abc". The next line is "\nd\ne", which becomes "de" without
    // its line feeds. The 9500 x's have no carriage return and come out as 9000 and then 500.
    pair.Send("abc\r\nd\ne\r" + std::string(9500, 'x'));
    // Closes the far end. Bytes already sent are still delivered, and only after them does the
    // reader see the end of the stream.
    pair.hTheirs.Reset();
    std::string strLine;
    ASSERT_TRUE(ReadSocketLine(pair.hOurs.Get(), strLine));
    EXPECT_EQ(strLine, "abc");
    ASSERT_TRUE(ReadSocketLine(pair.hOurs.Get(), strLine));  // the line feed is dropped
    EXPECT_EQ(strLine, "de");
    ASSERT_TRUE(ReadSocketLine(pair.hOurs.Get(), strLine));  // a long line is cut at 9000 bytes
    EXPECT_EQ(strLine, std::string(9000, 'x'));
    ASSERT_TRUE(ReadSocketLine(pair.hOurs.Get(), strLine));  // the rest, ended by the close
    EXPECT_EQ(strLine, std::string(500, 'x'));

    CLogCapture capture;
    // With the buffer drained and the far end closed there is nothing to return: the call fails
    // and empties strLine, which still held the 500 x's.
    EXPECT_FALSE(ReadSocketLine(pair.hOurs.Get(), strLine));
    EXPECT_EQ(strLine, "");
    EXPECT_EQ(capture.Finish(), "socket closed\n");
}

TEST(ReadSocketLineTest, TimeOutAndShutDownEndTheWait)
{
    CSocketPair pair;
    std::string strLine;
    {
        // A half line is no line, even when the time runs out after it.
        pair.Send("partial");
        CLogCapture capture;
        EXPECT_FALSE(ReadSocketLine(pair.hOurs.Get(), strLine, 100));
        EXPECT_EQ(capture.Finish(), "socket receive timed out\n");
    }
    {
        // Non-blocking sockets wait the same way.
        ASSERT_TRUE(SetSocketNonBlocking(pair.hOurs.Get(), true));
        pair.Send("\rnext\r");
        ASSERT_TRUE(ReadSocketLine(pair.hOurs.Get(), strLine, 100));
        // The earlier "partial" was read and dropped when the time ran out, so this carriage
        // return ends an empty line. An empty line counts as success, unlike a closed socket.
        EXPECT_EQ(strLine, "");
        ASSERT_TRUE(ReadSocketLine(pair.hOurs.Get(), strLine, 100));
        EXPECT_EQ(strLine, "next");
    }
    fShuttingDown = true;
    // "late" has no carriage return, so it can wake the reader but cannot complete a line. The
    // reader must then give up because of fShuttingDown.
    std::thread thread([&] { pair.Send("late"); });
    bool fResult = ReadSocketLine(pair.hOurs.Get(), strLine, 60000);
    // Cleared before the join and the check, so the flag does not stay set for later tests. The
    // join comes before pair goes out of scope, because the thread uses it.
    fShuttingDown = false;
    thread.join();
    EXPECT_FALSE(fResult);
}

// ---------------------------------------------------------------------------------------------
// External-IP lookup
// ---------------------------------------------------------------------------------------------

// Two listeners on 127.0.0.1: the first answers in both forms and in a few broken ways chosen by
// the path; the second answers only with private addresses. Every request is appended to a log
// as "<port> <path>" and its raw bytes are kept in a second file.
const char* const pszHttpServer = R"PY(
import socketserver, sys, threading, time
log_path, raw_path = sys.argv[1], sys.argv[2]
lock = threading.Lock()
HEAD = b'HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nConnection: close\r\n\r\n'
GOOD = {
    '/': HEAD + b'<html><head><title>Current IP Check</title></head>\r\n'
                b'<body>Current IP Address: 203.0.113.7</body></html>\r\n',
    '/simple/': HEAD + b' \t 203.0.113.8  \r\nsecond line\r\n',
    '/markup/': HEAD + b'203.0.113.9<br><b>more markup</b>\r\n',
    '/multicast/': HEAD + b'239.1.2.3\r\n',
    '/nokeyword/': HEAD + b'<html>nothing to see</html>\r\n',
    '/headersonly/': HEAD,
    '/cutheaders/': b'HTTP/1.1 200 OK\r\nContent-Type: text/plain',
}
PRIVATE = {
    '/': HEAD + b'Current IP Address: 10.1.2.3\r\n',
    '/simple/': HEAD + b'192.168.1.2\r\n',
}
class Handler(socketserver.BaseRequestHandler):
    def handle(self):
        data = b''
        while b'\r\n\r\n' not in data:
            chunk = self.request.recv(4096)
            if not chunk:
                return
            data += chunk
        path = data.split(b' ')[1].decode()
        with lock:
            with open(log_path, 'a') as f:
                f.write('%d %s\n' % (self.server.server_address[1], path))
            with open(raw_path, 'wb') as f:
                f.write(data)
        if path == '/silent/':
            time.sleep(10)
            return
        self.request.sendall(self.server.answers.get(path, HEAD + b'unknown\r\n'))
class Server(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True
servers = []
for answers in (GOOD, PRIVATE):
    server = Server(('127.0.0.1', 0), Handler)
    server.answers = answers
    threading.Thread(target=server.serve_forever, daemon=True).start()
    servers.append(server)
print(' '.join(str(s.server_address[1]) for s in servers), flush=True)
threading.Event().wait()
)PY";

class CPythonHttpServer
{
public:
    // Starts the script and reads its two port numbers from a pipe. The script binds port 0, so
    // the kernel picks free ports and only the script knows them. It prints them once both sockets
    // listen, so clients can connect without retrying. If a step fails, both ports stay 0 and
    // IsRunning() is false.
    CPythonHttpServer()
    {
        // mkdtemp replaces the X's in place, so this must be a writable array and not a pointer to
        // a literal.
        char szDir[] = "/tmp/quillaret-http-XXXXXX";
        if (mkdtemp(szDir) == nullptr) return;
        strDir = szDir;
        int hPipe[2];
        if (pipe(hPipe) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, hPipe[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, hPipe[0]);
        std::string strLog = strDir + "/requests.log", strRaw = strDir + "/last.raw";
        // With -c, python3 passes the arguments after the script on as sys.argv[1] and
        // sys.argv[2], the two file paths.
        const char* argv[] = {"python3", "-c", pszHttpServer, strLog.c_str(), strRaw.c_str(), nullptr};
        int nResult =
            posix_spawnp(&pid, "python3", &actions, nullptr, const_cast<char* const*>(argv), environ);
        posix_spawn_file_actions_destroy(&actions);
        // The parent has to drop its copy of the write end; otherwise a script that dies early
        // would never show up as end of file on the pipe.
        close(hPipe[1]);
        // posix_spawnp returns the error number, and pid cannot be relied on after a failure. With
        // -1 the read loop and the destructor both leave it alone.
        if (nResult != 0) pid = -1;
        std::string strPorts;
        struct pollfd pfd = {hPipe[0], POLLIN, 0};
        char c;
        // Reads up to the newline, one byte at a time, and waits at most 10 seconds for each. End
        // of file or a time-out ends the loop too.
        while (pid > 0 && poll(&pfd, 1, 10000) > 0 && read(hPipe[0], &c, 1) == 1 && c != '\n')
            strPorts += c;
        close(hPipe[0]);
        // "40001 40002" gives portGood 40001 and portPrivate 40002, in the order the script starts
        // its servers. Empty text leaves both at 0.
        std::istringstream(strPorts) >> portGood >> portPrivate;
    }
    ~CPythonHttpServer()
    {
        if (pid > 0) {
            // The script waits forever and has to be killed; waitpid then collects it so that no
            // zombie is left.
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        if (!strDir.empty()) {
            // rmdir removes only an empty directory, so the files go first. If no request was made
            // they do not exist, and the failed removal does no harm.
            std::remove((strDir + "/requests.log").c_str());
            std::remove((strDir + "/last.raw").c_str());
            rmdir(strDir.c_str());
        }
    }
    // A copy would kill the same process and remove the same directory a second time.
    CPythonHttpServer(const CPythonHttpServer&) = delete;
    CPythonHttpServer& operator=(const CPythonHttpServer&) = delete;

    bool IsRunning() const { return portGood != 0 && portPrivate != 0; }
    std::string ReadFile(const char* pszName) const
    {
        std::ifstream file(strDir + "/" + pszName, std::ios::binary);
        std::ostringstream ss;
        ss << file.rdbuf();
        return ss.str();
    }
    // The handler writes both files before it answers, so once a client has its answer the log is
    // complete. Before the first request the file is missing and this gives an empty string.
    std::string Requests() const { return ReadFile("requests.log"); }
    // The script rewrites this file for each request, so it holds the latest one only.
    std::string LastRequest() const { return ReadFile("last.raw"); }

    pid_t pid = -1;
    std::string strDir;
    unsigned short portGood = 0, portPrivate = 0;
};

// Used both as input and as the expected bytes of the requests FindExternalIP builds itself, so it
// has to match those exactly. The closing blank line matters: the script reads until it sees one.
std::string Request(const char* pszPath, const char* pszHost = "127.0.0.1")
{
    return FormatString(
        "GET %s HTTP/1.1\r\nHost: %s\r\nUser-Agent: Mozilla/4.0 (compatible; MSIE 7.0; Windows NT 5.1)\r\n"
        "Connection: close\r\n\r\n",
        pszPath, pszHost);
}

class ExternalIPTest : public NetLocalTest
{
protected:
    void SetUp() override
    {
        // The base reset has to come first. A skip in SetUp keeps the test body from running,
        // while TearDown still clears the state.
        NetLocalTest::SetUp();
        if (!server.IsRunning()) GTEST_SKIP() << "python3 could not start the HTTP server";
    }
    CService Good() const { return Service("127.0.0.1", server.portGood); }

    // Each test object starts its own server, so the request log begins empty, which the exact
    // comparisons of Requests() rely on.
    CPythonHttpServer server;
};

TEST_F(ExternalIPTest, BothAnswerForms)
{
    const struct
    {
        const char* pszPath;
        const char* pszKeyword;
        const char* pszExpected;  // nullptr: no address
    } vCases[] = {
        {"/", "Address:", "203.0.113.7"},      // after the keyword, cut at the markup
        {"/simple/", nullptr, "203.0.113.8"},  // first body line, blanks around it
        {"/markup/", nullptr, "203.0.113.9"},  // markup right after the address
        {"/multicast/", nullptr, nullptr},     // routable by the range tests, yet nobody's own
        {"/nokeyword/", "Address:", nullptr},  // the body ends without the keyword
        {"/headersonly/", nullptr, nullptr},   // closed before any body line
    };
    for (const auto& c : vCases) {
        CNetAddr ip;
        CLogCapture capture;
        EXPECT_EQ(GetMyExternalIP(Good(), Request(c.pszPath).c_str(), c.pszKeyword, ip),
                  c.pszExpected != nullptr)
            << c.pszPath;
        std::string strLog = capture.Finish();
        if (c.pszExpected != nullptr) {
            EXPECT_EQ(ip.ToString(), c.pszExpected);
            // The brackets hold the text cut out of the answer, followed by the parsed address
            // with port 0. Equal values show that neither markup nor blanks got into the text.
            EXPECT_NE(strLog.find(FormatString("GetMyExternalIP() received [%s] %s:0\n", c.pszExpected,
                                               c.pszExpected)),
                      std::string::npos)
                << strLog;
        }
    }
    // /headersonly/ was the last row, so the last raw request must be that one, byte for byte.
    EXPECT_EQ(server.LastRequest(), Request("/headersonly/"));
}

TEST_F(ExternalIPTest, BrokenExchangesFail)
{
    CNetAddr ip;
    {
        CLogCapture capture;
        // The server closes after two header lines without the blank line that ends them, so no
        // body is ever reached.
        EXPECT_FALSE(GetMyExternalIP(Good(), Request("/cutheaders/").c_str(), nullptr, ip));
        EXPECT_NE(capture.Finish().find("ERROR: GetMyExternalIP() : connection closed\n"), std::string::npos);
    }
    {
        // A service that never answers is given up after the receive time-out.
        CLogCapture capture;
        // The script stays silent for 10 seconds on this path; the 300 ms limit ends the wait long
        // before that.
        EXPECT_FALSE(GetMyExternalIP(Good(), Request("/silent/").c_str(), nullptr, ip, 300));
        EXPECT_NE(capture.Finish().find("socket receive timed out\n"), std::string::npos);
    }
    {
        // 127.0.0.2 is on loopback too, but nothing listens there.
        CService addrRefused = Service("127.0.0.2", server.portGood);
        CLogCapture capture;
        EXPECT_FALSE(GetMyExternalIP(addrRefused, Request("/").c_str(), "Address:", ip));
        EXPECT_NE(capture.Finish().find(FormatString("ERROR: GetMyExternalIP() : connection to %s failed\n",
                                                     addrRefused.ToString().c_str())),
                  std::string::npos);
    }
    // None of the three failures may leave an address in ip.
    EXPECT_FALSE(ip.IsValid());
}

TEST_F(ExternalIPTest, ServicesAreAskedInOrderUntilOneAnswers)
{
    CNetAddr ipLoopback("127.0.0.1"), ipNobody("127.0.0.2");
    CNetAddr ip;
    {
        // Service 1 answers a private address, so service 2 is asked next.
        ASSERT_TRUE(SetExternalIPService(0, ipLoopback, "", server.portPrivate));
        ASSERT_TRUE(SetExternalIPService(1, ipLoopback, "", server.portGood));
        ASSERT_TRUE(FindExternalIP(ip));
        EXPECT_EQ(ip.ToString(), "203.0.113.8");
        EXPECT_EQ(server.Requests(),
                  FormatString("%d /\n%d /simple/\n", server.portPrivate, server.portGood));
    }
    {
        // Neither fixed address answers: the second round connects by host name.
        ASSERT_TRUE(SetExternalIPService(0, ipNobody, "127.0.0.1", server.portGood));
        ASSERT_TRUE(SetExternalIPService(1, ipNobody, "", server.portGood));
        ASSERT_TRUE(FindExternalIP(ip));
        EXPECT_EQ(ip.ToString(), "203.0.113.7");
        EXPECT_EQ(server.LastRequest(), Request("/"));
    }
    {
        // Every service fails: false after both rounds.
        ASSERT_TRUE(SetExternalIPService(0, ipLoopback, "", server.portPrivate));
        ASSERT_TRUE(SetExternalIPService(1, ipNobody, "", server.portGood));
        // The log has grown over the blocks above, so only what follows this copy is compared.
        std::string strBefore = server.Requests();
        EXPECT_FALSE(FindExternalIP(ip));
        EXPECT_EQ(server.Requests(),
                  strBefore + FormatString("%d /\n%d /\n", server.portPrivate, server.portPrivate));
    }
    // Index 2 is past the last service, so the call is refused.
    EXPECT_FALSE(SetExternalIPService(2, ipLoopback, ""));
}

TEST_F(ExternalIPTest, RequestNamesTheServicesHostAndTheAnswerBecomesLocal)
{
    // The host name is sent, never resolved, while the fixed address answers; should it be
    // resolved after all, no query must leave the machine.
    if (!OnlyLoopbackInterfaces()) GTEST_SKIP() << "not in a private network namespace with only loopback";
    // The .invalid domain is reserved and never resolves, so a good answer must have come through
    // the fixed address. Index 0 stays unset and is passed over.
    ASSERT_TRUE(SetExternalIPService(1, CNetAddr("127.0.0.1"), "ipcheck.invalid", server.portGood));
    CLogCapture capture;
    // Called directly instead of on a thread of its own, so the lookup has finished when it
    // returns.
    ThreadExternalIPLookup(nullptr);
    EXPECT_NE(capture.Finish().find("GetMyExternalIP() returned 203.0.113.8\n"), std::string::npos);
    EXPECT_EQ(server.LastRequest(), Request("/simple/", "ipcheck.invalid"));
    LocalAddressInfo info;
    ASSERT_TRUE(Lookup("203.0.113.8", info));
    EXPECT_EQ(info.nScore, LOCAL_SCORE_HTTP);
    // The answer is a bare address, so the record takes the node's own port and not that of the
    // HTTP service.
    EXPECT_EQ(info.nPort, DefaultP2PPort());
}

// Without a configured service the lookup must neither resolve a name nor open a socket. A
// seccomp filter in a fresh child process kills it at the first socket() call.
#if defined(__x86_64__)
#define QRL_AUDIT_ARCH AUDIT_ARCH_X86_64
#elif defined(__aarch64__)
// The filter needs this value because system call numbers differ between architectures. Where
// neither is matched the macro stays undefined and the whole test is left out.
#define QRL_AUDIT_ARCH AUDIT_ARCH_AARCH64
#endif

#ifdef QRL_AUDIT_ARCH
// Once installed, the filter cannot be removed from the process, so call this only in a child that
// is about to exit.
bool ForbidSockets()
{
    // Jump offsets count the instructions to skip. A matching architecture skips 1, the first
    // kill; any other runs into it. For the call number, __NR_socket skips 0 and hits the second
    // kill, while other calls skip 1 and reach ALLOW.
    struct sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, QRL_AUDIT_ARCH, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_socket, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    struct sock_fprog prog = {static_cast<unsigned short>(sizeof(filter) / sizeof(filter[0])), filter};
    // Without extra privileges the kernel accepts a filter only after PR_SET_NO_NEW_PRIVS, so the
    // order of these two calls matters.
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &prog) == 0;
}

// Exit code 2 means the filter could not be installed, 3 that a service or an address turned up,
// and 0 that both lookups ended without a socket call.
[[noreturn]] void LookUpWithSocketsForbidden()
{
    fLogToConsole = true;
    if (!ForbidSockets()) ExitChild(2);
    // From here on a socket call ends the process.
    CNetAddr ip;
    if (HaveExternalIPService() || FindExternalIP(ip)) ExitChild(3);
    ThreadExternalIPLookup(nullptr);
    ExitChild(0);
}

[[noreturn]] void OpenSocketWithSocketsForbidden()
{
    if (!ForbidSockets()) ExitChild(2);
    SOCKET h = CreateStreamSocket(AF_INET);
    // Reached only if the filter let the call through. Codes 4 and 5 then tell a failed socket
    // from an open one, and both fail the test.
    ExitChild(h == INVALID_SOCKET ? 4 : 5);
}

TEST_F(NetLocalTest, NoServiceMeansNoLookupAndNoSocket)
{
    // In this style the child runs the test binary again from the start, so it has no threads left
    // over from other tests, and SetUp has cleared the services there too.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(LookUpWithSocketsForbidden(), testing::ExitedWithCode(0), "");
    // The same filter does stop a socket call, so the pass above means something.
    EXPECT_EXIT(OpenSocketWithSocketsForbidden(), testing::KilledBySignal(SIGSYS), "");

    CLogCapture capture;
    ThreadExternalIPLookup(nullptr);
    EXPECT_EQ(capture.Finish(), "ThreadExternalIPLookup() : no external IP service is set\n");
}
#endif

// ---------------------------------------------------------------------------------------------
// Interface discovery, in a network namespace of its own with two bridges: one up, one down.
// ---------------------------------------------------------------------------------------------

// Runs in the death-test child: a namespace of its own, so the bridges vanish with the process.
[[noreturn]] void DiscoverInOwnNamespace()
{
    if (unshare(CLONE_NEWNET) != 0) ExitChild(2);
    // Both bridges carry an address, but only qrlup0 is brought up, so the interface state alone
    // decides which is found. nodad skips duplicate address detection, which would otherwise hold
    // the IPv6 address back as tentative for a while.
    if (std::system("ip link set lo up && "
                    "ip link add qrlup0 type bridge && ip addr add 203.0.113.9/24 dev qrlup0 && "
                    "ip -6 addr add 2001:470:5::9/64 dev qrlup0 nodad && ip link set qrlup0 up && "
                    "ip link add qrldown0 type bridge && ip addr add 198.51.100.4/24 dev qrldown0") != 0)
        ExitChild(3);
    fLogToConsole = true;
    DiscoverLocalAddresses();
    LocalAddressInfo info4, info6, infoDown;
    bool f4 = NetLocalTestLookup("203.0.113.9", info4);
    bool f6 = NetLocalTestLookup("2001:470:5::9", info6);
    bool fDown = NetLocalTestLookup("198.51.100.4", infoDown);
    size_t nSize;
    {
        LOCK(cs_mapLocalHost);
        nSize = mapLocalHost.size();
    }
    // The parent matches this line on stderr, and it shows what was found when the exit code is 4.
    fprintf(stderr, "found %d %d %d size %zu\n", f4, f6, fDown, nSize);
    // A size of 2 also rules out the loopback addresses, although lo is up.
    if (!f4 || !f6 || fDown || nSize != 2) ExitChild(4);
    if (info4.nScore != LOCAL_SCORE_INTERFACE || info4.nPort != DefaultP2PPort()) ExitChild(5);
    // Discovery has to mark IPv4 reachable as well, not just store the addresses.
    if (!IsAddressReachable(CNetAddr("1.2.3.4"))) ExitChild(6);
    ExitChild(0);
}

TEST_F(NetLocalTest, DiscoveryAddsTheAddressesOfInterfacesThatAreUp)
{
    // A trial run in a throwaway namespace. It fails if the rights, the unshare or ip tools, or
    // bridge support are missing, and then the test is skipped instead of failing in the child.
    if (std::system("unshare -n sh -c 'ip link add qrlprobe0 type bridge' >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "cannot create a network namespace with a bridge";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(DiscoverInOwnNamespace(), testing::ExitedWithCode(0), "found 1 1 0 size 2");

    // With discovery off nothing is looked at.
    fDiscover = false;
    // Runs in the parent, whose map is still empty because the discovery above filled only the
    // child's copy.
    DiscoverLocalAddresses();
    LOCK(cs_mapLocalHost);
    EXPECT_TRUE(mapLocalHost.empty());
}

}  // namespace
