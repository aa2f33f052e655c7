/*
 * Keeps wallet transactions as rows sorted by hash and renders each cell as text, icon, colour or
 * sort key. The constructor fills the cache once; afterwards updateTransaction() passes single
 * changes to the cache, which finds the affected rows by binary search and brackets each insertion
 * or removal with the model's begin and end calls. A view first calls index(), which fetches the
 * record, refreshes its status if the best height moved, and stores the record's pointer in the
 * index. data() then reads through that pointer, so it shows the status as of the moment the index
 * was made. The timer and the display unit slot only emit dataChanged, which makes views ask
 * again.
 */
#include "gui/transactiontablemodel.h"

#include <QColor>
#include <QDateTime>
#include <QIcon>
#include <QList>
#include <QTimer>
#include <algorithm>

#include "chain/main.h"
#include "gui/addresstablemodel.h"
#include "gui/corvaneunits.h"
#include "gui/guilocks.h"
#include "gui/guiutil.h"
#include "gui/optionsmodel.h"
#include "gui/transactiondesc.h"
#include "gui/transactionrecord.h"
#include "gui/walletmodel.h"
#include "util/debuglog.h"
#include "util/sync.h"
#include "wallet/wallet.h"

namespace {

// Indexed directly by column number in data() and headerData(), so the entries must follow the
// order of ColumnIndex: the first four align left, Amount (4) aligns right.
const int column_alignments[] = {
    Qt::AlignLeft | Qt::AlignVCenter, Qt::AlignLeft | Qt::AlignVCenter,  Qt::AlignLeft | Qt::AlignVCenter,
    Qt::AlignLeft | Qt::AlignVCenter, Qt::AlignRight | Qt::AlignVCenter,
};

const QColor COLOR_UNCONFIRMED(128, 128, 128);
const QColor COLOR_NEGATIVE(255, 0, 0);
const QColor COLOR_BAREADDRESS(140, 140, 140);
// This colour and the next two are returned as the decoration of the Status column when
// statusIconName() gives no icon.
const QColor COLOR_OPEN(64, 64, 255);
const QColor COLOR_OFFLINE(192, 192, 192);
const QColor COLOR_OTHER_STATE(0, 0, 0);

// std::lower_bound calls its comparison with the element first and std::upper_bound with the
// searched value first, hence two functions. Both must use the ordering of mapWallet's keys, or
// the binary searches in updateWallet() would miss rows.
bool HashLessThanRecord(const TransactionRecord& a, const uint256& b)
{
    return a.hash < b;
}
bool HashLessThanHash(const uint256& a, const TransactionRecord& b)
{
    return a < b.hash;
}

}  // namespace

/** The records, ordered by hash as mapWallet is; one transaction's records are adjacent and in
 *  the order of its decomposition. */
class TransactionTablePriv
{
public:
    CWallet* wallet;
    TransactionTableModel* parentModel;
    // updateWallet() relies on the hash order, and recordAt() hands out pointers to elements of
    // this list, which model indexes then carry.
    QList<TransactionRecord> records;

    TransactionTablePriv(CWallet* walletIn, TransactionTableModel* parentIn)
        : wallet(walletIn), parentModel(parentIn)
    {
    }

    // Fills the list from nothing. It sends no model signals, which suits its call from the
    // constructor, where no view is attached yet.
    void refreshWallet()
    {
        WriteDebugLog("refreshWallet\n");
        GUI_LOCK2(cs_main, wallet->cs_wallet);
        records.clear();
        // The map iterates in key order, so plain appending already gives the sorted list that the
        // binary searches need.
        for (const auto& item : wallet->mapWallet)
            if (TransactionRecord::showTransaction(item.second))
                records.append(TransactionRecord::decomposeTransaction(wallet, item.second));
    }

    // Brings the rows of one transaction in line with the wallet. The reported change is first
    // corrected by comparing what the wallet holds with what the list holds, then carried out as
    // an insertion, a removal or nothing.
    void updateWallet(const uint256& hash, int status)
    {
        WriteDebugLog("updateWallet %s %i\n", hash.ToString().c_str(), status);
        GUI_LOCK2(cs_main, wallet->cs_wallet);

        auto mi = wallet->mapWallet.find(hash);
        const bool inWallet = mi != wallet->mapWallet.end();
        // lower and upper bound the half-open range of this hash's rows. With rows of hashes A, A,
        // C, searching A gives 0 and 2; searching B gives 2 and 2, an empty range whose position
        // is also where B's rows belong.
        auto lower = std::lower_bound(records.begin(), records.end(), hash, HashLessThanRecord);
        auto upper = std::upper_bound(records.begin(), records.end(), hash, HashLessThanHash);
        const int lowerIndex = static_cast<int>(lower - records.begin());
        const int upperIndex = static_cast<int>(upper - records.begin());
        const bool inModel = lower != upper;
        // False for a transaction missing from the wallet, so mi is dereferenced only when it
        // points to an entry.
        const bool showTransaction = inWallet && TransactionRecord::showTransaction(mi->second);

        // An update can change whether a transaction has rows at all: a coinbase reaching depth 2
        // must be inserted, and one falling back below it must be removed.
        if (status == CT_UPDATED) {
            if (showTransaction && !inModel) status = CT_NEW;
            if (!showTransaction && inModel) status = CT_DELETED;
        }

        WriteDebugLog("   inWallet=%i inModel=%i Index=%i-%i showTransaction=%i derivedStatus=%i\n",
                      inWallet ? 1 : 0, inModel ? 1 : 0, lowerIndex, upperIndex, showTransaction ? 1 : 0,
                      status);

        switch (status) {
            case CT_NEW:
                // Inserting again would duplicate the rows of this hash, so a repeated
                // notification only leaves a log line.
                if (inModel) {
                    WriteDebugLog("Warning: updateWallet: Got CT_NEW, but transaction is already in model\n");
                    break;
                }
                if (!inWallet) {
                    WriteDebugLog("Warning: updateWallet: Got CT_NEW, but transaction is not in wallet\n");
                    break;
                }
                // A coinbase that is still too shallow adds nothing now; a later CT_UPDATED turns
                // into CT_NEW above and inserts it.
                if (showTransaction) {
                    const QList<TransactionRecord> toInsert =
                        TransactionRecord::decomposeTransaction(wallet, mi->second);
                    // A decomposition may yield no records, and beginInsertRows() needs a last row
                    // that is not before the first.
                    if (!toInsert.isEmpty()) {
                        // Qt takes the last row inclusively: three records inserted at 4 are
                        // announced as rows 4 to 6. The announcement has to come before the list
                        // changes, and endInsertRows() after it.
                        parentModel->beginInsertRows(QModelIndex(), lowerIndex,
                                                     lowerIndex + toInsert.size() - 1);
                        int insertIdx = lowerIndex;
                        // Consecutive positions keep the records in the order of their
                        // decomposition.
                        for (const TransactionRecord& rec : toInsert)
                            records.insert(insertIdx++, rec);
                        parentModel->endInsertRows();
                    }
                }
                break;
            case CT_DELETED:
                if (!inModel) {
                    WriteDebugLog("Warning: updateWallet: Got CT_DELETED, but transaction is not in model\n");
                    break;
                }
                // The last row is inclusive here, while erase() below takes an exclusive end. For
                // the range 2 to 5, rows 2 to 4 are announced and the same three records erased.
                parentModel->beginRemoveRows(QModelIndex(), lowerIndex, upperIndex - 1);
                records.erase(records.begin() + lowerIndex, records.begin() + upperIndex);
                parentModel->endRemoveRows();
                break;
            case CT_UPDATED:
                // Amounts and addresses stay; the status refreshes when a view asks for it.
                break;
        }
    }

    int recordCount() const { return records.size(); }

    // Returns a pointer into the list, or null for a row out of range. A stale status is refreshed
    // in place first, so the caller sees the new status through the same pointer.
    TransactionRecord* recordAt(int idx)
    {
        if (idx < 0 || idx >= records.size()) return nullptr;
        TransactionRecord* rec = &records[idx];
        if (rec->statusUpdateNeeded()) {
            // Painting may happen inside a question that a core thread waits for while holding
            // these locks; the row then keeps its last status until the next request.
            TRY_LOCK(cs_main, lockMain);
            // The second lock is tried only once the first is held, keeping the order cs_main,
            // then cs_wallet, used elsewhere in this class.
            if (lockMain) {
                TRY_LOCK(wallet->cs_wallet, lockWallet);
                if (lockWallet) {
                    auto mi = wallet->mapWallet.find(rec->hash);
                    // A record whose transaction has left mapWallet keeps its last status until an
                    // update removes the row.
                    if (mi != wallet->mapWallet.end()) rec->refreshStatus(mi->second);
                }
            }
        }
        return rec;
    }

    // The text is built from the whole wallet transaction, not from the record, so all rows of one
    // transaction give the same description. It is empty if the transaction is no longer in the
    // wallet.
    QString describeRecord(const TransactionRecord* rec)
    {
        // Copied before the wait for the locks, which may let queued updates change the records.
        const uint256 hash = rec->hash;
        GUI_LOCK2(cs_main, wallet->cs_wallet);
        auto mi = wallet->mapWallet.find(hash);
        if (mi != wallet->mapWallet.end()) return TransactionDesc::toHtml(wallet, mi->second);
        return QString();
    }
};

// The cache receives this model while it is still being constructed; its constructor only stores
// the pointer.
TransactionTableModel::TransactionTableModel(CWallet* walletIn, WalletModel* parent)
    : QAbstractTableModel(parent),
      wallet(walletIn),
      walletModel(parent),
      cache(new TransactionTablePriv(walletIn, this)),
      knownBestHeight(0),
      confirmationTimer(nullptr)
{
    // The Status column has an empty title but still needs its entry, because the number of titles
    // is the column count.
    columnTitles << QString() << tr("Date") << tr("Type") << tr("Address") << tr("Amount");
    cache->refreshWallet();

    // knownBestHeight starts at 0, so the first tick at any other height already invalidates the
    // rows. The timer is a child of the model and is destroyed with it.
    confirmationTimer = new QTimer(this);
    connect(confirmationTimer, &QTimer::timeout, this, &TransactionTableModel::updateConfirmations);
    confirmationTimer->start(500);

    if (walletModel && walletModel->getOptionsModel())
        connect(walletModel->getOptionsModel(), &OptionsModel::displayUnitChanged, this,
                &TransactionTableModel::updateDisplayUnit);
}

TransactionTableModel::~TransactionTableModel()
{
    // The cache is not a QObject, so Qt's parent ownership does not free it.
    delete cache;
}

// Converts the hex text back to the binary hash by which the cache is sorted and searched.
void TransactionTableModel::updateTransaction(const QString& hash, int status)
{
    uint256 updated;
    updated.AssignHex(hash.toStdString());
    cache->updateWallet(updated, status);
}

void TransactionTableModel::updateConfirmations()
{
    // Tested for inequality rather than growth, so a best height that drops also triggers a
    // refresh.
    if (nBestHeight == knownBestHeight) return;
    knownBestHeight = nBestHeight;
    // Only invalidated here: each row's status is refreshed when a view asks for it.
    const int last = cache->recordCount() - 1;
    // An empty table has no valid corner indexes to report. The height is already stored by then;
    // rows inserted later arrive with fresh statuses from their decomposition.
    if (last < 0) return;
    // Building the two corner indexes goes through recordAt(), so the first and last rows may be
    // refreshed even before a view reacts.
    Q_EMIT dataChanged(index(0, Status), index(last, Status));
    Q_EMIT dataChanged(index(0, Address), index(last, Address));
}

// Only the displayed amount text depends on the unit; the sort key and AmountRole give the raw
// integer.
void TransactionTableModel::updateDisplayUnit()
{
    const int last = cache->recordCount() - 1;
    if (last < 0) return;
    Q_EMIT dataChanged(index(0, Amount), index(last, Amount));
}

// The parent is ignored because the table is flat: rows have no children.
int TransactionTableModel::rowCount(const QModelIndex&) const
{
    return cache->recordCount();
}

int TransactionTableModel::columnCount(const QModelIndex&) const
{
    return columnTitles.size();
}

// Falls back to a fixed unit when there is no wallet model or it has no options model.
int TransactionTableModel::displayUnit() const
{
    return walletModel && walletModel->getOptionsModel() ? walletModel->getOptionsModel()->getDisplayUnit()
                                                         : static_cast<int>(CorvaneUnits::QRL);
}

// The first line comes from the state. Mined records may get a second line about maturity, since a
// block reward can be confirmed and still not be spendable.
QString TransactionTableModel::formatTxStatus(const TransactionRecord* wtx) const
{
    QString status;
    switch (wtx->status.state) {
        // openValue is a time in this state and a number of blocks in the next, so it must be read
        // according to the state.
        case TransactionStatus::OpenUntilDate:
            status = tr("Open until %1").arg(GUIUtil::dateTimeStr(wtx->status.openValue));
            break;
        case TransactionStatus::OpenForBlocks:
            // The count is passed as the numeric argument of tr(), which lets a translation choose
            // the plural form; that argument is an int.
            status = tr("Open for %n block(s)", "", static_cast<int>(wtx->status.openValue));
            break;
        case TransactionStatus::Offline:
            status = tr("Offline (%1 confirmations)").arg(wtx->status.depth);
            break;
        case TransactionStatus::Unconfirmed:
            status = tr("Unconfirmed (%1 of %2 confirmations)")
                         .arg(wtx->status.depth)
                         .arg(TransactionRecord::ConfirmationsRequired);
            break;
        case TransactionStatus::Confirmed:
            status = tr("Confirmed (%1 confirmations)").arg(wtx->status.depth);
            break;
    }
    if (wtx->type == TransactionRecord::Mined) {
        switch (wtx->status.maturity) {
            case TransactionStatus::Immature:
                status += "\n" + tr("Mined balance will be available when it matures in %n more block(s)", "",
                                    wtx->status.blocksToMaturity);
                break;
            case TransactionStatus::Mature:
                break;
            case TransactionStatus::NotSeenByPeers:
                status +=
                    "\n" +
                    tr("This block was not received by any other nodes and will probably not be accepted!");
                break;
            case TransactionStatus::NotAccepted:
                status += "\n" + tr("Generated but not accepted");
                break;
        }
    }
    return status;
}

// A time of 0 counts as unknown and gives an empty cell instead of a date in 1970.
QString TransactionTableModel::formatTxDate(const TransactionRecord* wtx) const
{
    if (wtx->time) return GUIUtil::dateTimeStr(wtx->time);
    return QString();
}

// Combines label and address. For the label "Rent" and address "X", the cell holds the label
// followed by a space, or "Rent (X)" if addresses are switched on or a tooltip is asked for.
// Without a label the result is "(X)" in every case, so the text is not blank.
QString TransactionTableModel::lookupAddress(const std::string& address, bool tooltip) const
{
    const QString qaddress = QString::fromStdString(address);
    QString label;
    if (walletModel && walletModel->getAddressTableModel())
        label = walletModel->getAddressTableModel()->labelForAddress(qaddress);
    QString description;
    if (!label.isEmpty()) description += label + QString(" ");
    const bool displayAddresses = walletModel && walletModel->getOptionsModel() &&
                                  walletModel->getOptionsModel()->getDisplayAddresses();
    if (label.isEmpty() || displayAddresses || tooltip) description += QString("(") + qaddress + QString(")");
    return description;
}

// Also serves as the sort key of the Type column, so sorting follows the translated text rather
// than the enum values. A record of type Other gets an empty text.
QString TransactionTableModel::formatTxType(const TransactionRecord* wtx) const
{
    switch (wtx->type) {
        case TransactionRecord::ReceivedWithAddress:
            return tr("Received with");
        case TransactionRecord::ReceivedFromOther:
            return tr("Received from");
        case TransactionRecord::SentToAddress:
        case TransactionRecord::SentToOther:
            return tr("Sent to");
        case TransactionRecord::PaymentToSelf:
            return tr("Payment to yourself");
        case TransactionRecord::Mined:
            return tr("Mined");
        default:
            return QString();
    }
}

QVariant TransactionTableModel::txAddressDecoration(const TransactionRecord* wtx) const
{
    switch (wtx->type) {
        case TransactionRecord::Mined:
            return QIcon(":/icons/tx_mined");
        case TransactionRecord::ReceivedWithAddress:
        case TransactionRecord::ReceivedFromOther:
            return QIcon(":/icons/tx_input");
        case TransactionRecord::SentToAddress:
        case TransactionRecord::SentToOther:
            return QIcon(":/icons/tx_output");
        default:
            return QIcon(":/icons/tx_inout");
    }
}

// The two "Other" types show their stored text as it is, without a label lookup; only the two
// "Address" types go through lookupAddress(). Types without a counterparty show the placeholder.
QString TransactionTableModel::formatTxToAddress(const TransactionRecord* wtx, bool tooltip) const
{
    switch (wtx->type) {
        case TransactionRecord::ReceivedFromOther:
        case TransactionRecord::SentToOther:
            return QString::fromStdString(wtx->address);
        case TransactionRecord::ReceivedWithAddress:
        case TransactionRecord::SentToAddress:
            return lookupAddress(wtx->address, tooltip);
        default:
            return tr("(n/a)");
    }
}

// An invalid QVariant means no special colour, which leaves the choice to the view.
QVariant TransactionTableModel::addressColor(const TransactionRecord* wtx) const
{
    switch (wtx->type) {
        case TransactionRecord::ReceivedWithAddress:
        case TransactionRecord::SentToAddress: {
            // An address without a label is shown in a lighter colour.
            QString label;
            if (walletModel && walletModel->getAddressTableModel())
                label = walletModel->getAddressTableModel()->labelForAddress(
                    QString::fromStdString(wtx->address));
            if (label.isEmpty()) return COLOR_BAREADDRESS;
            break;
        }
        case TransactionRecord::PaymentToSelf:
        case TransactionRecord::Mined:
            return COLOR_BAREADDRESS;
        default:
            break;
    }
    return QVariant();
}

// The debit is negative or 0, so the sum is the net effect: credit 0 and debit -500 give -500.
// Square brackets mark an amount that is not settled yet, including a mined one that is confirmed
// but not mature.
QString TransactionTableModel::formatTxAmount(const TransactionRecord* wtx, bool showUnconfirmed) const
{
    QString str = CorvaneUnits::format(displayUnit(), wtx->credit + wtx->debit, false);
    if (showUnconfirmed && (!wtx->status.confirmed || wtx->status.maturity != TransactionStatus::Mature))
        str = QString("[") + str + QString("]");
    return str;
}

// For mined records maturity decides the icon and the state is ignored; for the others the state
// decides.
QString TransactionTableModel::statusIconName(const TransactionRecord* wtx)
{
    if (wtx->type == TransactionRecord::Mined) {
        switch (wtx->status.maturity) {
            case TransactionStatus::Immature: {
                const int64_t total = wtx->status.depth + wtx->status.blocksToMaturity;
                // Integer division maps progress to icons 1 to 4 while blocks are still to come.
                // Depth 30 with 90 blocks left gives 30 * 4 / 120 + 1 = 2; depth 119 with 1 left
                // gives 476 / 120 + 1 = 4. A total of 0 would divide by zero, so it gets icon 1.
                const int64_t part = total > 0 ? (wtx->status.depth * 4 / total) + 1 : 1;
                return QString(":/icons/transaction_%1").arg(part);
            }
            case TransactionStatus::Mature:
                return ":/icons/transaction_confirmed";
            case TransactionStatus::NotSeenByPeers:
            case TransactionStatus::NotAccepted:
                return ":/icons/transaction_0";
        }
        return QString();
    }
    switch (wtx->status.state) {
        case TransactionStatus::Unconfirmed:
            // Depths 0 to 4 have an icon of their own number; any other depth of an unconfirmed
            // record, such as 5, shares transaction_5.
            if (wtx->status.depth >= 0 && wtx->status.depth <= 4)
                return QString(":/icons/transaction_%1").arg(wtx->status.depth);
            return ":/icons/transaction_5";
        case TransactionStatus::Confirmed:
            return ":/icons/transaction_confirmed";
        // The open and offline states have no icon; txStatusDecoration() turns the empty name into
        // a colour.
        default:
            return QString();
    }
}

QVariant TransactionTableModel::txStatusDecoration(const TransactionRecord* wtx) const
{
    const QString iconName = statusIconName(wtx);
    if (!iconName.isEmpty()) return QIcon(iconName);
    switch (wtx->status.state) {
        case TransactionStatus::OpenUntilDate:
        case TransactionStatus::OpenForBlocks:
            return COLOR_OPEN;
        case TransactionStatus::Offline:
            return COLOR_OFFLINE;
        default:
            return COLOR_OTHER_STATE;
    }
}

QString TransactionTableModel::formatTooltip(const TransactionRecord* rec) const
{
    QString tooltip = formatTxStatus(rec) + QString("\n") + formatTxType(rec);
    // The remaining types would only add "(n/a)". Passing true for the tooltip makes the address
    // appear even when a label exists and addresses are switched off.
    if (rec->type == TransactionRecord::ReceivedFromOther || rec->type == TransactionRecord::SentToOther ||
        rec->type == TransactionRecord::SentToAddress || rec->type == TransactionRecord::ReceivedWithAddress)
        tooltip += QString(" ") + formatTxToAddress(rec, true);
    return tooltip;
}

QVariant TransactionTableModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid()) return QVariant();
    // Set by index(), so the index must come from this model and not from a proxy placed on top of
    // it.
    const TransactionRecord* rec = static_cast<const TransactionRecord*>(index.internalPointer());

    // A role or column without a case falls through to the invalid QVariant at the end; the Status
    // column, for example, has no display text.
    switch (role) {
        case Qt::DecorationRole:
            switch (index.column()) {
                case Status:
                    return txStatusDecoration(rec);
                case Address:
                    return txAddressDecoration(rec);
            }
            break;
        case Qt::DisplayRole:
            switch (index.column()) {
                case Date:
                    return formatTxDate(rec);
                case Type:
                    return formatTxType(rec);
                case Address:
                    return formatTxToAddress(rec, false);
                case Amount:
                    return formatTxAmount(rec);
            }
            break;
        case Qt::EditRole:
            // The sort keys of the columns.
            switch (index.column()) {
                case Status:
                    return QString::fromStdString(rec->status.sortKey);
                case Date:
                    return static_cast<qint64>(rec->time);
                case Type:
                    return formatTxType(rec);
                case Address:
                    // Asks for the tooltip form so that the key includes the address whatever the
                    // display option says.
                    return formatTxToAddress(rec, true);
                case Amount:
                    // The raw integer sorts numerically, which formatted text would not: as text,
                    // "100" comes before "20".
                    return static_cast<qint64>(rec->credit + rec->debit);
            }
            break;
        case Qt::ToolTipRole:
            return formatTooltip(rec);
        case Qt::TextAlignmentRole:
            return column_alignments[index.column()];
        case Qt::ForegroundRole:
            // Unconfirmed rows are greyed out; negative confirmed amounts are red.
            if (!rec->status.confirmed) return COLOR_UNCONFIRMED;
            // Reached only for confirmed records, so the grey of an unconfirmed row takes
            // precedence over both the red and the address colour.
            if (index.column() == Amount && (rec->credit + rec->debit) < 0) return COLOR_NEGATIVE;
            if (index.column() == Address) return addressColor(rec);
            break;
        case TypeRole:
            return rec->type;
        case DateRole:
            return QDateTime::fromSecsSinceEpoch(static_cast<quint32>(rec->time));
        case LongDescriptionRole:
            // Waits for cs_main and cs_wallet, unlike the status refresh, which only tries them.
            return cache->describeRecord(rec);
        case AddressRole:
            return QString::fromStdString(rec->address);
        case LabelRole:
            if (walletModel && walletModel->getAddressTableModel())
                return walletModel->getAddressTableModel()->labelForAddress(
                    QString::fromStdString(rec->address));
            return QString();
        case AmountRole:
            return static_cast<qint64>(rec->credit + rec->debit);
        case TxIDRole:
            return QString::fromStdString(rec->getTxID());
        case ConfirmedRole:
            // A mined record must also be mature to count as confirmed here; depth alone is not
            // enough.
            return rec->status.confirmed && (rec->type != TransactionRecord::Mined ||
                                             rec->status.maturity == TransactionStatus::Mature);
        case FormattedAmountRole:
            // Leaves out the brackets, so the text holds just the formatted amount.
            return formatTxAmount(rec, false);
    }
    return QVariant();
}

QVariant TransactionTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    // Checked before the section indexes columnTitles and column_alignments, neither of which may
    // be read out of range.
    if (orientation != Qt::Horizontal || section < 0 || section >= columnTitles.size()) return QVariant();
    if (role == Qt::DisplayRole) return columnTitles[section];
    if (role == Qt::TextAlignmentRole) return column_alignments[section];
    if (role == Qt::ToolTipRole) {
        switch (section) {
            case Status:
                return tr("Transaction status. Hover over this field to show number of confirmations.");
            case Date:
                return tr("Date and time that the transaction was received.");
            case Type:
                return tr("Type of transaction.");
            case Address:
                return tr("Destination address of transaction.");
            case Amount:
                return tr("Amount removed from or added to balance.");
        }
    }
    return QVariant();
}

// This is where the lazy status refresh takes place, since each index is built from recordAt(). A
// row out of range gives an invalid index, which data() answers with an empty value.
QModelIndex TransactionTableModel::index(int row, int column, const QModelIndex&) const
{
    TransactionRecord* data = cache->recordAt(row);
    if (data) return createIndex(row, column, data);
    return QModelIndex();
}
