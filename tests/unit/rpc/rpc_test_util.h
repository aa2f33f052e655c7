// Helpers of the JSON-RPC tests: an in-memory connection, request texts, reply splitting, and an
// in-process server on a loopback port.
#ifndef QUILLARET_TEST_RPC_TEST_UTIL_H
#define QUILLARET_TEST_RPC_TEST_UTIL_H

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <regex>
#include <sstream>
#include <streambuf>
#include <string>
#include <thread>
#include <vector>

#include "net/net.h"
#include "rpc/rpclistener.h"
#include "rpc/rpcprotocol.h"
#include "test_util.h"
#include "util/shutdown.h"
#include "util/textformat.h"

/** Input from a fixed text, output collected apart from it. */
class CPipeBuf : public std::streambuf
{
public:
    explicit CPipeBuf(const std::string& strInputIn) : strInput(strInputIn)
    {
        char* p = strInput.empty() ? nullptr : &strInput[0];
        setg(p, p, p + strInput.size());
    }
    std::string strOutput;
    /** Input bytes taken so far. */
    size_t Consumed() const { return static_cast<size_t>(gptr() - eback()); }

protected:
    int_type overflow(int_type c) override
    {
        if (!traits_type::eq_int_type(c, traits_type::eof()))
            strOutput.push_back(traits_type::to_char_type(c));
        return traits_type::not_eof(c);
    }
    std::streamsize xsputn(const char* s, std::streamsize n) override
    {
        strOutput.append(s, static_cast<size_t>(n));
        return n;
    }

private:
    std::string strInput;
};

/** A connection whose peer sent strInput and then closed its end. */
class CFakeConnection : public AcceptedConnection
{
public:
    explicit CFakeConnection(const std::string& strInput) : buf(strInput), stream(&buf) {}
    std::iostream& Stream() override { return stream; }
    std::string PeerAddressToString() override { return "192.0.2.7"; }
    void Close() override { fClosed = true; }

    CPipeBuf buf;
    std::iostream stream;
    bool fClosed = false;
};

/** A POST with Basic authorization of strUserPass (none when empty). */
inline std::string RPCPost(const std::string& strBody, const std::string& strUserPass,
                           const std::string& strVersion = "HTTP/1.1",
                           const std::string& strExtraHeaders = "")
{
    std::string str = "POST / " + strVersion + "\r\n";
    if (!strUserPass.empty()) str += "Authorization: Basic " + ToBase64(strUserPass) + "\r\n";
    return str + strExtraHeaders + "Content-Length: " + std::to_string(strBody.size()) + "\r\n\r\n" + strBody;
}

struct CHTTPReply
{
    int nStatus;
    HTTPHeaderMap mapHeaders;
    std::string strBody;
};

/** The replies in a text of replies written one after another. */
inline std::vector<CHTTPReply> SplitReplies(const std::string& strText)
{
    std::vector<CHTTPReply> vReplies;
    std::istringstream stream(strText);
    while (stream.peek() != std::char_traits<char>::eof()) {
        CHTTPReply reply;
        reply.nStatus = ReadHTTPMessage(stream, reply.mapHeaders, reply.strBody);
        vReplies.push_back(reply);
    }
    return vReplies;
}

/** Runs the listener in a thread of the test for the scope's life; stops it through the
 *  shut-down flag and waits until it and every connection thread have ended. */
class CTestRPCServer
{
public:
    explicit CTestRPCServer(const std::vector<std::string>& vArgs)
    {
        ParseTestArgs(vArgs);
        thread = std::thread([] { ThreadRPCServer(nullptr); });
    }
    ~CTestRPCServer() { Stop(); }

    void Stop()
    {
        if (!thread.joinable()) return;
        fShuttingDown = true;
        thread.join();
        auto tpEnd = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while ((vThreadRunCount[9] > 0 || nRPCConnectionsServed > 0) &&
               std::chrono::steady_clock::now() < tpEnd)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_EQ(vThreadRunCount[9], 0);
        EXPECT_EQ(nRPCConnectionsServed, 0);
        fShuttingDown = false;
        fShutdownRequested = false;
    }

private:
    std::thread thread;
};

/** A port for a test's own server: distinct per test so that tests may run side by side. */
inline std::string TestRPCPort(int nOffset)
{
    return std::to_string(24300 + nOffset);
}

#endif
