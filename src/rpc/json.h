// Folder rpc/: the JSON-RPC service (JSON values, HTTP framing, requests and errors, the command
// table, the listener and its connections, the command-line client) and mining (block templates,
// the built-in miner, the work interfaces for external miners). It may use every folder below
// it: node, wallet, net, chain, script, crypto, util, compat.
//
// JSON values as the JSON-RPC service sees them: objects are ordered lists of name/value pairs in
// which a name may repeat (lookups take the first), integers and reals are distinct types, and
// every type has the name used in error texts ("obj", "array", "str", "bool", "int", "real",
// "null"). Text is read with Boost.JSON's event parser and written by our own compact and pretty
// writers; reals are written in fixed notation with 8 decimals. A value owns everything it holds.
// Not thread-safe: a value may be read from several threads only while nobody changes it.
#ifndef QUILLARET_RPC_JSON_H
#define QUILLARET_RPC_JSON_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

/** The value types in their numbering order, which is also the order of their names. */
enum JSONType {
    JSON_OBJ = 0,
    JSON_ARRAY = 1,
    JSON_STR = 2,
    JSON_BOOL = 3,
    JSON_INT = 4,
    JSON_REAL = 5,
    JSON_NULL = 6,
};

/** "obj", "array", "str", "bool", "int", "real" or "null"; "unknown" for any other number. */
const char* JSONTypeName(JSONType nType);

class CJSONValue;
/** One member of an object: name and value. */
typedef std::pair<std::string, CJSONValue> JSONMember;
/** An object: members in the order they were given; names may repeat. */
typedef std::vector<JSONMember> JSONObject;
typedef std::vector<CJSONValue> JSONArray;

/** Nesting depth of arrays and objects the reader accepts; deeper text is refused, so neither the
 *  writer nor a value's destruction can run out of stack on received data. */
static const size_t MAX_JSON_READ_DEPTH = 128;

class CJSONValue
{
public:
    /** Null. */
    CJSONValue() : vData(std::in_place_index<JSON_NULL>) {}
    CJSONValue(std::nullptr_t) : vData(std::in_place_index<JSON_NULL>) {}
    CJSONValue(const char* psz) : vData(std::in_place_index<JSON_STR>, psz) {}
    CJSONValue(const std::string& str) : vData(std::in_place_index<JSON_STR>, str) {}
    CJSONValue(std::string&& str) : vData(std::in_place_index<JSON_STR>, std::move(str)) {}
    CJSONValue(bool f) : vData(std::in_place_index<JSON_BOOL>, f) {}
    /** Any integer type but bool; an unsigned value above the signed 64-bit range is kept as a
     *  real, the nearest the type system can hold. */
    template <typename T, typename std::enable_if<std::is_integral<T>::value && !std::is_same<T, bool>::value,
                                                  int>::type = 0>
    CJSONValue(T n) : vData(std::in_place_index<JSON_NULL>)
    {
        if (std::is_unsigned<T>::value && static_cast<uint64_t>(n) > static_cast<uint64_t>(INT64_MAX))
            vData.template emplace<JSON_REAL>(static_cast<double>(n));
        else
            vData.template emplace<JSON_INT>(static_cast<int64_t>(n));
    }
    CJSONValue(double d) : vData(std::in_place_index<JSON_REAL>, d) {}
    CJSONValue(const JSONObject& obj) : vData(std::in_place_index<JSON_OBJ>, obj) {}
    CJSONValue(JSONObject&& obj) : vData(std::in_place_index<JSON_OBJ>, std::move(obj)) {}
    CJSONValue(const JSONArray& arr) : vData(std::in_place_index<JSON_ARRAY>, arr) {}
    CJSONValue(JSONArray&& arr) : vData(std::in_place_index<JSON_ARRAY>, std::move(arr)) {}

    JSONType Type() const { return static_cast<JSONType>(vData.index()); }
    bool IsNull() const { return Type() == JSON_NULL; }

    /** Typed access. A value of another type throws std::runtime_error
     *  "value is type <actual>, expected <wanted>"; GetReal also takes an integer, converted. */
    const std::string& GetStr() const;
    bool GetBool() const;
    int64_t GetInt64() const;
    /** As GetInt64; a value outside the int range throws std::runtime_error
     *  "value is out of range for int" rather than being cut to 32 bits. */
    int GetInt() const;
    double GetReal() const;
    const JSONObject& GetObj() const;
    JSONObject& GetObj();
    const JSONArray& GetArray() const;
    JSONArray& GetArray();

    /** Structural equality: same type and same contents, members in the same order. */
    bool operator==(const CJSONValue& other) const { return vData == other.vData; }
    bool operator!=(const CJSONValue& other) const { return !(*this == other); }

private:
    friend class CJSONWriter;
    // The alternatives stand in JSONType order, so the index is the type.
    std::variant<JSONObject, JSONArray, std::string, bool, int64_t, double, std::monostate> vData;

    [[noreturn]] void ThrowTypeError(JSONType nExpected) const;
};

/** The value of the first member named strName, or a null value when there is none. The
 *  reference stays valid as long as obj is not changed. */
const CJSONValue& FindJSONValue(const JSONObject& obj, const std::string& strName);

/** Parses the whole text as one JSON value (white space around it allowed, nothing else). On
 *  success replaces valueRet and returns true; on any syntax error, invalid UTF-8, nesting deeper
 *  than MAX_JSON_READ_DEPTH, a number beyond the range of a double, or trailing text returns
 *  false and leaves valueRet unchanged. Integers that fit a signed 64-bit value are integers;
 *  every other number is a real. */
bool ReadJSON(const char* pch, size_t nLen, CJSONValue& valueRet);
bool ReadJSON(const std::string& str, CJSONValue& valueRet);

/** The value as JSON text: compact (no white space at all), or pretty (members and elements one
 *  per line, indented by 4 spaces per level, "name" : value, empty containers as {} and []).
 *  Reals are written "%.8f"; a real that is not finite (no JSON form) is written null. Strings
 *  are written as UTF-8 with '"', '\\' and control characters escaped; a byte that is not part
 *  of well-formed UTF-8 is written as the \u00XX escape of that byte, so the text is always
 *  valid JSON. */
std::string WriteJSON(const CJSONValue& value, bool fPretty = false);

#endif
