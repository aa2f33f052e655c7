// Conversions between bytes, numbers and text: printf-style formatting, money amounts, hex,
// base64, base32, wildcards and the client's version texts. All functions are pure and safe
// for concurrent use.
#ifndef QUILLARET_TEXTFORMAT_H
#define QUILLARET_TEXTFORMAT_H

#include <cstdarg>
#include <cstdint>
#include <string>
#include <vector>

#define QRL_PRINTF_ATTR(fmt, args) __attribute__((format(printf, fmt, args)))

/** printf-style formatting of any length. Formats spelled with the Windows length modifier
 *  "I64" ("%I64d", "%I64u", "%I64x") are read as 64-bit conversions. An encoding error yields
 *  the empty text. The argument list is copied, so the caller's stays usable. */
std::string FormatStringV(const char* pszFormat, va_list ap);
std::string FormatString(const char* pszFormat, ...) QRL_PRINTF_ATTR(1, 2);

#endif
