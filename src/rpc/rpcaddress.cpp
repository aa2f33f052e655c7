// Address validation and multisignature addresses: validateaddress and addmultisigaddress.
#include <stdexcept>
#include <vector>

#include "crypto/base58.h"
#include "crypto/hash.h"
#include "crypto/key.h"
#include "rpc/rpcserver.h"
#include "script/script.h"
#include "script/standard.h"
#include "util/textformat.h"
#include "wallet/wallet.h"

namespace {

/** The wallet-side details of an own destination. */
void AppendOwnDestination(const CWallet& wallet, const CAnyDestination& dest, JSONObject& obj)
{
    // The branch taken decides which fields appear: a key hash gives the public key details, a
    // script hash the redeem script's. A destination that is neither adds nothing, so the caller's
    // object stays as it was.
    if (const CKeyID* pkeyID = std::get_if<CKeyID>(&dest)) {
        // A key the wallet owns has its public key; the result is not looked at, so a miss
        // shows as an empty key.
        CPublicKey vchPubKey;
        wallet.FetchPubKey(*pkeyID, vchPubKey);
        obj.emplace_back("isscript", false);
        obj.emplace_back("pubkey", BytesToHex(vchPubKey.Raw()));
        // A compressed public key is one prefix byte plus the 32-byte x coordinate, 33 bytes in
        // all; an uncompressed one has 65. The empty key left by a failed lookup is reported as
        // false.
        obj.emplace_back("iscompressed", vchPubKey.size() == 33);
    } else if (const CScriptID* pscriptID = std::get_if<CScriptID>(&dest)) {
        CScript redeemScript;
        wallet.FetchRedeemScript(*pscriptID, redeemScript);
        // The starting values matter because the result of FindScriptDestinations is not looked
        // at: whatever it leaves untouched is reported as a nonstandard script with no addresses.
        OutputTemplateType type = OUT_NONSTANDARD;
        std::vector<CAnyDestination> vDest;
        int nRequired = 0;
        FindScriptDestinations(redeemScript, type, vDest, nRequired);
        obj.emplace_back("isscript", true);
        const char* pszType = OutputTypeName(type);
        // A null type name must not reach the JSON string, so it is replaced by a fixed text.
        obj.emplace_back("script", pszType ? pszType : "nonstandard");
        JSONArray arrAddresses;
        for (const CAnyDestination& destKey : vDest)
            arrAddresses.push_back(CAddressCodec(destKey).ToString());
        obj.emplace_back("addresses", std::move(arrAddresses));
        // The count of needed signatures is given for multisig scripts only; for a 2-of-3 script
        // it is 2, beside three entries in "addresses".
        if (type == OUT_MULTISIG) obj.emplace_back("sigsrequired", nRequired);
    }
}

}  // namespace

CJSONValue validateaddress(const JSONArray& params, bool fHelp)
{
    if (fHelp || params.size() != 1)
        throw std::runtime_error(
            "validateaddress <quillaretaddress>\n"
            "Return information about <quillaretaddress>.");

    CAddressCodec address(params[0].GetStr());
    bool fValid = address.IsValidAddress();

    JSONObject obj;
    obj.emplace_back("isvalid", fValid);
    // An invalid address is a normal answer here, not an error: the object then holds "isvalid"
    // false and nothing else, and the address is never turned into a destination.
    if (fValid) {
        CWallet& wallet = *pwalletMain;
        CAnyDestination dest = address.ToDestination();
        obj.emplace_back("address", address.ToString());
        bool fMine = KeyStoreOwnsDestination(wallet, dest);
        obj.emplace_back("ismine", fMine);
        if (fMine) AppendOwnDestination(wallet, dest, obj);
        // The label is looked up whether or not the wallet owns the address, so a labelled address
        // of somebody else also shows its account.
        auto it = wallet.mapAddressBook.find(dest);
        if (it != wallet.mapAddressBook.end()) obj.emplace_back("account", it->second);
    }
    return obj;
}

CJSONValue addmultisigaddress(const JSONArray& params, bool fHelp)
{
    if (fHelp || params.size() < 2 || params.size() > 3)
        throw std::runtime_error(
            "addmultisigaddress <nrequired> <'[\"key\",\"key\"]'> [account]\n"
            "Add a nrequired-to-sign multisignature address to the wallet\"\n"
            "each key is a Quillaret address or hex-encoded public key\n"
            "If [account] is specified, assign address to [account].");

    CWallet& wallet = *pwalletMain;
    int nRequired = params[0].GetInt();
    const JSONArray& keys = params[1].GetArray();
    std::string strAccount;
    if (params.size() > 2) strAccount = AccountNameFromValue(params[2]);

    // This test has to come before the next one, which casts nRequired to size_t: a negative
    // number would turn into a huge count there and give a misleading message.
    if (nRequired < 1)
        throw std::runtime_error("a multisignature address must require at least one key to redeem");
    if (keys.size() < static_cast<size_t>(nRequired))
        throw std::runtime_error(
            FormatString("not enough keys supplied (got %d keys, but need at least %d to redeem)",
                         static_cast<int>(keys.size()), nRequired));
    // The script's key counts are small-number opcodes, which end at 16.
    if (keys.size() > 16) throw std::runtime_error("too many keys supplied (at most 16 keys can redeem)");

    // Sized up front so that vKeys[i] is filled from keys[i]: the vector handed to AssignMultisig
    // keeps the caller's order.
    std::vector<CKey> vKeys(keys.size());
    for (size_t i = 0; i < keys.size(); i++) {
        const std::string& strKey = keys[i].GetStr();
        // Each entry is tried as an address first and as hex second. An address carries only a
        // hash of the key, while the script needs the full key, so an address works only if the
        // wallet can supply its public key.
        CAddressCodec address(strKey);
        CPublicKey vchPubKey;
        if (address.IsValidAddress()) {
            CKeyID keyID;
            if (!address.ToKeyID(keyID))
                throw std::runtime_error(FormatString("%s does not refer to a key", strKey.c_str()));
            if (!wallet.FetchPubKey(keyID, vchPubKey))
                throw std::runtime_error(FormatString("no full public key for address %s", strKey.c_str()));
        } else if (IsHexString(strKey)) {
            vchPubKey = CPublicKey(HexToBytes(strKey));
        } else {
            throw std::runtime_error(" Invalid public key: " + strKey);
        }
        // Both ways of getting a key meet here, so a hex string of the wrong form and an unusable
        // stored key fail with the same message. Nothing has been written to the wallet up to this
        // point.
        if (!vchPubKey.IsValid() || !vKeys[i].SetPubKey(vchPubKey))
            throw std::runtime_error(" Invalid public key: " + strKey);
    }

    CScript redeemScript;
    redeemScript.AssignMultisig(nRequired, vKeys);
    // The address stands for the hash of the whole redeem script, so any change to its bytes gives
    // a different address.
    CScriptID scriptID(Sha256Ripemd160(redeemScript));
    // The script's record is written without replacing one: a second call with the same keys
    // finds it there, which is no failure.
    if (!wallet.AddRedeemScript(redeemScript)) {
        std::string strFile;
        // Stays false for a wallet without a file, so a refused script is then reported as a
        // failed write.
        bool fOnFile = false;
        if (wallet.CopyFileName(strFile)) {
            CWalletDB walletdb(strFile, "r");
            fOnFile = walletdb.HasScriptRecord(scriptID);
        }
        RequireWalletWritten(wallet, fOnFile);
    }
    // The label is set only after the script is known to be stored. Without an account argument it
    // is the empty string.
    RequireWalletWritten(wallet, wallet.SetAddressBookEntry(scriptID, strAccount));
    return CAddressCodec(CAnyDestination(scriptID)).ToString();
}
