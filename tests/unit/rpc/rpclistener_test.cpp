/*
 * Tests the RPC server at two levels. The connection tests feed raw request bytes to
 * ServeRPCConnection through a fake connection and compare the replies, the bytes consumed, the
 * log and how the connection ended; the listener tests run the server on a local port and talk to
 * it over blocking sockets. Between them sit direct tests of the refused-password log and the
 * address allow list. The code under test keeps its state in globals (options, credentials,
 * shutdown flags, the refusal log), so tests set what they need first and put changed flags back.
 */
#include "rpc/rpclistener.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "rpc/rpcserver.h"
#include "rpc_test_util.h"
#include "util/datadir.h"
#include "util/ui_interface.h"

namespace {

// Nineteen characters, the longest length for which WrongPasswordIsSlowedOnlyForShortPasswords
// expects a delay; one character more and the delay is gone.
const std::string strPassword19 = "abcdefghijklmnopqrs";
const std::string strUserPass = "user:" + strPassword19;

/** The reply to "help" with id 1: the listing of every command built so far. */
std::string HelpReply()
{
    // Built anew at each call from the live command table, so the expected text follows the
    // registered commands. It matches byte for byte only when the request carries the number 1 as
    // its id.
    return FormatJSONRPCReply(rpcCommandTable.BuildHelpText(""), CJSONValue(), 1);
}

// Runs one scripted connection per Serve call, without sockets or a listener thread. The
// configured user and password are the same for each test unless the test replaces them.
class RPCConnectionTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // The credentials the connection code compares with are a separate global from the
        // options. No server thread runs here to prepare it, so both are set by hand and must
        // agree.
        ParseTestArgs({"-rpcuser=user", "-rpcpassword=" + strPassword19});
        strRPCCredentials = strUserPass;
        // The refusal log is shared by the whole process and writes only a few lines a second.
        // Refusals left over from an earlier test could use up that allowance and hide a line this
        // test expects.
        refusedPasswordLog.Clear();
    }
    void TearDown() override
    {
        strRPCCredentials.clear();
        ParseTestArgs({});
    }

    /** Serves the input as one connection; the replies written. */
    std::vector<CHTTPReply> Serve(const std::string& strInput, bool* pfClosed = nullptr,
                                  size_t* pnConsumed = nullptr)
    {
        CFakeConnection conn(strInput);
        {
            // The capture covers only the serving itself and ends before the replies are split, so
            // strLog holds just what this one connection logged.
            CLogCapture log;
            ServeRPCConnection(conn);
            strLog = log.Finish();
        }
        // True only when the server ended the connection with Close. When the input runs out or
        // the head is unreadable it stays false, which is how the tests tell an orderly end from a
        // broken one.
        if (pfClosed) *pfClosed = conn.fClosed;
        if (pnConsumed) *pnConsumed = conn.buf.Consumed();
        return SplitReplies(conn.buf.strOutput);
    }

    // Log text of the latest Serve call; the next call replaces it, so check it before serving
    // again.
    std::string strLog;
};

}  // namespace

TEST_F(RPCConnectionTest, KeepAliveFollowsTheRequest)
{
    const std::string strHelp = "{\"method\":\"help\",\"params\":[],\"id\":1}";
    const struct
    {
        std::string strInput;
        size_t nReplies;
        const char* pszConnection;  // of every reply
        bool fClosed;               // orderly end with Close
    } vCases[] = {
        // HTTP/1.1 stays open: both are answered; the end of input then ends the connection.
        {RPCPost(strHelp, strUserPass) + RPCPost(strHelp, strUserPass), 2, "keep-alive", false},
        {RPCPost(strHelp, strUserPass, "HTTP/1.1", "Connection: close\r\n") + RPCPost(strHelp, strUserPass),
         1, "close", true},
        {RPCPost(strHelp, strUserPass, "HTTP/1.0") + RPCPost(strHelp, strUserPass), 1, "close", true},
        {RPCPost(strHelp, strUserPass, "HTTP/1.0", "Connection: keep-alive\r\n") +
             RPCPost(strHelp, strUserPass),
         2, "keep-alive", false},
        // A capital C makes the value count as absent.
        {RPCPost(strHelp, strUserPass, "HTTP/1.1", "Connection: Close\r\n") + RPCPost(strHelp, strUserPass),
         2, "keep-alive", false},
    };
    // Each input holds two full requests, so the number of replies shows whether the connection
    // outlived the first. With "Connection: close" on the first, the second request stays
    // unanswered: one reply, and fClosed is true.
    for (const auto& c : vCases) {
        bool fClosed = false;
        std::vector<CHTTPReply> vReplies = Serve(c.strInput, &fClosed);
        ASSERT_EQ(vReplies.size(), c.nReplies) << c.strInput;
        for (const CHTTPReply& reply : vReplies) {
            EXPECT_EQ(reply.nStatus, 200);
            EXPECT_EQ(reply.mapHeaders.at("connection"), c.pszConnection);
            EXPECT_EQ(reply.strBody, HelpReply());
        }
        EXPECT_EQ(fClosed, c.fClosed) << c.strInput;
    }
}

TEST_F(RPCConnectionTest, RepliesToEachKindOfRequest)
{
    // An unknown method gives 404, a malformed request object 400, and unparsable input or a
    // failing command 500. A batch gives 200 even when its members fail, since each error sits in
    // its own array element. The batch case cuts the last character of HelpReply, its newline,
    // because members are joined by commas and only the whole array ends in one.
    const struct
    {
        std::string strBody;
        int nStatus;
        std::string strReply;
    } vCases[] = {
        {"{\"method\":\"help\",\"id\":1}", 200, HelpReply()},
        {"{\"method\":\"help\",\"params\":[\"stop\"],\"id\":\"s\"}", 200,
         "{\"result\":\"stop\\nStop Quillaret server.\",\"error\":null,\"id\":\"s\"}\n"},
        {"{\"method\":\"nosuch\",\"id\":[1]}", 404,
         "{\"result\":null,\"error\":{\"code\":-32601,\"message\":\"Method not found\"},\"id\":[1]}\n"},
        {"{\"method\":\"help\",\"params\":[1],\"id\":2}", 500,
         "{\"result\":null,\"error\":{\"code\":-1,\"message\":\"value is type int, expected "
         "str\"},\"id\":2}\n"},
        {"{\"id\":3}", 400,
         "{\"result\":null,\"error\":{\"code\":-32600,\"message\":\"Missing method\"},\"id\":3}\n"},
        {"{\"method\":\"help\",\"params\":{},\"id\":4}", 400,
         "{\"result\":null,\"error\":{\"code\":-32600,\"message\":\"Params must be an array\"},\"id\":4}\n"},
        {"{\"method\":", 500,
         "{\"result\":null,\"error\":{\"code\":-32700,\"message\":\"Parse error\"},\"id\":null}\n"},
        {"", 500, "{\"result\":null,\"error\":{\"code\":-32700,\"message\":\"Parse error\"},\"id\":null}\n"},
        {"\"help\"", 500,
         "{\"result\":null,\"error\":{\"code\":-32700,\"message\":\"Top-level object parse "
         "error\"},\"id\":null}\n"},
        {"[]", 200, "[]\n"},
        {"[{\"method\":\"help\",\"id\":1},{\"method\":\"nosuch\",\"id\":2},1,{\"id\":5}]", 200,
         "[" + HelpReply().substr(0, HelpReply().size() - 1) + "," +
             "{\"result\":null,\"error\":{\"code\":-32601,\"message\":\"Method not found\"},\"id\":2},"
             "{\"result\":null,\"error\":{\"code\":-32600,\"message\":\"Invalid Request "
             "object\"},\"id\":null},"
             "{\"result\":null,\"error\":{\"code\":-32600,\"message\":\"Missing method\"},\"id\":5}]\n"},
    };
    for (const auto& c : vCases) {
        // A second request follows each: only a successful reply leaves the connection open for it.
        std::vector<CHTTPReply> vReplies =
            Serve(RPCPost(c.strBody, strUserPass) + RPCPost("{\"method\":\"help\",\"id\":1}", strUserPass));
        ASSERT_GE(vReplies.size(), 1u) << c.strBody;
        EXPECT_EQ(vReplies[0].nStatus, c.nStatus) << c.strBody;
        EXPECT_EQ(vReplies[0].strBody, c.strReply) << c.strBody;
        // For example "nosuch" gives 404, "close" and one reply, while "help" gives 200,
        // "keep-alive" and a second reply to the request that follows.
        bool fError = c.nStatus != 200;
        EXPECT_EQ(vReplies[0].mapHeaders.at("connection"), fError ? "close" : "keep-alive") << c.strBody;
        EXPECT_EQ(vReplies.size(), fError ? 1u : 2u) << c.strBody;
    }
}

TEST_F(RPCConnectionTest, BodyOverTheLimitIsNotRead)
{
    // The announced length is 32 * 1024 * 1024 + 1 bytes, but only 17 bytes of body follow. The
    // refusal must therefore rest on the header alone.
    std::string strHead = "POST / HTTP/1.1\r\nAuthorization: Basic " + ToBase64(strUserPass) +
                          "\r\nContent-Length: 33554433\r\n\r\n";
    size_t nConsumed = 0;
    std::vector<CHTTPReply> vReplies = Serve(strHead + "{\"method\":\"help\"}", nullptr, &nConsumed);
    ASSERT_EQ(vReplies.size(), 1u);
    EXPECT_EQ(vReplies[0].nStatus, 500);
    EXPECT_EQ(vReplies[0].strBody,
              "{\"result\":null,\"error\":{\"code\":-32700,\"message\":\"Parse error\"},\"id\":null}\n");
    // Consumption stops exactly at the blank line: not one byte of the body was taken, although
    // some was there to read.
    EXPECT_EQ(nConsumed, strHead.size());
}

TEST_F(RPCConnectionTest, UnauthorizedRequestsGetThePageWithoutTheirBodyBeingRead)
{
    // A request without credentials is refused but not logged as a password attempt; a wrong
    // password is. The last case is the right password with one character added, so matching a
    // prefix is not enough.
    const struct
    {
        std::string strUserPass;  // empty: no header
        bool fLogged;
    } vCases[] = {
        {"", false},
        {"user:wrong", true},
        {"user:" + strPassword19 + "x", true},
    };
    for (const auto& c : vCases) {
        // The second request has the right credentials. Getting a single reply shows that a
        // refusal ends the connection instead of moving on to what follows.
        std::string strInput = RPCPost("{\"method\":\"help\",\"id\":1}", c.strUserPass) +
                               RPCPost("{\"method\":\"help\",\"id\":1}", strUserPass);
        size_t nConsumed = 0;
        // Starts as the opposite of the expected value, so the check below also fails if Serve
        // does not set it.
        bool fClosed = true;
        std::vector<CHTTPReply> vReplies = Serve(strInput, &fClosed, &nConsumed);
        ASSERT_EQ(vReplies.size(), 1u);
        EXPECT_EQ(vReplies[0].nStatus, 401);
        EXPECT_EQ(vReplies[0].strBody.size(), 296u);
        EXPECT_FALSE(fClosed);
        // The first match is the start of the first body, so this position equals the length of
        // the first head.
        EXPECT_EQ(nConsumed, strInput.find("{\"method\"")) << "the body was read";
        EXPECT_EQ(
            strLog.find("ThreadRPCServer incorrect password attempt from 192.0.2.7\n") != std::string::npos,
            c.fLogged);
    }
}

TEST(RefusedPasswordLogTest, WritesAFewLinesASecondAndCountsTheRest)
{
    // The log takes the time as a parameter, so the test moves through three seconds without
    // sleeping. All times are offsets from this one base.
    const auto tp0 = std::chrono::steady_clock::now();
    const auto ms = [&](int n) { return tp0 + std::chrono::milliseconds(n); };
    const std::string strLine = "ThreadRPCServer incorrect password attempt from 192.0.2.7\n";
    const auto Untold = [](int n) {
        return "ThreadRPCServer ... and " + std::to_string(n) + " more incorrect password attempts refused\n";
    };
    std::string strLines5;
    for (int i = 0; i < MAX_REFUSED_LOG_LINES; i++)
        strLines5 += strLine;

    CRefusedPasswordLog refusedLog;
    std::string strLog;
    {
        CLogCapture log;
        // Twenty refusals at 0 to 190 ms: the first five are written at once and the other 15 are
        // only counted.
        for (int i = 0; i < 20; i++)
            refusedLog.Refused("192.0.2.7", ms(i * 10));
        refusedLog.Flush(ms(999));  // the second is not over: nothing yet
        strLog = log.Finish();
    }
    EXPECT_EQ(strLog, strLines5);
    {
        CLogCapture log;
        // At 1000 ms the second that began with the first refusal is over, so the 15 are reported
        // and the count starts again from zero. That leaves nothing for the flush at 1500 ms.
        refusedLog.Flush(ms(1000));
        refusedLog.Flush(ms(1500));  // told once
        strLog = log.Finish();
    }
    EXPECT_EQ(strLog, Untold(15));
    {
        // A new second: the count of the last one comes before its first line.
        CLogCapture log;
        // Seven refusals give five lines and two counted. The refusal at 3000 ms falls in the next
        // second and brings out "2 more" by itself, with no Flush call between.
        for (int i = 0; i < 7; i++)
            refusedLog.Refused("192.0.2.7", ms(2000 + i));
        refusedLog.Refused("192.0.2.7", ms(3000));
        strLog = log.Finish();
    }
    EXPECT_EQ(strLog, strLines5 + Untold(2) + strLine);
}

TEST_F(RPCConnectionTest, WrongPasswordIsSlowedOnlyForShortPasswords)
{
    const struct
    {
        std::string strPassword;
        bool fDelayed;
    } vCases[] = {
        {strPassword19, true},
        {strPassword19 + "t", false},
    };
    for (const auto& c : vCases) {
        // Option and credentials change together, or the two would disagree about the password.
        // The guess sent is the same in both cases, so only the configured password's length, 19
        // or 20, can make the difference in time.
        ParseTestArgs({"-rpcuser=user", "-rpcpassword=" + c.strPassword});
        strRPCCredentials = "user:" + c.strPassword;
        auto tpStart = std::chrono::steady_clock::now();
        std::vector<CHTTPReply> vReplies = Serve(RPCPost("{}", "user:guess"));
        auto nMillis =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - tpStart)
                .count();
        ASSERT_EQ(vReplies.size(), 1u);
        EXPECT_EQ(vReplies[0].nStatus, 401);
        if (c.fDelayed)
            EXPECT_GE(nMillis, 250);
        else
            EXPECT_LT(nMillis, 250);
    }
}

TEST_F(RPCConnectionTest, NothingIsAnsweredWhenTheHeadCannotBeRead)
{
    // None of these header lines is longer than 14 characters with its line end, so it is the head
    // as a whole that is refused, not a single line.
    std::string strFlood = "POST / HTTP/1.1\r\n";
    for (int i = 0; i < 200; i++)
        strFlood += "X-Flood: " + std::to_string(i) + "\r\n";
    // The flood and the long line carry no credentials. Had their heads been readable, the answer
    // would be a 401 page; no answer at all shows that reading failed before authorization was
    // looked at. The last line exceeds the limit by the three characters of "X: ".
    const std::string vInputs[] = {
        "",
        "POST / HTTP/1.1\r\nAuthorization: Basic " + ToBase64(strUserPass),  // cut inside the head
        strFlood + "\r\n",
        "POST / HTTP/1.1\r\nX: " + std::string(MAX_HTTP_LINE_LENGTH, 'x') + "\r\n\r\n",
    };
    for (const std::string& strInput : vInputs) {
        bool fClosed = true;
        EXPECT_TRUE(Serve(strInput, &fClosed).empty()) << strInput.substr(0, 60);
        EXPECT_FALSE(fClosed);
    }
}

TEST_F(RPCConnectionTest, ShutDownEndsTheConnectionInOrder)
{
    // The flag is global and must be reset below, or later connections would go unanswered too.
    // The checks between are EXPECT and not ASSERT because a failed ASSERT would return before the
    // reset.
    fShuttingDown = true;
    bool fClosed = false;
    EXPECT_TRUE(Serve(RPCPost("{\"method\":\"help\"}", strUserPass), &fClosed).empty());
    EXPECT_TRUE(fClosed);
    fShuttingDown = false;
}

TEST(RPCAllowListTest, LoopbackAlwaysOthersByPattern)
{
    const struct
    {
        std::vector<std::string> vArgs;
        const char* pszAddress;
        bool fAllowed;
    } vCases[] = {
        {{}, "127.0.0.1", true},
        {{}, "127.0.0.5", true},
        {{}, "127.255.255.254", true},
        {{}, "::1", true},
        {{}, "::ffff:127.0.0.1", true},
        // The IPv4-compatible form is an IPv6 source like any other: neither loopback nor
        // matched by an IPv4 pattern.
        {{}, "::127.0.0.1", false},
        {{}, "::127.0.0.2", false},
        {{"-rpcallowip=10.9.0.5"}, "::10.9.0.5", false},
        {{"-rpcallowip=10.9.0.5"}, "::ffff:10.9.0.5", true},
        {{"-rpcallowip=10.9.0.5"}, "10.9.0.5", true},
        {{"-rpcallowip=::10.9.0.5"}, "::10.9.0.5", true},
        {{}, "192.168.1.10", false},
        {{}, "::ffff:192.168.1.10", false},
        {{}, "::", false},
        {{}, "128.0.0.1", false},
        {{}, "fe80::1", false},
        {{"-rpcallowip=192.168.1.*"}, "192.168.1.10", true},
        {{"-rpcallowip=192.168.1.*"}, "::ffff:192.168.1.10", true},
        {{"-rpcallowip=192.168.1.*"}, "::192.168.1.10", false},
        {{"-rpcallowip=192.168.2.*"}, "192.168.1.10", false},
        {{"-rpcallowip=10.0.0.1", "-rpcallowip=192.168.?.10"}, "192.168.7.10", true},
        {{"-rpcallowip=10.0.0.1", "-rpcallowip=192.168.?.10"}, "192.168.17.10", false},
        {{"-rpcallowip=2001:db8::*"}, "2001:db8::5", true},
        {{"-rpcallowip=*"}, "203.0.113.9", true},
    };
    for (const auto& c : vCases) {
        ParseTestArgs(c.vArgs);
        EXPECT_EQ(IsRPCClientAllowed(boost::asio::ip::make_address(c.pszAddress)), c.fAllowed)
            << c.pszAddress;
    }
    // ::1 with a scope id is no loopback address.
    boost::asio::ip::address_v6 address6 = boost::asio::ip::address_v6::loopback();
    address6.scope_id(1);
    // The last case in the table allows "*". Without clearing it, the scoped address would be let
    // in by pattern and the check would say nothing about loopback.
    ParseTestArgs({});
    EXPECT_FALSE(IsRPCClientAllowed(boost::asio::ip::address(address6)));
}

namespace {

/** A blocking client connection to the in-process server. */
class CRawClient
{
public:
    // Tries the resolved endpoints in turn and throws boost::system::system_error if none accepts.
    // It does not retry, so the server must already be listening; MissingPasswordRefusesToListen
    // relies on the exception.
    explicit CRawClient(const std::string& strPort, const std::string& strHost = "127.0.0.1") : socket(io)
    {
        boost::asio::ip::tcp::resolver resolver(io);
        boost::asio::connect(socket, resolver.resolve(strHost, strPort));
    }
    void Send(const std::string& str) { boost::asio::write(socket, boost::asio::buffer(str)); }
    /** Everything until the server closes the connection. */
    std::string ReadToEnd()
    {
        std::string str;
        boost::system::error_code ec;
        char buf[4096];
        while (true) {
            size_t n = socket.read_some(boost::asio::buffer(buf), ec);
            if (ec) break;
            str.append(buf, n);
        }
        return str;
    }
    /** Whether the server closes the connection, sending nothing, within nMillis. */
    bool ClosedWithin(int nMillis)
    {
        // poll reports a socket as readable both for data and for a close, so one byte is read to
        // tell them apart: zero bytes with an error means closed. If data had come instead, the
        // result is false and that byte is lost to later reads. A timeout also gives false.
        struct pollfd pfd = {socket.native_handle(), POLLIN, 0};
        if (::poll(&pfd, 1, nMillis) != 1) return false;
        char c;
        boost::system::error_code ec;
        return socket.read_some(boost::asio::buffer(&c, 1), ec) == 0 && ec;
    }
    /** One whole reply. */
    CHTTPReply ReadReply()
    {
        // The head is read a byte at a time so as to stop right after the blank line. A larger
        // read could swallow part of the body, which is fetched separately by its length. If the
        // server closes early, the read throws, so the loop cannot spin.
        std::string str;
        char c;
        while (str.find("\r\n\r\n") == std::string::npos &&
               boost::asio::read(socket, boost::asio::buffer(&c, 1)))
            str.push_back(c);
        std::istringstream streamHead(str);
        CHTTPReply reply;
        int nProto = 0, nLength = 0;
        reply.nStatus = ReadHTTPHead(streamHead, reply.mapHeaders, nProto, nLength);
        reply.strBody.resize(static_cast<size_t>(nLength));
        if (nLength > 0)
            boost::asio::read(socket, boost::asio::buffer(&reply.strBody[0], reply.strBody.size()));
        return reply;
    }

    // Must stay declared before socket: members are built in this order and destroyed in reverse,
    // and the socket uses the context for its whole life.
    boost::asio::io_context io;
    boost::asio::ip::tcp::socket socket;
};

}  // namespace

TEST(RPCListenerTest, MissingPasswordRefusesToListen)
{
    std::vector<std::string> vMessages;
    // Takes the place of the message box and records each one as caption, style and text joined by
    // bars. The handler refers to a local vector, so it is disconnected before the test ends.
    auto connection = uiSignalHub.ShowMessageBox.connect(
        [&](const std::string& strMessage, const std::string& strCaption, int nStyle) {
            vMessages.push_back(strCaption + "|" + std::to_string(nStyle) + "|" + strMessage);
        });
    ParseTestArgs({"-server", "-rpcport=" + TestRPCPort(1)});
    fShutdownRequested = false;
    testing::internal::CaptureStderr();
    std::string strLog;
    {
        CLogCapture log;
        // Called directly on the test's own thread: without a password it returns instead of
        // serving.
        ThreadRPCServer(nullptr);
        strLog = log.Finish();
    }
    std::string strStderr = testing::internal::GetCapturedStderr();
    connection.disconnect();
    EXPECT_TRUE(fShutdownRequested);
    fShutdownRequested = false;

    ASSERT_EQ(vMessages.size(), 1u);
    EXPECT_EQ(vMessages[0].substr(0, 41), "Error|262148|To use the \"-server\" option,");
    EXPECT_NE(vMessages[0].find(ConfigFilePath().string()), std::string::npos);
    EXPECT_NE(vMessages[0].find("rpcuser=quillaretrpc\nrpcpassword=(printed on the console only)\n"),
              std::string::npos);
    std::smatch match;
    ASSERT_TRUE(
        std::regex_search(strStderr, match, std::regex("rpcpassword=([1-9A-HJ-NP-Za-km-z]{40,44})\n")))
        << strStderr;
    EXPECT_EQ(strLog.find(match[1].str()), std::string::npos) << "the suggested password reached the log";
    EXPECT_EQ(vMessages[0].find(match[1].str()), std::string::npos);
    EXPECT_NE(strLog.find("ThreadRPCServer exited\n"), std::string::npos);
    // Nothing listens.
    EXPECT_THROW(CRawClient client(TestRPCPort(1)), boost::system::system_error);
}

TEST(RPCListenerTest, ServesLoopbackOnBothFamilies)
{
    CTestRPCServer server({"-rpcuser=user", "-rpcpassword=" + strPassword19, "-rpcport=" + TestRPCPort(2)});
    // Gives the server thread time to open its listening sockets, as the client's connect is tried
    // only once.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    for (const char* pszHost : {"127.0.0.1", "::1"}) {
        CRawClient client(TestRPCPort(2), pszHost);
        // Three requests in turn over one socket, each sent after the previous reply was read in
        // full, show that the connection really stays usable.
        for (int i = 0; i < 3; i++) {
            client.Send(RPCPost("{\"method\":\"help\",\"id\":1}", strUserPass));
            CHTTPReply reply = client.ReadReply();
            EXPECT_EQ(reply.nStatus, 200) << pszHost;
            EXPECT_EQ(reply.strBody, HelpReply());
            EXPECT_EQ(reply.mapHeaders["connection"], "keep-alive");
        }
    }
}

TEST(RPCListenerTest, ServesAtMostTheBoundAtOnce)
{
    CTestRPCServer server({"-rpcuser=user", "-rpcpassword=" + strPassword19, "-rpcport=" + TestRPCPort(3)});
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // Connections that passed authorization keep their slots while they stay open.
    std::vector<std::unique_ptr<CRawClient>> vIdle;
    // Reading the 200 before opening the next connection makes sure this one already counts as
    // authorized. Connections that had not got that far would fall under the smaller share for
    // unauthorized ones and could be closed to make room.
    for (int i = 0; i < MAX_RPC_CONNECTIONS; i++) {
        vIdle.push_back(std::make_unique<CRawClient>(TestRPCPort(3)));
        vIdle.back()->Send(RPCPost("{\"method\":\"help\",\"id\":1}", strUserPass));
        ASSERT_EQ(vIdle.back()->ReadReply().nStatus, 200);
    }
    ASSERT_EQ(nRPCConnectionsServed, MAX_RPC_CONNECTIONS);

    // One more is accepted by the system but waits for a free slot.
    CRawClient clientWaiting(TestRPCPort(3));
    clientWaiting.Send(
        RPCPost("{\"method\":\"help\",\"id\":1}", strUserPass, "HTTP/1.1", "Connection: close\r\n"));
    // Time in which a server that ignored the bound would have taken the extra connection and
    // answered it. After it the count must be unchanged and no reply byte may have arrived.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(nRPCConnectionsServed, MAX_RPC_CONNECTIONS);
    EXPECT_EQ(clientWaiting.socket.available(), 0u);

    // Destroying the client closes its socket and frees a slot. The request sent earlier is then
    // served without being sent again.
    vIdle.pop_back();
    CHTTPReply reply = clientWaiting.ReadReply();
    EXPECT_EQ(reply.nStatus, 200);
    EXPECT_EQ(reply.strBody, HelpReply());
}

TEST(RPCListenerTest, OldestConnectionWithoutAuthorizationMakesRoom)
{
    CTestRPCServer server({"-rpcuser=user", "-rpcpassword=" + strPassword19, "-rpcport=" + TestRPCPort(4)});
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    std::vector<std::unique_ptr<CRawClient>> vSilent;
    for (int i = 0; i < MAX_RPC_UNAUTHORIZED_CONNECTIONS; i++)
        vSilent.push_back(std::make_unique<CRawClient>(TestRPCPort(4)));
    // A connect succeeds once the system has accepted it, which may be before the server counts
    // it. The test therefore polls the counter, for ten seconds at most, rather than trusting a
    // fixed pause.
    auto tpEnd = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (nRPCConnectionsServed < MAX_RPC_UNAUTHORIZED_CONNECTIONS &&
           std::chrono::steady_clock::now() < tpEnd)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(nRPCConnectionsServed, MAX_RPC_UNAUTHORIZED_CONNECTIONS);

    // The share is full: a new connection closes the oldest silent one, and then passes.
    CRawClient client(TestRPCPort(4));
    client.Send(RPCPost("{\"method\":\"help\",\"id\":1}", strUserPass));
    EXPECT_EQ(client.ReadReply().nStatus, 200);
    EXPECT_TRUE(vSilent[0]->ClosedWithin(2000));
    // Here no close is expected, so the whole wait is spent each time; that is why it is much
    // shorter than the one above.
    EXPECT_FALSE(vSilent[1]->ClosedWithin(200));

    // Authorized, it is not closed for newcomers: these close the other silent ones.
    std::vector<std::unique_ptr<CRawClient>> vNewcomers;
    // Once the client is authorized, the share has one free place. The first newcomer fills it and
    // each later one pushes out the oldest silent connection, so the last newcomer is the one that
    // closes vSilent.back().
    for (int i = 0; i < MAX_RPC_UNAUTHORIZED_CONNECTIONS; i++)
        vNewcomers.push_back(std::make_unique<CRawClient>(TestRPCPort(4)));
    EXPECT_TRUE(vSilent.back()->ClosedWithin(2000));
    // The client is older than the newcomers, so an answer on the same socket shows that
    // authorization, not age alone, decides who is closed.
    client.Send(RPCPost("{\"method\":\"help\",\"id\":2}", strUserPass));
    EXPECT_EQ(client.ReadReply().nStatus, 200);
}
