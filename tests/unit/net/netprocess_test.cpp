// ProcessMessage against peers that have no socket: what a handler answers is read back from the
// peer's send stream and parsed independently of the code under test. Two chains: one built
// in-process (raised target limit, a key that owns the coinbases) for the handshake, the long
// chains of "getblocks"/"getheaders" and the orphan transactions; and the mined test-network
// fixture main.dat imported with LoadExternalBlockFile for "getdata" and the "block" penalties.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "chain/alert.h"
#include "chain/chainload.h"
#include "chain/orphantx.h"
#include "chain/txmempool.h"
#include "chain_test_util.h"
#include "crypto/hash.h"
#include "crypto/key.h"
#include "net/net.h"
#include "net/netlocal.h"
#include "net/netprocess.h"
#include "net/netrelay.h"
#include "net/timeoffset.h"
#include "test_util.h"
#include "util/textformat.h"
#include "util/version.h"

namespace {

// ---------------------------------------------------------------------------------------------
// Wire helpers, written from the formats rather than with the code under test
// ---------------------------------------------------------------------------------------------

std::string LE32(uint32_t n)
{
    std::string str;
    for (int i = 0; i < 4; i++)
        str += static_cast<char>((n >> (8 * i)) & 0xff);
    return str;
}

std::string LE64(uint64_t n)
{
    return LE32(static_cast<uint32_t>(n)) + LE32(static_cast<uint32_t>(n >> 32));
}

/** A peer address as "version" carries it: services, IPv4-mapped address, big-endian port. */
std::string Addr26(uint64_t nServices, const unsigned char (&ip)[4], uint16_t nPort)
{
    std::string str = LE64(nServices) + std::string(10, '\0') + "\xff\xff";
    str.append(reinterpret_cast<const char*>(ip), 4);
    str += static_cast<char>(nPort >> 8);
    str += static_cast<char>(nPort & 0xff);
    return str;
}

std::string VarStr(const std::string& str)
{
    return std::string(1, static_cast<char>(str.size())) + str;
}

std::string CompactSize(size_t n)
{
    if (n < 253) return std::string(1, static_cast<char>(n));
    return "\xfd" + std::string(1, static_cast<char>(n & 0xff)) + std::string(1, static_cast<char>(n >> 8));
}

std::string Hash32(const uint256& hash)
{
    return std::string(reinterpret_cast<const char*>(hash.begin()), 32);
}

uint32_t ReadLE32(const std::string& str, size_t nPos)
{
    uint32_t n = 0;
    for (int i = 3; i >= 0; i--)
        n = (n << 8) | static_cast<unsigned char>(str[nPos + i]);
    return n;
}

/** One serialized record (network type, the given stream version). */
template <typename T>
std::string Ser(const T& obj, int nVersion = WIRE_PROTOCOL_VERSION)
{
    CDataStream ss(SERTYPE_NETWORK, nVersion);
    ss << obj;
    return ss.str();
}

std::string InvPayload(const std::vector<CInv>& vInv)
{
    return Ser(vInv);
}

/** A whole framed message, as the receive loop expects it. */
std::string Frame(const std::string& strCommand, const std::string& strPayload)
{
    std::string str(reinterpret_cast<const char*>(pchMessageStart), 4);
    std::string strCmd = strCommand;
    strCmd.resize(12, '\0');
    uint256 hash = DoubleSha256(strPayload.begin(), strPayload.end());
    return str + strCmd + LE32(static_cast<uint32_t>(strPayload.size())) +
           std::string(reinterpret_cast<const char*>(hash.begin()), 4) + strPayload;
}

struct CSent
{
    std::string strCommand;
    std::string strPayload;
};

/** Cuts the peer's send stream into messages (checking the framing) and empties it. */
std::vector<CSent> TakeSent(CPeerNode& node)
{
    std::string str;
    {
        LOCK(node.cs_vSend);
        str = node.vSend.str();
        node.vSend.clear();
    }
    std::vector<CSent> vSent;
    size_t nPos = 0;
    while (nPos < str.size()) {
        EXPECT_GE(str.size() - nPos, 24u);
        if (str.size() - nPos < 24) break;
        EXPECT_EQ(str.compare(nPos, 4, reinterpret_cast<const char*>(pchMessageStart), 4), 0);
        std::string strCmd = str.substr(nPos + 4, 12);
        strCmd = strCmd.substr(0, strCmd.find('\0'));
        uint32_t nSize = ReadLE32(str, nPos + 16);
        std::string strPayload = str.substr(nPos + 24, nSize);
        uint256 hash = DoubleSha256(strPayload.begin(), strPayload.end());
        EXPECT_EQ(str.compare(nPos + 20, 4, reinterpret_cast<const char*>(hash.begin()), 4), 0) << strCmd;
        vSent.push_back({strCmd, strPayload});
        nPos += 24 + nSize;
    }
    return vSent;
}

std::vector<std::string> Commands(const std::vector<CSent>& vSent)
{
    std::vector<std::string> v;
    for (const CSent& sent : vSent)
        v.push_back(sent.strCommand);
    return v;
}

/** Hands one message to ProcessMessage as the receive loop would (cs_main and cs_vRecv held,
 *  the payload in a stream of the receive stream's version). Stream failures pass through. */
bool Receive(CPeerNode& node, const std::string& strCommand, const std::string& strPayload)
{
    // The message thread's order: the peer's receive lock, then cs_main.
    LOCK(node.cs_vRecv);
    LOCK(cs_main);
    CDataStream ss(strPayload.data(), strPayload.data() + strPayload.size(), SERTYPE_NETWORK,
                   node.vRecv.GetVersion());
    return ProcessMessage(&node, strCommand, ss);
}

const unsigned char ipPeer[4] = {8, 8, 8, 8};
const unsigned char ipPeerOther[4] = {8, 8, 4, 4};
const unsigned char ipMe[4] = {1, 2, 3, 4};

/** A "version" payload as a peer of nVersion sends it; nFields 4 stops after the mandatory
 *  fields, 6 after the nonce, 7 after the user agent, 8 is the whole message. */
std::string VersionPayload(int32_t nVersion, uint64_t nNonce, const std::string& strSubVer = "/peer:1.0/",
                           int32_t nHeight = 7, int nFields = 8, uint64_t nServices = 1)
{
    std::string str = LE32(static_cast<uint32_t>(nVersion)) + LE64(nServices) + LE64(GetUnixTime()) +
                      Addr26(1, ipMe, 12377);
    if (nFields >= 6) str += Addr26(1, ipPeerOther, 12377) + LE64(nNonce);
    if (nFields >= 7) str += VarStr(strSubVer);
    if (nFields >= 8) str += LE32(static_cast<uint32_t>(nHeight));
    return str;
}

/** The peers of one test: listed in vNodes when asked, removed and freed at the end. */
class CTestPeers
{
public:
    ~CTestPeers() { Clear(); }

    /** A peer at strIp:12377. With nVersion it counts as having sent "version" already. */
    CPeerNode* Add(const std::string& strIp, bool fInbound = true, int nVersion = WIRE_PROTOCOL_VERSION,
                   bool fList = true)
    {
        CPeerNode* pnode = new CPeerNode(INVALID_SOCKET, CPeerAddress(CService(strIp, 12377)), "", fInbound);
        vPeers.emplace_back(pnode);
        if (nVersion != 0) {
            pnode->nVersion = nVersion;
            pnode->fHandshakeDone = true;
            LOCK(pnode->cs_vSend);
            pnode->vSend.SetVersion(std::min(nVersion, WIRE_PROTOCOL_VERSION));
            pnode->vRecv.SetVersion(std::min(nVersion, WIRE_PROTOCOL_VERSION));
        }
        if (fList) {
            LOCK(cs_vNodes);
            vNodes.push_back(pnode);
        }
        return pnode;
    }
    void Clear()
    {
        {
            LOCK(cs_vNodes);
            vNodes.clear();
        }
        vPeers.clear();
    }

private:
    std::vector<std::unique_ptr<CPeerNode>> vPeers;
};

/** Leaves the process-wide state the handlers touch as a fresh start has it. */
void ResetHandlerState()
{
    LOCK(cs_main);
    ResetAskForState();
    ClearRelayMap();
    ClearOrderKeys();
    pTakeOrderKeyHook = nullptr;
    pReadOrderTxHook = nullptr;
    nAskedForBlocks = 0;
    nLocalHostNonce = 0;
    ResetTimeSamples();
    std::vector<uint256> vOrphans;
    for (const auto& item : mapOrphanTxByHash)
        vOrphans.push_back(item.first);
    for (const uint256& hash : vOrphans)
        RemoveOrphanTransaction(hash);
    LOCK(cs_mapAlerts);
    mapAlerts.clear();
}

// ---------------------------------------------------------------------------------------------
// An in-process chain
// ---------------------------------------------------------------------------------------------

class NetProcessTest : public ChainTestBase
{
protected:
    CTestPeers peers;

    void SetUp() override
    {
        ChainTestBase::SetUp();
        ResetHandlerState();
    }
    void TearDown() override
    {
        peers.Clear();
        ResetHandlerState();
        {
            LOCK(cs_mapOptions);
            mapOptions.erase("-allowreceivebyip");
        }
        ChainTestBase::TearDown();
    }

    std::vector<CBlock> ExtendBest(int nCount)
    {
        LOCK(cs_main);
        return Extend(pindexBestChain, nCount);
    }
    static CChainIndexEntry* AtHeight(int nHeight)
    {
        CChainIndexEntry* pindex = pindexGenesisEntry;
        while (pindex && pindex->nBlockHeight < nHeight)
            pindex = pindex->psuccessor;
        return pindex;
    }
    static std::string LocatorPayload(const std::vector<uint256>& vHashes, const uint256& hashStop)
    {
        CChainLocator locator;
        locator.vChainHashes = vHashes;
        return Ser(locator) + Hash32(hashStop);
    }
    static std::vector<CInv> QueuedInventory(CPeerNode* pnode)
    {
        LOCK(pnode->cs_inventory);
        return pnode->vInventoryToSend;
    }
};

TEST_F(NetProcessTest, InboundVersionIsAnsweredWithVersionVerackAndGetblocks)
{
    CPeerNode* pnode = peers.Add("8.8.8.8", true, 0);
    const CPeerAddress addrLocal = GetLocalPeerAddress(&pnode->addr);
    ASSERT_TRUE(Receive(*pnode, "version", VersionPayload(60001, 0x1122334455667788ULL)));

    std::vector<CSent> vSent = TakeSent(*pnode);
    ASSERT_EQ(Commands(vSent), (std::vector<std::string>{"version", "verack", "getblocks"}));
    // Our "version": the addresses at the handshake's stream version, so without their times.
    const std::string strExpected = LE32(60001) + LE64(nLocalServices) + LE64(GetUnixTime()) +
                                    Addr26(1, ipPeer, 12377) + Ser(addrLocal, MIN_PEER_PROTO_VERSION) +
                                    LE64(nLocalHostNonce) +
                                    VarStr(BuildUserAgent(strClientName, CLIENT_VERSION_NUMBER, {})) +
                                    LE32(static_cast<uint32_t>(nBestHeight));
    EXPECT_EQ(vSent[0].strPayload, strExpected);
    EXPECT_EQ(vSent[1].strPayload, "");
    // The whole "verack": the empty payload's checksum is 5d f6 e0 e2.
    EXPECT_EQ(Frame("verack", ""), std::string(reinterpret_cast<const char*>(pchMessageStart), 4) +
                                       std::string("verack\0\0\0\0\0\0", 12) + LE32(0) + "\x5d\xf6\xe0\xe2");
    EXPECT_EQ(vSent[2].strPayload, Ser(CChainLocator(pindexBestChain)) + Hash32(uint256()));

    EXPECT_EQ(pnode->nVersion, 60001);
    EXPECT_EQ(pnode->strSubVer, "/peer:1.0/");
    EXPECT_EQ(pnode->nStartingHeight, 7);
    EXPECT_TRUE(pnode->fHandshakeDone);
    EXPECT_EQ(static_cast<const CService&>(pnode->addrLocal), CService("1.2.3.4", 12377));
    EXPECT_EQ(pnode->vSend.GetVersion(), 60001);
    // The receive side switches only when the peer's "verack" arrives.
    EXPECT_EQ(pnode->vRecv.GetVersion(), MIN_PEER_PROTO_VERSION);
    ASSERT_TRUE(Receive(*pnode, "verack", ""));
    EXPECT_EQ(pnode->vRecv.GetVersion(), 60001);
    EXPECT_EQ(nAskedForBlocks, 1);
}

TEST_F(NetProcessTest, VersionFormsAndNumbers)
{
    const struct
    {
        const char* pszName;
        std::string strPayload;
        bool fResult;
        int nVersion;  // stored afterwards
        std::string strSubVer;
        int nHeight;
        bool fDisconnect;
    } vCases[] = {
        // Only the mandatory fields: no nonce (it counts as 1, never ours), no text, height -1.
        {"four fields", VersionPayload(60001, 0, "", 0, 4), true, 60001, "", -1, false},
        {"nonce of 1", VersionPayload(60001, 1), true, 60001, "/peer:1.0/", 7, false},
        {"without height", VersionPayload(60001, 5, "/x/", 0, 7), true, 60001, "/x/", -1, false},
        {"10300 is 300", VersionPayload(10300, 5), true, 300, "/peer:1.0/", 7, false},
        {"obsolete", VersionPayload(208, 5), false, 208, "", -1, true},
    };
    for (const auto& test : vCases) {
        SCOPED_TRACE(test.pszName);
        nLocalHostNonce = 1;
        CPeerNode* pnode = peers.Add("8.8.8.8", true, 0);
        CLogCapture capture;
        EXPECT_EQ(Receive(*pnode, "version", test.strPayload), test.fResult);
        const std::string strLog = capture.Finish();
        EXPECT_EQ(pnode->nVersion, test.nVersion);
        EXPECT_EQ(pnode->strSubVer, test.strSubVer);
        EXPECT_EQ(pnode->nStartingHeight, test.nHeight);
        EXPECT_EQ(pnode->fDisconnect, test.fDisconnect);
        EXPECT_EQ(pnode->fHandshakeDone, test.fResult);
        if (test.fDisconnect) {
            EXPECT_NE(strLog.find("partner 8.8.8.8:12377 using obsolete version 208; disconnecting\n"),
                      std::string::npos);
        } else {
            EXPECT_EQ(Commands(TakeSent(*pnode))[1], "verack");
        }
    }

    // A payload cut short stores nothing: the peer must still send a whole "version" first.
    const std::string strWhole = VersionPayload(60001, 5);
    for (size_t nCut : {size_t(2), size_t(30), size_t(60), strWhole.size() - 2}) {
        SCOPED_TRACE(nCut);
        CPeerNode* pnode = peers.Add("8.8.8.8", true, 0);
        EXPECT_THROW(Receive(*pnode, "version", strWhole.substr(0, nCut)), std::ios_base::failure);
        EXPECT_EQ(pnode->nVersion, 0);
        EXPECT_EQ(pnode->strSubVer, "");
        EXPECT_FALSE(Receive(*pnode, "inv", InvPayload({})));
        EXPECT_EQ(pnode->nMisbehavior, 1);
        EXPECT_TRUE(TakeSent(*pnode).empty());
    }
}

TEST_F(NetProcessTest, SecondVersionIsPenalisedAndSelfConnectionDropped)
{
    CPeerNode* pnode = peers.Add("8.8.8.8", true, 0);
    ASSERT_TRUE(Receive(*pnode, "version", VersionPayload(60001, 5)));
    TakeSent(*pnode);
    EXPECT_FALSE(Receive(*pnode, "version", VersionPayload(60001, 6, "/other/")));
    EXPECT_EQ(pnode->nMisbehavior, 1);
    EXPECT_EQ(pnode->strSubVer, "/peer:1.0/");
    EXPECT_TRUE(TakeSent(*pnode).empty());

    // An outbound connection that reaches this node itself: its own "version" comes back with
    // the nonce it just drew.
    CPeerNode* pself = peers.Add("8.8.4.4", false, 0);
    ASSERT_EQ(Commands(TakeSent(*pself)), std::vector<std::string>{"version"});
    ASSERT_GT(nLocalHostNonce, 1u);
    CLogCapture capture;
    EXPECT_TRUE(Receive(*pself, "version", VersionPayload(60001, nLocalHostNonce)));
    EXPECT_NE(capture.Finish().find("connected to self at 8.8.4.4:12377, disconnecting\n"),
              std::string::npos);
    EXPECT_TRUE(pself->fDisconnect);
    EXPECT_FALSE(pself->fHandshakeDone);
    EXPECT_TRUE(TakeSent(*pself).empty());
}

TEST_F(NetProcessTest, OutboundHandshakeAsksForAddressesAndBlocksOnce)
{
    CPeerNode* pfirst = peers.Add("8.8.8.8", false, 0);
    CPeerNode* psecond = peers.Add("8.8.4.4", false, 0);
    CPeerNode* pold = peers.Add("9.9.9.9", false, 0);
    TakeSent(*pfirst);
    TakeSent(*psecond);
    TakeSent(*pold);
    // Versions 32000 to 32399 are never asked for blocks; the first other peer is, and with more
    // than one peer connected no further one.
    ASSERT_TRUE(Receive(*pold, "version", VersionPayload(32100, 5)));
    EXPECT_EQ(Commands(TakeSent(*pold)), (std::vector<std::string>{"verack", "getaddr"}));
    ASSERT_TRUE(Receive(*pfirst, "version", VersionPayload(60001, 6)));
    EXPECT_EQ(Commands(TakeSent(*pfirst)), (std::vector<std::string>{"verack", "getaddr", "getblocks"}));
    EXPECT_TRUE(pfirst->fGetAddr);
    ASSERT_TRUE(Receive(*psecond, "version", VersionPayload(60001, 7)));
    EXPECT_EQ(Commands(TakeSent(*psecond)), (std::vector<std::string>{"verack", "getaddr"}));
    EXPECT_EQ(nAskedForBlocks, 1);
}

TEST_F(NetProcessTest, CommandsBeforeVersionArePenalisedAndOthersIgnored)
{
    CPeerNode* pnode = peers.Add("8.8.8.8", true, 0);
    EXPECT_FALSE(Receive(*pnode, "verack", ""));
    EXPECT_FALSE(Receive(*pnode, "ping", ""));
    EXPECT_EQ(pnode->nMisbehavior, 2);
    ASSERT_TRUE(Receive(*pnode, "version", VersionPayload(60001, 5)));
    TakeSent(*pnode);
    for (const char* pszCommand : {"pong", "headers", "nosuchthing", ""}) {
        SCOPED_TRACE(pszCommand);
        EXPECT_TRUE(Receive(*pnode, pszCommand, "junk"));
    }
    EXPECT_EQ(pnode->nMisbehavior, 2);
    EXPECT_TRUE(TakeSent(*pnode).empty());
}

TEST_F(NetProcessTest, GetblocksPagesFiveHundredAndTheLastRequestContinues)
{
    std::vector<CBlock> vChain = ExtendBest(520);
    ASSERT_EQ(nBestHeight, 520);
    CPeerNode* pnode = peers.Add("8.8.8.8");

    CLogCapture capture;
    ASSERT_TRUE(Receive(*pnode, "getblocks", LocatorPayload({hashGenesisBlock}, uint256())));
    const std::string strLog = capture.Finish();
    std::vector<CInv> vQueued = QueuedInventory(pnode);
    ASSERT_EQ(vQueued.size(), 500u);
    for (size_t i = 0; i < vQueued.size(); i++)
        ASSERT_EQ(vQueued[i], CInv(INV_BLOCK, vChain[i].GetHash())) << i;
    EXPECT_EQ(pnode->hashContinue, vChain[499].GetHash());
    EXPECT_NE(strLog.find("getblocks 1 to 00000000000000000000 limit 500\n"), std::string::npos);
    EXPECT_NE(
        strLog.find("  getblocks stopping at limit 500 " + vChain[499].GetHash().ToString().substr(0, 20)),
        std::string::npos);
    EXPECT_TRUE(TakeSent(*pnode).empty());

    // The peer's request of the last announced block also brings the tip, which makes it ask for
    // the next page; the mark is used once.
    for (int nRound = 0; nRound < 2; nRound++) {
        ASSERT_TRUE(Receive(*pnode, "getdata", InvPayload({CInv(INV_BLOCK, vChain[499].GetHash())})));
        std::vector<CSent> vSent = TakeSent(*pnode);
        ASSERT_EQ(Commands(vSent), nRound == 0 ? (std::vector<std::string>{"block", "inv"})
                                               : std::vector<std::string>{"block"});
        EXPECT_EQ(vSent[0].strPayload, Ser(vChain[499]));
        if (nRound == 0) {
            EXPECT_EQ(vSent[1].strPayload, InvPayload({CInv(INV_BLOCK, hashBestChain)}));
        }
        EXPECT_TRUE(pnode->hashContinue.IsNull());
    }

    const struct
    {
        const char* pszName;
        std::vector<uint256> vLocator;
        uint256 hashStop;
        size_t nFirst, nCount;  // indexes into vChain
    } vCases[] = {
        {"next page", {vChain[499].GetHash(), hashGenesisBlock}, uint256(), 500, 20},
        {"peer at the tip", {hashBestChain}, uint256(), 0, 0},
        {"nothing known", {uint256(12345)}, uint256(), 0, 500},
        {"stop hash", {vChain[2].GetHash()}, vChain[12].GetHash(), 3, 9},
        {"side entry first", {uint256(7), vChain[99].GetHash()}, uint256(), 100, 420},
    };
    for (const auto& test : vCases) {
        SCOPED_TRACE(test.pszName);
        {
            LOCK(pnode->cs_inventory);
            pnode->vInventoryToSend.clear();
        }
        pnode->hashContinue.SetNull();
        ASSERT_TRUE(Receive(*pnode, "getblocks", LocatorPayload(test.vLocator, test.hashStop)));
        vQueued = QueuedInventory(pnode);
        ASSERT_EQ(vQueued.size(), test.nCount);
        for (size_t i = 0; i < test.nCount; i++)
            EXPECT_EQ(vQueued[i].hash, vChain[test.nFirst + i].GetHash());
        EXPECT_EQ(pnode->hashContinue.IsNull(), test.nCount < 500);
    }
}

TEST_F(NetProcessTest, GetheadersSendsAtMostTwoThousand)
{
    std::vector<CBlock> vChain = ExtendBest(2005);
    CPeerNode* pnode = peers.Add("8.8.8.8");
    auto Header = [](const CBlock& block) {
        CBlock header = block;
        header.vtx.clear();
        return Ser(header);  // 80 bytes and a transaction count of 0
    };

    const struct
    {
        const char* pszName;
        std::vector<uint256> vLocator;
        uint256 hashStop;
        bool fAnswer;
        size_t nFirst, nCount;
    } vCases[] = {
        {"from the genesis block", {hashGenesisBlock}, uint256(), true, 0, 2000},
        {"near the tip", {vChain[1999].GetHash()}, uint256(), true, 2000, 5},
        {"up to the stop hash", {vChain[9].GetHash()}, vChain[20].GetHash(), true, 10, 11},
        {"empty locator: the stop block alone", {}, vChain[700].GetHash(), true, 700, 1},
        {"empty locator, unknown stop", {}, uint256(99), false, 0, 0},
        {"at the tip", {hashBestChain}, uint256(), true, 0, 0},
    };
    for (const auto& test : vCases) {
        SCOPED_TRACE(test.pszName);
        ASSERT_TRUE(Receive(*pnode, "getheaders", LocatorPayload(test.vLocator, test.hashStop)));
        std::vector<CSent> vSent = TakeSent(*pnode);
        if (!test.fAnswer) {
            EXPECT_TRUE(vSent.empty());
            continue;
        }
        ASSERT_EQ(Commands(vSent), std::vector<std::string>{"headers"});
        std::string strExpected = CompactSize(test.nCount);
        for (size_t i = 0; i < test.nCount; i++)
            strExpected += Header(vChain[test.nFirst + i]);
        EXPECT_EQ(vSent[0].strPayload.size(), strExpected.size());
        EXPECT_TRUE(vSent[0].strPayload == strExpected);
    }
}

TEST_F(NetProcessTest, AskForSpacesPeersTwoMinutesApart)
{
    const int64_t nStart = GetUnixTime();
    CPeerNode* p1 = peers.Add("8.8.8.8");
    CPeerNode* p2 = peers.Add("8.8.4.4");
    CPeerNode* p3 = peers.Add("9.9.9.9");
    const CInv invA(INV_TX, uint256(0xa));
    const CInv invB(INV_TX, uint256(0xb));
    for (CPeerNode* pnode : {p1, p2, p3})
        ASSERT_TRUE(Receive(*pnode, "inv", InvPayload({invA})));
    ASSERT_TRUE(Receive(*p1, "inv", InvPayload({invB})));

    const int64_t nFirst = (nStart - 1) * 1000000;
    auto Times = [](CPeerNode* pnode) {
        std::vector<std::pair<int64_t, CInv>> v(pnode->mapAskFor.begin(), pnode->mapAskFor.end());
        return v;
    };
    EXPECT_EQ(Times(p1), (std::vector<std::pair<int64_t, CInv>>{{nFirst, invA}, {nFirst + 3, invB}}));
    EXPECT_EQ(Times(p2), (std::vector<std::pair<int64_t, CInv>>{{nFirst + 120000000, invA}}));
    EXPECT_EQ(Times(p3), (std::vector<std::pair<int64_t, CInv>>{{nFirst + 240000000, invA}}));
    EXPECT_EQ(mapAskedFor[invA], nFirst + 240000000);

    // Ten minutes on, the old schedule no longer holds a new announcement back.
    SetMockUnixTime(nStart + 600);
    CPeerNode* p4 = peers.Add("9.9.8.8");
    ASSERT_TRUE(Receive(*p4, "inv", InvPayload({invA})));
    EXPECT_EQ(p4->mapAskFor.begin()->first, (nStart + 599) * 1000000);

    // What is already here is not asked for; a known block that was the last announced makes
    // the peer go on from it.
    const CInv invGenesis(INV_BLOCK, hashGenesisBlock);
    ASSERT_TRUE(Receive(*p4, "inv", InvPayload({invGenesis})));
    EXPECT_EQ(p4->mapAskFor.size(), 1u);
    EXPECT_EQ(Commands(TakeSent(*p4)), std::vector<std::string>{"getblocks"});
}

TEST_F(NetProcessTest, AskedForMapStaysBounded)
{
    CPeerNode* p1 = peers.Add("8.8.8.8");
    CPeerNode* p2 = peers.Add("8.8.4.4");
    LOCK(cs_main);
    const size_t nOld = MAX_ASKED_FOR / 2;
    for (size_t i = 0; i < nOld; i++)
        AskFor(p1, CInv(INV_TX, uint256(static_cast<uint64_t>(i + 1))));
    EXPECT_EQ(mapAskedFor.size(), nOld);

    // Later on the old entries delay nothing any more and are the first to go.
    SetMockUnixTime(GetUnixTime() + 600);
    const size_t nNew = MAX_ASKED_FOR - 1000;
    for (size_t i = 0; i < nNew; i++)
        AskFor(p1, CInv(INV_BLOCK, uint256(static_cast<uint64_t>(i + 1))));
    EXPECT_LT(mapAskedFor.size(), MAX_ASKED_FOR);
    EXPECT_EQ(mapAskedFor.count(CInv(INV_TX, uint256(1))), 0u);
    EXPECT_EQ(mapAskedFor.count(CInv(INV_BLOCK, uint256(1))), 1u);

    // A flood of items that are all recent: the map still stays below its bound, and a recent
    // item keeps its spacing.
    for (size_t i = 0; i < 2 * MAX_ASKED_FOR; i++)
        AskFor(p2, CInv(INV_TX, uint256(static_cast<uint64_t>(1000000 + i))));
    EXPECT_LT(mapAskedFor.size(), MAX_ASKED_FOR);
    const CInv invLast(INV_TX, uint256(static_cast<uint64_t>(1000000 + 2 * MAX_ASKED_FOR - 1)));
    const int64_t nLast = mapAskedFor.at(invLast);
    AskFor(p1, invLast);
    EXPECT_EQ(mapAskedFor.at(invLast), nLast + ASK_FOR_SPACING_MICROS);
}

TEST_F(NetProcessTest, OversizedBatchesArePenalised)
{
    auto Items = [](size_t n, int nType) {
        std::vector<CInv> v;
        for (size_t i = 0; i < n; i++)
            v.push_back(CInv(nType, uint256(static_cast<uint64_t>(i + 1))));
        return v;
    };
    auto Addrs = [](size_t n) {
        std::vector<CPeerAddress> v;
        for (size_t i = 0; i < n; i++)
            v.push_back(CPeerAddress(
                CService(FormatString("10.1.%d.%d", static_cast<int>(i / 250), static_cast<int>(i % 250 + 1)),
                         12377)));
        return v;
    };
    const struct
    {
        const char* pszName;
        const char* pszCommand;
        std::string strPayload;
        bool fResult;
        int nScore;
    } vCases[] = {
        {"inv of 50000", "inv", InvPayload(Items(50000, INV_BLOCK)), true, 0},
        {"inv of 50001", "inv", InvPayload(Items(50001, INV_BLOCK)), false, 20},
        {"getdata of 50000", "getdata", InvPayload(Items(50000, INV_TX)), true, 0},
        {"getdata of 50001", "getdata", InvPayload(Items(50001, INV_TX)), false, 20},
        {"addr of 1000", "addr", Ser(Addrs(1000)), true, 0},
        {"addr of 1001", "addr", Ser(Addrs(1001)), false, 20},
    };
    for (const auto& test : vCases) {
        SCOPED_TRACE(test.pszName);
        CPeerNode* pnode = peers.Add("8.8.8.8");
        CLogCapture capture;
        EXPECT_EQ(Receive(*pnode, test.pszCommand, test.strPayload), test.fResult);
        const std::string strLog = capture.Finish();
        EXPECT_EQ(pnode->nMisbehavior, test.nScore);
        if (!test.fResult) {
            EXPECT_NE(strLog.find(FormatString("ERROR: message %s size() = ", test.pszCommand)),
                      std::string::npos);
        }
        if (std::string(test.pszCommand) == "inv") {
            EXPECT_EQ(pnode->mapAskFor.size(), test.fResult ? 50000u : 0u);
        }
        if (std::string(test.pszCommand) == "addr") {
            EXPECT_EQ(pnode->setAddrKnown.size(), test.fResult ? 1000u : 0u);
        }
    }
}

TEST_F(NetProcessTest, AddrKeepsTheGetaddrMarkOnlyForAFullBatch)
{
    auto Addrs = [](size_t n, unsigned int nTime) {
        std::vector<CPeerAddress> v;
        for (size_t i = 0; i < n; i++) {
            CPeerAddress addr(CService(
                FormatString("10.2.%d.%d", static_cast<int>(i / 250), static_cast<int>(i % 250 + 1)), 12377));
            addr.nTime = nTime;
            v.push_back(addr);
        }
        return v;
    };
    const unsigned int nNow = static_cast<unsigned int>(GetUnixTime());
    for (size_t nCount : {size_t(1000), size_t(999)}) {
        SCOPED_TRACE(nCount);
        CPeerNode* pnode = peers.Add("8.8.8.8");
        pnode->fGetAddr = true;
        ASSERT_TRUE(Receive(*pnode, "addr", Ser(Addrs(nCount, nNow))));
        EXPECT_EQ(pnode->fGetAddr, nCount == 1000);
    }

    // Times far off are repaired to five days ago; such an address is too old to relay. A fresh
    // routable one in a small batch goes to two peers when its network is reachable, else one.
    // (The sender is not listed here, so it cannot be among those chosen.)
    peers.Clear();
    CPeerNode* pfrom = peers.Add("8.8.8.8", true, WIRE_PROTOCOL_VERSION, false);
    CPeerNode* pother = peers.Add("8.8.4.4");
    CPeerNode* pthird = peers.Add("9.9.9.9");
    const unsigned int vTimes[] = {100000000, nNow + 601, nNow - 60};
    std::vector<CPeerAddress> vAddr;
    for (unsigned int nTime : vTimes) {
        CPeerAddress addr(
            CService(FormatString("7.7.7.%u", static_cast<unsigned int>(vAddr.size() + 1)), 12377));
        addr.nTime = nTime;
        vAddr.push_back(addr);
    }
    ASSERT_TRUE(Receive(*pfrom, "addr", Ser(vAddr)));
    ASSERT_EQ(pfrom->setAddrKnown.size(), 3u);
    for (const CPeerAddress& addr : pfrom->setAddrKnown) {
        const bool fFresh = static_cast<const CService&>(addr) == CService("7.7.7.3", 12377);
        EXPECT_EQ(addr.nTime, fFresh ? nNow - 60 : nNow - 5 * 24 * 3600);
    }
    size_t nQueued = 0;
    for (CPeerNode* pnode : {pfrom, pother, pthird}) {
        for (const CPeerAddress& addr : pnode->vAddrToSend) {
            EXPECT_EQ(static_cast<const CService&>(addr), CService("7.7.7.3", 12377));
            nQueued++;
        }
    }
    EXPECT_EQ(nQueued, IsAddressReachable(CNetAddr("7.7.7.3")) ? 2u : 1u);
}

TEST_F(NetProcessTest, ChildBeforeParentIsResolvedWhenTheParentArrives)
{
    std::vector<CBlock> vChain = ExtendBest(35);
    const CTransaction& txCoinbase = vChain[0].vtx[0];
    const int64_t nFee = 1000000;
    const int64_t nValue = txCoinbase.vout[0].nValue;
    CTransaction txParent = Spend(txCoinbase, 0, {nValue / 2 - nFee, nValue / 2}, "parent");
    CTransaction txChild = Spend(txParent, 0, {nValue / 2 - 2 * nFee}, "child");
    CTransaction txGrandchild = Spend(txChild, 0, {nValue / 2 - 3 * nFee}, "grandchild");
    // Spends the parent's second output but was changed after signing: invalid once its input
    // is known.
    CTransaction txBad = Spend(txParent, 1, {nValue / 2 - nFee}, "bad");
    txBad.vout[0].nValue -= 1;
    // Also waits for a transaction nobody has.
    CTransaction txMissing;
    txMissing.nVersion = 2;
    txMissing.vin.push_back(CTxIn(COutPoint(txParent.GetHash(), 1)));
    txMissing.vin.push_back(CTxIn(COutPoint(uint256(777), 0)));
    txMissing.vout.push_back(CTxOut(1000, scriptPay));

    CPeerNode* pfrom = peers.Add("8.8.8.8");
    CPeerNode* pother = peers.Add("8.8.4.4");
    for (const CTransaction* ptx : {&txParent, &txChild, &txGrandchild})
        ASSERT_TRUE(Receive(*pfrom, "inv", InvPayload({CInv(INV_TX, ptx->GetHash())})));
    EXPECT_EQ(mapAskedFor.size(), 3u);

    for (const CTransaction* ptx : {&txGrandchild, &txChild, &txBad, &txMissing})
        ASSERT_TRUE(Receive(*pfrom, "tx", Ser(*ptx)));
    EXPECT_EQ(mapOrphanTxByHash.size(), 4u);
    EXPECT_EQ(mempool.size(), 0u);
    EXPECT_TRUE(QueuedInventory(pother).empty());

    // The parent comes with bytes after it; they must not travel on.
    CLogCapture capture;
    ASSERT_TRUE(Receive(*pfrom, "tx", Ser(txParent) + "trailing junk"));
    const std::string strLog = capture.Finish();
    EXPECT_EQ(mempool.size(), 3u);
    for (const CTransaction* ptx : {&txParent, &txChild, &txGrandchild}) {
        const CInv inv(INV_TX, ptx->GetHash());
        EXPECT_TRUE(mempool.exists(ptx->GetHash()));
        EXPECT_EQ(mapAskedFor.count(inv), 0u);
        LOCK(cs_mapRelay);
        ASSERT_EQ(mapRelay.count(inv), 1u);
        EXPECT_EQ(mapRelay.at(inv).str(), Ser(*ptx));
    }
    EXPECT_EQ(QueuedInventory(pother),
              (std::vector<CInv>{CInv(INV_TX, txParent.GetHash()), CInv(INV_TX, txChild.GetHash()),
                                 CInv(INV_TX, txGrandchild.GetHash())}));
    const size_t nChild =
        strLog.find("   accepted orphan tx " + txChild.GetHash().ToString().substr(0, 10) + "\n");
    const size_t nGrandchild =
        strLog.find("   accepted orphan tx " + txGrandchild.GetHash().ToString().substr(0, 10) + "\n");
    EXPECT_NE(nChild, std::string::npos);
    EXPECT_NE(nGrandchild, std::string::npos);
    EXPECT_LT(nChild, nGrandchild);
    EXPECT_NE(strLog.find("   removed invalid orphan tx " + txBad.GetHash().ToString().substr(0, 10) + "\n"),
              std::string::npos);
    EXPECT_EQ(mapOrphanTxByHash.size(), 1u);
    EXPECT_EQ(mapOrphanTxByHash.count(txMissing.GetHash()), 1u);
    EXPECT_EQ(pfrom->nMisbehavior, 0);

    // The relayed message is what "getdata" gives back.
    ASSERT_TRUE(Receive(*pother, "getdata", InvPayload({CInv(INV_TX, txParent.GetHash())})));
    std::vector<CSent> vSent = TakeSent(*pother);
    ASSERT_EQ(Commands(vSent), std::vector<std::string>{"tx"});
    EXPECT_EQ(vSent[0].strPayload, Ser(txParent));

    // A transaction that fails its own checks costs the sender its penalty.
    CTransaction txEmpty;
    txEmpty.vout.push_back(CTxOut(1, scriptPay));
    ASSERT_TRUE(Receive(*pfrom, "tx", Ser(txEmpty)));
    EXPECT_EQ(pfrom->nMisbehavior, 10);
}

TEST_F(NetProcessTest, PingIsAnsweredAboveSixtyThousand)
{
    const struct
    {
        int nVersion;
        std::string strPayload;
        std::vector<std::string> vAnswer;
    } vCases[] = {
        {60000, "", {}},
        {60000, LE64(0x0102030405060708ULL), {}},
        {60001, LE64(0x0102030405060708ULL), {"pong"}},
    };
    for (const auto& test : vCases) {
        SCOPED_TRACE(test.nVersion);
        CPeerNode* pnode = peers.Add("8.8.8.8", true, test.nVersion);
        ASSERT_TRUE(Receive(*pnode, "ping", test.strPayload));
        std::vector<CSent> vSent = TakeSent(*pnode);
        EXPECT_EQ(Commands(vSent), test.vAnswer);
        if (!vSent.empty()) {
            EXPECT_EQ(vSent[0].strPayload, test.strPayload);
        }
    }
    CPeerNode* pnode = peers.Add("8.8.8.8", true, 60001);
    EXPECT_THROW(Receive(*pnode, "ping", "1234"), std::ios_base::failure);
}

TEST_F(NetProcessTest, AlertGoesToEveryOtherPeerOnce)
{
    CKey keyAlert;
    keyAlert.MakeNewKey(false);
    SetAlertPubKeyHexForTest(BytesToHex(keyAlert.GetPubKey().Raw()));
    CAlertPayload payload;
    payload.nRelayUntilTime = GetUnixTime() + 3600;
    payload.nExpiryTime = GetUnixTime() + 3600;
    payload.nAlertId = 1;
    payload.nMaxProtocolVersion = 99999;
    payload.nAlertPriority = 1;
    payload.strStatusBarText = "upgrade";
    CAlert alert;
    {
        CDataStream ss(SERTYPE_NETWORK, WIRE_PROTOCOL_VERSION);
        ss << payload;
        alert.vchPayload = ss.ToBytes();
    }
    ASSERT_TRUE(keyAlert.SignHash(DoubleSha256(alert.vchPayload.begin(), alert.vchPayload.end()),
                                  alert.vchSignature));

    CPeerNode* pa = peers.Add("8.8.8.8");
    CPeerNode* pb = peers.Add("8.8.4.4");
    CPeerNode* pnew = peers.Add("9.9.9.9", true, 0);
    ASSERT_TRUE(Receive(*pa, "alert", Ser(alert)));
    EXPECT_TRUE(TakeSent(*pa).empty());
    std::vector<CSent> vSent = TakeSent(*pb);
    ASSERT_EQ(Commands(vSent), std::vector<std::string>{"alert"});
    EXPECT_EQ(vSent[0].strPayload, Ser(alert));
    // A peer that has not sent "version" gets it at the end of its handshake, not before.
    EXPECT_TRUE(TakeSent(*pnew).empty());

    ASSERT_TRUE(Receive(*pa, "alert", Ser(alert)));
    ASSERT_TRUE(Receive(*pb, "alert", Ser(alert)));
    EXPECT_TRUE(TakeSent(*pa).empty());
    EXPECT_TRUE(TakeSent(*pb).empty());

    ASSERT_TRUE(Receive(*pnew, "version", VersionPayload(60001, 5)));
    vSent = TakeSent(*pnew);
    ASSERT_GE(vSent.size(), 3u);
    EXPECT_EQ(vSent[1].strCommand, "verack");
    EXPECT_EQ(vSent.back().strCommand, "alert");
    EXPECT_EQ(vSent.back().strPayload, Ser(alert));

    // A refused alert is dropped without penalty.
    CAlert alertBad = alert;
    alertBad.vchSignature[10] ^= 1;
    ASSERT_TRUE(Receive(*pa, "alert", Ser(alertBad)));
    EXPECT_EQ(pa->nMisbehavior, 0);
    SetAlertPubKeyHexForTest("");
}

bool TakeTestKey(CPublicKey& pubkeyRet)
{
    static CKey key;
    static bool fMade = false;
    if (!fMade) key.MakeNewKey(true);
    fMade = true;
    pubkeyRet = key.GetPubKey();
    return true;
}

void RecordReply(void* pArg, CDataStream& vReply)
{
    *static_cast<std::string*>(pArg) = vReply.str();
}

TEST_F(NetProcessTest, CheckorderAndReply)
{
    const uint256 hashReply(0x1234);
    CPeerNode* pnode = peers.Add("8.8.8.8");
    const std::string strRefused = Hash32(hashReply) + LE32(2) + VarStr("");

    // Refused without reading the rest; with the option on but no wallet, refused as well.
    ASSERT_TRUE(Receive(*pnode, "checkorder", Hash32(hashReply) + "anything"));
    std::vector<CSent> vSent = TakeSent(*pnode);
    ASSERT_EQ(Commands(vSent), std::vector<std::string>{"reply"});
    EXPECT_EQ(vSent[0].strPayload, strRefused);
    ForceSetArg("-allowreceivebyip", "1");
    ASSERT_TRUE(Receive(*pnode, "checkorder", Hash32(hashReply)));
    EXPECT_EQ(TakeSent(*pnode)[0].strPayload, strRefused);

    pTakeOrderKeyHook = TakeTestKey;
    CPublicKey pubkey;
    TakeTestKey(pubkey);
    const std::string strScript = std::string(1, 33) + std::string(pubkey.begin(), pubkey.end()) + "\xac";
    for (int i = 0; i < 2; i++) {
        ASSERT_TRUE(Receive(*pnode, "checkorder", Hash32(hashReply)));
        vSent = TakeSent(*pnode);
        ASSERT_EQ(vSent.size(), 1u);
        EXPECT_EQ(vSent[0].strPayload, Hash32(hashReply) + LE32(0) + VarStr(strScript));
    }

    // "reply": the tracker of its hash gets the rest of the payload, once; others are ignored.
    std::string strSeen = "none";
    {
        LOCK(pnode->cs_mapRequests);
        pnode->mapRequests[hashReply] = CRequestTracker(RecordReply, &strSeen);
    }
    ASSERT_TRUE(Receive(*pnode, "reply", Hash32(uint256(5)) + "other"));
    EXPECT_EQ(strSeen, "none");
    ASSERT_TRUE(Receive(*pnode, "reply", Hash32(hashReply) + "answer"));
    EXPECT_EQ(strSeen, "answer");
    EXPECT_TRUE(pnode->mapRequests.empty());
    ASSERT_TRUE(Receive(*pnode, "reply", Hash32(hashReply) + "again"));
    EXPECT_EQ(strSeen, "answer");
}

int nOrderKeysTaken = 0;

bool TakeCountedKey(CPublicKey& pubkeyRet)
{
    nOrderKeysTaken++;
    return TakeTestKey(pubkeyRet);
}

// Every inbound connection comes from a new port, so the keys handed out are kept for at most
// MAX_ORDER_KEYS addresses, forgetting the one first given a key.
TEST_F(NetProcessTest, CheckorderKeysAreBoundedOldestFirst)
{
    ForceSetArg("-allowreceivebyip", "1");
    pTakeOrderKeyHook = TakeCountedKey;
    nOrderKeysTaken = 0;
    CPeerNode* pnode = peers.Add("8.8.8.8");
    auto Ask = [&](size_t nPort) {
        pnode->addr.SetPort(static_cast<unsigned short>(nPort));
        ASSERT_TRUE(Receive(*pnode, "checkorder", Hash32(uint256(7))));
        std::vector<CSent> vSent = TakeSent(*pnode);
        ASSERT_EQ(vSent.size(), 1u);
        EXPECT_EQ(vSent[0].strPayload.substr(32, 4), LE32(0));  // answered with a key
    };
    const size_t nFirst = 1000;
    for (size_t i = 0; i < MAX_ORDER_KEYS; i++)
        Ask(nFirst + i);
    EXPECT_EQ(nOrderKeysTaken, static_cast<int>(MAX_ORDER_KEYS));

    const struct
    {
        size_t nPort;
        int nNewKeys;  // keys taken from the pool by this request
    } vCases[] = {
        {nFirst, 0},                   // still kept; asking again does not make it younger
        {nFirst + MAX_ORDER_KEYS, 1},  // one address more: the first is forgotten
        {nFirst + 1, 0},               // the second is kept
        {nFirst, 1},                   // the first gets a new key, and the second goes
        {nFirst + 1, 1},
        {nFirst + MAX_ORDER_KEYS - 1, 0},  // the youngest of the first round is still there
    };
    for (const auto& c : vCases) {
        const int nBefore = nOrderKeysTaken;
        Ask(c.nPort);
        EXPECT_EQ(nOrderKeysTaken - nBefore, c.nNewKeys) << c.nPort;
    }
}

TEST_F(NetProcessTest, ItemsOfUnknownTypeAreRefusedWithoutAnInternalFault)
{
    CPeerNode* pnode = peers.Add("8.8.8.8");
    std::string strWarning;
    {
        LOCK(cs_strWarningText);
        strWarning = strWarningText;
    }
    CLogCapture capture;
    EXPECT_FALSE(Receive(*pnode, "getdata", InvPayload({CInv(3, uint256(1))})));
    // Among other items (and without "-debugnet") such an item is skipped.
    EXPECT_TRUE(Receive(*pnode, "getdata", InvPayload({CInv(3, uint256(1)), CInv(INV_TX, uint256(2))})));
    // Announced, it counts as known and is never asked for.
    EXPECT_TRUE(Receive(*pnode, "inv", InvPayload({CInv(3, uint256(1))})));
    const std::string strLog = capture.Finish();
    EXPECT_NE(strLog.find("ERROR: CInv::GetCommand() : type=3 unknown type\n"), std::string::npos);
    EXPECT_TRUE(pnode->mapAskFor.empty());
    EXPECT_TRUE(TakeSent(*pnode).empty());
    EXPECT_EQ(pnode->nMisbehavior, 0);
    LOCK(cs_strWarningText);
    EXPECT_EQ(strWarningText, strWarning);
}

// ---------------------------------------------------------------------------------------------
// The mined fixture chain
// ---------------------------------------------------------------------------------------------

std::string FixturePath(const std::string& strName)
{
    return std::string(QUILLARET_TEST_DATA_DIR) + "/chain/" + strName;
}

class NetProcessFixtureTest : public ChainTestEnv
{
protected:
    CTestPeers peers;
    std::vector<CBlock> vMain;

    void SetUp() override
    {
        ChainTestEnv::SetUp();
        bnPowTargetLimit = bnPrevLimit;
        SetMockUnixTime(1700010000);
        ResetArgs({"-testnet", "-maxsendbuffer=1"});
        fTestNetwork = true;
        ResetHandlerState();
        ASSERT_TRUE(LoadBlockIndex(true));
        FILE* file = std::fopen(FixturePath("main.dat").c_str(), "rb");
        ASSERT_NE(file, nullptr);
        {
            CLogCapture capture;
            ASSERT_TRUE(LoadExternalBlockFile(file));
        }
        vMain = ReadChainFixtureBlocks("main.dat");
        ASSERT_EQ(vMain.size(), 64u);
        ASSERT_EQ(hashBestChain, vMain.back().GetHash());
    }
    void TearDown() override
    {
        peers.Clear();
        ResetHandlerState();
        mempool.clear();
        ChainTestEnv::TearDown();
    }
};

TEST_F(NetProcessFixtureTest, GetdataBeyondTheSendBufferIsResumedInOrder)
{
    ASSERT_EQ(SendBufferSize(), 1000u);
    CPeerNode* pnode = peers.Add("8.8.8.8");
    std::vector<CInv> vInv;
    for (const CBlock& block : vMain)
        vInv.push_back(CInv(INV_BLOCK, block.GetHash()));
    // One unknown item in the middle is skipped without an answer.
    vInv.insert(vInv.begin() + 20, CInv(INV_BLOCK, uint256(42)));

    ASSERT_TRUE(Receive(*pnode, "getdata", InvPayload(vInv)));
    {
        // A later message of the peer waits behind the rest of the request.
        LOCK(pnode->cs_vRecv);
        const std::string strPing = Frame("ping", LE64(77));
        pnode->vRecv.write(strPing.data(), strPing.size());
    }
    std::vector<CSent> vAll;
    int nPasses = 0;
    while (true) {
        {
            LOCK(pnode->cs_vSend);
            // No pass queues much more than the limit: it stops before the next block once the
            // stream holds 1000 bytes.
            EXPECT_LT(pnode->vSend.size(), 1000u + 1000u);
        }
        std::vector<CSent> vSent = TakeSent(*pnode);
        vAll.insert(vAll.end(), vSent.begin(), vSent.end());
        LOCK(pnode->cs_vRecv);
        if (pnode->vRecv.empty()) break;
        ASSERT_LT(++nPasses, 100);
        ProcessMessages(pnode);
    }
    EXPECT_GT(nPasses, 10);
    ASSERT_EQ(vAll.size(), vMain.size() + 1);
    for (size_t i = 0; i < vMain.size(); i++) {
        ASSERT_EQ(vAll[i].strCommand, "block") << i;
        EXPECT_EQ(vAll[i].strPayload, Ser(vMain[i])) << i;
    }
    EXPECT_EQ(vAll.back().strCommand, "pong");
    EXPECT_EQ(vAll.back().strPayload, LE64(77));
}

TEST_F(NetProcessFixtureTest, BlockPenaltiesGoToTheSender)
{
    const struct
    {
        const char* pszFile;
        size_t nBlock;
        int nScore;
        bool fAccepted;
    } vCases[] = {
        {"fault-merkle.dat", 0, 100, false},
        {"fault-time.dat", 0, 0, false},
        {"main.dat", 63, 0, false},  // already held
        {"fork.dat", 0, 0, true},    // a side branch: accepted
    };
    for (const auto& test : vCases) {
        SCOPED_TRACE(test.pszFile);
        const CBlock block = ReadChainFixtureBlocks(test.pszFile).at(test.nBlock);
        const CInv inv(INV_BLOCK, block.GetHash());
        CPeerNode* pnode = peers.Add("8.8.8.8");
        CPeerNode* pasked = peers.Add("8.8.4.4");
        {
            LOCK(cs_main);
            AskFor(pasked, inv);
        }
        CLogCapture capture;
        ASSERT_TRUE(Receive(*pnode, "block", Ser(block)));
        const std::string strLog = capture.Finish();
        EXPECT_NE(strLog.find("received block " + block.GetHash().ToString().substr(0, 20) + "\n"),
                  std::string::npos);
        EXPECT_EQ(pnode->nMisbehavior, test.nScore);
        EXPECT_EQ(pnode->fDisconnect, test.nScore >= 100);
        EXPECT_EQ(IsAddressBanned(pnode->addr), test.nScore >= 100);
        EXPECT_EQ(mapAskedFor.count(inv), test.fAccepted ? 0u : 1u);
        {
            LOCK(pnode->cs_inventory);
            EXPECT_EQ(pnode->setInventoryKnown.count(inv), 1u);
        }
        LOCK(cs_setBanned);
        setBanned.clear();
    }
}

// What each "block" message found read ahead, as the handler saw it.
struct CReadAheadSeen
{
    bool fBlock;
    bool fPassed;
};
std::vector<CReadAheadSeen> vReadAheadSeen;

bool ProcessMessageNotingReadAhead(CPeerNode* pfrom, std::string strCommand, CDataStream& vRecv)
{
    if (strCommand == "block")
        vReadAheadSeen.push_back({pfrom->pblockReadAhead != nullptr,
                                  pfrom->pblockReadAhead && pfrom->pblockReadAhead->fCheckBlockPassed.value});
    return ProcessMessage(pfrom, strCommand, vRecv);
}

TEST_F(NetProcessFixtureTest, BlocksReadAheadEndAsBlocksReadInTurn)
{
    // One peer's stream of blocks, all in the receive buffer at once: the fork's three blocks (a
    // reorganisation), a block whose contextual check fails, blocks whose context-free check
    // fails (merkle root, proof of work), one whose frame is damaged, one that does not
    // deserialize, and the fork tip again (already held).
    const std::vector<CBlock> vFork = ReadChainFixtureBlocks("fork.dat");
    CBlock blockPow = ReadChainFixtureBlocks("fault-time.dat").at(0);
    blockPow.nNonce++;
    ASSERT_FALSE(blockPow.HasValidProofOfWork());
    std::string strBadFrame = Frame("block", Ser(ReadChainFixtureBlocks("fault-reward.dat").at(0)));
    strBadFrame[20] ^= 1;  // the checksum
    const std::string strShort = Ser(ReadChainFixtureBlocks("fault-doublespend.dat").at(0));
    const std::string strStream =
        Frame("block", Ser(vFork[0])) + Frame("block", Ser(vFork[1])) +
        Frame("block", Ser(ReadChainFixtureBlocks("fault-time.dat").at(0))) + Frame("block", Ser(vFork[2])) +
        Frame("block", Ser(ReadChainFixtureBlocks("fault-merkle.dat").at(0))) + Frame("ping", LE64(5)) +
        Frame("block", Ser(blockPow)) + strBadFrame +
        Frame("block", strShort.substr(0, strShort.size() - 3)) + Frame("block", Ser(vFork[2]));

    struct COutcome
    {
        std::string strLog;
        int nMisbehavior;
        uint256 hashTip;
        std::vector<std::string> vSent;
    };
    auto Run = [&](CBlockReadAhead* preadahead) {
        vReadAheadSeen.clear();
        pProcessMessageHook = ProcessMessageNotingReadAhead;
        CPeerNode* pnode = peers.Add("8.8.8.8");
        COutcome outcome;
        {
            CLogCapture capture;
            LOCK(pnode->cs_vRecv);
            pnode->vRecv.write(strStream.data(), strStream.size());
            EXPECT_TRUE(ProcessMessages(pnode, preadahead));
            EXPECT_TRUE(pnode->vRecv.empty());
            outcome.strLog = capture.Finish();
        }
        pProcessMessageHook = nullptr;
        outcome.nMisbehavior = pnode->nMisbehavior;
        outcome.hashTip = hashBestChain;
        outcome.vSent = Commands(TakeSent(*pnode));
        return outcome;
    };

    const COutcome inTurn = Run(nullptr);
    EXPECT_EQ(inTurn.hashTip, vFork.back().GetHash());
    EXPECT_EQ(inTurn.nMisbehavior, 100 + 50);
    for (const CReadAheadSeen& seen : vReadAheadSeen)
        EXPECT_FALSE(seen.fBlock);

    TearDown();
    SetUp();
    CBlockReadAhead readahead;
    const COutcome ahead = Run(&readahead);
    EXPECT_EQ(ahead.strLog, inTurn.strLog);
    EXPECT_EQ(ahead.nMisbehavior, inTurn.nMisbehavior);
    EXPECT_EQ(ahead.hashTip, inTurn.hashTip);
    EXPECT_EQ(ahead.vSent, inTurn.vSent);
    // The first block and the one after "ping" come first in what was read, so nothing was read
    // ahead for them, nor for the block that does not deserialize; the rest were, and only the
    // blocks whose context-free check passed come marked so.
    const std::vector<std::pair<bool, bool>> vExpected = {{false, false}, {true, true},  {true, true},
                                                          {true, true},   {true, false}, {true, false},
                                                          {false, false}, {true, true}};
    ASSERT_EQ(vReadAheadSeen.size(), vExpected.size());
    for (size_t i = 0; i < vExpected.size(); i++) {
        EXPECT_EQ(vReadAheadSeen[i].fBlock, vExpected[i].first) << i;
        EXPECT_EQ(vReadAheadSeen[i].fPassed, vExpected[i].second) << i;
    }
}

TEST_F(NetProcessFixtureTest, GetblocksAndGetheadersOverTheFixture)
{
    CPeerNode* pnode = peers.Add("8.8.8.8");
    CChainLocator locator;
    locator.vChainHashes = {uint256(5)};
    ASSERT_TRUE(Receive(*pnode, "getblocks", Ser(locator) + Hash32(uint256())));
    {
        LOCK(pnode->cs_inventory);
        ASSERT_EQ(pnode->vInventoryToSend.size(), 64u);
        EXPECT_EQ(pnode->vInventoryToSend.front().hash, vMain.front().GetHash());
        EXPECT_EQ(pnode->vInventoryToSend.back().hash, hashBestChain);
    }
    EXPECT_TRUE(pnode->hashContinue.IsNull());

    ASSERT_TRUE(Receive(*pnode, "getheaders", Ser(CChainLocator()) + Hash32(vMain[30].GetHash())));
    std::vector<CSent> vSent = TakeSent(*pnode);
    ASSERT_EQ(Commands(vSent), std::vector<std::string>{"headers"});
    CBlock header = vMain[30];
    header.vtx.clear();
    EXPECT_EQ(vSent[0].strPayload, std::string(1, 1) + Ser(header));
    EXPECT_EQ(vSent[0].strPayload.size(), 1u + 81u);
}

}  // namespace
