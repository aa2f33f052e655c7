// Reads arbitrary bytes as HTTP messages, one after another as a kept-open connection would,
// and checks what every reader promises: names lower-cased and trimmed, a connection value of
// "close" or "keep-alive" after a whole message, a body of exactly the declared length, lines
// within the bounds. The authorization test must never throw, and a reply built from the input
// must read back as what was written.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include "rpc/rpcprotocol.h"
#include "util/serialize.h"

namespace {

void Require(bool fCondition)
{
    if (!fCondition) std::abort();
}

bool IsTrimmedLowerCase(const std::string& str)
{
    for (char c : str)
        if (c >= 'A' && c <= 'Z') return false;
    return str.empty() ||
           (str.find_first_of(" \t\r\n\v\f") != 0 && str.find_last_of(" \t\r\n\v\f") != str.size() - 1);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    strRPCCredentials = "user:password";
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize)
{
    if (nSize > 65536) return 0;
    const std::string str(reinterpret_cast<const char*>(pData), nSize);

    std::istringstream stream(str);
    for (int i = 0; i < 4 && stream; i++) {
        HTTPHeaderMap mapHeaders;
        std::string strBody;
        int nProto = 0, nLength = 0;
        ReadHTTPHead(stream, mapHeaders, nProto, nLength);
        Require(nProto >= 0);
        for (const auto& header : mapHeaders)
            Require(IsTrimmedLowerCase(header.first) && header.first.size() <= MAX_HTTP_LINE_LENGTH);
        Require(mapHeaders.size() <= static_cast<size_t>(MAX_HTTP_HEADER_LINES));
        IsHTTPAuthorized(mapHeaders);
        if (ReadHTTPBody(stream, nLength, strBody)) {
            Require(strBody.size() == static_cast<size_t>(nLength) && nLength >= 0 &&
                    static_cast<unsigned int>(nLength) <= MAX_SIZE);
            SetHTTPConnectionHeader(mapHeaders, nProto);
            Require(mapHeaders["connection"] == "close" || mapHeaders["connection"] == "keep-alive");
        } else {
            Require(strBody.empty() && (nLength < 0 || static_cast<unsigned int>(nLength) > MAX_SIZE));
        }
    }

    // The whole input as a reply body and as a client's request body.
    for (bool fKeepAlive : {false, true}) {
        std::istringstream streamReply(FormatHTTPReply(200, str, fKeepAlive));
        HTTPHeaderMap mapHeaders;
        std::string strBody;
        Require(ReadHTTPMessage(streamReply, mapHeaders, strBody) == 200);
        Require(strBody == str && mapHeaders["connection"] == (fKeepAlive ? "keep-alive" : "close"));
    }
    std::istringstream streamPost(
        FormatHTTPPost(str, HTTPHeaderMap{{"Authorization", "Basic dXNlcjpwYXNzd29yZA=="}}));
    HTTPHeaderMap mapHeaders;
    std::string strBody;
    ReadHTTPMessage(streamPost, mapHeaders, strBody);
    Require(strBody == str && mapHeaders["connection"] == "close" && IsHTTPAuthorized(mapHeaders));
    return 0;
}
