// Destinations (key ids, script ids, none) and the base-58 texts that show them and private
// keys to people: plain base-58, base-58 with a 4-byte double SHA-256 check, and the two codecs
// CAddressCodec (addresses) and CSecretCodec (private keys). The network, and so the version
// byte, follows fTestNetwork (util/options.h) at each call.
// Values are plain objects: not thread-safe per object, distinct objects are independent.
#ifndef QUILLARET_BASE58_H
#define QUILLARET_BASE58_H

#include <string>
#include <variant>
#include <vector>

#include "util/allocators.h"
#include "util/serialize.h"
#include "util/uint256.h"

/** RIPEMD-160 of SHA-256 of a serialized public key's bytes, in digest order. */
class CKeyID : public wide_uint160
{
public:
    CKeyID() {}
    explicit CKeyID(const wide_uint160& in) : wide_uint160(in) {}
};

/** RIPEMD-160 of SHA-256 of a redeem script's bytes. */
class CScriptID : public wide_uint160
{
public:
    CScriptID() {}
    explicit CScriptID(const wide_uint160& in) : wide_uint160(in) {}
};

/** "No address": all values are equal. */
class CNoDestination
{
public:
    friend bool operator==(const CNoDestination&, const CNoDestination&) { return true; }
    friend bool operator!=(const CNoDestination&, const CNoDestination&) { return false; }
    friend bool operator<(const CNoDestination&, const CNoDestination&) { return false; }
};

/** A destination; the alternative order matters: it orders the address book (alternative index
 *  first, then the id). A default-constructed one holds CNoDestination. */
typedef std::variant<CNoDestination, CKeyID, CScriptID> CAnyDestination;

/** The base-58 digits of the bytes read as one big-endian number, after one "1" per leading
 *  zero byte. Empty input gives empty text. */
std::string EncodeBase58(const unsigned char* pbegin, const unsigned char* pend);
std::string EncodeBase58(const std::vector<unsigned char>& vch);

/** Decodes base-58 text. Leading and trailing white space is skipped; anything else outside
 *  the alphabet, or white space between digits, gives false with vchRet empty. Each leading
 *  "1" is one zero byte. An empty text gives true and no bytes. The std::string form refuses a
 *  text with an embedded zero character instead of decoding the part before it. */
bool DecodeBase58(const char* psz, std::vector<unsigned char>& vchRet);
bool DecodeBase58(const std::string& str, std::vector<unsigned char>& vchRet);

/** EncodeBase58 of the bytes followed by the first 4 bytes of their DoubleSha256. */
std::string EncodeBase58WithCheck(const unsigned char* pbegin, const unsigned char* pend);
std::string EncodeBase58WithCheck(const std::vector<unsigned char>& vchIn);

/** DecodeBase58 and check: true with the 4 check bytes removed; false with vchRet empty when
 *  the text is not base-58, is shorter than the check or the check differs. */
bool DecodeBase58WithCheck(const char* psz, std::vector<unsigned char>& vchRet);
bool DecodeBase58WithCheck(const std::string& str, std::vector<unsigned char>& vchRet);

/** The most base-58 digits a codec text can have: a private key's version byte, 32 secret
 *  bytes, the compression flag and the 4 check bytes (38 bytes, each digit carrying log2(58)
 *  bits) need 52. A longer text is refused without being decoded. */
static const size_t MAX_BASE58_CODEC_TEXT = 52;

/** A version byte and payload bytes shown as base-58 text with check. The payload may be a
 *  private key: its storage is zero-filled before it is released. */
class CBase58Payload
{
public:
    typedef std::vector<unsigned char, zero_after_free_allocator<unsigned char>> payload_type;

    CBase58Payload() : nVersion(0) {}

    void SetPayload(unsigned char nVersionIn, const unsigned char* pbegin, const unsigned char* pend);
    void SetPayload(unsigned char nVersionIn, const void* pdata, size_t nSize);

    /** True when the text decodes with a valid check to at least the version byte; otherwise
     *  version 0, an empty payload and false. A text of more than MAX_BASE58_CODEC_TEXT digits
     *  is false at once. */
    bool ParseText(const char* psz);
    bool ParseText(const std::string& str);

    std::string ToString() const;

    /** -1, 0 or 1: version byte first, then the payload bytes, a prefix before the longer. */
    int Compare(const CBase58Payload& b) const;

    unsigned char GetVersion() const { return nVersion; }
    const payload_type& GetPayload() const { return vchPayload; }

    friend bool operator==(const CBase58Payload& a, const CBase58Payload& b) { return a.Compare(b) == 0; }
    friend bool operator!=(const CBase58Payload& a, const CBase58Payload& b) { return a.Compare(b) != 0; }
    friend bool operator<(const CBase58Payload& a, const CBase58Payload& b) { return a.Compare(b) < 0; }
    friend bool operator<=(const CBase58Payload& a, const CBase58Payload& b) { return a.Compare(b) <= 0; }
    friend bool operator>(const CBase58Payload& a, const CBase58Payload& b) { return a.Compare(b) > 0; }
    friend bool operator>=(const CBase58Payload& a, const CBase58Payload& b) { return a.Compare(b) >= 0; }

protected:
    unsigned char nVersion;
    payload_type vchPayload;
};

/** An address: version 97 (main) / 111 (test) for a key id, 5 / 196 for a script id, with the
 *  20 id bytes as payload. */
class CAddressCodec : public CBase58Payload
{
public:
    enum {
        PUBKEY_ADDRESS = 97,
        SCRIPT_ADDRESS = 5,
        PUBKEY_ADDRESS_TEST = 111,
        SCRIPT_ADDRESS_TEST = 196,
    };

    CAddressCodec() {}
    /** The running network's version for the destination; no destination gives version 0 and
     *  no payload (an invalid address). */
    explicit CAddressCodec(const CAnyDestination& dest);
    /** ParseText only: the result still needs IsValidAddress. */
    explicit CAddressCodec(const std::string& str);
    explicit CAddressCodec(const char* psz);

    /** One of the four versions, of the running network, with exactly 20 payload bytes. */
    bool IsValidAddress() const;
    /** The key id or script id; CNoDestination unless IsValidAddress. */
    CAnyDestination ToDestination() const;
    /** True with the key id for a valid key-id address; false for a script address or an
     *  invalid one. */
    bool ToKeyID(CKeyID& keyID) const;
};

/** A private key: version 225 (main) / 239 (test), the 32-byte secret, then 0x01 when its
 *  public key is used in compressed form. */
class CSecretCodec : public CBase58Payload
{
public:
    enum {
        PRIVKEY_ADDRESS = 128 + CAddressCodec::PUBKEY_ADDRESS,
        PRIVKEY_ADDRESS_TEST = 128 + CAddressCodec::PUBKEY_ADDRESS_TEST,
    };

    CSecretCodec() {}
    /** REQUIRES: a 32-byte secret (a CKeySecret). */
    CSecretCodec(const CSecureBytes& vchSecret, bool fCompressed);

    /** The running network's version and a payload of 32 bytes, or 33 ending in 0x01. */
    bool IsValidSecret() const;
    /** The first 32 payload bytes (empty when there are fewer) and whether the payload has 33. */
    CSecureBytes ToSecret(bool& fCompressed) const;
};

#endif
