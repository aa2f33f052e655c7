// signrawtransaction: signs the inputs of a hex transaction whose spent outputs are known (from
// the chain and the pool, or given by the caller), with the main wallet's keys or only with keys
// the caller passes, and merges the signature scripts of several copies of one transaction.
// Nothing is stored or sent; given secrets live in a key store private to the call.
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "chain/main.h"
#include "chain/txdb.h"
#include "crypto/base58.h"
#include "crypto/key.h"
#include "rpc/rpcjsonforms.h"
#include "rpc/rpcprotocol.h"
#include "rpc/rpcrawtx.h"
#include "rpc/rpcserver.h"
#include "script/interpreter.h"
#include "script/keystore.h"
#include "script/script.h"
#include "script/sign.h"
#include "script/transaction.h"
#include "util/textformat.h"
#include "wallet/wallet.h"

namespace {

typedef std::map<COutPoint, CScript> PrevOutputScriptMap;

/** The signature hash type of a name; false for a name not in the table (case matters). */
bool ParseSigHashName(const std::string& strName, int& nHashTypeRet)
{
    static const std::map<std::string, int> mapSigHashValues = {
        {"ALL", HASHTYPE_ALL},       {"ALL|ANYONECANPAY", HASHTYPE_ALL | HASHTYPE_ANYONECANPAY},
        {"NONE", HASHTYPE_NONE},     {"NONE|ANYONECANPAY", HASHTYPE_NONE | HASHTYPE_ANYONECANPAY},
        {"SINGLE", HASHTYPE_SINGLE}, {"SINGLE|ANYONECANPAY", HASHTYPE_SINGLE | HASHTYPE_ANYONECANPAY},
    };
    auto it = mapSigHashValues.find(strName);
    if (it == mapSigHashValues.end()) return false;
    nHashTypeRet = it->second;
    return true;
}

/** The scripts of the spent outputs that the chain and the pool know. */
void CollectKnownPrevOutputs(CTransaction& tx, PrevOutputScriptMap& mapPrevOut)
{
    CTxDB txdb("r");
    std::map<uint256, CTxSpendIndex> mapUnused;
    PrevTxMap mapPrevTx;
    bool fInvalid = false;
    // A partial result is what is wanted: inputs it does not find stay unsigned.
    tx.FetchInputs(txdb, mapUnused, false, false, mapPrevTx, fInvalid);
    for (const CTxIn& txin : tx.vin) {
        auto it = mapPrevTx.find(txin.prevout.hash);
        if (it == mapPrevTx.end()) continue;
        const CTransaction& txPrev = it->second.second;
        if (txin.prevout.n < txPrev.vout.size())
            mapPrevOut[txin.prevout] = txPrev.vout[txin.prevout.n].scriptPubKey;
    }
}

/** Adds the caller's previous outputs; one that contradicts a known script is refused. */
void AddGivenPrevOutputs(const JSONArray& prevTxs, PrevOutputScriptMap& mapPrevOut)
{
    for (const CJSONValue& p : prevTxs) {
        if (p.Type() != JSON_OBJ)
            throw MakeJSONRPCError(-22, "expected object with {\"txid'\",\"vout\",\"scriptPubKey\"}");
        const JSONObject& prevOut = p.GetObj();
        CheckRPCObjectTypes(prevOut, {{"txid", JSON_STR}, {"vout", JSON_INT}, {"scriptPubKey", JSON_STR}});

        const std::string& strTxid = FindJSONValue(prevOut, "txid").GetStr();
        if (!IsHexString(strTxid)) throw MakeJSONRPCError(-22, "txid must be hexadecimal");
        uint256 txid;
        txid.AssignHex(strTxid);
        int nOut = FindJSONValue(prevOut, "vout").GetInt();
        if (nOut < 0) throw MakeJSONRPCError(-22, "vout must be positive");
        const std::string& strScript = FindJSONValue(prevOut, "scriptPubKey").GetStr();
        if (!IsHexString(strScript)) throw MakeJSONRPCError(-22, "scriptPubKey must be hexadecimal");
        std::vector<unsigned char> vchScript = HexToBytes(strScript);
        CScript scriptPubKey(vchScript.data(), vchScript.data() + vchScript.size());

        COutPoint outpoint(txid, static_cast<uint32_t>(nOut));
        auto it = mapPrevOut.find(outpoint);
        if (it == mapPrevOut.end()) {
            mapPrevOut[outpoint] = scriptPubKey;
        } else if (it->second != scriptPubKey) {
            throw MakeJSONRPCError(-22, "Previous output scriptPubKey mismatch:\n" + it->second.ToString() +
                                            "\nvs:\n" + scriptPubKey.ToString());
        }
    }
}

/** Fills the store with the caller's private keys of the running network. */
void AddGivenKeys(const JSONArray& keys, CBasicKeyStore& keystore)
{
    for (const CJSONValue& k : keys) {
        CSecretCodec codec;
        if (!codec.ParseText(k.GetStr()) || !codec.IsValidSecret())
            throw MakeJSONRPCError(-5, "Invalid private key");
        bool fCompressed = false;
        CKeySecret vchSecret = codec.ToSecret(fCompressed);
        CKey key;
        key.SetSecret(vchSecret, fCompressed);
        keystore.AddKey(key);
    }
}

}  // namespace

CJSONValue signrawtransaction(const JSONArray& params, bool fHelp)
{
    if (fHelp || params.size() < 1 || params.size() > 4)
        throw std::runtime_error(
            "signrawtransaction <hex string> [{\"txid\":txid,\"vout\":n,\"scriptPubKey\":hex},...] "
            "[<privatekey1>,...] [sighashtype=\"ALL\"]\n"
            "Sign inputs for raw transaction (serialized, hex-encoded).\n"
            "Second optional argument is an array of previous transaction outputs that\n"
            "this transaction depends on but may not yet be in the blockchain.\n"
            "Third optional argument is an array of base58-encoded private\n"
            "keys that, if given, will be the only keys used to sign the transaction.\n"
            "Fourth option is a string that is one of six values; ALL, NONE, SINGLE or\n"
            "ALL|ANYONECANPAY, NONE|ANYONECANPAY, SINGLE|ANYONECANPAY.\n"
            "Returns json object with keys:\n"
            "  hex : raw transaction with signature(s) (hex-encoded string)\n"
            "  complete : 1 if transaction has a complete set of signature (0 if not)" +
            PassphraseHelpSuffix());

    // Without a keys array the wallet's keys sign, so a locked wallet is refused first.
    if (params.size() < 3) RequireUnlockedWallet();
    CheckRPCParamTypes(params, {JSON_STR, JSON_ARRAY, JSON_ARRAY});

    const std::string& strHex = params[0].GetStr();
    if (HexToBytes(strHex).empty()) throw MakeJSONRPCError(-22, "Missing transaction");
    std::vector<CTransaction> vtxVariants;
    if (!ReadTransactionHex(strHex, vtxVariants, true)) throw MakeJSONRPCError(-22, "TX decode failed");

    // Everything but the signature scripts comes from the first variant.
    CTransaction txMerged(vtxVariants[0]);

    PrevOutputScriptMap mapPrevOut;
    CollectKnownPrevOutputs(txMerged, mapPrevOut);
    if (params.size() > 1) AddGivenPrevOutputs(params[1].GetArray(), mapPrevOut);

    CBasicKeyStore keystoreGiven;
    const bool fGivenKeys = params.size() > 2;
    if (fGivenKeys) AddGivenKeys(params[2].GetArray(), keystoreGiven);
    const CKeyStore& keystore = fGivenKeys ? static_cast<const CKeyStore&>(keystoreGiven) : *pwalletMain;

    int nHashType = HASHTYPE_ALL;
    if (params.size() > 3 && !ParseSigHashName(params[3].GetStr(), nHashType))
        throw MakeJSONRPCError(-8, "Invalid sighash param");

    bool fComplete = true;
    for (unsigned int i = 0; i < txMerged.vin.size(); i++) {
        CTxIn& txin = txMerged.vin[i];
        auto it = mapPrevOut.find(txin.prevout);
        if (it == mapPrevOut.end()) {
            fComplete = false;
            continue;
        }
        const CScript& scriptPrev = it->second;
        txin.scriptSig.clear();
        // Whatever this store cannot sign may still come from the variants below.
        SignInputForScript(keystore, scriptPrev, txMerged, i, nHashType);
        for (const CTransaction& txVariant : vtxVariants)
            if (txVariant.vin.size() > i)
                txin.scriptSig =
                    MergeInputSignatures(scriptPrev, txMerged, i, txin.scriptSig, txVariant.vin[i].scriptSig);
        if (!VerifyInputScripts(txin.scriptSig, scriptPrev, txMerged, i, true, 0)) fComplete = false;
    }

    JSONObject result;
    result.emplace_back("hex", TransactionToHex(txMerged));
    result.emplace_back("complete", fComplete);
    return result;
}
