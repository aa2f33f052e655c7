// The script interpreter and signature verification: ExecuteScript runs one script on a stack,
// SignatureHash computes what a signature of an input commits to, CheckInputSignature checks
// one signature through the process-wide cache of signatures already found valid, and
// VerifyInputScripts / VerifySignature check one input against the output it spends.
// Safe for concurrent use: the only shared state is the signature cache, under its own lock
// (taken for the lookup and for eviction with insertion, never during hashing or EC work).
#ifndef QUILLARET_INTERPRETER_H
#define QUILLARET_INTERPRETER_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "script/script.h"
#include "util/uint256.h"

class CTransaction;

/** The hash-type byte that ends every signature. The base type is the low 5 bits; any base
 *  other than NONE and SINGLE is handled as ALL, and the full value is what gets hashed. */
enum SignatureHashType {
    HASHTYPE_ALL = 1,
    HASHTYPE_NONE = 2,
    HASHTYPE_SINGLE = 3,
    HASHTYPE_ANYONECANPAY = 0x80,
};

/** The value 1 that SignatureHash returns for an input index past the inputs, or for SINGLE
 *  without an output at the input's index. A consensus quirk: it is an ordinary hash to the
 *  verifier, so a signature over it verifies; signing code must refuse to sign it. */
extern const uint256 SIGNATURE_HASH_ONE;

/** The interpreter's stack: the last element is the top. */
typedef std::vector<std::vector<unsigned char>> ScriptStack;

/** Removes the top value; an empty stack throws std::runtime_error "popstack() : stack empty". */
void popstack(ScriptStack& stack);

/** Runs script on stack (which may already hold values) for input nIn of txTo. nHashType 0 lets
 *  each signature name its own hash type; otherwise signatures must carry exactly it.
 *  True when the script ran to its end with every conditional closed. On false the stack holds
 *  what the operations before the failing one left. Every rule violation and every exception
 *  while running gives false; only a failure to create the big-number context throws
 *  (bignum_error "CAutoBN_CTX : BN_CTX_new() returned NULL"). */
bool ExecuteScript(ScriptStack& stack, const CScript& script, const CTransaction& txTo, unsigned int nIn,
                   int nHashType);

/** The hash a signature of input nIn of txTo commits to, with scriptCode in that input's place
 *  (bare OP_CODESEPARATORs removed), the other scripts blanked and, by nHashType, outputs and
 *  sequences left out. SIGNATURE_HASH_ONE, with a log line, for nIn past the inputs or SINGLE
 *  without its output. scriptCode itself is not changed. */
uint256 SignatureHash(const CScript& scriptCode, const CTransaction& txTo, unsigned int nIn, int nHashType);

/** Whether vchSig (DER signature and hash-type byte) is valid for the public key over the
 *  signature hash. nHashType 0 takes the hash type from the signature; otherwise the
 *  signature's last byte must equal it. A hit in the signature cache skips the key parse and
 *  the EC verification; a newly verified triple is stored unless caching is off. */
bool CheckInputSignature(std::vector<unsigned char> vchSig, const std::vector<unsigned char>& vchPubKey,
                         const CScript& scriptCode, const CTransaction& txTo, unsigned int nIn,
                         int nHashType);

/** Runs scriptSig, then scriptPubKey on the same stack, which must end with a true top. With
 *  fValidatePayToScriptHash and a pay-to-script-hash scriptPubKey, scriptSig must also be
 *  push-only and its last push, run as a script on what scriptSig left below it, must end true. */
bool VerifyInputScripts(const CScript& scriptSig, const CScript& scriptPubKey, const CTransaction& txTo,
                        unsigned int nIn, bool fValidatePayToScriptHash, int nHashType);

/** Whether input nIn of txTo correctly spends its output of txFrom: the referenced index must
 *  be within txFrom's outputs and the referenced hash txFrom's hash, then VerifyInputScripts.
 *  REQUIRES: nIn < txTo.vin.size(). */
bool VerifySignature(const CTransaction& txFrom, const CTransaction& txTo, unsigned int nIn,
                     bool fValidatePayToScriptHash, int nHashType);

/** Sets the most entries the signature cache keeps (0 or less: nothing is stored). The init
 *  sequence calls it with "-maxsigcachesize"; without a call that option (default 50000) is
 *  read once, at the first signature check. A smaller maximum takes effect at the next
 *  insertion. */
void SetSignatureCacheMaxSize(int64_t nMaxSize);
/** The maximum in force (reads the option if nothing has set it yet). */
int64_t GetSignatureCacheMaxSize();
/** Entries in the signature cache now. */
size_t GetSignatureCacheSize();
/** Empties the signature cache, so the next check of every signature does the EC work. */
void ClearSignatureCache();

#endif
