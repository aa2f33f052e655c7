// Key material and texts from outside: DER private keys (wallet records), public keys and DER
// signatures (scripts), compact signatures (signed messages) and base-58 texts (addresses,
// secrets). None may crash, and what is accepted must come back unchanged.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "crypto/base58.h"
#include "crypto/hash.h"
#include "crypto/key.h"

namespace {

void Require(bool f)
{
    if (!f) std::abort();
}

const CKey& FixedKey()
{
    static const CKey key = [] {
        CKey k;
        k.SetSecret(CKeySecret(32, 0x42), true);
        return k;
    }();
    return key;
}

bool IsSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 4096) return 0;
    const std::vector<unsigned char> vch(data, data + size);

    // DER private key: an accepted key writes the wallet form, which reads back to itself.
    CKey key;
    if (key.LoadPrivKey(CPrivKey(vch.begin(), vch.end()))) {
        bool fCompressed = false;
        const CKeySecret vchSecret = key.GetSecret(fCompressed);
        const CPrivKey vchWritten = key.GetPrivKey();
        Require(vchWritten.size() == (key.GetPubKey().size() == 33 ? 214u : 279u));
        CKey keyBack;
        Require(keyBack.LoadPrivKey(vchWritten));
        bool fCompressedBack = false;
        Require(keyBack.GetSecret(fCompressedBack) == vchSecret && fCompressedBack == fCompressed);
        Require(keyBack.GetPubKey() == key.GetPubKey());
    }

    // Public key: accepted bytes come back as they came.
    CKey keyPub;
    if (keyPub.SetPubKey(CPublicKey(vch))) Require(keyPub.GetPubKey().Raw() == vch);

    // DER signature, against a fixed key and against a public key taken from the input's head.
    const uint256 hash = DoubleSha256(data, data + std::min<size_t>(size, 8));
    FixedKey().VerifyHashSig(hash, vch);
    for (size_t nPub : {33, 65}) {
        if (size < nPub) continue;
        CKey keyHead;
        if (keyHead.SetPubKey(CPublicKey(data, data + nPub)))
            keyHead.VerifyHashSig(hash, std::vector<unsigned char>(vch.begin() + nPub, vch.end()));
    }

    // Compact signature: 32 hash bytes, then the 65-byte signature.
    if (size >= 32 + 65) {
        uint256 hashCompact;
        std::copy(data, data + 32, hashCompact.begin());
        const std::vector<unsigned char> vchSig(data + 32, data + 32 + 65);
        CKey keyRecovered;
        if (keyRecovered.RecoverCompact(hashCompact, vchSig))
            Require(keyRecovered.VerifyCompactSig(hashCompact, vchSig));
    }

    // Base-58 texts: an accepted text is its canonical encoding within white space.
    const std::string str(vch.begin(), vch.end());
    std::vector<unsigned char> vchDecoded;
    if (DecodeBase58(str, vchDecoded)) {
        size_t nBegin = 0, nEnd = str.size();
        while (nBegin < nEnd && IsSpace(str[nBegin]))
            nBegin++;
        while (nEnd > nBegin && IsSpace(str[nEnd - 1]))
            nEnd--;
        Require(EncodeBase58(vchDecoded) == str.substr(nBegin, nEnd - nBegin));
    }
    if (DecodeBase58WithCheck(str, vchDecoded)) {
        std::vector<unsigned char> vchAgain;
        Require(DecodeBase58WithCheck(EncodeBase58WithCheck(vchDecoded), vchAgain) && vchAgain == vchDecoded);
    }
    CAddressCodec addr(str);
    if (addr.IsValidAddress()) Require(CAddressCodec(addr.ToDestination()) == addr);
    CSecretCodec secret;
    if (secret.ParseText(str) && secret.IsValidSecret()) {
        bool fCompressed = false;
        const CKeySecret vchSecret = secret.ToSecret(fCompressed);
        Require(CSecretCodec(vchSecret, fCompressed) == secret);
    }
    return 0;
}
