// Script encoding, text form, counting and shape tests, and the interpreter's rules, driven by
// scripts written as text (see ParseScript).
#include "script/script.h"

#include <gtest/gtest.h>

#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "crypto/key.h"
#include "script/interpreter.h"
#include "script/transaction.h"
#include "util/bignum.h"
#include "util/textformat.h"

namespace {

typedef std::vector<unsigned char> valtype;
// Maps token names such as PUB1 to the bytes they push. AppendToken looks here last, so a name
// that is also an opcode name would never be reached.
typedef std::map<std::string, valtype> NamedPushes;

/** Opcode by its "OP_..." name. */
const std::map<std::string, ScriptOpcode>& OpcodesByName()
{
    // Built once, on first use, by asking OpcodeName about each of the 256 byte values, so the map
    // follows the library's own names.
    static const std::map<std::string, ScriptOpcode> mapNames = [] {
        std::map<std::string, ScriptOpcode> map;
        for (int n = 0; n < 256; n++) {
            const std::string strName = OpcodeName(static_cast<ScriptOpcode>(n));
            // Small numbers are named "0", "-1" or "16" and so fall out here; scripts write them
            // as decimal tokens. OP_UNKNOWN is shared by many values and could not stand for one
            // of them.
            if (strName.compare(0, 3, "OP_") == 0 && strName != "OP_UNKNOWN")
                map[strName] = static_cast<ScriptOpcode>(n);
        }
        return map;
    }();
    return mapNames;
}

bool IsDecimal(const std::string& str)
{
    // Steps over a minus sign only when something follows it: "-5" is checked from the 5 on, while
    // a lone "-" is checked from the sign itself and fails as a non-digit.
    size_t i = (str.size() > 1 && str[0] == '-') ? 1 : 0;
    // True for the empty string alone, which would otherwise pass, since the loop below would find
    // nothing wrong in it.
    if (i == str.size()) return false;
    for (; i < str.size(); i++)
        if (str[i] < '0' || str[i] > '9') return false;
    return true;
}

// The forms are tried in order and the first that fits wins. Malformed hex or an unknown name is
// reported as a test failure and appends nothing; ASSERT and FAIL return from this function only,
// so ParseScript goes on with the next token. They also require the return type to be void.
void AppendToken(CScript& script, const std::string& strToken, const NamedPushes& mapNamed)
{
    if (IsDecimal(strToken)) {
        // The integer operator<< picks the encoding, so 4 becomes the single byte 54 while 17
        // becomes the push 01 11.
        script << static_cast<int64_t>(std::stoll(strToken));
    } else if (strToken.compare(0, 2, "0x") == 0) {
        const valtype vch = HexToBytes(strToken.substr(2));
        // Each byte must account for two digits. An odd digit count, or a conversion that came
        // back short, fails here instead of quietly testing another script.
        ASSERT_EQ(vch.size() * 2, strToken.size() - 2) << strToken;
        // No length prefix is added, which is what lets a case write a broken push such as 0x4c or
        // spread one push over two tokens.
        script.insert(script.end(), vch.begin(), vch.end());
    } else if (strToken.size() >= 2 && strToken.front() == '[' && strToken.back() == ']') {
        // For "[]" this is the empty string, which gives no bytes and so the empty push, the
        // single byte 00.
        const std::string strHex = strToken.substr(1, strToken.size() - 2);
        const valtype vch = HexToBytes(strHex);
        ASSERT_EQ(vch.size() * 2, strHex.size()) << strToken;
        script << vch;
    } else if (strToken.size() >= 3 && strToken.front() == '<' && strToken.back() == '>') {
        // The length test above guarantees at least one character between the brackets, but it
        // must be a number: stoul throws on anything else.
        script << valtype(std::stoul(strToken.substr(1, strToken.size() - 2)), 0x42);
    } else if (OpcodesByName().count(strToken)) {
        script << OpcodesByName().at(strToken);
    } else if (mapNamed.count(strToken)) {
        script << mapNamed.at(strToken);
    } else {
        FAIL() << "unknown token " << strToken;
    }
}

/** A script from blank-separated tokens:
 *    decimal   a number push (operator<< of an integer: 1 to 16 are OP_1 to OP_16)
 *    0x..      raw bytes, appended as they are
 *    [..]      a data push of the hex bytes ("[]" is the empty push)
 *    <n>       a data push of n bytes of 0x42
 *    OP_NAME   the opcode
 *    NAME      a data push from mapNamed (keys and signatures)
 *  and any token followed by *k, repeated k times. */
CScript ParseScript(const std::string& str, const NamedPushes& mapNamed = NamedPushes())
{
    CScript script;
    std::vector<std::string> vTokens;
    SplitOnChar(str, ' ', vTokens);
    for (const std::string& strItem : vTokens) {
        // An empty item, as two blanks in a row would give, adds nothing to the script.
        if (strItem.empty()) continue;
        std::string strToken = strItem;
        int nRepeat = 1;
        // Splits "<517>*19" into the token <517> and the count 19. The star is looked for from the
        // end, and what follows it must be a number, since stoi throws otherwise.
        const size_t nStar = strItem.rfind('*');
        if (nStar != std::string::npos) {
            strToken = strItem.substr(0, nStar);
            nRepeat = std::stoi(strItem.substr(nStar + 1));
        }
        // The whole token is appended anew each round, so [01]*20 gives twenty pushes of one byte
        // and not one push of twenty.
        for (int i = 0; i < nRepeat; i++)
            AppendToken(script, strToken, mapNamed);
    }
    return script;
}

/** The stack as blank-separated hex items, "''" for an empty one. */
std::string StackText(const ScriptStack& stack)
{
    // Items run from the bottom of the stack to the top, so "1 2" reads "01 02".
    std::string str;
    for (const valtype& vch : stack) {
        if (!str.empty()) str += ' ';
        // The quotes keep a stack holding one empty value, "''", apart from an empty stack, which
        // gives the empty string.
        str += vch.empty() ? "''" : BytesToHex(vch);
    }
    return str;
}

std::string Hex(const CScript& script)
{
    return BytesToHex(script);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Encoding
// ---------------------------------------------------------------------------------------------

TEST(ScriptEncoding, DataPushUsesShortestForm)
{
    // The sizes stand on both sides of each change of form. Up to 75 the length byte is itself the
    // opcode; above that 4c, 4d and 4e are followed by one, two and four length bytes, least
    // significant first, so 256 is 4d 00 01.
    const struct
    {
        size_t nSize;
        const char* pszPrefix;
    } vCases[] = {
        {0, "00"},     {1, "01"},       {75, "4b"},        {76, "4c4c"},
        {255, "4cff"}, {256, "4d0001"}, {65535, "4dffff"}, {65536, "4e00000100"},
    };
    for (const auto& c : vCases) {
        CScript script;
        script << valtype(c.nSize, 0x07);
        const std::string strPrefix = c.pszPrefix;
        // Two hex digits make a byte: for 256 the prefix has 3 bytes and the script 259. Checking
        // the total catches a missing or surplus data byte that the prefix alone would not show.
        EXPECT_EQ(script.size(), strPrefix.size() / 2 + c.nSize) << c.nSize;
        EXPECT_EQ(Hex(script).substr(0, strPrefix.size()), strPrefix) << c.nSize;
    }
}

TEST(ScriptEncoding, NumberAndOpcodePushes)
{
    // Just 1 to 16 have opcodes here; -1 is pushed as data, 01 81, and not as 4f. Numbers are
    // little-endian with the sign in the top bit of the last byte, so 128 needs a second byte, 80
    // 00, and -128 becomes 80 80.
    const struct
    {
        int64_t n;
        const char* pszHex;
    } vCases[] = {
        {4, "54"},    {1, "51"},       {16, "60"},       {17, "0111"},    {0, "00"},
        {-1, "0181"}, {128, "028000"}, {-128, "028080"}, {255, "02ff00"}, {2147483647, "04ffffff7f"},
    };
    for (const auto& c : vCases) {
        CScript script;
        script << c.n;
        EXPECT_EQ(Hex(script), c.pszHex) << c.n;
    }

    CScript script;
    // Unlike an integer, a big number is pushed as data even when it is small: 4 becomes 01 04
    // instead of 54. Zero has no bytes and gives the empty push 00.
    script << CBigNum(4) << CBigNum(0) << CBigNum(-1);
    EXPECT_EQ(Hex(script),
              "01040001"
              "81");

    CKeyID keyID;
    // The word is laid out least significant byte first, giving 01 02 03 04. The other 16 of the
    // 20 bytes stay zero, which makes 32 hex digits, and the leading 14 is the length 20.
    keyID.SetWord(0, 0x04030201);
    script.clear();
    script << keyID;
    EXPECT_EQ(Hex(script),
              "14"
              "01020304" +
                  std::string(32, '0'));

    script.clear();
    script << OP_DUP << OP_INVALIDOPCODE;
    // The inner handler checks the message and throws again, so that EXPECT_THROW can check the
    // type. The value 256 is the first that does not fit in one byte.
    EXPECT_THROW(
        {
            try {
                script << static_cast<ScriptOpcode>(256);
            } catch (const std::runtime_error& e) {
                EXPECT_STREQ(e.what(), "CScript::operator<<() : invalid opcode");
                throw;
            }
        },
        std::runtime_error);
    // The refused opcode has added nothing: only OP_DUP and the accepted value 255 are there.
    EXPECT_EQ(Hex(script), "76ff");

    // A script pushed into a script is data (a redeem script), also into itself.
    script = ParseScript("1 2");
    // The cast selects the overload that pushes bytes as data. Source and target are the same
    // object, so the two bytes must survive the growth of the script: 51 52 is followed by the
    // push 02 51 52.
    script << static_cast<const valtype&>(script);
    EXPECT_EQ(Hex(script),
              "5152"
              "025152");
}

TEST(ScriptEncoding, ScriptNumbersMatchTheBigNumberForm)
{
    // The values cluster where the encoding gets longer: 127 takes one byte and 128 two, 32767 two
    // and 32768 three. The list ends at INT64_MIN + 1 because the magnitude of INT64_MIN does not
    // fit in int64_t.
    const int64_t vValues[] = {0,
                               1,
                               -1,
                               127,
                               128,
                               -128,
                               255,
                               256,
                               32767,
                               32768,
                               -32768,
                               8388607,
                               8388608,
                               2147483647,
                               -2147483647,
                               2147483648LL,
                               4294967295LL,
                               -4294967296LL,
                               INT64_MAX,
                               INT64_MIN + 1};
    for (int64_t n : vValues) {
        EXPECT_EQ(ScriptNumBytes(n), CBigNum(static_cast<long long>(n)).ToByteVector()) << n;
        // Reading back is limited to 4 bytes. 2147483647 fits; 2147483648 has its top bit set,
        // needs a fifth byte to keep the sign clear, and is compared as bytes only.
        if (ScriptNumBytes(n).size() <= 4) {
            EXPECT_EQ(CastToBigNum(ScriptNumBytes(n)), CBigNum(static_cast<long long>(n)));
        }
    }
    // Forms that are not the shortest read as their value; negative zero is zero.
    EXPECT_EQ(CastToBigNum(valtype{0x01, 0x00}), CBigNum(1));
    // The last byte carries the sign bit and no magnitude, so 00 80 is minus zero and must equal
    // plain zero.
    EXPECT_EQ(CastToBigNum(valtype{0x00, 0x80}), CBigNum(0));
    EXPECT_EQ(CastToBigNum(valtype{0x80}), CBigNum(0));
    // The length alone decides: five zero bytes are refused although their value is 0.
    EXPECT_THROW(CastToBigNum(valtype(5, 0)), std::runtime_error);
}

TEST(ScriptEncoding, ValueIsTrue)
{
    // A value is false when its bytes are all zero, except that the last may be 80, the sign of
    // negative zero. Anywhere else 80 is magnitude: 8000 is 128 and 8080 is -128, so both are
    // true.
    const struct
    {
        const char* pszHex;
        bool fTrue;
    } vCases[] = {
        {"", false},  {"00", false},  {"0000", false},  {"80", false}, {"0080", false}, {"000080", false},
        {"01", true}, {"8000", true}, {"000001", true}, {"81", true},  {"0180", true},  {"8080", true},
    };
    for (const auto& c : vCases)
        EXPECT_EQ(ValueIsTrue(HexToBytes(c.pszHex)), c.fTrue) << c.pszHex;
}

TEST(ScriptEncoding, ReadOp)
{
    // Lengths are taken as read: a 5-byte push written with OP_PUSHDATA2 is fine.
    const CScript script = ParseScript("0x4d0500 0x0102030405 OP_DUP");
    // Each successful ReadOp moves pc past one operation, so the calls below walk the same script
    // in order: the push, OP_DUP, then the end.
    CScript::const_iterator pc = script.begin();
    ScriptOpcode opcode;
    valtype vch;
    ASSERT_TRUE(script.ReadOp(pc, opcode, vch));
    EXPECT_EQ(opcode, OP_PUSHDATA2);
    EXPECT_EQ(BytesToHex(vch), "0102030405");
    ASSERT_TRUE(script.ReadOp(pc, opcode, vch));
    EXPECT_EQ(opcode, OP_DUP);
    EXPECT_TRUE(vch.empty());  // not left over from the push before
    // The end of the script gives the same answer as a malformed push, false with
    // OP_INVALIDOPCODE. A caller that must tell them apart has to compare pc with end() before the
    // call.
    EXPECT_FALSE(script.ReadOp(pc, opcode, vch));
    EXPECT_EQ(opcode, OP_INVALIDOPCODE);

    // Truncated lengths and data of each push form.
    for (const char* pszHex : {"01", "4c", "4c01", "4d01", "4d0100", "4e010000", "4e01000000",
                               "4b"
                               "00"}) {
        // The forms break off at different places: 4e010000 lacks a byte of its four-byte length,
        // 4e01000000 promises one data byte and has none, and 4b00 promises 75 and has one. No
        // partial data may come back from any of them.
        const CScript bad(HexToBytes(pszHex));
        CScript::const_iterator pcBad = bad.begin();
        EXPECT_FALSE(bad.ReadOp(pcBad, opcode, vch)) << pszHex;
        EXPECT_EQ(opcode, OP_INVALIDOPCODE) << pszHex;
        EXPECT_TRUE(vch.empty()) << pszHex;
    }
}

TEST(ScriptEncoding, OpcodeNames)
{
    int nNamed = 0;
    for (int n = 0; n < 256; n++)
        if (std::string(OpcodeName(static_cast<ScriptOpcode>(n))) != "OP_UNKNOWN") nNamed++;
    // The total includes the small numbers, which have names without the OP_ prefix. A name gained
    // or lost at any byte value changes it, also at values the checks below do not list.
    EXPECT_EQ(nNamed, 114);
    EXPECT_STREQ(OpcodeName(OP_ZERO), "0");
    EXPECT_STREQ(OpcodeName(OP_MINUS1), "-1");
    EXPECT_STREQ(OpcodeName(OP_16), "16");
    EXPECT_STREQ(OpcodeName(OP_NOP10), "OP_NOP10");
    EXPECT_STREQ(OpcodeName(OP_TEMPLATE_SMALLNUM), "OP_UNKNOWN");
    EXPECT_STREQ(OpcodeName(OP_TEMPLATE_KEYS), "OP_UNKNOWN");
    EXPECT_STREQ(OpcodeName(OP_PUBKEY), "OP_PUBKEY");
    EXPECT_STREQ(OpcodeName(static_cast<ScriptOpcode>(0x4b)), "OP_UNKNOWN");
    // An enum value outside the byte range must still get an answer, the same one as an unnamed
    // byte.
    EXPECT_STREQ(OpcodeName(static_cast<ScriptOpcode>(256)), "OP_UNKNOWN");
    // Zero needs its own case in both directions: OP_ZERO is 00, while 1 to 16 are the consecutive
    // bytes 51 to 60.
    EXPECT_EQ(CScript::EncodeSmallInt(0), OP_ZERO);
    EXPECT_EQ(CScript::EncodeSmallInt(16), OP_16);
    EXPECT_EQ(CScript::DecodeSmallInt(OP_ZERO), 0);
    EXPECT_EQ(CScript::DecodeSmallInt(OP_7), 7);
}

TEST(ScriptEncoding, ToString)
{
    // Pushes of up to 4 bytes print as numbers and longer ones as hex, so [ffffff7f] reads
    // 2147483647 and [0102030405] stays as it is. The text cannot be turned back into the script,
    // since 0x00, 0x4c00 and [80] all print 0. A malformed push prints [error] and ends the text.
    const struct
    {
        const char* pszScript;
        const char* pszText;
    } vCases[] = {
        {"", ""},
        {"0x4c", "[error]"},
        {"0x51 0x4c", "1 [error]"},
        {"OP_DUP 0x0201", "OP_DUP [error]"},
        {"[ffffff7f]", "2147483647"},
        {"[ffffffff]", "-2147483647"},
        {"[0102030405]", "0102030405"},
        {"0x4d0500 0x0102030405", "0102030405"},
        {"0x00", "0"},
        {"0x4c00", "0"},
        {"[80]", "0"},
        {"[0080]", "0"},
        {"[81]", "-1"},
        {"[8000]", "128"},
        {"0x4f 0x50 0x60", "-1 OP_RESERVED 16"},
        {"0xfd", "OP_PUBKEYHASH"},
        {"0xba", "OP_UNKNOWN"},
        {"0xfa 0xfb", "OP_UNKNOWN OP_UNKNOWN"},
        {"0xff", "OP_INVALIDOPCODE"},
        {"OP_DUP OP_HASH160 <20> OP_EQUALVERIFY OP_CHECKSIG",
         "OP_DUP OP_HASH160 4242424242424242424242424242424242424242 OP_EQUALVERIFY OP_CHECKSIG"},
    };
    for (const auto& c : vCases)
        EXPECT_EQ(ParseScript(c.pszScript).ToString(), c.pszText) << c.pszScript;
}

TEST(ScriptEncoding, CountSigOps)
{
    // The accurate count takes a small number directly before a multisig as its key count, so "3
    // OP_CHECKMULTISIG" is 3; if that operation is anything else, OP_0 or a data push included,
    // the charge is 20. The other count charges 20 for every multisig.
    const struct
    {
        const char* pszScript;
        unsigned int nAccurate;
        unsigned int nInaccurate;
    } vCases[] = {
        {"", 0, 0},
        {"OP_CHECKSIG OP_CHECKSIGVERIFY", 2, 2},
        {"3 OP_CHECKMULTISIG", 3, 20},
        {"16 OP_CHECKMULTISIGVERIFY", 16, 20},
        {"0 OP_CHECKMULTISIG", 20, 20},
        {"OP_CHECKMULTISIG", 20, 20},
        {"[03] OP_CHECKMULTISIG", 20, 20},  // a data push is no small number
        {"2 OP_NOP OP_CHECKMULTISIG", 20, 20},
        {"[acae]", 0, 0},            // opcodes inside pushed data do not count
        {"OP_CHECKSIG 0x4c", 1, 1},  // counting stops at a malformed push
        {"OP_CHECKSIG 0x05ac OP_CHECKSIG", 1, 1},
    };
    for (const auto& c : vCases) {
        const CScript script = ParseScript(c.pszScript);
        EXPECT_EQ(script.CountSigOps(true), c.nAccurate) << c.pszScript;
        EXPECT_EQ(script.CountSigOps(false), c.nInaccurate) << c.pszScript;
    }
}

TEST(ScriptEncoding, CountSigOpsOfRedeemScripts)
{
    // For a pay-to-script-hash output the data of the last push is counted as a script: [53ae] is
    // 3 OP_CHECKMULTISIG and gives 3. The count is 0 when the scriptSig is empty, malformed or
    // holds anything but pushes. The 20 bytes are not compared with the redeem script's hash, so
    // filler will do.
    const struct
    {
        const char* pszScriptPubKey;
        const char* pszScriptSig;
        unsigned int nCount;
    } vCases[] = {
        {"OP_HASH160 <20> OP_EQUAL", "0 [510101010152ae]", 2},  // 1 <key> <key> 2 OP_CHECKMULTISIG
        {"OP_HASH160 <20> OP_EQUAL", "[53ae]", 3},
        {"OP_HASH160 <20> OP_EQUAL", "[acac]", 2},
        {"OP_HASH160 <20> OP_EQUAL", "[acac] OP_DUP", 0},
        {"OP_HASH160 <20> OP_EQUAL", "[acac] 1", 0},  // the last push is OP_1: no redeem script
        {"OP_HASH160 <20> OP_EQUAL", "[acac] 0x4c", 0},
        {"OP_HASH160 <20> OP_EQUAL", "", 0},
        {"3 OP_CHECKMULTISIG", "[acac]", 3},  // not pay-to-script-hash: this script, accurately
        {"OP_CHECKSIG", "OP_DUP", 1},
    };
    for (const auto& c : vCases)
        EXPECT_EQ(ParseScript(c.pszScriptPubKey).CountSigOps(ParseScript(c.pszScriptSig)), c.nCount)
            << c.pszScriptPubKey << " / " << c.pszScriptSig;
}

TEST(ScriptEncoding, ShapeTests)
{
    // The shape is exact, 23 bytes in all: a9, the length 14, any 20 bytes and 87. One byte more,
    // another length or another opcode and the script is an ordinary one.
    EXPECT_TRUE(ParseScript("OP_HASH160 <20> OP_EQUAL").IsScriptHashOutput());
    EXPECT_TRUE(CScript(HexToBytes("a914" + std::string(40, 'f') + "87")).IsScriptHashOutput());
    EXPECT_FALSE(ParseScript("OP_HASH160 <20> OP_EQUAL 0x00").IsScriptHashOutput());
    EXPECT_FALSE(ParseScript("OP_HASH160 <21> OP_EQUAL").IsScriptHashOutput());
    EXPECT_FALSE(ParseScript("OP_HASH160 <20> OP_EQUALVERIFY").IsScriptHashOutput());
    EXPECT_FALSE(ParseScript("OP_HASH256 <20> OP_EQUAL").IsScriptHashOutput());

    EXPECT_TRUE(ParseScript("").HasOnlyPushes());
    // OP_RESERVED passes because the byte value decides: 50 lies below 60, the byte of OP_16,
    // although executing it would fail.
    EXPECT_TRUE(ParseScript("OP_RESERVED 16").HasOnlyPushes());
    EXPECT_TRUE(ParseScript("0 -1 0x4f [0102] <300>").HasOnlyPushes());
    EXPECT_FALSE(ParseScript("1 OP_NOP").HasOnlyPushes());
    // A malformed push makes the answer false even though no other kind of operation appears.
    EXPECT_FALSE(ParseScript("1 0x4c").HasOnlyPushes());
    EXPECT_FALSE(ParseScript("0x4d01").HasOnlyPushes());
}

TEST(ScriptEncoding, DeleteMatches)
{
    // The pattern is compared only where an operation begins. In 0402abcd00 the byte 04 takes the
    // next four as data, so the 02abcd inside is never looked at. After a removal the same place
    // is tried again, which is how abab51 loses both. An empty pattern would match everywhere and
    // removes nothing.
    const struct
    {
        const char* pszScript;
        const char* pszPattern;
        const char* pszResult;
        int nRemoved;
    } vCases[] = {
        {"02abcd02abcd51", "02abcd", "51", 2},
        {"0402abcd00", "02abcd", "0402abcd00", 0},  // inside pushed data
        {"ab51ab", "ab", "51", 2},
        {"abab51", "ab", "51", 2},  // right after an earlier removal
        {"02abababab", "ab", "02abab", 2},
        {"515253", "5152", "53", 1},      // a pattern may span operations
        {"015152", "5152", "015152", 0},  // but must begin at a boundary
        {"514c", "51", "4c", 1},
        {"ab4c05ab", "ab", "4c05ab", 1},  // nothing is removed past a malformed push
        {"4cab", "ab", "4cab", 0},
        // One pass: an erase can join earlier operations with later bytes into a new match,
        // which stays.
        {"6e6effc86e6e6e6effff7f", "6e6eff", "c86e6eff7f", 2},
        {"", "ab", "", 0},
        {"51", "", "51", 0},
    };
    for (const auto& c : vCases) {
        CScript script(HexToBytes(c.pszScript));
        // The script is edited in place, so this call must come before Hex reads it. In the 6e6eff
        // row the first match goes at the start and the second after c8 6e 6e; that leaves c8 6e
        // 6e ff 7f, whose new match begins at a place already passed.
        EXPECT_EQ(script.DeleteMatches(CScript(HexToBytes(c.pszPattern))), c.nRemoved) << c.pszScript;
        EXPECT_EQ(Hex(script), c.pszResult) << c.pszScript << " without " << c.pszPattern;
    }
}

// ---------------------------------------------------------------------------------------------
// The interpreter
// ---------------------------------------------------------------------------------------------

namespace {

/** Three fixed keys and a one-input transaction whose input 0 the signature tokens sign. */
class ScriptInterpreter : public ::testing::Test
{
protected:
    // Runs once, before the first test of the fixture, and all its tests share the result. Keys
    // and transaction must not change afterwards: signatures cover txTo, and KeyNames keeps the
    // public keys it saw first.
    static void SetUpTestSuite()
    {
        // The secrets are 32 bytes of 11, 22 and 33, so every run works with the same three keys.
        for (int i = 0; i < 3; i++)
            vKeys[i].SetSecret(CKeySecret(32, static_cast<unsigned char>(0x11 * (i + 1))), true);
        txTo.vin.resize(1);
        txTo.vin[0].prevout = COutPoint(uint256(static_cast<uint64_t>(7)), 0);
        txTo.vout.resize(1);
        txTo.vout[0].nValue = 1;
    }

    /** PUB1 to PUB3. */
    static const NamedPushes& KeyNames()
    {
        // Filled at the first call and then kept, so that call must come after SetUpTestSuite has
        // set the secrets.
        static const NamedPushes mapKeys = [] {
            NamedPushes map;
            for (int i = 0; i < 3; i++)
                map["PUB" + std::to_string(i + 1)] = vKeys[i].GetPubKey().Raw();
            return map;
        }();
        return mapKeys;
    }

    /** PUB1 to PUB3, SIG1 to SIG3 (hash type ALL over scriptCode for input 0) and BADSIG1. */
    static NamedPushes NamesFor(const CScript& scriptCode)
    {
        NamedPushes mapNamed = KeyNames();
        // One hash serves all three signatures, as they cover the same code, input and hash type.
        // They are good for this scriptCode only, so a test that changes the script needs a new
        // map.
        const uint256 hash = SignatureHash(scriptCode, txTo, 0, HASHTYPE_ALL);
        for (int i = 0; i < 3; i++) {
            valtype vchSig;
            EXPECT_TRUE(vKeys[i].SignHash(hash, vchSig));
            // A signature in a script carries its hash type as one extra byte at the end; without
            // it the check would take the last signature byte for the type.
            vchSig.push_back(HASHTYPE_ALL);
            mapNamed["SIG" + std::to_string(i + 1)] = vchSig;
            if (i == 0) {
                // SIG1 already has its own copy, so it stays good. Byte 10 lies inside the
                // signature and not at the hash type at the end, so the failure comes from
                // verifying the signature.
                vchSig[10] ^= 0x01;
                mapNamed["BADSIG1"] = vchSig;
            }
        }
        return mapNamed;
    }

    // Static because SetUpTestSuite and the name helpers run without a fixture object.
    static CKey vKeys[3];
    static CTransaction txTo;
};

CKey ScriptInterpreter::vKeys[3];
CTransaction ScriptInterpreter::txTo;

// One row runs two scripts on one stack. fValid is what ExecuteScript returns, not whether the top
// value is true: a row may be valid and leave "''".
struct CScriptCase
{
    const char* pszSig;     // run first, on an empty stack
    const char* pszPubKey;  // then on what the first left; its text may name PUBn
    bool fValid;
    const char* pszStack;  // the stack afterwards (also after a failure); nullptr: not checked
    size_t nSize;          // when not 0: the byte size of pszPubKey's script, so a limit case
                           // really stands at its limit
};

// Many limit rows stand in pairs, at the limit and one past it. In the first row 19 pushes of 3 +
// 517 bytes make 9880, the push of 2 + 117 makes 9999, and the final 1 brings 10000. In the
// multisig row 180 OP_NOP, the check itself and its 20 keys are 201 operations. A failing row's
// stack shows where the run stopped: the second OP_1ADD refuses the 5-byte result of the first and
// leaves it in place.
const CScriptCase vScriptCases[] = {
    // Size limits: 10000 bytes of pushes pass, 10001 fail; pushes of up to 520 bytes, also in a
    // branch that is not executed.
    {"", "<517>*19 <117> 1", true, nullptr, 10000},
    {"", "<517>*19 <118> 1", false, "", 10001},
    {"", "<520>", true, nullptr, 523},
    {"", "<521>", false, "", 524},
    {"", "0 OP_IF <520> OP_ENDIF 1", true, "01", 0},
    {"", "0 OP_IF <521> OP_ENDIF 1", false, nullptr, 0},

    // Counted operations: everything above OP_16, executed or not; keys of a multisig count.
    {"", "OP_NOP*201 1", true, "01", 0},
    {"", "OP_NOP*202 1", false, nullptr, 0},
    {"", "1 OP_IF OP_NOP*199 OP_ENDIF", true, "", 0},
    {"", "1 OP_IF OP_NOP*200 OP_ENDIF", false, nullptr, 0},
    {"", "0 OP_IF OP_NOP*200 OP_ENDIF 1", false, nullptr, 0},
    {"", "1*300 0x4f*300 OP_NOP*201", true, nullptr, 0},
    {"", "0 OP_IF 0x50*300 OP_ENDIF OP_NOP*199 1", true, "01", 0},
    {"", "OP_NOP*180 0 0 [01]*20 20 OP_CHECKMULTISIG", true, "01", 0},
    {"", "OP_NOP*181 0 0 [01]*20 20 OP_CHECKMULTISIG", false, nullptr, 0},
    {"", "0 OP_IF 20 OP_CHECKMULTISIG OP_ENDIF OP_NOP*198 1", true, "01", 0},

    // Stack and alternate stack together hold at most 1000 values after every operation.
    {"", "1*1000", true, nullptr, 1000},
    {"", "1*1001", false, nullptr, 0},
    {"", "1*1000 OP_DUP", false, nullptr, 0},
    {"", "1*999 OP_TOALTSTACK 1", true, nullptr, 0},
    {"", "1*1000 OP_TOALTSTACK 1", false, nullptr, 0},
    {"1*600", "1*400", true, nullptr, 0},  // the limit spans the two scripts on one stack
    {"1*600", "1*401", false, nullptr, 0},

    // Number operands are at most 4 bytes; results may be longer.
    {"", "[ffffff7f] OP_1ADD", true, "0000008000", 0},
    {"", "[ffffff7f] OP_1ADD OP_1ADD", false, "0000008000", 0},
    {"", "[ffffff7f] OP_1ADD [0000008000] OP_EQUAL", true, "01", 0},
    {"", "[ffffffff] OP_1SUB", true, "0000008080", 0},
    {"", "[ffffff7f] [ffffff7f] OP_ADD", true, "feffffff00", 0},
    {"", "[ffffffff] [ffffff7f] OP_SUB", true, "feffffff80", 0},
    {"", "[00000000] OP_1ADD", true, "01", 0},
    {"", "[0000000000] OP_1ADD", false, nullptr, 0},
    {"", "[0000000001] 1 OP_ADD", false, nullptr, 0},
    {"", "1 [0000000001] OP_ADD", false, nullptr, 0},
    {"", "1 [0000000000] 2 OP_WITHIN", false, nullptr, 0},
    {"", "1 [0000000000] OP_PICK", false, nullptr, 0},
    {"", "0 0 [0000000000] OP_CHECKMULTISIG", false, nullptr, 0},

    // Negative zero is false and the number 0.
    {"", "[80] OP_IF 2 OP_ELSE 3 OP_ENDIF", true, "03", 0},
    {"", "[0080] OP_NOTIF 2 OP_ENDIF", true, "02", 0},
    {"", "[8000] OP_IF 2 OP_ENDIF", true, "02", 0},
    {"", "[80] OP_VERIFY", false, "80", 0},
    {"", "[80] 0 OP_NUMEQUAL", true, "01", 0},
    {"", "[80] 0 OP_EQUAL", true, "''", 0},
    {"", "[80] OP_NOT", true, "01", 0},
    {"", "[80] OP_1ADD", true, "01", 0},
    {"", "[80] OP_ABS", true, "''", 0},
    {"", "[80] OP_IFDUP", true, "80", 0},

    // Refused opcodes fail even where nothing is executed; reserved ones only when executed.
    {"", "0 OP_IF OP_CAT OP_ENDIF 1", false, nullptr, 0},
    {"", "0 OP_IF OP_SUBSTR OP_ENDIF 1", false, nullptr, 0},
    {"", "0 OP_IF OP_LEFT OP_ENDIF 1", false, nullptr, 0},
    {"", "0 OP_IF OP_RIGHT OP_ENDIF 1", false, nullptr, 0},
    {"", "0 OP_IF OP_INVERT OP_ENDIF 1", false, nullptr, 0},
    {"", "0 OP_IF OP_AND OP_ENDIF 1", false, nullptr, 0},
    {"", "0 OP_IF OP_OR OP_ENDIF 1", false, nullptr, 0},
    {"", "0 OP_IF OP_XOR OP_ENDIF 1", false, nullptr, 0},
    {"", "0 OP_IF OP_2MUL OP_ENDIF 1", false, nullptr, 0},
    {"", "0 OP_IF OP_2DIV OP_ENDIF 1", false, nullptr, 0},
    {"", "0 OP_IF OP_MUL OP_ENDIF 1", false, nullptr, 0},
    {"", "0 OP_IF OP_DIV OP_ENDIF 1", false, nullptr, 0},
    {"", "0 OP_IF OP_MOD OP_ENDIF 1", false, nullptr, 0},
    {"", "0 OP_IF OP_LSHIFT OP_ENDIF 1", false, nullptr, 0},
    {"", "0 OP_IF OP_RSHIFT OP_ENDIF 1", false, nullptr, 0},
    {"", "0 OP_IF OP_VERIF OP_ENDIF 1", false, nullptr, 0},
    {"", "0 OP_IF OP_VERNOTIF OP_ENDIF 1", false, nullptr, 0},
    {"", "0 OP_IF 0x4c OP_ENDIF 1", false, nullptr, 0},  // a malformed push is never skipped
    {"", "0 OP_IF OP_RETURN OP_RESERVED OP_VER OP_RESERVED1 OP_RESERVED2 0xba 0xfa 0xff OP_ENDIF 1", true,
     "01", 0},
    {"", "1 OP_RETURN", false, "01", 0},
    {"", "OP_RESERVED", false, nullptr, 0},
    {"", "OP_VER", false, nullptr, 0},
    {"", "OP_RESERVED1", false, nullptr, 0},
    {"", "OP_RESERVED2", false, nullptr, 0},
    {"", "0xba", false, nullptr, 0},
    {"", "OP_PUBKEYHASH", false, nullptr, 0},
    {"", "0xfa", false, nullptr, 0},
    {"", "OP_INVALIDOPCODE", false, nullptr, 0},
    {"", "OP_NOP OP_NOP1 OP_NOP10 OP_CODESEPARATOR 1", true, "01", 0},

    // Conditionals.
    {"", "1 OP_IF 2 OP_ELSE 3 OP_ENDIF", true, "02", 0},
    {"", "0 OP_IF 2 OP_ELSE 3 OP_ENDIF", true, "03", 0},
    {"", "0 OP_NOTIF 2 OP_ELSE 3 OP_ENDIF", true, "02", 0},
    {"", "1 OP_IF 2 OP_ELSE 3 OP_ELSE 4 OP_ENDIF", true, "02 04", 0},
    {"", "0 OP_IF 1 OP_IF 2 OP_ELSE 3 OP_ENDIF OP_ELSE 4 OP_ENDIF", true, "04", 0},
    {"", "0 OP_IF OP_IF OP_ELSE OP_ENDIF OP_ENDIF 1", true, "01", 0},  // unexecuted IF pops nothing
    {"", "1 OP_IF 0 OP_ENDIF", true, "''", 0},  // a false top is no failure of ExecuteScript
    {"", "1 OP_IF 1", false, "01", 0},
    {"1 OP_IF", "OP_ENDIF 1", false, nullptr, 0},  // conditionals do not span scripts
    {"", "OP_ELSE 1", false, nullptr, 0},
    {"", "OP_ENDIF 1", false, nullptr, 0},
    {"", "1 OP_IF OP_ENDIF OP_ENDIF", false, nullptr, 0},
    {"", "OP_IF 1 OP_ENDIF", false, "", 0},
    {"", "1 OP_VERIFY", true, "", 0},
    {"", "0 OP_VERIFY", false, "''", 0},
    {"", "OP_VERIFY", false, nullptr, 0},

    // Stack operations, each with too few values.
    {"", "1 OP_TOALTSTACK 2 OP_FROMALTSTACK", true, "02 01", 0},
    {"1 OP_TOALTSTACK", "OP_FROMALTSTACK", false, "", 0},  // the alternate stack is per call
    {"", "OP_TOALTSTACK", false, nullptr, 0},
    {"", "1 2 OP_2DROP", true, "", 0},
    {"", "1 OP_2DROP", false, "01", 0},
    {"", "1 2 OP_2DUP", true, "01 02 01 02", 0},
    {"", "1 OP_2DUP", false, nullptr, 0},
    {"", "1 2 3 OP_3DUP", true, "01 02 03 01 02 03", 0},
    {"", "1 2 OP_3DUP", false, nullptr, 0},
    {"", "1 2 3 4 OP_2OVER", true, "01 02 03 04 01 02", 0},
    {"", "1 2 3 OP_2OVER", false, nullptr, 0},
    {"", "1 2 3 4 5 6 OP_2ROT", true, "03 04 05 06 01 02", 0},
    {"", "1 2 3 4 5 OP_2ROT", false, nullptr, 0},
    {"", "1 2 3 4 OP_2SWAP", true, "03 04 01 02", 0},
    {"", "1 2 3 OP_2SWAP", false, nullptr, 0},
    {"", "1 OP_IFDUP", true, "01 01", 0},
    {"", "0 OP_IFDUP", true, "''", 0},
    {"", "OP_IFDUP", false, nullptr, 0},
    {"", "OP_DEPTH", true, "''", 0},
    {"", "1 1 OP_DEPTH", true, "01 01 02", 0},
    {"", "1 OP_DROP", true, "", 0},
    {"", "OP_DROP", false, nullptr, 0},
    {"", "2 OP_DUP", true, "02 02", 0},
    {"", "OP_DUP", false, nullptr, 0},
    {"", "1 2 OP_NIP", true, "02", 0},
    {"", "1 OP_NIP", false, nullptr, 0},
    {"", "1 2 OP_OVER", true, "01 02 01", 0},
    {"", "1 OP_OVER", false, nullptr, 0},
    {"", "1 2 3 2 OP_PICK", true, "01 02 03 01", 0},
    {"", "1 2 3 [0100] OP_PICK", true, "01 02 03 02", 0},
    {"", "1 2 3 3 OP_PICK", false, "01 02 03", 0},  // n equal to the values left
    {"", "1 -1 OP_PICK", false, nullptr, 0},
    {"", "0 OP_PICK", false, nullptr, 0},
    {"", "1 2 3 0 OP_ROLL", true, "01 02 03", 0},
    {"", "1 2 3 2 OP_ROLL", true, "02 03 01", 0},
    {"", "1 2 3 3 OP_ROLL", false, nullptr, 0},
    {"", "1 2 3 OP_ROT", true, "02 03 01", 0},
    {"", "1 2 OP_ROT", false, nullptr, 0},
    {"", "1 2 OP_SWAP", true, "02 01", 0},
    {"", "1 OP_SWAP", false, nullptr, 0},
    {"", "1 2 OP_TUCK", true, "02 01 02", 0},
    {"", "1 OP_TUCK", false, nullptr, 0},
    {"", "0 OP_SIZE", true, "'' ''", 0},
    {"", "[0102] OP_SIZE", true, "0102 02", 0},
    {"", "[80] OP_SIZE", true, "80 01", 0},
    {"", "<520> OP_SIZE OP_NIP", true, "0802", 0},
    {"", "OP_SIZE", false, nullptr, 0},

    // Equality is by bytes, numeric equality by value.
    {"", "1 1 OP_EQUAL", true, "01", 0},
    {"", "1 2 OP_EQUAL", true, "''", 0},
    {"", "0 [00] OP_EQUAL", true, "''", 0},
    {"", "1 1 OP_EQUALVERIFY", true, "", 0},
    {"", "1 2 OP_EQUALVERIFY", false, "''", 0},
    {"", "1 OP_EQUAL", false, nullptr, 0},
    {"", "0 [00] OP_NUMEQUAL", true, "01", 0},

    // Arithmetic: a is the deeper operand, b the top.
    {"", "1 OP_1ADD", true, "02", 0},
    {"", "0 OP_1SUB", true, "81", 0},
    {"", "5 OP_NEGATE", true, "85", 0},
    {"", "-5 OP_ABS", true, "05", 0},
    {"", "0 OP_NOT", true, "01", 0},
    {"", "2 OP_NOT", true, "''", 0},
    {"", "0 OP_0NOTEQUAL", true, "''", 0},
    {"", "-2 OP_0NOTEQUAL", true, "01", 0},
    {"", "OP_1ADD", false, nullptr, 0},
    {"", "2 3 OP_ADD", true, "05", 0},
    {"", "2 3 OP_SUB", true, "81", 0},
    {"", "1 0 OP_BOOLAND", true, "''", 0},
    {"", "1 -1 OP_BOOLAND", true, "01", 0},
    {"", "0 0 OP_BOOLOR", true, "''", 0},
    {"", "0 2 OP_BOOLOR", true, "01", 0},
    {"", "[0100] 1 OP_NUMEQUAL", true, "01", 0},
    {"", "2 2 OP_NUMEQUALVERIFY", true, "", 0},
    {"", "2 3 OP_NUMEQUALVERIFY", false, "''", 0},
    {"", "2 3 OP_NUMNOTEQUAL", true, "01", 0},
    {"", "2 3 OP_LESSTHAN", true, "01", 0},
    {"", "3 3 OP_LESSTHAN", true, "''", 0},
    {"", "-3 2 OP_GREATERTHAN", true, "''", 0},
    {"", "3 3 OP_LESSTHANOREQUAL", true, "01", 0},
    {"", "2 3 OP_GREATERTHANOREQUAL", true, "''", 0},
    {"", "2 -3 OP_MIN", true, "83", 0},
    {"", "2 -3 OP_MAX", true, "02", 0},
    {"", "1 OP_ADD", false, nullptr, 0},
    {"", "2 2 3 OP_WITHIN", true, "01", 0},
    {"", "3 2 3 OP_WITHIN", true, "''", 0},
    {"", "1 2 3 OP_WITHIN", true, "''", 0},
    {"", "1 2 OP_WITHIN", false, nullptr, 0},

    // Hashes.
    {"", "0 OP_RIPEMD160", true, "9c1185a5c5e9fc54612808977ee8f548b2258d31", 0},
    {"", "[616263] OP_RIPEMD160", true, "8eb208f7e05d987a9b044a8e98c6b087f15a0bfc", 0},
    {"", "0 OP_SHA1", true, "da39a3ee5e6b4b0d3255bfef95601890afd80709", 0},
    {"", "[616263] OP_SHA1", true, "a9993e364706816aba3e25717850c26c9cd0d89d", 0},
    {"", "0 OP_SHA256", true, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855", 0},
    {"", "0 OP_HASH160", true, "b472a266d0bd89c13706a4132ccfb16f7c3b9fcb", 0},
    {"", "0 OP_HASH256", true, "5df6e0e2761359d30a8275058e299fcc0381534545f55cf43e41983f5d4c9456", 0},
    {"", "OP_HASH256", false, nullptr, 0},

    // Signature checks: a failed check pushes false and the run goes on.
    {"SIG1", "PUB1 OP_CHECKSIG", true, "01", 0},
    {"SIG1", "PUB2 OP_CHECKSIG", true, "''", 0},
    {"SIG1", "PUB2 OP_CHECKSIG OP_NOT", true, "01", 0},
    {"BADSIG1", "PUB1 OP_CHECKSIG", true, "''", 0},
    {"0", "PUB1 OP_CHECKSIG", true, "''", 0},
    {"SIG1", "[00] OP_CHECKSIG", true, "''", 0},
    {"SIG1", "PUB1 OP_CHECKSIGVERIFY", true, "", 0},
    {"SIG1", "PUB2 OP_CHECKSIGVERIFY", false, "''", 0},
    {"", "PUB1 OP_CHECKSIG", false, nullptr, 0},

    // Multisignature: signatures in the order of their keys, each key tried once, one extra
    // value consumed below the signatures.
    {"0 SIG1 SIG2", "2 PUB1 PUB2 PUB3 3 OP_CHECKMULTISIG", true, "01", 0},
    {"0 SIG1 SIG3", "2 PUB1 PUB2 PUB3 3 OP_CHECKMULTISIG", true, "01", 0},
    {"0 SIG2 SIG1", "2 PUB1 PUB2 PUB3 3 OP_CHECKMULTISIG", true, "''", 0},
    {"0 SIG3", "1 PUB1 PUB2 PUB3 3 OP_CHECKMULTISIG", true, "01", 0},
    {"0 SIG1 SIG1", "2 PUB1 PUB1 2 OP_CHECKMULTISIG", true, "01", 0},
    {"0 SIG1 SIG1", "2 PUB1 PUB2 2 OP_CHECKMULTISIG", true, "''", 0},
    {"0 BADSIG1", "1 PUB1 1 OP_CHECKMULTISIG", true, "''", 0},
    {"[abcdef] SIG1", "1 PUB1 1 OP_CHECKMULTISIG", true, "01", 0},
    {"7 1 SIG1", "1 PUB1 1 OP_CHECKMULTISIG", true, "07 01", 0},
    {"SIG1 SIG2", "2 PUB1 PUB2 2 OP_CHECKMULTISIG", false, nullptr, 0},
    {"0 SIG1", "1 PUB1 1 OP_CHECKMULTISIGVERIFY", true, "", 0},
    {"0 SIG2", "1 PUB1 1 OP_CHECKMULTISIGVERIFY", false, "''", 0},
    {"", "0 0 0 OP_CHECKMULTISIG", true, "01", 0},
    {"", "0 0 OP_CHECKMULTISIG", false, nullptr, 0},
    {"", "0 [01] 1 OP_CHECKMULTISIG", false, nullptr, 0},
    {"", "OP_CHECKMULTISIG", false, nullptr, 0},
    {"", "0 0 [01]*21 21 OP_CHECKMULTISIG", false, nullptr, 0},
    {"", "0 0 -1 OP_CHECKMULTISIG", false, nullptr, 0},
    {"", "0 2 [01] 1 OP_CHECKMULTISIG", false, nullptr, 0},
    {"", "0 -1 [01] 1 OP_CHECKMULTISIG", false, nullptr, 0},
};

}  // namespace

TEST_F(ScriptInterpreter, CaseTable)
{
    for (const CScriptCase& c : vScriptCases) {
        SCOPED_TRACE(std::string(c.pszSig) + " | " + c.pszPubKey);
        // Parsed before the scriptSig, because the signatures used there are made over this
        // script. It may therefore name PUB tokens but no SIG tokens.
        const CScript scriptPubKey = ParseScript(c.pszPubKey, KeyNames());
        // Signatures are made just for rows whose first script names one; the search also finds
        // BADSIG1, which contains "SIG".
        const bool fSigned = std::string(c.pszSig).find("SIG") != std::string::npos;
        const CScript scriptSig = ParseScript(c.pszSig, fSigned ? NamesFor(scriptPubKey) : KeyNames());
        if (c.nSize != 0) {
            EXPECT_EQ(scriptPubKey.size(), c.nSize);
        }
        ScriptStack stack;
        // A failure in the first script skips the second, and the stack is then compared as the
        // first one left it. The two calls have nothing but the stack in common: open conditionals
        // and the alternate stack do not carry over.
        const bool fValid =
            ExecuteScript(stack, scriptSig, txTo, 0, 0) && ExecuteScript(stack, scriptPubKey, txTo, 0, 0);
        EXPECT_EQ(fValid, c.fValid);
        // Here nullptr and "" differ: the first skips the comparison, the second demands an empty
        // stack.
        if (c.pszStack != nullptr) {
            EXPECT_EQ(StackText(stack), c.pszStack);
        }
    }
}

TEST_F(ScriptInterpreter, CodeSeparatorStartsTheSignedCode)
{
    // The signature commits to the code after the last executed OP_CODESEPARATOR only.
    const CScript scriptTail = ParseScript("PUB1 OP_CHECKSIG", KeyNames());
    CScript scriptPubKey = ParseScript("OP_NOP OP_CODESEPARATOR");
    // Inserted as bytes, since operator<< would push the tail as one piece of data instead of
    // continuing the script with it.
    scriptPubKey.insert(scriptPubKey.end(), scriptTail.begin(), scriptTail.end());
    ScriptStack stack;
    // Signs the tail alone. When OP_CHECKSIG runs, OP_CODESEPARATOR has been executed, so the
    // check hashes the same bytes and agrees.
    const NamedPushes mapTail = NamesFor(scriptTail);
    ASSERT_TRUE(ExecuteScript(stack, ParseScript("SIG1", mapTail), txTo, 0, 0));
    ASSERT_TRUE(ExecuteScript(stack, scriptPubKey, txTo, 0, 0));
    EXPECT_EQ(StackText(stack), "01");

    // Signed over the whole script, the same signature check fails.
    stack.clear();
    // This signature covers code that starts with OP_NOP, while the check still hashes the tail
    // only, so the hashes differ. The run itself succeeds, and the failed check shows as an empty
    // value.
    ASSERT_TRUE(ExecuteScript(stack, ParseScript("SIG1", NamesFor(scriptPubKey)), txTo, 0, 0));
    ASSERT_TRUE(ExecuteScript(stack, scriptPubKey, txTo, 0, 0));
    EXPECT_EQ(StackText(stack), "''");
}

TEST_F(ScriptInterpreter, SignaturePushIsRemovedFromTheSignedCode)
{
    // With signature and key in one script, the signature signs that script without its own
    // push: the push form is removed before hashing.
    const CScript scriptCode = ParseScript("PUB1 OP_CHECKSIG", KeyNames());
    // A signature cannot cover itself, so it has to be made from the script as it stands without
    // the push.
    const NamedPushes mapSigs = NamesFor(scriptCode);
    ScriptStack stack;
    // There is no separate scriptSig: the code being run is SIG1 PUB1 OP_CHECKSIG. Taking out the
    // SIG1 push leaves exactly scriptCode, the bytes that were signed; if it stayed in, the hash
    // would differ and the result would be "''".
    EXPECT_TRUE(ExecuteScript(stack, ParseScript("SIG1 PUB1 OP_CHECKSIG", mapSigs), txTo, 0, 0));
    EXPECT_EQ(StackText(stack), "01");
}

TEST_F(ScriptInterpreter, HashTypeGivenToTheRun)
{
    // The signature made here carries HASHTYPE_ALL. A run given 0 goes by the type in the
    // signature, and any other value must equal that type: 1 does, 2 does not.
    const CScript scriptPubKey = ParseScript("PUB1 OP_CHECKSIG", KeyNames());
    const CScript scriptSig = ParseScript("SIG1", NamesFor(scriptPubKey));
    for (int nHashType : {0, 1, 2}) {
        ScriptStack stack;
        ASSERT_TRUE(ExecuteScript(stack, scriptSig, txTo, 0, nHashType));
        // A type mismatch is no error of the run. ExecuteScript still returns true and the check
        // pushes false, as it does for a bad signature.
        ASSERT_TRUE(ExecuteScript(stack, scriptPubKey, txTo, 0, nHashType));
        EXPECT_EQ(StackText(stack), nHashType == 2 ? "''" : "01") << nHashType;
    }
}
