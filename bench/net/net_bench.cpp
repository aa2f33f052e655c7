// Messages per second through the receive loop: finding the start, checking the header and the
// checksum, and cutting each payload into its own stream (its one copy). Filling the receive
// stream, which stands for the socket's receive, is left out of the timing.
#include "chain/main.h"
#include "crypto/hash.h"
#include "net/net.h"
#include "net/protocol.h"
#include "util/options.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

namespace {

bool NoOpProcessMessage(CPeerNode* /*pfrom*/, std::string /*strCommand*/, CDataStream& vMsg)
{
    benchmark::DoNotOptimize(vMsg.data());
    return true;
}

std::string BuildMessage(const char* pszCommand, size_t nPayload)
{
    std::string strPayload(nPayload, '\0');
    for (size_t i = 0; i < nPayload; i++)
        strPayload[i] = static_cast<char>(i * 31 + 7);
    CMessageHeader hdr(pszCommand, static_cast<unsigned int>(nPayload));
    hdr.nChecksum = CMessageHeader::PayloadChecksum(strPayload.data(), strPayload.data() + nPayload);
    CDataStream ss(SERTYPE_NETWORK, WIRE_PROTOCOL_VERSION);
    ss << hdr;
    return ss.str() + strPayload;
}

void RunFraming(benchmark::State& state, const char* pszCommand, size_t nPayload, int nPerPass)
{
    ForceSetArg("-datadir", "/nonexistent/quillaret-bench");
    pProcessMessageHook = NoOpProcessMessage;
    std::string strOne = BuildMessage(pszCommand, nPayload);
    std::string strPass;
    for (int i = 0; i < nPerPass; i++)
        strPass += strOne;
    CPeerNode node(INVALID_SOCKET, CPeerAddress(CService("8.8.4.4", 12377)), "", true);
    LOCK(node.cs_vRecv);
    for (auto _ : state) {
        state.PauseTiming();
        node.vRecv.write(strPass.data(), strPass.size());
        state.ResumeTiming();
        ProcessMessages(&node);
        if (!node.vRecv.empty()) state.SkipWithError("a message was not handled");
    }
    state.SetItemsProcessed(state.iterations() * nPerPass);
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(strPass.size()));
    pProcessMessageHook = nullptr;
}

}  // namespace

// A batch of 100 "inv" messages of one item each (count and a 36-byte item).
static void BM_ProcessMessagesInv(benchmark::State& state)
{
    RunFraming(state, "inv", 37, 100);
}
BENCHMARK(BM_ProcessMessagesInv);

// One "block" of 1 MB per pass: dominated by the checksum and the one payload copy.
static void BM_ProcessMessagesBlock1MB(benchmark::State& state)
{
    RunFraming(state, "block", 1000000, 1);
}
BENCHMARK(BM_ProcessMessagesBlock1MB);
