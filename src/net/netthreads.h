// The network's threads above the socket layer: outbound connections (from the address manager,
// from "-connect", one-shot "-seednode" addresses and "-addnode" hosts), DNS seeding, the message
// thread that drives receiving and sending for every peer, the periodic dump of the address
// manager to "peers.dat", and the start and stop of the whole network.
// vOneShots is guarded by cs_vOneShots, setservAddNodeAddresses by cs_setservAddNodeAddresses;
// semOutbound is made once by the start-up thread and never freed; pLocalHostNode is made by the
// start-up thread and freed by StopNode with every peer node.
#ifndef QUILLARET_NETTHREADS_H
#define QUILLARET_NETTHREADS_H

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "net/net.h"
#include "net/netbase.h"
#include "net/protocol.h"
#include "util/sync.h"

/** Most outbound connections that hold a unit of semOutbound. */
static const int MAX_OUTBOUND_CONNECTIONS = 8;

/** The free outbound places: a connection made with a unit keeps it in the node's grantOutbound
 *  until the socket thread removes the node. Null until the network starts; made once. */
extern std::atomic<CCountingSemaphore*> semOutbound;

/** The node object standing for this node itself (127.0.0.1 port 0, no socket). Never listed in
 *  vNodes; null until the network starts and again after StopNode. */
extern CPeerNode* pLocalHostNode;

/** Address texts ("host", "host:port") to connect to once each, front first. */
extern std::deque<std::string> vOneShots;  // REQUIRES: cs_vOneShots
extern CRecursiveLock cs_vOneShots;

/** Every service an "-addnode" host resolved to; filled once by the added-node thread. */
extern std::set<CService> setservAddNodeAddresses;  // REQUIRES: cs_setservAddNodeAddresses
extern CRecursiveLock cs_setservAddNodeAddresses;

/** The smaller of "-maxconnections" (default 125) and MAX_OUTBOUND_CONNECTIONS, at least 0:
 *  the units semOutbound starts with. */
int OutboundConnectionLimit();

/** Connects to addrConnect, or with pszDest to that "host[:port]" text, and lists a new
 *  CPeerNode for it, which has built "version" in its send stream (not once fShuttingDown is
 *  set: then the node is freed and null returned; a caller that uses the node must look at the
 *  flag under cs_vNodes, since the stop frees listed nodes). Without pszDest an address
 *  of our own gives null, and an address and port already listed gives that node back. The
 *  returned node carries one reference for the caller (with nTimeout > 0: a release time that
 *  many seconds ahead instead). Null when the connection fails. Takes addrman.cs and cs_vNodes
 *  for their own steps. */
CPeerNode* ConnectSocket(CPeerAddress addrConnect, const char* pszDest = nullptr, int64_t nTimeout = 0);

/** One outbound attempt: refuses (false) during shut-down, addresses of our own, banned ones and
 *  any already connected (by address without the port, or by name for pszDest); otherwise
 *  ConnectSocket. On success the new node is marked a network node (and one-shot when asked)
 *  and takes over the unit of pGrantOutbound, which is left empty. True when a new connection
 *  was made. */
bool OpenPeerConnection(const CPeerAddress& addrConnect, CSemaphoreSlot* pGrantOutbound = nullptr,
                        const char* pszDest = nullptr, bool fOneShot = false);

/** Appends the text to the back of vOneShots. */
void AddOneShotAddress(const std::string& strDest);

/** Takes the front of vOneShots and tries it once, with a unit of semOutbound taken without
 *  waiting: when no unit is free the text is dropped; when the attempt fails it goes to the
 *  back of the queue. REQUIRES: semOutbound exists. */
void ProcessOneShotAddress();

/** The most draws of one choice: without a bound, a manager holding nothing but addresses of
 *  excluded networks would keep the thread spinning for ever. */
static const int MAX_OUTBOUND_PICKS = 100;

/** The address choice of one pass of the outbound-connection thread: draws addresses from pick
 *  until one qualifies. The choice ends without a result at an invalid address, one whose group
 *  is in setConnectedGroups, or one of our own, and after MAX_OUTBOUND_PICKS draws. Addresses
 *  of a limited network are passed over; so are, for the first 29 draws, addresses tried less
 *  than 600 seconds before nNow, and, for the first 49, addresses off the default port. */
bool ChooseOutboundAddress(const std::function<CPeerAddress()>& pick,
                           const std::set<std::vector<unsigned char>>& setConnectedGroups, int64_t nNow,
                           CPeerAddress& addrRet);
/** The new-entry bias for PickAddress with nOutbound outbound peers: 10 + 10 * min(nOutbound, 8). */
int OutboundNewBias(int nOutbound);

/** Thread entries ("corvane-opencon", "corvane-opencon", "corvane-dnsseed"); parg is unused.
 *  Each counts itself in its vThreadRunCount slot (1, 7, 6) and logs "<name> exited\n". */
void ThreadOpenConnections(void* parg);
void ThreadOpenAddedConnections(void* parg);
void ThreadDNSAddressSeed(void* parg);
/** With "-connect": connects to those hosts only, pass after pass. Otherwise keeps up to
 *  semOutbound's units of outbound connections to addresses of the address manager, trying a
 *  one-shot address before each. Returns once fShuttingDown is seen. */
void ThreadOpenConnectionsBody();
/** Keeps connections to the "-addnode" hosts, checked every 120 seconds. */
void ThreadOpenAddedConnectionsBody();
/** There are no DNS seeds: logs that none were found. */
void ThreadDNSAddressSeedBody();

/** Thread entry ("corvane-msghand", slot 2): ThreadMessageHandlerBody at below-normal priority. */
void ThreadMessageHandler(void* parg);
/** Every 100 ms: for each listed peer (referenced meanwhile) processes the received messages
 *  under a try-lock of cs_vRecv and sends under a try-lock of cs_vSend, one random peer getting
 *  the trickled announcements; passes a pending fShutdownRequested on through
 *  QueueShutdownRequest. Returns once fShuttingDown is seen. */
void ThreadMessageHandlerBody();

/** Thread entry ("corvane-adrdump"): saves "peers.dat" at once and then every 100 seconds, in
 *  slot 8 only while saving. */
void ThreadDumpAddress(void* parg);
void ThreadDumpAddressBody();

/** Writes the address manager to "peers.dat" and logs the count and the time taken. */
void SavePeerAddresses();

/** Switches the built-in miner on or off for the main wallet; the miner registers it (null: no
 *  miner is built in, and "-gen" does nothing). */
typedef void (*StartMinerFunction)(bool fGenerate);
extern StartMinerFunction pStartMinerHook;

/** Thread entry ("corvane-start"): makes semOutbound and pLocalHostNode when missing, discovers
 *  the local addresses, starts the network threads in their fixed order and last the miner
 *  through pStartMinerHook with "-gen" (default false). A thread that cannot be started is logged
 *  and the rest still start. REQUIRES: the listening sockets are bound, the chain and "peers.dat"
 *  are loaded. */
void StartNetworkThreads(void* parg);

/** Stops the network: sets fShuttingDown, wakes threads waiting for an outbound unit, waits up to
 *  20 seconds for the counted threads (naming those still running) and without limit for the
 *  message thread and the JSON-RPC handlers, saves "peers.dat", then deletes every peer node
 *  (listed or disconnected) and pLocalHostNode, unless the socket thread is still counted
 *  running, which it logs. Returns true. No node pointer taken before the call stays valid. */
bool StopNode();

#endif
