// Parsing and writing a JSON-RPC reply of about 1 MB (a long transaction listing), with our
// value type and, in the same run, Boost.JSON's own value type for comparison.
#include <benchmark/benchmark.h>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>
#include <string>

#include "rpc/json.h"
#include "util/textformat.h"

namespace {

/** {"result":[...about 1 MB of listing entries...],"error":null,"id":1}, compact. */
const std::string& ListingReplyText()
{
    // Built on the first call and kept. Every benchmark calls this before its timing loop, so
    // making the text is never timed, and all of them work on the same bytes.
    static const std::string strText = [] {
        JSONArray vEntries;
        size_t nSize = 0;
        // nSize adds up each entry's compact length plus one for its comma, and the loop ends with
        // the entry that reaches 1048576. The wrapper around the array is not counted.
        for (int i = 0; nSize < (1 << 20); i++) {
            JSONObject entry;
            entry.emplace_back("account", "");
            entry.emplace_back("address", FormatString("Qh%032dxyzzyQ", i));
            entry.emplace_back("category", i % 3 == 0 ? "send" : "receive");
            // The sign follows the category: entry 0 is a send of -1.5, entry 1 a receive of
            // 1.50012345.
            entry.emplace_back("amount", (i % 3 == 0 ? -1 : 1) * (i * 0.00012345 + 1.5));
            entry.emplace_back("fee", i % 3 == 0 ? -0.0001 : 0.0);
            entry.emplace_back("confirmations", 100000 - i);
            entry.emplace_back("blockhash", FormatString("%064x", i * 7919));
            entry.emplace_back("blockindex", i % 250);
            // The product stays within int: an entry holds over 128 hash digits, so there are
            // fewer than 8192 entries, and 8192 * 104729 is about 858 million.
            entry.emplace_back("txid", FormatString("%064x", i * 104729));
            entry.emplace_back("time", 1700000000 + i * 45);
            // The quotes and the newline make the writer escape and the parser unescape in every
            // entry.
            entry.emplace_back("comment", FormatString("payment number %d, \"quoted\"\n", i));
            CJSONValue value(std::move(entry));
            // Must come before the push_back, which moves value away.
            nSize += WriteJSON(value).size() + 1;
            vEntries.push_back(std::move(value));
        }
        return "{\"result\":" + WriteJSON(CJSONValue(std::move(vEntries))) + ",\"error\":null,\"id\":1}";
    }();
    return strText;
}

void BM_JSONParse(benchmark::State& state)
{
    const std::string& strText = ListingReplyText();
    for (auto _ : state) {
        // Declared inside the loop, so building and freeing the tree are timed, as they are for
        // Boost's temporary below.
        CJSONValue value;
        benchmark::DoNotOptimize(ReadJSON(strText, value));
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(strText.size()));
}
BENCHMARK(BM_JSONParse)->Unit(benchmark::kMillisecond);

void BM_JSONParse_BoostValue(benchmark::State& state)
{
    const std::string& strText = ListingReplyText();
    for (auto _ : state)
        benchmark::DoNotOptimize(boost::json::parse(strText));
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(strText.size()));
}
BENCHMARK(BM_JSONParse_BoostValue)->Unit(benchmark::kMillisecond);

void BM_JSONWrite(benchmark::State& state)
{
    const std::string& strText = ListingReplyText();
    CJSONValue value;
    // Parsed once ahead of the loop, so that only writing is timed.
    ReadJSON(strText, value);
    for (auto _ : state)
        benchmark::DoNotOptimize(WriteJSON(value));
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(strText.size()));
}
BENCHMARK(BM_JSONWrite)->Unit(benchmark::kMillisecond);

void BM_JSONWritePretty(benchmark::State& state)
{
    const std::string& strText = ListingReplyText();
    CJSONValue value;
    ReadJSON(strText, value);
    for (auto _ : state)
        benchmark::DoNotOptimize(WriteJSON(value, true));
    // Counts the compact input, not the text written here, so the rate compares directly with
    // BM_JSONWrite.
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(strText.size()));
}
BENCHMARK(BM_JSONWritePretty)->Unit(benchmark::kMillisecond);

void BM_JSONWrite_BoostValue(benchmark::State& state)
{
    const std::string& strText = ListingReplyText();
    boost::json::value value = boost::json::parse(strText);
    for (auto _ : state)
        benchmark::DoNotOptimize(boost::json::serialize(value));
    // Again the shared text's size, whatever length Boost's own output has.
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(strText.size()));
}
BENCHMARK(BM_JSONWrite_BoostValue)->Unit(benchmark::kMillisecond);

}  // namespace
