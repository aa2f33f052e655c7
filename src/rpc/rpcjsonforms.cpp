// Transaction and output-script JSON forms of the raw-transaction commands.
#include "rpc/rpcjsonforms.h"

#include <vector>

#include "chain/chainindex.h"
#include "chain/main.h"
#include "crypto/base58.h"
#include "rpc/rpcserver.h"
#include "script/script.h"
#include "script/standard.h"
#include "script/transaction.h"
#include "util/serialize.h"
#include "util/textformat.h"
#include "util/version.h"

namespace {

std::string ScriptHex(const CScript& script)
{
    return BytesToHex(script.data(), script.data() + script.size());
}

// The caller decides fCoinbase once for the whole transaction. A coinbase input spends no earlier
// output, so its prevout is left out, and its script is shown as hex alone, without a disassembly.
JSONObject InputToJSON(const CTxIn& txin, bool fCoinbase)
{
    JSONObject in;
    if (fCoinbase) {
        in.emplace_back("coinbase", ScriptHex(txin.scriptSig));
    } else {
        in.emplace_back("txid", txin.prevout.hash.ToString());
        in.emplace_back("vout", txin.prevout.n);
        JSONObject sig;
        sig.emplace_back("asm", txin.scriptSig.ToString());
        sig.emplace_back("hex", ScriptHex(txin.scriptSig));
        in.emplace_back("scriptSig", std::move(sig));
    }
    in.emplace_back("sequence", txin.nSequence);
    return in;
}

}  // namespace

void OutputScriptToJSON(const CScript& scriptPubKey, JSONObject& out)
{
    out.emplace_back("asm", scriptPubKey.ToString());
    out.emplace_back("hex", ScriptHex(scriptPubKey));

    OutputTemplateType type = OUT_NONSTANDARD;
    std::vector<CAnyDestination> vDest;
    int nRequired = 0;
    // On failure the constant is written instead of type, so the reply does not depend on what the
    // call left in type, vDest or nRequired. The "asm" and "hex" members are already in out by
    // then and stay there.
    if (!FindScriptDestinations(scriptPubKey, type, vDest, nRequired)) {
        out.emplace_back("type", OutputTypeName(OUT_NONSTANDARD));
        return;
    }
    out.emplace_back("reqSigs", nRequired);
    out.emplace_back("type", OutputTypeName(type));
    JSONArray arrAddresses;
    for (const CAnyDestination& dest : vDest)
        arrAddresses.push_back(CAddressCodec(dest).ToString());
    out.emplace_back("addresses", std::move(arrAddresses));
}

void TransactionToJSON(const CTransaction& tx, uint256 hashBlock, JSONObject& entry)
{
    entry.emplace_back("txid", tx.GetHash().ToString());
    entry.emplace_back("version", tx.nVersion);
    entry.emplace_back("locktime", tx.nLockTime);

    const bool fCoinbase = tx.IsCoinbaseTx();
    JSONArray vin;
    for (const CTxIn& txin : tx.vin)
        vin.push_back(InputToJSON(txin, fCoinbase));
    entry.emplace_back("vin", std::move(vin));

    JSONArray vout;
    for (size_t i = 0; i < tx.vout.size(); i++) {
        const CTxOut& txout = tx.vout[i];
        JSONObject out;
        out.emplace_back("value", AmountToJSONValue(txout.nValue));
        // The output's zero-based position, the number by which a spending input's "vout" names it
        // together with the txid.
        out.emplace_back("n", static_cast<int64_t>(i));
        JSONObject script;
        OutputScriptToJSON(txout.scriptPubKey, script);
        out.emplace_back("scriptPubKey", std::move(script));
        vout.push_back(std::move(out));
    }
    entry.emplace_back("vout", std::move(vout));

    // A null hash means the caller names no block, so the entry ends with "vout". Each return from
    // here on leaves a usable entry with fewer members.
    if (hashBlock.IsNull()) return;
    entry.emplace_back("blockhash", hashBlock.ToString());
    // Using find keeps the lookup from adding an entry for an unknown hash. In that case
    // "blockhash" stands without "confirmations".
    auto mi = mapBlockIndex.find(hashBlock);
    if (mi == mapBlockIndex.end() || mi->second == nullptr) return;
    const CChainIndexEntry* pindex = mi->second;
    if (pindex->IsOnBestChain()) {
        // The block itself counts as one confirmation: with nBestHeight 100, a block at height 100
        // gives 1 and one at height 98 gives 3. Both the height and the best-chain test need
        // cs_main held throughout, or the tip could move between them.
        entry.emplace_back("confirmations", 1 + nBestHeight - pindex->nBlockHeight);
        entry.emplace_back("time", pindex->GetBlockTime());
    } else {
        entry.emplace_back("confirmations", 0);
    }
}

std::string TransactionToHex(const CTransaction& tx)
{
    // The stream's type and version select the encoding that the transaction's serializer writes,
    // so changing either may change the hex that callers receive.
    CDataStream ss(SERTYPE_NETWORK, WIRE_PROTOCOL_VERSION);
    ss << tx;
    std::vector<unsigned char> vch = ss.ToBytes();
    return BytesToHex(vch.data(), vch.data() + vch.size());
}
