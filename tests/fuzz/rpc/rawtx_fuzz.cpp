// Reads hex text as the raw-transaction commands do (one transaction, or every transaction the
// bytes hold) and shows each in its JSON form. The form must write as JSON text that reads back
// to the same value, name the transaction's own hash, and carry each input, output and script
// as the transaction holds them.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "rpc/json.h"
#include "rpc/rpcjsonforms.h"
#include "rpc/rpcrawtx.h"
#include "script/transaction.h"
#include "util/options.h"
#include "util/textformat.h"

namespace {

void Require(bool fCondition)
{
    if (!fCondition) std::abort();
}

std::string ScriptHex(const CScript& script)
{
    return BytesToHex(script.data(), script.data() + script.size());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    ForceSetArg("-datadir", "/nonexistent/quillaret-fuzz");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 8192 || size == 0) return 0;
    // The first byte picks the network (address versions) and whether every transaction is read.
    fTestNetwork = (data[0] & 1) != 0;
    const bool fAll = (data[0] & 2) != 0;
    std::string strHex(reinterpret_cast<const char*>(data) + 1, size - 1);
    std::vector<CTransaction> vtx;
    if (!ReadTransactionHex(strHex, vtx, fAll)) return 0;
    Require(!vtx.empty() && (fAll || vtx.size() == 1));

    for (const CTransaction& tx : vtx) {
        JSONObject obj;
        TransactionToJSON(tx, uint256(), obj);
        std::string strText = WriteJSON(obj);
        CJSONValue back;
        Require(ReadJSON(strText, back));
        Require(WriteJSON(back) == strText);
        Require(FindJSONValue(obj, "txid").GetStr() == tx.GetHash().ToString());
        const JSONArray& vin = FindJSONValue(obj, "vin").GetArray();
        const JSONArray& vout = FindJSONValue(obj, "vout").GetArray();
        Require(vin.size() == tx.vin.size() && vout.size() == tx.vout.size());
        const bool fCoinbase = tx.IsCoinbaseTx();
        for (size_t i = 0; i < vin.size(); i++) {
            const JSONObject& in = vin[i].GetObj();
            if (fCoinbase) {
                Require(FindJSONValue(in, "coinbase").GetStr() == ScriptHex(tx.vin[i].scriptSig));
            } else {
                Require(FindJSONValue(in, "vout").GetInt64() == tx.vin[i].prevout.n);
                Require(FindJSONValue(FindJSONValue(in, "scriptSig").GetObj(), "hex").GetStr() ==
                        ScriptHex(tx.vin[i].scriptSig));
            }
            Require(FindJSONValue(in, "sequence").GetInt64() == tx.vin[i].nSequence);
        }
        for (size_t i = 0; i < vout.size(); i++) {
            const JSONObject& script = FindJSONValue(vout[i].GetObj(), "scriptPubKey").GetObj();
            Require(FindJSONValue(script, "hex").GetStr() == ScriptHex(tx.vout[i].scriptPubKey));
            Require(FindJSONValue(script, "type").Type() == JSON_STR);
        }
        Require(HexToBytes(TransactionToHex(tx)).size() == SerializedSize(tx));
    }
    return 0;
}
