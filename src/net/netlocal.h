// This node's own addresses: the table of local addresses with the score of their source, the
// per-network reachable and excluded ("limited") flags, the choice of the address to advertise
// to each peer, the discovery of local addresses (interfaces, external-IP web services) and the
// socket line reader that the HTTP lookup and IRC seeding share.
// mapLocalHost, vfReachable and vfLimited are guarded by cs_mapLocalHost, which is innermost: no
// other lock is taken while it is held. Every function here is safe for concurrent use.
#ifndef QUILLARET_NETLOCAL_H
#define QUILLARET_NETLOCAL_H

#include <atomic>
#include <cstdint>
#include <map>
#include <string>

#include "compat/socket.h"
#include "net/netbase.h"
#include "net/protocol.h"
#include "util/sync.h"

/** Scores of local addresses by source; a higher score is trusted more. */
enum {
    LOCAL_SCORE_INTERFACE = 1,  // an address of one of the host's interfaces
    LOCAL_SCORE_BIND = 2,       // a listening address
    LOCAL_SCORE_UPNP = 3,       // the external address the UPnP gateway reports
    LOCAL_SCORE_IRC = 4,        // the address the IRC server reports
    LOCAL_SCORE_HTTP = 5,       // the address an external-IP web service reports
    LOCAL_SCORE_MANUAL = 6,     // an "-externalip" value
};

struct LocalAddressInfo
{
    int32_t nScore;
    int32_t nPort;
};

extern CRecursiveLock cs_mapLocalHost;
/** Our addresses (port ignored in the key), in byte order. Only grows; scores only rise. */
extern std::map<CNetAddr, LocalAddressInfo> mapLocalHost;  // REQUIRES: cs_mapLocalHost
/** Per NetworkType: we have an address there / the user excluded it. */
extern bool vfReachable[NET_MAX];  // REQUIRES: cs_mapLocalHost
extern bool vfLimited[NET_MAX];    // REQUIRES: cs_mapLocalHost

/** From "-discover" (default true). When false only LOCAL_SCORE_MANUAL addresses are accepted
 *  and DiscoverLocalAddresses does nothing. Set by start-up before the network starts. */
extern std::atomic<bool> fDiscover;

/** The services this node announces (SERVICE_NETWORK). It belongs with the network start-up;
 *  it is defined here until that unit exists, because GetLocalPeerAddress needs it. */
extern uint64_t nLocalServices;

/** "-port", default 12377 (22377 on the test network), as an unsigned 16-bit value. */
unsigned short DefaultP2PPort();

/** Records addr as ours with nScore. Refused (false, nothing logged) when the address is not
 *  publicly routable or is multicast, when discovery is off and nScore is below
 *  LOCAL_SCORE_MANUAL, or when its network is limited. A known address keeps a higher stored
 *  score, else takes nScore + 1 and addr's port. Marks the network reachable and advertises a
 *  changed best address to the peers. Takes cs_mapLocalHost, then cs_vNodes (not nested). */
bool AddLocal(const CService& addr, int nScore);
/** As above with DefaultP2PPort. */
bool AddLocal(const CNetAddr& addr, int nScore);
/** A peer reported one of our addresses back: its score rises by 1. False for an address that
 *  is not ours (nothing changes). */
bool MarkLocalSeen(const CService& addr);
/** True when the address (port ignored) is in mapLocalHost. */
bool IsLocalAddress(const CService& addr);

/** The local address a peer at paddrPeer (nullptr: unknown) is most likely to reach: the most
 *  reachable entry, then the highest score, then the smallest address. False when the node
 *  does not listen or has no local address. */
bool GetBestLocal(CService& addr, const CNetAddr* paddrPeer = nullptr);
/** The address to put into "version" and "addr" for that peer: GetBestLocal's choice with
 *  nLocalServices and the peer-corrected time, or 0.0.0.0 port 0 with services 0. */
CPeerAddress GetLocalPeerAddress(const CNetAddr* paddrPeer = nullptr);

/** Sets the excluded flag of a network; NET_NOT_ROUTABLE (and out-of-range values) are ignored. */
void SetNetworkLimited(NetworkType net, bool fLimited = true);
bool IsNetworkLimited(NetworkType net);
bool IsNetworkLimited(const CNetAddr& addr);
/** Sets the reachable flag; setting IPv6 reachable also sets IPv4 reachable. */
void SetNetworkReachable(NetworkType net, bool fReachable = true);
/** The address's network is reachable and not limited. */
bool IsAddressReachable(const CNetAddr& addr);

/** Queues the best local address to every handshaken peer whose last advertised one differs.
 *  Takes cs_vNodes and, inside it, each peer's cs_inventory. REQUIRES: cs_mapLocalHost not held. */
void AdvertiseLocalAddresses();

/** With discovery on: adds the addresses of the interfaces that are up (not loopback) with
 *  LOCAL_SCORE_INTERFACE and starts ThreadExternalIPLookup. Called once at network start. */
void DiscoverLocalAddresses();

/** Tells the address manager that the peer at addr is connected now. Takes addrman.cs. */
void MarkAddressConnected(const CService& addr);

/** The longest ReadSocketLine waits by default for one line: about twice the interval at which
 *  IRC servers probe idle clients, so a live server never trips it. */
static const int SOCKET_LINE_TIMEOUT_MS = 10 * 60 * 1000;

/** Reads one line, a byte per call: a carriage return ends it (not stored), line feeds are
 *  dropped, and a line ends after 9000 bytes. When the peer closes or fails after some bytes,
 *  true with those. False (logged) when it closes or fails before any byte, when nothing
 *  completes a line within nTimeoutMs, and once fShuttingDown is set. Works on blocking and
 *  non-blocking sockets alike. */
bool ReadSocketLine(SOCKET hSocket, std::string& strLine, int nTimeoutMs = SOCKET_LINE_TIMEOUT_MS);

/** How long one web-service exchange may take after its connect, in all. */
static const int EXTERNAL_IP_RECV_TIMEOUT_MS = 20000;

/** One query of one external-IP web service: connects to addrConnect, sends pszGet, skips the
 *  headers and takes the text after pszKeyword in the first body line holding it (pszKeyword
 *  nullptr: the first body line). True with ipRet set when that names a publicly routable
 *  address. The whole exchange after the connect is bounded by nRecvTimeoutMs. */
bool GetMyExternalIP(const CService& addrConnect, const char* pszGet, const char* pszKeyword, CNetAddr& ipRet,
                     int nRecvTimeoutMs = EXTERNAL_IP_RECV_TIMEOUT_MS);

/** The number of external-IP web services: 0 asks "/" and reads the text after "Address:",
 *  1 asks "/simple/" and reads the first body line. */
static const int EXTERNAL_IP_SERVICE_COUNT = 2;

/** Configures web service nService (0 or 1): its fixed address (a zero address: none), its
 *  host name (sent in "Host:", resolved in the second round; empty: none) and its port (80
 *  for real services). No service is built in. False for a bad nService. */
bool SetExternalIPService(int nService, const CNetAddr& ipFixed, const std::string& strHost,
                          unsigned short nPort = 80);
/** True when some service has a fixed address or a host name. */
bool HaveExternalIPService();

/** Asks the configured services: each at its fixed address, then each by its host name
 *  (falling back to the fixed address), stopping at the first answer. Services without an
 *  address are skipped without any traffic. */
bool FindExternalIP(CNetAddr& ipRet);

/** Thread entry ("corvane-ext-ip"): one FindExternalIP, and its answer becomes a local address
 *  with LOCAL_SCORE_HTTP. Without a configured service it logs that and ends. */
void ThreadExternalIPLookup(void* parg);

#endif
