/*
 * Carries JSON-RPC over HTTP for both client and server: it formats and reads messages on a
 * stream, and moves the bytes over a plain or TLS socket. ReadHTTPMessage takes the first line,
 * the header fields and the body in that order, each step starting where the last one left the
 * stream. Underneath, SSLIOStreamDevice sends its reads, writes and handshakes through
 * RunOperation, which applies the time limits held in CStreamLimits. Above, CRPCRequest::Parse
 * checks the decoded request and throws errors as JSON objects, the form that
 * WriteJSONRPCErrorReply turns into an HTTP reply.
 */
#include "rpc/rpcprotocol.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <boost/asio/connect.hpp>
#include <boost/asio/write.hpp>
#include <boost/system/system_error.hpp>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <istream>
#include <ostream>
#include <vector>

#include "util/datadir.h"
#include "util/debuglog.h"
#include "util/options.h"
#include "util/serialize.h"
#include "util/shutdown.h"
#include "util/textformat.h"

// The plain text that the decoded Basic credentials must equal, in the user:password form that
// scheme uses, not in base64.
std::string strRPCCredentials;

namespace {

const char* const pszWhiteSpace = " \t\r\n\v\f";

std::string TrimWhiteSpace(const std::string& str)
{
    size_t nBegin = str.find_first_not_of(pszWhiteSpace);
    // A blank text has to leave here, since substr with a start of npos would throw.
    if (nBegin == std::string::npos) return std::string();
    size_t nEnd = str.find_last_not_of(pszWhiteSpace);
    return str.substr(nBegin, nEnd - nBegin + 1);
}

/** The decimal number at the start of the text (blanks, then an optional sign and digits), 0
 *  when there is none; values beyond the int range stand at its limits. */
int LeadingDecimal(const std::string& str)
{
    long long n = std::strtoll(str.c_str(), nullptr, 10);
    return static_cast<int>(std::max<long long>(INT_MIN, std::min<long long>(INT_MAX, n)));
}

/** One line up to its line feed (consumed, not kept; a carriage return before it stays). A line
 *  longer than MAX_HTTP_LINE_LENGTH leaves the stream failed; a failed or ended stream gives an
 *  empty line or the part read before the end. */
std::string ReadHTTPLine(std::istream& stream)
{
    // The extra byte holds the terminating null that getline adds, so a line of exactly
    // MAX_HTTP_LINE_LENGTH characters still fits.
    char buf[MAX_HTTP_LINE_LENGTH + 1];
    stream.getline(buf, sizeof(buf));
    std::streamsize nStored = stream.gcount();
    // A good stream afterwards means the line feed was found and counted by gcount.
    if (stream.good() && nStored > 0) nStored--;
    return std::string(buf, static_cast<size_t>(nStored));
}

// Serves the JSON replies only; FormatHTTPReply handles 401 before it gets here. A status not
// listed has an empty phrase.
const char* HTTPReasonPhrase(int nStatus)
{
    switch (nStatus) {
        case 200:
            return "OK";
        case 400:
            return "Bad Request";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 500:
            return "Internal Server Error";
        default:
            return "";
    }
}

// The page is fixed and its declared length must match it byte for byte (296).
const char* const pszUnauthorizedPage =
    "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01 Transitional//EN\"\r\n"
    "\"http://www.w3.org/TR/1999/REC-html401-19991224/loose.dtd\">\r\n"
    "<HTML>\r\n"
    "<HEAD>\r\n"
    "<TITLE>Error</TITLE>\r\n"
    "<META HTTP-EQUIV='Content-Type' CONTENT='text/html; charset=ISO-8859-1'>\r\n"
    "</HEAD>\r\n"
    "<BODY><H1>401 Unauthorized.</H1></BODY>\r\n"
    "</HTML>\r\n";

}  // namespace

std::string FormatHTTPDate()
{
    static const char* const vDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const vMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // The names are spelled out here rather than taken from strftime, which would follow
    // whatever locale the process (a desktop front end, say) has set.
    time_t nNow = time(nullptr);
    struct tm tmNow;
    // The reentrant form fills the caller's own structure, so threads formatting dates at once do
    // not overwrite each other. The epoch comes out as "Thu, 01 Jan 1970 00:00:00 +0000".
    gmtime_r(&nNow, &tmNow);
    char buf[64];
    std::snprintf(buf, sizeof(buf), "%s, %02d %s %04d %02d:%02d:%02d +0000", vDays[tmNow.tm_wday % 7],
                  tmNow.tm_mday, vMonths[tmNow.tm_mon % 12], tmNow.tm_year + 1900, tmNow.tm_hour,
                  tmNow.tm_min, tmNow.tm_sec);
    return buf;
}

// A 401 reply ignores both strBody and fKeepAlive and sends the fixed HTML page; every other
// status sends strBody as JSON with its length in bytes.
std::string FormatHTTPReply(int nStatus, const std::string& strBody, bool fKeepAlive)
{
    if (nStatus == 401) {
        return FormatString(
                   "HTTP/1.0 401 Authorization Required\r\n"
                   "Date: %s\r\n"
                   "Server: quillaret-json-rpc/%s\r\n"
                   "WWW-Authenticate: Basic realm=\"jsonrpc\"\r\n"
                   "Content-Type: text/html\r\n"
                   "Content-Length: 296\r\n"
                   "\r\n",
                   FormatHTTPDate().c_str(), GetBuildVersion().c_str()) +
               pszUnauthorizedPage;
    }
    return FormatString(
               "HTTP/1.1 %d %s\r\n"
               "Date: %s\r\n"
               "Connection: %s\r\n"
               "Content-Length: %zu\r\n"
               "Content-Type: application/json\r\n"
               "Server: quillaret-json-rpc/%s\r\n"
               "\r\n",
               nStatus, HTTPReasonPhrase(nStatus), FormatHTTPDate().c_str(),
               fKeepAlive ? "keep-alive" : "close", strBody.size(), GetBuildVersion().c_str()) +
           strBody;
}

// The extra headers go in ahead of the blank line that ends the head, with names and values
// written as given. The request asks for the connection to be closed, so one connection serves one
// call.
std::string FormatHTTPPost(const std::string& strBody, HTTPHeaderMap mapExtraHeaders)
{
    std::string str = FormatString(
        "POST / HTTP/1.1\r\n"
        "User-Agent: quillaret-json-rpc/%s\r\n"
        "Host: 127.0.0.1\r\n"
        "Content-Type: application/json\r\n"
        "Content-Length: %zu\r\n"
        "Connection: close\r\n"
        "Accept: application/json\r\n",
        GetBuildVersion().c_str(), strBody.size());
    for (const auto& header : mapExtraHeaders)
        str += header.first + ": " + header.second + "\r\n";
    return str + "\r\n" + strBody;
}

// Reads the first line of a reply or of a request. "HTTP/1.1 200 OK" returns 200 and sets nProto
// to 1; "POST / HTTP/1.1" also sets nProto to 1 but returns 0, because its second word is no
// number. With fewer than two words it returns 500 and leaves nProto untouched, which is why
// ReadHTTPHead sets it to 0 beforehand.
int ParseHTTPStatusLine(std::istream& stream, int& nProto)
{
    std::string strLine = ReadHTTPLine(stream);
    std::vector<std::string> vWords;
    SplitOnChar(strLine, ' ', vWords);
    if (vWords.size() < 2) return 500;
    nProto = 0;
    size_t nPos = strLine.find("HTTP/1.");
    if (nPos != std::string::npos) {
        // Digits only: a sign or blank after the point is no version.
        size_t nDigits = nPos + 7;
        int nMinor = 0;
        // The bound stops the loop before the int can overflow: nMinor is at most 99999 on entry,
        // so it never passes 999999.
        while (nDigits < strLine.size() && strLine[nDigits] >= '0' && strLine[nDigits] <= '9' &&
               nMinor < 100000)
            nMinor = nMinor * 10 + (strLine[nDigits++] - '0');
        nProto = nMinor;
    }
    return LeadingDecimal(vWords[1]);
}

// Returns the declared body length, or 0 when none is given. Names are stored in lower case, so
// lookups must use lower case too. When a name is repeated the last value wins, for the length as
// well.
int ReadHTTPHeaderFields(std::istream& stream, HTTPHeaderMap& mapHeaders)
{
    int nLen = 0;
    int nLines = 0;
    while (true) {
        std::string strLine = ReadHTTPLine(stream);
        // Besides the blank line that ends the head, this catches a failed or ended stream, which
        // yields empty lines; without it the loop would not stop there.
        if (strLine.empty() || strLine == "\r") break;
        // Failing the stream makes the following body read get nothing, just as after an over-long
        // line. Lines without a colon count towards the limit too.
        if (++nLines > MAX_HTTP_HEADER_LINES) {
            stream.setstate(std::ios::failbit);
            break;
        }
        size_t nColon = strLine.find(':');
        if (nColon == std::string::npos) continue;
        std::string strName = TrimWhiteSpace(strLine.substr(0, nColon));
        // Only ASCII letters are folded, which keeps the keys independent of the process locale.
        for (char& c : strName)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        std::string strValue = TrimWhiteSpace(strLine.substr(nColon + 1));
        if (strName == "content-length") nLen = LeadingDecimal(strValue);
        mapHeaders[strName] = std::move(strValue);
    }
    return nLen;
}

// Resets its outputs first, so nothing from an earlier message on the same connection carries
// over. Afterwards the stream stands at the first byte of the body.
int ReadHTTPHead(std::istream& stream, HTTPHeaderMap& mapHeaders, int& nProto, int& nContentLength)
{
    mapHeaders.clear();
    nProto = 0;
    int nStatus = ParseHTTPStatusLine(stream, nProto);
    nContentLength = ReadHTTPHeaderFields(stream, mapHeaders);
    return nStatus;
}

// Returns false only for a length out of range. A body that ends early still returns true: it is
// cut to the bytes received or, with fPadShort, filled with null bytes to the declared length.
bool ReadHTTPBody(std::istream& stream, int nContentLength, std::string& strBody, bool fPadShort)
{
    // The declared length is the sender's word only: the buffer grows a piece at a time as the
    // bytes come, so that a length nobody sends costs nothing.
    static const size_t nPieceSize = 65536;

    strBody.clear();
    // A negative length read as unsigned is huge, so one comparison refuses both.
    if (static_cast<unsigned int>(nContentLength) > MAX_SIZE) return false;
    const size_t nLength = static_cast<size_t>(nContentLength);
    // A length of 100000 is read as 65536 bytes and then 34464.
    while (strBody.size() < nLength) {
        size_t nHave = strBody.size();
        size_t nPiece = std::min(nPieceSize, nLength - nHave);
        strBody.resize(nHave + nPiece);
        stream.read(&strBody[nHave], static_cast<std::streamsize>(nPiece));
        size_t nRead = static_cast<size_t>(stream.gcount());
        if (nRead < nPiece) {
            strBody.resize(fPadShort ? nLength : nHave + nRead);
            break;
        }
    }
    return true;
}

// Leaves the map with one of two exact values, so callers can test it directly. A missing or
// different value gets the default of the protocol: keep-alive from HTTP/1.1 on, close for 1.0.
void SetHTTPConnectionHeader(HTTPHeaderMap& mapHeaders, int nProto)
{
    auto it = mapHeaders.find("connection");
    std::string strConnection = it == mapHeaders.end() ? std::string() : it->second;
    if (strConnection != "close" && strConnection != "keep-alive")
        mapHeaders["connection"] = nProto >= 1 ? "keep-alive" : "close";
}

int ReadHTTPMessage(std::istream& stream, HTTPHeaderMap& mapHeaders, std::string& strBody)
{
    strBody.clear();
    int nProto = 0, nContentLength = 0;
    int nStatus = ReadHTTPHead(stream, mapHeaders, nProto, nContentLength);
    // The status 500 replaces the parsed one when the length is refused, and the connection header
    // is then left as it was received.
    if (!ReadHTTPBody(stream, nContentLength, strBody)) return 500;
    SetHTTPConnectionHeader(mapHeaders, nProto);
    return nStatus;
}

bool IsHTTPAuthorized(const HTTPHeaderMap& mapHeaders)
{
    auto it = mapHeaders.find("authorization");
    if (it == mapHeaders.end()) return false;
    const std::string& strAuth = it->second;
    if (strAuth.compare(0, 6, "Basic ") != 0) return false;
    std::string strUserPass = FromBase64(TrimWhiteSpace(strAuth.substr(6)));
    // The sizes must match first, because CRYPTO_memcmp reads the same number of bytes from both.
    // It takes the same time wherever the bytes differ, so the duration does not reveal how much
    // of a guess was right.
    return strUserPass.size() == strRPCCredentials.size() &&
           CRYPTO_memcmp(strUserPass.data(), strRPCCredentials.data(), strUserPass.size()) == 0;
}

void CStreamLimits::Clear()
{
    fDeadline = false;
    nInactivityMs = 0;
    fEndOnShutdown = false;
}

// Sets one fixed end point shared by all operations that follow. With 30 seconds, an operation
// starting after 20 has 10 left. It replaces any inactivity limit.
void CStreamLimits::SetDeadline(int64_t nMillis, bool fEndOnShutdownIn)
{
    fDeadline = true;
    tpDeadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(nMillis);
    nInactivityMs = 0;
    fEndOnShutdown = fEndOnShutdownIn;
}

// Gives each operation its own full allowance, counted from its start, in place of a deadline.
void CStreamLimits::SetInactivity(int64_t nMillis)
{
    fDeadline = false;
    nInactivityMs = nMillis;
    fEndOnShutdown = false;
}

// The maximum time point stands for no limit; RunOperation tests for that value to choose a plain
// blocking wait.
std::chrono::steady_clock::time_point CStreamLimits::EndFor(
    std::chrono::steady_clock::time_point tpStart) const
{
    std::chrono::steady_clock::time_point tpEnd = std::chrono::steady_clock::time_point::max();
    if (fDeadline) tpEnd = tpDeadline;
    if (nInactivityMs > 0) tpEnd = std::min(tpEnd, tpStart + std::chrono::milliseconds(nInactivityMs));
    return tpEnd;
}

// A TLS handshake is put off until the first read or write. The limits are held by pointer and
// consulted at each operation, so they can be changed in between and must outlive the device; null
// means no limits.
SSLIOStreamDevice::SSLIOStreamDevice(SSLStream& streamIn, boost::asio::io_context& ioIn, bool fUseTlsIn,
                                     const CStreamLimits* pLimitsIn)
    : fHandshakePending(fUseTlsIn), fUseTls(fUseTlsIn), stream(streamIn), io(ioIn), pLimits(pLimitsIn)
{
}

// Every operation is started asynchronously on the connection's own I/O context and waited for
// here, so that it can be given up when its time limit passes: a blocking socket call could
// wait for a silent peer for ever.
template <typename Start>
size_t SSLIOStreamDevice::RunOperation(Start start, const char* pszWhat, bool& fFailedFlag)
{
    // How often a wait that ends on shut-down looks at the flag.
    static const auto tdShutdownPoll = std::chrono::milliseconds(200);

    // Failures stick. fFailed blocks every later operation, while a failed read sets only
    // fReadFailed, so a reply can still be written after the input has ended.
    if (fFailed || fFailedFlag || (pLimits && pLimits->GivenUp()))
        throw boost::system::system_error(boost::asio::error::not_connected, pszWhat);
    boost::system::error_code ec;
    size_t nDone = 0;
    bool fComplete = false;
    // An I/O context that ran out of work stays stopped, and without a restart run_one would
    // return at once without waiting.
    io.restart();
    // The handler refers to local variables, so this function must not return before it has run.
    start([&](const boost::system::error_code& ecOp, size_t nOp) {
        ec = ecOp;
        nDone = nOp;
        fComplete = true;
    });
    auto tpStart = std::chrono::steady_clock::now();
    auto tpEnd = pLimits ? pLimits->EndFor(tpStart) : std::chrono::steady_clock::time_point::max();
    bool fEndOnShutdown = pLimits && pLimits->EndsOnShutdown();
    bool fGivenUp = false;
    while (!fComplete) {
        if (tpEnd == std::chrono::steady_clock::time_point::max() && !fEndOnShutdown) {
            io.run_one();
        } else {
            auto tpWake = tpEnd;
            // The wait is cut into 200 ms slices so that a shut-down is noticed even when no data
            // arrives.
            if (fEndOnShutdown) tpWake = std::min(tpWake, std::chrono::steady_clock::now() + tdShutdownPoll);
            io.run_one_until(tpWake);
        }
        // A completed operation counts as done even if its limit passed in the same moment.
        if (fComplete) break;
        if (std::chrono::steady_clock::now() >= tpEnd || (fEndOnShutdown && fShuttingDown) ||
            (pLimits && pLimits->GivenUp())) {
            fGivenUp = true;
            break;
        }
    }
    if (fGivenUp) {
        boost::system::error_code ecIgnored;
        stream.lowest_layer().cancel(ecIgnored);
        // The cancelled operation still completes (as aborted) before its buffers may go.
        while (!fComplete)
            io.run_one();
        // Overrides whatever the cancelled operation reported, so a caller sees a time-out in each
        // such case.
        ec = boost::asio::error::timed_out;
    }
    if (ec) {
        fFailedFlag = true;
        throw boost::system::system_error(ec, pszWhat);
    }
    return nDone;
}

void SSLIOStreamDevice::Handshake(boost::asio::ssl::stream_base::handshake_type type)
{
    RunOperation(
        [&](auto handler) {
            // A handshake reports no byte count, so the adapter passes 0 to the common handler.
            stream.async_handshake(type, [handler](const boost::system::error_code& ec) { handler(ec, 0); });
        },
        "handshake", fFailed);
}

// A first read on a TLS connection means the peer speaks first, so this side shakes hands as the
// server. The result may be less than n. The end of the input arrives as an exception, not as a
// count.
std::streamsize SSLIOStreamDevice::read(char* s, std::streamsize n)
{
    if (fHandshakePending) {
        // Cleared beforehand, so a failed handshake is not tried again.
        fHandshakePending = false;
        Handshake(boost::asio::ssl::stream_base::server);
    }
    auto buffer = boost::asio::buffer(s, static_cast<size_t>(n));
    size_t nRead = RunOperation(
        [&](auto handler) {
            // A plain connection goes past the TLS layer straight to the socket beneath it.
            if (fUseTls)
                stream.async_read_some(buffer, handler);
            else
                stream.next_layer().async_read_some(buffer, handler);
        },
        "read_some", fReadFailed);
    return static_cast<std::streamsize>(nRead);
}

// Writing first makes this side the TLS client. async_write completes without error only once all
// bytes are sent, which is why n can be returned. A failure here sets fFailed and so stops reads
// as well.
std::streamsize SSLIOStreamDevice::write(const char* s, std::streamsize n)
{
    if (fHandshakePending) {
        fHandshakePending = false;
        Handshake(boost::asio::ssl::stream_base::client);
    }
    auto buffer = boost::asio::buffer(s, static_cast<size_t>(n));
    RunOperation(
        [&](auto handler) {
            if (fUseTls)
                boost::asio::async_write(stream, buffer, handler);
            else
                boost::asio::async_write(stream.next_layer(), buffer, handler);
        },
        "write", fFailed);
    return n;
}

// Lets a client shake hands before it sends anything; on a plain connection, or once the handshake
// was begun, it does nothing.
void SSLIOStreamDevice::HandshakeAsClient()
{
    if (!fHandshakePending) return;
    fHandshakePending = false;
    Handshake(boost::asio::ssl::stream_base::client);
}

// A relative path is taken from the data directory, an absolute one stands as it is.
boost::filesystem::path DataDirFilePath(const std::string& strOption, const std::string& strDefault)
{
    boost::filesystem::path path(ReadStringArg(strOption, strDefault));
    if (!IsAbsolutePath(path)) path = DataDirPath(true) / path;
    return path;
}

boost::filesystem::path RPCCertificateChainPath()
{
    return DataDirFilePath("-rpcsslcertificatechainfile", "server.cert");
}

bool SSLIOStreamDevice::ConnectToServer(const std::string& strHost, const std::string& strPort)
{
    boost::asio::ip::tcp::resolver resolver(io);
    boost::asio::ip::tcp::resolver::results_type endpoints = resolver.resolve(strHost, strPort);
    // Starting with an error lets the loop try the first endpoint, and makes an empty list count
    // as failure. The loop ends at the first endpoint that connects.
    boost::system::error_code error = boost::asio::error::host_not_found;
    for (auto it = endpoints.begin(); error && it != endpoints.end(); ++it) {
        boost::system::error_code ecIgnored;
        // A socket that failed to connect is closed before the next address is tried; connect
        // opens it again for that address's protocol.
        stream.lowest_layer().close(ecIgnored);
        stream.lowest_layer().connect(*it, error);
    }
    return !error;
}

void CRPCRequest::Parse(const CJSONValue& valueRequest)
{
    if (valueRequest.Type() != JSON_OBJ) throw MakeJSONRPCError(-32600, "Invalid Request object");
    const JSONObject& request = valueRequest.GetObj();

    // Taken before the other checks, so that a reply to a request refused below can still carry
    // its id.
    id = FindJSONValue(request, "id");

    const CJSONValue& valueMethod = FindJSONValue(request, "method");
    if (valueMethod.IsNull()) throw MakeJSONRPCError(-32600, "Missing method");
    if (valueMethod.Type() != JSON_STR) throw MakeJSONRPCError(-32600, "Method must be a string");
    strMethod = valueMethod.GetStr();
    // Miners poll these two all the time; a line per call would bury everything else.
    if (strMethod != "getwork" && strMethod != "getblocktemplate")
        WriteDebugLog("ThreadRPCServer method=%s\n", strMethod.c_str());

    // Absent or null params mean an empty list; an object with named parameters is refused.
    const CJSONValue& valueParams = FindJSONValue(request, "params");
    if (valueParams.Type() == JSON_ARRAY)
        params = valueParams.GetArray();
    else if (valueParams.IsNull())
        params = JSONArray();
    else
        throw MakeJSONRPCError(-32600, "Params must be an array");
}

// Only builds the object; throwing it is up to the caller.
CJSONValue MakeJSONRPCError(int nCode, const std::string& strMessage)
{
    JSONObject error;
    error.emplace_back("code", nCode);
    error.emplace_back("message", strMessage);
    return CJSONValue(std::move(error));
}

// All three members are present in each reply, and a non-null error forces the result to null.
CJSONValue MakeJSONRPCReplyObject(const CJSONValue& result, const CJSONValue& error, const CJSONValue& id)
{
    JSONObject reply;
    reply.emplace_back("result", error.IsNull() ? result : CJSONValue());
    reply.emplace_back("error", error);
    reply.emplace_back("id", id);
    return CJSONValue(std::move(reply));
}

std::string FormatJSONRPCReply(const CJSONValue& result, const CJSONValue& error, const CJSONValue& id)
{
    return WriteJSON(MakeJSONRPCReplyObject(result, error, id)) + "\n";
}

// Needs an object with an integer code. -32600 gives 400, -32601 gives 404 and any other code,
// such as -5, gives 500. The reply announces that the connection closes, and the flush pushes it
// out of the stream's buffer.
void WriteJSONRPCErrorReply(std::ostream& stream, const CJSONValue& objError, const CJSONValue& id)
{
    int nCode = FindJSONValue(objError.GetObj(), "code").GetInt();
    int nStatus = 500;
    if (nCode == -32600)
        nStatus = 400;
    else if (nCode == -32601)
        nStatus = 404;
    std::string strReply = FormatJSONRPCReply(CJSONValue(), objError, id);
    stream << FormatHTTPReply(nStatus, strReply, false) << std::flush;
}

// The line feed ends the body and is part of the length that FormatHTTPPost declares when given
// this text.
std::string FormatJSONRPCRequest(const std::string& strMethod, const JSONArray& params, const CJSONValue& id)
{
    JSONObject request;
    request.emplace_back("method", strMethod);
    request.emplace_back("params", params);
    request.emplace_back("id", id);
    return WriteJSON(CJSONValue(std::move(request))) + "\n";
}
