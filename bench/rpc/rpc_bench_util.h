// What the JSON-RPC benchmarks share: a client's kept-alive POST, one request-reply exchange on a
// connection, and the client loop that counts requests per second and latency percentiles.
#ifndef QUILLARET_BENCH_RPC_BENCH_UTIL_H
#define QUILLARET_BENCH_RPC_BENCH_UTIL_H

#include <benchmark/benchmark.h>

#include <algorithm>
#include <boost/asio/buffers_iterator.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "rpc/rpcprotocol.h"
#include "util/textformat.h"

/** The client's POST of strBody with Basic authorization of strUserPass, asking to keep the
 *  connection open. */
inline std::string KeepAliveRequest(const std::string& strBody, const std::string& strUserPass)
{
    std::string str = FormatHTTPPost(strBody, {{"Authorization", "Basic " + ToBase64(strUserPass)}});
    return str.replace(str.find("Connection: close"), 17, "Connection: keep-alive");
}

/** Connects the socket to the loopback port, without delaying small writes. */
template <typename Socket>
void ConnectLoopback(Socket& socket, const char* pszPort)
{
    boost::asio::ip::tcp::resolver resolver(socket.get_executor());
    boost::asio::connect(socket, resolver.resolve("127.0.0.1", pszPort));
    socket.set_option(boost::asio::ip::tcp::no_delay(true));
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

/** One client thread's loop: strRequest once per iteration on its own connection; reports
 *  requests_per_s, and p50_us and p99_us over all threads of the run. */
template <typename Stream>
void RunClient(benchmark::State& state, Stream& stream, const std::string& strRequest)
{
    static CLatencies latencies;
    if (state.thread_index() == 0) {
        std::lock_guard<std::mutex> lock(latencies.mutex);
        latencies.vMicros.clear();
        latencies.nFinished = 0;
    }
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

#endif
