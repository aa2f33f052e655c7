// TransactionTableModel: the wallet's transactions as a five-column table, one row per
// TransactionRecord, with custom roles for the filter and the pages. A private cache keeps the
// records sorted by transaction hash; the wallet model forwards each wallet notification, and a
// 500 ms poll of the best height makes views ask again for the status and address cells.
// Threads: GUI thread only. The cache holds cs_main, then cs_wallet (through GuiLockGuard), while
// it reads the wallet; a status refresh for painting only tries them, keeping the last status
// when a core thread holds either.
#ifndef QUILLARET_GUI_TRANSACTIONTABLEMODEL_H
#define QUILLARET_GUI_TRANSACTIONTABLEMODEL_H

#include <QAbstractTableModel>
#include <QStringList>

class CWallet;
class QTimer;
class TransactionRecord;
class TransactionTablePriv;
class WalletModel;

class TransactionTableModel : public QAbstractTableModel
{
    Q_OBJECT

public:
    enum ColumnIndex {
        Status = 0,
        Date = 1,
        Type = 2,
        Address = 3,
        Amount = 4,
    };

    enum RoleIndex {
        TypeRole = Qt::UserRole,
        DateRole,
        LongDescriptionRole,
        AddressRole,
        LabelRole,
        AmountRole,
        TxIDRole,
        ConfirmedRole,
        FormattedAmountRole,
    };

    /** The parent is the owning wallet model; the cache is filled here. */
    TransactionTableModel(CWallet* wallet, WalletModel* parent);
    ~TransactionTableModel() override;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;

    /** The resource name of a record's status icon, or an empty text where the status shows as
     *  a colour; the decoration role gives that icon or colour. */
    static QString statusIconName(const TransactionRecord* wtx);

public Q_SLOTS:
    /** (hash as hex text, change type). REQUIRES: cs_main and cs_wallet, which the wallet model
     *  holds when it hands a notification on. */
    void updateTransaction(const QString& hash, int status);
    void updateConfirmations();
    void updateDisplayUnit();

private:
    CWallet* wallet;
    WalletModel* walletModel;
    QStringList columnTitles;
    TransactionTablePriv* cache;
    int knownBestHeight;
    QTimer* confirmationTimer;

    int displayUnit() const;
    QString lookupAddress(const std::string& address, bool tooltip) const;
    QVariant addressColor(const TransactionRecord* wtx) const;
    QString formatTxStatus(const TransactionRecord* wtx) const;
    QString formatTxDate(const TransactionRecord* wtx) const;
    QString formatTxType(const TransactionRecord* wtx) const;
    QString formatTxToAddress(const TransactionRecord* wtx, bool tooltip) const;
    QString formatTxAmount(const TransactionRecord* wtx, bool showUnconfirmed = true) const;
    QString formatTooltip(const TransactionRecord* rec) const;
    QVariant txStatusDecoration(const TransactionRecord* wtx) const;
    QVariant txAddressDecoration(const TransactionRecord* wtx) const;

    friend class TransactionTablePriv;
};

#endif
