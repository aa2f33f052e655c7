// The send pass and the relay map, driven in-process: peer nodes without sockets whose send
// streams are read back as messages, the clock mocked, and a scratch data directory for the
// "already have" lookups of the ask-for queue.
#include "net/netrelay.h"

#include <gtest/gtest.h>

#include <cstring>
#include <future>
#include <thread>

#include "chain/main.h"
#include "chain/orphantx.h"
#include "chain_test_env.h"
#include "net/net.h"
#include "net/netlocal.h"
#include "net/netprocess.h"
#include "script/transaction.h"
#include "test_util.h"
#include "util/shutdown.h"
#include "wallet/wallet.h"

namespace {

struct CSentMessage
{
    std::string strCommand;
    std::string strPayload;
};

uint32_t ReadLE32(const char* p)
{
    const unsigned char* pu = reinterpret_cast<const unsigned char*>(p);
    return pu[0] | (pu[1] << 8) | (pu[2] << 16) | (static_cast<uint32_t>(pu[3]) << 24);
}

/** Cuts the node's send stream into messages (read independently of the framing code) and
 *  empties it. */
std::vector<CSentMessage> TakeMessages(CPeerNode& node)
{
    std::string str;
    {
        LOCK(node.cs_vSend);
        str = node.vSend.str();
        node.vSend.clear();
    }
    std::vector<CSentMessage> vMessages;
    size_t nPos = 0;
    while (nPos < str.size()) {
        EXPECT_GE(str.size() - nPos, 24u);
        if (str.size() - nPos < 24) break;
        EXPECT_EQ(0, std::memcmp(str.data() + nPos, pchMessageStart, 4));
        const char* pchCommand = str.data() + nPos + 4;
        CSentMessage msg;
        msg.strCommand.assign(pchCommand, strnlen(pchCommand, 12));
        uint32_t nSize = ReadLE32(str.data() + nPos + 16);
        EXPECT_LE(nPos + 24 + nSize, str.size());
        msg.strPayload = str.substr(nPos + 24, nSize);
        vMessages.push_back(msg);
        nPos += 24 + nSize;
    }
    return vMessages;
}

template <typename T>
std::vector<T> DecodeVector(const CSentMessage& msg, int nVersion = WIRE_PROTOCOL_VERSION)
{
    CDataStream ss(msg.strPayload.data(), msg.strPayload.data() + msg.strPayload.size(), SERTYPE_NETWORK,
                   nVersion);
    std::vector<T> v;
    ss >> v;
    EXPECT_TRUE(ss.empty());
    return v;
}

uint256 Hash(uint64_t n)
{
    return uint256(0x5eed000000000000ULL + n);
}

CService Service(const char* pszIp, unsigned short nPort)
{
    CService service(CNetAddr(pszIp), nPort);
    EXPECT_TRUE(service.IsValid()) << pszIp;
    return service;
}

class NetRelayTest : public ChainTestEnv
{
protected:
    std::vector<std::unique_ptr<CPeerNode>> vOwnedNodes;

    void SetUp() override
    {
        ChainTestEnv::SetUp();
        {
            CTxDB txdb("cr");
        }
        ClearRelayMap();
        {
            LOCK(cs_main);
            ResetAskForState();
        }
        pWalletTxLookupHook = nullptr;
    }

    void TearDown() override
    {
        {
            LOCK(cs_vNodes);
            vNodes.clear();
        }
        vOwnedNodes.clear();
        ClearRelayMap();
        {
            LOCK(cs_main);
            ResetAskForState();
            while (!mapOrphanTxByHash.empty())
                RemoveOrphanTransaction(mapOrphanTxByHash.begin()->first);
        }
        pWalletTxLookupHook = nullptr;
        ChainTestEnv::TearDown();
    }

    /** A handshaken peer (inbound, so no "version" of ours is queued) of version nVersion whose
     *  send stream uses the negotiated version, optionally listed in vNodes. */
    CPeerNode& MakeNode(int nVersion = WIRE_PROTOCOL_VERSION, bool fList = false,
                        const char* pszIp = "1.2.3.4")
    {
        vOwnedNodes.emplace_back(
            new CPeerNode(INVALID_SOCKET, CPeerAddress(Service(pszIp, 12377)), "", true));
        CPeerNode& node = *vOwnedNodes.back();
        node.nVersion = nVersion;
        node.fHandshakeDone = nVersion != 0;
        {
            LOCK(node.cs_vSend);
            node.vSend.SetVersion(std::min(nVersion == 0 ? MIN_PEER_PROTO_VERSION : nVersion,
                                           static_cast<int>(WIRE_PROTOCOL_VERSION)));
        }
        if (fList) {
            LOCK(cs_vNodes);
            vNodes.push_back(&node);
        }
        return node;
    }

    /** One send pass as the message thread makes it: with the peer's cs_vSend held. */
    static std::vector<CSentMessage> Pass(CPeerNode& node, bool fTrickle)
    {
        {
            LOCK(node.cs_vSend);
            EXPECT_TRUE(SendPeerMessages(&node, fTrickle));
        }
        return TakeMessages(node);
    }

    static void QueueInventory(CPeerNode& node, const std::vector<CInv>& vInv)
    {
        LOCK(node.cs_inventory);
        node.vInventoryToSend.insert(node.vInventoryToSend.end(), vInv.begin(), vInv.end());
    }

    static std::vector<CInv> Queued(CPeerNode& node)
    {
        LOCK(node.cs_inventory);
        return node.vInventoryToSend;
    }

    /** Whether a transaction hash is announced outside the trickle pass, found by a send pass on
     *  a throwaway peer. */
    bool AnnouncedAtOnce(const uint256& hash)
    {
        CPeerNode& probe = MakeNode();
        QueueInventory(probe, {CInv(INV_TX, hash)});
        return !Pass(probe, false).empty();
    }

    /** Transaction hashes announced at once (fAtOnce) or only on the trickle pass. */
    std::vector<uint256> FindTxHashes(bool fAtOnce, size_t nCount, uint64_t nFirst = 1000)
    {
        std::vector<uint256> vHashes;
        for (uint64_t n = nFirst; vHashes.size() < nCount && n < nFirst + 1000; n++)
            if (AnnouncedAtOnce(Hash(n)) == fAtOnce) vHashes.push_back(Hash(n));
        EXPECT_EQ(vHashes.size(), nCount);
        return vHashes;
    }

    static bool Relayed(const CInv& inv)
    {
        LOCK(cs_mapRelay);
        return mapRelay.count(inv) != 0;
    }
    static std::string RelayedBytes(const CInv& inv)
    {
        LOCK(cs_mapRelay);
        auto mi = mapRelay.find(inv);
        return mi == mapRelay.end() ? std::string() : mi->second.str();
    }
    static void RelayText(const CInv& inv, const std::string& str)
    {
        CDataStream ss(str.data(), str.data() + str.size(), SERTYPE_NETWORK, WIRE_PROTOCOL_VERSION);
        RelayToPeers(inv, ss);
    }
};

// ---------------------------------------------------------------------------------------------
// Keep-alive pings
// ---------------------------------------------------------------------------------------------

TEST_F(NetRelayTest, PingGoesOnlyToIdlePeersWithAnEmptySendStream)
{
    const struct
    {
        int64_t nIdle;  // seconds since the last send; -1: never sent
        int nVersion;
        bool fSendPending;
        bool fPing;
        size_t nPayload;
    } vCases[] = {
        {-1, 60001, false, false, 0},    // never sent anything
        {1800, 60001, false, false, 0},  // exactly 30 minutes is not more than 30
        {1801, 60001, false, true, 8},   // newer peers get a nonce
        {1801, 60000, false, true, 0},   // 60000 and older: empty payload
        {1801, 60001, true, false, 0},   // bytes still waiting to be sent
        {7200, 300, false, true, 0},
    };
    for (const auto& c : vCases) {
        SCOPED_TRACE(testing::Message() << "idle " << c.nIdle << " version " << c.nVersion);
        CPeerNode& node = MakeNode(c.nVersion);
        node.nLastSend = c.nIdle < 0 ? 0 : nNow - c.nIdle;
        if (c.fSendPending) {
            LOCK(node.cs_vSend);
            node.vSend << static_cast<uint32_t>(7);
        }
        {
            LOCK(node.cs_vSend);
            ASSERT_TRUE(SendPeerMessages(&node, false));
        }
        if (c.fSendPending) {
            LOCK(node.cs_vSend);
            EXPECT_EQ(node.vSend.size(), 4u);  // nothing was added
            continue;
        }
        std::vector<CSentMessage> vSent = TakeMessages(node);
        if (!c.fPing) {
            EXPECT_TRUE(vSent.empty());
            continue;
        }
        ASSERT_EQ(vSent.size(), 1u);
        EXPECT_EQ(vSent[0].strCommand, "ping");
        EXPECT_EQ(vSent[0].strPayload, std::string(c.nPayload, '\0'));
    }
}

TEST_F(NetRelayTest, NothingIsSentBeforeVersionOrWhileTheChainIsBusy)
{
    CPeerNode& nodeNoVersion = MakeNode(0);
    nodeNoVersion.nLastSend = nNow - 4000;
    QueueInventory(nodeNoVersion, {CInv(INV_BLOCK, Hash(1))});
    EXPECT_TRUE(Pass(nodeNoVersion, true).empty());
    EXPECT_EQ(Queued(nodeNoVersion).size(), 1u);

    CPeerNode& node = MakeNode();
    node.nLastSend = nNow - 4000;
    QueueInventory(node, {CInv(INV_BLOCK, Hash(1))});
    std::promise<void> locked, release;
    std::thread holder([&] {
        LOCK(cs_main);
        locked.set_value();
        release.get_future().wait();
    });
    locked.get_future().wait();
    std::vector<CSentMessage> vBusy = Pass(node, true);
    release.set_value();
    holder.join();
    EXPECT_TRUE(vBusy.empty());
    EXPECT_EQ(Queued(node).size(), 1u);

    // Once the chain is free the same pass goes through.
    std::vector<CSentMessage> vSent = Pass(node, true);
    ASSERT_EQ(vSent.size(), 2u);
    EXPECT_EQ(vSent[0].strCommand, "ping");
    EXPECT_EQ(vSent[1].strCommand, "inv");
}

// ---------------------------------------------------------------------------------------------
// Inventory and trickling
// ---------------------------------------------------------------------------------------------

TEST_F(NetRelayTest, BlocksGoAtOnceTransactionsMostlyWaitForTheTricklePass)
{
    // The salt is the process's own, so which transactions wait is found out by probing; about a
    // quarter of all hashes may go at once, and the choice is the same for every peer.
    size_t nAtOnce = 0;
    for (uint64_t n = 0; n < 200; n++)
        nAtOnce += AnnouncedAtOnce(Hash(n)) ? 1 : 0;
    EXPECT_GT(nAtOnce, 25u);
    EXPECT_LT(nAtOnce, 80u);

    uint256 hashEarly = FindTxHashes(true, 1)[0];
    uint256 hashLate = FindTxHashes(false, 1)[0];
    const CInv invBlock(INV_BLOCK, Hash(9001)), invKnown(INV_BLOCK, Hash(9002));
    const CInv invEarly(INV_TX, hashEarly), invLate(INV_TX, hashLate);

    CPeerNode& node = MakeNode();
    {
        LOCK(node.cs_inventory);
        node.setInventoryKnown.insert(invKnown);
    }
    QueueInventory(node, {invLate, invBlock, invKnown, invEarly, invBlock});

    std::vector<CSentMessage> vSent = Pass(node, false);
    ASSERT_EQ(vSent.size(), 1u);
    EXPECT_EQ(vSent[0].strCommand, "inv");
    EXPECT_EQ(DecodeVector<CInv>(vSent[0]), (std::vector<CInv>{invBlock, invEarly}));
    EXPECT_EQ(Queued(node), std::vector<CInv>{invLate});

    // Not the trickle peer again: the transaction keeps waiting.
    EXPECT_TRUE(Pass(node, false).empty());
    EXPECT_EQ(Queued(node), std::vector<CInv>{invLate});

    vSent = Pass(node, true);
    ASSERT_EQ(vSent.size(), 1u);
    EXPECT_EQ(DecodeVector<CInv>(vSent[0]), std::vector<CInv>{invLate});
    EXPECT_TRUE(Queued(node).empty());

    // Everything is known to the peer now: queueing it again sends nothing.
    QueueInventory(node, {invBlock, invEarly, invLate});
    EXPECT_TRUE(Pass(node, true).empty());
    EXPECT_TRUE(Queued(node).empty());
}

bool LookupFromMe(CRegisteredWallet* /*pwallet*/, const uint256& hashTx, bool& fFromMe)
{
    // The first registered wallet holds every transaction; it sent those with an odd low word.
    fFromMe = (hashTx.GetWord(0) & 1) != 0;
    return true;
}

TEST_F(NetRelayTest, OwnWalletTransactionsWaitForTheTricklePass)
{
    // Two transactions that may go at once, one of them sent by this node's wallet.
    CInv invMine, invTheirs;
    for (uint64_t n = 0; n < 1000 && !(invMine.HasKnownType() && invTheirs.HasKnownType()); n++)
        if (AnnouncedAtOnce(Hash(n))) ((n & 1) ? invMine : invTheirs) = CInv(INV_TX, Hash(n));
    ASSERT_TRUE(invMine.HasKnownType() && invTheirs.HasKnownType());

    CWallet wallet;
    AddRegisteredWallet(&wallet);
    pWalletTxLookupHook = LookupFromMe;
    CPeerNode& node = MakeNode();
    QueueInventory(node, {invMine, invTheirs});
    std::vector<CSentMessage> vFirst = Pass(node, false);
    std::vector<CSentMessage> vTrickle = Pass(node, true);
    RemoveRegisteredWallet(&wallet);

    ASSERT_EQ(vFirst.size(), 1u);
    EXPECT_EQ(DecodeVector<CInv>(vFirst[0]), std::vector<CInv>{invTheirs});
    ASSERT_EQ(vTrickle.size(), 1u);
    EXPECT_EQ(DecodeVector<CInv>(vTrickle[0]), std::vector<CInv>{invMine});
}

TEST_F(NetRelayTest, LongBatchesAreSplitAtAThousandEntries)
{
    CPeerNode& node = MakeNode();
    std::vector<CInv> vInv;
    for (uint64_t n = 0; n < 2500; n++)
        vInv.push_back(CInv(INV_BLOCK, Hash(n)));
    QueueInventory(node, vInv);
    std::vector<CSentMessage> vSent = Pass(node, false);
    ASSERT_EQ(vSent.size(), 3u);
    std::vector<CInv> vAll;
    const size_t vSizes[] = {1000, 1000, 500};
    for (size_t i = 0; i < 3; i++) {
        EXPECT_EQ(vSent[i].strCommand, "inv");
        std::vector<CInv> vPart = DecodeVector<CInv>(vSent[i]);
        EXPECT_EQ(vPart.size(), vSizes[i]);
        vAll.insert(vAll.end(), vPart.begin(), vPart.end());
    }
    EXPECT_EQ(vAll, vInv);
}

// ---------------------------------------------------------------------------------------------
// Addresses
// ---------------------------------------------------------------------------------------------

TEST_F(NetRelayTest, AddressesGoOnTheTricklePassInBatchesWithoutKnownOnes)
{
    CPeerNode& node = MakeNode();
    std::vector<CPeerAddress> vQueued;
    for (int i = 0; i < 2500; i++) {
        std::string strIp = "20." + std::to_string(i / 250) + "." + std::to_string(i % 250) + ".1";
        CPeerAddress addr(Service(strIp.c_str(), 12377));
        addr.nTime = 1499990000 + i;
        vQueued.push_back(addr);
    }
    CPeerAddress addrKnown(Service("30.0.0.1", 12377));
    {
        LOCK(node.cs_inventory);
        node.setAddrKnown.insert(addrKnown);
        node.vAddrToSend = vQueued;
        node.vAddrToSend.insert(node.vAddrToSend.begin() + 10, addrKnown);
        node.vAddrToSend.push_back(vQueued[0]);  // a repeat within the queue
    }

    EXPECT_TRUE(Pass(node, false).empty());
    {
        LOCK(node.cs_inventory);
        EXPECT_EQ(node.vAddrToSend.size(), 2502u);
    }

    std::vector<CSentMessage> vSent = Pass(node, true);
    ASSERT_EQ(vSent.size(), 3u);
    std::vector<CPeerAddress> vAll;
    const size_t vSizes[] = {1000, 1000, 500};
    for (size_t i = 0; i < 3; i++) {
        EXPECT_EQ(vSent[i].strCommand, "addr");
        // From version 31402 on every address carries its time: 30 bytes each after the count.
        EXPECT_EQ(vSent[i].strPayload.size(), (vSizes[i] < 253 ? 1 : 3) + 30 * vSizes[i]);
        std::vector<CPeerAddress> vPart = DecodeVector<CPeerAddress>(vSent[i]);
        EXPECT_EQ(vPart.size(), vSizes[i]);
        vAll.insert(vAll.end(), vPart.begin(), vPart.end());
    }
    ASSERT_EQ(vAll.size(), vQueued.size());
    for (size_t i = 0; i < vAll.size(); i++) {
        EXPECT_EQ(vAll[i].ToString(), vQueued[i].ToString());
        EXPECT_EQ(vAll[i].nTime, vQueued[i].nTime);
    }
    {
        LOCK(node.cs_inventory);
        EXPECT_TRUE(node.vAddrToSend.empty());
        EXPECT_EQ(node.setAddrKnown.size(), 2501u);
        node.vAddrToSend = {vQueued[5]};
    }
    EXPECT_TRUE(Pass(node, true).empty());  // sent once, known since
}

TEST_F(NetRelayTest, OldPeersGetAddressesWithoutTimes)
{
    CPeerNode& node = MakeNode(31401);
    {
        LOCK(node.cs_inventory);
        node.vAddrToSend = {CPeerAddress(Service("20.0.0.1", 12377))};
    }
    std::vector<CSentMessage> vSent = Pass(node, true);
    ASSERT_EQ(vSent.size(), 1u);
    EXPECT_EQ(vSent[0].strPayload.size(), 1u + 26u);
}

TEST_F(NetRelayTest, OwnAddressIsAdvertisedAgainDailyToEveryPeer)
{
    IndexGenesis();
    fNotListening = false;
    const int64_t nStart = 1600000000;
    SetMockUnixTime(nStart);
    // The tip is old: the sync counts as finished 10 seconds after the tip was first seen.
    IsInitialBlockSync();
    SetMockUnixTime(nStart + 11);
    EXPECT_FALSE(IsInitialBlockSync());
    ASSERT_TRUE(AddLocal(Service("203.0.113.7", 12377), LOCAL_SCORE_MANUAL));

    CPeerNode& nodeA = MakeNode(WIRE_PROTOCOL_VERSION, true, "1.2.3.4");
    CPeerNode& nodeB = MakeNode(WIRE_PROTOCOL_VERSION, true, "1.2.3.5");
    CPeerNode& nodeNoVersion = MakeNode(0, true, "1.2.3.6");
    CPeerAddress addrOther(Service("20.0.0.1", 12377));
    auto Check = [&](CPeerNode& node, size_t nKnown, size_t nQueued) {
        LOCK(node.cs_inventory);
        EXPECT_EQ(node.setAddrKnown.size(), nKnown);
        ASSERT_EQ(node.vAddrToSend.size(), nQueued);
        if (nQueued != 0) {
            EXPECT_EQ(node.vAddrToSend.back().ToString(), "203.0.113.7:12377");
        }
    };

    Pass(nodeA, false);  // the first time after start, or a day after the last
    Check(nodeA, 0, 1);
    Check(nodeB, 0, 1);
    Check(nodeNoVersion, 0, 0);  // nothing piles up before its "version"
    Pass(nodeA, true);           // sends it, and the peer knows it since
    Check(nodeA, 1, 0);
    {
        LOCK(nodeA.cs_inventory);
        nodeA.setAddrKnown.insert(addrOther);
    }

    SetMockUnixTime(nStart + 11 + 86400);
    Pass(nodeA, false);  // not more than a day yet
    Check(nodeA, 2, 0);

    SetMockUnixTime(nStart + 11 + 86401);
    Pass(nodeA, false);  // the known addresses are forgotten and ours is queued again
    Check(nodeA, 0, 1);

    {
        LOCK(cs_mapLocalHost);
        mapLocalHost.clear();
        for (int i = 0; i < NET_MAX; i++)
            vfReachable[i] = false;
    }
}

// ---------------------------------------------------------------------------------------------
// Requests of asked-for items
// ---------------------------------------------------------------------------------------------

TEST_F(NetRelayTest, AskedForItemsAreRequestedWhenDueAndSpacedBetweenPeers)
{
    CPeerNode& nodeFirst = MakeNode();
    CPeerNode& nodeSecond = MakeNode();
    const CInv inv(INV_TX, Hash(1));
    {
        LOCK(cs_main);
        AskFor(&nodeFirst, inv);
        AskFor(&nodeSecond, inv);
    }

    std::vector<CSentMessage> vSent = Pass(nodeFirst, false);
    ASSERT_EQ(vSent.size(), 1u);
    EXPECT_EQ(vSent[0].strCommand, "getdata");
    EXPECT_EQ(DecodeVector<CInv>(vSent[0]), std::vector<CInv>{inv});
    EXPECT_TRUE(nodeFirst.mapAskFor.empty());
    {
        LOCK(cs_main);
        EXPECT_EQ(mapAskedFor[inv], nNow * 1000000);
    }

    // The second peer is asked 2 minutes after the first, not before.
    EXPECT_TRUE(Pass(nodeSecond, false).empty());
    SetMockUnixTime(nNow + 118);
    EXPECT_TRUE(Pass(nodeSecond, false).empty());
    EXPECT_EQ(nodeSecond.mapAskFor.size(), 1u);
    SetMockUnixTime(nNow + 119);
    vSent = Pass(nodeSecond, true);
    ASSERT_EQ(vSent.size(), 1u);
    EXPECT_EQ(DecodeVector<CInv>(vSent[0]), std::vector<CInv>{inv});
    EXPECT_TRUE(nodeSecond.mapAskFor.empty());
}

TEST_F(NetRelayTest, ItemThatArrivedMeanwhileLeavesTheQueueUnasked)
{
    CTransaction tx;
    tx.vin.resize(1);
    tx.vin[0].prevout = COutPoint(Hash(77), 0);
    tx.vout.push_back(CTxOut(1000, CScript() << OP_1));
    const CInv invHave(INV_TX, tx.GetHash()), invWant(INV_TX, Hash(2)), invLater(INV_BLOCK, Hash(3));
    {
        LOCK(cs_main);
        CDataStream ss(SERTYPE_NETWORK, WIRE_PROTOCOL_VERSION);
        ss << tx;
        ASSERT_TRUE(StoreOrphanTransaction(ss));
    }
    CPeerNode& node = MakeNode();
    const int64_t nNowMicros = nNow * 1000000;
    node.mapAskFor.insert({nNowMicros - 5, invHave});
    node.mapAskFor.insert({nNowMicros, invWant});
    node.mapAskFor.insert({nNowMicros + 120 * 1000000LL, invLater});

    fDebugNetOutput = true;
    CLogCapture capture;
    std::vector<CSentMessage> vSent = Pass(node, false);
    std::string strLog = capture.Finish();
    fDebugNetOutput = false;

    ASSERT_EQ(vSent.size(), 1u);
    EXPECT_EQ(DecodeVector<CInv>(vSent[0]), std::vector<CInv>{invWant});
    EXPECT_NE(strLog.find("sending getdata: " + invWant.ToString() + "\n"), std::string::npos);
    EXPECT_EQ(strLog.find(invHave.ToString()), std::string::npos);
    ASSERT_EQ(node.mapAskFor.size(), 1u);
    EXPECT_EQ(node.mapAskFor.begin()->second, invLater);
    {
        LOCK(cs_main);
        EXPECT_EQ(mapAskedFor.count(invHave), 0u);
    }

    // 1001 due items go out as two requests.
    for (uint64_t n = 0; n < 1001; n++)
        node.mapAskFor.insert({nNowMicros, CInv(INV_TX, Hash(5000 + n))});
    vSent = Pass(node, false);
    ASSERT_EQ(vSent.size(), 2u);
    EXPECT_EQ(DecodeVector<CInv>(vSent[0]).size(), 1000u);
    EXPECT_EQ(DecodeVector<CInv>(vSent[1]).size(), 1u);
    EXPECT_EQ(node.mapAskFor.size(), 1u);
}

TEST_F(NetRelayTest, AskForQueueKeepsTheRequestsDueFirst)
{
    // A peer that repeats one announcement makes each repeat due 2 minutes after the last.
    CPeerNode& node = MakeNode();
    const CInv inv(INV_TX, Hash(1));
    const size_t nRepeats = MAX_ASK_FOR_QUEUE + 10;
    {
        LOCK(cs_main);
        for (size_t i = 0; i < nRepeats; i++)
            AskFor(&node, inv);
    }
    ASSERT_EQ(node.mapAskFor.size(), nRepeats);
    const int64_t nLastKept = std::next(node.mapAskFor.begin(), MAX_ASK_FOR_QUEUE)->first;

    std::vector<CSentMessage> vSent = Pass(node, false);
    ASSERT_EQ(vSent.size(), 1u);  // the first request was due at once
    EXPECT_EQ(node.mapAskFor.size(), MAX_ASK_FOR_QUEUE);
    EXPECT_EQ(node.mapAskFor.rbegin()->first, nLastKept);
}

// ---------------------------------------------------------------------------------------------
// Relaying
// ---------------------------------------------------------------------------------------------

TEST_F(NetRelayTest, RelayStoresTheTransactionAndQueuesItToEveryVersionedPeerNotKnowingIt)
{
    CTransaction tx;
    tx.nVersion = 2;
    tx.strTxComment = "relay me";
    tx.vin.resize(1);
    tx.vin[0].prevout = COutPoint(Hash(8), 1);
    tx.vout.push_back(CTxOut(5000, CScript() << OP_1));
    const CInv inv(INV_TX, tx.GetHash());

    CPeerNode& nodeOld = MakeNode(300, true, "1.2.3.4");  // any version will do
    CPeerNode& nodeKnows = MakeNode(WIRE_PROTOCOL_VERSION, true, "1.2.3.5");
    // A connection that never sends "version" must not collect every relayed item.
    CPeerNode& nodeNoVersion = MakeNode(0, true, "1.2.3.6");
    {
        LOCK(nodeKnows.cs_inventory);
        nodeKnows.setInventoryKnown.insert(inv);
    }
    RelayToPeers(inv, tx);

    EXPECT_EQ(Queued(nodeOld), std::vector<CInv>{inv});
    EXPECT_TRUE(Queued(nodeKnows).empty());
    EXPECT_TRUE(Queued(nodeNoVersion).empty());

    std::string strStored = RelayedBytes(inv);
    CDataStream ss(strStored.data(), strStored.data() + strStored.size(), SERTYPE_NETWORK,
                   WIRE_PROTOCOL_VERSION);
    CTransaction txRead;
    ss >> txRead;
    EXPECT_TRUE(ss.empty());
    EXPECT_EQ(txRead.GetHash(), tx.GetHash());
    EXPECT_EQ(txRead.strTxComment, "relay me");

    // Only the unread part of a stream is the message.
    CDataStream ssPartly(SERTYPE_NETWORK, WIRE_PROTOCOL_VERSION);
    ssPartly << static_cast<uint32_t>(1) << static_cast<uint32_t>(2);
    uint32_t nSkipped;
    ssPartly >> nSkipped;
    const CInv invPartly(INV_TX, Hash(9));
    RelayToPeers(invPartly, ssPartly);
    EXPECT_EQ(RelayedBytes(invPartly), std::string("\x02\x00\x00\x00", 4));
}

TEST_F(NetRelayTest, RelayedMessagesExpireAfterFifteenMinutesAndAreNeverReplaced)
{
    const CInv invA(INV_TX, Hash(1)), invB(INV_TX, Hash(2)), invC(INV_TX, Hash(3));
    RelayText(invA, "first");
    SetMockUnixTime(nNow + 300);
    RelayText(invA, "second");
    EXPECT_EQ(RelayedBytes(invA), "first");

    // Expiry is looked at only when something is relayed, and only strictly after 900 seconds
    // from the item's latest relay.
    SetMockUnixTime(nNow + 1200);
    RelayText(invB, "b");
    EXPECT_TRUE(Relayed(invA));
    SetMockUnixTime(nNow + 1201);
    EXPECT_TRUE(Relayed(invA));
    RelayText(invC, "c");
    EXPECT_FALSE(Relayed(invA));
    EXPECT_TRUE(Relayed(invB));
    EXPECT_TRUE(Relayed(invC));

    SetMockUnixTime(nNow + 2101);
    RelayText(invA, "third");  // B expired (1200 + 900 < 2101); C not yet (1201 + 900)
    EXPECT_FALSE(Relayed(invB));
    EXPECT_TRUE(Relayed(invC));
    EXPECT_EQ(RelayedBytes(invA), "third");
    {
        LOCK(cs_mapRelay);
        ASSERT_FALSE(vRelayExpiration.empty());
        EXPECT_EQ(vRelayExpiration.back(), std::make_pair(nNow + 2101 + 900, invA));
    }
}

TEST_F(NetRelayTest, AnItemRelayedAgainIsNotForgottenByItsEarlierExpiry)
{
    const CInv invA(INV_TX, Hash(1)), invX(INV_TX, Hash(2)), invY(INV_TX, Hash(3));
    RelayText(invA, "a");  // expires after nNow + 900
    SetMockUnixTime(nNow + 1000);
    RelayText(invX, "x");        // forgets A
    RelayText(invA, "a again");  // stored anew, expires after nNow + 1900
    SetMockUnixTime(nNow + 1500);
    RelayText(invA, "a third time");  // kept as it is, now expires after nNow + 2400
    SetMockUnixTime(nNow + 2000);
    RelayText(invY, "y");  // the entries of nNow + 1000 expire, A's latest does not
    EXPECT_EQ(RelayedBytes(invA), "a again");
    SetMockUnixTime(nNow + 2401);
    RelayText(invY, "y");
    EXPECT_FALSE(Relayed(invA));
}

TEST_F(NetRelayTest, TheRelayMapIsBoundedByForgettingTheOldestFirst)
{
    const size_t nMessage = 1024 * 1024;
    const std::string strBig(nMessage, 'x');
    const size_t nFit = MAX_RELAY_MAP_COST / (nMessage + 2 * RELAY_ENTRY_OVERHEAD);
    for (uint64_t n = 0; n < nFit + 10; n++)
        RelayText(CInv(INV_TX, Hash(n)), strBig);
    {
        LOCK(cs_mapRelay);
        EXPECT_EQ(mapRelay.size(), nFit);
        EXPECT_EQ(vRelayExpiration.size(), nFit);
        EXPECT_EQ(mapRelay.count(CInv(INV_TX, Hash(9))), 0u);
        EXPECT_EQ(mapRelay.count(CInv(INV_TX, Hash(10))), 1u);
        EXPECT_EQ(mapRelay.count(CInv(INV_TX, Hash(nFit + 9))), 1u);
    }
}

}  // namespace
