// The address book page and the edit address dialog over the fixture wallet's book: the buttons
// of each tab and mode, picking, case-blind sorting, a new entry selected once it arrives, the
// CSV export's exact bytes per tab and its failure box, and every outcome of the edit dialog.
#include <gtest/gtest.h>

#include <QDialogButtonBox>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QTemporaryDir>

#include "gui/addressbookpage.h"
#include "gui/editaddressdialog.h"
#include "gui_test_util.h"
#include "gui_wallet_env.h"

namespace {

// Opens without text translation, so that line ends are compared as the exact bytes on disk. A
// file that won't open yields a marker that matches no expected CSV, and the comparison then fails
// with a readable value.
QByteArray ReadAll(const QString& strPath)
{
    QFile file(strPath);
    if (!file.open(QIODevice::ReadOnly)) return QByteArray("<unreadable>");
    return file.readAll();
}

}  // namespace

// Gives each test a wallet model's address table, the scripted answers for modal dialogs and three
// known addresses. Pages and dialogs are found by object name, so renaming a widget in a form
// breaks these tests.
class GuiAddressBookTest : public GuiWalletTest
{
protected:
    AddressTableModel* table = nullptr;
    CModalAnswers modals;
    QString strAlice, strBob, strMiner;

    void SetUp() override
    {
        GuiWalletTest::SetUp();
        table = MakeModel()->getAddressTableModel();
        strAlice = QString::fromStdString(AddressOf("alice"));
        strBob = QString::fromStdString(AddressOf("bob"));
        strMiner = QString::fromStdString(AddressOf("miner"));
    }
    // Builds an address from a foreign script, which the table files as a sending entry. Callers
    // depend on each call giving a different address, as where strF1 and strF2 are booked side by
    // side.
    static QString Foreign()
    {
        CAnyDestination dest;
        FindScriptDestination(ForeignScript(), dest);
        return QString::fromStdString(CAddressCodec(dest).ToString());
    }
    /** Puts an entry into the book directly, as the wallet would. */
    void Book(const QString& address, const std::string& strLabel)
    {
        {
            // The inner scope drops the wallet lock before the events run. ProcessEvents then
            // delivers the wallet's notice, so the row is in the table by the time Book returns.
            LOCK(pwallet->cs_wallet);
            pwallet->SetAddressBookEntry(CAddressCodec(address.toStdString()).ToDestination(), strLabel);
        }
        ProcessEvents();
    }
    static QPushButton* Button(QWidget* page, const char* name)
    {
        return page->findChild<QPushButton*>(name);
    }
    static QTableView* Table(QWidget* page) { return page->findChild<QTableView*>("tableView"); }
    // Reads through the view's own model, so the rows come filtered and ordered as the page shows
    // them. The edit role gives the raw label, which is empty for an unlabelled entry, where the
    // display role would give a placeholder.
    static QStringList Column(QWidget* page, int column)
    {
        QStringList list;
        QAbstractItemModel* m = Table(page)->model();
        for (int i = 0; i < m->rowCount(); i++)
            list << m->index(i, column).data(Qt::EditRole).toString();
        return list;
    }
};

TEST_F(GuiAddressBookTest, EachTabShowsItsKindWithItsButtons)
{
    const QString strF1 = Foreign(), strF2 = Foreign();
    Book(strF1, "zeta");
    Book(strF2, "Alpha");
    Book(strAlice, "beta");  // own key: receiving
    // The empty label sorts ahead of "beta", which puts strBob in row 0 of the receiving page and
    // strAlice in row 1.
    Book(strBob, "");

    // Both pages sit on the same table and each shows just its own kind, so the four entries split
    // two and two.
    AddressBookPage sending(AddressBookPage::EditMode, AddressBookPage::SendingAddressesTab);
    sending.setModel(table);
    AddressBookPage receiving(AddressBookPage::EditMode, AddressBookPage::ReceivingAddressesTab);
    receiving.setModel(table);
    // A child widget reports itself visible only when its window is shown. Without these calls the
    // checks for hidden buttons would pass for the wrong reason and those for visible ones would
    // fail.
    sending.show();
    receiving.show();

    // Sorted by label without regard to case.
    EXPECT_EQ(Column(&sending, AddressTableModel::Label), (QStringList{"Alpha", "zeta"}));
    EXPECT_EQ(Column(&receiving, AddressTableModel::Address), (QStringList{strBob, strAlice}));

    EXPECT_FALSE(sending.findChild<QLabel*>("labelExplanation")->isVisible());
    EXPECT_TRUE(receiving.findChild<QLabel*>("labelExplanation")->isVisible());
    for (AddressBookPage* page : {&sending, &receiving}) {
        EXPECT_FALSE(page->findChild<QDialogButtonBox*>("buttonBox")->isVisible());
        EXPECT_FALSE(Button(page, "showQRCode")->isVisible());
        EXPECT_FALSE(Button(page, "copyToClipboard")->isEnabled());
    }
    EXPECT_TRUE(Button(&sending, "deleteButton")->isVisible());
    EXPECT_FALSE(Button(&sending, "deleteButton")->isEnabled());
    EXPECT_FALSE(Button(&sending, "signMessage")->isVisible());
    EXPECT_FALSE(Button(&receiving, "deleteButton")->isVisible());
    // With nothing selected the receiving page shows the verify button, though disabled. Selecting
    // a row hides it and enables the sign button, which is checked after the selection below.
    EXPECT_TRUE(Button(&receiving, "verifyMessage")->isVisible());
    EXPECT_FALSE(Button(&receiving, "verifyMessage")->isEnabled());

    // Row 1 is "zeta" on the sending page and strAlice on the receiving one. The signed address
    // and the label left after the deletion both follow from this choice.
    Table(&sending)->selectRow(1);
    Table(&receiving)->selectRow(1);
    EXPECT_TRUE(Button(&sending, "deleteButton")->isEnabled());
    EXPECT_TRUE(Button(&sending, "verifyMessage")->isEnabled());
    EXPECT_TRUE(Button(&sending, "copyToClipboard")->isEnabled());
    EXPECT_FALSE(Button(&receiving, "verifyMessage")->isVisible());
    EXPECT_TRUE(Button(&receiving, "signMessage")->isEnabled());
    EXPECT_FALSE(Button(&receiving, "deleteButton")->isVisible());

    QString strSigned;
    // The lambda runs inside click(), so strSigned is set by the time the click returns and no
    // events need processing.
    QObject::connect(&receiving, &AddressBookPage::signMessage, [&](const QString& a) { strSigned = a; });
    Button(&receiving, "signMessage")->click();
    EXPECT_EQ(strSigned, strAlice);

    // Deleting takes the sending row away once the wallet's notice arrives.
    Button(&sending, "deleteButton")->click();
    ProcessEvents();
    EXPECT_EQ(Column(&sending, AddressTableModel::Label), (QStringList{"Alpha"}));

    // Escape (or Ok) on an edit-mode page leaves it shown.
    receiving.reject();
    EXPECT_TRUE(receiving.isVisible());
}

TEST_F(GuiAddressBookTest, PickModeHandsBackTheSelectedAddress)
{
    // This is the only entry of its kind, so row 0 of the receiving tab is strAlice.
    Book(strAlice, "own");
    {
        AddressBookPage picker(AddressBookPage::PickMode, AddressBookPage::ReceivingAddressesTab);
        picker.setModel(table);
        // The answer has to be queued before exec(), which blocks until the dialog closes.
        // Accepting with no row selected must end as Rejected with an empty address, so a caller
        // can't take an empty pick for a choice.
        modals.Then([](QWidget* w) { static_cast<QDialog*>(w)->accept(); });
        EXPECT_EQ(picker.exec(), QDialog::Rejected);
        EXPECT_TRUE(picker.pickedAddress().isEmpty());
    }
    AddressBookPage picker(AddressBookPage::PickMode, AddressBookPage::ReceivingAddressesTab);
    picker.setModel(table);
    // Here a row is selected before accepting, and the same call ends as Accepted with that row's
    // address.
    modals.Then([](QWidget* w) {
        Table(w)->selectRow(0);
        static_cast<QDialog*>(w)->accept();
    });
    EXPECT_EQ(picker.exec(), QDialog::Accepted);
    EXPECT_EQ(picker.pickedAddress(), strAlice);
}

TEST_F(GuiAddressBookTest, ANewSendingAddressIsSelectedWhenItArrives)
{
    // Labels "a" and "z" leave a place between them: the new "m" has to land in row 1, not merely
    // at the end.
    Book(Foreign(), "a");
    Book(Foreign(), "z");
    AddressBookPage page(AddressBookPage::EditMode, AddressBookPage::SendingAddressesTab);
    page.setModel(table);
    page.show();
    const QString strNew = Foreign();
    // Runs while the click below is still in progress, because the dialog is modal. It captures
    // strNew by reference, which is fine as strNew outlives the click.
    modals.Then([&](QWidget* w) {
        EXPECT_EQ(w->windowTitle(), "New sending address");
        w->findChild<QLineEdit*>("labelEdit")->setText("m");
        w->findChild<QLineEdit*>("addressEdit")->setText(strNew);
        static_cast<QDialog*>(w)->accept();
    });
    Button(&page, "newAddressButton")->click();
    // The dialog has closed, but the row only comes with the wallet's notice, so the page has to
    // remember the address. The order of the checks matters: pending before ProcessEvents, then
    // cleared once the row is there and selected.
    EXPECT_EQ(page.pendingAddressToSelect(), strNew);
    ProcessEvents();
    EXPECT_TRUE(page.pendingAddressToSelect().isEmpty());
    // Asks for the address column alone, which yields one index for each selected row, so a size
    // of 1 means exactly one row.
    const QModelIndexList selected = Table(&page)->selectionModel()->selectedRows(AddressTableModel::Address);
    ASSERT_EQ(selected.size(), 1);
    EXPECT_EQ(selected[0].data().toString(), strNew);
    EXPECT_EQ(selected[0].row(), 1);
}

TEST_F(GuiAddressBookTest, ExportWritesTheTabsRowsAsShown)
{
    const QString strF1 = Foreign(), strF2 = Foreign();
    // A label starting with '=' could be run as a formula by a spreadsheet, so the export puts an
    // apostrophe before it. Quotes within a label are doubled: Carol "C" is written as "Carol
    // ""C""" with its enclosing quotes.
    Book(strF1, "=SUM(A1)");
    Book(strF2, "Carol \"C\"");
    Book(strAlice, "");
    Book(strMiner, "mine");

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    AddressBookPage sending(AddressBookPage::EditMode, AddressBookPage::SendingAddressesTab);
    sending.setModel(table);
    ASSERT_TRUE(sending.exportToFile(dir.filePath("s.csv")));
    // The rows are in label order, '=' coming before 'C'. The comparison covers the header, the
    // quoting and the final newline, so any change of the format shows up here.
    EXPECT_EQ(ReadAll(dir.filePath("s.csv")).toStdString(),
              "\"Label\",\"Address\"\n"
              "\"'=SUM(A1)\",\"" +
                  strF1.toStdString() +
                  "\"\n"
                  "\"Carol \"\"C\"\"\",\"" +
                  strF2.toStdString() + "\"\n");

    AddressBookPage receiving(AddressBookPage::EditMode, AddressBookPage::ReceivingAddressesTab);
    receiving.setModel(table);
    ASSERT_TRUE(receiving.exportToFile(dir.filePath("r.csv")));
    // An entry without a label is exported as an empty quoted field, not as the placeholder text
    // of the display role.
    EXPECT_EQ(ReadAll(dir.filePath("r.csv")).toStdString(),
              "\"Label\",\"Address\"\n"
              "\"\",\"" +
                  strAlice.toStdString() +
                  "\"\n"
                  "\"mine\",\"" +
                  strMiner.toStdString() + "\"\n");

    // A file that cannot be written: the box names it.
    const QString strBad = dir.filePath("missing/dir/x.csv");
    // Answers the file dialog, the first of two modal windows. The ASSERT leaves only this lambda,
    // not the test. The cast to QDialog is needed because accept() is protected in QFileDialog but
    // public in its base.
    modals.Then([&](QWidget* w) {
        QFileDialog* fd = qobject_cast<QFileDialog*>(w);
        ASSERT_NE(fd, nullptr);
        fd->selectFile(strBad);
        static_cast<QDialog*>(fd)->accept();
    });
    // Answers the error box that follows. Answers are used in the order they were queued, so this
    // must come after the one for the file dialog.
    modals.ThenClick(QMessageBox::Abort);
    receiving.exportClicked();
    // Entry 0 is the file dialog and entry 1 the error box; no earlier step of this test opened a
    // modal window.
    ASSERT_EQ(modals.seen.size(), 2u);
    EXPECT_EQ(modals.seen[1].title, "Error exporting");
    // The name as the dialog gave it back.
    EXPECT_TRUE(modals.seen[1].text.startsWith("Could not write to file /"))
        << modals.seen[1].text.toStdString();
    EXPECT_TRUE(modals.seen[1].text.endsWith("/missing/dir/x.csv.")) << modals.seen[1].text.toStdString();
    EXPECT_EQ(modals.seen[1].icon, QMessageBox::Critical);
}

TEST_F(GuiAddressBookTest, EditDialogReportsEachStatusAndStaysOpen)
{
    const QString strF1 = Foreign();
    Book(strF1, "taken");
    QString strBroken = strBob;
    // Changes one character whatever it was: an 'a' becomes 'b' and anything else becomes 'a'. The
    // result always differs from strBob, so its checksum no longer fits.
    strBroken[5] = strBroken[5] == 'a' ? 'b' : 'a';

    const struct
    {
        QString address;
        QString text;
    } vCases[] = {
        {strF1, "The entered address \"" + strF1 + "\" is already in the address book."},
        {strBroken, "The entered address \"" + strBroken + "\" is not a valid Quillaret address."},
    };
    for (const auto& c : vCases) {
        EditAddressDialog dlg(EditAddressDialog::NewSendingAddress);
        dlg.setModel(table);
        dlg.findChild<QLineEdit*>("labelEdit")->setText("x");
        dlg.findChild<QLineEdit*>("addressEdit")->setText(c.address);
        modals.ThenClick(QMessageBox::Ok);
        // The list of seen boxes grows through the whole test, so each step compares with the
        // count taken just before it.
        const size_t nSeen = modals.seen.size();
        dlg.accept();
        ASSERT_EQ(modals.seen.size(), nSeen + 1);
        EXPECT_EQ(modals.seen.back().title, "New sending address");
        EXPECT_EQ(modals.seen.back().text, c.text);
        EXPECT_EQ(modals.seen.back().icon, QMessageBox::Warning);
        // A dialog's result is Rejected until it finishes otherwise, so this shows that accept()
        // stopped at the warning instead of closing the dialog.
        EXPECT_EQ(dlg.result(), QDialog::Rejected);  // still open
        EXPECT_EQ(dlg.findChild<QLineEdit*>("addressEdit")->text(), c.address);
    }

    // A new own address: the field is disabled and the new key's address comes back.
    {
        EditAddressDialog dlg(EditAddressDialog::NewReceivingAddress);
        dlg.setModel(table);
        EXPECT_FALSE(dlg.findChild<QLineEdit*>("addressEdit")->isEnabled());
        dlg.findChild<QLineEdit*>("labelEdit")->setText("fresh");
        dlg.accept();
        EXPECT_EQ(dlg.result(), QDialog::Accepted);
        ASSERT_FALSE(dlg.address().isEmpty());
        // The new entry reaches the table through the wallet's notice, so its label can be looked
        // up only after the events have run.
        ProcessEvents();
        EXPECT_EQ(table->labelForAddress(dlg.address()), "fresh");
    }

    // Editing a receiving row changes its label only; Cancel writes nothing.
    ProcessEvents();
    // This is a row of the table itself, which is what loadEntry takes. It isn't a row of a page,
    // whose order and filter differ.
    const int nRow = table->lookupAddress(strF1);
    ASSERT_GE(nRow, 0);
    {
        EditAddressDialog dlg(EditAddressDialog::EditSendingAddress);
        dlg.setModel(table);
        dlg.loadEntry(nRow);
        EXPECT_EQ(dlg.findChild<QLineEdit*>("labelEdit")->text(), "taken");
        dlg.findChild<QLineEdit*>("labelEdit")->setText("changed");
        // The same dialog is used again after the cancel, and the later accept() still writes to
        // the loaded row. Cancelling therefore must neither save the text nor drop the link to the
        // row.
        dlg.reject();
        EXPECT_EQ(table->labelForAddress(strF1), "taken");
        dlg.findChild<QLineEdit*>("labelEdit")->setText("renamed");
        dlg.accept();
        EXPECT_EQ(dlg.result(), QDialog::Accepted);
        EXPECT_EQ(dlg.address(), strF1);
        // No events are processed first: an edited label is in the cached row as soon as accept()
        // returns.
        EXPECT_EQ(table->labelForAddress(strF1), "renamed");
    }

    // A refused edit writes nothing, neither the label nor the address: an address of another
    // entry (which would merge the two and lose a label) and an address with a bad checksum.
    Book(strBob, "Bob");
    for (const auto& c : vCases) {
        // The first case holds strF1, the very entry being edited, which would be no duplicate of
        // another. It is swapped for strBob, while the broken address is used as it stands.
        const QString strTaken = c.address == strF1 ? strBob : c.address;
        EditAddressDialog dlg(EditAddressDialog::EditSendingAddress);
        dlg.setModel(table);
        dlg.loadEntry(table->lookupAddress(strF1));
        dlg.findChild<QLineEdit*>("labelEdit")->setText("Alice");
        dlg.findChild<QLineEdit*>("addressEdit")->setText(strTaken);
        modals.ThenClick(QMessageBox::Ok);
        const size_t nSeen = modals.seen.size();
        dlg.accept();
        ASSERT_EQ(modals.seen.size(), nSeen + 1);
        EXPECT_EQ(modals.seen.back().title, "Edit sending address");
        // The expected message needs the same swap. It is made on a copy, since replace() changes
        // the string it is called on and c is const.
        EXPECT_EQ(modals.seen.back().text, QString(c.text).replace(c.address, strTaken));
        EXPECT_EQ(dlg.result(), QDialog::Rejected);
        dlg.reject();
        // Lets any notice of a stray write arrive before the two labels are checked, so a late
        // change can't slip past.
        ProcessEvents();
        EXPECT_EQ(table->labelForAddress(strF1), "renamed");
        EXPECT_EQ(table->labelForAddress(strBob), "Bob");
    }

    // A locked wallet whose unlock is cancelled cannot make a new key.
    ASSERT_TRUE(model->setWalletEncrypted(true, WalletModel::passphraseFromText("pw")));
    // Encrypting has left the wallet locked, and this test connects nothing to requireUnlock, so
    // the request for the passphrase goes unanswered and counts as cancelled.
    EditAddressDialog dlg(EditAddressDialog::NewReceivingAddress);
    dlg.setModel(table);
    modals.ThenClick(QMessageBox::Ok);
    const size_t nSeen = modals.seen.size();
    dlg.accept();
    ASSERT_EQ(modals.seen.size(), nSeen + 1);
    EXPECT_EQ(modals.seen.back().title, "New receiving address");
    EXPECT_EQ(modals.seen.back().text, "Could not unlock wallet.");
    EXPECT_EQ(modals.seen.back().icon, QMessageBox::Critical);
}

// "New receiving address" on a file that refuses its writes: a box, whether the library throws
// (it throws no std::runtime_error) or answers false, and no exception into the event loop.
TEST_F(GuiAddressBookTest, ANewReceivingAddressTheFileRefusesIsReported)
{
    // The filter is called with the type of each record written: returning false refuses the
    // write, and throwing stands for a library error. The first case fails on any write and is
    // reported as a failed key generation. The other two stop only the "name" record, so the key
    // is obtained and the message is about writing the address.
    const struct
    {
        const char* pszName;
        WalletWriteFilterFunction filter;
        const char* pszText;
    } vCases[] = {
        {"every write throws", [](const std::string&) -> bool { throw CRefusedWrite(); },
         "New key generation failed."},
        {"the label is refused", [](const std::string& strType) { return strType != "name"; },
         "The address could not be written to the wallet file."},
        {"the label throws",
         [](const std::string& strType) -> bool {
             if (strType == "name") throw CRefusedWrite();
             return true;
         },
         "The address could not be written to the wallet file."},
    };
    for (const auto& c : vCases) {
        EditAddressDialog dlg(EditAddressDialog::NewReceivingAddress);
        dlg.setModel(table);
        dlg.findChild<QLineEdit*>("labelEdit")->setText("refused");
        modals.ThenClick(QMessageBox::Ok);
        const size_t nSeen = modals.seen.size();
        // The filter is global, so it is set for the accept() alone. It is cleared before the
        // ASSERT below, which on failure would leave the test with writes still refused.
        pWalletWriteFilter = c.filter;
        EXPECT_NO_THROW(dlg.accept()) << c.pszName;
        pWalletWriteFilter = nullptr;
        ASSERT_EQ(modals.seen.size(), nSeen + 1) << c.pszName;
        EXPECT_EQ(modals.seen.back().title, "New receiving address") << c.pszName;
        EXPECT_EQ(modals.seen.back().text, c.pszText) << c.pszName;
        EXPECT_EQ(modals.seen.back().icon, QMessageBox::Critical) << c.pszName;
        // In all three cases the dialog stays unfinished, so the user can try again or cancel.
        EXPECT_EQ(dlg.result(), QDialog::Rejected) << c.pszName;
    }
}
