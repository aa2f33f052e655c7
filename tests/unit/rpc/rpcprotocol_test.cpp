/*
 * Pins down the HTTP and JSON-RPC layer of the RPC server and client. Formatting functions are
 * compared byte for byte with expected text, with only the varying date masked by WithoutDate.
 * Parsing functions run through tables of input, read from string streams, that cover defaults,
 * limits and malformed text. The last tests put real connection streams on both ends of a loopback
 * socket, built by CStreamPair, to check byte transfer, time limits and a failing TLS handshake.
 */
#include "rpc/rpcprotocol.h"

#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <chrono>
#include <regex>
#include <sstream>
#include <string>
#include <thread>

#include "test_util.h"
#include "util/serialize.h"
#include "util/textformat.h"

namespace {

/** The reply with its Date value checked for form and replaced by "<date>". */
std::string WithoutDate(const std::string& str)
{
    static const std::regex reDate(
        "Date: [A-Z][a-z]{2}, [0-9]{2} [A-Z][a-z]{2} [0-9]{4} [0-9]{2}:[0-9]{2}:[0-9]{2} "
        "\\+0000\r\n");
    std::smatch match;
    // A missing or malformed date marks the text instead of passing it through, so the caller's
    // comparison fails and prints the whole reply.
    if (!std::regex_search(str, match, reDate)) return "<no date>" + str;
    return match.prefix().str() + "Date: <date>\r\n" + match.suffix().str();
}

// Replaces the global RPC credentials for the length of a scope. The destructor puts the old ones
// back even when a failed ASSERT leaves the test early, so other tests are not affected.
class CCredentialsScope
{
public:
    // The old value is copied in the initializer list, before the body overwrites the global.
    explicit CCredentialsScope(const std::string& str) : strPrev(strRPCCredentials)
    {
        strRPCCredentials = str;
    }
    ~CCredentialsScope() { strRPCCredentials = strPrev; }

private:
    std::string strPrev;
};

}  // namespace

TEST(RPCProtocolTest, ServerRepliesAreExactBytes)
{
    const std::string strServer = "Server: quillaret-json-rpc/" + GetBuildVersion() + "\r\n";
    // Each row gives the reply's inputs and the two parts that vary with them. A status without a
    // known phrase, such as 302, keeps the blank after the number and leaves the phrase empty.
    const struct
    {
        int nStatus;
        const char* pszBody;
        bool fKeepAlive;
        const char* pszStartLine;
        const char* pszConnection;
    } vCases[] = {
        {200, "{}\n", true, "HTTP/1.1 200 OK\r\n", "keep-alive"},
        {200, "", false, "HTTP/1.1 200 OK\r\n", "close"},
        {400, "x", false, "HTTP/1.1 400 Bad Request\r\n", "close"},
        {403, "", false, "HTTP/1.1 403 Forbidden\r\n", "close"},
        {404, "", false, "HTTP/1.1 404 Not Found\r\n", "close"},
        {500, "", false, "HTTP/1.1 500 Internal Server Error\r\n", "close"},
        {302, "", true, "HTTP/1.1 302 \r\n", "keep-alive"},
    };
    for (const auto& c : vCases) {
        // Header order is part of what is checked. Content-Length counts the body alone, so "{}\n"
        // gives 3 and an empty body gives 0.
        std::string strExpected = std::string(c.pszStartLine) +
                                  "Date: <date>\r\nConnection: " + c.pszConnection +
                                  "\r\nContent-Length: " + std::to_string(strlen(c.pszBody)) +
                                  "\r\nContent-Type: application/json\r\n" + strServer + "\r\n" + c.pszBody;
        EXPECT_EQ(WithoutDate(FormatHTTPReply(c.nStatus, c.pszBody, c.fKeepAlive)), strExpected) << c.nStatus;
    }
}

TEST(RPCProtocolTest, UnauthorizedPageIsFixed)
{
    const std::string strBody =
        "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01 Transitional//EN\"\r\n"
        "\"http://www.w3.org/TR/1999/REC-html401-19991224/loose.dtd\">\r\n"
        "<HTML>\r\n"
        "<HEAD>\r\n"
        "<TITLE>Error</TITLE>\r\n"
        "<META HTTP-EQUIV='Content-Type' CONTENT='text/html; charset=ISO-8859-1'>\r\n"
        "</HEAD>\r\n"
        "<BODY><H1>401 Unauthorized.</H1></BODY>\r\n"
        "</HTML>\r\n";
    // Ensures that the number 296 written into the expected header below is the real size of this
    // body.
    ASSERT_EQ(strBody.size(), 296u);
    // Unlike the other replies, this one is HTTP/1.0, has no Connection header and carries HTML.
    const std::string strExpected =
        "HTTP/1.0 401 Authorization Required\r\nDate: <date>\r\nServer: quillaret-json-rpc/" +
        GetBuildVersion() +
        "\r\nWWW-Authenticate: Basic realm=\"jsonrpc\"\r\nContent-Type: text/html\r\n"
        "Content-Length: 296\r\n\r\n" +
        strBody;
    // Body and keep-alive arguments do not matter.
    EXPECT_EQ(WithoutDate(FormatHTTPReply(401, "", false)), strExpected);
    EXPECT_EQ(WithoutDate(FormatHTTPReply(401, "{\"ignored\":1}", true)), strExpected);
}

TEST(RPCProtocolTest, ClientPostIsExactBytes)
{
    const std::string strHead = "POST / HTTP/1.1\r\nUser-Agent: quillaret-json-rpc/" + GetBuildVersion() +
                                "\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n";
    EXPECT_EQ(FormatHTTPPost("{}\n", HTTPHeaderMap()),
              strHead + "Content-Length: 3\r\nConnection: close\r\nAccept: application/json\r\n\r\n{}\n");
    // The extra headers follow the fixed ones in the map's sorted order, not in the order given
    // here, so Authorization comes out before X-b.
    HTTPHeaderMap mapHeaders{{"X-b", "2"}, {"Authorization", "Basic dTpw"}};
    EXPECT_EQ(
        FormatHTTPPost("", mapHeaders),
        strHead +
            "Content-Length: 0\r\nConnection: close\r\nAccept: application/json\r\nAuthorization: Basic "
            "dTpw\r\nX-b: 2\r\n\r\n");
}

TEST(RPCProtocolTest, DateIsUTCInEnglish)
{
    std::string strDate = FormatHTTPDate();
    // regex_match has to cover the whole string, so a trailing line break would fail. The seconds
    // may go beyond 59, which leaves room for a leap second.
    EXPECT_TRUE(std::regex_match(strDate, std::regex("(Sun|Mon|Tue|Wed|Thu|Fri|Sat), [0-3][0-9] "
                                                     "(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) "
                                                     "20[0-9]{2} [0-2][0-9]:[0-5][0-9]:[0-6][0-9] \\+0000")))
        << strDate;
}

TEST(RPCProtocolTest, StatusLineTable)
{
    // The status is the number at the start of the second word, or 0 if there is none, as with the
    // "/" of a request line. The protocol is the number after "HTTP/1.", so HTTP/1.12 gives 12 and
    // HTTP/2.0 gives 0. A line with a single word gives 500 and does not touch nProto.
    const struct
    {
        const char* pszLine;
        int nStatus;
        int nProto;  // -7: left as it was
    } vCases[] = {
        {"POST / HTTP/1.1\r\n", 0, 1},
        {"HTTP/1.1 200 OK\r\n", 200, 1},
        {"HTTP/1.0 401 Authorization Required\r\n", 401, 0},
        {"HTTP/2.0 200 OK\r\n", 200, 0},
        {"HTTP/1.12 404 x\n", 404, 12},
        {"HTTP/1.1  200 OK\r\n", 0, 1},  // two blanks: the second word is empty
        {"x -5", -5, 0},
        {"x 12abc", 12, 0},
        {"GET HTTP/1.", 0, 0},
        {"GARBAGE\r\n", 500, -7},
        {"", 500, -7},
    };
    for (const auto& c : vCases) {
        std::istringstream stream(c.pszLine);
        // Set anew for every row, so a value of -7 afterwards shows that the call did not write to
        // it.
        int nProto = -7;
        EXPECT_EQ(ParseHTTPStatusLine(stream, nProto), c.nStatus) << c.pszLine;
        EXPECT_EQ(nProto, c.nProto) << c.pszLine;
    }
}

TEST(RPCProtocolTest, MessageReadingTable)
{
    // Without a usable Connection header, HTTP/1.1 defaults to keep-alive and other versions to
    // close. A Content-Length that is negative, too large for an int or one above the limit of
    // 33554432 gives 500 with an empty body and no connection entry, while one that is not a
    // number counts as 0.
    const struct
    {
        std::string strText;
        int nStatus;
        const char* pszConnection;  // nullptr: absent
        // A std::string, because the padded case contains zero bytes, at which a plain C string
        // would end. For the same reason that row passes the length 5 explicitly.
        std::string strBody;
    } vCases[] = {
        {"POST / HTTP/1.1\r\nContent-Length: 2\r\n\r\n{}", 0, "keep-alive", "{}"},
        {"POST / HTTP/1.0\r\nContent-Length: 2\r\n\r\n{}", 0, "close", "{}"},
        {"POST / HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", 0, "keep-alive", ""},
        {"POST / HTTP/1.1\r\nConnection: close\r\n\r\n", 0, "close", ""},
        // Case matters in the value: Close counts as absent.
        {"POST / HTTP/1.1\r\nConnection: Close\r\n\r\n", 0, "keep-alive", ""},
        {"POST / HTTP/1.0\r\nConnection: Close\r\n\r\n", 0, "close", ""},
        {"POST / HTTP/2.0\r\n\r\n", 0, "close", ""},
        // The later Content-Length decides; a line without colon is skipped.
        {"HTTP/1.1 200 OK\r\nContent-Length: 9\r\nnocolon\r\nContent-Length: 3\r\n\r\nabcdef", 200,
         "keep-alive", "abc"},
        // A body cut short keeps its declared length, padded with zero bytes.
        {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nab", 200, "keep-alive", std::string("ab\0\0\0", 5)},
        {"POST / HTTP/1.1\r\nContent-Length: 33554433\r\n\r\n{}", 500, nullptr, ""},
        {"POST / HTTP/1.1\r\nContent-Length: -1\r\n\r\n{}", 500, nullptr, ""},
        {"POST / HTTP/1.1\r\nContent-Length: 99999999999\r\n\r\n{}", 500, nullptr, ""},
        {"POST / HTTP/1.1\r\nContent-Length: x\r\n\r\n{}", 0, "keep-alive", ""},
        // Lines end at a line feed alone too, and at the end of input.
        {"POST / HTTP/1.1\nContent-Length: 1\n\nz", 0, "keep-alive", "z"},
        {"", 500, "close", ""},
    };
    for (const auto& c : vCases) {
        std::istringstream stream(c.strText);
        // Both outputs start with old content, which proves that the call clears them even when it
        // fails.
        HTTPHeaderMap mapHeaders{{"stale", "x"}};
        std::string strBody = "stale";
        EXPECT_EQ(ReadHTTPMessage(stream, mapHeaders, strBody), c.nStatus) << c.strText;
        EXPECT_EQ(mapHeaders.count("stale"), 0u);
        // Absence is checked with count, since operator[] would insert the missing entry.
        if (c.pszConnection == nullptr)
            EXPECT_EQ(mapHeaders.count("connection"), 0u) << c.strText;
        else
            EXPECT_EQ(mapHeaders["connection"], c.pszConnection) << c.strText;
        EXPECT_EQ(strBody, c.strBody) << c.strText;
    }
}

TEST(RPCProtocolTest, LargestBodyIsRead)
{
    // The declared 33554432 equals MAX_SIZE, the largest length accepted; the table above shows
    // that one more is refused.
    std::string strText = "POST / HTTP/1.1\r\nContent-Length: 33554432\r\n\r\n" + std::string(MAX_SIZE, 'b');
    std::istringstream stream(strText);
    HTTPHeaderMap mapHeaders;
    std::string strBody;
    EXPECT_EQ(ReadHTTPMessage(stream, mapHeaders, strBody), 0);
    EXPECT_EQ(strBody.size(), MAX_SIZE);
    // Padding would be a zero byte, so a 'b' at the end shows that the body was read through to
    // its last byte.
    EXPECT_EQ(strBody.back(), 'b');
}

TEST(RPCProtocolTest, BodyMemoryFollowsTheBytesThatArrive)
{
    // Declared at the largest length, three bytes sent: unpadded, the body holds what came and
    // no more memory than a piece of it.
    std::istringstream stream("abc");
    std::string strBody;
    // The last argument switches the padding off. An early end of input still counts as success
    // here, and the shorter body is the only sign of it.
    EXPECT_TRUE(ReadHTTPBody(stream, static_cast<int>(MAX_SIZE), strBody, false));
    EXPECT_EQ(strBody, "abc");
    // Reserving the declared 33554432 bytes up front would break this bound, so memory has to grow
    // with the data received.
    EXPECT_LE(strBody.capacity(), 65536u);
}

TEST(RPCProtocolTest, HeaderNamesAreTrimmedAndLowerCased)
{
    // Blanks around names and values are dropped, while the blank and the capitals inside "Basic
    // AbC" stay. A line that starts with a colon is stored under the empty name.
    std::istringstream stream(
        "POST / HTTP/1.1\r\n  AUTHORIZATION :  Basic AbC  \r\nX-Empty:\r\n: novalue\r\n\r\n");
    HTTPHeaderMap mapHeaders;
    std::string strBody;
    ReadHTTPMessage(stream, mapHeaders, strBody);
    EXPECT_EQ(mapHeaders["authorization"], "Basic AbC");
    EXPECT_EQ(mapHeaders["x-empty"], "");
    EXPECT_EQ(mapHeaders[""], "novalue");
}

TEST(RPCProtocolTest, HeadBoundsFailTheStream)
{
    // "X: " takes three characters, so the first row's header line is exactly MAX_HTTP_LINE_LENGTH
    // long without its line feed, and the second row's is one longer. The request line is held to
    // a limit as well.
    const struct
    {
        std::string strHead;
        bool fComplete;
    } vCases[] = {
        {"POST / HTTP/1.1\r\nX: " + std::string(MAX_HTTP_LINE_LENGTH - 3, 'a') + "\n\r\n", true},
        {"POST / HTTP/1.1\r\nX: " + std::string(MAX_HTTP_LINE_LENGTH - 2, 'a') + "\n\r\n", false},
        {"POST /" + std::string(MAX_HTTP_LINE_LENGTH, 'a') + " HTTP/1.1\r\n\r\n", false},
        {[] {
             std::string str = "POST / HTTP/1.1\r\n";
             // Exactly the allowed number of header lines, each with its own name.
             for (int i = 0; i < MAX_HTTP_HEADER_LINES; i++)
                 str += "H" + std::to_string(i) + ": v\r\n";
             return str + "\r\n";
         }(),
         true},
        {[] {
             std::string str = "POST / HTTP/1.1\r\n";
             // One line too many, all with the same name: lines are counted, not the distinct
             // entries in the map.
             for (int i = 0; i <= MAX_HTTP_HEADER_LINES; i++)
                 str += "H: v\r\n";
             return str + "\r\n";
         }(),
         false},
    };
    for (const auto& c : vCases) {
        // The extra text keeps input available after the blank line, so a failed stream comes from
        // a limit and not from running out of data.
        std::istringstream stream(c.strHead + "after");
        HTTPHeaderMap mapHeaders;
        int nProto, nLen;
        ReadHTTPHead(stream, mapHeaders, nProto, nLen);
        // Going over a limit is reported through the stream's state alone. The message prints the
        // size, as the heads can be very long.
        EXPECT_EQ(!stream.fail(), c.fComplete) << c.strHead.size();
    }
}

TEST(RPCProtocolTest, AuthorizationTable)
{
    // Must stay in scope to the end of the test, because IsHTTPAuthorized is checked against these
    // credentials in the table and again after it.
    CCredentialsScope credentials("user:pass");
    // The scheme word has to match "Basic" in exact case, but blanks around the encoded part are
    // ignored. The near misses differ in the last character, have one too many or have one too
    // few, so neither a prefix nor an equal length is enough.
    const struct
    {
        const char* pszValue;  // nullptr: no header
        bool fAuthorized;
    } vCases[] = {
        {"Basic dXNlcjpwYXNz", true},
        {"Basic   dXNlcjpwYXNz \t", true},
        {"Basic dXNlcjpwYXNz!trailing", true},  // decoding stops at the first non-base64 character
        {"basic dXNlcjpwYXNz", false},
        {"Basic dXNlcjpwYXN6", false},      // user:pasz
        {"Basic dXNlcjpwYXNzeA==", false},  // user:passx
        {"Basic dXNlcjpwYXM=", false},      // user:pas
        {"Basic ", false},
        {"Bearer dXNlcjpwYXNz", false},
        {nullptr, false},
    };
    for (const auto& c : vCases) {
        HTTPHeaderMap mapHeaders;
        // The lookup uses the lower-case name, the form in which ReadHTTPMessage stores it.
        if (c.pszValue) mapHeaders["authorization"] = c.pszValue;
        EXPECT_EQ(IsHTTPAuthorized(mapHeaders), c.fAuthorized) << (c.pszValue ? c.pszValue : "(none)");
    }
    // A name read in capitals is found, since names are stored lower-cased.
    std::istringstream stream("POST / HTTP/1.1\r\nAUTHORIZATION: Basic dXNlcjpwYXNz\r\n\r\n");
    HTTPHeaderMap mapHeaders;
    std::string strBody;
    ReadHTTPMessage(stream, mapHeaders, strBody);
    EXPECT_TRUE(IsHTTPAuthorized(mapHeaders));
}

TEST(RPCProtocolTest, RequestParsingTable)
{
    // The id is taken before the method and parameters are checked, so a refused request still has
    // the id its error reply needs: {"id":7} fails with "Missing method" but keeps 7. When a
    // member is repeated the first one counts, which is why the later "params":{} raises no error.
    const struct
    {
        const char* pszRequest;
        int nCode;  // 0: parses
        // The expected method name when nCode is 0, otherwise the expected error message.
        const char* pszMessageOrMethod;
        const char* pszId;      // compact JSON of the id after parsing
        const char* pszParams;  // compact JSON of the parameters when it parses
    } vCases[] = {
        {"{\"method\":\"help\",\"params\":[\"x\"],\"id\":1}", 0, "help", "1", "[\"x\"]"},
        {"{\"method\":\"help\"}", 0, "help", "null", "[]"},
        {"{\"method\":\"help\",\"params\":null,\"id\":{\"a\":[1]}}", 0, "help", "{\"a\":[1]}", "[]"},
        {"{\"id\":\"s\",\"method\":\"a\",\"method\":\"b\",\"params\":[],\"params\":{}}", 0, "a", "\"s\"",
         "[]"},
        {"[]", -32600, "Invalid Request object", "null", nullptr},
        {"\"help\"", -32600, "Invalid Request object", "null", nullptr},
        {"{\"id\":7}", -32600, "Missing method", "7", nullptr},
        {"{\"id\":7,\"method\":null}", -32600, "Missing method", "7", nullptr},
        {"{\"id\":7,\"method\":1}", -32600, "Method must be a string", "7", nullptr},
        {"{\"id\":[],\"method\":\"help\",\"params\":{}}", -32600, "Params must be an array", "[]", nullptr},
        {"{\"id\":7,\"method\":\"help\",\"params\":\"x\"}", -32600, "Params must be an array", "7", nullptr},
    };
    for (const auto& c : vCases) {
        CJSONValue value;
        ASSERT_TRUE(ReadJSON(c.pszRequest, value));
        CRPCRequest request;
        CLogCapture log;
        try {
            request.Parse(value);
            EXPECT_EQ(c.nCode, 0) << c.pszRequest;
            EXPECT_EQ(request.strMethod, c.pszMessageOrMethod);
            EXPECT_EQ(WriteJSON(CJSONValue(request.params)), c.pszParams);
        } catch (const CJSONValue& objError) {
            EXPECT_EQ(WriteJSON(objError),
                      FormatString("{\"code\":%d,\"message\":\"%s\"}", c.nCode, c.pszMessageOrMethod))
                << c.pszRequest;
        }
        // Placed after the try block so that the id is checked for accepted and refused requests
        // alike.
        EXPECT_EQ(WriteJSON(request.id), c.pszId) << c.pszRequest;
    }
}

TEST(RPCProtocolTest, MethodLineIsLoggedExceptForMiningPolls)
{
    const struct
    {
        const char* pszMethod;
        bool fLogged;
    } vCases[] = {{"help", true}, {"getwork", false}, {"getblocktemplate", false}, {"getworkex", true}};
    // The searched text ends in a line feed, so the whole method name has to match. getworkex is
    // logged, which shows that the exception is for exact names and not for anything that starts
    // with getwork.
    for (const auto& c : vCases) {
        CJSONValue value;
        ASSERT_TRUE(ReadJSON(FormatString("{\"method\":\"%s\"}", c.pszMethod), value));
        CLogCapture log;
        CRPCRequest().Parse(value);
        EXPECT_EQ(
            log.Finish().find(FormatString("ThreadRPCServer method=%s\n", c.pszMethod)) != std::string::npos,
            c.fLogged)
            << c.pszMethod;
    }
}

TEST(RPCProtocolTest, ReplyAndRequestTexts)
{
    EXPECT_EQ(FormatJSONRPCReply(CJSONValue("ok"), CJSONValue(), CJSONValue(1)),
              "{\"result\":\"ok\",\"error\":null,\"id\":1}\n");
    // With an error the result is dropped.
    EXPECT_EQ(FormatJSONRPCReply(CJSONValue("ok"), MakeJSONRPCError(-5, "Block not found"), CJSONValue("x")),
              "{\"result\":null,\"error\":{\"code\":-5,\"message\":\"Block not found\"},\"id\":\"x\"}\n");
    // Integers are written plainly, but reals get eight decimals, so 1.5 becomes 1.50000000.
    JSONArray params{CJSONValue("a"), CJSONValue(2), CJSONValue(1.5)};
    EXPECT_EQ(FormatJSONRPCRequest("sendtoaddress", params, CJSONValue(1)),
              "{\"method\":\"sendtoaddress\",\"params\":[\"a\",2,1.50000000],\"id\":1}\n");
}

TEST(RPCProtocolTest, ErrorRepliesCarryTheirStatus)
{
    // Only -32600 and -32601 have a status of their own, 400 and 404. The other codes here,
    // JSON-RPC's parse error and the wallet errors among them, are sent as 500.
    const struct
    {
        int nCode;
        const char* pszStartLine;
    } vCases[] = {
        {-32600, "HTTP/1.1 400 Bad Request\r\n"},           {-32601, "HTTP/1.1 404 Not Found\r\n"},
        {-32700, "HTTP/1.1 500 Internal Server Error\r\n"}, {-1, "HTTP/1.1 500 Internal Server Error\r\n"},
        {-13, "HTTP/1.1 500 Internal Server Error\r\n"},
    };
    for (const auto& c : vCases) {
        std::ostringstream stream;
        WriteJSONRPCErrorReply(stream, MakeJSONRPCError(c.nCode, "m"), CJSONValue(3));
        std::string strBody =
            FormatString("{\"result\":null,\"error\":{\"code\":%d,\"message\":\"m\"},\"id\":3}\n", c.nCode);
        // Error replies ask for the connection to be closed. The length is computed from the body
        // because it varies with the digits of the code.
        std::string strExpected =
            std::string(c.pszStartLine) +
            "Date: <date>\r\nConnection: close\r\nContent-Length: " + std::to_string(strBody.size()) +
            "\r\nContent-Type: application/json\r\nServer: "
            "quillaret-json-rpc/" +
            GetBuildVersion() + "\r\n\r\n" + strBody;
        EXPECT_EQ(WithoutDate(stream.str()), strExpected) << c.nCode;
    }
}

namespace {

/** Two ends of a loopback TCP connection, each under a connection stream. */
class CStreamPair
{
public:
    explicit CStreamPair(bool fTls)
        : contextServer(boost::asio::ssl::context::tls_server),
          contextClient(boost::asio::ssl::context::tls_client),
          streamServer(ioServer, contextServer),
          streamClient(ioClient, contextClient)
    {
        // Port 0 lets the system pick a free port, which is read back below for the client to
        // connect to.
        boost::asio::ip::tcp::acceptor acceptor(
            ioServer, boost::asio::ip::tcp::endpoint(boost::asio::ip::address_v4::loopback(), 0));
        SSLIOStreamDevice deviceClient(streamClient, ioClient, fTls);
        // Connecting before accept works on a single thread because the listening socket already
        // queues incoming connections.
        EXPECT_TRUE(
            deviceClient.ConnectToServer("127.0.0.1", std::to_string(acceptor.local_endpoint().port())));
        acceptor.accept(streamServer.lowest_layer());
        // Only the server end gets the limits. It is handed a pointer, so a test can still change
        // them after the stream is open.
        server.open(SSLIOStreamDevice(streamServer, ioServer, fTls, &limits));
        client.open(deviceClient);
    }

    // The declaration order matters: members are destroyed in reverse, so the streams go before
    // the limits, contexts and io_contexts they use.
    boost::asio::io_context ioServer, ioClient;
    boost::asio::ssl::context contextServer, contextClient;
    SSLStream streamServer, streamClient;
    CStreamLimits limits;
    SSLIOStream server, client;
};

}  // namespace

TEST(RPCProtocolTest, DeviceCarriesBytesBothWays)
{
    CStreamPair pair(false);
    pair.client << "POST / HTTP/1.1\r\n\r\n" << std::flush;
    std::string strLine;
    // getline removes the line feed but leaves the carriage return, so the blank line that ends
    // the head later reads as "\r".
    std::getline(pair.server, strLine);
    EXPECT_EQ(strLine, "POST / HTTP/1.1\r");
    pair.server << "reply\n" << std::flush;
    std::getline(pair.client, strLine);
    EXPECT_EQ(strLine, "reply");
    // The end of the peer's sending leaves the reading stream failed, yet a reply still goes out.
    pair.streamClient.lowest_layer().shutdown(boost::asio::ip::tcp::socket::shutdown_send);
    std::getline(pair.server, strLine);
    EXPECT_EQ(strLine, "\r");
    // Everything sent before the shutdown has now been read, so this read meets the end of input.
    std::getline(pair.server, strLine);
    EXPECT_TRUE(pair.server.fail());
    // A stream in a failed state ignores writes, so its flags have to be cleared before the late
    // reply can go out.
    pair.server.clear();
    pair.server << "late\n" << std::flush;
    EXPECT_TRUE(pair.server.good());
    std::getline(pair.client, strLine);
    EXPECT_EQ(strLine, "late");
    // After the failed read every further read fails at once.
    std::getline(pair.server, strLine);
    // The flags were cleared above and the write left the stream good, so this failure comes from
    // the new read itself.
    EXPECT_TRUE(pair.server.fail());
}

TEST(RPCProtocolTest, DeviceGivesUpASilentPeerAtItsLimit)
{
    CStreamPair pair(false);
    // A limit of 200 milliseconds, set on the open stream before a read from a client that sends
    // nothing.
    pair.limits.SetDeadline(200, false);
    auto tpStart = std::chrono::steady_clock::now();
    std::string strLine;
    std::getline(pair.server, strLine);
    auto nElapsedMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - tpStart)
            .count();
    EXPECT_TRUE(pair.server.fail());
    // The lower bound leaves 10 ms for timer rounding and shows that the read really waited. The
    // upper one is wide, for slow machines, and only rules out a hang.
    EXPECT_GE(nElapsedMs, 190);
    EXPECT_LT(nElapsedMs, 5000);
}

TEST(RPCProtocolTest, FailedHandshakeFailsTheStream)
{
    // The server has no certificate, so the handshake cannot succeed; the client's write and the
    // server's read both fail instead of hanging.
    CStreamPair pair(true);
    pair.limits.SetInactivity(5000);
    // Both ends have to take part in the handshake at once and each call blocks, so the server
    // reads on its own thread while the client writes here.
    std::thread threadServer([&] {
        std::string strLine;
        std::getline(pair.server, strLine);
    });
    pair.client << "x\n" << std::flush;
    // The join comes first so that the server stream is no longer in use by its thread when its
    // state is examined.
    threadServer.join();
    EXPECT_TRUE(pair.client.bad());
    EXPECT_TRUE(pair.server.fail());
}
