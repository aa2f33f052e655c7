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

RPC_COMMAND_PENDING(getnewaddress)
RPC_COMMAND_PENDING(getaccountaddress)
RPC_COMMAND_PENDING(setaccount)
RPC_COMMAND_PENDING(getaccount)
RPC_COMMAND_PENDING(getaddressesbyaccount)
RPC_COMMAND_PENDING(sendtoaddress)
RPC_COMMAND_PENDING(backupwallet)
RPC_COMMAND_PENDING(keypoolrefill)
RPC_COMMAND_PENDING(walletpassphrase)
RPC_COMMAND_PENDING(walletpassphrasechange)
RPC_COMMAND_PENDING(walletlock)
RPC_COMMAND_PENDING(encryptwallet)
RPC_COMMAND_PENDING(move)
RPC_COMMAND_PENDING(sendfrom)
RPC_COMMAND_PENDING(sendmany)
RPC_COMMAND_PENDING(gettransaction)
RPC_COMMAND_PENDING(listtransactions)
RPC_COMMAND_PENDING(settxfee)
RPC_COMMAND_PENDING(setmininput)
RPC_COMMAND_PENDING(listsinceblock)
RPC_COMMAND_PENDING(listunspent)
RPC_COMMAND_PENDING(getrawtransaction)
RPC_COMMAND_PENDING(createrawtransaction)
RPC_COMMAND_PENDING(decoderawtransaction)
RPC_COMMAND_PENDING(signrawtransaction)
RPC_COMMAND_PENDING(sendrawtransaction)
