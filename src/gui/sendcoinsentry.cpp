/*
 * Holds one payment's address, label and amount, and marks the fields that checkInput() refuses. A
 * change of the address runs the address book lookup, which may fill in or take back the label;
 * labelFromBook remembers a label that came from the book, and is null otherwise. recipient()
 * reads the fields unchecked, so it belongs after a successful checkInput().
 */
#include "gui/sendcoinsentry.h"

#include <QApplication>
#include <QClipboard>

#include "gui/addressbookpage.h"
#include "gui/addresstablemodel.h"
#include "gui/guiutil.h"
#include "gui/optionsmodel.h"
#include "gui/walletmodel.h"
#include "ui_sendcoinsentry.h"

SendCoinsEntry::SendCoinsEntry(QWidget* parent) : QFrame(parent), ui(new Ui::SendCoinsEntryForm)
{
    ui->setupUi(this);
    ui->addAsLabel->setPlaceholderText(tr("Enter a label for this address to add it to your address book"));
    ui->payTo->setPlaceholderText(tr("Enter a Quillaret address (starts with g)"));
    setFocusPolicy(Qt::TabFocus);
    setFocusProxy(ui->payTo);
    GUIUtil::setupAddressEdit(ui->payTo, this);
}

SendCoinsEntry::~SendCoinsEntry()
{
    delete ui;
}

void SendCoinsEntry::on_pasteButton_clicked()
{
    ui->payTo->setText(QApplication::clipboard()->text(QClipboard::Clipboard));
}

void SendCoinsEntry::on_addressBookButton_clicked()
{
    if (!model) return;
    AddressBookPage dlg(AddressBookPage::PickMode, AddressBookPage::SendingAddressesTab, this);
    dlg.setModel(model->getAddressTableModel());
    if (dlg.exec()) {
        ui->payTo->setText(dlg.pickedAddress());
        ui->payAmount->setFocus();
    }
}

// Setting the text from code comes through here as well. Example: an address known as Bob sets the
// label and labelFromBook to Bob; editing the address to an unknown one clears the label again,
// but a label changed to Bobby stays.
void SendCoinsEntry::on_payTo_textChanged(const QString& address)
{
    if (!model || !model->getAddressTableModel()) return;
    QString associatedLabel = model->getAddressTableModel()->labelForAddress(address);
    if (!associatedLabel.isEmpty()) {
        ui->addAsLabel->setText(associatedLabel);
        labelFromBook = associatedLabel;
        return;
    }
    // The book's label belongs to the address it came with: left in place, the payment would
    // write it into the book for this other address. One the user typed or changed stays.
    if (!labelFromBook.isNull() && ui->addAsLabel->text() == labelFromBook) ui->addAsLabel->clear();
    labelFromBook = QString();
}

void SendCoinsEntry::setModel(WalletModel* modelIn)
{
    model = modelIn;
    if (model && model->getOptionsModel())
        connect(model->getOptionsModel(), &OptionsModel::displayUnitChanged, this,
                &SendCoinsEntry::updateDisplayUnit);
    // Empties the row, so the model has to be set before the fields are filled.
    clear();
}

void SendCoinsEntry::setRemoveEnabled(bool enabled)
{
    ui->deleteButton->setEnabled(enabled);
}

void SendCoinsEntry::clear()
{
    ui->payTo->clear();
    ui->addAsLabel->clear();
    labelFromBook = QString();
    ui->payAmount->clear();
    ui->payTo->setFocus();
    updateDisplayUnit();
}

void SendCoinsEntry::on_deleteButton_clicked()
{
    Q_EMIT removeEntry(this);
}

bool SendCoinsEntry::checkInput()
{
    bool retval = true;
    // A bad amount does not return at once, so a bad address is marked in the same pass. An amount
    // that validates still has to be above zero.
    if (!ui->payAmount->validate()) {
        retval = false;
    } else if (ui->payAmount->value() <= 0) {
        ui->payAmount->setValidStyle(false);
        retval = false;
    }

    if (!ui->payTo->hasAcceptableInput()) {
        ui->payTo->setValid(false);
        return false;
    }
    // Without a model only the amount and the line edit's own validator decide.
    if (!model) return retval;
    if (!model->validateAddress(ui->payTo->text())) {
        ui->payTo->setValid(false);
        return false;
    }
    return retval;
}

SendCoinsRecipient SendCoinsEntry::recipient() const
{
    SendCoinsRecipient rv;
    rv.address = ui->payTo->text();
    rv.label = ui->addAsLabel->text();
    rv.amount = ui->payAmount->value();
    return rv;
}

QWidget* SendCoinsEntry::chainTabOrder(QWidget* prev)
{
    QWidget::setTabOrder(prev, ui->payTo);
    QWidget::setTabOrder(ui->payTo, ui->addressBookButton);
    QWidget::setTabOrder(ui->addressBookButton, ui->pasteButton);
    QWidget::setTabOrder(ui->pasteButton, ui->deleteButton);
    QWidget::setTabOrder(ui->deleteButton, ui->addAsLabel);
    return ui->payAmount->setupTabChain(ui->addAsLabel);
}

void SendCoinsEntry::setRecipient(const SendCoinsRecipient& value)
{
    // The address goes first: its lookup may put the book's label into the field, which the next
    // line then replaces.
    ui->payTo->setText(value.address);
    ui->addAsLabel->setText(value.label);
    // The recipient's own label, wherever it came from, is kept like a typed one.
    labelFromBook = QString();
    ui->payAmount->setValue(value.amount);
}

bool SendCoinsEntry::isEmpty() const
{
    // The address alone counts; a row with just a label or an amount is still filled by
    // pasteRecipient().
    return ui->payTo->text().isEmpty();
}

void SendCoinsEntry::focusPayTo()
{
    ui->payTo->setFocus();
}

void SendCoinsEntry::updateDisplayUnit()
{
    if (model && model->getOptionsModel())
        ui->payAmount->setDisplayUnit(model->getOptionsModel()->getDisplayUnit());
}
