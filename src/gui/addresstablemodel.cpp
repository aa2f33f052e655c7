/*
 * Serves the wallet's address book to Qt views from a list of rows kept sorted by address text.
 * Reads such as data() and flags() go through the row pointer that index() stores in each model
 * index. Edits (setData, addRow, removeRows) change the wallet under cs_wallet and leave inserting
 * or removing rows to updateEntry, which runs when the matching notification arrives. So a call
 * may succeed before the table shows its result. The reason for a refused edit is left in
 * editStatus, to be read before the next edit resets it.
 */
#include "gui/addresstablemodel.h"

#include <QFont>
#include <QList>
#include <algorithm>
#include <stdexcept>

#include "crypto/base58.h"
#include "gui/guilocks.h"
#include "gui/guiutil.h"
#include "gui/walletmodel.h"
#include "script/standard.h"
#include "util/debuglog.h"
#include "util/sync.h"
#include "wallet/wallet.h"

const QString AddressTableModel::SendingKind = "S";
const QString AddressTableModel::ReceivingKind = "R";

// One cached entry. The address text is both the sort key and the lookup key of the cache, so
// changing it in place would break the binary searches; updateEntry changes only kind and label.
struct AddressBookRow
{
    enum Kind {
        Sending = 0,
        Receiving = 1,
    };

    Kind kind;
    QString label;
    QString address;

    AddressBookRow() : kind(Sending) {}
    AddressBookRow(Kind kindIn, const QString& labelIn, const QString& addressIn)
        : kind(kindIn), label(labelIn), address(addressIn)
    {
    }
};

namespace {

// std::lower_bound passes (element, value) and std::upper_bound passes (value, element), hence two
// comparators for one order. Both must agree with the order used by the sort in
// refreshAddressTable.
bool AddressLessThan(const AddressBookRow& a, const QString& b)
{
    return a.address < b;
}
bool AddressLessThanRow(const QString& a, const AddressBookRow& b)
{
    return a < b.address;
}

}  // namespace

/** The cache: every book entry once, in ascending order of the address text. */
class AddressTablePriv
{
public:
    // Not owned: the model's destructor frees this object, and nothing here frees the wallet.
    CWallet* wallet;
    QList<AddressBookRow> cachedRows;
    // Needed for the begin/end row calls, which are protected in QAbstractItemModel and reachable
    // through the friend declaration.
    AddressTableModel* parent;

    AddressTablePriv(CWallet* walletIn, AddressTableModel* parentIn) : wallet(walletIn), parent(parentIn) {}

    // Rebuilds the whole cache without any model signals. That fits its one call, in the model's
    // constructor, before a view can be attached; a later call would have to be wrapped in a model
    // reset.
    void refreshAddressTable()
    {
        {
            GUI_LOCK(wallet->cs_wallet);
            // Cleared only once the lock is held: rows that queued notifications add during the
            // wait would otherwise appear twice.
            cachedRows.clear();
            for (const auto& item : wallet->mapAddressBook) {
                const bool fMine = KeyStoreOwnsDestination(*wallet, item.first);
                cachedRows.append(
                    AddressBookRow(fMine ? AddressBookRow::Receiving : AddressBookRow::Sending,
                                   QString::fromStdString(item.second),
                                   QString::fromStdString(CAddressCodec(item.first).ToString())));
            }
        }
        // The map is keyed by destination, not by address text, so its order cannot be relied on
        // for the searches. Sorting touches only the cache and therefore runs after the lock is
        // released.
        std::sort(cachedRows.begin(), cachedRows.end(),
                  [](const AddressBookRow& a, const AddressBookRow& b) { return a.address < b.address; });
    }

    // Applies one wallet change to the cache and tells the views. The two bounds enclose the rows
    // equal to the address. With rows A, C, E, the address C gives 1 and 2, so it is in the model;
    // D gives 2 and 2, so it is absent and 2 is the place that keeps the order.
    void updateEntry(const QString& address, const QString& label, bool isMine, int status)
    {
        auto lower = std::lower_bound(cachedRows.begin(), cachedRows.end(), address, AddressLessThan);
        auto upper = std::upper_bound(cachedRows.begin(), cachedRows.end(), address, AddressLessThanRow);
        const int lowerIndex = static_cast<int>(lower - cachedRows.begin());
        const int upperIndex = static_cast<int>(upper - cachedRows.begin());
        const bool inModel = lower != upper;
        const AddressBookRow::Kind newKind = isMine ? AddressBookRow::Receiving : AddressBookRow::Sending;

        switch (status) {
            case CT_NEW:
                // A repeated notice must not insert a second row, since each address is cached
                // once.
                if (inModel) {
                    WriteDebugLog(
                        "Warning: AddressTablePriv::updateEntry: Got CT_NOW, but entry is already in "
                        "model\n");
                    break;
                }
                // Qt requires the announcement before the list changes and the matching end call
                // after it, so that views and proxies can adjust their indexes.
                parent->beginInsertRows(QModelIndex(), lowerIndex, lowerIndex);
                cachedRows.insert(lowerIndex, AddressBookRow(newKind, label, address));
                parent->endInsertRows();
                break;
            case CT_UPDATED:
                if (!inModel) {
                    WriteDebugLog(
                        "Warning: AddressTablePriv::updateEntry: Got CT_UPDATED, but entry is not in "
                        "model\n");
                    break;
                }
                // Kind and label are not part of the sort key, so the row can be changed where it
                // stands.
                lower->kind = newKind;
                lower->label = label;
                parent->emitDataChanged(lowerIndex);
                break;
            case CT_DELETED:
                if (!inModel) {
                    WriteDebugLog(
                        "Warning: AddressTablePriv::updateEntry: Got CT_DELETED, but entry is not in "
                        "model\n");
                    break;
                }
                // Qt takes an inclusive last row while upperIndex is one past the end: bounds 1
                // and 2 remove rows 1 to 1.
                parent->beginRemoveRows(QModelIndex(), lowerIndex, upperIndex - 1);
                cachedRows.erase(cachedRows.begin() + lowerIndex, cachedRows.begin() + upperIndex);
                parent->endRemoveRows();
                break;
            default:
                break;
        }
    }

    int size() const { return cachedRows.size(); }

    QString cachedLabel(const QString& address) const
    {
        auto lower = std::lower_bound(cachedRows.begin(), cachedRows.end(), address, AddressLessThan);
        // lower_bound yields the first row not less than the address, which may be a different,
        // greater one, so equality has to be checked.
        if (lower != cachedRows.end() && lower->address == address) return lower->label;
        return QString();
    }

    // The returned pointer is good only until the cache is next changed; null when the address is
    // not cached.
    AddressBookRow* find(const QString& address)
    {
        auto lower = std::lower_bound(cachedRows.begin(), cachedRows.end(), address, AddressLessThan);
        if (lower != cachedRows.end() && lower->address == address) return &*lower;
        return nullptr;
    }

    // Null for a row out of range, which index() turns into an invalid model index.
    AddressBookRow* index(int idx)
    {
        if (idx >= 0 && idx < cachedRows.size()) return &cachedRows[idx];
        return nullptr;
    }
};

AddressTableModel::AddressTableModel(CWallet* walletIn, WalletModel* parent)
    : QAbstractTableModel(parent), walletModel(parent), wallet(walletIn), priv(nullptr), editStatus(EditOk)
{
    // The order must match ColumnIndex: Label is 0 and Address is 1.
    columns << tr("Label") << tr("Address");
    priv = new AddressTablePriv(wallet, this);
    priv->refreshAddressTable();
}

AddressTableModel::~AddressTableModel()
{
    delete priv;
}

QModelIndex AddressTableModel::index(int row, int column, const QModelIndex&) const
{
    AddressBookRow* rec = priv->index(row);
    // The index carries a pointer into the cached list. Inserting or erasing rows can move them,
    // so code must not go on using an index across anything that may apply updates.
    if (rec) return createIndex(row, column, rec);
    return QModelIndex();
}

int AddressTableModel::rowCount(const QModelIndex&) const
{
    return priv->size();
}

int AddressTableModel::columnCount(const QModelIndex&) const
{
    return columns.size();
}

QVariant AddressTableModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.column() < 0) return QVariant();
    const AddressBookRow* rec = static_cast<const AddressBookRow*>(index.internalPointer());
    if (!rec) return QVariant();

    if (role == Qt::DisplayRole || role == Qt::EditRole) {
        switch (index.column()) {
            case Label:
                // The placeholder is for display only; an editor asks with EditRole and gets the
                // real, empty label.
                if (rec->label.isEmpty() && role == Qt::DisplayRole) return tr("(no label)");
                return rec->label;
            case Address:
                return rec->address;
            default:
                return QVariant();
        }
    } else if (role == Qt::FontRole) {
        if (index.column() == Address) return GUIUtil::addressFont();
        return QFont();
    } else if (role == KindRole) {
        return rec->kind == AddressBookRow::Sending ? SendingKind : ReceivingKind;
    }
    return QVariant();
}

// Sends an edit to the wallet. The status is reset before the role check, so a false result with
// EditOk means that the role or the index was unsuitable, not that the address was refused.
bool AddressTableModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    if (!index.isValid() || index.row() < 0 || index.column() < 0) return false;
    const AddressBookRow* rec = static_cast<AddressBookRow*>(index.internalPointer());
    if (!rec) return false;

    editStatus = EditOk;
    if (role != Qt::EditRole) return false;
    // Copied now: waiting for the wallet lets queued updates change the cache under the index.
    const AddressBookRow entry = *rec;

    switch (index.column()) {
        case Label: {
            GUI_LOCK(wallet->cs_wallet);
            wallet->SetAddressBookEntry(CAddressCodec(entry.address.toStdString()).ToDestination(),
                                        value.toString().toStdString());
            // Searched again by address because the wait for the lock may have moved or removed
            // the row behind rec.
            if (AddressBookRow* row = priv->find(entry.address)) row->label = value.toString();
            return true;
        }
        case Address:
            // An address already in the book would merge two entries into one and lose a label.
            if (!checkAddressChange(index, value.toString())) return false;
            // The address is the key of the book, so changing it means erasing the old entry and
            // adding a new one under the same label. A receiving entry is left as it is, though
            // the result is still true.
            if (entry.kind == AddressBookRow::Sending) {
                GUI_LOCK(wallet->cs_wallet);
                wallet->EraseAddressBookEntry(CAddressCodec(entry.address.toStdString()).ToDestination());
                wallet->SetAddressBookEntry(CAddressCodec(value.toString().toStdString()).ToDestination(),
                                            entry.label.toStdString());
            }
            return true;
        default:
            return true;
    }
}

QVariant AddressTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < columns.size())
        return columns[section];
    return QVariant();
}

Qt::ItemFlags AddressTableModel::flags(const QModelIndex& index) const
{
    if (!index.isValid()) return Qt::NoItemFlags;
    // No null check is needed: index() makes a valid index only for an existing row.
    const AddressBookRow* rec = static_cast<const AddressBookRow*>(index.internalPointer());
    Qt::ItemFlags retval = Qt::ItemIsSelectable | Qt::ItemIsEnabled;
    // Labels can always be edited; an own address cannot be changed.
    if (rec->kind == AddressBookRow::Sending || index.column() == Label) retval |= Qt::ItemIsEditable;
    return retval;
}

void AddressTableModel::updateEntry(const QString& address, const QString& label, bool isMine, int status)
{
    priv->updateEntry(address, label, isMine, status);
}

// Adds an entry of either kind. For a sending entry the given address is validated and used; for a
// receiving entry it is ignored and replaced by that of a key from the pool. An unknown type gives
// an empty text with the status still EditOk.
QString AddressTableModel::addRow(const QString& type, const QString& label, const QString& address)
{
    const std::string strLabel = label.toStdString();
    std::string strAddress = address.toStdString();
    editStatus = EditOk;

    if (type == SendingKind) {
        if (!walletModel->validateAddress(address)) {
            editStatus = EditInvalidAddress;
            return QString();
        }
        GUI_LOCK(wallet->cs_wallet);
        // Asks the wallet's map rather than the cache, which can lag behind while notifications
        // are queued.
        if (wallet->mapAddressBook.count(CAddressCodec(strAddress).ToDestination())) {
            editStatus = EditDuplicateAddress;
            return QString();
        }
    } else if (type == ReceivingKind) {
        // The unlock request comes before cs_wallet is taken: it may show a dialog.
        WalletModel::UnlockGuard guard(walletModel->requestUnlock());
        if (!guard.isValid()) {
            editStatus = EditUnlockFailed;
            return QString();
        }
        CPublicKey newKey;
        bool fKey = false;
        try {
            GUI_LOCK(wallet->cs_wallet);
            fKey = wallet->TakeKeyFromPool(newKey, true);
        } catch (const std::exception& e) {
            // A key the file refused is no key: reported like any other failure to get one,
            // not thrown into the event loop (the database library throws its own kind).
            WriteDebugLog("AddressTableModel::addRow() : %s\n", e.what());
        }
        // Covers both an ordinary refusal and an exception, which leaves fKey false.
        if (!fKey) {
            editStatus = EditKeyGenerationFailed;
            return QString();
        }
        strAddress = CAddressCodec(CAnyDestination(newKey.GetKeyID())).ToString();
    } else {
        return QString();
    }

    // Stays false if the write throws, so a thrown error and a refused write both end in
    // EditWriteFailed.
    bool fWritten = false;
    try {
        GUI_LOCK(wallet->cs_wallet);
        fWritten = wallet->SetAddressBookEntry(CAddressCodec(strAddress).ToDestination(), strLabel);
    } catch (const std::exception& e) {
        WriteDebugLog("AddressTableModel::addRow() : %s\n", e.what());
    }
    if (!fWritten) {
        editStatus = EditWriteFailed;
        return QString();
    }
    return QString::fromStdString(strAddress);
}

bool AddressTableModel::removeRows(int row, int count, const QModelIndex&)
{
    // Receiving entries, missing rows and counts other than one are refused before the wallet is
    // touched.
    const AddressBookRow* rec = priv->index(row);
    if (count != 1 || !rec || rec->kind == AddressBookRow::Receiving) return false;
    // Copied before the wait for the wallet, which may let the cache change.
    const std::string strAddress = rec->address.toStdString();
    GUI_LOCK(wallet->cs_wallet);
    // No beginRemoveRows here: updateEntry removes the row on CT_DELETED, and would find nothing
    // to remove if it were already gone.
    wallet->EraseAddressBookEntry(CAddressCodec(strAddress).ToDestination());
    return true;
}

QString AddressTableModel::labelForAddress(const QString& address) const
{
    // Views ask for labels while painting, which also happens inside a question that a core
    // thread waits for while it holds cs_wallet: the cache answers then.
    TRY_LOCK(wallet->cs_wallet, lockWallet);
    if (!lockWallet) return priv->cachedLabel(address);
    // With the lock held the book itself is read, so changes still queued for the cache are
    // already seen.
    auto mi = wallet->mapAddressBook.find(CAddressCodec(address.toStdString()).ToDestination());
    if (mi != wallet->mapAddressBook.end()) return QString::fromStdString(mi->second);
    return QString();
}

bool AddressTableModel::checkAddressChange(const QModelIndex& index, const QString& address)
{
    editStatus = EditOk;
    if (!walletModel->validateAddress(address)) {
        editStatus = EditInvalidAddress;
        return false;
    }
    // The cache holds every entry of the book, so no lock is needed to find one.
    const int nRow = lookupAddress(address);
    // Finding the edited row itself is no conflict. When editing row 3, a result of 3 or -1
    // passes, while 5 is a duplicate.
    if (nRow >= 0 && nRow != index.row()) {
        editStatus = EditDuplicateAddress;
        return false;
    }
    return true;
}

int AddressTableModel::lookupAddress(const QString& address) const
{
    // Compares the EditRole text of the address column from row 0 down and stops at the first hit,
    // which is enough because addresses are unique in the cache.
    QModelIndexList lst = match(index(0, Address, QModelIndex()), Qt::EditRole, address, 1, Qt::MatchExactly);
    if (lst.isEmpty()) return -1;
    return lst.at(0).row();
}

void AddressTableModel::emitDataChanged(int idx)
{
    // Covers the whole row, columns 0 to 1, because a change of kind or label can affect more than
    // one cell.
    Q_EMIT dataChanged(index(idx, 0, QModelIndex()), index(idx, columns.length() - 1, QModelIndex()));
}
