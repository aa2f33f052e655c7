// Folder net/: addresses and connecting, the protocol records, peer nodes and the socket and
// message threads, the address manager, local addresses, seeding, relaying, UPnP and IRC. It may
// use chain/ and the folders below.
//
// Peer nodes and the connection machinery: one CPeerNode per TCP connection with its send and
// receive streams, the process-wide node list and ban map, message framing and the receive loop,
// and the socket thread that accepts, moves bytes, times out and deletes nodes.
// vNodes (and the reference counts of listed nodes) are guarded by cs_vNodes; setBanned by
// cs_setBanned. Only the socket thread deletes listed nodes and closes their sockets; other
// threads set fDisconnect and at most shut a socket down.
#ifndef QUILLARET_NET_H
#define QUILLARET_NET_H

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <deque>
#include <initializer_list>
#include <list>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "chain/block.h"
#include "chain/blockaccept.h"
#include "compat/socket.h"
#include "net/netbase.h"
#include "net/protocol.h"
#include "util/serialize.h"
#include "util/sync.h"
#include "util/thread.h"
#include "util/uint256.h"

class CChainIndexEntry;

/** An ordered set that remembers insertion order and, with a non-zero maximum, forgets its
 *  oldest element when a new one would exceed it. Re-inserting a known element does not
 *  refresh its age. Not thread-safe. */
template <typename T>
class RecentSet
{
public:
    typedef typename std::set<T>::iterator iterator;
    typedef typename std::set<T>::const_iterator const_iterator;
    typedef typename std::set<T>::size_type size_type;

    explicit RecentSet(size_type nMaxSizeIn = 0) : nMaxSize(nMaxSizeIn) {}

    const_iterator begin() const { return setElements.begin(); }
    const_iterator end() const { return setElements.end(); }
    size_type size() const { return setElements.size(); }
    bool empty() const { return setElements.empty(); }
    void clear()
    {
        setElements.clear();
        queueElements.clear();
    }
    const_iterator find(const T& x) const { return setElements.find(x); }
    size_type count(const T& x) const { return setElements.count(x); }

    std::pair<iterator, bool> insert(const T& x)
    {
        std::pair<iterator, bool> ret = setElements.insert(x);
        if (!ret.second) return ret;
        if (nMaxSize != 0 && queueElements.size() == nMaxSize) {
            setElements.erase(queueElements.front());
            queueElements.pop_front();
        }
        queueElements.push_back(x);
        return ret;
    }

    size_type max_size() const { return nMaxSize; }
    /** Sets the maximum (0: unbounded) and drops the oldest elements beyond a non-zero one. */
    size_type max_size(size_type nMaxSizeIn)
    {
        nMaxSize = nMaxSizeIn;
        if (nMaxSize != 0) {
            while (queueElements.size() > nMaxSize) {
                setElements.erase(queueElements.front());
                queueElements.pop_front();
            }
        }
        return nMaxSize;
    }

private:
    std::set<T> setElements;
    std::deque<T> queueElements;
    size_type nMaxSize;
};

/** The figures of one node copied for the JSON-RPC peer listing. */
class CPeerNodeStats
{
public:
    uint64_t nServices = 0;
    int64_t nLastSend = 0;
    int64_t nLastRecv = 0;
    int64_t nTimeConnected = 0;
    std::string strAddrName;
    int32_t nVersion = 0;
    std::string strSubVer;
    bool fInbound = false;
    int64_t nReleaseTime = 0;
    int32_t nStartingHeight = -1;
    int32_t nMisbehavior = 0;
};

/** An outstanding request answered by a peer's "reply": the callback gets its argument and the
 *  rest of the reply's payload. */
class CRequestTracker
{
public:
    typedef void (*ReplyFunction)(void* pArg, CDataStream& vReply);
    ReplyFunction pfnCallback = nullptr;
    void* pCallbackArg = nullptr;

    CRequestTracker() {}
    CRequestTracker(ReplyFunction pfnCallbackIn, void* pCallbackArgIn)
        : pfnCallback(pfnCallbackIn), pCallbackArg(pCallbackArgIn)
    {
    }
    bool IsNull() const { return pfnCallback == nullptr; }
};

/** Default of "-maxsendbuffer" and "-maxreceivebuffer", in thousands of bytes. */
static const int64_t DEFAULT_MAX_SEND_BUFFER = 1000;
static const int64_t DEFAULT_MAX_RECEIVE_BUFFER = 5000;

/** "-maxsendbuffer" times 1000, in bytes. */
size_t SendBufferSize();
/** "-maxreceivebuffer" times 1000, in bytes. */
size_t ReceiveBufferSize();

/** Most addresses remembered per peer as known to it; see setAddrKnown. */
static const size_t MAX_ADDR_KNOWN_PER_PEER = 5000;

class CBlockReadAhead;

/** One TCP connection to a peer (or the local node object, which has no socket).
 *  The flags and times are atomics: each is written by one thread and read by others. */
class CPeerNode : public CBlockSender
{
public:
    std::atomic<uint64_t> nServices;
    /** INVALID_SOCKET once closed, and for the local node object. Closed only by the socket
     *  thread (see CloseAndDisconnect) or by the destructor. */
    SOCKET hSocket;
    CDataStream vSend;  // REQUIRES: cs_vSend
    CDataStream vRecv;  // REQUIRES: cs_vRecv
    CRecursiveLock cs_vSend;
    CRecursiveLock cs_vRecv;
    std::atomic<int64_t> nLastSend;
    std::atomic<int64_t> nLastRecv;
    std::atomic<int64_t> nLastSendEmpty;
    std::atomic<int64_t> nTimeConnected;
    /** Positions, counted from vSend's read position, of the header and payload of the message
     *  being built; -1 when none. REQUIRES: cs_vSend. */
    int32_t nHeaderStart;
    int32_t nMessageStart;
    CPeerAddress addr;
    std::string strAddrName;
    /** The block of the "block" message being handled, read and checked before its turn (see
     *  CBlockReadAhead); null when it was not. Set by ProcessMessages for the one handler call.
     *  REQUIRES: cs_vRecv. */
    std::unique_ptr<CBlock> pblockReadAhead;
    CService addrLocal;
    std::atomic<int32_t> nVersion;
    std::string strSubVer;
    std::atomic<bool> fOneShot;
    std::atomic<bool> fPeerClient;
    std::atomic<bool> fInbound;
    std::atomic<bool> fNetworkNode;
    std::atomic<bool> fHandshakeDone;
    std::atomic<bool> fDisconnect;
    CSemaphoreSlot grantOutbound;

private:
    // Changed only through AddRef and Release. REQUIRES: cs_vNodes for listed nodes.
    std::atomic<int32_t> nRefCount;

public:
    std::atomic<int32_t> nMisbehavior;
    std::atomic<int64_t> nReleaseTime;
    std::map<uint256, CRequestTracker> mapRequests;  // REQUIRES: cs_mapRequests
    CRecursiveLock cs_mapRequests;
    uint256 hashContinue;
    CChainIndexEntry* pLastGetBlocksStart;
    uint256 hashLastGetBlocksStop;
    std::atomic<int32_t> nStartingHeight;  // -1 until the peer announces one

    std::vector<CPeerAddress> vAddrToSend;
    /** Addresses the peer is known to have. Bounded (oldest forgotten first) so a long-lived
     *  connection that is fed addresses cannot grow it without limit. */
    RecentSet<CPeerAddress> setAddrKnown;
    std::atomic<bool> fGetAddr;
    std::set<uint256> setKnown;  // alert hashes already offered to this peer

    RecentSet<CInv> setInventoryKnown;   // REQUIRES: cs_inventory
    std::vector<CInv> vInventoryToSend;  // REQUIRES: cs_inventory
    CRecursiveLock cs_inventory;
    /** Due time in microseconds to the item to ask for with "getdata". */
    std::multimap<int64_t, CInv> mapAskFor;

    /** A node for the connection hSocketIn (INVALID_SOCKET: none) to addrIn; strNameIn is the
     *  destination text when connected by name. A node that is not inbound ends by building
     *  "version" in its send stream. The caller owns the node until it lists it. */
    CPeerNode(SOCKET hSocketIn, const CPeerAddress& addrIn, const std::string& strNameIn = "",
              bool fInboundIn = false);
    /** Closes the socket if still open and returns the outbound unit if one is held. */
    ~CPeerNode();

    CPeerNode(const CPeerNode&) = delete;
    CPeerNode& operator=(const CPeerNode&) = delete;

    /** nRefCount (0 when negative) plus 1 while the current time is below nReleaseTime. */
    int GetRefCount() const;
    /** With nTimeout 0 adds one reference, else keeps the node referenced until at least now +
     *  nTimeout seconds. REQUIRES: cs_vNodes when the node is listed. */
    CPeerNode* AddRef(int64_t nTimeout = 0);
    /** Drops one reference. REQUIRES: cs_vNodes when the node is listed. */
    void Release();

    /** Starts a message: takes cs_vSend (held until FinishMessage or CancelMessage), cancels an
     *  unfinished one, and appends the header of pszCommand with size 0. */
    void StartMessage(const char* pszCommand);
    /** Patches size and checksum into the header of the message being built, then releases one
     *  level of cs_vSend. Nothing when none is being built. */
    void FinishMessage();
    /** Cuts the message being built off the send stream and releases one level of cs_vSend.
     *  Nothing (the lock untouched) when none is being built. */
    void CancelMessage();

    /** Builds a whole message (header and each field in order) in the send stream; when a field
     *  throws, the partial message is cancelled and the exception passed on. */
    template <typename... Args>
    void SendMessage(const char* pszCommand, const Args&... args)
    {
        StartMessage(pszCommand);
        try {
            (void)std::initializer_list<int>{(vSend << args, 0)...};
            FinishMessage();
        } catch (...) {
            CancelMessage();
            throw;
        }
    }

    /** Builds "version" in the send stream. */
    void SendVersion();

    /** Sends "getblocks" with the locator of pindexBegin (null: the genesis block alone) and
     *  hashEnd, unless that is exactly the last request sent to this peer. REQUIRES: cs_main. */
    void SendGetBlocks(CChainIndexEntry* pindexBegin, uint256 hashEnd) override;

    /** Marks the node for removal; when its socket is open, logs "disconnecting node", empties
     *  vRecv (when its lock is free or held by this thread) and ends the connection. The socket
     *  thread closes the socket at once; any other thread only shuts it down, and the socket
     *  thread closes it when it removes the node, so a handle number is never reused while the
     *  socket thread may still wait on it. Safe from any thread. */
    void CloseAndDisconnect();

    /** Adds nAmount to the misbehaviour score; at "-banscore" (default 100) or more, bans the
     *  address for "-bantime" seconds (default 86400) and disconnects. True when this call banned
     *  the peer. A peer at a local address is only logged. */
    bool AddMisbehavior(int nAmount) override;

    /** Copies the listing figures. Takes no lock: the caller holds cs_vNodes. */
    void CopyStats(CPeerNodeStats& stats) const;

    /** The socket is open and not shut down, so the socket thread may move bytes on it. */
    bool IsSocketUsable();

    /** Gives back what only a connected peer needs: both streams, the inventory, address, alert
     *  and request bookkeeping. What a lock guards is freed only while that lock is free; true
     *  once everything was. The containers stay valid and empty, so a thread that still holds a
     *  pointer to the node may use it until it is deleted. REQUIRES: cs_vNodes; the node is no
     *  longer listed and no thread holds a counted reference (none works on it any more). */
    bool ReleaseConnectionMemory();
    /** References taken with AddRef(0) and not given back (0 when negative). */
    int GetCountedRefs() const { return std::max<int>(nRefCount, 0); }

private:
    // Guards closing and shutting down hSocket against each other; the socket thread, the only
    // one that closes, reads hSocket without it.
    CRecursiveLock cs_hSocket;
    bool fSocketShutDown;  // REQUIRES: cs_hSocket
    /** Send bytes sent since vSend was last compacted. REQUIRES: cs_vSend. */
    size_t nSendConsumed;
    /** Receive bytes consumed since vRecv was last compacted. REQUIRES: cs_vRecv. */
    size_t nRecvConsumed;
    /** ReleaseConnectionMemory has freed everything. Socket thread only. */
    bool fConnectionMemoryReleased;

    friend void DropSentBytes(CPeerNode* pnode, size_t nBytes);
    friend bool ProcessMessages(CPeerNode* pfrom, CBlockReadAhead* preadahead);
};

extern std::vector<CPeerNode*> vNodes;  // REQUIRES: cs_vNodes
extern CRecursiveLock cs_vNodes;
/** Address (no port) to the time until which it is banned; ends only ever move later. */
extern std::map<CNetAddr, int64_t> setBanned;  // REQUIRES: cs_setBanned
extern CRecursiveLock cs_setBanned;

/** True when the address has a ban that ends after the current time. */
bool IsAddressBanned(const CNetAddr& ip);

/** The first listed node with the same 16 address bytes / the same name text / the same
 *  address and port; null when none. The pointer carries no reference. Takes cs_vNodes. */
CPeerNode* FindPeerNode(const CNetAddr& ip);
CPeerNode* FindPeerNode(const std::string& strName);
CPeerNode* FindPeerNode(const CService& addrService);

/** The message thread's reader of the next block. While a message is handled, a "block" message
 *  that follows it in the peer's stream and has fully arrived is read and checked on a thread of
 *  its own (ReadBlockAhead). The block is used only for a message of exactly the same bytes, read
 *  by a stream of the same type and version; anything else throws it away. For the one thread
 *  that handles messages. */
class CBlockReadAhead
{
public:
    /** Throws std::system_error when its thread cannot be started. */
    CBlockReadAhead() = default;
    CBlockReadAhead(const CBlockReadAhead&) = delete;
    CBlockReadAhead& operator=(const CBlockReadAhead&) = delete;

    /** Starts reading the block in the payload from pBegin to pEnd; what was asked for before
     *  and not taken is thrown away first. */
    void Request(const char* pBegin, const char* pEnd, int nType, int nVersion);
    /** Whether a block was asked for and not yet taken. */
    bool HasRequest() const { return thread.HasRequest(); }
    /** The block read from exactly this payload by such a stream; null when none was asked for,
     *  the bytes or the stream differ, or the bytes do not deserialize. Either way what was asked
     *  for is taken. */
    std::unique_ptr<CBlock> Take(const char* pBegin, const char* pEnd, int nType, int nVersion);

private:
    struct CRequest
    {
        std::vector<char> vchPayload;
        int nType;
        int nVersion;
    };
    std::shared_ptr<const CRequest> prequest;
    CAheadThread<std::unique_ptr<CBlock>> thread;
};

/** Cuts the peer's received bytes into messages and hands each to ProcessMessage under cs_main.
 *  With preadahead, a "block" message that has fully arrived behind the one being handled is read
 *  and checked meanwhile. Always true. REQUIRES: pfrom->cs_vRecv held by the caller. */
bool ProcessMessages(CPeerNode* pfrom, CBlockReadAhead* preadahead = nullptr);

/** Handles one complete message from pfrom. False to have the failure logged. REQUIRES: cs_main. */
bool ProcessMessage(CPeerNode* pfrom, std::string strCommand, CDataStream& vRecv);

/** Tests may replace the handler ProcessMessages calls (null: ProcessMessage). */
typedef bool (*ProcessMessageFunction)(CPeerNode* pfrom, std::string strCommand, CDataStream& vRecv);
extern ProcessMessageFunction pProcessMessageHook;

/** The listening sockets; appended to by the start-up before the socket thread runs, closed by
 *  the clean-up at process exit. */
extern std::vector<SOCKET> vhListenSocket;

/** Opens a non-blocking socket listening on addrBind and appends it to vhListenSocket. On
 *  failure false, with strError set to the text for the user. With fIPv6Only an IPv6 socket
 *  takes no IPv4 connections: for when an IPv4 socket listens on the same port too. */
bool BindListeningSocket(const CService& addrBind, std::string& strError, bool fIPv6Only = false);

/** The socket thread's entry: accepts, receives, sends, applies time-outs and deletes
 *  disconnected nodes until the shut-down flag is set. */
void ThreadSocketHandler(void* parg);
void ThreadSocketHandlerBody();

/** One pass of the socket thread's loop without its closing pause: removal and deletion,
 *  a wait of at most nTimeoutMs for activity, accepting, receiving, sending and time-outs. The
 *  calling thread counts as the socket thread. False when it saw the shut-down flag. With
 *  pfProgress, tells whether the pass made progress: bytes received or sent, a connection
 *  accepted, or a wake from WakeSocketHandler. Tests drive the socket handling
 *  through it; in the node only ThreadSocketHandlerBody calls it. */
bool SocketHandlerPass(int nTimeoutMs = 50, bool* pfProgress = nullptr);

/** Ends the socket thread's current or next wait early, so that a finished message is sent
 *  without waiting for the time-out. Safe from any thread; CPeerNode::FinishMessage calls it. */
void WakeSocketHandler();

/** Ends the message thread's wait between passes early; the socket thread calls it after a pass
 *  in which bytes arrived. Safe from any thread. */
void WakeMessageHandler();

/** Waits up to nMillis milliseconds for WakeMessageHandler and consumes the wake; true when
 *  woken (also by a wake that came while no one waited). */
bool WaitForMessageWork(int64_t nMillis);

/** Nodes taken out of vNodes and not deleted yet. Socket thread only, under cs_vNodes. */
extern std::list<CPeerNode*> vNodesDisconnected;

/** Deletes every node of vNodes and vNodesDisconnected, whatever its references, and empties
 *  both. For the network stop: REQUIRES that no thread holds a node pointer outside cs_vNodes
 *  any more (the socket and message threads have left or only wait to see fShuttingDown).
 *  Takes cs_vNodes. */
void DeleteAllPeerNodes();

/** Removes nBytes sent bytes from the front of the send stream. REQUIRES: pnode->cs_vSend. */
void DropSentBytes(CPeerNode* pnode, size_t nBytes);

/** Network threads started through StartNetworkThread that have not returned yet. */
extern std::atomic<int> nLiveNetworkThreads;

/** Runs pfn(nullptr) in a detached thread counted in nLiveNetworkThreads from before it starts
 *  until it returns, so that the stop can wait for it to leave. False, logged by the thread
 *  start, when the thread cannot be created. */
bool StartNetworkThread(void (*pfn)(void*));

/** Running-thread counters by thread kind (0 is the socket thread); a thread decrements its
 *  slot around long waits so that the network stop sees it idle there. */
static const int THREAD_RUN_COUNT_SLOTS = 10;
extern std::atomic<int> vThreadRunCount[THREAD_RUN_COUNT_SLOTS];

/** The nonce of the last "version" sent; a peer echoing it is this node itself. */
extern std::atomic<uint64_t> nLocalHostNonce;

#endif
