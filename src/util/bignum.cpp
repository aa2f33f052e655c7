/*
 * Converts native integers, 256-bit numbers, byte vectors and compact values to and from OpenSSL
 * big numbers, and turns failed library calls into exceptions. Values that are not set as a plain
 * word are laid out in a byte buffer and handed to LoadMpi; ToMpi is the way back, and the
 * byte-vector, compact and 256-bit results are cut from what it returns. Assignments and compound
 * operators write into the BIGNUM the object already owns, while the binary operators fill a fresh
 * one and return it. Scratch contexts are created per call, so values share no state.
 */
#include "util/bignum.h"

#include <algorithm>
#include <climits>

// The MPI form used by every conversion here: a 4-byte big-endian byte count, then the magnitude
// big-endian; a leading 0x00 is added when the top magnitude bit is set, and the top bit of the
// first magnitude byte is the sign.

static_assert(sizeof(BN_ULONG) >= sizeof(unsigned long), "BN_set_word must take an unsigned long whole");

// The count covers the magnitude bytes and any added sign byte, but not these four bytes
// themselves; 33 is written as 00 00 00 21.
static void WriteMpiCount(unsigned char* pch, uint32_t nCount)
{
    pch[0] = static_cast<unsigned char>(nCount >> 24);
    pch[1] = static_cast<unsigned char>(nCount >> 16);
    pch[2] = static_cast<unsigned char>(nCount >> 8);
    pch[3] = static_cast<unsigned char>(nCount);
}

CAutoBN_CTX::CAutoBN_CTX()
{
    pctx = BN_CTX_new();
    if (pctx == nullptr) throw bignum_error("CAutoBN_CTX : BN_CTX_new() returned NULL");
}

CAutoBN_CTX::~CAutoBN_CTX()
{
    BN_CTX_free(pctx);
}

// Every constructor allocates its BIGNUM first; a later throw in the constructor body still frees
// it, because the member is already constructed.
static BIGNUM* NewBignum()
{
    BIGNUM* p = BN_new();
    if (p == nullptr) throw bignum_error("CBigNum : BN_new failed");
    return p;
}

CBigNum::CBigNum() : pbn(NewBignum()) {}

CBigNum::CBigNum(const CBigNum& b) : pbn(NewBignum())
{
    if (!BN_copy(pbn.get(), b.get())) throw bignum_error("CBigNum::CBigNum(const CBigNum&) : BN_copy failed");
}

CBigNum& CBigNum::operator=(const CBigNum& b)
{
    // The digits are copied into the existing BIGNUM, so a pointer taken earlier from get() stays
    // good and now sees the new value.
    if (!BN_copy(pbn.get(), b.get())) throw bignum_error("CBigNum::operator= : BN_copy failed");
    return *this;
}

void CBigNum::SetWord(unsigned long n)
{
    if (!BN_set_word(pbn.get(), n))
        throw bignum_error("CBigNum conversion from unsigned long : BN_set_word failed");
}

// Emits the magnitude from its top byte down, skipping leading zero bytes, and puts the sign into
// the first byte kept. If that byte already uses its top bit, a separate sign byte goes first:
// -255 becomes 00 00 00 02 80 ff, while -1 fits in one byte as 00 00 00 01 81.
void CBigNum::SetMagnitudeAndSign(uint64_t nMagnitude, bool fNegative)
{
    // Four count bytes, up to eight magnitude bytes and one possible sign byte.
    unsigned char pch[4 + 9];
    unsigned char* p = pch + 4;
    bool fLeading = true;
    for (int i = 0; i < 8; i++) {
        unsigned char c = static_cast<unsigned char>(nMagnitude >> 56);
        nMagnitude <<= 8;
        if (fLeading) {
            if (c == 0) continue;
            if (c & 0x80)
                *p++ = fNegative ? 0x80 : 0x00;
            else if (fNegative)
                c |= 0x80;
            fLeading = false;
        }
        *p++ = c;
    }
    // For zero no byte was written, so the count is 0 and the library loads zero.
    WriteMpiCount(pch, static_cast<uint32_t>(p - (pch + 4)));
    LoadMpi(pch, static_cast<size_t>(p - pch));
}

CBigNum::CBigNum(signed char n) : CBigNum(static_cast<int>(n)) {}
CBigNum::CBigNum(short n) : CBigNum(static_cast<int>(n)) {}
CBigNum::CBigNum(int n) : pbn(NewBignum())
{
    // A negative value is widened to 64 bits before it is negated, so the smallest int gives 2^31
    // instead of overflowing.
    if (n >= 0)
        SetWord(static_cast<unsigned long>(n));
    else
        SetMagnitudeAndSign(0 - static_cast<uint64_t>(static_cast<int64_t>(n)), true);
}
CBigNum::CBigNum(long n) : CBigNum(static_cast<long long>(n)) {}
CBigNum::CBigNum(long long n) : pbn(NewBignum())
{
    // The negation is taken unsigned so that the most negative value gives 2^63.
    SetMagnitudeAndSign(n < 0 ? 0 - static_cast<uint64_t>(n) : static_cast<uint64_t>(n), n < 0);
}
CBigNum::CBigNum(unsigned char n) : CBigNum(static_cast<unsigned long>(n)) {}
CBigNum::CBigNum(unsigned short n) : CBigNum(static_cast<unsigned long>(n)) {}
CBigNum::CBigNum(unsigned int n) : CBigNum(static_cast<unsigned long>(n)) {}
CBigNum::CBigNum(unsigned long n) : pbn(NewBignum())
{
    SetWord(n);
}
CBigNum::CBigNum(unsigned long long n) : pbn(NewBignum())
{
    // Goes through the byte form because unsigned long, which SetWord takes, may be narrower than
    // 64 bits on some platforms.
    SetMagnitudeAndSign(n, false);
}

std::vector<unsigned char> CBigNum::ToMpi() const
{
    // With a null buffer the library only reports the size needed. That size includes the four
    // count bytes, so zero yields exactly four bytes, which the callers treat as an empty
    // magnitude.
    int nLen = BN_bn2mpi(pbn.get(), nullptr);
    if (nLen <= 0) return std::vector<unsigned char>();
    std::vector<unsigned char> vch(static_cast<size_t>(nLen));
    BN_bn2mpi(pbn.get(), vch.data());
    return vch;
}

// BN_mpi2bn never frees or replaces a BIGNUM passed in, so pbn stays valid whatever happens;
// a failed load (allocation) throws rather than leave a wrong value behind.
void CBigNum::LoadMpi(const unsigned char* pch, size_t nLen)
{
    if (nLen > static_cast<size_t>(INT_MAX) || BN_mpi2bn(pch, static_cast<int>(nLen), pbn.get()) == nullptr)
        throw bignum_error("CBigNum : BN_mpi2bn failed");
}

// Byte 31 of n is the most significant, so the loop runs downward to produce big-endian output.
CBigNum& CBigNum::AssignUint256(const uint256& n)
{
    unsigned char pch[4 + 1 + 32];
    unsigned char* p = pch + 4;
    const unsigned char* pbegin = n.begin();
    bool fLeading = true;
    for (int i = 31; i >= 0; i--) {
        unsigned char c = pbegin[i];
        if (fLeading) {
            if (c == 0) continue;
            // Without this zero byte, a number whose first kept byte is 0x80 or more would load as
            // negative.
            if (c & 0x80) *p++ = 0x00;
            fLeading = false;
        }
        *p++ = c;
    }
    WriteMpiCount(pch, static_cast<uint32_t>(p - (pch + 4)));
    LoadMpi(pch, static_cast<size_t>(p - pch));
    return *this;
}

uint256 CBigNum::ToUint256() const
{
    std::vector<unsigned char> vch = ToMpi();
    uint256 n;
    if (vch.size() < 4) return n;
    // Clears the sign bit, so -1 (byte 81) gives 1. On a positive number this bit is already
    // clear.
    if (vch.size() > 4) vch[4] &= 0x7f;
    unsigned char* pOut = n.begin();
    // Copies from the least significant end and stops at the count bytes or when n is full, which
    // drops anything above 256 bits.
    for (size_t i = 0, j = vch.size() - 1; j >= 4 && i < n.size(); i++, j--)
        pOut[i] = vch[j];
    return n;
}

// Reversing the bytes puts the last one, which carries the sign, first: {ff, 80} becomes 80 ff and
// loads as -255. The size check leaves room for the four count bytes within the int length that
// LoadMpi accepts.
CBigNum& CBigNum::AssignByteVector(const std::vector<unsigned char>& vch)
{
    if (vch.size() > static_cast<size_t>(INT_MAX) - 4) throw bignum_error("CBigNum : BN_mpi2bn failed");
    std::vector<unsigned char> vchMpi(4 + vch.size());
    WriteMpiCount(vchMpi.data(), static_cast<uint32_t>(vch.size()));
    std::reverse_copy(vch.begin(), vch.end(), vchMpi.begin() + 4);
    LoadMpi(vchMpi.data(), vchMpi.size());
    return *this;
}

std::vector<unsigned char> CBigNum::ToByteVector() const
{
    std::vector<unsigned char> vch = ToMpi();
    if (vch.size() <= 4) return std::vector<unsigned char>();
    vch.erase(vch.begin(), vch.begin() + 4);
    std::reverse(vch.begin(), vch.end());
    return vch;
}

// Builds a number of nSize bytes whose first three come from the mantissa and whose rest are zero.
// For example, 0x04123456 gives the bytes 12 34 56 00, that is 0x12345600, and 0x01123456 keeps
// only 0x12.
CBigNum& CBigNum::AssignCompact(unsigned int nCompact)
{
    unsigned int nSize = nCompact >> 24;
    std::vector<unsigned char> vch(4 + nSize, 0);
    vch[3] = static_cast<unsigned char>(nSize);
    if (nSize >= 1) vch[4] = static_cast<unsigned char>(nCompact >> 16);
    if (nSize >= 2) vch[5] = static_cast<unsigned char>(nCompact >> 8);
    if (nSize >= 3) vch[6] = static_cast<unsigned char>(nCompact);
    LoadMpi(vch.data(), vch.size());
    return *this;
}

// Keeps the top three bytes and drops the lower ones, so 0x12345678 gives 0x04123456 and does not
// survive a round trip. The sign byte counts toward the length: 0x80 is stored as 00 80 and gives
// 0x02008000.
unsigned int CBigNum::ToCompact() const
{
    std::vector<unsigned char> vch = ToMpi();
    if (vch.size() < 4) return 0;
    // A length above 255 does not fit the top byte and is cut to its low 8 bits.
    unsigned int nSize = static_cast<unsigned int>(vch.size() - 4);
    unsigned int nCompact = nSize << 24;
    if (nSize >= 1) nCompact |= static_cast<unsigned int>(vch[4]) << 16;
    if (nSize >= 2) nCompact |= static_cast<unsigned int>(vch[5]) << 8;
    if (nSize >= 3) nCompact |= static_cast<unsigned int>(vch[6]);
    return nCompact;
}

unsigned int CBigNum::LowWord() const
{
    // The library's word is 64 bits here; anything beyond 32 bits counts as "more than one word".
    BN_ULONG w = BN_get_word(pbn.get());
    // BN_get_word returns an all-ones word for a number too large for it, so that case also lands
    // above the limit here.
    return w > 0xffffffffu ? 0xffffffffu : static_cast<unsigned int>(w);
}

int CBigNum::ToClampedInt() const
{
    unsigned int w = LowWord();
    if (!BN_is_negative(pbn.get()))
        return w > static_cast<unsigned int>(INT_MAX) ? INT_MAX : static_cast<int>(w);
    // A magnitude of exactly 2^31 also takes the INT_MIN branch, which is its exact value; smaller
    // ones can be negated without overflow.
    return w > static_cast<unsigned int>(INT_MAX) ? INT_MIN : -static_cast<int>(w);
}

std::string CBigNum::ToString(int nBase) const
{
    // Base 1 would never end and bases above 16 have no digit.
    if (nBase < 2 || nBase > 16) throw bignum_error("CBigNum::ToString() : base out of range");
    CAutoBN_CTX pctx;
    CBigNum bnBase = nBase;
    CBigNum bn0 = 0;
    CBigNum bn = *this;
    // Work on the magnitude: the loop below runs only while bn is positive, so a negative number
    // would produce no digits.
    BN_set_negative(bn.get(), 0);
    // Zero needs its own answer, because the loop would leave the text empty.
    if (BN_cmp(bn.get(), bn0.get()) == 0) return "0";
    std::string str;
    CBigNum dv;
    CBigNum rem;
    while (BN_cmp(bn.get(), bn0.get()) > 0) {
        if (!BN_div(dv.get(), rem.get(), bn.get(), bnBase.get(), pctx))
            throw bignum_error("CBigNum::ToString() : BN_div failed");
        bn = dv;
        // The remainder is below nBase, at most 15, so the index stays inside the digit table.
        str += "0123456789abcdef"[rem.LowWord()];
    }
    // Digits come out lowest first, so the sign is appended last and the reversal puts it in
    // front: -255 in base 16 collects "ff-" and returns "-ff".
    if (BN_is_negative(pbn.get())) str += "-";
    std::reverse(str.begin(), str.end());
    return str;
}

CBigNum& CBigNum::operator+=(const CBigNum& b)
{
    if (!BN_add(pbn.get(), pbn.get(), b.get())) throw bignum_error("CBigNum::operator+= : BN_add failed");
    return *this;
}

CBigNum& CBigNum::operator-=(const CBigNum& b)
{
    *this = *this - b;
    return *this;
}

CBigNum& CBigNum::operator*=(const CBigNum& b)
{
    CAutoBN_CTX pctx;
    // BN_mul allows the result to be one of its operands, so squaring with a *= a works too.
    if (!BN_mul(pbn.get(), pbn.get(), b.get(), pctx))
        throw bignum_error("CBigNum::operator*= : BN_mul failed");
    return *this;
}

CBigNum& CBigNum::operator/=(const CBigNum& b)
{
    *this = *this / b;
    return *this;
}

CBigNum& CBigNum::operator<<=(unsigned int nShift)
{
    // BN_lshift takes an int; a count above INT_MAX arrives negative and the library refuses it.
    if (!BN_lshift(pbn.get(), pbn.get(), static_cast<int>(nShift)))
        throw bignum_error("CBigNum:operator<<= : BN_lshift failed");
    return *this;
}

CBigNum& CBigNum::operator>>=(unsigned int nShift)
{
    // Builds 2^nShift to detect a shift that leaves nothing: 5 >> 3 compares 8 with 5 and gives 0,
    // while 20 >> 3 passes the guard and gives 2. An oversized count throws here, before this
    // number is changed.
    CBigNum a = 1;
    a <<= nShift;
    if (BN_cmp(a.get(), pbn.get()) > 0) {
        BN_zero(pbn.get());
        return *this;
    }
    if (!BN_rshift(pbn.get(), pbn.get(), static_cast<int>(nShift)))
        throw bignum_error("CBigNum:operator>>= : BN_rshift failed");
    return *this;
}

CBigNum& CBigNum::operator++()
{
    if (!BN_add(pbn.get(), pbn.get(), BN_value_one()))
        throw bignum_error("CBigNum::operator++ : BN_add failed");
    return *this;
}

CBigNum CBigNum::operator++(int)
{
    CBigNum ret = *this;
    ++(*this);
    return ret;
}

CBigNum& CBigNum::operator--()
{
    if (!BN_sub(pbn.get(), pbn.get(), BN_value_one()))
        throw bignum_error("CBigNum::operator-- : BN_sub failed");
    return *this;
}

CBigNum CBigNum::operator--(int)
{
    CBigNum ret = *this;
    --(*this);
    return ret;
}

CBigNum operator+(const CBigNum& a, const CBigNum& b)
{
    CBigNum r;
    if (!BN_add(r.get(), a.get(), b.get())) throw bignum_error("CBigNum::operator+ : BN_add failed");
    return r;
}

CBigNum operator-(const CBigNum& a, const CBigNum& b)
{
    CBigNum r;
    if (!BN_sub(r.get(), a.get(), b.get())) throw bignum_error("CBigNum::operator- : BN_sub failed");
    return r;
}

CBigNum operator-(const CBigNum& a)
{
    CBigNum r(a);
    // BN_set_negative leaves zero non-negative.
    BN_set_negative(r.get(), !BN_is_negative(r.get()));
    return r;
}

CBigNum operator*(const CBigNum& a, const CBigNum& b)
{
    CAutoBN_CTX pctx;
    CBigNum r;
    if (!BN_mul(r.get(), a.get(), b.get(), pctx)) throw bignum_error("CBigNum::operator* : BN_mul failed");
    return r;
}

CBigNum operator/(const CBigNum& a, const CBigNum& b)
{
    CAutoBN_CTX pctx;
    CBigNum r;
    // The null argument discards the remainder.
    if (!BN_div(r.get(), nullptr, a.get(), b.get(), pctx))
        throw bignum_error("CBigNum::operator/ : BN_div failed");
    return r;
}

CBigNum operator<<(const CBigNum& a, unsigned int nShift)
{
    CBigNum r;
    if (!BN_lshift(r.get(), a.get(), static_cast<int>(nShift)))
        throw bignum_error("CBigNum:operator<< : BN_lshift failed");
    return r;
}

// Shifts a copy through operator>>=, so its guard and its treatment of negative numbers apply here
// as well.
CBigNum operator>>(const CBigNum& a, unsigned int nShift)
{
    CBigNum r = a;
    r >>= nShift;
    return r;
}
