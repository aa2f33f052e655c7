/*
 * Checks what the node-state RPCs getinfo, getconnectioncount and getpeerinfo report, and the
 * difficulty figure computed from a compact target. The tests write known values straight into
 * process-wide settings, the wallet unlock time and the peer list, call the RPC, then compare
 * member order, types and values. Those globals outlast a single test, so they are put back in the
 * fixture's TearDown or at the end of the test that changed them.
 */
#include <gtest/gtest.h>

#include "chain/chainindex.h"
#include "chain/main.h"
#include "net/net.h"
#include "net/netbase.h"
#include "rpc_wallet_env.h"

namespace {

class RPCNodeTest : public RPCWalletTest
{
protected:
    void TearDown() override
    {
        // An empty CService takes the proxy away again. TearDown also runs after a test stops at a
        // failed ASSERT, so the next test still starts from these values.
        SetNetworkProxy(NET_IPV4, CService(), 0);
        nTransactionFee = 0;
        nMinimumInput = 10000;
        RPCWalletTest::TearDown();
    }
};

}  // namespace

TEST_F(RPCNodeTest, HelpAndParameterCounts)
{
    const std::string strInfoHelp = "getinfo\nReturns an object containing various state info.";
    const std::string strCountHelp = "getconnectioncount\nReturns the number of connections to other nodes.";
    const std::string strPeerHelp = "getpeerinfo\nReturns data about each connected network node.";
    // A single null still counts as a parameter, so getpeerinfo answers it with the help text.
    RunCases({
        {"getinfo", "[1]", RPCErrorText(-1, strInfoHelp)},
        {"getconnectioncount", "[\"x\"]", RPCErrorText(-1, strCountHelp)},
        {"getpeerinfo", "[null]", RPCErrorText(-1, strPeerHelp)},
        {"getconnectioncount", "[]", "ok 0"},
        {"getpeerinfo", "[]", "ok []"},
        {"help", "[\"getinfo\"]", "ok " + WriteJSON(strInfoHelp)},
    });
}

TEST_F(RPCNodeTest, GetInfoMembersInOrder)
{
    // Amounts are held in units of 1/100000000 and reported as reals: 150000000 becomes 1.5 and
    // 10000 becomes 0.0001.
    nTransactionFee = 150000000;
    nMinimumInput = 10000;
    CJSONValue info = Call("getinfo");
    // One string fixes names, order and types together. unlocked_until is not in it because this
    // wallet is not encrypted.
    EXPECT_EQ(JSONShape(info),
              "{version:int,protocolversion:int,walletversion:int,balance:real,blocks:int,connections:int,"
              "proxy:str,difficulty:real,testnet:bool,keypoololdest:int,keypoolsize:int,paytxfee:real,"
              "mininput:real,errors:str}");
    const JSONObject& obj = info.GetObj();
    EXPECT_EQ(FindJSONValue(obj, "version").GetInt64(), 1030000);
    EXPECT_EQ(FindJSONValue(obj, "protocolversion").GetInt64(), 60001);
    EXPECT_EQ(FindJSONValue(obj, "walletversion").GetInt64(), pwallet->nWalletFormatVersion);
    EXPECT_EQ(FindJSONValue(obj, "balance").GetReal(), 0.0);
    EXPECT_EQ(FindJSONValue(obj, "proxy").GetStr(), "");
    EXPECT_EQ(FindJSONValue(obj, "testnet").GetBool(), false);
    EXPECT_EQ(FindJSONValue(obj, "keypoolsize").GetInt64(), static_cast<int64_t>(pwallet->setKeyPool.size()));
    EXPECT_EQ(FindJSONValue(obj, "paytxfee").GetReal(), 1.5);
    EXPECT_EQ(FindJSONValue(obj, "mininput").GetReal(), 0.0001);
}

TEST_F(RPCNodeTest, GetInfoProxyText)
{
    ASSERT_TRUE(SetNetworkProxy(NET_IPV4, CService("127.0.0.1:9050"), 5));
    EXPECT_EQ(FindJSONValue(Call("getinfo").GetObj(), "proxy").GetStr(), "127.0.0.1:9050");
    // Setting the proxy again for the same network replaces the first one. The IPv6 address comes
    // back in brackets, which keep its colons apart from the one before the port.
    ASSERT_TRUE(SetNetworkProxy(NET_IPV4, CService("[::1]:9050"), 5));
    EXPECT_EQ(FindJSONValue(Call("getinfo").GetObj(), "proxy").GetStr(), "[::1]:9050");
}

TEST_F(RPCNodeTest, GetInfoUnlockDeadlineOnlyWhenEncrypted)
{
    {
        // The inner block releases the lock before getinfo is called.
        LOCK(cs_nWalletUnlockTime);
        nWalletUnlockTime = 0;
    }
    EXPECT_TRUE(FindJSONValue(Call("getinfo").GetObj(), "unlocked_until").IsNull());
    CSecureString strPass("pass phrase");
    ASSERT_TRUE(pwallet->EncryptWallet(strPass));
    CJSONValue info = Call("getinfo");
    // The leading comma and the closing brace pin the place: unlocked_until comes between mininput
    // and errors, and errors stays last.
    EXPECT_NE(JSONShape(info).find(",mininput:real,unlocked_until:int,errors:str}"), std::string::npos)
        << JSONShape(info);
    EXPECT_EQ(FindJSONValue(info.GetObj(), "unlocked_until").GetInt64(), 0);
    {
        LOCK(cs_nWalletUnlockTime);
        // The deadline is held in milliseconds but reported in whole seconds: 1700000123999 is cut
        // to 1700000123, not rounded up.
        nWalletUnlockTime = 1700000123999;
    }
    EXPECT_EQ(FindJSONValue(Call("getinfo").GetObj(), "unlocked_until").GetInt64(), 1700000123);
    LOCK(cs_nWalletUnlockTime);
    nWalletUnlockTime = 0;
}

TEST(RPCDifficulty, CompactTargets)
{
    CChainIndexEntry entry;
    entry.nBits = 0x1d00ffff;
    EXPECT_DOUBLE_EQ(ComputeDifficulty(&entry), 1.0);
    // Compared with 0x1d00ffff, the exponent byte is one higher (times 256) and the mantissa
    // 0x0ffff0 is 16 times 0xffff. The target is thus 4096 times larger and the difficulty 1/4096.
    entry.nBits = 0x1e0ffff0;
    EXPECT_DOUBLE_EQ(ComputeDifficulty(&entry), 0.000244140625);
    // An exponent two lower gives a factor of 65536, multiplied by 0xffff / 0x0404cb, about
    // 0.2488. The result is not a round binary fraction, hence the tolerance.
    entry.nBits = 0x1b0404cb;
    EXPECT_NEAR(ComputeDifficulty(&entry), 16307.420938523983, 1e-6);
}

TEST_F(RPCNodeTest, PeerListingAndCount)
{
    // With an empty name getpeerinfo shows the numeric address; nodeB's given name is shown in
    // place of its address.
    CPeerNode nodeA(INVALID_SOCKET, CPeerAddress(CService("8.8.4.4", 1000)), "", true);
    CPeerNode nodeB(INVALID_SOCKET, CPeerAddress(CService("8.8.8.8", 2000)), "peer.example", true);
    nodeA.nServices = 1;
    nodeA.nTimeConnected = 1700000000;
    nodeA.nLastSend = 1700000001;
    nodeA.nLastRecv = 1700000002;
    nodeA.nVersion = 60001;
    nodeA.strSubVer = "/Quillaret:1.3/";
    nodeA.nStartingHeight = 64;
    nodeA.nMisbehavior = 5;
    nodeB.nServices = 0x123456789ULL;  // wider than eight digits: shown in full
    {
        LOCK(cs_vNodes);
        vNodes.push_back(&nodeA);
        vNodes.push_back(&nodeB);
    }
    std::string strCount = Outcome("getconnectioncount");
    CJSONValue peers = Call("getpeerinfo");
    std::string strConnections = WriteJSON(FindJSONValue(Call("getinfo").GetObj(), "connections"));
    {
        // vNodes holds pointers to the two local nodes, so it has to be emptied before they go out
        // of scope. The replies are gathered while the nodes are listed and checked afterwards.
        LOCK(cs_vNodes);
        vNodes.clear();
    }
    EXPECT_EQ(strCount, "ok 2");
    EXPECT_EQ(strConnections, "2");
    const std::string strPeerShape =
        "{addr:str,services:str,lastsend:int,lastrecv:int,conntime:int,version:int,subver:str,inbound:bool,"
        "releasetime:int,startingheight:int,banscore:int}";
    EXPECT_EQ(JSONShape(peers), "[" + strPeerShape + "," + strPeerShape + "]");
    const JSONObject& objA = peers.GetArray()[0].GetObj();
    EXPECT_EQ(FindJSONValue(objA, "addr").GetStr(), "8.8.4.4:1000");
    // Service bits are written in hex, padded with zeros to at least eight digits.
    EXPECT_EQ(FindJSONValue(objA, "services").GetStr(), "00000001");
    EXPECT_EQ(FindJSONValue(objA, "lastsend").GetInt64(), 1700000001);
    EXPECT_EQ(FindJSONValue(objA, "lastrecv").GetInt64(), 1700000002);
    EXPECT_EQ(FindJSONValue(objA, "conntime").GetInt64(), 1700000000);
    EXPECT_EQ(FindJSONValue(objA, "version").GetInt64(), 60001);
    EXPECT_EQ(FindJSONValue(objA, "subver").GetStr(), "/Quillaret:1.3/");
    EXPECT_EQ(FindJSONValue(objA, "inbound").GetBool(), true);
    EXPECT_EQ(FindJSONValue(objA, "startingheight").GetInt64(), 64);
    EXPECT_EQ(FindJSONValue(objA, "banscore").GetInt64(), 5);
    const JSONObject& objB = peers.GetArray()[1].GetObj();
    EXPECT_EQ(FindJSONValue(objB, "addr").GetStr(), "peer.example");
    EXPECT_EQ(FindJSONValue(objB, "services").GetStr(), "123456789");
}
