// Message signing: signmessage and verifymessage, over the signed-message digest that the
// desktop's sign and verify dialog shares.
#include <stdexcept>
#include <vector>

#include "chain/main.h"
#include "crypto/base58.h"
#include "crypto/hash.h"
#include "crypto/key.h"
#include "rpc/rpcmessage.h"
#include "rpc/rpcprotocol.h"
#include "rpc/rpcserver.h"
#include "util/textformat.h"
#include "wallet/wallet.h"

// Signing turns a message into a base64 compact signature made with a wallet key; verifying
// recovers a public key from such a signature and compares its key id with that of the address.
// Both commands take the digest from here and resolve the address through KeyIDFromAddressText, so
// they agree on what was signed and on which addresses qualify. The prefix goes into the stream
// before the message; changing either the order or the prefix would make existing signatures fail
// to verify.
uint256 SignedMessageHash(const std::string& strMessage)
{
    CHashStream ss;
    ss << strSignedMessagePrefix << strMessage;
    return ss.GetHash();
}

namespace {

/** The key id of a key address of the running network; -3 errors otherwise. */
CKeyID KeyIDFromAddressText(const std::string& strAddress)
{
    CAddressCodec address(strAddress);
    if (!address.IsValidAddress()) throw MakeJSONRPCError(-3, "Invalid address");
    CKeyID keyID;
    if (!address.ToKeyID(keyID)) throw MakeJSONRPCError(-3, "Address does not refer to key");
    return keyID;
}

}  // namespace

CJSONValue signmessage(const JSONArray& params, bool fHelp)
{
    if (fHelp || params.size() != 2)
        throw std::runtime_error(
            "signmessage <quillaretaddress> <message>\n"
            "Sign a message with the private key of an address");

    RequireUnlockedWallet();
    const std::string& strAddress = params[0].GetStr();
    const std::string& strMessage = params[1].GetStr();
    CKeyID keyID = KeyIDFromAddressText(strAddress);

    CKey key;
    if (!pwalletMain->FetchKey(keyID, key)) throw MakeJSONRPCError(-4, "Private key not available");

    std::vector<unsigned char> vchSig;
    if (!key.SignCompact(SignedMessageHash(strMessage), vchSig)) throw MakeJSONRPCError(-5, "Sign failed");
    return ToBase64(vchSig.data(), vchSig.size());
}

CJSONValue verifymessage(const JSONArray& params, bool fHelp)
{
    if (fHelp || params.size() != 3)
        throw std::runtime_error(
            "verifymessage <quillaretaddress> <signature> <message>\n"
            "Verify a signed message");

    const std::string& strAddress = params[0].GetStr();
    const std::string& strSign = params[1].GetStr();
    const std::string& strMessage = params[2].GetStr();
    CKeyID keyID = KeyIDFromAddressText(strAddress);

    bool fMalformed = false;
    std::string strSig = FromBase64(strSign, &fMalformed);
    std::vector<unsigned char> vchSig(strSig.begin(), strSig.end());
    if (fMalformed) throw MakeJSONRPCError(-5, "Malformed base64 encoding");

    CKey key;
    // A signature that yields no key is an answer of false, whereas bad base64 or a bad address is
    // an error.
    if (!key.RecoverCompact(SignedMessageHash(strMessage), vchSig)) return false;
    // Recovery can succeed with some other key when the message was altered, so this comparison
    // decides the result.
    return key.GetPubKey().GetKeyID() == keyID;
}
