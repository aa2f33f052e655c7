/*
 * Turns a method name and its JSON parameters into a handler call under the right locks. A fixed
 * array of entries is indexed by name once; after that, each request is looked up, checked against
 * safe mode and run, with standard exceptions turned into JSON-RPC errors. Help has no text store
 * of its own: handlers are called in help mode, the exception text they throw is the help, and the
 * result is cached. The remaining functions are shared argument, amount and wallet checks that
 * handlers call, and those that fail throw a ready-made error object.
 */
#include "rpc/rpcserver.h"

#include <cmath>
#include <optional>
#include <set>
#include <stdexcept>

#include "chain/alert.h"
#include "chain/main.h"
#include "rpc/rpcprotocol.h"
#include "script/transaction.h"
#include "util/options.h"
#include "util/shutdown.h"
#include "util/sync.h"
#include "util/textformat.h"
#include "wallet/wallet.h"

namespace {

// Row order does not affect lookups or listings, as both go through the name-sorted map. A
// repeated name would leave only the later row reachable.
const CRPCCommandEntry vRPCCommands[] = {
    // name, handler, allowed in safe mode
    {"help", &help, true},
    {"stop", &stop, true},
    {"getblockcount", &getblockcount, true},
    {"getconnectioncount", &getconnectioncount, true},
    {"getpeerinfo", &getpeerinfo, true},
    {"getdifficulty", &getdifficulty, true},
    {"getnetworkhashps", &getnetworkhashps, true},
    {"getgenerate", &getgenerate, true},
    {"setgenerate", &setgenerate, true},
    {"gethashespersec", &gethashespersec, true},
    {"getinfo", &getinfo, true},
    {"getmininginfo", &getmininginfo, true},
    {"getnewaddress", &getnewaddress, true},
    {"getaccountaddress", &getaccountaddress, true},
    {"setaccount", &setaccount, true},
    {"getaccount", &getaccount, false},
    {"getaddressesbyaccount", &getaddressesbyaccount, true},
    {"sendtoaddress", &sendtoaddress, false},
    {"getreceivedbyaddress", &getreceivedbyaddress, false},
    {"getreceivedbyaccount", &getreceivedbyaccount, false},
    {"listreceivedbyaddress", &listreceivedbyaddress, false},
    {"listreceivedbyaccount", &listreceivedbyaccount, false},
    {"backupwallet", &backupwallet, true},
    {"keypoolrefill", &keypoolrefill, true},
    {"walletpassphrase", &walletpassphrase, true},
    {"walletpassphrasechange", &walletpassphrasechange, false},
    {"walletlock", &walletlock, true},
    {"encryptwallet", &encryptwallet, false},
    {"validateaddress", &validateaddress, true},
    {"getbalance", &getbalance, false},
    {"move", &move, false},
    {"sendfrom", &sendfrom, false},
    {"sendmany", &sendmany, false},
    {"addmultisigaddress", &addmultisigaddress, false},
    {"getrawmempool", &getrawmempool, true},
    {"getblock", &getblock, false},
    {"getblockhash", &getblockhash, false},
    {"gettransaction", &gettransaction, false},
    {"listtransactions", &listtransactions, false},
    {"signmessage", &signmessage, false},
    {"verifymessage", &verifymessage, false},
    {"getwork", &getwork, true},
    {"getworkex", &getworkex, true},
    {"listaccounts", &listaccounts, false},
    {"settxfee", &settxfee, false},
    {"setmininput", &setmininput, false},
    {"getblocktemplate", &getblocktemplate, true},
    {"listsinceblock", &listsinceblock, false},
    {"dumpprivkey", &dumpprivkey, false},
    {"importprivkey", &importprivkey, false},
    {"listunspent", &listunspent, false},
    {"getrawtransaction", &getrawtransaction, false},
    {"createrawtransaction", &createrawtransaction, false},
    {"decoderawtransaction", &decoderawtransaction, false},
    {"signrawtransaction", &signrawtransaction, false},
    {"sendrawtransaction", &sendrawtransaction, false},
};

}  // namespace

// After vRPCCommands in this file, so it is built after the entries it points into.
const CRPCCommandTable rpcCommandTable;

const CRPCCommandEntry* GetRPCCommandEntries(size_t& nCount)
{
    // The division works only where the array type itself is visible; on a pointer it would give a
    // wrong count.
    nCount = sizeof(vRPCCommands) / sizeof(vRPCCommands[0]);
    return vRPCCommands;
}

CRPCCommandTable::CRPCCommandTable()
{
    // The map stores addresses of the array's elements, not copies, so the entries must outlive
    // the table; both have static storage.
    for (const CRPCCommandEntry& entry : vRPCCommands)
        mapCommands[entry.strName] = &entry;
}

const CRPCCommandEntry* CRPCCommandTable::Find(const std::string& strName) const
{
    auto it = mapCommands.find(strName);
    return it == mapCommands.end() ? nullptr : it->second;
}

std::string CRPCCommandTable::BuildHelpText(const std::string& strCommand) const
{
    std::string strRet;
    // Two names sharing one handler would yield the same text twice, so a handler already visited
    // is skipped.
    std::set<RPCHandlerFunction> setDone;
    for (const auto& item : mapCommands) {
        const CRPCCommandEntry* pcmd = item.second;
        const std::string& strMethod = pcmd->strName;
        // Names containing "label" stay out of the listing and, when asked for by name, end up as
        // unknown; no present row has such a name.
        if (strMethod.find("label") != std::string::npos) continue;
        if (!strCommand.empty() && strMethod != strCommand) continue;
        if (!setDone.insert(pcmd->pfnHandler).second) continue;
        try {
            // The useful outcome is the exception. A handler that returned normally here would add
            // nothing to the text.
            pcmd->pfnHandler(JSONArray(), true);
        } catch (const std::exception& e) {
            std::string strHelp = e.what();
            // The listing keeps only the usage line: "help [command]\nList commands..." becomes
            // "help [command]". Without a line feed, find gives npos and the whole text stays.
            if (strCommand.empty()) strHelp = strHelp.substr(0, strHelp.find('\n'));
            strRet += strHelp + "\n";
        }
    }
    if (strRet.empty()) strRet = FormatString("help: unknown command: %s\n", strCommand.c_str());
    // The string cannot be empty here, since both the loop and the fallback end their text with a
    // line feed, and that is what gets removed.
    strRet.pop_back();
    return strRet;
}

std::string CRPCCommandTable::HelpText(const std::string& strCommand) const
{
    // Only names that are commands are kept: a caller's made-up names must not grow the map.
    if (!strCommand.empty() && Find(strCommand) == nullptr) return BuildHelpText(strCommand);
    CWallet* pwallet = pwalletMain;
    // Encrypting the wallet later selects a different key, so texts cached without the passphrase
    // line are not served afterwards.
    const auto key = std::make_pair(pwallet != nullptr && pwallet->IsEncrypted(), strCommand);
    std::lock_guard<std::mutex> lock(mutexHelpTexts);
    auto it = mapHelpTexts.find(key);
    // The build runs with this non-recursive mutex held, so a handler in help mode must not come
    // back into HelpText; help itself throws its usage before it gets that far.
    if (it == mapHelpTexts.end()) it = mapHelpTexts.emplace(key, BuildHelpText(strCommand)).first;
    return it->second;
}

CJSONValue CRPCCommandTable::Dispatch(const std::string& strMethod, const JSONArray& params) const
{
    const CRPCCommandEntry* pcmd = Find(strMethod);
    if (pcmd == nullptr) throw MakeJSONRPCError(-32601, "Method not found");

    std::string strWarning = GetWarnings("rpc");
    // Refusal comes before any lock is taken and before the handler runs, so a command blocked by
    // safe mode has no effect.
    if (!strWarning.empty() && !ReadBoolArg("-disablesafemode", false) && !pcmd->fSafeModeAllowed)
        throw MakeJSONRPCError(-2, "Safe mode: " + strWarning);

    try {
        LOCK(cs_main);
        // Declared outside the if so that the wallet lock lasts through the handler call.
        // Destruction runs in reverse order, releasing cs_wallet before cs_main, also when the
        // handler throws.
        std::optional<CScopedLock> lockWallet;
        CWallet* pwallet = pwalletMain;
        if (pwallet != nullptr)
            lockWallet.emplace(pwallet->cs_wallet, "pwalletMain->cs_wallet", __FILE__, __LINE__);
        return pcmd->pfnHandler(params, false);
    } catch (const std::exception& e) {
        // Both locks are already released by unwinding here. A wrong parameter count also takes
        // this path, so the client gets the usage text as a -1 error.
        throw MakeJSONRPCError(-1, e.what());
    }
}

CJSONValue help(const JSONArray& params, bool fHelp)
{
    if (fHelp || params.size() > 1)
        throw std::runtime_error(
            "help [command]\n"
            "List commands, or get help for a command.");
    std::string strCommand;
    if (params.size() > 0) strCommand = params[0].GetStr();
    return rpcCommandTable.HelpText(strCommand);
}

CJSONValue stop(const JSONArray& params, bool fHelp)
{
    if (fHelp || params.size() != 0)
        throw std::runtime_error(
            "stop\n"
            "Stop Quillaret server.");
    // The shut-down runs on the path the request starts; the connection threads stop serving
    // once it has set the shut-down flag.
    QueueShutdownRequest();
    return "Quillaret server has now stopped running!";
}

int64_t AmountFromJSONValue(const CJSONValue& value)
{
    double dAmount = value.GetReal();
    // Written so that a NaN fails too.
    if (!(dAmount > 0.0) || dAmount > 1430000000.0) throw MakeJSONRPCError(-3, "Invalid amount");
    // Rounding matters because decimal fractions are rarely exact in binary: 0.29 times 100 gives
    // 28.999999999999996, which truncation would turn into 28 instead of 29.
    int64_t nAmount = std::llround(dAmount * static_cast<double>(COIN_UNITS));
    // Checks the rounded integer, which can differ from the value tested above: a positive amount
    // below half a unit has become 0.
    if (!IsAmountInRange(nAmount)) throw MakeJSONRPCError(-3, "Invalid amount");
    return nAmount;
}

CJSONValue AmountToJSONValue(int64_t nAmount)
{
    // Converting before dividing keeps the fraction that an integer division would drop.
    return static_cast<double>(nAmount) / static_cast<double>(COIN_UNITS);
}

std::string BitsToHex(uint32_t nBits)
{
    // Zero padding keeps the width fixed: 0xffff gives "0000ffff".
    return FormatString("%08x", nBits);
}

std::string AccountNameFromValue(const CJSONValue& value)
{
    std::string strAccount = value.GetStr();
    // "*" is the filter value meaning all accounts, so it cannot name one. An empty string passes.
    if (strAccount == "*") throw MakeJSONRPCError(-11, "Invalid account name");
    return strAccount;
}

void RequireUnlockedWallet()
{
    CWallet* pwallet = pwalletMain;
    if (pwallet != nullptr && pwallet->NeedsUnlock())
        throw MakeJSONRPCError(-13, "Error: Please enter the wallet passphrase with walletpassphrase first.");
}

void RequireWalletWritten(const CWallet& wallet, bool fWritten)
{
    // A failed write matters only when there is a file behind the wallet; for a memory-only wallet
    // the flag is ignored.
    if (!fWritten && wallet.fHasFile) throw MakeJSONRPCError(-4, "Error writing to wallet file");
}

std::string PassphraseHelpSuffix()
{
    CWallet* pwallet = pwalletMain;
    // Depends on encryption, not on the current lock state, so the line also appears while the
    // wallet is unlocked. Its leading line feed lets it be appended to a help text and keeps it
    // out of the one-line listing.
    if (pwallet != nullptr && pwallet->IsEncrypted())
        return "\nrequires wallet passphrase to be set with walletpassphrase first";
    return std::string();
}

void CheckRPCParamTypes(const JSONArray& params, const std::list<JSONType>& listExpected)
{
    size_t i = 0;
    for (JSONType nExpected : listExpected) {
        // Missing optional parameters are accepted and surplus ones go unchecked, so the count
        // rule stays with the handler. With three expected types and four parameters, the fourth
        // is left to its own typed access.
        if (i >= params.size()) break;
        JSONType nActual = params[i].Type();
        if (nActual != nExpected)
            throw MakeJSONRPCError(
                -3, FormatString("Expected type %s, got %s", JSONTypeName(nExpected), JSONTypeName(nActual)));
        i++;
    }
}

void CheckRPCObjectTypes(const JSONObject& obj, const std::map<std::string, JSONType>& mapExpected)
{
    // The map's sorted order decides which problem is reported first: an object lacking both
    // "txid" and "scriptPubKey" is told about "scriptPubKey".
    for (const auto& expected : mapExpected) {
        const CJSONValue& value = FindJSONValue(obj, expected.first);
        // Tested before the type comparison, so an absent member is reported as missing and not as
        // a type mismatch.
        if (value.IsNull()) throw MakeJSONRPCError(-3, FormatString("Missing %s", expected.first.c_str()));
        if (value.Type() != expected.second)
            throw MakeJSONRPCError(
                -3, FormatString("Expected type %s for %s, got %s", JSONTypeName(expected.second),
                                 expected.first.c_str(), JSONTypeName(value.Type())));
    }
}
