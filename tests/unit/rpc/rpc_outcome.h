// What a JSON-RPC call gives, as one comparable text.
#ifndef QUILLARET_TEST_RPC_OUTCOME_H
#define QUILLARET_TEST_RPC_OUTCOME_H

#include <stdexcept>
#include <string>

#include "rpc/json.h"
#include "rpc/rpcprotocol.h"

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

#endif
