/*
 * Tests the AES-256-CBC crypter, the encryption of key secrets with a master key, the stored form
 * of the master key record and the choice of a round count. A crypter needs a key first, derived
 * from a pass phrase or set raw; without one, or after a refused derivation or CleanKey, it
 * neither encrypts nor decrypts. The tests never read a key back but compare the cipher texts that
 * two crypters make of the same plain text. The reference values come from the openssl tool and
 * from a separate derivation written with plain digest calls.
 */
#include "crypto/crypter.h"

#include <openssl/evp.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <string>
#include <vector>

#include "crypto/hash.h"
#include "crypto/key.h"
#include "util/serialize.h"
#include "util/textformat.h"

namespace {

CSecureBytes SecureFromHex(const char* pszHex)
{
    std::vector<unsigned char> vch = HexToBytes(pszHex);
    return CSecureBytes(vch.begin(), vch.end());
}

CSecureBytes SecureFromText(const std::string& str)
{
    return CSecureBytes(str.begin(), str.end());
}

// Counts upwards from chStart and wraps at 256, so 32 bytes from 0x80 run up to 0x9f. Neighbouring
// bytes differ, which makes a shifted or swapped block visible.
CSecureBytes PatternBytes(size_t n, unsigned char chStart)
{
    CSecureBytes vch(n);
    for (size_t i = 0; i < n; i++)
        vch[i] = static_cast<unsigned char>(chStart + i);
    return vch;
}

std::vector<unsigned char> Encrypted(const CAesCrypter& crypter, const CSecureBytes& vchPlain)
{
    std::vector<unsigned char> vchCipher;
    // EXPECT does not stop the test: after a failure the caller still gets whatever the vector
    // holds.
    EXPECT_TRUE(crypter.EncryptBytes(vchPlain, vchCipher));
    return vchCipher;
}

// A crypter given the raw key and the 16 vector bytes (the rest of the 32-byte buffer unused).
void SetRawFromHex(CAesCrypter& crypter, const char* pszKey, const char* pszIV)
{
    std::vector<unsigned char> vchIV = HexToBytes(pszIV);
    // SetRawKey refuses a vector of 16 bytes, so the buffer has to be filled up to its full size.
    vchIV.resize(WALLET_CRYPTO_IV_SIZE, 0);
    // ASSERT leaves only this helper, so after a failure the calling test goes on with a crypter
    // that has no key.
    ASSERT_TRUE(crypter.SetRawKey(SecureFromHex(pszKey), vchIV));
}

// Output of "openssl enc -aes-256-cbc -md sha512 -S <salt> -pass pass:<phrase> -P" (one round)
// and of the same command encrypting the text "Quillaret".
const struct
{
    const char* pszPassphrase;
    const char* pszSalt;
    const char* pszKey;
    const char* pszIV;
    const char* pszCipherOfQuillaret;
} vOpensslCases[] = {
    {"correct horse", "0102030405060708", "82039B3891C3582AA0239B85BFF8FDC8335832F75382DF93A23F1DE9C1AB486F",
     "DEF84F466C7E03910F32E6363735B961", "0f7820d7c12c080fa323a21067e7aa61"},
    {"Quillaret pass phrase 2", "a5f00d11c0ffee42",
     "F89E06C58971A225735D93EDFC45024A4BDA670B425E67B709E6001A70EEF7E6", "B12B2C20CEAA4699260229761551EF48",
     "19a39eaf9ee54d2b4dd762b80147f94d"},
};

TEST(CrypterTest, OneRoundMatchesOpensslEnc)
{
    for (const auto& c : vOpensslCases) {
        SCOPED_TRACE(c.pszPassphrase);
        CAesCrypter derived;
        ASSERT_TRUE(
            derived.DeriveKeyFromPassphrase(CSecureString(c.pszPassphrase), HexToBytes(c.pszSalt), 1, 0));
        CAesCrypter raw;
        SetRawFromHex(raw, c.pszKey, c.pszIV);

        // Equal cipher texts over several blocks mean equal key and vector.
        CSecureBytes vchPlain = PatternBytes(48, 0x20);
        EXPECT_EQ(Encrypted(derived, vchPlain), Encrypted(raw, vchPlain));

        // The 9 letters are padded with seven bytes to one 16-byte block, hence the 32 hex digits
        // in the table.
        std::vector<unsigned char> vchCipher = Encrypted(derived, SecureFromText("Quillaret"));
        EXPECT_EQ(BytesToHex(vchCipher), c.pszCipherOfQuillaret);
        CSecureBytes vchBack;
        ASSERT_TRUE(derived.DecryptBytes(vchCipher, vchBack));
        EXPECT_EQ(vchBack, SecureFromText("Quillaret"));
    }
}

// EVP_BytesToKey for one 64-byte digest: D = SHA-512(phrase || salt), then nRounds - 1 more
// SHA-512 passes over D; key = D[0..32), vector = D[32..48).
void ReferenceDerive(const std::string& strPhrase, const std::vector<unsigned char>& vchSalt,
                     unsigned int nRounds, std::vector<unsigned char>& vchKey,
                     std::vector<unsigned char>& vchIV)
{
    std::vector<unsigned char> vchData(strPhrase.begin(), strPhrase.end());
    vchData.insert(vchData.end(), vchSalt.begin(), vchSalt.end());
    unsigned char md[64];
    unsigned int nLen = 0;
    ASSERT_EQ(EVP_Digest(vchData.data(), vchData.size(), md, &nLen, EVP_sha512(), nullptr), 1);
    // The digest above is round one, so the loop starts at 1: with nRounds = 3 it runs twice.
    // Hashing md into itself works because EVP_Digest takes in all its input before it writes the
    // result.
    for (unsigned int i = 1; i < nRounds; i++)
        ASSERT_EQ(EVP_Digest(md, 64, md, &nLen, EVP_sha512(), nullptr), 1);
    // The last 16 of the 64 digest bytes are not used.
    vchKey.assign(md, md + 32);
    vchIV.assign(md + 32, md + 48);
}

TEST(CrypterTest, RoundsAreDeterministicAndSaltMatters)
{
    const std::vector<unsigned char> vchSalt = HexToBytes("0102030405060708");
    // Differs from the first salt in a single bit, the lowest one of the last byte.
    const std::vector<unsigned char> vchOtherSalt = HexToBytes("0102030405060709");
    const CSecureBytes vchPlain = PatternBytes(32, 0);

    // Two and three rounds would show a count that is off by one; a single round is compared with
    // openssl in the test above.
    for (unsigned int nRounds : {2u, 3u, 1000u}) {
        SCOPED_TRACE(nRounds);
        CAesCrypter a, b, c;
        ASSERT_TRUE(a.DeriveKeyFromPassphrase(CSecureString("correct horse"), vchSalt, nRounds, 0));
        ASSERT_TRUE(b.DeriveKeyFromPassphrase(CSecureString("correct horse"), vchSalt, nRounds, 0));
        ASSERT_TRUE(c.DeriveKeyFromPassphrase(CSecureString("correct horse"), vchOtherSalt, nRounds, 0));
        EXPECT_EQ(Encrypted(a, vchPlain), Encrypted(b, vchPlain));
        EXPECT_NE(Encrypted(a, vchPlain), Encrypted(c, vchPlain));

        std::vector<unsigned char> vchKey, vchIV;
        // Two equal crypters prove only that the derivation repeats itself; the reference also
        // proves that the rounds are counted and cut up in the expected way.
        ReferenceDerive("correct horse", vchSalt, nRounds, vchKey, vchIV);
        CAesCrypter raw;
        SetRawFromHex(raw, BytesToHex(vchKey).c_str(), BytesToHex(vchIV).c_str());
        EXPECT_EQ(Encrypted(a, vchPlain), Encrypted(raw, vchPlain));
    }
}

TEST(CrypterTest, CipherSizesAndRoundTrip)
{
    CAesCrypter crypter;
    ASSERT_TRUE(
        crypter.DeriveKeyFromPassphrase(CSecureString("sizes"), HexToBytes("0001020304050607"), 10, 0));
    // Padding adds between 1 and 16 bytes, so the cipher size is (n / 16 + 1) * 16: 15 bytes give
    // 16, 16 bytes give 32 and 100 bytes give 112. An exact multiple gets a whole extra block, and
    // so does empty input.
    const struct
    {
        size_t nPlain;
        size_t nCipher;
    } vCases[] = {{0, 16}, {1, 16}, {15, 16}, {16, 32}, {31, 32}, {32, 48}, {100, 112}};
    for (const auto& c : vCases) {
        SCOPED_TRACE(c.nPlain);
        CSecureBytes vchPlain = PatternBytes(c.nPlain, 0x41);
        std::vector<unsigned char> vchCipher = Encrypted(crypter, vchPlain);
        EXPECT_EQ(vchCipher.size(), c.nCipher);
        CSecureBytes vchBack;
        ASSERT_TRUE(crypter.DecryptBytes(vchCipher, vchBack));
        EXPECT_EQ(vchBack, vchPlain);
    }
}

TEST(CrypterTest, RefusedDerivationsAndKeys)
{
    const std::vector<unsigned char> vchSalt8 = HexToBytes("0102030405060708");
    const struct
    {
        const char* pszName;
        std::vector<unsigned char> vchSalt;
        unsigned int nRounds;
        unsigned int nMethod;
    } vCases[] = {
        {"zero rounds", vchSalt8, 0, 0},
        {"7-byte salt", HexToBytes("01020304050607"), 1, 0},
        {"9-byte salt", HexToBytes("010203040506070809"), 1, 0},
        {"empty salt", {}, 1, 0},
        {"method 1", vchSalt8, 1, 1},
    };
    for (const auto& c : vCases) {
        SCOPED_TRACE(c.pszName);
        // A new crypter for each row, so no key from an earlier row can make the calls below
        // succeed.
        CAesCrypter crypter;
        EXPECT_FALSE(crypter.DeriveKeyFromPassphrase(CSecureString("pass"), c.vchSalt, c.nRounds, c.nMethod));
        std::vector<unsigned char> vchCipher;
        EXPECT_FALSE(crypter.EncryptBytes(PatternBytes(32, 0), vchCipher));
        CSecureBytes vchPlain;
        // One whole block, so the missing key and not the length is the reason for the refusal.
        EXPECT_FALSE(crypter.DecryptBytes(std::vector<unsigned char>(16, 0), vchPlain));
    }

    // A failed method-1 derivation wipes the key, so it must not leave an earlier key usable
    // as an all-zero key.
    CAesCrypter crypter;
    ASSERT_TRUE(crypter.DeriveKeyFromPassphrase(CSecureString("pass"), vchSalt8, 1, 0));
    EXPECT_FALSE(crypter.DeriveKeyFromPassphrase(CSecureString("pass"), vchSalt8, 1, 1));
    std::vector<unsigned char> vchCipher;
    EXPECT_FALSE(crypter.EncryptBytes(PatternBytes(32, 0), vchCipher));

    CAesCrypter raw;
    // The key and the vector must both be 32 bytes long; each of these calls gets one of the two
    // wrong.
    EXPECT_FALSE(raw.SetRawKey(PatternBytes(31, 0), std::vector<unsigned char>(32, 0)));
    EXPECT_FALSE(raw.SetRawKey(PatternBytes(33, 0), std::vector<unsigned char>(32, 0)));
    EXPECT_FALSE(raw.SetRawKey(PatternBytes(32, 0), std::vector<unsigned char>(16, 0)));
    EXPECT_FALSE(raw.EncryptBytes(PatternBytes(32, 0), vchCipher));

    // A key has to be accepted first, or the refusal below would say nothing about CleanKey.
    ASSERT_TRUE(raw.SetRawKey(PatternBytes(32, 0), std::vector<unsigned char>(32, 0)));
    raw.CleanKey();
    EXPECT_FALSE(raw.EncryptBytes(PatternBytes(32, 0), vchCipher));
}

TEST(CrypterTest, KeySecretEncryption)
{
    const CSecureBytes vMasterKey = PatternBytes(32, 0x80);
    const CKeySecret vchSecret = PatternBytes(32, 0x01);
    const uint256 nIV = DoubleSha256(vchSecret.begin(), vchSecret.end());

    std::vector<unsigned char> vchCipher;
    ASSERT_TRUE(EncryptKeySecret(vMasterKey, vchSecret, nIV, vchCipher));
    // The 32 secret bytes fill two blocks exactly, and the padding adds a third.
    EXPECT_EQ(vchCipher.size(), 48u);
    CKeySecret vchBack;
    ASSERT_TRUE(DecryptKeySecret(vMasterKey, vchCipher, nIV, vchBack));
    EXPECT_EQ(vchBack, vchSecret);

    // Only the first 16 bytes of the vector enter AES.
    uint256 nIVTail = nIV;
    // Byte 31 lies in the second half of the vector, so the cipher text must stay the same.
    nIVTail.begin()[31] ^= 0xff;
    std::vector<unsigned char> vchCipherTail;
    ASSERT_TRUE(EncryptKeySecret(vMasterKey, vchSecret, nIVTail, vchCipherTail));
    EXPECT_EQ(vchCipherTail, vchCipher);

    CSecureBytes vShortKey = PatternBytes(31, 0x80);
    std::vector<unsigned char> vchUnused;
    EXPECT_FALSE(EncryptKeySecret(vShortKey, vchSecret, nIV, vchUnused));
    EXPECT_FALSE(DecryptKeySecret(vShortKey, vchCipher, nIV, vchBack));
    EXPECT_FALSE(DecryptKeySecret(CSecureBytes(), vchCipher, nIV, vchBack));
}

TEST(CrypterTest, WrongMasterKeyNeverGivesTheSecret)
{
    const CSecureBytes vMasterKey = PatternBytes(32, 0x80);
    const CKeySecret vchSecret = PatternBytes(32, 0x01);
    const uint256 nIV = DoubleSha256(vchSecret.begin(), vchSecret.end());
    std::vector<unsigned char> vchCipher;
    ASSERT_TRUE(EncryptKeySecret(vMasterKey, vchSecret, nIV, vchCipher));

    int nRefused = 0;
    for (int i = 1; i <= 64; i++) {
        CSecureBytes vOther = vMasterKey;
        // i runs from 1 to 64 and is never zero, so the XOR always changes the key. Each of the 32
        // positions is hit twice with different values, byte 0 for instance with 32 and 64.
        vOther[i % 32] ^= static_cast<unsigned char>(i);
        CKeySecret vchOut;
        if (!DecryptKeySecret(vOther, vchCipher, nIV, vchOut)) {
            nRefused++;
            EXPECT_TRUE(vchOut.empty());
        } else {
            // With a wrong key the padding may look right by chance, so success is allowed here as
            // long as the bytes are not the secret.
            EXPECT_NE(vchOut, vchSecret);
        }
    }
    // Bad padding is the usual outcome; about one wrong key in 256 passes the padding check.
    EXPECT_GE(nRefused, 48);
}

TEST(CrypterTest, EqualSecretsUnderDifferentPublicKeysDiffer)
{
    CKey keyUncompressed;
    keyUncompressed.MakeNewKey(false);
    bool fCompressed = false;
    CKeySecret vchSecret = keyUncompressed.GetSecret(fCompressed);
    CKey keyCompressed;
    // The same secret, now marked compressed: its public key is serialized in another form and so
    // hashes to another vector.
    keyCompressed.SetSecret(vchSecret, true);
    CPublicKey pub1 = keyUncompressed.GetPubKey(), pub2 = keyCompressed.GetPubKey();
    ASSERT_NE(pub1, pub2);

    const CSecureBytes vMasterKey = PatternBytes(32, 0x33);
    uint256 nIV1 = DoubleSha256(pub1.begin(), pub1.end()), nIV2 = DoubleSha256(pub2.begin(), pub2.end());
    std::vector<unsigned char> vchCipher1, vchCipher2;
    ASSERT_TRUE(EncryptKeySecret(vMasterKey, vchSecret, nIV1, vchCipher1));
    ASSERT_TRUE(EncryptKeySecret(vMasterKey, vchSecret, nIV2, vchCipher2));
    EXPECT_NE(vchCipher1, vchCipher2);

    // In CBC mode the other key's vector spoils exactly the first block; the padding survives.
    CKeySecret vchOut;
    // CBC decryption XORs the vector into the first block only, while later blocks use the cipher
    // block before them. The padding sits in the third block, so the call succeeds and returns 32
    // bytes with the first 16 wrong.
    ASSERT_TRUE(DecryptKeySecret(vMasterKey, vchCipher1, nIV2, vchOut));
    ASSERT_EQ(vchOut.size(), 32u);
    EXPECT_FALSE(std::equal(vchOut.begin(), vchOut.begin() + 16, vchSecret.begin()));
    EXPECT_TRUE(std::equal(vchOut.begin() + 16, vchOut.end(), vchSecret.begin() + 16));
}

TEST(CrypterTest, MasterKeyRecord)
{
    CMasterKey defaults;
    EXPECT_TRUE(defaults.vchCryptedKey.empty());
    EXPECT_TRUE(defaults.vchSalt.empty());
    EXPECT_EQ(defaults.nDerivationMethod, 0u);
    EXPECT_EQ(defaults.nDeriveIterations, 25000u);
    EXPECT_TRUE(defaults.vchOtherDerivationParameters.empty());

    CDataStream ssDefaults(SERTYPE_DISK, CLIENT_VERSION_NUMBER);
    ssDefaults << defaults;
    // The two empty vectors are one length byte each, then come the method and the rounds as
    // 4-byte little-endian numbers, 25000 = 0x61a8 giving a8 61 00 00, and last another empty
    // vector.
    EXPECT_EQ(BytesToHex(ssDefaults.ToBytes()),
              "00"
              "00"
              "00000000"
              "a8610000"
              "00");

    CMasterKey mkey;
    mkey.vchCryptedKey = {0xaa, 0xbb, 0xcc};
    mkey.vchSalt = HexToBytes("0102030405060708");
    // Four different bytes, so the expected 04 03 02 01 shows the byte order.
    mkey.nDerivationMethod = 0x01020304;
    mkey.nDeriveIterations = 123456;
    mkey.vchOtherDerivationParameters = {0x55};
    CDataStream ss(SERTYPE_DISK, CLIENT_VERSION_NUMBER);
    ss << mkey;
    EXPECT_EQ(BytesToHex(ss.ToBytes()),
              "03aabbcc"
              "080102030405060708"
              "04030201"
              "40e20100"
              "0155");

    CMasterKey back;
    ss >> back;
    // Reading has to use up exactly what was written, or a record that follows in the same stream
    // would be misread.
    EXPECT_TRUE(ss.empty());
    EXPECT_EQ(back.vchCryptedKey, mkey.vchCryptedKey);
    EXPECT_EQ(back.vchSalt, mkey.vchSalt);
    EXPECT_EQ(back.nDerivationMethod, mkey.nDerivationMethod);
    EXPECT_EQ(back.nDeriveIterations, mkey.nDeriveIterations);
    EXPECT_EQ(back.vchOtherDerivationParameters, mkey.vchOtherDerivationParameters);

    // A record cut short is a stream error, not a half-read key.
    std::vector<unsigned char> vchCut = HexToBytes("03aabbcc0801020304");
    CDataStream ssCut(vchCut, SERTYPE_DISK, CLIENT_VERSION_NUMBER);
    CMasterKey cut;
    EXPECT_THROW(ssCut >> cut, CStreamFailure);
}

TEST(CrypterTest, UnlockChainFromPassphrase)
{
    // The wallet's chain: a pass-phrase key encrypts the master key into the record; the same
    // pass phrase and record parameters give the master key back, another pass phrase does not.
    const CSecureBytes vMasterKey = PatternBytes(32, 0x10);
    CMasterKey mkey;
    mkey.vchSalt = HexToBytes("1122334455667788");
    mkey.nDeriveIterations = 50;
    {
        // The crypter is gone after this block, so the unlocking below can rely only on the pass
        // phrase and the record.
        CAesCrypter crypter;
        ASSERT_TRUE(crypter.DeriveKeyFromPassphrase(CSecureString("open sesame"), mkey.vchSalt,
                                                    mkey.nDeriveIterations, mkey.nDerivationMethod));
        ASSERT_TRUE(crypter.EncryptBytes(vMasterKey, mkey.vchCryptedKey));
    }
    EXPECT_EQ(mkey.vchCryptedKey.size(), 48u);

    CAesCrypter right;
    ASSERT_TRUE(right.DeriveKeyFromPassphrase(CSecureString("open sesame"), mkey.vchSalt,
                                              mkey.nDeriveIterations, mkey.nDerivationMethod));
    CSecureBytes vCandidate;
    ASSERT_TRUE(right.DecryptBytes(mkey.vchCryptedKey, vCandidate));
    EXPECT_EQ(vCandidate, vMasterKey);

    CAesCrypter wrong;
    ASSERT_TRUE(wrong.DeriveKeyFromPassphrase(CSecureString("open sesame!"), mkey.vchSalt,
                                              mkey.nDeriveIterations, mkey.nDerivationMethod));
    // A wrong key passes the padding check now and then, so a successful decryption alone is no
    // failure. vCandidate still holds the right key from above, but the && compares it only after
    // a success.
    EXPECT_FALSE(wrong.DecryptBytes(mkey.vchCryptedKey, vCandidate) && vCandidate == vMasterKey);
}

}  // namespace

TEST(CrypterCalibrationTest, NeverBelowFloorAndNeverDividesByZero)
{
    const std::vector<unsigned char> vchSalt(8, 0x42);
    const CSecureString strPass("calibrate");
    // One round finishes in well under a millisecond: the zero-time case must not divide by zero.
    unsigned int nFromOne = CalibrateDeriveIterations(strPass, vchSalt, 1);
    EXPECT_GE(nFromOne, 25000u);
    // The derivation refuses zero rounds, yet a start of zero must still give at least the floor.
    EXPECT_GE(CalibrateDeriveIterations(strPass, vchSalt, 0), 25000u);
    // The result has to fit a signed int too, however fast the machine is.
    EXPECT_LE(CalibrateDeriveIterations(strPass, vchSalt, 25000), static_cast<unsigned int>(INT_MAX));
}
