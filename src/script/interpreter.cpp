/*
 * Runs scripts on a stack machine to decide whether a transaction input may spend the output it
 * names. VerifySignature matches the input to its output, and VerifyInputScripts then runs the
 * input's script and the output's script on one stack, with a further run for script-hash outputs.
 * Within a run, signature opcodes go to CheckInputSignature, which gets the signed digest from
 * SignatureHash and has the key verify it. Triples that verified are kept in a process-wide cache
 * under a lock, so a repeated check skips the key work. A refused script is reported as false, not
 * as an exception.
 */
#include "script/interpreter.h"

#include <openssl/evp.h>

#include <atomic>
#include <cassert>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <tuple>
#include <utility>

#include "crypto/hash.h"
#include "crypto/key.h"
#include "script/transaction.h"
#include "util/bignum.h"
#include "util/debuglog.h"
#include "util/options.h"
#include "util/random.h"
#include "util/serialize.h"
#include "util/sync.h"

// Returned by SignatureHash when an index is out of range. It is an ordinary hash value to the
// caller, which goes on to verify against the number 1.
const uint256 SIGNATURE_HASH_ONE(static_cast<uint64_t>(1));

namespace {

// One stack value. Numbers, booleans, keys and signatures all take this form, and the opcode that
// pops the bytes decides how to read them.
typedef std::vector<unsigned char> valtype;

// Consensus limits: every node must refuse exactly the same scripts.
const size_t MAX_SCRIPT_SIZE = 10000;
// Tested with a greater-than, so a push of exactly 520 bytes passes and one of 521 fails the
// script.
const size_t MAX_PUSH_SIZE = 520;
// One budget for opcodes above OP_16 and for the keys that multisig opcodes name.
const int MAX_COUNTED_OPS = 201;
// Covers the main and the alternative stack together, so values cannot be parked on one to get
// round the limit on the other.
const size_t MAX_STACK_VALUES = 1000;
// Also the size of the signature pointer array in the multisig case, which holds because
// signatures may not outnumber keys.
const int MAX_MULTISIG_KEYS = 20;

// False is pushed as a value of no bytes, true as the single byte 1.
const valtype vchFalse;
const valtype vchTrue(1, 1);
const CBigNum bnZero(0);
const CBigNum bnOne(1);

/** Opcodes that fail a script wherever they stand, also in a branch that is not executed. */
bool IsRefusedOpcode(ScriptOpcode opcode)
{
    switch (opcode) {
        case OP_CAT:
        case OP_SUBSTR:
        case OP_LEFT:
        case OP_RIGHT:
        case OP_INVERT:
        case OP_AND:
        case OP_OR:
        case OP_XOR:
        case OP_2MUL:
        case OP_2DIV:
        case OP_MUL:
        case OP_DIV:
        case OP_MOD:
        case OP_LSHIFT:
        case OP_RSHIFT:
            return true;
        default:
            return false;
    }
}

/** The value at position i (-1 is the top). REQUIRES: 1 <= -i <= stack.size(). */
inline valtype& StackTop(ScriptStack& stack, int i)
{
    // With five values, i = -1 gives index 4 and i = -5 gives index 0. Nothing is checked here, so
    // callers test the depth first. The reference dies as soon as a push, insert or erase moves
    // the values.
    return stack[stack.size() - static_cast<size_t>(-i)];
}

// Throws when OpenSSL has no provider offering the digest. Inside a running script that exception
// ends in ExecuteScript's catch and refuses the script.
const EVP_MD* FetchDigest(const char* pszName)
{
    EVP_MD* md = EVP_MD_fetch(nullptr, pszName, nullptr);
    if (md == nullptr) throw std::runtime_error(std::string("interpreter : digest unavailable: ") + pszName);
    return md;  // kept for the life of the process
}

// The local static is fetched once, on first use, even when threads race to it. If the fetch
// throws, the static stays uninitialised and the next call tries again.
const EVP_MD* Ripemd160Md()
{
    static const EVP_MD* md = FetchDigest("RIPEMD160");
    return md;
}

const EVP_MD* Sha1Md()
{
    static const EVP_MD* md = FetchDigest("SHA1");
    return md;
}

/** RIPEMD-160 or SHA-1 of the value: the two digests hash.h has no helper for. */
valtype Digest160(const EVP_MD* md, const valtype& vch)
{
    // The deleter frees the context on each way out, the throw included.
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    // Final writes its whole digest here with no length check, so md must be a digest of 20 bytes.
    valtype vchHash(20);
    // The conditions short-circuit, so nothing touches a context that was not allocated. An empty
    // value skips the update, as its data() may be null, and still gets the proper digest of zero
    // bytes.
    if (!ctx || EVP_DigestInit_ex(ctx.get(), md, nullptr) != 1 ||
        (!vch.empty() && EVP_DigestUpdate(ctx.get(), vch.data(), vch.size()) != 1) ||
        EVP_DigestFinal_ex(ctx.get(), vchHash.data(), nullptr) != 1)
        throw std::runtime_error("interpreter : digest failed");
    return vchHash;
}

/** The script code for a signature check: the bytes from the code start to the end, without the
 *  push form of each signature given. */
CScript ScriptCodeWithout(CScript::const_iterator pbegincodehash, CScript::const_iterator pend,
                          const valtype* const* ppvchSig, int nSigs)
{
    // Edits a copy, as the interpreter is still reading the script itself.
    CScript scriptCode(pbegincodehash, pend);
    // A signature cannot cover its own bytes, so its push has to go before hashing. The push is
    // rebuilt from the stack value, hash-type byte included.
    for (int k = 0; k < nSigs; k++)
        scriptCode.DeleteMatches(CScript() << *ppvchSig[k]);
    return scriptCode;
}

/** The sink of the signature hash: fields are buffered and fed to SHA-256 in large blocks, since
 *  each digest update costs far more than hashing a few bytes; the digest context is reused per
 *  thread. The serialized bytes are exactly those written. */
class CSigHashWriter
{
public:
    // The thread's context still holds the state of the last writer, hence the reset. For the same
    // reason only one writer may be in use per thread at a time.
    CSigHashWriter() : sha(ThreadSha256()) { sha.Reset(); }
    // A copy would feed the same thread context and mix its bytes into this hash.
    CSigHashWriter(const CSigHashWriter&) = delete;
    CSigHashWriter& operator=(const CSigHashWriter&) = delete;

    int GetType() const { return SERTYPE_HASH; }
    int GetVersion() const { return 0; }

    CSigHashWriter& write(const char* pch, size_t n)
    {
        // With 4000 bytes buffered, a write of 200 would reach 4200, over 4096, so the 4000 are
        // flushed and the 200 buffered. A write of 5000 goes straight to the digest, after the
        // flush. Flushing first keeps the bytes in the order written.
        if (nUsed + n > sizeof(buf)) {
            Flush();
            if (n >= sizeof(buf)) {
                sha.Write(reinterpret_cast<const unsigned char*>(pch), n);
                return *this;
            }
        }
        std::memcpy(buf + nUsed, pch, n);
        nUsed += n;
        return *this;
    }

    /** The double SHA-256 of what was written; the writer is used up. */
    uint256 GetHash()
    {
        // The tail still in the buffer must reach the digest before it is finalized, or it would
        // be missing from the hash.
        Flush();
        unsigned char hash1[CSha256::OUTPUT_SIZE];
        sha.Finalize(hash1);
        uint256 hash;
        Sha256(hash1, sizeof(hash1), hash.begin());
        return hash;
    }

private:
    static CSha256& ThreadSha256()
    {
        // One context per thread needs no lock, but a writer must stay on the thread that made it.
        thread_local CSha256 shaThread;
        return shaThread;
    }

    void Flush()
    {
        if (nUsed > 0) sha.Write(buf, nUsed);
        nUsed = 0;
    }

    CSha256& sha;
    // Left uninitialised; only the first nUsed bytes mean anything.
    unsigned char buf[4096];
    // Stays within 0 to sizeof(buf), which write relies on when it copies to buf + nUsed.
    size_t nUsed = 0;
};

// ---------------------------------------------------------------------------------------------
// Signature cache
// ---------------------------------------------------------------------------------------------

/** (signature hash, signature without its hash-type byte, public key), ordered by the hash as
 *  a number, then the two byte strings lexicographically. */
typedef std::tuple<uint256, valtype, valtype> CSigCacheEntry;

// Holds successes only. A failed check leaves no trace and is worked out again when it comes back.
struct CSignatureCache
{
    // Guards setValid; take it for every read or change of the set.
    CRecursiveLock cs_sigcache;
    std::set<CSigCacheEntry> setValid;  // only triples that passed verification
};

// Built on the first call, so the cache is ready no matter how early in the process a signature is
// checked.
CSignatureCache& SignatureCache()
{
    static CSignatureCache cache;
    return cache;
}

// Taken to set the limit and for the first read of the option. Once the flag is true, readers go
// by the atomics alone.
std::mutex csSigCacheMaxSize;
// Set after the value is stored, so a thread that sees true also sees the right limit.
std::atomic<bool> fSigCacheMaxSizeKnown(false);
std::atomic<int64_t> nSigCacheMaxSize(0);

}  // namespace

// The opcodes test the depth before they pop, so the throw is a backstop. Within ExecuteScript it
// would end as a refused script.
void popstack(ScriptStack& stack)
{
    if (stack.empty()) throw std::runtime_error("popstack() : stack empty");
    stack.pop_back();
}

// Takes precedence over the option, whether or not that was read already. The cache is not trimmed
// here; surplus entries go at the next insertion. With zero or less nothing new is stored, though
// entries already present are still found.
void SetSignatureCacheMaxSize(int64_t nMaxSize)
{
    std::lock_guard<std::mutex> guard(csSigCacheMaxSize);
    nSigCacheMaxSize.store(nMaxSize);
    fSigCacheMaxSizeKnown.store(true);
}

int64_t GetSignatureCacheMaxSize()
{
    // Read once: the option maps may change later, and every insertion from every verifying
    // thread would otherwise take their lock.
    if (!fSigCacheMaxSizeKnown.load()) {
        std::lock_guard<std::mutex> guard(csSigCacheMaxSize);
        // Asked again under the mutex: another thread may have set the limit since the first look,
        // and the option's value would overwrite it.
        if (!fSigCacheMaxSizeKnown.load()) {
            nSigCacheMaxSize.store(ReadIntArg("-maxsigcachesize", 50000));
            fSigCacheMaxSizeKnown.store(true);
        }
    }
    return nSigCacheMaxSize.load();
}

// A snapshot: other threads may change the count before the caller reads it.
size_t GetSignatureCacheSize()
{
    CSignatureCache& cache = SignatureCache();
    LOCK(cache.cs_sigcache);
    return cache.setValid.size();
}

// Costs time but changes no verdict, since a triple that is not found is simply verified again.
void ClearSignatureCache()
{
    CSignatureCache& cache = SignatureCache();
    LOCK(cache.cs_sigcache);
    cache.setValid.clear();
}

// Reads one opcode per round and applies it to the caller's stack in place. True means that the
// script ran to its end with every conditional closed; the caller must still judge the top value.
// After false the stack is left as it stood at the failure.
bool ExecuteScript(ScriptStack& stack, const CScript& script, const CTransaction& txTo, unsigned int nIn,
                   int nHashType)
{
    // Created outside the guarded loop: its failure is the one error a caller sees as an
    // exception rather than as a refused script.
    CAutoBN_CTX pctx;

    if (script.size() > MAX_SCRIPT_SIZE) return false;

    CScript::const_iterator pc = script.begin();
    const CScript::const_iterator pend = script.end();
    // Start of the bytes that signatures cover. It moves forward with each OP_CODESEPARATOR that
    // is executed.
    CScript::const_iterator pbegincodehash = script.begin();
    ScriptOpcode opcode;
    valtype vchPushValue;
    // One entry per open conditional, innermost last, true while its current branch is the chosen
    // one.
    std::vector<bool> vfExec;
    int nFalseFlags = 0;  // entries of vfExec that are false
    // Local to one run, so what scriptSig leaves here is gone when scriptPubKey starts.
    ScriptStack altstack;
    int nOpCount = 0;

    // Whatever is thrown while opcodes run, be it from a digest, a number or a pop, turns into a
    // refusal.
    try {
        while (pc < pend) {
            // An opcode runs only if all enclosing branches are chosen. The counter answers that
            // without a scan of vfExec: for true, false, true it is 1, so the innermost branch is
            // skipped as well.
            const bool fExec = nFalseFlags == 0;

            // Moves pc past the opcode and its data. The tests from here down to the refused
            // opcodes ignore fExec, so skipped branches must keep to the limits too.
            if (!script.ReadOp(pc, opcode, vchPushValue)) return false;
            if (vchPushValue.size() > MAX_PUSH_SIZE) return false;
            // Incremented before the comparison, so the 201st counted opcode passes and the 202nd
            // fails.
            if (opcode > OP_16 && ++nOpCount > MAX_COUNTED_OPS) return false;
            if (IsRefusedOpcode(opcode)) return false;

            // OP_0 takes this path too, as a push of no bytes.
            if (fExec && opcode <= OP_PUSHDATA4) {
                stack.push_back(std::move(vchPushValue));
            } else if (fExec || (opcode >= OP_IF && opcode <= OP_ENDIF)) {
                // Conditionals are handled in skipped branches as well; otherwise an inner
                // OP_ENDIF would close the outer OP_IF.
                switch (opcode) {
                    case OP_MINUS1:
                    case OP_1:
                    case OP_2:
                    case OP_3:
                    case OP_4:
                    case OP_5:
                    case OP_6:
                    case OP_7:
                    case OP_8:
                    case OP_9:
                    case OP_10:
                    case OP_11:
                    case OP_12:
                    case OP_13:
                    case OP_14:
                    case OP_15:
                    case OP_16:
                        // OP_1 gives OP_1 - (OP_1 - 1) = 1, and so on up to 16. OP_MINUS1 stands
                        // two below OP_1 and so gives -1.
                        stack.push_back(ScriptNumBytes(static_cast<int>(opcode) - (OP_1 - 1)));
                        break;

                    case OP_NOP:
                    case OP_NOP1:
                    case OP_NOP2:
                    case OP_NOP3:
                    case OP_NOP4:
                    case OP_NOP5:
                    case OP_NOP6:
                    case OP_NOP7:
                    case OP_NOP8:
                    case OP_NOP9:
                    case OP_NOP10:
                        // No effect on the stack, yet these count towards MAX_COUNTED_OPS.
                        break;

                    case OP_IF:
                    case OP_NOTIF: {
                        // In a skipped branch the condition is neither read nor popped, since the
                        // code that would have pushed it did not run. The entry is still needed,
                        // to pair with the matching OP_ENDIF.
                        bool fValue = false;
                        if (fExec) {
                            if (stack.empty()) return false;
                            fValue = ValueIsTrue(StackTop(stack, -1));
                            if (opcode == OP_NOTIF) fValue = !fValue;
                            popstack(stack);
                        }
                        vfExec.push_back(fValue);
                        if (!fValue) nFalseFlags++;
                        break;
                    }

                    case OP_ELSE:
                        if (vfExec.empty()) return false;
                        // Uses the flag before it is flipped: true is about to turn false and adds
                        // one, false takes one away. Inside a skipped branch the outer false entry
                        // keeps the count above zero, so neither inner branch runs. A second
                        // OP_ELSE flips back again.
                        nFalseFlags += vfExec.back() ? 1 : -1;
                        vfExec.back() = !vfExec.back();
                        break;

                    case OP_ENDIF:
                        if (vfExec.empty()) return false;
                        // The entry must leave the counter before it leaves the vector, or later
                        // opcodes would stay skipped.
                        if (!vfExec.back()) nFalseFlags--;
                        vfExec.pop_back();
                        break;

                    case OP_VERIFY:
                        if (stack.empty()) return false;
                        if (!ValueIsTrue(StackTop(stack, -1))) return false;
                        popstack(stack);
                        break;

                    case OP_TOALTSTACK:
                        if (stack.empty()) return false;
                        // The moved-from slot is dropped right after, so its emptied value is
                        // never seen.
                        altstack.push_back(std::move(StackTop(stack, -1)));
                        popstack(stack);
                        break;

                    case OP_FROMALTSTACK:
                        if (altstack.empty()) return false;
                        stack.push_back(std::move(altstack.back()));
                        popstack(altstack);
                        break;

                    case OP_2DROP:
                        if (stack.size() < 2) return false;
                        popstack(stack);
                        popstack(stack);
                        break;

                    case OP_2DUP: {
                        if (stack.size() < 2) return false;
                        // Copied out before any push, as a push may reallocate the stack under a
                        // reference from StackTop. Values a b become a b a b.
                        valtype vch1 = StackTop(stack, -2);
                        valtype vch2 = StackTop(stack, -1);
                        stack.push_back(std::move(vch1));
                        stack.push_back(std::move(vch2));
                        break;
                    }

                    case OP_3DUP: {
                        if (stack.size() < 3) return false;
                        valtype vch1 = StackTop(stack, -3);
                        valtype vch2 = StackTop(stack, -2);
                        valtype vch3 = StackTop(stack, -1);
                        stack.push_back(std::move(vch1));
                        stack.push_back(std::move(vch2));
                        stack.push_back(std::move(vch3));
                        break;
                    }

                    case OP_2OVER: {
                        if (stack.size() < 4) return false;
                        // Values a b c d become a b c d a b.
                        valtype vch1 = StackTop(stack, -4);
                        valtype vch2 = StackTop(stack, -3);
                        stack.push_back(std::move(vch1));
                        stack.push_back(std::move(vch2));
                        break;
                    }

                    case OP_2ROT: {
                        if (stack.size() < 6) return false;
                        valtype vch1 = std::move(StackTop(stack, -6));
                        valtype vch2 = std::move(StackTop(stack, -5));
                        // The half-open range covers just the two slots emptied above: a b c d e f
                        // turns into c d e f, and the pushes then make c d e f a b.
                        stack.erase(stack.end() - 6, stack.end() - 4);
                        stack.push_back(std::move(vch1));
                        stack.push_back(std::move(vch2));
                        break;
                    }

                    case OP_2SWAP:
                        if (stack.size() < 4) return false;
                        // Pairs trade places but keep their inner order: a b c d becomes c d a b.
                        std::swap(StackTop(stack, -4), StackTop(stack, -2));
                        std::swap(StackTop(stack, -3), StackTop(stack, -1));
                        break;

                    case OP_IFDUP:
                        if (stack.empty()) return false;
                        if (ValueIsTrue(StackTop(stack, -1))) {
                            valtype vch = StackTop(stack, -1);
                            stack.push_back(std::move(vch));
                        }
                        break;

                    case OP_DEPTH:
                        // The size is taken before the push, so the count leaves itself out.
                        stack.push_back(ScriptNumBytes(static_cast<int64_t>(stack.size())));
                        break;

                    case OP_DROP:
                        if (stack.empty()) return false;
                        popstack(stack);
                        break;

                    case OP_DUP: {
                        if (stack.empty()) return false;
                        valtype vch = StackTop(stack, -1);
                        stack.push_back(std::move(vch));
                        break;
                    }

                    case OP_NIP:
                        if (stack.size() < 2) return false;
                        stack.erase(stack.end() - 2);
                        break;

                    case OP_OVER: {
                        if (stack.size() < 2) return false;
                        valtype vch = StackTop(stack, -2);
                        stack.push_back(std::move(vch));
                        break;
                    }

                    case OP_PICK:
                    case OP_ROLL: {
                        if (stack.size() < 2) return false;
                        // Clamping keeps a number too large for an int at the end of the range,
                        // where the test below refuses it rather than seeing a wrapped index.
                        const int n = CastToBigNum(StackTop(stack, -1)).ToClampedInt();
                        popstack(stack);
                        // Checked after the count is popped. For a b c with n = 2, position -3 is
                        // a: OP_PICK gives a b c a and OP_ROLL gives b c a. An n of 3 would reach
                        // below the bottom.
                        if (n < 0 || static_cast<size_t>(n) >= stack.size()) return false;
                        valtype vch = StackTop(stack, -n - 1);
                        // Comes after the copy, since erasing shifts the values above down.
                        if (opcode == OP_ROLL) stack.erase(stack.end() - n - 1);
                        stack.push_back(std::move(vch));
                        break;
                    }

                    case OP_ROT:
                        if (stack.size() < 3) return false;
                        // Two swaps make the rotation: a b c, then b a c, then b c a.
                        std::swap(StackTop(stack, -3), StackTop(stack, -2));
                        std::swap(StackTop(stack, -2), StackTop(stack, -1));
                        break;

                    case OP_SWAP:
                        if (stack.size() < 2) return false;
                        std::swap(StackTop(stack, -2), StackTop(stack, -1));
                        break;

                    case OP_TUCK: {
                        if (stack.size() < 2) return false;
                        valtype vch = StackTop(stack, -1);
                        // Goes in below the second value: a b becomes b a b.
                        stack.insert(stack.end() - 2, std::move(vch));
                        break;
                    }

                    case OP_SIZE:
                        if (stack.empty()) return false;
                        // The measured value stays on the stack beneath its length.
                        stack.push_back(ScriptNumBytes(static_cast<int64_t>(StackTop(stack, -1).size())));
                        break;

                    case OP_EQUAL:
                    case OP_EQUALVERIFY: {
                        if (stack.size() < 2) return false;
                        // Compares bytes, length included, so two encodings of one number are
                        // different here. OP_NUMEQUAL compares the numbers.
                        const bool fEqual = StackTop(stack, -2) == StackTop(stack, -1);
                        popstack(stack);
                        popstack(stack);
                        stack.push_back(fEqual ? vchTrue : vchFalse);
                        if (opcode == OP_EQUALVERIFY) {
                            if (!fEqual) return false;
                            popstack(stack);
                        }
                        break;
                    }

                    case OP_1ADD:
                    case OP_1SUB:
                    case OP_NEGATE:
                    case OP_ABS:
                    case OP_NOT:
                    case OP_0NOTEQUAL: {
                        if (stack.empty()) return false;
                        // A number of its own, so popping the operand later does not disturb it.
                        CBigNum bn = CastToBigNum(StackTop(stack, -1));
                        switch (opcode) {
                            case OP_1ADD:
                                bn += bnOne;
                                break;
                            case OP_1SUB:
                                bn -= bnOne;
                                break;
                            case OP_NEGATE:
                                bn = -bn;
                                break;
                            case OP_ABS:
                                if (bn < bnZero) bn = -bn;
                                break;
                            case OP_NOT:
                                // Logical, not bitwise: 0 gives 1 and anything else, such as 5,
                                // gives 0. OP_0NOTEQUAL is the reverse and turns any number into 0
                                // or 1.
                                bn = CBigNum(bn == bnZero ? 1 : 0);
                                break;
                            default:  // OP_0NOTEQUAL
                                bn = CBigNum(bn != bnZero ? 1 : 0);
                                break;
                        }
                        popstack(stack);
                        stack.push_back(bn.ToByteVector());
                        break;
                    }

                    case OP_ADD:
                    case OP_SUB:
                    case OP_BOOLAND:
                    case OP_BOOLOR:
                    case OP_NUMEQUAL:
                    case OP_NUMEQUALVERIFY:
                    case OP_NUMNOTEQUAL:
                    case OP_LESSTHAN:
                    case OP_GREATERTHAN:
                    case OP_LESSTHANOREQUAL:
                    case OP_GREATERTHANOREQUAL:
                    case OP_MIN:
                    case OP_MAX: {
                        if (stack.size() < 2) return false;
                        // bn1 is the deeper operand, pushed first. With 5 then 3 on the stack,
                        // OP_SUB gives 2 and OP_GREATERTHAN gives 1.
                        const CBigNum bn1 = CastToBigNum(StackTop(stack, -2));
                        const CBigNum bn2 = CastToBigNum(StackTop(stack, -1));
                        CBigNum bn;
                        switch (opcode) {
                            case OP_ADD:
                                bn = bn1 + bn2;
                                break;
                            case OP_SUB:
                                bn = bn1 - bn2;
                                break;
                            case OP_BOOLAND:
                                bn = CBigNum(bn1 != bnZero && bn2 != bnZero ? 1 : 0);
                                break;
                            case OP_BOOLOR:
                                bn = CBigNum(bn1 != bnZero || bn2 != bnZero ? 1 : 0);
                                break;
                            case OP_NUMEQUAL:
                            case OP_NUMEQUALVERIFY:
                                bn = CBigNum(bn1 == bn2 ? 1 : 0);
                                break;
                            case OP_NUMNOTEQUAL:
                                bn = CBigNum(bn1 != bn2 ? 1 : 0);
                                break;
                            case OP_LESSTHAN:
                                bn = CBigNum(bn1 < bn2 ? 1 : 0);
                                break;
                            case OP_GREATERTHAN:
                                bn = CBigNum(bn1 > bn2 ? 1 : 0);
                                break;
                            case OP_LESSTHANOREQUAL:
                                bn = CBigNum(bn1 <= bn2 ? 1 : 0);
                                break;
                            case OP_GREATERTHANOREQUAL:
                                bn = CBigNum(bn1 >= bn2 ? 1 : 0);
                                break;
                            case OP_MIN:
                                bn = bn1 < bn2 ? bn1 : bn2;
                                break;
                            default:  // OP_MAX
                                bn = bn1 > bn2 ? bn1 : bn2;
                                break;
                        }
                        popstack(stack);
                        popstack(stack);
                        stack.push_back(bn.ToByteVector());
                        if (opcode == OP_NUMEQUALVERIFY) {
                            // The verify form reads the result just pushed and removes it only on
                            // success, so a script that goes on has no leftover value.
                            if (!ValueIsTrue(StackTop(stack, -1))) return false;
                            popstack(stack);
                        }
                        break;
                    }

                    case OP_WITHIN: {
                        if (stack.size() < 3) return false;
                        const CBigNum bnX = CastToBigNum(StackTop(stack, -3));
                        const CBigNum bnLow = CastToBigNum(StackTop(stack, -2));
                        const CBigNum bnHigh = CastToBigNum(StackTop(stack, -1));
                        // The lower bound is included and the upper is not: for 1 and 5, the
                        // values 1 to 4 pass. With bounds equal or reversed nothing passes.
                        const bool fWithin = bnLow <= bnX && bnX < bnHigh;
                        popstack(stack);
                        popstack(stack);
                        popstack(stack);
                        stack.push_back(fWithin ? vchTrue : vchFalse);
                        break;
                    }

                    case OP_RIPEMD160:
                    case OP_SHA1:
                    case OP_SHA256:
                    case OP_HASH160:
                    case OP_HASH256: {
                        if (stack.empty()) return false;
                        // The reference holds up to the assignment below because nothing is pushed
                        // or popped in between. The digest goes to a separate vector, as its input
                        // is still being read.
                        valtype& vch = StackTop(stack, -1);
                        valtype vchHash;
                        if (opcode == OP_RIPEMD160) {
                            vchHash = Digest160(Ripemd160Md(), vch);
                        } else if (opcode == OP_SHA1) {
                            vchHash = Digest160(Sha1Md(), vch);
                        } else if (opcode == OP_SHA256) {
                            vchHash.resize(32);
                            Sha256(vch.data(), vch.size(), vchHash.data());
                        } else if (opcode == OP_HASH160) {
                            const wide_uint160 hash160 = Sha256Ripemd160(vch);
                            vchHash.assign(hash160.begin(), hash160.end());
                        } else {
                            const uint256 hash = DoubleSha256(vch.data(), vch.data() + vch.size());
                            vchHash.assign(hash.begin(), hash.end());
                        }
                        vch = std::move(vchHash);
                        break;
                    }

                    case OP_CODESEPARATOR:
                        // pc is already past the separator, so the signed bytes begin with the
                        // opcode after it. One in a skipped branch does not get here.
                        pbegincodehash = pc;
                        break;

                    case OP_CHECKSIG:
                    case OP_CHECKSIGVERIFY: {
                        if (stack.size() < 2) return false;
                        // Both references point into the stack, so the pops must wait until the
                        // check is done.
                        const valtype& vchSig = StackTop(stack, -2);
                        const valtype& vchPubKey = StackTop(stack, -1);
                        const valtype* apvchSig[1] = {&vchSig};
                        const CScript scriptCode = ScriptCodeWithout(pbegincodehash, pend, apvchSig, 1);
                        const bool fSuccess =
                            CheckInputSignature(vchSig, vchPubKey, scriptCode, txTo, nIn, nHashType);
                        popstack(stack);
                        popstack(stack);
                        stack.push_back(fSuccess ? vchTrue : vchFalse);
                        if (opcode == OP_CHECKSIGVERIFY) {
                            // A bad signature fails the script only in the verify form; plain
                            // OP_CHECKSIG pushes false and carries on.
                            if (!fSuccess) return false;
                            popstack(stack);
                        }
                        break;
                    }

                    case OP_CHECKMULTISIG:
                    case OP_CHECKMULTISIGVERIFY: {
                        // From deep to top: one extra value, the signatures, their count, the
                        // keys, their count.
                        int i = 1;
                        if (stack.size() < static_cast<size_t>(i)) return false;
                        // i walks down the stack. For 2 signatures and 3 keys the key count is at
                        // -1, the keys at -2 to -4, the signature count at -5, the signatures at
                        // -6 and -7 and the extra value at -8, so i ends as 8.
                        int nKeysCount = CastToBigNum(StackTop(stack, -i)).ToClampedInt();
                        if (nKeysCount < 0 || nKeysCount > MAX_MULTISIG_KEYS) return false;
                        // Each key may cost a signature check, so all are charged before any work
                        // is done.
                        nOpCount += nKeysCount;
                        if (nOpCount > MAX_COUNTED_OPS) return false;
                        int ikey = ++i;
                        i += nKeysCount;
                        if (stack.size() < static_cast<size_t>(i)) return false;
                        int nSigsCount = CastToBigNum(StackTop(stack, -i)).ToClampedInt();
                        // Keeps the signatures within apvchSig as well, since the key count is at
                        // most 20.
                        if (nSigsCount < 0 || nSigsCount > nKeysCount) return false;
                        int isig = ++i;
                        i += nSigsCount;
                        // The value below the signatures is consumed and never examined.
                        if (stack.size() < static_cast<size_t>(i)) return false;

                        const valtype* apvchSig[MAX_MULTISIG_KEYS];
                        for (int k = 0; k < nSigsCount; k++)
                            apvchSig[k] = &StackTop(stack, -isig - k);
                        // All signatures are taken out at once, so every check below uses the same
                        // script code.
                        const CScript scriptCode =
                            ScriptCodeWithout(pbegincodehash, pend, apvchSig, nSigsCount);

                        // Signatures must follow the order of their keys; each key is tried once.
                        bool fSuccess = true;
                        // Starts from the top, so with the last key and the last signature. Given
                        // s1 s3 and k1 k2 k3: s3 fits k3, s1 misses k2, then fits k1. In the order
                        // s3 s1 the top s1 misses k3 and k2, leaving two signatures for one key,
                        // which fails. With no signatures the loop is skipped and the result is
                        // true.
                        while (fSuccess && nSigsCount > 0) {
                            const valtype& vchSig = StackTop(stack, -isig);
                            const valtype& vchPubKey = StackTop(stack, -ikey);
                            if (CheckInputSignature(vchSig, vchPubKey, scriptCode, txTo, nIn, nHashType)) {
                                isig++;
                                nSigsCount--;
                            }
                            ikey++;
                            nKeysCount--;
                            if (nSigsCount > nKeysCount) fSuccess = false;
                        }

                        // i still counts the whole group, extra value and both counts included,
                        // whatever the loop did to isig and ikey.
                        while (i-- > 0)
                            popstack(stack);
                        stack.push_back(fSuccess ? vchTrue : vchFalse);
                        if (opcode == OP_CHECKMULTISIGVERIFY) {
                            if (!fSuccess) return false;
                            popstack(stack);
                        }
                        break;
                    }

                    case OP_VERIF:
                    case OP_VERNOTIF:  // fail even in a branch that is not executed
                    case OP_RETURN:
                    default:  // OP_RESERVED, OP_VER, OP_RESERVED1, OP_RESERVED2, above OP_NOP10
                        return false;
                }
            }

            // Checked after the opcode, so one that pushes several values may pass the limit
            // briefly before it is refused.
            if (stack.size() + altstack.size() > MAX_STACK_VALUES) return false;
        }
    } catch (...) {
        return false;
    }

    // A conditional still open at the end refuses the script.
    return vfExec.empty();
}

// Hashes the transaction as the signer saw it: this input carries the script code, other scripts
// are blank, and the hash type decides which inputs and outputs are covered.
uint256 SignatureHash(const CScript& scriptCodeIn, const CTransaction& txTo, unsigned int nIn, int nHashType)
{
    if (nIn >= txTo.vin.size()) {
        WriteDebugLog("ERROR: SignatureHash() : nIn=%d out of range\n", static_cast<int>(nIn));
        return SIGNATURE_HASH_ONE;
    }
    // The low five bits choose the outputs. A value that is neither NONE nor SINGLE covers all
    // outputs, as the last branch below shows.
    const int nBaseType = nHashType & 0x1f;
    const bool fNone = nBaseType == HASHTYPE_NONE;
    const bool fSingle = nBaseType == HASHTYPE_SINGLE;
    const bool fAnyoneCanPay = (nHashType & HASHTYPE_ANYONECANPAY) != 0;
    // SINGLE covers the output with the same index as the input, so that output has to exist.
    if (fSingle && nIn >= txTo.vout.size()) {
        WriteDebugLog("ERROR: SignatureHash() : nOut=%d out of range\n", static_cast<int>(nIn));
        return SIGNATURE_HASH_ONE;
    }

    // Only bare OP_CODESEPARATORs go; a script without the byte anywhere needs no copy.
    CScript scriptCodeStripped;
    const CScript* pScriptCode = &scriptCodeIn;
    // An empty script's data() may be null, which memchr must never be given.
    if (!scriptCodeIn.empty() &&
        std::memchr(scriptCodeIn.data(), OP_CODESEPARATOR, scriptCodeIn.size()) != nullptr) {
        // The byte may also turn up inside pushed data, as in a key, so memchr only says that a
        // closer look is needed. DeleteMatches then works by opcode and may leave the copy
        // unchanged.
        scriptCodeStripped = scriptCodeIn;
        scriptCodeStripped.DeleteMatches(CScript() << OP_CODESEPARATOR);
        pScriptCode = &scriptCodeStripped;
    }

    // The bytes of the transaction as modified for this hash type, written field by field in
    // its serialized order instead of serializing a modified copy of the whole transaction.
    CSigHashWriter ss;
    SerializeTo(ss, txTo.nVersion);

    const CScript scriptEmpty;
    if (fAnyoneCanPay) {
        // Only this input is written, as if it were the sole one, so others may be added or
        // removed without spoiling the signature.
        AppendCompactSize(ss, 1);
        const CTxIn& txin = txTo.vin[nIn];
        SerializeTo(ss, txin.prevout);
        SerializeTo(ss, *pScriptCode);
        SerializeTo(ss, txin.nSequence);
    } else {
        AppendCompactSize(ss, txTo.vin.size());
        for (unsigned int i = 0; i < txTo.vin.size(); i++) {
            const CTxIn& txin = txTo.vin[i];
            SerializeTo(ss, txin.prevout);
            // The script code stands where scriptSig would be. The other inputs get an empty
            // script, so signing one input does not depend on the signatures of the rest.
            if (i == nIn) {
                SerializeTo(ss, *pScriptCode);
                SerializeTo(ss, txin.nSequence);
            } else {
                SerializeTo(ss, scriptEmpty);
                // NONE and SINGLE let the other inputs be replaced.
                const uint32_t nSequence = (fNone || fSingle) ? 0 : txin.nSequence;
                SerializeTo(ss, nSequence);
            }
        }
    }

    if (fNone) {
        // A count of zero: the signature leaves the outputs open.
        AppendCompactSize(ss, 0);
    } else if (fSingle) {
        // Widened before the addition, so it cannot wrap. For nIn = 2 the count is 3: two default
        // outputs as placeholders, then output 2, which keeps its position; later outputs are left
        // out.
        AppendCompactSize(ss, static_cast<uint64_t>(nIn) + 1);
        const CTxOut txoutNull;
        for (unsigned int i = 0; i < nIn; i++)
            SerializeTo(ss, txoutNull);
        SerializeTo(ss, txTo.vout[nIn]);
    } else {
        SerializeTo(ss, txTo.vout);
    }

    SerializeTo(ss, txTo.nLockTime);
    // Covered for versions above 1 whatever the hash type, so the comment cannot change once the
    // input is signed.
    if (txTo.nVersion > 1) SerializeTo(ss, txTo.strTxComment);
    // The full value goes in, not just the masked base type, so a signature made for one hash type
    // does not verify under another.
    SerializeTo(ss, static_cast<int32_t>(nHashType));
    return ss.GetHash();
}

// vchSig is taken by value because its last byte is cut off here, while the interpreter still
// holds the original on its stack. A false result covers a malformed key and a wrong hash type as
// well as a bad signature.
bool CheckInputSignature(std::vector<unsigned char> vchSig, const std::vector<unsigned char>& vchPubKey,
                         const CScript& scriptCode, const CTransaction& txTo, unsigned int nIn, int nHashType)
{
    if (vchSig.empty()) return false;
    const int nSigHashType = vchSig.back();
    // Zero accepts whatever type the signature carries; any other value must match it exactly.
    if (nHashType == 0)
        nHashType = nSigHashType;
    else if (nHashType != nSigHashType)
        return false;
    vchSig.pop_back();

    const uint256 hash = SignatureHash(scriptCode, txTo, nIn, nHashType);

    CSignatureCache& cache = SignatureCache();
    // The hash already depends on the transaction, script code and hash type, so these three parts
    // identify the check. vchSig is moved away and is read from the entry from here on.
    CSigCacheEntry entry(hash, std::move(vchSig), vchPubKey);
    {
        // Held for the lookup only, so threads can verify at the same time. Two may verify the
        // same triple; the set then keeps one copy.
        LOCK(cache.cs_sigcache);
        if (cache.setValid.count(entry) != 0) return true;
    }

    CKey key;
    if (!key.SetPubKey(CPublicKey(vchPubKey))) return false;
    if (!key.VerifyHashSig(hash, std::get<1>(entry))) return false;

    const int64_t nMaxSize = GetSignatureCacheMaxSize();
    // Zero or less switches storing off, and the signature still counts as valid.
    if (nMaxSize <= 0) return true;

    {
        LOCK(cache.cs_sigcache);
        // A random victim, not the oldest: an attacker cannot flush chosen entries by order.
        while (static_cast<int64_t>(cache.setValid.size()) > nMaxSize) {
            // A random hash with empty strings sorts ahead of any entry with that hash, so
            // lower_bound finds the first entry at or after it. With hashes 10, 20 and 30, a probe
            // of 15 removes 20, and one of 35 wraps round to 10. The limit is positive here, so
            // the set is not empty when an entry is erased.
            const CSigCacheEntry probe(RandomUint256(), valtype(), valtype());
            std::set<CSigCacheEntry>::iterator it = cache.setValid.lower_bound(probe);
            if (it == cache.setValid.end()) it = cache.setValid.begin();
            cache.setValid.erase(it);
        }
        cache.setValid.insert(std::move(entry));
    }
    return true;
}

// Runs the scripts one after the other, sharing only the stack. They are not joined, so an open
// conditional or a cut-off push in scriptSig cannot swallow part of scriptPubKey.
bool VerifyInputScripts(const CScript& scriptSig, const CScript& scriptPubKey, const CTransaction& txTo,
                        unsigned int nIn, bool fValidatePayToScriptHash, int nHashType)
{
    ScriptStack stack;
    if (!ExecuteScript(stack, scriptSig, txTo, nIn, nHashType)) return false;
    ScriptStack stackCopy;
    // Taken before scriptPubKey consumes the values, as the redeem script needs them again.
    if (fValidatePayToScriptHash) stackCopy = stack;
    if (!ExecuteScript(stack, scriptPubKey, txTo, nIn, nHashType)) return false;
    // Only the top value decides; others may lie below it.
    if (stack.empty() || !ValueIsTrue(stack.back())) return false;

    if (!fValidatePayToScriptHash || !scriptPubKey.IsScriptHashOutput()) return true;

    // For script-hash outputs scriptSig may supply data but no other operations.
    if (!scriptSig.HasOnlyPushes()) return false;
    // Never empty here (the output script hashed a value scriptSig left), but this runs outside
    // the interpreter's guard, so no throwing pop.
    if (stackCopy.empty()) return false;
    // The top value is itself a script and the rest are its arguments: a stack of signature and
    // script runs the script with just the signature. CScript copies the bytes, so the pop below
    // does not affect it.
    const CScript scriptRedeem(stackCopy.back());
    stackCopy.pop_back();
    // Not unwrapped again, even if the redeem script has the form of a script-hash output itself.
    if (!ExecuteScript(stackCopy, scriptRedeem, txTo, nIn, nHashType)) return false;
    if (stackCopy.empty()) return false;
    return ValueIsTrue(stackCopy.back());
}

bool VerifySignature(const CTransaction& txFrom, const CTransaction& txTo, unsigned int nIn,
                     bool fValidatePayToScriptHash, int nHashType)
{
    // A bad nIn is a caller's error and stops the program where asserts are enabled; a mismatch in
    // the transactions themselves returns false.
    assert(nIn < txTo.vin.size());
    const CTxIn& txin = txTo.vin[nIn];
    // Guards the access to vout below, and comes before the costlier transaction hash.
    if (txin.prevout.n >= txFrom.vout.size()) return false;
    // Makes sure that txFrom really is the transaction being spent, as its output script sets the
    // conditions.
    if (txin.prevout.hash != txFrom.GetHash()) return false;
    const CTxOut& txout = txFrom.vout[txin.prevout.n];
    return VerifyInputScripts(txin.scriptSig, txout.scriptPubKey, txTo, nIn, fValidatePayToScriptHash,
                              nHashType);
}
