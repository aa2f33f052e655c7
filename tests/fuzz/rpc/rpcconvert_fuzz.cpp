// The parameter converters with hostile values: the command-line client's conversion of text
// parameters, then the server's amount and account-name conversions and typed reads on whatever
// comes out of it, on the texts read as JSON directly (as a request would carry them), and on a
// raw double (NaN, infinities, denormals). Input: the first byte picks the method, then the
// parameters one per line; the first eight bytes are also read as the raw double.
// Every conversion must either give a value within its contract or throw exactly its documented
// error; an amount that comes out must also survive the trip through JSON text.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "rpc/json.h"
#include "rpc/rpcclient.h"
#include "rpc/rpcprotocol.h"
#include "rpc/rpcserver.h"
#include "script/transaction.h"
#include "util/textformat.h"

namespace {

void Require(bool fCondition)
{
    if (!fCondition) std::abort();
}

// Every method with a conversion row, one without, and one that is no command.
const char* const vMethods[] = {
    "setgenerate",
    "sendtoaddress",
    "settxfee",
    "setmininput",
    "getreceivedbyaddress",
    "getreceivedbyaccount",
    "listreceivedbyaddress",
    "listreceivedbyaccount",
    "getbalance",
    "getblockhash",
    "move",
    "sendfrom",
    "listtransactions",
    "listaccounts",
    "walletpassphrase",
    "getblocktemplate",
    "listsinceblock",
    "sendmany",
    "addmultisigaddress",
    "listunspent",
    "getrawtransaction",
    "createrawtransaction",
    "signrawtransaction",
    "getinfo",
    "nosuchmethod",
};

bool IsErrorObject(const CJSONValue& value, int nCode, const std::string& strMessage)
{
    return value == MakeJSONRPCError(nCode, strMessage);
}

bool IsNumber(const CJSONValue& value)
{
    return value.Type() == JSON_INT || value.Type() == JSON_REAL;
}

void CheckAmount(const CJSONValue& value)
{
    int64_t nAmount = 0;
    try {
        nAmount = AmountFromJSONValue(value);
    } catch (const CJSONValue& objError) {
        Require(IsErrorObject(objError, -3, "Invalid amount"));
        Require(IsNumber(value));
        return;
    } catch (const std::runtime_error&) {
        // The typed read: only a value that is no number.
        Require(!IsNumber(value));
        return;
    }
    Require(IsNumber(value));
    double dValue = value.GetReal();
    Require(dValue > 0.0 && dValue <= 1430000000.0);
    Require(IsAmountInRange(nAmount));
    Require(nAmount == std::llround(dValue * static_cast<double>(COIN_UNITS)));

    // Below 10 million coins a double holds the amount to well within half a unit, so the
    // amount survives being shown and read back as JSON text.
    if (nAmount > 0 && nAmount <= 1000000000000000LL) {
        CJSONValue valueBack;
        Require(ReadJSON(WriteJSON(AmountToJSONValue(nAmount)), valueBack));
        Require(AmountFromJSONValue(valueBack) == nAmount);
    }
}

void CheckAccountName(const CJSONValue& value)
{
    try {
        std::string strAccount = AccountNameFromValue(value);
        Require(value.Type() == JSON_STR && strAccount == value.GetStr() && strAccount != "*");
    } catch (const CJSONValue& objError) {
        Require(IsErrorObject(objError, -11, "Invalid account name"));
        Require(value.Type() == JSON_STR && value.GetStr() == "*");
    } catch (const std::runtime_error&) {
        Require(value.Type() != JSON_STR);
    }
}

void CheckTypedReads(const CJSONValue& value)
{
    try {
        int n = value.GetInt();
        Require(value.Type() == JSON_INT && n == value.GetInt64());
    } catch (const std::runtime_error&) {
        Require(value.Type() != JSON_INT || value.GetInt64() != static_cast<int>(value.GetInt64()));
    }
    try {
        value.GetReal();
        Require(IsNumber(value));
    } catch (const std::runtime_error&) {
        Require(!IsNumber(value));
    }
    // The typed error texts name the types; a writer must cope with any value read.
    WriteJSON(value);
    WriteJSON(value, true);
}

void CheckServerSide(const CJSONValue& value)
{
    CheckAmount(value);
    CheckAccountName(value);
    CheckTypedReads(value);
    JSONArray params{value};
    try {
        CheckRPCParamTypes(params, {JSON_OBJ});
        Require(value.Type() == JSON_OBJ);
        CheckRPCObjectTypes(value.GetObj(), {{"txid", JSON_STR}, {"vout", JSON_INT}});
        Require(FindJSONValue(value.GetObj(), "txid").Type() == JSON_STR &&
                FindJSONValue(value.GetObj(), "vout").Type() == JSON_INT);
    } catch (const CJSONValue& objError) {
        Require(FindJSONValue(objError.GetObj(), "code") == CJSONValue(-3));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize)
{
    if (nSize < 1 || nSize > 8192) return 0;

    if (nSize >= 8) {
        double dRaw;
        std::memcpy(&dRaw, pData, sizeof(dRaw));
        CheckServerSide(CJSONValue(dRaw));
    }

    const std::string strMethod = vMethods[pData[0] % (sizeof(vMethods) / sizeof(vMethods[0]))];
    std::vector<std::string> vParams;
    std::string strText(reinterpret_cast<const char*>(pData + 1), nSize - 1);
    for (size_t nPos = 0; nPos <= strText.size() && vParams.size() < 8;) {
        size_t nEnd = strText.find('\n', nPos);
        if (nEnd == std::string::npos) nEnd = strText.size();
        vParams.push_back(strText.substr(nPos, nEnd - nPos));
        nPos = nEnd + 1;
    }

    JSONArray params;
    bool fConverted = false;
    try {
        params = ConvertRPCParams(strMethod, vParams);
        fConverted = true;
    } catch (const std::runtime_error&) {
        // A text that is no JSON, or JSON of the wrong type for its row.
    }
    if (fConverted) {
        Require(params.size() == vParams.size());
        for (size_t i = 0; i < params.size(); i++) {
            // A text either stays as it was or was read as JSON.
            CJSONValue valueRead;
            Require((params[i].Type() == JSON_STR && params[i].GetStr() == vParams[i]) ||
                    ReadJSON(vParams[i], valueRead));
            CheckServerSide(params[i]);
        }
    }

    for (const std::string& strParam : vParams) {
        CJSONValue value;
        if (ReadJSON(strParam, value)) CheckServerSide(value);
    }
    return 0;
}
