// Connecting: direct connects and their failures, and the SOCKS 4 / SOCKS 5 exchanges against a
// stand-in proxy on 127.0.0.1 that records the request bytes and plays scripted replies. Every
// socket stays on loopback, name lookups stay off, and each case checks that no socket is left
// open afterwards.
#include "net/netbase.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "test_util.h"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "util/debuglog.h"

namespace {

// Open descriptors of the process, not counting the one that lists them.
int CountOpenDescriptors()
{
    // Returns -1 when the listing cannot be opened. SetUp rejects that value, so a failed count
    // cannot pass as a match later.
    int nCount = 0;
    DIR* pdir = opendir("/proc/self/fd");
    if (pdir == nullptr) return -1;
    while (struct dirent* pent = readdir(pdir)) {
        // Skips "." and "..", and the descriptor that this directory stream itself occupies, which
        // is gone again once the function returns.
        if (pent->d_name[0] != '.' && std::atoi(pent->d_name) != dirfd(pdir)) nCount++;
    }
    closedir(pdir);
    return nCount;
}

// True inside a network namespace whose only interface is loopback: nothing sent there can
// leave the machine, and firewall rules added there vanish with the namespace.
bool OnlyLoopbackInterfaces()
{
    // If the file cannot be opened the loop does not run, the count stays 0 and the answer is
    // false, so the tests that depend on it skip themselves.
    std::ifstream file("/proc/self/net/dev");
    std::string strLine;
    int nLine = 0, nInterfaces = 0;
    while (std::getline(file, strLine)) {
        // The first two lines are column headings, not interfaces.
        if (++nLine <= 2) continue;
        // A line such as "    lo: 1234 ..." is cut at the colon to "    lo", and the next line
        // strips the padding to leave "lo".
        std::string strName = strLine.substr(0, strLine.find(':'));
        strName.erase(0, strName.find_first_not_of(' '));
        if (strName != "lo") return false;
        nInterfaces++;
    }
    return nInterfaces == 1;
}

CService Loopback(unsigned short port)
{
    return CService("127.0.0.1", port);
}

// A bound, unlistened loopback port: connects to it are refused, and nobody else gets it.
class CReservedPort
{
public:
    // The port stays 0 if bind or getsockname fails, so tests assert that it is not 0 before
    // relying on the refusal.
    CReservedPort() : hSocket(socket(AF_INET, SOCK_STREAM, 0))
    {
        // Zeroing the struct leaves sin_port at 0, which asks the kernel for a free port.
        // getsockname then tells which one was chosen.
        struct sockaddr_in addr = {};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t nLen = sizeof(addr);
        if (bind(hSocket.Get(), reinterpret_cast<struct sockaddr*>(&addr), sizeof(addr)) == 0 &&
            getsockname(hSocket.Get(), reinterpret_cast<struct sockaddr*>(&addr), &nLen) == 0)
            port = ntohs(addr.sin_port);
    }
    // Holds the port for the lifetime of the object. Closing it early would let another process
    // bind the same number and accept the connect.
    CSocketHolder hSocket;
    unsigned short port = 0;
};

// Collects what the code under test logs: the log goes to standard output meanwhile.

bool Contains(const std::string& str, const std::string& strPart)
{
    return str.find(strPart) != std::string::npos;
}

// One scripted exchange: read exactly nRead bytes from the client, then send strReply.
struct CProxyStep
{
    // The reply is held back until this many bytes have arrived. If the client sends fewer, the
    // script ends there and the later steps are not played.
    size_t nRead;
    // An empty reply sends nothing: the step just consumes the request, which is how silence or an
    // early close is scripted.
    std::string strReply;
    bool fTrickle = false;  // send the reply a byte at a time
};

// A one-connection stand-in server on 127.0.0.1. After its steps it either closes at once
// (fCloseAfter) or reads until the client closes, so a test can see that the client let go.
// Every wait is bounded, so a broken client makes the test fail rather than hang.
class CFakeProxy
{
public:
    // Binds and listens before returning, so a client may connect as soon as the object exists:
    // the kernel queues the connection even if the thread has not reached accept yet.
    explicit CFakeProxy(std::vector<CProxyStep> vStepsIn, bool fCloseAfterIn = false)
        : vSteps(std::move(vStepsIn)), fCloseAfter(fCloseAfterIn), hListen(socket(AF_INET, SOCK_STREAM, 0))
    {
        struct sockaddr_in addr = {};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t nLen = sizeof(addr);
        // On failure the port stays 0 and no thread is started. Join copes with that because it
        // checks joinable first.
        if (bind(hListen.Get(), reinterpret_cast<struct sockaddr*>(&addr), sizeof(addr)) != 0 ||
            listen(hListen.Get(), 4) != 0 ||
            getsockname(hListen.Get(), reinterpret_cast<struct sockaddr*>(&addr), &nLen) != 0) {
            ADD_FAILURE() << "cannot listen on loopback";
            return;
        }
        port = ntohs(addr.sin_port);
        // Started last, once the port and all members are set, because Run uses them from the
        // other thread. The lambda holds this, so the object must stay in place until the thread
        // is joined.
        thread = std::thread([this] { Run(); });
    }
    // A std::thread destroyed while joinable terminates the process, so the join here also covers
    // tests that leave early through a failed ASSERT.
    ~CFakeProxy() { Join(); }

    CService GetService() const { return Loopback(port); }
    // Call this before reading strReceived or fSawClose: the thread writes them without a lock,
    // and the join is what makes them visible. Close the client socket first, or the wait lasts
    // until a read in Run times out. A second call does no harm.
    void Join()
    {
        if (thread.joinable()) thread.join();
        hListen.Reset();
    }

    // Holds every byte read, in order, across all steps and the final drain, so a client that
    // sends too much fails an exact comparison as well.
    std::string strReceived;
    bool fAccepted = false;
    // Stays false when a read merely times out, and also when the script ends with fCloseAfter,
    // because Run then returns without looking for the client's close.
    bool fSawClose = false;

private:
    // Time-out and poll error both give false. A hang-up makes poll return a positive count too,
    // so the following recv is what detects the close.
    static bool WaitReadable(int h, int nMs)
    {
        struct pollfd pfd = {h, POLLIN, 0};
        return poll(&pfd, 1, nMs) > 0;
    }

    // Reads up to n bytes; false once the client closed or nothing came within 3 s.
    bool ReadBytes(int h, size_t n)
    {
        // With n equal to 0 this returns true without touching the socket.
        while (n > 0) {
            if (!WaitReadable(h, 3000)) return false;
            char buf[512];
            // Asks for no more than is still missing, so bytes of a later step stay in the kernel.
            // For n = 600 the first call takes at most 512 bytes, and if it gets them the next
            // takes at most 88.
            ssize_t nRead = recv(h, buf, std::min(n, sizeof(buf)), 0);
            if (nRead <= 0) {
                // A client that closes with reply bytes unread resets the connection.
                if (nRead == 0 || errno == ECONNRESET) fSawClose = true;
                return false;
            }
            // Recorded as it arrives, so an incomplete request still shows up in the test's
            // comparison.
            strReceived.append(buf, nRead);
            n -= static_cast<size_t>(nRead);
        }
        return true;
    }

    void Run()
    {
        // Gives up after 5 s without a client, which bounds the Join of a test that never
        // connects.
        if (!WaitReadable(hListen.Get(), 5000)) return;
        // Owned by this scope, so each return below closes the connection. That is how fCloseAfter
        // and an aborted script reach the client as end of stream.
        CSocketHolder hConn(accept(hListen.Get(), nullptr, nullptr));
        if (!hConn.IsValid()) return;
        fAccepted = true;
        for (const CProxyStep& step : vSteps) {
            if (!ReadBytes(hConn.Get(), step.nRead)) return;
            if (step.fTrickle) {
                // The pause spreads the bytes out, so the client is likely to get short reads and
                // has to put the reply together itself.
                for (char c : step.strReply) {
                    // Without MSG_NOSIGNAL, writing to a client that has already closed would
                    // raise SIGPIPE and end the whole test process.
                    send(hConn.Get(), &c, 1, MSG_NOSIGNAL);
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
            } else if (!step.strReply.empty()) {
                send(hConn.Get(), step.strReply.data(), step.strReply.size(), MSG_NOSIGNAL);
            }
        }
        if (fCloseAfter) return;
        // Reads on, and keeps recording, until the client closes or stays silent for 3 s. Surplus
        // bytes therefore end up in strReceived.
        while (ReadBytes(hConn.Get(), 1)) {
        }
    }

    std::vector<CProxyStep> vSteps;
    bool fCloseAfter;
    CSocketHolder hListen;
    unsigned short port = 0;
    std::thread thread;
};

// Builds binary strings from numbers. Zero bytes are kept, whereas a string made from a plain
// literal would stop at the first one, and values up to 255 become the matching byte.
std::string Bytes(std::initializer_list<int> vn)
{
    std::string str;
    for (int n : vn)
        str += static_cast<char>(n);
    return str;
}

// SOCKS 5 version, one method offered, and that method is 0, no authentication.
const std::string strGreeting = Bytes({5, 1, 0});
// The proxy's answer: version 5, method 0 chosen.
const std::string strNoAuth = Bytes({5, 0});
const char* const pszOnion = "expyuzz4wqqyqhjn.onion";

std::string Socks5Request(const std::string& strHost, unsigned short port)
{
    // Version 5, command 1 (connect), reserved 0, address type 3 (domain name), length, name, then
    // the port with its high byte first: 8080 gives 0x1f 0x90. The total is 7 bytes plus the name.
    // The length is a single byte, so strHost may have at most 255 characters.
    return Bytes({5, 1, 0, 3, static_cast<int>(strHost.size())}) + strHost + Bytes({port >> 8, port & 0xff});
}

// Shared frame for the cases: it compares the descriptor count before and after each test and
// resets the proxy settings, which are global to the process.
class NetbaseConnectTest : public ::testing::Test
{
protected:
    int nDescriptorsBefore = 0;

    void SetUp() override
    {
        // Nothing in these tests may reach a name server.
        ASSERT_FALSE(fAllowNameLookup);
        // Taken before the test body opens anything, as the baseline for TearDown.
        nDescriptorsBefore = CountOpenDescriptors();
        ASSERT_GE(nDescriptorsBefore, 0);
    }
    void TearDown() override
    {
        // Runs even after a failed ASSERT, so a proxy set by one test cannot redirect the connects
        // of the next.
        for (int i = 0; i < NET_MAX; i++)
            SetNetworkProxy(static_cast<NetworkType>(i), CService(), 0);
        SetNameLookupProxy(CService(), 0);
        EXPECT_EQ(CountOpenDescriptors(), nDescriptorsBefore) << "a descriptor was left open";
    }

    struct CRun
    {
        bool fResult = false;
        bool fSocketInvalid = false;
        std::string strLog;
        std::string strReceived;
        bool fSawClose = false;
        std::string strAfter;  // what the socket still holds after a success
    };

    // Connects to a stand-in playing vSteps and runs one SOCKS exchange on that socket.
    template <typename Exchange>
    CRun RunExchange(const std::vector<CProxyStep>& vSteps, bool fCloseAfter, Exchange exchange)
    {
        CRun r;
        CFakeProxy proxy(vSteps, fCloseAfter);
        SOCKET hSocket;
        if (!ConnectWithTimeout(proxy.GetService(), hSocket, 2000)) {
            ADD_FAILURE() << "cannot reach the stand-in proxy";
            return r;
        }
        {
            // Opened after the connect, so the log can be compared as a whole with the lines of
            // the exchange.
            CLogCapture capture;
            // The exchange takes the socket by reference. On failure it is expected to close it
            // and set it to INVALID_SOCKET, so this function closes it after a success only.
            r.fResult = exchange(hSocket);
            r.strLog = capture.Finish();
        }
        r.fSocketInvalid = hSocket == INVALID_SOCKET;
        if (r.fResult) {
            char c;
            // Tests append one extra byte to a good reply. Reading it back shows that the client
            // consumed exactly the reply: a different byte means it stopped early, and an empty
            // strAfter means it read too far.
            if (RecvExactBytes(hSocket, &c, 1, 1000)) r.strAfter = std::string(1, c);
            CloseSocket(hSocket);
        }
        proxy.Join();
        r.strReceived = proxy.strReceived;
        r.fSawClose = proxy.fSawClose;
        return r;
    }
};

TEST_F(NetbaseConnectTest, DirectConnectAndItsFailures)
{
    {
        // An empty script: the server accepts, then just records what arrives until the client
        // closes.
        CFakeProxy server({});
        SOCKET hSocket = 12345;
        ASSERT_TRUE(ConnectWithTimeout(server.GetService(), hSocket, 2000));
        ASSERT_NE(hSocket, INVALID_SOCKET);
        EXPECT_EQ(fcntl(hSocket, F_GETFL) & O_NONBLOCK, 0) << "handed out in non-blocking mode";
        EXPECT_EQ(SendAllBytes(hSocket, "hi", 2), 2u);
        CloseSocket(hSocket);
        server.Join();
        EXPECT_EQ(server.strReceived, "hi");
        EXPECT_TRUE(server.fSawClose);
    }
    {
        CReservedPort reserved;
        ASSERT_NE(reserved.port, 0);
        // Starts as a value other than INVALID_SOCKET, so the check below proves that the failing
        // connect wrote to it.
        SOCKET hSocket = 12345;
        CLogCapture capture;
        EXPECT_FALSE(ConnectWithTimeout(Loopback(reserved.port), hSocket, 2000));
        std::string strLog = capture.Finish();
        EXPECT_EQ(hSocket, INVALID_SOCKET);
        // A refusal may be reported by connect itself or after waiting for the pending connect,
        // depending on timing, so either message is accepted.
        EXPECT_TRUE(strLog == "connect() failed after select(): Connection refused\n" ||
                    strLog == FormatString("connect() failed: %i\n", ECONNREFUSED))
            << strLog;
    }
    {
        SOCKET hSocket = 12345;
        CLogCapture capture;
        // An onion name has no IP address to connect to, so the attempt must end before any
        // network traffic.
        EXPECT_FALSE(ConnectWithTimeout(CService(pszOnion, 9050), hSocket, 2000));
        EXPECT_EQ(capture.Finish(), "Cannot connect to expyuzz4wqqyqhjn.onion:9050: unsupported network\n");
        EXPECT_EQ(hSocket, INVALID_SOCKET);
    }
}

TEST_F(NetbaseConnectTest, DirectConnectIPv6Loopback)
{
    CSocketHolder hListen(socket(AF_INET6, SOCK_STREAM, 0));
    struct sockaddr_in6 addr = {};
    addr.sin6_family = AF_INET6;
    addr.sin6_addr = in6addr_loopback;
    socklen_t nLen = sizeof(addr);
    // Any failing step means that the machine lacks a usable IPv6 loopback, which is a reason to
    // skip rather than a fault of the tested code.
    if (!hListen.IsValid() ||
        bind(hListen.Get(), reinterpret_cast<struct sockaddr*>(&addr), sizeof(addr)) != 0 ||
        listen(hListen.Get(), 1) != 0 ||
        getsockname(hListen.Get(), reinterpret_cast<struct sockaddr*>(&addr), &nLen))
        GTEST_SKIP() << "no IPv6 loopback here";
    SOCKET hSocket;
    // Nobody calls accept: the kernel completes the handshake for a listening socket, and that is
    // enough for the connect to succeed.
    ASSERT_TRUE(ConnectWithTimeout(CService(addr), hSocket, 2000));
    CloseSocket(hSocket);
}

// A listener that accepts nothing and whose queue is full drops further SYNs: the connect
// neither completes nor fails and must end at the time-out.
TEST_F(NetbaseConnectTest, TimeoutOnFullListenQueue)
{
    CSocketHolder hListen(socket(AF_INET, SOCK_STREAM, 0));
    struct sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t nLen = sizeof(addr);
    ASSERT_EQ(bind(hListen.Get(), reinterpret_cast<struct sockaddr*>(&addr), sizeof(addr)), 0);
    // Even a backlog of 0 may leave room for a connection, which is why the loop below fills the
    // queue first.
    ASSERT_EQ(listen(hListen.Get(), 0), 0);
    ASSERT_EQ(getsockname(hListen.Get(), reinterpret_cast<struct sockaddr*>(&addr), &nLen), 0);

    // Keeps the filling sockets open until the test ends. Closing them could free places in the
    // queue.
    std::vector<CSocketHolder> vFillers;
    bool fFull = false;
    for (int i = 0; i < 16 && !fFull; i++) {
        // Non-blocking, so that connect returns at once and its result can be ignored; the wait
        // below tells what became of it.
        vFillers.emplace_back(socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0));
        connect(vFillers.back().Get(), reinterpret_cast<struct sockaddr*>(&addr), sizeof(addr));
        // A result of 0 means that 200 ms passed without an outcome, so this SYN was dropped and
        // the queue is full. After 16 attempts without that the test is skipped.
        fFull = WaitForSocket(vFillers.back().Get(), true, 200) == 0;
    }
    if (!fFull) GTEST_SKIP() << "the listen queue never filled up";

    SOCKET hSocket = 12345;
    CLogCapture capture;
    auto tStart = std::chrono::steady_clock::now();
    EXPECT_FALSE(ConnectWithTimeout(CService(addr), hSocket, 400));
    auto nElapsedMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - tStart)
            .count();
    EXPECT_EQ(capture.Finish(), "connection timeout\n");
    EXPECT_EQ(hSocket, INVALID_SOCKET);
    // The lower bound allows 10 ms for clock rounding around the 400 ms limit. The upper one
    // leaves room for a busy machine but still shows that the given time-out ended the wait.
    EXPECT_GE(nElapsedMs, 390);
    EXPECT_LT(nElapsedMs, 3000);
}

// The same through a firewall rule that drops the SYNs; only where the rule cannot outlive
// the test's own network namespace.
TEST_F(NetbaseConnectTest, TimeoutOnDroppedSyn)
{
    if (geteuid() != 0) GTEST_SKIP() << "adding a firewall rule needs root";
    if (!OnlyLoopbackInterfaces()) GTEST_SKIP() << "not in a private network namespace with only loopback";
    // Without the rule a connect to this port would be refused at once, so a time-out shows that
    // the rule took effect. As the port is reserved here, no other listener is affected.
    CReservedPort reserved;
    ASSERT_NE(reserved.port, 0);
    // The process id keeps the table names of parallel test runs apart.
    std::string strTable = FormatString("quillaret_test_%d", static_cast<int>(getpid()));
    std::string strAdd = FormatString(
        "nft add table inet %s && nft add chain inet %s out '{ type filter hook output priority 0; }' && "
        "nft add rule inet %s out ip daddr 127.0.0.1 tcp dport %d drop",
        strTable.c_str(), strTable.c_str(), strTable.c_str(), reserved.port);
    std::string strDelete = "nft delete table inet " + strTable + " >/dev/null 2>&1";
    // The parentheses make the redirection cover all three nft commands. The chain of && stops at
    // the first that fails.
    if (std::system(("(" + strAdd + ") >/dev/null 2>&1").c_str()) != 0) {
        // The table may already exist when a later command failed, so it is deleted here. If it
        // does not exist the deletion fails, which is of no interest.
        if (std::system(strDelete.c_str()) != 0) {
        }
        GTEST_SKIP() << "nft is not available";
    }
    // Removes the rule on every way out of the test, failed assertions included. It is declared
    // after the reserved port and so destroyed before it: the rule goes while the port is still
    // held.
    struct CRuleGuard
    {
        std::string str;
        ~CRuleGuard()
        {
            if (std::system(str.c_str()) != 0) ADD_FAILURE() << "cannot remove the firewall rule";
        }
    } guard{strDelete};

    SOCKET hSocket = 12345;
    CLogCapture capture;
    auto tStart = std::chrono::steady_clock::now();
    EXPECT_FALSE(ConnectWithTimeout(Loopback(reserved.port), hSocket, 400));
    auto nElapsedMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - tStart)
            .count();
    EXPECT_EQ(capture.Finish(), "connection timeout\n");
    EXPECT_EQ(hSocket, INVALID_SOCKET);
    EXPECT_GE(nElapsedMs, 390);
    EXPECT_LT(nElapsedMs, 3000);
}

TEST_F(NetbaseConnectTest, Socks5Replies)
{
    const std::string strHost = "dest.example";
    const unsigned short port = 8080;
    const std::string strRequest = Socks5Request(strHost, port);
    const std::string strBound4 = Bytes({5, 0, 0, 1, 127, 0, 0, 1, 0x1f, 0x90});
    // A length of 200 does not fit a signed char, so the case also checks that the length byte is
    // read as unsigned. The name is followed by port 80.
    const std::string strDomain200 = Bytes({5, 0, 0, 3, 200}) + std::string(200, 'd') + Bytes({0, 80});
    const std::string strSentinel = "Z";  // must still be unread after a success

    const std::string strSent = strGreeting + strRequest;
    // One row per proxy behaviour: good replies with each address type, each status code,
    // malformed heads, truncated replies, and failures while the method is agreed.
    const struct
    {
        const char* pszName;
        std::vector<CProxyStep> vSteps;
        // Set for truncated replies: the close makes the client's read end at once instead of
        // running into its time-out.
        bool fCloseAfter;
        const char* pszError;  // nullptr: success
        // Just the greeting when the method answer is bad, since the client must then not send the
        // request.
        std::string strExpectSent;
    } vCases[] = {
        {"bound IPv4",
         {{3, strNoAuth}, {strRequest.size(), strBound4 + strSentinel}},
         false,
         nullptr,
         strSent},
        {"bound IPv6",
         {{3, strNoAuth},
          {strRequest.size(), Bytes({5, 0, 0, 4}) + std::string(16, '\1') + Bytes({0, 1}) + strSentinel}},
         false,
         nullptr,
         strSent},
        {"bound domain of 200",
         {{3, strNoAuth}, {strRequest.size(), strDomain200 + strSentinel}},
         false,
         nullptr,
         strSent},
        {"bound domain of 0",
         {{3, strNoAuth}, {strRequest.size(), Bytes({5, 0, 0, 3, 0, 0, 1}) + strSentinel}},
         false,
         nullptr,
         strSent},
        {"replies a byte at a time",
         {{3, strNoAuth, true}, {strRequest.size(), strDomain200 + strSentinel, true}},
         false,
         nullptr,
         strSent},
        {"status 1",
         {{3, strNoAuth}, {strRequest.size(), Bytes({5, 1, 0, 1, 0, 0, 0, 0, 0, 0})}},
         false,
         "Proxy error: general failure",
         strSent},
        {"status 2",
         {{3, strNoAuth}, {strRequest.size(), Bytes({5, 2, 0, 1})}},
         false,
         "Proxy error: connection not allowed",
         strSent},
        {"status 3",
         {{3, strNoAuth}, {strRequest.size(), Bytes({5, 3, 0, 1})}},
         false,
         "Proxy error: network unreachable",
         strSent},
        {"status 4",
         {{3, strNoAuth}, {strRequest.size(), Bytes({5, 4, 0, 1})}},
         false,
         "Proxy error: host unreachable",
         strSent},
        {"status 5",
         {{3, strNoAuth}, {strRequest.size(), Bytes({5, 5, 0, 1})}},
         false,
         "Proxy error: connection refused",
         strSent},
        {"status 6",
         {{3, strNoAuth}, {strRequest.size(), Bytes({5, 6, 0, 1})}},
         false,
         "Proxy error: TTL expired",
         strSent},
        {"status 7",
         {{3, strNoAuth}, {strRequest.size(), Bytes({5, 7, 0, 1})}},
         false,
         "Proxy error: protocol error",
         strSent},
        {"status 8",
         {{3, strNoAuth}, {strRequest.size(), Bytes({5, 8, 0, 1})}},
         false,
         "Proxy error: address type not supported",
         strSent},
        {"status 9",
         {{3, strNoAuth}, {strRequest.size(), Bytes({5, 9, 0, 1})}},
         false,
         "Proxy error: unknown",
         strSent},
        {"status 255",
         {{3, strNoAuth}, {strRequest.size(), Bytes({5, 255, 0, 1})}},
         false,
         "Proxy error: unknown",
         strSent},
        {"reply version 4",
         {{3, strNoAuth}, {strRequest.size(), Bytes({4, 0, 0, 1, 1, 2, 3, 4, 0, 0})}},
         false,
         "Proxy failed to accept request",
         strSent},
        {"reserved byte set",
         {{3, strNoAuth}, {strRequest.size(), Bytes({5, 0, 1, 1, 1, 2, 3, 4, 0, 0})}},
         false,
         "Error: malformed proxy response",
         strSent},
        {"address type 2",
         {{3, strNoAuth}, {strRequest.size(), Bytes({5, 0, 0, 2, 1, 2, 3, 4, 0, 0})}},
         false,
         "Error: malformed proxy response",
         strSent},
        {"address type 0",
         {{3, strNoAuth}, {strRequest.size(), Bytes({5, 0, 0, 0, 1, 2, 3, 4, 0, 0})}},
         false,
         "Error: malformed proxy response",
         strSent},
        {"short IPv4 address",
         {{3, strNoAuth}, {strRequest.size(), Bytes({5, 0, 0, 1, 127, 0})}},
         true,
         "Error reading from proxy",
         strSent},
        {"short IPv6 address",
         {{3, strNoAuth}, {strRequest.size(), Bytes({5, 0, 0, 4}) + std::string(15, '\1')}},
         true,
         "Error reading from proxy",
         strSent},
        {"missing port",
         {{3, strNoAuth}, {strRequest.size(), Bytes({5, 0, 0, 1, 127, 0, 0, 1, 0})}},
         true,
         "Error reading from proxy",
         strSent},
        {"short domain",
         {{3, strNoAuth}, {strRequest.size(), Bytes({5, 0, 0, 3, 200}) + std::string(199, 'd')}},
         true,
         "Error reading from proxy",
         strSent},
        {"missing domain length",
         {{3, strNoAuth}, {strRequest.size(), Bytes({5, 0, 0, 3})}},
         true,
         "Error reading from proxy",
         strSent},
        {"short reply head",
         {{3, strNoAuth}, {strRequest.size(), Bytes({5, 0, 0})}},
         true,
         "Error reading proxy response",
         strSent},
        {"closed after the request",
         {{3, strNoAuth}, {strRequest.size(), ""}},
         true,
         "Error reading proxy response",
         strSent},
        {"method user/password", {{3, Bytes({5, 2})}}, false, "Proxy failed to initialize", strGreeting},
        {"no acceptable method", {{3, Bytes({5, 0xff})}}, false, "Proxy failed to initialize", strGreeting},
        {"method reply version 4", {{3, Bytes({4, 0})}}, false, "Proxy failed to initialize", strGreeting},
        {"short method reply", {{3, Bytes({5})}}, true, "Error reading proxy response", strGreeting},
        {"closed after the greeting", {{3, ""}}, true, "Error reading proxy response", strGreeting},
    };
    for (const auto& c : vCases) {
        SCOPED_TRACE(c.pszName);
        // Host, port and time-out are the same for each row, so the scripted reply alone decides
        // the outcome.
        CRun r = RunExchange(c.vSteps, c.fCloseAfter,
                             [&](SOCKET& hSocket) { return Socks5Connect(strHost, port, hSocket, 2000); });
        EXPECT_EQ(r.strReceived, c.strExpectSent);
        if (c.pszError == nullptr) {
            EXPECT_TRUE(r.fResult);
            EXPECT_FALSE(r.fSocketInvalid);
            EXPECT_EQ(r.strAfter, strSentinel) << "the reply was not read exactly";
            EXPECT_EQ(r.strLog, "SOCKS5 connecting dest.example\nSOCKS5 connected dest.example\n");
        } else {
            EXPECT_FALSE(r.fResult);
            EXPECT_TRUE(r.fSocketInvalid);
            // Compared as a whole, so a second error line for the same failure would be noticed.
            EXPECT_EQ(r.strLog, std::string("SOCKS5 connecting dest.example\nERROR: ") + c.pszError + "\n");
            if (!c.fCloseAfter) {
                EXPECT_TRUE(r.fSawClose) << "the proxy socket was not closed";
            }
        }
    }
}

TEST_F(NetbaseConnectTest, Socks5RefusesLongHostAndTimesOut)
{
    // One character more than the length byte can express: 256 would be sent as 0.
    std::string strLong(256, 'a');
    // The empty script goes straight to recording, so even a lone greeting would appear in
    // strReceived.
    CRun r =
        RunExchange({}, false, [&](SOCKET& hSocket) { return Socks5Connect(strLong, 80, hSocket, 2000); });
    EXPECT_FALSE(r.fResult);
    EXPECT_TRUE(r.fSocketInvalid);
    EXPECT_TRUE(Contains(r.strLog, "ERROR: Hostname too long\n"));
    EXPECT_EQ(r.strReceived, "") << "something was sent before the length check";
    EXPECT_TRUE(r.fSawClose);

    // 255 characters still fit the length byte.
    std::string strMax(255, 'b');
    // The request is 5 bytes of head, 255 of name and 2 of port, hence 7 + 255 = 262. The trailing
    // "Z" spares RunExchange its one-second wait for a byte after a success.
    r = RunExchange({{3, strNoAuth}, {7 + 255, Bytes({5, 0, 0, 1, 1, 2, 3, 4, 0, 1}) + "Z"}}, false,
                    [&](SOCKET& hSocket) { return Socks5Connect(strMax, 80, hSocket, 2000); });
    EXPECT_TRUE(r.fResult);
    EXPECT_EQ(r.strReceived, strGreeting + Socks5Request(strMax, 80));

    // A proxy that never answers.
    auto tStart = std::chrono::steady_clock::now();
    r = RunExchange({{3, ""}}, false,
                    [&](SOCKET& hSocket) { return Socks5Connect("x.example", 80, hSocket, 300); });
    auto nElapsedMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - tStart)
            .count();
    EXPECT_FALSE(r.fResult);
    EXPECT_TRUE(Contains(r.strLog, "ERROR: Error reading proxy response\n"));
    EXPECT_TRUE(r.fSawClose);
    EXPECT_GE(nElapsedMs, 290);
    EXPECT_LT(nElapsedMs, 2500);
}

TEST_F(NetbaseConnectTest, Socks4Replies)
{
    const CService addrDest("1.2.3.4", 80);
    // Version 4, command 1 (connect), port 80 as two bytes with the high one first, the IPv4
    // address, then the user id "user" with its closing zero: 13 bytes, the count used in the
    // scripts below.
    const std::string strRequest = Bytes({4, 1, 0, 80, 1, 2, 3, 4, 'u', 's', 'e', 'r', 0});
    // The reply has a fixed 8 bytes, and the second one, 0x5a, means granted.
    const std::string strGrant = Bytes({0, 0x5a, 0, 0, 0, 0, 0, 0});
    const struct
    {
        const char* pszName;
        std::vector<CProxyStep> vSteps;
        bool fCloseAfter;
        bool fResult;
        // Empty for 0x5b, which fails without an error line. Other codes are logged as a signed
        // decimal: 0x5c gives 92 and 0xff gives -1.
        const char* pszLogTail;  // what follows the "connecting" line
    } vCases[] = {
        {"granted", {{13, strGrant + "Z"}}, false, true, "SOCKS4 connected 1.2.3.4:80\n"},
        {"granted a byte at a time",
         {{13, strGrant + "Z", true}},
         false,
         true,
         "SOCKS4 connected 1.2.3.4:80\n"},
        {"rejected 0x5b", {{13, Bytes({0, 0x5b, 0, 0, 0, 0, 0, 0})}}, false, false, ""},
        {"rejected 0x5c",
         {{13, Bytes({0, 0x5c, 0, 0, 0, 0, 0, 0})}},
         false,
         false,
         "ERROR: Proxy returned error 92\n"},
        {"rejected 0xff",
         {{13, Bytes({0, 0xff, 0, 0, 0, 0, 0, 0})}},
         false,
         false,
         "ERROR: Proxy returned error -1\n"},
        {"short reply", {{13, Bytes({0, 0x5a, 0, 0})}}, true, false, "ERROR: Error reading proxy response\n"},
        {"closed", {{13, ""}}, true, false, "ERROR: Error reading proxy response\n"},
    };
    for (const auto& c : vCases) {
        SCOPED_TRACE(c.pszName);
        CRun r = RunExchange(c.vSteps, c.fCloseAfter,
                             [&](SOCKET& hSocket) { return Socks4Connect(addrDest, hSocket, 2000); });
        EXPECT_EQ(r.strReceived, strRequest);
        EXPECT_EQ(r.fResult, c.fResult);
        EXPECT_EQ(r.fSocketInvalid, !c.fResult);
        EXPECT_EQ(r.strLog, std::string("SOCKS4 connecting 1.2.3.4:80\n") + c.pszLogTail);
        if (c.fResult) {
            EXPECT_EQ(r.strAfter, "Z");
        }
        if (!c.fResult && !c.fCloseAfter) {
            EXPECT_TRUE(r.fSawClose);
        }
    }

    // The SOCKS 4 request has just four bytes for the address, so an IPv6 destination must be
    // refused before anything is sent, and the proxy socket closed.
    CRun r = RunExchange({}, false,
                         [&](SOCKET& hSocket) { return Socks4Connect(CService("::1", 80), hSocket, 2000); });
    EXPECT_FALSE(r.fResult);
    EXPECT_TRUE(r.fSocketInvalid);
    EXPECT_EQ(r.strLog, "SOCKS4 connecting [::1]:80\nERROR: Proxy destination is not IPv4\n");
    EXPECT_EQ(r.strReceived, "");
    EXPECT_TRUE(r.fSawClose);
}

TEST_F(NetbaseConnectTest, ConnectToServiceChoosesTheProxy)
{
    CService addrTor(pszOnion, 9050);
    ASSERT_TRUE(addrTor.IsTor());
    {
        // No proxy is set for Tor yet, so the call falls back to a direct connect, which cannot
        // handle this network.
        SOCKET hSocket = 12345;
        CLogCapture capture;
        EXPECT_FALSE(ConnectToService(addrTor, hSocket, 1000));
        EXPECT_EQ(capture.Finish(), "Cannot connect to expyuzz4wqqyqhjn.onion:9050: unsupported network\n");
        EXPECT_EQ(hSocket, INVALID_SOCKET);
    }
    {
        // The destination goes to the proxy by name.
        std::string strRequest = Socks5Request(pszOnion, 9050);
        CFakeProxy proxy({{3, strNoAuth}, {strRequest.size(), Bytes({5, 0, 0, 1, 1, 2, 3, 4, 0, 1})}});
        // From here on the same destination succeeds, which shows that the proxy entry of the
        // destination's network makes the difference.
        ASSERT_TRUE(SetNetworkProxy(NET_TOR, proxy.GetService(), 5));
        SOCKET hSocket;
        CLogCapture capture;
        ASSERT_TRUE(ConnectToService(addrTor, hSocket, 1000));
        capture.Finish();
        CloseSocket(hSocket);
        proxy.Join();
        EXPECT_EQ(proxy.strReceived, strGreeting + strRequest);
    }
    {
        // A proxy that is not there.
        CReservedPort reserved;
        ASSERT_TRUE(SetNetworkProxy(NET_TOR, Loopback(reserved.port), 5));
        SOCKET hSocket = 12345;
        CLogCapture capture;
        EXPECT_FALSE(ConnectToService(addrTor, hSocket, 1000));
        capture.Finish();
        EXPECT_EQ(hSocket, INVALID_SOCKET);
    }
    {
        // An unroutable destination is reached directly, whatever proxies are set.
        CFakeProxy proxy({});
        CFakeProxy server({});
        ASSERT_TRUE(SetNetworkProxy(NET_IPV4, proxy.GetService(), 5));
        ASSERT_TRUE(SetNetworkProxy(NET_IPV6, proxy.GetService(), 5));
        SOCKET hSocket;
        ASSERT_TRUE(ConnectToService(server.GetService(), hSocket, 1000));
        SendAllBytes(hSocket, "x", 1);
        CloseSocket(hSocket);
        server.Join();
        EXPECT_EQ(server.strReceived, "x");
        SetNetworkProxy(NET_IPV4, CService(), 0);
        SetNetworkProxy(NET_IPV6, CService(), 0);
        // Wake the idle stand-in so it ends.
        SOCKET hWake;
        if (ConnectWithTimeout(proxy.GetService(), hWake, 1000)) CloseSocket(hWake);
        proxy.Join();
        EXPECT_EQ(proxy.strReceived, "");
    }
}

// A public IPv4 destination through SOCKS 4 and SOCKS 5 proxies. The proxy table decides where
// the connect goes, so should it ever be skipped by a fault, only a namespace without any route
// keeps the attempt on this machine.
TEST_F(NetbaseConnectTest, ConnectToServiceThroughIPv4Proxies)
{
    if (!OnlyLoopbackInterfaces()) GTEST_SKIP() << "not in a private network namespace with only loopback";
    CService addrDest("8.8.4.4", 8333);
    {
        CFakeProxy proxy({{13, Bytes({0, 0x5a, 0, 0, 0, 0, 0, 0})}});
        ASSERT_TRUE(SetNetworkProxy(NET_IPV4, proxy.GetService(), 4));
        SOCKET hSocket;
        CLogCapture capture;
        ASSERT_TRUE(ConnectToService(addrDest, hSocket, 1000));
        capture.Finish();
        CloseSocket(hSocket);
        proxy.Join();
        // Port 8333 is 0x208d and goes out as 0x20 0x8d. The destination travels as four raw
        // bytes, unlike with SOCKS 5 below, where it is sent as text.
        EXPECT_EQ(proxy.strReceived, Bytes({4, 1, 0x20, 0x8d, 8, 8, 4, 4, 'u', 's', 'e', 'r', 0}));
    }
    {
        std::string strRequest = Socks5Request("8.8.4.4", 8333);
        // The failing reply stops after the address type, so the client has to report the status
        // without waiting for an address and a port.
        CFakeProxy proxy({{3, strNoAuth}, {strRequest.size(), Bytes({5, 5, 0, 1})}});
        ASSERT_TRUE(SetNetworkProxy(NET_IPV4, proxy.GetService(), 5));
        SOCKET hSocket = 12345;
        CLogCapture capture;
        EXPECT_FALSE(ConnectToService(addrDest, hSocket, 1000));
        EXPECT_TRUE(Contains(capture.Finish(), "ERROR: Proxy error: connection refused\n"));
        EXPECT_EQ(hSocket, INVALID_SOCKET);
        proxy.Join();
        EXPECT_EQ(proxy.strReceived, strGreeting + strRequest);
        EXPECT_TRUE(proxy.fSawClose);
    }
}

TEST_F(NetbaseConnectTest, ConnectToHostName)
{
    {
        // A literal address connects directly.
        CFakeProxy server({});
        CService addrOut;
        SOCKET hSocket;
        // The default port is 1, so reaching the server proves that the port in the text takes
        // precedence.
        ASSERT_TRUE(ConnectToHostName(addrOut, hSocket,
                                      FormatString("127.0.0.1:%d", server.GetService().GetPort()), 1, 1000));
        EXPECT_EQ(addrOut, server.GetService());
        CloseSocket(hSocket);
    }
    {
        // A name without lookups and without a name proxy: nowhere to go.
        CService addrOut("1.2.3.4:5");
        SOCKET hSocket = 12345;
        EXPECT_FALSE(ConnectToHostName(addrOut, hSocket, "peer.example:8333", 1, 1000));
        EXPECT_EQ(addrOut.ToString(), "0.0.0.0:0");
        EXPECT_EQ(hSocket, INVALID_SOCKET);
    }
    {
        // The name goes to the name proxy, with the default port when the text has none.
        std::string strRequest = Socks5Request("peer.example", 12377);
        CFakeProxy proxy({{3, strNoAuth}, {strRequest.size(), Bytes({5, 0, 0, 1, 1, 2, 3, 4, 0, 1})}});
        ASSERT_TRUE(SetNameLookupProxy(proxy.GetService(), 5));
        CService addrOut;
        SOCKET hSocket;
        CLogCapture capture;
        ASSERT_TRUE(ConnectToHostName(addrOut, hSocket, "peer.example", 12377, 1000));
        capture.Finish();
        // The proxy resolves the name, so no address is known even though the connect succeeded.
        EXPECT_EQ(addrOut.ToString(), "0.0.0.0:0");
        CloseSocket(hSocket);
        proxy.Join();
        EXPECT_EQ(proxy.strReceived, strGreeting + strRequest);
    }
    {
        std::string strRequest = Socks5Request("peer.example", 8333);
        CFakeProxy proxy({{3, strNoAuth}, {strRequest.size(), Bytes({5, 4, 0, 1})}});
        ASSERT_TRUE(SetNameLookupProxy(proxy.GetService(), 5));
        CService addrOut;
        SOCKET hSocket = 12345;
        CLogCapture capture;
        // The brackets must be stripped and the port taken from the text: the proxy is expected to
        // see the bare name with 8333, not the default of 1.
        EXPECT_FALSE(ConnectToHostName(addrOut, hSocket, "[peer.example]:8333", 1, 1000));
        EXPECT_TRUE(Contains(capture.Finish(), "ERROR: Proxy error: host unreachable\n"));
        EXPECT_EQ(hSocket, INVALID_SOCKET);
        proxy.Join();
        EXPECT_EQ(proxy.strReceived, strGreeting + strRequest);
    }
}

}  // namespace
