/*
 * Represents network addresses as 16 bytes, classifies and formats them, resolves text into them,
 * and opens TCP connections directly or through SOCKS proxies. IPv4, Tor and I2P addresses are
 * told apart by fixed prefixes in those bytes, so the classification tests drive formatting,
 * grouping, scoring and proxy choice. Text passes through SplitHostAndPort and ResolveHostCore to
 * become addresses. ConnectToHostName resolves and then hands over to ConnectToService, which
 * picks a proxy by network type and runs ConnectWithTimeout followed, when proxied, by a SOCKS
 * handshake. Proxy settings are shared state guarded by cs_proxyTable and must be set before the
 * connections that should use them.
 */
#include "net/netbase.h"

#include <cassert>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "crypto/hash.h"
#include "util/debuglog.h"
#include "util/sync.h"
#include "util/textformat.h"

std::atomic<int> nConnectTimeoutMs{5000};
// ConnectToHostName reads this flag; the resolving functions take their own fAllowLookup argument
// and do not consult it.
std::atomic<bool> fAllowNameLookup{false};

namespace {

// IPv4 is stored in the IPv6-mapped form ::ffff:a.b.c.d, with the four address bytes at offset 12.
// An address that arrives as a mapped in6_addr is therefore identical to one built from an
// in_addr.
const unsigned char pchIPv4Mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
// Both special prefixes begin with 0xfd and so lie inside the unique-local range fc00::/7.
// IsPubliclyRoutable has to exempt them for that reason.
const unsigned char pchOnionPrefix[6] = {0xfd, 0x87, 0xd8, 0x7e, 0xeb, 0x43};
const unsigned char pchI2PPrefix[6] = {0xfd, 0x60, 0xdb, 0x4d, 0xdd, 0xb5};

// A SOCKS version of 0 marks the setting as unset, whatever addrProxy holds.
struct CProxySetting
{
    CService addrProxy;
    int nSocksVersion = 0;
};

// Entry NET_NOT_ROUTABLE is never set, so unroutable destinations are always reached directly.
CRecursiveLock cs_proxyTable;
// Indexed by NetworkType; reads and writes hold cs_proxyTable so that an address is never seen
// with another setting's version.
CProxySetting networkProxyTable[NET_MAX];
// SetNameLookupProxy admits just version 5 or 0 here, which lets ConnectToHostName go straight to
// Socks5Connect without checking the version.
CProxySetting nameLookupProxy;

// Copies the entry out under the lock, so the caller can spend seconds connecting without holding
// it. settingOut is untouched when the result is false.
bool GetProxySetting(NetworkType net, CProxySetting& settingOut)
{
    assert(net >= 0 && net < NET_MAX);
    // Repeats the assertion as a real test, because assert disappears when NDEBUG is defined and a
    // bad index would then read outside the table.
    if (net < 0 || net >= NET_MAX) return false;
    LOCK(cs_proxyTable);
    if (networkProxyTable[net].nSocksVersion == 0) return false;
    settingOut = networkProxyTable[net];
    return true;
}

bool GetNameLookupProxySetting(CProxySetting& settingOut)
{
    LOCK(cs_proxyTable);
    if (nameLookupProxy.nSocksVersion == 0) return false;
    settingOut = nameLookupProxy;
    return true;
}

// The extended network kind of the reachability score: 5 for no address, 6 for Teredo.
const int EXT_NET_NONE = 5;
const int EXT_NET_TEREDO = 6;

// Teredo is tested before the network type because GetNetworkType would report a routable Teredo
// address as plain NET_IPV6.
int GetExtendedNetwork(const CNetAddr* paddr)
{
    if (paddr == nullptr) return EXT_NET_NONE;
    if (paddr->IsTeredo()) return EXT_NET_TEREDO;
    return paddr->GetNetworkType();
}

// The numeric order is the ranking returned by ReachabilityScoreFrom, so moving or inserting an
// entry changes how scores compare.
enum {
    REACH_UNREACHABLE = 0,
    REACH_DEFAULT,
    REACH_TEREDO,
    REACH_IPV6_WEAK,
    REACH_IPV4,
    REACH_IPV6_STRONG,
    REACH_PRIVATE,
};

}  // namespace

// Matching ignores case; an unknown or empty name yields NET_NOT_ROUTABLE rather than an error.
NetworkType NetworkFromName(const std::string& strName)
{
    std::string str = strName;
    // The cast to unsigned char is required: std::tolower is undefined for negative values other
    // than EOF, which a plain char above 0x7f can give.
    for (char& c : str)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (str == "ipv4") return NET_IPV4;
    if (str == "ipv6") return NET_IPV6;
    if (str == "tor") return NET_TOR;
    if (str == "i2p") return NET_I2P;
    return NET_NOT_ROUTABLE;
}

// ---------------------------------------------------------------------------------------------
// CNetAddr
// ---------------------------------------------------------------------------------------------

CNetAddr::CNetAddr(const struct in_addr& ipv4Addr)
{
    std::memcpy(ip, pchIPv4Mapped, 12);
    std::memcpy(ip + 12, &ipv4Addr, 4);
}

CNetAddr::CNetAddr(const struct in6_addr& ipv6Addr)
{
    std::memcpy(ip, &ipv6Addr, 16);
}

// pszIp must not be null, since it is turned into a std::string first.
CNetAddr::CNetAddr(const char* pszIp, bool fAllowLookup) : CNetAddr(std::string(pszIp), fAllowLookup) {}

CNetAddr::CNetAddr(const std::string& strIp, bool fAllowLookup)
{
    // Zeroing first means that a failed resolution leaves the all-zero address, which IsValid
    // rejects. Callers detect failure that way, as a constructor returns nothing.
    Reset();
    std::vector<CNetAddr> vIP;
    if (ResolveHost(strIp, vIP, 1, fAllowLookup) && !vIP.empty()) *this = vIP[0];
}

void CNetAddr::Reset()
{
    std::memset(ip, 0, sizeof(ip));
}

// Packs a Tor or I2P name into the 16 bytes as a 6-byte prefix plus 10 decoded bytes. The suffix
// comparison is case-sensitive, and ip is left unchanged when the name is refused.
bool CNetAddr::SetSpecialName(const std::string& strName)
{
    const unsigned char* pchPrefix = nullptr;
    std::string strBase32;
    if (strName.size() > 6 && strName.compare(strName.size() - 6, 6, ".onion") == 0) {
        pchPrefix = pchOnionPrefix;
        strBase32 = strName.substr(0, strName.size() - 6);
    } else if (strName.size() > 11 && strName.compare(strName.size() - 11, 11, ".oc.b32.i2p") == 0) {
        pchPrefix = pchI2PPrefix;
        strBase32 = strName.substr(0, strName.size() - 11);
    } else {
        return false;
    }
    std::string strBytes = FromBase32(strBase32);
    // Ten bytes are 80 bits, which is 16 base32 characters at 5 bits each. Any other decoded
    // length would not fill the space behind the prefix exactly.
    if (strBytes.size() != 10) return false;
    std::memcpy(ip, pchPrefix, 6);
    std::memcpy(ip + 6, strBytes.data(), 10);
    return true;
}

bool CNetAddr::IsIPv4() const
{
    return std::memcmp(ip, pchIPv4Mapped, sizeof(pchIPv4Mapped)) == 0;
}

// Defined by exclusion, so the all-zero address and tunnel forms such as 6to4 and Teredo count as
// IPv6 too.
bool CNetAddr::IsIPv6() const
{
    return !IsIPv4() && !IsTor() && !IsI2P();
}

bool CNetAddr::IsPrivateIPv4() const
{
    return IsIPv4() && (ip[12] == 10 || (ip[12] == 192 && ip[13] == 168) ||
                        (ip[12] == 172 && ip[13] >= 16 && ip[13] <= 31));
}

bool CNetAddr::IsLinkLocalIPv4() const
{
    return IsIPv4() && ip[12] == 169 && ip[13] == 254;
}

bool CNetAddr::IsDocumentationIPv6() const
{
    return ip[0] == 0x20 && ip[1] == 0x01 && ip[2] == 0x0d && ip[3] == 0xb8;
}

bool CNetAddr::Is6to4() const
{
    return ip[0] == 0x20 && ip[1] == 0x02;
}

bool CNetAddr::IsNat64() const
{
    static const unsigned char pchNat64[12] = {0, 0x64, 0xff, 0x9b, 0, 0, 0, 0, 0, 0, 0, 0};
    return std::memcmp(ip, pchNat64, sizeof(pchNat64)) == 0;
}

bool CNetAddr::IsTeredo() const
{
    return ip[0] == 0x20 && ip[1] == 0x01 && ip[2] == 0 && ip[3] == 0;
}

bool CNetAddr::IsLinkLocalIPv6() const
{
    static const unsigned char pchLinkLocal[8] = {0xfe, 0x80, 0, 0, 0, 0, 0, 0};
    return std::memcmp(ip, pchLinkLocal, sizeof(pchLinkLocal)) == 0;
}

bool CNetAddr::IsUniqueLocal() const
{
    // Masking the lowest bit accepts both 0xfc and 0xfd as first byte, which also matches the Tor
    // and I2P prefixes.
    return (ip[0] & 0xfe) == 0xfc;
}

bool CNetAddr::IsIPv4Translated() const
{
    static const unsigned char pchTranslated[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 0, 0};
    return std::memcmp(ip, pchTranslated, sizeof(pchTranslated)) == 0;
}

bool CNetAddr::IsOrchid() const
{
    // The mask keeps the upper four bits of the fourth byte, giving a 28-bit prefix: 2001:10:: to
    // 2001:1f:: match, while Teredo's 2001:0:: does not.
    return ip[0] == 0x20 && ip[1] == 0x01 && ip[2] == 0x00 && (ip[3] & 0xf0) == 0x10;
}

bool CNetAddr::IsTor() const
{
    return std::memcmp(ip, pchOnionPrefix, sizeof(pchOnionPrefix)) == 0;
}

bool CNetAddr::IsI2P() const
{
    return std::memcmp(ip, pchI2PPrefix, sizeof(pchI2PPrefix)) == 0;
}

bool CNetAddr::IsLocal() const
{
    if (IsIPv4() && (ip[12] == 127 || ip[12] == 0)) return true;
    static const unsigned char pchLoopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    return std::memcmp(ip, pchLoopback, 16) == 0;
}

bool CNetAddr::IsMulticast() const
{
    // For IPv4 the mask selects first bytes 224 to 239. The 0xff test cannot catch an IPv4
    // address, whose first stored byte is 0.
    return (IsIPv4() && (ip[12] & 0xf0) == 0xe0) || ip[0] == 0xff;
}

bool CNetAddr::IsValid() const
{
    // Very old peers sent IPv4-mapped addresses shifted by three bytes.
    static const unsigned char pchShiftedMapped[9] = {0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    if (std::memcmp(ip, pchShiftedMapped, sizeof(pchShiftedMapped)) == 0) return false;

    static const unsigned char pchZero[16] = {};
    if (std::memcmp(ip, pchZero, 16) == 0) return false;

    if (IsDocumentationIPv6()) return false;

    if (IsIPv4()) {
        uint32_t nAddr;
        std::memcpy(&nAddr, ip + 12, 4);
        if (nAddr == 0 || nAddr == 0xffffffffu) return false;
    }
    return true;
}

bool CNetAddr::IsPubliclyRoutable() const
{
    // Multicast addresses name groups of listeners, never one node a peer could connect to.
    return IsValid() &&
           !(IsPrivateIPv4() || IsLinkLocalIPv4() || IsLinkLocalIPv6() ||
             (IsUniqueLocal() && !IsTor() && !IsI2P()) || IsOrchid() || IsLocal() || IsMulticast());
}

NetworkType CNetAddr::GetNetworkType() const
{
    if (!IsPubliclyRoutable()) return NET_NOT_ROUTABLE;
    if (IsIPv4()) return NET_IPV4;
    if (IsTor()) return NET_TOR;
    if (IsI2P()) return NET_I2P;
    return NET_IPV6;
}

// Copies the bytes in network order, as in_addr expects; pipv4Addr is not written when the address
// is not IPv4.
bool CNetAddr::GetIPv4(struct in_addr* pipv4Addr) const
{
    if (!IsIPv4()) return false;
    std::memcpy(pipv4Addr, ip + 12, 4);
    return true;
}

// Succeeds for every address, handing out the raw 16 bytes even for IPv4, Tor and I2P. Callers
// that need a true IPv6 address must test IsIPv6 first, as ToSockAddr does.
bool CNetAddr::GetIPv6(struct in6_addr* pipv6Addr) const
{
    std::memcpy(pipv6Addr, ip, 16);
    return true;
}

uint64_t CNetAddr::GetHash64() const
{
    uint256 hash = DoubleSha256(ip, ip + 16);
    uint64_t nRet;
    std::memcpy(&nRet, hash.begin(), 8);  // the host is little-endian (serialize.h checks)
    return nRet;
}

std::string CNetAddr::FormatIP() const
{
    // Tor and I2P must be handled before the socket route, because ToSockAddr refuses them and the
    // fallback would print their bytes as an IPv6 address.
    if (IsTor()) return ToBase32(ip + 6, 10) + ".onion";
    if (IsI2P()) return ToBase32(ip + 6, 10) + ".oc.b32.i2p";

    // The port is a dummy: getnameinfo is asked for the host part alone.
    CService serv(*this, 0);
    struct sockaddr_storage sockaddr;
    socklen_t nLen = sizeof(sockaddr);
    if (serv.ToSockAddr(reinterpret_cast<struct sockaddr*>(&sockaddr), &nLen)) {
        char name[1025] = "";
        // NI_NUMERICHOST keeps this from turning into a reverse name lookup. If the call fails,
        // the address is formatted by hand below, without shortening runs of zeros.
        if (getnameinfo(reinterpret_cast<const struct sockaddr*>(&sockaddr), nLen, name, sizeof(name),
                        nullptr, 0, NI_NUMERICHOST) == 0)
            return std::string(name);
    }
    if (IsIPv4()) return FormatString("%u.%u.%u.%u", ip[12], ip[13], ip[14], ip[15]);
    return FormatString("%x:%x:%x:%x:%x:%x:%x:%x", ip[0] << 8 | ip[1], ip[2] << 8 | ip[3], ip[4] << 8 | ip[5],
                        ip[6] << 8 | ip[7], ip[8] << 8 | ip[9], ip[10] << 8 | ip[11], ip[12] << 8 | ip[13],
                        ip[14] << 8 | ip[15]);
}

void CNetAddr::Print() const
{
    WriteDebugLog("CNetAddr(%s)\n", ToString().c_str());
}

std::vector<unsigned char> CNetAddr::GetGroupBytes() const
{
    std::vector<unsigned char> vchRet;
    int nClass = 2;
    int nStartByte = 0;
    int nBits = 16;

    if (!IsPubliclyRoutable()) {
        // Every unroutable address, local ones included, falls into one group.
        nClass = 0;
        nBits = 0;
    } else if (IsIPv4() || IsIPv4Translated() || IsNat64()) {
        // These forms carry the IPv4 address in their last four bytes, so they land in the same
        // group as that IPv4 address itself instead of gaining groups of their own.
        nClass = 1;
        nStartByte = 12;
    } else if (Is6to4()) {
        nClass = 1;
        nStartByte = 2;
    } else if (IsTeredo()) {
        // The embedded IPv4 address is stored inverted.
        vchRet.push_back(1);
        vchRet.push_back(static_cast<unsigned char>(ip[12] ^ 0xff));
        vchRet.push_back(static_cast<unsigned char>(ip[13] ^ 0xff));
        return vchRet;
    } else if (IsTor()) {
        nClass = 3;
        // Skips the fixed prefix, which is the same for the whole network. Four bits of the
        // decoded name then leave 16 possible groups for Tor, and likewise for I2P below.
        nStartByte = 6;
        nBits = 4;
    } else if (IsI2P()) {
        nClass = 4;
        nStartByte = 6;
        nBits = 4;
    } else if (ip[0] == 0x20 && ip[1] == 0x11 && ip[2] == 0x04 && ip[3] == 0x70) {
        nBits = 36;
    } else {
        nBits = 32;
    }

    // The class byte keeps networks apart even when the bytes that follow it are equal.
    vchRet.push_back(static_cast<unsigned char>(nClass));
    int nByte = nStartByte;
    while (nBits >= 8) {
        vchRet.push_back(ip[nByte]);
        nByte++;
        nBits -= 8;
    }
    // Bits beyond the group length are set to 1 so that they cannot split a group. With 4 bits
    // left the mask is 0x0f, so a byte 0xa7 becomes 0xaf, as does every byte from 0xa0 to 0xaf.
    if (nBits > 0) vchRet.push_back(static_cast<unsigned char>(ip[nByte] | ((1 << (8 - nBits)) - 1)));
    return vchRet;
}

// Rates how well this address can be reached from the partner; a higher value is better.
// paddrPartner may be null, which takes the default branch together with unroutable partners.
int CNetAddr::ReachabilityScoreFrom(const CNetAddr* paddrPartner) const
{
    if (!IsPubliclyRoutable()) return REACH_UNREACHABLE;

    int nOurs = GetExtendedNetwork(this);
    int nTheirs = GetExtendedNetwork(paddrPartner);
    // GetExtendedNetwork reports these tunnel forms as NET_IPV6, so this separate flag is what
    // ranks them below native IPv6 for an IPv6 partner.
    bool fTunnelled = Is6to4() || IsNat64() || IsIPv4Translated();

    switch (nTheirs) {
        case NET_IPV4:
            // For an IPv4 partner, IPv6, Teredo, Tor and I2P addresses of ours all get the same
            // default score.
            return nOurs == NET_IPV4 ? REACH_IPV4 : REACH_DEFAULT;
        case NET_IPV6:
            switch (nOurs) {
                case NET_IPV4:
                    return REACH_IPV4;
                case NET_IPV6:
                    return fTunnelled ? REACH_IPV6_WEAK : REACH_IPV6_STRONG;
                case EXT_NET_TEREDO:
                    return REACH_TEREDO;
                default:
                    return REACH_DEFAULT;
            }
        case NET_TOR:
            switch (nOurs) {
                case NET_IPV4:
                    return REACH_IPV4;
                case NET_TOR:
                    return REACH_PRIVATE;
                default:
                    return REACH_DEFAULT;
            }
        case NET_I2P:
            return nOurs == NET_I2P ? REACH_PRIVATE : REACH_DEFAULT;
        case EXT_NET_TEREDO:
            switch (nOurs) {
                case NET_IPV4:
                    return REACH_IPV4;
                case NET_IPV6:
                    return REACH_IPV6_WEAK;
                case EXT_NET_TEREDO:
                    return REACH_TEREDO;
                default:
                    return REACH_DEFAULT;
            }
        default:  // not routable, unknown
            // With nothing known about the partner, Tor and I2P rank highest, then IPv4, weak IPv6
            // and Teredo. Native IPv6 gets no strong score here, since the partner may lack it.
            switch (nOurs) {
                case NET_IPV4:
                    return REACH_IPV4;
                case NET_IPV6:
                    return REACH_IPV6_WEAK;
                case NET_TOR:
                case NET_I2P:
                    return REACH_PRIVATE;
                case EXT_NET_TEREDO:
                    return REACH_TEREDO;
                default:
                    return REACH_DEFAULT;
            }
    }
}

bool operator==(const CNetAddr& a, const CNetAddr& b)
{
    return std::memcmp(a.ip, b.ip, 16) == 0;
}

bool operator<(const CNetAddr& a, const CNetAddr& b)
{
    // Bytes are stored most significant first, so this byte-wise order is also the numeric order
    // of the addresses.
    return std::memcmp(a.ip, b.ip, 16) < 0;
}

// ---------------------------------------------------------------------------------------------
// CService
// ---------------------------------------------------------------------------------------------

CService::CService(const struct sockaddr_in& addr) : CNetAddr(addr.sin_addr), port(ntohs(addr.sin_port))
{
    // The base and port are already initialized from addr by now; the assertion checks the
    // caller's choice of structure after the fact.
    assert(addr.sin_family == AF_INET);
}

CService::CService(const struct sockaddr_in6& addr) : CNetAddr(addr.sin6_addr), port(ntohs(addr.sin6_port))
{
    assert(addr.sin6_family == AF_INET6);
}

CService::CService(const char* pszIpPort, bool fAllowLookup)
    : CService(std::string(pszIpPort), 0, fAllowLookup)
{
}

CService::CService(const char* pszIpPort, int portDefault, bool fAllowLookup)
    : CService(std::string(pszIpPort), portDefault, fAllowLookup)
{
}

CService::CService(const std::string& strIpPort, bool fAllowLookup) : CService(strIpPort, 0, fAllowLookup) {}

// portDefault applies when the text names no usable port. If resolution fails, the port stays 0.
CService::CService(const std::string& strIpPort, int portDefault, bool fAllowLookup) : port(0)
{
    CService addr;
    if (ResolveService(strIpPort, addr, portDefault, fAllowLookup)) *this = addr;
}

// paddr must point to a full sockaddr_in or sockaddr_in6 matching its family field, as that many
// bytes are read. Other families return false and leave the object unchanged.
bool CService::FromSockAddr(const struct sockaddr* paddr)
{
    if (paddr->sa_family == AF_INET) {
        struct sockaddr_in addr;
        // Copying into a local structure avoids reading through a pointer whose alignment or type
        // may not fit.
        std::memcpy(&addr, paddr, sizeof(addr));
        *this = CService(addr);
        return true;
    }
    if (paddr->sa_family == AF_INET6) {
        struct sockaddr_in6 addr;
        std::memcpy(&addr, paddr, sizeof(addr));
        *this = CService(addr);
        return true;
    }
    return false;
}

// On entry *pnAddrLen is the room at paddr, on success it is the size written. A buffer that is
// too small fails before either is changed, and Tor and I2P fail because they have no socket
// address form.
bool CService::ToSockAddr(struct sockaddr* paddr, socklen_t* pnAddrLen) const
{
    if (IsIPv4()) {
        if (*pnAddrLen < static_cast<socklen_t>(sizeof(struct sockaddr_in))) return false;
        *pnAddrLen = sizeof(struct sockaddr_in);
        struct sockaddr_in addrin;
        // Clears the padding and the fields not set below, so no stale stack bytes reach the
        // socket calls.
        std::memset(&addrin, 0, sizeof(addrin));
        if (!GetIPv4(&addrin.sin_addr)) return false;
        addrin.sin_family = AF_INET;
        addrin.sin_port = htons(port);
        std::memcpy(paddr, &addrin, sizeof(addrin));
        return true;
    }
    if (IsIPv6()) {
        if (*pnAddrLen < static_cast<socklen_t>(sizeof(struct sockaddr_in6))) return false;
        *pnAddrLen = sizeof(struct sockaddr_in6);
        struct sockaddr_in6 addrin6;
        std::memset(&addrin6, 0, sizeof(addrin6));
        if (!GetIPv6(&addrin6.sin6_addr)) return false;
        addrin6.sin6_family = AF_INET6;
        addrin6.sin6_port = htons(port);
        std::memcpy(paddr, &addrin6, sizeof(addrin6));
        return true;
    }
    return false;
}

// Gives 18 bytes: the address, then the port with its high byte first. Port 8333 is 0x208d and
// ends the key with 0x20, 0x8d on any host.
std::vector<unsigned char> CService::GetKeyBytes() const
{
    std::vector<unsigned char> vKey(ip, ip + 16);
    vKey.push_back(static_cast<unsigned char>(port >> 8));
    vKey.push_back(static_cast<unsigned char>(port & 0xff));
    return vKey;
}

std::string CService::FormatPort() const
{
    return FormatString("%i", port);
}

std::string CService::FormatIPPort() const
{
    if (IsIPv4() || IsTor() || IsI2P()) return FormatIP() + ":" + FormatPort();
    // The brackets separate the address's own colons from the port's, which lets SplitHostAndPort
    // read the text back.
    return "[" + FormatIP() + "]:" + FormatPort();
}

void CService::Print() const
{
    WriteDebugLog("CService(%s)\n", ToString().c_str());
}

bool operator==(const CService& a, const CService& b)
{
    return static_cast<const CNetAddr&>(a) == static_cast<const CNetAddr&>(b) && a.port == b.port;
}

bool operator<(const CService& a, const CService& b)
{
    const CNetAddr& na = a;
    const CNetAddr& nb = b;
    // The port decides only between equal addresses, which keeps this order consistent with
    // operator== above.
    return na < nb || (na == nb && a.port < b.port);
}

// ---------------------------------------------------------------------------------------------
// Proxies
// ---------------------------------------------------------------------------------------------

bool SetNetworkProxy(NetworkType net, const CService& addrProxy, int nSocksVersion)
{
    assert(net >= 0 && net < NET_MAX);
    // A version of 0 passes the checks below with any address and clears the entry. Otherwise the
    // version must be 4 or 5 and the address valid, and a refused call leaves the old setting in
    // place.
    if (net < 0 || net >= NET_MAX) return false;
    if (nSocksVersion != 0 && nSocksVersion != 4 && nSocksVersion != 5) return false;
    if (nSocksVersion != 0 && !addrProxy.IsValid()) return false;
    LOCK(cs_proxyTable);
    networkProxyTable[net].addrProxy = addrProxy;
    networkProxyTable[net].nSocksVersion = nSocksVersion;
    return true;
}

bool GetNetworkProxy(NetworkType net, CService& addrProxy)
{
    CProxySetting setting;
    if (!GetProxySetting(net, setting)) return false;
    addrProxy = setting.addrProxy;
    return true;
}

bool SetNameLookupProxy(const CService& addrProxy, int nSocksVersion)
{
    // SOCKS4 is refused because Socks4Connect can send just an IPv4 address, whereas this proxy is
    // given unresolved names.
    if (nSocksVersion != 0 && nSocksVersion != 5) return false;
    if (nSocksVersion != 0 && !addrProxy.IsValid()) return false;
    LOCK(cs_proxyTable);
    nameLookupProxy.addrProxy = addrProxy;
    nameLookupProxy.nSocksVersion = nSocksVersion;
    return true;
}

bool HaveNameLookupProxy()
{
    LOCK(cs_proxyTable);
    return nameLookupProxy.nSocksVersion != 0;
}

bool IsProxyAddress(const CNetAddr& addr)
{
    // Compares addresses without ports, so another service on a proxy's host also matches. The
    // name lookup proxy is not part of this search.
    LOCK(cs_proxyTable);
    for (int i = 0; i < NET_MAX; i++) {
        if (networkProxyTable[i].nSocksVersion != 0 &&
            static_cast<const CNetAddr&>(networkProxyTable[i].addrProxy) == addr)
            return true;
    }
    return false;
}

// ---------------------------------------------------------------------------------------------
// Text and resolution
// ---------------------------------------------------------------------------------------------

void SplitHostAndPort(const std::string& strIn, int& portInOut, std::string& hostOut)
{
    std::string strHost = strIn;
    // The last colon can start a port, but in a bare IPv6 address it belongs to the address. The
    // flags below decide which: "[::1]:8333" and "host:8333" are split, while "::1" stays whole.
    size_t nColon = strHost.rfind(':');
    if (nColon != std::string::npos) {
        bool fFirst = nColon == 0;
        bool fBracketed = !fFirst && strHost[0] == '[' && strHost[nColon - 1] == ']';
        // Testing fFirst beforehand keeps nColon - 1 from wrapping around when the colon is at
        // position 0.
        bool fOtherColon = !fFirst && strHost.rfind(':', nColon - 1) != std::string::npos;
        if (fFirst || fBracketed || !fOtherColon) {
            // The text after the colon must be a number up to the very end. Comparing pszEnd with
            // the string's real end also refuses text with an embedded NUL, where strtol would
            // stop early.
            const char* pszPort = strHost.c_str() + nColon + 1;
            char* pszEnd = nullptr;
            errno = 0;
            long n = std::strtol(pszPort, &pszEnd, 10);
            // A number out of range reads as LONG_MAX / LONG_MIN: cut away, port unchanged.
            if (pszEnd != nullptr && *pszEnd == '\0' && pszEnd == strHost.c_str() + strHost.size() &&
                n >= 0) {
                strHost.erase(nColon);
                // Port 0, an empty port as in "host:", and values such as 70000 are cut from the
                // host but leave the caller's default port in force.
                if (n > 0 && n < 0x10000 && errno == 0) portInOut = static_cast<int>(n);
            }
        }
    }
    if (strHost.size() >= 2 && strHost.front() == '[' && strHost.back() == ']')
        hostOut = strHost.substr(1, strHost.size() - 2);
    else
        hostOut = strHost;
}

// Expects a host without brackets or port. vIP is cleared first, so failure never leaves earlier
// results in it; nMaxSolutions 0 means no limit.
bool ResolveHostCore(const std::string& strHost, std::vector<CNetAddr>& vIP, unsigned int nMaxSolutions,
                     bool fAllowLookup)
{
    vIP.clear();

    // Tor and I2P names are decoded locally before the resolver is involved, so they work with
    // lookups disabled and never reach DNS.
    CNetAddr addrSpecial;
    if (addrSpecial.SetSpecialName(strHost)) {
        vIP.push_back(addrSpecial);
        return true;
    }

    // The resolver reads a C text: an embedded NUL would make it resolve only a prefix.
    if (strHost.find('\0') != std::string::npos) return false;

    struct addrinfo aiHint;
    std::memset(&aiHint, 0, sizeof(aiHint));
    // Naming one socket type keeps getaddrinfo from returning the same address once per type,
    // which would use up nMaxSolutions with duplicates.
    aiHint.ai_socktype = SOCK_STREAM;
    aiHint.ai_protocol = IPPROTO_TCP;
    aiHint.ai_family = AF_UNSPEC;
    // AI_NUMERICHOST makes getaddrinfo accept literal addresses alone, so no name query leaves the
    // host.
    aiHint.ai_flags = fAllowLookup ? 0 : AI_NUMERICHOST;
    struct addrinfo* aiRes = nullptr;
    if (getaddrinfo(strHost.c_str(), nullptr, &aiHint, &aiRes) != 0) return false;

    for (struct addrinfo* aiTrav = aiRes;
         aiTrav != nullptr && (nMaxSolutions == 0 || vIP.size() < nMaxSolutions); aiTrav = aiTrav->ai_next) {
        if (aiTrav->ai_addr == nullptr) continue;
        if (aiTrav->ai_family == AF_INET && aiTrav->ai_addrlen >= sizeof(struct sockaddr_in)) {
            struct sockaddr_in addr;
            std::memcpy(&addr, aiTrav->ai_addr, sizeof(addr));
            vIP.push_back(CNetAddr(addr.sin_addr));
        } else if (aiTrav->ai_family == AF_INET6 && aiTrav->ai_addrlen >= sizeof(struct sockaddr_in6)) {
            struct sockaddr_in6 addr;
            std::memcpy(&addr, aiTrav->ai_addr, sizeof(addr));
            vIP.push_back(CNetAddr(addr.sin6_addr));
        }
    }
    // The list belongs to this function after a successful call; the addresses were copied into
    // vIP, so it can be released here.
    freeaddrinfo(aiRes);
    // The resolver may succeed with no entry of a usable family, and that counts as failure too.
    return !vIP.empty();
}

bool ResolveHost(const std::string& strName, std::vector<CNetAddr>& vIP, unsigned int nMaxSolutions,
                 bool fAllowLookup)
{
    // Clears the output here because the early return bypasses ResolveHostCore, which otherwise
    // does it.
    if (strName.empty()) {
        vIP.clear();
        return false;
    }
    std::string strHost = strName.substr(0, 255);
    if (strHost.size() >= 2 && strHost.front() == '[' && strHost.back() == ']')
        strHost = strHost.substr(1, strHost.size() - 2);
    return ResolveHostCore(strHost, vIP, nMaxSolutions, fAllowLookup);
}

bool ResolveHostNumeric(const std::string& strName, std::vector<CNetAddr>& vIP, unsigned int nMaxSolutions)
{
    return ResolveHost(strName, vIP, nMaxSolutions, false);
}

bool ResolveServices(const std::string& strName, std::vector<CService>& vAddr, int portDefault,
                     bool fAllowLookup, unsigned int nMaxSolutions)
{
    vAddr.clear();
    if (strName.empty()) return false;
    int port = portDefault;
    std::string strHost;
    // This already removes the brackets, so ResolveHostCore can be called directly. port keeps
    // portDefault unless the text supplies a port from 1 to 65535.
    SplitHostAndPort(strName, port, strHost);

    std::vector<CNetAddr> vIP;
    if (!ResolveHostCore(strHost, vIP, nMaxSolutions, fAllowLookup)) return false;
    for (const CNetAddr& addr : vIP)
        vAddr.push_back(CService(addr, static_cast<unsigned short>(port)));
    return true;
}

bool ResolveService(const std::string& strName, CService& addr, int portDefault, bool fAllowLookup)
{
    // addr is written on success alone, so a caller's earlier value survives a failed resolution.
    std::vector<CService> vService;
    if (!ResolveServices(strName, vService, portDefault, fAllowLookup, 1) || vService.empty()) return false;
    addr = vService[0];
    return true;
}

bool ResolveServiceNumeric(const std::string& strName, CService& addr, int portDefault)
{
    return ResolveService(strName, addr, portDefault, false);
}

// ---------------------------------------------------------------------------------------------
// Connecting
// ---------------------------------------------------------------------------------------------

bool ConnectWithTimeout(const CService& addrConnect, SOCKET& hSocketRet, int nTimeoutMs)
{
    // The output stays invalid on every failing path; the caller receives a socket just when the
    // result is true.
    hSocketRet = INVALID_SOCKET;

    struct sockaddr_storage sockaddr;
    socklen_t nLen = sizeof(sockaddr);
    if (!addrConnect.ToSockAddr(reinterpret_cast<struct sockaddr*>(&sockaddr), &nLen)) {
        WriteDebugLog("Cannot connect to %s: unsupported network\n", addrConnect.FormatIPPort().c_str());
        return false;
    }

    CSocketHolder hSocket(CreateStreamSocket(sockaddr.ss_family));
    if (!hSocket.IsValid()) return false;
    // The socket must be non-blocking before connect, otherwise the operating system's own timeout
    // would apply instead of nTimeoutMs.
    if (!SetSocketNonBlocking(hSocket.Get(), true)) return false;

    if (connect(hSocket.Get(), reinterpret_cast<struct sockaddr*>(&sockaddr), nLen) == SOCKET_ERROR) {
        int nErr = GetSocketError();
        // A non-blocking connect that has not finished yet reports "in progress" here; only
        // that (or an interruption, after which the connect goes on) is worth waiting for.
        if (nErr == WSAEINPROGRESS || nErr == WSAEINTR) {
            // Waits for writability, which signals that the connect attempt has ended. Zero means
            // the time ran out and a negative value that the wait itself failed.
            int nReady = WaitForSocket(hSocket.Get(), true, nTimeoutMs);
            if (nReady == 0) {
                WriteDebugLog("connection timeout\n");
                return false;
            }
            if (nReady < 0) {
                WriteDebugLog("select() for connection failed: %i\n", GetSocketError());
                return false;
            }
            // A refused connection also makes the socket writable, so the pending socket error has
            // to be read to tell success from failure.
            int nPending = 0;
            if (!GetSocketPendingError(hSocket.Get(), nPending)) {
                WriteDebugLog("getsockopt() for connection failed: %i\n", GetSocketError());
                return false;
            }
            if (nPending != 0) {
                WriteDebugLog("connect() failed after select(): %s\n", SocketErrorString(nPending).c_str());
                return false;
            }
        } else if (nErr != WSAEISCONN) {
            // WSAEISCONN is excluded above because it means the connection already stands, so that
            // case continues as a success.
            WriteDebugLog("connect() failed: %i\n", nErr);
            return false;
        }
    }

    // The caller gets the socket back in blocking mode, and ownership moves out of the holder only
    // after this has worked.
    if (!SetSocketNonBlocking(hSocket.Get(), false)) return false;
    hSocketRet = hSocket.Release();
    return true;
}

// Takes over a socket already connected to the proxy. hSocket is invalid on every failure, so the
// caller must not close it, and on success it carries the stream to addrDest.
bool Socks4Connect(const CService& addrDest, SOCKET& hSocket, int nRecvTimeoutMs)
{
    CSocketHolder holder(hSocket);
    hSocket = INVALID_SOCKET;

    WriteDebugLog("SOCKS4 connecting %s\n", addrDest.FormatIPPort().c_str());
    if (!addrDest.IsIPv4()) return LogFailure("Proxy destination is not IPv4");

    struct sockaddr_in addr;
    socklen_t nLen = sizeof(addr);
    if (!addrDest.ToSockAddr(reinterpret_cast<struct sockaddr*>(&addr), &nLen) || addr.sin_family != AF_INET)
        return LogFailure("Cannot get proxy destination address");

    // The 13 bytes are version 4, command 1 (connect), 2 bytes of port, 4 bytes of IPv4 address
    // and the 5 bytes of "user" with its terminator.
    unsigned char pchRequest[13] = {4, 1};
    std::memcpy(pchRequest + 2, &addr.sin_port, 2);  // network order already
    std::memcpy(pchRequest + 4, &addr.sin_addr, 4);  // network order already
    std::memcpy(pchRequest + 8, "user", 5);          // user id and its terminating 0
    if (SendAllBytes(holder.Get(), pchRequest, sizeof(pchRequest)) != sizeof(pchRequest))
        return LogFailure("Error sending to proxy");

    unsigned char pchReply[8];
    if (!RecvExactBytes(holder.Get(), pchReply, sizeof(pchReply), nRecvTimeoutMs))
        return LogFailure("Error reading proxy response");
    // The second reply byte is the status, and 0x5a means granted. The common refusal 0x5b is
    // returned without a log line, other codes are logged.
    if (pchReply[1] != 0x5a) {
        if (pchReply[1] != 0x5b)
            WriteDebugLog("ERROR: Proxy returned error %d\n", static_cast<signed char>(pchReply[1]));
        return false;
    }
    WriteDebugLog("SOCKS4 connected %s\n", addrDest.FormatIPPort().c_str());
    hSocket = holder.Release();
    return true;
}

// Asks the proxy to connect to strDest by name, so the name is resolved at the proxy's end. Socket
// ownership works as in Socks4Connect: hSocket is invalid after any failure.
bool Socks5Connect(const std::string& strDest, unsigned short port, SOCKET& hSocket, int nRecvTimeoutMs)
{
    CSocketHolder holder(hSocket);
    hSocket = INVALID_SOCKET;

    WriteDebugLog("SOCKS5 connecting %s\n", strDest.c_str());
    // The request stores the name's length in a single byte, so 255 is the largest that can be
    // expressed.
    if (strDest.size() > 255) return LogFailure("Hostname too long");

    static const unsigned char pchGreeting[3] = {5, 1, 0};  // one method: no authentication
    if (SendAllBytes(holder.Get(), pchGreeting, sizeof(pchGreeting)) != sizeof(pchGreeting))
        return LogFailure("Error sending to proxy");
    unsigned char pchChoice[2];
    if (!RecvExactBytes(holder.Get(), pchChoice, sizeof(pchChoice), nRecvTimeoutMs))
        return LogFailure("Error reading proxy response");
    // The proxy must answer with version 5 and the one method offered, 0; a proxy that demands a
    // login fails here.
    if (pchChoice[0] != 5 || pchChoice[1] != 0) return LogFailure("Proxy failed to initialize");

    // The explicit length 4 is needed because the literal contains a zero byte, at which the plain
    // constructor would stop. The bytes are version 5, connect, reserved 0 and address type 3 for
    // a name. For "example.com" the whole request takes 4 + 1 + 11 + 2 = 18 bytes.
    std::string strRequest("\5\1\0\3", 4);
    strRequest += static_cast<char>(strDest.size());
    strRequest += strDest;
    strRequest += static_cast<char>((port >> 8) & 0xff);
    strRequest += static_cast<char>(port & 0xff);
    if (SendAllBytes(holder.Get(), strRequest.data(), strRequest.size()) != strRequest.size())
        return LogFailure("Error sending to proxy");

    // Only the fixed part is read first, because the address type in its last byte decides how
    // many bytes follow.
    unsigned char pchHead[4];
    if (!RecvExactBytes(holder.Get(), pchHead, sizeof(pchHead), nRecvTimeoutMs))
        return LogFailure("Error reading proxy response");
    if (pchHead[0] != 5) return LogFailure("Proxy failed to accept request");
    if (pchHead[1] != 0) {
        switch (pchHead[1]) {
            case 1:
                return LogFailure("Proxy error: general failure");
            case 2:
                return LogFailure("Proxy error: connection not allowed");
            case 3:
                return LogFailure("Proxy error: network unreachable");
            case 4:
                return LogFailure("Proxy error: host unreachable");
            case 5:
                return LogFailure("Proxy error: connection refused");
            case 6:
                return LogFailure("Proxy error: TTL expired");
            case 7:
                return LogFailure("Proxy error: protocol error");
            case 8:
                return LogFailure("Proxy error: address type not supported");
            default:
                return LogFailure("Proxy error: unknown");
        }
    }
    if (pchHead[2] != 0) return LogFailure("Error: malformed proxy response");

    // The bound address the proxy reports is read and dropped.
    unsigned char pchBound[256];
    bool fRead;
    // Types 1 and 4 are IPv4 and IPv6 with fixed sizes. Type 3 is a name with a length byte in
    // front, at most 1 + 255 bytes, which just fits pchBound.
    switch (pchHead[3]) {
        case 1:
            fRead = RecvExactBytes(holder.Get(), pchBound, 4, nRecvTimeoutMs);
            break;
        case 4:
            fRead = RecvExactBytes(holder.Get(), pchBound, 16, nRecvTimeoutMs);
            break;
        case 3:
            fRead = RecvExactBytes(holder.Get(), pchBound, 1, nRecvTimeoutMs);
            if (fRead && pchBound[0] > 0)
                fRead = RecvExactBytes(holder.Get(), pchBound + 1, pchBound[0], nRecvTimeoutMs);
            break;
        default:
            return LogFailure("Error: malformed proxy response");
    }
    if (!fRead) return LogFailure("Error reading from proxy");
    // These two bytes are the bound port. They must be consumed as well, or they would show up as
    // the first data of the connection handed to the caller.
    if (!RecvExactBytes(holder.Get(), pchBound, 2, nRecvTimeoutMs))
        return LogFailure("Error reading from proxy");

    WriteDebugLog("SOCKS5 connected %s\n", strDest.c_str());
    hSocket = holder.Release();
    return true;
}

bool ConnectToService(const CService& addrDest, SOCKET& hSocketRet, int nTimeoutMs)
{
    hSocketRet = INVALID_SOCKET;

    // The setting is a private copy, so a change of proxy during the connect does not affect this
    // attempt.
    CProxySetting proxy;
    if (!GetProxySetting(addrDest.GetNetworkType(), proxy))
        return ConnectWithTimeout(addrDest, hSocketRet, nTimeoutMs);

    // A local socket keeps hSocketRet invalid until the handshake is complete. nTimeoutMs limits
    // the TCP connect to the proxy, while the handshake uses its own receive timeout.
    SOCKET hSocket = INVALID_SOCKET;
    if (!ConnectWithTimeout(proxy.addrProxy, hSocket, nTimeoutMs)) return false;

    switch (proxy.nSocksVersion) {
        case 4:
            // No cleanup is needed when a handshake fails, since the handshake functions take the
            // socket over. The default branch below still owns it and has to close it.
            if (!Socks4Connect(addrDest, hSocket)) return false;
            break;
        case 5:
            // By name, so that a Tor or I2P destination reaches the proxy as its own name.
            if (!Socks5Connect(addrDest.FormatIP(), addrDest.GetPort(), hSocket)) return false;
            break;
        default:
            CloseSocket(hSocket);
            return false;
    }
    hSocketRet = hSocket;
    return true;
}

// Connects to a text destination and reports the address used in addrOut, which is written on
// failure as well. A destination that resolves here goes through ConnectToService and its
// per-network proxy.
bool ConnectToHostName(CService& addrOut, SOCKET& hSocketRet, const std::string& strDest, int portDefault,
                       int nTimeoutMs)
{
    hSocketRet = INVALID_SOCKET;

    int port = portDefault;
    std::string strHost;
    SplitHostAndPort(strDest, port, strHost);

    CProxySetting nameProxy;
    bool fHaveNameProxy = GetNameLookupProxySetting(nameProxy);

    std::vector<CNetAddr> vIP;
    CNetAddr addrResolved;
    // When a name proxy is set, local lookup is turned off so that the name is not sent to the
    // local resolver. Literal addresses and Tor or I2P names still resolve here.
    if (ResolveHost(strHost, vIP, 1, fAllowNameLookup && !fHaveNameProxy) && !vIP.empty())
        addrResolved = vIP[0];

    if (addrResolved.IsValid()) {
        addrOut = CService(addrResolved, static_cast<unsigned short>(port));
        return ConnectToService(addrOut, hSocketRet, nTimeoutMs);
    }

    addrOut = CService("0.0.0.0:0");
    if (!fHaveNameProxy) return false;

    SOCKET hSocket = INVALID_SOCKET;
    if (!ConnectWithTimeout(nameProxy.addrProxy, hSocket, nTimeoutMs)) return false;
    // Passes on the host text with port and brackets already removed, as the port travels
    // separately in the request.
    if (!Socks5Connect(strHost, static_cast<unsigned short>(port), hSocket)) return false;
    hSocketRet = hSocket;
    return true;
}
