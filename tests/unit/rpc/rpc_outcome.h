// What a JSON-RPC call gives, as one comparable text.
#ifndef QUILLARET_TEST_RPC_OUTCOME_H
#define QUILLARET_TEST_RPC_OUTCOME_H

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "rpc/json.h"
#include "rpc/rpcprotocol.h"
#include "rpc/rpcserver.h"

/** "ok " and the result's compact JSON, the thrown error object's compact JSON, or "std " and
 *  the text of a standard exception that escaped. */
template <typename F>
std::string RPCOutcome(F fn)
{
    try {
        return "ok " + WriteJSON(fn());
    } catch (const CJSONValue& objError) {
        return WriteJSON(objError);
    } catch (const std::exception& e) {
        return std::string("std ") + e.what();
    }
}

inline std::string RPCErrorText(int nCode, const std::string& strMessage)
{
    return WriteJSON(MakeJSONRPCError(nCode, strMessage));
}

/** One call of a table of cases: the method, its parameters as JSON array text, and what comes
 *  back (an RPCOutcome text). */
struct CRPCCase
{
    std::string strMethod;
    std::string strParams;
    std::string strExpected;
};

/** The parameters of a JSON array text. */
inline JSONArray RPCParams(const std::string& strParams)
{
    CJSONValue value;
    EXPECT_TRUE(ReadJSON(strParams, value)) << strParams;
    return value.Type() == JSON_ARRAY ? value.GetArray() : JSONArray();
}

/** The outcome of the method through the table's dispatcher. */
inline std::string RPCDispatchOutcome(const std::string& strMethod, const std::string& strParams = "[]")
{
    return RPCOutcome([&] { return rpcCommandTable.Dispatch(strMethod, RPCParams(strParams)); });
}

/** Runs every case through the dispatcher and reports each mismatch with its call. */
inline void RunRPCCases(const std::vector<CRPCCase>& vCases)
{
    for (const CRPCCase& c : vCases)
        EXPECT_EQ(RPCDispatchOutcome(c.strMethod, c.strParams), c.strExpected)
            << c.strMethod << " " << c.strParams;
}

#endif
