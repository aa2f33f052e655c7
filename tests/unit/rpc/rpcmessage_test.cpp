/*
 * Checks the signmessage and verifymessage RPCs against a test wallet, from request text to result
 * or error text. Signatures made by one call are decoded, checked against a digest computed
 * independently here, and fed to the other call. A table of requests then pins the error codes,
 * and the last test takes the wallet from unencrypted through locked to unlocked. Outcomes are
 * compared as text: "ok " followed by the JSON result, or the error.
 */
#include <gtest/gtest.h>

#include "chain/main.h"
#include "crypto/base58.h"
#include "crypto/hash.h"
#include "crypto/key.h"
#include "rpc_wallet_env.h"
#include "util/textformat.h"

namespace {

class RPCMessageTest : public RPCWalletTest
{
protected:
    static std::string Verify(const std::string& strAddress, const std::string& strSig,
                              const std::string& strMessage)
    {
        return Outcome("verifymessage",
                       "[" + Quote(strAddress) + "," + Quote(strSig) + "," + Quote(strMessage) + "]");
    }

    /** The digest built by hand: 0x1a, the prefix, the message's one-byte length, its bytes. */
    static uint256 DigestByHand(const std::string& strMessage)
    {
        // 0x1a is 26, the length of the prefix with its newline. The bytes are put together here
        // without the production hashing, so a change to the signed format shows up as a mismatch.
        std::string str = std::string(1, '\x1a') + "Quillaret Signed Message:\n";
        // One byte holds the length only for short messages; the longest one used here has 11
        // bytes.
        str += static_cast<char>(strMessage.size());
        str += strMessage;
        return DoubleSha256(str.begin(), str.end());
    }
};

const char* const pszSignHelp =
    "signmessage <quillaretaddress> <message>\nSign a message with the private key of an address";
const char* const pszVerifyHelp =
    "verifymessage <quillaretaddress> <signature> <message>\nVerify a signed message";

}  // namespace

TEST_F(RPCMessageTest, SignaturesVerifyByteForByte)
{
    ASSERT_EQ(strSignedMessagePrefix.size(), 26u);
    for (bool fCompressed : {false, true}) {
        CKey key = AddOwnKey(fCompressed);
        std::string strAddress = AddressOf(key);
        // The empty message is hashed as the prefix and a zero length byte. The last one shows
        // that newlines and trailing blanks are signed as they stand.
        for (const std::string strMessage : {"", "hello", "two\nlines \n"}) {
            CJSONValue sig = Call("signmessage", "[" + Quote(strAddress) + "," + Quote(strMessage) + "]");
            ASSERT_EQ(sig.Type(), JSON_STR);
            bool fMalformed = true;
            std::vector<unsigned char> vchSig = FromBase64(sig.GetStr().c_str(), &fMalformed);
            ASSERT_FALSE(fMalformed);
            ASSERT_EQ(vchSig.size(), 65u);
            // The 65 bytes are a header and two 32-byte numbers. The header is 27 plus a recovery
            // number from 0 to 3, plus 4 for a compressed key: 27 to 30 uncompressed, 31 to 34
            // compressed.
            EXPECT_EQ(vchSig[0] >= 31, fCompressed) << int(vchSig[0]);
            // The signature is over the digest of the external format.
            CKey keyRecovered;
            ASSERT_TRUE(keyRecovered.RecoverCompact(DigestByHand(strMessage), vchSig));
            EXPECT_EQ(keyRecovered.GetPubKey(), key.GetPubKey());

            EXPECT_EQ(Verify(strAddress, sig.GetStr(), strMessage), "ok true");
            // One added blank changes the digest, so the signature no longer leads back to this
            // address. That is a false result, not an error.
            EXPECT_EQ(Verify(strAddress, sig.GetStr(), strMessage + " "), "ok false");
        }
        // The same secret under the other compression is another address: no match.
        bool fCompressedOut = false;
        CKeySecret vchSecret = key.GetSecret(fCompressedOut);
        CKey keyOther;
        // An address hashes the serialized public key, 33 bytes when compressed and 65 when not,
        // so one secret has two addresses.
        keyOther.SetSecret(vchSecret, !fCompressed);
        std::string strSig = Call("signmessage", "[" + Quote(strAddress) + ",\"m\"]").GetStr();
        EXPECT_EQ(Verify(AddressOf(keyOther), strSig, "m"), "ok false");
    }
}

TEST_F(RPCMessageTest, ErrorsAndFalseResults)
{
    CKey keyOwn = AddOwnKey(true);
    CKey keyOther;
    // Not added to the wallet: the address is well formed, but signmessage finds no private key
    // for it and answers -4.
    keyOther.MakeNewKey(true);
    std::string strOwn = AddressOf(keyOwn);
    std::string strOther = AddressOf(keyOther);
    CBase58Payload script;
    std::vector<unsigned char> vch20(20, 7);
    // The two payloads differ only in their version number. 5 is accepted as an address but refers
    // to no key, while 111 is refused as an address altogether, so the same code -3 comes with
    // different messages.
    script.SetPayload(5, vch20.data(), vch20.size());
    CBase58Payload testnet;
    testnet.SetPayload(111, vch20.data(), vch20.size());
    std::string strSig = Call("signmessage", "[" + Quote(strOwn) + ",\"m\"]").GetStr();
    RunCases({
        {"signmessage", "[" + Quote(strOwn) + "]", RPCErrorText(-1, pszSignHelp)},
        {"signmessage", "[\"a\",\"b\",\"c\"]", RPCErrorText(-1, pszSignHelp)},
        {"verifymessage", "[\"a\",\"b\"]", RPCErrorText(-1, pszVerifyHelp)},
        {"signmessage", "[\"nonsense\",\"m\"]", RPCErrorText(-3, "Invalid address")},
        {"signmessage", "[" + Quote(testnet.ToString()) + ",\"m\"]", RPCErrorText(-3, "Invalid address")},
        {"signmessage", "[" + Quote(script.ToString()) + ",\"m\"]",
         RPCErrorText(-3, "Address does not refer to key")},
        {"signmessage", "[" + Quote(strOther) + ",\"m\"]", RPCErrorText(-4, "Private key not available")},
        {"signmessage", "[" + Quote(strOwn) + ",5]", RPCErrorText(-1, "value is type int, expected str")},
        {"verifymessage", "[\"nonsense\",\"AAAA\",\"m\"]", RPCErrorText(-3, "Invalid address")},
        {"verifymessage", "[" + Quote(script.ToString()) + ",\"AAAA\",\"m\"]",
         RPCErrorText(-3, "Address does not refer to key")},
        {"verifymessage", "[" + Quote(strOwn) + ",\"not base64!\",\"m\"]",
         RPCErrorText(-5, "Malformed base64 encoding")},
        {"verifymessage", "[" + Quote(strOwn) + ",\"AAAA\",\"m\"]", "ok false"},  // 3 bytes
        {"verifymessage", "[" + Quote(strOwn) + "," + Quote(strSig) + ",\"m\"]", "ok true"},
        // A key the wallet does not know verifies too: only the address matters.
        {"verifymessage", "[" + Quote(strOther) + "," + Quote(strSig) + ",\"m\"]", "ok false"},
    });
}

TEST_F(RPCMessageTest, SigningNeedsAnUnlockedWallet)
{
    CKey key = AddOwnKey(true);
    std::string strAddress = AddressOf(key);
    // Signed before EncryptWallet, which leaves the wallet locked; verifying this signature must
    // still work in that state.
    std::string strSig = Call("signmessage", "[" + Quote(strAddress) + ",\"m\"]").GetStr();
    CSecureString strPass("pass phrase");
    ASSERT_TRUE(pwallet->EncryptWallet(strPass));
    ASSERT_TRUE(pwallet->NeedsUnlock());
    const std::string strLocked =
        RPCErrorText(-13, "Error: Please enter the wallet passphrase with walletpassphrase first.");
    RunCases({
        {"signmessage", "[" + Quote(strAddress) + ",\"m\"]", strLocked},
        {"signmessage", "[\"nonsense\",5]", strLocked},  // before the parameters are looked at
        {"verifymessage", "[" + Quote(strAddress) + "," + Quote(strSig) + ",\"m\"]", "ok true"},
    });
    ASSERT_TRUE(pwallet->UnlockWithPassphrase(strPass));
    CJSONValue sig = Call("signmessage", "[" + Quote(strAddress) + ",\"m\"]");
    // Verified and not compared with strSig, so the test does not depend on two signatures of one
    // message having the same bytes.
    EXPECT_EQ(Verify(strAddress, sig.GetStr(), "m"), "ok true");
}
