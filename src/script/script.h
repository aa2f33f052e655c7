// Folder script/: the script language (encoding, interpreter, standard templates, signing), the
// transaction record it signs and checks, and the key stores that hold keys and redeem scripts.
// It may use crypto/, util/ and compat/.
//
// Scripts: the byte strings of one-byte opcodes and inline data pushes that lock and unlock
// outputs. CScript is the script type; this file holds its byte encoding, the opcode values and
// names, operation reading, the text form, signature-operation counting and the shape tests.
// Execution is in interpreter.h.
// A CScript is a plain value: not thread-safe per object, distinct objects are independent;
// the free functions here keep no state.
#ifndef QUILLARET_SCRIPT_H
#define QUILLARET_SCRIPT_H

#include <cstdint>
#include <string>
#include <vector>

#include "crypto/base58.h"
#include "util/bignum.h"
#include "util/serialize.h"

class CKey;
class CPublicKey;

/** The opcodes. Values 0x00 to 0x4e push data; every other value carries no inline data. The
 *  enumeration is wider than a byte so that CScript::operator<< can refuse a value past 255. */
enum ScriptOpcode : int {
    // pushes
    OP_ZERO = 0x00,
    OP_PUSHDATA1 = 0x4c,
    OP_PUSHDATA2 = 0x4d,
    OP_PUSHDATA4 = 0x4e,
    OP_MINUS1 = 0x4f,
    OP_RESERVED = 0x50,
    OP_1 = 0x51,
    OP_2,
    OP_3,
    OP_4,
    OP_5,
    OP_6,
    OP_7,
    OP_8,
    OP_9,
    OP_10,
    OP_11,
    OP_12,
    OP_13,
    OP_14,
    OP_15,
    OP_16,

    // control
    OP_NOP = 0x61,
    OP_VER,
    OP_IF,
    OP_NOTIF,
    OP_VERIF,
    OP_VERNOTIF,
    OP_ELSE,
    OP_ENDIF,
    OP_VERIFY,
    OP_RETURN,

    // stack
    OP_TOALTSTACK = 0x6b,
    OP_FROMALTSTACK,
    OP_2DROP,
    OP_2DUP,
    OP_3DUP,
    OP_2OVER,
    OP_2ROT,
    OP_2SWAP,
    OP_IFDUP,
    OP_DEPTH,
    OP_DROP,
    OP_DUP,
    OP_NIP,
    OP_OVER,
    OP_PICK,
    OP_ROLL,
    OP_ROT,
    OP_SWAP,
    OP_TUCK,

    // splice
    OP_CAT = 0x7e,
    OP_SUBSTR,
    OP_LEFT,
    OP_RIGHT,
    OP_SIZE,

    // bit logic and equality
    OP_INVERT = 0x83,
    OP_AND,
    OP_OR,
    OP_XOR,
    OP_EQUAL,
    OP_EQUALVERIFY,
    OP_RESERVED1,
    OP_RESERVED2,

    // arithmetic
    OP_1ADD = 0x8b,
    OP_1SUB,
    OP_2MUL,
    OP_2DIV,
    OP_NEGATE,
    OP_ABS,
    OP_NOT,
    OP_0NOTEQUAL,
    OP_ADD,
    OP_SUB,
    OP_MUL,
    OP_DIV,
    OP_MOD,
    OP_LSHIFT,
    OP_RSHIFT,
    OP_BOOLAND,
    OP_BOOLOR,
    OP_NUMEQUAL,
    OP_NUMEQUALVERIFY,
    OP_NUMNOTEQUAL,
    OP_LESSTHAN,
    OP_GREATERTHAN,
    OP_LESSTHANOREQUAL,
    OP_GREATERTHANOREQUAL,
    OP_MIN,
    OP_MAX,
    OP_WITHIN,

    // hashing and signatures
    OP_RIPEMD160 = 0xa6,
    OP_SHA1,
    OP_SHA256,
    OP_HASH160,
    OP_HASH256,
    OP_CODESEPARATOR,
    OP_CHECKSIG,
    OP_CHECKSIGVERIFY,
    OP_CHECKMULTISIG,
    OP_CHECKMULTISIGVERIFY,

    // spare no-ops
    OP_NOP1 = 0xb0,
    OP_NOP2,
    OP_NOP3,
    OP_NOP4,
    OP_NOP5,
    OP_NOP6,
    OP_NOP7,
    OP_NOP8,
    OP_NOP9,
    OP_NOP10,

    // placeholders of the output templates: never valid in a script that runs
    OP_TEMPLATE_SMALLNUM = 0xfa,
    OP_TEMPLATE_KEYS = 0xfb,
    OP_PUBKEYHASH = 0xfd,
    OP_PUBKEY = 0xfe,

    OP_INVALIDOPCODE = 0xff,
};

/** The constant name of an opcode ("0", "-1", "1" to "16" for the numbers, "OP_UNKNOWN" for
 *  values without a name and for anything above 255). */
const char* OpcodeName(ScriptOpcode opcode);

/** Truth of a stack value: false when every byte is 0, or every byte but a last 0x80 (negative
 *  zero) is 0; the empty value is false. */
bool ValueIsTrue(const std::vector<unsigned char>& vch);

/** The number of a value of at most 4 bytes in script number form (little-endian magnitude,
 *  sign in the top bit of the last byte; longer forms than needed are fine). A longer value
 *  throws std::runtime_error "CastToBigNum() : overflow". */
CBigNum CastToBigNum(const std::vector<unsigned char>& vch);

/** The script number form of n: the same bytes as CBigNum(n).ToByteVector(); 0 is empty. */
std::vector<unsigned char> ScriptNumBytes(int64_t n);

/** A script's bytes. Derives from the byte vector and adds no field, so copying copies the
 *  bytes; an empty script is valid and holds no operations. */
class CScript : public std::vector<unsigned char>
{
public:
    CScript() {}
    CScript(const_iterator pbegin, const_iterator pend) : std::vector<unsigned char>(pbegin, pend) {}
    CScript(const unsigned char* pbegin, const unsigned char* pend) : std::vector<unsigned char>(pbegin, pend)
    {
    }
    explicit CScript(const std::vector<unsigned char>& vch) : std::vector<unsigned char>(vch) {}

    // Spelled out: the generic record overload of SerializeTo would otherwise win over the
    // byte-vector one for a derived class and look for these members.
    template <typename Stream>
    void Serialize(Stream& s) const
    {
        SerializeTo(s, static_cast<const std::vector<unsigned char>&>(*this));
    }
    template <typename Stream>
    void Unserialize(Stream& s)
    {
        DeserializeFrom(s, static_cast<std::vector<unsigned char>&>(*this));
    }

    /** Appends the opcode byte. A value outside 0 to 255 throws std::runtime_error
     *  "CScript::operator<<() : invalid opcode" and leaves the script unchanged. */
    CScript& operator<<(ScriptOpcode opcode);
    /** Appends the shortest push of the bytes (an empty vector gives the single byte 0x00).
     *  A CScript given here is pushed as data, as a redeem script is. */
    CScript& operator<<(const std::vector<unsigned char>& vch);
    /** 1 to 16 become the single opcode OP_1 to OP_16; any other value (0 and -1 included) a
     *  data push of its script number form. */
    CScript& operator<<(int64_t n);
    /** Always a data push of the number form, also for 1 to 16 (4 gives 01 04). */
    CScript& operator<<(const CBigNum& bn) { return *this << bn.ToByteVector(); }
    /** Key and script ids: their 20 bytes in storage order (0x14, then the bytes). */
    CScript& operator<<(const wide_uint160& id);
    /** A public key: its serialized bytes (33 or 65). */
    CScript& operator<<(const CPublicKey& pubkey);

    /** Reads the operation at pc and moves pc past it. The data is that of this operation only
     *  (empty for an opcode without data). False at the end, or for a push that runs past the
     *  end; opcodeRet is then OP_INVALIDOPCODE and vchRet empty. Never reads past end(). */
    bool ReadOp(const_iterator& pc, ScriptOpcode& opcodeRet, std::vector<unsigned char>& vchRet) const;
    bool ReadOp(const_iterator& pc, ScriptOpcode& opcodeRet) const;
    bool ReadOp(iterator& pc, ScriptOpcode& opcodeRet, std::vector<unsigned char>& vchRet);
    bool ReadOp(iterator& pc, ScriptOpcode& opcodeRet);

    /** OP_ZERO for 0, OP_1 to OP_16 for 1 to 16. REQUIRES: 0 <= n <= 16. */
    static ScriptOpcode EncodeSmallInt(int n);
    /** 0 for OP_ZERO, 1 to 16 for OP_1 to OP_16. REQUIRES: one of those opcodes. */
    static int DecodeSmallInt(ScriptOpcode opcode);

    /** One line: items separated by single blanks; a push of at most 4 bytes as its decimal
     *  number, a longer one as lower-case hex, other opcodes by name; "[error]" ends a script
     *  that cannot be read to its end. */
    std::string ToString() const;

    /** Signature operations, counted up to the end or the first malformed operation:
     *  CHECKSIG(VERIFY) 1; CHECKMULTISIG(VERIFY) the preceding OP_1 to OP_16 when fAccurate,
     *  else (and after anything else) 20. */
    unsigned int CountSigOps(bool fAccurate) const;
    /** Called on an output script with the signature script that spends it: the accurate count
     *  of the redeem script (the last push of a push-only scriptSig) for a pay-to-script-hash
     *  output, 0 when scriptSig is not push-only or malformed; for other outputs the accurate
     *  count of this script. */
    unsigned int CountSigOps(const CScript& scriptSig) const;

    /** Exactly 23 bytes: OP_HASH160, a push of 20, OP_EQUAL (the 20 bytes are not examined). */
    bool IsScriptHashOutput() const;
    /** Every operation reads cleanly and none is above OP_16; true for the empty script. */
    bool HasOnlyPushes() const;

    /** Removes every occurrence of the pattern's bytes that begins at an operation boundary
     *  (also right after an earlier removal; never inside pushed data); stops at a malformed
     *  operation. An empty pattern removes nothing. Returns the number of occurrences removed. */
    int DeleteMatches(const CScript& pattern);

    // The two builders of standard scripts are defined with the output templates (standard.cpp).

    /** Replaces the bytes by the standard script of the destination: empty for none; OP_DUP
     *  OP_HASH160 <20> OP_EQUALVERIFY OP_CHECKSIG for a key id; OP_HASH160 <20> OP_EQUAL for a
     *  script id. */
    void AssignDestination(const CAnyDestination& dest);
    /** Replaces the bytes by nRequired, each key's public key, the key count and
     *  OP_CHECKMULTISIG. REQUIRES: nRequired and the key count in 0 to 16. */
    void AssignMultisig(int nRequired, const std::vector<CKey>& vKeys);

private:
    template <typename Iterator>
    bool ReadOpAt(Iterator& pc, ScriptOpcode& opcodeRet, std::vector<unsigned char>* pvchRet) const;
};

#endif
