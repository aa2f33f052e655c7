/*
 * Fills and saves a form of two fields, label and address, against the address table model; the
 * mode decides whether the address can be typed and how it is saved. setModel comes before
 * loadEntry, since the mapper needs a model and its mappings to show a row. accept runs saveEntry,
 * which reports success through a non-empty resultAddress; otherwise the model's edit status picks
 * the message.
 */
#include "gui/editaddressdialog.h"

#include <QDataWidgetMapper>
#include <QMessageBox>

#include "gui/addresstablemodel.h"
#include "gui/guiutil.h"
#include "ui_editaddressdialog.h"

EditAddressDialog::EditAddressDialog(Mode modeIn, QWidget* parent)
    : QDialog(parent), ui(new Ui::EditAddressDialogForm), mapper(nullptr), mode(modeIn)
{
    ui->setupUi(this);
    GUIUtil::setupAddressEdit(ui->addressEdit, this);

    switch (mode) {
        case NewReceivingAddress:
            setWindowTitle(tr("New receiving address"));
            ui->addressEdit->setEnabled(false);
            break;
        case NewSendingAddress:
            setWindowTitle(tr("New sending address"));
            break;
        case EditReceivingAddress:
            setWindowTitle(tr("Edit receiving address"));
            ui->addressEdit->setEnabled(false);
            break;
        case EditSendingAddress:
            setWindowTitle(tr("Edit sending address"));
            break;
    }

    // Owned by the dialog as its child, unlike ui, which the destructor deletes. Manual submit
    // keeps typed text out of the model until saveEntry calls submit, so a cancelled edit leaves
    // the row as it was.
    mapper = new QDataWidgetMapper(this);
    mapper->setSubmitPolicy(QDataWidgetMapper::ManualSubmit);
}

EditAddressDialog::~EditAddressDialog()
{
    delete ui;
}

void EditAddressDialog::setModel(AddressTableModel* modelIn)
{
    model = modelIn;
    if (!model) return;
    // The model goes in before the mappings because replacing it clears them. Submit writes in the
    // order of mapping, label and then address, which saveEntry relies on when it reads the edit
    // status.
    mapper->setModel(model);
    mapper->addMapping(ui->labelEdit, AddressTableModel::Label);
    mapper->addMapping(ui->addressEdit, AddressTableModel::Address);
}

void EditAddressDialog::loadEntry(int row)
{
    // The mapper ignores a row outside the model. The index set here is also the one whose address
    // saveEntry checks.
    mapper->setCurrentIndex(row);
}

void EditAddressDialog::setAddress(const QString& addressIn)
{
    // In the modes for a new entry addRow's result replaces this value, so a preset alone does not
    // count as saved.
    resultAddress = addressIn;
    ui->addressEdit->setText(addressIn);
}

bool EditAddressDialog::saveEntry()
{
    if (!model) return false;
    switch (mode) {
        case NewReceivingAddress:
        case NewSendingAddress:
            // An empty result is taken as a failure: the return below turns it into false.
            resultAddress = model->addRow(
                mode == NewSendingAddress ? AddressTableModel::SendingKind : AddressTableModel::ReceivingKind,
                ui->labelEdit->text(), ui->addressEdit->text());
            break;
        case EditReceivingAddress:
        case EditSendingAddress:
            // The mapper writes the label before the address, so an address the model would
            // refuse is refused before anything is written: a refused edit changes nothing.
            if (!model->checkAddressChange(model->index(mapper->currentIndex(), AddressTableModel::Address),
                                           ui->addressEdit->text()))
                break;
            // The mapper's submit does not learn of a write that the model's data setter refused;
            // the model's edit status (reset by every write, the address written last) does.
            if (mapper->submit() && model->getEditStatus() == AddressTableModel::EditOk)
                resultAddress = ui->addressEdit->text();
            break;
    }
    return !resultAddress.isEmpty();
}

void EditAddressDialog::accept()
{
    if (!model) return;
    bool fSaved = false;
    try {
        fSaved = saveEntry();
    } catch (const std::exception& e) {
        // Whatever the wallet file's library throws ends here, with the user told, and not in
        // the event loop.
        QMessageBox::critical(this, windowTitle(),
                              tr("The address could not be saved: %1").arg(QString::fromLocal8Bit(e.what())),
                              QMessageBox::Ok, QMessageBox::Ok);
        return;
    }
    // Within accept only this path closes the dialog; a refusal or an exception leaves it open
    // with the typed text still in the fields.
    if (fSaved) {
        QDialog::accept();
        return;
    }
    const QString strAddress = ui->addressEdit->text();
    switch (model->getEditStatus()) {
        // There is no refusal to explain, so no box appears.
        case AddressTableModel::EditOk:
            break;
        case AddressTableModel::EditDuplicateAddress:
            QMessageBox::warning(
                this, windowTitle(),
                tr("The entered address \"%1\" is already in the address book.").arg(strAddress),
                QMessageBox::Ok, QMessageBox::Ok);
            break;
        case AddressTableModel::EditInvalidAddress:
            QMessageBox::warning(
                this, windowTitle(),
                tr("The entered address \"%1\" is not a valid Quillaret address.").arg(strAddress),
                QMessageBox::Ok, QMessageBox::Ok);
            break;
        // From here on the boxes are critical, for failures of the wallet; the two above warn
        // about an address the user can correct.
        case AddressTableModel::EditUnlockFailed:
            QMessageBox::critical(this, windowTitle(), tr("Could not unlock wallet."), QMessageBox::Ok,
                                  QMessageBox::Ok);
            break;
        case AddressTableModel::EditKeyGenerationFailed:
            QMessageBox::critical(this, windowTitle(), tr("New key generation failed."), QMessageBox::Ok,
                                  QMessageBox::Ok);
            break;
        case AddressTableModel::EditWriteFailed:
            QMessageBox::critical(this, windowTitle(),
                                  tr("The address could not be written to the wallet file."), QMessageBox::Ok,
                                  QMessageBox::Ok);
            break;
    }
}
