#include "crypto/key.h"

#include <openssl/rand.h>
#include <secp256k1_recovery.h>

#include <cstring>

#include "compat/memory.h"
#include "crypto/hash.h"
#include "util/random.h"

// ---------------------------------------------------------------------------------------------
// The library context
// ---------------------------------------------------------------------------------------------

static secp256k1_context* CreateEcContext()
{
    secp256k1_context* pctx = secp256k1_context_create(SECP256K1_CONTEXT_NONE);
    // Randomizing only blinds the signing arithmetic against side channels; a failed draw
    // leaves a context that still gives correct results, so it is not fatal here.
    unsigned char vchSeed[32];
    if (RAND_bytes(vchSeed, sizeof(vchSeed)) == 1) {
        if (!secp256k1_context_randomize(pctx, vchSeed)) {
            // Cannot fail for a fresh context; the context stays usable unblinded.
        }
    }
    CleanseMemory(vchSeed, sizeof(vchSeed));
    return pctx;
}

// Created once and never destroyed: keys held by other static objects may still be used while
// the process exits. After creation the context is only read, which the library allows from
// any number of threads at once.
static const secp256k1_context* EcContext()
{
    static const secp256k1_context* const pctx = CreateEcContext();
    return pctx;
}

void InitEcContext()
{
    EcContext();
}

// Touches the context during static initialisation, before main() starts any thread.
static const bool fEcContextAtStart = (InitEcContext(), true);

// ---------------------------------------------------------------------------------------------
// Curve constants and the byte forms of points
// ---------------------------------------------------------------------------------------------

namespace {

const unsigned char vchFieldPrime[32] = {
    0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
    0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xfe, 0xff, 0xff, 0xfc, 0x2f,
};
const unsigned char vchGroupOrder[32] = {
    0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xfe,
    0xba, 0xae, 0xdc, 0xe6, 0xaf, 0x48, 0xa0, 0x3b, 0xbf, 0xd2, 0x5e, 0x8c, 0xd0, 0x36, 0x41, 0x41,
};
const unsigned char vchGenerator[65] = {
    0x04, 0x79, 0xbe, 0x66, 0x7e, 0xf9, 0xdc, 0xbb, 0xac, 0x55, 0xa0, 0x62, 0x95, 0xce, 0x87, 0x0b, 0x07,
    0x02, 0x9b, 0xfc, 0xdb, 0x2d, 0xce, 0x28, 0xd9, 0x59, 0xf2, 0x81, 0x5b, 0x16, 0xf8, 0x17, 0x98, 0x48,
    0x3a, 0xda, 0x77, 0x26, 0xa3, 0xc4, 0x65, 0x5d, 0xa4, 0xfb, 0xfc, 0x0e, 0x11, 0x08, 0xa8, 0xfd, 0x17,
    0xb4, 0x48, 0xa6, 0x85, 0x54, 0x19, 0x9c, 0x47, 0xd0, 0x8f, 0xfb, 0x10, 0xd4, 0xb8,
};
// OID contents: 1.2.840.10045.1.1 (prime field) and 1.3.132.0.10 (secp256k1).
const unsigned char vchOidPrimeField[] = {0x2a, 0x86, 0x48, 0xce, 0x3d, 0x01, 0x01};
const unsigned char vchOidSecp256k1[] = {0x2b, 0x81, 0x04, 0x00, 0x0a};

enum { FORM_UNCOMPRESSED, FORM_COMPRESSED, FORM_HYBRID };

// Reads a point in any of the three octet forms. The hybrid form (06/07, X, Y) repeats the
// parity of Y in its first byte; the parity is checked here and the point read as 04, X, Y.
// The single byte 00 (the point at infinity) and every other length are refused.
bool ParsePoint(const unsigned char* p, size_t n, secp256k1_pubkey& pubkey, unsigned char& nForm)
{
    if (n == 33 && (p[0] == 0x02 || p[0] == 0x03)) {
        nForm = FORM_COMPRESSED;
        return secp256k1_ec_pubkey_parse(EcContext(), &pubkey, p, n) == 1;
    }
    if (n == 65 && p[0] == 0x04) {
        nForm = FORM_UNCOMPRESSED;
        return secp256k1_ec_pubkey_parse(EcContext(), &pubkey, p, n) == 1;
    }
    if (n == 65 && (p[0] == 0x06 || p[0] == 0x07)) {
        if ((p[64] & 1) != (p[0] & 1)) return false;
        unsigned char vch[65];
        std::memcpy(vch, p, 65);
        vch[0] = 0x04;
        nForm = FORM_HYBRID;
        return secp256k1_ec_pubkey_parse(EcContext(), &pubkey, vch, sizeof(vch)) == 1;
    }
    return false;
}

std::vector<unsigned char> SerializePoint(const secp256k1_pubkey& pubkey, unsigned char nForm)
{
    std::vector<unsigned char> vch(nForm == FORM_COMPRESSED ? 33 : 65);
    size_t nSize = vch.size();
    secp256k1_ec_pubkey_serialize(
        EcContext(), vch.data(), &nSize, &pubkey,
        nForm == FORM_COMPRESSED ? SECP256K1_EC_COMPRESSED : SECP256K1_EC_UNCOMPRESSED);
    vch.resize(nSize);
    if (nForm == FORM_HYBRID && nSize == 65) vch[0] = 0x06 | (vch[64] & 1);
    return vch;
}

// ---------------------------------------------------------------------------------------------
// Strict DER: definite, minimal lengths; every element exactly as long as it says.
// ---------------------------------------------------------------------------------------------

class CDerReader
{
public:
    CDerReader() : p(nullptr), pend(nullptr) {}
    CDerReader(const unsigned char* pbeginIn, const unsigned char* pendIn) : p(pbeginIn), pend(pendIn) {}

    bool IsEmpty() const { return p == pend; }
    bool NextTagIs(unsigned char nTag) const { return p != pend && *p == nTag; }
    const unsigned char* data() const { return p; }
    size_t size() const { return static_cast<size_t>(pend - p); }

    /** Reads the next element, which must carry nTag, and gives its contents. */
    bool Read(unsigned char nTag, CDerReader& contents)
    {
        if (pend - p < 2 || p[0] != nTag) return false;
        const unsigned char* q = p + 1;
        size_t nLen = *q++;
        if (nLen == 0x81) {
            if (pend - q < 1 || *q < 0x80) return false;
            nLen = *q++;
        } else if (nLen == 0x82) {
            if (pend - q < 2 || q[0] == 0) return false;
            nLen = (static_cast<size_t>(q[0]) << 8) | q[1];
            q += 2;
            if (nLen < 0x100) return false;
        } else if (nLen >= 0x80) {
            return false;  // indefinite, or longer than any key needs
        }
        if (static_cast<size_t>(pend - q) < nLen) return false;
        contents = CDerReader(q, q + nLen);
        p = q + nLen;
        return true;
    }

    /** Reads an element with nTag whose contents must be exactly the given bytes. */
    bool ReadExact(unsigned char nTag, const unsigned char* pvch, size_t nSize)
    {
        CDerReader contents;
        return Read(nTag, contents) && contents.size() == nSize &&
               std::memcmp(contents.data(), pvch, nSize) == 0;
    }

private:
    const unsigned char* p;
    const unsigned char* pend;
};

// An unsigned INTEGER in minimal DER: the 32 magnitude bytes behind one 00 when the top bit
// is set, as both constants here need.
bool ReadUnsignedInteger(CDerReader& reader, const unsigned char (&vchValue)[32])
{
    unsigned char vch[33];
    vch[0] = 0;
    std::memcpy(vch + 1, vchValue, 32);
    return reader.ReadExact(0x02, vch, sizeof(vch));
}

bool ReadSmallInteger(CDerReader& reader, unsigned char nValue)
{
    return reader.ReadExact(0x02, &nValue, 1);
}

// A field element in an OCTET STRING: its length is not fixed (older writers drop leading
// zeros), its value must be nValue.
bool ReadFieldByte(CDerReader& reader, unsigned char nValue)
{
    CDerReader contents;
    if (!reader.Read(0x04, contents)) return false;
    const unsigned char* p = contents.data();
    size_t n = contents.size();
    while (n > 0 && *p == 0) {
        ++p;
        --n;
    }
    return nValue == 0 ? n == 0 : (n == 1 && *p == nValue);
}

// Explicit ECParameters: only secp256k1 is taken.
bool ReadExplicitCurve(CDerReader& reader)
{
    CDerReader params;
    if (!reader.Read(0x30, params)) return false;
    if (!ReadSmallInteger(params, 1)) return false;

    CDerReader field;
    if (!params.Read(0x30, field)) return false;
    if (!field.ReadExact(0x06, vchOidPrimeField, sizeof(vchOidPrimeField))) return false;
    if (!ReadUnsignedInteger(field, vchFieldPrime) || !field.IsEmpty()) return false;

    CDerReader curve;
    if (!params.Read(0x30, curve)) return false;
    if (!ReadFieldByte(curve, 0) || !ReadFieldByte(curve, 7)) return false;
    if (curve.NextTagIs(0x03)) {
        CDerReader seed;
        if (!curve.Read(0x03, seed) || seed.IsEmpty() || seed.data()[0] > 7) return false;
    }
    if (!curve.IsEmpty()) return false;

    CDerReader base;
    if (!params.Read(0x04, base)) return false;
    secp256k1_pubkey point;
    unsigned char nForm;
    if (base.IsEmpty() || !ParsePoint(base.data(), base.size(), point, nForm)) return false;
    if (SerializePoint(point, FORM_UNCOMPRESSED) !=
        std::vector<unsigned char>(vchGenerator, vchGenerator + sizeof(vchGenerator)))
        return false;

    if (!ReadUnsignedInteger(params, vchGroupOrder)) return false;
    if (params.NextTagIs(0x02) && !ReadSmallInteger(params, 1)) return false;
    return params.IsEmpty();
}

void AppendDer(CSecureBytes& vchOut, unsigned char nTag, const unsigned char* p, size_t n)
{
    vchOut.push_back(nTag);
    if (n < 0x80) {
        vchOut.push_back(static_cast<unsigned char>(n));
    } else if (n < 0x100) {
        vchOut.push_back(0x81);
        vchOut.push_back(static_cast<unsigned char>(n));
    } else {
        vchOut.push_back(0x82);
        vchOut.push_back(static_cast<unsigned char>(n >> 8));
        vchOut.push_back(static_cast<unsigned char>(n & 0xff));
    }
    vchOut.insert(vchOut.end(), p, p + n);
}

void AppendDer(CSecureBytes& vchOut, unsigned char nTag, const CSecureBytes& vchContents)
{
    AppendDer(vchOut, nTag, vchContents.data(), vchContents.size());
}

// The rules of a strict DER signature: 30 len 02 lenR R 02 lenS S, with both integers
// non-negative, minimally encoded and no longer than 33 bytes, and nothing after them.
bool IsStrictDerSignature(const std::vector<unsigned char>& vchSig)
{
    const size_t nSize = vchSig.size();
    if (nSize < 8 || nSize > 72) return false;
    if (vchSig[0] != 0x30 || vchSig[1] != nSize - 2) return false;
    if (vchSig[2] != 0x02) return false;
    const size_t nLenR = vchSig[3];
    if (nLenR == 0 || nLenR > 33 || 6 + nLenR >= nSize) return false;
    if (vchSig[4 + nLenR] != 0x02) return false;
    const size_t nLenS = vchSig[5 + nLenR];
    if (nLenS == 0 || nLenS > 33 || 6 + nLenR + nLenS != nSize) return false;
    const unsigned char* pR = &vchSig[4];
    const unsigned char* pS = &vchSig[6 + nLenR];
    if (pR[0] & 0x80) return false;
    if (nLenR > 1 && pR[0] == 0 && !(pR[1] & 0x80)) return false;
    if (pS[0] & 0x80) return false;
    if (nLenS > 1 && pS[0] == 0 && !(pS[1] & 0x80)) return false;
    return true;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// CPublicKey
// ---------------------------------------------------------------------------------------------

CKeyID CPublicKey::GetKeyID() const
{
    return CKeyID(Sha256Ripemd160(vchPubKey));
}

// ---------------------------------------------------------------------------------------------
// CKey
// ---------------------------------------------------------------------------------------------

CKey::CKey() : fHasPubKey(false), nForm(FORM_UNCOMPRESSED), fSet(false), fCompressedPubKey(false)
{
    std::memset(&pubkey, 0, sizeof(pubkey));
}

CKey::CKey(const CKey& b)
    : vchSecret(b.vchSecret),
      pubkey(b.pubkey),
      fHasPubKey(b.fHasPubKey),
      nForm(b.nForm),
      fSet(b.fSet),
      fCompressedPubKey(b.fCompressedPubKey)
{
}

CKey& CKey::operator=(const CKey& b)
{
    if (this != &b) {
        vchSecret = b.vchSecret;
        pubkey = b.pubkey;
        fHasPubKey = b.fHasPubKey;
        nForm = b.nForm;
        fSet = b.fSet;
        fCompressedPubKey = b.fCompressedPubKey;
    }
    return *this;
}

CKey::~CKey() {}

void CKey::ResetKeyObject()
{
    CleanseMemory(vchSecret.data(), vchSecret.size());
    vchSecret.clear();
    std::memset(&pubkey, 0, sizeof(pubkey));
    fHasPubKey = false;
    nForm = FORM_UNCOMPRESSED;
    fSet = false;
}

void CKey::ClearKey()
{
    fCompressedPubKey = false;
    ResetKeyObject();
}

void CKey::MarkCompressed()
{
    nForm = FORM_COMPRESSED;
    fCompressedPubKey = true;
}

void CKey::MakeNewKey(bool fCompressed)
{
    CKeySecret vchNew(32);
    secp256k1_pubkey pubkeyNew;
    try {
        do {
            GetStrongRandBytes(vchNew.data(), vchNew.size());
        } while (!secp256k1_ec_seckey_verify(EcContext(), vchNew.data()));
    } catch (const std::exception&) {
        throw key_error("CKey::MakeNewKey() : EC_KEY_generate_key failed");
    }
    if (!secp256k1_ec_pubkey_create(EcContext(), &pubkeyNew, vchNew.data()))
        throw key_error("CKey::MakeNewKey() : EC_KEY_generate_key failed");
    vchSecret.swap(vchNew);
    pubkey = pubkeyNew;
    fHasPubKey = true;
    fSet = true;
    if (fCompressed) MarkCompressed();
}

void CKey::SetSecret(const CKeySecret& vchSecretIn, bool fCompressed)
{
    ResetKeyObject();
    if (vchSecretIn.size() != 32) throw key_error("CKey::SetSecret() : secret must be 32 bytes");
    // Zero and values not below the group order have no public key.
    if (!secp256k1_ec_seckey_verify(EcContext(), vchSecretIn.data()) ||
        !secp256k1_ec_pubkey_create(EcContext(), &pubkey, vchSecretIn.data())) {
        std::memset(&pubkey, 0, sizeof(pubkey));
        throw key_error("CKey::SetSecret() : EC_KEY_regenerate_key failed");
    }
    vchSecret = vchSecretIn;
    fHasPubKey = true;
    fSet = true;
    if (fCompressed || fCompressedPubKey) MarkCompressed();
}

CKeySecret CKey::GetSecret(bool& fCompressed) const
{
    if (vchSecret.size() != 32) throw key_error("CKey::GetSecret() : EC_KEY_get0_private_key failed");
    fCompressed = fCompressedPubKey;
    return vchSecret;
}

CPrivKey CKey::GetPrivKey() const
{
    if (vchSecret.size() != 32 || !fHasPubKey)
        throw key_error("CKey::GetPrivKey() : i2d_ECPrivateKey failed");
    const std::vector<unsigned char> vchPub = SerializePoint(pubkey, nForm);
    std::vector<unsigned char> vchBase(vchGenerator, vchGenerator + sizeof(vchGenerator));
    if (nForm == FORM_COMPRESSED) {
        vchBase.resize(33);
        vchBase[0] = 0x02 | (vchGenerator[64] & 1);
    } else if (nForm == FORM_HYBRID) {
        vchBase[0] = 0x06 | (vchGenerator[64] & 1);
    }

    // Explicit parameters as the wallet has always written them: a and b as one-byte octet
    // strings, the generator in the key's form, the cofactor present.
    static const unsigned char vchOne[1] = {1};
    static const unsigned char vchZero[1] = {0};
    static const unsigned char vchSeven[1] = {7};
    CSecureBytes vchField, vchCurve, vchParams, vchKey, vchBitString, vchOut;
    AppendDer(vchField, 0x06, vchOidPrimeField, sizeof(vchOidPrimeField));
    unsigned char vchInt[33] = {0};
    std::memcpy(vchInt + 1, vchFieldPrime, 32);
    AppendDer(vchField, 0x02, vchInt, sizeof(vchInt));
    AppendDer(vchCurve, 0x04, vchZero, 1);
    AppendDer(vchCurve, 0x04, vchSeven, 1);
    AppendDer(vchParams, 0x02, vchOne, 1);
    AppendDer(vchParams, 0x30, vchField);
    AppendDer(vchParams, 0x30, vchCurve);
    AppendDer(vchParams, 0x04, vchBase.data(), vchBase.size());
    std::memcpy(vchInt + 1, vchGroupOrder, 32);
    AppendDer(vchParams, 0x02, vchInt, sizeof(vchInt));
    AppendDer(vchParams, 0x02, vchOne, 1);

    AppendDer(vchKey, 0x02, vchOne, 1);
    AppendDer(vchKey, 0x04, vchSecret);
    CSecureBytes vchWrapped;
    AppendDer(vchWrapped, 0x30, vchParams);
    AppendDer(vchKey, 0xa0, vchWrapped);
    vchBitString.push_back(0);  // no unused bits
    vchBitString.insert(vchBitString.end(), vchPub.begin(), vchPub.end());
    CSecureBytes vchPubWrapped;
    AppendDer(vchPubWrapped, 0x03, vchBitString);
    AppendDer(vchKey, 0xa1, vchPubWrapped);
    AppendDer(vchOut, 0x30, vchKey);

    if (vchOut.size() != (nForm == FORM_COMPRESSED ? 214u : 279u))
        throw key_error("CKey::GetPrivKey() : i2d_ECPrivateKey returned unexpected size");
    return vchOut;
}

bool CKey::LoadPrivKey(const CPrivKey& vchPrivKey)
{
    CDerReader input(vchPrivKey.data(), vchPrivKey.data() + vchPrivKey.size());
    CDerReader key;
    if (!input.Read(0x30, key) || !input.IsEmpty()) return false;
    if (!ReadSmallInteger(key, 1)) return false;

    CDerReader scalar;
    if (!key.Read(0x04, scalar) || scalar.size() < 1 || scalar.size() > 32) return false;
    CKeySecret vchNewSecret(32, 0);
    std::memcpy(vchNewSecret.data() + 32 - scalar.size(), scalar.data(), scalar.size());
    if (!secp256k1_ec_seckey_verify(EcContext(), vchNewSecret.data())) return false;

    if (key.NextTagIs(0xa0)) {
        CDerReader params;
        if (!key.Read(0xa0, params)) return false;
        if (params.NextTagIs(0x06)) {
            if (!params.ReadExact(0x06, vchOidSecp256k1, sizeof(vchOidSecp256k1))) return false;
        } else if (!ReadExplicitCurve(params)) {
            return false;
        }
        if (!params.IsEmpty()) return false;
    }

    secp256k1_pubkey pubkeyNew;
    if (!secp256k1_ec_pubkey_create(EcContext(), &pubkeyNew, vchNewSecret.data())) return false;
    unsigned char nNewForm = FORM_UNCOMPRESSED;
    if (key.NextTagIs(0xa1)) {
        CDerReader wrapped, bits;
        if (!key.Read(0xa1, wrapped) || !wrapped.Read(0x03, bits) || !wrapped.IsEmpty()) return false;
        if (bits.size() < 2 || bits.data()[0] != 0) return false;
        secp256k1_pubkey pubkeyStored;
        if (!ParsePoint(bits.data() + 1, bits.size() - 1, pubkeyStored, nNewForm)) return false;
        // A stored public key that the scalar does not make is damaged data, not a key pair.
        if (secp256k1_ec_pubkey_cmp(EcContext(), &pubkeyStored, &pubkeyNew) != 0) return false;
    }
    if (!key.IsEmpty()) return false;

    vchSecret.swap(vchNewSecret);
    pubkey = pubkeyNew;
    fHasPubKey = true;
    nForm = nNewForm;
    fCompressedPubKey = nNewForm == FORM_COMPRESSED;
    fSet = true;
    return true;
}

bool CKey::SetPubKey(const CPublicKey& vchPubKey)
{
    secp256k1_pubkey pubkeyNew;
    unsigned char nNewForm;
    if (vchPubKey.size() == 0 || !ParsePoint(vchPubKey.begin(), vchPubKey.size(), pubkeyNew, nNewForm))
        return false;
    pubkey = pubkeyNew;
    fHasPubKey = true;
    nForm = nNewForm;
    fCompressedPubKey = nNewForm == FORM_COMPRESSED;
    fSet = true;
    return true;
}

CPublicKey CKey::GetPubKey() const
{
    if (!fHasPubKey) throw key_error("CKey::GetPubKey() : i2o_ECPublicKey failed");
    std::vector<unsigned char> vch = SerializePoint(pubkey, nForm);
    if (vch.size() != (nForm == FORM_COMPRESSED ? 33u : 65u))
        throw key_error("CKey::GetPubKey() : i2o_ECPublicKey returned unexpected size");
    return CPublicKey(vch);
}

bool CKey::SignHash(const uint256& hash, std::vector<unsigned char>& vchSig) const
{
    vchSig.clear();
    if (vchSecret.size() != 32) return false;
    secp256k1_ecdsa_signature sig;
    if (!secp256k1_ecdsa_sign(EcContext(), &sig, hash.begin(), vchSecret.data(),
                              secp256k1_nonce_function_rfc6979, nullptr))
        return false;
    unsigned char vchDer[72];
    size_t nSize = sizeof(vchDer);
    if (!secp256k1_ecdsa_signature_serialize_der(EcContext(), vchDer, &nSize, &sig)) return false;
    vchSig.assign(vchDer, vchDer + nSize);
    return true;
}

bool CKey::VerifyHashSig(const uint256& hash, const std::vector<unsigned char>& vchSig) const
{
    if (!fHasPubKey || !IsStrictDerSignature(vchSig)) return false;
    secp256k1_ecdsa_signature sig;
    if (!secp256k1_ecdsa_signature_parse_der(EcContext(), &sig, vchSig.data(), vchSig.size())) return false;
    // The library verifies only low S; a high S is equally valid ECDSA and old signatures use it.
    secp256k1_ecdsa_signature_normalize(EcContext(), &sig, &sig);
    return secp256k1_ecdsa_verify(EcContext(), &sig, hash.begin(), &pubkey) == 1;
}

bool CKey::SignCompact(const uint256& hash, std::vector<unsigned char>& vchSig) const
{
    if (vchSecret.size() != 32 || !fHasPubKey) return false;
    secp256k1_ecdsa_recoverable_signature sig;
    if (!secp256k1_ecdsa_sign_recoverable(EcContext(), &sig, hash.begin(), vchSecret.data(),
                                          secp256k1_nonce_function_rfc6979, nullptr))
        return false;
    std::vector<unsigned char> vchOut(65, 0);
    int nRecId = 0;
    secp256k1_ecdsa_recoverable_signature_serialize_compact(EcContext(), &vchOut[1], &nRecId, &sig);
    // The signature must name this key's public key; it would not when the public key was
    // replaced after the private key was set.
    secp256k1_pubkey pubkeyRecovered;
    if (nRecId < 0 || nRecId > 3 ||
        !secp256k1_ecdsa_recover(EcContext(), &pubkeyRecovered, &sig, hash.begin()) ||
        secp256k1_ec_pubkey_cmp(EcContext(), &pubkeyRecovered, &pubkey) != 0)
        throw key_error("CKey::SignCompact() : unable to construct recoverable key");
    vchOut[0] = static_cast<unsigned char>(27 + nRecId + (fCompressedPubKey ? 4 : 0));
    vchSig.swap(vchOut);
    return true;
}

bool CKey::RecoverCompact(const uint256& hash, const std::vector<unsigned char>& vchSig)
{
    if (vchSig.size() != 65) return false;
    const int nHeader = vchSig[0];
    if (nHeader < 27 || nHeader > 34) return false;
    ResetKeyObject();
    int nRecId = nHeader - 27;
    if (nHeader >= 31) {
        MarkCompressed();
        nRecId = nHeader - 31;
    } else {
        fCompressedPubKey = false;
    }
    secp256k1_ecdsa_recoverable_signature sig;
    if (!secp256k1_ecdsa_recoverable_signature_parse_compact(EcContext(), &sig, &vchSig[1], nRecId))
        return false;
    if (!secp256k1_ecdsa_recover(EcContext(), &pubkey, &sig, hash.begin())) {
        std::memset(&pubkey, 0, sizeof(pubkey));
        return false;
    }
    fHasPubKey = true;
    fSet = true;
    return true;
}

bool CKey::VerifyCompactSig(const uint256& hash, const std::vector<unsigned char>& vchSig) const
{
    if (!fHasPubKey) return false;
    CKey keyRecovered;
    if (!keyRecovered.RecoverCompact(hash, vchSig)) return false;
    return keyRecovered.GetPubKey() == GetPubKey();
}

bool CKey::IsValid() const
{
    if (!fSet) return false;
    bool fCompressed = false;
    CKeySecret vchOwn = GetSecret(fCompressed);
    CKey keyCheck;
    keyCheck.SetSecret(vchOwn, fCompressed);
    return GetPubKey() == keyCheck.GetPubKey();
}
