// The wallet's home page: the balances and transaction count on the left, the three most recent
// transactions on the right, each with an out-of-sync marker that the main window shows while
// the node catches up. GUI thread only.
#ifndef QUILLARET_GUI_OVERVIEWPAGE_H
#define QUILLARET_GUI_OVERVIEWPAGE_H

#include <QModelIndex>
#include <QWidget>

namespace Ui {
class OverviewPage;
}
class TransactionFilterProxy;
class TxViewDelegate;
class WalletModel;

class OverviewPage : public QWidget
{
    Q_OBJECT

public:
    explicit OverviewPage(QWidget* parent = nullptr);
    ~OverviewPage() override;

    /** Not owned; may be null. Wires the page only when the model has an options model. */
    void setModel(WalletModel* model);
    void setOutOfSyncVisible(bool fShow);

public Q_SLOTS:
    void setBalance(qint64 balance, qint64 unconfirmedBalance, qint64 immatureBalance);
    void setNumTransactions(int count);

Q_SIGNALS:
    /** An index of the transaction table model itself, not of the page's filter. */
    void transactionClicked(const QModelIndex& index);

private:
    Ui::OverviewPage* ui;
    WalletModel* model = nullptr;
    qint64 currentBalance = -1;
    qint64 currentUnconfirmedBalance = -1;
    qint64 currentImmatureBalance = -1;
    TxViewDelegate* txdelegate;
    TransactionFilterProxy* filter = nullptr;

private Q_SLOTS:
    void updateDisplayUnit();
    void handleTransactionClicked(const QModelIndex& index);
};

#endif
