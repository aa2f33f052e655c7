/*
 * Checks validateaddress and addmultisigaddress on addresses of the wallet's own keys, of foreign
 * keys and of scripts, and on malformed texts. Replies are compared as complete JSON text, so a
 * missing, extra or reordered member fails just as a wrong value does. The multisig tests name
 * keys by address or as hex, then ask validateaddress, the address book or the wallet file what
 * was really stored.
 */
#include <gtest/gtest.h>

#include "crypto/base58.h"
#include "crypto/key.h"
#include "rpc_wallet_env.h"

namespace {

class RPCAddressTest : public RPCWalletTest
{
protected:
    // The hex form is how a key the wallet does not hold is handed to addmultisigaddress; an
    // address alone would not be enough.
    static std::string HexPubKey(const CKey& key) { return HexOf(key.GetPubKey().Raw()); }

    static std::string Payload(unsigned char nVersion, size_t nSize)
    {
        CBase58Payload payload;
        // The body is filler, but the text gets a correct check. When such an address is refused,
        // the cause is its version or length and not a typing error.
        std::vector<unsigned char> vch(nSize, 0x42);
        payload.SetPayload(nVersion, vch.data(), vch.size());
        return payload.ToString();
    }
};

// Compared whole as the message of error -1, for too few as well as for too many parameters.
const char* const pszMultisigHelp =
    "addmultisigaddress <nrequired> <'[\"key\",\"key\"]'> [account]\n"
    "Add a nrequired-to-sign multisignature address to the wallet\"\n"
    "each key is a Quillaret address or hex-encoded public key\n"
    "If [account] is specified, assign address to [account].";

}  // namespace

TEST_F(RPCAddressTest, ValidateAddressOfOthersAndInvalidTexts)
{
    CKey keyOther;
    // Never added to the wallet, which is why its address is valid below but has "ismine" false.
    keyOther.MakeNewKey(true);
    std::string strOther = AddressOf(keyOther);
    std::string strScript = Payload(5, 20);
    std::string strAltered = strOther;
    // Changes one character to another of the base58 alphabet, so that the address fails its
    // check.
    strAltered[5] = strAltered[5] == 'z' ? 'y' : 'z';
    {
        LOCK(pwallet->cs_wallet);
        // Of the addresses used here just this one gets a label. The script address has none, so
        // its reply must lack the "account" member altogether.
        ASSERT_TRUE(pwallet->SetAddressBookEntry(CAddressCodec(strOther).ToDestination(), "shop"));
    }
    const std::string strHelp =
        "validateaddress <quillaretaddress>\nReturn information about <quillaretaddress>.";
    // A text that is no address is an ordinary answer, an object holding "isvalid" false and
    // nothing more. Errors are kept for a wrong number of parameters and for a value that is not a
    // string.
    RunCases({
        {"validateaddress", "[\"" + Payload(111, 20) + "\"]", "ok {\"isvalid\":false}"},  // test network
        {"validateaddress", "[\"" + Payload(97, 21) + "\"]", "ok {\"isvalid\":false}"},
        {"validateaddress", "[\"" + strAltered + "\"]", "ok {\"isvalid\":false}"},
        {"validateaddress", "[\"\"]", "ok {\"isvalid\":false}"},
        {"validateaddress", "[\"" + strScript + "\"]",
         "ok {\"isvalid\":true,\"address\":\"" + strScript + "\",\"ismine\":false}"},
        {"validateaddress", "[\"" + strOther + "\"]",
         "ok {\"isvalid\":true,\"address\":\"" + strOther + "\",\"ismine\":false,\"account\":\"shop\"}"},
        {"validateaddress", "[]", RPCErrorText(-1, strHelp)},
        {"validateaddress", "[\"a\",\"b\"]", RPCErrorText(-1, strHelp)},
        {"validateaddress", "[5]", RPCErrorText(-1, "value is type int, expected str")},
    });
}

TEST_F(RPCAddressTest, ValidateAddressOfOwnKeys)
{
    CKey keyCompressed = AddOwnKey(true);
    CKey keyFull = AddOwnKey(false);
    std::string strCompressed = AddressOf(keyCompressed);
    std::string strFull = AddressOf(keyFull);
    // Two hex digits a byte: a compressed key has 33 bytes and so 66 digits, a full one 65 bytes
    // and 130 digits. This makes sure the two keys really differ in form before the replies are
    // compared.
    ASSERT_EQ(HexPubKey(keyCompressed).size(), 66u);
    ASSERT_EQ(HexPubKey(keyFull).size(), 130u);
    {
        LOCK(pwallet->cs_wallet);
        // The label is empty on purpose. The reply for this key must still have "account", while
        // the unlabelled compressed key gets none: being in the address book decides, not the text
        // of the label.
        ASSERT_TRUE(pwallet->SetAddressBookEntry(keyFull.GetPubKey().GetKeyID(), ""));
    }
    RunCases({
        {"validateaddress", "[\"" + strCompressed + "\"]",
         "ok {\"isvalid\":true,\"address\":\"" + strCompressed +
             "\",\"ismine\":true,\"isscript\":false,\"pubkey\":\"" + HexPubKey(keyCompressed) +
             "\",\"iscompressed\":true}"},
        {"validateaddress", "[\"" + strFull + "\"]",
         "ok {\"isvalid\":true,\"address\":\"" + strFull +
             "\",\"ismine\":true,\"isscript\":false,\"pubkey\":\"" + HexPubKey(keyFull) +
             "\",\"iscompressed\":false,\"account\":\"\"}"},
    });
}

TEST_F(RPCAddressTest, MultisigAddressRoundTrip)
{
    CKey keyA = AddOwnKey(true);
    CKey keyB = AddOwnKey(false);
    CKey keyC;
    keyC.MakeNewKey(true);  // not the wallet's: given as hex
    // Key A can be named by its address because the wallet holds its public key. B and C come as
    // hex, so one call covers both ways of naming a key.
    std::string strKeys =
        "[\"" + AddressOf(keyA) + "\",\"" + HexPubKey(keyB) + "\",\"" + HexPubKey(keyC) + "\"]";
    CJSONValue address = Call("addmultisigaddress", "[2," + strKeys + ",\"joint\"]");
    ASSERT_EQ(address.Type(), JSON_STR);
    CAddressCodec codec(address.GetStr());
    ASSERT_TRUE(codec.IsValidAddress());
    // The same version that Payload(5, 20) uses for a script address in the other tests.
    EXPECT_EQ(codec.GetVersion(), 5);
    // The same keys give the same address again; the label is set anew.
    EXPECT_EQ(Call("addmultisigaddress", "[2," + strKeys + "]"), address);

    // The hex keys come back as addresses, in the order they were given. "ismine" is true although
    // keyC is not the wallet's, and "account" is empty because the second call named no account
    // and so replaced "joint".
    EXPECT_EQ(Outcome("validateaddress", "[" + WriteJSON(address) + "]"),
              "ok {\"isvalid\":true,\"address\":" + WriteJSON(address) +
                  ",\"ismine\":true,\"isscript\":true,\"script\":\"multisig\",\"addresses\":[\"" +
                  AddressOf(keyA) + "\",\"" + AddressOf(keyB) + "\",\"" + AddressOf(keyC) +
                  "\"],\"sigsrequired\":2,\"account\":\"\"}");
}

TEST_F(RPCAddressTest, MultisigAddressRefusals)
{
    CKey keyA = AddOwnKey(true);
    CKey keyOther;
    keyOther.MakeNewKey(true);
    std::string strA = HexPubKey(keyA);
    std::string strOtherAddress = AddressOf(keyOther);
    std::string strScript = Payload(5, 20);
    std::string strShort = std::string(64, 'a');  // 32 bytes
    // The right length and prefix for a compressed key, but an x coordinate of 32 bytes of 0xff is
    // above the curve's field prime. It passes a check of the form and fails as a point.
    std::string strNotPoint = "02" + std::string(64, 'f');
    std::string strMany = "[";
    // Builds a list of 17 keys, one above the limit of 16. It is the same key each time, so
    // repeats count towards the limit.
    for (int i = 0; i < 17; i++)
        strMany += std::string(i ? "," : "") + "\"" + strA + "\"";
    strMany += "]";
    size_t nRecordsBefore = pwallet->mapAddressBook.size();
    // Several cases also fix the order of the checks. With 0 required, the unusable key "zz" is
    // not reached, and the complaint is about the count. In the case that asks for 3, the same key
    // given twice counts as 2 keys.
    RunCases({
        {"addmultisigaddress", "[1]", RPCErrorText(-1, pszMultisigHelp)},
        {"addmultisigaddress", "[1,[],\"\",4]", RPCErrorText(-1, pszMultisigHelp)},
        {"addmultisigaddress", "[1,[\"" + strA + "\"],\"*\"]", RPCErrorText(-11, "Invalid account name")},
        {"addmultisigaddress", "[0,[\"zz\"]]",
         RPCErrorText(-1, "a multisignature address must require at least one key to redeem")},
        {"addmultisigaddress", "[-1,[]]",
         RPCErrorText(-1, "a multisignature address must require at least one key to redeem")},
        {"addmultisigaddress", "[3,[\"" + strA + "\",\"" + strA + "\"]]",
         RPCErrorText(-1, "not enough keys supplied (got 2 keys, but need at least 3 to redeem)")},
        {"addmultisigaddress", "[1," + strMany + "]",
         RPCErrorText(-1, "too many keys supplied (at most 16 keys can redeem)")},
        {"addmultisigaddress", "[1,[\"" + strOtherAddress + "\"]]",
         RPCErrorText(-1, "no full public key for address " + strOtherAddress)},
        {"addmultisigaddress", "[1,[\"" + strScript + "\"]]",
         RPCErrorText(-1, strScript + " does not refer to a key")},
        {"addmultisigaddress", "[1,[\"" + strShort + "\"]]",
         RPCErrorText(-1, " Invalid public key: " + strShort)},
        {"addmultisigaddress", "[1,[\"" + strNotPoint + "\"]]",
         RPCErrorText(-1, " Invalid public key: " + strNotPoint)},
        {"addmultisigaddress", "[1,[\"not a key\"]]", RPCErrorText(-1, " Invalid public key: not a key")},
        {"addmultisigaddress", "[1,[5]]", RPCErrorText(-1, "value is type int, expected str")},
        {"addmultisigaddress", "[\"1\",[]]", RPCErrorText(-1, "value is type str, expected int")},
        {"addmultisigaddress", "[1,\"" + strA + "\"]", RPCErrorText(-1, "value is type str, expected array")},
    });
    // Nothing was stored by a refused call.
    EXPECT_EQ(pwallet->mapAddressBook.size(), nRecordsBefore);
}

TEST_F(RPCAddressTest, MultisigAddressWhoseWriteIsRefusedIsReported)
{
    CKey keyA = AddOwnKey(true);
    CKey keyB;
    keyB.MakeNewKey(true);
    const std::string strParams = "[1,[\"" + AddressOf(keyA) + "\",\"" + HexPubKey(keyB) + "\"],\"joint\"]";
    pWalletWriteFilter = &RefuseOneType;
    // The call stores both a script and a label. Refusing one type at a time shows that a failure
    // of either is reported with the same error.
    for (const char* pszType : {"cscript", "name"}) {
        pszRefusedType = pszType;
        EXPECT_EQ(Outcome("addmultisigaddress", strParams), RPCErrorText(-4, "Error writing to wallet file"))
            << pszType;
    }
    // With the file taking writes again the same call stores the script it refused before.
    pszRefusedType = nullptr;
    // The filter is still installed but lets everything through now that the type is null.
    const CAnyDestination dest =
        CAddressCodec(Call("addmultisigaddress", strParams).GetStr()).ToDestination();
    ASSERT_TRUE(std::holds_alternative<CScriptID>(dest));
    // Looks in the file through a read-only handle. The wallet's memory could hold the script
    // after a refused write, so it would prove nothing.
    CWalletDB walletdb("wallet.dat", "r");
    EXPECT_TRUE(walletdb.HasScriptRecord(std::get<CScriptID>(dest)));
}
