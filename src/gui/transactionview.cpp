#include "gui/transactionview.h"

#include <QComboBox>
#include <QCursor>
#include <QDateTimeEdit>
#include <QDoubleValidator>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPoint>
#include <QScrollBar>
#include <QTableView>
#include <QVBoxLayout>

#include "gui/addresstablemodel.h"
#include "gui/corvaneunits.h"
#include "gui/csvmodelwriter.h"
#include "gui/editaddressdialog.h"
#include "gui/guiutil.h"
#include "gui/optionsmodel.h"
#include "gui/transactiondescdialog.h"
#include "gui/transactionfilterproxy.h"
#include "gui/transactionrecord.h"
#include "gui/transactiontablemodel.h"
#include "gui/walletmodel.h"

TransactionView::TransactionView(QWidget* parent) : QWidget(parent)
{
    QHBoxLayout* hlayout = new QHBoxLayout();
    hlayout->setContentsMargins(0, 0, 0, 0);
    hlayout->setSpacing(0);
    hlayout->addSpacing(23);

    dateCombo = new QComboBox(this);
    dateCombo->setFixedWidth(120);
    dateCombo->addItem(tr("All"), All);
    dateCombo->addItem(tr("Today"), Today);
    dateCombo->addItem(tr("This week"), ThisWeek);
    dateCombo->addItem(tr("This month"), ThisMonth);
    dateCombo->addItem(tr("Last month"), LastMonth);
    dateCombo->addItem(tr("This year"), ThisYear);
    dateCombo->addItem(tr("Range..."), Range);
    hlayout->addWidget(dateCombo);

    typeCombo = new QComboBox(this);
    typeCombo->setFixedWidth(120);
    typeCombo->addItem(tr("All"), TransactionFilterProxy::AllTypes);
    typeCombo->addItem(tr("Received with"),
                       TransactionFilterProxy::typeBit(TransactionRecord::ReceivedWithAddress) |
                           TransactionFilterProxy::typeBit(TransactionRecord::ReceivedFromOther));
    typeCombo->addItem(tr("Sent to"), TransactionFilterProxy::typeBit(TransactionRecord::SentToAddress) |
                                          TransactionFilterProxy::typeBit(TransactionRecord::SentToOther));
    typeCombo->addItem(tr("To yourself"), TransactionFilterProxy::typeBit(TransactionRecord::PaymentToSelf));
    typeCombo->addItem(tr("Mined"), TransactionFilterProxy::typeBit(TransactionRecord::Mined));
    typeCombo->addItem(tr("Other"), TransactionFilterProxy::typeBit(TransactionRecord::Other));
    hlayout->addWidget(typeCombo);

    searchEdit = new QLineEdit(this);
    searchEdit->setPlaceholderText(tr("Enter address or label to search"));
    hlayout->addWidget(searchEdit);

    minAmountEdit = new QLineEdit(this);
    minAmountEdit->setPlaceholderText(tr("Min amount"));
    minAmountEdit->setFixedWidth(100);
    minAmountEdit->setValidator(new QDoubleValidator(0, 1e20, 8, this));
    hlayout->addWidget(minAmountEdit);

    QVBoxLayout* vlayout = new QVBoxLayout(this);
    vlayout->setContentsMargins(0, 0, 0, 0);
    vlayout->setSpacing(0);

    QTableView* view = new QTableView(this);
    vlayout->addLayout(hlayout);
    vlayout->addWidget(buildDateRangeWidget());
    vlayout->addWidget(view);
    vlayout->setSpacing(0);
    // Keeps the filters above their columns, beside the always-shown scroll bar.
    hlayout->addSpacing(view->verticalScrollBar()->sizeHint().width());

    view->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    view->setTabKeyNavigation(false);
    view->setContextMenuPolicy(Qt::CustomContextMenu);
    tableView = view;

    QAction* copyAddressAction = new QAction(tr("Copy address"), this);
    QAction* copyLabelAction = new QAction(tr("Copy label"), this);
    QAction* copyAmountAction = new QAction(tr("Copy amount"), this);
    QAction* editLabelAction = new QAction(tr("Edit label"), this);
    QAction* showDetailsAction = new QAction(tr("Show transaction details"), this);

    contextMenu = new QMenu(this);
    contextMenu->addAction(copyAddressAction);
    contextMenu->addAction(copyLabelAction);
    contextMenu->addAction(copyAmountAction);
    contextMenu->addAction(editLabelAction);
    contextMenu->addAction(showDetailsAction);

    connect(dateCombo, qOverload<int>(&QComboBox::activated), this, &TransactionView::chooseDate);
    connect(typeCombo, qOverload<int>(&QComboBox::activated), this, &TransactionView::chooseType);
    connect(searchEdit, &QLineEdit::textChanged, this, &TransactionView::changedPrefix);
    connect(minAmountEdit, &QLineEdit::textChanged, this, &TransactionView::changedAmount);
    connect(view, &QTableView::doubleClicked, this, &TransactionView::doubleClicked);
    connect(view, &QWidget::customContextMenuRequested, this, &TransactionView::contextualMenu);
    connect(copyAddressAction, &QAction::triggered, this, &TransactionView::copyAddress);
    connect(copyLabelAction, &QAction::triggered, this, &TransactionView::copyLabel);
    connect(copyAmountAction, &QAction::triggered, this, &TransactionView::copyAmount);
    connect(editLabelAction, &QAction::triggered, this, &TransactionView::editLabel);
    connect(showDetailsAction, &QAction::triggered, this, &TransactionView::showDetails);
}

void TransactionView::setModel(WalletModel* modelIn)
{
    walletModel = modelIn;
    if (!walletModel) return;

    proxyModel = new TransactionFilterProxy(this);
    proxyModel->setSourceModel(walletModel->getTransactionTableModel());
    proxyModel->setDynamicSortFilter(true);
    proxyModel->setSortCaseSensitivity(Qt::CaseInsensitive);
    proxyModel->setFilterCaseSensitivity(Qt::CaseInsensitive);
    proxyModel->setSortRole(Qt::EditRole);

    tableView->setModel(proxyModel);
    tableView->setAlternatingRowColors(true);
    tableView->setSelectionBehavior(QAbstractItemView::SelectRows);
    tableView->setSelectionMode(QAbstractItemView::ExtendedSelection);
    tableView->setSortingEnabled(true);
    tableView->sortByColumn(TransactionTableModel::Status, Qt::DescendingOrder);
    tableView->verticalHeader()->hide();

    QHeaderView* header = tableView->horizontalHeader();
    header->resizeSection(TransactionTableModel::Status, 23);
    header->resizeSection(TransactionTableModel::Date, 120);
    header->resizeSection(TransactionTableModel::Type, 120);
    header->setSectionResizeMode(TransactionTableModel::Address, QHeaderView::Stretch);
    header->resizeSection(TransactionTableModel::Amount, 100);
    // A cell is one line: a date or "Payment to yourself" that does not fit its column in this
    // font makes the column wider rather than taking a second line.
    tableView->setWordWrap(false);
    fitTextColumns();
    connect(proxyModel, &QAbstractItemModel::rowsInserted, this, &TransactionView::fitTextColumns);
}

void TransactionView::fitTextColumns()
{
    QHeaderView* header = tableView->horizontalHeader();
    for (int nColumn : {TransactionTableModel::Date, TransactionTableModel::Type}) {
        const int nWidth = header->sectionSize(nColumn);
        tableView->resizeColumnToContents(nColumn);
        if (header->sectionSize(nColumn) < nWidth) header->resizeSection(nColumn, nWidth);
    }
}

static QDateTime StartOfDay(const QDate& date)
{
    return date.startOfDay();
}

void TransactionView::dateWindow(DateFilter filter, const QDate& today, QDateTime* from, QDateTime* to)
{
    *to = TransactionFilterProxy::LatestDate;
    switch (filter) {
        case All:
        case Range:
            *from = TransactionFilterProxy::EarliestDate;
            break;
        case Today:
            *from = StartOfDay(today);
            break;
        case ThisWeek:
            *from = StartOfDay(today.addDays(-(today.dayOfWeek() - 1)));
            break;
        case ThisMonth:
            *from = StartOfDay(QDate(today.year(), today.month(), 1));
            break;
        case LastMonth:
            *from = StartOfDay(QDate(today.year(), today.month(), 1).addMonths(-1));
            *to = StartOfDay(QDate(today.year(), today.month(), 1));
            break;
        case ThisYear:
            *from = StartOfDay(QDate(today.year(), 1, 1));
            break;
    }
}

void TransactionView::chooseDate(int idx)
{
    if (!proxyModel) return;
    rangeFrame->setVisible(false);
    const DateFilter filter = static_cast<DateFilter>(dateCombo->itemData(idx).toInt());
    if (filter == Range) {
        rangeFrame->setVisible(true);
        dateRangeChanged();
        return;
    }
    QDateTime from, to;
    dateWindow(filter, QDate::currentDate(), &from, &to);
    proxyModel->setDateRange(from, to);
}

void TransactionView::chooseType(int idx)
{
    if (!proxyModel) return;
    proxyModel->setTypeFilter(typeCombo->itemData(idx).toUInt());
}

void TransactionView::changedPrefix(const QString& prefix)
{
    if (!proxyModel) return;
    proxyModel->setAddressPrefix(prefix);
}

void TransactionView::changedAmount(const QString& amount)
{
    if (!proxyModel) return;
    qint64 amount_parsed = 0;
    const int unit = walletModel && walletModel->getOptionsModel()
                         ? walletModel->getOptionsModel()->getDisplayUnit()
                         : static_cast<int>(CorvaneUnits::QRL);
    if (CorvaneUnits::parse(unit, amount, &amount_parsed))
        proxyModel->setMinAmount(amount_parsed);
    else
        proxyModel->setMinAmount(0);
}

bool TransactionView::exportToFile(const QString& filename)
{
    CSVModelWriter writer(filename);
    writer.setModel(proxyModel);
    writer.addColumn("Confirmed", 0, TransactionTableModel::ConfirmedRole);
    writer.addColumn("Date", 0, TransactionTableModel::DateRole);
    writer.addColumn("Type", TransactionTableModel::Type, Qt::EditRole);
    writer.addColumn("Label", 0, TransactionTableModel::LabelRole);
    writer.addColumn("Address", 0, TransactionTableModel::AddressRole);
    writer.addColumn("Amount", 0, TransactionTableModel::FormattedAmountRole);
    writer.addColumn("ID", 0, TransactionTableModel::TxIDRole);
    return writer.write();
}

void TransactionView::exportClicked()
{
    GUIUtil::exportCSV(this, tr("Export Transaction Data"),
                       [this](const QString& filename) { return exportToFile(filename); });
}

void TransactionView::contextualMenu(const QPoint& point)
{
    QModelIndex index = tableView->indexAt(point);
    if (index.isValid()) contextMenu->exec(QCursor::pos());
}

void TransactionView::copyAddress()
{
    GUIUtil::copyEntryData(tableView, 0, TransactionTableModel::AddressRole);
}

void TransactionView::copyLabel()
{
    GUIUtil::copyEntryData(tableView, 0, TransactionTableModel::LabelRole);
}

void TransactionView::copyAmount()
{
    GUIUtil::copyEntryData(tableView, 0, TransactionTableModel::FormattedAmountRole);
}

void TransactionView::editLabel()
{
    if (!tableView->selectionModel() || !walletModel) return;
    QModelIndexList selection = tableView->selectionModel()->selectedRows();
    if (selection.isEmpty()) return;
    AddressTableModel* addressBook = walletModel->getAddressTableModel();
    if (!addressBook) return;
    QString address = selection.at(0).data(TransactionTableModel::AddressRole).toString();
    if (address.isEmpty()) return;

    int idx = addressBook->lookupAddress(address);
    if (idx != -1) {
        // An entry exists: edit it, as an own address when the book says it is one.
        QModelIndex modelIdx = addressBook->index(idx, 0, QModelIndex());
        QString type = modelIdx.data(AddressTableModel::KindRole).toString();
        EditAddressDialog dlg(type == AddressTableModel::ReceivingKind
                                  ? EditAddressDialog::EditReceivingAddress
                                  : EditAddressDialog::EditSendingAddress,
                              this);
        dlg.setModel(addressBook);
        dlg.loadEntry(idx);
        dlg.exec();
    } else {
        EditAddressDialog dlg(EditAddressDialog::NewSendingAddress, this);
        dlg.setModel(addressBook);
        dlg.setAddress(address);
        dlg.exec();
    }
}

void TransactionView::showDetails()
{
    if (!tableView->selectionModel()) return;
    QModelIndexList selection = tableView->selectionModel()->selectedRows();
    if (!selection.isEmpty()) {
        TransactionDescDialog dlg(selection.at(0));
        dlg.exec();
    }
}

QWidget* TransactionView::buildDateRangeWidget()
{
    rangeFrame = new QFrame(this);
    rangeFrame->setFrameStyle(QFrame::Panel | QFrame::Raised);
    rangeFrame->setContentsMargins(1, 1, 1, 1);
    QHBoxLayout* layout = new QHBoxLayout(rangeFrame);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addSpacing(23);
    layout->addWidget(new QLabel(tr("Range:")));

    rangeFromEdit = new QDateTimeEdit(this);
    rangeFromEdit->setDisplayFormat("dd/MM/yy");
    rangeFromEdit->setCalendarPopup(true);
    rangeFromEdit->setMinimumWidth(100);
    rangeFromEdit->setDate(QDate::currentDate().addDays(-7));
    layout->addWidget(rangeFromEdit);
    layout->addWidget(new QLabel(tr("to")));

    rangeToEdit = new QDateTimeEdit(this);
    rangeToEdit->setDisplayFormat("dd/MM/yy");
    rangeToEdit->setCalendarPopup(true);
    rangeToEdit->setMinimumWidth(100);
    rangeToEdit->setDate(QDate::currentDate());
    layout->addWidget(rangeToEdit);
    layout->addStretch();

    rangeFrame->setVisible(false);
    connect(rangeFromEdit, &QDateTimeEdit::dateChanged, this, &TransactionView::dateRangeChanged);
    connect(rangeToEdit, &QDateTimeEdit::dateChanged, this, &TransactionView::dateRangeChanged);
    return rangeFrame;
}

void TransactionView::dateRangeChanged()
{
    if (!proxyModel) return;
    proxyModel->setDateRange(StartOfDay(rangeFromEdit->date()), StartOfDay(rangeToEdit->date().addDays(1)));
}

void TransactionView::focusTransaction(const QModelIndex& idx)
{
    if (!proxyModel) return;
    QModelIndex targetIdx = proxyModel->mapFromSource(idx);
    tableView->scrollTo(targetIdx);
    tableView->setCurrentIndex(targetIdx);
    tableView->setFocus();
}
