// The Salsa20/8 step of the scrypt cores that keep word w of every lane in one value, written once for
// any lane type: each core names its type and its xor, add and rotate, and gets its own static inline
// XorSalsa8. Macros only, so the cores built for wider instruction sets share no function with the rest.
#ifndef QUILLARET_SCRYPT_SALSA_H
#define QUILLARET_SCRYPT_SALSA_H

#define SCRYPT_SALSA_QUARTER(XOR, ADD, ROTL, a, b, c, d) \
    do {                                                 \
        b = XOR(b, ROTL(ADD(a, d), 7));                  \
        c = XOR(c, ROTL(ADD(b, a), 9));                  \
        d = XOR(d, ROTL(ADD(c, b), 13));                 \
        a = XOR(a, ROTL(ADD(d, c), 18));                 \
    } while (0)

/** Defines XorSalsa8(B, Bx): B = Salsa20/8(B ^ Bx), one half of scrypt's BlockMix for r = 1. */
#define SCRYPT_DEFINE_XOR_SALSA8(ATTRIBUTES, T, XOR, ADD, ROTL)                                   \
    ATTRIBUTES void XorSalsa8(T* B, const T* Bx)                                                  \
    {                                                                                             \
        _Pragma("GCC unroll 16") for (int i = 0; i < 16; i++) B[i] = XOR(B[i], Bx[i]);            \
        T x0 = B[0], x1 = B[1], x2 = B[2], x3 = B[3], x4 = B[4], x5 = B[5], x6 = B[6], x7 = B[7]; \
        T x8 = B[8], x9 = B[9], x10 = B[10], x11 = B[11], x12 = B[12], x13 = B[13], x14 = B[14];  \
        T x15 = B[15];                                                                            \
        _Pragma("GCC unroll 4") for (int i = 0; i < 4; i++)                                       \
        {                                                                                         \
            SCRYPT_SALSA_QUARTER(XOR, ADD, ROTL, x0, x4, x8, x12);                                \
            SCRYPT_SALSA_QUARTER(XOR, ADD, ROTL, x5, x9, x13, x1);                                \
            SCRYPT_SALSA_QUARTER(XOR, ADD, ROTL, x10, x14, x2, x6);                               \
            SCRYPT_SALSA_QUARTER(XOR, ADD, ROTL, x15, x3, x7, x11);                               \
            SCRYPT_SALSA_QUARTER(XOR, ADD, ROTL, x0, x1, x2, x3);                                 \
            SCRYPT_SALSA_QUARTER(XOR, ADD, ROTL, x5, x6, x7, x4);                                 \
            SCRYPT_SALSA_QUARTER(XOR, ADD, ROTL, x10, x11, x8, x9);                               \
            SCRYPT_SALSA_QUARTER(XOR, ADD, ROTL, x15, x12, x13, x14);                             \
        }                                                                                         \
        const T x[16] = {x0, x1, x2, x3, x4, x5, x6, x7, x8, x9, x10, x11, x12, x13, x14, x15};   \
        _Pragma("GCC unroll 16") for (int i = 0; i < 16; i++) B[i] = ADD(B[i], x[i]);             \
    }

#endif
