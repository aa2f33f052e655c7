/*
 * Strips blanks and invisible marks from the text in place, then judges what is left character by
 * character, so a pasted address may shrink before it is checked.
 */
#include "gui/corvaneaddressvalidator.h"

CorvaneAddressValidator::CorvaneAddressValidator(QObject* parent) : QValidator(parent) {}

QValidator::State CorvaneAddressValidator::validate(QString& input, int& /*pos*/) const
{
    // Pasted addresses often carry blanks, zero-width spaces or a byte-order mark.
    for (int idx = 0; idx < input.size();) {
        const QChar ch = input.at(idx);
        // After a removal the next character sits at idx, so the index must not advance.
        if (ch.isSpace() || ch == QChar(0x200B) || ch == QChar(0xFEFF))
            input.remove(idx, 1);
        else
            ++idx;
    }
    if (input.isEmpty()) return QValidator::Intermediate;

    for (const QChar ch : input) {
        const char16_t c = ch.unicode();
        const bool fBase58 = (c >= '1' && c <= '9') || (c >= 'a' && c <= 'z' && c != 'l') ||
                             (c >= 'A' && c <= 'Z' && c != 'I' && c != 'O');
        if (!fBase58) return QValidator::Invalid;
    }
    return QValidator::Acceptable;
}
