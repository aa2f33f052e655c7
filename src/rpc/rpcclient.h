// The command-line JSON-RPC client: turns command-line words into one call, sends it to a
// running node over HTTP or TLS with Basic authorization ("-rpcconnect", "-rpcport",
// "-rpcuser", "-rpcpassword", "-rpcssl"), prints the answer and gives the process exit status.
// The parameter conversion is shared with the desktop debug console.
// Threads: runs in its caller's thread and takes no lock; the options must already be parsed.
#ifndef QUILLARET_RPC_RPCCLIENT_H
#define QUILLARET_RPC_RPCCLIENT_H

#include <cstdint>
#include <string>
#include <vector>

#include "rpc/json.h"

/** The exit status of a failure that is not a JSON-RPC error of the node. */
static const int RPC_CLIENT_FAILURE_EXIT = 87;

/** The whole call: skips leading options, sends argv's first other word as the method with the
 *  rest as parameters, prints the result (a string bare, anything else as indented JSON, null
 *  not at all) on standard output or "error: ..." on standard error, and returns the exit
 *  status: 0 on success, RPCErrorExitStatus of the node's error code, 87 for every other
 *  failure. An exception that is no standard one is logged and passed on. */
int CommandLineRPC(int argc, char* argv[]);

/** The exit status for a JSON-RPC error code: its absolute value cut to the 8 bits a process
 *  status keeps, except that a non-zero code that would read as 0 (success) gives 87. */
int RPCErrorExitStatus(int64_t nCode);

/** Sends one request (id 1) and returns the reply object. Failures throw std::runtime_error
 *  with the text to show: no credentials, a "-rpcport" outside 1..65535, no connection, 401, another status
 * above 400 other than 404 and 500, an empty body, a body that is no JSON, an empty object, or the
 * typed-access error for a reply that is no object. */
JSONObject SendRPCRequest(const std::string& strMethod, const JSONArray& params);

/** The text parameters as JSON values: strings, except where the method's conversion table
 *  row asks for a boolean, integer, real, array or object, which is read from the text as
 *  JSON. Throws std::runtime_error "Error parsing JSON:<text>" or the typed-access error. */
JSONArray ConvertRPCParams(const std::string& strMethod, const std::vector<std::string>& vParams);

/** Replaces value by its reading as T (bool, int64_t, double, JSONArray or JSONObject); a string
 *  is parsed as JSON first. Throws as ConvertRPCParams. */
template <typename T>
void ConvertParamTo(CJSONValue& value);
template <>
void ConvertParamTo<bool>(CJSONValue& value);
template <>
void ConvertParamTo<int64_t>(CJSONValue& value);
template <>
void ConvertParamTo<double>(CJSONValue& value);
template <>
void ConvertParamTo<JSONArray>(CJSONValue& value);
template <>
void ConvertParamTo<JSONObject>(CJSONValue& value);

#endif
