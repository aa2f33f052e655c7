/*
 * Fills and checks message headers and translates inventory types to and from their command names.
 * A header copies pchMessageStart at construction, so one built before that value changes fails
 * IsValid afterwards. IsValid looks at the header alone: nChecksum starts at 0, and
 * PayloadChecksum gives the value to store or compare once the payload is known.
 */
#include "net/protocol.h"

#include <cstring>
#include <stdexcept>

#include "chain/main.h"
#include "crypto/hash.h"
#include "util/debuglog.h"
#include "util/textformat.h"

// The longest of these texts, "getheaders" and "checkorder", take 10 of the 12 bytes in the
// command field; a name over 12 would be cut by the header constructor.
const char* const NetMsgVersion = "version";
const char* const NetMsgVerack = "verack";
const char* const NetMsgAddr = "addr";
const char* const NetMsgInv = "inv";
const char* const NetMsgGetData = "getdata";
const char* const NetMsgGetBlocks = "getblocks";
const char* const NetMsgGetHeaders = "getheaders";
const char* const NetMsgTx = "tx";
const char* const NetMsgBlock = "block";
const char* const NetMsgHeaders = "headers";
const char* const NetMsgGetAddr = "getaddr";
const char* const NetMsgCheckOrder = "checkorder";
const char* const NetMsgReply = "reply";
const char* const NetMsgPing = "ping";
const char* const NetMsgPong = "pong";
const char* const NetMsgAlert = "alert";

// The size field starts at 4 + 12 = 16, the checksum at 16 + 4 = 20, and its 4 bytes end the
// header at 24.
static_assert(CMessageHeader::HEADER_SIZE == 24, "the message header is 24 bytes on the wire");
static_assert(CMessageHeader::CHECKSUM_OFFSET == 20, "the checksum field lies at byte 20");

CMessageHeader::CMessageHeader()
{
    std::memcpy(pchMessageStartHeader, pchMessageStart, sizeof(pchMessageStartHeader));
    std::memset(pchCommand, 0, sizeof(pchCommand));
    // IsValid meets the NUL at index 0, goes on to check the padding and returns false at this 1.
    pchCommand[1] = 1;
    nMessageSize = 0xffffffffu;
    nChecksum = 0;
}

CMessageHeader::CMessageHeader(const char* pszCommand, unsigned int nMessageSizeIn)
{
    std::memcpy(pchMessageStartHeader, pchMessageStart, sizeof(pchMessageStartHeader));
    std::memset(pchCommand, 0, sizeof(pchCommand));
    // A 12-character command fills the field and leaves no terminator, which is why GetCommand
    // bounds its scan in the same way.
    size_t nLen = strnlen(pszCommand, COMMAND_SIZE);
    std::memcpy(pchCommand, pszCommand, nLen);
    nMessageSize = nMessageSizeIn;
    nChecksum = 0;
}

std::string CMessageHeader::GetCommand() const
{
    return std::string(pchCommand, strnlen(pchCommand, COMMAND_SIZE));
}

bool CMessageHeader::IsValid() const
{
    if (std::memcmp(pchMessageStartHeader, pchMessageStart, sizeof(pchMessageStartHeader)) != 0) return false;

    for (const char* p1 = pchCommand; p1 < pchCommand + COMMAND_SIZE; p1++) {
        if (*p1 == 0) {
            // Moves the outer loop's own pointer, so the rest of the field is consumed here: "tx"
            // and ten NULs pass, while "t", NUL, "x" fails.
            for (; p1 < pchCommand + COMMAND_SIZE; p1++)
                if (*p1 != 0) return false;
        } else if (*p1 < ' ' || *p1 > 0x7E) {
            // Bytes from 0x80 up land here too, as negative values where char is signed and as
            // values above 0x7E where it is not.
            return false;
        }
    }

    if (nMessageSize > MAX_SIZE) {
        WriteDebugLog("CMessageHeader::IsValid() : (%s, %u bytes) nMessageSize > MAX_SIZE\n",
                      GetCommand().c_str(), nMessageSize);
        return false;
    }
    return true;
}

unsigned int CMessageHeader::PayloadChecksum(const char* pbegin, const char* pend)
{
    uint256 hash = DoubleSha256(pbegin, pend);
    unsigned int nChecksum;
    std::memcpy(&nChecksum, hash.begin(), sizeof(nChecksum));
    return nChecksum;
}

CInv::CInv(const std::string& strType, const uint256& hashIn) : hash(hashIn)
{
    if (strType == "tx")
        type = INV_TX;
    else if (strType == "block")
        type = INV_BLOCK;
    else
        throw std::out_of_range(
            FormatString("CInv::CInv(string, uint256) : unknown type '%s'", strType.c_str()));
}

const char* CInv::GetCommand() const
{
    if (type == INV_TX) return "tx";
    if (type == INV_BLOCK) return "block";
    throw std::out_of_range(FormatString("CInv::GetCommand() : type=%d unknown type", type));
}

std::string CInv::ToString() const
{
    return FormatString("%s %s", GetCommand(), hash.ToString().substr(0, 20).c_str());
}

void CInv::Print() const
{
    // ToString throws for an unknown type and nothing catches it here, so an item of unchecked
    // type needs HasKnownType first.
    WriteDebugLog("CInv(%s)\n", ToString().c_str());
}
