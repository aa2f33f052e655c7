#include "net/net.h"

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "chain/block.h"
#include "chain/blockaccept.h"
#include "chain/chainindex.h"
#include "chain/main.h"
#include "compat/sockpoll.h"
#include "net/netlocal.h"
#include "util/debuglog.h"
#include "util/options.h"
#include "util/random.h"
#include "util/shutdown.h"
#include "util/textformat.h"
#include "util/thread.h"
#include "util/timedata.h"
#include "util/ui_interface.h"
#include "util/version.h"

std::vector<CPeerNode*> vNodes;
CRecursiveLock cs_vNodes;
std::map<CNetAddr, int64_t> setBanned;
CRecursiveLock cs_setBanned;
std::vector<SOCKET> vhListenSocket;
std::list<CPeerNode*> vNodesDisconnected;
std::atomic<int> vThreadRunCount[THREAD_RUN_COUNT_SLOTS];
std::atomic<int> nLiveNetworkThreads(0);
std::atomic<uint64_t> nLocalHostNonce(0);
ProcessMessageFunction pProcessMessageHook = nullptr;

namespace {

// Set in the thread that runs the socket handling: only there may a peer's socket be closed.
thread_local bool fInSocketThread = false;

// The node count last passed to NotifyConnectionCountChanged. Socket thread only.
size_t nNodeCountAnnounced = 0;

// A finished message wakes the socket thread's wait, so it goes out at once instead of after
// the wait's time-out. The flag keeps it to one wake per pass: the socket thread clears it
// before it looks at the send streams.
// Made with the process, so its handle is there from the start like the other process-wide ones.
CPollWaker socketWaker;
std::atomic<bool> fSocketWakePending(false);

// Arrived bytes wake the message thread's wait between its passes.
std::mutex csMessageWork;
std::condition_variable condMessageWork;
bool fMessageWork = false;  // REQUIRES: csMessageWork

const int64_t NODE_LINGER_SECONDS = 900;
const int64_t FIRST_MESSAGE_TIMEOUT = 60;
const int64_t INACTIVITY_TIMEOUT = 90 * 60;
const int OUTBOUND_SHARE_OF_MAX_CONNECTIONS = 8;
const size_t RECEIVE_CHUNK_BYTES = 65536;

uint32_t ReadLE32(const char* p)
{
    const unsigned char* pu = reinterpret_cast<const unsigned char*>(p);
    return static_cast<uint32_t>(pu[0]) | (static_cast<uint32_t>(pu[1]) << 8) |
           (static_cast<uint32_t>(pu[2]) << 16) | (static_cast<uint32_t>(pu[3]) << 24);
}

void WriteLE32(char* p, uint32_t n)
{
    for (int i = 0; i < 4; i++)
        p[i] = static_cast<char>((n >> (8 * i)) & 0xff);
}

// The stream has no way to drop its consumed front in place, so the unread rest is copied out
// and back. Callers do this only once the consumed front is larger than the rest, which keeps
// the copying below one byte per consumed byte.
void CompactStream(CDataStream& s)
{
    std::vector<char> vRest(s.data(), s.data() + s.size());
    s.clear();
    s.write(vRest.data(), vRest.size());
}

const char* FindMessageStart(const char* p, const char* pend)
{
    const unsigned char* pchStart = pchMessageStart;
    while (pend - p >= CMessageHeader::MESSAGE_START_SIZE) {
        const void* pFound = std::memchr(p, pchStart[0], static_cast<size_t>(pend - p) - 3);
        if (pFound == nullptr) break;
        p = static_cast<const char*>(pFound);
        if (std::memcmp(p, pchStart, CMessageHeader::MESSAGE_START_SIZE) == 0) return p;
        p++;
    }
    return pend;
}

bool IsIgnoredSocketError(int nErr)
{
    return nErr == WSAEWOULDBLOCK || nErr == WSAEMSGSIZE || nErr == WSAEINTR || nErr == WSAEINPROGRESS;
}

}  // namespace

bool StartNetworkThread(void (*pfn)(void*))
{
    // Counted before the thread exists, so a stop that comes first still waits for it.
    nLiveNetworkThreads++;
    bool fStarted = StartDetachedThread([pfn] {
        // Also when an exception leaves the entry.
        struct CLeave
        {
            ~CLeave() { nLiveNetworkThreads--; }
        } leave;
        pfn(nullptr);
    });
    if (!fStarted) nLiveNetworkThreads--;
    return fStarted;
}

size_t SendBufferSize()
{
    return static_cast<uint32_t>(
        static_cast<uint32_t>(ReadIntArg("-maxsendbuffer", DEFAULT_MAX_SEND_BUFFER)) * 1000u);
}

size_t ReceiveBufferSize()
{
    return static_cast<uint32_t>(
        static_cast<uint32_t>(ReadIntArg("-maxreceivebuffer", DEFAULT_MAX_RECEIVE_BUFFER)) * 1000u);
}

// ---------------------------------------------------------------------------------------------
// Peer nodes
// ---------------------------------------------------------------------------------------------

CPeerNode::CPeerNode(SOCKET hSocketIn, const CPeerAddress& addrIn, const std::string& strNameIn,
                     bool fInboundIn)
    : nServices(0),
      hSocket(hSocketIn),
      vSend(SERTYPE_NETWORK, MIN_PEER_PROTO_VERSION),
      vRecv(SERTYPE_NETWORK, MIN_PEER_PROTO_VERSION),
      nLastSend(0),
      nLastRecv(0),
      nLastSendEmpty(GetUnixTime()),
      nTimeConnected(GetUnixTime()),
      nHeaderStart(-1),
      nMessageStart(-1),
      addr(addrIn),
      strAddrName(strNameIn.empty() ? addrIn.FormatIPPort() : strNameIn),
      nVersion(0),
      fOneShot(false),
      fPeerClient(false),
      fInbound(fInboundIn),
      fNetworkNode(false),
      fHandshakeDone(false),
      fDisconnect(false),
      nRefCount(0),
      nMisbehavior(0),
      nReleaseTime(0),
      pLastGetBlocksStart(nullptr),
      nStartingHeight(-1),
      setAddrKnown(MAX_ADDR_KNOWN_PER_PEER),
      fGetAddr(false),
      fSocketShutDown(false),
      nSendConsumed(0),
      nRecvConsumed(0),
      fConnectionMemoryReleased(false)
{
    vSend.exceptions(STREAM_BADBIT | STREAM_FAILBIT);
    vRecv.exceptions(STREAM_BADBIT | STREAM_FAILBIT);
    setInventoryKnown.max_size(static_cast<uint32_t>(SendBufferSize()) / 1000u);
    // Each message goes out when it is finished: held back for the acknowledgement of the one
    // before, an answer waits for the peer's delayed acknowledgement, tens of milliseconds a hop.
    if (hSocket != INVALID_SOCKET) SetSocketNoDelay(hSocket);
    if (!fInbound) SendVersion();
}

CPeerNode::~CPeerNode()
{
    if (hSocket != INVALID_SOCKET) CloseSocket(hSocket);
    grantOutbound.Release();
}

int CPeerNode::GetRefCount() const
{
    return GetCountedRefs() + (GetUnixTime() < nReleaseTime ? 1 : 0);
}

CPeerNode* CPeerNode::AddRef(int64_t nTimeout)
{
    if (nTimeout != 0) {
        int64_t nUntil = GetUnixTime() + nTimeout;
        if (nUntil > nReleaseTime) nReleaseTime = nUntil;
    } else {
        nRefCount++;
    }
    return this;
}

void CPeerNode::Release()
{
    nRefCount--;
}

void CPeerNode::StartMessage(const char* pszCommand)
{
    cs_vSend.lock();
    if (nHeaderStart != -1) CancelMessage();
    nHeaderStart = static_cast<int32_t>(vSend.size());
    vSend << CMessageHeader(pszCommand, 0);
    nMessageStart = static_cast<int32_t>(vSend.size());
    if (fDebugOutput) WriteDebugLog("sending: %s ", pszCommand);
}

void CPeerNode::FinishMessage()
{
    if (HasArg("-dropmessagestest")) {
        int64_t nRange = ReadIntArg("-dropmessagestest", 0);
        if (RandomBelow(nRange > 0 ? static_cast<uint64_t>(nRange) : 0) == 0) {
            WriteDebugLog("dropmessages DROPPING SEND MESSAGE\n");
            CancelMessage();
            return;
        }
    }
    if (nHeaderStart < 0) return;

    uint32_t nChecksum = 0;
    assert(nMessageStart - nHeaderStart >=
           CMessageHeader::CHECKSUM_OFFSET + static_cast<int>(sizeof(nChecksum)));
    uint32_t nSize = static_cast<uint32_t>(vSend.size() - static_cast<size_t>(nMessageStart));
    char* pchHeader = &vSend[static_cast<size_t>(nHeaderStart)];
    WriteLE32(pchHeader + CMessageHeader::MESSAGE_SIZE_OFFSET, nSize);
    const char* pchPayload = vSend.data() + nMessageStart;
    nChecksum = CMessageHeader::PayloadChecksum(pchPayload, pchPayload + nSize);
    WriteLE32(pchHeader + CMessageHeader::CHECKSUM_OFFSET, nChecksum);

    if (fDebugOutput) WriteDebugLog("(%u bytes)\n", nSize);
    nHeaderStart = -1;
    nMessageStart = -1;
    cs_vSend.unlock();
    WakeSocketHandler();
}

void CPeerNode::CancelMessage()
{
    if (nHeaderStart < 0) return;
    vSend.resize(static_cast<size_t>(nHeaderStart));
    nHeaderStart = -1;
    nMessageStart = -1;
    cs_vSend.unlock();
    if (fDebugOutput) WriteDebugLog("(aborted)\n");
}

void CPeerNode::SendVersion()
{
    int64_t nTime = fInbound ? GetPeerCorrectedTime() : GetUnixTime();
    struct in_addr ipAny;
    ipAny.s_addr = INADDR_ANY;
    CPeerAddress addrYou =
        (addr.IsPubliclyRoutable() && !IsProxyAddress(addr)) ? addr : CPeerAddress(CService(ipAny, 0));
    CPeerAddress addrMe = GetLocalPeerAddress(&addr);
    uint64_t nNonce = 0;
    GetStrongRandBytes(reinterpret_cast<unsigned char*>(&nNonce), sizeof(nNonce));
    nLocalHostNonce = nNonce;
    int32_t nHeight = nBestHeight;
    WriteDebugLog("send version message: version %d, blocks=%d, us=%s, them=%s, peer=%s\n",
                  WIRE_PROTOCOL_VERSION, nHeight, addrMe.ToString().c_str(), addrYou.ToString().c_str(),
                  addr.ToString().c_str());
    SendMessage("version", static_cast<int32_t>(WIRE_PROTOCOL_VERSION), nLocalServices, nTime, addrYou,
                addrMe, nNonce,
                BuildUserAgent(strClientName, CLIENT_VERSION_NUMBER, std::vector<std::string>()), nHeight);
}

void CPeerNode::SendGetBlocks(CChainIndexEntry* pindexBegin, uint256 hashEnd)
{
    if (pindexBegin == pLastGetBlocksStart && hashEnd == hashLastGetBlocksStop) return;
    pLastGetBlocksStart = pindexBegin;
    hashLastGetBlocksStop = hashEnd;
    SendMessage("getblocks", CChainLocator(pindexBegin), hashEnd);
}

void CPeerNode::CloseAndDisconnect()
{
    fDisconnect = true;
    {
        LOCK(cs_hSocket);
        if (hSocket == INVALID_SOCKET) return;
        if (!fSocketShutDown) {
            WriteDebugLog("disconnecting node %s\n", strAddrName.c_str());
            fSocketShutDown = true;
        }
        if (fInSocketThread)
            CloseSocket(hSocket);
        else
            ShutdownSocket(hSocket);
    }
    TRY_LOCK(cs_vRecv, lockRecv);
    if (lockRecv) vRecv.clear();
}

bool CPeerNode::IsSocketUsable()
{
    LOCK(cs_hSocket);
    return hSocket != INVALID_SOCKET && !fSocketShutDown;
}

bool CPeerNode::ReleaseConnectionMemory()
{
    if (fConnectionMemoryReleased) return true;
    // A disconnected peer lingers for minutes; what it had sent, was sent and announced is what
    // an attacker who connects again and again would make the node keep.
    {
        // The deletion pass's order.
        TRY_LOCK(cs_vSend, lockSend);
        if (!lockSend) return false;
        TRY_LOCK(cs_vRecv, lockRecv);
        if (!lockRecv) return false;
        TRY_LOCK(cs_mapRequests, lockReq);
        if (!lockReq) return false;
        TRY_LOCK(cs_inventory, lockInv);
        if (!lockInv) return false;
        vRecv.ReleaseMemory();
        nRecvConsumed = 0;
        pblockReadAhead.reset();
        vSend.ReleaseMemory();
        nSendConsumed = 0;
        nHeaderStart = -1;
        nMessageStart = -1;
        setInventoryKnown.clear();
        std::vector<CInv>().swap(vInventoryToSend);
        mapRequests.clear();
    }
    // Touched only by the message thread, which holds a counted reference while it does.
    mapAskFor.clear();
    std::vector<CPeerAddress>().swap(vAddrToSend);
    setAddrKnown.clear();
    setKnown.clear();
    fConnectionMemoryReleased = true;
    return true;
}

bool CPeerNode::AddMisbehavior(int nAmount)
{
    if (addr.IsLocal()) {
        WriteDebugLog("Warning: local node %s misbehaving\n", strAddrName.c_str());
        return false;
    }
    // Saturates rather than wraps, so no run of penalties can bring a score back under the limit.
    int64_t nScore = static_cast<int64_t>(nMisbehavior) + nAmount;
    nScore = std::min<int64_t>(std::max<int64_t>(nScore, INT32_MIN), INT32_MAX);
    nMisbehavior = static_cast<int32_t>(nScore);
    if (nScore < ReadIntArg("-banscore", 100)) return false;

    int64_t nBanUntil = GetUnixTime() + ReadIntArg("-bantime", 60 * 60 * 24);
    {
        LOCK(cs_setBanned);
        const CNetAddr& ip = addr;
        std::map<CNetAddr, int64_t>::iterator it = setBanned.find(ip);
        if (it == setBanned.end())
            setBanned.insert(std::make_pair(ip, nBanUntil));
        else if (it->second < nBanUntil)
            it->second = nBanUntil;
    }
    CloseAndDisconnect();
    WriteDebugLog("Disconnected %s for misbehavior (score=%d)\n", strAddrName.c_str(),
                  static_cast<int>(nMisbehavior));
    return true;
}

void CPeerNode::CopyStats(CPeerNodeStats& stats) const
{
    stats.nServices = nServices;
    stats.nLastSend = nLastSend;
    stats.nLastRecv = nLastRecv;
    stats.nTimeConnected = nTimeConnected;
    stats.strAddrName = strAddrName;
    stats.nVersion = nVersion;
    stats.strSubVer = strSubVer;
    stats.fInbound = fInbound;
    stats.nReleaseTime = nReleaseTime;
    stats.nStartingHeight = nStartingHeight;
    stats.nMisbehavior = nMisbehavior;
}

bool IsAddressBanned(const CNetAddr& ip)
{
    LOCK(cs_setBanned);
    std::map<CNetAddr, int64_t>::const_iterator it = setBanned.find(ip);
    return it != setBanned.end() && GetUnixTime() < it->second;
}

CPeerNode* FindPeerNode(const CNetAddr& ip)
{
    LOCK(cs_vNodes);
    for (CPeerNode* pnode : vNodes)
        if (static_cast<const CNetAddr&>(pnode->addr) == ip) return pnode;
    return nullptr;
}

CPeerNode* FindPeerNode(const std::string& strName)
{
    LOCK(cs_vNodes);
    for (CPeerNode* pnode : vNodes)
        if (pnode->strAddrName == strName) return pnode;
    return nullptr;
}

CPeerNode* FindPeerNode(const CService& addrService)
{
    LOCK(cs_vNodes);
    for (CPeerNode* pnode : vNodes)
        if (static_cast<const CService&>(pnode->addr) == addrService) return pnode;
    return nullptr;
}

void DropSentBytes(CPeerNode* pnode, size_t nBytes)
{
    CDataStream& vSend = pnode->vSend;
    nBytes = std::min(nBytes, vSend.size());
    vSend.erase(vSend.begin(), vSend.begin() + static_cast<std::ptrdiff_t>(nBytes));
    if (vSend.empty()) {
        pnode->nSendConsumed = 0;
        return;
    }
    pnode->nSendConsumed += nBytes;
    if (pnode->nSendConsumed > vSend.size()) {
        CompactStream(vSend);
        pnode->nSendConsumed = 0;
    }
}

// ---------------------------------------------------------------------------------------------
// The receive loop
// ---------------------------------------------------------------------------------------------

namespace {

/** The header at p, which has at least a header's bytes, as it lies there. */
CMessageHeader ReadHeaderAt(const char* p)
{
    CMessageHeader hdr;
    std::memcpy(hdr.pchMessageStartHeader, p, CMessageHeader::MESSAGE_START_SIZE);
    std::memcpy(hdr.pchCommand, p + CMessageHeader::MESSAGE_START_SIZE, CMessageHeader::COMMAND_SIZE);
    hdr.nMessageSize = ReadLE32(p + CMessageHeader::MESSAGE_SIZE_OFFSET);
    hdr.nChecksum = ReadLE32(p + CMessageHeader::CHECKSUM_OFFSET);
    return hdr;
}

/** Asks for the block of the message at the front of vRecv when it is a "block" message that has
 *  fully arrived. Its checksum is left to the receive loop: a payload that does not match it is
 *  never handled, so what was read from it is never used. */
void RequestNextBlock(const CDataStream& vRecv, CBlockReadAhead& readahead)
{
    const size_t HEADER_SIZE = CMessageHeader::HEADER_SIZE;
    const char* pBegin = vRecv.data();
    if (vRecv.size() < HEADER_SIZE || FindMessageStart(pBegin, pBegin + vRecv.size()) != pBegin) return;
    const CMessageHeader hdr = ReadHeaderAt(pBegin);
    if (!hdr.IsValid() || hdr.GetCommand() != NetMsgBlock || vRecv.size() - HEADER_SIZE < hdr.nMessageSize)
        return;
    const char* pPayload = pBegin + HEADER_SIZE;
    readahead.Request(pPayload, pPayload + hdr.nMessageSize, vRecv.GetType(), vRecv.GetVersion());
}

}  // namespace

void CBlockReadAhead::Request(const char* pBegin, const char* pEnd, int nType, int nVersion)
{
    if (thread.HasRequest()) thread.Take();
    auto prequestNew = std::make_shared<CRequest>();
    prequestNew->vchPayload.assign(pBegin, pEnd);
    prequestNew->nType = nType;
    prequestNew->nVersion = nVersion;
    prequest = prequestNew;
    thread.Request([prequestNew]() -> std::unique_ptr<CBlock> {
        try {
            const std::vector<char>& vch = prequestNew->vchPayload;
            return ReadBlockAhead(vch.data(), vch.data() + vch.size(), prequestNew->nType,
                                  prequestNew->nVersion);
        } catch (const std::exception&) {
            return nullptr;  // the handler reads it again and reports it
        }
    });
}

std::unique_ptr<CBlock> CBlockReadAhead::Take(const char* pBegin, const char* pEnd, int nType, int nVersion)
{
    if (!thread.HasRequest()) return nullptr;
    std::unique_ptr<CBlock> pblock = thread.Take();
    std::shared_ptr<const CRequest> prequestTaken = std::move(prequest);
    const size_t nSize = static_cast<size_t>(pEnd - pBegin);
    if (prequestTaken->nType != nType || prequestTaken->nVersion != nVersion ||
        prequestTaken->vchPayload.size() != nSize ||
        (nSize > 0 && std::memcmp(prequestTaken->vchPayload.data(), pBegin, nSize) != 0))
        return nullptr;
    return pblock;
}

bool ProcessMessages(CPeerNode* pfrom, CBlockReadAhead* preadahead)
{
    CDataStream& vRecv = pfrom->vRecv;
    if (vRecv.empty()) {
        pfrom->nRecvConsumed = 0;
        return true;
    }
    const size_t nSendLimit = SendBufferSize();
    const size_t HEADER_SIZE = CMessageHeader::HEADER_SIZE;

    // Everything consumed from vRecv goes through here. Consuming the last unread byte empties
    // the stream, which also drops its consumed front.
    auto Consume = [&](size_t nBytes) {
        vRecv.ignore(nBytes);
        if (vRecv.empty())
            pfrom->nRecvConsumed = 0;
        else
            pfrom->nRecvConsumed += nBytes;
    };

    while (true) {
        {
            LOCK(pfrom->cs_vSend);
            if (pfrom->vSend.size() >= nSendLimit) break;
        }

        const char* pBegin = vRecv.data();
        const char* pEnd = pBegin + vRecv.size();
        const char* pStart = FindMessageStart(pBegin, pEnd);
        if (static_cast<size_t>(pEnd - pStart) < HEADER_SIZE) {
            // Keep the last bytes: a message start may be split across two receives.
            if (vRecv.size() > HEADER_SIZE) {
                WriteDebugLog("\n\nPROCESSMESSAGE MESSAGESTART NOT FOUND\n\n");
                Consume(vRecv.size() - HEADER_SIZE);
            }
            break;
        }
        if (pStart != pBegin) {
            WriteDebugLog("\n\nPROCESSMESSAGE SKIPPED %d BYTES\n\n", static_cast<int>(pStart - pBegin));
            Consume(static_cast<size_t>(pStart - pBegin));
            pStart = vRecv.data();
            pEnd = pStart + vRecv.size();
        }

        // The header is read in place and consumed only once its message is complete, so an
        // incomplete message keeps its header at the front of the stream.
        const CMessageHeader hdr = ReadHeaderAt(pStart);

        if (!hdr.IsValid()) {
            WriteDebugLog("\n\nPROCESSMESSAGE: ERRORS IN HEADER %s\n\n\n", hdr.GetCommand().c_str());
            Consume(HEADER_SIZE);
            continue;
        }
        std::string strCommand = hdr.GetCommand();
        const unsigned int nMessageSize = hdr.nMessageSize;
        if (static_cast<size_t>(pEnd - pStart) - HEADER_SIZE < nMessageSize) break;

        const char* pPayload = pStart + HEADER_SIZE;
        unsigned int nChecksum = CMessageHeader::PayloadChecksum(pPayload, pPayload + nMessageSize);
        if (nChecksum != hdr.nChecksum) {
            WriteDebugLog(
                "ProcessMessages(%s, %u bytes) : CHECKSUM ERROR nChecksum=%08x hdr.nChecksum=%08x\n",
                strCommand.c_str(), nMessageSize, nChecksum, hdr.nChecksum);
            // Only the header goes: the payload is scanned for the next message start like junk.
            Consume(HEADER_SIZE);
            continue;
        }

        // The one copy of the payload: the handler gets a stream that ends with its message.
        CDataStream vMsg(vRecv.GetType(), vRecv.GetVersion());
        vMsg.write(pPayload, nMessageSize);
        Consume(HEADER_SIZE + nMessageSize);

        // A block read ahead is used for this message only; the block behind it, when it is all
        // here, is read while this one is handled.
        if (preadahead) {
            if (preadahead->HasRequest() && strCommand == NetMsgBlock)
                pfrom->pblockReadAhead = preadahead->Take(vMsg.data(), vMsg.data() + vMsg.size(),
                                                          vMsg.GetType(), vMsg.GetVersion());
            RequestNextBlock(vRecv, *preadahead);
        }

        bool fRet = false;
        try {
            {
                LOCK(cs_main);
                fRet = (pProcessMessageHook != nullptr ? pProcessMessageHook : ProcessMessage)(
                    pfrom, strCommand, vMsg);
            }
            pfrom->pblockReadAhead.reset();
            if (fShuttingDown) return true;
        } catch (const std::ios_base::failure& e) {
            if (std::strstr(e.what(), "end of data") != nullptr) {
                WriteDebugLog(
                    "ProcessMessages(%s, %u bytes) : Exception '%s' caught, normally caused by a message "
                    "being "
                    "shorter than its stated length\n",
                    strCommand.c_str(), nMessageSize, e.what());
            } else if (std::strstr(e.what(), "size too large") != nullptr) {
                WriteDebugLog("ProcessMessages(%s, %u bytes) : Exception '%s' caught\n", strCommand.c_str(),
                              nMessageSize, e.what());
            } else {
                LogExceptionAndContinue(&e, "ProcessMessages()");
            }
        } catch (const std::exception& e) {
            LogExceptionAndContinue(&e, "ProcessMessages()");
        } catch (...) {
            LogExceptionAndContinue(nullptr, "ProcessMessages()");
        }
        pfrom->pblockReadAhead.reset();
        if (!fRet) WriteDebugLog("ProcessMessage(%s, %u bytes) FAILED\n", strCommand.c_str(), nMessageSize);
    }

    // A handler may have emptied the stream (disconnecting the peer); then nothing is left.
    if (vRecv.empty()) {
        pfrom->nRecvConsumed = 0;
    } else if (pfrom->nRecvConsumed > vRecv.size()) {
        CompactStream(vRecv);
        pfrom->nRecvConsumed = 0;
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// Listening sockets
// ---------------------------------------------------------------------------------------------

bool BindListeningSocket(const CService& addrBind, std::string& strError, bool fIPv6Only)
{
    strError = "";
    struct sockaddr_storage sockaddr;
    socklen_t nAddrLen = sizeof(sockaddr);
    if (!addrBind.ToSockAddr(reinterpret_cast<struct sockaddr*>(&sockaddr), &nAddrLen)) {
        strError =
            FormatString("Error: bind address family for %s not supported", addrBind.ToString().c_str());
        WriteDebugLog("%s\n", strError.c_str());
        return false;
    }

    CSocketHolder hListenSocket(CreateStreamSocket(reinterpret_cast<struct sockaddr*>(&sockaddr)->sa_family));
    if (!hListenSocket.IsValid()) {
        strError =
            FormatString("Error: Couldn't open socket for incoming connections (socket returned error %d)",
                         GetSocketError());
        WriteDebugLog("%s\n", strError.c_str());
        return false;
    }
    if (!SetSocketNonBlocking(hListenSocket.Get(), true)) {
        strError = FormatString(
            "Error: Couldn't set properties on socket for incoming connections (error %d)", GetSocketError());
        WriteDebugLog("%s\n", strError.c_str());
        return false;
    }
    // Without this a restarted node could not bind its port while connections of the previous
    // run linger in TIME_WAIT. It never lets a second listener share the address.
    SetSocketReuseAddress(hListenSocket.Get());
    // An IPv6 socket on a dual-stack host takes IPv4 too, and the IPv4 socket's bind would fail.
    if (fIPv6Only && addrBind.IsIPv6()) SetSocketIPv6Only(hListenSocket.Get());

    if (bind(hListenSocket.Get(), reinterpret_cast<struct sockaddr*>(&sockaddr), nAddrLen) == SOCKET_ERROR) {
        int nErr = GetSocketError();
        if (nErr == WSAEADDRINUSE)
            strError = FormatString(
                _("Unable to bind to %s on this computer. Quillaret is probably already running.").c_str(),
                addrBind.ToString().c_str());
        else
            strError =
                FormatString(_("Unable to bind to %s on this computer (bind returned error %d, %s)").c_str(),
                             addrBind.ToString().c_str(), nErr, SocketErrorString(nErr).c_str());
        WriteDebugLog("%s\n", strError.c_str());
        return false;
    }
    WriteDebugLog("Bound to %s\n", addrBind.ToString().c_str());

    if (listen(hListenSocket.Get(), SOMAXCONN) == SOCKET_ERROR) {
        strError = FormatString("Error: Listening for incoming connections failed (listen returned error %d)",
                                GetSocketError());
        WriteDebugLog("%s\n", strError.c_str());
        return false;
    }

    vhListenSocket.push_back(hListenSocket.Release());
    if (addrBind.IsPubliclyRoutable() && fDiscover) AddLocal(addrBind, LOCAL_SCORE_BIND);
    return true;
}

// ---------------------------------------------------------------------------------------------
// The socket thread
// ---------------------------------------------------------------------------------------------

namespace {

/** Takes finished nodes out of vNodes and deletes disconnected ones nobody uses any more.
 *  REQUIRES: cs_vNodes; socket thread. */
void RemoveAndDeleteNodes()
{
    std::vector<CPeerNode*> vNodesCopy = vNodes;
    for (CPeerNode* pnode : vNodesCopy) {
        bool fRemove = pnode->fDisconnect;
        if (!fRemove && pnode->GetRefCount() <= 0) {
            // A stream whose lock is busy is in use, so its node is not idle.
            TRY_LOCK(pnode->cs_vRecv, lockRecv);
            TRY_LOCK(pnode->cs_vSend, lockSend);
            fRemove = lockRecv && lockSend && pnode->vRecv.empty() && pnode->vSend.empty();
        }
        if (!fRemove) continue;

        vNodes.erase(std::remove(vNodes.begin(), vNodes.end(), pnode), vNodes.end());
        pnode->grantOutbound.Release();
        pnode->CloseAndDisconnect();
        int64_t nLingerUntil = GetUnixTime() + NODE_LINGER_SECONDS;
        if (pnode->nReleaseTime < nLingerUntil) pnode->nReleaseTime = nLingerUntil;
        if (pnode->fNetworkNode || pnode->fInbound) pnode->Release();
        vNodesDisconnected.push_back(pnode);
    }

    std::list<CPeerNode*> vDisconnectedCopy = vNodesDisconnected;
    for (CPeerNode* pnode : vDisconnectedCopy) {
        // Only the node itself lingers: nobody may use what it held for its connection.
        if (pnode->GetCountedRefs() == 0) pnode->ReleaseConnectionMemory();
        if (pnode->GetRefCount() > 0) continue;
        bool fDelete = false;
        {
            TRY_LOCK(pnode->cs_vSend, lockSend);
            if (lockSend) {
                TRY_LOCK(pnode->cs_vRecv, lockRecv);
                if (lockRecv) {
                    TRY_LOCK(pnode->cs_mapRequests, lockReq);
                    if (lockReq) {
                        TRY_LOCK(pnode->cs_inventory, lockInv);
                        if (lockInv) fDelete = true;
                    }
                }
            }
        }
        if (fDelete) {
            vNodesDisconnected.remove(pnode);
            delete pnode;
        }
    }
}

void AcceptConnection(SOCKET hListenSocket)
{
    struct sockaddr_storage sockaddr;
    socklen_t nAddrLen = sizeof(sockaddr);
    SOCKET hSocket =
        AcceptNonBlocking(hListenSocket, reinterpret_cast<struct sockaddr*>(&sockaddr), &nAddrLen);
    int nErr = hSocket == INVALID_SOCKET ? GetSocketError() : 0;
    CPeerAddress addr;
    if (hSocket != INVALID_SOCKET && !addr.FromSockAddr(reinterpret_cast<const struct sockaddr*>(&sockaddr)))
        WriteDebugLog("warning: unknown socket family\n");

    int nInbound = 0;
    {
        LOCK(cs_vNodes);
        for (const CPeerNode* pnode : vNodes)
            if (pnode->fInbound) nInbound++;
    }

    if (hSocket == INVALID_SOCKET) {
        if (nErr != WSAEWOULDBLOCK) WriteDebugLog("socket error accept failed: %d\n", nErr);
    } else if (nInbound >= ReadIntArg("-maxconnections", 125) - OUTBOUND_SHARE_OF_MAX_CONNECTIONS) {
        // Past the inbound limit every connection is refused at once, added nodes included:
        // a socket that became no node would stay open for the life of the process.
        CloseSocket(hSocket);
    } else if (IsAddressBanned(addr)) {
        WriteDebugLog("connection from %s dropped (banned)\n", addr.ToString().c_str());
        CloseSocket(hSocket);
    } else {
        WriteDebugLog("accepted connection %s\n", addr.ToString().c_str());
        CPeerNode* pnode = new CPeerNode(hSocket, addr, "", true);
        LOCK(cs_vNodes);
        pnode->AddRef();
        vNodes.push_back(pnode);
    }
}

/** True when bytes arrived. REQUIRES: pnode->cs_vRecv; socket thread. */
bool ReceiveFromPeer(CPeerNode* pnode)
{
    CDataStream& vRecv = pnode->vRecv;
    if (vRecv.size() > ReceiveBufferSize()) {
        if (!pnode->fDisconnect)
            WriteDebugLog("socket recv flood control disconnect (%d bytes)\n",
                          static_cast<int>(vRecv.size()));
        pnode->CloseAndDisconnect();
        return false;
    }
    char pchBuf[RECEIVE_CHUNK_BYTES];
    ssize_t nBytes = recv(pnode->hSocket, pchBuf, sizeof(pchBuf), 0);
    if (nBytes > 0) {
        vRecv.write(pchBuf, static_cast<size_t>(nBytes));
        pnode->nLastRecv = GetUnixTime();
        return true;
    } else if (nBytes == 0) {
        if (!pnode->fDisconnect) WriteDebugLog("socket closed\n");
        pnode->CloseAndDisconnect();
    } else {
        int nErr = GetSocketError();
        if (!IsIgnoredSocketError(nErr)) {
            if (!pnode->fDisconnect) WriteDebugLog("socket recv error %d\n", nErr);
            pnode->CloseAndDisconnect();
        }
    }
    return false;
}

/** True when bytes went out. REQUIRES: pnode->cs_vSend and unread bytes in vSend; socket thread. */
bool SendToPeer(CPeerNode* pnode)
{
    CDataStream& vSend = pnode->vSend;
    ssize_t nBytes = SendNoSignal(pnode->hSocket, vSend.data(), vSend.size());
    if (nBytes > 0) {
        DropSentBytes(pnode, static_cast<size_t>(nBytes));
        pnode->nLastSend = GetUnixTime();
        return true;
    }
    if (nBytes < 0) {
        int nErr = GetSocketError();
        if (!IsIgnoredSocketError(nErr)) {
            WriteDebugLog("socket send error %d\n", nErr);
            pnode->CloseAndDisconnect();
        }
    }
    return false;
}

void ApplyTimeouts(CPeerNode* pnode)
{
    int64_t nNow = GetUnixTime();
    {
        // A builder holding the lock is filling the stream, so it is not empty then.
        TRY_LOCK(pnode->cs_vSend, lockSend);
        if (lockSend && pnode->vSend.empty()) pnode->nLastSendEmpty = nNow;
    }
    if (nNow - pnode->nTimeConnected <= FIRST_MESSAGE_TIMEOUT) return;
    if (pnode->nLastRecv == 0 || pnode->nLastSend == 0) {
        WriteDebugLog("socket no message in first 60 seconds, %d %d\n", pnode->nLastRecv != 0 ? 1 : 0,
                      pnode->nLastSend != 0 ? 1 : 0);
        pnode->fDisconnect = true;
    } else if (!pnode->fHandshakeDone) {
        // Any byte keeps the two times above fresh, so without this a peer that never completes
        // its "version" but trickles junk would hold its connection (and place) for ever.
        WriteDebugLog("socket no version in first 60 seconds\n");
        pnode->fDisconnect = true;
    } else if (nNow - pnode->nLastSend > INACTIVITY_TIMEOUT &&
               nNow - pnode->nLastSendEmpty > INACTIVITY_TIMEOUT) {
        WriteDebugLog("socket not sending\n");
        pnode->fDisconnect = true;
    } else if (nNow - pnode->nLastRecv > INACTIVITY_TIMEOUT) {
        WriteDebugLog("socket inactivity timeout\n");
        pnode->fDisconnect = true;
    }
}

// Closes what is still open when the process ends: the listening sockets, and the sockets of
// nodes that a stop could not free (StopNode frees the nodes). Defined after the globals it
// uses, so it is destroyed before them.
class CNetCleanup
{
public:
    ~CNetCleanup()
    {
        for (CPeerNode* pnode : vNodes)
            if (pnode->hSocket != INVALID_SOCKET) CloseSocket(pnode->hSocket);
        for (SOCKET& hListenSocket : vhListenSocket) {
            if (hListenSocket == INVALID_SOCKET) continue;
            if (!CloseSocket(hListenSocket))
                WriteDebugLog("closesocket(hListenSocket) failed with error %d\n", GetSocketError());
        }
    }
} netCleanup;

}  // namespace

void DeleteAllPeerNodes()
{
    LOCK(cs_vNodes);
    for (CPeerNode* pnode : vNodes)
        delete pnode;
    vNodes.clear();
    for (CPeerNode* pnode : vNodesDisconnected)
        delete pnode;
    vNodesDisconnected.clear();
}

bool SocketHandlerPass(int nTimeoutMs, bool* pfProgress)
{
    fInSocketThread = true;

    size_t nNodeCount;
    {
        LOCK(cs_vNodes);
        RemoveAndDeleteNodes();
        nNodeCount = vNodes.size();
    }
    if (nNodeCount != nNodeCountAnnounced) {
        nNodeCountAnnounced = nNodeCount;
        uiSignalHub.NotifyConnectionCountChanged(static_cast<int>(nNodeCount));
    }

    // Every socket goes into the one wait; there is no set size to overflow.
    std::vector<CSocketPollEntry> vPoll;
    for (SOCKET hListenSocket : vhListenSocket) {
        CSocketPollEntry entry;
        entry.hSocket = hListenSocket;
        entry.fWantRead = true;
        vPoll.push_back(entry);
    }
    const size_t nListenSockets = vPoll.size();
    // Cleared before the send streams are looked at: a message finished after this wakes the wait.
    fSocketWakePending = false;
    {
        CSocketPollEntry entry;
        entry.hSocket = socketWaker.Handle();
        entry.fWantRead = true;
        vPoll.push_back(entry);
    }
    const size_t nWakerEntry = vPoll.size() - 1;
    std::unordered_map<const CPeerNode*, size_t> mapPollIndex;
    {
        LOCK(cs_vNodes);
        for (CPeerNode* pnode : vNodes) {
            if (!pnode->IsSocketUsable()) continue;
            CSocketPollEntry entry;
            entry.hSocket = pnode->hSocket;
            entry.fWantRead = true;
            TRY_LOCK(pnode->cs_vSend, lockSend);
            entry.fWantWrite = lockSend && !pnode->vSend.empty();
            mapPollIndex[pnode] = vPoll.size();
            vPoll.push_back(entry);
        }
    }

    vThreadRunCount[0]--;
    int nReady = PollSockets(vPoll, nTimeoutMs);
    vThreadRunCount[0]++;
    if (fShuttingDown) return false;
    if (nReady < 0) {
        WriteDebugLog("socket select error %d\n", GetSocketError());
        for (CSocketPollEntry& entry : vPoll) {
            entry.fReadable = true;
            entry.fWritable = false;
            entry.fError = false;
        }
        SleepMillis(nTimeoutMs);
    }

    // A wake or a new connection is progress too: what woke the wait, or the new peer's first
    // bytes, is handled in the next pass without the pause.
    bool fProgress = false;
    if (vPoll[nWakerEntry].fReadable) {
        socketWaker.Drain();
        fProgress = true;
    }
    for (size_t i = 0; i < nListenSockets; i++) {
        if (vPoll[i].hSocket != INVALID_SOCKET && (vPoll[i].fReadable || vPoll[i].fError)) {
            AcceptConnection(vPoll[i].hSocket);
            fProgress = true;
        }
    }

    std::vector<CPeerNode*> vNodesCopy;
    {
        LOCK(cs_vNodes);
        vNodesCopy = vNodes;
        for (CPeerNode* pnode : vNodesCopy)
            pnode->AddRef();
    }
    bool fReceived = false;
    for (CPeerNode* pnode : vNodesCopy) {
        if (fShuttingDown) return false;
        if (!pnode->IsSocketUsable()) continue;

        // Nodes accepted in this pass were not in the wait and have nothing to move yet.
        std::unordered_map<const CPeerNode*, size_t>::const_iterator it = mapPollIndex.find(pnode);
        const CSocketPollEntry* pEntry = it == mapPollIndex.end() ? nullptr : &vPoll[it->second];
        if (pEntry != nullptr && (pEntry->fReadable || pEntry->fError)) {
            TRY_LOCK(pnode->cs_vRecv, lockRecv);
            if (lockRecv && ReceiveFromPeer(pnode)) fReceived = true;
        }
        if (!pnode->IsSocketUsable()) continue;
        if (pEntry != nullptr && pEntry->fWritable) {
            TRY_LOCK(pnode->cs_vSend, lockSend);
            if (lockSend && !pnode->vSend.empty() && SendToPeer(pnode)) fProgress = true;
        }
        ApplyTimeouts(pnode);
    }
    {
        LOCK(cs_vNodes);
        for (CPeerNode* pnode : vNodesCopy)
            pnode->Release();
    }
    if (fReceived) WakeMessageHandler();
    if (pfProgress != nullptr) *pfProgress = fProgress || fReceived;
    return true;
}

void WakeSocketHandler()
{
    if (!fSocketWakePending.exchange(true)) socketWaker.Wake();
}

void WakeMessageHandler()
{
    {
        std::lock_guard<std::mutex> lock(csMessageWork);
        fMessageWork = true;
    }
    condMessageWork.notify_one();
}

bool WaitForMessageWork(int64_t nMillis)
{
    std::unique_lock<std::mutex> lock(csMessageWork);
    bool fWoken =
        condMessageWork.wait_for(lock, std::chrono::milliseconds(nMillis), [] { return fMessageWork; });
    fMessageWork = false;
    return fWoken;
}

void ThreadSocketHandlerBody()
{
    WriteDebugLog("ThreadSocketHandler started\n");
    // The pause after a pass keeps a wait that returns at once without progress (a busy lock, a
    // socket that cannot take more) from spinning; a pass that made progress goes straight on,
    // so a stream is not held to one receive chunk per pause, nor an answer to one per hop.
    bool fProgressed = false;
    while (SocketHandlerPass(50, &fProgressed)) {
        if (fProgressed) continue;
        // The pause ends early on a wake, such as the message thread letting go of a peer's
        // stream locks that kept this pass from moving its bytes.
        std::vector<CSocketPollEntry> vWaker(1);
        vWaker[0].hSocket = socketWaker.Handle();
        vWaker[0].fWantRead = true;
        PollSockets(vWaker, 10);
    }
}

void ThreadSocketHandler(void* /*parg*/)
{
    SetThreadName("corvane-net");
    vThreadRunCount[0]++;
    const bool fReturned = RunReportingExceptions("ThreadSocketHandler()", ThreadSocketHandlerBody);
    vThreadRunCount[0]--;
    if (fReturned) WriteDebugLog("ThreadSocketHandler exited\n");
}
