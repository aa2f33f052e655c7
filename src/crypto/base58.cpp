/*
 * Converts bytes to base-58 text and back, and builds the address and private-key codecs on that.
 * Encoding starts in CBase58Payload::ToString, which puts the version byte before the payload;
 * EncodeBase58WithCheck appends the check bytes and EncodeBase58 changes the base. ParseText goes
 * the other way, after a limit on the length. A successful parse proves only that the check
 * matches, so the caller still has to ask IsValidAddress or IsValidSecret, which test the version
 * against the running network and the payload's form.
 */
#include "crypto/base58.h"

#include <algorithm>
#include <cassert>
#include <cstring>

#include "compat/memory.h"
#include "crypto/hash.h"
#include "util/options.h"

static const char* const pszBase58 = "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz";

// Digit value of each character, -1 outside the alphabet.
static const signed char mapBase58[256] = {
    -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,  //
    -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,  //
    -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,  //
    -1, 0,  1,  2,  3,  4,  5,  6,  7,  8,  -1, -1, -1, -1, -1, -1,  // '1'..'9'
    -1, 9,  10, 11, 12, 13, 14, 15, 16, -1, 17, 18, 19, 20, 21, -1,  // 'A'..'H', 'J'..'N', 'P'
    22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, -1, -1, -1, -1, -1,  // 'P'..'Z'
    -1, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43, -1, 44, 45, 46,  // 'a'..'k', 'm'..'o'
    47, 48, 49, 50, 51, 52, 53, 54, 55, 56, 57, -1, -1, -1, -1, -1,  // 'p'..'z'
    -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,  //
    -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,  //
    -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,  //
    -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,  //
    -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,  //
    -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,  //
    -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,  //
    -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,  //
};

// The C locale's space class; std::isspace would follow whatever locale a front end set.
static bool IsBase58Space(char c)
{
    // The terminating zero is not a space, so the loops that skip white space stop at the end of
    // the text.
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Plain long division on byte arrays gives the same texts as big-number arithmetic, without a
// library that can fail. Buffers may hold a private key: they are wiped before release.
std::string EncodeBase58(const unsigned char* pbegin, const unsigned char* pend)
{
    // Leading zero bytes do not change the number's value, so the division would lose them; they
    // are counted here and written as "1" characters at the end.
    size_t nZeros = 0;
    while (pbegin != pend && *pbegin == 0) {
        ++pbegin;
        ++nZeros;
    }
    // log(256) / log(58) < 1.38: room for every digit, most significant first.
    const size_t nDigitRoom = static_cast<size_t>(pend - pbegin) * 138 / 100 + 1;
    // For 25 bytes the room is 25 * 138 / 100 + 1 = 35 digits, and 25 bytes need at most 35.
    std::vector<unsigned char, zero_after_free_allocator<unsigned char>> vDigits(nDigitRoom);
    size_t nDigits = 0;  // digits in use, at the end of vDigits
    for (; pbegin != pend; ++pbegin) {
        unsigned int nCarry = *pbegin;
        size_t i = 0;
        // Each new byte multiplies the number so far by 256 and adds itself, from the last digit
        // upwards. The walk must cover all digits in use even when the carry is zero, since each
        // still has to be multiplied. Bytes 01 00: the first leaves digit 1; the second gives 256
        // * 1 = 256, so digit 256 % 58 = 24 and carry 4, which becomes the next digit. Digits 4,
        // 24 read "5R".
        for (auto it = vDigits.rbegin(); (nCarry != 0 || i < nDigits) && it != vDigits.rend(); ++it, ++i) {
            nCarry += 256u * *it;
            *it = static_cast<unsigned char>(nCarry % 58);
            nCarry /= 58;
        }
        // A carry left over would mean that the digit room was too small and the top of the number
        // was cut off.
        assert(nCarry == 0);
        nDigits = i;
    }
    auto it = vDigits.begin() + (nDigitRoom - nDigits);
    while (it != vDigits.end() && *it == 0)
        ++it;
    std::string str;
    str.reserve(nZeros + static_cast<size_t>(vDigits.end() - it));
    str.assign(nZeros, '1');
    for (; it != vDigits.end(); ++it)
        str += pszBase58[*it];
    return str;
}

std::string EncodeBase58(const std::vector<unsigned char>& vch)
{
    return EncodeBase58(vch.data(), vch.data() + vch.size());
}

bool DecodeBase58(const char* psz, std::vector<unsigned char>& vchRet)
{
    // Cleared first and filled only after the whole text was accepted, so every false return
    // leaves it empty. psz must point to a zero-terminated text.
    vchRet.clear();
    while (IsBase58Space(*psz))
        psz++;
    // Counts without moving psz: the main loop reads these characters again, but as digit 0 they
    // leave nBytes at 0 and add nothing to vBytes.
    size_t nOnes = 0;
    while (psz[nOnes] == '1')
        nOnes++;
    // log(58) / log(256) < 0.733: room for every byte of the number, most significant first.
    const size_t nByteRoom = std::strlen(psz) * 733 / 1000 + 1;
    std::vector<unsigned char, zero_after_free_allocator<unsigned char>> vBytes(nByteRoom);
    size_t nBytes = 0;  // bytes in use, at the end of vBytes
    for (; *psz != '\0'; psz++) {
        // The cast keeps a character above 127 from becoming a negative index where char is
        // signed.
        const int nDigit = mapBase58[static_cast<unsigned char>(*psz)];
        if (nDigit < 0) {
            // White space may only end the text: for "5R 5" the skip stops at the second '5' and
            // the text is refused, while "5R" followed by spaces leaves the loop with its digits
            // kept.
            if (!IsBase58Space(*psz)) return false;
            while (IsBase58Space(*psz))
                psz++;
            if (*psz != '\0') return false;
            break;
        }
        unsigned int nCarry = static_cast<unsigned int>(nDigit);
        size_t i = 0;
        // The reverse of the encoder's step: multiply by 58, add the digit, carry in base 256. For
        // "5R", digit 4 leaves byte 4; then 24 + 58 * 4 = 256 gives byte 0 and carry 1, so the
        // bytes are 01 00.
        for (auto it = vBytes.rbegin(); (nCarry != 0 || i < nBytes) && it != vBytes.rend(); ++it, ++i) {
            nCarry += 58u * *it;
            *it = static_cast<unsigned char>(nCarry & 0xff);
            nCarry >>= 8;
        }
        assert(nCarry == 0);
        nBytes = i;
    }
    auto it = vBytes.begin() + (nByteRoom - nBytes);
    while (it != vBytes.end() && *it == 0)
        ++it;
    // Reserving the full size first means the two copies below do not reallocate, which would
    // leave part of the decoded bytes in a released buffer.
    vchRet.reserve(nOnes + static_cast<size_t>(vBytes.end() - it));
    vchRet.assign(nOnes, 0);
    vchRet.insert(vchRet.end(), it, vBytes.end());
    return true;
}

bool DecodeBase58(const std::string& str, std::vector<unsigned char>& vchRet)
{
    if (str.find('\0') != std::string::npos) {
        vchRet.clear();
        return false;
    }
    return DecodeBase58(str.c_str(), vchRet);
}

std::string EncodeBase58WithCheck(const unsigned char* pbegin, const unsigned char* pend)
{
    std::vector<unsigned char, zero_after_free_allocator<unsigned char>> vch(pbegin, pend);
    const uint256 hash = DoubleSha256(pbegin, pend);
    // The check goes behind the data, so leading zero bytes stay in front and still show as "1"
    // characters.
    vch.insert(vch.end(), hash.begin(), hash.begin() + 4);
    return EncodeBase58(vch.data(), vch.data() + vch.size());
}

std::string EncodeBase58WithCheck(const std::vector<unsigned char>& vchIn)
{
    return EncodeBase58WithCheck(vchIn.data(), vchIn.data() + vchIn.size());
}

bool DecodeBase58WithCheck(const char* psz, std::vector<unsigned char>& vchRet)
{
    if (!DecodeBase58(psz, vchRet)) return false;
    // Without this test pcheck would point before the buffer. Exactly 4 bytes pass on to the
    // comparison as the check of empty data.
    if (vchRet.size() < 4) {
        vchRet.clear();
        return false;
    }
    const unsigned char* pbegin = vchRet.data();
    const unsigned char* pcheck = pbegin + vchRet.size() - 4;
    const uint256 hash = DoubleSha256(pbegin, pcheck);
    if (std::memcmp(hash.begin(), pcheck, 4) != 0) {
        // A failed check may come from a mistyped private key, so the bytes are wiped and not just
        // dropped; clear alone would leave them in memory.
        CleanseMemory(vchRet.data(), vchRet.size());
        vchRet.clear();
        return false;
    }
    vchRet.resize(vchRet.size() - 4);
    return true;
}

bool DecodeBase58WithCheck(const std::string& str, std::vector<unsigned char>& vchRet)
{
    if (str.find('\0') != std::string::npos) {
        vchRet.clear();
        return false;
    }
    return DecodeBase58WithCheck(str.c_str(), vchRet);
}

// ---------------------------------------------------------------------------------------------

void CBase58Payload::SetPayload(unsigned char nVersionIn, const unsigned char* pbegin,
                                const unsigned char* pend)
{
    nVersion = nVersionIn;
    // The range must not lie inside vchPayload itself, which assign does not allow.
    vchPayload.assign(pbegin, pend);
}

void CBase58Payload::SetPayload(unsigned char nVersionIn, const void* pdata, size_t nSize)
{
    // A null pdata with size 0 makes an empty range and so an empty payload; the visitor for
    // CNoDestination relies on this.
    const unsigned char* p = static_cast<const unsigned char*>(pdata);
    SetPayload(nVersionIn, p, p + nSize);
}

/** Whether the base-58 digits of psz, the white space around them not counted, are few enough
 *  for a codec text. Looks at no more than the longest such text: decoding costs the square of
 *  the length, and the texts come from anyone who can send a command. */
static bool FitsCodecText(const char* psz)
{
    while (IsBase58Space(*psz))
        psz++;
    // Index 52 is the 53rd digit, so a text of exactly 52 digits passes. Counting ends at the
    // first white space; digits after it are left to DecodeBase58, which refuses them.
    for (size_t n = 0; psz[n] != '\0' && !IsBase58Space(psz[n]); n++)
        if (n == MAX_BASE58_CODEC_TEXT) return false;
    return true;
}

bool CBase58Payload::ParseText(const char* psz)
{
    std::vector<unsigned char> vchTemp;
    // The length test must come first: it keeps an overlong text from reaching the decoder at all.
    const bool fOk = FitsCodecText(psz) && DecodeBase58WithCheck(psz, vchTemp);
    // DecodeBase58WithCheck can succeed with no bytes left, when the text held only the check of
    // empty data; there is then no version byte to read.
    if (!fOk || vchTemp.empty()) {
        nVersion = 0;
        vchPayload.clear();
        return false;
    }
    nVersion = vchTemp[0];
    vchPayload.assign(vchTemp.begin() + 1, vchTemp.end());
    // vchTemp is an ordinary vector that does not wipe its storage, and it may hold a private key
    // here.
    CleanseMemory(vchTemp.data(), vchTemp.size());
    return true;
}

bool CBase58Payload::ParseText(const std::string& str)
{
    // The pointer form stops at the first zero character and would accept the part before it, so
    // such a text is refused here.
    if (str.find('\0') != std::string::npos) {
        nVersion = 0;
        vchPayload.clear();
        return false;
    }
    return ParseText(str.c_str());
}

std::string CBase58Payload::ToString() const
{
    // The version byte comes first and is covered by the check. A default-constructed object
    // therefore does not give empty text: its zero version byte shows as a leading "1".
    std::vector<unsigned char, zero_after_free_allocator<unsigned char>> vch(1, nVersion);
    vch.insert(vch.end(), vchPayload.begin(), vchPayload.end());
    return EncodeBase58WithCheck(vch.data(), vch.data() + vch.size());
}

int CBase58Payload::Compare(const CBase58Payload& b) const
{
    if (nVersion < b.nVersion) return -1;
    if (nVersion > b.nVersion) return 1;
    // Two one-way comparisons settle the order: if neither payload is less than the other, they
    // are equal. Payload 01 02 sorts before 01 02 00.
    if (std::lexicographical_compare(vchPayload.begin(), vchPayload.end(), b.vchPayload.begin(),
                                     b.vchPayload.end()))
        return -1;
    if (std::lexicographical_compare(b.vchPayload.begin(), b.vchPayload.end(), vchPayload.begin(),
                                     vchPayload.end()))
        return 1;
    return 0;
}

// ---------------------------------------------------------------------------------------------

static bool IsTestNetwork()
{
    return fTestNetwork;
}

namespace {
// std::visit picks the overload for the alternative the destination holds, so a new alternative in
// CAnyDestination needs an overload here to compile.
struct CAddressVersionVisitor
{
    CAddressCodec* pcodec;
    bool fTest;
    void operator()(const CNoDestination&) const
    {
        // The cast selects the overload that takes a size; a bare nullptr and 0 would match the
        // pointer-pair overload as well.
        pcodec->SetPayload(0, static_cast<const void*>(nullptr), 0);
    }
    void operator()(const CKeyID& id) const
    {
        pcodec->SetPayload(fTest ? CAddressCodec::PUBKEY_ADDRESS_TEST : CAddressCodec::PUBKEY_ADDRESS,
                           id.begin(), id.end());
    }
    void operator()(const CScriptID& id) const
    {
        pcodec->SetPayload(fTest ? CAddressCodec::SCRIPT_ADDRESS_TEST : CAddressCodec::SCRIPT_ADDRESS,
                           id.begin(), id.end());
    }
};
}  // namespace

CAddressCodec::CAddressCodec(const CAnyDestination& dest)
{
    std::visit(CAddressVersionVisitor{this, IsTestNetwork()}, dest);
}

CAddressCodec::CAddressCodec(const std::string& str)
{
    // The parse result is not reported: a failed parse leaves version 0, which IsValidAddress
    // refuses.
    ParseText(str);
}

CAddressCodec::CAddressCodec(const char* psz)
{
    ParseText(psz);
}

bool CAddressCodec::IsValidAddress() const
{
    bool fTestVersion;
    switch (nVersion) {
        case PUBKEY_ADDRESS:
        case SCRIPT_ADDRESS:
            fTestVersion = false;
            break;
        case PUBKEY_ADDRESS_TEST:
        case SCRIPT_ADDRESS_TEST:
            fTestVersion = true;
            break;
        default:
            return false;
    }
    // The size test matters as much as the version, because ParseText accepts any payload that
    // fits the text limit, while ToDestination and ToKeyID copy a fixed 20 bytes. Version 111 is
    // refused on the main network even with the right size.
    return fTestVersion == IsTestNetwork() && vchPayload.size() == wide_uint160::size();
}

CAnyDestination CAddressCodec::ToDestination() const
{
    if (!IsValidAddress()) return CNoDestination();
    wide_uint160 id;
    std::memcpy(id.begin(), vchPayload.data(), id.size());
    // IsValidAddress has already limited the version to four values, so whatever is not a key-id
    // version is a script version.
    if (nVersion == PUBKEY_ADDRESS || nVersion == PUBKEY_ADDRESS_TEST) return CKeyID(id);
    return CScriptID(id);
}

bool CAddressCodec::ToKeyID(CKeyID& keyID) const
{
    if (!IsValidAddress()) return false;
    if (nVersion != PUBKEY_ADDRESS && nVersion != PUBKEY_ADDRESS_TEST) return false;
    // keyID is written only on success; on false it keeps its earlier value.
    std::memcpy(keyID.begin(), vchPayload.data(), keyID.size());
    return true;
}

// ---------------------------------------------------------------------------------------------

CSecretCodec::CSecretCodec(const CSecureBytes& vchSecret, bool fCompressed)
{
    assert(vchSecret.size() == 32);
    SetPayload(IsTestNetwork() ? PRIVKEY_ADDRESS_TEST : PRIVKEY_ADDRESS, vchSecret.data(), vchSecret.size());
    // The flag is a 33rd payload byte, present only for compressed keys; an uncompressed key has
    // no byte for it instead of a zero.
    if (fCompressed) vchPayload.push_back(1);
}

bool CSecretCodec::IsValidSecret() const
{
    bool fTestVersion;
    if (nVersion == PRIVKEY_ADDRESS)
        fTestVersion = false;
    else if (nVersion == PRIVKEY_ADDRESS_TEST)
        fTestVersion = true;
    else
        return false;
    if (fTestVersion != IsTestNetwork()) return false;
    // The size is tested first so that index 32 exists. A 33-byte payload ending in anything but 1
    // is refused.
    return vchPayload.size() == 32 || (vchPayload.size() == 33 && vchPayload[32] == 1);
}

CSecureBytes CSecretCodec::ToSecret(bool& fCompressed) const
{
    // This looks at lengths only, not at the version or the value of the last byte, so a caller
    // should have IsValidSecret confirm those first. fCompressed is set even when the returned
    // secret is empty.
    fCompressed = vchPayload.size() == 33;
    if (vchPayload.size() < 32) return CSecureBytes();
    return CSecureBytes(vchPayload.begin(), vchPayload.begin() + 32);
}
