// Helpers of the desktop's unit tests.
#ifndef QUILLARET_GUI_TEST_UTIL_H
#define QUILLARET_GUI_TEST_UTIL_H

#include <QString>
#include <ostream>

/** Readable failure messages for Qt strings. */
inline void PrintTo(const QString& str, std::ostream* os)
{
    *os << '"' << str.toStdString() << '"';
}

#endif
