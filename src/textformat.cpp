#include "textformat.h"

#include <cstdio>
#include <cstring>
#include <memory>

// Rewrites every "I64" length modifier of a conversion to "ll"; returns false when there is none.
static bool RewriteWindowsLengths(const char* pszFormat, std::string& strOut)
{
    if (std::strstr(pszFormat, "I64") == nullptr) return false;
    strOut.clear();
    bool fChanged = false;
    for (const char* p = pszFormat; *p;) {
        if (*p != '%') {
            strOut.push_back(*p++);
            continue;
        }
        strOut.push_back(*p++);
        if (*p == '%') {
            strOut.push_back(*p++);
            continue;
        }
        // Flags, width, precision: copy until the length modifier or the conversion.
        while (*p && std::strchr("-+ #0123456789.*'", *p)) strOut.push_back(*p++);
        if (p[0] == 'I' && p[1] == '6' && p[2] == '4') {
            strOut += "ll";
            p += 3;
            fChanged = true;
        }
    }
    return fChanged;
}

std::string FormatStringV(const char* pszFormat, va_list ap)
{
    std::string strRewritten;
    if (RewriteWindowsLengths(pszFormat, strRewritten)) pszFormat = strRewritten.c_str();

    char buffer[50000];
    va_list apCopy;
    va_copy(apCopy, ap);
    int nRet = vsnprintf(buffer, sizeof(buffer), pszFormat, apCopy);
    va_end(apCopy);
    // A negative result is an encoding error, which more room cannot mend.
    if (nRet < 0) return std::string();
    if (static_cast<size_t>(nRet) < sizeof(buffer)) return std::string(buffer, nRet);

    size_t nSize = static_cast<size_t>(nRet) + 1;
    std::unique_ptr<char[]> p(new char[nSize]);
    va_copy(apCopy, ap);
    nRet = vsnprintf(p.get(), nSize, pszFormat, apCopy);
    va_end(apCopy);
    if (nRet < 0) return std::string();
    return std::string(p.get(), std::min(static_cast<size_t>(nRet), nSize - 1));
}

std::string FormatString(const char* pszFormat, ...)
{
    va_list ap;
    va_start(ap, pszFormat);
    std::string str = FormatStringV(pszFormat, ap);
    va_end(ap);
    return str;
}
