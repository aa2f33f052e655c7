// Standard output templates: the few output-script shapes the memory pool relays and the wallet
// recognises, the matcher that extracts their variable parts, the standardness rule, the mapping
// between scripts and destinations, and what a key store can spend. The template table is
// constant; the functions keep no state and are safe for concurrent use (key-store lookups take
// the store's own cs_KeyStore).
#ifndef QUILLARET_STANDARD_H
#define QUILLARET_STANDARD_H

#include <cstdint>
#include <vector>

#include "crypto/base58.h"
#include "script/script.h"

class CKeyStore;

/** The standard output shapes. */
enum OutputTemplateType : int32_t {
    OUT_NONSTANDARD = 0,
    OUT_PUBKEY = 1,      // <public key> OP_CHECKSIG
    OUT_PUBKEYHASH = 2,  // OP_DUP OP_HASH160 <20 bytes> OP_EQUALVERIFY OP_CHECKSIG
    OUT_SCRIPTHASH = 3,  // OP_HASH160 <20 bytes> OP_EQUAL, exactly 23 bytes
    OUT_MULTISIG = 4,    // m <public key>... n OP_CHECKMULTISIG
};

/** "nonstandard", "pubkey", "pubkeyhash", "scripthash" or "multisig"; nullptr for any other
 *  value. */
const char* OutputTypeName(OutputTemplateType type);

/** Recognises a standard output script. On success typeRet is its shape and vSolutionsRet its
 *  variable parts: the public key (pubkey), the 20-byte key hash (pubkeyhash), the 20-byte script
 *  hash (scripthash), or a one-byte m, each public key in script order and a one-byte n
 *  (multisig). Pushed data is judged by its length only (a public key is 33 to 120 bytes).
 *  A multisig shape whose counts do not agree (m < 1, m > n, n keys missing) gives false with
 *  typeRet OUT_MULTISIG and the solutions filled; any other miss gives false, OUT_NONSTANDARD
 *  and no solutions. */
bool MatchScriptTemplate(const CScript& scriptPubKey, OutputTemplateType& typeRet,
                         std::vector<std::vector<unsigned char>>& vSolutionsRet);

/** Matches, and for multisig 1 <= m <= n <= 3. */
bool IsStandardScript(const CScript& scriptPubKey);

/** How many values a standard signature script for the shape pushes: pubkey 1, pubkeyhash 2,
 *  scripthash 1 (the redeem script; its own arguments come on top), multisig m + 1; -1 for a
 *  nonstandard shape or a multisig solution list without its m. */
int ExpectedSigArgCount(OutputTemplateType type, const std::vector<std::vector<unsigned char>>& vSolutions);

/** The single destination of a pubkey (its key id), pubkeyhash (key id) or scripthash (script
 *  id) script. False for multisig and non-matching scripts, leaving destRet unchanged. */
bool FindScriptDestination(const CScript& scriptPubKey, CAnyDestination& destRet);

/** Every destination of a standard script with the number of signatures it needs: the key id of
 *  each multisig key in script order and m, or the single destination and 1. False when the
 *  script does not match; vDestRet is emptied first and typeRet holds what the matcher left. */
bool FindScriptDestinations(const CScript& scriptPubKey, OutputTemplateType& typeRet,
                            std::vector<CAnyDestination>& vDestRet, int& nRequiredRet);

/** Whether the store holds what spending the output takes: the key (pubkey, pubkeyhash), the
 *  redeem script and what that script needs (scripthash), every key (multisig). */
bool KeyStoreOwnsScript(const CKeyStore& keystore, const CScript& scriptPubKey);

/** No destination: false; a key id: the store holds the key; a script id: it holds the
 *  redeem script. */
bool KeyStoreOwnsDestination(const CKeyStore& keystore, const CAnyDestination& dest);

/** How many of the serialized public keys the store holds keys for. */
unsigned int CountKnownKeys(const std::vector<std::vector<unsigned char>>& vPubKeys,
                            const CKeyStore& keystore);

#endif
