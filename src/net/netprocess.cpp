#include "net/netprocess.h"

#include <algorithm>
#include <cinttypes>
#include <deque>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "chain/alert.h"
#include "chain/block.h"
#include "chain/blockaccept.h"
#include "chain/chainindex.h"
#include "chain/main.h"
#include "chain/orphantx.h"
#include "chain/txdb.h"
#include "chain/txmempool.h"
#include "crypto/hash.h"
#include "crypto/key.h"
#include "net/addrman.h"
#include "net/net.h"
#include "net/netlocal.h"
#include "net/netrelay.h"
#include "net/timeoffset.h"
#include "script/script.h"
#include "script/transaction.h"
#include "util/debuglog.h"
#include "util/options.h"
#include "util/random.h"
#include "util/shutdown.h"
#include "util/timedata.h"
#include "util/version.h"

std::map<CInv, int64_t> mapAskedFor;
int nAskedForBlocks = 0;
OrderKeyFunction pTakeOrderKeyHook = nullptr;
OrderTxReadFunction pReadOrderTxHook = nullptr;

namespace {

// The time of the latest request scheduled by AskFor, in microseconds. REQUIRES: cs_main.
int64_t nLastAskForTime = 0;

// The public key handed out to each peer address and port by "checkorder", and those addresses
// in the order they were first given a key, oldest first (see MAX_ORDER_KEYS). REQUIRES: cs_main.
std::map<CService, CPublicKey> mapOrderKeys;
std::deque<CService> queueOrderKeys;

// A number per listed peer for the address-relay order: stable while the peer stays listed and
// distinct between listed peers. REQUIRES: cs_vNodes.
std::map<const CPeerNode*, uint32_t> mapRelayPeerIds;
uint32_t nNextRelayPeerId = 0;

/** How a handler ended: run to its end (the closing bookkeeping follows), ended early with true
 *  (no bookkeeping), or failed (false). */
enum class HandlerResult { COMPLETED, ENDED, FAILED };

HandlerResult Failed(bool fResult)
{
    return fResult ? HandlerResult::ENDED : HandlerResult::FAILED;
}

void XorLow64(uint256& hash, uint64_t n)
{
    hash.SetWord(0, hash.GetWord(0) ^ static_cast<uint32_t>(n));
    hash.SetWord(1, hash.GetWord(1) ^ static_cast<uint32_t>(n >> 32));
}

uint256 HashOf(const uint256& hash)
{
    return DoubleSha256(hash.begin(), hash.end());
}

std::string Hex20(const uint256& hash)
{
    return hash.ToString().substr(0, 20);
}

/** The item's log text. An item of an unknown type has none: the caller refuses the message
 *  with this failure rather than let the text's out-of-range error escape to the receive loop,
 *  which would report it as an internal fault (standard error and the user's warning text) on
 *  every such message a peer cares to send. */
bool DescribeItem(const CInv& inv, std::string& strRet)
{
    if (!inv.HasKnownType()) return LogFailure("CInv::GetCommand() : type=%d unknown type", inv.type);
    strRet = inv.ToString();
    return true;
}

/** Bytes waiting in the peer's send stream. */
size_t SendBytesPending(CPeerNode* pnode)
{
    LOCK(pnode->cs_vSend);
    return pnode->vSend.size();
}

/** Sends a message whose payload is the stored bytes as they are. */
void SendStoredMessage(CPeerNode* pnode, const char* pszCommand, const CDataStream& ssPayload)
{
    pnode->StartMessage(pszCommand);
    try {
        pnode->vSend += ssPayload;
        pnode->FinishMessage();
    } catch (...) {
        pnode->CancelMessage();
        throw;
    }
}

/** Puts the requests [first, last) back at the front of the peer's receive stream as a "getdata"
 *  of their own. The receive loop hands it on once the send stream has drained below its limit,
 *  before anything the peer sent later, and it goes with the node when the peer disconnects. */
void RequeueGetData(CPeerNode* pfrom, std::vector<CInv>::const_iterator first,
                    std::vector<CInv>::const_iterator last)
{
    CDataStream ssPayload(SERTYPE_NETWORK, WIRE_PROTOCOL_VERSION);
    ssPayload << std::vector<CInv>(first, last);
    CMessageHeader hdr(NetMsgGetData, static_cast<unsigned int>(ssPayload.size()));
    hdr.nChecksum = CMessageHeader::PayloadChecksum(ssPayload.data(), ssPayload.data() + ssPayload.size());
    CDataStream ssMessage(SERTYPE_NETWORK, WIRE_PROTOCOL_VERSION);
    ssMessage << hdr;
    ssMessage += ssPayload;
    LOCK(pfrom->cs_vRecv);
    pfrom->vRecv.insert(pfrom->vRecv.begin(), ssMessage.data(), ssMessage.data() + ssMessage.size());
}

/** Drops mapAskedFor entries until it is below MAX_ASKED_FOR: first those whose time is so far
 *  past that AskFor would schedule the same as without them, then the oldest, down to three
 *  quarters of the limit so that the scan is rare. REQUIRES: cs_main. */
void LimitAskedFor()
{
    if (mapAskedFor.size() < MAX_ASKED_FOR) return;
    const int64_t nNoEffect = (GetUnixTime() - 1) * 1000000 - ASK_FOR_SPACING_MICROS;
    for (auto it = mapAskedFor.begin(); it != mapAskedFor.end();) {
        if (it->second <= nNoEffect)
            it = mapAskedFor.erase(it);
        else
            ++it;
    }
    const size_t nTarget = MAX_ASKED_FOR / 4 * 3;
    if (mapAskedFor.size() <= nTarget) return;
    std::vector<int64_t> vTimes;
    vTimes.reserve(mapAskedFor.size());
    for (const auto& item : mapAskedFor)
        vTimes.push_back(item.second);
    size_t nDrop = mapAskedFor.size() - nTarget;
    std::nth_element(vTimes.begin(), vTimes.begin() + static_cast<std::ptrdiff_t>(nDrop - 1), vTimes.end());
    const int64_t nThreshold = vTimes[nDrop - 1];
    for (auto it = mapAskedFor.begin(); it != mapAskedFor.end() && nDrop > 0;) {
        if (it->second <= nThreshold) {
            it = mapAskedFor.erase(it);
            nDrop--;
        } else {
            ++it;
        }
    }
}

uint32_t RelayPeerId(const CPeerNode* pnode)
{
    auto it = mapRelayPeerIds.find(pnode);
    if (it != mapRelayPeerIds.end()) return it->second;
    uint32_t nId = nNextRelayPeerId++;
    mapRelayPeerIds[pnode] = nId;
    return nId;
}

/** Queues a fresh address to the two peers (one when its network is not reachable) that its
 *  salted hash and the day number choose, so one address goes to the same peers all day and
 *  their known-address sets stop repeats. REQUIRES: cs_main. */
void RelayAddress(const CPeerAddress& addr, bool fReachable)
{
    static const uint256 hashSalt = RandomUint256();
    const uint64_t hashAddr = addr.GetHash64();
    uint256 hashRand = hashSalt;
    XorLow64(hashRand, hashAddr << 32);
    XorLow64(hashRand, (static_cast<uint64_t>(GetUnixTime()) + hashAddr) / 86400);
    hashRand = HashOf(hashRand);

    int nRelayNodes = fReachable ? 2 : 1;
    LOCK(cs_vNodes);
    // Forget the numbers of peers no longer listed.
    std::set<const CPeerNode*> setListed(vNodes.begin(), vNodes.end());
    for (auto it = mapRelayPeerIds.begin(); it != mapRelayPeerIds.end();) {
        if (setListed.count(it->first) == 0)
            it = mapRelayPeerIds.erase(it);
        else
            ++it;
    }
    std::multimap<uint256, CPeerNode*> mapMix;
    for (CPeerNode* pnode : vNodes) {
        if (pnode->nVersion < ADDR_TIME_VERSION) continue;
        uint256 hashKey = hashRand;
        hashKey.SetWord(0, hashKey.GetWord(0) ^ RelayPeerId(pnode));
        mapMix.insert(std::make_pair(HashOf(hashKey), pnode));
    }
    for (auto mi = mapMix.begin(); mi != mapMix.end() && nRelayNodes-- > 0; ++mi)
        PushAddress(mi->second, addr);
}

// ---------------------------------------------------------------------------------------------
// Handshake and addresses
// ---------------------------------------------------------------------------------------------

HandlerResult ProcessVersion(CPeerNode* pfrom, CDataStream& vRecv)
{
    if (pfrom->nVersion != 0) {
        pfrom->AddMisbehavior(1);
        return HandlerResult::FAILED;
    }

    // Everything is read before anything is stored, so a message cut short leaves the peer at
    // version 0: it must still send a whole "version" before anything else counts.
    int32_t nVersionIn = 0;
    uint64_t nServicesIn = 0;
    int64_t nTime = 0;
    CPeerAddress addrMe;
    vRecv >> nVersionIn >> nServicesIn >> nTime >> addrMe;
    if (nVersionIn < MIN_PEER_PROTO_VERSION) {
        pfrom->nVersion = nVersionIn;
        pfrom->nServices = nServicesIn;
        WriteDebugLog("partner %s using obsolete version %i; disconnecting\n", pfrom->addr.ToString().c_str(),
                      nVersionIn);
        pfrom->fDisconnect = true;
        return HandlerResult::FAILED;
    }
    if (nVersionIn == 10300) nVersionIn = 300;

    CPeerAddress addrFrom;
    uint64_t nNonce = 1;
    std::string strSubVerIn;
    int32_t nStartingHeightIn = -1;
    if (!vRecv.empty()) vRecv >> addrFrom >> nNonce;
    if (!vRecv.empty()) vRecv >> strSubVerIn;
    if (!vRecv.empty()) vRecv >> nStartingHeightIn;

    pfrom->nVersion = nVersionIn;
    pfrom->nServices = nServicesIn;
    pfrom->nStartingHeight = nStartingHeightIn;
    // The peer listing reads the sub-version under cs_vNodes; the local-address advertisement
    // uses addrLocal and the address queue and set under cs_inventory.
    {
        LOCK(cs_vNodes);
        pfrom->strSubVer = strSubVerIn;
    }
    if (pfrom->fInbound && addrMe.IsPubliclyRoutable()) {
        {
            LOCK(pfrom->cs_inventory);
            pfrom->addrLocal = addrMe;
        }
        MarkLocalSeen(addrMe);
    }

    if (nNonce == nLocalHostNonce && nNonce > 1) {
        WriteDebugLog("connected to self at %s, disconnecting\n", pfrom->addr.ToString().c_str());
        pfrom->fDisconnect = true;
        return HandlerResult::ENDED;
    }

    if (pfrom->fInbound) pfrom->SendVersion();

    pfrom->fPeerClient = !(pfrom->nServices & SERVICE_NETWORK);

    AddTimeSample(pfrom->addr, nTime);

    pfrom->SendMessage(NetMsgVerack);
    {
        LOCK(pfrom->cs_vSend);
        pfrom->vSend.SetVersion(std::min<int>(pfrom->nVersion, WIRE_PROTOCOL_VERSION));
    }

    if (!pfrom->fInbound) {
        if (!fNotListening && !IsInitialBlockSync()) {
            CPeerAddress addr = GetLocalPeerAddress(&pfrom->addr);
            if (addr.IsPubliclyRoutable()) PushAddress(pfrom, addr);
        }
        if (pfrom->fOneShot || pfrom->nVersion >= ADDR_TIME_VERSION || addrman.GetCount() < 1000) {
            pfrom->SendMessage(NetMsgGetAddr);
            pfrom->fGetAddr = true;
        }
        LOCK(addrman.cs);
        addrman.MarkGood(pfrom->addr, GetPeerCorrectedTime());
    } else if (static_cast<const CNetAddr&>(pfrom->addr) == static_cast<const CNetAddr&>(addrFrom)) {
        LOCK(addrman.cs);
        if (addrman.AddAddress(addrFrom, addrFrom, 0))
            WriteDebugLog("Added %s from %s: %i tried, %i new\n", addrFrom.ToString().c_str(),
                          static_cast<const CNetAddr&>(addrFrom).ToString().c_str(), addrman.nTriedCount,
                          addrman.nNewCount);
        addrman.MarkGood(addrFrom, GetPeerCorrectedTime());
    }

    if (!pfrom->fPeerClient && !pfrom->fOneShot && (pfrom->nVersion < 32000 || pfrom->nVersion >= 32400)) {
        size_t nNodes;
        {
            LOCK(cs_vNodes);
            nNodes = vNodes.size();
        }
        if (nAskedForBlocks < 1 || nNodes <= 1) {
            nAskedForBlocks++;
            pfrom->SendGetBlocks(pindexBestChain, uint256());
        }
    }

    {
        LOCK(cs_mapAlerts);
        for (const auto& item : mapAlerts)
            RelayAlertTo(item.second, pfrom);
    }

    pfrom->fHandshakeDone = true;

    WriteDebugLog("receive version message: version %d, blocks=%d, us=%s, them=%s, peer=%s\n",
                  static_cast<int>(pfrom->nVersion), static_cast<int>(pfrom->nStartingHeight),
                  addrMe.ToString().c_str(), addrFrom.ToString().c_str(), pfrom->addr.ToString().c_str());

    medianPeerBlockCount.input(pfrom->nStartingHeight);
    return HandlerResult::COMPLETED;
}

HandlerResult ProcessVerack(CPeerNode* pfrom)
{
    LOCK(pfrom->cs_vRecv);
    pfrom->vRecv.SetVersion(std::min<int>(pfrom->nVersion, WIRE_PROTOCOL_VERSION));
    return HandlerResult::COMPLETED;
}

HandlerResult ProcessAddr(CPeerNode* pfrom, CDataStream& vRecv)
{
    std::vector<CPeerAddress> vAddr;
    vRecv >> vAddr;

    if (pfrom->nVersion < ADDR_TIME_VERSION && addrman.GetCount() > 1000) return HandlerResult::ENDED;
    if (vAddr.size() > MAX_ADDR_ENTRIES) {
        pfrom->AddMisbehavior(20);
        return Failed(LogFailure("message addr size() = %d", static_cast<int>(vAddr.size())));
    }

    std::vector<CPeerAddress> vAddrOk;
    const int64_t nNow = GetPeerCorrectedTime();
    const int64_t nSince = nNow - 10 * 60;
    for (CPeerAddress& addr : vAddr) {
        if (fShuttingDown) return HandlerResult::ENDED;
        if (addr.nTime <= 100000000 || static_cast<int64_t>(addr.nTime) > nNow + 10 * 60)
            addr.nTime = static_cast<unsigned int>(nNow - 5 * 24 * 60 * 60);
        {
            LOCK(pfrom->cs_inventory);
            pfrom->setAddrKnown.insert(addr);
        }
        bool fReachable = IsAddressReachable(addr);
        if (static_cast<int64_t>(addr.nTime) > nSince && !pfrom->fGetAddr && vAddr.size() <= 10 &&
            addr.IsPubliclyRoutable())
            RelayAddress(addr, fReachable);
        if (fReachable) vAddrOk.push_back(addr);
    }
    {
        LOCK(addrman.cs);
        int nAdded = 0;
        for (const CPeerAddress& addr : vAddrOk)
            if (addrman.AddAddress(addr, pfrom->addr, 2 * 60 * 60)) nAdded++;
        if (nAdded > 0)
            WriteDebugLog("Added %i addresses from %s: %i tried, %i new\n", nAdded,
                          static_cast<const CNetAddr&>(pfrom->addr).ToString().c_str(), addrman.nTriedCount,
                          addrman.nNewCount);
    }
    if (vAddr.size() < MAX_ADDR_ENTRIES) pfrom->fGetAddr = false;
    if (pfrom->fOneShot) pfrom->fDisconnect = true;
    return HandlerResult::COMPLETED;
}

HandlerResult ProcessGetAddr(CPeerNode* pfrom)
{
    {
        LOCK(pfrom->cs_inventory);
        pfrom->vAddrToSend.clear();
    }
    std::vector<CPeerAddress> vAddr;
    {
        LOCK(addrman.cs);
        vAddr = addrman.SampleAddresses();
    }
    for (const CPeerAddress& addr : vAddr)
        PushAddress(pfrom, addr);
    return HandlerResult::COMPLETED;
}

// ---------------------------------------------------------------------------------------------
// Inventory and data requests
// ---------------------------------------------------------------------------------------------

HandlerResult ProcessInv(CPeerNode* pfrom, CDataStream& vRecv)
{
    std::vector<CInv> vInv;
    vRecv >> vInv;
    if (vInv.size() > MAX_INV_ENTRIES) {
        pfrom->AddMisbehavior(20);
        return Failed(LogFailure("message inv size() = %d", static_cast<int>(vInv.size())));
    }

    // The last block item: when it is already known, the peer is asked to go on from it, which
    // continues a long side chain whose announced blocks are all known here.
    int nLastBlock = -1;
    for (size_t i = vInv.size(); i-- > 0;) {
        if (vInv[i].type == INV_BLOCK) {
            nLastBlock = static_cast<int>(i);
            break;
        }
    }

    CTxDB txdb("r");
    for (size_t i = 0; i < vInv.size(); i++) {
        if (fShuttingDown) return HandlerResult::ENDED;
        const CInv& inv = vInv[i];
        {
            LOCK(pfrom->cs_inventory);
            pfrom->setInventoryKnown.insert(inv);
        }
        bool fHave = HaveInventoryItem(txdb, inv);
        std::string strInv;
        if (fDebugOutput) {
            if (!DescribeItem(inv, strInv)) return HandlerResult::FAILED;
            WriteDebugLog("  got inventory: %s  %s\n", strInv.c_str(), fHave ? "have" : "new");
        }

        if (!fHave) {
            AskFor(pfrom, inv);
        } else if (inv.type == INV_BLOCK && mapOrphanBlockByHash.count(inv.hash)) {
            pfrom->SendGetBlocks(pindexBestChain, FindOrphanChainRoot(mapOrphanBlockByHash[inv.hash]));
        } else if (static_cast<int>(i) == nLastBlock) {
            auto mi = mapBlockIndex.find(inv.hash);
            if (mi != mapBlockIndex.end()) {
                pfrom->SendGetBlocks(mi->second, uint256());
                if (fDebugOutput) WriteDebugLog("force request: %s\n", strInv.c_str());
            }
        }
        CountWalletRequest(inv.hash);
    }
    return HandlerResult::COMPLETED;
}

HandlerResult ProcessGetData(CPeerNode* pfrom, CDataStream& vRecv)
{
    std::vector<CInv> vInv;
    vRecv >> vInv;
    if (vInv.size() > MAX_INV_ENTRIES) {
        pfrom->AddMisbehavior(20);
        return Failed(LogFailure("message getdata size() = %d", static_cast<int>(vInv.size())));
    }
    if (fDebugNetOutput || vInv.size() != 1)
        WriteDebugLog("received getdata (%d invsz)\n", static_cast<int>(vInv.size()));

    // A peer may ask for far more than the send stream should hold at once (50000 blocks would
    // be tens of gigabytes); what does not fit waits, in order, until the stream has drained.
    const size_t nSendLimit = SendBufferSize();
    for (size_t i = 0; i < vInv.size(); i++) {
        if (fShuttingDown) return HandlerResult::ENDED;
        if (i > 0 && SendBytesPending(pfrom) >= nSendLimit) {
            RequeueGetData(pfrom, vInv.begin() + static_cast<std::ptrdiff_t>(i), vInv.end());
            break;
        }
        const CInv& inv = vInv[i];
        if (fDebugNetOutput || vInv.size() == 1) {
            std::string strInv;
            if (!DescribeItem(inv, strInv)) return HandlerResult::FAILED;
            WriteDebugLog("received getdata for: %s\n", strInv.c_str());
        }

        if (inv.type == INV_BLOCK) {
            auto mi = mapBlockIndex.find(inv.hash);
            if (mi != mapBlockIndex.end()) {
                // A block that does not read back is not sent at all rather than sent damaged.
                CBlock block;
                if (block.ReadFromDisk(mi->second)) pfrom->SendMessage(NetMsgBlock, block);
                if (inv.hash == pfrom->hashContinue) {
                    // The peer has reached the end of the last batch: the tip makes it ask for the
                    // next one.
                    std::vector<CInv> vTip(1, CInv(INV_BLOCK, hashBestChain));
                    pfrom->SendMessage(NetMsgInv, vTip);
                    pfrom->hashContinue.SetNull();
                }
            }
        } else if (inv.HasKnownType()) {
            LOCK(cs_mapRelay);
            auto mi = mapRelay.find(inv);
            if (mi != mapRelay.end()) SendStoredMessage(pfrom, inv.GetCommand(), mi->second);
        }
        CountWalletRequest(inv.hash);
    }
    return HandlerResult::COMPLETED;
}

HandlerResult ProcessGetBlocks(CPeerNode* pfrom, CDataStream& vRecv)
{
    CChainLocator locator;
    uint256 hashStop;
    vRecv >> locator >> hashStop;

    CChainIndexEntry* pindex = locator.FindFirstKnownEntry();
    if (pindex) pindex = pindex->psuccessor;
    WriteDebugLog("getblocks %d to %s limit %d\n", pindex ? pindex->nBlockHeight : -1,
                  Hex20(hashStop).c_str(), MAX_GETBLOCKS_ANSWER);
    int nLimit = MAX_GETBLOCKS_ANSWER;
    for (; pindex; pindex = pindex->psuccessor) {
        const uint256 hash = pindex->GetBlockHash();
        if (hash == hashStop) {
            WriteDebugLog("  getblocks stopping at %d %s\n", pindex->nBlockHeight, Hex20(hash).c_str());
            break;
        }
        PushInventory(pfrom, CInv(INV_BLOCK, hash));
        if (--nLimit <= 0) {
            // The peer's "getdata" of this block will be answered with the tip as well, which
            // makes it ask for the next batch.
            WriteDebugLog("  getblocks stopping at limit %d %s\n", pindex->nBlockHeight, Hex20(hash).c_str());
            pfrom->hashContinue = hash;
            break;
        }
    }
    return HandlerResult::COMPLETED;
}

HandlerResult ProcessGetHeaders(CPeerNode* pfrom, CDataStream& vRecv)
{
    CChainLocator locator;
    uint256 hashStop;
    vRecv >> locator >> hashStop;

    CChainIndexEntry* pindex = nullptr;
    if (locator.IsNull()) {
        auto mi = mapBlockIndex.find(hashStop);
        if (mi == mapBlockIndex.end()) return HandlerResult::ENDED;
        pindex = mi->second;
    } else {
        pindex = locator.FindFirstKnownEntry();
        if (pindex) pindex = pindex->psuccessor;
    }
    WriteDebugLog("getheaders %d to %s\n", pindex ? pindex->nBlockHeight : -1, Hex20(hashStop).c_str());

    std::vector<CBlock> vHeaders;
    int nLimit = MAX_HEADERS_ANSWER;
    for (; pindex; pindex = pindex->psuccessor) {
        CBlock block;
        block.ReadFromDisk(pindex, false);
        vHeaders.push_back(block);
        if (--nLimit <= 0 || pindex->GetBlockHash() == hashStop) break;
    }
    pfrom->SendMessage(NetMsgHeaders, vHeaders);
    return HandlerResult::COMPLETED;
}

// ---------------------------------------------------------------------------------------------
// Transactions, blocks, alerts, pings and orders
// ---------------------------------------------------------------------------------------------

HandlerResult ProcessTx(CPeerNode* pfrom, CDataStream& vRecv)
{
    CTxDB txdb("r");
    CTransaction tx;
    vRecv >> tx;

    CInv inv(INV_TX, tx.GetHash());
    {
        LOCK(pfrom->cs_inventory);
        pfrom->setInventoryKnown.insert(inv);
    }

    bool fMissingInputs = false;
    if (tx.SubmitToMemoryPool(txdb, true, &fMissingInputs)) {
        // Relayed (and kept as an orphan) in its own serialized form: the received bytes may
        // carry anything after the transaction, which must not travel on with it.
        PassTransactionToWallets(tx, nullptr, true);
        RelayToPeers(inv, tx);
        mapAskedFor.erase(inv);

        std::vector<uint256> vWorkQueue(1, inv.hash);
        std::set<uint256> setErase;
        setErase.insert(inv.hash);
        for (size_t i = 0; i < vWorkQueue.size(); i++) {
            auto itByPrev = mapOrphanTxByPrevout.find(vWorkQueue[i]);
            if (itByPrev == mapOrphanTxByPrevout.end()) continue;
            // A copy: nothing leaves the orphan store before the walk ends, but an orphan listed
            // under two transactions of this walk is decided once.
            std::vector<std::pair<uint256, const CDataStream*>> vOrphans(itByPrev->second.begin(),
                                                                         itByPrev->second.end());
            for (const auto& item : vOrphans) {
                if (setErase.count(item.first)) continue;
                CDataStream ssOrphan(*item.second);
                CTransaction txOrphan;
                ssOrphan >> txOrphan;
                const uint256 hashOrphan = txOrphan.GetHash();
                CInv invOrphan(INV_TX, hashOrphan);
                bool fMissingInputs2 = false;
                if (txOrphan.SubmitToMemoryPool(txdb, true, &fMissingInputs2)) {
                    WriteDebugLog("   accepted orphan tx %s\n", hashOrphan.ToString().substr(0, 10).c_str());
                    PassTransactionToWallets(txOrphan, nullptr, true);
                    RelayToPeers(invOrphan, txOrphan);
                    mapAskedFor.erase(invOrphan);
                    vWorkQueue.push_back(hashOrphan);
                    setErase.insert(hashOrphan);
                } else if (!fMissingInputs2) {
                    setErase.insert(hashOrphan);
                    WriteDebugLog("   removed invalid orphan tx %s\n",
                                  hashOrphan.ToString().substr(0, 10).c_str());
                }
            }
        }
        for (const uint256& hash : setErase)
            RemoveOrphanTransaction(hash);
    } else if (fMissingInputs) {
        CDataStream ssTx(vRecv.GetType(), vRecv.GetVersion());
        ssTx << tx;
        StoreOrphanTransaction(ssTx);
        unsigned int nEvicted = TrimOrphanTransactions(MAX_ORPHAN_TRANSACTIONS);
        if (nEvicted > 0) WriteDebugLog("mapOrphan overflow, removed %u tx\n", nEvicted);
    }
    if (tx.nMisbehaviorScore) pfrom->AddMisbehavior(tx.nMisbehaviorScore);
    return HandlerResult::COMPLETED;
}

HandlerResult ProcessBlockMessage(CPeerNode* pfrom, CDataStream& vRecv)
{
    // Read and checked already when it came in behind another message.
    std::unique_ptr<CBlock> pblock = std::move(pfrom->pblockReadAhead);
    if (!pblock) {
        pblock.reset(new CBlock());
        vRecv >> *pblock;
    }
    CBlock& block = *pblock;
    const uint256 hash = block.GetHash();
    WriteDebugLog("received block %s\n", Hex20(hash).c_str());

    CInv inv(INV_BLOCK, hash);
    {
        LOCK(pfrom->cs_inventory);
        pfrom->setInventoryKnown.insert(inv);
    }
    if (ProcessBlock(pfrom, &block)) mapAskedFor.erase(inv);
    if (block.nMisbehaviorScore) pfrom->AddMisbehavior(block.nMisbehaviorScore);
    return HandlerResult::COMPLETED;
}

HandlerResult ProcessAlert(CPeerNode* pfrom, CDataStream& vRecv)
{
    CAlert alert;
    vRecv >> alert;
    if (alert.AcceptAlert()) {
        pfrom->setKnown.insert(alert.GetHash());
        LOCK(cs_vNodes);
        for (CPeerNode* pnode : vNodes)
            RelayAlertTo(alert, pnode);
    }
    return HandlerResult::COMPLETED;
}

HandlerResult ProcessPing(CPeerNode* pfrom, CDataStream& vRecv)
{
    // Peers up to 60000 send an empty "ping" and know no "pong".
    if (pfrom->nVersion > 60000) {
        uint64_t nNonce = 0;
        vRecv >> nNonce;
        pfrom->SendMessage(NetMsgPong, nNonce);
    }
    return HandlerResult::COMPLETED;
}

HandlerResult ProcessCheckOrder(CPeerNode* pfrom, CDataStream& vRecv)
{
    uint256 hashReply;
    vRecv >> hashReply;

    const std::string strEmpty;
    if (!ReadBoolArg("-allowreceivebyip", false)) {
        pfrom->SendMessage(NetMsgReply, hashReply, static_cast<int32_t>(2), strEmpty);
        return HandlerResult::COMPLETED;
    }
    if (pReadOrderTxHook != nullptr) pReadOrderTxHook(vRecv);

    const CService addrPeer(pfrom->addr);
    auto it = mapOrderKeys.find(addrPeer);
    if (it == mapOrderKeys.end()) {
        CPublicKey pubkey;
        // Without a main wallet (or a key from it) there is nothing to pay to: answered as
        // refused, never with a script that pays to no key.
        if (pTakeOrderKeyHook == nullptr || !pTakeOrderKeyHook(pubkey) || !pubkey.IsValid()) {
            pfrom->SendMessage(NetMsgReply, hashReply, static_cast<int32_t>(2), strEmpty);
            return HandlerResult::COMPLETED;
        }
        // Inbound peers come from a new port on every connection, so without a bound the map
        // would grow by one entry per connection for the life of the process.
        if (mapOrderKeys.size() >= MAX_ORDER_KEYS) {
            mapOrderKeys.erase(queueOrderKeys.front());
            queueOrderKeys.pop_front();
        }
        it = mapOrderKeys.insert(std::make_pair(addrPeer, pubkey)).first;
        queueOrderKeys.push_back(addrPeer);
    }
    CScript scriptPubKey;
    scriptPubKey << it->second << OP_CHECKSIG;
    pfrom->SendMessage(NetMsgReply, hashReply, static_cast<int32_t>(0), scriptPubKey);
    return HandlerResult::COMPLETED;
}

HandlerResult ProcessReply(CPeerNode* pfrom, CDataStream& vRecv)
{
    uint256 hashReply;
    vRecv >> hashReply;
    CRequestTracker tracker;
    {
        LOCK(pfrom->cs_mapRequests);
        auto mi = pfrom->mapRequests.find(hashReply);
        if (mi != pfrom->mapRequests.end()) {
            tracker = mi->second;
            pfrom->mapRequests.erase(mi);
        }
    }
    if (!tracker.IsNull()) tracker.pfnCallback(tracker.pCallbackArg, vRecv);
    return HandlerResult::COMPLETED;
}

HandlerResult Dispatch(CPeerNode* pfrom, const std::string& strCommand, CDataStream& vRecv)
{
    if (strCommand == NetMsgVersion) return ProcessVersion(pfrom, vRecv);
    if (pfrom->nVersion == 0) {
        pfrom->AddMisbehavior(1);
        return HandlerResult::FAILED;
    }
    if (strCommand == NetMsgVerack) return ProcessVerack(pfrom);
    if (strCommand == NetMsgAddr) return ProcessAddr(pfrom, vRecv);
    if (strCommand == NetMsgInv) return ProcessInv(pfrom, vRecv);
    if (strCommand == NetMsgGetData) return ProcessGetData(pfrom, vRecv);
    if (strCommand == NetMsgGetBlocks) return ProcessGetBlocks(pfrom, vRecv);
    if (strCommand == NetMsgGetHeaders) return ProcessGetHeaders(pfrom, vRecv);
    if (strCommand == NetMsgTx) return ProcessTx(pfrom, vRecv);
    if (strCommand == NetMsgBlock) return ProcessBlockMessage(pfrom, vRecv);
    if (strCommand == NetMsgGetAddr) return ProcessGetAddr(pfrom);
    if (strCommand == NetMsgCheckOrder) return ProcessCheckOrder(pfrom, vRecv);
    if (strCommand == NetMsgReply) return ProcessReply(pfrom, vRecv);
    if (strCommand == NetMsgPing) return ProcessPing(pfrom, vRecv);
    if (strCommand == NetMsgAlert) return ProcessAlert(pfrom, vRecv);
    // "pong", "headers" and every unknown command: ignored.
    return HandlerResult::COMPLETED;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Shared helpers
// ---------------------------------------------------------------------------------------------

void PushAddress(CPeerNode* pnode, const CPeerAddress& addr)
{
    // Nothing is sent to a peer before its "version", so nothing may pile up for it either: a
    // connection that never sends one would otherwise collect every address and item relayed.
    if (pnode->nVersion == 0) return;
    LOCK(pnode->cs_inventory);
    if (addr.IsValid() && !pnode->setAddrKnown.count(addr)) pnode->vAddrToSend.push_back(addr);
}

void PushInventory(CPeerNode* pnode, const CInv& inv)
{
    if (pnode->nVersion == 0) return;  // see PushAddress
    LOCK(pnode->cs_inventory);
    if (!pnode->setInventoryKnown.count(inv)) pnode->vInventoryToSend.push_back(inv);
}

void AskFor(CPeerNode* pnode, const CInv& inv)
{
    LimitAskedFor();
    int64_t& nRequestTime = mapAskedFor[inv];
    // Only items of a known type are ever missing, so only those are asked for.
    if (fDebugNetOutput && inv.HasKnownType())
        WriteDebugLog("askfor %s   %" PRId64 "\n", inv.ToString().c_str(), nRequestTime);
    const int64_t nNow = (GetUnixTime() - 1) * 1000000;
    nLastAskForTime = std::max(nNow, nLastAskForTime + 1);
    nRequestTime = std::max(nRequestTime + ASK_FOR_SPACING_MICROS, nLastAskForTime);
    pnode->mapAskFor.insert(std::make_pair(nRequestTime, inv));
}

void ResetAskForState()
{
    mapAskedFor.clear();
    nLastAskForTime = 0;
}

bool RelayAlertTo(const CAlert& alert, CPeerNode* pnode)
{
    if (!alert.IsInForce()) return false;
    // A peer that has not sent "version" has not been sent ours either: it gets the alert at the
    // end of its handshake.
    if (pnode->nVersion == 0) return false;
    if (!pnode->setKnown.insert(alert.GetHash()).second) return false;
    if (alert.AppliesTo(pnode->nVersion, pnode->strSubVer) || alert.AppliesToMe() ||
        GetPeerCorrectedTime() < alert.nRelayUntilTime) {
        pnode->SendMessage(NetMsgAlert, alert);
        return true;
    }
    return false;
}

void ClearOrderKeys()
{
    mapOrderKeys.clear();
    queueOrderKeys.clear();
}

bool ProcessMessage(CPeerNode* pfrom, std::string strCommand, CDataStream& vRecv)
{
    RandAddSeed();
    if (fDebugOutput)
        WriteDebugLog("received: %s (%d bytes)\n", strCommand.c_str(), static_cast<int>(vRecv.size()));
    if (HasArg("-dropmessagestest")) {
        int64_t nRange = ReadIntArg("-dropmessagestest", 0);
        if (RandomBelow(nRange > 0 ? static_cast<uint64_t>(nRange) : 0) == 0) {
            WriteDebugLog("dropmessagestest DROPPING RECV MESSAGE\n");
            return true;
        }
    }

    HandlerResult result = Dispatch(pfrom, strCommand, vRecv);
    if (result == HandlerResult::FAILED) return false;
    if (result == HandlerResult::ENDED) return true;

    if (pfrom->fNetworkNode &&
        (strCommand == NetMsgVersion || strCommand == NetMsgAddr || strCommand == NetMsgInv ||
         strCommand == NetMsgGetData || strCommand == NetMsgPing))
        MarkAddressConnected(pfrom->addr);
    return true;
}

bool HaveInventoryItem(CTxDB& txdb, const CInv& inv)
{
    switch (inv.type) {
        case INV_TX: {
            bool fInPool;
            {
                LOCK(mempool.cs);
                fInPool = mempool.mapPooledTx.count(inv.hash) != 0;
            }
            // The pool lock is not held across the database read: other threads take it to read
            // the pool and would wait on the disk.
            return fInPool || mapOrphanTxByHash.count(inv.hash) != 0 || txdb.HasTxIndex(inv.hash);
        }
        case INV_BLOCK:
            return mapBlockIndex.count(inv.hash) != 0 || mapOrphanBlockByHash.count(inv.hash) != 0;
    }
    return true;
}
