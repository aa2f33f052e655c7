// Reads a transaction from arbitrary bytes. The only acceptable read failure is the stream
// failure exception. What reads back must write the same bytes (shorter only where a compact
// size was written longer than needed), SerializedSize must agree with the bytes written, and
// the checks, counts and text forms must run on whatever was read without crashing.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "chain/txdb.h"
#include "script/transaction.h"
#include "util/options.h"
#include "util/serialize.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // A data directory that does not exist: the failure lines of the checks go nowhere instead
    // of into a debug.log under the user's home.
    ForceSetArg("-datadir", "/nonexistent/quillaret-fuzz");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 4096) return 0;
    CDataStream ss(reinterpret_cast<const char*>(data), reinterpret_cast<const char*>(data) + size,
                   SERTYPE_NETWORK, WIRE_PROTOCOL_VERSION);
    CTransaction tx;
    try {
        ss >> tx;
    } catch (const std::ios_base::failure&) {
        return 0;
    }
    const size_t nConsumed = size - ss.size();

    CDataStream out(SERTYPE_NETWORK, WIRE_PROTOCOL_VERSION);
    out << tx;
    if (out.size() > nConsumed) abort();
    // Only an over-long compact size can make the output shorter; otherwise it is the input.
    if (out.size() == nConsumed && std::memcmp(out.data(), data, nConsumed) != 0) abort();
    if (SerializedSize(tx) != out.size()) abort();

    CDataStream again(out);
    CTransaction tx2;
    again >> tx2;
    if (!again.empty()) abort();
    CDataStream out2(SERTYPE_NETWORK, WIRE_PROTOCOL_VERSION);
    out2 << tx2;
    if (out2.str() != out.str() || tx2.GetHash() != tx.GetHash()) abort();

    tx.CheckTransaction();
    (void)tx.HasStandardForm();
    (void)tx.CountSigOps();
    (void)tx.IsFinalAt(1, 1);
    (void)tx.ToString();
    try {
        (void)tx.GetValueOut();
    } catch (const std::runtime_error&) {
    }

    // Let the transaction spend its own outputs, so the input tests run the fuzzed signature
    // scripts; a missing output is the documented runtime error.
    PrevTxMap mapInputs;
    for (const CTxIn& txin : tx.vin)
        mapInputs[txin.prevout.hash].second = tx;
    try {
        (void)tx.SumInputValues(mapInputs);
        (void)tx.CountScriptHashSigOps(mapInputs);
        (void)tx.HasStandardInputs(mapInputs);
    } catch (const std::runtime_error&) {
    }
    return 0;
}
