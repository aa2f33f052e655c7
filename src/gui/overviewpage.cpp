/*
 * Shows the wallet's balances and a short list of recent transactions, both in the unit chosen in
 * the options. The page pulls its first values from the wallet model in setModel and then follows
 * that model's signals. The list goes from the transaction table through a limiting, sorting
 * filter to a delegate that paints the rows. The page remembers the last balances and the delegate
 * keeps its own copy of the unit, so a change of unit can redraw everything without asking the
 * wallet again.
 */
#include "gui/overviewpage.h"

#include <QAbstractItemDelegate>
#include <QLocale>
#include <QPainter>

#include "gui/corvaneunits.h"
#include "gui/guiutil.h"
#include "gui/optionsmodel.h"
#include "gui/transactionfilterproxy.h"
#include "gui/transactiontablemodel.h"
#include "gui/walletmodel.h"
#include "ui_overviewpage.h"

namespace {
// Side of the square icon in pixels; it also fixes the row height, the text indent and the minimum
// height of the list.
const int DECORATION_SIZE = 64;
const int NUM_ITEMS = 3;
}  // namespace

/** Draws a recent transaction as its icon beside two lines: date and amount, then the address. */
class TxViewDelegate : public QAbstractItemDelegate
{
    Q_OBJECT

public:
    // The unit is only a starting value; OverviewPage::updateDisplayUnit replaces it once an
    // options model is available.
    TxViewDelegate() : QAbstractItemDelegate(), unit(CorvaneUnits::QRL) {}

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        // The view uses one painter for all its rows, so pen changes made here must be undone by
        // the restore at the end.
        painter->save();

        QIcon icon = qvariant_cast<QIcon>(index.data(Qt::DecorationRole));
        QRect mainRect = option.rect;
        QRect decorationRect(mainRect.topLeft(), QSize(DECORATION_SIZE, DECORATION_SIZE));
        // Text starts 8 pixels right of the icon, and two equal lines share the height left after
        // padding. For a row 64 high, halfheight is (64 - 12) / 2 = 26, so the first line covers 6
        // to 32 and the second 32 to 58.
        int xspace = DECORATION_SIZE + 8;
        int ypad = 6;
        int halfheight = (mainRect.height() - 2 * ypad) / 2;
        QRect amountRect(mainRect.left() + xspace, mainRect.top() + ypad, mainRect.width() - xspace,
                         halfheight);
        QRect addressRect(mainRect.left() + xspace, mainRect.top() + ypad + halfheight,
                          mainRect.width() - xspace, halfheight);
        icon.paint(painter, decorationRect);

        QDateTime date = index.data(TransactionTableModel::DateRole).toDateTime();
        QString address = index.data(Qt::DisplayRole).toString();
        qint64 amount = index.data(TransactionTableModel::AmountRole).toLongLong();
        bool confirmed = index.data(TransactionTableModel::ConfirmedRole).toBool();
        QVariant value = index.data(Qt::ForegroundRole);
        // The palette's text colour is the fallback when the model supplies neither a brush nor a
        // colour; the result is used for the address line.
        QColor foreground = option.palette.color(QPalette::Text);
        if (value.canConvert<QBrush>())
            foreground = qvariant_cast<QBrush>(value).color();
        else if (value.canConvert<QColor>())
            foreground = qvariant_cast<QColor>(value);

        painter->setPen(foreground);
        painter->drawText(addressRect, Qt::AlignLeft | Qt::AlignVCenter, address);

        // The sign is tested before confirmation, so an unconfirmed payment out is red, not grey;
        // the square brackets added below are what mark it as unconfirmed.
        if (amount < 0)
            foreground = QColor(255, 0, 0);
        else if (!confirmed)
            foreground = QColor(128, 128, 128);
        else
            foreground = option.palette.color(QPalette::Text);
        painter->setPen(foreground);
        QString amountText = CorvaneUnits::formatWithUnit(unit, amount, true);
        if (!confirmed) amountText = QString("[") + amountText + QString("]");
        painter->drawText(amountRect, Qt::AlignRight | Qt::AlignVCenter, amountText);

        // The date shares amountRect with the amount, one aligned left and the other right, and
        // goes back to the normal text colour.
        painter->setPen(option.palette.color(QPalette::Text));
        painter->drawText(amountRect, Qt::AlignLeft | Qt::AlignVCenter, GUIUtil::dateTimeStr(date));

        painter->restore();
    }

    QSize sizeHint(const QStyleOptionViewItem& /*option*/, const QModelIndex& /*index*/) const override
    {
        // The row is exactly as tall as the icon; paint takes the real width from option.rect.
        return QSize(DECORATION_SIZE, DECORATION_SIZE);
    }

    int unit;
};

// The delegate has no parent, and setItemDelegate does not take ownership, so the destructor
// deletes it.
OverviewPage::OverviewPage(QWidget* parent)
    : QWidget(parent), ui(new Ui::OverviewPage), txdelegate(new TxViewDelegate())
{
    ui->setupUi(this);

    ui->listTransactions->setItemDelegate(txdelegate);
    ui->listTransactions->setIconSize(QSize(DECORATION_SIZE, DECORATION_SIZE));
    // Room for three rows with 2 spare pixels each: 3 * (64 + 2) = 198.
    ui->listTransactions->setMinimumHeight(NUM_ITEMS * (DECORATION_SIZE + 2));
    ui->listTransactions->setAttribute(Qt::WA_MacShowFocusRect, false);

    connect(ui->listTransactions, &QListView::clicked, this, &OverviewPage::handleTransactionClicked);

    ui->labelWalletStatus->setText("(" + tr("Out of sync") + ")");
    ui->labelTransactionsStatus->setText("(" + tr("Out of sync") + ")");

    // The markers show from the start and stay until a caller hides them through
    // setOutOfSyncVisible.
    setOutOfSyncVisible(true);
}

OverviewPage::~OverviewPage()
{
    delete ui;
    delete txdelegate;
}

void OverviewPage::handleTransactionClicked(const QModelIndex& index)
{
    // Rows of the filter are numbered differently from those of the transaction table, so the
    // index is translated before it leaves the page. Without a filter there is nothing to
    // translate and no signal is sent.
    if (filter) Q_EMIT transactionClicked(filter->mapToSource(index));
}

// Needs a model with an options model, since the unit is read from it. The raw amounts are kept so
// that updateDisplayUnit can format them again.
void OverviewPage::setBalance(qint64 balance, qint64 unconfirmedBalance, qint64 immatureBalance)
{
    int unit = model->getOptionsModel()->getDisplayUnit();
    currentBalance = balance;
    currentUnconfirmedBalance = unconfirmedBalance;
    currentImmatureBalance = immatureBalance;
    ui->labelBalance->setText(CorvaneUnits::formatWithUnit(unit, balance));
    ui->labelUnconfirmed->setText(CorvaneUnits::formatWithUnit(unit, unconfirmedBalance));
    ui->labelImmature->setText(CorvaneUnits::formatWithUnit(unit, immatureBalance));

    // The immature amount and its caption appear and vanish together, and only a nonzero amount
    // shows them.
    bool showImmature = immatureBalance != 0;
    ui->labelImmature->setVisible(showImmature);
    ui->labelImmatureText->setVisible(showImmature);
}

void OverviewPage::setNumTransactions(int count)
{
    ui->labelNumTransactions->setText(QLocale::system().toString(count));
}

void OverviewPage::setModel(WalletModel* model_)
{
    model = model_;
    if (model && model->getOptionsModel()) {
        filter = new TransactionFilterProxy(this);
        filter->setSourceModel(model->getTransactionTableModel());
        filter->setLimit(NUM_ITEMS);
        // Keeps the rows sorted and filtered as the source changes, so new transactions enter the
        // short list without another call to sort.
        filter->setDynamicSortFilter(true);
        filter->setSortRole(Qt::EditRole);
        filter->sort(TransactionTableModel::Status, Qt::DescendingOrder);

        ui->listTransactions->setModel(filter);
        // A list view shows a single column; with this one, the display text that the delegate
        // reads is the address.
        ui->listTransactions->setModelColumn(TransactionTableModel::Address);

        // Current values are fetched once because the signals connected here report only later
        // changes.
        setBalance(model->getBalance(), model->getUnconfirmedBalance(), model->getImmatureBalance());
        connect(model, &WalletModel::balanceChanged, this, &OverviewPage::setBalance);

        setNumTransactions(model->getNumTransactions());
        connect(model, &WalletModel::numTransactionsChanged, this, &OverviewPage::setNumTransactions);

        connect(model->getOptionsModel(), &OptionsModel::displayUnitChanged, this,
                &OverviewPage::updateDisplayUnit);
    }
    // Hands the delegate its first unit; with a null model the call returns without doing
    // anything.
    updateDisplayUnit();
}

void OverviewPage::updateDisplayUnit()
{
    if (!model || !model->getOptionsModel()) return;
    // A balance of -1 means that none has been received yet, so there is nothing to format.
    // setBalance looks up the unit itself, whereas the delegate must be given it before the list
    // is repainted.
    if (currentBalance != -1) setBalance(currentBalance, currentUnconfirmedBalance, currentImmatureBalance);
    txdelegate->unit = model->getOptionsModel()->getDisplayUnit();
    ui->listTransactions->update();
}

void OverviewPage::setOutOfSyncVisible(bool fShow)
{
    ui->labelWalletStatus->setVisible(fShow);
    ui->labelTransactionsStatus->setVisible(fShow);
}

#include "overviewpage.moc"
