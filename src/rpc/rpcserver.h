// The JSON-RPC command table (56 commands, fixed at start-up), its dispatcher and help texts, the
// "help" and "stop" commands, and the conventions every command handler follows: help and
// parameter-count errors thrown as standard run-time errors (reported as -1), failures thrown as
// error objects, amounts, account names, the unlocked-wallet check and parameter type checks.
// Threads: the table is built during static initialisation and only read afterwards, so lookups
// need no lock (the help texts it keeps have a mutex of their own); Dispatch runs each handler under cs_main
// and then the main wallet's cs_wallet, so commands run one at a time.
#ifndef QUILLARET_RPC_RPCSERVER_H
#define QUILLARET_RPC_RPCSERVER_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>

#include "crypto/base58.h"
#include "rpc/json.h"

/** Every handler: the parameters and the help flag; returns the result (null for nothing) or
 *  throws. With fHelp set, or a parameter count outside the command's rule, it throws
 *  std::runtime_error with its help text (usage line first). */
typedef CJSONValue (*RPCHandlerFunction)(const JSONArray& params, bool fHelp);

class CRPCCommandEntry
{
public:
    std::string strName;
    RPCHandlerFunction pfnHandler;
    bool fSafeModeAllowed;  // may run while a safe-mode warning stands
};

class CRPCCommandTable
{
public:
    /** Indexes the fixed entries by name. */
    CRPCCommandTable();

    /** The entry of exactly that name (case-sensitive), or nullptr. */
    const CRPCCommandEntry* Find(const std::string& strName) const;

    /** With an empty name, the usage line of every command in name order; with a name, that
     *  command's whole help text; "help: unknown command: <name>" when nothing applies. No
     *  final line feed. Calls handlers in help mode, so the caller holds what Dispatch holds. */
    std::string BuildHelpText(const std::string& strCommand) const;

    /** BuildHelpText's text, built once for each command (and the listing) in each encryption
     *  state of the main wallet, the only state the texts depend on. REQUIRES: what Dispatch
     *  holds. */
    std::string HelpText(const std::string& strCommand) const;

    /** Runs the method: -32601 "Method not found" for an unknown name; -2 "Safe mode: <warning>"
     *  for a command not allowed while GetWarnings("rpc") is not empty (unless
     *  "-disablesafemode"); then the handler under cs_main and pwalletMain->cs_wallet (only
     *  cs_main while there is no main wallet). A standard exception from the handler becomes
     *  -1 with its text; an error object passes unchanged. REQUIRES: neither lock held by a
     *  thread that also holds a lock taken after them. */
    CJSONValue Dispatch(const std::string& strMethod, const JSONArray& params) const;

private:
    std::map<std::string, const CRPCCommandEntry*> mapCommands;
    // Keyed by (main wallet encrypted, command name or empty for the listing).
    mutable std::mutex mutexHelpTexts;
    mutable std::map<std::pair<bool, std::string>, std::string> mapHelpTexts;
};

extern const CRPCCommandTable rpcCommandTable;

/** The fixed entries in table order (for the table's own checks); nCount receives their number. */
const CRPCCommandEntry* GetRPCCommandEntries(size_t& nCount);

// Handler conventions.

/** A JSON amount in coins (integer or real) as base units, rounded to the nearest unit; not
 *  above 0, above 1430000000 coins, or outside the money range: throws (-3, "Invalid amount"). A
 *  value of another type throws the typed-access error. */
int64_t AmountFromJSONValue(const CJSONValue& value);
/** Base units as a real number of coins. */
CJSONValue AmountToJSONValue(int64_t nAmount);
/** A compact target as eight lower-case hexadecimal digits, most significant byte first. */
std::string BitsToHex(uint32_t nBits);
/** The string value; "*" throws (-11, "Invalid account name"). */
std::string AccountNameFromValue(const CJSONValue& value);
/** Throws (-13, "Error: Please enter the wallet passphrase with walletpassphrase first.") when
 *  the main wallet is encrypted and locked; passes for a wallet without encryption and when
 *  there is no main wallet. */
void RequireUnlockedWallet();
class CWallet;
/** Throws (-4, "Error writing to wallet file") when a write of a file-backed wallet failed: a
 *  command must not answer as done what the file will not hold after a restart. */
void RequireWalletWritten(const CWallet& wallet, bool fWritten);
/** The help-text line for commands that need the pass phrase, empty unless the main wallet is
 *  encrypted. */
std::string PassphraseHelpSuffix();
/** Each parameter that has an expected type must have exactly it (an integer is no real here,
 *  null is no match): else throws (-3, "Expected type <expected>, got <actual>"). Stops at the
 *  end of the shorter list. */
void CheckRPCParamTypes(const JSONArray& params, const std::list<JSONType>& listExpected);
/** For each expected member in name order: absent or null throws (-3, "Missing <name>"), another
 *  type (-3, "Expected type <expected> for <name>, got <actual>"). Other members are ignored. */
void CheckRPCObjectTypes(const JSONObject& obj, const std::map<std::string, JSONType>& mapExpected);

class CChainIndexEntry;
class CRecursiveLock;

/** The difficulty of an entry's compact target as a multiple of the easiest target; a null
 *  entry means the best-chain tip, and 1.0 when there is none. */
double ComputeDifficulty(const CChainIndexEntry* pindex);

/** The network's hash rate estimated from the times of the last nBlocks blocks (0 or less: those
 *  since the last multiple of 2016; at most the whole chain): the tip's difficulty times 2^32
 *  over the mean block time. 0 without a tip or without a time span to measure.
 *  REQUIRES: cs_main. */
int64_t EstimateNetworkHashRate(int nBlocks);

class CBlock;
/** The getblock object of a block read with its transactions and its index entry.
 *  REQUIRES: cs_main. */
CJSONValue BlockInfoToJSON(const CBlock& block, const CChainIndexEntry* pindex);

/** When the unlocked main wallet locks itself again, in milliseconds since 1970; 0 for none.
 *  REQUIRES: cs_nWalletUnlockTime (taken after cs_wallet, before cs_KeyStore). */
extern int64_t nWalletUnlockTime;
extern CRecursiveLock cs_nWalletUnlockTime;

class CWalletDB;

/** The balance of an account of the main wallet in base units (may be negative): receipts of
 *  final transactions at least nMinDepth deep, generation, sends and fees at any depth, and the
 *  account's ledger entries read through walletdb. */
int64_t ComputeAccountBalance(CWalletDB& walletdb, const std::string& strAccount, int nMinDepth);
/** As above, opening the main wallet's file for the call (no ledger for a wallet without one). */
int64_t ComputeAccountBalance(const std::string& strAccount, int nMinDepth);
/** Inserts every address-book destination of the main wallet labelled strAccount. */
void CollectAccountDestinations(const std::string& strAccount, std::set<CAnyDestination>& setDestRet);
/** The address of the account's current receiving key in the main wallet: the key of its "acc"
 *  record, unless that key is unusable, fForceNew is set, or an output of a wallet transaction
 *  pays its pay-to-key-id script; then a key from the pool becomes the account's key (labelled
 *  with the account, record written). Throws (-12, ...) when the pool gives no key, (-4, ...)
 *  when the file-backed wallet refuses the label or the record. */
CAddressCodec GetAccountReceiveAddress(const std::string& strAccount, bool fForceNew);

class CWalletTx;
class CLedgerEntry;

/** Appends a wallet transaction's own members: "confirmations", "blockhash" and "blockindex"
 *  (only when in a block of the best chain), "txid", "time", "tx-comment" and its stored notes. */
void WalletTxInfoToJSON(const CWalletTx& wtx, JSONObject& entry);
/** Appends the transaction's generate/immature/orphan, send and receive entries that pass the
 *  account filter ("*" = all); receipts only at nMinDepth or deeper; with fLong each entry ends
 *  with the members of WalletTxInfoToJSON. REQUIRES: cs_main, the owner's cs_wallet. */
void AppendWalletTxEntries(const CWalletTx& wtx, const std::string& strAccount, int nMinDepth, bool fLong,
                           JSONArray& ret);
/** Appends the "move" entry of a ledger entry when the filter is "*" or its account. */
void AccountingEntryToJSON(const CLedgerEntry& acentry, const std::string& strAccount, JSONArray& ret);

// The handlers, by command name. help and stop belong to the table; every other command is
// built with its own component and until then answers as an unknown method would.
CJSONValue help(const JSONArray& params, bool fHelp);
CJSONValue stop(const JSONArray& params, bool fHelp);
CJSONValue getblockcount(const JSONArray& params, bool fHelp);
CJSONValue getconnectioncount(const JSONArray& params, bool fHelp);
CJSONValue getpeerinfo(const JSONArray& params, bool fHelp);
CJSONValue getdifficulty(const JSONArray& params, bool fHelp);
CJSONValue getnetworkhashps(const JSONArray& params, bool fHelp);
CJSONValue getgenerate(const JSONArray& params, bool fHelp);
CJSONValue setgenerate(const JSONArray& params, bool fHelp);
CJSONValue gethashespersec(const JSONArray& params, bool fHelp);
CJSONValue getinfo(const JSONArray& params, bool fHelp);
CJSONValue getmininginfo(const JSONArray& params, bool fHelp);
CJSONValue getnewaddress(const JSONArray& params, bool fHelp);
CJSONValue getaccountaddress(const JSONArray& params, bool fHelp);
CJSONValue setaccount(const JSONArray& params, bool fHelp);
CJSONValue getaccount(const JSONArray& params, bool fHelp);
CJSONValue getaddressesbyaccount(const JSONArray& params, bool fHelp);
CJSONValue sendtoaddress(const JSONArray& params, bool fHelp);
CJSONValue getreceivedbyaddress(const JSONArray& params, bool fHelp);
CJSONValue getreceivedbyaccount(const JSONArray& params, bool fHelp);
CJSONValue listreceivedbyaddress(const JSONArray& params, bool fHelp);
CJSONValue listreceivedbyaccount(const JSONArray& params, bool fHelp);
CJSONValue backupwallet(const JSONArray& params, bool fHelp);
CJSONValue keypoolrefill(const JSONArray& params, bool fHelp);
CJSONValue walletpassphrase(const JSONArray& params, bool fHelp);
CJSONValue walletpassphrasechange(const JSONArray& params, bool fHelp);
CJSONValue walletlock(const JSONArray& params, bool fHelp);
CJSONValue encryptwallet(const JSONArray& params, bool fHelp);
CJSONValue validateaddress(const JSONArray& params, bool fHelp);
CJSONValue getbalance(const JSONArray& params, bool fHelp);
CJSONValue move(const JSONArray& params, bool fHelp);
CJSONValue sendfrom(const JSONArray& params, bool fHelp);
CJSONValue sendmany(const JSONArray& params, bool fHelp);
CJSONValue addmultisigaddress(const JSONArray& params, bool fHelp);
CJSONValue getrawmempool(const JSONArray& params, bool fHelp);
CJSONValue getblock(const JSONArray& params, bool fHelp);
CJSONValue getblockhash(const JSONArray& params, bool fHelp);
CJSONValue gettransaction(const JSONArray& params, bool fHelp);
CJSONValue listtransactions(const JSONArray& params, bool fHelp);
CJSONValue signmessage(const JSONArray& params, bool fHelp);
CJSONValue verifymessage(const JSONArray& params, bool fHelp);
CJSONValue getwork(const JSONArray& params, bool fHelp);
CJSONValue getworkex(const JSONArray& params, bool fHelp);
CJSONValue listaccounts(const JSONArray& params, bool fHelp);
CJSONValue settxfee(const JSONArray& params, bool fHelp);
CJSONValue setmininput(const JSONArray& params, bool fHelp);
CJSONValue getblocktemplate(const JSONArray& params, bool fHelp);
CJSONValue listsinceblock(const JSONArray& params, bool fHelp);
CJSONValue dumpprivkey(const JSONArray& params, bool fHelp);
CJSONValue importprivkey(const JSONArray& params, bool fHelp);
CJSONValue listunspent(const JSONArray& params, bool fHelp);
CJSONValue getrawtransaction(const JSONArray& params, bool fHelp);
CJSONValue createrawtransaction(const JSONArray& params, bool fHelp);
CJSONValue decoderawtransaction(const JSONArray& params, bool fHelp);
CJSONValue signrawtransaction(const JSONArray& params, bool fHelp);
CJSONValue sendrawtransaction(const JSONArray& params, bool fHelp);

#endif
