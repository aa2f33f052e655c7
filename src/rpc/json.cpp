/*
 * Turns JSON text into a tree of values and back, and gives typed, checked access to that tree.
 * Reading runs text through Boost.JSON's event parser into a builder, which keeps unfinished
 * containers on a stack and hands each finished value to its parent; the root reaches the caller
 * only once the whole text has parsed. Writing walks the tree recursively and appends to one
 * string, escaping strings as it goes. The two directions are not exact mirrors: reals are cut to
 * 8 decimals on output, and malformed string bytes come back as different characters.
 */
#include "rpc/json.h"

#include <algorithm>
#include <boost/json/basic_parser_impl.hpp>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <stdexcept>
#include <system_error>

const char* JSONTypeName(JSONType nType)
{
    // Indexed by the enum's number, so the names must stay in JSONType order: JSON_REAL is 5 and
    // picks "real".
    static const char* const vNames[] = {"obj", "array", "str", "bool", "int", "real", "null"};
    if (nType < JSON_OBJ || nType > JSON_NULL) return "unknown";
    return vNames[nType];
}

// Asking the integer 5 for a string gives "value is type int, expected str".
void CJSONValue::ThrowTypeError(JSONType nExpected) const
{
    throw std::runtime_error(std::string("value is type ") + JSONTypeName(Type()) + ", expected " +
                             JSONTypeName(nExpected));
}

const std::string& CJSONValue::GetStr() const
{
    // Tested before std::get, which on a mismatch would throw std::bad_variant_access without
    // naming either type.
    if (Type() != JSON_STR) ThrowTypeError(JSON_STR);
    return std::get<JSON_STR>(vData);
}

bool CJSONValue::GetBool() const
{
    if (Type() != JSON_BOOL) ThrowTypeError(JSON_BOOL);
    return std::get<JSON_BOOL>(vData);
}

int64_t CJSONValue::GetInt64() const
{
    // No conversion from reals, even whole ones: text 1.0 is read as a real, so this throws for
    // it, while 1 passes.
    if (Type() != JSON_INT) ThrowTypeError(JSON_INT);
    return std::get<JSON_INT>(vData);
}

int CJSONValue::GetInt() const
{
    int64_t n = GetInt64();
    // Compared while still 64 bits wide, before the cast: 2147483648 throws here instead of
    // turning negative.
    if (n < std::numeric_limits<int>::min() || n > std::numeric_limits<int>::max())
        throw std::runtime_error("value is out of range for int");
    return static_cast<int>(n);
}

double CJSONValue::GetReal() const
{
    // A double holds integers exactly only up to 2^53, so larger ones may be rounded:
    // 9007199254740993 comes back as 9007199254740992.
    if (Type() == JSON_INT) return static_cast<double>(std::get<JSON_INT>(vData));
    if (Type() != JSON_REAL) ThrowTypeError(JSON_REAL);
    return std::get<JSON_REAL>(vData);
}

const JSONObject& CJSONValue::GetObj() const
{
    if (Type() != JSON_OBJ) ThrowTypeError(JSON_OBJ);
    return std::get<JSON_OBJ>(vData);
}

// Gives access to the stored object itself, so changes through the reference change this value;
// the builder appends members this way.
JSONObject& CJSONValue::GetObj()
{
    if (Type() != JSON_OBJ) ThrowTypeError(JSON_OBJ);
    return std::get<JSON_OBJ>(vData);
}

const JSONArray& CJSONValue::GetArray() const
{
    if (Type() != JSON_ARRAY) ThrowTypeError(JSON_ARRAY);
    return std::get<JSON_ARRAY>(vData);
}

JSONArray& CJSONValue::GetArray()
{
    if (Type() != JSON_ARRAY) ThrowTypeError(JSON_ARRAY);
    return std::get<JSON_ARRAY>(vData);
}

const CJSONValue& FindJSONValue(const JSONObject& obj, const std::string& strName)
{
    // One shared null serves every failed lookup, so the returned reference never points at a
    // temporary. The search is linear in the number of members.
    static const CJSONValue valueNull;
    for (const JSONMember& member : obj)
        if (member.first == strName) return member.second;
    return valueNull;
}

namespace {

/** Builds a CJSONValue from the parser's events. Open containers wait on vOpen; each open object
 *  that has read a name and waits for its value keeps that name on vNames. */
class CJSONBuilder
{
public:
    // Boost.JSON's parser requires these four limits of its handler; the largest size_t means the
    // builder sets no bound of its own on sizes.
    static constexpr std::size_t max_array_size = static_cast<std::size_t>(-1);
    static constexpr std::size_t max_object_size = static_cast<std::size_t>(-1);
    static constexpr std::size_t max_string_size = static_cast<std::size_t>(-1);
    static constexpr std::size_t max_key_size = static_cast<std::size_t>(-1);

    // Stays null until the outermost value is complete, then holds the whole tree.
    CJSONValue valueRoot;

    bool on_document_begin(boost::json::error_code&) { return true; }
    bool on_document_end(boost::json::error_code&) { return true; }

    bool on_object_begin(boost::json::error_code&)
    {
        vOpen.emplace_back(JSONObject());
        return true;
    }
    bool on_object_end(std::size_t, boost::json::error_code&) { return Close(); }
    bool on_array_begin(boost::json::error_code&)
    {
        vOpen.emplace_back(JSONArray());
        return true;
    }
    bool on_array_end(std::size_t, boost::json::error_code&) { return Close(); }

    // The parser may deliver a name in several pieces. They gather in strPart until on_key brings
    // the last one; strings use the same buffer in the same way, since a name and a string are
    // never in progress together.
    bool on_key_part(boost::json::string_view sv, std::size_t, boost::json::error_code&)
    {
        strPart.append(sv.data(), sv.size());
        return true;
    }
    bool on_key(boost::json::string_view sv, std::size_t, boost::json::error_code&)
    {
        strPart.append(sv.data(), sv.size());
        vNames.emplace_back(std::move(strPart));
        // A moved-from string has unspecified contents; clearing it keeps leftovers out of the
        // next name or string.
        strPart.clear();
        return true;
    }
    bool on_string_part(boost::json::string_view sv, std::size_t, boost::json::error_code&)
    {
        strPart.append(sv.data(), sv.size());
        return true;
    }
    bool on_string(boost::json::string_view sv, std::size_t, boost::json::error_code&)
    {
        strPart.append(sv.data(), sv.size());
        Add(CJSONValue(std::move(strPart)));
        strPart.clear();
        return true;
    }

    // Pieces of a number's text are kept because on_double converts the complete text again.
    bool on_number_part(boost::json::string_view sv, boost::json::error_code&)
    {
        strNumber.append(sv.data(), sv.size());
        return true;
    }
    bool on_int64(int64_t n, boost::json::string_view, boost::json::error_code&)
    {
        // The integer is already exact, so its text is dropped; left in place, it would be glued
        // to the front of the next number.
        strNumber.clear();
        Add(CJSONValue(n));
        return true;
    }
    // Above the signed range an integer has no integer form here; it becomes the nearest real.
    bool on_uint64(uint64_t n, boost::json::string_view sv, boost::json::error_code& ec)
    {
        // The cast value is only a fallback, as on_double reads the digits again:
        // 18446744073709551615 becomes the real 18446744073709551616.
        return on_double(static_cast<double>(n), sv, ec);
    }
    bool on_double(double d, boost::json::string_view sv, boost::json::error_code& ec)
    {
        // The parser's own conversion can miss the nearest double by a unit in the last place,
        // enough to move an amount by a base unit; the text is converted again, correctly
        // rounded and whatever the process locale.
        strNumber.append(sv.data(), sv.size());
        double dExact = 0.0;
        const char* pEnd = strNumber.data() + strNumber.size();
        std::from_chars_result result = std::from_chars(strNumber.data(), pEnd, dExact);
        strNumber.clear();
        // Taken only when the entire text converted. For 1e400 from_chars reports an out-of-range
        // result and leaves dExact at 0.0; without this test a huge number would silently become
        // zero.
        if (result.ec == std::errc() && result.ptr == pEnd) d = dExact;
        // A number beyond the range of a double has no JSON form (it would be infinite): refused.
        // One too small to hold keeps the parser's value, zero or nearly so.
        if (!std::isfinite(d)) {
            // The error code must be set along with the false return, as ReadJSON learns of the
            // failure from it.
            ec = boost::json::error::exponent_overflow;
            return false;
        }
        Add(CJSONValue(d));
        return true;
    }
    bool on_bool(bool f, boost::json::error_code&)
    {
        Add(CJSONValue(f));
        return true;
    }
    bool on_null(boost::json::error_code&)
    {
        Add(CJSONValue());
        return true;
    }
    bool on_comment_part(boost::json::string_view, boost::json::error_code&) { return true; }
    bool on_comment(boost::json::string_view, boost::json::error_code&) { return true; }

private:
    std::vector<CJSONValue> vOpen;
    std::vector<std::string> vNames;
    std::string strPart;
    std::string strNumber;

    // Places a finished value in the innermost open container, or makes it the root when none is
    // open. For {"a":[1]}, the 1 goes into the array; closing the array then adds it to the object
    // under "a".
    void Add(CJSONValue&& value)
    {
        if (vOpen.empty()) {
            valueRoot = std::move(value);
            return;
        }
        CJSONValue& valueOpen = vOpen.back();
        if (valueOpen.Type() == JSON_ARRAY) {
            valueOpen.GetArray().emplace_back(std::move(value));
        } else {
            // The last name belongs to this object: objects nested inside it have used up their
            // own names by the time they close.
            valueOpen.GetObj().emplace_back(std::move(vNames.back()), std::move(value));
            vNames.pop_back();
        }
    }

    bool Close()
    {
        CJSONValue value = std::move(vOpen.back());
        // Popped before Add, so that Add sees the parent on top; otherwise the container would be
        // added to itself.
        vOpen.pop_back();
        Add(std::move(value));
        return true;
    }
};

}  // namespace

bool ReadJSON(const char* pch, size_t nLen, CJSONValue& valueRet)
{
    boost::json::parse_options options;
    options.max_depth = MAX_JSON_READ_DEPTH;
    boost::json::basic_parser<CJSONBuilder> parser(options);
    boost::json::error_code ec;
    // The false says no more text follows, which lets a number at the very end be completed: for a
    // bare 12 the parser would otherwise wait for further digits.
    size_t nUsed = parser.write_some(false, pch, nLen, ec);
    // The parser stops after one complete value, so a count short of nLen means trailing text, as
    // in "1 2".
    if (ec || nUsed != nLen || !parser.done()) return false;
    valueRet = std::move(parser.handler().valueRoot);
    return true;
}

bool ReadJSON(const std::string& str, CJSONValue& valueRet)
{
    return ReadJSON(str.data(), str.size(), valueRet);
}

namespace {

/** Length of the well-formed UTF-8 sequence at p (at most pEnd - p bytes), or 0 when the bytes
 *  there are not one: overlong forms, surrogates and values above U+10FFFF are refused, as the
 *  reader refuses them. */
size_t WellFormedUtf8Length(const unsigned char* p, const unsigned char* pEnd)
{
    // Read without a bounds check: the caller must pass p below pEnd.
    unsigned char c = p[0];
    size_t nLen;
    // Narrowed for four lead bytes. After e0 a second byte below a0 would be overlong; after ed
    // one above 9f would be a surrogate (ed a0 80 is U+D800); after f0 one below 90 would be
    // overlong; after f4 one above 8f would pass U+10FFFF.
    unsigned char chMin = 0x80, chMax = 0xbf;  // range of the second byte
    if (c >= 0xc2 && c <= 0xdf) {
        nLen = 2;
    } else if (c >= 0xe0 && c <= 0xef) {
        nLen = 3;
        if (c == 0xe0) chMin = 0xa0;
        if (c == 0xed) chMax = 0x9f;
    } else if (c >= 0xf0 && c <= 0xf4) {
        nLen = 4;
        if (c == 0xf0) chMin = 0x90;
        if (c == 0xf4) chMax = 0x8f;
    } else {
        return 0;
    }
    // Must precede the reads below, since a sequence may be cut off by the end of the string.
    if (static_cast<size_t>(pEnd - p) < nLen) return 0;
    if (p[1] < chMin || p[1] > chMax) return 0;
    for (size_t i = 2; i < nLen; i++)
        if (p[i] < 0x80 || p[i] > 0xbf) return 0;
    return nLen;
}

void AppendEscapedByte(std::string& strOut, unsigned char c)
{
    static const char* const pszHex = "0123456789abcdef";
    char buf[6] = {'\\', 'u', '0', '0', pszHex[c >> 4], pszHex[c & 0xf]};
    strOut.append(buf, 6);
}

/** Bytes written as they are: printable ASCII other than '"' and '\\'. */
struct CPlainBytes
{
    // 0x7f counts as plain too, as JSON does not require it to be escaped. Bytes from 0x80 up do
    // not, which sends them to the UTF-8 check.
    bool vPlain[256];
    CPlainBytes()
    {
        for (int c = 0; c < 256; c++)
            vPlain[c] = c >= 0x20 && c < 0x80 && c != '"' && c != '\\';
    }
};
const CPlainBytes plainBytes;

void WriteString(std::string& strOut, const std::string& str)
{
    strOut.push_back('"');
    const unsigned char* p = reinterpret_cast<const unsigned char*>(str.data());
    const unsigned char* pEnd = p + str.size();
    while (p < pEnd) {
        // Copy the longest run that needs no escape in one append.
        const unsigned char* pRun = p;
        while (p < pEnd && plainBytes.vPlain[*p])
            p++;
        strOut.append(reinterpret_cast<const char*>(pRun), p - pRun);
        if (p == pEnd) break;
        unsigned char c = *p;
        if (c >= 0x80) {
            size_t nLen = WellFormedUtf8Length(p, pEnd);
            if (nLen == 0) {
                AppendEscapedByte(strOut, c);
                p++;
            } else {
                strOut.append(reinterpret_cast<const char*>(p), nLen);
                p += nLen;
            }
            continue;
        }
        switch (c) {
            case '"':
                strOut.append("\\\"", 2);
                break;
            case '\\':
                strOut.append("\\\\", 2);
                break;
            case '\b':
                strOut.append("\\b", 2);
                break;
            case '\f':
                strOut.append("\\f", 2);
                break;
            case '\n':
                strOut.append("\\n", 2);
                break;
            case '\r':
                strOut.append("\\r", 2);
                break;
            case '\t':
                strOut.append("\\t", 2);
                break;
            default:
                // The remaining control characters, those without a short escape, such as 0x01 or
                // an embedded zero byte.
                AppendEscapedByte(strOut, c);
                break;
        }
        p++;
    }
    strOut.push_back('"');
}

void WriteReal(std::string& strOut, double d)
{
    // to_chars would write "inf" or "nan" here, which are not JSON.
    if (!std::isfinite(d)) {
        strOut.append("null", 4);
        return;
    }
    // Exactly what "%.8f" gives, without printf's cost. The largest double has 309 integer
    // digits; 8 decimals, sign and point fit in 330.
    char buf[330];
    // Smaller fractions are lost: 0.1 gives 0.10000000 and 1e-9 gives 0.00000000. No terminating
    // zero is written, so result.ptr marks the end.
    std::to_chars_result result = std::to_chars(buf, buf + sizeof(buf), d, std::chars_format::fixed, 8);
    strOut.append(buf, result.ptr - buf);
}

void WriteInt(std::string& strOut, int64_t n)
{
    // The longest case, -9223372036854775808, takes 20 characters.
    char buf[24];
    std::to_chars_result result = std::to_chars(buf, buf + sizeof(buf), n);
    strOut.append(buf, result.ptr - buf);
}

void WriteNewLine(std::string& strOut, int nLevel)
{
    strOut.push_back('\n');
    strOut.append(static_cast<size_t>(nLevel) * 4, ' ');
}

}  // namespace

/** The writers, with the value's storage read directly (its type is known at each step). */
class CJSONWriter
{
public:
    // Recurses once per nesting level. nLevel is the depth of the value itself: its closing
    // bracket is indented to that level, its contents one deeper. The read limit bounds the
    // recursion for parsed values only; a tree built in code is as deep as its builder made it.
    static void Write(std::string& strOut, const CJSONValue& value, bool fPretty, int nLevel)
    {
        switch (value.Type()) {
            case JSON_OBJ: {
                const JSONObject& obj = std::get<JSON_OBJ>(value.vData);
                if (obj.empty()) {
                    strOut.append("{}", 2);
                    break;
                }
                strOut.push_back('{');
                bool fFirst = true;
                for (const JSONMember& member : obj) {
                    // The comma goes before every member but the first, so none trails the last
                    // one.
                    if (!fFirst) strOut.push_back(',');
                    fFirst = false;
                    if (fPretty) WriteNewLine(strOut, nLevel + 1);
                    WriteString(strOut, member.first);
                    if (fPretty)
                        strOut.append(" : ", 3);
                    else
                        strOut.push_back(':');
                    Write(strOut, member.second, fPretty, nLevel + 1);
                }
                // Puts the closing brace under the line that opened it: {"a":1} at level 0 becomes
                // "{", then four spaces and "a" : 1, then "}" unindented.
                if (fPretty) WriteNewLine(strOut, nLevel);
                strOut.push_back('}');
                break;
            }
            case JSON_ARRAY: {
                const JSONArray& arr = std::get<JSON_ARRAY>(value.vData);
                if (arr.empty()) {
                    strOut.append("[]", 2);
                    break;
                }
                strOut.push_back('[');
                bool fFirst = true;
                for (const CJSONValue& element : arr) {
                    if (!fFirst) strOut.push_back(',');
                    fFirst = false;
                    if (fPretty) WriteNewLine(strOut, nLevel + 1);
                    Write(strOut, element, fPretty, nLevel + 1);
                }
                if (fPretty) WriteNewLine(strOut, nLevel);
                strOut.push_back(']');
                break;
            }
            case JSON_STR:
                WriteString(strOut, std::get<JSON_STR>(value.vData));
                break;
            case JSON_BOOL:
                if (std::get<JSON_BOOL>(value.vData))
                    strOut.append("true", 4);
                else
                    strOut.append("false", 5);
                break;
            case JSON_INT:
                WriteInt(strOut, std::get<JSON_INT>(value.vData));
                break;
            case JSON_REAL:
                WriteReal(strOut, std::get<JSON_REAL>(value.vData));
                break;
            case JSON_NULL:
                strOut.append("null", 4);
                break;
        }
    }
};

std::string WriteJSON(const CJSONValue& value, bool fPretty)
{
    std::string strOut;
    // Level 0 puts the outermost closing bracket at the left margin; no line break follows the
    // text in either form.
    CJSONWriter::Write(strOut, value, fPretty, 0);
    return strOut;
}
