// SendCoinsDialog: the send page. A transaction comment, a growing list of recipient rows and
// the spendable balance; sending checks every row, asks for confirmation and for an unlock, and
// hands comment and recipients to WalletModel::sendCoins. Payment URIs from outside land in a
// row; those that arrive while a send is under way are pasted once it is over. GUI thread only.
#ifndef QUILLARET_GUI_SENDCOINSDIALOG_H
#define QUILLARET_GUI_SENDCOINSDIALOG_H

#include <QDialog>
#include <QList>
#include <QString>

#include "gui/sendcoinsrecipient.h"

class SendCoinsEntry;
class WalletModel;

namespace Ui {
class SendCoinsDialogForm;
}

class SendCoinsDialog : public QDialog
{
    Q_OBJECT

public:
    explicit SendCoinsDialog(QWidget* parent = nullptr);
    ~SendCoinsDialog() override;

    void setModel(WalletModel* model);
    /** Chains the page's widgets after prev in the tab order; returns the last one. */
    QWidget* chainTabOrder(QWidget* prev);
    /** Fills the lone empty row or appends one; while a send is under way the recipient is kept
     *  and pasted once the send is over. */
    void pasteRecipient(const SendCoinsRecipient& rv);
    /** False for a malformed URI (nothing changes); true otherwise, also when a send under way
     *  holds it back. */
    bool handlePaymentURI(const QString& uri);

    /** The confirmation text for the recipients (rich text; labels escaped). */
    static QString confirmationText(const QList<SendCoinsRecipient>& recipients);

public Q_SLOTS:
    void clear();
    void reject() override;
    void accept() override;
    SendCoinsEntry* addEntry();
    void updateRemoveEnabled();
    void setBalance(qint64 balance, qint64 unconfirmedBalance, qint64 immatureBalance);

private:
    Ui::SendCoinsDialogForm* ui;
    WalletModel* model = nullptr;
    bool recipientPasteAllowed = false;
    /** Pasted while a send was under way, in order of arrival. */
    QList<SendCoinsRecipient> pendingRecipients;

    /** The rows in display order. */
    QList<SendCoinsEntry*> rows() const;
    /** Ends a send's hold on pasting: the recipients kept meanwhile are pasted. */
    void resumeRecipientPaste();

private Q_SLOTS:
    void on_sendButton_clicked();
    void removeEntry(SendCoinsEntry* entry);
    void updateDisplayUnit();
};

#endif
