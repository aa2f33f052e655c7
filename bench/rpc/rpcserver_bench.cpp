// Requests per second and latency percentiles on kept-alive connections to the in-process
// JSON-RPC server, with 1, 8 and 50 concurrent clients: "help" over plain TCP and TLS, and
// "getblockcount" and "getwork" over plain TCP on the getwork benchmarks' chain, so that the
// server does what a node's does per request (the method's log line, the safe-mode check,
// a handler under cs_main).
// The server listens on loopback only; run the benchmarks inside a private network namespace
// (unshare -n sh -c 'ip link set lo up; build/bench/quillaret_bench --benchmark_filter=RPC').
#include <benchmark/benchmark.h>

#include <atomic>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/filesystem.hpp>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "rpc/getwork_bench_chain.h"
#include "rpc/rpc_bench_util.h"
#include "rpc/rpclistener.h"
#include "rpc/rpcprotocol.h"
#include "util/debuglog.h"
#include "util/options.h"
#include "util/shutdown.h"
#include "util/textformat.h"

namespace {

const char* const pszPortPlain = "24500";
const char* const pszPortTls = "24501";
const std::string strUserPass = "bench:abcdefghijklmnopqrstuvwxyz";

/** A plain and a TLS listener for the whole run, serving the getwork benchmarks' chain (whose
 *  data directory holds the log), stopped when the program ends. */
class CBenchServers
{
public:
    CBenchServers()
    {
        GetworkBenchChain().SetPool(false);
        // As the daemon writes its log.
        SetDebugLogBuffered(true);
        pathDir =
            boost::filesystem::temp_directory_path() / boost::filesystem::unique_path("qrl-bench-%%%%-%%%%");
        boost::filesystem::create_directories(pathDir);
        std::string strCert = (pathDir / "server.cert").string(), strKey = (pathDir / "server.pem").string();
        std::string strCommand =
            "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 "
            "-subj /CN=127.0.0.1 -keyout " +
            strKey + " -out " + strCert + " >/dev/null 2>&1";
        fReady = std::system(strCommand.c_str()) == 0;
        ForceSetArg("-rpcuser", "bench");
        ForceSetArg("-rpcpassword", "abcdefghijklmnopqrstuvwxyz");
        Start({{"-rpcport", pszPortPlain}});
        Start({{"-rpcport", pszPortTls},
               {"-rpcssl", "1"},
               {"-rpcsslcertificatechainfile", strCert},
               {"-rpcsslprivatekeyfile", strKey}});
    }
    ~CBenchServers()
    {
        fShuttingDown = true;
        for (std::thread& thread : vThreads)
            thread.join();
        boost::system::error_code ec;
        boost::filesystem::remove_all(pathDir, ec);
    }

    bool fReady = false;

private:
    boost::filesystem::path pathDir;
    std::vector<std::thread> vThreads;

    // The chain's options stay: only the listener's own are set.
    void Start(const std::vector<std::pair<std::string, std::string>>& vOptions)
    {
        for (const auto& option : vOptions)
            ForceSetArg(option.first, option.second);
        vThreads.emplace_back([] { ThreadRPCServer(nullptr); });
        // The listener reads the options as it starts.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
};

CBenchServers& BenchServers()
{
    static CBenchServers servers;
    return servers;
}

const std::string strHelpRequest =
    KeepAliveRequest("{\"method\":\"help\",\"params\":[],\"id\":1}\n", strUserPass);

void RunPlainClient(benchmark::State& state, const std::string& strRequest)
{
    if (!BenchServers().fReady) {
        state.SkipWithError("no certificate");
        return;
    }
    boost::asio::io_context io;
    boost::asio::ip::tcp::socket socket(io);
    ConnectLoopback(socket, pszPortPlain);
    RunClient(state, socket, strRequest);
}

void BM_RPCHelpPlain(benchmark::State& state)
{
    RunPlainClient(state, strHelpRequest);
}
BENCHMARK(BM_RPCHelpPlain)->Threads(1)->Threads(8)->Threads(50)->UseRealTime()->MinTime(2.0);

void BM_RPCHelpTLS(benchmark::State& state)
{
    if (!BenchServers().fReady) {
        state.SkipWithError("no certificate");
        return;
    }
    boost::asio::io_context io;
    boost::asio::ssl::context context(boost::asio::ssl::context::tls_client);
    boost::asio::ssl::stream<boost::asio::ip::tcp::socket> stream(io, context);
    ConnectLoopback(stream.lowest_layer(), pszPortTls);
    stream.handshake(boost::asio::ssl::stream_base::client);
    RunClient(state, stream, strHelpRequest);
}
BENCHMARK(BM_RPCHelpTLS)->Threads(1)->Threads(8)->Threads(50)->UseRealTime()->MinTime(2.0);

/** The cheapest command: what a request costs the server besides its handler. */
void BM_RPCGetBlockCount(benchmark::State& state)
{
    static const std::string strRequest =
        KeepAliveRequest("{\"method\":\"getblockcount\",\"params\":[],\"id\":1}\n", strUserPass);
    RunPlainClient(state, strRequest);
}
BENCHMARK(BM_RPCGetBlockCount)->Threads(1)->Threads(8)->Threads(50)->UseRealTime()->MinTime(2.0);

/** A pool miner's poll for work on an empty pool (no log line: miners' polls are not logged). */
void BM_RPCGetwork(benchmark::State& state)
{
    static const std::string strRequest =
        KeepAliveRequest("{\"method\":\"getwork\",\"params\":[],\"id\":1}\n", strUserPass);
    RunPlainClient(state, strRequest);
}
BENCHMARK(BM_RPCGetwork)->Threads(1)->Threads(8)->Threads(50)->UseRealTime()->MinTime(2.0);

}  // namespace
