// Parses arbitrary text as JSON; whatever parses must write out as text that parses again to
// the same value (reals to within the 8 decimals the writer keeps), in the compact and the
// pretty form alike, and writing that value again must give the same text.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "rpc/json.h"

namespace {

void Require(bool fCondition)
{
    if (!fCondition) std::abort();
}

/** Same structure and contents; reals as far as "%.8f" keeps them. */
bool SameShape(const CJSONValue& a, const CJSONValue& b)
{
    if (a.Type() != b.Type()) return false;
    switch (a.Type()) {
        case JSON_OBJ: {
            const JSONObject& objA = a.GetObj();
            const JSONObject& objB = b.GetObj();
            if (objA.size() != objB.size()) return false;
            for (size_t i = 0; i < objA.size(); i++)
                if (objA[i].first != objB[i].first || !SameShape(objA[i].second, objB[i].second))
                    return false;
            return true;
        }
        case JSON_ARRAY: {
            const JSONArray& arrA = a.GetArray();
            const JSONArray& arrB = b.GetArray();
            if (arrA.size() != arrB.size()) return false;
            for (size_t i = 0; i < arrA.size(); i++)
                if (!SameShape(arrA[i], arrB[i])) return false;
            return true;
        }
        case JSON_REAL: {
            double dA = a.GetReal(), dB = b.GetReal();
            return std::fabs(dA - dB) <= 0.5e-8 + 1e-15 * std::fabs(dA);
        }
        default:
            return a == b;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize)
{
    if (nSize > 65536) return 0;
    CJSONValue value;
    if (!ReadJSON(reinterpret_cast<const char*>(pData), nSize, value)) return 0;

    std::string strCompact = WriteJSON(value);
    CJSONValue valueCompact;
    Require(ReadJSON(strCompact, valueCompact));
    Require(SameShape(value, valueCompact));

    std::string strPretty = WriteJSON(value, true);
    CJSONValue valuePretty;
    Require(ReadJSON(strPretty, valuePretty));
    // The same reals are written in both forms, so they read back the same.
    Require(valuePretty == valueCompact);
    Require(WriteJSON(valuePretty) == strCompact);
    return 0;
}
