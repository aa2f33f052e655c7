#include "net/netrelay.h"

#include <algorithm>
#include <atomic>
#include <iterator>
#include <memory>
#include <vector>

#include "chain/blockaccept.h"
#include "chain/checkpoints.h"
#include "chain/main.h"
#include "chain/orphantx.h"
#include "chain/txdb.h"
#include "crypto/hash.h"
#include "net/net.h"
#include "net/netlocal.h"
#include "net/netprocess.h"
#include "script/transaction.h"
#include "util/debuglog.h"
#include "util/random.h"
#include "util/shutdown.h"
#include "util/timedata.h"
#include "util/version.h"

CRecursiveLock cs_mapRelay;
std::map<CInv, CDataStream> mapRelay;
std::deque<std::pair<int64_t, CInv>> vRelayExpiration;

WalletTxLookupFunction pWalletTxLookupHook = nullptr;

namespace {

/** Peers above this version send and expect a 64-bit nonce in "ping". */
const int PING_NONCE_VERSION = 60000;

// The expiry time of the latest relay of each stored item, and what the stored messages cost
// (see MAX_RELAY_MAP_COST). An item relayed again before its first expiry has an older entry in
// vRelayExpiration; only the entry of its latest relay may forget it, so every relay keeps the
// message answerable for the full 15 minutes. REQUIRES: cs_mapRelay.
std::map<CInv, int64_t> mapRelayLatestExpiry;
size_t nRelayMapCost = 0;

// When the local address was last advertised to every peer; 0 before the first time. Written and
// read by the message thread only.
std::atomic<int64_t> nLastReadvertiseTime(0);

/** An entry put into mapRelay other than by RelayToPeers was never counted: never wrap. */
void ReduceRelayMapCost(size_t nCost)
{
    nRelayMapCost -= std::min(nCost, nRelayMapCost);
}

/** Drops the oldest expiry entry, and its item's message when no later relay of the item is
 *  pending. REQUIRES: cs_mapRelay, vRelayExpiration not empty. */
void PopRelayExpiration()
{
    const std::pair<int64_t, CInv> entry = vRelayExpiration.front();
    vRelayExpiration.pop_front();
    ReduceRelayMapCost(RELAY_ENTRY_OVERHEAD);

    std::map<CInv, int64_t>::iterator it = mapRelayLatestExpiry.find(entry.second);
    if (it == mapRelayLatestExpiry.end() || it->second > entry.first) return;
    mapRelayLatestExpiry.erase(it);
    std::map<CInv, CDataStream>::iterator mi = mapRelay.find(entry.second);
    if (mi == mapRelay.end()) return;
    ReduceRelayMapCost(mi->second.size() + RELAY_ENTRY_OVERHEAD);
    mapRelay.erase(mi);
}

/** The salt mixed into transaction hashes to choose which are announced outside the trickle
 *  pass. Drawn once, when first needed; separate from the address-relay salt. */
const uint256& TrickleSalt()
{
    static const uint256 hashSalt = RandomUint256();
    return hashSalt;
}

/** About a quarter of transactions (those whose salted hash ends in two zero bits) may be
 *  announced to a peer on any pass; the rest wait for a pass in which it is the trickle peer. */
bool MayAnnounceOutsideTrickle(const uint256& hashTx)
{
    const uint256& hashSalt = TrickleSalt();
    uint256 hashMixed;
    for (unsigned int i = 0; i < uint256::size() / 4; i++)
        hashMixed.SetWord(static_cast<int>(i),
                          hashTx.GetWord(static_cast<int>(i)) ^ hashSalt.GetWord(static_cast<int>(i)));
    uint256 hashRand = DoubleSha256(hashMixed.begin(), hashMixed.end());
    return (hashRand.Low64() & 3) == 0;
}

/** Whether the first registered wallet that holds the transaction marks it as sent by this
 *  node. REQUIRES: cs_main (every path that takes cs_wallet and then a peer's cs_inventory,
 *  such as a wallet relaying, holds cs_main first, so taking cs_wallet inside cs_inventory here
 *  cannot deadlock). */
bool IsSentByOwnWallet(const uint256& hashTx)
{
    if (pWalletTxLookupHook == nullptr) return false;
    for (CRegisteredWallet* pwallet : setpwalletRegistered) {
        bool fFromMe = false;
        if (pWalletTxLookupHook(pwallet, hashTx, fFromMe)) return fFromMe;
    }
    return false;
}

/** Sends vItems as messages of pszCommand of at most MAX_SEND_BATCH entries each, in order.
 *  REQUIRES: pto->cs_vSend may be taken (it is held by the send pass). */
template <typename T>
void SendInBatches(CPeerNode* pto, const char* pszCommand, const std::vector<T>& vItems)
{
    for (size_t nStart = 0; nStart < vItems.size(); nStart += MAX_SEND_BATCH) {
        size_t nEnd = std::min<size_t>(vItems.size(), nStart + MAX_SEND_BATCH);
        std::vector<T> vBatch(vItems.begin() + nStart, vItems.begin() + nEnd);
        pto->SendMessage(pszCommand, vBatch);
    }
}

/** Once a day (the first time at once) outside the initial sync: every peer may be sent every
 *  address again, and every peer that has sent "version" gets our own address. Takes cs_vNodes
 *  and each peer's cs_inventory. */
void ReadvertiseLocalAddress()
{
    int64_t nNow = GetUnixTime();
    if (IsInitialBlockSync() || nNow - nLastReadvertiseTime.load() <= READVERTISE_INTERVAL_SECONDS) return;
    bool fForgetKnown = nLastReadvertiseTime.load() != 0;
    {
        LOCK(cs_vNodes);
        for (CPeerNode* pnode : vNodes) {
            CPeerAddress addrLocal;
            bool fAdvertise = false;
            if (!fNotListening) {
                addrLocal = GetLocalPeerAddress(&pnode->addr);
                fAdvertise = addrLocal.IsPubliclyRoutable();
            }
            // The address queue and set are also filled from other threads
            // (AdvertiseLocalAddresses), which guard them with the peer's cs_inventory.
            LOCK(pnode->cs_inventory);
            if (fForgetKnown) pnode->setAddrKnown.clear();
            if (fAdvertise) PushAddress(pnode, addrLocal);
        }
    }
    nLastReadvertiseTime = nNow;
}

}  // namespace

bool SendPeerMessages(CPeerNode* pto, bool fSendTrickle)
{
    TRY_LOCK(cs_main, lockMain);
    if (!lockMain) return true;
    // Until "version" is in, the peer's stream version and its abilities are unknown.
    if (pto->nVersion == 0) return true;

    // Keep-alive, so that neither side times the connection out while nothing happens.
    if (pto->nLastSend != 0 && GetUnixTime() - pto->nLastSend > PING_IDLE_SECONDS && pto->vSend.empty()) {
        if (pto->nVersion > PING_NONCE_VERSION)
            pto->SendMessage(NetMsgPing, static_cast<uint64_t>(0));
        else
            pto->SendMessage(NetMsgPing);
    }

    // The registered wallets are only added and removed at start-up and shut-down.
    for (CRegisteredWallet* pwallet : setpwalletRegistered)
        pwallet->ResendWalletTransactions();

    ReadvertiseLocalAddress();

    // Addresses go out only on the trickle pass, so their relay is spread over the peers.
    if (fSendTrickle) {
        std::vector<CPeerAddress> vAddr;
        {
            LOCK(pto->cs_inventory);
            vAddr.reserve(pto->vAddrToSend.size());
            for (const CPeerAddress& addr : pto->vAddrToSend)
                if (pto->setAddrKnown.insert(addr).second) vAddr.push_back(addr);
            pto->vAddrToSend.clear();
        }
        SendInBatches(pto, NetMsgAddr, vAddr);
    }

    // Inventory. Blocks are announced at once; most transactions wait for the trickle pass so a
    // peer cannot tell from timing which node a transaction started at, and this node's own
    // transactions always wait.
    std::vector<CInv> vInv;
    {
        LOCK(pto->cs_inventory);
        std::vector<CInv> vInvWait;
        vInv.reserve(std::min<size_t>(pto->vInventoryToSend.size(), MAX_SEND_BATCH));
        for (const CInv& inv : pto->vInventoryToSend) {
            if (pto->setInventoryKnown.count(inv) != 0) continue;
            if (inv.type == INV_TX && !fSendTrickle) {
                if (!MayAnnounceOutsideTrickle(inv.hash) || IsSentByOwnWallet(inv.hash)) {
                    vInvWait.push_back(inv);
                    continue;
                }
            }
            if (pto->setInventoryKnown.insert(inv).second) vInv.push_back(inv);
        }
        pto->vInventoryToSend.swap(vInvWait);
    }
    SendInBatches(pto, NetMsgInv, vInv);

    // Requests whose time has come. An item that arrived meanwhile leaves the queue unasked.
    int64_t nNowMicros = GetUnixTime() * 1000000;
    std::vector<CInv> vGetData;
    // Opened only when something is due: most passes have nothing to look up.
    std::unique_ptr<CTxDB> ptxdb;
    while (!pto->mapAskFor.empty() && pto->mapAskFor.begin()->first <= nNowMicros) {
        const CInv& inv = pto->mapAskFor.begin()->second;
        if (!ptxdb) ptxdb.reset(new CTxDB("r"));
        if (!HaveInventoryItem(*ptxdb, inv)) {
            if (fDebugNetOutput) WriteDebugLog("sending getdata: %s\n", inv.ToString().c_str());
            vGetData.push_back(inv);
            mapAskedFor[inv] = nNowMicros;
        }
        pto->mapAskFor.erase(pto->mapAskFor.begin());
    }
    SendInBatches(pto, NetMsgGetData, vGetData);
    while (pto->mapAskFor.size() > MAX_ASK_FOR_QUEUE)
        pto->mapAskFor.erase(std::prev(pto->mapAskFor.end()));
    return true;
}

void RelayToPeers(const CInv& inv, const CDataStream& ss)
{
    {
        LOCK(cs_mapRelay);
        int64_t nNow = GetUnixTime();
        while (!vRelayExpiration.empty() && vRelayExpiration.front().first < nNow)
            PopRelayExpiration();

        if (mapRelay.count(inv) == 0) {
            // Only the unread bytes are the message; what the caller already consumed is not kept.
            mapRelay.emplace(inv,
                             CDataStream(ss.data(), ss.data() + ss.size(), ss.GetType(), ss.GetVersion()));
            nRelayMapCost += ss.size() + RELAY_ENTRY_OVERHEAD;
        }
        int64_t nExpiry = nNow + RELAY_EXPIRY_SECONDS;
        vRelayExpiration.emplace_back(nExpiry, inv);
        nRelayMapCost += RELAY_ENTRY_OVERHEAD;
        mapRelayLatestExpiry[inv] = nExpiry;

        while (nRelayMapCost > MAX_RELAY_MAP_COST && !vRelayExpiration.empty())
            PopRelayExpiration();
    }

    // Every listed peer gets the item queued, whatever its version, once it has sent one.
    LOCK(cs_vNodes);
    for (CPeerNode* pnode : vNodes)
        PushInventory(pnode, inv);
}

void RelayToPeers(const CInv& inv, const CTransaction& tx)
{
    CDataStream ss(SERTYPE_NETWORK, WIRE_PROTOCOL_VERSION);
    ss.reserve(10000);
    ss << tx;
    RelayToPeers(inv, ss);
}

void ClearRelayMap()
{
    LOCK(cs_mapRelay);
    mapRelay.clear();
    vRelayExpiration.clear();
    mapRelayLatestExpiry.clear();
    nRelayMapCost = 0;
}

void AnnounceBlockToPeers(const uint256& hashBlock)
{
    // Peers far behind are catching up through "getblocks" and are not offered each new block.
    const int nBlockEstimate = GetLastCheckpointHeight();
    const CInv inv(INV_BLOCK, hashBlock);
    LOCK(cs_vNodes);
    for (CPeerNode* pnode : vNodes) {
        const int nStartingHeight = pnode->nStartingHeight;
        const int nThreshold = nStartingHeight != -1 ? nStartingHeight - 2000 : nBlockEstimate;
        if (nBestHeight > nThreshold) PushInventory(pnode, inv);
    }
}

// The chain offers each new tip through this hook; every program that links the peer code has
// it set before main runs.
static const bool fBlockAnnounceRegistered = (pBlockAnnounceHook = AnnounceBlockToPeers, true);
