/*
 * Checks the JSON reader and writer against fixed tables of texts and values. Most cases send text
 * through ReadJSON into a CJSONValue and compare its type, its typed getters or what WriteJSON
 * makes of it; others build the value directly and look only at the written text. The cases share
 * no state, so they can run in any order. Two small helpers turn a refused read and a thrown type
 * error into plain strings, so that one string comparison covers both outcomes.
 */
#include "rpc/json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <stdexcept>
#include <string>

namespace {

// A refusal comes back as "<refused>", which cannot be mistaken for written JSON, since no JSON
// text begins with '<'.
std::string ReadWrite(const std::string& str, bool fPretty = false)
{
    CJSONValue value;
    if (!ReadJSON(str, value)) return "<refused>";
    return WriteJSON(value, fPretty);
}

std::string TypeErrorOf(void (*pfn)(const CJSONValue&), const CJSONValue& value)
{
    try {
        pfn(value);
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "<none>";
}

}  // namespace

TEST(JSONTest, ReadsTextIntoTypedValues)
{
    const struct
    {
        const char* pszText;
        JSONType nType;
        // The written form shows what was stored, not what was typed: "-0" comes back as "0", and
        // -9223372036854775809 as ...808.00000000, because the nearest double is -2^63.
        const char* pszCompact;
    } vCases[] = {
        {"null", JSON_NULL, "null"},
        {" true ", JSON_BOOL, "true"},
        {"false", JSON_BOOL, "false"},
        {"0", JSON_INT, "0"},
        {"-0", JSON_INT, "0"},
        {"42", JSON_INT, "42"},
        {"9223372036854775807", JSON_INT, "9223372036854775807"},
        {"-9223372036854775808", JSON_INT, "-9223372036854775808"},
        // Beyond the signed range an integer can only be a real.
        {"9223372036854775808", JSON_REAL, "9223372036854775808.00000000"},
        {"-9223372036854775809", JSON_REAL, "-9223372036854775808.00000000"},
        {"1.0", JSON_REAL, "1.00000000"},
        {"1e2", JSON_REAL, "100.00000000"},
        {"0.00024414", JSON_REAL, "0.00024414"},
        {"1.123456789", JSON_REAL, "1.12345679"},
        {"\"a\\u00e9\\n\"", JSON_STR, "\"a\xc3\xa9\\n\""},
        {"[]", JSON_ARRAY, "[]"},
        {"[1,[2,{}],\"x\"]", JSON_ARRAY, "[1,[2,{}],\"x\"]"},
        {"{ \"b\" : 1 , \"a\" : [ null ] }", JSON_OBJ, "{\"b\":1,\"a\":[null]}"},
        // Repeated names are kept, in order.
        {"{\"id\":1,\"id\":2}", JSON_OBJ, "{\"id\":1,\"id\":2}"},
    };
    for (const auto& c : vCases) {
        CJSONValue value;
        ASSERT_TRUE(ReadJSON(c.pszText, value)) << c.pszText;
        EXPECT_EQ(value.Type(), c.nType) << c.pszText;
        EXPECT_EQ(WriteJSON(value), c.pszCompact) << c.pszText;
    }
}

TEST(JSONTest, RefusesWhatIsNotOneJSONValue)
{
    // Held as std::string because the last entry contains zero bytes: with its explicit length of
    // 4 the reader sees "{}" and two zeros. A C string would end after "{}", which is valid JSON.
    const std::string vBad[] = {
        "",
        "   ",
        "{",
        "[1,]",
        "{\"a\":1,}",
        "{'a':1}",
        "nul",
        "01",
        "1.",
        "{}{}",
        "{} x",
        "\"\xff\"",          // not UTF-8
        "\"\xed\xa0\x80\"",  // a surrogate in UTF-8 form
        "\"a\nb\"",          // raw control character in a string
        "// c\n1",           // comments are not JSON
        "1e400",             // beyond a double: no JSON form for infinity
        "[-1e309]",
        std::string("{}\0\0", 4)  // a body padded with zero bytes
    };
    for (const std::string& str : vBad) {
        // Filled beforehand so that the check below can tell that a refused read leaves the
        // caller's value as it was, even when the text fails only near its end, as "{} x" does.
        CJSONValue value("unchanged");
        EXPECT_FALSE(ReadJSON(str, value)) << str;
        EXPECT_EQ(value, CJSONValue("unchanged"));
    }
}

TEST(JSONTest, RealsReadAsTheNearestDouble)
{
    // Each literal is the nearest double to its text, as the compiler rounds it.
    const struct
    {
        const char* pszText;
        double d;
    } vCases[] = {
        {"123456789.123476789", 123456789.123476789},
        {"1428000000.12345678", 1428000000.12345678},
        {"0.1", 0.1},
        {"2.2250738585072014e-308", 2.2250738585072014e-308},
        {"9007199254740993.0", 9007199254740993.0},
        {"-7.0000000000000001e-8", -7.0000000000000001e-8},
        {"1e-400", 0.0},  // too small to hold: zero
    };
    for (const auto& c : vCases) {
        CJSONValue value;
        ASSERT_TRUE(ReadJSON(c.pszText, value)) << c.pszText;
        // Compared exactly, not with a tolerance, since an error in the last bit is what this
        // looks for. For example 9007199254740993 is 2^53 + 1, halfway between two doubles, and
        // must round to the even one, 9007199254740992.
        EXPECT_EQ(value.GetReal(), c.d) << c.pszText;
    }
}

TEST(JSONTest, NestingIsBoundedOnRead)
{
    // N opening and N closing brackets give arrays nested exactly N deep, the deepest form
    // accepted. Compact output adds no spaces, so the text must come back identical; one more pair
    // around it makes N + 1 and is refused.
    std::string strDeepest = std::string(MAX_JSON_READ_DEPTH, '[') + std::string(MAX_JSON_READ_DEPTH, ']');
    CJSONValue value;
    EXPECT_TRUE(ReadJSON(strDeepest, value));
    EXPECT_EQ(WriteJSON(value), strDeepest);
    std::string strTooDeep = "[" + strDeepest + "]";
    EXPECT_FALSE(ReadJSON(strTooDeep, value));
}

TEST(JSONTest, FindTakesTheFirstMemberOfAName)
{
    CJSONValue value;
    ASSERT_TRUE(ReadJSON("{\"method\":\"a\",\"x\":null,\"method\":\"b\"}", value));
    const JSONObject& obj = value.GetObj();
    EXPECT_EQ(FindJSONValue(obj, "method").GetStr(), "a");
    EXPECT_TRUE(FindJSONValue(obj, "x").IsNull());
    // A missing name and a member that is null both answer null, so this lookup alone cannot tell
    // them apart. Names are compared with case.
    EXPECT_TRUE(FindJSONValue(obj, "absent").IsNull());
    EXPECT_TRUE(FindJSONValue(obj, "Method").IsNull());
}

TEST(JSONTest, TypedAccessNamesBothTypes)
{
    // A string that spells a number is still a string: no getter parses it.
    EXPECT_EQ(TypeErrorOf([](const CJSONValue& v) { v.GetReal(); }, CJSONValue("1.0")),
              "value is type str, expected real");
    EXPECT_EQ(TypeErrorOf([](const CJSONValue& v) { v.GetInt64(); }, CJSONValue(1.5)),
              "value is type real, expected int");
    EXPECT_EQ(TypeErrorOf([](const CJSONValue& v) { v.GetStr(); }, CJSONValue(7)),
              "value is type int, expected str");
    EXPECT_EQ(TypeErrorOf([](const CJSONValue& v) { v.GetBool(); }, CJSONValue()),
              "value is type null, expected bool");
    EXPECT_EQ(TypeErrorOf([](const CJSONValue& v) { v.GetObj(); }, CJSONValue(JSONArray())),
              "value is type array, expected obj");
    EXPECT_EQ(TypeErrorOf([](const CJSONValue& v) { v.GetArray(); }, CJSONValue(JSONObject())),
              "value is type obj, expected array");
    // 2^31 is 2147483648, one more than a 32-bit int holds. The value is of type int, so the type
    // check passes and the range check is what throws; -2^31 below still fits.
    EXPECT_EQ(TypeErrorOf([](const CJSONValue& v) { v.GetInt(); }, CJSONValue(int64_t(1) << 31)),
              "value is out of range for int");
    // An integer is read as a real where one is wanted; nothing else converts.
    EXPECT_EQ(CJSONValue(10).GetReal(), 10.0);
    EXPECT_EQ(CJSONValue(-2147483648LL).GetInt(), -2147483648LL);
    // 2^63 is one past the largest int64_t, so an unsigned value this large is stored as a real,
    // just as the reader does with the same number in text.
    EXPECT_EQ(CJSONValue(uint64_t(1) << 63).Type(), JSON_REAL);
    EXPECT_EQ(CJSONValue(size_t(3)).Type(), JSON_INT);
    EXPECT_STREQ(JSONTypeName(static_cast<JSONType>(7)), "unknown");
}

TEST(JSONTest, WritesRealsInFixedNotationAndIntegersWithoutPoint)
{
    const struct
    {
        CJSONValue value;
        const char* pszText;
    } vCases[] = {
        {CJSONValue(1.5), "1.50000000"},
        {CJSONValue(0.00024414), "0.00024414"},
        {CJSONValue(-0.5), "-0.50000000"},
        {CJSONValue(1e-9), "0.00000000"},
        {CJSONValue(1428000000.0), "1428000000.00000000"},
        {CJSONValue(1e20), "100000000000000000000.00000000"},
        {CJSONValue(std::numeric_limits<double>::infinity()), "null"},
        {CJSONValue(std::nan("")), "null"},
        {CJSONValue(150000000), "150000000"},
        {CJSONValue(INT64_MIN), "-9223372036854775808"},
    };
    for (const auto& c : vCases)
        EXPECT_EQ(WriteJSON(c.value), c.pszText);
    // The same text as "%.8f", ties and the largest values included.
    for (double d : {0.001953125, 0.000000015, 2.5e-9, 7.5e-9, 123456789.123456789, -1e300,
                     1.7976931348623157e308, 4.9e-324, 0.1 + 0.2, 1.0 / 3.0}) {
        // The largest double has 309 digits before the point; with sign, point, eight decimals and
        // the terminator that is 320 characters, so 400 hold any finite value.
        char buf[400];
        std::snprintf(buf, sizeof(buf), "%.8f", d);
        EXPECT_EQ(WriteJSON(CJSONValue(d)), buf);
    }
}

TEST(JSONTest, WritesStringsAsValidJSONWhateverTheirBytes)
{
    const struct
    {
        std::string str;
        const char* pszText;
    } vCases[] = {
        {"plain / text", "\"plain / text\""},
        {"q\"b\\", "\"q\\\"b\\\\\""},
        {"\b\f\n\r\t", "\"\\b\\f\\n\\r\\t\""},
        {std::string("\x01\x1f\x7f", 3), "\"\\u0001\\u001f\x7f\""},
        {std::string("nul\0", 4), "\"nul\\u0000\""},
        {"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", "\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\""},
        // Bytes that are no UTF-8: a lone continuation, a cut sequence, overlong, surrogate.
        {"\x80", "\"\\u0080\""},
        {"\xe2\x82", "\"\\u00e2\\u0082\""},
        {"\xc0\xaf", "\"\\u00c0\\u00af\""},
        {"\xed\xa0\x80", "\"\\u00ed\\u00a0\\u0080\""},
        {"\xf4\x90\x80\x80", "\"\\u00f4\\u0090\\u0080\\u0080\""},
    };
    for (const auto& c : vCases) {
        std::string strText = WriteJSON(CJSONValue(c.str));
        EXPECT_EQ(strText, c.pszText);
        CJSONValue value;
        EXPECT_TRUE(ReadJSON(strText, value)) << strText;
    }
    // Well-formed text survives the round trip unchanged.
    CJSONValue value;
    ASSERT_TRUE(ReadJSON(WriteJSON(CJSONValue(std::string("a\0\xc3\xa9\n", 5))), value));
    EXPECT_EQ(value.GetStr(), std::string("a\0\xc3\xa9\n", 5));
}

TEST(JSONTest, PrettyFormIndentsByFourSpaces)
{
    // Empty containers stay on one line at any depth, and no newline follows the last bracket.
    EXPECT_EQ(ReadWrite("{\"a\":1,\"b\":[true,{},[]],\"c\":{\"d\":null}}", true),
              "{\n"
              "    \"a\" : 1,\n"
              "    \"b\" : [\n"
              "        true,\n"
              "        {},\n"
              "        []\n"
              "    ],\n"
              "    \"c\" : {\n"
              "        \"d\" : null\n"
              "    }\n"
              "}");
    EXPECT_EQ(ReadWrite("[]", true), "[]");
    EXPECT_EQ(ReadWrite("\"s\"", true), "\"s\"");
    // The pretty form reads back to the same value.
    CJSONValue value1, value2;
    // 2.5 survives because eight decimals hold it exactly; a real such as 1e-9 would be written as
    // zero and compare unequal.
    ASSERT_TRUE(ReadJSON("[{\"x\":[1,2.5,\"y\"]},null]", value1));
    ASSERT_TRUE(ReadJSON(WriteJSON(value1, true), value2));
    EXPECT_EQ(value1, value2);
}

TEST(JSONTest, EqualityComparesTypesAndOrder)
{
    CJSONValue a, b, c;
    ASSERT_TRUE(ReadJSON("{\"x\":1,\"y\":2}", a));
    ASSERT_TRUE(ReadJSON("{\"y\":2,\"x\":1}", b));
    ASSERT_TRUE(ReadJSON("{\"x\":1.0,\"y\":2}", c));
    EXPECT_NE(a, b);
    // The integer 1 and the real 1.0 differ in type, so the objects are unequal although the
    // numbers match.
    EXPECT_NE(a, c);
    EXPECT_EQ(a, a);
}
