// Conversions between bytes, numbers and text: printf-style formatting, money amounts, hex,
// base64, base32, wildcards and the client's version texts. Callers own every buffer they pass
// and every value returned. All functions are pure and safe for concurrent use.
#ifndef QUILLARET_TEXTFORMAT_H
#define QUILLARET_TEXTFORMAT_H

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#define QRL_PRINTF_ATTR(fmt, args) __attribute__((format(printf, fmt, args)))

/** Base units in one coin. */
static const int64_t COIN_UNITS = 100000000;

/** printf-style formatting of any length. Formats spelled with the Windows length modifier
 *  "I64" ("%I64d", "%I64u", "%I64x") are read as 64-bit conversions. An encoding error yields
 *  the empty text. The argument list is copied, so the caller's stays usable. */
std::string FormatStringV(const char* pszFormat, va_list ap);
std::string FormatString(const char* pszFormat, ...) QRL_PRINTF_ATTR(1, 2);

/** Coins with at least two and at most eight decimals ("-1.50", "0.00000001"); "+" in front of
 *  a non-zero positive amount when fPlus is set. Every int64_t value is formatted, the most
 *  negative one included. */
std::string FormatCoinAmount(int64_t nAmount, bool fPlus = false);

/** Reads a non-negative decimal amount of coins with at most 10 whole digits and 8 decimals,
 *  optionally surrounded by white space. Empty or all-white text gives 0. On false nRet is left
 *  unchanged. */
bool ParseCoinAmount(const char* pszIn, int64_t& nRet);
bool ParseCoinAmount(const std::string& str, int64_t& nRet);

/** Two lower-case digits per byte; with fSpaces one blank between bytes. */
std::string BytesToHex(const std::vector<unsigned char>& vch, bool fSpaces = false);
std::string BytesToHex(const unsigned char* pbegin, const unsigned char* pend, bool fSpaces = false);
std::string BytesToHex(const char* pbegin, const char* pend, bool fSpaces = false);

/** Every complete pair of hex digits up to the first non-hex character; white space may stand
 *  between pairs. A trailing single digit is dropped; "0x" in front yields nothing. */
std::vector<unsigned char> HexToBytes(const char* psz);
std::vector<unsigned char> HexToBytes(const std::string& str);

/** True for a non-empty text of an even number of hex digits and nothing else. */
bool IsHexString(const std::string& str);

/** Reads hex digits into an int, 4 bits at a time, stopping once the value is negative: a
 *  non-hex character makes it -1, "80000000" gives INT_MIN and a ninth digit shifts the first
 *  out. "" gives 0. */
int ParseHexInt(const char* psz);

/** RFC 4648 base64 with "=" fill. */
std::string ToBase64(const unsigned char* pch, size_t nLen);
std::string ToBase64(const std::vector<unsigned char>& vch);
std::string ToBase64(const std::string& str);

/** Decodes up to the first character outside the base64 alphabet (end, "=" or other) and
 *  ignores the rest. *pfMalformed, when given, is set when that stop does not end the data
 *  properly (a partial group without the right fill or with non-zero leftover bits); the bytes
 *  decoded before the stop are returned either way. */
std::vector<unsigned char> FromBase64(const char* psz, bool* pfMalformed = nullptr);
std::string FromBase64(const std::string& str, bool* pfMalformed = nullptr);

/** RFC 4648 base32 in lower case with "=" fill. */
std::string ToBase32(const unsigned char* pch, size_t nLen);
std::string ToBase32(const std::vector<unsigned char>& vch);
std::string ToBase32(const std::string& str);

/** As FromBase64, for base32; letters are accepted in either case. */
std::vector<unsigned char> FromBase32(const char* psz, bool* pfMalformed = nullptr);
std::string FromBase32(const std::string& str, bool* pfMalformed = nullptr);

/** The longest prefix of str of at most nMaxBytes bytes that does not end inside a UTF-8
 *  sequence, so a cut never leaves the first bytes of a character behind. Bytes that are not
 *  UTF-8 at all are cut like single characters. */
std::string CutAtCharBoundary(const std::string& str, size_t nMaxBytes);

/** Appends the pieces of str between separators c to vstr (not cleared first). n separators give
 *  n + 1 pieces; the empty text appends nothing. */
void SplitOnChar(const std::string& str, char c, std::vector<std::string>& vstr);

/** Whole-text match; in the pattern "*" is any run (also empty), "?" one character, anything else
 *  itself, case-sensitive. Runs in O(length of text x length of pattern) without recursion. */
bool MatchesWildcard(const char* psz, const char* pszMask);
bool MatchesWildcard(const std::string& str, const std::string& strMask);

/** "major.minor.revision" and ".build" when build is not zero; 1030000 gives "1.3.0". */
std::string FormatVersionNumber(int nVersion);

/** A copy of strClientBuild. */
std::string GetBuildVersion();

/** "/name:version/", or "/name:version(c1; c2)/" with comments. */
std::string BuildUserAgent(const std::string& strName, int nVersion,
                           const std::vector<std::string>& vComments);

#endif
