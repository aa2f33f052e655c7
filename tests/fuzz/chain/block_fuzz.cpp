// Reads a block from arbitrary bytes. The only acceptable read failure is the stream failure
// exception. What reads back must write the same bytes (shorter only where a compact size was
// written longer than needed), SerializedSize must agree with them, a header-only read of the
// same bytes must give the same header, and the merkle tree, the checks and the log form must
// run on whatever was read without crashing. A block that passes the checks must really have
// the shape they promise, and a failed check never lowers the penalty score.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "chain/block.h"
#include "chain/main.h"
#include "util/options.h"
#include "util/serialize.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // A data directory that does not exist: the failure lines of the checks go nowhere instead
    // of into a debug.log under the user's home.
    ForceSetArg("-datadir", "/nonexistent/quillaret-fuzz");
    // Fuzzed headers rarely meet a real target; with the limit raised an easy nBits lets the
    // inputs reach the checks behind the proof of work.
    bnPowTargetLimit = CBigNum(1) << 256;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 4096) return 0;
    const char* pbegin = reinterpret_cast<const char*>(data);

    CDataStream ssHeader(pbegin, pbegin + size, SERTYPE_DISK | SERTYPE_HEADER_ONLY, CLIENT_VERSION_NUMBER);
    CBlock blockHeader;
    bool fHeader = true;
    try {
        ssHeader >> blockHeader;
    } catch (const std::ios_base::failure&) {
        fHeader = false;
    }

    CDataStream ss(pbegin, pbegin + size, SERTYPE_DISK, CLIENT_VERSION_NUMBER);
    CBlock block;
    try {
        ss >> block;
    } catch (const std::ios_base::failure&) {
        return 0;
    }
    const size_t nConsumed = size - ss.size();
    if (!fHeader || !blockHeader.vtx.empty() || blockHeader.GetHash() != block.GetHash()) abort();

    CDataStream out(SERTYPE_DISK, CLIENT_VERSION_NUMBER);
    out << block;
    if (out.size() > nConsumed) abort();
    if (out.size() == nConsumed && std::memcmp(out.data(), data, nConsumed) != 0) abort();
    if (SerializedSize(block) != out.size()) abort();

    CDataStream again(out);
    CBlock block2;
    again >> block2;
    if (!again.empty()) abort();
    CDataStream out2(SERTYPE_DISK, CLIENT_VERSION_NUMBER);
    out2 << block2;
    if (out2.str() != out.str() || block2.GetHash() != block.GetHash()) abort();

    uint256 hashRoot = block.FillMerkleTree();
    if (block.vtx.empty() && !hashRoot.IsNull()) abort();
    if (block.vtx.size() == 1 && hashRoot != block.vtx[0].GetHash()) abort();
    block.PrintToLog();
    if (block.CheckBlock()) {
        if (block.nMisbehaviorScore != 0) abort();
        if (block.vtx.empty() || SerializedSize(block) > 1000000 || !block.vtx[0].IsCoinbaseTx()) abort();
        for (size_t i = 1; i < block.vtx.size(); i++)
            if (block.vtx[i].IsCoinbaseTx()) abort();
        if (block.vMerkleTree.empty() || block.vMerkleTree.back() != block.hashMerkleRoot) abort();
    } else if (block.nMisbehaviorScore < 0) {
        abort();
    }
    return 0;
}
