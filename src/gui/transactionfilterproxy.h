// TransactionFilterProxy: hides rows of the transaction table by type, date window, search text
// (address or label) and minimum absolute amount, and can cap the rows it reports. Reads the
// source only through the table model's roles. GUI thread only.
#ifndef QUILLARET_GUI_TRANSACTIONFILTERPROXY_H
#define QUILLARET_GUI_TRANSACTIONFILTERPROXY_H

#include <QDateTime>
#include <QSortFilterProxyModel>

class TransactionFilterProxy : public QSortFilterProxyModel
{
    Q_OBJECT

public:
    explicit TransactionFilterProxy(QObject* parent = nullptr);

    /** 1970-01-01 00:00 UTC. */
    static const QDateTime EarliestDate;
    /** 4294967295 seconds after it, the last unsigned 32-bit time. */
    static const QDateTime LatestDate;
    static const quint32 AllTypes = 0xFFFFFFFF;

    static quint32 typeBit(int type) { return 1u << type; }

    /** Both ends inclusive. */
    void setDateRange(const QDateTime& from, const QDateTime& to);
    /** Matched, without regard to case, anywhere in the address or the label. */
    void setAddressPrefix(const QString& addrPrefix);
    void setTypeFilter(quint32 modes);
    void setMinAmount(qint64 minimum);
    /** -1 for no limit; changes only what rowCount reports. */
    void setLimit(int limit);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;

protected:
    bool filterAcceptsRow(int source_row, const QModelIndex& source_parent) const override;

private:
    /** The date window, both ends inclusive. */
    QDateTime fromDate;
    QDateTime toDate;
    QString searchText;
    quint32 typeMask;
    qint64 minimumAmount;
    int rowLimit;
    /** The same window in seconds since 1970, set with it: every row is tested against it, and
     *  a local date and time built per row costs a time-zone look-up each. */
    qint64 fromTime;
    qint64 toTime;
};

#endif
