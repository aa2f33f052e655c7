// SHA-256, double SHA-256 and Hash160 (RIPEMD-160 of SHA-256) over byte ranges, and the hash
// stream that gives the double SHA-256 of a serialized record.
// Stateless functions are safe for concurrent use; a CSha256 or CHashStream belongs to one thread.
#ifndef QUILLARET_HASH_H
#define QUILLARET_HASH_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "util/serialize.h"
#include "util/uint256.h"

struct evp_md_ctx_st;

/** Incremental SHA-256 through a pre-fetched OpenSSL digest (the CPU's SHA instructions where present). */
class CSha256
{
public:
    static constexpr size_t OUTPUT_SIZE = 32;

    CSha256();
    ~CSha256();
    CSha256(const CSha256&);
    CSha256& operator=(const CSha256&);

    CSha256& Write(const unsigned char* data, size_t len);
    /** Writes the 32-byte digest; the object must be Reset before it is used again. */
    void Finalize(unsigned char hash[OUTPUT_SIZE]);
    CSha256& Reset();

private:
    evp_md_ctx_st* ctx;  // OpenSSL's EVP_MD_CTX, owned
};

/** SHA-256 of the range, then SHA-256 of that digest. */
uint256 DoubleSha256(const unsigned char* pbegin, const unsigned char* pend);
/** SHA-256 of the first range followed by the second, then SHA-256 of that digest. */
uint256 DoubleSha256(const unsigned char* p1begin, const unsigned char* p1end, const unsigned char* p2begin,
                     const unsigned char* p2end);

template <typename T>
uint256 DoubleSha256(const T pbegin, const T pend)
{
    static const unsigned char pblank[1] = {0};
    const unsigned char* b = pbegin == pend ? pblank : reinterpret_cast<const unsigned char*>(&pbegin[0]);
    return DoubleSha256(b, b + (pend - pbegin) * sizeof(pbegin[0]));
}
template <typename T>
uint256 DoubleSha256(const T p1begin, const T p1end, const T p2begin, const T p2end)
{
    static const unsigned char pblank[1] = {0};
    const unsigned char* b1 = p1begin == p1end ? pblank : reinterpret_cast<const unsigned char*>(&p1begin[0]);
    const unsigned char* b2 = p2begin == p2end ? pblank : reinterpret_cast<const unsigned char*>(&p2begin[0]);
    return DoubleSha256(b1, b1 + (p1end - p1begin) * sizeof(p1begin[0]), b2,
                        b2 + (p2end - p2begin) * sizeof(p2begin[0]));
}

/** RIPEMD-160 of the SHA-256 of the range: key and script identifiers. */
wide_uint160 Sha256Ripemd160(const unsigned char* pbegin, const unsigned char* pend);
inline wide_uint160 Sha256Ripemd160(const std::vector<unsigned char>& vch)
{
    return Sha256Ripemd160(vch.data(), vch.data() + vch.size());
}

/** Plain SHA-256 of a range into a 32-byte buffer. */
void Sha256(const unsigned char* data, size_t len, unsigned char hash[32]);

/** A write-only sink that feeds SHA-256; GetHash yields the double SHA-256 of what was written. */
class CHashStream
{
public:
    CHashStream() {}
    CHashStream(int /*nTypeIn*/, int /*nVersionIn*/) {}

    int GetType() const { return SERTYPE_HASH; }
    int GetVersion() const { return WIRE_PROTOCOL_VERSION; }

    CHashStream& write(const char* pch, size_t n)
    {
        ctx.Write(reinterpret_cast<const unsigned char*>(pch), n);
        return *this;
    }

    /** Finishes the hash; the stream must not be written to afterwards. */
    uint256 GetHash()
    {
        unsigned char hash1[CSha256::OUTPUT_SIZE];
        ctx.Finalize(hash1);
        uint256 result;
        Sha256(hash1, sizeof(hash1), result.begin());
        return result;
    }

    template <typename T>
    CHashStream& operator<<(const T& obj)
    {
        SerializeTo(*this, obj);
        return *this;
    }

private:
    CSha256 ctx;
};

/** The double SHA-256 of obj's serialized form (hash type, protocol version). */
template <typename T>
uint256 SerializeHash(const T& obj)
{
    CHashStream ss;
    ss << obj;
    return ss.GetHash();
}

#endif
