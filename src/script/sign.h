// Signing transaction inputs from a key store and merging partial signature scripts: the wallet
// signs the inputs it builds, the raw-transaction command signs with given keys and combines
// the signatures several parties made for one input. Nothing here keeps state; the key store
// (its own lock) and the signature cache are the only shared objects touched, so the functions
// run on the caller's thread under the caller's locks.
#ifndef QUILLARET_SIGN_H
#define QUILLARET_SIGN_H

#include <vector>

#include "crypto/base58.h"
#include "script/interpreter.h"
#include "script/script.h"
#include "script/standard.h"
#include "util/uint256.h"

class CKeyStore;
class CTransaction;

/** Signs hash with the store's key for keyID and pushes the DER signature followed by the low
 *  byte of nHashType onto scriptSigRet. False, with the script unchanged, when the store lacks
 *  the key, signing fails, or hash is SIGNATURE_HASH_ONE: a signature over that value would be
 *  valid for every input that hashes to it, on any transaction. */
bool SignWithKey(const CKeyID& keyID, const CKeyStore& keystore, const uint256& hash, int nHashType,
                 CScript& scriptSigRet);

/** Pushes signatures by the keys of a multisig output, in script order, skipping keys the store
 *  lacks, until m are made. vSolutions is the matcher's multisig result (one-byte m, the keys,
 *  one-byte n). True when exactly m signatures were pushed; what was pushed stays either way. */
bool SignWithKeys(const std::vector<std::vector<unsigned char>>& vSolutions, const CKeyStore& keystore,
                  const uint256& hash, int nHashType, CScript& scriptSigRet);

/** Clears scriptSigRet and builds the signature script for scriptPubKey over hash. For a
 *  pay-to-script-hash output it only fetches the redeem script into scriptSigRet (true when the
 *  store holds it); the caller signs the redeem script itself. typeRet is the matched shape.
 *  False for an output that does not match or cannot be signed in full; scriptSigRet then holds
 *  the partial result. */
bool SolveForSigning(const CKeyStore& keystore, const CScript& scriptPubKey, const uint256& hash,
                     int nHashType, CScript& scriptSigRet, OutputTemplateType& typeRet);

/** Replaces the signature script of input nIn of txTo by one built from the store for spending
 *  scriptPubKey. True only when the result verifies (pay-to-script-hash rules on). On false the
 *  input keeps whatever partial script was built, for merging with others' signatures.
 *  REQUIRES: nIn < txTo.vin.size(). */
bool SignInputForScript(const CKeyStore& keystore, const CScript& scriptPubKey, CTransaction& txTo,
                        unsigned int nIn, int nHashType);

/** SignInputForScript with the script of the output of txFrom that input nIn names. The
 *  previous-output hash is not compared with txFrom's hash.
 *  REQUIRES: nIn < txTo.vin.size() and that input's prevout.n < txFrom.vout.size(). */
bool SignInputFromTx(const CKeyStore& keystore, const CTransaction& txFrom, CTransaction& txTo,
                     unsigned int nIn, int nHashType);

/** A script pushing each value in order in its shortest push form (an empty value is OP_ZERO). */
CScript PushAllValues(const ScriptStack& vValues);

/** Combines two signature scripts for input nIn of txTo spending scriptPubKey: for multisig the
 *  valid signatures of both, in key order, padded with OP_ZERO up to m; for other shapes the more
 *  complete of the two. Never fails: values that verify against no key are dropped, and the
 *  result may be empty. */
CScript MergeInputSignatures(const CScript& scriptPubKey, const CTransaction& txTo, unsigned int nIn,
                             const CScript& scriptSig1, const CScript& scriptSig2);

/** The worker of MergeInputSignatures on the values the two scripts left on their stacks;
 *  type and vSolutions are the matcher's result for scriptPubKey. Recurses into the redeem
 *  script of a pay-to-script-hash output. REQUIRES: at least two solutions for OUT_MULTISIG. */
CScript MergeSignaturesByType(const CScript& scriptPubKey, const CTransaction& txTo, unsigned int nIn,
                              OutputTemplateType type,
                              const std::vector<std::vector<unsigned char>>& vSolutions,
                              const ScriptStack& vValues1, const ScriptStack& vValues2);

#endif
