/*
 * Tests the command-line RPC client from the words it is given to the text and exit status it
 * leaves. RunClient puts the words into the process-wide options, captures both output streams and
 * calls CommandLineRPC in this process. At the other end there is a one-shot loopback server with
 * a canned reply, no listener at all, or the real server in plain and TLS form. The conversion of
 * parameters and the mapping of error codes to exit statuses are also tested directly, without a
 * connection. Since options are shared by the whole process, client runs follow one another and
 * each parses its own.
 */
#include "rpc/rpcclient.h"

#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/filesystem.hpp>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "rpc/rpcprotocol.h"
#include "rpc/rpcserver.h"
#include "rpc_test_util.h"
#include "util/datadir.h"
#include "util/shutdown.h"

namespace {

// Turns success and failure into one string, so a table row needs a single expected column: JSON
// text, or "error: " and the message. An exception that is not a runtime_error passes through and
// fails the test.
std::string ConversionOutcome(const std::string& strMethod, const std::vector<std::string>& vParams)
{
    try {
        return WriteJSON(CJSONValue(ConvertRPCParams(strMethod, vParams)));
    } catch (const std::runtime_error& e) {
        return std::string("error: ") + e.what();
    }
}

// What one run of the client leaves for a test to check.
struct CClientRun
{
    int nExit;
    std::string strOut;
    std::string strErr;
};

/** Runs the client as "quillaretd <vArgs...>" with the options parsed from the same words. */
CClientRun RunClient(const std::vector<std::string>& vArgs)
{
    // The options have to be in place before the client starts: on its own command line it skips
    // the leading ones and looks for the method.
    ParseTestArgs(vArgs);
    std::vector<std::string> vWords{"quillaretd"};
    vWords.insert(vWords.end(), vArgs.begin(), vArgs.end());
    // The pointers lead into the strings of vWords, so vWords must not grow or change until the
    // client has returned.
    std::vector<char*> vArgv;
    for (std::string& str : vWords)
        vArgv.push_back(&str[0]);
    // gtest allows one capture per stream at a time, so both are ended before this function
    // returns and the next run can begin its own.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    CClientRun run;
    run.nExit = CommandLineRPC(static_cast<int>(vArgv.size()), vArgv.data());
    run.strOut = testing::internal::GetCapturedStdout();
    run.strErr = testing::internal::GetCapturedStderr();
    return run;
}

/** Answers one connection on a loopback port with fixed bytes (or by closing at once when they
 *  are empty) and keeps the request it read. */
class CCannedServer
{
public:
    // The acceptor is bound and listening before the thread starts. A client may therefore connect
    // as soon as the constructor returns, even if accept has not been reached yet.
    CCannedServer(const std::string& strPort, const std::string& strReply)
        : acceptor(io, boost::asio::ip::tcp::endpoint(boost::asio::ip::address_v4::loopback(),
                                                      static_cast<unsigned short>(std::stoi(strPort))))
    {
        // The reply is captured by value because the caller may pass a temporary that is gone
        // before the thread uses it. strRequest and the acceptor are reached through this, so the
        // object must outlive the thread.
        thread = std::thread([this, strReply] {
            boost::asio::ip::tcp::socket socket(io);
            acceptor.accept(socket);
            boost::system::error_code ec;
            char buf[4096];
            // Reads until the request is complete, as one read may bring just a part of it. With
            // an empty reply nothing is read and the connection is closed straight away.
            while (!strReply.empty()) {
                size_t n = socket.read_some(boost::asio::buffer(buf), ec);
                if (ec) break;
                strRequest.append(buf, n);
                size_t nHeadEnd = strRequest.find("\r\n\r\n");
                if (nHeadEnd == std::string::npos) continue;
                size_t nLengthAt = strRequest.find("Content-Length: ");
                // 16 is the length of "Content-Length: ", and stoul stops at the line end after
                // the digits. A request without the header counts as having no body.
                size_t nLength =
                    nLengthAt == std::string::npos ? 0 : std::stoul(strRequest.substr(nLengthAt + 16));
                // The 4 is the blank line's "\r\n\r\n". With that at offset 100 and a length of
                // 50, the request is complete at 154 bytes. Waiting for the close instead would
                // hang, as the client is itself waiting for the reply.
                if (strRequest.size() >= nHeadEnd + 4 + nLength) break;
            }
            // Errors go to ec here and below: a client that has already hung up must not cause an
            // exception, which would end the whole process if it left the thread.
            if (!strReply.empty()) boost::asio::write(socket, boost::asio::buffer(strReply), ec);
            socket.shutdown(boost::asio::ip::tcp::socket::shutdown_both, ec);
        });
    }
    ~CCannedServer()
    {
        // A client that failed before connecting leaves the accept waiting: connect to end it.
        boost::system::error_code ec;
        boost::asio::io_context ioWake;
        boost::asio::ip::tcp::socket socketWake(ioWake);
        // If the thread has served its client but was not joined yet, this connection merely waits
        // in the listener's queue and goes away with it.
        if (!fJoined) socketWake.connect(acceptor.local_endpoint(), ec);
        // Destroying a std::thread that is still joinable ends the process, so the destructor has
        // to join.
        Join();
    }
    // May be called again, as the destructor does after a test has called it. It blocks until a
    // client has connected, so a test may call it directly just where the run is sure to connect.
    void Join()
    {
        if (thread.joinable()) thread.join();
        fJoined = true;
    }

    // Filled by the server thread; read it after Join, which makes the thread's writes visible.
    std::string strRequest;

private:
    // Members are destroyed in reverse order, so the context has to stand before the acceptor that
    // uses it.
    boost::asio::io_context io;
    boost::asio::ip::tcp::acceptor acceptor;
    std::thread thread;
    bool fJoined = false;
};

// The user and password the tests pass as options, joined by a colon as Basic authorization
// encodes them.
const char* const pszUserPass = "user:abcdefghijklmnopqrs";

}  // namespace

// Which words are converted depends on the method and the position: "6" becomes a number as the
// second parameter of getbalance, while "abc" before it stays a string. Converted words are parsed
// as JSON and then checked for type, which gives two different errors: "yes" does not parse as a
// bool, "1" parses but is an int. Amounts come out as reals with eight decimals.
TEST(RPCClientTest, ParameterConversionTable)
{
    const struct
    {
        const char* pszMethod;
        std::vector<std::string> vParams;
        const char* pszOutcome;
    } vCases[] = {
        {"getinfo", {}, "[]"},
        {"getnetworkhashps", {"10"}, "[10]"},
        {"getnetworkhashps", {"-1"}, "[-1]"},
        {"getnetworkhashps", {"ten"}, "error: Error parsing JSON:ten"},
        {"setgenerate", {"true", "2"}, "[true,2]"},
        {"setgenerate", {"yes"}, "error: Error parsing JSON:yes"},
        {"setgenerate", {"1"}, "error: value is type int, expected bool"},
        {"sendtoaddress", {"addr", "10"}, "[\"addr\",10.00000000]"},
        {"sendtoaddress", {"addr", "0.5", "comment"}, "[\"addr\",0.50000000,\"comment\"]"},
        {"settxfee", {"0.0001"}, "[0.00010000]"},
        {"setmininput", {"1e-4"}, "[0.00010000]"},
        {"getreceivedbyaddress", {"addr", "6"}, "[\"addr\",6]"},
        {"getreceivedbyaccount", {"acct", "6"}, "[\"acct\",6]"},
        {"listreceivedbyaddress", {"1", "true"}, "[1,true]"},
        {"listreceivedbyaccount", {"0", "false"}, "[0,false]"},
        {"getbalance", {"abc", "def"}, "error: Error parsing JSON:def"},
        {"getbalance", {"abc", "6"}, "[\"abc\",6]"},
        {"getblockhash", {"-1"}, "[-1]"},
        {"move", {"a", "b", "1"}, "[\"a\",\"b\",1.00000000]"},
        {"move", {"a", "b", "1", "6", "c"}, "[\"a\",\"b\",1.00000000,6,\"c\"]"},
        {"sendfrom", {"a", "addr", "2.5", "1"}, "[\"a\",\"addr\",2.50000000,1]"},
        {"listtransactions", {"*", "1.5"}, "error: value is type real, expected int"},
        {"listtransactions", {"*", "10", "20"}, "[\"*\",10,20]"},
        {"listaccounts", {"3"}, "[3]"},
        {"walletpassphrase", {"secret words", "60"}, "[\"secret words\",60]"},
        {"getblocktemplate", {"{\"mode\":\"template\"}"}, "[{\"mode\":\"template\"}]"},
        {"getblocktemplate", {"[]"}, "error: value is type array, expected obj"},
        {"listsinceblock", {"hash", "2"}, "[\"hash\",2]"},
        {"sendmany", {"", "{\"a\":1}", "6"}, "[\"\",{\"a\":1},6]"},
        {"addmultisigaddress", {"2", "[\"k1\",\"k2\"]"}, "[2,[\"k1\",\"k2\"]]"},
        {"addmultisigaddress", {"2", "k1"}, "error: Error parsing JSON:k1"},
        {"listunspent", {"1", "9999999"}, "[1,9999999]"},
        {"getrawtransaction", {"txid", "1"}, "[\"txid\",1]"},
        {"createrawtransaction", {"[]", "{}"}, "[[],{}]"},
        {"decoderawtransaction", {"00ff"}, "[\"00ff\"]"},
        {"signrawtransaction", {"hex", "[]", "[\"key\"]"}, "[\"hex\",[],[\"key\"]]"},
        {"signrawtransaction", {"hex", "[]", "null"}, "error: value is type null, expected array"},
        // Rows of one command apply from the lowest position up; the first failure ends it.
        {"setgenerate", {"x", "y"}, "error: Error parsing JSON:x"},
        // The method name is matched exactly.
        {"SetGenerate", {"true"}, "[\"true\"]"},
    };
    // The method name is added to a failure because many rows share the same outcome text.
    for (const auto& c : vCases)
        EXPECT_EQ(ConversionOutcome(c.pszMethod, c.vParams), c.pszOutcome) << c.pszMethod;

    // The typed conversions also take a value that is no string as it is.
    CJSONValue value(7);
    // A whole number parses as an int, so it has to be widened here: this is how "10" for
    // sendtoaddress becomes 10.00000000.
    ConvertParamTo<double>(value);
    EXPECT_EQ(value.Type(), JSON_REAL);
}

// A process status keeps eight bits, so the code's magnitude is taken modulo 256: 32601 - 127 *
// 256 = 89. A nonzero code that would leave 0, such as -256, gives 87 instead. INT64_MIN is here
// because its magnitude does not fit in an int64_t.
TEST(RPCClientTest, ExitStatusOfErrorCodes)
{
    const struct
    {
        int64_t nCode;
        int nStatus;
    } vCases[] = {
        {0, 0},       {-1, 1},         {-5, 5},       {-8, 8}, {-22, 22},
        {-32600, 88}, {-32601, 89},    {-32700, 188}, {5, 5},  {-256, 87},  // 0 would say success
        {-257, 1},    {INT64_MIN, 87},
    };
    for (const auto& c : vCases)
        EXPECT_EQ(RPCErrorExitStatus(c.nCode), c.nStatus) << c.nCode;
}

TEST(RPCClientTest, PrintsEachReplyForm)
{
    const std::string strPort = TestRPCPort(10);
    const std::vector<std::string> vOptions{"-rpcuser=user", "-rpcpassword=abcdefghijklmnopqrs",
                                            "-rpcport=" + strPort};
    // Rows pair a canned reply with what the client makes of it. A null or empty string result
    // prints nothing, strings lose their quotes, and objects are indented. Text goes to standard
    // output when the status is 0 and to standard error otherwise, which is why the error with
    // code 0 appears in strOut. Replies with status 400, 404 and 500 are still parsed for their
    // error object, while 401, 403 and 503 are reported by status alone. 87 marks failures with no
    // usable error code.
    const struct
    {
        int nStatus;
        std::string strBody;
        int nExit;
        std::string strOut;
        std::string strErr;
    } vCases[] = {
        {200, "{\"result\":null,\"error\":null,\"id\":1}\n", 0, "", ""},
        {200, "{\"result\":\"Qaddress\",\"error\":null,\"id\":1}\n", 0, "Qaddress\n", ""},
        {200, "{\"result\":\"\",\"error\":null,\"id\":1}\n", 0, "", ""},
        {200, "{\"result\":{\"a\":1,\"b\":[1.5,true]},\"error\":null,\"id\":1}\n", 0,
         "{\n    \"a\" : 1,\n    \"b\" : [\n        1.50000000,\n        true\n    ]\n}\n", ""},
        {200, "{\"result\":[],\"error\":null,\"id\":1}\n", 0, "[]\n", ""},
        {200, "{\"result\":42,\"error\":null,\"id\":1}\n", 0, "42\n", ""},
        {200, "{\"result\":0.5,\"error\":null,\"id\":1}\n", 0, "0.50000000\n", ""},
        {200, "{\"result\":false,\"error\":null,\"id\":1}\n", 0, "false\n", ""},
        {200, "{\"other\":1}", 0, "", ""},
        {500, "{\"result\":null,\"error\":{\"code\":-8,\"message\":\"Invalid parameter\"},\"id\":1}\n", 8, "",
         "error: {\"code\":-8,\"message\":\"Invalid parameter\"}\n"},
        {404, "{\"result\":null,\"error\":{\"code\":-32601,\"message\":\"Method not found\"},\"id\":1}\n", 89,
         "", "error: {\"code\":-32601,\"message\":\"Method not found\"}\n"},
        {400, "{\"result\":null,\"error\":{\"code\":-32600,\"message\":\"Missing method\"},\"id\":1}\n", 88,
         "", "error: {\"code\":-32600,\"message\":\"Missing method\"}\n"},
        {200, "{\"result\":null,\"error\":{\"code\":0,\"message\":\"m\"},\"id\":1}\n", 0,
         "error: {\"code\":0,\"message\":\"m\"}\n", ""},
        {200, "{\"error\":{\"message\":\"m\"}}", 87, "", "error: value is type null, expected int\n"},
        {200, "{\"error\":\"text\"}", 87, "", "error: value is type str, expected obj\n"},
        {401, "", 87, "", "error: incorrect rpcuser or rpcpassword (authorization failed)\n"},
        {403, "", 87, "", "error: server returned HTTP error 403\n"},
        {503, "{}", 87, "", "error: server returned HTTP error 503\n"},
        {200, "", 87, "", "error: no response from server\n"},
        {200, "not json", 87, "", "error: couldn't parse reply from server\n"},
        {200, "[1]", 87, "", "error: value is type array, expected obj\n"},
        {200, "{}", 87, "", "error: expected reply to have result, error and id properties\n"},
    };
    for (const auto& c : vCases) {
        // Made anew for each row on the same port. It leaves scope at the end of the pass, so the
        // listener is closed before the next one binds.
        CCannedServer server(strPort, FormatHTTPReply(c.nStatus, c.strBody, false));
        std::vector<std::string> vArgs = vOptions;
        vArgs.push_back("getinfo");
        CClientRun run = RunClient(vArgs);
        // The client connects in all of these rows, so the thread is sure to end. Joining here
        // also spares the destructor its wake-up connection.
        server.Join();
        EXPECT_EQ(run.nExit, c.nExit) << c.strBody;
        EXPECT_EQ(run.strOut, c.strOut) << c.strBody;
        EXPECT_EQ(run.strErr, c.strErr) << c.strBody;
    }
}

TEST(RPCClientTest, SendsTheExactRequest)
{
    const std::string strPort = TestRPCPort(11);
    CCannedServer server(strPort, FormatHTTPReply(200, "{\"result\":null,\"error\":null,\"id\":1}\n", false));
    // Leading options are skipped; after the method a word with a dash is a parameter.
    CClientRun run = RunClient({"-testnet", "-rpcuser=user", "-rpcpassword=abcdefghijklmnopqrs",
                                "-rpcport=" + strPort, "getblockhash", "-1", "-x"});
    // The request may be read just after this, when the server thread has finished writing it.
    server.Join();
    EXPECT_EQ(run.nExit, 0) << run.strErr;
    // The whole request is compared, so a change in header order, in the body's trailing newline
    // or in the stated length shows up. "-1" is sent as a number because getblockhash converts its
    // first parameter; "-x" has no conversion and stays a string.
    HTTPHeaderMap mapHeaders{{"Authorization", "Basic " + ToBase64(std::string(pszUserPass))}};
    EXPECT_EQ(server.strRequest,
              FormatHTTPPost("{\"method\":\"getblockhash\",\"params\":[-1,\"-x\"],\"id\":1}\n", mapHeaders));
}

TEST(RPCClientTest, FailuresBeforeAnyReply)
{
    const std::string strPort = TestRPCPort(12);
    const std::string strPassword = "-rpcpassword=abcdefghijklmnopqrs";
    // Nothing listens on the port.
    CClientRun run = RunClient({strPassword, "-rpcport=" + strPort, "getinfo"});
    EXPECT_EQ(run.nExit, 87);
    EXPECT_EQ(run.strErr, "error: couldn't connect to server\n");

    // No password is given this time. The test counts on ParseTestArgs dropping the one from the
    // run before, or the client would go on and fail to connect instead.
    run = RunClient({"-rpcport=" + strPort, "getinfo"});
    EXPECT_EQ(run.nExit, 87);
    EXPECT_EQ(run.strErr,
              "error: You must set rpcpassword=<password> in the configuration file:\n" +
                  ConfigFilePath().string() +
                  "\nIf the file does not exist, create it with owner-readable-only file permissions.\n");

    // Options alone name no method, and this is noticed before a connection is tried.
    run = RunClient({strPassword, "-rpcport=" + strPort});
    EXPECT_EQ(run.nExit, 87);
    EXPECT_EQ(run.strErr, "error: too few parameters\n");

    // Nothing listens on the port, yet the error is about the parameter: conversion comes before
    // the connection, so a bad word is reported even with no server running.
    run = RunClient({strPassword, "-rpcport=" + strPort, "listtransactions", "*", "1.5"});
    EXPECT_EQ(run.nExit, 87);
    EXPECT_EQ(run.strErr, "error: value is type real, expected int\n");

    {
        // A server that closes without a word.
        CCannedServer server(strPort, "");
        // The connection succeeds but brings no bytes, which has to read differently from a
        // refused one. The braces end the server, and with it its thread and port, before the
        // outcome is checked.
        run = RunClient({strPassword, "-rpcport=" + strPort, "getinfo"});
    }
    EXPECT_EQ(run.nExit, 87);
    EXPECT_EQ(run.strErr, "error: no response from server\n");
}

namespace {

/** A self-signed certificate and key made by the openssl program, in a scratch folder. */
class CTestCertificate
{
public:
    CTestCertificate()
    {
        // Each % becomes a random hex digit, so test processes running at the same time do not
        // share a folder.
        path = boost::filesystem::temp_directory_path() / boost::filesystem::unique_path("qrl-tls-%%%%-%%%%");
        boost::filesystem::create_directories(path);
        // -nodes leaves the key unencrypted, so loading it needs no passphrase. The address is
        // also given as subjectAltName, where a TLS client looks for the peer it connected to.
        std::string strCommand =
            "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 "
            "-subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 -keyout " +
            KeyPath() + " -out " + CertPath() + " >/dev/null 2>&1";
        // The result is kept in a flag because gtest's fatal assertions cannot be used in a
        // constructor; the test checks it before going on.
        fMade = std::system(strCommand.c_str()) == 0;
    }
    ~CTestCertificate()
    {
        boost::system::error_code ec;
        // The error code form does not throw for a file system error, which would end the process
        // if it left a destructor.
        boost::filesystem::remove_all(path, ec);
    }
    std::string CertPath() const { return (path / "server.cert").string(); }
    std::string KeyPath() const { return (path / "server.pem").string(); }

    boost::filesystem::path path;
    bool fMade = false;
};

}  // namespace

TEST(RPCClientTest, AgainstTheLiveServerPlainAndTLS)
{
    // Declared before the servers and so destroyed after them: the files exist for as long as the
    // TLS server runs.
    CTestCertificate certificate;
    ASSERT_TRUE(certificate.fMade) << "openssl req failed";
    // Both servers run at the same time, so they need separate ports.
    const std::string strPortPlain = TestRPCPort(13), strPortTls = TestRPCPort(14);
    const std::vector<std::string> vCredentials{"-rpcuser=user", "-rpcpassword=abcdefghijklmnopqrs"};
    const std::string strCert = "-rpcsslcertificatechainfile=" + certificate.CertPath();
    const std::string strKey = "-rpcsslprivatekeyfile=" + certificate.KeyPath();

    // The expected help text comes from the same command table the servers answer from, as they
    // run in this process. An added command therefore needs no change here.
    const struct
    {
        std::vector<std::string> vArgs;
        int nExit;
        std::string strOut;
        std::string strErr;
    } vCases[] = {
        {{"-rpcport=" + strPortPlain, "help"}, 0, rpcCommandTable.BuildHelpText("") + "\n", ""},
        {{"-rpcport=" + strPortPlain, "help", "stop"}, 0, "stop\nStop Quillaret server.\n", ""},
        {{"-rpcport=" + strPortPlain, "nosuchcommand"},
         89,
         "",
         "error: {\"code\":-32601,\"message\":\"Method not found\"}\n"},
        {{"-rpcport=" + strPortPlain, "help", "a", "b"},
         1,
         "",
         "error: {\"code\":-1,\"message\":\"help [command]\\nList commands, or get help for a command.\"}\n"},
        // The client trusts the certificate it is named, as the server serves it.
        {{"-rpcport=" + strPortTls, "-rpcssl", strCert, "help"},
         0,
         rpcCommandTable.BuildHelpText("") + "\n",
         ""},
        // Plain against TLS and TLS against plain: the handshake fails, nothing comes back.
        {{"-rpcport=" + strPortTls, "help"}, 87, "", "error: no response from server\n"},
        {{"-rpcport=" + strPortPlain, "-rpcssl", strCert, "help"},
         87,
         "",
         "error: no response from server\n"},
    };

    // A TLS client talking to the plain server sends a handshake that never ends a line: the
    // server gives up when the head is overdue.
    nRPCIdleTimeoutMs = 2000;
    // One listener at a time per process: each uses the process-wide options while it starts.
    CTestRPCServer serverPlain(
        {"-rpcuser=user", "-rpcpassword=abcdefghijklmnopqrs", "-rpcport=" + strPortPlain});
    // Gives the plain server time to take up its options before the next constructor replaces them
    // with those for TLS.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    CTestRPCServer serverTls({"-rpcuser=user", "-rpcpassword=abcdefghijklmnopqrs", "-rpcport=" + strPortTls,
                              "-rpcssl", strCert, strKey});
    // The same pause for the TLS server, since the client runs below parse options of their own.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));

    for (const auto& c : vCases) {
        // The shared credentials go first and the row's words after them, because the row ends
        // with the method and its parameters, and an option placed there would be sent as a
        // parameter.
        std::vector<std::string> vArgs = vCredentials;
        vArgs.insert(vArgs.end(), c.vArgs.begin(), c.vArgs.end());
        CClientRun run = RunClient(vArgs);
        EXPECT_EQ(run.nExit, c.nExit) << c.vArgs[0] << " " << c.vArgs[1];
        EXPECT_EQ(run.strOut, c.strOut) << c.vArgs[0] << " " << c.vArgs[1];
        EXPECT_EQ(run.strErr, c.strErr) << c.vArgs[0] << " " << c.vArgs[1];
    }

    // The refusal comes back through TLS, so this also shows that an HTTP error status is read
    // from the encrypted stream as it is from a plain one.
    CClientRun run = RunClient(
        {"-rpcuser=user", "-rpcpassword=wrong", "-rpcport=" + strPortTls, "-rpcssl", strCert, "help"});
    EXPECT_EQ(run.nExit, 87);
    EXPECT_EQ(run.strErr, "error: incorrect rpcuser or rpcpassword (authorization failed)\n");

    // Cleared first, so that finding it set afterwards proves the stop command did it. The flag is
    // visible here because the server runs in the test's own process.
    fShutdownRequested = false;
    // Stop comes last, as the rows above need the plain server to be answering.
    run =
        RunClient({"-rpcuser=user", "-rpcpassword=abcdefghijklmnopqrs", "-rpcport=" + strPortPlain, "stop"});
    EXPECT_EQ(run.nExit, 0);
    EXPECT_EQ(run.strOut, "Quillaret server has now stopped running!\n");
    EXPECT_TRUE(fShutdownRequested);
}
