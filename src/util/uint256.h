// Fixed-width unsigned integers: uint256 (block and transaction hashes) and wide_uint160
// (key and script identifiers). Plain values with no heap storage; not thread-safe.
//
// Byte order: word 0 is least significant, so the raw bytes are little-endian and byte 0 is
// the first byte of a digest. Hex text shows the most significant byte first, that is a
// digest's bytes in reverse order.
#ifndef QUILLARET_UINT256_H
#define QUILLARET_UINT256_H

#include <cstdint>
#include <cstring>
#include <string>

template <unsigned int BITS>
class wide_uint
{
    static_assert(BITS % 32 == 0, "width must be a multiple of 32 bits");

protected:
    static constexpr int WIDTH = BITS / 32;
    uint32_t pn[WIDTH];

public:
    wide_uint() { std::memset(pn, 0, sizeof(pn)); }
    explicit wide_uint(uint64_t b)
    {
        std::memset(pn, 0, sizeof(pn));
        pn[0] = static_cast<uint32_t>(b);
        pn[1] = static_cast<uint32_t>(b >> 32);
    }

    bool IsNull() const
    {
        for (int i = 0; i < WIDTH; i++)
            if (pn[i] != 0) return false;
        return true;
    }
    void SetNull() { std::memset(pn, 0, sizeof(pn)); }

    wide_uint operator~() const
    {
        wide_uint ret;
        for (int i = 0; i < WIDTH; i++)
            ret.pn[i] = ~pn[i];
        return ret;
    }

    wide_uint& operator>>=(unsigned int shift)
    {
        wide_uint a(*this);
        SetNull();
        int k = shift / 32;
        shift = shift % 32;
        for (int i = 0; i < WIDTH; i++) {
            if (i - k - 1 >= 0 && shift != 0) pn[i - k - 1] |= (a.pn[i] << (32 - shift));
            if (i - k >= 0) pn[i - k] |= (a.pn[i] >> shift);
        }
        return *this;
    }
    wide_uint& operator<<=(unsigned int shift)
    {
        wide_uint a(*this);
        SetNull();
        int k = shift / 32;
        shift = shift % 32;
        for (int i = 0; i < WIDTH; i++) {
            if (i + k + 1 < WIDTH && shift != 0) pn[i + k + 1] |= (a.pn[i] >> (32 - shift));
            if (i + k < WIDTH) pn[i + k] |= (a.pn[i] << shift);
        }
        return *this;
    }
    wide_uint operator>>(unsigned int shift) const { return wide_uint(*this) >>= shift; }
    wide_uint operator<<(unsigned int shift) const { return wide_uint(*this) <<= shift; }

    friend bool operator==(const wide_uint& a, const wide_uint& b)
    {
        return std::memcmp(a.pn, b.pn, sizeof(a.pn)) == 0;
    }
    friend bool operator!=(const wide_uint& a, const wide_uint& b) { return !(a == b); }
    friend bool operator<(const wide_uint& a, const wide_uint& b)
    {
        for (int i = WIDTH - 1; i >= 0; i--) {
            if (a.pn[i] < b.pn[i]) return true;
            if (a.pn[i] > b.pn[i]) return false;
        }
        return false;
    }
    friend bool operator>(const wide_uint& a, const wide_uint& b) { return b < a; }
    friend bool operator<=(const wide_uint& a, const wide_uint& b) { return !(b < a); }
    friend bool operator>=(const wide_uint& a, const wide_uint& b) { return !(a < b); }

    /** Sets the value from hex text: leading white space and "0x" are skipped, the digit run ends
     *  at the first other character, and only its last 2*size() digits count. */
    void AssignHex(const char* psz);
    void AssignHex(const std::string& str) { AssignHex(str.c_str()); }
    /** Hex digits, most significant byte first, lower case, no prefix. */
    std::string ToString() const;
    std::string GetHex() const { return ToString(); }

    unsigned char* begin() { return reinterpret_cast<unsigned char*>(pn); }
    unsigned char* end() { return reinterpret_cast<unsigned char*>(pn) + sizeof(pn); }
    const unsigned char* begin() const { return reinterpret_cast<const unsigned char*>(pn); }
    const unsigned char* end() const { return reinterpret_cast<const unsigned char*>(pn) + sizeof(pn); }
    static constexpr unsigned int size() { return sizeof(uint32_t) * WIDTH; }

    uint64_t Low64() const { return pn[0] | (static_cast<uint64_t>(pn[1]) << 32); }
    uint32_t GetWord(int n) const { return pn[n]; }
    void SetWord(int n, uint32_t v) { pn[n] = v; }

    template <typename Stream>
    void Serialize(Stream& s) const
    {
        s.write(reinterpret_cast<const char*>(pn), sizeof(pn));
    }
    template <typename Stream>
    void Unserialize(Stream& s)
    {
        s.read(reinterpret_cast<char*>(pn), sizeof(pn));
    }
};

/** A 256-bit value: block and transaction hashes, merkle nodes, signature hashes. */
class uint256 : public wide_uint<256>
{
public:
    uint256() {}
    uint256(const wide_uint<256>& b) : wide_uint<256>(b) {}
    explicit uint256(uint64_t b) : wide_uint<256>(b) {}
    explicit uint256(const std::string& str) { AssignHex(str); }
    explicit uint256(const char* psz) { AssignHex(psz); }
};

/** A 160-bit value: the base of key and script identifiers. */
class wide_uint160 : public wide_uint<160>
{
public:
    wide_uint160() {}
    wide_uint160(const wide_uint<160>& b) : wide_uint<160>(b) {}
    explicit wide_uint160(uint64_t b) : wide_uint<160>(b) {}
    explicit wide_uint160(const std::string& str) { AssignHex(str); }
};

extern template class wide_uint<160>;
extern template class wide_uint<256>;

#endif
