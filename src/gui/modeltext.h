// Stand-ins for the shared desktop helpers that the wallet's models use (dates, escaping, the
// address font, amounts, the display options), until the shared ones are in this tree.
#ifndef QUILLARET_GUI_MODELTEXT_H
#define QUILLARET_GUI_MODELTEXT_H

#include <QDateTime>
#include <QFont>
#include <QLocale>
#include <QString>
#include <cstdint>
#include <string>

// Inline helpers that turn dates, strings and amounts into display text. The overloads for
// std::string and for seconds convert their argument and hand it to the Qt version, and
// formatWithUnit builds on format. The unit and the options model are accepted but have no
// influence on the result.
class OptionsModel;

namespace ModelText {

enum { QRL = 0 };

inline QString dateTimeStr(const QDateTime& date)
{
    return date.date().toString(QLocale().dateFormat(QLocale::ShortFormat)) + QString(" ") +
           date.toString("hh:mm");
}
inline QString dateTimeStr(qint64 nTime)
{
    // The cast keeps the low 32 bits, so the time is read as unsigned seconds.
    return dateTimeStr(QDateTime::fromSecsSinceEpoch(static_cast<quint32>(nTime)));
}
inline QFont addressFont()
{
    QFont font("Monospace");
    font.setStyleHint(QFont::TypeWriter);
    return font;
}
inline QString HtmlEscape(const QString& str, bool fMultiLine = false)
{
    QString escaped = str.toHtmlEscaped();
    // Done after the escaping, which would otherwise turn the "<br>" tags into visible text.
    if (fMultiLine) escaped = escaped.replace("\n", "<br>\n");
    return escaped;
}
inline QString HtmlEscape(const std::string& str, bool fMultiLine = false)
{
    return HtmlEscape(QString::fromStdString(str), fMultiLine);
}
inline QString format(int, qint64 n, bool fPlus = false)
{
    const qint64 nAbs = n < 0 ? -n : n;
    QString strRemainder = QString::number(nAbs % 100000000).rightJustified(8, '0');
    // Zeros are trimmed down to two decimals: 150000000 has the remainder "50000000", loses six
    // zeros and reads "1.50".
    int nTrim = 0;
    for (int i = strRemainder.size() - 1; i >= 2 && strRemainder[i] == '0'; --i)
        ++nTrim;
    strRemainder.chop(nTrim);
    QString strWhole = QString::number(nAbs / 100000000);
    // The sign is put in as text because a whole part of 0 can not carry it: -50000000 reads
    // "-0.50".
    if (n < 0)
        strWhole.insert(0, '-');
    else if (fPlus && n > 0)
        strWhole.insert(0, '+');
    return strWhole + "." + strRemainder;
}
inline QString formatWithUnit(int unit, qint64 n, bool fPlus = false)
{
    return format(unit, n, fPlus) + " QRL";
}
inline int displayUnit(const OptionsModel*)
{
    return QRL;
}
inline bool displayAddresses(const OptionsModel*)
{
    return false;
}

}  // namespace ModelText

#endif
