/*
 * Pins down the exact values, encodings and error texts of CBigNum, a number class over OpenSSL's
 * BIGNUM. Most tests walk a table: a value is built from an integer, a shift or an encoded form,
 * converted or computed with, and compared with a literal or with the value read back. The
 * conversions covered are the compact form, signed byte vectors, uint256, text and the data
 * stream. The tests share no mutable state and can run in any order. Nearly all of them rely on
 * CBigNum's own equality, so a fault there would show up far beyond the comparison test.
 */
#include "util/bignum.h"
#include "util/serialize.h"
#include "util/uint256.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace {

// Gives 2^n by shifting one, so expected values wider than any built-in integer can be written
// briefly; it therefore depends on operator<< being right.
CBigNum Pow2(unsigned int n)
{
    return CBigNum(1) << n;
}

// Takes ints because a literal such as 0x80 would not need a cast at each call; the cast here
// narrows each one to its low eight bits.
std::vector<unsigned char> Bytes(std::initializer_list<int> l)
{
    std::vector<unsigned char> v;
    for (int b : l)
        v.push_back(static_cast<unsigned char>(b));
    return v;
}

// Passes only if fn throws bignum_error with exactly this text. A normal return is recorded as a
// failure, and an exception of another type is not caught here, so it escapes to the test
// framework.
void ExpectBignumError(const std::function<void()>& fn, const std::string& strMessage)
{
    try {
        fn();
        ADD_FAILURE() << "no exception, expected: " << strMessage;
    } catch (const bignum_error& e) {
        EXPECT_EQ(std::string(e.what()), strMessage);
    }
}

}  // namespace

// The compact form has a size in bytes in its top byte, a sign in bit 0x00800000 and a 23-bit
// mantissa. For 0x1d00ffff the size is 29, so 0xffff is shifted left by 8 * (29 - 3) = 208 bits.
// With sizes under 3 the mantissa shifts right instead: 0x01123456 keeps only 0x12, which is why
// the value converted back can differ from the input.
TEST(BigNumTest, CompactForms)
{
    const struct
    {
        unsigned int nCompact;
        CBigNum bnExpected;
        unsigned int nBack;  // ToCompact of the expanded value
    } vCases[] = {
        {0x1d00ffff, CBigNum(0xffff) << 208, 0x1d00ffff},
        {0x04923456, -CBigNum(0x12345600), 0x04923456},
        {0x04123456, CBigNum(0x12345600), 0x04123456},
        {0x01123456, CBigNum(0x12), 0x01120000},  // a short length keeps only the top mantissa bytes
        {0x02123456, CBigNum(0x1234), 0x02123400},
        {0x00123456, CBigNum(0), 0},
        {0x01803456, CBigNum(0), 0},  // negative zero
        {0x05009234, CBigNum(0x92340000u), 0x05009234},
        {0x1e0fffff, (CBigNum(0xfffff) << 216), 0x1e0fffff},
    };
    for (const auto& c : vCases) {
        CBigNum bn;
        // Compares the value returned by the assignment; the next check reads bn itself, so the
        // result and the stored state are both covered.
        EXPECT_EQ(bn.AssignCompact(c.nCompact), c.bnExpected) << std::hex << c.nCompact;
        EXPECT_EQ(bn.ToCompact(), c.nBack) << std::hex << c.nCompact;
    }

    // Encoding drops whatever the mantissa cannot hold: 0x123456789 takes five bytes and keeps the
    // top three, 0x012345. A top byte of 0x80 or more would collide with the sign bit, so 0x80 is
    // written with size 2 and mantissa 0x008000.
    const struct
    {
        CBigNum bn;
        unsigned int nCompact;
    } vToCompact[] = {
        {CBigNum(0), 0},
        {CBigNum(0x80), 0x02008000},  // the leading zero byte costs one size unit
        {CBigNum(0x7f), 0x017f0000},
        {-CBigNum(0x80), 0x02808000},
        {CBigNum(0x123456789LL), 0x05012345},
    };
    for (const auto& c : vToCompact)
        EXPECT_EQ(c.bn.ToCompact(), c.nCompact) << c.bn.ToString(16);

    // The proof-of-work limit: all 256 bits set, shifted right by 20.
    CBigNum bnLimit;
    bnLimit.AssignUint256(~uint256() >> 20);
    EXPECT_EQ(bnLimit, Pow2(236) - 1);
    // 236 bits fill 30 bytes (0x1e) with a top byte of 0x0f, so the compact form keeps 0x0fffff
    // and loses the lower one bits.
    EXPECT_EQ(bnLimit.ToCompact(), 0x1e0fffffu);
}

// Bytes run from least to most significant, and the top bit of the last byte is the sign. If the
// magnitude already uses that bit, an extra byte carries the sign: 128 is 80 00 and -128 is 80 80.
// Zero is the empty vector.
TEST(BigNumTest, ByteVectorForms)
{
    const struct
    {
        long long n;
        std::vector<unsigned char> vch;
    } vCases[] = {
        {0, {}},
        {1, Bytes({0x01})},
        {-1, Bytes({0x81})},
        {127, Bytes({0x7f})},
        {128, Bytes({0x80, 0x00})},
        {-128, Bytes({0x80, 0x80})},
        {255, Bytes({0xff, 0x00})},
        {0x1234, Bytes({0x34, 0x12})},
        {-0x1234, Bytes({0x34, 0x92})},
        {INT64_MAX, Bytes({0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f})},
        {INT64_MIN, Bytes({0, 0, 0, 0, 0, 0, 0, 0x80, 0x80})},
    };
    for (const auto& c : vCases) {
        EXPECT_EQ(CBigNum(c.n).ToByteVector(), c.vch) << c.n;
        CBigNum bn;
        EXPECT_EQ(bn.AssignByteVector(c.vch), CBigNum(c.n)) << c.n;
        // The standard library's decimal text is a reference that does not pass through CBigNum's
        // constructor or comparison.
        EXPECT_EQ(bn.ToString(), std::to_string(c.n));
    }

    // Forms that are not the shortest read as their value; negative zero reads as plain zero.
    const struct
    {
        std::vector<unsigned char> vch;
        int n;
    } vLoose[] = {
        {Bytes({0x00, 0x00}), 0}, {Bytes({0x01, 0x00}), 1},        {Bytes({0x80}), 0},
        {Bytes({0x00, 0x80}), 0}, {Bytes({0x05, 0x00, 0x80}), -5},
    };
    for (const auto& c : vLoose) {
        CBigNum bn;
        bn.AssignByteVector(c.vch);
        EXPECT_EQ(bn, CBigNum(c.n));
        // Writing back yields the shortest form: 05 00 80 reads as -5 and comes out as the single
        // byte 85.
        EXPECT_EQ(bn.ToByteVector(), CBigNum(c.n).ToByteVector());
        EXPECT_EQ(bn.ToString(), std::to_string(c.n));  // no "-0"
    }
}

TEST(BigNumTest, IntegerConstruction)
{
    // The word path and the MPI path must agree wherever both apply.
    EXPECT_EQ(CBigNum(-5), CBigNum(-5LL));
    EXPECT_EQ(CBigNum(INT_MIN), CBigNum(static_cast<long long>(INT_MIN)));
    EXPECT_EQ(CBigNum(UINT64_MAX).ToString(), "18446744073709551615");
    EXPECT_EQ(CBigNum(static_cast<unsigned long long>(UINT64_MAX)).ToString(), "18446744073709551615");
    EXPECT_EQ(CBigNum(0xffffffffu).ToString(16), "ffffffff");
    EXPECT_EQ(CBigNum(static_cast<unsigned long long>(0)).ToByteVector(), std::vector<unsigned char>());

    // The limits matter because the magnitude of INT64_MIN, 2^63, does not fit a signed 64-bit
    // integer. 0x80000000 has its top bit set in four bytes, so its byte form needs a fifth.
    const long long vn[] = {INT64_MIN, INT64_MIN + 1, INT64_MAX, 0, -1, 1, -128, 0x80000000LL, -0x80000000LL};
    for (long long n : vn) {
        CBigNum bn(n);
        EXPECT_EQ(bn.ToString(), std::to_string(n));
        CBigNum bnBack;
        bnBack.AssignByteVector(bn.ToByteVector());
        EXPECT_EQ(bnBack, bn) << n;
    }
}

TEST(BigNumTest, Uint256Conversion)
{
    // The low 256 bits of a 300-bit number.
    EXPECT_EQ((Pow2(300) - 1).ToUint256(), ~uint256());
    // 5 * 2^256 lies wholly above bit 255, so only the 7 survives the cut.
    EXPECT_EQ((Pow2(256) * 5 + 7).ToUint256(), uint256(7));
    // A negative number gives its magnitude.
    EXPECT_EQ((-(CBigNum(0x1234) << 200)).ToUint256(), uint256(0x1234) << 200);
    EXPECT_EQ(CBigNum(-1).ToUint256(), uint256(1));
    EXPECT_EQ(CBigNum(0).ToUint256(), uint256());

    // Values whose top bit is set need the MPI's leading zero byte and must stay positive.
    const uint256 vn[] = {
        uint256(),     uint256(1),
        uint256(0x80), uint256(1) << 255,
        ~uint256(),    uint256("00000000ffff0000000000000000000000000000000000000000000000000000")};
    for (const uint256& n : vn) {
        CBigNum bn;
        bn.AssignUint256(n);
        // Without the leading zero byte, 2^255 would be read with its top bit as the sign. The
        // check for a non-negative value is separate because ToUint256 drops the sign and would
        // hide that mistake.
        EXPECT_GE(bn, CBigNum(0)) << n.ToString();
        EXPECT_EQ(bn.ToUint256(), n) << n.ToString();
    }
    CBigNum bnTop;
    EXPECT_EQ(bnTop.AssignUint256(uint256(1) << 255), Pow2(255));
}

// A right shift gives zero once 2^nShift exceeds the value: 2^3 = 8 is above 5, while 8 itself
// still gives 1. Each count is tried with both the plain and the assigning operator.
TEST(BigNumTest, Shifts)
{
    const struct
    {
        CBigNum bn;
        unsigned int nShift;
        CBigNum bnExpected;
    } vRight[] = {
        {CBigNum(5), 3, CBigNum(0)},  // 8 is greater than 5
        {CBigNum(8), 3, CBigNum(1)},      {CBigNum(15), 3, CBigNum(1)},   {CBigNum(12345), 0, CBigNum(12345)},
        {CBigNum(12345), 64, CBigNum(0)}, {CBigNum(0), 1000, CBigNum(0)}, {Pow2(1000) + 1, 1000, CBigNum(1)},
        {CBigNum(-16), 2, CBigNum(0)},  // the guard compares with the signed value
    };
    for (const auto& c : vRight) {
        EXPECT_EQ(c.bn >> c.nShift, c.bnExpected) << c.bn.ToString() << " >> " << c.nShift;
        CBigNum bn = c.bn;
        bn >>= c.nShift;
        EXPECT_EQ(bn, c.bnExpected);
    }

    EXPECT_EQ(CBigNum(12345) << 0, CBigNum(12345));
    // Four bits make one hexadecimal digit, so a shift by 100 appends 25 zeros.
    EXPECT_EQ((CBigNum(3) << 100).ToString(16), "3" + std::string(25, '0'));
    EXPECT_EQ(CBigNum(-3) << 4, CBigNum(-48));
    CBigNum bn = 1;
    bn <<= 64;
    EXPECT_EQ(bn.ToString(), "18446744073709551616");

    // Counts that do not fit the library's int are refused, not taken modulo anything.
    ExpectBignumError([] { CBigNum(1) << 0x80000000u; }, "CBigNum:operator<< : BN_lshift failed");
    ExpectBignumError(
        [] {
            CBigNum b = 1;
            b <<= 0x80000000u;
        },
        "CBigNum:operator<<= : BN_lshift failed");
    ExpectBignumError(
        [] {
            CBigNum b = 1;
            b >>= 0xffffffffu;
        },
        "CBigNum:operator<<= : BN_lshift failed");
}

// Digits are lower case, a minus sign goes in front of the magnitude in any base, and zero prints
// one digit. As an example of an unusual base, 35 = 5 * 7 + 0 prints as 50 in base 7.
TEST(BigNumTest, ToStringBases)
{
    const struct
    {
        CBigNum bn;
        int nBase;
        const char* psz;
    } vCases[] = {
        {CBigNum(-255), 16, "-ff"},
        {CBigNum(0), 16, "0"},
        {CBigNum(0), 10, "0"},
        {CBigNum(0), 2, "0"},
        {CBigNum(255), 10, "255"},
        {CBigNum(-1234567890), 10, "-1234567890"},
        {CBigNum(5), 2, "101"},
        {CBigNum(-6), 2, "-110"},
        {CBigNum(35), 7, "50"},
        {Pow2(256), 16, "10000000000000000000000000000000000000000000000000000000000000000"},
    };
    for (const auto& c : vCases)
        EXPECT_EQ(c.bn.ToString(c.nBase), c.psz);
    EXPECT_EQ(CBigNum(42).ToString(), "42");

    // Bases 2 and 16 are accepted above, and their neighbours 1 and 17 are refused with an
    // exception.
    ExpectBignumError([] { CBigNum(5).ToString(1); }, "CBigNum::ToString() : base out of range");
    ExpectBignumError([] { CBigNum(5).ToString(17); }, "CBigNum::ToString() : base out of range");
    ExpectBignumError([] { CBigNum(5).ToString(0); }, "CBigNum::ToString() : base out of range");
}

// LowWord ignores the sign and saturates at 0xffffffff, so despite its name 2^40 does not give its
// low bits, which are zero. ToClampedInt keeps the sign and stops at the nearest int limit:
// 0x80000000 becomes INT_MAX, and -2^40 becomes INT_MIN.
TEST(BigNumTest, LowWordAndClampedInt)
{
    const struct
    {
        CBigNum bn;
        unsigned int nWord;
        int nClamped;
    } vCases[] = {
        {CBigNum(0), 0, 0},
        {CBigNum(-5), 5, -5},
        {CBigNum(INT_MAX), 0x7fffffff, INT_MAX},
        {CBigNum(-INT_MAX), 0x7fffffff, -INT_MAX},
        {CBigNum(INT_MIN), 0x80000000, INT_MIN},
        {CBigNum(0x80000000u), 0x80000000, INT_MAX},
        {CBigNum(0xffffffffu), 0xffffffff, INT_MAX},
        // More than 32 bits: the word read saturates even though the library's word is 64 bits.
        {CBigNum(0x100000000LL), 0xffffffff, INT_MAX},
        {Pow2(40), 0xffffffff, INT_MAX},
        {-Pow2(40), 0xffffffff, INT_MIN},
        {Pow2(200), 0xffffffff, INT_MAX},
    };
    for (const auto& c : vCases) {
        EXPECT_EQ(c.bn.LowWord(), c.nWord) << c.bn.ToString();
        EXPECT_EQ(c.bn.ToClampedInt(), c.nClamped) << c.bn.ToString();
    }
}

TEST(BigNumTest, Arithmetic)
{
    const struct
    {
        // With truncation -7 / 2 is -3, where rounding down would give -4.
        int a, b, nSum, nDiff, nProd, nQuot;
    } vCases[] = {
        // Division truncates toward zero whatever the signs.
        {7, 2, 9, 5, 14, 3}, {-7, 2, -5, -9, -14, -3}, {7, -2, 5, 9, -14, -3}, {-7, -2, -9, -5, 14, 3},
        {1, 3, 4, -2, 3, 0}, {-1, 3, 2, -4, -3, 0},    {0, 5, 5, -5, 0, 0},    {6, 3, 9, 3, 18, 2},
    };
    for (const auto& c : vCases) {
        CBigNum a = c.a, b = c.b;
        EXPECT_EQ(a + b, CBigNum(c.nSum)) << c.a << " " << c.b;
        EXPECT_EQ(a - b, CBigNum(c.nDiff)) << c.a << " " << c.b;
        EXPECT_EQ(a * b, CBigNum(c.nProd)) << c.a << " " << c.b;
        EXPECT_EQ(a / b, CBigNum(c.nQuot)) << c.a << " " << c.b;
        // The assigning operators change r in place, so it is reset to a before each one.
        CBigNum r = a;
        r += b;
        EXPECT_EQ(r, CBigNum(c.nSum));
        r = a;
        r -= b;
        EXPECT_EQ(r, CBigNum(c.nDiff));
        r = a;
        r *= b;
        EXPECT_EQ(r, CBigNum(c.nProd));
        r = a;
        r /= b;
        EXPECT_EQ(r, CBigNum(c.nQuot));
    }

    // The work of one block at the easiest main-network-style target: 2^256 / (target + 1).
    CBigNum bnTarget;
    bnTarget.AssignCompact(0x1d00ffff);
    // The target is 0xffff * 2^208, so the quotient is just under 2^48 / 65535, which is 2^32 +
    // 2^16 + 1 plus a tiny fraction; truncation leaves 4295032833.
    EXPECT_EQ(Pow2(256) / (bnTarget + 1), CBigNum(4295032833LL));
    EXPECT_EQ(Pow2(128) * Pow2(128), Pow2(256));

    // Operands that alias the result.
    CBigNum x = 3;
    // The value goes 3, 6, 36 and then 0. An operator that overwrote its result before it had
    // finished reading the operand would break here.
    x += x;
    x *= x;
    EXPECT_EQ(x, CBigNum(36));
    const CBigNum& rX = x;
    x -= rX;
    EXPECT_EQ(x, CBigNum(0));

    ExpectBignumError([] { CBigNum(7) / CBigNum(0); }, "CBigNum::operator/ : BN_div failed");
    ExpectBignumError(
        [] {
            CBigNum b = 7;
            b /= CBigNum(0);
        },
        "CBigNum::operator/ : BN_div failed");
}

TEST(BigNumTest, UnaryAndStep)
{
    EXPECT_EQ(-CBigNum(5), CBigNum(-5));
    EXPECT_EQ(-CBigNum(-5), CBigNum(5));
    CBigNum bnNegZero = -CBigNum(0);
    EXPECT_EQ(bnNegZero, CBigNum(0));
    EXPECT_EQ(bnNegZero.ToString(), "0");
    EXPECT_TRUE(bnNegZero.ToByteVector().empty());
    // Reads the library's sign flag directly, since equality and printed text alone need not
    // reveal a zero marked negative.
    EXPECT_FALSE(BN_is_negative(bnNegZero.get()));

    EXPECT_TRUE(!CBigNum(0));
    EXPECT_FALSE(!CBigNum(-1));

    // Starting at -1 makes the steps cross zero in both directions, and the returned values tell
    // the postfix forms (old value) from the prefix forms (new value).
    CBigNum bn = -1;
    EXPECT_EQ(bn++, CBigNum(-1));
    EXPECT_EQ(bn, CBigNum(0));
    EXPECT_EQ(++bn, CBigNum(1));
    EXPECT_EQ(bn--, CBigNum(1));
    EXPECT_EQ(--bn, CBigNum(-1));
}

TEST(BigNumTest, ComparisonAndCopy)
{
    // Must stay strictly ascending without duplicates: the loops take the order of the indices as
    // the expected answer for each pair, including an element with itself.
    const CBigNum vOrdered[] = {-Pow2(300), CBigNum(INT64_MIN),   CBigNum(-1), CBigNum(0),
                                CBigNum(1), CBigNum(0xffffffffu), Pow2(64),    Pow2(300)};
    const size_t n = sizeof(vOrdered) / sizeof(vOrdered[0]);
    for (size_t i = 0; i < n; i++) {
        for (size_t j = 0; j < n; j++) {
            const CBigNum &a = vOrdered[i], &b = vOrdered[j];
            EXPECT_EQ(a < b, i < j);
            EXPECT_EQ(a <= b, i <= j);
            EXPECT_EQ(a > b, i > j);
            EXPECT_EQ(a >= b, i >= j);
            EXPECT_EQ(a == b, i == j);
            EXPECT_EQ(a != b, i != j);
        }
    }

    CBigNum a = 100;
    CBigNum b = a;
    b += 1;
    EXPECT_EQ(a, CBigNum(100));
    // A copy owns a separate BIGNUM, so adding to b left a at 100.
    EXPECT_NE(a.get(), b.get());
    const BIGNUM* p = a.get();
    a = b * b;
    EXPECT_EQ(a.get(), p);  // assignment keeps the same BIGNUM
    const CBigNum& rSelf = a;
    // Assigning a number to itself must leave its value intact, here 101 * 101 = 10201.
    a = rSelf;
    EXPECT_EQ(a, CBigNum(10201));
}

// A number is stored as a length followed by its byte-vector form, so zero is a lone 00 and 255 is
// 02 ff 00.
TEST(BigNumTest, Serialization)
{
    const struct
    {
        CBigNum bn;
        std::vector<unsigned char> vch;
    } vCases[] = {
        {CBigNum(0), Bytes({0x00})},
        {CBigNum(-128), Bytes({0x02, 0x80, 0x80})},
        {CBigNum(255), Bytes({0x02, 0xff, 0x00})},
    };
    for (const auto& c : vCases) {
        CDataStream ss(SERTYPE_DISK, CLIENT_VERSION_NUMBER);
        ss << c.bn;
        EXPECT_EQ(ss.ToBytes(), c.vch);
        // A nonzero start value shows that reading replaces the old number, even when the record
        // holds zero.
        CBigNum bn = 12345;
        ss >> bn;
        EXPECT_EQ(bn, c.bn);
        EXPECT_TRUE(ss.empty());
    }

    const CBigNum vRound[] = {Pow2(300) - 1, -Pow2(255), CBigNum(INT64_MIN), CBigNum(4295032833LL)};
    for (const CBigNum& bnIn : vRound) {
        CDataStream ss(SERTYPE_DISK, CLIENT_VERSION_NUMBER);
        ss << bnIn;
        // One byte is enough for the length because these vectors are short; the longest, for
        // 2^300 - 1, has 38 bytes.
        EXPECT_EQ(ss.size(), 1 + bnIn.ToByteVector().size());
        CBigNum bnOut;
        ss >> bnOut;
        EXPECT_EQ(bnOut, bnIn);
    }

    // A truncated record is a stream error, and the number keeps its value.
    CDataStream ss(Bytes({0x03, 0x01, 0x02}), SERTYPE_DISK, CLIENT_VERSION_NUMBER);
    CBigNum bn = 7;
    // The record announces three bytes but only two follow.
    EXPECT_THROW(ss >> bn, CStreamFailure);
    EXPECT_EQ(bn, CBigNum(7));
}
