#include "crypto/hash.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <new>
#include <stdexcept>

// Algorithms are fetched once: looking them up by name on every call (the one-shot digest calls)
// costs several times more than the hashing of a block header itself.
static const EVP_MD* FetchedDigest(const char* pszName)
{
    EVP_MD* md = EVP_MD_fetch(nullptr, pszName, nullptr);
    if (md == nullptr) throw std::runtime_error(std::string("hash : digest unavailable: ") + pszName);
    return md;  // kept for the life of the process
}

static const EVP_MD* Sha256Digest()
{
    static const EVP_MD* md = FetchedDigest("SHA256");
    return md;
}

static const EVP_MD* Ripemd160Digest()
{
    static const EVP_MD* md = FetchedDigest("RIPEMD160");
    return md;
}

namespace {
/** One digest context per thread, reused by the one-shot helpers below. */
struct CThreadDigestContext
{
    EVP_MD_CTX* ctx;
    CThreadDigestContext() : ctx(EVP_MD_CTX_new())
    {
        if (ctx == nullptr) throw std::bad_alloc();
    }
    ~CThreadDigestContext() { EVP_MD_CTX_free(ctx); }
};

EVP_MD_CTX* ThreadContext()
{
    thread_local CThreadDigestContext context;
    return context.ctx;
}

void Digest(const EVP_MD* md, const unsigned char* p1, size_t n1, const unsigned char* p2, size_t n2,
            unsigned char* out)
{
    EVP_MD_CTX* ctx = ThreadContext();
    if (EVP_DigestInit_ex(ctx, md, nullptr) != 1 || (n1 > 0 && EVP_DigestUpdate(ctx, p1, n1) != 1) ||
        (n2 > 0 && EVP_DigestUpdate(ctx, p2, n2) != 1) || EVP_DigestFinal_ex(ctx, out, nullptr) != 1)
        throw std::runtime_error("hash : digest failed");
}
}  // namespace

CSha256::CSha256() : ctx(EVP_MD_CTX_new())
{
    if (ctx == nullptr) throw std::bad_alloc();
    Reset();
}

CSha256::~CSha256()
{
    EVP_MD_CTX_free(ctx);
}

CSha256::CSha256(const CSha256& other) : ctx(EVP_MD_CTX_new())
{
    if (ctx == nullptr || EVP_MD_CTX_copy_ex(ctx, other.ctx) != 1) {
        EVP_MD_CTX_free(ctx);
        throw std::bad_alloc();
    }
}

CSha256& CSha256::operator=(const CSha256& other)
{
    if (this != &other && EVP_MD_CTX_copy_ex(ctx, other.ctx) != 1)
        throw std::runtime_error("hash : copy failed");
    return *this;
}

CSha256& CSha256::Write(const unsigned char* data, size_t len)
{
    if (len > 0 && EVP_DigestUpdate(ctx, data, len) != 1) throw std::runtime_error("hash : update failed");
    return *this;
}

void CSha256::Finalize(unsigned char hash[OUTPUT_SIZE])
{
    if (EVP_DigestFinal_ex(ctx, hash, nullptr) != 1) throw std::runtime_error("hash : final failed");
}

CSha256& CSha256::Reset()
{
    if (EVP_DigestInit_ex(ctx, Sha256Digest(), nullptr) != 1) throw std::runtime_error("hash : init failed");
    return *this;
}

void Sha256(const unsigned char* data, size_t len, unsigned char hash[32])
{
    Digest(Sha256Digest(), data, len, nullptr, 0, hash);
}

uint256 DoubleSha256(const unsigned char* pbegin, const unsigned char* pend)
{
    unsigned char hash1[32];
    Digest(Sha256Digest(), pbegin, static_cast<size_t>(pend - pbegin), nullptr, 0, hash1);
    uint256 hash2;
    Digest(Sha256Digest(), hash1, sizeof(hash1), nullptr, 0, hash2.begin());
    return hash2;
}

uint256 DoubleSha256(const unsigned char* p1begin, const unsigned char* p1end, const unsigned char* p2begin,
                     const unsigned char* p2end)
{
    unsigned char hash1[32];
    Digest(Sha256Digest(), p1begin, static_cast<size_t>(p1end - p1begin), p2begin,
           static_cast<size_t>(p2end - p2begin), hash1);
    uint256 hash2;
    Digest(Sha256Digest(), hash1, sizeof(hash1), nullptr, 0, hash2.begin());
    return hash2;
}

wide_uint160 Sha256Ripemd160(const unsigned char* pbegin, const unsigned char* pend)
{
    unsigned char hash1[32];
    Digest(Sha256Digest(), pbegin, static_cast<size_t>(pend - pbegin), nullptr, 0, hash1);
    wide_uint160 hash2;
    Digest(Ripemd160Digest(), hash1, sizeof(hash1), nullptr, 0, hash2.begin());
    return hash2;
}
