// Feeds arbitrary bytes to the address manager's reader as the peers file holds them (message
// start, then the saved body; the checksum is what keeps real damage out, so it is skipped
// here), then drives the loaded tables with operations taken from the bytes that follow. The
// tables must stay consistent, every operation must end, and a save must read back unchanged.
#include "net/addrman.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "../../unit/addrman_check.h"
#include "util/serialize.h"
#include "util/textformat.h"
#include "util/timedata.h"

static void RequireAt(bool fCondition, int nLine)
{
    if (fCondition) return;
    std::fprintf(stderr, "addrman_fuzz: check at line %d failed\n", nLine);
    std::abort();
}
#define Require(f) RequireAt((f), __LINE__)

static std::vector<unsigned char> Body(const CAddrman& man)
{
    CDataStream ss(SERTYPE_DISK, CLIENT_VERSION_NUMBER);
    man.SerializeTo(ss);
    return ss.ToBytes();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize)
{
    if (nSize > 65536) return 0;
    const int64_t nNow = 1700000000;
    SetMockUnixTime(nNow);

    CDataStream ss(pData, pData + nSize, SERTYPE_DISK, CLIENT_VERSION_NUMBER);
    CAddrmanTestView man(nSize);
    try {
        unsigned char pchStart[4];
        ss.read(reinterpret_cast<char*>(pchStart), sizeof(pchStart));
        man.DeserializeFrom(ss, ss.GetType());
    } catch (const CStreamFailure&) {
    }
    Require(man.CheckConsistency().empty());

    // What the reader left over drives a few operations, 8 bytes each.
    std::vector<unsigned char> vchOps(ss.begin(), ss.end());
    for (size_t n = 0; n + 8 <= vchOps.size() && n < 8 * 200; n += 8) {
        const unsigned char* p = &vchOps[n];
        CNetAddr ip(FormatString("%u.%u.%u.%u", p[1], p[2], p[3], p[4]));
        CPeerAddress addr(CService(ip, static_cast<unsigned short>(p[5] << 8 | p[6])), p[7] & 0x0f);
        addr.nTime = static_cast<unsigned int>(nNow - (p[7] << 12));
        switch (p[0] % 6) {
            case 0:
                man.AddAddress(addr, CNetAddr(FormatString("150.%u.0.1", p[7])), p[7] & 1 ? 7200 : 0);
                break;
            case 1:
                man.MarkGood(addr, nNow);
                break;
            case 2:
                man.MarkAttempt(addr, nNow);
                break;
            case 3:
                man.MarkConnected(addr, nNow + 2000);
                break;
            case 4: {
                CPeerAddress addrPicked = man.PickAddress(p[7] % 100);
                Require(man.GetCount() == 0 || man.Find(addrPicked) != nullptr);
                break;
            }
            default: {
                std::vector<CPeerAddress> vSample = man.SampleAddresses();
                Require(static_cast<int>(vSample.size()) <= man.GetCount());
                break;
            }
        }
    }
    Require(man.CheckConsistency().empty());

    std::vector<unsigned char> vchBody = Body(man);
    CAddrmanTestView manBack(1);
    CDataStream ssBack(vchBody, SERTYPE_DISK, CLIENT_VERSION_NUMBER);
    manBack.DeserializeFrom(ssBack, SERTYPE_DISK);
    Require(ssBack.empty());
    Require(manBack.CheckConsistency().empty());
    Require(manBack.GetCount() == man.GetCount());
    Require(Body(manBack) == vchBody);
    return 0;
}
