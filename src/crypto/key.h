// Folder crypto/: hashes and the hash stream, scrypt, EC keys and signatures, base-58 addresses
// and secrets, pass-phrase encryption of keys. It may use util/ and compat/.
//
// EC key pairs on secp256k1 (CKey) and the byte forms in which key material travels: public
// keys (CPublicKey), the wallet's DER private keys (CPrivKey) and 32-byte secrets (CKeySecret),
// the last two in locked, wiped memory. Curve arithmetic is libsecp256k1's, through one
// process-wide context that is created and randomized once, before other threads start.
// A CKey belongs to one thread; the shared context is only read, so keys on different threads
// sign and verify concurrently.
#ifndef QUILLARET_KEY_H
#define QUILLARET_KEY_H

#include <secp256k1.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "crypto/base58.h"
#include "util/allocators.h"
#include "util/serialize.h"
#include "util/uint256.h"

/** A failure inside the key library, or a secret of the wrong size. */
class key_error : public std::runtime_error
{
public:
    explicit key_error(const std::string& str) : std::runtime_error(str) {}
};

/** The EC private key in the wallet's DER form (SEC 1 ECPrivateKey with the curve and the
 *  public key): the value of plain "key" records. */
typedef CSecureBytes CPrivKey;
/** The private scalar: 32 bytes, big-endian, left-padded with zeros. */
typedef CSecureBytes CKeySecret;

/** Creates and randomizes the process-wide secp256k1 context. Start-up calls it before any
 *  other thread runs; every key operation also reaches it, and a later call does nothing. */
void InitEcContext();

/** Serialized public key bytes as they came: 33 (02/03, X), 65 (04, X, Y) or, read from old
 *  data, 65 in the hybrid form (06/07, X, Y). */
class CPublicKey
{
public:
    CPublicKey() {}
    explicit CPublicKey(const std::vector<unsigned char>& vchPubKeyIn) : vchPubKey(vchPubKeyIn) {}
    CPublicKey(const unsigned char* pbegin, const unsigned char* pend) : vchPubKey(pbegin, pend) {}

    /** True exactly for 33 or 65 bytes; says nothing about the point itself. */
    bool IsValid() const { return vchPubKey.size() == 33 || vchPubKey.size() == 65; }
    /** Sha256Ripemd160 of the bytes. */
    CKeyID GetKeyID() const;

    const std::vector<unsigned char>& Raw() const { return vchPubKey; }
    size_t size() const { return vchPubKey.size(); }
    const unsigned char* begin() const { return vchPubKey.data(); }
    const unsigned char* end() const { return vchPubKey.data() + vchPubKey.size(); }

    friend bool operator==(const CPublicKey& a, const CPublicKey& b) { return a.vchPubKey == b.vchPubKey; }
    friend bool operator!=(const CPublicKey& a, const CPublicKey& b) { return a.vchPubKey != b.vchPubKey; }
    friend bool operator<(const CPublicKey& a, const CPublicKey& b) { return a.vchPubKey < b.vchPubKey; }

    template <typename Stream>
    void Serialize(Stream& s) const
    {
        SerializeTo(s, vchPubKey);
    }
    template <typename Stream>
    void Unserialize(Stream& s)
    {
        DeserializeFrom(s, vchPubKey);
    }

private:
    std::vector<unsigned char> vchPubKey;
};

/** An EC key pair, or a public key alone. The public key is produced in the key's conversion
 *  form: uncompressed (65 bytes), compressed (33) or, for a key read in that form, hybrid. */
class CKey
{
public:
    /** An empty key (IsUnset). */
    CKey();
    CKey(const CKey& b);
    CKey& operator=(const CKey& b);
    ~CKey();

    /** Back to an empty key: no secret, no public key, compressed flag and set flag clear. */
    void ClearKey();

    bool IsUnset() const { return !fSet; }
    bool HasCompressedPubKey() const { return fCompressedPubKey; }
    /** Makes the public key come out compressed and sets the compressed flag. */
    void MarkCompressed();

    /** A fresh key pair from the strong random generator. Throws key_error when the generator
     *  fails: a key must never come from a failed draw. */
    void MakeNewKey(bool fCompressed);

    /** Replaces the key by the pair of the 32-byte scalar; compressed when fCompressed or when
     *  the compressed flag was already set. Throws key_error for a secret that is not 32 bytes
     *  or not a valid scalar (zero, or not below the group order). */
    void SetSecret(const CKeySecret& vchSecret, bool fCompressed = false);
    /** The 32-byte scalar and the compressed flag. Throws key_error when there is no private
     *  key (a key loaded from a public key only). */
    CKeySecret GetSecret(bool& fCompressed) const;

    /** The DER private key: 279 bytes, or 214 when the public key is compressed. Throws
     *  key_error without a private key. */
    CPrivKey GetPrivKey() const;
    /** Reads a DER private key: explicit secp256k1 parameters or the named curve (or none),
     *  a scalar of 1 to 32 bytes, an optional public key that must belong to the scalar.
     *  False, with the key unchanged, for anything else. The conversion form and compressed
     *  flag follow the embedded public key. */
    bool LoadPrivKey(const CPrivKey& vchPrivKey);

    /** Replaces the public key (any private key stays). False, with the key unchanged, unless
     *  the bytes are a point of the curve in one of the three forms. The compressed flag is set
     *  exactly for a 33-byte key. */
    bool SetPubKey(const CPublicKey& vchPubKey);
    /** Throws key_error when the key holds no public key. */
    CPublicKey GetPubKey() const;

    /** DER signature (low S, deterministic nonce) of the 32 bytes of hash. False with an empty
     *  signature when there is no private key. */
    bool SignHash(const uint256& hash, std::vector<unsigned char>& vchSig) const;
    /** True only for a strict DER signature (any S) of hash by this public key. */
    bool VerifyHashSig(const uint256& hash, const std::vector<unsigned char>& vchSig) const;

    /** 65-byte recoverable signature: header 27 + recovery id (+4 when compressed), r, s.
     *  False without a private key; throws key_error when the public key is not the one the
     *  private key makes. */
    bool SignCompact(const uint256& hash, std::vector<unsigned char>& vchSig) const;
    /** Replaces this key by the public key recovered from a compact signature of hash. False
     *  for a wrong size or header, or when no key recovers; the key is then empty. */
    bool RecoverCompact(const uint256& hash, const std::vector<unsigned char>& vchSig);
    /** True when the signature recovers to exactly this key's public key bytes. */
    bool VerifyCompactSig(const uint256& hash, const std::vector<unsigned char>& vchSig) const;

    /** Whether the public key is the one the private key makes, in the same form. False for an
     *  empty key; throws key_error (the GetSecret message) for a key without a private key. */
    bool IsValid() const;

private:
    /** Drops secret and public key, clears the set flag; the compressed flag stays. */
    void ResetKeyObject();

    CKeySecret vchSecret;  // empty when the key has no private part
    secp256k1_pubkey pubkey;
    bool fHasPubKey;
    unsigned char nForm;  // conversion form of the public key: 0 uncompressed, 1 compressed, 2 hybrid
    bool fSet;
    bool fCompressedPubKey;
};

#endif
