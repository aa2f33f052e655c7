/*
 * Pins down the wide integers and the hashes that produce them: parsing and printing hex, order,
 * complement and shifts. Bytes are stored least significant first while text starts with the most
 * significant digit, so some checks look at the string and others at the raw bytes.
 */
#include "util/uint256.h"
#include "crypto/hash.h"

#include <gtest/gtest.h>

TEST(Uint256Test, AssignHexCases)
{
    // Parsing skips leading white space and an optional 0x, then stops at the first character that
    // is no hex digit: "12zz34" gives 0x12 and "zz12" gives 0.
    const struct
    {
        const char* psz;
        uint64_t nLow;
    } vCases[] = {
        {"", 0},     {"0x", 0},      {"zz12", 0},      {"  0x00ff", 255}, {"0X00FF", 255},
        {"ff", 255}, {"abc", 0xabc}, {"12zz34", 0x12}, {"\t\n 1", 1},
    };
    for (const auto& c : vCases) {
        uint256 v(c.psz);
        EXPECT_EQ(v.Low64(), c.nLow) << c.psz;
        // Words 0 and 1 make up Low64, so the six words above them must be zero.
        for (int i = 2; i < 8; i++)
            EXPECT_EQ(v.GetWord(i), 0u) << c.psz;
    }
    uint256 abc("abc");
    // Digits pair up from the right: "abc" becomes the bytes bc and 0a, the odd digit filling half
    // a byte.
    EXPECT_EQ(abc.begin()[0], 0xbc);
    EXPECT_EQ(abc.begin()[1], 0x0a);
}

TEST(Uint256Test, HexRoundTripAndExcessDigits)
{
    EXPECT_EQ(uint256().ToString(), std::string(64, '0'));
    std::string str66 = "ab" + std::string(63, '0') + "1";  // 66 digits: the leading "ab" is dropped
    uint256 v(str66);
    EXPECT_EQ(v.ToString(), std::string(63, '0') + "1");
    const char* psz = "000000000019d6689c085ae165831e934ff763ae46a2a6c172b3f1b60a8ce26f";
    EXPECT_EQ(uint256(psz).ToString(), psz);
    EXPECT_EQ(uint256(uint256(psz).ToString()), uint256(psz));
}

TEST(Uint256Test, Ordering)
{
    uint256 a, b;
    a.begin()[0] = 1;
    b.begin()[0] = 2;
    EXPECT_TRUE(a < b);
    EXPECT_FALSE(b < a);
    EXPECT_FALSE(a < a);
    a.begin()[31] = 1;  // the most significant byte decides
    EXPECT_TRUE(b < a);
    EXPECT_TRUE(a > b && a >= b && b <= a && a != b);
}

TEST(Uint256Test, ComplementAndShift)
{
    // Twenty bits are five hex digits, so five zeros move in ahead of 59 f digits.
    uint256 limit = ~uint256() >> 20;
    EXPECT_EQ(limit.ToString(), "00000fffffffffffffffffffffffffffffffffffffffffffffffffffffffffff");
    EXPECT_EQ((uint256(1) << 255).ToString(), "8" + std::string(63, '0'));
    EXPECT_EQ(((uint256(1) << 100) >> 100), uint256(1));
    // The shifted value crosses from one 32-bit word into the next, so the carried bits are tested
    // too.
    EXPECT_EQ((uint256(0xffffffffULL) << 16).Low64(), 0xffffffff0000ULL);
    wide_uint160 h;
    EXPECT_EQ(h.size(), 20u);
}

TEST(HashTest, KnownVectors)
{
    // SHA-256 twice over nothing, shown most significant byte first.
    EXPECT_EQ(DoubleSha256((const unsigned char*)nullptr, (const unsigned char*)nullptr).ToString(),
              "56944c5d3f98413ef45cf54545538103cc9f298e0575820ad3591376e2e0f65d");
    const std::string abc = "abc";
    const unsigned char* p = reinterpret_cast<const unsigned char*>(abc.data());
    // Two ranges hash like their concatenation.
    EXPECT_EQ(DoubleSha256(p, p + 1, p + 1, p + 3), DoubleSha256(p, p + 3));
    EXPECT_EQ(DoubleSha256(p, p + 3).ToString(),
              "58636c3ec08c12d55aedda056d602d5bcca72d8df6a69b519b72d32dc2428b4f");
    // RIPEMD-160 of SHA-256 of the empty string (openssl dgst shows it byte-reversed).
    EXPECT_EQ(Sha256Ripemd160(p, p).ToString(), "cb9f3b7c6fb1cf2c13a40637c189bdd066a272b4");
}
