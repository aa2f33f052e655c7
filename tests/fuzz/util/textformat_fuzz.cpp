// Feeds arbitrary text to every decoder and parser of the text-format component and checks the
// round trips that must hold.
#include "util/textformat.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

static void Require(bool fCondition)
{
    if (!fCondition) std::abort();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize)
{
    if (nSize > 4096) return 0;
    const std::string str(reinterpret_cast<const char*>(pData), nSize);
    const char* psz = str.c_str();  // stops at the first NUL, as a C caller's text would

    bool fMalformed = false;
    std::vector<unsigned char> vch64 = FromBase64(psz, &fMalformed);
    std::string str64 = FromBase64(str, &fMalformed);
    {
        bool fAgain = true;
        std::string strEncoded = ToBase64(vch64);
        Require(FromBase64(strEncoded.c_str(), &fAgain) == vch64 && !fAgain);
        Require(ToBase64(str64) ==
                ToBase64(reinterpret_cast<const unsigned char*>(str64.data()), str64.size()));
    }

    std::vector<unsigned char> vch32 = FromBase32(psz, &fMalformed);
    FromBase32(str, &fMalformed);
    {
        bool fAgain = true;
        Require(FromBase32(ToBase32(vch32).c_str(), &fAgain) == vch32 && !fAgain);
    }
    {
        // Arbitrary bytes encode and decode back unchanged.
        bool fAgain = true;
        Require(FromBase64(ToBase64(str), &fAgain) == str && !fAgain);
        fAgain = true;
        Require(FromBase32(ToBase32(str), &fAgain) == str && !fAgain);
    }

    std::vector<unsigned char> vchHex = HexToBytes(psz);
    Require(vchHex.size() <= nSize / 2);
    Require(HexToBytes(BytesToHex(vchHex)) == vchHex);
    Require(HexToBytes(BytesToHex(vchHex, true)) == vchHex);
    if (IsHexString(str)) Require(HexToBytes(str).size() == nSize / 2);

    int64_t nAmount = 0;
    if (ParseCoinAmount(psz, nAmount)) {
        Require(nAmount >= 0);
        int64_t nAgain = -1;
        Require(ParseCoinAmount(FormatCoinAmount(nAmount), nAgain) && nAgain == nAmount);
        Require(FormatCoinAmount(nAmount, true).size() >= 4);
    }
    ParseCoinAmount(str, nAmount);
    if (nSize >= 8) {
        int64_t nRaw;
        static_assert(sizeof(nRaw) == 8, "");
        std::memcpy(&nRaw, pData, 8);
        std::string strFormatted = FormatCoinAmount(nRaw, true);
        int64_t nBack = 0;
        if (nRaw >= 0 && nRaw <= 999999999999999999LL) {
            Require(ParseCoinAmount(strFormatted.substr(nRaw > 0 ? 1 : 0), nBack) && nBack == nRaw);
        }
    }

    ParseHexInt(psz);

    // The first NUL (or the middle) splits the input into text and pattern.
    size_t nSplit = str.find('\0');
    const std::string strText = str.substr(0, nSplit == std::string::npos ? nSize / 2 : nSplit);
    const std::string strMask = nSplit == std::string::npos ? str.substr(nSize / 2) : str.substr(nSplit + 1);
    bool fMatch = MatchesWildcard(strText, strMask);
    if (strMask.find_first_of("*?") == std::string::npos) Require(fMatch == (strText == strMask));
    Require(MatchesWildcard(strText, strText));  // "*" and "?" also match themselves
    Require(MatchesWildcard(strText, "*"));

    std::vector<std::string> vPieces;
    SplitOnChar(str, ',', vPieces);
    return 0;
}
