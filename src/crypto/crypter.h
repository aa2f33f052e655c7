// Pass-phrase keys and key encryption: the record of an encrypted master key (CMasterKey), the
// AES-256-CBC engine with its pass-phrase derivation (CAesCrypter), and the encryption of one
// private key under a master key (EncryptKeySecret, DecryptKeySecret). Master keys and decrypted
// secrets live only in CSecureBytes; a CAesCrypter owns its key buffers and wipes them.
// A CAesCrypter belongs to one thread; the free functions are safe for concurrent use.
#ifndef QUILLARET_CRYPTER_H
#define QUILLARET_CRYPTER_H

#include <cstdint>
#include <vector>

#include "crypto/key.h"
#include "util/allocators.h"
#include "util/serialize.h"
#include "util/uint256.h"

static const unsigned int WALLET_CRYPTO_KEY_SIZE = 32;
/** The vector buffer; AES-256-CBC reads only its first 16 bytes. */
static const unsigned int WALLET_CRYPTO_IV_SIZE = 32;
static const unsigned int WALLET_CRYPTO_SALT_SIZE = 8;
static const unsigned int WALLET_CRYPTO_BLOCK_SIZE = 16;

/** The master key of an encrypted wallet, encrypted under a key derived from the pass phrase.
 *  The wallet stores it as the value of an ("mkey", id) record and picks nDeriveIterations by
 *  timing the derivation on the running machine, never below 25000. */
class CMasterKey
{
public:
    /** The 32-byte master key after CAesCrypter::EncryptBytes: 48 bytes with the padding. */
    std::vector<unsigned char> vchCryptedKey;
    /** 8 random bytes. */
    std::vector<unsigned char> vchSalt;
    /** 0 = EVP_BytesToKey with SHA-512 for AES-256-CBC; no other value is understood. */
    uint32_t nDerivationMethod;
    uint32_t nDeriveIterations;
    /** Reserved for other derivation methods; always empty. */
    std::vector<unsigned char> vchOtherDerivationParameters;

    CMasterKey() : nDerivationMethod(0), nDeriveIterations(25000) {}

    template <typename Stream, typename Op>
    void SerializeFields(Stream& s, Op op)
    {
        SerField(s, vchCryptedKey, op);
        SerField(s, vchSalt, op);
        SerField(s, nDerivationMethod, op);
        SerField(s, nDeriveIterations, op);
        SerField(s, vchOtherDerivationParameters, op);
    }
    RECORD_SERIALIZATION
};

/** AES-256-CBC with PKCS#7 padding under a key that is either derived from a pass phrase or set
 *  raw. The key and vector buffers are locked in memory once a key goes in; CleanKey (also run
 *  by the destructor) zero-fills and unlocks them. Not copyable: it owns key material. */
class CAesCrypter
{
public:
    CAesCrypter();
    ~CAesCrypter();
    CAesCrypter(const CAesCrypter&) = delete;
    CAesCrypter& operator=(const CAesCrypter&) = delete;

    /** Derives key and vector from the pass phrase with nRounds rounds of method
     *  nDerivationMethod (only 0 is known). False, with the buffers untouched, for 0 rounds or
     *  a salt that is not 8 bytes; false, with the buffers zero-filled and no key set, for
     *  another method or a library failure. */
    bool DeriveKeyFromPassphrase(const CSecureString& strKeyData, const std::vector<unsigned char>& vchSalt,
                                 unsigned int nRounds, unsigned int nDerivationMethod);
    /** Takes a 32-byte key and a 32-byte vector buffer; false for any other sizes. */
    bool SetRawKey(const CSecureBytes& vchNewKey, const std::vector<unsigned char>& vchNewIV);

    /** vchCiphertext gets the plain text encrypted, padded to the next multiple of 16 (always at
     *  least one padding byte). False without a key or on a library failure. */
    bool EncryptBytes(const CSecureBytes& vchPlaintext, std::vector<unsigned char>& vchCiphertext) const;
    /** The reverse of EncryptBytes. False without a key, on a library failure or when the
     *  padding is wrong (which is how a wrong key usually shows); vchPlaintext is then empty. */
    bool DecryptBytes(const std::vector<unsigned char>& vchCiphertext, CSecureBytes& vchPlaintext) const;

    /** Zero-fills both buffers, unlocks them and forgets the key. */
    void CleanKey();

private:
    void LockBuffers();

    unsigned char chKey[WALLET_CRYPTO_KEY_SIZE];
    unsigned char chIV[WALLET_CRYPTO_IV_SIZE];
    bool fKeySet;
    bool fLocked;
};

/** The derivation round count that takes about 100 ms on this machine: times nStartRounds
 *  rounds, scales to 100 ms, times that count and averages both estimates; never below 25000.
 *  A derivation too fast to measure counts as 1 ms, so nothing is divided by zero. */
unsigned int CalibrateDeriveIterations(const CSecureString& strPassphrase,
                                       const std::vector<unsigned char>& vchSalt, unsigned int nStartRounds);

/** Encrypts a private key's secret under the 32-byte master key with the vector nIV (callers
 *  pass DoubleSha256 of the key's public-key bytes; the first 16 bytes in storage order enter
 *  AES). A 32-byte secret gives 48 bytes. False when the master key is not 32 bytes. */
bool EncryptKeySecret(const CSecureBytes& vMasterKey, const CKeySecret& vchPlaintext, const uint256& nIV,
                      std::vector<unsigned char>& vchCiphertext);
/** The reverse of EncryptKeySecret. True does not prove the master key right: callers also
 *  require 32 bytes and, where it matters, compare the public key the secret makes. */
bool DecryptKeySecret(const CSecureBytes& vMasterKey, const std::vector<unsigned char>& vchCiphertext,
                      const uint256& nIV, CKeySecret& vchPlaintext);

#endif
