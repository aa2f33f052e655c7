/*
 * Keeps the table of addresses at which this node can be reached and tells each peer the one that
 * suits it best. Candidates come from the network interfaces and from an HTTP query run on its own
 * thread; all of them pass through AddLocal, which filters and scores them and then has the peers
 * informed. The per-network reachable and limited flags share one lock with the table. When locks
 * nest, cs_vNodes is taken first and the table lock inside it, so the table lock has to be
 * released before peers are told.
 */
#include "net/netlocal.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <vector>

#include "chain/main.h"
#include "compat/ifaddrs.h"
#include "net/addrman.h"
#include "net/net.h"
#include "util/debuglog.h"
#include "util/options.h"
#include "util/shutdown.h"
#include "util/textformat.h"
#include "util/thread.h"
#include "util/timedata.h"

// Guards mapLocalHost, vfReachable and vfLimited. It must be recursive: AddLocal calls
// SetNetworkReachable while already holding it.
CRecursiveLock cs_mapLocalHost;
std::map<CNetAddr, LocalAddressInfo> mapLocalHost;
bool vfReachable[NET_MAX] = {};
bool vfLimited[NET_MAX] = {};
std::atomic<bool> fDiscover(true);
uint64_t nLocalServices = SERVICE_NETWORK;

namespace {

// Multicast addresses pass CNetAddr::IsPubliclyRoutable, yet no host owns one: advertising or
// accepting one as our own would send peers to a group address.
bool IsUsableLocalAddress(const CNetAddr& addr)
{
    return addr.IsPubliclyRoutable() && !addr.IsMulticast();
}

bool IsKnownNetwork(int net)
{
    return net >= 0 && net < NET_MAX;
}

// Rounds down, so under one millisecond counts as 0, as does a deadline already past.
int MillisecondsLeft(std::chrono::steady_clock::time_point deadline)
{
    auto nLeft =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
            .count();
    return nLeft > 0 ? static_cast<int>(nLeft) : 0;
}

// Uses the steady clock, so a change of the system time cannot stretch or cut a time-out. A
// negative time-out gives a deadline that has already come.
std::chrono::steady_clock::time_point DeadlineAfter(int nTimeoutMs)
{
    return std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(nTimeoutMs, 0));
}

// One web service that reports the caller's address. Path and keyword are fixed by the table
// below; address, host and port are filled in by SetExternalIPService.
struct CExternalIPService
{
    const char* pszPath;
    const char* pszKeyword;  // nullptr: the answer is the first body line
    CNetAddr ipFixed;
    std::string strHost;
    unsigned short nPort = 80;
};

CRecursiveLock cs_vExternalIPServices;
CExternalIPService vExternalIPServices[EXTERNAL_IP_SERVICE_COUNT] = {
    {"/", "Address:", CNetAddr(), "", 80},
    {"/simple/", nullptr, CNetAddr(), "", 80},
};

bool IsConfigured(const CExternalIPService& service)
{
    return service.ipFixed.IsValid() || !service.strHost.empty();
}

}  // namespace

unsigned short DefaultP2PPort()
{
    return static_cast<unsigned short>(ReadIntArg("-port", fTestNetwork ? 22377 : 12377));
}

// False when the address is refused; true also when a known address keeps its better score, and
// the peers are then still checked for a changed choice.
bool AddLocal(const CService& addr, int nScore)
{
    if (!IsUsableLocalAddress(addr)) return false;
    // With discovery off, scores below LOCAL_SCORE_MANUAL are refused, which drops discovered
    // addresses but keeps manual ones.
    if (!fDiscover && nScore < LOCAL_SCORE_MANUAL) return false;
    if (IsNetworkLimited(addr)) return false;

    WriteDebugLog("AddLocal(%s,%i)\n", addr.ToString().c_str(), nScore);
    {
        LOCK(cs_mapLocalHost);
        // The key is the address without its port, so an address has one entry however many ports
        // are reported for it.
        auto it = mapLocalHost.find(addr);
        if (it == mapLocalHost.end()) {
            mapLocalHost[addr] = LocalAddressInfo{nScore, addr.GetPort()};
        } else if (nScore >= it->second.nScore) {
            // One above the new score, so a repeat from the same source counts once: a stored 1
            // met by a 1 becomes 2, and a further 1 changes neither score nor port.
            it->second.nScore = nScore + 1;
            it->second.nPort = addr.GetPort();
        }
        SetNetworkReachable(addr.GetNetworkType());
    }
    // Called after the lock is released. AdvertiseLocalAddresses takes cs_vNodes and then
    // cs_mapLocalHost, so holding the latter here would reverse the order and could deadlock.
    AdvertiseLocalAddresses();
    return true;
}

bool AddLocal(const CNetAddr& addr, int nScore)
{
    return AddLocal(CService(addr, DefaultP2PPort()), nScore);
}

// Raises the score of a known address by one, which helps it win ties in GetBestLocal. An unknown
// address is not added.
bool MarkLocalSeen(const CService& addr)
{
    {
        LOCK(cs_mapLocalHost);
        auto it = mapLocalHost.find(addr);
        if (it == mapLocalHost.end()) return false;
        it->second.nScore++;
    }
    AdvertiseLocalAddresses();
    return true;
}

bool IsLocalAddress(const CService& addr)
{
    LOCK(cs_mapLocalHost);
    return mapLocalHost.count(addr) > 0;
}

// Reachability from the peer decides first and the score only breaks ties: reachability 4 with
// score 1 beats reachability 3 with score 9.
bool GetBestLocal(CService& addr, const CNetAddr* paddrPeer)
{
    if (fNotListening) return false;

    int nBestReachability = -1;
    int nBestScore = -1;
    LOCK(cs_mapLocalHost);
    for (const auto& entry : mapLocalHost) {
        int nScore = entry.second.nScore;
        int nReachability = entry.first.ReachabilityScoreFrom(paddrPeer);
        // Strictly greater only: among equals the first met, the smallest address, stays.
        if (nReachability > nBestReachability ||
            (nReachability == nBestReachability && nScore > nBestScore)) {
            addr = CService(entry.first, static_cast<unsigned short>(entry.second.nPort));
            nBestReachability = nReachability;
            nBestScore = nScore;
        }
    }
    // The score is still -1 when the table is empty; addr is then untouched.
    return nBestScore >= 0;
}

CPeerAddress GetLocalPeerAddress(const CNetAddr* paddrPeer)
{
    struct in_addr ipAny;
    ipAny.s_addr = htonl(INADDR_ANY);
    // 0.0.0.0 in its IPv4-mapped form, not the all-zero address: peers read it as "none".
    CPeerAddress ret(CService(ipAny, 0), 0);
    CService addr;
    if (GetBestLocal(addr, paddrPeer)) {
        ret = CPeerAddress(addr, nLocalServices);
        ret.nTime = static_cast<unsigned int>(GetPeerCorrectedTime());
    }
    return ret;
}

void SetNetworkLimited(NetworkType net, bool fLimited)
{
    // The unroutable class cannot be limited through this function; such a request is ignored.
    if (net == NET_NOT_ROUTABLE || !IsKnownNetwork(net)) return;
    LOCK(cs_mapLocalHost);
    vfLimited[net] = fLimited;
}

bool IsNetworkLimited(NetworkType net)
{
    if (!IsKnownNetwork(net)) return false;
    LOCK(cs_mapLocalHost);
    return vfLimited[net];
}

bool IsNetworkLimited(const CNetAddr& addr)
{
    return IsNetworkLimited(addr.GetNetworkType());
}

void SetNetworkReachable(NetworkType net, bool fReachable)
{
    if (!IsKnownNetwork(net)) return;
    LOCK(cs_mapLocalHost);
    vfReachable[net] = fReachable;
    // Reachable IPv6 implies reachable IPv4, but clearing IPv6 leaves the IPv4 flag as it was.
    if (net == NET_IPV6 && fReachable) vfReachable[NET_IPV4] = true;
}

bool IsAddressReachable(const CNetAddr& addr)
{
    NetworkType net = addr.GetNetworkType();
    // Both flags are read under one lock, so they belong to the same moment.
    LOCK(cs_mapLocalHost);
    return vfReachable[net] && !vfLimited[net];
}

// Works out the best address separately for each peer and queues it only if it differs from the
// one last recorded for that peer, so repeated calls do not repeat the advertisement.
void AdvertiseLocalAddresses()
{
    LOCK(cs_vNodes);
    for (CPeerNode* pnode : vNodes) {
        if (!pnode->fHandshakeDone) continue;
        CPeerAddress addrLocal = GetLocalPeerAddress(&pnode->addr);
        // The address and port queues, set and last-advertised address are also used by the
        // message thread; cs_inventory is the per-peer lock already taken inside cs_vNodes.
        LOCK(pnode->cs_inventory);
        // The cast compares address and port only; a newer time stamp or other service bits alone
        // cause no new advertisement.
        if (IsUsableLocalAddress(addrLocal) && static_cast<const CService&>(addrLocal) != pnode->addrLocal) {
            if (addrLocal.IsValid() && pnode->setAddrKnown.count(addrLocal) == 0)
                pnode->vAddrToSend.push_back(addrLocal);
            // Recorded even when the peer already knew the address and nothing was queued.
            pnode->addrLocal = addrLocal;
        }
    }
}

void DiscoverLocalAddresses()
{
    if (!fDiscover) return;

    std::vector<CInterfaceAddress> vInterfaces;
    if (ListInterfaceAddresses(vInterfaces)) {
        for (const CInterfaceAddress& entry : vInterfaces) {
            if (!entry.fUp || entry.fLoopback) continue;
            CService addr;
            // Fails for entries that are neither IPv4 nor IPv6, which are skipped.
            if (addr.FromSockAddr(reinterpret_cast<const struct sockaddr*>(&entry.addr)))
                AddLocal(static_cast<const CNetAddr&>(addr), LOCAL_SCORE_INTERFACE);
        }
    }

    // The thread start logs a failed creation itself.
    StartNetworkThread(ThreadExternalIPLookup);
}

void MarkAddressConnected(const CService& addr)
{
    LOCK(addrman.cs);
    addrman.MarkConnected(addr, GetPeerCorrectedTime());
}

// Reads byte by byte so that nothing beyond the line is consumed. Only '\r' ends a line and '\n'
// is dropped, so "A\r\n\r\n" gives "A" and then an empty line, the '\n' being skipped by the
// following call.
bool ReadSocketLine(SOCKET hSocket, std::string& strLine, int nTimeoutMs)
{
    strLine.clear();
    auto deadline = DeadlineAfter(nTimeoutMs);
    while (true) {
        // A short wait in place of a blocking receive, so that shut-down and the time-out are
        // noticed whatever mode the socket is in; it returns at once when a byte arrives.
        int nLeft = MillisecondsLeft(deadline);
        int nReady = WaitForSocket(hSocket, false, std::min(nLeft, 10));
        ssize_t nBytes = -1;
        // Preset so that a wait that ends without data takes the same path as a receive that would
        // block.
        int nErr = WSAEWOULDBLOCK;
        if (nReady > 0) {
            char c;
            nBytes = recv(hSocket, &c, 1, 0);
            if (nBytes > 0) {
                if (c == '\n') continue;
                if (c == '\r') return true;
                strLine += c;
                // Caps the memory a peer can make us use; the rest of a longer line comes out as
                // the next line.
                if (strLine.size() >= 9000) return true;
                continue;
            }
            if (nBytes < 0) nErr = GetSocketError();
        } else if (nReady < 0) {
            nErr = GetSocketError();
        }

        if (fShuttingDown) return false;
        if (nBytes < 0) {
            if (nErr == WSAEMSGSIZE) continue;
            if (nErr == WSAEINTR || nErr == WSAEWOULDBLOCK || nErr == WSAEINPROGRESS) {
                if (nLeft > 0) continue;
                // A partial line is no line: the rest may still have been on its way.
                WriteDebugLog("socket receive timed out\n");
                return false;
            }
        }
        // After a close or an error, text already gathered counts as the last line, since a reply
        // body need not end in '\r'.
        if (!strLine.empty()) return true;
        if (nBytes == 0)
            WriteDebugLog("socket closed\n");
        else
            WriteDebugLog("recv failed: %d\n", nErr);
        return false;
    }
}

bool GetMyExternalIP(const CService& addrConnect, const char* pszGet, const char* pszKeyword, CNetAddr& ipRet,
                     int nRecvTimeoutMs)
{
    SOCKET hSocketNew;
    if (!ConnectToService(addrConnect, hSocketNew, nConnectTimeoutMs))
        return LogFailure("GetMyExternalIP() : connection to %s failed", addrConnect.ToString().c_str());
    CSocketHolder hSocket(hSocketNew);
    // One deadline for the whole reply: each line gets only the time left, so a server sending
    // many slow lines cannot restart the time-out.
    auto deadline = DeadlineAfter(nRecvTimeoutMs);

    size_t nRequestLen = std::strlen(pszGet);
    if (SendAllBytes(hSocket.Get(), pszGet, nRequestLen) < nRequestLen)
        return LogFailure("GetMyExternalIP() : connection closed");

    std::string strLine;
    // Skips the status line and headers up to the empty line that ends them.
    do {
        if (!ReadSocketLine(hSocket.Get(), strLine, MillisecondsLeft(deadline)))
            return LogFailure("GetMyExternalIP() : connection closed");
    } while (!strLine.empty());

    while (true) {
        if (!ReadSocketLine(hSocket.Get(), strLine, MillisecondsLeft(deadline))) return false;
        if (pszKeyword == nullptr) break;
        size_t nPos = strLine.find(pszKeyword);
        if (nPos != std::string::npos) {
            // With keyword "Address:", the line "IP Address: a.b.c.d</body>" becomes "
            // a.b.c.d</body>"; the steps below cut the markup and the blanks, leaving "a.b.c.d".
            strLine.erase(0, nPos + std::strlen(pszKeyword));
            break;
        }
    }
    hSocket.Reset();

    size_t nMarkup = strLine.find('<');
    if (nMarkup != std::string::npos) strLine.resize(nMarkup);
    // On an all-blank line the search gives npos and the erase empties the string; the trim at the
    // end then resizes it to 0.
    strLine.erase(0, strLine.find_first_not_of(" \t\n\r"));
    size_t nLast = strLine.find_last_not_of(" \t\n\r\v\f");
    strLine.resize(nLast == std::string::npos ? 0 : nLast + 1);

    // Lookup is allowed, so the answer may also be a host name. A port in the text is accepted but
    // lost, as ipRet takes the address alone.
    CService addr(strLine, 0, true);
    WriteDebugLog("GetMyExternalIP() received [%s] %s\n", strLine.c_str(), addr.ToString().c_str());
    if (!addr.IsValid() || !IsUsableLocalAddress(addr)) return false;
    ipRet = addr;
    return true;
}

bool SetExternalIPService(int nService, const CNetAddr& ipFixed, const std::string& strHost,
                          unsigned short nPort)
{
    if (nService < 0 || nService >= EXTERNAL_IP_SERVICE_COUNT) return false;
    LOCK(cs_vExternalIPServices);
    vExternalIPServices[nService].ipFixed = ipFixed;
    vExternalIPServices[nService].strHost = strHost;
    vExternalIPServices[nService].nPort = nPort;
    return true;
}

bool HaveExternalIPService()
{
    LOCK(cs_vExternalIPServices);
    for (const CExternalIPService& service : vExternalIPServices) {
        if (IsConfigured(service)) return true;
    }
    return false;
}

// The first pass uses the fixed addresses, so no name is looked up if one of them answers. The
// second resolves the host names, falling back to the fixed address; a service with only a name is
// thus first tried in the second pass.
bool FindExternalIP(CNetAddr& ipRet)
{
    std::vector<CExternalIPService> vServices;
    {
        // Works on a copy, so the lock is not held during lookups and connections that may take
        // many seconds.
        LOCK(cs_vExternalIPServices);
        vServices.assign(std::begin(vExternalIPServices), std::end(vExternalIPServices));
    }

    for (int nPass = 0; nPass < 2; nPass++) {
        for (const CExternalIPService& service : vServices) {
            CService addrConnect;
            if (nPass == 1 && !service.strHost.empty())
                addrConnect = CService(service.strHost, service.nPort, true);
            if (!addrConnect.IsValid()) addrConnect = CService(service.ipFixed, service.nPort);
            if (!addrConnect.IsValid()) continue;

            // The Host header carries the name even when the connection goes to the fixed address,
            // as a server may host several sites.
            std::string strHost = service.strHost.empty() ? service.ipFixed.ToString() : service.strHost;
            std::string strRequest = FormatString(
                "GET %s HTTP/1.1\r\n"
                "Host: %s\r\n"
                "User-Agent: Mozilla/4.0 (compatible; MSIE 7.0; Windows NT 5.1)\r\n"
                "Connection: close\r\n"
                "\r\n",
                service.pszPath, strHost.c_str());
            if (GetMyExternalIP(addrConnect, strRequest.c_str(), service.pszKeyword, ipRet)) return true;
        }
    }
    return false;
}

void ThreadExternalIPLookup(void* /*parg*/)
{
    SetThreadName("corvane-ext-ip");
    if (!HaveExternalIPService()) {
        WriteDebugLog("ThreadExternalIPLookup() : no external IP service is set\n");
        return;
    }
    CNetAddr ip;
    if (FindExternalIP(ip)) {
        WriteDebugLog("GetMyExternalIP() returned %s\n", ip.FormatIP().c_str());
        AddLocal(ip, LOCAL_SCORE_HTTP);
    }
}
