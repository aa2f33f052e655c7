// The address table over the fixture wallet's book: adding sending and receiving rows with each
// edit status, editing labels and addresses in place, removing, the notifications that do not
// fit the cache, the sorted order, and the lookups (also while a core thread holds the wallet).
#include <gtest/gtest.h>

#include <QSignalSpy>

#include "gui_wallet_env.h"
#include "script/standard.h"

namespace {

// Refuses records of type "name" and lets every other type through.
bool RefuseKeyRecords(const std::string& strType)
{
    return strType == "name";
}

}  // namespace

class GuiAddressTableTest : public GuiWalletTest
{
protected:
    AddressTableModel* table = nullptr;

    void SetUp() override
    {
        GuiWalletTest::SetUp();
        table = MakeModel()->getAddressTableModel();
    }
    // Clears the global filter even when a failed ASSERT has cut the test short. It does so before
    // the base tear-down, so that no write made there is refused.
    void TearDown() override
    {
        pWalletWriteFilter = nullptr;
        GuiWalletTest::TearDown();
    }
    static QString Foreign()
    {
        CAnyDestination dest;
        FindScriptDestination(ForeignScript(), dest);
        return QString::fromStdString(CAddressCodec(dest).ToString());
    }
    // Reads a cell as text. The default is what a view would display; pass the edit role for the
    // raw value or KindRole for "S" or "R".
    QString Cell(int row, int column, int role = Qt::DisplayRole)
    {
        return table->data(table->index(row, column), role).toString();
    }
    // Lists the addresses in the table's own row order, which lets the tests compare it with a
    // sorted copy.
    QStringList Addresses()
    {
        QStringList list;
        for (int i = 0; i < table->rowCount(); i++)
            list << Cell(i, AddressTableModel::Address);
        return list;
    }
};

TEST_F(GuiAddressTableTest, AddRowReportsEachEditStatus)
{
    EXPECT_EQ(table->rowCount(), 0);
    EXPECT_EQ(table->lookupAddress(Foreign()), -1);
    EXPECT_EQ(table->getEditStatus(), AddressTableModel::EditOk);

    const QString strSend = Foreign();
    // On success addRow returns the address, and on refusal an empty string, with the reason kept
    // in getEditStatus().
    EXPECT_EQ(table->addRow("S", "", strSend), strSend);
    EXPECT_EQ(table->getEditStatus(), AddressTableModel::EditOk);
    EXPECT_EQ(table->rowCount(), 0);  // the row comes with the wallet's notification
    ProcessEvents();
    ASSERT_EQ(table->rowCount(), 1);
    EXPECT_EQ(Cell(0, AddressTableModel::Label), "(no label)");
    // The placeholder exists in the display role only. An editor opened on the cell gets the empty
    // label, so the placeholder can't be saved as a real one.
    EXPECT_EQ(Cell(0, AddressTableModel::Label, Qt::EditRole), "");
    EXPECT_EQ(Cell(0, AddressTableModel::Address), strSend);
    EXPECT_EQ(Cell(0, 0, AddressTableModel::KindRole), "S");

    // The address text depends on the global network flag. It is switched just long enough to
    // encode alice's key for the main network, then put back, which gives a well-formed address
    // that the test network must refuse.
    fTestNetwork = false;
    const QString strMain = QString::fromStdString(
        CAddressCodec(CAnyDestination(mapKeys["alice"].GetPubKey().GetKeyID())).ToString());
    fTestNetwork = true;
    // The last case has an unknown kind: nothing is added, yet the status stays EditOk. A caller
    // must therefore test the returned string and not rely on the status alone.
    const struct
    {
        const char* pszKind;
        QString address;
        AddressTableModel::EditStatus status;
    } vRefused[] = {
        {"S", strSend, AddressTableModel::EditDuplicateAddress},
        {"S", strMain, AddressTableModel::EditInvalidAddress},
        {"S", "not an address", AddressTableModel::EditInvalidAddress},
        {"X", Foreign(), AddressTableModel::EditOk},
    };
    for (const auto& c : vRefused) {
        EXPECT_EQ(table->addRow(c.pszKind, "refused", c.address), "") << c.pszKind;
        EXPECT_EQ(table->getEditStatus(), c.status) << c.pszKind;
    }

    // A receiving row: a key from the pool, kind "R", its address not editable.
    const QString strOwn = table->addRow("R", QString::fromUtf8("m\xC3\xAEne"), "");
    ASSERT_FALSE(strOwn.isEmpty());
    ProcessEvents();
    // Two rows, the first sending one and this one, also prove that none of the refused calls
    // above added anything.
    ASSERT_EQ(table->rowCount(), 2);
    const int nOwnRow = table->lookupAddress(strOwn);
    ASSERT_GE(nOwnRow, 0);
    EXPECT_EQ(Cell(nOwnRow, 0, AddressTableModel::KindRole), "R");
    EXPECT_EQ(Cell(nOwnRow, AddressTableModel::Label), QString::fromUtf8("m\xC3\xAEne"));
    EXPECT_EQ(table->labelForAddress(strOwn), QString::fromUtf8("m\xC3\xAEne"));
    // The numbers are sums of Qt item flags: 33 is selectable (1) plus enabled (32), and 35 adds
    // editable (2). With two rows in the table, 1 - nOwnRow is the sending row, whose address can
    // be edited.
    EXPECT_EQ(static_cast<int>(table->flags(table->index(nOwnRow, AddressTableModel::Address))), 33);
    EXPECT_EQ(static_cast<int>(table->flags(table->index(nOwnRow, AddressTableModel::Label))), 35);
    EXPECT_EQ(static_cast<int>(table->flags(table->index(1 - nOwnRow, AddressTableModel::Address))), 35);
    EXPECT_EQ(static_cast<int>(table->flags(QModelIndex())), 0);

    // Locked, and the user cancels: no key is taken.
    const CSecureString passphrase = WalletModel::passphraseFromText("address");
    ASSERT_TRUE(model->setWalletEncrypted(true, passphrase));
    // The pool's size is taken before and after the refused call, so a key that was reserved and
    // never returned would show.
    size_t nPool;
    {
        LOCK(pwallet->cs_wallet);
        nPool = pwallet->setKeyPool.size();
    }
    EXPECT_EQ(table->addRow("R", "locked", ""), "");
    EXPECT_EQ(table->getEditStatus(), AddressTableModel::EditUnlockFailed);
    {
        LOCK(pwallet->cs_wallet);
        EXPECT_EQ(pwallet->setKeyPool.size(), nPool);
    }

    // Unlocked through the question, but the file refuses every new key: reported, not thrown,
    // and the wallet is locked again afterwards.
    QObject::connect(model.get(), &WalletModel::requireUnlock,
                     [&](bool* unlocked) { *unlocked = model->setWalletLocked(false, passphrase); });
    {
        LOCK(pwallet->cs_wallet);
        // Walks over a copy of the set, because taking keys out changes setKeyPool and would
        // invalidate the iterators. With the pool empty, the next receiving address can't come
        // from a key made earlier.
        for (int64_t nIndex : std::set<int64_t>(pwallet->setKeyPool)) {
            CKeyPoolEntry entry;
            pwallet->ReserveKeyFromKeyPool(nIndex, entry);
            pwallet->KeepPoolKey(nIndex);
        }
        pwallet->vchDefaultPubKey = CPublicKey();
    }
    pWalletWriteFilter = RefuseKeyRecords;
    EXPECT_EQ(table->addRow("R", "no key", ""), "");
    EXPECT_EQ(table->getEditStatus(), AddressTableModel::EditKeyGenerationFailed);
    // The unlock was granted for this one call, so the failure path has to lock the wallet again
    // as well.
    EXPECT_EQ(model->getEncryptionStatus(), WalletModel::Locked);
    pWalletWriteFilter = nullptr;
    ProcessEvents();
    EXPECT_EQ(table->rowCount(), 2);
}

TEST_F(GuiAddressTableTest, EditsInPlaceAndRemovalsReachTheBookAndComeBack)
{
    const QString strA = Foreign(), strB = Foreign(), strNew = Foreign();
    ASSERT_FALSE(table->addRow("S", "a", strA).isEmpty());
    ASSERT_FALSE(table->addRow("S", "b", strB).isEmpty());
    const QString strOwn = table->addRow("R", "own", "");
    ProcessEvents();
    ASSERT_EQ(table->rowCount(), 3);
    // The addresses differ from run to run, so the order is checked against a sorted copy and not
    // against fixed rows.
    QStringList sorted = Addresses();
    sorted.sort();
    EXPECT_EQ(Addresses(), sorted);

    // A label: written, and in the cached row at once; the notification then marks it changed.
    QSignalSpy spyChanged(table, &QAbstractItemModel::dataChanged);
    // This row number stays good through the label edit and the refused edits, since none of them
    // moves a row. After the address is changed, rows have to be looked up again.
    const int nRowA = table->lookupAddress(strA);
    EXPECT_TRUE(table->setData(table->index(nRowA, AddressTableModel::Label), "renamed", Qt::EditRole));
    EXPECT_EQ(Cell(nRowA, AddressTableModel::Label), "renamed");
    EXPECT_EQ(table->labelForAddress(strA), "renamed");
    ProcessEvents();
    EXPECT_EQ(spyChanged.count(), 1);
    EXPECT_EQ(Cell(nRowA, AddressTableModel::Label), "renamed");
    // Only the edit role writes; a call with another role is refused and leaves the label alone.
    EXPECT_FALSE(table->setData(table->index(nRowA, AddressTableModel::Label), "x", Qt::DisplayRole));

    // An address: refused when invalid; otherwise the old entry goes and the new one comes at
    // its sorted place with the old label.
    EXPECT_FALSE(table->setData(table->index(nRowA, AddressTableModel::Address), "junk", Qt::EditRole));
    EXPECT_EQ(table->getEditStatus(), AddressTableModel::EditInvalidAddress);
    // Another row's address, sending or own, would merge two entries: refused, both kept.
    for (const QString& strTaken : {strB, strOwn}) {
        EXPECT_FALSE(table->setData(table->index(nRowA, AddressTableModel::Address), strTaken, Qt::EditRole));
        EXPECT_EQ(table->getEditStatus(), AddressTableModel::EditDuplicateAddress);
        // Delivers any notice a half-done edit would have caused, so the checks below see the
        // book's final state.
        ProcessEvents();
        EXPECT_EQ(table->rowCount(), 3);
        EXPECT_EQ(table->labelForAddress(strA), "renamed");
        EXPECT_EQ(table->labelForAddress(strTaken), strTaken == strB ? "b" : "own");
    }
    EXPECT_TRUE(table->setData(table->index(nRowA, AddressTableModel::Address), strNew, Qt::EditRole));
    EXPECT_EQ(table->getEditStatus(), AddressTableModel::EditOk);
    ProcessEvents();
    EXPECT_EQ(table->lookupAddress(strA), -1);
    ASSERT_GE(table->lookupAddress(strNew), 0);
    EXPECT_EQ(Cell(table->lookupAddress(strNew), AddressTableModel::Label), "renamed");
    sorted = Addresses();
    sorted.sort();
    EXPECT_EQ(Addresses(), sorted);

    // Removal: one sending row only.
    const int nOwnRow = table->lookupAddress(strOwn);
    EXPECT_FALSE(table->removeRows(nOwnRow, 1));
    // The starting row is a sending one that could be removed by itself; the count of 2 is what
    // gets the call refused. The next call names row 7 of a table with three rows.
    EXPECT_FALSE(table->removeRows(table->lookupAddress(strB), 2));
    EXPECT_FALSE(table->removeRows(7, 1));
    EXPECT_TRUE(table->removeRows(table->lookupAddress(strB), 1));
    ProcessEvents();
    EXPECT_EQ(table->rowCount(), 2);
    EXPECT_EQ(table->lookupAddress(strB), -1);
    // An address that isn't in the table gives an empty label, the same answer as an entry without
    // one. Use lookupAddress to tell them apart.
    EXPECT_EQ(table->labelForAddress(strB), "");
}

TEST_F(GuiAddressTableTest, NotificationsThatDoNotFitAreLoggedAndIgnored)
{
    const QString strA = Foreign();
    // Calls updateEntry directly, past the wallet, to produce notices that contradict the cache.
    // The second CT_NEW must keep the label "first", and the two for unknown addresses must add no
    // row.
    table->updateEntry(strA, "first", false, CT_NEW);
    table->updateEntry(strA, "again", false, CT_NEW);
    table->updateEntry(Foreign(), "", false, CT_DELETED);
    table->updateEntry(Foreign(), "", false, CT_UPDATED);
    ASSERT_EQ(table->rowCount(), 1);
    EXPECT_EQ(Cell(0, AddressTableModel::Label), "first");
    const std::string strLog = ReadFile(pathData / "testnet" / "debug.log");
    EXPECT_NE(
        strLog.find("Warning: AddressTablePriv::updateEntry: Got CT_NOW, but entry is already in model\n"),
        std::string::npos);
    EXPECT_NE(
        strLog.find("Warning: AddressTablePriv::updateEntry: Got CT_DELETED, but entry is not in model\n"),
        std::string::npos);
    EXPECT_NE(
        strLog.find("Warning: AddressTablePriv::updateEntry: Got CT_UPDATED, but entry is not in model\n"),
        std::string::npos);

    // An update that makes a sending entry the wallet's own: kind and editability follow.
    table->updateEntry(strA, "mine now", true, CT_UPDATED);
    // The third argument says whether the address is the wallet's own. Changing it turns the kind
    // from "S" to "R" and makes the address read-only, as for a row added as receiving.
    EXPECT_EQ(Cell(0, 0, AddressTableModel::KindRole), "R");
    EXPECT_FALSE(table->flags(table->index(0, AddressTableModel::Address)) & Qt::ItemIsEditable);
}

TEST_F(GuiAddressTableTest, LabelsAreReadFromTheCacheWhileACoreThreadHoldsTheWallet)
{
    const QString strA = Foreign();
    ASSERT_FALSE(table->addRow("S", "cached", strA).isEmpty());
    ProcessEvents();
    // Taken only after ProcessEvents has put the row into the cache. From here to the end of the
    // test another thread has the wallet, so a lookup that needed its lock would be stuck.
    CLockHolder holder(pwallet.get());
    EXPECT_EQ(table->labelForAddress(strA), "cached");
    // An unknown address must also be answered from the cache, with no fallback to the wallet.
    EXPECT_EQ(table->labelForAddress(Foreign()), "");
}
