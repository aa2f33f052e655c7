// The scrypt core with AVX-512, sixteen hashes side by side: register w holds word w of all sixteen
// working blocks, and the Salsa20 rotations are single instructions. Each hash keeps its own contiguous
// scratchpad, as the second loop reads a different block for every hash: on the way in and out of it
// each half block of the sixteen hashes is transposed (16x16 words), so every hash's half block moves
// in one aligned 64-byte load or store.
// This file alone is compiled for AVX-512F and VL; callers check the CPU and the OS first. It includes
// no header with inline functions, so no AVX-512 copy of a shared inline function can reach the rest
// of the program.
#include "crypto/scrypt_salsa.h"

#include <cstdint>

#if defined(__AVX512F__) && defined(__AVX512VL__)
#include <immintrin.h>

// GCC 12 takes the undefined pass-through operand inside its own 512-bit unpack intrinsics for an
// uninitialised variable of this file's.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wuninitialized"
#endif

#define AVX512_FN __attribute__((always_inline)) static inline

static const int LANE_WORDS = 32768;  // one hash's scratchpad

SCRYPT_DEFINE_XOR_SALSA8(AVX512_FN, __m512i, _mm512_xor_si512, _mm512_add_epi32, _mm512_rol_epi32)

/**
 * Transposes the 16x16 word matrix in in[0..15] into out[0..15] (which may be in itself): word k of
 * in[j] becomes word j of out[k]. Applied to one half block of all sixteen hashes, out[k] is that half
 * block of hash k, and back. Two stages within 128-bit pieces, two across them.
 */
AVX512_FN void Transpose16(const __m512i* in, __m512i* out)
{
    __m512i t[16], u[16];
#pragma GCC unroll 4
    for (int i = 0; i < 16; i += 4) {
        t[i] = _mm512_unpacklo_epi32(in[i], in[i + 1]);
        t[i + 1] = _mm512_unpackhi_epi32(in[i], in[i + 1]);
        t[i + 2] = _mm512_unpacklo_epi32(in[i + 2], in[i + 3]);
        t[i + 3] = _mm512_unpackhi_epi32(in[i + 2], in[i + 3]);
        u[i] = _mm512_unpacklo_epi64(t[i], t[i + 2]);
        u[i + 1] = _mm512_unpackhi_epi64(t[i], t[i + 2]);
        u[i + 2] = _mm512_unpacklo_epi64(t[i + 1], t[i + 3]);
        u[i + 3] = _mm512_unpackhi_epi64(t[i + 1], t[i + 3]);
    }
    // u[4q + r] holds, in 128-bit piece p, words 4q..4q+3 of row 4p + r. Gather the pieces of one row.
#pragma GCC unroll 4
    for (int r = 0; r < 4; r++) {
        __m512i a0 = _mm512_shuffle_i32x4(u[r], u[4 + r], 0x44);       // q=0,1 pieces 0,1
        __m512i a1 = _mm512_shuffle_i32x4(u[r], u[4 + r], 0xee);       // q=0,1 pieces 2,3
        __m512i a2 = _mm512_shuffle_i32x4(u[8 + r], u[12 + r], 0x44);  // q=2,3 pieces 0,1
        __m512i a3 = _mm512_shuffle_i32x4(u[8 + r], u[12 + r], 0xee);  // q=2,3 pieces 2,3
        out[r] = _mm512_shuffle_i32x4(a0, a2, 0x88);
        out[4 + r] = _mm512_shuffle_i32x4(a0, a2, 0xdd);
        out[8 + r] = _mm512_shuffle_i32x4(a1, a3, 0x88);
        out[12 + r] = _mm512_shuffle_i32x4(a1, a3, 0xdd);
    }
}

/** Half blocks h..h+15 of the sixteen hashes at p + k * nStride (any alignment), word-major into X. */
AVX512_FN void LoadTransposed(__m512i* X, const uint32_t* p, int nStride)
{
    __m512i r[16];
#pragma GCC unroll 16
    for (int k = 0; k < 16; k++)
        r[k] = _mm512_loadu_si512(p + k * nStride);
    Transpose16(r, X);
}

/** The other way: word-major X back to hash k's half block at p + k * nStride. */
AVX512_FN void StoreTransposed(const __m512i* X, uint32_t* p, int nStride)
{
    __m512i r[16];
    Transpose16(X, r);
#pragma GCC unroll 16
    for (int k = 0; k < 16; k++)
        _mm512_storeu_si512(p + k * nStride, r[k]);
}

void ScryptCoreAvx512x16(uint32_t* pX, uint32_t* pV)
{
    // pX is only 4-byte aligned (the caller's array); the scratchpad rows are 64-byte aligned, where the
    // unaligned loads and stores cost no more than aligned ones.
    __m512i X[32];
    LoadTransposed(X, pX, 32);
    LoadTransposed(X + 16, pX + 16, 32);

    for (int i = 0; i < 1024; i++) {
        StoreTransposed(X, pV + i * 32, LANE_WORDS);
        StoreTransposed(X + 16, pV + i * 32 + 16, LANE_WORDS);
        XorSalsa8(X, X + 16);
        XorSalsa8(X + 16, X);
    }

    for (int i = 0; i < 1024; i++) {
        alignas(64) uint32_t vIndex[16];
        _mm512_store_si512(vIndex, _mm512_and_si512(X[16], _mm512_set1_epi32(1023)));
#pragma GCC unroll 2
        for (int h = 0; h < 32; h += 16) {
            __m512i r[16];
#pragma GCC unroll 16
            for (int k = 0; k < 16; k++)
                r[k] = _mm512_load_si512(pV + k * LANE_WORDS + vIndex[k] * 32 + h);
            Transpose16(r, r);
#pragma GCC unroll 16
            for (int w = 0; w < 16; w++)
                X[h + w] = _mm512_xor_si512(X[h + w], r[w]);
        }
        XorSalsa8(X, X + 16);
        XorSalsa8(X + 16, X);
    }

    StoreTransposed(X, pX, 32);
    StoreTransposed(X + 16, pX + 16, 32);
}

#endif
