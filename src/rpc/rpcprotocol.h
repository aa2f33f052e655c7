// The wire side of the JSON-RPC service: the HTTP subset it speaks (the server's replies with the
// fixed 401 page, the client's POST, reading a message from a connection stream, the Basic
// authorization test), the byte device under every connection stream (plain TCP or TLS), and the
// JSON-RPC 1.0 messages carried in the bodies (requests, replies, error objects). Error objects
// are thrown as the exception value itself (a CJSONValue), never as a standard exception.
// Threads: each connection owns its stream and device; strRPCCredentials is written once before
// the first connection is accepted and only read afterwards; everything else keeps no state.
#ifndef QUILLARET_RPC_RPCPROTOCOL_H
#define QUILLARET_RPC_RPCPROTOCOL_H

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/filesystem/path.hpp>
#include <boost/iostreams/concepts.hpp>
#include <boost/iostreams/stream.hpp>
#include <chrono>
#include <iosfwd>
#include <map>
#include <string>

#include "rpc/json.h"

/** "-rpcuser" value, ":", "-rpcpassword" value; set by the listener at its start. */
extern std::string strRPCCredentials;

/** Header name (trimmed, lower-cased when read from a connection) -> value (trimmed). */
typedef std::map<std::string, std::string> HTTPHeaderMap;

/** Longest line of a message head (start line or header line, without its line feed) and most
 *  header lines in one head. Reading more sets the stream's failbit: the message is refused
 *  and the connection cannot be read further. */
static const size_t MAX_HTTP_LINE_LENGTH = 8192;
static const int MAX_HTTP_HEADER_LINES = 100;

/** The current time as "Sun, 20 Dec 2026 13:17:42 +0000" (UTC, English names whatever the
 *  process locale). */
std::string FormatHTTPDate();

/** A whole server reply. 401 gives the fixed page (its body and keep-alive are fixed too);
 *  every other status an HTTP/1.1 reply of type application/json carrying strBody. */
std::string FormatHTTPReply(int nStatus, const std::string& strBody, bool fKeepAlive);

/** The client's whole request: the fixed header lines, then mapExtraHeaders as given, an empty
 *  line and the body. */
std::string FormatHTTPPost(const std::string& strBody, HTTPHeaderMap mapExtraHeaders);

/** Reads the start line; returns the decimal value of its second word (0 when it has none) and
 *  sets nProto to the minor version after "HTTP/1." (0 without it). A line of fewer than two
 *  words gives 500 and leaves nProto alone. */
int ParseHTTPStatusLine(std::istream& stream, int& nProto);

/** Reads header lines up to an empty line (or "\r", or the end of input) into mapHeaders, a later
 *  line replacing an earlier one of the same name; lines without ":" are skipped. Returns the
 *  last Content-Length value (0 without one; it may be negative). */
int ReadHTTPHeaderFields(std::istream& stream, HTTPHeaderMap& mapHeaders);

/** The head of a message: clears mapHeaders, reads the start line and the header lines. Returns
 *  the start line's status; nProto and nContentLength as read. The caller checks the stream
 *  afterwards: a failed stream means the head is not complete (connection closed, failed or too
 *  slow, or a line or line count over the bounds). */
int ReadHTTPHead(std::istream& stream, HTTPHeaderMap& mapHeaders, int& nProto, int& nContentLength);

/** Reads a body of nContentLength bytes into strBody: false (strBody empty) for a length below 0
 *  or above MAX_SIZE. Otherwise, with fPadShort, the body always has the declared length, bytes
 *  the connection did not deliver left zero; without it, the body is what was delivered. The
 *  body's memory grows with the bytes as they arrive, not with the length the sender declared. */
bool ReadHTTPBody(std::istream& stream, int nContentLength, std::string& strBody, bool fPadShort = true);

/** Unless "connection" is exactly "close" or "keep-alive", sets it to "keep-alive" for
 *  HTTP/1.1 and later (nProto >= 1), else to "close". */
void SetHTTPConnectionHeader(HTTPHeaderMap& mapHeaders, int nProto);

/** A whole message: head, body, connection header. Returns the start line's status, or 500 for
 *  a Content-Length outside 0..MAX_SIZE (body then empty, connection header not adjusted). */
int ReadHTTPMessage(std::istream& stream, HTTPHeaderMap& mapHeaders, std::string& strBody);

/** True when "authorization" is "Basic " and base64 text (white space around it allowed) that
 *  decodes to exactly strRPCCredentials. The comparison takes the same time wherever the bytes
 *  differ. */
bool IsHTTPAuthorized(const HTTPHeaderMap& mapHeaders);

typedef boost::asio::ssl::stream<boost::asio::ip::tcp::socket> SSLStream;

/** Time limits of a connection's reads and writes, owned by the connection and changed by its
 *  thread between operations. An operation that has not completed when its limit passes fails
 *  with a time-out; so does a wait marked fEndOnShutdown once the shut-down flag is set. */
class CStreamLimits
{
public:
    /** From any thread: the operation under way and every later one fail at once. The caller
     *  also wakes the connection's I/O context (a handler posted to it), which the waiting
     *  operation then sees. */
    void GiveUp() { fGivenUp = true; }
    bool GivenUp() const { return fGivenUp; }

    /** No limit at all (the command-line client). */
    void Clear();
    /** Every operation must complete within nMillis from now. */
    void SetDeadline(int64_t nMillis, bool fEndOnShutdownIn);
    /** Each operation must complete within nMillis of its own start. */
    void SetInactivity(int64_t nMillis);

    /** The time by which an operation that starts at tpStart must complete; max() for none. */
    std::chrono::steady_clock::time_point EndFor(std::chrono::steady_clock::time_point tpStart) const;
    bool EndsOnShutdown() const { return fEndOnShutdown; }

private:
    bool fDeadline = false;
    std::chrono::steady_clock::time_point tpDeadline;
    int64_t nInactivityMs = 0;
    bool fEndOnShutdown = false;
    std::atomic<bool> fGivenUp{false};
};

/** The byte device under a connection stream: TLS over a TCP socket, or the socket alone. The
 *  side whose first act is a read performs the TLS handshake as server, the side whose first act
 *  is a write as client; the pending flag is cleared first, so a failed handshake is not tried
 *  again. Failures throw boost::system::system_error naming "handshake", "read_some" or "write"
 *  (the end of a plain connection counts as a failed "read_some"), which the stream turns into
 *  its failed state. Copies share the TLS stream, context and limits, which the owner of the
 *  connection keeps alive for as long as the device is used. After a failed read every later
 *  read fails at once; after a failed handshake or write every later operation does. */
class SSLIOStreamDevice : public boost::iostreams::device<boost::iostreams::bidirectional>
{
public:
    /** Operations run on io, which no other thread runs; pLimits may be null (no limits). */
    SSLIOStreamDevice(SSLStream& streamIn, boost::asio::io_context& ioIn, bool fUseTlsIn,
                      const CStreamLimits* pLimitsIn = nullptr);

    /** At least one and at most n bytes. */
    std::streamsize read(char* s, std::streamsize n);
    /** All n bytes. */
    std::streamsize write(const char* s, std::streamsize n);

    /** Resolves host and port (a failure throws a system error whose text begins "resolve") and
     *  connects the socket to the first endpoint that accepts; true when connected. */
    bool ConnectToServer(const std::string& strHost, const std::string& strPort);
    /** Performs the pending TLS handshake as client now rather than at the first write, so
     *  that nothing is written to a server that failed it; a failure throws as a write would. */
    void HandshakeAsClient();

private:
    bool fHandshakePending;
    bool fUseTls;
    /** Set by a failed handshake or write: every later operation fails at once, since a TLS
     *  stream after a failed handshake carries nothing and the connection stream's final flush
     *  must not wait on it. */
    bool fFailed = false;
    /** Set by a failed read: later reads fail at once, but a reply can still be written (to a
     *  peer that half-closed, or whose body was overdue). */
    bool fReadFailed = false;
    SSLStream& stream;
    boost::asio::io_context& io;
    const CStreamLimits* pLimits;

    void Handshake(boost::asio::ssl::stream_base::handshake_type type);
    template <typename Start>
    size_t RunOperation(Start start, const char* pszWhat, bool& fFailedFlag);
};

/** A path option taken relative to the network's data directory unless it is absolute. */
boost::filesystem::path DataDirFilePath(const std::string& strOption, const std::string& strDefault);

/** "-rpcsslcertificatechainfile" (default "server.cert"): the chain the server presents, and
 *  the certificates the command-line client trusts beside the system's. */
boost::filesystem::path RPCCertificateChainPath();

/** The buffered connection stream over a device: line input, counted reads, formatted output;
 *  nothing is sent until it is flushed. */
typedef boost::iostreams::stream<SSLIOStreamDevice> SSLIOStream;

/** Buffer size of a connection stream: large replies leave in few writes. */
static const std::streamsize RPC_STREAM_BUFFER_SIZE = 65536;

/** One parsed JSON-RPC request. */
class CRPCRequest
{
public:
    CJSONValue id;  // null until Parse has read it
    std::string strMethod;
    JSONArray params;

    /** Takes a request object apart: "id" first (so every later error carries it), then
     *  "method" (logged unless getwork or getblocktemplate), then "params" (absent or null gives
     *  none). Throws an error object: -32600 "Invalid Request object", "Missing method",
     *  "Method must be a string" or "Params must be an array". */
    void Parse(const CJSONValue& valueRequest);
};

/** {"code": nCode, "message": strMessage}: the value that a failing command throws. */
CJSONValue MakeJSONRPCError(int nCode, const std::string& strMessage);

/** {"result", "error", "id"}: result is null whenever error is not. */
CJSONValue MakeJSONRPCReplyObject(const CJSONValue& result, const CJSONValue& error, const CJSONValue& id);

/** The reply object as compact JSON and a line feed. */
std::string FormatJSONRPCReply(const CJSONValue& result, const CJSONValue& error, const CJSONValue& id);

/** Writes the error reply with its HTTP status (400 for -32600, 404 for -32601, 500 for every
 *  other code), never keep-alive, and flushes. */
void WriteJSONRPCErrorReply(std::ostream& stream, const CJSONValue& objError, const CJSONValue& id);

/** {"method", "params", "id"} as compact JSON and a line feed. */
std::string FormatJSONRPCRequest(const std::string& strMethod, const JSONArray& params, const CJSONValue& id);

#endif
