#include "rpc/rpcclient.h"

#include <openssl/ssl.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ssl/context.hpp>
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
    if (value.Type() != JSON_STR) return value;
    CJSONValue valueParsed;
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

JSONArray ConvertRPCParams(const std::string& strMethod, const std::vector<std::string>& vParams)
{
    JSONArray params;
    for (const std::string& strParam : vParams)
        params.emplace_back(strParam);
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
    return std::to_string(nPort);
}

JSONObject SendRPCRequest(const std::string& strMethod, const JSONArray& params)
{
    std::string strUser = ReadStringArg("-rpcuser", "");
    std::string strPassword = ReadStringArg("-rpcpassword", "");
    if (strUser.empty() && strPassword.empty())
        throw std::runtime_error(
            FormatString(_("You must set rpcpassword=<password> in the configuration file:\n%s\n"
                           "If the file does not exist, create it with owner-readable-only file "
                           "permissions.")
                             .c_str(),
                         ConfigFilePath().string().c_str()));

    bool fUseTls = ReadBoolArg("-rpcssl", false);
    boost::asio::io_context io;
    boost::asio::ssl::context context(boost::asio::ssl::context::sslv23);
    context.set_options(boost::asio::ssl::context::no_sslv2);
    SSL_CTX_set_min_proto_version(context.native_handle(), TLS1_2_VERSION);
    SSLStream tlsStream(io, context);
    SSLIOStreamDevice device(tlsStream, io, fUseTls);
    SSLIOStream stream(device, RPC_STREAM_BUFFER_SIZE);
    if (!device.ConnectToServer(ReadStringArg("-rpcconnect", "127.0.0.1"), RPCPortText()))
        throw std::runtime_error("couldn't connect to server");

    HTTPHeaderMap mapRequestHeaders;
    mapRequestHeaders["Authorization"] = "Basic " + ToBase64(strUser + ":" + strPassword);
    std::string strRequest = FormatJSONRPCRequest(strMethod, params, CJSONValue(1));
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
    const JSONObject& reply = valueReply.GetObj();
    if (reply.empty()) throw std::runtime_error("expected reply to have result, error and id properties");
    return reply;
}

int RPCErrorExitStatus(int64_t nCode)
{
    uint64_t nAbsolute = nCode < 0 ? 0 - static_cast<uint64_t>(nCode) : static_cast<uint64_t>(nCode);
    int nStatus = static_cast<int>(nAbsolute & 0xff);
    if (nStatus == 0 && nAbsolute != 0) return RPC_CLIENT_FAILURE_EXIT;
    return nStatus;
}

int CommandLineRPC(int argc, char* argv[])
{
    std::string strPrint;
    int nRet = 0;
    try {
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
        if (!error.IsNull()) {
            strPrint = "error: " + WriteJSON(error);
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
        std::FILE* file = nRet == 0 ? stdout : stderr;
        std::fprintf(file, "%s\n", strPrint.c_str());
        std::fflush(file);
    }
    return nRet;
}
