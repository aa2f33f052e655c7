#include "crypto/crypter.h"

#include <openssl/evp.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>

#include "compat/memory.h"
#include "util/timedata.h"

namespace {

// Fetched once: the legacy EVP_sha512() would be looked up again by every round's digest
// initialisation inside EVP_BytesToKey, which runs hundreds of thousands of rounds per unlock.
const EVP_MD* GetSha512()
{
    static const EVP_MD* const pmd = EVP_MD_fetch(nullptr, "SHA512", nullptr);
    return pmd;
}

const EVP_CIPHER* GetAes256Cbc()
{
    static const EVP_CIPHER* const pcipher = EVP_CIPHER_fetch(nullptr, "AES-256-CBC", nullptr);
    return pcipher;
}

struct CCipherCtxDeleter
{
    void operator()(EVP_CIPHER_CTX* pctx) const { EVP_CIPHER_CTX_free(pctx); }
};
typedef std::unique_ptr<EVP_CIPHER_CTX, CCipherCtxDeleter> CCipherCtxPtr;

}  // namespace

CAesCrypter::CAesCrypter() : fKeySet(false), fLocked(false)
{
    std::memset(chKey, 0, sizeof(chKey));
    std::memset(chIV, 0, sizeof(chIV));
}

CAesCrypter::~CAesCrypter()
{
    CleanKey();
}

void CAesCrypter::LockBuffers()
{
    // Once only: the page counts behind LockSecureRange must see one unlock per lock.
    if (fLocked) return;
    LockSecureRange(chKey, sizeof(chKey));
    LockSecureRange(chIV, sizeof(chIV));
    fLocked = true;
}

void CAesCrypter::CleanKey()
{
    CleanseMemory(chKey, sizeof(chKey));
    CleanseMemory(chIV, sizeof(chIV));
    if (fLocked) {
        UnlockSecureRange(chKey, sizeof(chKey));
        UnlockSecureRange(chIV, sizeof(chIV));
        fLocked = false;
    }
    fKeySet = false;
}

bool CAesCrypter::DeriveKeyFromPassphrase(const CSecureString& strKeyData,
                                          const std::vector<unsigned char>& vchSalt, unsigned int nRounds,
                                          unsigned int nDerivationMethod)
{
    // EVP_BytesToKey counts rounds and pass-phrase bytes in an int.
    if (nRounds < 1 || nRounds > static_cast<unsigned int>(INT_MAX) ||
        vchSalt.size() != WALLET_CRYPTO_SALT_SIZE || strKeyData.size() > static_cast<size_t>(INT_MAX))
        return false;

    LockBuffers();

    int nKeyLength = 0;
    if (nDerivationMethod == 0 && GetSha512() != nullptr && GetAes256Cbc() != nullptr)
        nKeyLength =
            EVP_BytesToKey(GetAes256Cbc(), GetSha512(), vchSalt.data(),
                           reinterpret_cast<const unsigned char*>(strKeyData.data()),
                           static_cast<int>(strKeyData.size()), static_cast<int>(nRounds), chKey, chIV);

    if (nKeyLength != static_cast<int>(WALLET_CRYPTO_KEY_SIZE)) {
        CleanseMemory(chKey, sizeof(chKey));
        CleanseMemory(chIV, sizeof(chIV));
        // A key set earlier is gone now; without this the crypter would go on with a zero key.
        fKeySet = false;
        return false;
    }

    fKeySet = true;
    return true;
}

bool CAesCrypter::SetRawKey(const CSecureBytes& vchNewKey, const std::vector<unsigned char>& vchNewIV)
{
    if (vchNewKey.size() != WALLET_CRYPTO_KEY_SIZE || vchNewIV.size() != WALLET_CRYPTO_IV_SIZE) return false;

    LockBuffers();
    std::memcpy(chKey, vchNewKey.data(), WALLET_CRYPTO_KEY_SIZE);
    std::memcpy(chIV, vchNewIV.data(), WALLET_CRYPTO_IV_SIZE);
    fKeySet = true;
    return true;
}

bool CAesCrypter::EncryptBytes(const CSecureBytes& vchPlaintext,
                               std::vector<unsigned char>& vchCiphertext) const
{
    if (!fKeySet || GetAes256Cbc() == nullptr) return false;
    if (vchPlaintext.size() > static_cast<size_t>(INT_MAX - WALLET_CRYPTO_BLOCK_SIZE)) return false;

    int nLen = static_cast<int>(vchPlaintext.size());
    int nCLen = nLen + WALLET_CRYPTO_BLOCK_SIZE;
    int nFLen = 0;
    vchCiphertext.assign(nCLen, 0);

    CCipherCtxPtr pctx(EVP_CIPHER_CTX_new());
    bool fOk = pctx != nullptr;
    if (fOk) fOk = EVP_EncryptInit_ex(pctx.get(), GetAes256Cbc(), nullptr, chKey, chIV) == 1;
    if (fOk)
        fOk = EVP_EncryptUpdate(pctx.get(), vchCiphertext.data(), &nCLen, vchPlaintext.data(), nLen) == 1;
    if (fOk) fOk = EVP_EncryptFinal_ex(pctx.get(), vchCiphertext.data() + nCLen, &nFLen) == 1;
    pctx.reset();

    if (!fOk) {
        vchCiphertext.clear();
        return false;
    }
    vchCiphertext.resize(nCLen + nFLen);
    return true;
}

bool CAesCrypter::DecryptBytes(const std::vector<unsigned char>& vchCiphertext,
                               CSecureBytes& vchPlaintext) const
{
    if (!fKeySet || GetAes256Cbc() == nullptr) return false;
    if (vchCiphertext.size() > static_cast<size_t>(INT_MAX - WALLET_CRYPTO_BLOCK_SIZE)) return false;

    int nLen = static_cast<int>(vchCiphertext.size());
    int nPLen = 0;
    int nFLen = 0;
    // One block more than the input, as the library's contract for the update step asks; the
    // output never really grows beyond the input.
    vchPlaintext.assign(nLen + WALLET_CRYPTO_BLOCK_SIZE, 0);

    CCipherCtxPtr pctx(EVP_CIPHER_CTX_new());
    bool fOk = pctx != nullptr;
    if (fOk) fOk = EVP_DecryptInit_ex(pctx.get(), GetAes256Cbc(), nullptr, chKey, chIV) == 1;
    if (fOk)
        fOk = EVP_DecryptUpdate(pctx.get(), vchPlaintext.data(), &nPLen, vchCiphertext.data(), nLen) == 1;
    if (fOk) fOk = EVP_DecryptFinal_ex(pctx.get(), vchPlaintext.data() + nPLen, &nFLen) == 1;
    pctx.reset();

    if (!fOk) {
        vchPlaintext.clear();
        return false;
    }
    vchPlaintext.resize(nPLen + nFLen);
    return true;
}

namespace {

// The uint256's 32 bytes in storage order; AES then takes the first 16 of them.
std::vector<unsigned char> VectorFromUint256(const uint256& nIV)
{
    return std::vector<unsigned char>(nIV.begin(), nIV.end());
}

}  // namespace

bool EncryptKeySecret(const CSecureBytes& vMasterKey, const CKeySecret& vchPlaintext, const uint256& nIV,
                      std::vector<unsigned char>& vchCiphertext)
{
    CAesCrypter crypter;  // its destructor wipes and unlocks the key whatever the outcome
    if (!crypter.SetRawKey(vMasterKey, VectorFromUint256(nIV))) return false;
    return crypter.EncryptBytes(vchPlaintext, vchCiphertext);
}

bool DecryptKeySecret(const CSecureBytes& vMasterKey, const std::vector<unsigned char>& vchCiphertext,
                      const uint256& nIV, CKeySecret& vchPlaintext)
{
    CAesCrypter crypter;
    if (!crypter.SetRawKey(vMasterKey, VectorFromUint256(nIV))) return false;
    return crypter.DecryptBytes(vchCiphertext, vchPlaintext);
}

// Milliseconds that nRounds rounds of derivation take, at least 1.
static int64_t TimeDerivation(const CSecureString& strPassphrase, const std::vector<unsigned char>& vchSalt,
                              unsigned int nRounds)
{
    CAesCrypter crypter;
    int64_t nStart = GetUnixTimeMillis();
    crypter.DeriveKeyFromPassphrase(strPassphrase, vchSalt, nRounds, 0);
    return std::max<int64_t>(1, GetUnixTimeMillis() - nStart);
}

unsigned int CalibrateDeriveIterations(const CSecureString& strPassphrase,
                                       const std::vector<unsigned char>& vchSalt, unsigned int nStartRounds)
{
    const uint64_t nMinRounds = 25000;
    const uint64_t nMaxRounds = INT_MAX;  // OpenSSL takes the count as an int
    uint64_t nRounds = std::max<uint64_t>(nStartRounds, 1);
    uint64_t nFirst = std::min(nMaxRounds, nRounds * 100 / TimeDerivation(strPassphrase, vchSalt, nRounds));
    nFirst = std::max(nFirst, nMinRounds);
    uint64_t nSecond = std::min(
        nMaxRounds, nFirst * 100 / TimeDerivation(strPassphrase, vchSalt, static_cast<unsigned int>(nFirst)));
    uint64_t nResult = (nFirst + nSecond) / 2;
    return static_cast<unsigned int>(std::max(nResult, nMinRounds));
}
