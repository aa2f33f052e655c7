// Raw transaction commands: getrawtransaction, createrawtransaction, decoderawtransaction and
// sendrawtransaction, which work on transactions in their serialized hex form outside the
// wallet, and listunspent, which lists the wallet's outputs in the form they take as inputs.
#include <set>
#include <stdexcept>
#include <vector>

#include "chain/main.h"
#include "chain/merkletx.h"
#include "chain/txdb.h"
#include "crypto/base58.h"
#include "net/netrelay.h"
#include "net/protocol.h"
#include "rpc/rpcjsonforms.h"
#include "rpc/rpcprotocol.h"
#include "rpc/rpcrawtx.h"
#include "rpc/rpcserver.h"
#include "script/script.h"
#include "script/transaction.h"
#include "util/serialize.h"
#include "util/textformat.h"
#include "util/version.h"
#include "wallet/wallet.h"

// Decodes, builds, looks up and submits transactions given as hex text, and lists wallet outputs
// that can be spent. Each command first throws its usage text as a std::runtime_error when help is
// asked for or the parameter count is wrong; failures it finds itself are thrown as JSON error
// objects. Hex parameters of decoderawtransaction and sendrawtransaction go through DecodeHexParam
// to ReadTransactionHex, while createrawtransaction builds its transaction from JSON and only
// encodes it. Just sendrawtransaction changes node state: it looks the hash up, submits an unknown
// transaction to the pool, passes it to the wallets and then relays it.
bool ReadTransactionHex(const std::string& strHex, std::vector<CTransaction>& vtxRet, bool fAll)
{
    std::vector<unsigned char> vchData = HexToBytes(strHex);
    CDataStream ss(vchData, SERTYPE_NETWORK, WIRE_PROTOCOL_VERSION);
    try {
        do {
            CTransaction tx;
            ss >> tx;
            // Each transaction is stored as soon as it is read, so with fAll a failure in the
            // third leaves the first two in vtxRet although the result is false.
            vtxRet.push_back(tx);
        } while (fAll && !ss.empty());
    } catch (const std::exception&) {
        return false;
    }
    return true;
}

namespace {

// Turns the stream failure into error -22. Only one transaction is read, so bytes after it do not
// cause an error.
CTransaction DecodeHexParam(const CJSONValue& value)
{
    std::vector<CTransaction> vtx;
    if (!ReadTransactionHex(value.GetStr(), vtx, false)) throw MakeJSONRPCError(-22, "TX decode failed");
    // Success means at least one transaction was appended, so index 0 exists.
    return vtx[0];
}

}  // namespace

CJSONValue getrawtransaction(const JSONArray& params, bool fHelp)
{
    if (fHelp || params.size() < 1 || params.size() > 2)
        throw std::runtime_error(
            "getrawtransaction <txid> [verbose=0]\n"
            "If verbose=0, returns a string that is\n"
            "serialized, hex-encoded data for <txid>.\n"
            "If verbose is non-zero, returns an Object\n"
            "with information about <txid>.");

    uint256 hash;
    hash.AssignHex(params[0].GetStr());
    // Any number but 0 asks for the object, negative ones included.
    bool fVerbose = params.size() > 1 && params[1].GetInt() != 0;

    CTransaction tx;
    uint256 hashBlock;  // stays zero for a pooled transaction
    if (!LookupTransaction(hash, tx, hashBlock))
        throw MakeJSONRPCError(-5, "No information available about transaction");

    // Encoded before the branch because both reply forms carry it: alone as a string, or as the
    // "hex" member ahead of the decoded fields.
    std::string strHex = TransactionToHex(tx);
    if (!fVerbose) return strHex;
    JSONObject result;
    result.emplace_back("hex", strHex);
    TransactionToJSON(tx, hashBlock, result);
    return result;
}

CJSONValue createrawtransaction(const JSONArray& params, bool fHelp)
{
    if (fHelp || params.size() != 2)
        throw std::runtime_error(
            "createrawtransaction [{\"txid\":txid,\"vout\":n},...] {address:amount,...}\n"
            "Create a transaction spending given inputs\n"
            "(array of objects containing transaction id and output number),\n"
            "sending to given address(es).\n"
            "Returns hex-encoded raw transaction.\n"
            "Note that the transaction's inputs are not signed, and\n"
            "it is not stored in the wallet or transmitted to the network.");

    CheckRPCParamTypes(params, {JSON_ARRAY, JSON_OBJ});
    // These are references into params, taken only after both types have been checked.
    const JSONArray& inputs = params[0].GetArray();
    const JSONObject& sendTo = params[1].GetObj();

    CTransaction rawTx;
    for (const CJSONValue& input : inputs) {
        const JSONObject& o = input.GetObj();
        const CJSONValue& txidValue = FindJSONValue(o, "txid");
        // The type test also covers a txid that is present but not a string, which gets the same
        // error as a missing one.
        if (txidValue.Type() != JSON_STR) throw MakeJSONRPCError(-8, "Invalid parameter, missing txid key");
        const std::string& strTxid = txidValue.GetStr();
        if (!IsHexString(strTxid)) throw MakeJSONRPCError(-8, "Invalid parameter, expected hex txid");
        const CJSONValue& voutValue = FindJSONValue(o, "vout");
        if (voutValue.Type() != JSON_INT) throw MakeJSONRPCError(-8, "Invalid parameter, missing vout key");
        // An index beyond 32 bits is refused by the getter rather than cut to another output.
        int nOutput = voutValue.GetInt();
        // Output 0 is valid. Without this test the cast below would turn -1 into index 4294967295.
        if (nOutput < 0) throw MakeJSONRPCError(-8, "Invalid parameter, vout must be positive");
        uint256 txid;
        txid.AssignHex(strTxid);
        rawTx.vin.push_back(CTxIn(COutPoint(txid, static_cast<uint32_t>(nOutput))));
    }

    // A JSON object is held here as a list of members, so one address can appear twice. The set
    // makes the second appearance an error instead of a second output.
    std::set<CAddressCodec> setAddress;
    for (const JSONMember& member : sendTo) {
        CAddressCodec address(member.first);
        if (!address.IsValidAddress())
            throw MakeJSONRPCError(-5, "Invalid Quillaret address:" + member.first);
        if (!setAddress.insert(address).second)
            throw MakeJSONRPCError(-8, "Invalid parameter, duplicated address: " + member.first);
        CScript scriptPubKey;
        scriptPubKey.AssignDestination(address.ToDestination());
        int64_t nAmount = AmountFromJSONValue(member.second);
        // Outputs keep the order of the object's members, so the first address becomes output 0.
        rawTx.vout.push_back(CTxOut(nAmount, scriptPubKey));
    }
    return TransactionToHex(rawTx);
}

CJSONValue decoderawtransaction(const JSONArray& params, bool fHelp)
{
    if (fHelp || params.size() != 1)
        throw std::runtime_error(
            "decoderawtransaction <hex string>\n"
            "Return a JSON object representing the serialized, hex-encoded transaction.");

    CheckRPCParamTypes(params, {JSON_STR});
    CTransaction tx = DecodeHexParam(params[0]);
    JSONObject result;
    // The zero block hash is passed because the hex text names no block and none is looked up,
    // even if the transaction is already in one.
    TransactionToJSON(tx, uint256(), result);
    return result;
}

CJSONValue sendrawtransaction(const JSONArray& params, bool fHelp)
{
    if (fHelp || params.size() != 1)
        throw std::runtime_error(
            "sendrawtransaction <hex string>\n"
            "Submits raw transaction (serialized, hex-encoded) to local node and network.");

    CheckRPCParamTypes(params, {JSON_STR});
    CTransaction tx = DecodeHexParam(params[0]);
    uint256 hashTx = tx.GetHash();

    // Filled by the lookup but not used further; what is relayed is the transaction decoded from
    // the parameter.
    CTransaction txExisting;
    uint256 hashBlock;
    if (LookupTransaction(hashTx, txExisting, hashBlock)) {
        // A non-zero block hash means the transaction is already in a block, so announcing it
        // again is refused with -5. A zero hash means it is still in the pool.
        if (!hashBlock.IsNull())
            throw MakeJSONRPCError(-5, "transaction already in block " + hashBlock.ToString());
        // Already pooled: only announced again.
    } else {
        CTxDB txdb("r");
        // Acceptance comes before the wallets and peers are told: a rejected transaction throws
        // here and reaches neither.
        if (!tx.SubmitToMemoryPool(txdb, true)) throw MakeJSONRPCError(-22, "TX rejected");
        PassTransactionToWallets(tx, nullptr, true);
    }
    // Reached both by a newly accepted transaction and by one that was already pooled, so
    // repeating the call announces it again.
    RelayToPeers(CInv(INV_TX, hashTx), tx);
    return hashTx.ToString();
}

CJSONValue listunspent(const JSONArray& params, bool fHelp)
{
    if (fHelp || params.size() > 2)
        throw std::runtime_error(
            "listunspent [minconf=1] [maxconf=999999]\n"
            "Returns array of unspent transaction outputs\n"
            "with between minconf and maxconf (inclusive) confirmations.\n"
            "Results are an array of Objects, each of which has:\n"
            "{txid, vout, scriptPubKey, amount, confirmations}");

    CheckRPCParamTypes(params, {JSON_INT, JSON_INT});
    // Both parameters are optional, so the sizes are tested before the values are read.
    int nMinDepth = params.size() > 0 ? params[0].GetInt() : 1;
    int nMaxDepth = params.size() > 1 ? params[1].GetInt() : 999999;

    std::vector<CAvailableOutput> vOutputs;
    pwalletMain->ListSpendableOutputs(vOutputs, false);
    JSONArray results;
    for (const CAvailableOutput& out : vOutputs) {
        // Both bounds are inclusive: with 1 and 6, depths 1 and 6 are listed while 0 and 7 are
        // skipped. A minimum above the maximum gives an empty array.
        if (out.nConfirmDepth < nMinDepth || out.nConfirmDepth > nMaxDepth) continue;
        // The list entry holds only a pointer to the wallet transaction and an index; script and
        // amount are read from that transaction's output.
        const CTxOut& txout = out.pWalletTx->vout[out.nOutputIndex];
        JSONObject entry;
        // "txid" and "vout" are the names createrawtransaction looks up in its inputs, and it does
        // not look at the other members.
        entry.emplace_back("txid", out.pWalletTx->GetHash().ToString());
        entry.emplace_back("vout", out.nOutputIndex);
        entry.emplace_back("scriptPubKey", BytesToHex(txout.scriptPubKey.data(),
                                                      txout.scriptPubKey.data() + txout.scriptPubKey.size()));
        entry.emplace_back("amount", AmountToJSONValue(txout.nValue));
        entry.emplace_back("confirmations", out.nConfirmDepth);
        results.push_back(std::move(entry));
    }
    return results;
}
