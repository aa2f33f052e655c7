// Command tests through the table's dispatcher on a real main wallet: a file-backed "wallet.dat"
// on a scratch data directory, installed as pwalletMain for the test. Results are compared as
// their compact JSON text, or through their shape (member names, order and JSON types).
#ifndef QUILLARET_TEST_RPC_WALLET_ENV_H
#define QUILLARET_TEST_RPC_WALLET_ENV_H

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "../wallet/wallet_test_env.h"
#include "crypto/base58.h"
#include "crypto/key.h"
#include "rpc/json.h"
#include "rpc/rpcprotocol.h"
#include "rpc/rpcserver.h"
#include "rpc_outcome.h"
#include "wallet/wallet.h"

/** The types of a value: an object as "{name:type,...}" in member order, an array as
 *  "[shape,...]", anything else as its type name. */
inline std::string JSONShape(const CJSONValue& value)
{
    std::string str;
    if (value.Type() == JSON_OBJ) {
        str = "{";
        for (const JSONMember& member : value.GetObj())
            str += (str.size() > 1 ? "," : "") + member.first + ":" + JSONShape(member.second);
        return str + "}";
    }
    if (value.Type() == JSON_ARRAY) {
        str = "[";
        for (const CJSONValue& element : value.GetArray())
            str += (str.size() > 1 ? "," : "") + JSONShape(element);
        return str + "]";
    }
    return JSONTypeName(value.Type());
}

/** Calls through the command table's dispatcher, for fixtures of any base. */
struct RPCCalls
{
    static std::string AddressOf(const CKey& key)
    {
        return CAddressCodec(CAnyDestination(key.GetPubKey().GetKeyID())).ToString();
    }

    /** A string as JSON text, for parameter lists. */
    static std::string Quote(const std::string& str) { return WriteJSON(CJSONValue(str)); }

    static JSONArray Params(const std::string& strParams) { return RPCParams(strParams); }

    static CJSONValue Call(const std::string& strMethod, const std::string& strParams = "[]")
    {
        return rpcCommandTable.Dispatch(strMethod, Params(strParams));
    }

    static std::string Outcome(const std::string& strMethod, const std::string& strParams = "[]")
    {
        return RPCDispatchOutcome(strMethod, strParams);
    }

    static void RunCases(const std::vector<CRPCCase>& vCases) { RunRPCCases(vCases); }
};

/** The record type RefuseOneType makes the wallet file refuse; null refuses nothing. */
inline const char* pszRefusedType = nullptr;

/** A write filter (pWalletWriteFilter) refusing the writes of pszRefusedType. */
inline bool RefuseOneType(const std::string& strType)
{
    return pszRefusedType == nullptr || strType != pszRefusedType;
}

class RPCWalletTest : public WalletTestEnv, protected RPCCalls
{
protected:
    std::unique_ptr<CWallet> pwallet;

    void SetUp() override
    {
        WalletTestEnv::SetUp();
        pwallet = OpenWallet();
        pwalletMain = pwallet.get();
    }

    void TearDown() override
    {
        pszRefusedType = nullptr;
        pwalletMain = nullptr;
        pwallet.reset();
        WalletTestEnv::TearDown();
    }

    /** A fresh key added to the wallet. */
    CKey AddOwnKey(bool fCompressed)
    {
        CKey key;
        key.MakeNewKey(fCompressed);
        LOCK(pwallet->cs_wallet);
        EXPECT_TRUE(pwallet->AddKey(key));
        return key;
    }
};

#endif
