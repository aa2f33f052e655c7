/*
 * Checks the text helpers: printf-style formatting, coin amounts, hex, base64 and base32,
 * splitting, wildcards, version texts and cutting at character boundaries. Most tests run a table
 * of inputs and expected results through one function, often through both its C string and its
 * std::string form, which must agree. Results returned by reference start from a value the call
 * should not produce, so one that was left alone or wrongly written shows up. Round trips then tie
 * the encoders to their decoders.
 */
#include "util/textformat.h"
#include "util/version.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdarg>
#include <cstdint>
#include <string>
#include <vector>

namespace {

// Windows spellings such as "%I64d" draw -Wformat warnings through FormatString's printf
// attribute; this wrapper carries no attribute and goes through the va_list form.
std::string FormatUnchecked(const char* pszFormat, ...)
{
    va_list ap;
    va_start(ap, pszFormat);
    // The text is complete in str before va_end, which must run in the same function as va_start.
    std::string str = FormatStringV(pszFormat, ap);
    va_end(ap);
    return str;
}

// Lets a table row written as text serve as the expected value for the functions that take or
// return byte vectors. The text must hold no NUL when it comes from a C string.
std::vector<unsigned char> Bytes(const std::string& str)
{
    return std::vector<unsigned char>(str.begin(), str.end());
}

}  // namespace

TEST(TextFormatTest, FormatStringWindowsLengths)
{
    // Needs far more than 32 bits, so a conversion that dropped the 64-bit length would print a
    // different number.
    const int64_t nBig = 1234567890123456789LL;
    EXPECT_EQ(FormatUnchecked("%I64d", nBig), "1234567890123456789");
    EXPECT_EQ(FormatUnchecked("%I64d", INT64_MIN), "-9223372036854775808");
    EXPECT_EQ(FormatUnchecked("%I64u", UINT64_MAX), "18446744073709551615");
    EXPECT_EQ(FormatUnchecked("%I64x", static_cast<uint64_t>(0xdeadbeefcafeULL)), "deadbeefcafe");
    // Flags and width must survive the translation of I64: zero fill to eight digits, and 7
    // followed by four spaces.
    EXPECT_EQ(FormatUnchecked("%08I64d|%-5I64d|", static_cast<int64_t>(42), static_cast<int64_t>(7)),
              "00000042|7    |");
    // Mixed with other conversions: the arguments after a 64-bit one must still line up.
    EXPECT_EQ(
        FormatUnchecked("%s=%I64d.%08I64d %d", "v", static_cast<int64_t>(3), static_cast<int64_t>(5), 9),
        "v=3.00000005 9");
    // "I64" outside a conversion, and after "%%", is plain text.
    EXPECT_EQ(FormatUnchecked("I64 %%I64d %d", 1), "I64 %I64d 1");
    EXPECT_EQ(FormatString("100%%"), "100%");
    EXPECT_EQ(FormatString("%s-%d", "a", 5), "a-5");
}

TEST(TextFormatTest, FormatStringLongTextAndArgumentReuse)
{
    // The lengths lie just below, at and just above 50000, and then far beyond it, so text of any
    // of these sizes must come back whole.
    for (size_t nLen : {49999u, 50000u, 50001u, 200000u}) {
        std::string strLong(nLen, 'q');
        // A different last character makes a lost or shifted tail visible, which a row of equal
        // letters would hide.
        strLong.back() = 'Z';
        std::string str = FormatString("<%s>", strLong.c_str());
        ASSERT_EQ(str.size(), nLen + 2);
        EXPECT_EQ(str, "<" + strLong + ">");
    }
    std::string strLong(120000, 'x');
    // A va_list that has been walked once cannot be walked again. If a second formatting pass for
    // the long text reused it, -1 and the string pointer would be read from the wrong place.
    EXPECT_EQ(FormatUnchecked("%I64d%s", static_cast<int64_t>(-1), strLong.c_str()), "-1" + strLong);
}

TEST(TextFormatTest, FormatCoinAmount)
{
    // One coin is 100000000 units. Trailing zeros are cut but at least two decimals stay, so
    // 1010000000 gives "10.10" and 12345678 keeps all eight. The plus sign appears for amounts
    // above zero only. INT64_MIN has no positive counterpart in 64 signed bits, so plain negation
    // cannot produce its digits.
    const struct
    {
        int64_t n;
        bool fPlus;
        const char* pszExpected;
    } vCases[] = {
        {-150000000, false, "-1.50"},
        {1, false, "0.00000001"},
        {100000000, true, "+1.00"},
        {0, true, "0.00"},
        {0, false, "0.00"},
        {-1, true, "-0.00000001"},
        {12345678, false, "0.12345678"},
        {1000000000, false, "10.00"},
        {1010000000, false, "10.10"},
        {142800000000000000LL, false, "1428000000.00"},
        {INT64_MAX, true, "+92233720368.54775807"},
        {INT64_MIN, false, "-92233720368.54775808"},
        {INT64_MIN, true, "-92233720368.54775808"},
    };
    for (const auto& c : vCases)
        EXPECT_EQ(FormatCoinAmount(c.n, c.fPlus), c.pszExpected) << c.n;
}

TEST(TextFormatTest, ParseCoinAmount)
{
    // Accepts up to ten whole digits and eight decimals, with white space around the number but
    // not inside it. "1.5" is 1 * 100000000 + 50000000. Blank text counts as a valid zero. Eleven
    // whole digits are refused by their number, not by overflow: 10000000000 coins would still fit
    // in an int64_t.
    const struct
    {
        const char* psz;
        int64_t nExpected;
        bool fValid;
    } vCases[] = {
        {" 1.5 ", 150000000, true},
        {"\t\n1.5\r\n", 150000000, true},
        {"0.00000001", 1, true},
        {"1.", 100000000, true},
        {".5", 50000000, true},
        {"", 0, true},
        {"   ", 0, true},
        {"9999999999.99999999", 999999999999999999LL, true},  // ten whole digits
        {"0000000001", 100000000, true},
        {"0.000000001", 0, false},  // nine decimals
        {"10000000000", 0, false},  // eleven whole digits
        {"1,5", 0, false},
        {"-1", 0, false},
        {"+1", 0, false},
        {"1.5.", 0, false},
        {"1 5", 0, false},
        {"1.5x", 0, false},
        {"1e8", 0, false},
        {"\xff", 0, false},
    };
    for (const auto& c : vCases) {
        // A successful parse cannot give -77, because a minus sign is refused. Finding it
        // afterwards proves that nothing was written.
        int64_t n = -77;
        EXPECT_EQ(ParseCoinAmount(c.psz, n), c.fValid) << c.psz;
        EXPECT_EQ(n, c.fValid ? c.nExpected : -77) << c.psz;  // untouched on failure
        int64_t n2 = -77;
        EXPECT_EQ(ParseCoinAmount(std::string(c.psz), n2), c.fValid) << c.psz;
        EXPECT_EQ(n2, n) << c.psz;
    }
    int64_t n = -77;
    // The literal is split because "\05" would be read as one octal escape. The length 3 keeps the
    // NUL inside the string; a parser that stopped there would see a valid "1".
    EXPECT_FALSE(ParseCoinAmount(std::string("1\0"
                                             "5",
                                             3),
                                 n));  // a NUL is a bad character
    EXPECT_EQ(n, -77);
}

TEST(TextFormatTest, CoinAmountRoundTrip)
{
    // The list ends at the largest amount the parser takes and has no negative ones, because the
    // formatter's minus sign would be refused on the way back.
    for (int64_t nAmount :
         {0LL, 1LL, 99999999LL, 100000000LL, 150000000LL, 123456789012345678LL, 999999999999999999LL}) {
        int64_t n = -1;
        ASSERT_TRUE(ParseCoinAmount(FormatCoinAmount(nAmount), n)) << nAmount;
        EXPECT_EQ(n, nAmount);
    }
}

TEST(TextFormatTest, HexEncodeDecode)
{
    const std::vector<unsigned char> vch = {0x01, 0xab};
    // The space goes between bytes, so none follows the last one.
    EXPECT_EQ(BytesToHex(vch, true), "01 ab");
    EXPECT_EQ(BytesToHex(vch), "01ab");
    EXPECT_EQ(BytesToHex(vch.data(), vch.data() + vch.size()), "01ab");
    const char sz[] = "\x00\xff\x10";
    // The explicit end keeps the first NUL in the data and leaves out the one that closes the
    // literal.
    EXPECT_EQ(BytesToHex(sz, sz + 3, true), "00 ff 10");  // char values above 0x7f are not sign-extended
    EXPECT_EQ(BytesToHex(std::vector<unsigned char>(), true), "");
    EXPECT_EQ(BytesToHex(std::vector<unsigned char>{0x7f}, true), "7f");

    // White space is skipped between bytes but not between the two digits of a byte. Decoding ends
    // at the first pair it cannot read and keeps what came before, so "0a 1b2" loses its single
    // last digit, and "0x12" gives nothing because "0x" is no pair.
    const struct
    {
        const char* psz;
        std::vector<unsigned char> vExpected;
    } vCases[] = {
        {"0a 1b2", {0x0a, 0x1b}},
        {"0 a", {}},
        {"0x12", {}},
        {"", {}},
        {"  DeadBEEF  ", {0xde, 0xad, 0xbe, 0xef}},
        {"\t01\n02\r03", {0x01, 0x02, 0x03}},
        {"01g2", {0x01}},
        {"abc", {0xab}},
    };
    for (const auto& c : vCases) {
        EXPECT_EQ(HexToBytes(c.psz), c.vExpected) << c.psz;
        EXPECT_EQ(HexToBytes(std::string(c.psz)), c.vExpected) << c.psz;
    }

    std::vector<unsigned char> vAll;
    for (int i = 0; i < 256; i++)
        vAll.push_back(static_cast<unsigned char>(i));
    EXPECT_EQ(HexToBytes(BytesToHex(vAll)), vAll);
    // The spaced form decodes to the same bytes because spaces between pairs are skipped.
    EXPECT_EQ(HexToBytes(BytesToHex(vAll, true)), vAll);
}

TEST(TextFormatTest, IsHexString)
{
    // True needs a non-empty text of even length made of hex digits alone, with no prefix and no
    // spaces.
    EXPECT_FALSE(IsHexString(""));
    EXPECT_FALSE(IsHexString("abc"));
    EXPECT_TRUE(IsHexString("0A"));
    EXPECT_TRUE(IsHexString("0123456789abcdefABCDEF"));
    EXPECT_FALSE(IsHexString("0x"));
    EXPECT_FALSE(IsHexString("0a "));
    // The length 2 keeps the NUL in the string, so the length is even and the character itself has
    // to be refused.
    EXPECT_FALSE(IsHexString(std::string("0\0", 2)));
}

TEST(TextFormatTest, ParseHexInt)
{
    // Eight digits fill a 32-bit int, so from "80000000" upward the result is negative. A bad
    // character gives -1, which is also the value of "ffffffff", so the result alone cannot tell
    // the two apart. For "123456789" the value 0x12345678 moves up four bits, loses its leading 1
    // and takes in the 9.
    const struct
    {
        const char* psz;
        int nExpected;
    } vCases[] = {
        {"", 0},
        {"0", 0},
        {"7fffffff", 2147483647},
        {"7FFFFFFF", 2147483647},
        {"80000000", INT_MIN},
        {"ffffffff", -1},
        {"1z", -1},
        {"z", -1},
        {" 1", -1},
        {"12345678", 0x12345678},
        {"123456789", 0x23456789},  // a ninth digit while still positive pushes the first out
        {"800000001", INT_MIN},     // negative after eight: the ninth is never read
        {"fffffffff", -1},
    };
    for (const auto& c : vCases)
        EXPECT_EQ(ParseHexInt(c.psz), c.nExpected) << c.psz;
}

TEST(TextFormatTest, Base64KnownAnswers)
{
    // The inputs run through each possible remainder of three bytes. "f" is 01100110: the first
    // six bits are 25, "Z", and the last two with four zero bits are 32, "g". Two fill characters
    // complete the group.
    const struct
    {
        const char* pszIn;
        const char* pszOut;
    } vCases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
    };
    for (const auto& c : vCases) {
        EXPECT_EQ(ToBase64(std::string(c.pszIn)), c.pszOut);
        EXPECT_EQ(ToBase64(Bytes(c.pszIn)), c.pszOut);
        // Starts as true so that the call has to clear it; a flag left untouched would fail the
        // check.
        bool fMalformed = true;
        EXPECT_EQ(FromBase64(std::string(c.pszOut), &fMalformed), c.pszIn);
        EXPECT_FALSE(fMalformed) << c.pszOut;
        fMalformed = true;
        EXPECT_EQ(FromBase64(c.pszOut, &fMalformed), Bytes(c.pszIn));
        EXPECT_FALSE(fMalformed) << c.pszOut;
    }
    std::vector<unsigned char> vAll;
    for (int i = 0; i < 256; i++)
        vAll.push_back(static_cast<unsigned char>(255 - i));
    // The bytes ff fe fd split into the 6-bit values 63, 63, 59 and 61, which are "/", "/", "7"
    // and "9".
    EXPECT_EQ(ToBase64(vAll).substr(0, 4), "//79");
    EXPECT_EQ(FromBase64(ToBase64(vAll).c_str()), vAll);
}

TEST(TextFormatTest, Base64StopAndMalformedFlag)
{
    // Decoding stops at the first character outside the alphabet and returns the bytes so far.
    // Stopping is no error by itself: the flag reports an unfinished group, missing fill, data
    // after the fill, or leftover bits that are not zero. In "Zh==" the "h" is 100001, whose last
    // four bits belong to no byte and should be 0000, as they are in "Zg==".
    const struct
    {
        const char* psz;
        const char* pszBytes;
        bool fMalformed;
    } vCases[] = {
        {"Zm9v\nYmFy", "foo", false},  // break after a whole group
        {"Zm9vYg\n==", "foob", true},  // break inside a group
        {"Zm9vYmFy\n", "foobar", false},
        {"Zm9vY", "foo", true},  // one character left over
        {"Zg", "f", true},       // no fill
        {"Zg=", "f", true},      // one fill character of two
        {"Zg==", "f", false},
        {"Zg==Zg==", "f", true},     // data continues after the fill
        {"Zg==\nZg==", "f", false},  // but not right after it
        {"Zh==", "f", true},         // leftover bits not zero
        {"Zm8", "fo", true},
        {"Zm9=", "fo", true},  // leftover bits not zero
        {"Zm8=", "fo", false},
        {"Zm8==", "fo", false},
        {"Zm8=Z", "fo", true},
        {"Zm9v*", "foo", false},
        {"=Zm9v", "", false},
        {"-_", "", false},  // the URL-safe alphabet is not base64 here
    };
    for (const auto& c : vCases) {
        // Starts as the opposite of the expected value, so each row proves that the flag was
        // written.
        bool fMalformed = !c.fMalformed;
        EXPECT_EQ(FromBase64(std::string(c.psz), &fMalformed), c.pszBytes) << c.psz;
        EXPECT_EQ(fMalformed, c.fMalformed) << c.psz;
        // The flag is optional, and leaving it out does not change the bytes returned.
        EXPECT_EQ(FromBase64(c.psz), Bytes(c.pszBytes)) << c.psz;
    }
}

TEST(TextFormatTest, Base32KnownAnswers)
{
    // Five bytes become eight lowercase characters, and a last group of 1, 2, 3 or 4 bytes gets 6,
    // 4, 3 or 1 fill characters. "f" is 01100110: 01100 is 12, "m", and 110 with two zero bits is
    // 24, "y".
    const struct
    {
        const char* pszIn;
        const char* pszOut;
    } vCases[] = {
        {"", ""},
        {"f", "my======"},
        {"fo", "mzxq===="},
        {"foo", "mzxw6==="},
        {"foob", "mzxw6yq="},
        {"fooba", "mzxw6ytb"},
        {"foobar", "mzxw6ytboi======"},
    };
    for (const auto& c : vCases) {
        EXPECT_EQ(ToBase32(std::string(c.pszIn)), c.pszOut);
        EXPECT_EQ(ToBase32(Bytes(c.pszIn)), c.pszOut);
        bool fMalformed = true;
        EXPECT_EQ(FromBase32(std::string(c.pszOut), &fMalformed), c.pszIn);
        EXPECT_FALSE(fMalformed) << c.pszOut;
        // Encoding gives lowercase, but decoding must take capitals as well. The "=" characters
        // are not changed by toupper.
        std::string strUpper(c.pszOut);
        for (char& ch : strUpper)
            ch = static_cast<char>(toupper(static_cast<unsigned char>(ch)));
        fMalformed = true;
        EXPECT_EQ(FromBase32(strUpper.c_str(), &fMalformed), Bytes(c.pszIn));
        EXPECT_FALSE(fMalformed) << strUpper;
    }
    // Because 7 is odd, i * 7 modulo 256 takes each byte value exactly once, in mixed order. 256
    // bytes also leave one byte after the last full group of five.
    std::vector<unsigned char> vAll;
    for (int i = 0; i < 256; i++)
        vAll.push_back(static_cast<unsigned char>(i * 7));
    EXPECT_EQ(FromBase32(ToBase32(vAll).c_str()), vAll);
}

TEST(TextFormatTest, Base32StopAndMalformedFlag)
{
    // Each character carries five bits, so three hold 15 and complete just one byte, for which two
    // are enough; that is why such a length cannot end the data. In "mz" the "z" is 11001, and its
    // last two bits are left over and not zero, while "y" is 11000.
    const struct
    {
        const char* psz;
        const char* pszBytes;
        bool fMalformed;
    } vCases[] = {
        {"my=====", "f", true},  // five of six fill characters
        {"my", "f", true},
        {"mz======", "f", true},    // leftover bits not zero
        {"my======a", "f", true},   // data continues after the fill
        {"my=======", "f", false},  // another "=" is not data
        {"mzxw6===", "foo", false},
        {"mzxw6==", "foo", true},
        {"mzxw6yq=", "foob", false},
        {"mzxw6yr=", "foob", true},  // leftover bits not zero
        {"m", "", true},             // 1, 3 and 6 characters can never end the data
        {"mzx", "f", true},
        {"mzxw6y", "foo", true},
        {"mzxw6ytb\nmzxw", "fooba", false},
        {"MZXW6YTB", "fooba", false},
        {"mzxw1", "fo", true},  // "1" is not in the alphabet
    };
    for (const auto& c : vCases) {
        bool fMalformed = !c.fMalformed;
        EXPECT_EQ(FromBase32(std::string(c.psz), &fMalformed), c.pszBytes) << c.psz;
        EXPECT_EQ(fMalformed, c.fMalformed) << c.psz;
    }
}

TEST(TextFormatTest, SplitOnChar)
{
    // The number of parts is one more than the number of separators, and empty parts are kept. The
    // empty text is the exception: it gives no part at all, not one empty part.
    const struct
    {
        const char* psz;
        std::vector<std::string> vExpected;
    } vCases[] = {
        {"a,,b", {"a", "", "b"}}, {"", {}}, {",", {"", ""}}, {"abc", {"abc"}}, {"a,b,", {"a", "b", ""}},
    };
    for (const auto& c : vCases) {
        std::vector<std::string> v;
        SplitOnChar(c.psz, ',', v);
        EXPECT_EQ(v, c.vExpected) << c.psz;
    }
    // New parts are added behind what the vector already holds, so a caller that reuses a vector
    // has to clear it first.
    std::vector<std::string> v = {"kept"};
    SplitOnChar("x y", ' ', v);
    EXPECT_EQ(v, (std::vector<std::string>{"kept", "x", "y"}));
}

TEST(TextFormatTest, MatchesWildcard)
{
    // The mask must cover the whole text. "*" stands for any run, also an empty one, and "?" for
    // exactly one character; case matters and a backslash escapes nothing. For "abcbc" against
    // "a*bc" the star cannot stop at the first "bc", because that would leave two characters over,
    // so it has to take "bc" itself.
    const struct
    {
        const char* psz;
        const char* pszMask;
        bool fMatch;
    } vCases[] = {
        {"192.168.1.5", "192.168.*", true},
        {"10.0.0.1", "10.0.0.?", true},
        {"10.0.0.10", "10.0.0.?", false},
        {"127.0.0.1", "127.0.0.1", true},
        {"127.0.0.10", "127.0.0.1", false},
        {"127.0.0.1", "127.0.0.10", false},
        {"", "", true},
        {"", "*", true},
        {"", "?", false},
        {"a", "", false},
        {"abc", "*", true},
        {"abc", "a*c", true},
        {"ac", "a*c", true},
        {"abcbc", "a*bc", true},
        {"abcbd", "a*bc", false},
        {"abc", "a**?", true},
        {"ABC", "abc", false},
        {"a*c", "a\\*c", false},
        {"mississippi", "*sip*", true},
        {"mississippi", "m*iss*ppi", true},
        {"mississippi", "m*x*i", false},
    };
    for (const auto& c : vCases) {
        EXPECT_EQ(MatchesWildcard(c.psz, c.pszMask), c.fMatch) << c.psz << " ~ " << c.pszMask;
        EXPECT_EQ(MatchesWildcard(std::string(c.psz), std::string(c.pszMask)), c.fMatch);
    }
    // A backtracking matcher takes exponential time (or stack) here; this must return at once.
    std::string strText(5000, 'a');
    std::string strMask;
    for (int i = 0; i < 200; i++)
        strMask += "*a";
    EXPECT_TRUE(MatchesWildcard(strText, strMask));
    // The text has no "b", so this cannot match. A matcher that tried each way of sharing 5000
    // characters among 200 stars would not finish.
    EXPECT_FALSE(MatchesWildcard(strText, strMask + "b"));
}

TEST(TextFormatTest, VersionTexts)
{
    // Each part takes two decimal digits: 1030207 reads as 1, 03, 02, 07. A last part of zero is
    // left out, as in "1.3.0".
    EXPECT_EQ(FormatVersionNumber(1030000), "1.3.0");
    // Ties the constant to a literal text, so changing the client version means updating the
    // expected texts here too.
    EXPECT_EQ(FormatVersionNumber(CLIENT_VERSION_NUMBER), "1.3.0");
    EXPECT_EQ(FormatVersionNumber(1030207), "1.3.2.7");
    EXPECT_EQ(FormatVersionNumber(12345699), "12.34.56.99");
    // Unlike FormatVersionNumber, this text keeps the fourth part even when it is zero.
    EXPECT_EQ(GetBuildVersion(), "v1.3.0.0-ge8afd71-beta");
    EXPECT_EQ(BuildUserAgent(strClientName, CLIENT_VERSION_NUMBER, {}), "/Kestrow:1.3.0/");
    EXPECT_EQ(BuildUserAgent("Kestrow", 1030001, {"a"}), "/Kestrow:1.3.0.1(a)/");
    // Comments are joined by "; " in one pair of brackets, and with an empty list the brackets are
    // left out as well.
    EXPECT_EQ(BuildUserAgent("Kestrow", 1030000, {"x", "y z"}), "/Kestrow:1.3.0(x; y z)/");
}

TEST(TextFormatTest, CutAtCharBoundaryNeverSplitsACharacter)
{
    // The limit counts bytes, not characters. When the cut would fall inside a UTF-8 character, it
    // moves back to the start of that character, so the result can be up to three bytes shorter
    // than allowed, or empty if the first character does not fit. In the last row the bytes before
    // the cut form no character, and the limit of 3 applies as it is.
    const struct
    {
        std::string str;
        size_t nMax;
        std::string strExpected;
    } vCases[] = {
        {"abc", 5, "abc"},
        {"abc", 2, "ab"},
        {"abc", 0, ""},
        {"a\xC3\xA9z", 2, "a"},  // é (2 bytes) would be cut after its first byte
        {"a\xC3\xA9z", 3, "a\xC3\xA9"},
        {"\xE2\x82\xAC\xE2\x82\xAC", 5, "\xE2\x82\xAC"},  // € (3 bytes)
        {"\xE2\x82\xAC\xE2\x82\xAC", 4, "\xE2\x82\xAC"},
        {"\xF0\x9F\x98\x80!", 3, ""},  // a 4-byte character
        {"\xF0\x9F\x98\x80!", 4, "\xF0\x9F\x98\x80"},
        {"a\x80\x80\x80\x80z", 3, "a\x80\x80"},  // stray continuation bytes are no character
    };
    for (const auto& c : vCases)
        EXPECT_EQ(CutAtCharBoundary(c.str, c.nMax), c.strExpected) << c.str << " " << c.nMax;
}
