// Addresses, their classification and text forms, host/port parsing, numeric resolution and the
// proxy table. Nothing here opens a socket or asks a name server: every lookup is numeric.
#include "net/netbase.h"

#include <gtest/gtest.h>
#include <sys/un.h>

#include <cstring>
#include <string>
#include <vector>

#include "crypto/hash.h"
#include "util/serialize.h"
#include "util/textformat.h"

namespace {

// A name of 16 base-32 characters: exactly 10 bytes.
const char* const pszOnion = "expyuzz4wqqyqhjn.onion";
// Same 16 characters as the Tor name, so both decode to the same 10 bytes (16 * 5 = 80 bits). Only
// the 6-byte prefix stored ahead of them tells the two networks apart.
const char* const pszI2P = "expyuzz4wqqyqhjn.oc.b32.i2p";

// Turns numeric text into an address for the tables below. EXPECT is used because gtest's ASSERT
// macros only compile in functions returning void. After a refusal the vector may be empty, so the
// default address is returned instead of indexing it, and the test goes on with the failure
// recorded.
CNetAddr Addr(const std::string& str)
{
    std::vector<CNetAddr> vIP;
    EXPECT_TRUE(ResolveHostNumeric(str, vIP, 1)) << str;
    return vIP.empty() ? CNetAddr() : vIP[0];
}

// Builds an address by deserializing it, so a test can spell out its bytes instead of its text.
// The vector must hold at least 16 bytes, since a short stream throws.
CNetAddr AddrFromBytes(const std::vector<unsigned char>& vch)
{
    CDataStream ss(vch, SERTYPE_NETWORK, WIRE_PROTOCOL_VERSION);
    CNetAddr addr;
    ss >> addr;
    return addr;
}

// Two lower-case digits per byte, so byte n starts at character 2 * n. The substr offsets in
// StorageForms depend on that.
std::string Hex(const std::vector<unsigned char>& vch)
{
    std::string str;
    for (unsigned char c : vch)
        str += FormatString("%02x", c);
    return str;
}

// Names match in either case, but "onion" is not an alias for "tor". Unknown and empty names both
// come back as NET_NOT_ROUTABLE, so a caller can't tell them from each other.
TEST(NetbaseTest, NetworkFromName)
{
    EXPECT_EQ(NetworkFromName("ipv4"), NET_IPV4);
    EXPECT_EQ(NetworkFromName("IPv6"), NET_IPV6);
    EXPECT_EQ(NetworkFromName("TOR"), NET_TOR);
    EXPECT_EQ(NetworkFromName("i2p"), NET_I2P);
    EXPECT_EQ(NetworkFromName("onion"), NET_NOT_ROUTABLE);
    EXPECT_EQ(NetworkFromName(""), NET_NOT_ROUTABLE);
    // Pins the number of networks. NetbaseProxyTest::TearDown counts up to NET_MAX, so a new
    // network moves this value and widens that loop.
    EXPECT_EQ(NET_MAX, 5);
}

// Every range test for each address, so that a test that is too wide shows up as well as one
// that is too narrow.
const unsigned F_IPV4 = 1u << 0;
const unsigned F_IPV6 = 1u << 1;
const unsigned F_RFC1918 = 1u << 2;
const unsigned F_RFC3927 = 1u << 3;
const unsigned F_RFC3849 = 1u << 4;
const unsigned F_RFC3964 = 1u << 5;
const unsigned F_RFC6052 = 1u << 6;
const unsigned F_RFC4380 = 1u << 7;
const unsigned F_RFC4862 = 1u << 8;
const unsigned F_RFC4193 = 1u << 9;
const unsigned F_RFC6145 = 1u << 10;
const unsigned F_RFC4843 = 1u << 11;
const unsigned F_TOR = 1u << 12;
const unsigned F_I2P = 1u << 13;
const unsigned F_LOCAL = 1u << 14;
const unsigned F_MULTICAST = 1u << 15;
const unsigned F_VALID = 1u << 16;
const unsigned F_ROUTABLE = 1u << 17;

unsigned Flags(const CNetAddr& a)
{
    unsigned n = 0;
    n |= a.IsIPv4() ? F_IPV4 : 0;
    n |= a.IsIPv6() ? F_IPV6 : 0;
    n |= a.IsPrivateIPv4() ? F_RFC1918 : 0;
    n |= a.IsLinkLocalIPv4() ? F_RFC3927 : 0;
    n |= a.IsDocumentationIPv6() ? F_RFC3849 : 0;
    n |= a.Is6to4() ? F_RFC3964 : 0;
    n |= a.IsNat64() ? F_RFC6052 : 0;
    n |= a.IsTeredo() ? F_RFC4380 : 0;
    n |= a.IsLinkLocalIPv6() ? F_RFC4862 : 0;
    n |= a.IsUniqueLocal() ? F_RFC4193 : 0;
    n |= a.IsIPv4Translated() ? F_RFC6145 : 0;
    n |= a.IsOrchid() ? F_RFC4843 : 0;
    n |= a.IsTor() ? F_TOR : 0;
    n |= a.IsI2P() ? F_I2P : 0;
    n |= a.IsLocal() ? F_LOCAL : 0;
    n |= a.IsMulticast() ? F_MULTICAST : 0;
    n |= a.IsValid() ? F_VALID : 0;
    n |= a.IsPubliclyRoutable() ? F_ROUTABLE : 0;
    return n;
}

TEST(NetbaseTest, Classification)
{
    // Shorthand for an ordinary public address of either family: 0x30001 for IPv4 and 0x30002 for
    // IPv6. Rows add the bit of a special range with | when that range is still routable, as for
    // 6to4.
    const unsigned V4R = F_IPV4 | F_VALID | F_ROUTABLE;
    const unsigned V6R = F_IPV6 | F_VALID | F_ROUTABLE;
    const struct
    {
        const char* psz;
        unsigned nFlags;
        NetworkType net;
    } vCases[] = {
        {"8.8.8.8", V4R, NET_IPV4},
        {"::ffff:8.8.4.4", V4R, NET_IPV4},  // the mapped form is IPv4
        {"127.0.0.1", F_IPV4 | F_LOCAL | F_VALID, NET_NOT_ROUTABLE},
        {"0.1.2.3", F_IPV4 | F_LOCAL | F_VALID, NET_NOT_ROUTABLE},
        {"0.0.0.0", F_IPV4 | F_LOCAL, NET_NOT_ROUTABLE},
        {"255.255.255.255", F_IPV4, NET_NOT_ROUTABLE},
        {"10.1.2.3", F_IPV4 | F_RFC1918 | F_VALID, NET_NOT_ROUTABLE},
        {"192.168.0.1", F_IPV4 | F_RFC1918 | F_VALID, NET_NOT_ROUTABLE},
        {"172.16.0.0", F_IPV4 | F_RFC1918 | F_VALID, NET_NOT_ROUTABLE},
        {"172.31.255.255", F_IPV4 | F_RFC1918 | F_VALID, NET_NOT_ROUTABLE},
        {"172.32.0.1", V4R, NET_IPV4},
        {"172.15.255.255", V4R, NET_IPV4},
        {"192.169.0.1", V4R, NET_IPV4},
        {"169.254.1.1", F_IPV4 | F_RFC3927 | F_VALID, NET_NOT_ROUTABLE},
        // Multicast names a group of listeners, never a node to connect to.
        {"224.0.0.1", F_IPV4 | F_VALID | F_MULTICAST, NET_NOT_ROUTABLE},
        {"239.255.255.255", F_IPV4 | F_VALID | F_MULTICAST, NET_NOT_ROUTABLE},
        {"240.0.0.1", V4R, NET_IPV4},
        {"::1", F_IPV6 | F_LOCAL | F_VALID, NET_NOT_ROUTABLE},
        {"::", F_IPV6, NET_NOT_ROUTABLE},
        {"::2", V6R, NET_IPV6},
        {"2001:db8::1", F_IPV6 | F_RFC3849, NET_NOT_ROUTABLE},
        {"2001:db9::1", V6R, NET_IPV6},
        {"2002:808:404::1", V6R | F_RFC3964, NET_IPV6},
        {"64:ff9b::808:404", V6R | F_RFC6052, NET_IPV6},
        {"64:ff9b:1::808:404", V6R, NET_IPV6},
        {"2001:0:4136:e378:8000:63bf:3fff:fdd2", V6R | F_RFC4380, NET_IPV6},
        {"fe80::1", F_IPV6 | F_RFC4862 | F_VALID, NET_NOT_ROUTABLE},
        {"fe80:0:0:1::1", V6R, NET_IPV6},  // outside fe80::/64
        {"fc00::1", F_IPV6 | F_RFC4193 | F_VALID, NET_NOT_ROUTABLE},
        {"fdff:ffff::1", F_IPV6 | F_RFC4193 | F_VALID, NET_NOT_ROUTABLE},
        {"fe00::1", V6R, NET_IPV6},
        {"::ffff:0:1.2.3.4", V6R | F_RFC6145, NET_IPV6},
        {"2001:10::1", F_IPV6 | F_RFC4843 | F_VALID, NET_NOT_ROUTABLE},
        {"2001:1f:ffff::1", F_IPV6 | F_RFC4843 | F_VALID, NET_NOT_ROUTABLE},
        {"2001:20::1", V6R, NET_IPV6},
        {"ff02::1", F_IPV6 | F_VALID | F_MULTICAST, NET_NOT_ROUTABLE},
        {"0:0:0:ff:ff00::1", F_IPV6, NET_NOT_ROUTABLE},  // IPv4-mapped prefix shifted by 3 bytes
        {pszOnion, F_TOR | F_RFC4193 | F_VALID | F_ROUTABLE, NET_TOR},
        {pszI2P, F_I2P | F_RFC4193 | F_VALID | F_ROUTABLE, NET_I2P},
    };
    // The row's text is streamed into both checks, since the line number of a failure inside a
    // loop doesn't say which row broke.
    for (const auto& c : vCases) {
        CNetAddr addr = Addr(c.psz);
        EXPECT_EQ(Flags(addr), c.nFlags) << c.psz;
        EXPECT_EQ(addr.GetNetworkType(), c.net) << c.psz;
    }
    EXPECT_EQ(Flags(CNetAddr()), F_IPV6);  // the default: all zero bytes
}

// Fixes the 16-byte form that goes on the wire. Changing a prefix here would make stored or sent
// addresses unreadable to other builds.
TEST(NetbaseTest, StorageForms)
{
    CDataStream ss(SERTYPE_NETWORK, WIRE_PROTOCOL_VERSION);
    ss << Addr("1.2.3.4") << Addr(pszOnion) << Addr(pszI2P);
    // Three addresses of 16 bytes give 96 digits, starting at 0, 32 and 64. The 12 digits taken
    // from the second and third are the 6-byte Tor and I2P prefixes.
    std::string strHex = Hex(std::vector<unsigned char>(ss.begin(), ss.end()));
    EXPECT_EQ(strHex.substr(0, 32), "00000000000000000000ffff01020304");
    EXPECT_EQ(strHex.substr(32, 12), "fd87d87eeb43");
    EXPECT_EQ(strHex.substr(64, 12), "fd60db4dddb5");
    // ByteFromEnd counts backwards: 15 is the first stored byte, here the start of the Tor prefix,
    // and 0 is the last, the 4 of 1.2.3.4.
    EXPECT_EQ(Addr(pszOnion).ByteFromEnd(15), 0xfdu);
    EXPECT_EQ(Addr("1.2.3.4").ByteFromEnd(0), 4u);

    struct in_addr ipv4;
    EXPECT_TRUE(Addr("1.2.3.4").GetIPv4(&ipv4));
    EXPECT_EQ(ntohl(ipv4.s_addr), 0x01020304u);
    EXPECT_FALSE(Addr("::1").GetIPv4(&ipv4));
    EXPECT_EQ(CNetAddr(ipv4), Addr("1.2.3.4"));
    struct in6_addr ipv6;
    EXPECT_TRUE(Addr("::1").GetIPv6(&ipv6));
    EXPECT_EQ(ipv6.s6_addr[15], 1);
    EXPECT_EQ(CNetAddr(ipv6), Addr("::1"));
}

// One object takes a Tor name, the same name in capitals and then an I2P name, so each accepted
// call has to replace the earlier prefix as well as the 10 bytes. FormatIP encodes the bytes
// afresh, which is why capitals come back in lower case.
TEST(NetbaseTest, SpecialNames)
{
    CNetAddr addr;
    EXPECT_TRUE(addr.SetSpecialName(pszOnion));
    EXPECT_TRUE(addr.IsTor());
    EXPECT_EQ(addr.FormatIP(), pszOnion);
    EXPECT_TRUE(addr.SetSpecialName("EXPYUZZ4WQQYQHJN.onion"));  // base 32 in either case
    EXPECT_EQ(addr.FormatIP(), pszOnion);

    EXPECT_TRUE(addr.SetSpecialName(pszI2P));
    EXPECT_TRUE(addr.IsI2P());
    EXPECT_EQ(addr.FormatIP(), pszI2P);

    // Refused names leave the address as it was.
    CNetAddr addrBefore = Addr("1.2.3.4");
    // The decoded length must be exactly 10 bytes. 15 characters carry 75 bits, or 9 whole bytes,
    // and 18 carry 90 bits, or 11 bytes, so both are refused even though they are good base 32.
    const char* vpszBad[] = {
        "aaaaaaaaaaaaaaa.onion",       // 9 bytes
        "aaaaaaaaaaaaaaaaaa.onion",    // 11 bytes
        ".onion",                      // not longer than the suffix
        "x.onion",                     // too short to decode
        "aaaaaaaaaaaaaaaa.ONION",      // the suffix is case-sensitive
        "aaaaaaaaaaaaaaa.oc.b32.i2p",  // 9 bytes
        "aaaaaaaaaaaaaaaa.b32.i2p",    // not the I2P suffix
        "aaaaaaaaaaaaaaaa",
    };
    for (const char* psz : vpszBad) {
        // A fresh copy for each name, so that one wrongly accepted name can't upset the rows after
        // it.
        CNetAddr a = addrBefore;
        EXPECT_FALSE(a.SetSpecialName(psz)) << psz;
        EXPECT_EQ(a, addrBefore) << psz;
    }
}

// The IPv4-mapped form prints as plain dotted IPv4. IPv6 text is shortened and put in lower case,
// and gets brackets only when a port follows, because its own colons would otherwise run into the
// port.
TEST(NetbaseTest, FormatIPAndPort)
{
    const struct
    {
        const char* psz;
        unsigned short port;
        const char* pszIP;
        const char* pszIPPort;
    } vCases[] = {
        {"1.2.3.4", 80, "1.2.3.4", "1.2.3.4:80"},
        {"::ffff:1.2.3.4", 0, "1.2.3.4", "1.2.3.4:0"},
        {"::1", 12377, "::1", "[::1]:12377"},
        {"2001:4860:0:0:0:0:0:8888", 65535, "2001:4860::8888", "[2001:4860::8888]:65535"},
        {"FE80::ABCD", 1, "fe80::abcd", "[fe80::abcd]:1"},
        {pszOnion, 9050, pszOnion, "expyuzz4wqqyqhjn.onion:9050"},
        {pszI2P, 1, pszI2P, "expyuzz4wqqyqhjn.oc.b32.i2p:1"},
    };
    for (const auto& c : vCases) {
        CService serv(Addr(c.psz), c.port);
        EXPECT_EQ(serv.FormatIP(), c.pszIP) << c.psz;
        // The qualified call picks the base class version, which has no port. Plain ToString() on
        // a CService is expected to match FormatIPPort.
        EXPECT_EQ(serv.CNetAddr::ToString(), c.pszIP) << c.psz;
        EXPECT_EQ(serv.FormatIPPort(), c.pszIPPort) << c.psz;
        EXPECT_EQ(serv.ToString(), c.pszIPPort) << c.psz;
        EXPECT_EQ(serv.FormatPort(), std::to_string(c.port)) << c.psz;
    }
    EXPECT_EQ(CNetAddr().FormatIP(), "::");
}

TEST(NetbaseTest, GroupBytes)
{
    std::vector<unsigned char> vchTeredo = {0x20, 0x01, 0,    0,    0x41, 0x36, 0xe3, 0x78,
                                            0x80, 0,    0x63, 0xbf, 0xf7, 0xf7, 0xfb, 0xfb};
    CNetAddr addrTor = Addr(pszOnion);
    CNetAddr addrI2P = Addr(pszI2P);
    const struct
    {
        CNetAddr addr;
        const char* pszGroup;
    } vCases[] = {
        {Addr("10.1.2.3"), "00"},
        {Addr("192.168.0.1"), "00"},
        {Addr("172.31.255.255"), "00"},
        {Addr("127.0.0.1"), "00"},
        {Addr("::1"), "00"},
        {Addr("fc00::1"), "00"},
        {Addr("255.255.255.255"), "00"},
        {Addr("8.8.4.4"), "010808"},
        {Addr("8.8.255.1"), "010808"},
        {Addr("2002:0808:0404::1"), "010808"},  // 6to4 of 8.8.4.4
        {Addr("::ffff:0:8.8.4.4"), "010808"},   // IPv4-translated
        {Addr("64:ff9b::8.8.4.4"), "010808"},   // NAT64
        {AddrFromBytes(vchTeredo), "010808"},   // inverted embedded address
        {Addr("2001:4860:1::1"), "0220014860"},
        {Addr("2001:4860:ffff::1"), "0220014860"},
        {Addr("2011:0470:abcd::1"),
         "02201104"
         "70af"},
        {Addr("2011:0470:a0cd::1"),
         "02201104"
         "70af"},
        {Addr("2011:0470:bbcd::1"),
         "02201104"
         "70bf"},
        {Addr("2001:0470:abcd::1"), "0220010470"},
        {addrTor, nullptr},
        {addrI2P, nullptr},
    };
    for (const auto& c : vCases) {
        std::string strExpected;
        // Byte 6 is the first one after the 6-byte prefix, so it belongs to the name itself. If it
        // were 5a, the low bits would be filled to 5f and a Tor address would give 035f, leaving
        // 16 possible groups per network.
        if (c.pszGroup != nullptr) {
            strExpected = c.pszGroup;
        } else {
            // Class 3 or 4, then the high 4 bits of byte 6 with the low ones set.
            strExpected = FormatString("%02x%02x", c.addr.IsTor() ? 3 : 4, c.addr.GetBytes()[6] | 0x0f);
        }
        EXPECT_EQ(Hex(c.addr.GetGroupBytes()), strExpected) << c.addr.ToString();
    }
    // One class byte and one masked byte, so two bytes or four digits.
    EXPECT_EQ(Hex(addrTor.GetGroupBytes()).size(), 4u);
}

// The score rates our own address as seen by a given peer, so it isn't symmetric: an IPv4 address
// scores 4 for an IPv6 peer, but an IPv6 address scores only 1 for an IPv4 peer.
TEST(NetbaseTest, ReachabilityScore)
{
    CNetAddr addrV4 = Addr("8.8.8.8");
    CNetAddr addrV6 = Addr("2001:4860::8888");
    CNetAddr addr6to4 = Addr("2002:808:404::1");
    CNetAddr addrTeredo = Addr("2001:0:4136:e378:8000:63bf:3fff:fdd2");
    CNetAddr addrTor = Addr(pszOnion);
    CNetAddr addrI2P = Addr(pszI2P);
    CNetAddr addrLocal = Addr("127.0.0.1");
    // The peer is held by pointer because null is a case of its own, meaning that no peer address
    // is known. A peer that can't be routed scores like null: our IPv6 address gets 3 and our Tor
    // address 6 either way. Our own loopback address scores 0.
    const struct
    {
        CNetAddr ours;
        const CNetAddr* pTheirs;
        int nScore;
    } vCases[] = {
        {addrLocal, &addrV4, 0},  {addrV4, &addrV6, 4},         {addr6to4, &addrV6, 3},
        {addrV6, &addrV6, 5},     {addrTor, &addrTor, 6},       {addrI2P, &addrI2P, 6},
        {addrV4, &addrV4, 4},     {addrV6, &addrV4, 1},         {addrTeredo, &addrV6, 2},
        {addrTor, &addrV6, 1},    {addrV4, &addrTor, 4},        {addrV6, &addrTor, 1},
        {addrV4, &addrI2P, 1},    {addrTor, &addrI2P, 1},       {addrV4, &addrTeredo, 4},
        {addrV6, &addrTeredo, 3}, {addrTeredo, &addrTeredo, 2}, {addrTor, &addrTeredo, 1},
        {addrV4, nullptr, 4},     {addrV6, nullptr, 3},         {addrTor, nullptr, 6},
        {addrI2P, nullptr, 6},    {addrTeredo, nullptr, 2},     {addrV6, &addrLocal, 3},
        {addrTor, &addrLocal, 6},
    };
    for (const auto& c : vCases)
        EXPECT_EQ(c.ours.ReachabilityScoreFrom(c.pTheirs), c.nScore)
            << c.ours.ToString() << " from " << (c.pTheirs ? c.pTheirs->ToString() : "none");
}

// A port is taken only from 1 to 65535, otherwise the caller's value stays. Digits out of range
// are still cut from the host, so "example:65536" gives "example", whereas ":abc" isn't a port and
// stays in the host. Without brackets, more than one colon means there is no port, which keeps
// "::1" whole.
TEST(NetbaseTest, SplitHostAndPort)
{
    const struct
    {
        const char* pszIn;
        const char* pszHost;
        int nPort;
    } vCases[] = {
        {"[::1]:8333", "::1", 8333},
        {"::1", "::1", 5},
        {"[::1]", "::1", 5},
        {"[::1]:", "::1", 5},
        {"example:0", "example", 5},
        {"example:65536", "example", 5},
        {"example:99999999999999999999", "example", 5},
        {"example:65535", "example", 65535},
        {"example:1", "example", 1},
        {"example:abc", "example:abc", 5},
        {"example:80x", "example:80x", 5},
        {"example:-1", "example:-1", 5},
        {"example:", "example", 5},
        {"example", "example", 5},
        {":80", "", 80},
        {"a:b:80", "a:b:80", 5},
        {"[1.2.3.4]:80", "1.2.3.4", 80},
        {"[a]b:80", "[a]b", 80},
        {"1.2.3.4:8333", "1.2.3.4", 8333},
        {"", "", 5},
    };
    for (const auto& c : vCases) {
        // Both outputs start from known values on each row. A 5 afterwards means that the port
        // wasn't touched, and "unset" would show that the host wasn't written, even where an empty
        // host is expected.
        int nPort = 5;
        std::string strHost = "unset";
        SplitHostAndPort(c.pszIn, nPort, strHost);
        EXPECT_EQ(strHost, c.pszHost) << c.pszIn;
        EXPECT_EQ(nPort, c.nPort) << c.pszIn;
    }
}

TEST(NetbaseTest, ResolveNumeric)
{
    std::vector<CNetAddr> vIP;
    EXPECT_TRUE(ResolveHostNumeric("[1.2.3.4]", vIP));
    // ASSERT rather than EXPECT, because the next line indexes the vector.
    ASSERT_EQ(vIP.size(), 1u);
    EXPECT_EQ(vIP[0].ToString(), "1.2.3.4");
    EXPECT_FALSE(ResolveHostNumeric("", vIP));
    EXPECT_FALSE(ResolveHost("localhost", vIP, 0, false));  // a name, lookups off
    EXPECT_TRUE(vIP.empty());
    // The explicit length of 10 keeps the zero byte and the ".5" in the string. Handed on as a C
    // string it would end at the zero and pass as 1.2.3.4.
    EXPECT_FALSE(ResolveHostNumeric(std::string("1.2.3.4\0.5", 10), vIP));
    EXPECT_FALSE(ResolveHostNumeric("1.2.3.4:80", vIP));
    EXPECT_TRUE(ResolveHostNumeric(std::string(pszOnion), vIP));
    EXPECT_TRUE(vIP[0].IsTor());

    // The text constructors can't report failure. Text that doesn't resolve without a name lookup
    // leaves the default address, so callers have to test for that.
    EXPECT_EQ(CNetAddr("[::1]").ToString(), "::1");
    EXPECT_EQ(CNetAddr("example.com"), CNetAddr());
    EXPECT_EQ(CNetAddr(std::string("10.0.0.1")), Addr("10.0.0.1"));
}

TEST(NetbaseTest, ResolveServiceNumeric)
{
    // Follows from SplitHostAndPort: port 0 or 65536 is cut off and the default 80 is used, while
    // ":abc" and ":-1" stay in the host, which is then not numeric and gets refused.
    const struct
    {
        const char* psz;
        int nDefaultPort;
        const char* pszResult;  // nullptr: refused
    } vCases[] = {
        {"1.2.3.4", 80, "1.2.3.4:80"},
        {"1.2.3.4:8333", 80, "1.2.3.4:8333"},
        {"1.2.3.4:0", 80, "1.2.3.4:80"},
        {"1.2.3.4:65536", 80, "1.2.3.4:80"},
        {"[::1]:8333", 0, "[::1]:8333"},
        {"[::1]", 7, "[::1]:7"},
        {"::1", 7, "[::1]:7"},
        {"2001:db8::1:80", 7, "[2001:db8::1:80]:7"},  // a bare IPv6 address keeps its colons
        {"expyuzz4wqqyqhjn.onion:9050", 0, "expyuzz4wqqyqhjn.onion:9050"},
        {"1.2.3.4:abc", 80, nullptr},
        {"1.2.3.4:-1", 80, nullptr},
        {"localhost:80", 80, nullptr},
        {"", 80, nullptr},
        {"[1.2.3.4", 80, nullptr},
    };
    for (const auto& c : vCases) {
        // A recognisable starting value, so a refused row can prove that the service was left
        // alone.
        CService serv(Addr("9.9.9.9"), 99);
        bool fOk = ResolveServiceNumeric(c.psz, serv, c.nDefaultPort);
        EXPECT_EQ(fOk, c.pszResult != nullptr) << c.psz;
        EXPECT_EQ(serv.ToString(), c.pszResult ? c.pszResult : "9.9.9.9:99")
            << c.psz;  // unchanged on failure
    }

    std::vector<CService> vServ;
    EXPECT_TRUE(ResolveServices("1.2.3.4", vServ, 12377, false, 0));
    ASSERT_EQ(vServ.size(), 1u);
    EXPECT_EQ(vServ[0].GetPort(), 12377);
    EXPECT_FALSE(ResolveServices("", vServ, 1, false, 0));
    EXPECT_TRUE(vServ.empty());

    EXPECT_EQ(CService("1.2.3.4:5").ToString(), "1.2.3.4:5");
    EXPECT_EQ(CService("1.2.3.4", 6).ToString(), "1.2.3.4:6");
    // A port in the text wins over the default argument: 7 is kept and 8 ignored. The line before
    // shows the default being used when the text has none.
    EXPECT_EQ(CService(std::string("[::1]:7"), 8).ToString(), "[::1]:7");
    EXPECT_EQ(CService("name.example:80"), CService());
    EXPECT_EQ(CService("0.0.0.0:0").ToString(), "0.0.0.0:0");
}

TEST(NetbaseTest, SockAddrConversions)
{
    struct sockaddr_storage ss;
    // nLen is the room available on the way in and the size used on the way out. 15 is one byte
    // short of the 16 needed for sockaddr_in, and 27 below is one short of the 28 for
    // sockaddr_in6.
    socklen_t nLen = 15;
    CService serv4(Addr("1.2.3.4"), 0x1234);
    EXPECT_FALSE(serv4.ToSockAddr(reinterpret_cast<struct sockaddr*>(&ss), &nLen));
    nLen = sizeof(ss);
    ASSERT_TRUE(serv4.ToSockAddr(reinterpret_cast<struct sockaddr*>(&ss), &nLen));
    EXPECT_EQ(nLen, 16u);
    const struct sockaddr_in* pin = reinterpret_cast<const struct sockaddr_in*>(&ss);
    EXPECT_EQ(pin->sin_family, AF_INET);
    // The two bytes of 0x1234 differ, so a missing swap to network order would show up as 0x3412
    // on a little-endian machine.
    EXPECT_EQ(ntohs(pin->sin_port), 0x1234);
    EXPECT_EQ(ntohl(pin->sin_addr.s_addr), 0x01020304u);
    CService back;
    EXPECT_TRUE(back.FromSockAddr(reinterpret_cast<struct sockaddr*>(&ss)));
    EXPECT_EQ(back, serv4);

    CService serv6(Addr("2001:4860::8888"), 443);
    nLen = 27;
    EXPECT_FALSE(serv6.ToSockAddr(reinterpret_cast<struct sockaddr*>(&ss), &nLen));
    // Has to be set again before each call, since the previous one left its own length or a
    // deliberately short one here.
    nLen = sizeof(ss);
    ASSERT_TRUE(serv6.ToSockAddr(reinterpret_cast<struct sockaddr*>(&ss), &nLen));
    EXPECT_EQ(nLen, 28u);
    EXPECT_EQ(reinterpret_cast<const struct sockaddr_in6*>(&ss)->sin6_family, AF_INET6);
    EXPECT_TRUE(back.FromSockAddr(reinterpret_cast<struct sockaddr*>(&ss)));
    EXPECT_EQ(back, serv6);
    EXPECT_EQ(CService(*reinterpret_cast<const struct sockaddr_in6*>(&ss)), serv6);

    // With the full buffer on offer, the refusals below can only come from the address: Tor and
    // I2P names have no socket address form.
    nLen = sizeof(ss);
    EXPECT_FALSE(CService(Addr(pszOnion), 1).ToSockAddr(reinterpret_cast<struct sockaddr*>(&ss), &nLen));
    EXPECT_FALSE(CService(Addr(pszI2P), 1).ToSockAddr(reinterpret_cast<struct sockaddr*>(&ss), &nLen));

    struct sockaddr_un addrUnix;
    std::memset(&addrUnix, 0, sizeof(addrUnix));
    addrUnix.sun_family = AF_UNIX;
    // back held serv6 until now. Giving it a known value shows that an unsupported family is
    // refused without changing the target.
    back = serv4;
    EXPECT_FALSE(back.FromSockAddr(reinterpret_cast<struct sockaddr*>(&addrUnix)));
    EXPECT_EQ(back, serv4);
}

TEST(NetbaseTest, ComparisonAndKeys)
{
    CService a(Addr("1.2.3.4"), 80), b(Addr("1.2.3.4"), 81), c(Addr("1.2.3.5"), 1);
    EXPECT_TRUE(a < b && b < c && a < c);
    EXPECT_FALSE(b < a || a < a);
    EXPECT_TRUE(a != b);
    // The casts select the base class comparison, which ignores the port, so two services that
    // differ can still be equal as addresses.
    EXPECT_TRUE(static_cast<const CNetAddr&>(a) == static_cast<const CNetAddr&>(b));
    EXPECT_TRUE(Addr("::1") < Addr("1.2.3.4"));  // byte order, not family
    // The key is the 16 address bytes followed by the port with its high byte first, 18 bytes in
    // total.
    EXPECT_EQ(Hex(CService(Addr("1.2.3.4"), 0x208d).GetKeyBytes()), "00000000000000000000ffff01020304208d");
    EXPECT_EQ(Addr("1.2.3.4").GetHash64(), Addr("::ffff:1.2.3.4").GetHash64());
    EXPECT_NE(Addr("1.2.3.4").GetHash64(), Addr("1.2.3.5").GetHash64());
    CNetAddr addr = Addr("1.2.3.4");
    uint256 hash = DoubleSha256(addr.GetBytes(), addr.GetBytes() + 16);
    uint64_t nLow = 0;
    // Reads the first eight hash bytes as a little-endian number. Byte 7 goes in first and ends up
    // on top, byte 0 goes in last and stays lowest, so the result is the same on any host.
    for (int i = 7; i >= 0; i--)
        nLow = (nLow << 8) | hash.begin()[i];
    EXPECT_EQ(Addr("1.2.3.4").GetHash64(), nLow);
}

// A service is 16 address bytes and a 2-byte port, high byte first: 8333 is 0x208d and goes out as
// 20 8d. The sizes are checked for the disk type as well.
TEST(NetbaseTest, Serialization)
{
    CService serv(Addr("1.2.3.4"), 8333);
    CDataStream ss(SERTYPE_NETWORK, WIRE_PROTOCOL_VERSION);
    ss << serv;
    EXPECT_EQ(Hex(std::vector<unsigned char>(ss.begin(), ss.end())), "00000000000000000000ffff01020304208d");
    EXPECT_EQ(GetSerializedSize(serv, SERTYPE_DISK, CLIENT_VERSION_NUMBER), 18u);
    EXPECT_EQ(GetSerializedSize(CNetAddr(), SERTYPE_DISK, CLIENT_VERSION_NUMBER), 16u);
    CService back;
    ss >> back;
    EXPECT_EQ(back, serv);
    EXPECT_TRUE(ss.empty());

    CService servTor(Addr(pszOnion), 0xffff);
    // The stream was read to its end above, so these objects are the next thing in it. Reading two
    // in a row shows that each takes exactly its own bytes.
    ss << servTor << Addr("::1");
    CService backTor;
    CNetAddr backAddr;
    ss >> backTor >> backAddr;
    EXPECT_EQ(backTor, servTor);
    EXPECT_EQ(backAddr, Addr("::1"));

    // Truncated input throws a stream failure.
    CDataStream ssShort(SERTYPE_NETWORK, WIRE_PROTOCOL_VERSION);
    ssShort << Addr("1.2.3.4");
    // Adds only the first half of a port, making 17 bytes where a service needs 18. The address
    // can be read in full and the failure comes at the port.
    ssShort.write("\x20", 1);
    EXPECT_THROW(ssShort >> back, CStreamFailure);
}

// The proxy table is process-wide: every test leaves it cleared.
class NetbaseProxyTest : public ::testing::Test
{
protected:
    // gtest runs this even after a failed assertion, so a broken test doesn't leak its proxy into
    // the next one. Version 0 clears an entry. The name lookup proxy is kept apart from the
    // per-network table and needs its own call.
    void TearDown() override
    {
        for (int i = 0; i < NET_MAX; i++)
            SetNetworkProxy(static_cast<NetworkType>(i), CService(), 0);
        SetNameLookupProxy(CService(), 0);
    }
};

TEST_F(NetbaseProxyTest, SetAndGet)
{
    CService addrProxy(Addr("127.0.0.1"), 9050);
    CService out(Addr("9.9.9.9"), 9);
    EXPECT_FALSE(GetNetworkProxy(NET_IPV4, out));
    EXPECT_EQ(out.ToString(), "9.9.9.9:9");  // untouched

    EXPECT_FALSE(SetNetworkProxy(NET_IPV4, addrProxy, 3));
    EXPECT_FALSE(SetNetworkProxy(NET_IPV4, CService(Addr("0.0.0.0"), 9050), 5));
    EXPECT_FALSE(SetNetworkProxy(NET_IPV4, CService(), 4));
    EXPECT_FALSE(GetNetworkProxy(NET_IPV4, out));

    EXPECT_TRUE(SetNetworkProxy(NET_IPV4, addrProxy, 4));
    EXPECT_TRUE(GetNetworkProxy(NET_IPV4, out));
    EXPECT_EQ(out, addrProxy);
    // Entries are per network, so a proxy for IPv4 isn't used for IPv6.
    EXPECT_FALSE(GetNetworkProxy(NET_IPV6, out));
    EXPECT_TRUE(IsProxyAddress(Addr("127.0.0.1")));
    EXPECT_TRUE(IsProxyAddress(CService(Addr("127.0.0.1"), 1)));  // the port does not matter
    EXPECT_FALSE(IsProxyAddress(Addr("127.0.0.2")));

    EXPECT_TRUE(SetNetworkProxy(NET_IPV4, addrProxy, 0));  // version 0 clears
    EXPECT_FALSE(GetNetworkProxy(NET_IPV4, out));
    EXPECT_FALSE(IsProxyAddress(Addr("127.0.0.1")));

    EXPECT_FALSE(HaveNameLookupProxy());
    // Stricter than the table: version 4 was accepted for a network above, but the name lookup
    // proxy takes only 5, or 0 to clear it.
    EXPECT_FALSE(SetNameLookupProxy(addrProxy, 4));
    EXPECT_FALSE(SetNameLookupProxy(CService(), 5));
    EXPECT_FALSE(HaveNameLookupProxy());
    EXPECT_TRUE(SetNameLookupProxy(addrProxy, 5));
    EXPECT_TRUE(HaveNameLookupProxy());
    // The IPv4 entry was cleared earlier, so the name lookup proxy is the only place that still
    // holds this address, and IsProxyAddress must not look there.
    EXPECT_FALSE(IsProxyAddress(Addr("127.0.0.1")));  // the name proxy is not in the table
    EXPECT_TRUE(SetNameLookupProxy(CService(), 0));
    EXPECT_FALSE(HaveNameLookupProxy());
}

}  // namespace
