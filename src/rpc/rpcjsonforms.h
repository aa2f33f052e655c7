// The JSON forms of a transaction and of an output script that the raw-transaction commands show,
// and the hex form of a serialized transaction. Objects are appended to, so a caller may put its
// own members first ("hex" of getrawtransaction).
// Threads: TransactionToJSON reads the block index and the best chain, so its caller holds
// cs_main (every command handler does); the other functions read only their arguments and the
// test-network flag.
#ifndef QUILLARET_RPC_RPCJSONFORMS_H
#define QUILLARET_RPC_RPCJSONFORMS_H

#include <string>

#include "rpc/json.h"
#include "util/uint256.h"

class CScript;
class CTransaction;

/** Appends "txid", "version", "locktime", "vin" and "vout"; with a non-zero hashBlock also
 *  "blockhash", then, when the block index knows it, "confirmations" (0 off the best chain) and,
 *  for a block on the best chain, "time". A coinbase's single input shows as {"coinbase",
 *  "sequence"}, any other input as {"txid", "vout", "scriptSig": {"asm", "hex"}, "sequence"};
 *  each output as {"value", "n", "scriptPubKey"}. REQUIRES: cs_main. */
void TransactionToJSON(const CTransaction& tx, uint256 hashBlock, JSONObject& entry);

/** Appends "asm", "hex", then for a standard script "reqSigs", "type" and "addresses" (one
 *  address per destination; a multisig script gives the key-id address of each key), for any
 *  other script "type": "nonstandard" alone. */
void OutputScriptToJSON(const CScript& scriptPubKey, JSONObject& out);

/** The transaction in network encoding (the comment included for versions above 1) as
 *  lower-case hex without separators. */
std::string TransactionToHex(const CTransaction& tx);

#endif
