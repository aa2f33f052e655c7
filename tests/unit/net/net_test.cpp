// Peer nodes, message framing and the socket handler. The framing tests drive ProcessMessages
// over prepared receive buffers with a recording stand-in for ProcessMessage; the live tests run
// the socket handler's passes on the test thread against clients on 127.0.0.1.
#include "net/net.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <functional>
#include <future>
#include <stdexcept>
#include <thread>

#include "chain/chainindex.h"
#include "chain/main.h"
#include "crypto/hash.h"
#include "test_util.h"
#include "util/options.h"
#include "util/textformat.h"
#include "util/timedata.h"
#include "util/ui_interface.h"

namespace {

// ---------------------------------------------------------------------------------------------
// Helpers
// ---------------------------------------------------------------------------------------------

/** Sets options for one test and removes them (or restores them) afterwards. */
class COptionGuard
{
public:
    // Entries are undone newest first, so an option set twice ends at its state before the first
    // Set. With "-bantime" absent, then set to "10" and "100000", the second entry puts "10" back
    // and the first then erases it.
    ~COptionGuard()
    {
        LOCK(cs_mapOptions);
        for (auto it = vSaved.rbegin(); it != vSaved.rend(); ++it) {
            const auto& item = *it;
            if (item.second.first)
                mapOptions[item.first] = item.second.second;
            else
                mapOptions.erase(item.first);
        }
    }
    void Set(const std::string& strName, const std::string& strValue)
    {
        {
            LOCK(cs_mapOptions);
            std::map<std::string, std::string>::const_iterator it = mapOptions.find(strName);
            // The old state has to be saved before ForceSetArg overwrites it. The flag tells an
            // absent option from one that was present with an empty value, as the destructor
            // erases the first and rewrites the second.
            vSaved.push_back({strName, {it != mapOptions.end(), it != mapOptions.end() ? it->second : ""}});
        }
        ForceSetArg(strName, strValue);
    }

private:
    // In order of the Set calls: the option's name, whether it was present before, and its earlier
    // value.
    std::vector<std::pair<std::string, std::pair<bool, std::string>>> vSaved;
};

// Pins the clock that the node code reads, so that time-outs and ban ends can be tested to the
// second without waiting. The destructor passes 0 so that a test's fixed time does not carry over
// into the next one.
class CMockTimeGuard
{
public:
    explicit CMockTimeGuard(int64_t nTime) { SetMockUnixTime(nTime); }
    ~CMockTimeGuard() { SetMockUnixTime(0); }
    void Set(int64_t nTime) { SetMockUnixTime(nTime); }
};

std::string Bytes(size_t n, char c)
{
    return std::string(n, c);
}

/** The 24-byte header built independently of the code under test. */
std::string Header(const std::string& strCommand, uint32_t nSize, uint32_t nChecksum)
{
    std::string str(reinterpret_cast<const char*>(pchMessageStart), 4);
    // The command field is a fixed 12 bytes: longer names are cut and shorter ones padded with
    // zero bytes, so "ping" becomes its four letters and eight zeros. The start bytes before it
    // and the two numbers after it make 4 + 12 + 4 + 4 = 24.
    std::string strCmd = strCommand.substr(0, 12);
    strCmd.resize(12, '\0');
    str += strCmd;
    // The numbers go out lowest byte first whatever the host's byte order: a size of 37 becomes 25
    // 00 00 00.
    for (int i = 0; i < 4; i++)
        str += static_cast<char>((nSize >> (8 * i)) & 0xff);
    for (int i = 0; i < 4; i++)
        str += static_cast<char>((nChecksum >> (8 * i)) & 0xff);
    return str;
}

// The first four bytes of the payload's double SHA-256 read as a little-endian number. Header
// writes it lowest byte first again, so the bytes appear on the wire in the order of the hash: 5d
// f6 e0 e2 gives 0xe2e0f65d and comes out as 5d f6 e0 e2.
uint32_t Checksum(const std::string& strPayload)
{
    uint256 hash = DoubleSha256(strPayload.begin(), strPayload.end());
    const unsigned char* p = hash.begin();
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

std::string Message(const std::string& strCommand, const std::string& strPayload)
{
    return Header(strCommand, static_cast<uint32_t>(strPayload.size()), Checksum(strPayload)) + strPayload;
}

// Copies what waits in the send stream without consuming it, so tests can compare the stream
// before and after a step. The copy is made while the lock is held.
std::string SendBytes(CPeerNode& node)
{
    LOCK(node.cs_vSend);
    return node.vSend.str();
}

CPeerAddress PeerAddress(const char* pszIpPort)
{
    return CPeerAddress(CService(pszIpPort, 12377));
}

// What the stand-in for ProcessMessage saw, and how it behaves for a few special commands.
struct CHandled
{
    std::string strCommand;
    std::string strPayload;
};
// Shared by the hook and the tests. SetUp clears it for every framing test, and BufferCases clears
// it again for each row of its table.
std::vector<CHandled> vHandled;

bool RecordingProcessMessage(CPeerNode* pfrom, std::string strCommand, CDataStream& vMsg)
{
    // Recorded before the command is acted on, so commands that throw or return false are listed
    // too. The payload is copied here because the reads below consume the stream.
    vHandled.push_back({strCommand, vMsg.str()});
    if (strCommand == "short") {
        uint64_t n;
        vMsg >> n;  // the payload is shorter: "end of data"
    } else if (strCommand == "huge") {
        std::vector<char> v;
        vMsg >> v;  // a compact size above MAX_SIZE: "size too large"
    } else if (strCommand == "boom") {
        throw std::runtime_error("handler failed");
    } else if (strCommand == "refuse") {
        return false;
    } else if (strCommand == "bye") {
        pfrom->CloseAndDisconnect();
    }
    return true;
}

// Puts RecordingProcessMessage in the place of the real handler for the length of a test. Tests
// fill a node's receive stream with Receive, run the loop with Process, and then look at vHandled,
// the log text and what is left in vRecv.
class CNetFramingTest : public testing::Test
{
protected:
    void SetUp() override
    {
        vHandled.clear();
        pProcessMessageHook = RecordingProcessMessage;
    }
    void TearDown() override { pProcessMessageHook = nullptr; }

    /** Runs ProcessMessages once as the message thread does, returning what was logged. */
    std::string Process(CPeerNode& node)
    {
        // The capture starts before the loop runs and is read after the lock is released, so it
        // covers what ProcessMessages logs in this one pass.
        CLogCapture capture;
        {
            // The caller holds the receive lock across the whole call. A handler that disconnects
            // the peer therefore runs with that lock already held by its own thread.
            LOCK(node.cs_vRecv);
            // The return value is expected to be true in each case tried here, also when a
            // checksum fails or the handler throws or refuses: one bad message does not end the
            // processing of a peer.
            EXPECT_TRUE(ProcessMessages(&node));
        }
        return capture.Finish();
    }
    // Appends raw bytes with no framing added, so a test can deliver junk, half a header or
    // several messages at a time.
    static void Receive(CPeerNode& node, const std::string& str)
    {
        LOCK(node.cs_vRecv);
        node.vRecv.write(str.data(), str.size());
    }
    static std::vector<std::string> Commands()
    {
        std::vector<std::string> v;
        for (const CHandled& handled : vHandled)
            v.push_back(handled.strCommand);
        return v;
    }
};

// ---------------------------------------------------------------------------------------------
// RecentSet
// ---------------------------------------------------------------------------------------------

TEST(RecentSetTest, EvictsOldestFirstAndIgnoresRepeats)
{
    RecentSet<char> set(3);
    // The first three fill the set, and "d" pushes out "a". Each insert reports true because the
    // character was not yet present.
    for (char c : std::string("abcd"))
        EXPECT_TRUE(set.insert(c).second);
    EXPECT_EQ(std::string(set.begin(), set.end()), "bcd");

    // A repeat behaves as in std::set: the iterator points at the element already there and the
    // flag is false.
    std::pair<RecentSet<char>::iterator, bool> ret = set.insert('b');
    EXPECT_FALSE(ret.second);
    EXPECT_EQ(*ret.first, 'b');
    // Re-inserting b did not refresh its age, so b, still the oldest, goes when e comes.
    EXPECT_TRUE(set.insert('e').second);
    EXPECT_EQ(std::string(set.begin(), set.end()), "cde");

    // Lowering the maximum evicts at once and not at the next insert: of c, d and e the two oldest
    // go and the newest stays.
    set.max_size(1);
    EXPECT_EQ(std::string(set.begin(), set.end()), "e");
}

TEST(RecentSetTest, ZeroMaximumNeverEvicts)
{
    // A maximum of 0 means no limit, not an always empty set, so even the first element inserted
    // is still there at the end.
    RecentSet<int> set(0);
    for (int i = 0; i < 5000; i++)
        set.insert(i);
    EXPECT_EQ(set.size(), 5000u);
    EXPECT_EQ(set.count(0), 1u);
}

// ---------------------------------------------------------------------------------------------
// Peer nodes
// ---------------------------------------------------------------------------------------------

TEST(PeerNodeTest, ConstructionDefaultsAndNames)
{
    // An invalid socket gives a node with no connection, enough for tests of its state. The last
    // argument marks it as inbound, and with an empty name the node takes its address and port as
    // its name.
    CPeerNode nodeUnnamed(INVALID_SOCKET, PeerAddress("8.8.4.4"), "", true);
    EXPECT_EQ(nodeUnnamed.strAddrName, "8.8.4.4:12377");
    EXPECT_EQ(nodeUnnamed.nStartingHeight, -1);
    EXPECT_EQ(nodeUnnamed.vSend.GetVersion(), MIN_PEER_PROTO_VERSION);
    EXPECT_EQ(nodeUnnamed.vRecv.GetType(), SERTYPE_NETWORK);
    EXPECT_EQ(nodeUnnamed.setInventoryKnown.max_size(), 1000u);
    EXPECT_EQ(nodeUnnamed.setAddrKnown.max_size(), MAX_ADDR_KNOWN_PER_PEER);
    // An inbound node says nothing until the peer's "version" arrives.
    EXPECT_TRUE(SendBytes(nodeUnnamed).empty());

    // A name passed in is kept as it is instead of the address. As an outbound node this one
    // queues its "version" message while it is being constructed.
    CPeerNode nodeNamed(INVALID_SOCKET, PeerAddress("8.8.4.4"), "seed.example:12377", false);
    EXPECT_EQ(nodeNamed.strAddrName, "seed.example:12377");
    std::string strSent = SendBytes(nodeNamed);
    ASSERT_GE(strSent.size(), 24u);
    // The command starts after the four start bytes. The explicit length keeps the zero byte in
    // the expected string: "version" has seven letters, so the eighth byte is padding.
    EXPECT_EQ(strSent.substr(4, 8), std::string("version\0", 8));
}

TEST(PeerNodeTest, KnownAddressesAreBounded)
{
    CPeerNode node(INVALID_SOCKET, PeerAddress("8.8.4.4"), "", true);
    for (unsigned int i = 0; i < MAX_ADDR_KNOWN_PER_PEER + 100; i++) {
        struct in_addr ip;
        ip.s_addr = htonl(0x0b000000u + i);
        node.setAddrKnown.insert(CPeerAddress(CService(ip, 12377)));
    }
    EXPECT_EQ(node.setAddrKnown.size(), MAX_ADDR_KNOWN_PER_PEER);
}

TEST(PeerNodeTest, ReferencesCountReleaseTime)
{
    CMockTimeGuard time(1000000);
    CPeerNode node(INVALID_SOCKET, PeerAddress("8.8.4.4"), "", true);
    EXPECT_EQ(node.GetRefCount(), 0);
    node.AddRef();
    // With a duration this sets a release time, 1000000 + 10, and adds no count of its own. Until
    // then GetRefCount reports one more than the plain count: 1 + 1 = 2. At 1000010 the extra one
    // is gone and 1 remains.
    node.AddRef(10);
    EXPECT_EQ(node.GetRefCount(), 2);
    node.AddRef(5);  // never shortens the release time
    EXPECT_EQ(node.nReleaseTime, 1000010);
    time.Set(1000010);
    EXPECT_EQ(node.GetRefCount(), 1);
    node.Release();
    node.Release();  // a negative count counts as 0
    EXPECT_EQ(node.GetRefCount(), 0);
}

TEST(PeerNodeTest, MisbehaviorBansAtThresholdAndBanOnlyGrows)
{
    CMockTimeGuard time(2000000);
    COptionGuard options;
    {
        LOCK(cs_setBanned);
        // The ban list belongs to the whole process, so entries of other tests are removed before
        // this one relies on it.
        setBanned.clear();
    }
    CPeerNode node(INVALID_SOCKET, PeerAddress("8.8.8.8"), "", true);
    // Four times 20 makes 80, still below the threshold. The fifth call reaches 100, and that call
    // is the one that returns true and bans.
    for (int i = 0; i < 4; i++)
        EXPECT_FALSE(node.AddMisbehavior(20));
    EXPECT_FALSE(node.fDisconnect);
    CLogCapture capture;
    EXPECT_TRUE(node.AddMisbehavior(20));
    EXPECT_NE(capture.Finish().find("Disconnected 8.8.8.8:12377 for misbehavior (score=100)"),
              std::string::npos);
    EXPECT_TRUE(node.fDisconnect);

    CNetAddr ip("8.8.8.8");
    EXPECT_TRUE(IsAddressBanned(ip));
    // The ban lasts 86400 seconds from the moment it was given. Its end is exclusive: one second
    // earlier the address is still banned, at the end itself it is not.
    time.Set(2000000 + 86400 - 1);
    EXPECT_TRUE(IsAddressBanned(ip));
    time.Set(2000000 + 86400);
    EXPECT_FALSE(IsAddressBanned(ip));

    // A later ban with an earlier end leaves the stored end alone; one past it raises it.
    time.Set(2000000);
    options.Set("-bantime", "10");
    // The score is past the threshold already, so a single point bans again. The new end would be
    // 2000010, earlier than the stored 2086400, and is dropped.
    EXPECT_TRUE(node.AddMisbehavior(1));
    {
        LOCK(cs_setBanned);
        EXPECT_EQ(setBanned[ip], 2000000 + 86400);
    }
    options.Set("-bantime", "100000");
    // This ban ends at 2100000, later than the stored 2086400, so it replaces it.
    EXPECT_TRUE(node.AddMisbehavior(1));
    {
        LOCK(cs_setBanned);
        EXPECT_EQ(setBanned[ip], 2000000 + 100000);
        // Later tests use the same address and must not find it banned.
        setBanned.clear();
    }
}

TEST(PeerNodeTest, LocalPeerIsNeverScored)
{
    CPeerNode node(INVALID_SOCKET, PeerAddress("127.0.0.1"), "", true);
    CLogCapture capture;
    // One call of 100 points would ban a remote peer. Here ten of them leave the score at 0 and
    // are reported as warnings only.
    for (int i = 0; i < 10; i++)
        EXPECT_FALSE(node.AddMisbehavior(100));
    EXPECT_NE(capture.Finish().find("Warning: local node 127.0.0.1:12377 misbehaving"), std::string::npos);
    EXPECT_EQ(node.nMisbehavior, 0);
    EXPECT_FALSE(node.fDisconnect);
    EXPECT_FALSE(IsAddressBanned(CNetAddr("127.0.0.1")));
}

TEST(PeerNodeTest, DisconnectWithClosedSocketOnlyMarks)
{
    CPeerNode node(INVALID_SOCKET, PeerAddress("8.8.4.4"), "", true);
    // Four bytes that must still be there afterwards: without a socket there is no connection to
    // end, so the stream is not emptied and nothing is logged.
    node.vRecv << uint32_t(7);
    CLogCapture capture;
    node.CloseAndDisconnect();
    EXPECT_EQ(capture.Finish(), "");
    EXPECT_TRUE(node.fDisconnect);
    EXPECT_EQ(node.vRecv.size(), 4u);
}

// Only the socket thread may close a peer's socket: elsewhere the handle must stay allocated
// (shut down) so its number cannot be reused under the socket thread's feet.
TEST(PeerNodeTest, DisconnectFromAnotherThreadShutsDownWithoutClosing)
{
    // A real descriptor is needed, as the test asks the kernel whether its number is still
    // allocated. It does not have to be connected.
    SOCKET hSocket = CreateStreamSocket(AF_INET);
    ASSERT_NE(hSocket, INVALID_SOCKET);
    CPeerNode node(hSocket, PeerAddress("8.8.4.4"), "", true);
    node.vRecv << uint32_t(7);
    CLogCapture capture;
    // Joining at once makes the call complete before the checks, while it still runs on a thread
    // that is not the socket thread.
    std::thread([&node] { node.CloseAndDisconnect(); }).join();
    EXPECT_NE(capture.Finish().find("disconnecting node 8.8.4.4:12377"), std::string::npos);
    EXPECT_TRUE(node.fDisconnect);
    EXPECT_TRUE(node.vRecv.empty());
    EXPECT_EQ(node.hSocket, hSocket);
    // F_GETFD succeeds as long as the descriptor is open, so this tells a socket that is shut down
    // from one that is closed. The closing call below makes the same query fail.
    EXPECT_NE(fcntl(hSocket, F_GETFD), -1);
    EXPECT_FALSE(node.IsSocketUsable());

    // The socket thread's own call closes it, without a second log line.
    CLogCapture capture2;
    SocketHandlerPass(0);  // makes this thread the socket thread
    // The node is not in vNodes, so the pass above did not touch it, and the close seen below is
    // the work of this call.
    node.CloseAndDisconnect();
    EXPECT_EQ(capture2.Finish().find("disconnecting"), std::string::npos);
    EXPECT_EQ(node.hSocket, INVALID_SOCKET);
    EXPECT_EQ(fcntl(hSocket, F_GETFD), -1);
}

TEST(PeerNodeTest, FindPeerNodeByAddressNameAndService)
{
    // The two nodes live on the stack and are put into the shared list by address. The list has to
    // be cleared before they go out of scope, or later tests would follow dangling pointers.
    CPeerNode nodeA(INVALID_SOCKET, CPeerAddress(CService("8.8.4.4", 1000)), "", true);
    CPeerNode nodeB(INVALID_SOCKET, CPeerAddress(CService("8.8.8.8", 2000)), "peer.example", true);
    {
        LOCK(cs_vNodes);
        vNodes.push_back(&nodeA);
        vNodes.push_back(&nodeB);
    }
    EXPECT_EQ(FindPeerNode(CNetAddr("8.8.4.4")), &nodeA);
    EXPECT_EQ(FindPeerNode(CService("8.8.4.4", 1000)), &nodeA);
    EXPECT_EQ(FindPeerNode(CService("8.8.4.4", 1001)), nullptr);  // same address, other port
    EXPECT_EQ(FindPeerNode(std::string("peer.example")), &nodeB);
    // A node without a given name is found by its address text, because that text became its name.
    // The lookup by name is exact and case counts, as the next line shows.
    EXPECT_EQ(FindPeerNode(std::string("8.8.4.4:1000")), &nodeA);
    EXPECT_EQ(FindPeerNode(std::string("Peer.example")), nullptr);
    EXPECT_EQ(FindPeerNode(CNetAddr("8.8.8.9")), nullptr);
    LOCK(cs_vNodes);
    vNodes.clear();
}

TEST(PeerNodeTest, GetBlocksIsNotRepeated)
{
    LOCK(cs_main);
    CPeerNode node(INVALID_SOCKET, PeerAddress("8.8.4.4"), "", true);
    // A fresh node's last request counts as (null, zero), so that one is never sent.
    node.SendGetBlocks(nullptr, uint256());
    EXPECT_TRUE(SendBytes(node).empty());

    uint256 hashStop(uint64_t(1));
    node.SendGetBlocks(nullptr, hashStop);
    std::string strFirst = SendBytes(node);
    // Locator: version, count 1, the genesis hash; then the stop hash.
    ASSERT_EQ(strFirst.size(), 24u + 4 + 1 + 32 + 32);
    EXPECT_EQ(strFirst.substr(4, 12), std::string("getblocks\0\0\0", 12));
    EXPECT_EQ(strFirst.substr(24 + 5, 32),
              std::string(reinterpret_cast<const char*>(hashGenesisBlock.begin()), 32));
    EXPECT_EQ(strFirst.substr(24 + 37), std::string(reinterpret_cast<const char*>(hashStop.begin()), 32));

    // The same start and stop as the last request, so nothing is queued. In the call after it the
    // stop hash alone differs, and that is enough to make it a new request: the stream grows from
    // 93 to 186 bytes.
    node.SendGetBlocks(nullptr, hashStop);
    EXPECT_EQ(SendBytes(node).size(), strFirst.size());
    node.SendGetBlocks(nullptr, uint256(uint64_t(2)));
    EXPECT_EQ(SendBytes(node).size(), 2 * strFirst.size());
}

// ---------------------------------------------------------------------------------------------
// Building messages
// ---------------------------------------------------------------------------------------------

bool LockFreeForOtherThreads(CRecursiveLock& cs)
{
    bool fGot = false;
    std::thread([&] {
        TRY_LOCK(cs, lock);
        fGot = lock.OwnsLock();
    }).join();
    return fGot;
}

// A field that fails halfway: four bytes have reached the stream when the exception is thrown, so
// a message being built with it leaves something to roll back.
struct CThrowingField
{
    template <typename Stream>
    void Serialize(Stream& s) const
    {
        s << uint32_t(1);
        throw std::runtime_error("field failed");
    }
};

TEST(MessageBuildTest, HeaderCarriesSizeAndChecksum)
{
    CPeerNode node(INVALID_SOCKET, PeerAddress("8.8.4.4"), "", true);
    node.SendMessage("ping", uint64_t(0x0807060504030201ull));
    node.SendMessage("verack");
    // The number 0x0807060504030201 is written lowest byte first, which gives 01 to 08 in order
    // and would show a wrong byte order at once.
    std::string strPing("\x01\x02\x03\x04\x05\x06\x07\x08", 8);
    EXPECT_EQ(SendBytes(node), Message("ping", strPing) + Message("verack", ""));
    // The empty payload's checksum: the first bytes of its double SHA-256, 5d f6 e0 e2.
    EXPECT_EQ(SendBytes(node).substr(32 + 20, 4), "\x5d\xf6\xe0\xe2");
    EXPECT_TRUE(LockFreeForOtherThreads(node.cs_vSend));
}

TEST(MessageBuildTest, CancelAndRestartDropThePartialMessage)
{
    CPeerNode node(INVALID_SOCKET, PeerAddress("8.8.4.4"), "", true);
    node.SendMessage("verack");
    const std::string strBefore = SendBytes(node);

    // StartMessage takes the send lock and keeps it until the message is finished or cancelled.
    // Without that, another thread could write into the middle of the half-built message.
    node.StartMessage("inv");
    node.vSend << uint32_t(5);
    EXPECT_FALSE(LockFreeForOtherThreads(node.cs_vSend));
    node.CancelMessage();
    EXPECT_EQ(SendBytes(node), strBefore);
    EXPECT_TRUE(LockFreeForOtherThreads(node.cs_vSend));
    node.CancelMessage();  // nothing being built: the lock is not touched
    EXPECT_TRUE(LockFreeForOtherThreads(node.cs_vSend));

    // A second start cancels the first message, and one finish releases everything.
    node.StartMessage("inv");
    node.vSend << uint32_t(5);
    // The first start's hold on the lock has to be given up here as well. As the lock is
    // recursive, a second hold would survive the one FinishMessage and keep other threads out for
    // good.
    node.StartMessage("getaddr");
    node.FinishMessage();
    EXPECT_EQ(SendBytes(node), strBefore + Message("getaddr", ""));
    EXPECT_TRUE(LockFreeForOtherThreads(node.cs_vSend));

    // By the time the field throws, the header, the first number and the field's own four bytes
    // have been written. All of it must go, the lock must be released, and the exception must
    // still reach the caller.
    EXPECT_THROW(node.SendMessage("tx", uint32_t(1), CThrowingField()), std::runtime_error);
    EXPECT_EQ(SendBytes(node), strBefore + Message("getaddr", ""));
    EXPECT_TRUE(LockFreeForOtherThreads(node.cs_vSend));
}

TEST(MessageBuildTest, DropMessagesTestOption)
{
    COptionGuard options;
    CPeerNode node(INVALID_SOCKET, PeerAddress("8.8.4.4"), "", true);
    // With 1 every message is dropped, so five sends leave the stream empty. The drop must also
    // release the send lock, as a finished message would. With the very large value further down
    // the single message goes through.
    options.Set("-dropmessagestest", "1");
    CLogCapture capture;
    for (int i = 0; i < 5; i++)
        node.SendMessage("verack");
    EXPECT_NE(capture.Finish().find("dropmessages DROPPING SEND MESSAGE"), std::string::npos);
    EXPECT_TRUE(SendBytes(node).empty());
    EXPECT_TRUE(LockFreeForOtherThreads(node.cs_vSend));

    options.Set("-dropmessagestest", "1000000000");
    node.SendMessage("verack");
    EXPECT_EQ(SendBytes(node), Message("verack", ""));
}

// ---------------------------------------------------------------------------------------------
// The receive loop
// ---------------------------------------------------------------------------------------------

TEST_F(CNetFramingTest, BufferCases)
{
    const std::string strInv = Message("inv", Bytes(37, '\x01'));
    const std::string strPing = Message("ping", Bytes(8, '\x02'));
    std::string strBadChecksum = Message("inv", Bytes(37, '\x03'));
    // Byte 20 is the first of the checksum (4 + 12 + 4 bytes come before it). XOR with a nonzero
    // value changes it whatever it was, while the size stays right, so the loop can step over
    // exactly this message.
    strBadChecksum[20] ^= 0x55;
    // One byte above the largest size accepted, with no payload behind it. The loop must drop the
    // header alone and find the next message directly after it.
    const std::string strOversized = Header("block", MAX_SIZE + 1, 0);
    // The header announces 100 bytes and 60 are there: 84 bytes in all, which must wait untouched
    // for the rest.
    const std::string strIncomplete = Message("block", Bytes(100, '\x04')).substr(0, 24 + 60);

    // Each row is one receive buffer and the outcome of a single pass over it. The junk rows show
    // the search for the start bytes: after a failed search the last 24 bytes are kept, since a
    // message could begin in them. So 24 bytes stay without a word, and 25 lose one byte and log a
    // line.
    const struct
    {
        const char* pszName;
        std::string strBuffer;
        size_t nSendBytes;  // unread bytes waiting in the send stream
        // The commands the handler must see, in order. Messages dropped by the framing do not
        // appear; those whose handler throws or refuses do.
        std::vector<std::string> vCommands;
        // Bytes left in the receive stream after the pass. They must be the last ones of
        // strBuffer, as the loop consumes from the front.
        size_t nLeft;
        const char* pszLog;  // nullptr: no framing line at all
    } vCases[] = {
        {"24 bytes of junk stay", Bytes(24, 'x'), 0, {}, 24, nullptr},
        {"25 bytes of junk keep the last 24",
         Bytes(25, 'x'),
         0,
         {},
         24,
         "PROCESSMESSAGE MESSAGESTART NOT FOUND"},
        {"junk before a message", Bytes(3, 'x') + strPing, 0, {"ping"}, 0, "PROCESSMESSAGE SKIPPED 3 BYTES"},
        {"two messages in one pass", strPing + strInv, 0, {"ping", "inv"}, 0, nullptr},
        {"bad checksum, then a good message",
         strBadChecksum + strInv,
         0,
         {"inv"},
         0,
         "ProcessMessages(inv, 37 bytes) : CHECKSUM ERROR"},
        {"oversized header, then a good message",
         strOversized + strInv,
         0,
         {"inv"},
         0,
         "PROCESSMESSAGE: ERRORS IN HEADER block"},
        {"incomplete message waits whole", strIncomplete, 0, {}, strIncomplete.size(), nullptr},
        {"message, then an incomplete one",
         strPing + strIncomplete,
         0,
         {"ping"},
         strIncomplete.size(),
         nullptr},
        {"empty payload", Message("verack", ""), 0, {"verack"}, 0, nullptr},
        {"full send buffer pauses", strPing, 1000000, {}, strPing.size(), nullptr},
        {"send buffer one byte below the limit", strPing, 999999, {"ping"}, 0, nullptr},
        {"handler reads past its payload",
         Message("short", "ab") + strPing,
         0,
         {"short", "ping"},
         0,
         "caught, normally caused by a message being shorter than its stated length"},
        {"compact size too large in a payload",
         Message("huge", "\xff\xff\xff\xff\xff\xff\xff\xff\xff") + strPing,
         0,
         {"huge", "ping"},
         0,
         "ProcessMessages(huge, 9 bytes) : Exception 'ReadCompactSize() : size too large' caught"},
        {"handler refuses",
         Message("refuse", "") + strPing,
         0,
         {"refuse", "ping"},
         0,
         "ProcessMessage(refuse, 0 bytes) FAILED"},
    };
    for (const auto& test : vCases) {
        SCOPED_TRACE(test.pszName);
        vHandled.clear();
        // A fresh node for each row, so that bytes left over by one case do not become the start
        // of the next.
        CPeerNode node(INVALID_SOCKET, PeerAddress("8.8.4.4"), "", true);
        // Unread bytes in the send stream stand for a peer that does not read its replies. At
        // 1000000 the loop leaves the message where it is, at 999999 it handles it, so the limit
        // itself already pauses.
        node.vSend.write(std::string(test.nSendBytes, 's').data(), test.nSendBytes);
        Receive(node, test.strBuffer);
        std::string strLog = Process(node);
        EXPECT_EQ(Commands(), test.vCommands);
        EXPECT_EQ(node.vRecv.size(), test.nLeft);
        if (test.nLeft > 0) {
            EXPECT_EQ(node.vRecv.str(), test.strBuffer.substr(test.strBuffer.size() - test.nLeft));
        }
        // The framing lines are searched for in capitals, so rows without an expected line are not
        // tripped by log text that merely mentions ProcessMessages.
        if (test.pszLog != nullptr)
            EXPECT_NE(strLog.find(test.pszLog), std::string::npos) << strLog;
        else
            EXPECT_EQ(strLog.find("PROCESSMESSAGE"), std::string::npos) << strLog;
    }
}

TEST_F(CNetFramingTest, HandlerGetsExactlyItsPayload)
{
    CPeerNode node(INVALID_SOCKET, PeerAddress("8.8.4.4"), "", true);
    // Both messages lie in one buffer. If the handler were given the stream past its own message's
    // size, the first payload would contain the second message as well.
    Receive(node, Message("tx", "payload-one") + Message("block", "payload-two"));
    Process(node);
    ASSERT_EQ(vHandled.size(), 2u);
    EXPECT_EQ(vHandled[0].strPayload, "payload-one");
    EXPECT_EQ(vHandled[1].strPayload, "payload-two");
}

// A message that arrives in pieces, its start split between two receives, is handled once
// whole; the bytes in front of it are not lost on the way.
TEST_F(CNetFramingTest, MessageArrivingInPiecesIsHandledOnce)
{
    CPeerNode node(INVALID_SOCKET, PeerAddress("8.8.4.4"), "", true);
    const std::string strMsg = Message("block", Bytes(5000, '\x07'));
    // The buffer holds 42 bytes ending in half of the start sequence. No full start is found, and
    // the 24 bytes kept include those two, which is what lets the next piece complete the
    // sequence.
    Receive(node, Bytes(40, 'x') + strMsg.substr(0, 2));
    EXPECT_NE(Process(node).find("MESSAGESTART NOT FOUND"), std::string::npos);
    // The message is 5024 bytes long and two are already in. The other 5022 arrive as seven pieces
    // of 700 and a last one of 122, with a pass after each; the passes before the last must leave
    // the partial message alone.
    for (size_t nPos = 2; nPos < strMsg.size(); nPos += 700) {
        Receive(node, strMsg.substr(nPos, 700));
        Process(node);
    }
    ASSERT_EQ(Commands(), std::vector<std::string>{"block"});
    EXPECT_EQ(vHandled[0].strPayload, Bytes(5000, '\x07'));
    EXPECT_TRUE(node.vRecv.empty());
}

TEST_F(CNetFramingTest, OtherHandlerExceptionsAreReportedAndTheLoopGoesOn)
{
    CPeerNode node(INVALID_SOCKET, PeerAddress("8.8.4.4"), "", true);
    Receive(node, Message("boom", "") + Message("ping", ""));
    // The report of an unexpected exception may go to the standard error stream or to the log, so
    // both are captured and searched together. The FAILED line is looked for in the log alone.
    testing::internal::CaptureStderr();
    std::string strLog = Process(node);
    std::string strErr = testing::internal::GetCapturedStderr();
    EXPECT_NE((strLog + strErr).find("handler failed"), std::string::npos);
    EXPECT_NE(strLog.find("ProcessMessage(boom, 0 bytes) FAILED"), std::string::npos);
    EXPECT_EQ(Commands(), (std::vector<std::string>{"boom", "ping"}));
    // The report also set the process-wide warning text, which later tests of the same process read.
    LOCK(cs_strWarningText);
    strWarningText.clear();
}

// A handler that disconnects its peer empties the receive stream under the loop's feet.
TEST_F(CNetFramingTest, HandlerDisconnectingThePeerEndsTheLoop)
{
    // A real socket is needed: on a node without one, CloseAndDisconnect leaves the receive stream
    // as it is, and the case would not arise.
    SOCKET hSocket = CreateStreamSocket(AF_INET);
    ASSERT_NE(hSocket, INVALID_SOCKET);
    CPeerNode node(hSocket, PeerAddress("8.8.4.4"), "", true);
    Receive(node, Message("bye", "") + Message("ping", "") + Bytes(10, 'x'));
    Process(node);
    // The "ping" and the junk behind "bye" vanish while the loop is still running. It has to
    // notice that and stop instead of going on with positions in the old contents.
    EXPECT_EQ(Commands(), std::vector<std::string>{"bye"});
    EXPECT_TRUE(node.vRecv.empty());
    EXPECT_TRUE(node.fDisconnect);
}

// A stream that never runs empty is compacted between passes; what it holds must survive that.
TEST_F(CNetFramingTest, PartialMessagesSurviveCompaction)
{
    CPeerNode node(INVALID_SOCKET, PeerAddress("8.8.4.4"), "", true);
    std::string strTail;
    for (int i = 0; i < 300; i++) {
        // A message is 24 + 999 = 1023 bytes. A round delivers the 323 bytes missing from the
        // previous one and the first 700 of this one, so each pass ends with 700 bytes waiting and
        // the stream is not empty until the end. The zero-padded number makes every payload
        // different.
        std::string strMsg = Message("inv", FormatString("%0999d", i));
        Receive(node, strTail + strMsg.substr(0, 700));
        strTail = strMsg.substr(700);
        Process(node);
    }
    // The last tail completes message 299, the only one still open after the loop.
    Receive(node, strTail);
    Process(node);
    ASSERT_EQ(vHandled.size(), 300u);
    for (int i = 0; i < 300; i++)
        EXPECT_EQ(vHandled[i].strPayload, FormatString("%0999d", i));
    EXPECT_TRUE(node.vRecv.empty());
}

// ---------------------------------------------------------------------------------------------
// The socket handler on live sockets
// ---------------------------------------------------------------------------------------------

int CountOpenDescriptors()
{
    int nCount = 0;
    DIR* pDir = opendir("/proc/self/fd");
    if (pDir == nullptr) return -1;
    while (struct dirent* pEntry = readdir(pDir))
        if (pEntry->d_name[0] != '.') nCount++;
    closedir(pDir);
    return nCount - 1;  // the directory's own descriptor
}

// Runs the real socket handler against loopback clients. Everything happens on the test thread:
// nothing is accepted, read or sent unless a test calls SocketHandlerPass, usually through
// PumpUntil. That is why tests may hold node pointers between passes.
class CSocketHandlerTest : public testing::Test
{
protected:
    // The handler's lists belong to the process and must be empty for the next test. Clients are
    // closed and all nodes marked, one pass then moves them to vNodesDisconnected, and they are
    // deleted from there directly, as waiting for the handler would take 900 seconds.
    void TearDown() override
    {
        for (SOCKET h : vClients)
            close(h);
        vClients.clear();
        {
            LOCK(cs_vNodes);
            for (CPeerNode* pnode : vNodes)
                pnode->fDisconnect = true;
        }
        SocketHandlerPass(0);
        {
            LOCK(cs_vNodes);
            EXPECT_TRUE(vNodes.empty());
            for (CPeerNode* pnode : vNodesDisconnected)
                delete pnode;
            vNodesDisconnected.clear();
        }
        for (SOCKET& h : vhListenSocket)
            CloseSocket(h);
        vhListenSocket.clear();
        LOCK(cs_setBanned);
        setBanned.clear();
    }

    /** Listens on 127.0.0.1 at a port the system picks. */
    void Listen()
    {
        std::string strError;
        // Port 0 lets the system choose a free one, so parallel runs do not collide. The number is
        // then read back with getsockname for Connect to use.
        ASSERT_TRUE(BindListeningSocket(CService("127.0.0.1", 0), strError)) << strError;
        struct sockaddr_in sin;
        socklen_t nLen = sizeof(sin);
        ASSERT_EQ(getsockname(vhListenSocket.back(), reinterpret_cast<struct sockaddr*>(&sin), &nLen), 0);
        nPort = ntohs(sin.sin_port);
    }

    SOCKET Connect()
    {
        SOCKET h = socket(AF_INET, SOCK_STREAM, 0);
        struct sockaddr_in sin;
        std::memset(&sin, 0, sizeof(sin));
        sin.sin_family = AF_INET;
        sin.sin_port = htons(nPort);
        sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // A blocking connect on loopback returns once the kernel has queued the connection, before
        // the node accepts it. So a single thread can connect first and run the accepting pass
        // later.
        EXPECT_EQ(connect(h, reinterpret_cast<struct sockaddr*>(&sin), sizeof(sin)), 0);
        vClients.push_back(h);
        return h;
    }

    /** Runs passes until the one connected client has its node; that node (null if never). */
    static CPeerNode* WaitForOnlyNode()
    {
        // The pointer stays usable after the lock is released because nodes are removed in socket
        // passes, and those run on this same thread.
        if (!PumpUntil([] { return NodeCount() == 1; })) return nullptr;
        LOCK(cs_vNodes);
        return vNodes[0];
    }

    static size_t NodeCount()
    {
        LOCK(cs_vNodes);
        return vNodes.size();
    }

    /** Runs socket passes until fnDone holds; false if it never did within about 10 s. */
    static bool PumpUntil(const std::function<bool()>& fnDone, int nMaxPasses = 1000)
    {
        // The condition is tested before each pass, so one that already holds costs no pass, and
        // once more after the last. 1000 passes of up to 10 ms give the 10 seconds. A condition
        // that is always false simply runs nMaxPasses passes.
        for (int i = 0; i < nMaxPasses; i++) {
            if (fnDone()) return true;
            SocketHandlerPass(10);
        }
        return fnDone();
    }

    /** Reads what has arrived on a client within nTimeoutMs ("" when nothing did). */
    static std::string ReadClient(SOCKET h, int nTimeoutMs)
    {
        struct pollfd pfd = {h, POLLIN, 0};
        if (poll(&pfd, 1, nTimeoutMs) <= 0) return "";
        char buf[4096];
        // One read of at most 4096 bytes, so a message can come back in parts and callers have to
        // append. The end of the stream and errors also give "", which makes this unfit for
        // detecting a close; ClosedByNode does that.
        ssize_t n = recv(h, buf, sizeof(buf), MSG_DONTWAIT);
        return n > 0 ? std::string(buf, static_cast<size_t>(n)) : "";
    }
    /** True when the other side closed the connection within nTimeoutMs. */
    static bool ClosedByNode(SOCKET h, int nTimeoutMs)
    {
        struct pollfd pfd = {h, POLLIN, 0};
        if (poll(&pfd, 1, nTimeoutMs) <= 0) return false;
        char buf[4096];
        ssize_t n;
        // Data sent before the close is delivered first, so it has to be drained before the end
        // shows. The end is either an orderly 0 or a reset, which the kernel sends when a socket
        // is closed with unread data. An open but idle connection ends the loop with another error
        // and gives false.
        while ((n = recv(h, buf, sizeof(buf), MSG_DONTWAIT)) > 0) {
        }
        return n == 0 || (n < 0 && errno == ECONNRESET);
    }

    // Restores the options when the fixture is destroyed, which is after TearDown, so the last
    // pass there still runs under the test's settings.
    COptionGuard options;
    std::vector<SOCKET> vClients;
    unsigned short nPort = 0;
};

// Far more peers than one select set could hold, on descriptor numbers above its size: each is
// read and written in the same few passes.
TEST_F(CSocketHandlerTest, ManyPeersOnHighDescriptorsAreAllServed)
{
    options.Set("-maxconnections", "200");
    Listen();
    std::vector<int> vFillers;
    while (vFillers.empty() || vFillers.back() < 1100) {
        // dup returns the lowest free number, so repeating it until 1100 leaves no gap below. Each
        // socket opened from here on then gets a number above 1024, the usual size of a select
        // set.
        int fd = dup(0);
        ASSERT_GE(fd, 0);
        vFillers.push_back(fd);
    }
    const int nPeers = 70;
    for (int i = 0; i < nPeers; i++)
        Connect();
    ASSERT_TRUE(PumpUntil([] { return NodeCount() == nPeers; }));
    {
        LOCK(cs_vNodes);
        EXPECT_GT(vNodes.back()->hSocket, 1024);
    }

    for (int i = 0; i < nPeers; i++) {
        std::string strMsg = Message("ping", FormatString("%08d", i));
        ASSERT_EQ(send(vClients[i], strMsg.data(), strMsg.size(), 0), static_cast<ssize_t>(strMsg.size()));
    }
    // 24 bytes of header and 8 of payload make 32: wait until every node holds its whole message.
    ASSERT_TRUE(PumpUntil([] {
        LOCK(cs_vNodes);
        for (CPeerNode* pnode : vNodes)
            if (pnode->vRecv.size() < 32) return false;
        return true;
    }));
    {
        LOCK(cs_vNodes);
        // Nodes need not be in the order of vClients, so the index sent is not compared per
        // client. It is different for each node, and the test looks at the set of answers instead.
        for (size_t i = 0; i < vNodes.size(); i++)
            vNodes[i]->SendMessage("pong", uint64_t(i));
    }
    std::vector<std::string> vReceived(nPeers);
    ASSERT_TRUE(PumpUntil([&] {
        // The sends happen inside the passes, so reading alternates with them. A client is polled
        // without waiting and its parts are added up until it has 32 bytes.
        for (int i = 0; i < nPeers; i++)
            if (vReceived[i].size() < 32) vReceived[i] += ReadClient(vClients[i], 0);
        for (const std::string& str : vReceived)
            if (str.size() < 32) return false;
        return true;
    }));
    std::set<std::string> setPayloads;
    for (const std::string& str : vReceived) {
        EXPECT_EQ(str.substr(4, 4), "pong");
        setPayloads.insert(str.substr(24));
    }
    // As many different payloads as peers means that every node's message arrived and none was
    // delivered to two clients.
    EXPECT_EQ(setPayloads.size(), static_cast<size_t>(nPeers));
    for (int fd : vFillers)
        close(fd);
}

TEST_F(CSocketHandlerTest, SendToClosedPeerRaisesNoSignal)
{
    struct sigaction actDefault, actOld;
    std::memset(&actDefault, 0, sizeof(actDefault));
    // The default action for SIGPIPE ends the process. It is restored here in case something had
    // set it to be ignored, since the test would then pass whether or not the handler suppresses
    // the signal.
    actDefault.sa_handler = SIG_DFL;
    sigaction(SIGPIPE, &actDefault, &actOld);

    Listen();
    SOCKET hClient = Connect();
    CPeerNode* pnode = WaitForOnlyNode();
    ASSERT_NE(pnode, nullptr);
    close(hClient);
    // The descriptor is closed already. Left in the list, TearDown would close its number a second
    // time, and by then it could belong to something else.
    vClients.clear();

    // Hold the receive lock elsewhere so the handler cannot see the end of stream first: the
    // sends must hit the closed connection.
    std::promise<void> promiseHeld, promiseDone;
    std::thread holder([&] {
        LOCK(pnode->cs_vRecv);
        promiseHeld.set_value();
        promiseDone.get_future().wait();
    });
    // The passes may start only once the other thread really holds the lock, or the handler could
    // still read the end of the stream.
    promiseHeld.get_future().wait();
    CLogCapture capture;
    bool fDisconnected = PumpUntil([&] {
        if (pnode->fDisconnect) return true;
        // The first writes after the close can still succeed, because the kernel learns of it from
        // the peer's reply. So data is added before each pass until a send fails and the node is
        // marked.
        pnode->SendMessage("block", Bytes(100000, 'b'));
        return false;
    });
    std::string strLog = capture.Finish();
    // The holder has to be let go before it is joined, and joined before TearDown deletes the node
    // whose lock it uses.
    promiseDone.set_value();
    holder.join();
    sigaction(SIGPIPE, &actOld, nullptr);

    EXPECT_TRUE(fDisconnected);
    // A broken pipe is exactly the error that would have raised the signal.
    EXPECT_NE(strLog.find(FormatString("socket send error %d", EPIPE)), std::string::npos) << strLog;
}

TEST_F(CSocketHandlerTest, InboundLimitClosesSurplusAndNothingLeaks)
{
    WriteDebugLog("counting descriptors\n");  // the log file opens on first use
    const int nDescriptorsBefore = CountOpenDescriptors();
    options.Set("-maxconnections", "10");  // leaves 2 inbound places
    Listen();
    for (int i = 0; i < 5; i++)
        Connect();
    // The condition never holds, so this is just fifty passes: time enough for all five
    // connections to be accepted or turned away.
    PumpUntil([] { return false; }, 50);
    EXPECT_EQ(NodeCount(), 2u);
    // The three surplus connections were closed at once, so their clients see the end.
    for (int i = 2; i < 5; i++)
        EXPECT_TRUE(ClosedByNode(vClients[i], 1000)) << i;

    for (SOCKET h : vClients)
        close(h);
    vClients.clear();
    CLogCapture capture;
    ASSERT_TRUE(PumpUntil([] { return NodeCount() == 0; }));
    EXPECT_NE(capture.Finish().find("socket closed"), std::string::npos);
    // The first count was taken before Listen, so the listening socket must be closed as well
    // before the two can match. The two node objects may still linger at this point, but they hold
    // no descriptor any more.
    for (SOCKET& h : vhListenSocket)
        CloseSocket(h);
    vhListenSocket.clear();
    EXPECT_EQ(CountOpenDescriptors(), nDescriptorsBefore);
}

TEST_F(CSocketHandlerTest, BannedAddressIsDropped)
{
    Listen();
    {
        LOCK(cs_setBanned);
        setBanned[CNetAddr("127.0.0.1")] = GetUnixTime() + 1000;
    }
    CLogCapture capture;
    SOCKET h = Connect();
    PumpUntil([] { return false; }, 20);
    // The connection is accepted and logged before the ban makes the handler close it, so the line
    // shows that the client was turned away and not merely left waiting.
    EXPECT_NE(capture.Finish().find("connection from 127.0.0.1:"), std::string::npos);
    EXPECT_EQ(NodeCount(), 0u);
    EXPECT_TRUE(ClosedByNode(h, 1000));

    {
        LOCK(cs_setBanned);
        // An end equal to the current time is already over. The entry stays in the list, which
        // shows that the time in it counts and not its mere presence.
        setBanned[CNetAddr("127.0.0.1")] = GetUnixTime();
    }
    Connect();
    EXPECT_TRUE(PumpUntil([] { return NodeCount() == 1; }));
}

TEST_F(CSocketHandlerTest, FloodControlAtTheReceiveLimit)
{
    options.Set("-maxreceivebuffer", "1");  // 1000 bytes
    Listen();
    SOCKET hClient = Connect();
    ASSERT_TRUE(PumpUntil([] { return NodeCount() == 1; }));
    CPeerNode* pnode = vNodes[0];
    // Placed in the stream directly, which brings it to exactly 1000 bytes without depending on
    // how the network cuts up the data.
    pnode->vRecv.write(Bytes(1000, 'x').data(), 1000);

    // Exactly at the limit the stream is still read.
    ASSERT_EQ(send(hClient, "0123456789", 10, 0), 10);
    ASSERT_TRUE(PumpUntil([&] { return pnode->vRecv.size() == 1010; }));
    EXPECT_FALSE(pnode->fDisconnect);

    CLogCapture capture;
    // The size is compared with the limit before reading. At 1000 the ten bytes were still taken;
    // now 1010 is above it, so the node is dropped and the logged size does not include this byte.
    ASSERT_EQ(send(hClient, "z", 1, 0), 1);
    ASSERT_TRUE(PumpUntil([] { return NodeCount() == 0; }));
    EXPECT_NE(capture.Finish().find("socket recv flood control disconnect (1010 bytes)"), std::string::npos);
    EXPECT_TRUE(ClosedByNode(hClient, 1000));
}

TEST_F(CSocketHandlerTest, SilentPeersAreDroppedAfterSixtySeconds)
{
    CMockTimeGuard time(3000000);
    Listen();
    // An inbound peer that never says anything.
    Connect();
    ASSERT_TRUE(PumpUntil([] { return NodeCount() == 1; }));
    // An outbound node: its "version" goes out, nothing comes back.
    SOCKET hServer = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in sin;
    std::memset(&sin, 0, sizeof(sin));
    sin.sin_family = AF_INET;
    sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(hServer, reinterpret_cast<struct sockaddr*>(&sin), sizeof(sin)), 0);
    ASSERT_EQ(listen(hServer, 1), 0);
    socklen_t nLen = sizeof(sin);
    getsockname(hServer, reinterpret_cast<struct sockaddr*>(&sin), &nLen);
    SOCKET hOut = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_EQ(connect(hOut, reinterpret_cast<struct sockaddr*>(&sin), sizeof(sin)), 0);
    SetSocketNonBlocking(hOut, true);
    CPeerNode* pnodeOut =
        new CPeerNode(hOut, CPeerAddress(CService("127.0.0.1", ntohs(sin.sin_port))), "", false);
    pnodeOut->fNetworkNode = true;
    {
        LOCK(cs_vNodes);
        // The reference that belongs to the list. The handler gives it up when it takes the node
        // out, so whoever adds a node to vNodes has to take it first.
        pnodeOut->AddRef();
        vNodes.push_back(pnodeOut);
    }
    // The "version" must have gone out before the clock moves, since the expected log line for
    // this node depends on its send time being set.
    ASSERT_TRUE(PumpUntil([&] { return pnodeOut->nLastSend != 0; }));

    // Sixty seconds exactly is still allowed, so three passes leave both nodes in place. One
    // second more drops them.
    time.Set(3000060);
    PumpUntil([] { return false; }, 3);
    EXPECT_EQ(NodeCount(), 2u);

    CLogCapture capture;
    time.Set(3000061);
    ASSERT_TRUE(PumpUntil([] { return NodeCount() == 0; }));
    std::string strLog = capture.Finish();
    // The two numbers say whether anything was ever received and sent: "0 0" is the inbound peer,
    // "0 1" the outbound one, whose "version" was sent.
    EXPECT_NE(strLog.find("socket no message in first 60 seconds, 0 0"), std::string::npos) << strLog;
    EXPECT_NE(strLog.find("socket no message in first 60 seconds, 0 1"), std::string::npos) << strLog;
    close(hServer);
}

TEST_F(CSocketHandlerTest, QuietEstablishedPeerTimesOut)
{
    CMockTimeGuard time(4000000);
    Listen();
    SOCKET hClient = Connect();
    ASSERT_TRUE(PumpUntil([] { return NodeCount() == 1; }));
    CPeerNode* pnode = vNodes[0];
    // Set by hand, as no message handler runs here. Otherwise the 60-second rule for peers without
    // a "version" would drop the node long before the inactivity limit.
    pnode->fHandshakeDone = true;
    ASSERT_EQ(send(hClient, "x", 1, 0), 1);
    pnode->SendMessage("verack");
    // Both times must be set to 4000000 first, because the 5400 seconds (90 minutes) are counted
    // from them. At 5400 the peer stays, at 5401 it goes.
    ASSERT_TRUE(PumpUntil([&] { return pnode->nLastRecv != 0 && pnode->nLastSend != 0; }));

    time.Set(4000000 + 5400);
    PumpUntil([] { return false; }, 3);
    EXPECT_EQ(NodeCount(), 1u);
    CLogCapture capture;
    time.Set(4000000 + 5401);
    ASSERT_TRUE(PumpUntil([] { return NodeCount() == 0; }));
    EXPECT_NE(capture.Finish().find("socket inactivity timeout"), std::string::npos);
}

// Bytes now and then keep the receive and send times fresh, but a peer that has not completed its
// "version" 60 seconds after connecting is dropped all the same; one that has stays.
TEST_F(CSocketHandlerTest, PeerWithoutVersionIsDroppedAfterSixtySecondsWhateverItSends)
{
    CMockTimeGuard time(6000000);
    Listen();
    SOCKET hJunk = Connect();
    SOCKET hDone = Connect();
    ASSERT_TRUE(PumpUntil([] { return NodeCount() == 2; }));
    // The client's own local port is the port the node sees as its peer's. Looking the node up by
    // it avoids relying on the order in which the two connections were accepted.
    struct sockaddr_in sin;
    socklen_t nLen = sizeof(sin);
    ASSERT_EQ(getsockname(hDone, reinterpret_cast<struct sockaddr*>(&sin), &nLen), 0);
    CPeerNode* pnodeDone = FindPeerNode(CService("127.0.0.1", ntohs(sin.sin_port)));
    ASSERT_NE(pnodeDone, nullptr);
    pnodeDone->fHandshakeDone = true;

    CLogCapture capture;
    // Both peers are equally active at each of these times and differ only in fHandshakeDone, so
    // the missing "version" alone can explain why one is dropped. 60 is still within the limit, 61
    // is not.
    for (int64_t nSeconds : {0, 30, 60, 61}) {
        time.Set(6000000 + nSeconds);
        int64_t nNow = GetUnixTime();
        ASSERT_EQ(send(hJunk, "x", 1, 0), 1);
        ASSERT_EQ(send(hDone, "x", 1, 0), 1);
        {
            LOCK(cs_vNodes);
            for (CPeerNode* pnode : vNodes)
                pnode->SendMessage("verack");
        }
        // Waits until the nodes have received and sent at the current mock time, which rules out
        // the inactivity time-out. A node dropped in the meantime has left the list, so the wait
        // ends all the same.
        PumpUntil([&] {
            LOCK(cs_vNodes);
            for (CPeerNode* pnode : vNodes)
                if (pnode->nLastRecv != nNow || pnode->nLastSend != nNow) return false;
            return true;
        });
        // The pass after the time-outs were applied removes what they marked.
        SocketHandlerPass(0);
        SocketHandlerPass(0);
        EXPECT_EQ(NodeCount(), nSeconds <= 60 ? 2u : 1u) << nSeconds;
    }
    {
        LOCK(cs_vNodes);
        ASSERT_EQ(vNodes.size(), 1u);
        EXPECT_EQ(vNodes[0], pnodeDone);
    }
    EXPECT_NE(capture.Finish().find("socket no version in first 60 seconds\n"), std::string::npos);
    EXPECT_TRUE(ClosedByNode(hJunk, 1000));
}

// A node taken out of the list lingers while referenced and for 900 seconds, and is deleted in
// the first pass after that.
TEST_F(CSocketHandlerTest, DisconnectedNodeIsDeletedOnlyWhenUnused)
{
    CMockTimeGuard time(5000000);
    CPeerNode* pnode = new CPeerNode(INVALID_SOCKET, PeerAddress("8.8.4.4"), "", true);
    {
        LOCK(cs_vNodes);
        pnode->AddRef();  // the list's reference
        pnode->AddRef();  // a message thread at work
        vNodes.push_back(pnode);
    }
    // The pass that follows takes the node out of vNodes, gives up the list's reference and keeps
    // the node in vNodesDisconnected until 5000900. The second reference would hold it beyond
    // that.
    pnode->fDisconnect = true;
    SocketHandlerPass(0);
    EXPECT_EQ(NodeCount(), 0u);
    ASSERT_EQ(vNodesDisconnected.size(), 1u);
    {
        LOCK(cs_vNodes);
        // The plain count is now 0, so from here on the release time alone keeps the node.
        pnode->Release();
    }
    time.Set(5000000 + 899);
    SocketHandlerPass(0);
    EXPECT_EQ(vNodesDisconnected.size(), 1u);
    {
        // Busy locks hold the deletion off too.
        std::promise<void> promiseHeld, promiseDone;
        // The lock has to be held by another thread: it is recursive, and the handler on this
        // thread would be let in.
        std::thread holder([&] {
            LOCK(pnode->cs_inventory);
            promiseHeld.set_value();
            promiseDone.get_future().wait();
        });
        promiseHeld.get_future().wait();
        // Now both the count and the release time would allow the deletion, and the busy lock is
        // the one thing left to prevent it.
        time.Set(5000000 + 900);
        SocketHandlerPass(0);
        EXPECT_EQ(vNodesDisconnected.size(), 1u);
        promiseDone.set_value();
        holder.join();
    }
    // The first pass with no reference, no time left and no lock held deletes the node. The
    // pointer must not be used after this.
    SocketHandlerPass(0);
    EXPECT_TRUE(vNodesDisconnected.empty());
}

// While it lingers, a disconnected node keeps nothing of its connection: what a peer made it hold
// would otherwise add up over every connection of the last 15 minutes. A thread still working on
// it keeps it whole until it is done.
TEST_F(CSocketHandlerTest, DisconnectedNodeGivesBackWhatItHeld)
{
    CMockTimeGuard time(5000000);
    CPeerNode* pnode = new CPeerNode(INVALID_SOCKET, PeerAddress("8.8.4.4"), "", true);
    // Covers both streams and every inventory, request and address container filled below, so a
    // single one that is not given back makes the check fail.
    auto fEmpty = [pnode] {
        return pnode->vRecv.empty() && pnode->vSend.empty() && pnode->setInventoryKnown.empty() &&
               pnode->vInventoryToSend.empty() && pnode->mapAskFor.empty() && pnode->vAddrToSend.empty() &&
               pnode->setAddrKnown.empty() && pnode->setKnown.empty();
    };
    {
        LOCK(cs_vNodes);
        pnode->AddRef();  // the list's reference
        pnode->AddRef();  // a message thread at work
        vNodes.push_back(pnode);
    }
    pnode->vSend << std::vector<unsigned char>(100000, 7);
    for (int i = 0; i < 1000; i++) {
        uint256 hash(static_cast<uint64_t>(i + 1));
        pnode->setInventoryKnown.insert(CInv(INV_TX, hash));
        pnode->vInventoryToSend.push_back(CInv(INV_TX, hash));
        pnode->mapAskFor.insert(std::make_pair(int64_t(i), CInv(INV_TX, hash)));
        pnode->setKnown.insert(hash);
    }
    pnode->vAddrToSend.push_back(PeerAddress("1.2.3.4"));
    pnode->setAddrKnown.insert(PeerAddress("1.2.3.4"));

    pnode->fDisconnect = true;
    // Removes the node from the list while the second reference is still held. The thread behind
    // such a reference may be walking these containers, so they have to stay as they are.
    SocketHandlerPass(0);
    ASSERT_EQ(vNodesDisconnected.size(), 1u);
    EXPECT_FALSE(pnode->mapAskFor.empty()) << "freed under a thread that still works on the node";
    EXPECT_FALSE(pnode->vSend.empty());
    {
        LOCK(cs_vNodes);
        pnode->Release();
    }
    {
        // A busy lock holds it off for that pass.
        std::promise<void> promiseHeld, promiseDone;
        std::thread holder([&] {
            LOCK(pnode->cs_vSend);
            promiseHeld.set_value();
            promiseDone.get_future().wait();
        });
        promiseHeld.get_future().wait();
        // The handler tries the lock and moves on. If it waited for it, this pass would never
        // return, since the holder is released only afterwards.
        SocketHandlerPass(0);
        EXPECT_FALSE(pnode->vSend.empty());
        promiseDone.set_value();
        holder.join();
    }
    // No reference and no busy lock any more, so the contents go, although the 900 seconds have
    // not passed and the node itself remains.
    SocketHandlerPass(0);
    ASSERT_EQ(vNodesDisconnected.size(), 1u) << "still lingering";
    EXPECT_TRUE(fEmpty());
    // Still a valid node for a thread that holds a pointer to it.
    {
        LOCK(pnode->cs_inventory);
        // The set was emptied, not destroyed: an insert still works and reports the entry as new.
        EXPECT_TRUE(pnode->setInventoryKnown.insert(CInv(INV_TX, uint256(uint64_t(5)))).second);
    }
    time.Set(5000000 + 900);
    SocketHandlerPass(0);
    EXPECT_TRUE(vNodesDisconnected.empty());
}

TEST_F(CSocketHandlerTest, ConnectionCountIsAnnouncedOnChange)
{
    std::vector<int> vCounts;
    // The connection ends with this scope, before vCounts is gone. The slot refers to that local
    // vector and must not be called later.
    boost::signals2::scoped_connection conn =
        uiSignalHub.NotifyConnectionCountChanged.connect([&](int nCount) { vCounts.push_back(nCount); });
    // The list is as empty as after the previous pass, so there is nothing to announce.
    SocketHandlerPass(0);
    EXPECT_TRUE(vCounts.empty());
    CPeerNode* pnode = new CPeerNode(INVALID_SOCKET, PeerAddress("8.8.4.4"), "", true);
    {
        LOCK(cs_vNodes);
        pnode->AddRef();
        vNodes.push_back(pnode);
    }
    // The first pass announces 1, the second finds the same number and stays silent. After the
    // disconnect 0 follows, which gives exactly two entries.
    SocketHandlerPass(0);
    SocketHandlerPass(0);
    pnode->fDisconnect = true;
    SocketHandlerPass(0);
    EXPECT_EQ(vCounts, (std::vector<int>{1, 0}));
}

// A message finished on another thread ends the socket thread's wait at once, and arrived bytes
// end the message thread's: neither waits out its time-out. A broken wake shows as a pass that
// ran its whole 20 seconds and reports no progress.
TEST_F(CSocketHandlerTest, WakesEndTheWaitsEarly)
{
    Listen();
    SOCKET hClient = Connect();
    CPeerNode* pnode = WaitForOnlyNode();
    ASSERT_NE(pnode, nullptr);
    int nNoDelay = 0;
    socklen_t nLen = sizeof(nNoDelay);
    // Accepted sockets must have the delay for small packets turned off, or a short message could
    // sit in the kernel although the wake came in time.
    ASSERT_EQ(getsockopt(pnode->hSocket, IPPROTO_TCP, TCP_NODELAY, &nNoDelay, &nLen), 0);
    EXPECT_NE(nNoDelay, 0);

    bool fProgress = true;
    // The first pass uses up whatever the connection left to do, and the second must then report
    // no progress. Without this quiet start the progress seen later could come from old work.
    SocketHandlerPass(0, &fProgress);
    SocketHandlerPass(0, &fProgress);
    EXPECT_FALSE(fProgress);
    // A wake is remembered until a wait takes it. The first call clears one left over from the
    // connection, so the second shows that none is pending.
    WaitForMessageWork(0);
    EXPECT_FALSE(WaitForMessageWork(0));

    std::promise<void> started;
    std::thread builder([&] {
        started.get_future().wait();
        // Gives the test thread time to enter its wait, so that the message is finished while the
        // socket thread sleeps.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        pnode->SendMessage("pong", uint64_t(7));
    });
    started.set_value();
    SocketHandlerPass(20000, &fProgress);
    builder.join();
    EXPECT_TRUE(fProgress);
    std::string strReceived;
    ASSERT_TRUE(PumpUntil([&] {
        strReceived += ReadClient(hClient, 0);
        return strReceived.size() >= 8;
    }));
    EXPECT_EQ(strReceived.substr(4, 4), "pong");

    std::string strMsg = Message("ping", "12345678");
    ASSERT_EQ(send(hClient, strMsg.data(), strMsg.size(), 0), static_cast<ssize_t>(strMsg.size()));
    ASSERT_TRUE(PumpUntil([&] {
        TRY_LOCK(pnode->cs_vRecv, lockRecv);
        return lockRecv && pnode->vRecv.size() == strMsg.size();
    }));
    // The bytes came in during the passes above, when nobody was waiting. The wake was kept, so
    // this returns at once, and it is used up by doing so, as the next call shows.
    EXPECT_TRUE(WaitForMessageWork(20000));
    EXPECT_FALSE(WaitForMessageWork(0));

    std::thread waker([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        WakeMessageHandler();
    });
    // Nothing is pending, so this really waits until the other thread's explicit wake ends it
    // after about 20 ms.
    EXPECT_TRUE(WaitForMessageWork(20000));
    waker.join();
}

// A start without "-bind" listens on the any-address of each family at one port.
TEST_F(CSocketHandlerTest, AnIPv6OnlySocketLeavesItsPortToIPv4)
{
    struct in6_addr ip6Any = IN6ADDR_ANY_INIT;
    std::string strError;
    if (!BindListeningSocket(CService(ip6Any, 0), strError, true)) {
        GTEST_SKIP() << "no IPv6 here: " << strError;
    }
    struct sockaddr_in6 sin6;
    socklen_t nLen = sizeof(sin6);
    ASSERT_EQ(getsockname(vhListenSocket.back(), reinterpret_cast<struct sockaddr*>(&sin6), &nLen), 0);
    struct in_addr ip4Any;
    ip4Any.s_addr = INADDR_ANY;
    // If the IPv6 socket also took IPv4 connections, it would occupy this port for both families
    // and the second bind would fail as in use.
    EXPECT_TRUE(BindListeningSocket(CService(ip4Any, ntohs(sin6.sin6_port)), strError)) << strError;
    EXPECT_EQ(vhListenSocket.size(), 2u);
}

TEST_F(CSocketHandlerTest, BindingAnAddressInUseFails)
{
    Listen();
    std::string strError;
    EXPECT_FALSE(BindListeningSocket(CService("127.0.0.1", nPort), strError));
    EXPECT_NE(strError.find("probably already running"), std::string::npos) << strError;
    // The failed attempt adds nothing to the list, so the first socket goes on listening and
    // TearDown has just that one to close.
    EXPECT_EQ(vhListenSocket.size(), 1u);
}

}  // namespace
