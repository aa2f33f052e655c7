/*
 * Each filter setter stores its criterion and then invalidates the filter, which makes Qt put the
 * source rows through filterAcceptsRow again; a row must pass every test there. The row limit
 * stands apart: it is applied in rowCount, after filtering, and hides nothing from the filter
 * itself.
 */
#include "gui/transactionfilterproxy.h"

#include <QtGlobal>

#include "gui/transactiontablemodel.h"

const QDateTime TransactionFilterProxy::EarliestDate = QDateTime::fromSecsSinceEpoch(0);
const QDateTime TransactionFilterProxy::LatestDate = QDateTime::fromSecsSinceEpoch(0xFFFFFFFF);

TransactionFilterProxy::TransactionFilterProxy(QObject* parent)
    : QSortFilterProxyModel(parent),
      fromDate(EarliestDate),
      toDate(LatestDate),
      typeMask(AllTypes),
      minimumAmount(0),
      rowLimit(-1),
      fromTime(EarliestDate.toSecsSinceEpoch()),
      toTime(LatestDate.toSecsSinceEpoch())
{
}

bool TransactionFilterProxy::filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const
{
    const QModelIndex index = sourceModel()->index(sourceRow, 0, sourceParent);

    // The type selects one bit of the mask, so type 3 tests the value 8. Masking with 31 keeps the
    // shift within the 32 bits of quint32.
    const int type = index.data(TransactionTableModel::TypeRole).toInt();
    if (!(typeMask & typeBit(type & 31))) return false;
    // The date column's sort key: the time in seconds, as the date role shows it.
    const qint64 time = sourceModel()
                            ->index(sourceRow, TransactionTableModel::Date, sourceParent)
                            .data(Qt::EditRole)
                            .toLongLong();
    if (time < fromTime || time > toTime) return false;
    // An empty search text is contained in every string, so it lets all rows through. The label is
    // fetched only when the address does not match.
    const QString address = index.data(TransactionTableModel::AddressRole).toString();
    if (!address.contains(searchText, Qt::CaseInsensitive)) {
        const QString label = index.data(TransactionTableModel::LabelRole).toString();
        if (!label.contains(searchText, Qt::CaseInsensitive)) return false;
    }
    // The sign is dropped so that spending counts too: -500 passes a minimum of 300.
    const qint64 amount = qAbs(index.data(TransactionTableModel::AmountRole).toLongLong());
    if (amount < minimumAmount) return false;
    return true;
}

void TransactionFilterProxy::setDateRange(const QDateTime& from, const QDateTime& to)
{
    fromDate = from;
    toDate = to;
    // The row test reads only these seconds, so they must be updated before the filter is
    // invalidated.
    fromTime = fromDate.toSecsSinceEpoch();
    toTime = toDate.toSecsSinceEpoch();
    invalidateFilter();
}

void TransactionFilterProxy::setAddressPrefix(const QString& addrPrefix)
{
    searchText = addrPrefix;
    invalidateFilter();
}

void TransactionFilterProxy::setTypeFilter(quint32 modes)
{
    typeMask = modes;
    invalidateFilter();
}

void TransactionFilterProxy::setMinAmount(qint64 minimum)
{
    minimumAmount = minimum;
    invalidateFilter();
}

void TransactionFilterProxy::setLimit(int limit)
{
    // Nothing is signalled here, so an attached view is not told that the count changed.
    rowLimit = limit;
}

int TransactionFilterProxy::rowCount(const QModelIndex& parent) const
{
    // The cap keeps the first rows in the current sort order; a limit of 5 over 3 rows still
    // reports 3.
    if (rowLimit != -1) return qMin(QSortFilterProxyModel::rowCount(parent), rowLimit);
    return QSortFilterProxyModel::rowCount(parent);
}
