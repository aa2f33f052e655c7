// The scrypt core with SSE2, one hash at a time: each 16-word half block sits in four registers
// along its diagonals, so a Salsa20 column or row step works on four quarter-rounds at once.
#include <cstdint>

#ifdef __SSE2__
#include <emmintrin.h>

// Word of the half block at each stored position: register a holds the main diagonal (0, 5, 10, 15),
// b, c and d the diagonals below it. Scratchpad and working block both stay in this order throughout;
// only the entry and exit translate.
static const int vDiagonalWord[16] = {0, 5, 10, 15, 4, 9, 14, 3, 8, 13, 2, 7, 12, 1, 6, 11};

#define ROTL128(x, n) _mm_or_si128(_mm_slli_epi32((x), (n)), _mm_srli_epi32((x), 32 - (n)))

// The four quarter-rounds of a column round; with b, c and d turned as below it is a row round.
#define SALSA_STEP(a, b, c, d)                                  \
    do {                                                        \
        b = _mm_xor_si128(b, ROTL128(_mm_add_epi32(a, d), 7));  \
        c = _mm_xor_si128(c, ROTL128(_mm_add_epi32(b, a), 9));  \
        d = _mm_xor_si128(d, ROTL128(_mm_add_epi32(c, b), 13)); \
        a = _mm_xor_si128(a, ROTL128(_mm_add_epi32(d, c), 18)); \
    } while (0)

// Column and row rounds swap the roles of b and d and turn every diagonal; doing it twice restores them.
#define SALSA_TURN(b, c, d)             \
    do {                                \
        __m128i t = b;                  \
        b = _mm_shuffle_epi32(d, 0x39); \
        c = _mm_shuffle_epi32(c, 0x4e); \
        d = _mm_shuffle_epi32(t, 0x93); \
    } while (0)

__attribute__((always_inline)) static inline void XorSalsa8(__m128i* B, const __m128i* Bx)
{
    __m128i a = B[0] = _mm_xor_si128(B[0], Bx[0]);
    __m128i b = B[1] = _mm_xor_si128(B[1], Bx[1]);
    __m128i c = B[2] = _mm_xor_si128(B[2], Bx[2]);
    __m128i d = B[3] = _mm_xor_si128(B[3], Bx[3]);
#pragma GCC unroll 4
    for (int i = 0; i < 4; i++) {
        SALSA_STEP(a, b, c, d);
        SALSA_TURN(b, c, d);
        SALSA_STEP(a, b, c, d);
        SALSA_TURN(b, c, d);
    }
    B[0] = _mm_add_epi32(B[0], a);
    B[1] = _mm_add_epi32(B[1], b);
    B[2] = _mm_add_epi32(B[2], c);
    B[3] = _mm_add_epi32(B[3], d);
}

#undef SALSA_TURN
#undef SALSA_STEP
#undef ROTL128

void ScryptCoreSse2(uint32_t* pX, uint32_t* pV)
{
    alignas(16) uint32_t T[32];
    for (int h = 0; h < 32; h += 16)
        for (int p = 0; p < 16; p++)
            T[h + p] = pX[h + vDiagonalWord[p]];
    __m128i X[8];
    for (int k = 0; k < 8; k++)
        X[k] = _mm_load_si128(reinterpret_cast<const __m128i*>(T) + k);

    __m128i* V = reinterpret_cast<__m128i*>(pV);
    for (int i = 0; i < 1024; i++) {
#pragma GCC unroll 8
        for (int k = 0; k < 8; k++)
            _mm_store_si128(&V[i * 8 + k], X[k]);
        XorSalsa8(X, X + 4);
        XorSalsa8(X + 4, X);
    }
    for (int i = 0; i < 1024; i++) {
        // Word 16 is the first word of the second half, which the diagonal order leaves in place.
        const __m128i* Vj = &V[(_mm_cvtsi128_si32(X[4]) & 1023) * 8];
#pragma GCC unroll 8
        for (int k = 0; k < 8; k++)
            X[k] = _mm_xor_si128(X[k], _mm_load_si128(&Vj[k]));
        XorSalsa8(X, X + 4);
        XorSalsa8(X + 4, X);
    }

    for (int k = 0; k < 8; k++)
        _mm_store_si128(reinterpret_cast<__m128i*>(T) + k, X[k]);
    for (int h = 0; h < 32; h += 16)
        for (int p = 0; p < 16; p++)
            pX[h + vDiagonalWord[p]] = T[h + p];
}

#endif
