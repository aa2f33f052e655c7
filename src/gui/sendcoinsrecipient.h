// One payee of the desktop: what a payment URI names, what a row of the send page holds and what
// a send pays. A plain value, copied freely.
#ifndef QUILLARET_GUI_SENDCOINSRECIPIENT_H
#define QUILLARET_GUI_SENDCOINSRECIPIENT_H

#include <QString>
#include <QtGlobal>

struct SendCoinsRecipient
{
    QString address;    // as typed or parsed, not yet validated
    QString label;      // kept in the address book for the address; may be empty
    qint64 amount = 0;  // base units
};

#endif
