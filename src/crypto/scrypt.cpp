// OpenSSL's low-level SHA-256 calls are deprecated in version 3, but their context is a plain struct that
// copies without allocation and they still run the CPU's SHA instructions; the EVP context copy that
// would replace them allocates on every copy. This file alone needs them.
#define OPENSSL_SUPPRESS_DEPRECATED

#include "crypto/scrypt.h"
#include "crypto/scrypt_salsa.h"

#include <openssl/sha.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <new>
#include <stdexcept>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

static_assert(sizeof(SHA256_CTX) == sizeof(CHmacSha256State::ctxInner),
              "CHmacSha256State must hold a SHA256_CTX");
static_assert(alignof(SHA256_CTX) <= 8, "CHmacSha256State aligns its contexts to 8");

static SHA256_CTX* Ctx(unsigned char* p)
{
    return std::launder(reinterpret_cast<SHA256_CTX*>(p));
}

void HmacSha256Begin(CHmacSha256State& state, const unsigned char* pkey)
{
    unsigned char vchKey[64] = {0};
    SHA256_CTX ctx;
    SHA256_Init(&ctx);
    SHA256_Update(&ctx, pkey, SCRYPT_HEADER_SIZE);
    SHA256_Final(vchKey, &ctx);

    unsigned char vchPad[64];
    for (int i = 0; i < 64; i++)
        vchPad[i] = vchKey[i] ^ 0x36;
    SHA256_CTX* pInner = new (state.ctxInner) SHA256_CTX;
    SHA256_Init(pInner);
    SHA256_Update(pInner, vchPad, sizeof(vchPad));

    for (int i = 0; i < 64; i++)
        vchPad[i] = vchKey[i] ^ 0x5c;
    SHA256_CTX* pOuter = new (state.ctxOuter) SHA256_CTX;
    SHA256_Init(pOuter);
    SHA256_Update(pOuter, vchPad, sizeof(vchPad));
}

void HmacSha256Update(CHmacSha256State& state, const unsigned char* pdata, size_t nLen)
{
    SHA256_Update(Ctx(state.ctxInner), pdata, nLen);
}

void HmacSha256Finish(CHmacSha256State& state, unsigned char* pout)
{
    unsigned char vchInner[32];
    SHA256_Final(vchInner, Ctx(state.ctxInner));
    SHA256_Update(Ctx(state.ctxOuter), vchInner, sizeof(vchInner));
    SHA256_Final(pout, Ctx(state.ctxOuter));
}

/** PBKDF2 (one iteration) from an already keyed state, so one keying serves both steps of a hash. */
static void Pbkdf2FromKeyed(const CHmacSha256State& keyed, const unsigned char* psalt, size_t nSaltLen,
                            unsigned char* pout, size_t nOutLen)
{
    CHmacSha256State salted = keyed;
    HmacSha256Update(salted, psalt, nSaltLen);
    unsigned char vchBlock[32];
    for (uint32_t i = 1; nOutLen > 0; i++) {
        const unsigned char vchIndex[4] = {static_cast<unsigned char>(i >> 24),
                                           static_cast<unsigned char>(i >> 16),
                                           static_cast<unsigned char>(i >> 8), static_cast<unsigned char>(i)};
        CHmacSha256State block = salted;
        HmacSha256Update(block, vchIndex, sizeof(vchIndex));
        HmacSha256Finish(block, vchBlock);
        size_t nCopy = std::min<size_t>(nOutLen, sizeof(vchBlock));
        std::memcpy(pout, vchBlock, nCopy);
        pout += nCopy;
        nOutLen -= nCopy;
    }
}

void Pbkdf2HmacSha256(const unsigned char* ppassword, const unsigned char* psalt, size_t nSaltLen,
                      unsigned char* pout, size_t nOutLen)
{
    CHmacSha256State keyed;
    HmacSha256Begin(keyed, ppassword);
    Pbkdf2FromKeyed(keyed, psalt, nSaltLen, pout, nOutLen);
}

static inline uint32_t ReadLE32(const unsigned char* p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

static inline void WriteLE32(unsigned char* p, uint32_t x)
{
    p[0] = static_cast<unsigned char>(x);
    p[1] = static_cast<unsigned char>(x >> 8);
    p[2] = static_cast<unsigned char>(x >> 16);
    p[3] = static_cast<unsigned char>(x >> 24);
}

static inline uint32_t RotateLeft(uint32_t x, int n)
{
    return (x << n) | (x >> (32 - n));
}

#define SCALAR_XOR(a, b) ((a) ^ (b))
#define SCALAR_ADD(a, b) ((a) + (b))
SCRYPT_DEFINE_XOR_SALSA8(__attribute__((always_inline)) static inline, uint32_t, SCALAR_XOR, SCALAR_ADD,
                         RotateLeft)
#undef SCALAR_XOR
#undef SCALAR_ADD

static void ScryptCorePortable(uint32_t* X, uint32_t* V)
{
    for (int i = 0; i < 1024; i++) {
        std::memcpy(&V[i * 32], X, 128);
        XorSalsa8(X, X + 16);
        XorSalsa8(X + 16, X);
    }
    for (int i = 0; i < 1024; i++) {
        const uint32_t* Vj = &V[(X[16] & 1023) * 32];
#pragma GCC unroll 32
        for (int k = 0; k < 32; k++)
            X[k] ^= Vj[k];
        XorSalsa8(X, X + 16);
        XorSalsa8(X + 16, X);
    }
}

// Defined in scrypt_sse2.cpp, scrypt_avx2.cpp and scrypt_avx512.cpp; only called where the CPU has the
// instructions.
#if (defined(__x86_64__) || defined(__i386__)) && defined(__SSE2__)
#define SCRYPT_HAVE_SSE2 1
void ScryptCoreSse2(uint32_t* pX, uint32_t* pV);
#endif
#if defined(__x86_64__) || defined(__i386__)
#define SCRYPT_HAVE_AVX2 1
void ScryptCoreAvx2x8(uint32_t* pX, uint32_t* pV);
#endif
#if defined(__x86_64__) || defined(__i386__)
#define SCRYPT_HAVE_AVX512 1
void ScryptCoreAvx512x16(uint32_t* pX, uint32_t* pV);
#endif

namespace {
struct CVariantEntry
{
    CScryptVariant variant;
    bool (*pfnCpuRuns)();
};

bool AlwaysRuns()
{
    return true;
}
#ifdef SCRYPT_HAVE_SSE2
bool CpuHasSse2()
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("sse2");
}
#endif
#ifdef SCRYPT_HAVE_AVX2
bool CpuHasAvx2()
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
}
#endif

#ifdef SCRYPT_HAVE_AVX512
/**
 * AVX-512F and VL, and an OS that saves the opmask and ZMM registers on a context switch (XCR0 bits
 * 5-7 besides the SSE and AVX state): without that the instructions fault or the upper halves are lost.
 */
bool CpuHasAvx512()
{
    unsigned int a, b, c, d;
    if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
    const unsigned int OSXSAVE = 1u << 27;
    if ((c & OSXSAVE) == 0) return false;
    unsigned int nXcr0Low, nXcr0High;
    __asm__ volatile("xgetbv" : "=a"(nXcr0Low), "=d"(nXcr0High) : "c"(0));
    const unsigned int XCR0_WANTED = 0xe6;  // SSE, AVX, opmask, ZMM0-15 upper halves, ZMM16-31
    if ((nXcr0Low & XCR0_WANTED) != XCR0_WANTED) return false;
    if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return false;
    const unsigned int AVX512F = 1u << 16, AVX512VL = 1u << 31;
    return (b & AVX512F) != 0 && (b & AVX512VL) != 0;
}
#endif

// In order of preference, least preferred first.
const CVariantEntry vVariantTable[] = {
    {{"portable", 1, ScryptCorePortable}, AlwaysRuns},
#ifdef SCRYPT_HAVE_SSE2
    {{"sse2", 1, ScryptCoreSse2}, CpuHasSse2},
#endif
#ifdef SCRYPT_HAVE_AVX2
    {{"avx2", 8, ScryptCoreAvx2x8}, CpuHasAvx2},
#endif
#ifdef SCRYPT_HAVE_AVX512
    {{"avx512", 16, ScryptCoreAvx512x16}, CpuHasAvx512},
#endif
};

struct CAvailableVariants
{
    std::vector<const CScryptVariant*> vAvailable;
    const CScryptVariant* pBest = nullptr;

    CAvailableVariants()
    {
        for (const CVariantEntry& entry : vVariantTable) {
            if (!entry.pfnCpuRuns()) continue;
            vAvailable.push_back(&entry.variant);
            pBest = &entry.variant;
        }
    }
};

const CAvailableVariants& Available()
{
    static const CAvailableVariants available;
    return available;
}

std::atomic<const CScryptVariant*> pForcedVariant{nullptr};

const CScryptVariant& ChosenVariant()
{
    const CScryptVariant* pForced = pForcedVariant.load(std::memory_order_relaxed);
    return pForced != nullptr ? *pForced : *Available().pBest;
}

/**
 * The fastest single-lane core by a short timing: each core mixes a few times in turn on pV (one
 * aligned scratchpad) and keeps its quickest run, which a busy machine's preemptions cannot make
 * faster. The instruction set alone does not tell: SSE2 has no vector rotate, and on some CPUs
 * its core is much slower than the portable one.
 */
const CScryptVariant* TimeSingleVariants(uint32_t* pV)
{
    constexpr int ROUNDS = 5;
    const CScryptVariant* vCandidates[sizeof(vVariantTable) / sizeof(vVariantTable[0])];
    std::chrono::steady_clock::duration vBest[sizeof(vVariantTable) / sizeof(vVariantTable[0])];
    size_t nCandidates = 0;
    for (const CScryptVariant* pVariant : Available().vAvailable) {
        if (pVariant->nLanes != 1) continue;
        vCandidates[nCandidates] = pVariant;
        vBest[nCandidates] = std::chrono::steady_clock::duration::max();
        nCandidates++;
    }
    if (nCandidates == 1) return vCandidates[0];

    uint32_t X[32];
    for (int w = 0; w < 32; w++)
        X[w] = 0x9e3779b9u * static_cast<uint32_t>(w + 1);
    for (int nRound = 0; nRound < ROUNDS; nRound++) {
        for (size_t i = 0; i < nCandidates; i++) {
            const auto nStart = std::chrono::steady_clock::now();
            vCandidates[i]->pfnCore(X, pV);
            vBest[i] = std::min(vBest[i], std::chrono::steady_clock::now() - nStart);
        }
    }
    size_t nFastest = 0;
    for (size_t i = 1; i < nCandidates; i++)
        if (vBest[i] < vBest[nFastest]) nFastest = i;
    return vCandidates[nFastest];
}

/** The timed single-lane core. The first caller times the cores on its own scratchpad, once per
 *  process; callers that arrive meanwhile wait for the result. */
const CScryptVariant& FastestSingleVariant(uint32_t* pV)
{
    static const CScryptVariant* const pFastest = TimeSingleVariants(pV);
    return *pFastest;
}

const CScryptVariant& ChosenSingleVariant(uint32_t* pV)
{
    const CScryptVariant* pForced = pForcedVariant.load(std::memory_order_relaxed);
    return pForced != nullptr && pForced->nLanes == 1 ? *pForced : FastestSingleVariant(pV);
}

uint32_t* AlignScratchpad(unsigned char* pscratchpad)
{
    uintptr_t n = reinterpret_cast<uintptr_t>(pscratchpad);
    return reinterpret_cast<uint32_t*>((n + 63) & ~static_cast<uintptr_t>(63));
}

/**
 * Hashes nCount (1..nLanes) headers in one pass of the variant; lanes past nCount repeat the last
 * header and their results are dropped. pV is aligned and holds nLanes scratchpads.
 */
void HashPass(const CScryptVariant& variant, const unsigned char* pheaders, size_t nCount, uint256* phashOut,
              uint32_t* pV)
{
    uint32_t X[SCRYPT_MAX_LANES * 32];
    CHmacSha256State vKeyed[SCRYPT_MAX_LANES];
    unsigned char vchBlock[128];
    for (size_t k = 0; k < nCount; k++) {
        const unsigned char* pheader = pheaders + k * SCRYPT_HEADER_SIZE;
        HmacSha256Begin(vKeyed[k], pheader);
        Pbkdf2FromKeyed(vKeyed[k], pheader, SCRYPT_HEADER_SIZE, vchBlock, sizeof(vchBlock));
        for (int w = 0; w < 32; w++)
            X[k * 32 + w] = ReadLE32(vchBlock + 4 * w);
    }
    for (size_t k = nCount; k < variant.nLanes; k++)
        std::memcpy(&X[k * 32], &X[(nCount - 1) * 32], 128);

    variant.pfnCore(X, pV);

    for (size_t k = 0; k < nCount; k++) {
        for (int w = 0; w < 32; w++)
            WriteLE32(vchBlock + 4 * w, X[k * 32 + w]);
        Pbkdf2FromKeyed(vKeyed[k], vchBlock, sizeof(vchBlock), phashOut[k].begin(), 32);
    }
}
}  // namespace

uint256 ScryptHashWithScratchpad(const unsigned char* pinput, unsigned char* pscratchpad)
{
    uint256 hash;
    uint32_t* pV = AlignScratchpad(pscratchpad);
    HashPass(ChosenSingleVariant(pV), pinput, 1, &hash, pV);
    return hash;
}

uint256 ScryptHash(const unsigned char* pinput)
{
    alignas(64) unsigned char scratchpad[SCRYPT_SCRATCHPAD_SIZE];
    return ScryptHashWithScratchpad(pinput, scratchpad);
}

void ScryptHashMultiWithVariant(const CScryptVariant& variant, const unsigned char* pheaders, size_t nCount,
                                uint256* phashOut, unsigned char* pscratchpad, size_t nScratchpadSize)
{
    uint32_t* pV = AlignScratchpad(pscratchpad);
    size_t nOffset = reinterpret_cast<unsigned char*>(pV) - pscratchpad;
    size_t nFit = nScratchpadSize > nOffset ? (nScratchpadSize - nOffset) / SCRYPT_SCRATCHPAD_BYTES : 0;
    if (nFit == 0) throw std::invalid_argument("ScryptHashMulti : scratchpad too small");

    const CScryptVariant& single = variant.nLanes == 1 ? variant : FastestSingleVariant(pV);
    const CScryptVariant& wide = variant.nLanes <= nFit ? variant : single;
    size_t i = 0;
    for (; nCount - i >= wide.nLanes; i += wide.nLanes)
        HashPass(wide, pheaders + i * SCRYPT_HEADER_SIZE, wide.nLanes, phashOut + i, pV);
    // A padded pass costs as much as a full one, about two single-lane hashes on current CPUs: a rest of
    // one or two headers is cheaper hashed one at a time.
    if (nCount - i > 0 && (nCount - i) * 4 > wide.nLanes) {
        HashPass(wide, pheaders + i * SCRYPT_HEADER_SIZE, nCount - i, phashOut + i, pV);
        i = nCount;
    }
    for (; i < nCount; i++)
        HashPass(single, pheaders + i * SCRYPT_HEADER_SIZE, 1, phashOut + i, pV);
}

void ScryptHashMulti(const unsigned char* pheaders, size_t nCount, uint256* phashOut,
                     unsigned char* pscratchpad, size_t nScratchpadSize)
{
    ScryptHashMultiWithVariant(ChosenVariant(), pheaders, nCount, phashOut, pscratchpad, nScratchpadSize);
}

size_t ScryptPreferredBatch()
{
    return ChosenVariant().nLanes;
}

std::vector<std::string> ListScryptVariants()
{
    std::vector<std::string> vNames;
    for (const CScryptVariant* pVariant : Available().vAvailable)
        vNames.push_back(pVariant->pszName);
    return vNames;
}

const CScryptVariant* FindScryptVariant(const std::string& strName)
{
    for (const CScryptVariant* pVariant : Available().vAvailable)
        if (strName == pVariant->pszName) return pVariant;
    return nullptr;
}

bool ForceScryptVariant(const std::string& strName)
{
    if (strName.empty()) {
        pForcedVariant.store(nullptr);
        return true;
    }
    const CScryptVariant* pVariant = FindScryptVariant(strName);
    if (pVariant == nullptr) return false;
    pForcedVariant.store(pVariant);
    return true;
}

std::string GetScryptVariantName()
{
    return ChosenVariant().pszName;
}

std::string GetScryptSingleVariantName()
{
    alignas(64) unsigned char scratchpad[SCRYPT_SCRATCHPAD_SIZE];
    return ChosenSingleVariant(AlignScratchpad(scratchpad)).pszName;
}
