// Requests per second and latency percentiles of "help" on kept-alive connections to the
// in-process JSON-RPC server, with 1, 8 and 50 concurrent clients, over plain TCP and TLS.
// The server listens on loopback only; run the benchmarks inside a private network namespace
// (unshare -n sh -c 'ip link set lo up; build/bench/quillaret_bench --benchmark_filter=RPC').
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>
#include <boost/filesystem.hpp>
#include <chrono>
#include <cstdlib>
#include <istream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "rpc/rpclistener.h"
#include "rpc/rpcprotocol.h"
#include "util/options.h"
#include "util/shutdown.h"
#include "util/textformat.h"

namespace {

const char* const pszPortPlain = "24500";
const char* const pszPortTls = "24501";
const std::string strUserPass = "bench:abcdefghijklmnopqrstuvwxyz";

/** A plain and a TLS listener for the whole run, stopped when the program ends. */
class CBenchServers
{
public:
    CBenchServers()
    {
        pathDir =
            boost::filesystem::temp_directory_path() / boost::filesystem::unique_path("qrl-bench-%%%%-%%%%");
        boost::filesystem::create_directories(pathDir);
        std::string strCert = (pathDir / "server.cert").string(), strKey = (pathDir / "server.pem").string();
        std::string strCommand =
            "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 "
            "-subj /CN=127.0.0.1 -keyout " +
            strKey + " -out " + strCert + " >/dev/null 2>&1";
        fReady = std::system(strCommand.c_str()) == 0;
        Start({"-datadir=" + pathDir.string(), "-rpcuser=bench", "-rpcpassword=abcdefghijklmnopqrstuvwxyz",
               std::string("-rpcport=") + pszPortPlain});
        Start({"-datadir=" + pathDir.string(), "-rpcuser=bench", "-rpcpassword=abcdefghijklmnopqrstuvwxyz",
               std::string("-rpcport=") + pszPortTls, "-rpcssl", "-rpcsslcertificatechainfile=" + strCert,
               "-rpcsslprivatekeyfile=" + strKey});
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

    void Start(const std::vector<std::string>& vArgs)
    {
        std::vector<const char*> vArgv{"bench"};
        for (const std::string& str : vArgs)
            vArgv.push_back(str.c_str());
        ParseCommandLine(static_cast<int>(vArgv.size()), vArgv.data());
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

/** The client's POST with its authorization, asking to keep the connection open. */
std::string RequestWithAuthorization()
{
    std::string str = FormatHTTPPost("{\"method\":\"help\",\"params\":[],\"id\":1}\n",
                                     {{"Authorization", "Basic " + ToBase64(strUserPass)}});
    return str.replace(str.find("Connection: close"), 17, "Connection: keep-alive");
}

/** Sends the request and reads one whole reply; false when it is not a 200. */
template <typename Stream>
bool Exchange(Stream& stream, boost::asio::streambuf& buf, const std::string& strRequest)
{
    boost::asio::write(stream, boost::asio::buffer(strRequest));
    size_t nHead = boost::asio::read_until(stream, buf, "\r\n\r\n");
    std::string strHead(boost::asio::buffers_begin(buf.data()),
                        boost::asio::buffers_begin(buf.data()) + nHead);
    buf.consume(nHead);
    size_t nLengthAt = strHead.find("Content-Length: ");
    size_t nLength = nLengthAt == std::string::npos ? 0 : std::stoul(strHead.substr(nLengthAt + 16));
    if (buf.size() < nLength)
        boost::asio::read(stream, buf, boost::asio::transfer_exactly(nLength - buf.size()));
    buf.consume(nLength);
    return strHead.compare(0, 15, "HTTP/1.1 200 OK") == 0;
}

/** Latencies of every client thread of one benchmark run, summarised by the last to finish. */
struct CLatencies
{
    std::mutex mutex;
    std::vector<double> vMicros;
    int nFinished = 0;
};

template <typename Stream>
void RunClient(benchmark::State& state, Stream& stream)
{
    static CLatencies latencies;
    if (state.thread_index() == 0) {
        std::lock_guard<std::mutex> lock(latencies.mutex);
        latencies.vMicros.clear();
        latencies.nFinished = 0;
    }
    const std::string strRequest = RequestWithAuthorization();
    boost::asio::streambuf buf;
    std::vector<double> vMine;
    bool fAllOk = true;
    for (auto _ : state) {
        auto tpStart = std::chrono::steady_clock::now();
        fAllOk = Exchange(stream, buf, strRequest) && fAllOk;
        vMine.push_back(
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - tpStart).count());
    }
    if (!fAllOk) state.SkipWithError("a request was not answered with 200");
    state.counters["requests_per_s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    std::lock_guard<std::mutex> lock(latencies.mutex);
    latencies.vMicros.insert(latencies.vMicros.end(), vMine.begin(), vMine.end());
    if (++latencies.nFinished == state.threads()) {
        std::vector<double>& v = latencies.vMicros;
        std::sort(v.begin(), v.end());
        // Set by one thread only, so the per-thread sum is this value.
        state.counters["p50_us"] = v.empty() ? 0 : v[v.size() / 2];
        state.counters["p99_us"] = v.empty() ? 0 : v[std::min(v.size() - 1, v.size() * 99 / 100)];
    }
}

void BM_RPCHelpPlain(benchmark::State& state)
{
    if (!BenchServers().fReady) {
        state.SkipWithError("no certificate");
        return;
    }
    boost::asio::io_context io;
    boost::asio::ip::tcp::socket socket(io);
    boost::asio::ip::tcp::resolver resolver(io);
    boost::asio::connect(socket, resolver.resolve("127.0.0.1", pszPortPlain));
    socket.set_option(boost::asio::ip::tcp::no_delay(true));
    RunClient(state, socket);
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
    boost::asio::ip::tcp::resolver resolver(io);
    boost::asio::connect(stream.lowest_layer(), resolver.resolve("127.0.0.1", pszPortTls));
    stream.lowest_layer().set_option(boost::asio::ip::tcp::no_delay(true));
    stream.handshake(boost::asio::ssl::stream_base::client);
    RunClient(state, stream);
}
BENCHMARK(BM_RPCHelpTLS)->Threads(1)->Threads(8)->Threads(50)->UseRealTime()->MinTime(2.0);

}  // namespace
