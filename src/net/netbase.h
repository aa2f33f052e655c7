// Network addresses (CNetAddr, CService) with their classification, grouping and text forms;
// name resolution; and TCP connecting, directly or through a SOCKS 4 / SOCKS 5 proxy chosen per
// network. Addresses are plain values. The proxy table and the name-lookup proxy are guarded by
// one lock of this unit (readers get copies); every other function is safe for concurrent use.
#ifndef QUILLARET_NETBASE_H
#define QUILLARET_NETBASE_H

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "compat/socket.h"
#include "util/serialize.h"

enum NetworkType {
    NET_NOT_ROUTABLE = 0,
    NET_IPV4,
    NET_IPV6,
    NET_TOR,
    NET_I2P,

    NET_MAX,  // the count: every per-network table has NET_MAX entries
};

/** "ipv4", "ipv6", "tor", "i2p" in any case; anything else gives NET_NOT_ROUTABLE. */
NetworkType NetworkFromName(const std::string& strName);

// Both are set at start-up from the options and read by every connecting thread.
/** The connect time-out in milliseconds that callers pass to the connect functions. */
extern std::atomic<int> nConnectTimeoutMs;
/** Whether host names may be resolved through the system resolver (from "-dns"). */
extern std::atomic<bool> fAllowNameLookup;

/** How long a SOCKS exchange waits for each reply of the proxy. A Tor proxy answers a connect
 *  request only once its circuit is built, which takes longer than a direct connect. */
static const int SOCKS_RECV_TIMEOUT_MS = 20000;

/** An IPv4, IPv6, Tor or I2P address in one 16-byte form, most significant byte first. IPv4 is
 *  held IPv4-mapped (::ffff:a.b.c.d); Tor and I2P names sit under their own fc00::/7 prefixes. */
class CNetAddr
{
public:
    CNetAddr() { Reset(); }
    explicit CNetAddr(const struct in_addr& ipv4Addr);
    explicit CNetAddr(const struct in6_addr& ipv6Addr);
    /** Resolves the text (a literal address, a Tor or I2P name, or with fAllowLookup a host
     *  name) and takes the first result; stays all-zero when that fails. */
    explicit CNetAddr(const char* pszIp, bool fAllowLookup = false);
    explicit CNetAddr(const std::string& strIp, bool fAllowLookup = false);

    void Reset();
    /** Takes a Tor name ("....onion") or an I2P name ("....oc.b32.i2p") whose base-32 part
     *  decodes to exactly 10 bytes. False, and the address unchanged, otherwise. */
    bool SetSpecialName(const std::string& strName);

    bool IsIPv4() const;
    bool IsIPv6() const;  // neither IPv4 nor Tor nor I2P
    bool IsPrivateIPv4() const;
    bool IsLinkLocalIPv4() const;
    bool IsDocumentationIPv6() const;
    bool Is6to4() const;
    bool IsNat64() const;
    bool IsTeredo() const;
    bool IsLinkLocalIPv6() const;
    bool IsUniqueLocal() const;
    bool IsIPv4Translated() const;
    bool IsOrchid() const;
    bool IsTor() const;
    bool IsI2P() const;
    bool IsLocal() const;
    bool IsMulticast() const;
    bool IsValid() const;
    bool IsPubliclyRoutable() const;
    NetworkType GetNetworkType() const;

    /** Byte 15 - n (n from 0 to 15). */
    unsigned int ByteFromEnd(int n) const { return ip[15 - n]; }
    const unsigned char* GetBytes() const { return ip; }
    /** False unless IsIPv4; else the four address bytes. */
    bool GetIPv4(struct in_addr* pipv4Addr) const;
    /** Always true: the 16 bytes. */
    bool GetIPv6(struct in6_addr* pipv6Addr) const;

    /** The first 8 bytes of the double SHA-256 of the 16 bytes, read little-endian. */
    uint64_t GetHash64() const;
    std::string FormatIP() const;
    std::string ToString() const { return FormatIP(); }
    void Print() const;

    /** The class byte and significant prefix of the address: equal bytes, same group. */
    std::vector<unsigned char> GetGroupBytes() const;
    /** How well a peer at paddrPartner (nullptr: unknown) could reach us at this address:
     *  0 unreachable, 1 default, 2 Teredo, 3 weak IPv6, 4 IPv4, 5 strong IPv6, 6 private. */
    int ReachabilityScoreFrom(const CNetAddr* paddrPartner = nullptr) const;

    friend bool operator==(const CNetAddr& a, const CNetAddr& b);
    friend bool operator!=(const CNetAddr& a, const CNetAddr& b) { return !(a == b); }
    friend bool operator<(const CNetAddr& a, const CNetAddr& b);

    template <typename Stream>
    void Serialize(Stream& s) const
    {
        s.write(reinterpret_cast<const char*>(ip), sizeof(ip));
    }
    template <typename Stream>
    void Unserialize(Stream& s)
    {
        s.read(reinterpret_cast<char*>(ip), sizeof(ip));
    }

protected:
    unsigned char ip[16];
};

/** A CNetAddr with a TCP port (host order in memory, big-endian when serialized). */
class CService : public CNetAddr
{
public:
    CService() : port(0) {}
    CService(const CNetAddr& addr, unsigned short portIn) : CNetAddr(addr), port(portIn) {}
    CService(const struct in_addr& ipv4Addr, unsigned short portIn) : CNetAddr(ipv4Addr), port(portIn) {}
    CService(const struct in6_addr& ipv6Addr, unsigned short portIn) : CNetAddr(ipv6Addr), port(portIn) {}
    /** REQUIRES: addr.sin_family == AF_INET (use FromSockAddr for unchecked input). */
    explicit CService(const struct sockaddr_in& addr);
    /** REQUIRES: addr.sin6_family == AF_INET6. */
    explicit CService(const struct sockaddr_in6& addr);
    /** Resolves "host", "host:port" or "[host]:port" (ResolveService); without a port in the
     *  text the port is portDefault (0 for the forms without it). Stays default on failure. */
    explicit CService(const char* pszIpPort, bool fAllowLookup = false);
    CService(const char* pszIpPort, int portDefault, bool fAllowLookup = false);
    explicit CService(const std::string& strIpPort, bool fAllowLookup = false);
    CService(const std::string& strIpPort, int portDefault, bool fAllowLookup = false);

    void Init()
    {
        Reset();
        port = 0;
    }
    /** Takes address and port of an AF_INET or AF_INET6 socket address; false for any other
     *  family (the service is then unchanged). */
    bool FromSockAddr(const struct sockaddr* paddr);
    /** Fills a zeroed sockaddr_in (IPv4, needs *pnAddrLen >= 16) or sockaddr_in6 (IPv6, needs
     *  >= 28) and sets *pnAddrLen to its size. False for Tor, I2P or a short buffer. */
    bool ToSockAddr(struct sockaddr* paddr, socklen_t* pnAddrLen) const;

    unsigned short GetPort() const { return port; }
    void SetPort(unsigned short portIn) { port = portIn; }
    /** The 16 address bytes, then the port high byte first. */
    std::vector<unsigned char> GetKeyBytes() const;

    std::string FormatPort() const;
    /** "addr:port"; an IPv6 address (not IPv4, Tor or I2P) is bracketed: "[addr]:port". */
    std::string FormatIPPort() const;
    std::string ToString() const { return FormatIPPort(); }
    void Print() const;

    friend bool operator==(const CService& a, const CService& b);
    friend bool operator!=(const CService& a, const CService& b) { return !(a == b); }
    friend bool operator<(const CService& a, const CService& b);

    template <typename Stream>
    void Serialize(Stream& s) const
    {
        CNetAddr::Serialize(s);
        unsigned char vchPort[2] = {static_cast<unsigned char>(port >> 8),
                                    static_cast<unsigned char>(port & 0xff)};
        s.write(reinterpret_cast<const char*>(vchPort), 2);
    }
    template <typename Stream>
    void Unserialize(Stream& s)
    {
        CNetAddr::Unserialize(s);
        unsigned char vchPort[2];
        s.read(reinterpret_cast<char*>(vchPort), 2);
        port = static_cast<unsigned short>((vchPort[0] << 8) | vchPort[1]);
    }

protected:
    unsigned short port;
};

// ---------------------------------------------------------------------------------------------
// Proxies
// ---------------------------------------------------------------------------------------------

/** Sets the proxy of a network. Version 0 clears it; 4 or 5 need a valid address; anything
 *  else is refused. REQUIRES: 0 <= net < NET_MAX. */
bool SetNetworkProxy(NetworkType net, const CService& addrProxy, int nSocksVersion = 5);
/** Copies the proxy's service of a network into addrProxy; false (addrProxy untouched) when
 *  none is set. REQUIRES: 0 <= net < NET_MAX. */
bool GetNetworkProxy(NetworkType net, CService& addrProxy);
/** Sets the proxy for connections by host name: version 0 clears it, version 5 needs a valid
 *  address, any other version is refused. */
bool SetNameLookupProxy(const CService& addrProxy, int nSocksVersion = 5);
bool HaveNameLookupProxy();
/** True when a set network proxy has this address (ports are ignored). */
bool IsProxyAddress(const CNetAddr& addr);

// ---------------------------------------------------------------------------------------------
// Text and resolution
// ---------------------------------------------------------------------------------------------

/** Splits "host:port", "[host]:port", "host" or a bare IPv6 address. portInOut is replaced only
 *  by a port from 1 to 65535 in the text; hostOut loses one pair of enclosing brackets. */
void SplitHostAndPort(const std::string& strIn, int& portInOut, std::string& hostOut);

/** Resolves host text (no port) into vIP (cleared first), at most nMaxSolutions results (0: no
 *  limit). Tor and I2P names never reach the resolver; without fAllowLookup only literal
 *  addresses are accepted. True when at least one address came out. */
bool ResolveHostCore(const std::string& strHost, std::vector<CNetAddr>& vIP, unsigned int nMaxSolutions,
                     bool fAllowLookup);
/** As ResolveHostCore for the first 255 characters of the text, with one pair of enclosing
 *  brackets removed; false for the empty text. */
bool ResolveHost(const std::string& strName, std::vector<CNetAddr>& vIP, unsigned int nMaxSolutions = 0,
                 bool fAllowLookup = true);
bool ResolveHostNumeric(const std::string& strName, std::vector<CNetAddr>& vIP,
                        unsigned int nMaxSolutions = 0);
/** Resolves "host[:port]" into services with the text's port or portDefault. */
bool ResolveServices(const std::string& strName, std::vector<CService>& vAddr, int portDefault = 0,
                     bool fAllowLookup = true, unsigned int nMaxSolutions = 0);
/** The first result of ResolveServices; addr is unchanged on failure. */
bool ResolveService(const std::string& strName, CService& addr, int portDefault = 0,
                    bool fAllowLookup = true);
bool ResolveServiceNumeric(const std::string& strName, CService& addr, int portDefault = 0);

// ---------------------------------------------------------------------------------------------
// Connecting. Each function sets its out socket to INVALID_SOCKET first and hands out a
// connected blocking socket only on success; every failing path closes what it opened or was
// handed. Failures are logged, never thrown.
// ---------------------------------------------------------------------------------------------

/** Direct TCP connection, waiting at most nTimeoutMs for it to complete. */
bool ConnectWithTimeout(const CService& addrConnect, SOCKET& hSocketRet, int nTimeoutMs = nConnectTimeoutMs);
/** Through the proxy of the destination's network when one is set, else directly. */
bool ConnectToService(const CService& addrDest, SOCKET& hSocketRet, int nTimeoutMs = nConnectTimeoutMs);
/** Connects to "host[:port]". A name that does not resolve locally (or may not, while a
 *  name-lookup proxy is set) goes to the name-lookup proxy, if any; addrOut then becomes
 *  0.0.0.0 port 0, else the service connected to. */
bool ConnectToHostName(CService& addrOut, SOCKET& hSocketRet, const std::string& strDest, int portDefault,
                       int nTimeoutMs = nConnectTimeoutMs);
/** The SOCKS 5 exchange on hSocket, already connected to the proxy, asking for strDest:port
 *  (sent as a domain name). On failure hSocket is closed and set to INVALID_SOCKET. */
bool Socks5Connect(const std::string& strDest, unsigned short port, SOCKET& hSocket,
                   int nRecvTimeoutMs = SOCKS_RECV_TIMEOUT_MS);
/** The SOCKS 4 exchange on hSocket for an IPv4 destination; same ownership rule. */
bool Socks4Connect(const CService& addrDest, SOCKET& hSocket, int nRecvTimeoutMs = SOCKS_RECV_TIMEOUT_MS);

#endif
