/*
 * Classifies output scripts by walking them beside a few fixed templates, and builds such scripts
 * from destinations and keys. MatchScriptTemplate is the hub: the standardness test, the
 * destination lookups and the ownership test for scripts call it first and then pick the variable
 * parts by position. They rely on the matcher for the number and sizes of those parts, so a change
 * to what it stores for a shape must be carried through to them. The CScript members at the end
 * write shapes that the matcher reads back.
 */
#include "script/standard.h"

#include <cstring>
#include <variant>

#include "crypto/key.h"
#include "script/keystore.h"

namespace {

typedef std::vector<unsigned char> valtype;

struct CTemplate
{
    OutputTemplateType type;
    CScript script;
};

// Tried in this order. Pay-to-script-hash has no entry: it is recognised by its exact bytes
// before any template is tried.
const std::vector<CTemplate>& Templates()
{
    // Built once, on the first call; the language makes that initialisation thread-safe, and the
    // table is only read afterwards.
    static const std::vector<CTemplate> vTemplates = [] {
        const unsigned char pubkey[] = {OP_PUBKEY, OP_CHECKSIG};
        const unsigned char pubkeyhash[] = {OP_DUP, OP_HASH160, OP_PUBKEYHASH, OP_EQUALVERIFY, OP_CHECKSIG};
        const unsigned char multisig[] = {OP_TEMPLATE_SMALLNUM, OP_TEMPLATE_KEYS, OP_TEMPLATE_SMALLNUM,
                                          OP_CHECKMULTISIG};
        return std::vector<CTemplate>{
            {OUT_PUBKEY, CScript(pubkey, pubkey + sizeof(pubkey))},
            {OUT_PUBKEYHASH, CScript(pubkeyhash, pubkeyhash + sizeof(pubkeyhash))},
            {OUT_MULTISIG, CScript(multisig, multisig + sizeof(multisig))},
        };
    }();
    return vTemplates;
}

// Admits both the 33-byte compressed and the 65-byte uncompressed form. The key bytes are not
// parsed, so a match does not prove a valid key.
bool IsPubKeySize(const valtype& vch)
{
    return vch.size() >= 33 && vch.size() <= 120;
}

// Walks the script and the template side by side. False when they part; true with the
// variable parts in vSolutions when both end together.
bool MatchOneTemplate(const CScript& script, const CScript& tmpl, std::vector<valtype>& vSolutions)
{
    CScript::const_iterator pc1 = script.begin();
    CScript::const_iterator pc2 = tmpl.begin();
    ScriptOpcode opcode1, opcode2;
    valtype vch1, vch2;
    while (true) {
        // Tested before the reads, because a read at the end fails. A script with an operation
        // left over after the template ends is refused by the template read below.
        if (pc1 == script.end() && pc2 == tmpl.end()) return true;
        if (!script.ReadOp(pc1, opcode1, vch1)) return false;
        if (!tmpl.ReadOp(pc2, opcode2, vch2)) return false;

        // One template entry stands for any number of keys, even none. For OP_2 k1 k2 k3 OP_3
        // OP_CHECKMULTISIG the loop takes the three keys and stops at OP_3, which carries no
        // key-sized data. The template then moves on too, so OP_3 is compared with the second
        // OP_TEMPLATE_SMALLNUM below.
        if (opcode2 == OP_TEMPLATE_KEYS) {
            // A failed read leaves OP_INVALIDOPCODE and no data, which ends the keys and then
            // fails the comparison with the template's next operation.
            while (IsPubKeySize(vch1)) {
                vSolutions.push_back(vch1);
                if (!script.ReadOp(pc1, opcode1, vch1)) break;
            }
            if (!tmpl.ReadOp(pc2, opcode2, vch2)) return false;
        }

        if (opcode2 == OP_PUBKEY) {
            // Only the length of the pushed data counts, not the opcode that pushed it.
            if (!IsPubKeySize(vch1)) return false;
            vSolutions.push_back(vch1);
        } else if (opcode2 == OP_PUBKEYHASH) {
            if (vch1.size() != 20) return false;
            vSolutions.push_back(vch1);
        } else if (opcode2 == OP_TEMPLATE_SMALLNUM) {
            // OP_ZERO is let through here as the number 0; the count check in MatchScriptTemplate
            // refuses it afterwards. The values 0 to 16 fit the single byte stored.
            if (opcode1 != OP_ZERO && (opcode1 < OP_1 || opcode1 > OP_16)) return false;
            vSolutions.push_back(valtype(1, static_cast<unsigned char>(CScript::DecodeSmallInt(opcode1))));
        } else if (opcode1 != opcode2 || vch1 != vch2) {
            return false;
        }
    }
}

// Copies id.size() bytes without looking at the length of vch, so vch must hold at least that
// many. The callers pass 20-byte solutions from the matcher.
template <typename ID>
ID IdFromBytes(const valtype& vch)
{
    wide_uint160 id;
    std::memcpy(id.begin(), vch.data(), id.size());
    return ID(id);
}

}  // namespace

const char* OutputTypeName(OutputTemplateType type)
{
    switch (type) {
        case OUT_NONSTANDARD:
            return "nonstandard";
        case OUT_PUBKEY:
            return "pubkey";
        case OUT_PUBKEYHASH:
            return "pubkeyhash";
        case OUT_SCRIPTHASH:
            return "scripthash";
        case OUT_MULTISIG:
            return "multisig";
    }
    // Reached only by a value outside the enumeration. Callers must test for null before using the
    // result as a string.
    return nullptr;
}

bool MatchScriptTemplate(const CScript& scriptPubKey, OutputTemplateType& typeRet,
                         std::vector<std::vector<unsigned char>>& vSolutionsRet)
{
    if (scriptPubKey.IsScriptHashOutput()) {
        typeRet = OUT_SCRIPTHASH;
        // Skips the OP_HASH160 byte and the push length byte, takes bytes 2 to 21 and leaves out
        // the closing OP_EQUAL.
        vSolutionsRet.assign(1, valtype(scriptPubKey.begin() + 2, scriptPubKey.begin() + 22));
        return true;
    }

    for (const CTemplate& tmpl : Templates()) {
        // A template that fails halfway may have stored solutions already, for example the key of
        // a script that has a key but no OP_CHECKSIG after it. They must not mix with those of the
        // next template.
        vSolutionsRet.clear();
        if (!MatchOneTemplate(scriptPubKey, tmpl.script, vSolutionsRet)) continue;
        typeRet = tmpl.type;
        if (tmpl.type == OUT_MULTISIG) {
            // The placeholders guarantee a first and a last one-byte solution.
            unsigned int m = vSolutionsRet.front()[0];
            unsigned int n = vSolutionsRet.back()[0];
            // The size includes m and n themselves: 2-of-3 gives {2}, k1, k2, k3, {3}, so 5 - 2 =
            // 3 agrees with n. The subtraction cannot wrap, as there are at least two solutions.
            if (m < 1 || n < 1 || m > n || vSolutionsRet.size() - 2 != n) return false;
        }
        return true;
    }

    vSolutionsRet.clear();
    typeRet = OUT_NONSTANDARD;
    return false;
}

bool IsStandardScript(const CScript& scriptPubKey)
{
    // Needs no initial value: the matcher sets it on every path.
    OutputTemplateType whichType;
    std::vector<valtype> vSolutions;
    if (!MatchScriptTemplate(scriptPubKey, whichType, vSolutions)) return false;
    if (whichType == OUT_MULTISIG) {
        unsigned int m = vSolutions.front()[0];
        unsigned int n = vSolutions.back()[0];
        // The matcher has already checked m and n against each other; what this adds is the cap of
        // three keys. A 2-of-4 script matches but is not standard.
        if (n < 1 || n > 3 || m < 1 || m > n) return false;
    }
    return whichType != OUT_NONSTANDARD;
}

int ExpectedSigArgCount(OutputTemplateType type, const std::vector<std::vector<unsigned char>>& vSolutions)
{
    switch (type) {
        case OUT_NONSTANDARD:
            return -1;
        case OUT_PUBKEY:
            return 1;
        case OUT_PUBKEYHASH:
            return 2;
        case OUT_SCRIPTHASH:
            return 1;
        case OUT_MULTISIG:
            if (vSolutions.empty() || vSolutions.front().empty()) return -1;
            // The extra one is the additional stack value that OP_CHECKMULTISIG consumes besides
            // the signatures, so 2-of-3 expects 3.
            return vSolutions.front()[0] + 1;
    }
    return -1;
}

bool FindScriptDestination(const CScript& scriptPubKey, CAnyDestination& destRet)
{
    OutputTemplateType whichType;
    std::vector<valtype> vSolutions;
    if (!MatchScriptTemplate(scriptPubKey, whichType, vSolutions)) return false;
    switch (whichType) {
        case OUT_PUBKEY:
            // The script holds the key itself, so it is hashed here. A pubkey and a pubkeyhash
            // script for the same key thus give the same destination.
            destRet = CPublicKey(vSolutions[0]).GetKeyID();
            return true;
        case OUT_PUBKEYHASH:
            destRet = IdFromBytes<CKeyID>(vSolutions[0]);
            return true;
        case OUT_SCRIPTHASH:
            destRet = IdFromBytes<CScriptID>(vSolutions[0]);
            return true;
        default:
            return false;
    }
}

bool FindScriptDestinations(const CScript& scriptPubKey, OutputTemplateType& typeRet,
                            std::vector<CAnyDestination>& vDestRet, int& nRequiredRet)
{
    vDestRet.clear();
    typeRet = OUT_NONSTANDARD;
    std::vector<valtype> vSolutions;
    // On this return nRequiredRet keeps the caller's value.
    if (!MatchScriptTemplate(scriptPubKey, typeRet, vSolutions)) return false;

    if (typeRet == OUT_MULTISIG) {
        nRequiredRet = vSolutions.front()[0];
        // Runs over the keys only, leaving out m at the front and n at the back: with five
        // solutions, i goes from 1 to 3.
        for (size_t i = 1; i + 1 < vSolutions.size(); i++)
            vDestRet.push_back(CPublicKey(vSolutions[i]).GetKeyID());
    } else {
        nRequiredRet = 1;
        CAnyDestination dest;
        if (!FindScriptDestination(scriptPubKey, dest)) return false;
        vDestRet.push_back(dest);
    }
    return true;
}

// A key listed twice is counted twice, which lets KeyStoreOwnsScript compare the result with the
// length of its list.
unsigned int CountKnownKeys(const std::vector<std::vector<unsigned char>>& vPubKeys,
                            const CKeyStore& keystore)
{
    unsigned int nResult = 0;
    for (const valtype& vchPubKey : vPubKeys)
        if (keystore.ContainsKey(CPublicKey(vchPubKey).GetKeyID())) nResult++;
    return nResult;
}

bool KeyStoreOwnsScript(const CKeyStore& keystore, const CScript& scriptPubKey)
{
    OutputTemplateType whichType;
    std::vector<valtype> vSolutions;
    if (!MatchScriptTemplate(scriptPubKey, whichType, vSolutions)) return false;

    switch (whichType) {
        case OUT_NONSTANDARD:
            return false;
        case OUT_PUBKEY:
            return keystore.ContainsKey(CPublicKey(vSolutions[0]).GetKeyID());
        case OUT_PUBKEYHASH:
            return keystore.ContainsKey(IdFromBytes<CKeyID>(vSolutions[0]));
        case OUT_SCRIPTHASH: {
            // The recursion ends: a redeem script that is itself pay-to-script-hash must name
            // the hash of another stored script, and no chain of hashes can loop.
            CScript subscript;
            // Without the redeem script the conditions for spending are unknown. Once found, it is
            // judged like any output script, so a nonstandard one gives false.
            if (!keystore.FetchRedeemScript(IdFromBytes<CScriptID>(vSolutions[0]), subscript)) return false;
            return KeyStoreOwnsScript(keystore, subscript);
        }
        case OUT_MULTISIG: {
            std::vector<valtype> vKeys(vSolutions.begin() + 1, vSolutions.end() - 1);
            // Stricter than spending needs: with two keys of a 2-of-3 script in the store, 2 != 3
            // gives false.
            return CountKnownKeys(vKeys, keystore) == vKeys.size();
        }
    }
    return false;
}

// For a script id only the presence of the redeem script is tested, not its keys, so this can be
// true where KeyStoreOwnsScript is false for the matching output.
bool KeyStoreOwnsDestination(const CKeyStore& keystore, const CAnyDestination& dest)
{
    if (const CKeyID* pKeyID = std::get_if<CKeyID>(&dest)) return keystore.ContainsKey(*pKeyID);
    if (const CScriptID* pScriptID = std::get_if<CScriptID>(&dest))
        return keystore.ContainsRedeemScript(*pScriptID);
    return false;
}

void CScript::AssignDestination(const CAnyDestination& dest)
{
    // Old contents go first, so a destination that holds neither kind of id leaves the script
    // empty.
    clear();
    if (const CKeyID* pKeyID = std::get_if<CKeyID>(&dest))
        *this << OP_DUP << OP_HASH160 << *pKeyID << OP_EQUALVERIFY << OP_CHECKSIG;
    else if (const CScriptID* pScriptID = std::get_if<CScriptID>(&dest))
        *this << OP_HASH160 << *pScriptID << OP_EQUAL;
}

// Keys are written in the order given. Another order gives another script and so another script
// hash. The matcher accepts the result only when 1 <= nRequired <= vKeys.size().
void CScript::AssignMultisig(int nRequired, const std::vector<CKey>& vKeys)
{
    clear();
    *this << EncodeSmallInt(nRequired);
    for (const CKey& key : vKeys)
        *this << key.GetPubKey();
    *this << EncodeSmallInt(static_cast<int>(vKeys.size()));
    *this << OP_CHECKMULTISIG;
}
