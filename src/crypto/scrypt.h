// The proof-of-work hash: scrypt with N=1024, r=1, p=1 and a 32-byte output over an 80-byte block
// header that serves as both password and salt, and the keyed PBKDF2-HMAC-SHA256 it is built on.
// Nothing here allocates: the scratchpad belongs to the caller (ScryptHash uses its own stack frame).
// The scrypt core has a portable version and vectorised variants: the CPU's features decide which
// can run; the widest runs batches, and single hashes take the fastest single-lane core, timed once
// at the first single hash.
// Safe for concurrent use as long as no two threads share a scratchpad.
#ifndef QUILLARET_SCRYPT_H
#define QUILLARET_SCRYPT_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "util/uint256.h"

static constexpr size_t SCRYPT_HEADER_SIZE = 80;
/** Scratchpad of one hash: 1024 blocks of 128 bytes, used from a 64-byte-aligned start. */
static constexpr size_t SCRYPT_SCRATCHPAD_BYTES = 131072;
/** The buffer a caller hands to ScryptHashWithScratchpad: room for the rounding up to 64. */
static constexpr size_t SCRYPT_SCRATCHPAD_SIZE = SCRYPT_SCRATCHPAD_BYTES + 63;
/** The most headers any variant hashes in one pass. */
static constexpr size_t SCRYPT_MAX_LANES = 16;

/** Buffer size that lets ScryptHashMulti run nLanes hashes side by side. */
constexpr size_t ScryptMultiScratchpadSize(size_t nLanes)
{
    return nLanes * SCRYPT_SCRATCHPAD_BYTES + 63;
}

/**
 * HMAC-SHA-256 keyed with an 80-byte key: the inner and outer SHA-256 contexts side by side. They are
 * OpenSSL SHA256_CTX values held as plain bytes, so the state is copied by assignment, never allocates,
 * and this header does not pull in OpenSSL's deprecated declarations.
 */
struct CHmacSha256State
{
    alignas(8) unsigned char ctxInner[112];
    alignas(8) unsigned char ctxOuter[112];
};

/** Keys the state with the 80-byte key (hashed first, as it is longer than a SHA-256 block). */
void HmacSha256Begin(CHmacSha256State& state, const unsigned char* pkey);
/** Feeds message bytes to the inner context; any number of calls between Begin and Finish. */
void HmacSha256Update(CHmacSha256State& state, const unsigned char* pdata, size_t nLen);
/** Writes the 32-byte MAC. The state is spent afterwards: copy it first to reuse the keyed state. */
void HmacSha256Finish(CHmacSha256State& state, unsigned char* pout);

/** PBKDF2 with HMAC-SHA-256 and one iteration: nOutLen bytes derived from an 80-byte password. */
void Pbkdf2HmacSha256(const unsigned char* ppassword, const unsigned char* psalt, size_t nSaltLen,
                      unsigned char* pout, size_t nOutLen);

/** Scrypt hash of the 80 bytes at pinput; takes its scratchpad from its own stack frame. */
uint256 ScryptHash(const unsigned char* pinput);

/**
 * Scrypt hash of the 80 bytes at pinput using pscratchpad, which must hold SCRYPT_SCRATCHPAD_SIZE bytes
 * (any alignment; it is rounded up to 64 inside). Uses the forced single-lane variant, else the fastest
 * one (the first call in the process times them on this scratchpad, a few milliseconds).
 */
uint256 ScryptHashWithScratchpad(const unsigned char* pinput, unsigned char* pscratchpad);

/**
 * Hashes nCount headers of 80 bytes each, laid end to end at pheaders, into phashOut[0..nCount). The
 * scratchpad (nScratchpadSize bytes, any alignment, at least SCRYPT_SCRATCHPAD_SIZE) decides how many
 * hashes run side by side: ScryptMultiScratchpadSize(ScryptPreferredBatch()) lets the best variant run
 * at full width. Throws std::invalid_argument when the scratchpad is smaller than one hash needs.
 */
void ScryptHashMulti(const unsigned char* pheaders, size_t nCount, uint256* phashOut,
                     unsigned char* pscratchpad, size_t nScratchpadSize);

/** Number of headers the variant ScryptHashMulti uses hashes in one pass; batches should be multiples of it.
 */
size_t ScryptPreferredBatch();

/**
 * One implementation of the scrypt core (the memory-hard mixing between the two PBKDF2 steps).
 * pfnCore mixes nLanes working blocks of 32 words, lane k at pX + 32k, with lane k's 64-byte-aligned
 * scratchpad of 32768 words at pV + 32768k. The entries live for the whole process.
 */
struct CScryptVariant
{
    const char* pszName;
    size_t nLanes;
    void (*pfnCore)(uint32_t* pX, uint32_t* pV);
};

/** Names of the variants this CPU can run, portable first and the automatic choice last. */
std::vector<std::string> ListScryptVariants();
/** The variant of that name if this CPU can run it, else nullptr. */
const CScryptVariant* FindScryptVariant(const std::string& strName);
/**
 * Makes ScryptHash, ScryptHashWithScratchpad and ScryptHashMulti use the named variant (single-hash calls
 * keep the fastest single-lane variant when the forced one is wider). An empty name restores the automatic
 * choice. Returns false, changing nothing, for a name this CPU cannot run. For tests and benchmarks.
 */
bool ForceScryptVariant(const std::string& strName);
/** Name of the variant ScryptHashMulti currently uses. */
std::string GetScryptVariantName();
/** Name of the variant ScryptHash currently uses (timing the single-lane cores if no hash has). */
std::string GetScryptSingleVariantName();

/** ScryptHashMulti with an explicit variant; the scratchpad rules are the same. */
void ScryptHashMultiWithVariant(const CScryptVariant& variant, const unsigned char* pheaders, size_t nCount,
                                uint256* phashOut, unsigned char* pscratchpad, size_t nScratchpadSize);

#endif
