// CBigNum: the arbitrary-precision signed integer of proof-of-work targets and their compact
// "nBits" form, chain work, script numbers and base-58 arithmetic, a value type over OpenSSL's
// BIGNUM. Each CBigNum owns one BIGNUM (never null, released with the clearing free); copies
// are deep. Every failing library call throws bignum_error with a fixed message.
// Not thread-safe: one thread at a time per value; distinct values are independent.
#ifndef QUILLARET_BIGNUM_H
#define QUILLARET_BIGNUM_H

#include <openssl/bn.h>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "util/serialize.h"
#include "util/uint256.h"

/** A failure inside the big-number library (in practice: out of memory, or a division by zero). */
class bignum_error : public std::runtime_error
{
public:
    explicit bignum_error(const std::string& str) : std::runtime_error(str) {}
};

/** Owns one OpenSSL scratch context for the calls that need one. Not copyable. */
class CAutoBN_CTX
{
public:
    /** Throws bignum_error "CAutoBN_CTX : BN_CTX_new() returned NULL". */
    CAutoBN_CTX();
    ~CAutoBN_CTX();
    CAutoBN_CTX(const CAutoBN_CTX&) = delete;
    CAutoBN_CTX& operator=(const CAutoBN_CTX&) = delete;

    operator BN_CTX*() { return pctx; }
    BN_CTX* get() { return pctx; }

private:
    BN_CTX* pctx;
};

class CBigNum
{
public:
    CBigNum();
    CBigNum(const CBigNum& b);
    // No move operations: a moved-from number would have no BIGNUM, and a swap would change what
    // get() points to behind a caller's back.
    CBigNum& operator=(const CBigNum& b);
    ~CBigNum() = default;

    // Integer conversions. Non-negative values of up to one word are set directly; negative and
    // 64-bit values go through the MPI form. All of them are exact.
    CBigNum(signed char n);
    CBigNum(short n);
    CBigNum(int n);
    CBigNum(long n);
    CBigNum(long long n);
    CBigNum(unsigned char n);
    CBigNum(unsigned short n);
    CBigNum(unsigned int n);
    CBigNum(unsigned long n);
    CBigNum(unsigned long long n);

    /** Sets the value from the 256-bit number n, as a non-negative number. */
    CBigNum& AssignUint256(const uint256& n);
    /** The low 256 bits of the magnitude; the sign is dropped. */
    uint256 ToUint256() const;

    /** Sets the value from its byte-vector form: little-endian magnitude, sign in the top bit of
     *  the last byte. Forms that are not the shortest are accepted ("00 00" is 0, "80" is 0). */
    CBigNum& AssignByteVector(const std::vector<unsigned char>& vch);
    /** The shortest byte-vector form; zero is the empty vector. */
    std::vector<unsigned char> ToByteVector() const;

    /** Sets the value from a 32-bit compact form (top byte: length in bytes; then three mantissa
     *  bytes, bit 23 the sign). With a length below 3 only the top mantissa bytes count. */
    CBigNum& AssignCompact(unsigned int nCompact);
    unsigned int ToCompact() const;

    /** The magnitude as one 32-bit word; 0xFFFFFFFF when it does not fit in 32 bits. */
    unsigned int LowWord() const;
    /** The value clamped to [-2147483648, 2147483647]. */
    int ToClampedInt() const;

    /** The value as text in base nBase (2 to 16), lower case, "-" in front when negative, no
     *  prefix. Throws bignum_error for a base outside that range. */
    std::string ToString(int nBase = 10) const;

    bool operator!() const { return BN_is_zero(pbn.get()); }

    CBigNum& operator+=(const CBigNum& b);
    CBigNum& operator-=(const CBigNum& b);
    CBigNum& operator*=(const CBigNum& b);
    /** Quotient truncated toward zero; division by zero throws "CBigNum::operator/ : BN_div failed". */
    CBigNum& operator/=(const CBigNum& b);
    CBigNum& operator<<=(unsigned int nShift);
    /** Note: any negative number becomes 0, since the guard compares 2^nShift with the signed
     *  value. A count that does not fit an int throws. */
    CBigNum& operator>>=(unsigned int nShift);

    CBigNum& operator++();
    CBigNum operator++(int);
    CBigNum& operator--();
    CBigNum operator--(int);

    /** The owned BIGNUM, for library calls that this class does not wrap. Never null; the same
     *  pointer for the life of this number. */
    const BIGNUM* get() const { return pbn.get(); }
    BIGNUM* get() { return pbn.get(); }

    /** The serialized form: the byte-vector form with a compact-size length. */
    template <typename Stream>
    void Serialize(Stream& s) const
    {
        SerializeTo(s, ToByteVector());
    }
    template <typename Stream>
    void Unserialize(Stream& s)
    {
        std::vector<unsigned char> vch;
        DeserializeFrom(s, vch);
        AssignByteVector(vch);
    }

private:
    struct CBignumFree
    {
        void operator()(BIGNUM* p) const { BN_clear_free(p); }
    };

    std::unique_ptr<BIGNUM, CBignumFree> pbn;

    void SetWord(unsigned long n);
    void SetMagnitudeAndSign(uint64_t nMagnitude, bool fNegative);
    std::vector<unsigned char> ToMpi() const;
    void LoadMpi(const unsigned char* pch, size_t nLen);
};

CBigNum operator+(const CBigNum& a, const CBigNum& b);
CBigNum operator-(const CBigNum& a, const CBigNum& b);
CBigNum operator-(const CBigNum& a);
CBigNum operator*(const CBigNum& a, const CBigNum& b);
CBigNum operator/(const CBigNum& a, const CBigNum& b);
CBigNum operator<<(const CBigNum& a, unsigned int nShift);
CBigNum operator>>(const CBigNum& a, unsigned int nShift);

inline bool operator==(const CBigNum& a, const CBigNum& b)
{
    return BN_cmp(a.get(), b.get()) == 0;
}
inline bool operator!=(const CBigNum& a, const CBigNum& b)
{
    return BN_cmp(a.get(), b.get()) != 0;
}
inline bool operator<(const CBigNum& a, const CBigNum& b)
{
    return BN_cmp(a.get(), b.get()) < 0;
}
inline bool operator<=(const CBigNum& a, const CBigNum& b)
{
    return BN_cmp(a.get(), b.get()) <= 0;
}
inline bool operator>(const CBigNum& a, const CBigNum& b)
{
    return BN_cmp(a.get(), b.get()) > 0;
}
inline bool operator>=(const CBigNum& a, const CBigNum& b)
{
    return BN_cmp(a.get(), b.get()) >= 0;
}

#endif
