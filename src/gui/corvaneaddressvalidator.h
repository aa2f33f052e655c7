// The validator of typed and pasted addresses: drops blanks and invisible marks and refuses
// characters outside the base58 alphabet. Length and checksum are checked on submission.
#ifndef QUILLARET_GUI_CORVANEADDRESSVALIDATOR_H
#define QUILLARET_GUI_CORVANEADDRESSVALIDATOR_H

#include <QValidator>

class CorvaneAddressValidator : public QValidator
{
    Q_OBJECT

public:
    explicit CorvaneAddressValidator(QObject* parent = nullptr);

    /** Cleans input in place; empty: Intermediate, only base58 characters: Acceptable, else
     *  Invalid. The cursor position is left as it is. */
    State validate(QString& input, int& pos) const override;
};

#endif
