/*
 * Pins down the wire and disk forms of message headers, inventory entries and peer addresses.
 * Objects are built, serialized through a CDataStream and compared with fixed hex strings, so a
 * change of layout shows up even if writing and reading still agree with each other. Headers and
 * addresses are also read back. Other tests cover which headers and inventory types are accepted,
 * the order of inventory entries, and default values. The expected message start is that of the
 * network selected when the tests begin.
 */
#include "net/protocol.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <stdexcept>
#include <string>

#include "chain/main.h"
#include "test_util.h"
#include "util/serialize.h"
#include "util/textformat.h"

namespace {

// The type and version travel with the stream, and an object may choose its layout by them, as
// CPeerAddress does below.
template <typename T>
std::string HexOf(const T& obj, int nType, int nVersion)
{
    CDataStream ss(nType, nVersion);
    ss << obj;
    return BytesToHex(ss.ToBytes());
}

// The text has its most significant digit first and may be short: "01" gives the number 1, whose
// first stored byte is 01.
uint256 HashFromHex(const char* psz)
{
    uint256 hash;
    hash.AssignHex(psz);
    return hash;
}

// Copies raw bytes over the command after construction, because a C string passed to the
// constructor could not carry bytes beyond a NUL. The parameter type admits arrays of exactly 12
// bytes, the size of the field.
CMessageHeader HeaderWithCommand(const unsigned char (&pch)[12], unsigned int nSize = 0)
{
    CMessageHeader hdr("", nSize);
    std::memcpy(hdr.pchCommand, pch, 12);
    return hdr;
}

}  // namespace

TEST(ProtocolTest, HeaderGoldenBytesAndEmptyPayloadChecksum)
{
    // The size 100 appears as 64000000 below, least significant byte first.
    CMessageHeader hdr("version", 100);
    hdr.nChecksum = CMessageHeader::PayloadChecksum(nullptr, nullptr);
    // The double SHA-256 of no bytes begins 5d f6 e0 e2.
    EXPECT_EQ(hdr.nChecksum, 0xe2e0f65du);
    EXPECT_EQ(HexOf(hdr, SERTYPE_NETWORK, WIRE_PROTOCOL_VERSION),
              "fdc1a5db"                  // message start
              "76657273696f6e0000000000"  // "version", NUL-padded
              "64000000"                  // payload size
              "5df6e0e2");                // checksum
    // The start takes 4 bytes and the command 12, which puts the size at 16 and the checksum at
    // 20; with 4 bytes each, the header ends at 24.
    EXPECT_EQ(CMessageHeader::HEADER_SIZE, 24);
    EXPECT_EQ(CMessageHeader::MESSAGE_SIZE_OFFSET, 16);
    EXPECT_EQ(CMessageHeader::CHECKSUM_OFFSET, 20);
    EXPECT_EQ(MAX_SIZE, 33554432u);

    CDataStream ss(SERTYPE_NETWORK, WIRE_PROTOCOL_VERSION);
    ss << hdr;
    CMessageHeader hdrBack;
    ss >> hdrBack;
    EXPECT_EQ(hdrBack.GetCommand(), "version");
    EXPECT_EQ(hdrBack.nMessageSize, 100u);
    EXPECT_EQ(hdrBack.nChecksum, 0xe2e0f65du);
    // Valid although the size says 100 and the checksum is that of no bytes: IsValid judges the
    // header without its payload.
    EXPECT_TRUE(hdrBack.IsValid());
}

TEST(ProtocolTest, HeaderConstructionAndCommandText)
{
    CMessageHeader hdrDefault;
    EXPECT_EQ(std::memcmp(hdrDefault.pchMessageStartHeader, pchMessageStart, 4), 0);
    // A zero byte followed by a nonzero one is a malformed command, and the size is above MAX_SIZE
    // too, so a header that was never filled in cannot pass as valid.
    EXPECT_EQ(hdrDefault.pchCommand[0], 0);
    EXPECT_EQ(hdrDefault.pchCommand[1], 1);
    EXPECT_EQ(hdrDefault.nMessageSize, 0xffffffffu);
    EXPECT_EQ(hdrDefault.nChecksum, 0u);
    EXPECT_FALSE(hdrDefault.IsValid());

    // Cut at 12 characters, with no terminating NUL.
    CMessageHeader hdrLong("abcdefghijklmnop", 0);
    EXPECT_EQ(hdrLong.GetCommand(), "abcdefghijkl");
    EXPECT_TRUE(hdrLong.IsValid());
    EXPECT_EQ(CMessageHeader("tx", 7).GetCommand(), "tx");
}

TEST(ProtocolTest, HeaderValidity)
{
    // Shorter initializers are filled up with zero bytes, which serve as the padding. Accepted
    // characters run from 32 (' ') to 126 ('~'), so 31, 127 and 0xff lie outside. A command may
    // use all 12 bytes without a NUL, but after the first NUL only zeros may follow.
    const struct
    {
        unsigned char pchCommand[12];
        bool fValid;
    } vCases[] = {
        {{'p', 'i', 'n', 'g'}, true},
        {{'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j', 'k', 'l'}, true},
        {{' ', '~'}, true},
        {{'p', 'i', 0, 'g'}, false},                    // a byte after the first NUL
        {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, false},  // the same at the far end
        {{'a', 127}, false},
        {{'a', 31}, false},
        {{'a', 0xff}, false},
    };
    for (const auto& c : vCases)
        EXPECT_EQ(HeaderWithCommand(c.pchCommand).IsValid(), c.fValid)
            << BytesToHex(c.pchCommand, c.pchCommand + 12);

    const unsigned char pchPing[12] = {'p', 'i', 'n', 'g'};
    // Exactly MAX_SIZE is still accepted; one byte more is refused and logged.
    EXPECT_TRUE(HeaderWithCommand(pchPing, 33554432).IsValid());
    {
        CLogCapture capture;
        EXPECT_FALSE(HeaderWithCommand(pchPing, 33554433).IsValid());
        EXPECT_NE(capture.Finish().find(
                      "CMessageHeader::IsValid() : (ping, 33554433 bytes) nMessageSize > MAX_SIZE\n"),
                  std::string::npos);
    }

    // Everything but the message start is in order, so that alone causes the refusal.
    CMessageHeader hdrOtherNet("ping", 0);
    std::memcpy(hdrOtherNet.pchMessageStartHeader, pchMessageStartTestNet, 4);
    EXPECT_FALSE(hdrOtherNet.IsValid());
}

TEST(ProtocolTest, InventoryGoldenBytesAndTexts)
{
    uint256 hash = HashFromHex("00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff");
    CInv inv(INV_BLOCK, hash);
    // Type, then the hash as uint256 stores it (least significant byte first).
    EXPECT_EQ(HexOf(inv, SERTYPE_NETWORK, WIRE_PROTOCOL_VERSION),
              "02000000"
              "ffeeddccbbaa99887766554433221100ffeeddccbbaa99887766554433221100");
    // 4 bytes of type and 32 of hash.
    EXPECT_EQ(GetSerializedSize(inv, SERTYPE_NETWORK, WIRE_PROTOCOL_VERSION), 36u);

    // The text shows the first 20 hex digits of the hash, most significant first, so in the
    // reverse of the stored byte order.
    EXPECT_EQ(inv.ToString(), "block 00112233445566778899");
    EXPECT_EQ(CInv(INV_TX, hash).ToString(), "tx 00112233445566778899");
    EXPECT_EQ(CInv("tx", hash).type, INV_TX);
    EXPECT_EQ(CInv("block", hash).type, INV_BLOCK);
    EXPECT_EQ(CInv().type, 0);
    EXPECT_EQ(CInv().hash, uint256());

    // Values outside the known types, one of them negative. 0 is also the type of a default CInv,
    // which therefore cannot be turned into text.
    for (int nType : {0, 3, -1}) {
        CInv invUnknown(nType, hash);
        EXPECT_FALSE(invUnknown.HasKnownType());
        // Caught by hand because the message is checked as well, which EXPECT_THROW does not do.
        try {
            invUnknown.GetCommand();
            ADD_FAILURE() << "no throw for type " << nType;
        } catch (const std::out_of_range& e) {
            EXPECT_EQ(std::string(e.what()),
                      FormatString("CInv::GetCommand() : type=%d unknown type", nType));
        }
        EXPECT_THROW(invUnknown.ToString(), std::out_of_range);
    }
    EXPECT_TRUE(CInv(INV_TX, hash).HasKnownType());
    try {
        // Type names are case-sensitive: "tx" is accepted above.
        CInv invBad("Tx", hash);
        ADD_FAILURE() << "no throw";
    } catch (const std::out_of_range& e) {
        EXPECT_EQ(std::string(e.what()), "CInv::CInv(string, uint256) : unknown type 'Tx'");
    }

    CLogCapture capture;
    inv.Print();
    EXPECT_NE(capture.Finish().find("CInv(block 00112233445566778899)\n"), std::string::npos);
}

// Entries sort by type first and then by the hash as a number.
TEST(ProtocolTest, InventoryOrder)
{
    uint256 hashLow = HashFromHex("01");                                   // 1
    uint256 hashHigh = HashFromHex("0100000000000000000000000000000000");  // 2^128
    // hashLow's first stored byte (01) is above hashHigh's (00): byte order would sort wrongly.
    ASSERT_GT(*hashLow.begin(), *hashHigh.begin());

    EXPECT_TRUE(CInv(INV_TX, hashLow) < CInv(INV_TX, hashHigh));
    EXPECT_FALSE(CInv(INV_TX, hashHigh) < CInv(INV_TX, hashLow));
    // The transaction has the larger hash and still comes first, so the type outweighs the hash.
    EXPECT_TRUE(CInv(INV_TX, hashHigh) < CInv(INV_BLOCK, hashLow));
    EXPECT_FALSE(CInv(INV_BLOCK, hashLow) < CInv(INV_TX, hashHigh));
    // An entry must not be less than itself, or std::set could not recognize duplicates.
    EXPECT_FALSE(CInv(INV_TX, hashLow) < CInv(INV_TX, hashLow));

    // Four entries with one duplicate, given out of order, leave three.
    std::set<CInv> setInv = {CInv(INV_BLOCK, hashLow), CInv(INV_TX, hashHigh), CInv(INV_TX, hashLow),
                             CInv(INV_TX, hashLow)};
    ASSERT_EQ(setInv.size(), 3u);
    auto it = setInv.begin();
    EXPECT_EQ(*it++, CInv(INV_TX, hashLow));
    EXPECT_EQ(*it++, CInv(INV_TX, hashHigh));
    EXPECT_EQ(*it++, CInv(INV_BLOCK, hashLow));
}

// The network form has the time only from ADDR_TIME_VERSION on. The disk form starts with the
// stream's version and has the time even for version 0. With SERTYPE_HASH set the time is left
// out, also in combination with SERTYPE_NETWORK. The body is 8 bytes of services, 16 of address
// and 2 of port, 26 in all; the time and the version add 4 each.
TEST(ProtocolTest, PeerAddressForms)
{
    // Port 12377 is 0x3059, which is written high byte first, unlike the other numbers.
    CPeerAddress addr(CService("1.2.3.4", 12377), SERVICE_NETWORK);
    addr.nTime = 0x11223344;
    const std::string strBody =
        "0100000000000000"                  // services
        "00000000000000000000ffff01020304"  // address
        "3059";                             // port 12377, big-endian
    const struct
    {
        int nType;
        int nVersion;
        std::string strHex;
    } vCases[] = {
        {SERTYPE_NETWORK, MIN_PEER_PROTO_VERSION, strBody},  // 26 bytes
        {SERTYPE_NETWORK, ADDR_TIME_VERSION - 1, strBody},
        {SERTYPE_NETWORK, ADDR_TIME_VERSION, "44332211" + strBody},  // 30 bytes
        {SERTYPE_NETWORK, WIRE_PROTOCOL_VERSION, "44332211" + strBody},
        {SERTYPE_DISK, CLIENT_VERSION_NUMBER,
         "70b70f00"
         "44332211" +
             strBody},  // 34 bytes
        {SERTYPE_DISK, 0,
         "00000000"
         "44332211" +
             strBody},
        {SERTYPE_HASH, WIRE_PROTOCOL_VERSION, strBody},
        {SERTYPE_NETWORK | SERTYPE_HASH, WIRE_PROTOCOL_VERSION, strBody},
    };
    for (const auto& c : vCases) {
        SCOPED_TRACE(FormatString("type %d version %d", c.nType, c.nVersion));
        EXPECT_EQ(HexOf(addr, c.nType, c.nVersion), c.strHex);

        std::vector<unsigned char> vch = HexToBytes(c.strHex);
        CDataStream ss(vch, c.nType, c.nVersion);
        CPeerAddress addrBack;
        // Odd values set beforehand show which fields reading overwrites. nLastTry is in none of
        // the forms and still has to come back as 0.
        addrBack.nServices = 99;
        addrBack.nTime = 5;
        addrBack.nLastTry = 77;
        ss >> addrBack;
        EXPECT_TRUE(ss.empty());
        // The cast to the base class limits the comparison to what CService holds; the other
        // fields are checked one by one.
        EXPECT_EQ(static_cast<const CService&>(addrBack), static_cast<const CService&>(addr));
        EXPECT_EQ(addrBack.nServices, 1u);
        EXPECT_EQ(addrBack.nLastTry, 0);
        // A form without the time leaves the default, not the value held before.
        EXPECT_EQ(addrBack.nTime, c.strHex.size() == strBody.size() ? 100000000u : 0x11223344u);
        // The version stored in a disk record must not change the version of the stream it is read
        // from.
        EXPECT_EQ(ss.GetVersion(), c.nVersion);
    }
}

TEST(ProtocolTest, PeerAddressDefaults)
{
    CPeerAddress addr;
    EXPECT_EQ(static_cast<const CService&>(addr), CService());
    EXPECT_EQ(addr.nServices, SERVICE_NETWORK);
    EXPECT_EQ(addr.nTime, 100000000u);
    EXPECT_EQ(addr.nLastTry, 0);

    CPeerAddress addr2(CService("8.8.8.8", 80), 5);
    EXPECT_EQ(addr2.nServices, 5u);
    EXPECT_EQ(addr2.nTime, 100000000u);
    addr2.nTime = 1;
    addr2.nLastTry = 2;
    addr2.nServices = 3;
    // Resets services, time and last try but keeps the address and port, as the text below shows.
    addr2.SetDefaults();
    EXPECT_EQ(addr2.nServices, 1u);
    EXPECT_EQ(addr2.nTime, 100000000u);
    EXPECT_EQ(addr2.nLastTry, 0);
    EXPECT_EQ(addr2.ToString(), "8.8.8.8:80");

    // A vector of addresses: compact-size count, then the records.
    std::vector<CPeerAddress> vAddr(2, addr2);
    // A count below 253 takes one byte, and each record has 30 with its time: 61 bytes in all.
    EXPECT_EQ(GetSerializedSize(vAddr, SERTYPE_NETWORK, WIRE_PROTOCOL_VERSION), 1u + 2 * 30);
}
