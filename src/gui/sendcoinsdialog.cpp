/*
 * Collects recipients in rows, confirms them with the user and passes them to the wallet in one
 * send. The rows live only in the layout; rows() reads them back in order, and
 * updateRemoveEnabled() has to follow a change in their number. One flag, recipientPasteAllowed,
 * decides whether pasteRecipient() fills a row or parks the recipient in pendingRecipients, and
 * the send handler holds it false while its dialogs run event loops. Balance and unit changes from
 * the model refresh the balance label.
 */
#include "gui/sendcoinsdialog.h"

#include <QApplication>
#include <QMessageBox>
#include <QScrollBar>

#include "gui/corvaneunits.h"
#include "gui/guiutil.h"
#include "gui/optionsmodel.h"
#include "gui/sendcoinsentry.h"
#include "gui/sendcoinsrecipient.h"
#include "gui/walletmodel.h"
#include "ui_sendcoinsdialog.h"

SendCoinsDialog::SendCoinsDialog(QWidget* parent) : QDialog(parent), ui(new Ui::SendCoinsDialogForm)
{
    ui->setupUi(this);
    ui->editTxComment->setPlaceholderText(
        tr("Enter a transaction comment (Note: This information is public)"));
    addEntry();
    connect(ui->addButton, &QPushButton::clicked, this, &SendCoinsDialog::addEntry);
    connect(ui->clearButton, &QPushButton::clicked, this, &SendCoinsDialog::clear);
    recipientPasteAllowed = true;
}

SendCoinsDialog::~SendCoinsDialog()
{
    delete ui;
}

// The layout is the single record of the rows. An item without a widget, or with another kind of
// widget, fails the cast and is skipped.
QList<SendCoinsEntry*> SendCoinsDialog::rows() const
{
    QList<SendCoinsEntry*> result;
    for (int i = 0; i < ui->entries->count(); ++i) {
        SendCoinsEntry* entry = qobject_cast<SendCoinsEntry*>(ui->entries->itemAt(i)->widget());
        if (entry) result.append(entry);
    }
    return result;
}

void SendCoinsDialog::setModel(WalletModel* modelIn)
{
    model = modelIn;
    for (SendCoinsEntry* entry : rows())
        entry->setModel(model);
    if (model && model->getOptionsModel()) {
        setBalance(model->getBalance(), model->getUnconfirmedBalance(), model->getImmatureBalance());
        connect(model, &WalletModel::balanceChanged, this, &SendCoinsDialog::setBalance);
        connect(model->getOptionsModel(), &OptionsModel::displayUnitChanged, this,
                &SendCoinsDialog::updateDisplayUnit);
    }
}

QString SendCoinsDialog::confirmationText(const QList<SendCoinsRecipient>& recipients)
{
    QStringList formatted;
    for (const SendCoinsRecipient& rcp : recipients) {
        // All three values go through a single arg() call, which replaces the markers in one pass:
        // a label that itself contains %1 is left as it is, where chained calls would substitute
        // into it. The amount is in QRL whatever the display unit.
        formatted.append(tr("<b>%1</b> to %2 (%3)")
                             .arg(CorvaneUnits::formatWithUnit(CorvaneUnits::QRL, rcp.amount),
                                  GUIUtil::HtmlEscape(rcp.label), rcp.address));
    }
    return tr("Are you sure you want to send %1?").arg(formatted.join(tr(" and ")));
}

void SendCoinsDialog::on_sendButton_clicked()
{
    if (!model) return;

    const QString txcomment = ui->editTxComment->text();
    QList<SendCoinsRecipient> recipients;
    bool valid = true;
    // Every row is checked, so that all bad fields are marked at once.
    for (SendCoinsEntry* entry : rows()) {
        if (entry->checkInput())
            recipients.append(entry->recipient());
        else
            valid = false;
    }
    if (!valid || recipients.isEmpty()) return;

    recipientPasteAllowed = false;
    // URIs that arrive from here to the end of the send are kept and pasted afterwards.
    struct CPasteResumer
    {
        SendCoinsDialog* dialog;
        // Runs on each way out after this point, the early returns included. ctx is declared later
        // and so destroyed first: the unlock ends before the kept recipients are pasted.
        ~CPasteResumer() { dialog->resumeRecipientPaste(); }
    } pasteResumer{this};
    QMessageBox question(QMessageBox::Question, tr("Confirm send coins"), confirmationText(recipients),
                         QMessageBox::Yes | QMessageBox::Cancel, this);
    question.setTextFormat(Qt::RichText);
    question.setDefaultButton(QMessageBox::Cancel);
    // exec() runs its own event loop, so payment URIs can arrive while the question is open.
    // Closing the box or pressing Escape gives Cancel.
    if (question.exec() != QMessageBox::Yes) {
        recipientPasteAllowed = true;
        return;
    }

    // Held to the end: a wallet that was locked is locked again afterwards.
    WalletModel::UnlockGuard ctx(model->requestUnlock());
    if (!ctx.isValid()) {
        recipientPasteAllowed = true;
        return;
    }

    WalletModel::SendCoinsResult sendstatus = model->sendCoins(txcomment, recipients);
    QString message;
    switch (sendstatus.status) {
        case WalletModel::InvalidAddress:
            message = tr("The recepient address is not valid, please recheck.");
            break;
        case WalletModel::InvalidAmount:
            message = tr("The amount to pay must be larger than 0.");
            break;
        case WalletModel::AmountExceedsBalance:
            message = tr("The amount exceeds your balance.");
            break;
        case WalletModel::AmountWithFeeExceedsBalance:
            message = tr("The total exceeds your balance when the %1 transaction fee is included.")
                          .arg(CorvaneUnits::formatWithUnit(CorvaneUnits::QRL, sendstatus.fee));
            break;
        case WalletModel::DuplicateAddress:
            message = tr("Duplicate address found, can only send to each address once per send operation.");
            break;
        case WalletModel::TransactionCreationFailed:
            message = tr("Error: Transaction creation failed.");
            break;
        case WalletModel::TransactionRejected:
            message =
                tr("Error: The transaction was rejected. This might happen if some of the coins in your "
                   "wallet were already spent, such as if you used a copy of wallet.dat and coins were "
                   "spent in the copy but not marked as spent here.");
            break;
        case WalletModel::WalletFileError:
            message = tr("Error: The payment could not be completed: %1").arg(sendstatus.error);
            break;
        // No message and so no warning box; as after the failures above, the rows stay filled in.
        case WalletModel::FeeDeclined:
            break;
        case WalletModel::Ok:
            // The rows are cleared even when a label was not stored, as the payment has gone out;
            // the warning then appears over the cleared page.
            accept();
            if (!sendstatus.labelsStored)
                message = tr("The payment was sent, but a label could not be written to the wallet file.");
            break;
    }
    if (!message.isEmpty())
        QMessageBox::warning(this, tr("Send Coins"), message, QMessageBox::Ok, QMessageBox::Ok);
    recipientPasteAllowed = true;
}

void SendCoinsDialog::clear()
{
    ui->editTxComment->clear();
    while (ui->entries->count()) {
        // takeAt() hands over the layout item, and deleting an item does not delete its widget, so
        // both go separately.
        QLayoutItem* item = ui->entries->takeAt(0);
        delete item->widget();
        delete item;
    }
    addEntry();
    updateRemoveEnabled();
    ui->sendButton->setDefault(true);
}

// Escape on a QDialog calls reject(), which by default hides it; here it empties the page and
// leaves it open. accept() is overridden to the same effect.
void SendCoinsDialog::reject()
{
    clear();
}

void SendCoinsDialog::accept()
{
    clear();
}

SendCoinsEntry* SendCoinsDialog::addEntry()
{
    SendCoinsEntry* entry = new SendCoinsEntry(this);
    entry->setModel(model);
    ui->entries->addWidget(entry);
    connect(entry, &SendCoinsEntry::removeEntry, this, &SendCoinsDialog::removeEntry);

    updateRemoveEnabled();

    entry->clear();
    entry->focusPayTo();
    ui->scrollAreaWidgetContents->resize(ui->scrollAreaWidgetContents->sizeHint());
    // Lets the layout take in the new row first; otherwise the scroll bar's maximum may still be
    // the old one and the view would stop short of the row.
    QCoreApplication::processEvents();
    QScrollBar* bar = ui->scrollArea->verticalScrollBar();
    if (bar) bar->setSliderPosition(bar->maximum());
    return entry;
}

void SendCoinsDialog::updateRemoveEnabled()
{
    // A lone row cannot be removed.
    const bool enabled = ui->entries->count() > 1;
    for (SendCoinsEntry* entry : rows())
        entry->setRemoveEnabled(enabled);
    // A changed set of rows also changes the tab chain. Null leaves the link from the preceding
    // widget to the comment field alone.
    chainTabOrder(nullptr);
}

void SendCoinsDialog::removeEntry(SendCoinsEntry* entry)
{
    delete entry;
    // The deleted row has left the layout already, so going from two rows to one disables the
    // remaining remove button.
    updateRemoveEnabled();
}

QWidget* SendCoinsDialog::chainTabOrder(QWidget* prev)
{
    if (prev) QWidget::setTabOrder(prev, ui->editTxComment);
    QWidget* last = ui->editTxComment;
    for (SendCoinsEntry* entry : rows())
        last = entry->chainTabOrder(last);
    QWidget::setTabOrder(last, ui->addButton);
    QWidget::setTabOrder(ui->addButton, ui->sendButton);
    return ui->sendButton;
}

void SendCoinsDialog::pasteRecipient(const SendCoinsRecipient& rv)
{
    if (!recipientPasteAllowed) {
        pendingRecipients.append(rv);
        return;
    }
    SendCoinsEntry* entry = nullptr;
    const QList<SendCoinsEntry*> current = rows();
    // Fill the lone row when its address is empty, else add a row.
    if (current.size() == 1 && current.first()->isEmpty()) entry = current.first();
    if (!entry) entry = addEntry();
    entry->setRecipient(rv);
}

// The list is copied and emptied before pasting: addEntry() processes events, in which a new send
// can begin, and pasteRecipient() then appends to pendingRecipients again. After a completed send,
// two kept recipients fill the lone empty row and one added row.
void SendCoinsDialog::resumeRecipientPaste()
{
    recipientPasteAllowed = true;
    const QList<SendCoinsRecipient> pending = pendingRecipients;
    pendingRecipients.clear();
    for (const SendCoinsRecipient& rv : pending)
        pasteRecipient(rv);
}

bool SendCoinsDialog::handlePaymentURI(const QString& uri)
{
    SendCoinsRecipient rv;
    if (!GUIUtil::parseCorvaneURI(uri, &rv)) return false;
    pasteRecipient(rv);
    return true;
}

// The unused amounts are there to match the balanceChanged signal; the label shows the first one
// in the user's display unit.
void SendCoinsDialog::setBalance(qint64 balance, qint64 /*unconfirmedBalance*/, qint64 /*immatureBalance*/)
{
    if (!model || !model->getOptionsModel()) return;
    ui->labelBalance->setText(
        CorvaneUnits::formatWithUnit(model->getOptionsModel()->getDisplayUnit(), balance));
}

void SendCoinsDialog::updateDisplayUnit()
{
    if (model && model->getOptionsModel())
        setBalance(model->getBalance(), model->getUnconfirmedBalance(), model->getImmatureBalance());
}
