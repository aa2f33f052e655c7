// SendCoinsEntry: one recipient row of the send page (address, label for the address book,
// amount); checks and marks its own fields and reads them into a SendCoinsRecipient. Keeps no
// state besides its widgets and the label it filled in from the address book. GUI thread only.
#ifndef QUILLARET_GUI_SENDCOINSENTRY_H
#define QUILLARET_GUI_SENDCOINSENTRY_H

#include <QFrame>

#include "gui/sendcoinsrecipient.h"

class WalletModel;

namespace Ui {
class SendCoinsEntryForm;
}

class SendCoinsEntry : public QFrame
{
    Q_OBJECT

public:
    explicit SendCoinsEntry(QWidget* parent = nullptr);
    ~SendCoinsEntry() override;

    void setModel(WalletModel* model);
    /** Whether the row may be sent; marks the amount and the address when they are refused. */
    bool checkInput();
    SendCoinsRecipient recipient() const;
    void setRecipient(const SendCoinsRecipient& value);
    /** True when the pay-to field is empty (label and amount are not looked at). */
    bool isEmpty() const;
    void focusPayTo();
    /** Chains the row's fields after prev in the tab order; returns the last one. */
    QWidget* chainTabOrder(QWidget* prev);

public Q_SLOTS:
    void setRemoveEnabled(bool enabled);
    void clear();

Q_SIGNALS:
    void removeEntry(SendCoinsEntry* entry);

private Q_SLOTS:
    void on_deleteButton_clicked();
    void on_payTo_textChanged(const QString& address);
    void on_addressBookButton_clicked();
    void on_pasteButton_clicked();
    void updateDisplayUnit();

private:
    Ui::SendCoinsEntryForm* ui;
    WalletModel* model = nullptr;
    /** The label the address book filled in for the address, null when the label field holds
     *  none of the book's: it goes again when the address changes to one outside the book. */
    QString labelFromBook;
};

#endif
