/*
 * Carries one call from command-line words to an exit status. CommandLineRPC drops the leading
 * options, ConvertRPCParams types the words by a table, and SendRPCRequest connects, sends one
 * HTTP POST and parses the reply, whose error or result is then printed. With TLS on, the trust
 * settings, the expected host name and the handshake all come before the credentials are written.
 * Failures on the way are thrown as standard exceptions and meet in CommandLineRPC, which turns
 * them into one error line and status 87.
 */
#include "rpc/rpcclient.h"

#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/filesystem/operations.hpp>
#include <boost/system/system_error.hpp>
#include <cstdio>
#include <stdexcept>

#include "rpc/rpcprotocol.h"
#include "util/datadir.h"
#include "util/debuglog.h"
#include "util/options.h"
#include "util/textformat.h"
#include "util/ui_interface.h"

namespace {

/** A string parameter read as JSON; any other value as it is. */
CJSONValue ParsedParam(const CJSONValue& value)
{
    // A value that already has a type skips the parser and goes straight to the typed access of
    // the caller.
    if (value.Type() != JSON_STR) return value;
    CJSONValue valueParsed;
    // The text must be JSON by itself: true, 5 or [1] parse, a bare word such as abc does not.
    // Quoted text parses to a string again, which the typed access then judges.
    if (!ReadJSON(value.GetStr(), valueParsed))
        throw std::runtime_error("Error parsing JSON:" + value.GetStr());
    return valueParsed;
}

const struct
{
    const char* pszMethod;
    size_t nPosition;
    void (*pfnConvert)(CJSONValue& value);
} vParamConversions[] = {
    {"setgenerate", 0, ConvertParamTo<bool>},
    {"setgenerate", 1, ConvertParamTo<int64_t>},
    {"sendtoaddress", 1, ConvertParamTo<double>},
    {"settxfee", 0, ConvertParamTo<double>},
    {"setmininput", 0, ConvertParamTo<double>},
    {"getreceivedbyaddress", 1, ConvertParamTo<int64_t>},
    {"getreceivedbyaccount", 1, ConvertParamTo<int64_t>},
    {"listreceivedbyaddress", 0, ConvertParamTo<int64_t>},
    {"listreceivedbyaddress", 1, ConvertParamTo<bool>},
    {"listreceivedbyaccount", 0, ConvertParamTo<int64_t>},
    {"listreceivedbyaccount", 1, ConvertParamTo<bool>},
    {"getbalance", 1, ConvertParamTo<int64_t>},
    {"getblockhash", 0, ConvertParamTo<int64_t>},
    {"getnetworkhashps", 0, ConvertParamTo<int64_t>},
    {"move", 2, ConvertParamTo<double>},
    {"move", 3, ConvertParamTo<int64_t>},
    {"sendfrom", 2, ConvertParamTo<double>},
    {"sendfrom", 3, ConvertParamTo<int64_t>},
    {"listtransactions", 1, ConvertParamTo<int64_t>},
    {"listtransactions", 2, ConvertParamTo<int64_t>},
    {"listaccounts", 0, ConvertParamTo<int64_t>},
    {"walletpassphrase", 1, ConvertParamTo<int64_t>},
    {"getblocktemplate", 0, ConvertParamTo<JSONObject>},
    {"listsinceblock", 1, ConvertParamTo<int64_t>},
    {"sendmany", 1, ConvertParamTo<JSONObject>},
    {"sendmany", 2, ConvertParamTo<int64_t>},
    {"addmultisigaddress", 0, ConvertParamTo<int64_t>},
    {"addmultisigaddress", 1, ConvertParamTo<JSONArray>},
    {"listunspent", 0, ConvertParamTo<int64_t>},
    {"listunspent", 1, ConvertParamTo<int64_t>},
    {"getrawtransaction", 1, ConvertParamTo<int64_t>},
    {"createrawtransaction", 0, ConvertParamTo<JSONArray>},
    {"createrawtransaction", 1, ConvertParamTo<JSONObject>},
    {"signrawtransaction", 1, ConvertParamTo<JSONArray>},
    {"signrawtransaction", 2, ConvertParamTo<JSONArray>},
};

}  // namespace

template <>
void ConvertParamTo<bool>(CJSONValue& value)
{
    value = CJSONValue(ParsedParam(value).GetBool());
}

template <>
void ConvertParamTo<int64_t>(CJSONValue& value)
{
    value = CJSONValue(ParsedParam(value).GetInt64());
}

template <>
void ConvertParamTo<double>(CJSONValue& value)
{
    value = CJSONValue(ParsedParam(value).GetReal());
}

template <>
void ConvertParamTo<JSONArray>(CJSONValue& value)
{
    value = CJSONValue(ParsedParam(value).GetArray());
}

template <>
void ConvertParamTo<JSONObject>(CJSONValue& value)
{
    value = CJSONValue(ParsedParam(value).GetObj());
}

// Works in two passes: every word first becomes a string value, then the matching rows replace
// values in place, so the order and number of parameters never change.
JSONArray ConvertRPCParams(const std::string& strMethod, const std::vector<std::string>& vParams)
{
    JSONArray params;
    for (const std::string& strParam : vParams)
        params.emplace_back(strParam);
    // The loop runs through the whole table because a method can match more than once. The size
    // test skips optional parameters that were not given: getbalance with one parameter has size
    // 1, which is not above position 1, so its row does nothing.
    for (const auto& row : vParamConversions)
        if (strMethod == row.pszMethod && params.size() > row.nPosition)
            row.pfnConvert(params[row.nPosition]);
    return params;
}

/** "-rpcport" as the decimal text of a TCP port; throws std::runtime_error for a value outside
 *  1..65535. */
static std::string RPCPortText()
{
    if (!HasArg("-rpcport")) return "12378";
    // Only a whole decimal number, as the server takes it: a service name, a value beyond 16
    // bits or one read up to its first non-digit would otherwise reach a port nobody meant.
    uint16_t nPort = 0;
    if (!ParsePortText(ReadStringArg("-rpcport", ""), nPort))
        throw std::runtime_error(
            FormatString(_("Invalid port for -rpcport=<port>: '%s' (use 1 to 65535)").c_str(),
                         ReadStringArg("-rpcport", "").c_str()));
    // Rebuilt from the checked number, so the connection uses exactly the value that passed the
    // range test.
    return std::to_string(nPort);
}

/** The server must present a certificate that leads to one of the system's trusted
 *  certificates or to one in "-rpcsslcertificatechainfile": the chain a self-signed server is
 *  given, read from the same data directory and configuration file, or named by the user. */
static void TrustServerCertificates(boost::asio::ssl::context& context)
{
    boost::system::error_code ec;
    // The error code keeps a failure here from throwing; ec is not looked at, and the certificate
    // file below can still supply the trust.
    context.set_default_verify_paths(ec);
    boost::filesystem::path pathCert = RPCCertificateChainPath();
    if (boost::filesystem::exists(pathCert)) {
        if (context.load_verify_file(pathCert.string(), ec))
            throw std::runtime_error(FormatString("cannot read the certificates in %s (%s)",
                                                  pathCert.string().c_str(), ec.message().c_str()));
        // A named certificate is trusted as it is, also when it is not self-signed.
        X509_VERIFY_PARAM_set_flags(SSL_CTX_get0_param(context.native_handle()), X509_V_FLAG_PARTIAL_CHAIN);
    } else if (HasArg("-rpcsslcertificatechainfile")) {
        // Only a file the user asked for has to exist. Without the option, a missing file at the
        // default path leaves the system's certificates as the sole source.
        throw std::runtime_error(FormatString("missing certificate file %s", pathCert.string().c_str()));
    }
    // Makes the handshake itself fail on a chain that does not verify; a client in OpenSSL's
    // no-verify mode would carry on.
    context.set_verify_mode(boost::asio::ssl::verify_peer);
}

/** The certificate must also be made out to the host the client connects to: its name, or
 *  its address when "-rpcconnect" is one. */
static void ExpectServerName(SSLStream& tlsStream, const std::string& strHost)
{
    // Borrowed from the stream's SSL object, which keeps ownership, so it must not be freed here.
    X509_VERIFY_PARAM* param = SSL_get0_param(tlsStream.native_handle());
    boost::system::error_code ec;
    // Used only as a test: the parsed address is dropped and ec tells whether the host is a
    // literal address or a name.
    boost::asio::ip::make_address(strHost, ec);
    if (!ec) {
        // An address is compared with the certificate's IP entries, not its names. The early
        // return also skips the server name extension, which does not admit literal addresses.
        X509_VERIFY_PARAM_set1_ip_asc(param, strHost.c_str());
        return;
    }
    // A wildcard in the certificate has to stand for a whole label; one that fills just part of a
    // label does not match.
    X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    X509_VERIFY_PARAM_set1_host(param, strHost.c_str(), strHost.size());
    // Tells the server which name is wanted, so that one serving several hosts can pick the
    // matching certificate.
    SSL_set_tlsext_host_name(tlsStream.native_handle(), strHost.c_str());
}

JSONObject SendRPCRequest(const std::string& strMethod, const JSONArray& params)
{
    std::string strUser = ReadStringArg("-rpcuser", "");
    std::string strPassword = ReadStringArg("-rpcpassword", "");
    // Refused only when both are empty; a user name or a password alone is sent as it is.
    if (strUser.empty() && strPassword.empty())
        throw std::runtime_error(
            FormatString(_("You must set rpcpassword=<password> in the configuration file:\n%s\n"
                           "If the file does not exist, create it with owner-readable-only file "
                           "permissions.")
                             .c_str(),
                         ConfigFilePath().string().c_str()));

    bool fUseTls = ReadBoolArg("-rpcssl", false);
    std::string strHost = ReadStringArg("-rpcconnect", "127.0.0.1");
    boost::asio::io_context io;
    // Despite its name this method negotiates the protocol version; the minimum set below is what
    // limits it to TLS 1.2 and later.
    boost::asio::ssl::context context(boost::asio::ssl::context::sslv23);
    context.set_options(boost::asio::ssl::context::no_sslv2);
    SSL_CTX_set_min_proto_version(context.native_handle(), TLS1_2_VERSION);
    // Has to run before the stream is built, because an SSL object copies the verify settings from
    // its context on creation and would miss later changes.
    if (fUseTls) TrustServerCertificates(context);
    SSLStream tlsStream(io, context);
    if (fUseTls) ExpectServerName(tlsStream, strHost);
    SSLIOStreamDevice device(tlsStream, io, fUseTls);
    SSLIOStream stream(device, RPC_STREAM_BUFFER_SIZE);
    if (!device.ConnectToServer(strHost, RPCPortText()))
        throw std::runtime_error("couldn't connect to server");
    if (fUseTls) {
        // The password goes only to a server that proved who it is.
        try {
            // On the stream's own copy of the device, which holds the pending flag it uses.
            stream->HandshakeAsClient();
        } catch (const boost::system::system_error&) {
            // Tells a rejected certificate, which gets its own message, from other handshake
            // failures, where the verify result is still X509_V_OK.
            long nVerify = SSL_get_verify_result(tlsStream.native_handle());
            if (nVerify != X509_V_OK)
                throw std::runtime_error(FormatString(
                    "server certificate verify failed: %s (%s; -rpcsslcertificatechainfile names a "
                    "certificate to trust)",
                    X509_verify_cert_error_string(nVerify), strHost.c_str()));
            // Any other failed handshake leaves the stream failed: no response is read.
        }
    }

    HTTPHeaderMap mapRequestHeaders;
    mapRequestHeaders["Authorization"] = "Basic " + ToBase64(strUser + ":" + strPassword);
    std::string strRequest = FormatJSONRPCRequest(strMethod, params, CJSONValue(1));
    // Without the flush the request could stay in the stream's buffer while the client waits for
    // an answer to it.
    stream << FormatHTTPPost(strRequest, mapRequestHeaders) << std::flush;

    HTTPHeaderMap mapHeaders;
    std::string strReply;
    int nStatus = ReadHTTPMessage(stream, mapHeaders, strReply);
    if (nStatus == 401) throw std::runtime_error("incorrect rpcuser or rpcpassword (authorization failed)");
    // 400, 404 and 500 carry JSON-RPC error replies, which are read on.
    if (nStatus > 400 && nStatus != 404 && nStatus != 500)
        throw std::runtime_error(FormatString("server returned HTTP error %d", nStatus));
    if (strReply.empty()) throw std::runtime_error("no response from server");

    CJSONValue valueReply;
    if (!ReadJSON(strReply, valueReply)) throw std::runtime_error("couldn't parse reply from server");
    // Refers into valueReply, a local, so the return must copy the object out. A reply that is no
    // object throws at this typed access.
    const JSONObject& reply = valueReply.GetObj();
    if (reply.empty()) throw std::runtime_error("expected reply to have result, error and id properties");
    return reply;
}

int RPCErrorExitStatus(int64_t nCode)
{
    // Negated as unsigned, since the most negative int64_t has no positive counterpart and
    // negating it as signed would overflow.
    uint64_t nAbsolute = nCode < 0 ? 0 - static_cast<uint64_t>(nCode) : static_cast<uint64_t>(nCode);
    // Code -5 gives 5, and -32601 gives 32601 & 0xff = 89. Code -256 leaves 0, which would look
    // like success and so becomes 87 below.
    int nStatus = static_cast<int>(nAbsolute & 0xff);
    if (nStatus == 0 && nAbsolute != 0) return RPC_CLIENT_FAILURE_EXIT;
    return nStatus;
}

int CommandLineRPC(int argc, char* argv[])
{
    std::string strPrint;
    int nRet = 0;
    try {
        // Stops at the first word that is no option, so a negative parameter after the method, as
        // in getnetworkhashps -1, is kept. Only the local argc and argv move.
        while (argc > 1 && (argv[1][0] == '-' || argv[1][0] == '/')) {
            argc--;
            argv++;
        }
        if (argc < 2) throw std::runtime_error("too few parameters");

        std::string strMethod = argv[1];
        std::vector<std::string> vParams(argv + 2, argv + argc);
        JSONArray params = ConvertRPCParams(strMethod, vParams);

        JSONObject reply = SendRPCRequest(strMethod, params);
        const CJSONValue& result = FindJSONValue(reply, "result");
        const CJSONValue& error = FindJSONValue(reply, "error");
        // The error is looked at before the result, so a reply that holds both counts as failed.
        if (!error.IsNull()) {
            strPrint = "error: " + WriteJSON(error);
            // If the error is no object, this throws and the handler below replaces both the text
            // already set and the status.
            nRet = RPCErrorExitStatus(FindJSONValue(error.GetObj(), "code").GetInt64());
        } else if (result.IsNull()) {
            strPrint.clear();
        } else if (result.Type() == JSON_STR) {
            strPrint = result.GetStr();
        } else {
            strPrint = WriteJSON(result, true);
        }
    } catch (const std::exception& e) {
        strPrint = std::string("error: ") + e.what();
        nRet = RPC_CLIENT_FAILURE_EXIT;
    } catch (...) {
        LogExceptionAndRethrow(nullptr, "CommandLineRPC()");
    }

    if (!strPrint.empty()) {
        // The stream follows the exit status, which keeps error text out of output that a script
        // captures.
        std::FILE* file = nRet == 0 ? stdout : stderr;
        std::fprintf(file, "%s\n", strPrint.c_str());
        std::fflush(file);
    }
    return nRet;
}
