/*
 * Encodes, parses, prints and edits scripts, which are plain byte vectors holding opcodes and
 * length-prefixed data. ParseOp is the one place that decodes an operation: ReadOpAt wraps it with
 * position checks for the public ReadOp overloads, and DeleteMatches calls it directly on raw
 * bytes. Printing, signature counting and the push-only test are loops over ReadOp. The stream
 * operators are the writing side and choose the shortest length prefix for data. Script numbers
 * are little-endian magnitudes with the sign in the top bit of the last byte, and the empty vector
 * is zero.
 */
#include "script/script.h"

#include <cassert>
#include <cstring>
#include <stdexcept>

#include "crypto/key.h"
#include "util/textformat.h"

namespace {

// Opcode texts indexed by the opcode byte, built at compile time so that lookups do not depend on
// the order of static initialization.
struct COpcodeNameTable
{
    const char* apszName[256];

    constexpr COpcodeNameTable() : apszName()
    {
        // Every slot gets a text first, so a byte that no line below assigns still yields a
        // printable string and not a null pointer.
        for (const char*& psz : apszName)
            psz = "OP_UNKNOWN";
        // Opcodes that push a small constant are named by the number they push, so they read like
        // the numeric pushes in printed scripts.
        apszName[OP_ZERO] = "0";
        apszName[OP_PUSHDATA1] = "OP_PUSHDATA1";
        apszName[OP_PUSHDATA2] = "OP_PUSHDATA2";
        apszName[OP_PUSHDATA4] = "OP_PUSHDATA4";
        apszName[OP_MINUS1] = "-1";
        apszName[OP_RESERVED] = "OP_RESERVED";
        apszName[OP_1] = "1";
        apszName[OP_2] = "2";
        apszName[OP_3] = "3";
        apszName[OP_4] = "4";
        apszName[OP_5] = "5";
        apszName[OP_6] = "6";
        apszName[OP_7] = "7";
        apszName[OP_8] = "8";
        apszName[OP_9] = "9";
        apszName[OP_10] = "10";
        apszName[OP_11] = "11";
        apszName[OP_12] = "12";
        apszName[OP_13] = "13";
        apszName[OP_14] = "14";
        apszName[OP_15] = "15";
        apszName[OP_16] = "16";

        apszName[OP_NOP] = "OP_NOP";
        apszName[OP_VER] = "OP_VER";
        apszName[OP_IF] = "OP_IF";
        apszName[OP_NOTIF] = "OP_NOTIF";
        apszName[OP_VERIF] = "OP_VERIF";
        apszName[OP_VERNOTIF] = "OP_VERNOTIF";
        apszName[OP_ELSE] = "OP_ELSE";
        apszName[OP_ENDIF] = "OP_ENDIF";
        apszName[OP_VERIFY] = "OP_VERIFY";
        apszName[OP_RETURN] = "OP_RETURN";

        apszName[OP_TOALTSTACK] = "OP_TOALTSTACK";
        apszName[OP_FROMALTSTACK] = "OP_FROMALTSTACK";
        apszName[OP_2DROP] = "OP_2DROP";
        apszName[OP_2DUP] = "OP_2DUP";
        apszName[OP_3DUP] = "OP_3DUP";
        apszName[OP_2OVER] = "OP_2OVER";
        apszName[OP_2ROT] = "OP_2ROT";
        apszName[OP_2SWAP] = "OP_2SWAP";
        apszName[OP_IFDUP] = "OP_IFDUP";
        apszName[OP_DEPTH] = "OP_DEPTH";
        apszName[OP_DROP] = "OP_DROP";
        apszName[OP_DUP] = "OP_DUP";
        apszName[OP_NIP] = "OP_NIP";
        apszName[OP_OVER] = "OP_OVER";
        apszName[OP_PICK] = "OP_PICK";
        apszName[OP_ROLL] = "OP_ROLL";
        apszName[OP_ROT] = "OP_ROT";
        apszName[OP_SWAP] = "OP_SWAP";
        apszName[OP_TUCK] = "OP_TUCK";

        apszName[OP_CAT] = "OP_CAT";
        apszName[OP_SUBSTR] = "OP_SUBSTR";
        apszName[OP_LEFT] = "OP_LEFT";
        apszName[OP_RIGHT] = "OP_RIGHT";
        apszName[OP_SIZE] = "OP_SIZE";

        apszName[OP_INVERT] = "OP_INVERT";
        apszName[OP_AND] = "OP_AND";
        apszName[OP_OR] = "OP_OR";
        apszName[OP_XOR] = "OP_XOR";
        apszName[OP_EQUAL] = "OP_EQUAL";
        apszName[OP_EQUALVERIFY] = "OP_EQUALVERIFY";
        apszName[OP_RESERVED1] = "OP_RESERVED1";
        apszName[OP_RESERVED2] = "OP_RESERVED2";

        apszName[OP_1ADD] = "OP_1ADD";
        apszName[OP_1SUB] = "OP_1SUB";
        apszName[OP_2MUL] = "OP_2MUL";
        apszName[OP_2DIV] = "OP_2DIV";
        apszName[OP_NEGATE] = "OP_NEGATE";
        apszName[OP_ABS] = "OP_ABS";
        apszName[OP_NOT] = "OP_NOT";
        apszName[OP_0NOTEQUAL] = "OP_0NOTEQUAL";
        apszName[OP_ADD] = "OP_ADD";
        apszName[OP_SUB] = "OP_SUB";
        apszName[OP_MUL] = "OP_MUL";
        apszName[OP_DIV] = "OP_DIV";
        apszName[OP_MOD] = "OP_MOD";
        apszName[OP_LSHIFT] = "OP_LSHIFT";
        apszName[OP_RSHIFT] = "OP_RSHIFT";
        apszName[OP_BOOLAND] = "OP_BOOLAND";
        apszName[OP_BOOLOR] = "OP_BOOLOR";
        apszName[OP_NUMEQUAL] = "OP_NUMEQUAL";
        apszName[OP_NUMEQUALVERIFY] = "OP_NUMEQUALVERIFY";
        apszName[OP_NUMNOTEQUAL] = "OP_NUMNOTEQUAL";
        apszName[OP_LESSTHAN] = "OP_LESSTHAN";
        apszName[OP_GREATERTHAN] = "OP_GREATERTHAN";
        apszName[OP_LESSTHANOREQUAL] = "OP_LESSTHANOREQUAL";
        apszName[OP_GREATERTHANOREQUAL] = "OP_GREATERTHANOREQUAL";
        apszName[OP_MIN] = "OP_MIN";
        apszName[OP_MAX] = "OP_MAX";
        apszName[OP_WITHIN] = "OP_WITHIN";

        apszName[OP_RIPEMD160] = "OP_RIPEMD160";
        apszName[OP_SHA1] = "OP_SHA1";
        apszName[OP_SHA256] = "OP_SHA256";
        apszName[OP_HASH160] = "OP_HASH160";
        apszName[OP_HASH256] = "OP_HASH256";
        apszName[OP_CODESEPARATOR] = "OP_CODESEPARATOR";
        apszName[OP_CHECKSIG] = "OP_CHECKSIG";
        apszName[OP_CHECKSIGVERIFY] = "OP_CHECKSIGVERIFY";
        apszName[OP_CHECKMULTISIG] = "OP_CHECKMULTISIG";
        apszName[OP_CHECKMULTISIGVERIFY] = "OP_CHECKMULTISIGVERIFY";

        apszName[OP_NOP1] = "OP_NOP1";
        apszName[OP_NOP2] = "OP_NOP2";
        apszName[OP_NOP3] = "OP_NOP3";
        apszName[OP_NOP4] = "OP_NOP4";
        apszName[OP_NOP5] = "OP_NOP5";
        apszName[OP_NOP6] = "OP_NOP6";
        apszName[OP_NOP7] = "OP_NOP7";
        apszName[OP_NOP8] = "OP_NOP8";
        apszName[OP_NOP9] = "OP_NOP9";
        apszName[OP_NOP10] = "OP_NOP10";

        // The two template placeholders OP_TEMPLATE_SMALLNUM and OP_TEMPLATE_KEYS keep
        // "OP_UNKNOWN": only these two have no text of their own.
        apszName[OP_PUBKEYHASH] = "OP_PUBKEYHASH";
        apszName[OP_PUBKEY] = "OP_PUBKEY";
        apszName[OP_INVALIDOPCODE] = "OP_INVALIDOPCODE";
    }
};

constexpr COpcodeNameTable opcodeNames;

/** Parses the operation at p with nLeft bytes left: its opcode, the bytes before the data
 *  (opcode and length) and the data length. False at the end or for a push past the end. */
bool ParseOp(const unsigned char* p, size_t nLeft, unsigned int& nOpcode, size_t& nHeader, size_t& nData)
{
    if (nLeft == 0) return false;
    nOpcode = p[0];
    nHeader = 1;
    nData = 0;
    // Opcodes above OP_PUSHDATA4 carry no data, so the one-byte header is the whole operation.
    if (nOpcode > OP_PUSHDATA4) return true;
    uint64_t nLen;
    // Below OP_PUSHDATA1 the opcode is itself the data length; opcode 0 therefore pushes an empty
    // value.
    if (nOpcode < OP_PUSHDATA1) {
        nLen = nOpcode;
    } else if (nOpcode == OP_PUSHDATA1) {
        if (nLeft < 2) return false;
        nLen = p[1];
        nHeader = 2;
    } else if (nOpcode == OP_PUSHDATA2) {
        if (nLeft < 3) return false;
        // Lengths are little-endian: the bytes 2c 01 after the opcode give 0x2c + 0x01 * 256 =
        // 300.
        nLen = static_cast<uint64_t>(p[1]) | (static_cast<uint64_t>(p[2]) << 8);
        nHeader = 3;
    } else {
        if (nLeft < 5) return false;
        nLen = static_cast<uint64_t>(p[1]) | (static_cast<uint64_t>(p[2]) << 8) |
               (static_cast<uint64_t>(p[3]) << 16) | (static_cast<uint64_t>(p[4]) << 24);
        nHeader = 5;
    }
    // The subtraction cannot wrap, because each branch above made sure the header fits. A push of
    // 5 with only 3 bytes after the opcode compares 4 - 1 = 3 with 5 and fails.
    if (nLeft - nHeader < nLen) return false;
    nData = static_cast<size_t>(nLen);
    return true;
}

/** The value of a script number of at most 4 bytes. */
int64_t SmallScriptNumValue(const std::vector<unsigned char>& vch)
{
    // Besides being the value zero, an empty vector would make size() - 1 below wrap around.
    if (vch.empty()) return 0;
    uint64_t nMagnitude = 0;
    for (size_t i = 0; i < vch.size(); i++)
        nMagnitude |= static_cast<uint64_t>(vch[i]) << (8 * i);
    // The sign is the top bit of the last byte. For 2c 81 the magnitude is 0x812c and the sign bit
    // 0x8000; removing it leaves 0x012c, so the value is -300.
    const uint64_t nSignBit = static_cast<uint64_t>(0x80) << (8 * (vch.size() - 1));
    if (nMagnitude & nSignBit) return -static_cast<int64_t>(nMagnitude & ~nSignBit);
    return static_cast<int64_t>(nMagnitude);
}

}  // namespace

const char* OpcodeName(ScriptOpcode opcode)
{
    // The enum can hold values outside one byte, which would index past the table.
    if (opcode < 0 || opcode > 0xff) return "OP_UNKNOWN";
    return opcodeNames.apszName[opcode];
}

// Any nonzero byte makes the value true, except a lone sign bit in the last byte: 00 80 is false,
// while 80 00 is true. There is no length limit here, unlike CastToBigNum.
bool ValueIsTrue(const std::vector<unsigned char>& vch)
{
    for (size_t i = 0; i < vch.size(); i++) {
        if (vch[i] != 0) {
            // Negative zero is false.
            return !(i == vch.size() - 1 && vch[i] == 0x80);
        }
    }
    return false;
}

CBigNum CastToBigNum(const std::vector<unsigned char>& vch)
{
    // The limit is on what is read as a number, not on what ScriptNumBytes writes: 2147483648
    // encodes to the five bytes 00 00 00 80 00 and is refused here.
    if (vch.size() > 4) throw std::runtime_error("CastToBigNum() : overflow");
    CBigNum bn;
    bn.AssignByteVector(vch);
    return bn;
}

std::vector<unsigned char> ScriptNumBytes(int64_t n)
{
    std::vector<unsigned char> vch;
    if (n == 0) return vch;
    const bool fNegative = n < 0;
    // Negating in unsigned arithmetic keeps the smallest int64_t defined; its magnitude 2^63 does
    // not fit the signed type.
    uint64_t nMagnitude = fNegative ? 0 - static_cast<uint64_t>(n) : static_cast<uint64_t>(n);
    while (nMagnitude != 0) {
        vch.push_back(static_cast<unsigned char>(nMagnitude & 0xff));
        nMagnitude >>= 8;
    }
    // The top bit of the last byte is reserved for the sign, so a magnitude that already uses it
    // needs one more byte. 127 becomes 7f, 128 becomes 80 00, -128 becomes 80 80 and -1 becomes
    // 81.
    if (vch.back() & 0x80)
        vch.push_back(fNegative ? 0x80 : 0x00);
    else if (fNegative)
        vch.back() |= 0x80;
    return vch;
}

CScript& CScript::operator<<(ScriptOpcode opcode)
{
    // Checked before the narrowing cast, which would turn 0x100 into opcode 0.
    if (opcode < 0 || opcode > 0xff) throw std::runtime_error("CScript::operator<<() : invalid opcode");
    push_back(static_cast<unsigned char>(opcode));
    return *this;
}

CScript& CScript::operator<<(const std::vector<unsigned char>& vch)
{
    // Appending a script to itself needs a copy: the header bytes pushed below would change the
    // source and could reallocate it before the data is inserted.
    if (&vch == this) {
        const std::vector<unsigned char> vchCopy(vch);
        return *this << vchCopy;
    }
    const size_t n = vch.size();
    // The prefix is the shortest that holds the length: 75 bytes take the single byte 4b, 76 bytes
    // take 4c 4c, and 256 bytes take 4d 00 01. The value is not examined, so a one-byte vector
    // holding 5 is written as 01 05, not as OP_5.
    if (n < OP_PUSHDATA1) {
        push_back(static_cast<unsigned char>(n));
    } else if (n <= 0xff) {
        push_back(OP_PUSHDATA1);
        push_back(static_cast<unsigned char>(n));
    } else if (n <= 0xffff) {
        push_back(OP_PUSHDATA2);
        push_back(static_cast<unsigned char>(n & 0xff));
        push_back(static_cast<unsigned char>(n >> 8));
    } else {
        push_back(OP_PUSHDATA4);
        for (int i = 0; i < 4; i++)
            push_back(static_cast<unsigned char>((static_cast<uint64_t>(n) >> (8 * i)) & 0xff));
    }
    insert(end(), vch.begin(), vch.end());
    return *this;
}

CScript& CScript::operator<<(int64_t n)
{
    // Only 1 to 16 use the one-byte number opcodes. Zero becomes an empty push, which is the
    // single byte OP_ZERO; 17 becomes 01 11, and -1 becomes the push 01 81 rather than OP_MINUS1.
    if (n >= 1 && n <= 16) {
        push_back(static_cast<unsigned char>(OP_1 + (n - 1)));
        return *this;
    }
    return *this << ScriptNumBytes(n);
}

CScript& CScript::operator<<(const wide_uint160& id)
{
    return *this << std::vector<unsigned char>(id.begin(), id.end());
}

CScript& CScript::operator<<(const CPublicKey& pubkey)
{
    return *this << pubkey.Raw();
}

// Shared body of the ReadOp overloads; a null pvchRet skips copying the data. On failure pc stays
// where it was, the opcode is OP_INVALIDOPCODE and the data is empty. The end of the script and a
// malformed operation both return false, so callers that must tell them apart compare pc with
// end() themselves.
template <typename Iterator>
bool CScript::ReadOpAt(Iterator& pc, ScriptOpcode& opcodeRet, std::vector<unsigned char>* pvchRet) const
{
    opcodeRet = OP_INVALIDOPCODE;
    if (pvchRet != nullptr) pvchRet->clear();
    const std::ptrdiff_t nPos = pc - cbegin();
    if (nPos < 0 || static_cast<size_t>(nPos) >= size()) return false;
    const unsigned char* p = data() + nPos;
    unsigned int nOpcode;
    size_t nHeader, nData;
    if (!ParseOp(p, size() - static_cast<size_t>(nPos), nOpcode, nHeader, nData)) return false;
    if (pvchRet != nullptr) pvchRet->assign(p + nHeader, p + nHeader + nData);
    opcodeRet = static_cast<ScriptOpcode>(nOpcode);
    pc += static_cast<std::ptrdiff_t>(nHeader + nData);
    return true;
}

bool CScript::ReadOp(const_iterator& pc, ScriptOpcode& opcodeRet, std::vector<unsigned char>& vchRet) const
{
    return ReadOpAt(pc, opcodeRet, &vchRet);
}

bool CScript::ReadOp(const_iterator& pc, ScriptOpcode& opcodeRet) const
{
    return ReadOpAt(pc, opcodeRet, nullptr);
}

bool CScript::ReadOp(iterator& pc, ScriptOpcode& opcodeRet, std::vector<unsigned char>& vchRet)
{
    return ReadOpAt(pc, opcodeRet, &vchRet);
}

bool CScript::ReadOp(iterator& pc, ScriptOpcode& opcodeRet)
{
    return ReadOpAt(pc, opcodeRet, nullptr);
}

ScriptOpcode CScript::EncodeSmallInt(int n)
{
    // The range is a precondition of the caller, checked only by the assertion.
    assert(n >= 0 && n <= 16);
    if (n == 0) return OP_ZERO;
    return static_cast<ScriptOpcode>(OP_1 + (n - 1));
}

int CScript::DecodeSmallInt(ScriptOpcode opcode)
{
    assert(opcode == OP_ZERO || (opcode >= OP_1 && opcode <= OP_16));
    if (opcode == OP_ZERO) return 0;
    // OP_1 - 1 is the offset at which the numbered opcodes would have their zero, so OP_1 gives 1
    // and OP_16 gives 16.
    return static_cast<int>(opcode) - (OP_1 - 1);
}

std::string CScript::ToString() const
{
    std::string str;
    ScriptOpcode opcode;
    std::vector<unsigned char> vch;
    const_iterator pc = begin();
    // The loop tests the position and not ReadOp's result, so a truncated push shows up as
    // "[error]" instead of silently ending the text.
    while (pc < end()) {
        if (!str.empty()) str += ' ';
        if (!ReadOp(pc, opcode, vch)) {
            str += "[error]";
            return str;
        }
        if (opcode <= OP_PUSHDATA4) {
            // Data of up to 4 bytes prints as a number and longer data as hex, so the text does
            // not identify the bytes: a push of 81 prints -1, just as OP_MINUS1 does.
            if (vch.size() <= 4)
                str += FormatString("%d", static_cast<int>(SmallScriptNumValue(vch)));
            else
                str += BytesToHex(vch);
        } else {
            str += OpcodeName(opcode);
        }
    }
    return str;
}

unsigned int CScript::CountSigOps(bool fAccurate) const
{
    unsigned int n = 0;
    ScriptOpcode opcodeLast = OP_INVALIDOPCODE;
    ScriptOpcode opcode;
    const_iterator pc = begin();
    // Counting ends at the first malformed operation, and what was counted before it is still
    // returned.
    while (ReadOp(pc, opcode)) {
        if (opcode == OP_CHECKSIG || opcode == OP_CHECKSIGVERIFY) {
            n++;
        } else if (opcode == OP_CHECKMULTISIG || opcode == OP_CHECKMULTISIGVERIFY) {
            // The opcode just before a multisig check gives the number of keys: after OP_3 the
            // accurate count adds 3. Without fAccurate, or when that opcode is not OP_1 to OP_16,
            // the fixed 20 is added.
            if (fAccurate && opcodeLast >= OP_1 && opcodeLast <= OP_16)
                n += static_cast<unsigned int>(DecodeSmallInt(opcodeLast));
            else
                n += 20;
        }
        opcodeLast = opcode;
    }
    return n;
}

unsigned int CScript::CountSigOps(const CScript& scriptSig) const
{
    if (!IsScriptHashOutput()) return CountSigOps(true);

    // The redeem script is the last push; a scriptSig that is not push-only cannot spend the
    // output, so it counts nothing.
    ScriptOpcode opcode;
    // Each read overwrites this vector, so after the loop it holds the last push. Opcodes such as
    // OP_1 leave it empty, and so does an empty scriptSig; the count is then 0.
    std::vector<unsigned char> vchData;
    const_iterator pc = scriptSig.begin();
    while (pc < scriptSig.end()) {
        if (!scriptSig.ReadOp(pc, opcode, vchData)) return 0;
        if (opcode > OP_16) return 0;
    }
    const CScript scriptRedeem(vchData);
    return scriptRedeem.CountSigOps(true);
}

bool CScript::IsScriptHashOutput() const
{
    // The layout is one opcode, the length byte 0x14, 20 hash bytes and OP_EQUAL: 1 + 1 + 20 + 1 =
    // 23. Testing the size first keeps the indexing in range. The same hash pushed through
    // OP_PUSHDATA1 makes 24 bytes and does not count.
    return size() == 23 && (*this)[0] == OP_HASH160 && (*this)[1] == 0x14 && (*this)[22] == OP_EQUAL;
}

bool CScript::HasOnlyPushes() const
{
    ScriptOpcode opcode;
    const_iterator pc = begin();
    while (pc < end()) {
        if (!ReadOp(pc, opcode)) return false;
        // The bound admits every opcode up to OP_16, including OP_RESERVED, which lies between
        // OP_MINUS1 and OP_1. An empty script passes, and a malformed one is rejected above.
        if (opcode > OP_16) return false;
    }
    return true;
}

int CScript::DeleteMatches(const CScript& pattern)
{
    // An empty pattern would match without advancing, and the inner loop below would never end.
    if (pattern.empty()) return 0;
    // One pass that compacts in place: the bytes from the read position on are exactly what
    // the script would hold there after erasing each match, so matching and reading the next
    // operation on them gives the same result as erasing one match at a time.
    const size_t nSize = size();
    const size_t nPattern = pattern.size();
    unsigned char* p = data();
    size_t nRead = 0;
    size_t nWrite = 0;
    int nFound = 0;
    for (;;) {
        // Matches are tried only where an operation starts, so equal bytes inside pushed data
        // survive. Deleting ab from ab ab 01 ab ac drops the first two bytes, copies the push 01
        // ab whole and then ac, leaving 01 ab ac with a result of 2.
        while (nSize - nRead >= nPattern && std::memcmp(p + nRead, pattern.data(), nPattern) == 0) {
            nRead += nPattern;
            nFound++;
        }
        unsigned int nOpcode;
        size_t nHeader, nData;
        if (!ParseOp(p + nRead, nSize - nRead, nOpcode, nHeader, nData)) break;
        const size_t nLen = nHeader + nData;
        // nWrite never passes nRead, so unread bytes are not overwritten; the two ranges may
        // overlap, which is why this is memmove.
        if (nWrite != nRead) std::memmove(p + nWrite, p + nRead, nLen);
        nRead += nLen;
        nWrite += nLen;
    }
    // Without a match nWrite has kept pace with nRead, no byte was moved, and the script is
    // already right.
    if (nFound == 0) return 0;
    // A malformed tail stays as it is.
    if (nRead < nSize) std::memmove(p + nWrite, p + nRead, nSize - nRead);
    // At a regular end nRead equals nSize and this adds nothing; after a malformed operation it
    // counts the tail, so that resize keeps it.
    nWrite += nSize - nRead;
    resize(nWrite);
    return nFound;
}
