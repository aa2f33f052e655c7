// AddressTableModel: the wallet's address book as a two-column table (label, address), each row
// a sending or a receiving entry. Served from a cache sorted by address text, filled once and
// kept current by the wallet model's queued address-book notifications; edits go to the wallet
// and come back through those notifications.
// Threads: GUI thread only; every read or write of the wallet's book holds cs_wallet, taken
// through GuiLockGuard, whose wait may apply queued notifications to the cache.
#ifndef QUILLARET_GUI_ADDRESSTABLEMODEL_H
#define QUILLARET_GUI_ADDRESSTABLEMODEL_H

#include <QAbstractTableModel>
#include <QStringList>

class AddressTablePriv;
class CWallet;
class WalletModel;

class AddressTableModel : public QAbstractTableModel
{
    Q_OBJECT

public:
    enum ColumnIndex {
        Label = 0,
        Address = 1,
    };

    enum RoleIndex {
        /** "S" (sending) or "R" (receiving) for every row. */
        KindRole = Qt::UserRole,
    };

    enum EditStatus {
        EditOk = 0,
        EditInvalidAddress = 1,
        EditDuplicateAddress = 2,
        EditUnlockFailed = 3,
        EditKeyGenerationFailed = 4,
        /** The wallet file refused the entry. */
        EditWriteFailed = 5,
    };

    static const QString SendingKind;
    static const QString ReceivingKind;

    /** The parent is the owning wallet model; the cache is filled here. */
    AddressTableModel(CWallet* wallet, WalletModel* parent);
    ~AddressTableModel() override;

    QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    /** One sending row only; the row leaves when the wallet's deletion notice arrives. */
    bool removeRows(int row, int count, const QModelIndex& parent = QModelIndex()) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    /** The new entry's address, or an empty text (see getEditStatus). The row appears when the
     *  wallet's notification arrives. */
    QString addRow(const QString& type, const QString& label, const QString& address);
    /** The label of the address in the wallet's book, or an empty text; from the cache while a
     *  core thread holds cs_wallet. */
    QString labelForAddress(const QString& address) const;
    /** The row whose address is exactly the text, or -1. */
    int lookupAddress(const QString& address) const;
    EditStatus getEditStatus() const { return editStatus; }
    /** Whether the row at the index may take the address: its own address, or a valid one that
     *  no other row holds. Sets the edit status either way; takes no core lock. */
    bool checkAddressChange(const QModelIndex& index, const QString& address);
    void emitDataChanged(int index);

Q_SIGNALS:
    void defaultAddressChanged(const QString& address);

public Q_SLOTS:
    /** (address text, label, isMine, change type) from the wallet model. */
    void updateEntry(const QString& address, const QString& label, bool isMine, int status);

private:
    WalletModel* walletModel;
    CWallet* wallet;
    AddressTablePriv* priv;
    QStringList columns;
    EditStatus editStatus;

    friend class AddressTablePriv;
};

#endif
