/*
 * Checks secp256k1 keys and signatures: setting and reading secrets, public key encodings, DER and
 * compact signatures, the DER private key format, and memory locking for secret bytes. Helpers at
 * the top take signatures apart into r and s, change them and put them together again, so that a
 * test can build a valid twin or a malformed encoding from a real signature. OpenSSL acts as the
 * second opinion: it reads our private keys, signs and verifies with them, and its own text dumps
 * supply expected values. Most refusal tests also look at the key afterwards, because a failed
 * call must leave no half-loaded state. The last test compares the kernel's count of locked memory
 * before and after lock and unlock calls.
 */
#include "crypto/key.h"

#include "crypto/hash.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Characters that are not hex digits are skipped, even between the two digits of a byte, so
// colons, blanks and line ends in a dump need no stripping: "0a:1b\n" gives the bytes 0a and 1b.
// An unpaired last digit is dropped.
std::vector<unsigned char> ParseHex(const std::string& str)
{
    std::vector<unsigned char> vch;
    // Holds the first digit of a pair; -1 means that the next digit starts a new byte. Zero cannot
    // be the marker because it is a valid digit.
    int nHigh = -1;
    for (char c : str) {
        int n;
        if (c >= '0' && c <= '9')
            n = c - '0';
        else if (c >= 'a' && c <= 'f')
            n = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            n = c - 'A' + 10;
        else
            continue;
        if (nHigh < 0) {
            nHigh = n;
        } else {
            // With digits '5' and 'a' this is 5 * 16 + 10 = 0x5a.
            vch.push_back(static_cast<unsigned char>(nHigh * 16 + n));
            nHigh = -1;
        }
    }
    return vch;
}

// A file that cannot be opened yields an empty string and no error, so a caller has to check for
// emptiness to notice a missing fixture.
std::string ReadFixture(const std::string& strName)
{
    std::ifstream file(std::string(QUILLARET_TEST_DATA_DIR) + "/keys/" + strName);
    std::stringstream ss;
    ss << file.rdbuf();
    return ss.str();
}

// The hex block that "openssl ec -text" prints under a heading such as "priv:".
std::vector<unsigned char> OpensslDumpField(const std::string& strDump, const std::string& strHeading)
{
    std::istringstream in(strDump);
    std::string strLine, strHex;
    // True while the reader is inside the wanted block. The heading line switches it on, indented
    // lines are collected, and the first other line switches it off again, so the next heading
    // ends the block. A heading that never appears gives an empty result.
    bool fIn = false;
    while (std::getline(in, strLine)) {
        if (fIn && !strLine.empty() && strLine[0] == ' ')
            strHex += strLine;
        else
            fIn = strLine == strHeading;
    }
    return ParseHex(strHex);
}

// Brings the number to exactly 32 bytes by aligning it at its last byte. A 33-byte dump loses its
// first byte, and a 31-byte dump keeps a zero at index 0.
CKeySecret SecretOf(const std::vector<unsigned char>& vch)
{
    // The dump shows a number: it may carry a sign byte or lack leading zeros.
    CKeySecret vchSecret(32, 0);
    // The smaller of the two lengths keeps both iterators inside their vectors, for input that is
    // too long as well as too short.
    size_t n = std::min<size_t>(vch.size(), 32);
    std::copy(vch.end() - n, vch.end(), vchSecret.end() - n);
    return vchSecret;
}

// Gives the tests a distinct, repeatable 32-byte message hash for each text.
uint256 HashOf(const std::string& str)
{
    return DoubleSha256(str.begin(), str.end());
}

// The order n of the secp256k1 group, big-endian. Valid secrets run from 1 to n - 1, so n itself
// is the smallest value that is too large. NegateModOrder subtracts from it.
const unsigned char vchOrder[32] = {
    0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xfe,
    0xba, 0xae, 0xdc, 0xe6, 0xaf, 0x48, 0xa0, 0x3b, 0xbf, 0xd2, 0x5e, 0x8c, 0xd0, 0x36, 0x41, 0x41,
};

// Splits a DER signature into r and s, each 32 bytes big-endian.
void SplitDerSig(const std::vector<unsigned char>& vchSig, std::vector<unsigned char>& r,
                 std::vector<unsigned char>& s)
{
    // The layout is 30 len 02 lenR R 02 lenS S with one-byte lengths, so lenR sits at index 3 and
    // R starts at 4. With lenR = 33, lenS is at index 38 and S starts at 39. Nothing is
    // bounds-checked here: the input has to be a well-formed signature.
    size_t nLenR = vchSig[3];
    std::vector<unsigned char> vr(vchSig.begin() + 4, vchSig.begin() + 4 + nLenR);
    size_t nLenS = vchSig[5 + nLenR];
    std::vector<unsigned char> vs(vchSig.begin() + 6 + nLenR, vchSig.begin() + 6 + nLenR + nLenS);
    // A DER integer can be 33 bytes long because of its sign byte, or shorter than 32 when leading
    // zeros were dropped. Copying at most the last 32 bytes to the end of a zeroed buffer handles
    // both.
    r.assign(32, 0);
    s.assign(32, 0);
    std::copy(vr.end() - std::min<size_t>(32, vr.size()), vr.end(),
              r.end() - std::min<size_t>(32, vr.size()));
    std::copy(vs.end() - std::min<size_t>(32, vs.size()), vs.end(),
              s.end() - std::min<size_t>(32, vs.size()));
}

// Encodes a big-endian number as a minimal DER INTEGER, the reverse of what SplitDerSig does for
// one number. Thirty-one zeros followed by 2b become 02 01 2b.
std::vector<unsigned char> DerInteger(const std::vector<unsigned char>& v32)
{
    size_t i = 0;
    // Stops before the last byte, so the number zero keeps one byte and v[0] below exists. An
    // empty input is not allowed.
    while (i + 1 < v32.size() && v32[i] == 0)
        i++;
    std::vector<unsigned char> v(v32.begin() + i, v32.end());
    // A set top bit would make the integer negative, hence the extra zero byte. It must go in
    // before the size is taken, since the length counts it: a 32-byte value starting with 80
    // becomes 02 21 00 80 and so on.
    if (v[0] & 0x80) v.insert(v.begin(), 0);
    v.insert(v.begin(), static_cast<unsigned char>(v.size()));
    v.insert(v.begin(), 0x02);
    return v;
}

std::vector<unsigned char> JoinDerSig(const std::vector<unsigned char>& r,
                                      const std::vector<unsigned char>& s)
{
    std::vector<unsigned char> vr = DerInteger(r), vs = DerInteger(s);
    // Two 32-byte numbers encode to at most 35 bytes each, so the sum is at most 70 and fits the
    // one-byte length form, which ends at 127.
    std::vector<unsigned char> v{0x30, static_cast<unsigned char>(vr.size() + vs.size())};
    v.insert(v.end(), vr.begin(), vr.end());
    v.insert(v.end(), vs.begin(), vs.end());
    return v;
}

// n - s, big-endian: the other S that makes the same signature valid.
std::vector<unsigned char> NegateModOrder(const std::vector<unsigned char>& s)
{
    std::vector<unsigned char> v(32);
    int nBorrow = 0;
    for (int i = 31; i >= 0; i--) {
        int d = vchOrder[i] - s[i] - nBorrow;
        nBorrow = d < 0;
        v[i] = static_cast<unsigned char>(d + (nBorrow ? 256 : 0));
    }
    return v;
}

// S is high when it is greater than n - S, that is, above half the order. Comparing the vectors
// byte by byte equals comparing the numbers, because both are big-endian and 32 bytes long.
bool IsHighS(const std::vector<unsigned char>& s)
{
    return s > NegateModOrder(s);
}

CPrivKey ToPrivKey(const std::vector<unsigned char>& vch)
{
    return CPrivKey(vch.begin(), vch.end());
}

// Compares the whole message, so a change of wording in the key code breaks these tests. An
// exception of another type is not caught here and fails the test through the framework.
void ExpectKeyError(const std::function<void()>& f, const std::string& strMessage)
{
    try {
        f();
        ADD_FAILURE() << "no key_error, expected: " << strMessage;
    } catch (const key_error& e) {
        EXPECT_EQ(std::string(e.what()), strMessage);
    }
}

// An OpenSSL key read from our DER private key; nullptr when OpenSSL refuses it.
EVP_PKEY* OpensslKeyFrom(const CPrivKey& vchPrivKey)
{
    // d2i_PrivateKey moves the pointer it is given past the bytes it has read, so it gets a local
    // copy. The caller owns the returned key and must release it with EVP_PKEY_free.
    const unsigned char* p = vchPrivKey.data();
    return d2i_PrivateKey(EVP_PKEY_EC, nullptr, &p, static_cast<long>(vchPrivKey.size()));
}

}  // namespace

TEST(KeyTest, SecretSizesAndRoundTrip)
{
    CKey key;
    ExpectKeyError([&] { key.SetSecret(CKeySecret(31, 1)); }, "CKey::SetSecret() : secret must be 32 bytes");
    ExpectKeyError([&] { key.SetSecret(CKeySecret(33, 1)); }, "CKey::SetSecret() : secret must be 32 bytes");
    // Zero and the group order itself are no scalars.
    ExpectKeyError([&] { key.SetSecret(CKeySecret(32, 0)); },
                   "CKey::SetSecret() : EC_KEY_regenerate_key failed");
    ExpectKeyError([&] { key.SetSecret(CKeySecret(vchOrder, vchOrder + 32)); },
                   "CKey::SetSecret() : EC_KEY_regenerate_key failed");
    // None of the four refused secrets may leave the key partly set.
    EXPECT_TRUE(key.IsUnset());

    // Three zero bytes come before the 5a, so a reader that returned the number without its
    // padding would give 29 bytes and fail the comparison below.
    CKeySecret vchSecret(32, 0);
    vchSecret[3] = 0x5a;
    vchSecret[31] = 0x01;
    key.SetSecret(vchSecret, false);
    // Starts with the opposite of the expected value, which proves that GetSecret writes the flag.
    bool fCompressed = true;
    EXPECT_EQ(key.GetSecret(fCompressed), vchSecret);  // leading zeros kept
    EXPECT_FALSE(fCompressed);
    EXPECT_TRUE(key.IsValid());

    // The compressed flag survives a later SetSecret without the wish.
    key.MarkCompressed();
    key.SetSecret(vchSecret, false);
    EXPECT_TRUE(key.HasCompressedPubKey());
    // 33 bytes are one prefix byte and x. The uncompressed form would have 65, with y added.
    EXPECT_EQ(key.GetPubKey().size(), 33u);
}

TEST(KeyTest, GeneratedKeysAndCopies)
{
    CKey empty;
    EXPECT_TRUE(empty.IsUnset());
    EXPECT_FALSE(empty.IsValid());
    // A key without material reports failure by throwing, whereas the two state queries above
    // simply answer.
    ExpectKeyError([&] { empty.GetPubKey(); }, "CKey::GetPubKey() : i2o_ECPublicKey failed");
    ExpectKeyError([&] { empty.GetPrivKey(); }, "CKey::GetPrivKey() : i2d_ECPrivateKey failed");

    CKey keyU, keyC;
    keyU.MakeNewKey(false);
    keyC.MakeNewKey(true);
    // The public keys are saved before any copying, so later comparisons show whether an
    // assignment or a ClearKey on the copy reached back into the source keys.
    CPublicKey pubU = keyU.GetPubKey(), pubC = keyC.GetPubKey();
    ASSERT_EQ(pubU.size(), 65u);
    EXPECT_EQ(pubU.Raw()[0], 0x04);
    ASSERT_EQ(pubC.size(), 33u);
    EXPECT_TRUE(pubC.Raw()[0] == 0x02 || pubC.Raw()[0] == 0x03);
    EXPECT_TRUE(keyU.IsValid() && keyC.IsValid());
    EXPECT_NE(keyU.GetPubKey().GetKeyID(), keyC.GetPubKey().GetKeyID());

    CKey keyCopy(keyC);
    EXPECT_TRUE(keyCopy.HasCompressedPubKey());
    EXPECT_EQ(keyCopy.GetPubKey(), pubC);
    // Assigning over a key that already holds a compressed one must replace the flag as well as
    // the material. A flag left behind would make the same point come out as 33 bytes.
    keyCopy = keyU;
    EXPECT_FALSE(keyCopy.HasCompressedPubKey());
    EXPECT_EQ(keyCopy.GetPubKey(), pubU);

    keyCopy.ClearKey();
    EXPECT_TRUE(keyCopy.IsUnset());
    // ClearKey resets the compressed flag too. CompactSignatureRefusals depends on this when it
    // turns a compressed key into an uncompressed one.
    EXPECT_FALSE(keyCopy.HasCompressedPubKey());
    EXPECT_EQ(keyU.GetPubKey(), pubU);  // the copy owned its own material
}

TEST(KeyTest, PublicKeyForms)
{
    CKey key;
    key.MakeNewKey(false);
    // Taken before MarkCompressed, so both encodings come from one key and describe the same
    // point: 04 x y here, then 02 or 03 and x.
    std::vector<unsigned char> vchU = key.GetPubKey().Raw();
    key.MarkCompressed();
    std::vector<unsigned char> vchC = key.GetPubKey().Raw();
    std::vector<unsigned char> vchHybrid = vchU;
    // A hybrid key is the uncompressed form whose prefix also states the parity of y: 06 for even,
    // 07 for odd. Index 64 is the last byte of y, so a y ending in 0x35 gives 0x06 | 1 = 0x07.
    vchHybrid[0] = 0x06 | (vchU[64] & 1);
    std::vector<unsigned char> vchHybridBadParity = vchHybrid;
    // Turns 06 into 07 or the reverse, so the prefix contradicts the y that follows. The
    // coordinates stay right.
    vchHybridBadParity[0] ^= 1;
    std::vector<unsigned char> vchOffCurve = vchU;
    // A given x has just two y values, y and p - y. Changing the lowest bit of y therefore moves
    // the point off the curve.
    vchOffCurve[64] ^= 1;
    const uint256 hash = HashOf("forms");
    std::vector<unsigned char> vchKeySig;
    ASSERT_TRUE(key.SignHash(hash, vchKeySig));
    std::vector<unsigned char> vchWrongPrefix = vchC;
    // The prefix 04 promises 65 bytes, but 33 follow the compressed layout, so the length and the
    // prefix disagree.
    vchWrongPrefix[0] = 0x04;

    // Each row is given to a fresh CKey. The rows cover the accepted encodings of one point and
    // then wrong prefixes, lengths and coordinates; the name goes into the failure message.
    const struct
    {
        const char* pszName;
        std::vector<unsigned char> vch;
        bool fValid;
    } vCases[] = {
        {"uncompressed", vchU, true},
        {"compressed", vchC, true},
        {"hybrid", vchHybrid, true},
        {"hybrid with the wrong parity", vchHybridBadParity, false},
        {"the point at infinity", {0x00}, false},
        {"empty", {}, false},
        {"not on the curve", vchOffCurve, false},
        {"33 bytes with prefix 04", vchWrongPrefix, false},
        {"truncated", std::vector<unsigned char>(vchU.begin(), vchU.end() - 1), false},
        {"x not below the field prime",
         std::vector<unsigned char>{0x02, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
                                    0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
                                    0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff},
         false},
    };
    for (const auto& c : vCases) {
        CKey keyPub;
        EXPECT_EQ(keyPub.SetPubKey(CPublicKey(c.vch)), c.fValid) << c.pszName;
        if (!c.fValid) {
            // Nothing verifies against a refused key, whatever the caller does with the false.
            EXPECT_TRUE(keyPub.IsUnset()) << c.pszName;
            EXPECT_FALSE(keyPub.VerifyHashSig(hash, vchKeySig)) << c.pszName;
            continue;
        }
        EXPECT_TRUE(keyPub.VerifyHashSig(hash, vchKeySig)) << c.pszName;  // every form of the signer
        EXPECT_EQ(keyPub.GetPubKey().Raw(), c.vch) << c.pszName;          // bytes come back as they came
        EXPECT_EQ(keyPub.HasCompressedPubKey(), c.vch.size() == 33) << c.pszName;
        // A key that has only a public half must refuse to give out a secret, by throwing, and
        // must refuse to sign, by returning false without putting bytes in the output.
        ExpectKeyError(
            [&] {
                bool f;
                keyPub.GetSecret(f);
            },
            "CKey::GetSecret() : EC_KEY_get0_private_key failed");
        std::vector<unsigned char> vchSig;
        EXPECT_FALSE(keyPub.SignHash(HashOf("x"), vchSig));
        EXPECT_TRUE(vchSig.empty());
    }
    EXPECT_TRUE(CPublicKey(vchC).IsValid() && CPublicKey(vchU).IsValid());
    EXPECT_FALSE(CPublicKey(std::vector<unsigned char>{0x00}).IsValid());
}

// Validity depends on the numbers r and s, not on which of the two S values or which encoding of
// the public key is used. The DER around the numbers, however, is checked strictly.
TEST(KeyTest, DerSignaturesVerifyWithAnySAndEveryKeyForm)
{
    CKey key;
    key.MakeNewKey(false);
    const uint256 hash = HashOf("payment");
    std::vector<unsigned char> vchSig, vchSig2;
    ASSERT_TRUE(key.SignHash(hash, vchSig));
    ASSERT_TRUE(key.SignHash(hash, vchSig2));
    EXPECT_EQ(vchSig, vchSig2);  // deterministic nonce
    EXPECT_TRUE(key.VerifyHashSig(hash, vchSig));
    EXPECT_FALSE(key.VerifyHashSig(HashOf("other"), vchSig));

    std::vector<unsigned char> r, s;
    SplitDerSig(vchSig, r, s);
    // The signer picks the low S, so the negated one built next is certain to be the high twin.
    EXPECT_FALSE(IsHighS(s));
    std::vector<unsigned char> vchHighS = JoinDerSig(r, NegateModOrder(s));
    EXPECT_TRUE(key.VerifyHashSig(hash, vchHighS));

    // The same signatures verify under the compressed and the hybrid form of the public key.
    std::vector<unsigned char> vchHybrid = key.GetPubKey().Raw();
    vchHybrid[0] = 0x06 | (vchHybrid[64] & 1);
    // A copy is marked, which leaves the original key uncompressed for the checks further down.
    CKey keyC = key;
    keyC.MarkCompressed();
    CKey keyHybrid, keyCompressedPub;
    ASSERT_TRUE(keyHybrid.SetPubKey(CPublicKey(vchHybrid)));
    ASSERT_TRUE(keyCompressedPub.SetPubKey(keyC.GetPubKey()));
    for (const CKey* pkey : {&keyHybrid, &keyCompressedPub}) {
        EXPECT_TRUE(pkey->VerifyHashSig(hash, vchSig));
        EXPECT_TRUE(pkey->VerifyHashSig(hash, vchHighS));
    }

    // Encodings that are not strict DER are refused even though the numbers are right.
    std::vector<unsigned char> vchTrailing = vchSig;
    vchTrailing.push_back(0x01);
    std::vector<unsigned char> vchPaddedR = vchSig;
    // Puts an unneeded zero before R and raises both enclosing lengths, so the structure still
    // adds up and the non-minimal integer is the one thing wrong with it.
    vchPaddedR.insert(vchPaddedR.begin() + 4, 0x00);
    vchPaddedR[1]++;
    vchPaddedR[3]++;
    std::vector<unsigned char> vchWrongLength = vchSig;
    // The sequence now claims one byte more than is there.
    vchWrongLength[1]++;
    std::vector<unsigned char> vchNegativeR = vchSig;
    // With the top bit of its first byte set, R reads as a negative integer.
    vchNegativeR[4] |= 0x80;
    // The content is shorter than 128 bytes, so DER demands the one-byte length. Here 30 46, for
    // example, becomes 30 81 46: the same value, acceptable in BER but not in DER.
    std::vector<unsigned char> vchBer{0x30, 0x81};  // long-form length
    vchBer.push_back(static_cast<unsigned char>(vchSig.size() - 2));
    vchBer.insert(vchBer.end(), vchSig.begin() + 2, vchSig.end());
    for (const auto& vchBad : {vchTrailing, vchPaddedR, vchWrongLength, vchNegativeR, vchBer,
                               std::vector<unsigned char>{}, std::vector<unsigned char>{0x30, 0x00}})
        EXPECT_FALSE(key.VerifyHashSig(hash, vchBad));

    CKey empty;
    EXPECT_FALSE(empty.VerifyHashSig(hash, vchSig));
}

TEST(KeyTest, SignaturesInteroperateWithOpenssl)
{
    // Both directions are tried for both key forms: OpenSSL signs and CKey verifies, then CKey
    // signs and OpenSSL verifies. Eight messages per key leave a chance of about 1 in 256 that no
    // high S turns up for that key.
    for (bool fCompressed : {false, true}) {
        CKey key;
        key.MakeNewKey(fCompressed);
        EVP_PKEY* pkey = OpensslKeyFrom(key.GetPrivKey());
        ASSERT_NE(pkey, nullptr);
        for (int i = 0; i < 8; i++) {
            const uint256 hash = HashOf("interop " + std::to_string(i));
            // OpenSSL's signatures have a high S about half the time.
            EVP_PKEY_CTX* pctx = EVP_PKEY_CTX_new(pkey, nullptr);
            ASSERT_EQ(EVP_PKEY_sign_init(pctx), 1);
            // An ECDSA signature on a 256-bit curve takes at most 72 bytes in DER, so 80 is
            // enough. nSize goes in as the capacity and comes back as the length used, hence the
            // resize before verifying.
            std::vector<unsigned char> vchSig(80);
            size_t nSize = vchSig.size();
            ASSERT_EQ(EVP_PKEY_sign(pctx, vchSig.data(), &nSize, hash.begin(), 32), 1);
            vchSig.resize(nSize);
            EXPECT_TRUE(key.VerifyHashSig(hash, vchSig));

            std::vector<unsigned char> vchOurs;
            ASSERT_TRUE(key.SignHash(hash, vchOurs));
            // The same context is used again; the init call switches it from signing to verifying.
            ASSERT_EQ(EVP_PKEY_verify_init(pctx), 1);
            EXPECT_EQ(EVP_PKEY_verify(pctx, vchOurs.data(), vchOurs.size(), hash.begin(), 32), 1);
            EVP_PKEY_CTX_free(pctx);
        }
        EVP_PKEY_free(pkey);
    }
}

TEST(KeyTest, CompactSignaturesOfEveryHeader)
{
    // Recovery ids 0 and 1 come from real signatures: sign until both have appeared.
    for (bool fCompressed : {false, true}) {
        bool fSeen[2] = {false, false};
        // Each round makes a new key, and either id turns up about half the time, so the loop
        // normally ends after a few rounds. The limit of 200 keeps a signer that never yields one
        // of them from looping forever.
        for (int i = 0; i < 200 && !(fSeen[0] && fSeen[1]); i++) {
            CKey key;
            key.MakeNewKey(fCompressed);
            const uint256 hash = HashOf("message " + std::to_string(i));
            std::vector<unsigned char> vchSig;
            ASSERT_TRUE(key.SignCompact(hash, vchSig));
            ASSERT_EQ(vchSig.size(), 65u);
            // The header byte is 27 plus the recovery id, plus 4 for a compressed key. Id 1 gives
            // 28 or 32. Subtracting the base below turns the header back into an index of 0 or 1.
            const int nBase = fCompressed ? 31 : 27;
            ASSERT_TRUE(vchSig[0] == nBase || vchSig[0] == nBase + 1) << int(vchSig[0]);
            fSeen[vchSig[0] - nBase] = true;

            EXPECT_TRUE(key.VerifyCompactSig(hash, vchSig));
            EXPECT_FALSE(key.VerifyCompactSig(HashOf("another"), vchSig));
            // Recovery starts from an empty key and must yield both the signer's point and the
            // form that the header states.
            CKey keyRecovered;
            ASSERT_TRUE(keyRecovered.RecoverCompact(hash, vchSig));
            EXPECT_EQ(keyRecovered.GetPubKey(), key.GetPubKey());
            EXPECT_EQ(keyRecovered.HasCompressedPubKey(), fCompressed);
        }
        EXPECT_TRUE(fSeen[0] && fSeen[1]);
    }

    // Ids 2 and 3 need r + n below the field prime, which a signer never meets in practice; a
    // small r makes such signatures. The key each recovers must verify the same (r, s) as DER.
    const uint256 hash = HashOf("high recovery ids");
    std::vector<unsigned char> s(32, 0);
    s[31] = 0x2b;
    int nFound = 0;
    // Not every r + n is the x of a curve point; about half the candidates are, so small values
    // are tried in turn. The condition on nFound ends the search after the first r that works.
    for (unsigned char nR = 1; nR < 200 && nFound == 0; nR++) {
        std::vector<unsigned char> r(32, 0);
        r[31] = nR;
        // One header byte, then r and s at 32 bytes each, make up the 65 bytes of a compact
        // signature.
        std::vector<unsigned char> vchSig(1, 0);
        vchSig.insert(vchSig.end(), r.begin(), r.end());
        vchSig.insert(vchSig.end(), s.begin(), s.end());
        // 29 is 27 + 2, the uncompressed form with id 2. Id 3 uses the same x with the other y, so
        // an r that passes this probe has to work for all four headers below.
        vchSig[0] = 29;
        CKey keyProbe;
        if (!keyProbe.RecoverCompact(hash, vchSig)) {
            EXPECT_TRUE(keyProbe.IsUnset());
            continue;
        }
        // 29 and 30 are ids 2 and 3 for an uncompressed key; 33 and 34 are the same ids for a
        // compressed one, which is why the size check divides at 31.
        for (int nHeader : {29, 30, 33, 34}) {
            vchSig[0] = static_cast<unsigned char>(nHeader);
            CKey keyRecovered;
            ASSERT_TRUE(keyRecovered.RecoverCompact(hash, vchSig)) << nHeader;
            EXPECT_EQ(keyRecovered.GetPubKey().size(), nHeader >= 31 ? 33u : 65u);
            EXPECT_TRUE(keyRecovered.VerifyHashSig(hash, JoinDerSig(r, s))) << nHeader;
            EXPECT_TRUE(keyRecovered.VerifyCompactSig(hash, vchSig)) << nHeader;
            nFound++;
        }
    }
    // Exactly four, one for each header of the single r that was used. Zero would mean that no
    // candidate could be recovered.
    EXPECT_EQ(nFound, 4);
}

TEST(KeyTest, CompactSignatureRefusals)
{
    CKey key;
    key.MakeNewKey(true);
    const uint256 hash = HashOf("refusals");
    std::vector<unsigned char> vchSig;
    ASSERT_TRUE(key.SignCompact(hash, vchSig));

    // Valid headers run from 27 to 34, so 26 and 35 lie just outside on either side. Zeroing
    // indexes 1 to 32 clears r and leaves s alone.
    std::vector<unsigned char> vch26 = vchSig, vch35 = vchSig, vchZeroR = vchSig;
    vch26[0] = 26;
    vch35[0] = 35;
    std::fill(vchZeroR.begin() + 1, vchZeroR.begin() + 33, 0);
    // The remaining two cases have the wrong length: 64 bytes, and 66 bytes that start with the
    // valid header 31.
    for (const auto& vchBad : {vch26, vch35, std::vector<unsigned char>(vchSig.begin(), vchSig.end() - 1),
                               std::vector<unsigned char>(66, 31), vchZeroR}) {
        CKey keyRecovered;
        EXPECT_FALSE(keyRecovered.RecoverCompact(hash, vchBad));
        EXPECT_TRUE(keyRecovered.IsUnset());
        EXPECT_FALSE(key.VerifyCompactSig(hash, vchBad));
    }

    // A compressed signer's signature does not match its own uncompressed public key bytes.
    CKey keyU = key;
    CKey keyPubU;
    bool fCompressed;
    // ClearKey has to come first. SetSecret with false does not take away a compressed flag that
    // is already set, so without it keyU would stay compressed.
    keyU.ClearKey();
    keyU.SetSecret(key.GetSecret(fCompressed), false);
    ASSERT_TRUE(keyPubU.SetPubKey(keyU.GetPubKey()));
    EXPECT_FALSE(keyPubU.VerifyCompactSig(hash, vchSig));

    // A public key replaced after the secret was set: the pair no longer holds.
    CKey keyOther;
    keyOther.MakeNewKey(true);
    // SetPubKey replaces the public half and keeps the secret. Signing would then use one key
    // while recovery is measured against another, so no recovery id can lead back to the stored
    // public key.
    CKey keyMixed = key;
    ASSERT_TRUE(keyMixed.SetPubKey(keyOther.GetPubKey()));
    EXPECT_FALSE(keyMixed.IsValid());
    ExpectKeyError([&] { keyMixed.SignCompact(hash, vchSig); },
                   "CKey::SignCompact() : unable to construct recoverable key");
}

// Reads private keys as OpenSSL writes them, with explicit curve parameters or a named curve, and
// compares the result with OpenSSL's own text dump of the same key.
TEST(KeyTest, OpensslWrittenPrivateKeys)
{
    for (const char* pszName :
         {"explicit_uncompressed", "explicit_compressed", "named_uncompressed", "named_compressed"}) {
        const std::string strName(pszName);
        const std::vector<unsigned char> vchDer = ParseHex(ReadFixture(strName + ".der.hex"));
        const std::string strDump = ReadFixture(strName + ".txt");
        // Stops at once when a fixture is missing, since reading it would have given an empty
        // string.
        ASSERT_FALSE(vchDer.empty()) << strName;
        const CKeySecret vchSecret = SecretOf(OpensslDumpField(strDump, "priv:"));
        const std::vector<unsigned char> vchPub = OpensslDumpField(strDump, "pub:");

        CKey key;
        ASSERT_TRUE(key.LoadPrivKey(ToPrivKey(vchDer))) << strName;
        bool fCompressed;
        EXPECT_EQ(key.GetSecret(fCompressed), vchSecret) << strName;
        EXPECT_EQ(key.GetPubKey().Raw(), vchPub) << strName;
        EXPECT_EQ(fCompressed, vchPub.size() == 33) << strName;
        EXPECT_TRUE(key.IsValid()) << strName;

        // Written back in the wallet's form, and read again, by us and by OpenSSL.
        const CPrivKey vchOurs = key.GetPrivKey();
        // Whichever form was read, one form is written. Its length depends just on the public key
        // encoding: 214 bytes for 33-byte keys and 279 for 65-byte keys.
        EXPECT_EQ(vchOurs.size(), vchPub.size() == 33 ? 214u : 279u) << strName;
        CKey keyBack;
        ASSERT_TRUE(keyBack.LoadPrivKey(vchOurs)) << strName;
        EXPECT_EQ(keyBack.GetSecret(fCompressed), vchSecret) << strName;
        EXPECT_EQ(keyBack.GetPubKey().Raw(), vchPub) << strName;

        EVP_PKEY* pkey = OpensslKeyFrom(vchOurs);
        ASSERT_NE(pkey, nullptr) << strName;
        // Starting from null makes OpenSSL allocate the number, which the test then owns and wipes
        // with BN_clear_free.
        BIGNUM* bn = nullptr;
        ASSERT_EQ(EVP_PKEY_get_bn_param(pkey, OSSL_PKEY_PARAM_PRIV_KEY, &bn), 1);
        CKeySecret vchFromOpenssl(32, 0);
        // The padded conversion keeps leading zeros and returns the full 32, so the bytes can be
        // compared directly with the secret.
        ASSERT_EQ(BN_bn2binpad(bn, vchFromOpenssl.data(), 32), 32);
        EXPECT_EQ(vchFromOpenssl, vchSecret) << strName;
        BN_clear_free(bn);
        EVP_PKEY_free(pkey);
    }
}

TEST(KeyTest, PrivateKeyReaderTakesShortScalarsAndOptionalParts)
{
    // 30 len { 02 01 01, 04 n scalar, [0] named curve, [1] public key } built by hand.
    auto build = [](const std::vector<unsigned char>& vchScalar, bool fParams, const CPublicKey* ppub) {
        std::vector<unsigned char> v{0x02, 0x01, 0x01, 0x04, static_cast<unsigned char>(vchScalar.size())};
        v.insert(v.end(), vchScalar.begin(), vchScalar.end());
        if (fParams) v.insert(v.end(), {0xa0, 0x07, 0x06, 0x05, 0x2b, 0x81, 0x04, 0x00, 0x0a});
        if (ppub != nullptr) {
            // The inner length counts the zero byte that starts a bit string plus the point; the
            // outer one adds the tag and length of that string. A 65-byte key gives a1 44 03 42
            // 00, as 65 + 3 = 68 and 65 + 1 = 66.
            v.insert(v.end(), {0xa1, static_cast<unsigned char>(ppub->size() + 3), 0x03,
                               static_cast<unsigned char>(ppub->size() + 1), 0x00});
            v.insert(v.end(), ppub->begin(), ppub->end());
        }
        v.insert(v.begin(), static_cast<unsigned char>(v.size()));
        v.insert(v.begin(), 0x30);
        return ToPrivKey(v);
    };

    CKey keyFull;
    CKeySecret vchSecret(32, 0);
    vchSecret[2] = 0x77;  // two leading zero bytes, so the scalar also fits in 30 bytes
    vchSecret[31] = 0x09;
    keyFull.SetSecret(vchSecret);
    const CPublicKey pub = keyFull.GetPubKey();
    for (size_t nLen : {30, 31, 32}) {
        std::vector<unsigned char> vchScalar(vchSecret.end() - nLen, vchSecret.end());
        // The two low bits of nParts choose the optional parts: bit 0 the curve, bit 1 the public
        // key. Value 0 is the bare scalar, from which the reader has to compute the public key
        // itself.
        for (int nParts = 0; nParts < 4; nParts++) {
            CKey key;
            ASSERT_TRUE(key.LoadPrivKey(build(vchScalar, nParts & 1, (nParts & 2) ? &pub : nullptr)))
                << nLen << " " << nParts;
            EXPECT_EQ(key.GetPubKey(), pub);
            bool fCompressed;
            EXPECT_EQ(key.GetSecret(fCompressed), vchSecret);
        }
    }
    CKey keyOne;
    ASSERT_TRUE(keyOne.LoadPrivKey(build({0x01}, true, nullptr)));  // a one-byte scalar: the generator
    // Index 0 is the form prefix, so index 1 is the first byte of x. Scalar 1 gives the generator
    // point, whose x starts with 79.
    EXPECT_EQ(keyOne.GetPubKey().Raw()[1], 0x79);
    EXPECT_EQ(keyOne.GetPrivKey().size(), 279u);

    // Oversized, empty and out-of-range scalars, and a public key of another scalar.
    CKey keyOther;
    keyOther.MakeNewKey(false);
    const CPublicKey pubOther = keyOther.GetPubKey();
    // The same number with one more zero in front. Its value is valid; its 33 bytes are what gets
    // it refused.
    std::vector<unsigned char> vchPadded(1, 0);
    vchPadded.insert(vchPadded.end(), vchSecret.begin(), vchSecret.end());
    for (const CPrivKey& vchBad :
         {build(vchPadded, true, nullptr), build({}, true, nullptr),
          build(std::vector<unsigned char>(32, 0), true, nullptr),
          build(std::vector<unsigned char>(vchOrder, vchOrder + 32), true, nullptr),
          build(std::vector<unsigned char>(vchSecret.begin(), vchSecret.end()), true, &pubOther)}) {
        CKey key;
        EXPECT_FALSE(key.LoadPrivKey(vchBad));
        EXPECT_TRUE(key.IsUnset());
    }
}

TEST(KeyTest, PrivateKeyReaderRefusesMalformedDer)
{
    CKey key;
    key.MakeNewKey(false);
    const CPrivKey vchGood = key.GetPrivKey();
    ASSERT_EQ(vchGood.size(), 279u);
    // Holds a good key before the bad inputs below are loaded into it, so the end of the test can
    // show that a refused load does not disturb existing contents.
    CKey keyCheck;
    ASSERT_TRUE(keyCheck.LoadPrivKey(vchGood));

    // Cuts the key at each length from 0 to 278, so the input ends inside every field in turn.
    for (size_t n = 0; n < vchGood.size(); n++) {
        CKey keyTruncated;
        EXPECT_FALSE(keyTruncated.LoadPrivKey(CPrivKey(vchGood.begin(), vchGood.begin() + n))) << n;
    }
    // Every byte replaced by its complement: a tag, a length, a curve constant, the scalar
    // (its public key then differs) or the public key itself.
    for (size_t i = 0; i < vchGood.size(); i++) {
        CPrivKey vch = vchGood;
        vch[i] ^= 0xff;
        CKey keyFlipped;
        EXPECT_FALSE(keyFlipped.LoadPrivKey(vch)) << i;
    }
    // One byte after the end of the outer sequence: a complete key is in front, but the input must
    // be used up exactly.
    CPrivKey vchTrailing = vchGood;
    vchTrailing.push_back(0);
    // 0x0113 is 275, the 279 bytes less the 4 of the header. The longer spelling states the same
    // length with a needless zero byte.
    CPrivKey vchLongLength = vchGood;  // 30 82 01 13 written as 30 83 00 01 13
    vchLongLength[1] = 0x83;
    vchLongLength.insert(vchLongLength.begin() + 2, 0x00);
    CPrivKey vchOtherCurve = vchGood;  // the field prime of another curve: last byte changed
    vchOtherCurve[95] ^= 0x01;         // p occupies bytes 64..95
    for (const CPrivKey& vchBad : {vchTrailing, vchLongLength, vchOtherCurve})
        EXPECT_FALSE(keyCheck.LoadPrivKey(vchBad));

    // A named curve other than secp256k1 (prime256v1).
    const std::vector<unsigned char> vchP256{
        0x30, 0x2e, 0x02, 0x01, 0x01, 0x04, 0x20, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01,
        0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01,
        0x01, 0x01, 0x01, 0x01, 0x01, 0xa0, 0x0a, 0x06, 0x08, 0x2a, 0x86, 0x48, 0xce, 0x3d, 0x03, 0x01, 0x07};
    EXPECT_FALSE(keyCheck.LoadPrivKey(ToPrivKey(vchP256)));
    // The failures left the loaded key as it was.
    EXPECT_EQ(keyCheck.GetPubKey(), key.GetPubKey());
}

namespace {

// Locked memory of this process in kB, as the kernel counts it; -1 when unknown.
long LockedKilobytes()
{
    std::ifstream status("/proc/self/status");
    std::string strLine;
    while (std::getline(status, strLine))
        if (strLine.compare(0, 6, "VmLck:") == 0) return std::stol(strLine.substr(6));
    return -1;
}

}  // namespace

// The kernel locks whole pages and does not count how often, so one unlock would free a page that
// another block still needs. The test shows that the lock functions keep such a count themselves.
TEST(SecureBytesTest, SharedPageStaysLockedUntilLastBlockGoes)
{
    const size_t nPage = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    // A page-aligned buffer one page long ensures that both blocks lie on the same page and that
    // no other allocation shares it.
    std::unique_ptr<unsigned char, decltype(&std::free)> pbuffer(
        static_cast<unsigned char*>(std::aligned_alloc(nPage, nPage)), &std::free);
    ASSERT_NE(pbuffer, nullptr);
    unsigned char* p = pbuffer.get();
    const long nBase = LockedKilobytes();
    LockSecureRange(p, 32);
    // An unreadable count or one that did not grow means that the checks below have nothing to
    // measure. The range is released first, so the skipped test leaves its lock count balanced.
    if (nBase < 0 || LockedKilobytes() == nBase) {
        UnlockSecureRange(p, 32);
        GTEST_SKIP() << "memory locking not permitted here";
    }
    LockSecureRange(p + 64, 32);  // a second block on the same page
    const long nLocked = LockedKilobytes();
    UnlockSecureRange(p, 32);
    EXPECT_EQ(LockedKilobytes(), nLocked);  // the second block still needs the page
    UnlockSecureRange(p + 64, 32);
    EXPECT_EQ(LockedKilobytes(), nBase);

    // The containers go through the same counts.
    auto psecret = std::make_unique<CSecureBytes>(32, 0x11);
    EXPECT_GT(LockedKilobytes(), nBase);
    psecret.reset();
    EXPECT_EQ(LockedKilobytes(), nBase);
}
