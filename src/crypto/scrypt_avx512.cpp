// The scrypt core with AVX-512, sixteen hashes side by side: register w holds word w of all sixteen
// working blocks, and the Salsa20 rotations are single instructions. Each hash keeps its own contiguous
// scratchpad, as the second loop reads a different block for every hash: on the way in and out of it
// each half block of the sixteen hashes is transposed (16x16 words), so every hash's half block moves
// in one aligned 64-byte load or store.
// This file alone is compiled for AVX-512F and VL; callers check the CPU and the OS first. It includes
// no header with inline functions, so no AVX-512 copy of a shared inline function can reach the rest
// of the program.
#include <cstdint>

#if defined(__AVX512F__) && defined(__AVX512VL__)
#include <immintrin.h>

#define AVX512_FN __attribute__((always_inline)) static inline

#define SALSA_QUARTER(a, b, c, d)                                              \
    do {                                                                       \
        b = _mm512_xor_si512(b, _mm512_rol_epi32(_mm512_add_epi32(a, d), 7));  \
        c = _mm512_xor_si512(c, _mm512_rol_epi32(_mm512_add_epi32(b, a), 9));  \
        d = _mm512_xor_si512(d, _mm512_rol_epi32(_mm512_add_epi32(c, b), 13)); \
        a = _mm512_xor_si512(a, _mm512_rol_epi32(_mm512_add_epi32(d, c), 18)); \
    } while (0)

static const int LANE_WORDS = 32768;  // one hash's scratchpad

AVX512_FN void XorSalsa8(__m512i* B, const __m512i* Bx)
{
#pragma GCC unroll 16
    for (int i = 0; i < 16; i++)
        B[i] = _mm512_xor_si512(B[i], Bx[i]);
    __m512i x0 = B[0], x1 = B[1], x2 = B[2], x3 = B[3], x4 = B[4], x5 = B[5], x6 = B[6], x7 = B[7];
    __m512i x8 = B[8], x9 = B[9], x10 = B[10], x11 = B[11], x12 = B[12], x13 = B[13], x14 = B[14];
    __m512i x15 = B[15];
#pragma GCC unroll 4
    for (int i = 0; i < 4; i++) {
        SALSA_QUARTER(x0, x4, x8, x12);
        SALSA_QUARTER(x5, x9, x13, x1);
        SALSA_QUARTER(x10, x14, x2, x6);
        SALSA_QUARTER(x15, x3, x7, x11);
        SALSA_QUARTER(x0, x1, x2, x3);
        SALSA_QUARTER(x5, x6, x7, x4);
        SALSA_QUARTER(x10, x11, x8, x9);
        SALSA_QUARTER(x15, x12, x13, x14);
    }
    const __m512i x[16] = {x0, x1, x2, x3, x4, x5, x6, x7, x8, x9, x10, x11, x12, x13, x14, x15};
#pragma GCC unroll 16
    for (int i = 0; i < 16; i++)
        B[i] = _mm512_add_epi32(B[i], x[i]);
}

#undef SALSA_QUARTER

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

void ScryptCoreAvx512x16(uint32_t* pX, uint32_t* pV)
{
    __m512i X[32];
    // pX is only 4-byte aligned: it is the caller's array, not the scratchpad.
#pragma GCC unroll 2
    for (int h = 0; h < 32; h += 16) {
        __m512i r[16];
#pragma GCC unroll 16
        for (int k = 0; k < 16; k++)
            r[k] = _mm512_loadu_si512(pX + k * 32 + h);
        Transpose16(r, &X[h]);
    }

    for (int i = 0; i < 1024; i++) {
#pragma GCC unroll 2
        for (int h = 0; h < 32; h += 16) {
            __m512i r[16];
            Transpose16(&X[h], r);
#pragma GCC unroll 16
            for (int k = 0; k < 16; k++)
                _mm512_store_si512(pV + k * LANE_WORDS + i * 32 + h, r[k]);
        }
        XorSalsa8(X, X + 16);
        XorSalsa8(X + 16, X);
    }

    for (int i = 0; i < 1024; i++) {
        alignas(64) uint32_t vIndex[16];
        _mm512_store_si512(vIndex, _mm512_and_si512(X[16], _mm512_set1_epi32(1023)));
        const uint32_t* vpBlock[16];
#pragma GCC unroll 16
        for (int k = 0; k < 16; k++)
            vpBlock[k] = pV + k * LANE_WORDS + vIndex[k] * 32;
#pragma GCC unroll 2
        for (int h = 0; h < 32; h += 16) {
            __m512i r[16];
#pragma GCC unroll 16
            for (int k = 0; k < 16; k++)
                r[k] = _mm512_load_si512(vpBlock[k] + h);
            Transpose16(r, r);
#pragma GCC unroll 16
            for (int w = 0; w < 16; w++)
                X[h + w] = _mm512_xor_si512(X[h + w], r[w]);
        }
        XorSalsa8(X, X + 16);
        XorSalsa8(X + 16, X);
    }

#pragma GCC unroll 2
    for (int h = 0; h < 32; h += 16) {
        __m512i r[16];
        Transpose16(&X[h], r);
#pragma GCC unroll 16
        for (int k = 0; k < 16; k++)
            _mm512_storeu_si512(pX + k * 32 + h, r[k]);
    }
}

#endif
