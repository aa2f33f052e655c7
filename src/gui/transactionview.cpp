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

    dateWidget = new QComboBox(this);
    dateWidget->setFixedWidth(120);
    dateWidget->addItem(tr("All"), All);
    dateWidget->addItem(tr("Today"), Today);
    dateWidget->addItem(tr("This week"), ThisWeek);
    dateWidget->addItem(tr("This month"), ThisMonth);
    dateWidget->addItem(tr("Last month"), LastMonth);
    dateWidget->addItem(tr("This year"), ThisYear);
    dateWidget->addItem(tr("Range..."), Range);
    hlayout->addWidget(dateWidget);

    typeWidget = new QComboBox(this);
    typeWidget->setFixedWidth(120);
    typeWidget->addItem(tr("All"), TransactionFilterProxy::AllTypes);
    typeWidget->addItem(tr("Received with"),
                        TransactionFilterProxy::typeBit(TransactionRecord::ReceivedWithAddress) |
                            TransactionFilterProxy::typeBit(TransactionRecord::ReceivedFromOther));
    typeWidget->addItem(tr("Sent to"), TransactionFilterProxy::typeBit(TransactionRecord::SentToAddress) |
                                           TransactionFilterProxy::typeBit(TransactionRecord::SentToOther));
    typeWidget->addItem(tr("To yourself"), TransactionFilterProxy::typeBit(TransactionRecord::PaymentToSelf));
    typeWidget->addItem(tr("Mined"), TransactionFilterProxy::typeBit(TransactionRecord::Mined));
    typeWidget->addItem(tr("Other"), TransactionFilterProxy::typeBit(TransactionRecord::Other));
    hlayout->addWidget(typeWidget);

    addressWidget = new QLineEdit(this);
    addressWidget->setPlaceholderText(tr("Enter address or label to search"));
    hlayout->addWidget(addressWidget);

    amountWidget = new QLineEdit(this);
    amountWidget->setPlaceholderText(tr("Min amount"));
    amountWidget->setFixedWidth(100);
    amountWidget->setValidator(new QDoubleValidator(0, 1e20, 8, this));
    hlayout->addWidget(amountWidget);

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
    transactionView = view;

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

    connect(dateWidget, qOverload<int>(&QComboBox::activated), this, &TransactionView::chooseDate);
    connect(typeWidget, qOverload<int>(&QComboBox::activated), this, &TransactionView::chooseType);
    connect(addressWidget, &QLineEdit::textChanged, this, &TransactionView::changedPrefix);
    connect(amountWidget, &QLineEdit::textChanged, this, &TransactionView::changedAmount);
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
    model = modelIn;
    if (!model) return;

    transactionProxyModel = new TransactionFilterProxy(this);
    transactionProxyModel->setSourceModel(model->getTransactionTableModel());
    transactionProxyModel->setDynamicSortFilter(true);
    transactionProxyModel->setSortCaseSensitivity(Qt::CaseInsensitive);
    transactionProxyModel->setFilterCaseSensitivity(Qt::CaseInsensitive);
    transactionProxyModel->setSortRole(Qt::EditRole);

    transactionView->setModel(transactionProxyModel);
    transactionView->setAlternatingRowColors(true);
    transactionView->setSelectionBehavior(QAbstractItemView::SelectRows);
    transactionView->setSelectionMode(QAbstractItemView::ExtendedSelection);
    transactionView->setSortingEnabled(true);
    transactionView->sortByColumn(TransactionTableModel::Status, Qt::DescendingOrder);
    transactionView->verticalHeader()->hide();

    QHeaderView* header = transactionView->horizontalHeader();
    header->resizeSection(TransactionTableModel::Status, 23);
    header->resizeSection(TransactionTableModel::Date, 120);
    header->resizeSection(TransactionTableModel::Type, 120);
    header->setSectionResizeMode(TransactionTableModel::Address, QHeaderView::Stretch);
    header->resizeSection(TransactionTableModel::Amount, 100);
    // A cell is one line: a date or "Payment to yourself" that does not fit its column in this
    // font makes the column wider rather than taking a second line.
    transactionView->setWordWrap(false);
    fitTextColumns();
    connect(transactionProxyModel, &QAbstractItemModel::rowsInserted, this, &TransactionView::fitTextColumns);
}

void TransactionView::fitTextColumns()
{
    QHeaderView* header = transactionView->horizontalHeader();
    for (int nColumn : {TransactionTableModel::Date, TransactionTableModel::Type}) {
        const int nWidth = header->sectionSize(nColumn);
        transactionView->resizeColumnToContents(nColumn);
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
    if (!transactionProxyModel) return;
    dateRangeWidget->setVisible(false);
    const DateFilter filter = static_cast<DateFilter>(dateWidget->itemData(idx).toInt());
    if (filter == Range) {
        dateRangeWidget->setVisible(true);
        dateRangeChanged();
        return;
    }
    QDateTime from, to;
    dateWindow(filter, QDate::currentDate(), &from, &to);
    transactionProxyModel->setDateRange(from, to);
}

void TransactionView::chooseType(int idx)
{
    if (!transactionProxyModel) return;
    transactionProxyModel->setTypeFilter(typeWidget->itemData(idx).toUInt());
}

void TransactionView::changedPrefix(const QString& prefix)
{
    if (!transactionProxyModel) return;
    transactionProxyModel->setAddressPrefix(prefix);
}

void TransactionView::changedAmount(const QString& amount)
{
    if (!transactionProxyModel) return;
    qint64 amount_parsed = 0;
    const int unit = model && model->getOptionsModel() ? model->getOptionsModel()->getDisplayUnit()
                                                       : static_cast<int>(CorvaneUnits::QRL);
    if (CorvaneUnits::parse(unit, amount, &amount_parsed))
        transactionProxyModel->setMinAmount(amount_parsed);
    else
        transactionProxyModel->setMinAmount(0);
}

bool TransactionView::exportToFile(const QString& filename)
{
    CSVModelWriter writer(filename);
    writer.setModel(transactionProxyModel);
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
    QModelIndex index = transactionView->indexAt(point);
    if (index.isValid()) contextMenu->exec(QCursor::pos());
}

void TransactionView::copyAddress()
{
    GUIUtil::copyEntryData(transactionView, 0, TransactionTableModel::AddressRole);
}

void TransactionView::copyLabel()
{
    GUIUtil::copyEntryData(transactionView, 0, TransactionTableModel::LabelRole);
}

void TransactionView::copyAmount()
{
    GUIUtil::copyEntryData(transactionView, 0, TransactionTableModel::FormattedAmountRole);
}

void TransactionView::editLabel()
{
    if (!transactionView->selectionModel() || !model) return;
    QModelIndexList selection = transactionView->selectionModel()->selectedRows();
    if (selection.isEmpty()) return;
    AddressTableModel* addressBook = model->getAddressTableModel();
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
    if (!transactionView->selectionModel()) return;
    QModelIndexList selection = transactionView->selectionModel()->selectedRows();
    if (!selection.isEmpty()) {
        TransactionDescDialog dlg(selection.at(0));
        dlg.exec();
    }
}

QWidget* TransactionView::buildDateRangeWidget()
{
    dateRangeWidget = new QFrame(this);
    dateRangeWidget->setFrameStyle(QFrame::Panel | QFrame::Raised);
    dateRangeWidget->setContentsMargins(1, 1, 1, 1);
    QHBoxLayout* layout = new QHBoxLayout(dateRangeWidget);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addSpacing(23);
    layout->addWidget(new QLabel(tr("Range:")));

    dateFrom = new QDateTimeEdit(this);
    dateFrom->setDisplayFormat("dd/MM/yy");
    dateFrom->setCalendarPopup(true);
    dateFrom->setMinimumWidth(100);
    dateFrom->setDate(QDate::currentDate().addDays(-7));
    layout->addWidget(dateFrom);
    layout->addWidget(new QLabel(tr("to")));

    dateTo = new QDateTimeEdit(this);
    dateTo->setDisplayFormat("dd/MM/yy");
    dateTo->setCalendarPopup(true);
    dateTo->setMinimumWidth(100);
    dateTo->setDate(QDate::currentDate());
    layout->addWidget(dateTo);
    layout->addStretch();

    dateRangeWidget->setVisible(false);
    connect(dateFrom, &QDateTimeEdit::dateChanged, this, &TransactionView::dateRangeChanged);
    connect(dateTo, &QDateTimeEdit::dateChanged, this, &TransactionView::dateRangeChanged);
    return dateRangeWidget;
}

void TransactionView::dateRangeChanged()
{
    if (!transactionProxyModel) return;
    transactionProxyModel->setDateRange(StartOfDay(dateFrom->date()), StartOfDay(dateTo->date().addDays(1)));
}

void TransactionView::focusTransaction(const QModelIndex& idx)
{
    if (!transactionProxyModel) return;
    QModelIndex targetIdx = transactionProxyModel->mapFromSource(idx);
    transactionView->scrollTo(targetIdx);
    transactionView->setCurrentIndex(targetIdx);
    transactionView->setFocus();
}
