/*
 * Converts fixed-width integers to and from hex text, pairing the last digits of the text with
 * byte 0, and instantiates both widths for the header's extern declarations.
 */
#include "util/uint256.h"

#include <cctype>

static int HexDigitValue(unsigned char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

template <unsigned int BITS>
void wide_uint<BITS>::AssignHex(const char* psz)
{
    SetNull();
    while (std::isspace(static_cast<unsigned char>(*psz)))
        psz++;
    if (psz[0] == '0' && (psz[1] == 'x' || psz[1] == 'X')) psz += 2;
    const char* pbegin = psz;
    while (HexDigitValue(static_cast<unsigned char>(*psz)) != -1)
        psz++;
    // Digits are consumed from the last one backwards, two to a byte: "0x123" puts 0x23 in byte 0
    // and 0x01 in byte 1. Leading digits beyond the width are never reached, and bytes beyond the
    // text keep the zero from SetNull.
    psz--;
    unsigned char* p1 = begin();
    unsigned char* pend = end();
    while (psz >= pbegin && p1 < pend) {
        *p1 = static_cast<unsigned char>(HexDigitValue(static_cast<unsigned char>(*psz--)));
        if (psz >= pbegin) {
            *p1 |= static_cast<unsigned char>(HexDigitValue(static_cast<unsigned char>(*psz--)) << 4);
        }
        p1++;
    }
}

template <unsigned int BITS>
std::string wide_uint<BITS>::ToString() const
{
    static const char hexdigits[] = "0123456789abcdef";
    std::string str;
    str.reserve(size() * 2);
    const unsigned char* p = begin();
    for (int i = static_cast<int>(size()) - 1; i >= 0; i--) {
        str.push_back(hexdigits[p[i] >> 4]);
        str.push_back(hexdigits[p[i] & 15]);
    }
    return str;
}

template class wide_uint<160>;
template class wide_uint<256>;
