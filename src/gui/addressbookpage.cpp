/*
 * Shows the sending or the receiving half of the address book in a table, either as a dialog that
 * yields one picked address or as a page for managing entries. Mode and tab are fixed at
 * construction, and the later code branches on them. A sorting and filtering proxy sits between
 * the address model and the table, so a row number taken from the table is not a row number of the
 * address model. Selection changes drive the buttons, and an address just created is remembered so
 * that its row can be selected when the model reports it.
 */
#include "gui/addressbookpage.h"

#include <QAction>
#include <QCursor>
#include <QHeaderView>
#include <QMenu>
#include <QSortFilterProxyModel>

#include "gui/addresstablemodel.h"
#include "gui/csvmodelwriter.h"
#include "gui/editaddressdialog.h"
#include "gui/guiutil.h"
#include "ui_addressbookpage.h"

// Buttons and context menu entries share their slots, and most entries take their text from the
// matching button, so both stay worded alike.
AddressBookPage::AddressBookPage(Mode modeIn, Tab tabIn, QWidget* parent)
    : QDialog(parent), ui(new Ui::AddressBookPageForm), mode(modeIn), tab(tabIn)
{
    ui->setupUi(this);
    ui->showQRCode->setVisible(false);

    switch (mode) {
        case PickMode:
            // A double click picks the row. In-place editing is switched off below, so that the
            // same click cannot open a cell editor instead.
            connect(ui->tableView, &QTableView::doubleClicked, this, &QDialog::accept);
            ui->tableView->setEditTriggers(QAbstractItemView::NoEditTriggers);
            ui->tableView->setFocus();
            break;
        case EditMode:
            ui->buttonBox->setVisible(false);
            break;
    }
    switch (tab) {
        case SendingAddressesTab:
            ui->labelExplanation->setVisible(false);
            ui->deleteButton->setVisible(true);
            ui->signMessage->setVisible(false);
            break;
        case ReceivingAddressesTab:
            ui->deleteButton->setVisible(false);
            ui->signMessage->setVisible(true);
            break;
    }

    QAction* copyAddressAction = new QAction(ui->copyToClipboard->text(), this);
    QAction* copyLabelAction = new QAction(tr("Copy &Label"), this);
    QAction* editAction = new QAction(tr("&Edit"), this);
    QAction* showQRCodeAction = new QAction(ui->showQRCode->text(), this);
    QAction* signMessageAction = new QAction(ui->signMessage->text(), this);
    QAction* verifyMessageAction = new QAction(ui->verifyMessage->text(), this);
    // Kept as a member, unlike the other actions, because selectionChanged enables and disables it
    // later.
    deleteAction = new QAction(ui->deleteButton->text(), this);

    // Created without a parent, so the destructor has to delete it. The actions belong to the
    // page; the menu only refers to them.
    contextMenu = new QMenu();
    contextMenu->addAction(copyAddressAction);
    contextMenu->addAction(copyLabelAction);
    contextMenu->addAction(editAction);
    if (tab == SendingAddressesTab) contextMenu->addAction(deleteAction);
    contextMenu->addSeparator();
    // No QR codes in this program: the entry is made (and bound) but left out of the menu.
    if (tab == ReceivingAddressesTab) contextMenu->addAction(signMessageAction);
    if (tab == SendingAddressesTab) contextMenu->addAction(verifyMessageAction);

    connect(copyAddressAction, &QAction::triggered, this, &AddressBookPage::on_copyToClipboard_clicked);
    connect(copyLabelAction, &QAction::triggered, this, &AddressBookPage::onCopyLabelAction);
    connect(editAction, &QAction::triggered, this, &AddressBookPage::onEditAction);
    connect(deleteAction, &QAction::triggered, this, &AddressBookPage::on_deleteButton_clicked);
    connect(showQRCodeAction, &QAction::triggered, this, &AddressBookPage::on_showQRCode_clicked);
    connect(signMessageAction, &QAction::triggered, this, &AddressBookPage::on_signMessage_clicked);
    connect(verifyMessageAction, &QAction::triggered, this, &AddressBookPage::on_verifyMessage_clicked);
    connect(ui->tableView, &QWidget::customContextMenuRequested, this, &AddressBookPage::contextualMenu);
    connect(ui->buttonBox, &QDialogButtonBox::accepted, this, &QDialog::accept);
}

AddressBookPage::~AddressBookPage()
{
    delete contextMenu;
    delete ui;
}

// With null only the pointer is stored, and the table is left as it was. Until a real model
// arrives the table has no selection model, which is why the slots test for one first.
void AddressBookPage::setModel(AddressTableModel* modelIn)
{
    model = modelIn;
    if (!model) return;

    proxyModel = new QSortFilterProxyModel(this);
    proxyModel->setSourceModel(model);
    // Keeps order and filter up to date as entries are added, renamed or removed.
    proxyModel->setDynamicSortFilter(true);
    proxyModel->setSortCaseSensitivity(Qt::CaseInsensitive);
    proxyModel->setFilterCaseSensitivity(Qt::CaseInsensitive);
    // The filter looks at each row's kind, not at its visible text, so one shared address model
    // can serve both tabs.
    proxyModel->setFilterRole(AddressTableModel::KindRole);
    proxyModel->setFilterFixedString(tab == SendingAddressesTab ? AddressTableModel::SendingKind
                                                                : AddressTableModel::ReceivingKind);

    ui->tableView->setModel(proxyModel);
    ui->tableView->sortByColumn(AddressTableModel::Label, Qt::AscendingOrder);
    ui->tableView->horizontalHeader()->resizeSection(AddressTableModel::Address, 320);
    ui->tableView->horizontalHeader()->setSectionResizeMode(AddressTableModel::Label, QHeaderView::Stretch);

    // The view makes its selection model when it is given a model, so this connection has to come
    // after setModel on the table.
    connect(ui->tableView->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &AddressBookPage::selectionChanged);
    // Connected to the address model itself, after the proxy has attached to it. Slots run in the
    // order of connection, so the proxy has already taken in the new row when selectNewAddress
    // asks for its place.
    connect(model, &QAbstractItemModel::rowsInserted, this, &AddressBookPage::selectNewAddress);
    // Nothing has signalled a selection yet, so the buttons are brought to their initial state by
    // hand.
    selectionChanged();
}

void AddressBookPage::setOptionsModel(OptionsModel* optionsModelIn)
{
    optionsModel = optionsModelIn;
}

void AddressBookPage::on_copyToClipboard_clicked()
{
    GUIUtil::copyEntryData(ui->tableView, AddressTableModel::Address);
}

void AddressBookPage::onCopyLabelAction()
{
    GUIUtil::copyEntryData(ui->tableView, AddressTableModel::Label);
}

void AddressBookPage::onEditAction()
{
    if (!ui->tableView->selectionModel()) return;
    QModelIndexList indexes = ui->tableView->selectionModel()->selectedRows();
    if (indexes.isEmpty()) return;

    EditAddressDialog dlg(tab == SendingAddressesTab ? EditAddressDialog::EditSendingAddress
                                                     : EditAddressDialog::EditReceivingAddress);
    dlg.setModel(model);
    // The selected index belongs to the proxy, while the dialog loads by row of the address model.
    // With sorting, the first row shown may be row 3 of the model, and without the mapping another
    // entry would be edited.
    QModelIndex origIndex = proxyModel->mapToSource(indexes.at(0));
    dlg.loadEntry(origIndex.row());
    dlg.exec();
}

// Each pass overwrites the result, so with several rows selected the last one in the list wins.
// Returns an empty string when nothing is selected or the table has no model yet.
QString AddressBookPage::lastSelectedAddress() const
{
    QString addr;
    if (ui->tableView->selectionModel()) {
        for (const QModelIndex& index :
             ui->tableView->selectionModel()->selectedRows(AddressTableModel::Address))
            addr = index.data().toString();
    }
    return addr;
}

void AddressBookPage::on_signMessage_clicked()
{
    Q_EMIT signMessage(lastSelectedAddress());
}

void AddressBookPage::on_verifyMessage_clicked()
{
    Q_EMIT verifyMessage(lastSelectedAddress());
}

void AddressBookPage::on_newAddressButton_clicked()
{
    if (!model) return;
    EditAddressDialog dlg(tab == SendingAddressesTab ? EditAddressDialog::NewSendingAddress
                                                     : EditAddressDialog::NewReceivingAddress,
                          this);
    dlg.setModel(model);
    // selectNewAddress compares inserted rows with this address. A cancelled dialog leaves it
    // unchanged.
    if (dlg.exec()) addressToSelect = dlg.address();
}

void AddressBookPage::on_deleteButton_clicked()
{
    QTableView* table = ui->tableView;
    if (!table->selectionModel()) return;
    QModelIndexList indexes = table->selectionModel()->selectedRows();
    // Removal goes through the table's own model, the proxy, so the row needs no mapping here,
    // unlike in onEditAction. Only the first selected row is removed.
    if (!indexes.isEmpty()) table->model()->removeRow(indexes.at(0).row());
}

void AddressBookPage::selectionChanged()
{
    QTableView* table = ui->tableView;
    if (!table->selectionModel()) return;

    // With a selection, the tab decides between delete and verify for sending addresses and sign
    // for receiving ones. Without one, the buttons are only disabled and keep their visibility.
    if (table->selectionModel()->hasSelection()) {
        switch (tab) {
            case SendingAddressesTab:
                ui->deleteButton->setEnabled(true);
                ui->deleteButton->setVisible(true);
                deleteAction->setEnabled(true);
                ui->signMessage->setEnabled(false);
                ui->signMessage->setVisible(false);
                ui->verifyMessage->setEnabled(true);
                ui->verifyMessage->setVisible(true);
                break;
            case ReceivingAddressesTab:
                ui->deleteButton->setEnabled(false);
                ui->deleteButton->setVisible(false);
                deleteAction->setEnabled(false);
                ui->signMessage->setEnabled(true);
                ui->signMessage->setVisible(true);
                ui->verifyMessage->setEnabled(false);
                ui->verifyMessage->setVisible(false);
                break;
        }
        ui->copyToClipboard->setEnabled(true);
        ui->showQRCode->setEnabled(true);
    } else {
        ui->deleteButton->setEnabled(false);
        ui->showQRCode->setEnabled(false);
        ui->copyToClipboard->setEnabled(false);
        ui->signMessage->setEnabled(false);
        ui->verifyMessage->setEnabled(false);
    }
}

// QDialog routes both accept and reject through here, so this one place records the picked
// address, before the dialog closes.
void AddressBookPage::done(int retval)
{
    QTableView* table = ui->tableView;
    if (!table->selectionModel() || !table->model()) return;
    // The page inside the main window is never closed this way (Escape, Ok).
    if (mode == EditMode) return;

    picked = lastSelectedAddress();

    // Ok with no row selected ends as Rejected, so an accepted dialog always has a non-empty
    // address. After a rejection picked may still hold the selected row's address, so the result
    // code has to be checked first.
    if (picked.isEmpty()) retval = Rejected;
    QDialog::done(retval);
}

bool AddressBookPage::exportToFile(const QString& filename)
{
    CSVModelWriter writer(filename);
    // Writing from the proxy exports only this tab's kind of address, in the order the table
    // shows.
    writer.setModel(proxyModel);
    writer.addColumn("Label", AddressTableModel::Label, Qt::EditRole);
    writer.addColumn("Address", AddressTableModel::Address, Qt::EditRole);
    return writer.write();
}

void AddressBookPage::exportClicked()
{
    GUIUtil::exportCSV(this, tr("Export Address Book Data"),
                       [this](const QString& filename) { return exportToFile(filename); });
}

void AddressBookPage::contextualMenu(const QPoint& point)
{
    QModelIndex index = ui->tableView->indexAt(point);
    // A right click on the empty area below the rows gives an invalid index and opens no menu.
    if (index.isValid()) contextMenu->exec(QCursor::pos());
}

void AddressBookPage::on_showQRCode_clicked()
{
    // No QR codes in this program: the button stays hidden and has nothing to show.
}

// The row number comes from the address model and is mapped to the table's order. The index is
// invalid when the filter hides the row, as for an address of the other kind. Only the first row
// of an inserted range is looked at.
void AddressBookPage::selectNewAddress(const QModelIndex& parent, int begin, int /*end*/)
{
    if (!proxyModel) return;
    QModelIndex idx = proxyModel->mapFromSource(model->index(begin, AddressTableModel::Address, parent));
    if (idx.isValid() && idx.data(Qt::EditRole).toString() == addressToSelect) {
        ui->tableView->setFocus();
        ui->tableView->selectRow(idx.row());
        // Forgotten once selected, so that later insertions do not move the selection again.
        addressToSelect.clear();
    }
}
