// Cuts arbitrary received bytes into messages with ProcessMessages, fed in pieces whose sizes
// come from the input. Nothing may crash or throw out of the loop, and after every pass what
// is left must be either at most one header's worth of bytes or one incomplete message that
// starts with the message start. Every message handed on must have a valid command (printable,
// at most 12 characters; empty is valid), and no byte may be handed on twice.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "chain/main.h"
#include "net/net.h"
#include "net/protocol.h"
#include "util/options.h"

namespace {

size_t nHandledBytes = 0;

bool CheckingProcessMessage(CPeerNode* /*pfrom*/, std::string strCommand, CDataStream& vMsg)
{
    // An all-NUL command is valid (and empty).
    if (strCommand.size() > 12) abort();
    for (char c : strCommand)
        if (c < 32 || c > 126) abort();
    nHandledBytes += CMessageHeader::HEADER_SIZE + vMsg.size();
    // Reading past the payload must end in the stream failure the loop reports.
    if (!strCommand.empty() && strCommand[0] == 'r') {
        uint64_t n;
        while (true)
            vMsg >> n;
    }
    return strCommand.empty() || strCommand[0] != 'f';
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    ForceSetArg("-datadir", "/nonexistent/quillaret-fuzz");
    pProcessMessageHook = CheckingProcessMessage;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 4096 || size < 1) return 0;
    // The first byte sets the piece size in which the rest arrives (0: all at once).
    size_t nPiece = data[0];
    const char* pbegin = reinterpret_cast<const char*>(data + 1);
    const size_t nTotal = size - 1;
    if (nPiece == 0) nPiece = nTotal + 1;

    CPeerNode node(INVALID_SOCKET, CPeerAddress(CService("8.8.4.4", 12377)), "", true);
    nHandledBytes = 0;
    LOCK(node.cs_vRecv);
    for (size_t nPos = 0; nPos < nTotal || nPos == 0; nPos += nPiece) {
        size_t nLen = std::min(nPiece, nTotal - nPos);
        size_t nBefore = node.vRecv.size();
        node.vRecv.write(pbegin + nPos, nLen);
        if (!ProcessMessages(&node)) abort();
        if (node.vRecv.size() > nBefore + nLen) abort();

        const size_t nLeft = node.vRecv.size();
        if (nLeft > CMessageHeader::HEADER_SIZE) {
            const char* p = node.vRecv.data();
            if (std::memcmp(p, pchMessageStart, 4) != 0) abort();
            uint32_t nSize;
            std::memcpy(&nSize, p + CMessageHeader::MESSAGE_SIZE_OFFSET, 4);
            if (nLeft - CMessageHeader::HEADER_SIZE >= nSize) abort();
        }
        if (nTotal == 0) break;
    }
    if (nHandledBytes + node.vRecv.size() > nTotal) abort();
    return 0;
}
