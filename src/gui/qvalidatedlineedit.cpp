/*
 * Couples a flag to the style sheet; setValid() alone changes both.
 */
#include "gui/qvalidatedlineedit.h"

QValidatedLineEdit::QValidatedLineEdit(QWidget* parent) : QLineEdit(parent)
{
    // textChanged also fires for setText(), so a mark set before the text is replaced is lost.
    connect(this, &QLineEdit::textChanged, this, &QValidatedLineEdit::markValid);
}

void QValidatedLineEdit::setValid(bool valid_)
{
    if (valid_ == valid) return;
    setStyleSheet(valid_ ? QString() : QString(STYLE_INVALID));
    valid = valid_;
}

void QValidatedLineEdit::focusInEvent(QFocusEvent* evt)
{
    setValid(true);
    QLineEdit::focusInEvent(evt);
}

void QValidatedLineEdit::markValid()
{
    setValid(true);
}

void QValidatedLineEdit::clear()
{
    setValid(true);
    QLineEdit::clear();
}
