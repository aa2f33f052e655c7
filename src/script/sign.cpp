#include "script/sign.h"

#include <cassert>
#include <cstring>
#include <set>

#include "crypto/key.h"
#include "script/keystore.h"
#include "script/transaction.h"

namespace {

typedef std::vector<unsigned char> valtype;

// The matcher hands out key and script hashes as 20 bytes in digest order, which is also the
// storage order of the ids.
template <typename ID>
ID IdFromHashBytes(const valtype& vch)
{
    wide_uint160 id;
    assert(vch.size() == id.size());
    std::memcpy(id.begin(), vch.data(), id.size());
    return ID(id);
}

CScript MergeMultisigValues(const CScript& scriptPubKey, const CTransaction& txTo, unsigned int nIn,
                            const std::vector<valtype>& vSolutions, const ScriptStack& vValues1,
                            const ScriptStack& vValues2)
{
    // A set: the same signature present in both scripts counts once. Empty values (the extra
    // value and the placeholders of missing signatures) carry nothing to keep.
    std::set<valtype> setSigs;
    for (const ScriptStack* pValues : {&vValues1, &vValues2})
        for (const valtype& vch : *pValues)
            if (!vch.empty()) setSigs.insert(vch);

    const unsigned int nRequired = vSolutions.front()[0];
    const size_t nKeys = vSolutions.size() - 2;
    std::vector<const valtype*> vpSigOfKey(nKeys, nullptr);
    for (const valtype& vchSig : setSigs) {
        for (size_t i = 0; i < nKeys; i++) {
            if (vpSigOfKey[i] != nullptr) continue;
            if (CheckInputSignature(vchSig, vSolutions[i + 1], scriptPubKey, txTo, nIn, 0)) {
                vpSigOfKey[i] = &vchSig;
                break;
            }
        }
    }

    // The multisig check consumes one value below the signatures and wants the signatures in
    // the order of their keys.
    CScript result;
    result << OP_ZERO;
    unsigned int nSigned = 0;
    for (size_t i = 0; i < nKeys && nSigned < nRequired; i++) {
        if (vpSigOfKey[i] == nullptr) continue;
        result << *vpSigOfKey[i];
        nSigned++;
    }
    for (; nSigned < nRequired; nSigned++)
        result << OP_ZERO;
    return result;
}

}  // namespace

bool SignWithKey(const CKeyID& keyID, const CKeyStore& keystore, const uint256& hash, int nHashType,
                 CScript& scriptSigRet)
{
    if (hash == SIGNATURE_HASH_ONE) return false;
    CKey key;
    if (!keystore.FetchKey(keyID, key)) return false;
    valtype vchSig;
    if (!key.SignHash(hash, vchSig)) return false;
    vchSig.push_back(static_cast<unsigned char>(nHashType));
    scriptSigRet << vchSig;
    return true;
}

bool SignWithKeys(const std::vector<valtype>& vSolutions, const CKeyStore& keystore, const uint256& hash,
                  int nHashType, CScript& scriptSigRet)
{
    const int nRequired = vSolutions.front()[0];
    int nSigned = 0;
    for (size_t i = 1; i + 1 < vSolutions.size() && nSigned < nRequired; i++) {
        const CKeyID keyID = CPublicKey(vSolutions[i]).GetKeyID();
        if (SignWithKey(keyID, keystore, hash, nHashType, scriptSigRet)) nSigned++;
    }
    return nSigned == nRequired;
}

bool SolveForSigning(const CKeyStore& keystore, const CScript& scriptPubKey, const uint256& hash,
                     int nHashType, CScript& scriptSigRet, OutputTemplateType& typeRet)
{
    scriptSigRet.clear();
    std::vector<valtype> vSolutions;
    if (!MatchScriptTemplate(scriptPubKey, typeRet, vSolutions)) return false;

    switch (typeRet) {
        case OUT_NONSTANDARD:
            return false;
        case OUT_PUBKEY:
            return SignWithKey(CPublicKey(vSolutions[0]).GetKeyID(), keystore, hash, nHashType, scriptSigRet);
        case OUT_PUBKEYHASH: {
            const CKeyID keyID = IdFromHashBytes<CKeyID>(vSolutions[0]);
            if (!SignWithKey(keyID, keystore, hash, nHashType, scriptSigRet)) return false;
            CPublicKey vchPubKey;
            if (!keystore.FetchPubKey(keyID, vchPubKey)) return false;
            scriptSigRet << vchPubKey;
            return true;
        }
        case OUT_SCRIPTHASH: {
            CScript scriptRedeem;
            if (!keystore.FetchRedeemScript(IdFromHashBytes<CScriptID>(vSolutions[0]), scriptRedeem))
                return false;
            scriptSigRet = scriptRedeem;
            return true;
        }
        case OUT_MULTISIG:
            scriptSigRet << OP_ZERO;
            return SignWithKeys(vSolutions, keystore, hash, nHashType, scriptSigRet);
    }
    return false;
}

bool SignInputForScript(const CKeyStore& keystore, const CScript& scriptPubKey, CTransaction& txTo,
                        unsigned int nIn, int nHashType)
{
    assert(nIn < txTo.vin.size());
    CTxIn& txin = txTo.vin[nIn];

    const uint256 hash = SignatureHash(scriptPubKey, txTo, nIn, nHashType);
    OutputTemplateType whichType = OUT_NONSTANDARD;
    if (!SolveForSigning(keystore, scriptPubKey, hash, nHashType, txin.scriptSig, whichType)) return false;

    if (whichType == OUT_SCRIPTHASH) {
        // The signatures commit to the redeem script in the output script's place.
        const CScript subscript = txin.scriptSig;
        const uint256 hash2 = SignatureHash(subscript, txTo, nIn, nHashType);
        OutputTemplateType subType = OUT_NONSTANDARD;
        const bool fSolved =
            SolveForSigning(keystore, subscript, hash2, nHashType, txin.scriptSig, subType) &&
            subType != OUT_SCRIPTHASH;
        // Pushed even when unsolved, so that a partial result can still be merged.
        txin.scriptSig << subscript;
        if (!fSolved) return false;
    }

    return VerifyInputScripts(txin.scriptSig, scriptPubKey, txTo, nIn, true, 0);
}

bool SignInputFromTx(const CKeyStore& keystore, const CTransaction& txFrom, CTransaction& txTo,
                     unsigned int nIn, int nHashType)
{
    assert(nIn < txTo.vin.size());
    const CTxIn& txin = txTo.vin[nIn];
    assert(txin.prevout.n < txFrom.vout.size());
    const CTxOut& txout = txFrom.vout[txin.prevout.n];
    return SignInputForScript(keystore, txout.scriptPubKey, txTo, nIn, nHashType);
}

CScript PushAllValues(const ScriptStack& vValues)
{
    CScript result;
    for (const valtype& vch : vValues)
        result << vch;
    return result;
}

CScript MergeSignaturesByType(const CScript& scriptPubKey, const CTransaction& txTo, unsigned int nIn,
                              OutputTemplateType type, const std::vector<valtype>& vSolutions,
                              const ScriptStack& vValues1, const ScriptStack& vValues2)
{
    switch (type) {
        case OUT_NONSTANDARD:
            // Nothing to check the values against: keep the longer.
            return PushAllValues(vValues1.size() < vValues2.size() ? vValues2 : vValues1);
        case OUT_PUBKEY:
        case OUT_PUBKEYHASH:
            if (vValues1.empty() || vValues1[0].empty()) return PushAllValues(vValues2);
            return PushAllValues(vValues1);
        case OUT_SCRIPTHASH: {
            if (vValues1.empty() || vValues1.back().empty()) return PushAllValues(vValues2);
            if (vValues2.empty() || vValues2.back().empty()) return PushAllValues(vValues1);
            // Both end with a redeem script: merge what comes before it as a spend of that script.
            const CScript scriptRedeem(vValues1.back());
            OutputTemplateType type2 = OUT_NONSTANDARD;
            std::vector<valtype> vSolutions2;
            MatchScriptTemplate(scriptRedeem, type2, vSolutions2);
            ScriptStack vInner1(vValues1.begin(), vValues1.end() - 1);
            ScriptStack vInner2(vValues2.begin(), vValues2.end() - 1);
            CScript result =
                MergeSignaturesByType(scriptRedeem, txTo, nIn, type2, vSolutions2, vInner1, vInner2);
            result << scriptRedeem;
            return result;
        }
        case OUT_MULTISIG:
            assert(vSolutions.size() > 1);
            return MergeMultisigValues(scriptPubKey, txTo, nIn, vSolutions, vValues1, vValues2);
    }
    return CScript();
}

CScript MergeInputSignatures(const CScript& scriptPubKey, const CTransaction& txTo, unsigned int nIn,
                             const CScript& scriptSig1, const CScript& scriptSig2)
{
    // A multisig shape whose counts disagree still merges as multisig: the matcher reports false
    // but leaves its type and solutions, and those are what is used.
    OutputTemplateType whichType = OUT_NONSTANDARD;
    std::vector<valtype> vSolutions;
    MatchScriptTemplate(scriptPubKey, whichType, vSolutions);

    // The scripts are only taken apart here, not verified: whatever each run left is used.
    const CTransaction txEmpty;
    ScriptStack vValues1;
    ExecuteScript(vValues1, scriptSig1, txEmpty, 0, 0);
    ScriptStack vValues2;
    ExecuteScript(vValues2, scriptSig2, txEmpty, 0, 0);

    return MergeSignaturesByType(scriptPubKey, txTo, nIn, whichType, vSolutions, vValues1, vValues2);
}
