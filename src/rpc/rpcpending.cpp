// The commands whose handlers are not built yet. Each answers as an unknown method would and, in
// help mode, contributes nothing to the help texts, so the table keeps its 56 rows while the
// commands arrive one component at a time: the component that builds a command deletes its line
// here.
#include <stdexcept>

#include "rpc/rpcprotocol.h"
#include "rpc/rpcserver.h"

namespace {

CJSONValue PendingCommand(bool fHelp)
{
    if (fHelp) return CJSONValue();
    throw MakeJSONRPCError(-32601, "Method not found");
}

}  // namespace

#define RPC_COMMAND_PENDING(name)                 \
    CJSONValue name(const JSONArray&, bool fHelp) \
    {                                             \
        return PendingCommand(fHelp);             \
    }

RPC_COMMAND_PENDING(getwork)
RPC_COMMAND_PENDING(getworkex)
RPC_COMMAND_PENDING(getblocktemplate)
