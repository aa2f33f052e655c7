// Feeds arbitrary text to the address and service parsers (numeric only: name lookups stay off,
// so no input reaches a name server) and arbitrary bytes to the CNetAddr / CService readers, and
// checks the round trips that must hold.
#include "net/netbase.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "util/serialize.h"

static void Require(bool fCondition)
{
    if (!fCondition) std::abort();
}

// Every query on an address, and its text read back as the same address.
static void ExerciseAddress(const CNetAddr& addr)
{
    addr.IsPubliclyRoutable();
    addr.GetNetworkType();
    addr.IsMulticast();
    addr.GetHash64();
    std::vector<unsigned char> vchGroup = addr.GetGroupBytes();
    Require(!vchGroup.empty() && vchGroup.size() <= 6);
    int nScore = addr.ReachabilityScoreFrom(nullptr);
    Require(nScore >= 0 && nScore <= 6);
    Require(addr.ReachabilityScoreFrom(&addr) >= 0);

    std::string strIP = addr.FormatIP();
    std::vector<CNetAddr> vIP;
    Require(ResolveHostNumeric(strIP, vIP, 1) && vIP.size() == 1 && vIP[0] == addr);
    CService serv(addr, 8333);
    CService servBack;
    Require(ResolveServiceNumeric(serv.FormatIPPort(), servBack, 1) && servBack == serv);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize)
{
    if (nSize > 4096) return 0;
    fAllowNameLookup = false;
    const std::string str(reinterpret_cast<const char*>(pData), nSize);

    int nPort = 12377;
    std::string strHost;
    SplitHostAndPort(str, nPort, strHost);
    Require(nPort >= 1 && nPort <= 65535);
    Require(strHost.size() <= str.size());

    std::vector<CNetAddr> vIP;
    if (ResolveHostNumeric(str, vIP, 4)) {
        Require(!vIP.empty() && vIP.size() <= 4);
        for (const CNetAddr& addr : vIP)
            ExerciseAddress(addr);
    }
    CService serv;
    if (ResolveServiceNumeric(str, serv, 8333)) ExerciseAddress(serv);
    CNetAddr addrSpecial;
    if (addrSpecial.SetSpecialName(str)) ExerciseAddress(addrSpecial);
    CNetAddr(str, false).IsValid();
    CService(str, 1, false).FormatIPPort();

    // The wire forms: any 16 or 18 bytes are an address or a service, and write back unchanged.
    std::vector<unsigned char> vch(pData, pData + nSize);
    CDataStream ss(vch, SERTYPE_NETWORK, WIRE_PROTOCOL_VERSION);
    try {
        while (!ss.empty()) {
            CService servRead;
            ss >> servRead;
            CDataStream ssOut(SERTYPE_NETWORK, WIRE_PROTOCOL_VERSION);
            ssOut << servRead;
            Require(ssOut.size() == 18);
            ExerciseAddress(servRead);
            CNetAddr addrRead;
            ss >> addrRead;
            Require(addrRead.FormatIP().size() > 0);
        }
    } catch (const CStreamFailure&) {
    }
    return 0;
}
