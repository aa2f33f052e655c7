#include "util/textformat.h"

#include "util/version.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <memory>

// Rewrites every "I64" length modifier of a conversion to "ll"; returns false when there is none.
static bool RewriteWindowsLengths(const char* pszFormat, std::string& strOut)
{
    if (std::strstr(pszFormat, "I64") == nullptr) return false;
    strOut.clear();
    bool fChanged = false;
    for (const char* p = pszFormat; *p;) {
        if (*p != '%') {
            strOut.push_back(*p++);
            continue;
        }
        strOut.push_back(*p++);
        if (*p == '%') {
            strOut.push_back(*p++);
            continue;
        }
        // Flags, width, precision: copy until the length modifier or the conversion.
        while (*p && std::strchr("-+ #0123456789.*'", *p))
            strOut.push_back(*p++);
        if (p[0] == 'I' && p[1] == '6' && p[2] == '4') {
            strOut += "ll";
            p += 3;
            fChanged = true;
        }
    }
    return fChanged;
}

std::string FormatStringV(const char* pszFormat, va_list ap)
{
    std::string strRewritten;
    if (RewriteWindowsLengths(pszFormat, strRewritten)) pszFormat = strRewritten.c_str();

    char buffer[50000];
    va_list apCopy;
    va_copy(apCopy, ap);
    int nRet = vsnprintf(buffer, sizeof(buffer), pszFormat, apCopy);
    va_end(apCopy);
    // A negative result is an encoding error, which more room cannot mend.
    if (nRet < 0) return std::string();
    if (static_cast<size_t>(nRet) < sizeof(buffer)) return std::string(buffer, nRet);

    size_t nSize = static_cast<size_t>(nRet) + 1;
    std::unique_ptr<char[]> p(new char[nSize]);
    va_copy(apCopy, ap);
    nRet = vsnprintf(p.get(), nSize, pszFormat, apCopy);
    va_end(apCopy);
    if (nRet < 0) return std::string();
    return std::string(p.get(), std::min(static_cast<size_t>(nRet), nSize - 1));
}

std::string FormatString(const char* pszFormat, ...)
{
    va_list ap;
    va_start(ap, pszFormat);
    std::string str = FormatStringV(pszFormat, ap);
    va_end(ap);
    return str;
}

// Character classes are fixed to ASCII: the locale must not change what a peer's or a user's
// text means, and the <cctype> calls are undefined for negative char values.
static bool IsSpaceChar(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

static bool IsDigitChar(char c)
{
    return c >= '0' && c <= '9';
}

static int HexDigitValue(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string FormatCoinAmount(int64_t nAmount, bool fPlus)
{
    // The magnitude is taken in unsigned arithmetic: negating INT64_MIN as int64_t overflows.
    uint64_t nAbs = nAmount < 0 ? 0 - static_cast<uint64_t>(nAmount) : static_cast<uint64_t>(nAmount);
    const uint64_t nCoin = static_cast<uint64_t>(COIN_UNITS);
    std::string str = FormatString("%" PRIu64 ".%08" PRIu64, nAbs / nCoin, nAbs % nCoin);

    // Drop trailing zeros but keep two decimals: stop when the '.' is two places before.
    size_t nLen = str.size();
    while (nLen >= 3 && str[nLen - 1] == '0' && IsDigitChar(str[nLen - 3]))
        nLen--;
    str.resize(nLen);

    if (nAmount < 0)
        str.insert(0, 1, '-');
    else if (fPlus && nAmount > 0)
        str.insert(0, 1, '+');
    return str;
}

bool ParseCoinAmount(const char* pszIn, int64_t& nRet)
{
    const char* p = pszIn;
    while (IsSpaceChar(*p))
        p++;

    // At most 10 whole digits are kept; 9999999999 coins still fit in 63 bits.
    int64_t nWhole = 0;
    size_t nWholeDigits = 0;
    int64_t nUnits = 0;
    for (; *p; p++) {
        if (*p == '.') {
            p++;
            int64_t nMult = COIN_UNITS / 10;
            while (nMult > 0 && IsDigitChar(*p)) {
                nUnits += nMult * (*p++ - '0');
                nMult /= 10;
            }
            break;
        }
        if (IsSpaceChar(*p)) break;
        if (!IsDigitChar(*p)) return false;
        if (++nWholeDigits <= 10) nWhole = nWhole * 10 + (*p - '0');
    }
    for (; *p; p++)
        if (!IsSpaceChar(*p)) return false;
    if (nWholeDigits > 10) return false;
    nRet = nWhole * COIN_UNITS + nUnits;
    return true;
}

bool ParseCoinAmount(const std::string& str, int64_t& nRet)
{
    // An embedded NUL ends a C text silently; here it is just another bad character.
    if (str.find('\0') != std::string::npos) return false;
    return ParseCoinAmount(str.c_str(), nRet);
}

static std::string BytesToHexRange(const unsigned char* pbegin, const unsigned char* pend, bool fSpaces)
{
    static const char hexdigits[] = "0123456789abcdef";
    if (pbegin == pend) return std::string();
    size_t n = static_cast<size_t>(pend - pbegin);
    std::string str(fSpaces ? n * 3 - 1 : n * 2, ' ');
    char* pOut = &str[0];
    for (const unsigned char* p = pbegin; p != pend; ++p) {
        if (fSpaces && p != pbegin) pOut++;  // the blank is already there
        *pOut++ = hexdigits[*p >> 4];
        *pOut++ = hexdigits[*p & 0x0f];
    }
    return str;
}

std::string BytesToHex(const std::vector<unsigned char>& vch, bool fSpaces)
{
    return BytesToHexRange(vch.data(), vch.data() + vch.size(), fSpaces);
}

std::string BytesToHex(const unsigned char* pbegin, const unsigned char* pend, bool fSpaces)
{
    return BytesToHexRange(pbegin, pend, fSpaces);
}

std::string BytesToHex(const char* pbegin, const char* pend, bool fSpaces)
{
    return BytesToHexRange(reinterpret_cast<const unsigned char*>(pbegin),
                           reinterpret_cast<const unsigned char*>(pend), fSpaces);
}

static std::vector<unsigned char> HexToBytesRange(const char* p, size_t n)
{
    std::vector<unsigned char> vch;
    vch.reserve(n / 2);
    size_t i = 0;
    for (;;) {
        while (i < n && IsSpaceChar(p[i]))
            i++;
        if (i + 1 >= n) break;
        int nHigh = HexDigitValue(p[i]);
        int nLow = HexDigitValue(p[i + 1]);
        if (nHigh < 0 || nLow < 0) break;
        vch.push_back(static_cast<unsigned char>((nHigh << 4) | nLow));
        i += 2;
    }
    return vch;
}

std::vector<unsigned char> HexToBytes(const char* psz)
{
    return HexToBytesRange(psz, std::strlen(psz));
}

std::vector<unsigned char> HexToBytes(const std::string& str)
{
    return HexToBytesRange(str.data(), str.size());
}

bool IsHexString(const std::string& str)
{
    if (str.empty() || str.size() % 2 != 0) return false;
    for (char c : str)
        if (HexDigitValue(c) < 0) return false;
    return true;
}

int ParseHexInt(const char* psz)
{
    // Unsigned arithmetic: the shift may carry into (or past) the sign bit, which as int is
    // undefined. The 32-bit pattern is then read back as int.
    uint32_t nValue = 0;
    for (const char* p = psz; *p; p++) {
        int nDigit = HexDigitValue(*p);
        nValue = (nValue << 4) | static_cast<uint32_t>(nDigit);  // -1 sets every bit
        if (nValue & 0x80000000u) break;
    }
    return static_cast<int32_t>(nValue);
}

// Decoding tables: each accepted character's value, -1 for every other byte value.
struct CDecodeTable
{
    signed char vValue[256];
    CDecodeTable(const char* pszAlphabet, bool fAnyCase)
    {
        std::memset(vValue, -1, sizeof(vValue));
        for (int i = 0; pszAlphabet[i]; i++) {
            unsigned char c = static_cast<unsigned char>(pszAlphabet[i]);
            vValue[c] = static_cast<signed char>(i);
            if (fAnyCase && c >= 'a' && c <= 'z') vValue[c - 'a' + 'A'] = static_cast<signed char>(i);
        }
    }
    // Past the end counts as a character outside the alphabet.
    int At(const char* p, size_t n, size_t i) const
    {
        return i < n ? vValue[static_cast<unsigned char>(p[i])] : -1;
    }
};

static const char* const pszBase64Alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
static const char* const pszBase32Alphabet = "abcdefghijklmnopqrstuvwxyz234567";

static const CDecodeTable& Base64Table()
{
    static const CDecodeTable table(pszBase64Alphabet, false);
    return table;
}

static const CDecodeTable& Base32Table()
{
    static const CDecodeTable table(pszBase32Alphabet, true);
    return table;
}

// Encodes in groups of nGroupBytes bytes to nGroupChars characters of nBits bits each; a
// partial last group is completed with "=" up to nGroupChars.
static std::string EncodeBits(const unsigned char* pch, size_t nLen, const char* pszAlphabet, int nBits,
                              size_t nGroupChars)
{
    std::string str;
    str.reserve((nLen * 8 + nBits - 1) / nBits + nGroupChars);
    const uint32_t nMask = (1u << nBits) - 1;
    uint32_t nAcc = 0;
    int nAccBits = 0;
    for (size_t i = 0; i < nLen; i++) {
        nAcc = (nAcc << 8) | pch[i];
        nAccBits += 8;
        while (nAccBits >= nBits) {
            nAccBits -= nBits;
            str.push_back(pszAlphabet[(nAcc >> nAccBits) & nMask]);
        }
        nAcc &= (1u << nAccBits) - 1;
    }
    if (nAccBits > 0) str.push_back(pszAlphabet[(nAcc << (nBits - nAccBits)) & nMask]);
    while (str.size() % nGroupChars != 0)
        str.push_back('=');
    return str;
}

// Decodes characters of nBits bits until the first one outside the table. The bytes complete
// at the stop are returned; vFill[k] is the number of "=" that must follow k characters of a
// partial group (-1: that many characters can never end the data).
static std::vector<unsigned char> DecodeBits(const char* p, size_t n, const CDecodeTable& table, int nBits,
                                             size_t nGroupChars, const int* vFill, bool* pfMalformed)
{
    std::vector<unsigned char> vch;
    vch.reserve(n * nBits / 8);
    uint32_t nAcc = 0;
    int nAccBits = 0;
    size_t nMode = 0;
    size_t i = 0;
    for (; i < n; i++) {
        int nValue = table.At(p, n, i);
        if (nValue < 0) break;
        nAcc = (nAcc << nBits) | static_cast<uint32_t>(nValue);
        nAccBits += nBits;
        if (nAccBits >= 8) {
            nAccBits -= 8;
            vch.push_back(static_cast<unsigned char>(nAcc >> nAccBits));
        }
        nAcc &= (1u << nAccBits) - 1;
        nMode = (nMode + 1) % nGroupChars;
    }
    if (pfMalformed) {
        bool fMalformed = false;
        if (nMode != 0) {
            int nFill = vFill[nMode];
            fMalformed = nFill < 0 || nAcc != 0;
            for (int k = 0; !fMalformed && k < nFill; k++)
                if (i + k >= n || p[i + k] != '=') fMalformed = true;
            if (!fMalformed && table.At(p, n, i + nFill) >= 0) fMalformed = true;
        }
        *pfMalformed = fMalformed;
    }
    return vch;
}

static const int vBase64Fill[4] = {0, -1, 2, 1};
static const int vBase32Fill[8] = {0, -1, 6, -1, 4, 3, -1, 1};

std::string ToBase64(const unsigned char* pch, size_t nLen)
{
    return EncodeBits(pch, nLen, pszBase64Alphabet, 6, 4);
}

std::string ToBase64(const std::vector<unsigned char>& vch)
{
    return ToBase64(vch.data(), vch.size());
}

std::string ToBase64(const std::string& str)
{
    return ToBase64(reinterpret_cast<const unsigned char*>(str.data()), str.size());
}

std::vector<unsigned char> FromBase64(const char* psz, bool* pfMalformed)
{
    return DecodeBits(psz, std::strlen(psz), Base64Table(), 6, 4, vBase64Fill, pfMalformed);
}

std::string FromBase64(const std::string& str, bool* pfMalformed)
{
    std::vector<unsigned char> vch =
        DecodeBits(str.data(), str.size(), Base64Table(), 6, 4, vBase64Fill, pfMalformed);
    return std::string(vch.begin(), vch.end());
}

std::string ToBase32(const unsigned char* pch, size_t nLen)
{
    return EncodeBits(pch, nLen, pszBase32Alphabet, 5, 8);
}

std::string ToBase32(const std::vector<unsigned char>& vch)
{
    return ToBase32(vch.data(), vch.size());
}

std::string ToBase32(const std::string& str)
{
    return ToBase32(reinterpret_cast<const unsigned char*>(str.data()), str.size());
}

std::vector<unsigned char> FromBase32(const char* psz, bool* pfMalformed)
{
    return DecodeBits(psz, std::strlen(psz), Base32Table(), 5, 8, vBase32Fill, pfMalformed);
}

std::string FromBase32(const std::string& str, bool* pfMalformed)
{
    std::vector<unsigned char> vch =
        DecodeBits(str.data(), str.size(), Base32Table(), 5, 8, vBase32Fill, pfMalformed);
    return std::string(vch.begin(), vch.end());
}

std::string CutAtCharBoundary(const std::string& str, size_t nMaxBytes)
{
    if (str.size() <= nMaxBytes) return str;
    size_t nCut = nMaxBytes;
    if ((static_cast<unsigned char>(str[nCut]) & 0xC0) == 0x80) {
        // The first byte left out continues a character: find that character's lead byte (at
        // most three continuation bytes back) and drop the whole character when it would not fit.
        size_t i = nCut;
        while (i > 0 && nCut - i < 3 && (static_cast<unsigned char>(str[i - 1]) & 0xC0) == 0x80)
            i--;
        if (i > 0) {
            const unsigned char chLead = static_cast<unsigned char>(str[i - 1]);
            const size_t nLen = chLead >= 0xF0 ? 4 : chLead >= 0xE0 ? 3 : 2;
            if (chLead >= 0xC0 && i - 1 + nLen > nCut) nCut = i - 1;
        }
    }
    return str.substr(0, nCut);
}

void SplitOnChar(const std::string& str, char c, std::vector<std::string>& vstr)
{
    if (str.empty()) return;
    size_t nStart = 0;
    for (;;) {
        size_t nPos = str.find(c, nStart);
        if (nPos == std::string::npos) break;
        vstr.push_back(str.substr(nStart, nPos - nStart));
        nStart = nPos + 1;
    }
    vstr.push_back(str.substr(nStart));
}

// Greedy match that, on a mismatch, lets the most recent "*" swallow one more character. Only
// the last "*" ever needs revisiting, so the work is bounded by text length x pattern length.
static bool MatchesWildcardRange(const char* pText, size_t nText, const char* pMask, size_t nMask)
{
    size_t t = 0, m = 0;
    size_t nStar = std::string::npos, nStarText = 0;
    while (t < nText) {
        if (m < nMask && pMask[m] == '*') {
            nStar = m++;
            nStarText = t;
        } else if (m < nMask && (pMask[m] == '?' || pMask[m] == pText[t])) {
            m++;
            t++;
        } else if (nStar != std::string::npos) {
            m = nStar + 1;
            t = ++nStarText;
        } else {
            return false;
        }
    }
    while (m < nMask && pMask[m] == '*')
        m++;
    return m == nMask;
}

bool MatchesWildcard(const char* psz, const char* pszMask)
{
    return MatchesWildcardRange(psz, std::strlen(psz), pszMask, std::strlen(pszMask));
}

bool MatchesWildcard(const std::string& str, const std::string& strMask)
{
    return MatchesWildcardRange(str.data(), str.size(), strMask.data(), strMask.size());
}

std::string FormatVersionNumber(int nVersion)
{
    int nMajor = nVersion / 1000000;
    int nMinor = (nVersion / 10000) % 100;
    int nRevision = (nVersion / 100) % 100;
    int nBuild = nVersion % 100;
    if (nBuild != 0) return FormatString("%d.%d.%d.%d", nMajor, nMinor, nRevision, nBuild);
    return FormatString("%d.%d.%d", nMajor, nMinor, nRevision);
}

std::string GetBuildVersion()
{
    return strClientBuild;
}

std::string BuildUserAgent(const std::string& strName, int nVersion,
                           const std::vector<std::string>& vComments)
{
    std::string str = "/" + strName + ":" + FormatVersionNumber(nVersion);
    if (!vComments.empty()) {
        str += "(";
        for (size_t i = 0; i < vComments.size(); i++) {
            if (i > 0) str += "; ";
            str += vComments[i];
        }
        str += ")";
    }
    str += "/";
    return str;
}
