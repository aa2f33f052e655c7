// IRC seeding: the nick encoding, the line helpers on a socket pair, and the seeding thread
// against small scripted IRC servers on 127.0.0.1 run by the test itself.
#include "net/irc.h"

#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "addrman_check.h"
#include "chain/main.h"
#include "net/addrman.h"
#include "net/netlocal.h"
#include "test_util.h"
#include "util/debuglog.h"
#include "util/options.h"
#include "util/shutdown.h"
#include "util/thread.h"
#include "util/timedata.h"
#include "util/version.h"

namespace {

CService Service(const char* pszIp, unsigned short port)
{
    return CService(CNetAddr(pszIp), port);
}

// Nicks worked out independently of the code under test (Base58Check of the 4 address bytes and
// the big-endian port).
const char* const NICK_203_0_113_5 = "uCQVSS4nJJaV2Nk";    // 203.0.113.5:12377, bytes cb 00 71 05 30 59
const char* const NICK_198_51_100_77 = "uC8r5MmGuCFqSrV";  // 198.51.100.77:12377
const char* const NICK_203_0_113_10 = "uCQVSSFmhe5baWV";   // 203.0.113.10:12377
const char* const NICK_203_0_113_11 = "uCQVSSJJdoRSW6f";   // 203.0.113.11:22377

// Counts the places where strPart starts. The search resumes one character after each hit, so
// overlapping matches count too: "aa" in "aaa" gives 2.
size_t CountOf(const std::string& strText, const std::string& strPart)
{
    size_t n = 0;
    for (size_t nPos = strText.find(strPart); nPos != std::string::npos;
         nPos = strText.find(strPart, nPos + 1))
        n++;
    return n;
}

// ---------------------------------------------------------------------------------------------
// Nick encoding
// ---------------------------------------------------------------------------------------------

TEST(IrcNickTest, EncodeDecodeRoundTrip)
{
    // The last case uses another port, 22377, so a codec that dropped or fixed the port bytes
    // would fail here.
    const struct
    {
        const char* pszIp;
        unsigned short port;
        const char* pszNick;
    } vCases[] = {
        {"203.0.113.5", 12377, NICK_203_0_113_5},
        {"198.51.100.77", 12377, NICK_198_51_100_77},
        {"203.0.113.11", 22377, NICK_203_0_113_11},
    };
    for (const auto& c : vCases) {
        // Each case is checked in both directions against the fixed nick, not just against its own
        // decoded output. An encoder and a decoder that were wrong in the same way would still be
        // caught.
        EXPECT_EQ(EncodeIrcNick(Service(c.pszIp, c.port)), c.pszNick);
        CService addr;
        ASSERT_TRUE(DecodeIrcNick(c.pszNick, addr)) << c.pszNick;
        EXPECT_TRUE(addr.IsIPv4());
        EXPECT_EQ(addr, Service(c.pszIp, c.port));
    }
    // A node with no IPv4 address has no "u" nick.
    EXPECT_EQ(EncodeIrcNick(Service("2001:470:5::9", 12377)), "");
    // A Tor name has no IPv4 bytes to encode, so it must give the empty string just as the IPv6
    // address above does.
    CNetAddr ipTor;
    ASSERT_TRUE(ipTor.SetSpecialName("aaaaaaaaaaaaaaaa.onion"));
    EXPECT_EQ(EncodeIrcNick(CService(ipTor, 12377)), "");
}

TEST(IrcNickTest, DecodeRefusesDamagedAndWrongSizedNicks)
{
    const char* const vBad[] = {
        "uCQVSS4nJJaV2Nj",  // last character changed: the check bytes no longer match
        "uCQVSS4mJJaV2Nk",  // a character in the middle changed
        "ukA3B33GVuqT",     // valid check, but 5 data bytes
        "uFVk6iLh9sVttks",  // valid check, but 7 data bytes
        "u0OIl",            // characters outside the alphabet
        "u",
        "",
        "x123456789",
    };
    for (const char* psz : vBad) {
        // The output starts with a marker address. A refused nick must return false and also leave
        // the caller's address as it was, which the second check in the loop proves.
        CService addr = Service("192.0.2.1", 1);
        EXPECT_FALSE(DecodeIrcNick(psz, addr)) << psz;
        EXPECT_EQ(addr, Service("192.0.2.1", 1)) << psz;
    }
}

TEST(IrcNickTest, ChannelWaitsAndShutDown)
{
    EXPECT_EQ(IrcChannelName(), "#quillaret00");
    // fTestNetwork is a global that selects the channel name. It is put back at once because the
    // rest of this test and later tests read the same flag.
    fTestNetwork = true;
    EXPECT_EQ(IrcChannelName(), "#quillaretTEST3");
    fTestNetwork = false;

    // Three failed connections in a row.
    int nWait = 10;
    // Each result is fed back in as the next input. The expected values fit n * 11 / 10 + 60 in
    // whole numbers: 10 gives 11 + 60 = 71, 71 gives 78 + 60 = 138, and 138 gives 151 + 60 = 211.
    std::vector<int> vWaits;
    for (int i = 0; i < 3; i++)
        vWaits.push_back(nWait = NextIrcWaitSeconds(nWait));
    EXPECT_EQ(vWaits, (std::vector<int>{71, 138, 211}));

    {
        CLogCapture capture;
        EXPECT_TRUE(IrcWaitSeconds(0));
        // With the shutdown flag set, an hour's wait must return false promptly, otherwise this
        // test would hang. The captured log holds only the line of the zero second wait, so the
        // refused wait must log nothing. The flag is global and is cleared again for the tests
        // that follow.
        fShuttingDown = true;
        EXPECT_FALSE(IrcWaitSeconds(3600));
        fShuttingDown = false;
        EXPECT_EQ(capture.Finish(), "IRC waiting 0 seconds to reconnect\n");
    }
}

// ---------------------------------------------------------------------------------------------
// Line helpers on a socket pair
// ---------------------------------------------------------------------------------------------

class CSocketPair
{
public:
    // Both ends live in the test's own thread. The socket buffers hold what one side has written
    // until the other reads it, so short scripts need no server thread. The check is an EXPECT
    // because the fatal ASSERT macros return from the function and cannot be used in a
    // constructor.
    CSocketPair()
    {
        int h[2];
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, h), 0);
        hOurs.Reset(h[0]);
        hTheirs.Reset(h[1]);
    }
    void Send(const std::string& str)
    {
        // A failed ASSERT here leaves only Send, not the test that called it.
        ASSERT_EQ(SendAllBytes(hTheirs.Get(), str.data(), str.size()), str.size());
    }
    /** Everything our side has sent so far. */
    std::string Received()
    {
        std::string str;
        char buf[4096];
        // A timeout of 0 only polls. That is enough because the helper under test has already
        // returned in this same thread, so its answers are waiting in the buffer.
        while (WaitForSocket(hTheirs.Get(), false, 0) > 0) {
            ssize_t n = recv(hTheirs.Get(), buf, sizeof(buf), 0);
            if (n <= 0) break;
            str.append(buf, static_cast<size_t>(n));
        }
        return str;
    }
    // hOurs is handed to the code under test, and hTheirs plays the server.
    CSocketHolder hOurs, hTheirs;
};

TEST(IrcLineTest, PingIsAnsweredAtOnceAndNotReturned)
{
    CSocketPair pair;
    // Two real pings come first, one with an argument and one without. After them come an empty
    // line, a line whose first word merely begins with PING, and a line that has PING as its last
    // word.
    pair.Send("PING :irc.test\r\nPING\r\n\r\nPINGS x\r\n:srv NOTICE PING\r\n");
    std::string strLine;
    CLogCapture capture;
    // This one call consumes three lines: it answers both pings, keeping the text after the first
    // one, and then returns the empty line. That is why both PONGs are already there at the check
    // below.
    ASSERT_TRUE(IrcReadLine(pair.hOurs.Get(), strLine, 1000));
    EXPECT_EQ(strLine, "");  // an empty line has no first word, and is returned
    EXPECT_EQ(pair.Received(), "PONG :irc.test\rPONG\r");
    ASSERT_TRUE(IrcReadLine(pair.hOurs.Get(), strLine, 1000));
    EXPECT_EQ(strLine, "PINGS x");
    ASSERT_TRUE(IrcReadLine(pair.hOurs.Get(), strLine, 1000));
    EXPECT_EQ(strLine, ":srv NOTICE PING");
    EXPECT_EQ(pair.Received(), "");
    EXPECT_EQ(capture.Finish(), "");  // the answers are not logged

    CLogCapture captureSend;
    EXPECT_TRUE(IrcSend(pair.hOurs.Get(), "NICK me\r"));
    // The text sent already ends in a carriage return and the log adds a line feed, hence "\r\n"
    // in the log but a lone "\r" on the wire.
    EXPECT_EQ(captureSend.Finish(), "IRC SENDING: NICK me\r\n");
    EXPECT_EQ(pair.Received(), "NICK me\r");
}

TEST(IrcLineTest, ReadUntilTestsTheTextsInOrder)
{
    CSocketPair pair;
    pair.Send("one\r\n:srv 433 x :not 004 here\r\n:srv 004 x\r\nc d\r\nPING :t\r\n");
    SOCKET h = pair.hOurs.Get();
    CLogCapture capture;
    // The result is the position of the argument that matched, counted from 1. The line "one"
    // holds neither text and is passed over.
    EXPECT_EQ(IrcReadUntil(h, " 004 ", " 433 ", nullptr, nullptr, 1000), 1);  // both texts: the first wins
    // The next line holds only " 004 ", now given as the second text, so the result is 2.
    EXPECT_EQ(IrcReadUntil(h, " 433 ", " 004 ", nullptr, nullptr, 1000), 2);
    // "c d" contains both the third and the fourth text, and the lower position wins again.
    EXPECT_EQ(IrcReadUntil(h, "a", "b", "c", "d", 1000), 3);
    // Only the sending half is closed. The reader still finds the buffered PING and answers it
    // before it meets the end of the stream and returns 0, and this end can still receive that
    // PONG.
    shutdown(pair.hTheirs.Get(), SHUT_WR);
    EXPECT_EQ(IrcReadUntil(h, "never", nullptr, nullptr, nullptr, 1000), 0);
    EXPECT_EQ(capture.Finish(),
              "IRC one\nIRC :srv 433 x :not 004 here\nIRC :srv 004 x\nIRC c d\nsocket closed\n");
    EXPECT_EQ(pair.Received(), "PONG :t\r");
}

TEST(IrcLineTest, ReadsTimeOutOnASilentServer)
{
    CSocketPair pair;
    std::string strLine;
    CLogCapture capture;
    // Nothing is ever sent, so each of the four helpers must give up after its own 100 ms and log
    // one timeout line. GetIPFromIRC does send its query first, but gets no reply.
    EXPECT_FALSE(IrcReadLine(pair.hOurs.Get(), strLine, 100));
    EXPECT_EQ(IrcReadUntil(pair.hOurs.Get(), "x", nullptr, nullptr, nullptr, 100), 0);
    EXPECT_FALSE(IrcReadCodeLine(pair.hOurs.Get(), "302", strLine, 100));
    CNetAddr ip;
    EXPECT_FALSE(GetIPFromIRC(pair.hOurs.Get(), "me", ip, 100));
    EXPECT_EQ(CountOf(capture.Finish(), "socket receive timed out\n"), 4u);
}

TEST(IrcLineTest, CodeLineNeedsTheCodeAsSecondWord)
{
    CSocketPair pair;
    // The first three lines are decoys: the code as the only word, an empty line, and the code as
    // fourth word behind a different numeric. Only the last line has 302 as its second word.
    pair.Send("302\r\n\r\n:srv 301 x 302\r\n:srv 302 x :x=+u@203.0.113.9\r\n");
    // The old content must be replaced by the matching line. The log check below also shows that
    // the skipped lines are not logged.
    std::string strLine = "stale";
    CLogCapture capture;
    ASSERT_TRUE(IrcReadCodeLine(pair.hOurs.Get(), "302", strLine, 1000));
    EXPECT_EQ(strLine, ":srv 302 x :x=+u@203.0.113.9");
    EXPECT_EQ(capture.Finish(), "IRC :srv 302 x :x=+u@203.0.113.9\n");
}

TEST(IrcLineTest, UserhostAnswers)
{
    const struct
    {
        const char* pszAnswer;
        const char* pszExpected;  // nullptr: no address
    } vCases[] = {
        {":srv 302 me :me=+~q@203.0.113.9", "203.0.113.9"},
        {":srv 302 me :me=+a@b@198.51.100.3", "198.51.100.3"},  // the text after the last at sign
        {":srv 302 me :me=+~q@2001:470:5::9", "2001:470:5::9"},
        {":srv 302", nullptr},              // too few words: no fourth word to read
        {":srv 302 me", nullptr},           // still too few
        {":srv 302 me :", nullptr},         // no user@host
        {":srv 302 me :me=+~q@", nullptr},  // empty host
        {":srv 302 me :me=+~q@0.0.0.0", nullptr},
    };
    for (const auto& c : vCases) {
        CSocketPair pair;
        // The answer is queued before the question is asked. The socket buffer keeps it until
        // GetIPFromIRC has sent USERHOST and starts to read.
        pair.Send(std::string(c.pszAnswer) + "\r\n");
        CNetAddr ip = CNetAddr("192.0.2.1");
        CLogCapture capture;
        bool fFound = GetIPFromIRC(pair.hOurs.Get(), "me", ip, 1000);
        capture.Finish();
        EXPECT_EQ(pair.Received(), "USERHOST me\r") << c.pszAnswer;
        if (c.pszExpected == nullptr) {
            EXPECT_FALSE(fFound) << c.pszAnswer;
            EXPECT_EQ(ip, CNetAddr("192.0.2.1")) << c.pszAnswer;
        } else {
            EXPECT_TRUE(fFound) << c.pszAnswer;
            EXPECT_EQ(ip, CNetAddr(c.pszExpected)) << c.pszAnswer;
        }
    }
}

// ---------------------------------------------------------------------------------------------
// The seeding thread against scripted servers
// ---------------------------------------------------------------------------------------------

// Collects the log in a file the test can read while the thread is still writing, so the test
// can wait for a line instead of guessing a time.
class CLogWatch
{
public:
    CLogWatch() : fPrevConsole(fLogToConsole)
    {
        // Standard output is flushed before descriptor 1 is redirected, so that text buffered
        // earlier goes to the real output and not into the file under test. The duplicate
        // descriptor is what Finish uses to undo the redirection.
        fflush(stdout);
        pFile = tmpfile();
        nSavedFd = dup(STDOUT_FILENO);
        if (pFile != nullptr) dup2(fileno(pFile), STDOUT_FILENO);
        fLogToConsole = true;
    }
    ~CLogWatch() { Finish(); }
    CLogWatch(const CLogWatch&) = delete;
    CLogWatch& operator=(const CLogWatch&) = delete;

    std::string Text()
    {
        if (pFile == nullptr) return "";
        // The log text may still sit in the stdio buffer, so it is pushed into the file before the
        // file is read.
        fflush(stdout);
        std::string str;
        char buf[4096];
        ssize_t n;
        // pread: the file offset is shared with standard output and must not move.
        while ((n = pread(fileno(pFile), buf, sizeof(buf), static_cast<off_t>(str.size()))) > 0)
            str.append(buf, static_cast<size_t>(n));
        return str;
    }
    bool WaitFor(const std::string& strPart, int nTimeoutMs = 20000)
    {
        // Polls every 20 ms, so the default of 20000 ms gives 1000 tries. Each try reads the log
        // from its beginning, so a line written before the call is found as well.
        for (int i = 0; i < nTimeoutMs / 20; i++) {
            if (Text().find(strPart) != std::string::npos) return true;
            SleepMillis(20);
        }
        return false;
    }
    std::string Finish()
    {
        // A negative nSavedFd marks the capture as finished. A second call, such as the one from
        // the destructor, then returns the stored text and touches nothing.
        if (nSavedFd < 0) return strFinal;
        // The text is read while the file is still open, and standard output is flushed before its
        // descriptor is switched back. Stop the writing thread first, as the tests do, so that the
        // text returned is complete.
        strFinal = Text();
        fflush(stdout);
        dup2(nSavedFd, STDOUT_FILENO);
        close(nSavedFd);
        nSavedFd = -1;
        if (pFile != nullptr) fclose(pFile);
        fLogToConsole = fPrevConsole;
        return strFinal;
    }

private:
    bool fPrevConsole;
    FILE* pFile = nullptr;
    int nSavedFd = -1;
    std::string strFinal;
};

// The server's side of one client connection. Client lines end with a carriage return alone.
class CIrcClientLink
{
public:
    // The link only borrows the socket. The holder in CScriptedIrcServer::Start owns it for as
    // long as the script runs.
    explicit CIrcClientLink(SOCKET h) : hSocket(h) {}
    void Send(const std::string& str)
    {
        std::string strLine = str + "\r\n";
        SendAllBytes(hSocket, strLine.data(), strLine.size());
    }
    /** The next line, or "<timeout>" / "<closed>". */
    std::string Read(int nTimeoutMs = 10000)
    {
        std::string str;
        while (true) {
            // The time limit applies to each byte, not to the whole line.
            if (WaitForSocket(hSocket, false, nTimeoutMs) <= 0) return "<timeout>";
            char c;
            // Reading one byte at a time leaves whatever follows the carriage return in the socket
            // for the next call. An unfinished line is dropped when the client closes, and a
            // receive error also counts as closed.
            if (recv(hSocket, &c, 1, 0) != 1) return "<closed>";
            if (c == '\r') return str;
            str += c;
        }
    }
    /** True when the client closes its end within the time. */
    bool WaitClosed(int nTimeoutMs = 10000) { return Read(nTimeoutMs) == "<closed>"; }

private:
    SOCKET hSocket;
};

// A listening socket on 127.0.0.1 whose thread accepts one connection and runs a script on it.
class CScriptedIrcServer
{
public:
    typedef std::function<void(CIrcClientLink&)> Script;

    CScriptedIrcServer()
    {
        // The address is zeroed, so bind sees port 0 and the system picks a free port, which
        // getsockname then reports. On any failure port stays 0 and IsListening returns false.
        // Since listen is called here, a client can connect even before the accepting thread runs.
        hListen.Reset(CreateStreamSocket(AF_INET));
        struct sockaddr_in sa;
        std::memset(&sa, 0, sizeof(sa));
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t nLen = sizeof(sa);
        if (!hListen.IsValid() || bind(hListen.Get(), reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) != 0 ||
            listen(hListen.Get(), 4) != 0 ||
            getsockname(hListen.Get(), reinterpret_cast<sockaddr*>(&sa), &nLen) != 0)
            return;
        port = ntohs(sa.sin_port);
    }
    // Destroying a std::thread that is still joinable ends the process, so the destructor waits
    // for the script.
    ~CScriptedIrcServer() { Join(); }
    CScriptedIrcServer(const CScriptedIrcServer&) = delete;
    CScriptedIrcServer& operator=(const CScriptedIrcServer&) = delete;

    bool IsListening() const { return port != 0; }
    std::string Name() const { return FormatString("127.0.0.1:%u", port); }

    void Start(Script script)
    {
        // The thread uses this object's members through the captured pointer, which is one reason
        // the class cannot be copied. The script itself is copied into the lambda.
        thread = std::thread([this, script] {
            // The wait is bounded so that Join returns after about 20 seconds even if no client
            // ever connects.
            if (WaitForSocket(hListen.Get(), false, 20000) <= 0) return;
            // Only one connection is accepted. The holder goes out of scope when the script
            // returns, and closing the socket there is how a script hangs up on the client.
            CSocketHolder hClient(accept(hListen.Get(), nullptr, nullptr));
            if (!hClient.IsValid()) return;
            fAccepted = true;
            CIrcClientLink link(hClient.Get());
            script(link);
        });
    }
    void Join()
    {
        if (thread.joinable()) thread.join();
    }
    /** A connection is waiting that nobody accepted. */
    bool HasPendingConnection() { return WaitForSocket(hListen.Get(), false, 0) > 0; }

    unsigned short port = 0;
    std::atomic<bool> fAccepted{false};

private:
    CSocketHolder hListen;
    std::thread thread;
};

// A port on 127.0.0.1 where nothing listens: connecting is refused at once.
unsigned short RefusingPort()
{
    // The socket is bound to get a port number from the system but listen is not called on it. The
    // holder releases the socket on return and only the number is used afterwards.
    CSocketHolder h(CreateStreamSocket(AF_INET));
    struct sockaddr_in sa;
    std::memset(&sa, 0, sizeof(sa));
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t nLen = sizeof(sa);
    bind(h.Get(), reinterpret_cast<sockaddr*>(&sa), sizeof(sa));
    getsockname(h.Get(), reinterpret_cast<sockaddr*>(&sa), &nLen);
    return ntohs(sa.sin_port);
}

class IrcSeedTest : public testing::Test
{
protected:
    void SetUp() override
    {
        {
            // The options are saved and emptied, so a test sees only what it sets itself. The
            // block ends the lock before ResetNetworkState takes the one for the local addresses.
            LOCK(cs_mapOptions);
            mapSavedOptions = mapOptions;
            mapSavedMultiOptions = mapMultiOptions;
            mapOptions.clear();
            mapMultiOptions.clear();
        }
        ResetNetworkState();
        // A fresh, empty global address manager.
        CAddrman addrmanEmpty;
        // The global manager is reset by writing an empty one to a stream and loading it back.
        // Both directions must use the same serialization type.
        CDataStream ss(SERTYPE_DISK, CLIENT_VERSION_NUMBER);
        addrmanEmpty.SerializeTo(ss);
        addrman.DeserializeFrom(ss, SERTYPE_DISK);
    }
    void TearDown() override
    {
        // The thread is stopped before the state it reads is reset. This also covers a test that
        // left early through a failed ASSERT with the thread still running.
        StopThread();
        ResetNetworkState();
        LOCK(cs_mapOptions);
        mapOptions = mapSavedOptions;
        mapMultiOptions = mapSavedMultiOptions;
    }

    static void ResetNetworkState()
    {
        {
            // These tables are shared by the whole process. A local address left by one test would
            // change the nick that the next one registers with.
            LOCK(cs_mapLocalHost);
            mapLocalHost.clear();
            for (int i = 0; i < NET_MAX; i++)
                vfReachable[i] = vfLimited[i] = false;
        }
        fDiscover = true;
        fNotListening = false;
        fTestNetwork = false;
        fShuttingDown = false;
    }

    static void SetServers(const std::vector<std::string>& vServers)
    {
        // Sets "-irc" as well, so a caller that wants another value for it must change it after
        // this call.
        ForceSetArg("-irc", "1");
        LOCK(cs_mapOptions);
        mapMultiOptions["-ircserver"] = vServers;
        // The single value map mirrors the first list entry. For an empty list its entry is left
        // alone.
        if (!vServers.empty()) mapOptions["-ircserver"] = vServers[0];
    }

    // Call StopThread before starting again: assigning to a std::thread that is still joinable
    // ends the process.
    void StartThread() { threadSeed = std::thread(ThreadIRCSeed, nullptr); }
    void StopThread()
    {
        if (!threadSeed.joinable()) return;
        // The flag cuts the reconnect wait short, so the join does not last the full 71 seconds.
        // It is cleared afterwards so that a later StartThread in the same test can run. Without a
        // running thread the method does nothing, so TearDown may call it again.
        fShuttingDown = true;
        threadSeed.join();
        fShuttingDown = false;
    }

    /** The address manager's entry for ip, copied out of the global one. */
    static bool FindLearned(const char* pszIp, CAddrEntry& entry)
    {
        // The manager is written to a stream and loaded into a test view that can look entries up
        // by address. The entry found belongs to that local view, so it is copied out before the
        // view goes away. When nothing is found, entry is left unchanged.
        CDataStream ss(SERTYPE_DISK, CLIENT_VERSION_NUMBER);
        addrman.SerializeTo(ss);
        CAddrmanTestView view;
        view.DeserializeFrom(ss, SERTYPE_DISK);
        const CAddrEntry* pentry = view.Find(CNetAddr(pszIp));
        if (pentry == nullptr) return false;
        entry = *pentry;
        return true;
    }

    std::map<std::string, std::string> mapSavedOptions;
    std::map<std::string, std::vector<std::string>> mapSavedMultiOptions;
    std::thread threadSeed;
};

TEST_F(IrcSeedTest, OptionsThatKeepTheThreadHome)
{
    const std::string strNone = "ThreadIRCSeed: no IRC server is set (-ircserver), IRC seeding is off\n";
    std::string strServer = FormatString("127.0.0.1:%u", RefusingPort());
    // Each case breaks exactly one condition for seeding and keeps the others satisfied, so the
    // named condition alone must stop it. Only the missing server is worth a log line.
    const struct
    {
        const char* pszCase;
        const char* pszIrc;  // nullptr: not given
        bool fWithServer;
        bool fConnect;
        bool fNotListen;
        std::string strLog;
    } vCases[] = {
        {"-connect given", "1", true, true, false, ""},      {"not listening", "1", true, false, true, ""},
        {"-irc not given", nullptr, true, false, false, ""}, {"-irc=0", "0", true, false, false, ""},
        {"no server", "1", false, false, false, strNone},
    };
    auto apply = [&](const auto& c) {
        {
            LOCK(cs_mapOptions);
            mapOptions.clear();
            mapMultiOptions.clear();
        }
        // SetServers turns "-irc" on, so the case's own value has to be applied after it. For a
        // null value the option is erased again, which makes it truly absent and not merely 0.
        if (c.fWithServer) SetServers({strServer});
        if (c.pszIrc != nullptr)
            ForceSetArg("-irc", c.pszIrc);
        else {
            LOCK(cs_mapOptions);
            mapOptions.erase("-irc");
        }
        if (c.fConnect) ForceSetArg("-connect", "127.0.0.1:1");
        // This flag lives outside the option maps, so it is written for every case and does not
        // carry over from the one before.
        fNotListening = c.fNotListen;
    };

#if defined(__x86_64__) || defined(__aarch64__)
    // Proof that none of these opens a socket: in a child process a seccomp filter ends the
    // process at the first socket() call.
    auto runForbidden = [&] {
        // The two numbers of each jump say how many instructions to skip on a match and on a
        // mismatch. A matching architecture skips the first kill. Then socket() falls into the
        // second kill, while any other call skips it and reaches the allow. The architecture comes
        // first because system call numbers differ between architectures.
        struct sock_filter filter[] =
        {
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, arch)),
#if defined(__x86_64__)
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
#else
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_AARCH64, 1, 0),
#endif
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS),
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_socket, 0, 1),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        };
        struct sock_fprog prog = {static_cast<unsigned short>(sizeof(filter) / sizeof(filter[0])), filter};
        // Set before the filter is installed, so that the child logs to its standard output.
        fLogToConsole = true;
        // An unprivileged process may install a filter only after giving up new privileges. Exit
        // code 2 makes the test fail if the filter could not be installed, instead of passing
        // without any check.
        if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
            prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &prog) != 0)
            _exit(2);
        // An installed filter cannot be removed, which is why these runs need a process of their
        // own.
        for (const auto& c : vCases) {
            apply(c);
            ThreadIRCSeed(nullptr);
        }
        // _exit does not flush the stdio buffers, so that is done by hand.
        fflush(stdout);
        _exit(0);
    };
    // In this style the child starts the test program afresh instead of continuing a plain fork,
    // so everything above this line runs again in the child.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ASSERT_EXIT(runForbidden(), testing::ExitedWithCode(0), "");
#endif

    // The same cases run once more in this process, now for their log text. The body is called
    // directly, so the lines of the thread wrapper do not appear.
    for (const auto& c : vCases) {
        apply(c);
        CLogCapture capture;
        ThreadIRCSeedBody();
        EXPECT_EQ(capture.Finish(), c.strLog) << c.pszCase;
    }
    // Empty values name no server either.
    SetServers({"", ""});
    CLogCapture capture;
    std::thread thread(ThreadIRCSeed, nullptr);
    thread.join();
    // The full thread function is used here. The exact match also shows that "ThreadIRCSeed
    // started" is not logged when there is nothing to connect to.
    EXPECT_EQ(capture.Finish(), strNone + "ThreadIRCSeed exited\n");
}

TEST_F(IrcSeedTest, LearnsAddressesFromWhoAndJoin)
{
    // No local address: the node registers under an "x" nick, learns its address from the
    // server and takes the matching "u" nick.
    CScriptedIrcServer server;
    ASSERT_TRUE(server.IsListening());
    std::vector<std::string> vReceived;
    // The script runs on the server's thread and fills vReceived without a lock. The test reads it
    // only after server.Join.
    server.Start([&](CIrcClientLink& link) {
        link.Send(":irc.test NOTICE AUTH :*** Looking up your hostname...");
        link.Send(":irc.test NOTICE AUTH :*** Couldn't look up your hostname");
        vReceived.push_back(link.Read());  // NICK
        vReceived.push_back(link.Read());  // USER
        // A ping in the middle of registration must be answered while the client is still waiting
        // for the 004 line.
        link.Send("PING :irc.test");
        vReceived.push_back(link.Read());  // PONG
        link.Send(":irc.test 001 x :Welcome");
        link.Send(":irc.test 004 x irc.test v1 o o");
        vReceived.push_back(link.Read());  // USERHOST
        // The reported host is a different address from the server's own, so the new nick can only
        // come from this reply.
        link.Send(":irc.test 302 x :x=+~q@198.51.100.77");
        vReceived.push_back(link.Read());  // NICK again
        vReceived.push_back(link.Read());  // JOIN
        vReceived.push_back(link.Read());  // WHO
        // The member's nick is the eighth word of a 352 line, counting the server prefix as the
        // first.
        link.Send(std::string(":irc.test 352 me #quillaret00 ~q h irc.test ") + NICK_203_0_113_10 +
                  " H :0 r");
        // An "x" nick carries no address, so this member must be noticed but not added.
        link.Send(":irc.test 352 me #quillaret00 ~q h irc.test x4711 H :0 r");
        link.Send(":irc.test 315 me #quillaret00 :End of /WHO list.");
        link.Send(std::string(":") + NICK_203_0_113_11 + "!~q@h JOIN :#quillaret00");
        link.Send(":uCQVSS4nJJaV2Nj!~q@h JOIN :#quillaret00");  // damaged nick
        link.Send("PING :done");
        vReceived.push_back(link.Read());  // PONG: every line before it has been handled
    });
    // The first server refuses: the second is tried next.
    SetServers({FormatString("127.0.0.1:%u", RefusingPort()), server.Name()});

    // The watch starts before the thread so that the "started" line is caught too.
    CLogWatch log;
    // Taken before the thread starts. The tolerance of 30 seconds further down covers the time
    // until the entries are stored.
    int64_t nNow = GetPeerCorrectedTime();
    StartThread();
    server.Join();
    // The script has ended and its socket is closed, so the client goes into the first back-off
    // step, from 10 to 71 seconds. The refused first server did not add a step of its own.
    ASSERT_TRUE(log.WaitFor("IRC waiting 71 seconds to reconnect\n"));
    StopThread();
    std::string strLog = log.Finish();

    ASSERT_EQ(vReceived.size(), 8u);
    const std::string& strNick = vReceived[0];
    // "NICK x" is six characters long, so what follows from position 6 must be the digits of a
    // number below 1000000000.
    ASSERT_EQ(strNick.compare(0, 6, "NICK x"), 0) << strNick;
    std::string strNumber = strNick.substr(6);
    ASSERT_FALSE(strNumber.empty());
    EXPECT_EQ(strNumber.find_first_not_of("0123456789"), std::string::npos) << strNick;
    EXPECT_LT(std::strtoull(strNumber.c_str(), nullptr, 10), 1000000000ull);
    std::string strX = "x" + strNumber;
    EXPECT_EQ(vReceived[1], "USER " + strX + " 8 * : " + strX);
    EXPECT_EQ(vReceived[2], "PONG :irc.test");
    EXPECT_EQ(vReceived[3], "USERHOST " + strX);
    // The server reported only a host. The nick expected here combines it with port 12377, the
    // same port that is checked in the local address table below.
    EXPECT_EQ(vReceived[4], std::string("NICK ") + NICK_198_51_100_77);
    EXPECT_EQ(vReceived[5], "JOIN #quillaret00");
    EXPECT_EQ(vReceived[6], "WHO #quillaret00");
    EXPECT_EQ(vReceived[7], "PONG :done");

    // The reported address is ours now, with the IRC score.
    {
        LOCK(cs_mapLocalHost);
        auto it = mapLocalHost.find(CNetAddr("198.51.100.77"));
        ASSERT_NE(it, mapLocalHost.end());
        EXPECT_EQ(it->second.nScore, LOCAL_SCORE_IRC);
        EXPECT_EQ(it->second.nPort, 12377);
    }
    // Both members, with their ports, told by the server, seen 51 minutes early.
    const struct
    {
        const char* pszIp;
        unsigned short port;
    } vLearned[] = {{"203.0.113.10", 12377}, {"203.0.113.11", 22377}};
    for (const auto& l : vLearned) {
        CAddrEntry entry;
        ASSERT_TRUE(FindLearned(l.pszIp, entry)) << l.pszIp;
        EXPECT_EQ(entry.GetPort(), l.port);
        // The source recorded for an entry is the IRC server that told us about it, here the
        // loopback address, not the member itself.
        EXPECT_EQ(entry.addrSource, CNetAddr("127.0.0.1"));
        EXPECT_NEAR(static_cast<double>(entry.nTime), static_cast<double>(nNow - 3060), 30.0);
    }
    // The count proves that the "x" member, the damaged nick and our own address were not added.
    EXPECT_EQ(addrman.GetCount(), 2);

    EXPECT_NE(strLog.find("ThreadIRCSeed started\n"), std::string::npos);
    // One refused server is not a failed connect. The message belongs to the case where no server
    // in the list could be used, as UnusableServersBackOff shows.
    EXPECT_EQ(strLog.find("IRC connect failed\n"), std::string::npos);
    EXPECT_NE(strLog.find("IRC SENDING: NICK " + strX + "\r\n"), std::string::npos);
    // Pings were answered in this session, yet the answers must stay out of the log.
    EXPECT_EQ(strLog.find("IRC SENDING: PONG"), std::string::npos);
    EXPECT_NE(strLog.find("IRC :irc.test NOTICE AUTH :*** Couldn't look up your hostname\n"),
              std::string::npos);
    EXPECT_NE(
        strLog.find("GetIPFromIRC() got userhost 198.51.100.77\nGetIPFromIRC() returned 198.51.100.77\n"),
        std::string::npos);
    EXPECT_NE(strLog.find("IRC got who\nAdded 203.0.113.10:12377 from 127.0.0.1: 0 tried, 1 new\n"
                          "IRC got new address: 203.0.113.10:12377\n"),
              std::string::npos);
    EXPECT_NE(strLog.find("IRC got join\nAdded 203.0.113.11:22377 from 127.0.0.1: 0 tried, 2 new\n"
                          "IRC got new address: 203.0.113.11:22377\n"),
              std::string::npos);
    EXPECT_EQ(CountOf(strLog, "IRC got who\n"), 2u);  // the "x" member yields a name, then nothing
    EXPECT_NE(strLog.find("IRC got join\nIRC decode failed\n"), std::string::npos);
    EXPECT_NE(strLog.find("socket closed\n"), std::string::npos);
    EXPECT_NE(strLog.find("ThreadIRCSeed exited\n"), std::string::npos);
}

TEST_F(IrcSeedTest, ShortAndLongRepliesAreSkipped)
{
    // With a known local address the node registers under its "u" nick from the start, so this
    // session has no second NICK.
    ASSERT_TRUE(AddLocal(Service("203.0.113.5", 12377), LOCAL_SCORE_MANUAL));
    CScriptedIrcServer server, serverSecond;
    ASSERT_TRUE(server.IsListening() && serverSecond.IsListening());
    // The two padded joins differ by one character in length and name different members. The
    // address manager therefore shows which of them was handled. The lengths leave out the line
    // ending that Send adds.
    std::string strHead = std::string(":") + NICK_203_0_113_11 + "!~q@h JOIN :#quillaret00 ";
    std::string strJoin900 = strHead + std::string(900 - strHead.size(), 'x');
    std::string strHead901 = std::string(":") + NICK_203_0_113_10 + "!~q@h JOIN :#quillaret00 ";
    std::string strJoin901 = strHead901 + std::string(901 - strHead901.size(), 'x');
    std::vector<std::string> vReceived;
    server.Start([&](CIrcClientLink& link) {
        link.Send(":irc.test NOTICE AUTH :*** Found your hostname");
        vReceived.push_back(link.Read());  // NICK
        vReceived.push_back(link.Read());  // USER
        link.Send(std::string(":irc.test 004 ") + NICK_203_0_113_5 + " irc.test v1 o o");
        vReceived.push_back(link.Read());  // USERHOST
        // This reply has only two words, so no address is learned and the client must still go on
        // to JOIN and WHO.
        link.Send(":irc.test 302");        // no word with the host
        vReceived.push_back(link.Read());  // JOIN, no second NICK
        vReceived.push_back(link.Read());  // WHO
        // The lines from here to the last PING must neither end the session nor be taken for a
        // member, except the join of exactly 900 characters.
        link.Send("");
        link.Send("PING");
        vReceived.push_back(link.Read());  // PONG
        link.Send(":");
        link.Send(":irc.test");
        link.Send(":irc.test 352");
        link.Send(std::string(":irc.test 352 me #quillaret00 ~q h ") + NICK_203_0_113_10);  // 7 words
        link.Send(": JOIN :#quillaret00");  // no name before JOIN
        // This line has the nick in the right place but lacks the leading colon, so it must be
        // ignored.
        link.Send(std::string("irc.test 352 me #quillaret00 ~q h irc.test ") + NICK_203_0_113_10 + " H :0 r");
        // The longer line goes first, so the 900 character join also proves that reading continues
        // normally after it.
        link.Send(strJoin901);
        link.Send(strJoin900);
        link.Send("PING :done");
        vReceived.push_back(link.Read());  // PONG
    });
    SetServers({server.Name(), serverSecond.Name()});

    CLogWatch log;
    StartThread();
    server.Join();
    ASSERT_TRUE(log.WaitFor("IRC waiting 71 seconds to reconnect\n"));
    StopThread();
    std::string strLog = log.Finish();

    std::string strNick = NICK_203_0_113_5;
    // Comparing the whole list also proves that no further command was sent, such as a second NICK
    // after the short 302 reply.
    EXPECT_EQ(vReceived, (std::vector<std::string>{"NICK " + strNick, "USER " + strNick + " 8 * : " + strNick,
                                                   "USERHOST " + strNick, "JOIN #quillaret00",
                                                   "WHO #quillaret00", "PONG", "PONG :done"}));
    EXPECT_FALSE(serverSecond.HasPendingConnection());  // the first server answered
    EXPECT_EQ(strLog.find("GetIPFromIRC() got userhost"), std::string::npos);
    EXPECT_EQ(strLog.find("IRC got who"), std::string::npos);
    EXPECT_EQ(CountOf(strLog, "IRC got join\n"), 1u);  // the line of exactly 900 characters
    CAddrEntry entry;
    EXPECT_TRUE(FindLearned("203.0.113.11", entry));
    // This member was named in the seven-word reply, in the line without a colon and in the 901
    // character join. One lookup therefore shows that all three were skipped.
    EXPECT_FALSE(FindLearned("203.0.113.10", entry));
    EXPECT_EQ(addrman.GetCount(), 1);
}

TEST_F(IrcSeedTest, NickInUseClosesAndWaitsTenSeconds)
{
    ASSERT_TRUE(AddLocal(Service("203.0.113.5", 12377), LOCAL_SCORE_MANUAL));
    CScriptedIrcServer server;
    ASSERT_TRUE(server.IsListening());
    std::vector<std::string> vReceived;
    bool fClosed = false;
    server.Start([&](CIrcClientLink& link) {
        link.Send(":irc.test NOTICE AUTH :*** Found your hostname");
        vReceived.push_back(link.Read());
        vReceived.push_back(link.Read());
        link.Send(std::string(":irc.test 433 * ") + NICK_203_0_113_5 + " :Nickname is already in use");
        // WaitClosed reads one line, so it is true only if the client closes without sending
        // anything more after the 433.
        fClosed = link.WaitClosed();
    });
    SetServers({server.Name()});

    CLogWatch log;
    StartThread();
    server.Join();
    // A nick collision uses the starting wait of 10 seconds, not the 71 of a failed connection.
    ASSERT_TRUE(log.WaitFor("IRC waiting 10 seconds to reconnect\n"));
    StopThread();
    std::string strLog = log.Finish();

    ASSERT_EQ(vReceived.size(), 2u);
    EXPECT_EQ(vReceived[0], std::string("NICK ") + NICK_203_0_113_5);
    EXPECT_TRUE(fClosed);
    EXPECT_NE(strLog.find("IRC name already in use\nIRC waiting 10 seconds to reconnect\n"),
              std::string::npos);
    EXPECT_EQ(strLog.find("USERHOST"), std::string::npos);
}

TEST_F(IrcSeedTest, UnusableServersBackOff)
{
    // A server name that gives the zero address is skipped: connecting to 0.0.0.0 would reach
    // whatever listens on this host.
    CScriptedIrcServer serverLocal;
    ASSERT_TRUE(serverLocal.IsListening());
    std::string strZero = FormatString("0.0.0.0:%u", serverLocal.port);
    SetServers({strZero, FormatString("127.0.0.1:%u", RefusingPort())});

    CLogWatch log;
    StartThread();
    ASSERT_TRUE(log.WaitFor("IRC waiting 71 seconds to reconnect\n"));
    StopThread();
    std::string strLog = log.Finish();
    EXPECT_NE(strLog.find("IRC server " + strZero + " gives no valid address\n"), std::string::npos);
    // Neither server could be used, and the two lines must follow each other directly: one failure
    // message and one wait for the whole list.
    EXPECT_NE(strLog.find("IRC connect failed\nIRC waiting 71 seconds to reconnect\n"), std::string::npos);
    EXPECT_FALSE(serverLocal.HasPendingConnection());

    // A server that closes before the registration greeting: the error wait.
    CScriptedIrcServer serverMute;
    ASSERT_TRUE(serverMute.IsListening());
    // An empty script returns as soon as the client is accepted, which closes the connection
    // without a single line sent.
    serverMute.Start([](CIrcClientLink&) {});
    SetServers({serverMute.Name()});
    // The first watch was finished above and has given standard output back, so this one saves the
    // real descriptor and not the earlier temporary file.
    CLogWatch logMute;
    StartThread();
    serverMute.Join();
    // The new thread starts from the initial wait again, so the value is 71 and not the next step
    // of 138.
    ASSERT_TRUE(logMute.WaitFor("IRC waiting 71 seconds to reconnect\n"));
    StopThread();
    EXPECT_TRUE(serverMute.fAccepted);
    // The connection itself succeeded, so the wait must come from the error path and not be
    // reported as a failed connect.
    EXPECT_EQ(logMute.Finish().find("IRC connect failed"), std::string::npos);
}

}  // namespace
