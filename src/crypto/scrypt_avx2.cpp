// The scrypt core with AVX2, eight hashes side by side: register w holds word w of all eight working
// blocks, so the Salsa20 rounds read as the scalar ones. Each hash keeps its own contiguous scratchpad,
// because the second loop reads a different block for every hash: on the way in and out of it each
// group of four words is transposed (4x4 within each register half) and moved in 16-byte pieces.
// Compiled for AVX2 function by function, as the rest of the tree is not: callers check the CPU first.
#include "crypto/scrypt_salsa.h"

#include <cstdint>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

#define AVX2_FN __attribute__((target("avx2"), always_inline)) static inline

#define ROTL256(x, n) _mm256_or_si256(_mm256_slli_epi32((x), (n)), _mm256_srli_epi32((x), 32 - (n)))

static const int LANE_WORDS = 32768;  // one hash's scratchpad

SCRYPT_DEFINE_XOR_SALSA8(AVX2_FN, __m256i, _mm256_xor_si256, _mm256_add_epi32, ROTL256)
#undef ROTL256

/**
 * Transposes the 4x4 word matrices r[0..3] within each 128-bit half. Applied to words w..w+3 of all
 * eight hashes it leaves, in r[j], those words of hash j in the low half and of hash j+4 in the high
 * half: ready for 16-byte stores into the two scratchpads. It is its own inverse.
 */
AVX2_FN void Transpose4InHalves(__m256i* r)
{
    __m256i t0 = _mm256_unpacklo_epi32(r[0], r[1]), t1 = _mm256_unpackhi_epi32(r[0], r[1]);
    __m256i t2 = _mm256_unpacklo_epi32(r[2], r[3]), t3 = _mm256_unpackhi_epi32(r[2], r[3]);
    r[0] = _mm256_unpacklo_epi64(t0, t2), r[1] = _mm256_unpackhi_epi64(t0, t2);
    r[2] = _mm256_unpacklo_epi64(t1, t3), r[3] = _mm256_unpackhi_epi64(t1, t3);
}

/** Loads words w..w+3 of hash j (low half) and of hash j+4 (high half) from lane-major words. */
AVX2_FN __m256i LoadHalves(const uint32_t* plow, const uint32_t* phigh)
{
    __m128i lo = _mm_load_si128(reinterpret_cast<const __m128i*>(plow));
    __m128i hi = _mm_load_si128(reinterpret_cast<const __m128i*>(phigh));
    return _mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1);
}

AVX2_FN void StoreHalves(uint32_t* plow, uint32_t* phigh, __m256i v)
{
    _mm_store_si128(reinterpret_cast<__m128i*>(plow), _mm256_castsi256_si128(v));
    _mm_store_si128(reinterpret_cast<__m128i*>(phigh), _mm256_extracti128_si256(v, 1));
}

__attribute__((target("avx2"))) void ScryptCoreAvx2x8(uint32_t* pX, uint32_t* pV)
{
    __m256i X[32];
    // pX is only 4-byte aligned: it is the caller's array, not the scratchpad.
#pragma GCC unroll 8
    for (int w = 0; w < 32; w += 4) {
#pragma GCC unroll 4
        for (int j = 0; j < 4; j++) {
            __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pX + j * 32 + w));
            __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pX + (j + 4) * 32 + w));
            X[w + j] = _mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1);
        }
        Transpose4InHalves(&X[w]);
    }

    for (int i = 0; i < 1024; i++) {
#pragma GCC unroll 8
        for (int w = 0; w < 32; w += 4) {
            __m256i r[4] = {X[w], X[w + 1], X[w + 2], X[w + 3]};
            Transpose4InHalves(r);
#pragma GCC unroll 4
            for (int j = 0; j < 4; j++)
                StoreHalves(pV + j * LANE_WORDS + i * 32 + w, pV + (j + 4) * LANE_WORDS + i * 32 + w, r[j]);
        }
        XorSalsa8(X, X + 16);
        XorSalsa8(X + 16, X);
    }

    for (int i = 0; i < 1024; i++) {
        alignas(32) uint32_t vIndex[8];
        _mm256_store_si256(reinterpret_cast<__m256i*>(vIndex), X[16]);
        const uint32_t* vpBlock[8];
#pragma GCC unroll 8
        for (int k = 0; k < 8; k++)
            vpBlock[k] = pV + k * LANE_WORDS + (vIndex[k] & 1023) * 32;
#pragma GCC unroll 8
        for (int w = 0; w < 32; w += 4) {
            __m256i r[4];
#pragma GCC unroll 4
            for (int j = 0; j < 4; j++)
                r[j] = LoadHalves(vpBlock[j] + w, vpBlock[j + 4] + w);
            Transpose4InHalves(r);
#pragma GCC unroll 4
            for (int j = 0; j < 4; j++)
                X[w + j] = _mm256_xor_si256(X[w + j], r[j]);
        }
        XorSalsa8(X, X + 16);
        XorSalsa8(X + 16, X);
    }

#pragma GCC unroll 8
    for (int w = 0; w < 32; w += 4) {
        Transpose4InHalves(&X[w]);
#pragma GCC unroll 4
        for (int j = 0; j < 4; j++) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(pX + j * 32 + w), _mm256_castsi256_si128(X[w + j]));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(pX + (j + 4) * 32 + w),
                             _mm256_extracti128_si256(X[w + j], 1));
        }
    }
}

#endif
