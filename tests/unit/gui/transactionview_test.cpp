// The transaction history page over the fixture wallet: the date windows of each filter item,
// the range bar, the type, search and minimum-amount filters as the widgets set them, the CSV
// export's exact bytes in the order shown, the details dialog and the label editing modes.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QDateTimeEdit>
#include <QFile>
#include <QFrame>
#include <QLineEdit>
#include <QTableView>
#include <QTemporaryDir>
#include <algorithm>
#include <functional>

#include "gui/corvaneunits.h"
#include "gui/transactiondescdialog.h"
#include "gui/transactionfilterproxy.h"
#include "gui/transactionrecord.h"
#include "gui/transactionview.h"
#include "gui_test_util.h"
#include "gui_wallet_env.h"

namespace {

const qint64 COIN = 100000000;

// Returns the whole file as bytes. A file that cannot be opened yields a marker text and not an
// empty array, so a comparison against expected contents fails visibly and cannot pass by matching
// an empty string.
QByteArray ReadAll(const QString& strPath)
{
    QFile file(strPath);
    if (!file.open(QIODevice::ReadOnly)) return QByteArray("<unreadable>");
    return file.readAll();
}

// The first valid moment of the day in local time. startOfDay is used because in zones whose clock
// change skips midnight, 00:00 does not exist on that date.
QDateTime Midnight(int y, int m, int d)
{
    return QDate(y, m, d).startOfDay();
}

}  // namespace

// dateWindow takes today as an argument, so these cases do not depend on the clock. Only LastMonth
// has a closed end, the midnight that starts the current month; the other windows run on to
// LatestDate.
TEST(TransactionViewTest, DateFiltersCoverTheirWindows)
{
    const QDateTime latest = TransactionFilterProxy::LatestDate;
    const struct
    {
        TransactionView::DateFilter filter;
        // The dates sit on edges: LastMonth seen from January must step back into December of the
        // year before, and a week starts on Monday, so Sunday 27 December goes back six days to
        // the 21st while Monday the 21st starts its own week.
        QDate today;
        QDateTime from;
        QDateTime to;
    } vCases[] = {
        {TransactionView::All, QDate(2026, 3, 15), TransactionFilterProxy::EarliestDate, latest},
        {TransactionView::Today, QDate(2026, 3, 15), Midnight(2026, 3, 15), latest},
        {TransactionView::LastMonth, QDate(2026, 3, 15), Midnight(2026, 2, 1), Midnight(2026, 3, 1)},
        {TransactionView::LastMonth, QDate(2026, 1, 10), Midnight(2025, 12, 1), Midnight(2026, 1, 1)},
        {TransactionView::ThisWeek, QDate(2026, 12, 27), Midnight(2026, 12, 21), latest},  // a Sunday
        {TransactionView::ThisWeek, QDate(2026, 12, 21), Midnight(2026, 12, 21), latest},  // a Monday
        {TransactionView::ThisMonth, QDate(2026, 12, 27), Midnight(2026, 12, 1), latest},
        {TransactionView::ThisYear, QDate(2026, 12, 27), Midnight(2026, 1, 1), latest},
    };
    for (const auto& c : vCases) {
        // Both start out invalid, so a filter that left one of the outputs unset would fail the
        // comparison.
        QDateTime from, to;
        TransactionView::dateWindow(c.filter, c.today, &from, &to);
        EXPECT_EQ(from, c.from) << c.filter << " " << c.today.toString().toStdString();
        EXPECT_EQ(to, c.to) << c.filter << " " << c.today.toString().toStdString();
    }
}

class GuiTransactionViewTest : public GuiWalletTest
{
protected:
    // Holds the model pointer handed over in SetUp, so it has to be gone before the base fixture
    // is torn down.
    std::unique_ptr<TransactionView> view;

    void SetUp() override
    {
        GuiWalletTest::SetUp();
        UseWalletWithKeys({"miner"});
        TakeMainUpTo(64);
        view.reset(new TransactionView);
        view->setModel(MakeModel());
    }
    void TearDown() override
    {
        view.reset();
        GuiWalletTest::TearDown();
    }
    // Rows left after all filters together, as the table shows them.
    int Shown() { return view->filterProxy()->rowCount(); }
    // Counts over the unfiltered source model, so the expected numbers do not come from the proxy
    // under test. The predicate's bool adds 0 or 1.
    int CountSource(const std::function<bool(const QModelIndex&)>& pred)
    {
        TransactionTableModel* source = model->getTransactionTableModel();
        int n = 0;
        for (int i = 0; i < source->rowCount(); i++)
            n += pred(source->index(i, 0));
        return n;
    }
    // Picks an item as a user would. setCurrentIndex alone does not emit activated, which Qt keeps
    // for user choices, so it is emitted by hand. A missing text gives index -1; the ASSERT then
    // leaves only this helper, and the calling test goes on.
    void Choose(QComboBox* box, const QString& text)
    {
        const int idx = box->findText(text);
        ASSERT_GE(idx, 0) << text.toStdString();
        box->setCurrentIndex(idx);
        Q_EMIT box->activated(idx);
    }
};

TEST_F(GuiTransactionViewTest, TheFilterWidgetsSetTheProxy)
{
    const int nAll = Shown();
    ASSERT_GT(nAll, 10);

    Choose(view->typeFilterBox(), "Mined");
    const int nMined = CountSource([](const QModelIndex& i) {
        return i.data(TransactionTableModel::TypeRole).toInt() == TransactionRecord::Mined;
    });
    EXPECT_EQ(Shown(), nMined);
    Choose(view->typeFilterBox(), "Sent to");
    // One item in the box stands for two record types, with and without a known address form, so
    // both are counted.
    EXPECT_EQ(Shown(), CountSource([](const QModelIndex& i) {
                  const int t = i.data(TransactionTableModel::TypeRole).toInt();
                  return t == TransactionRecord::SentToAddress || t == TransactionRecord::SentToOther;
              }));
    Choose(view->typeFilterBox(), "All");
    EXPECT_EQ(Shown(), nAll);

    // 1.5 in whole coins hides every row whose absolute amount is below 150000000.
    view->minAmountField()->setText("1.5");
    // Sent rows carry negative amounts, hence qAbs: a row of -200000000 stays, one of -149999999
    // goes, and exactly 150000000 still counts as shown.
    EXPECT_EQ(Shown(), CountSource([](const QModelIndex& i) {
                  return qAbs(i.data(TransactionTableModel::AmountRole).toLongLong()) >= 150000000;
              }));
    view->minAmountField()->setText("");
    EXPECT_EQ(Shown(), nAll);

    // The start of an address is enough to match. The two bounds show that the search neither
    // hides everything nor lets everything through.
    view->searchField()->setText(QString::fromStdString(AddressOf("alice")).left(8));
    EXPECT_GT(Shown(), 0);
    EXPECT_LT(Shown(), nAll);
    view->searchField()->setText("");

    // Every fixture row was received at the mocked time, 2023-11-15 01:00 UTC.
    const QDate day = QDateTime::fromSecsSinceEpoch(1700010000).date();
    Choose(view->dateFilterBox(), "Range...");
    EXPECT_FALSE(view->dateRangeBar()->isHidden());
    EXPECT_EQ(Shown(), 0);  // a week ago to today
    // With both ends on the same day the range must still cover that whole day: the rows lie some
    // time after its midnight, so an end taken as the start of the day would lose them.
    view->rangeFromField()->setDate(day);
    view->rangeToField()->setDate(day);
    EXPECT_EQ(Shown(), nAll);
    view->rangeFromField()->setDate(day.addDays(1));
    view->rangeToField()->setDate(day.addDays(1));
    EXPECT_EQ(Shown(), 0);
    Choose(view->dateFilterBox(), "All");
    EXPECT_TRUE(view->dateRangeBar()->isHidden());
    EXPECT_EQ(Shown(), nAll);
}

TEST_F(GuiTransactionViewTest, ExportWritesTheRowsShownInTheirOrder)
{
    const std::string strAlice = AddressOf("alice");
    {
        LOCK(pwallet->cs_wallet);
        pwallet->SetAddressBookEntry(CAddressCodec(strAlice).ToDestination(), "Alice");
    }
    // The label was written to the wallet, not to the table. The pending events are run, with the
    // wallet lock released again, so that the rows carry "Alice" before the search and the export.
    ProcessEvents();
    Choose(view->typeFilterBox(), "Sent to");
    // Lower case on purpose: it has to find the label "Alice".
    view->searchField()->setText("alice");

    // The expected rows from the wallet itself: payments to Alice, highest block first.
    struct CExpected
    {
        int nDepth;
        std::string strLine;
    };
    std::vector<CExpected> vRows;
    {
        // cs_main is taken before the wallet's lock, and both are held while the depths and
        // amounts are read.
        LOCK2(cs_main, pwallet->cs_wallet);
        for (const auto& item : pwallet->mapWallet) {
            const CWalletTx& wtx = item.second;
            if (wtx.IsCoinbaseTx()) continue;
            // A payment: every input the wallet's own; the fee goes with the first output that
            // is not, as the transaction records split it.
            bool fAllMine = true;
            for (const CTxIn& txin : wtx.vin)
                fAllMine &= pwallet->IsMine(txin);
            if (!fAllMine) continue;
            // What the inputs brought in less what the outputs pay out.
            qint64 nFee = wtx.GetDebit() - wtx.GetValueOut();
            for (size_t n = 0; n < wtx.vout.size(); n++) {
                if (pwallet->IsMine(wtx.vout[n])) continue;
                const qint64 nAmount = -wtx.vout[n].nValue - nFee;
                // Cleared before the address is compared, so the fee is used up even when the
                // first foreign output pays somebody else. With outputs of 2 and 3 and a fee of
                // 0.01, the rows are -2.01 and -3, whichever of them is Alice's.
                nFee = 0;
                CAnyDestination dest;
                if (!FindScriptDestination(wtx.vout[n].scriptPubKey, dest) ||
                    CAddressCodec(dest).ToString() != strAlice)
                    continue;
                const QString strDate =
                    QDateTime::fromSecsSinceEpoch(wtx.GetReceivedTime()).toString(Qt::ISODate);
                // The ID is the transaction hash, a dash and the output index padded to three
                // digits, so output 1 ends in "-001".
                vRows.push_back({wtx.GetConfirmationDepth(),
                                 "\"true\",\"" + strDate.toStdString() + "\",\"Sent to\",\"Alice\",\"" +
                                     strAlice + "\",\"" + CorvaneUnits::format(0, nAmount).toStdString() +
                                     "\",\"" + item.first.ToString() + "-" +
                                     QString("%1").arg(n, 3, 10, QChar('0')).toStdString() + "\"\n"});
            }
        }
    }
    ASSERT_EQ(static_cast<int>(vRows.size()), Shown());
    // With fewer than two rows the order would not be tested at all.
    ASSERT_GE(vRows.size(), 2u);
    // The smallest depth is the highest block. The sort is stable, so payments at equal depth keep
    // the order in which the wallet's map and the outputs were walked.
    std::stable_sort(vRows.begin(), vRows.end(),
                     [](const CExpected& a, const CExpected& b) { return a.nDepth < b.nDepth; });
    std::string strExpected = "\"Confirmed\",\"Date\",\"Type\",\"Label\",\"Address\",\"Amount\",\"ID\"\n";
    for (const CExpected& row : vRows)
        strExpected += row.strLine;

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ASSERT_TRUE(view->exportToFile(dir.filePath("tx.csv")));
    EXPECT_EQ(ReadAll(dir.filePath("tx.csv")).toStdString(), strExpected);
    // A missing directory is not created; the export reports failure.
    EXPECT_FALSE(view->exportToFile(dir.filePath("no/such/dir.csv")));
}

TEST_F(GuiTransactionViewTest, DetailsAndLabelEditingFollowTheSelectedRow)
{
    CModalAnswers modals;
    Choose(view->typeFilterBox(), "Sent to");
    view->table()->selectRow(0);
    const QString strAddress = view->table()
                                   ->selectionModel()
                                   ->selectedRows()[0]
                                   .data(TransactionTableModel::AddressRole)
                                   .toString();
    // An empty address would take the path where no dialog opens, and the checks below would mean
    // nothing.
    ASSERT_FALSE(strAddress.isEmpty());

    // Not in the book: a new sending entry with the address filled in.
    QString strTitle, strPreset;
    // The answer is queued before the slot is invoked, because a modal dialog holds that call
    // until it is closed.
    modals.Then([&](QWidget* w) {
        strTitle = w->windowTitle();
        strPreset = w->findChild<QLineEdit*>("addressEdit")->text();
        w->findChild<QLineEdit*>("labelEdit")->setText("payee");
        static_cast<QDialog*>(w)->accept();
    });
    QMetaObject::invokeMethod(view.get(), "editLabel");
    EXPECT_EQ(strTitle, "New sending address");
    EXPECT_EQ(strPreset, strAddress);
    // Lets the address table catch up with the new entry before its label is read.
    ProcessEvents();
    EXPECT_EQ(model->getAddressTableModel()->labelForAddress(strAddress), "payee");

    // Now in the book: the edit mode of a sending entry.
    view->table()->selectRow(0);
    modals.Then([&](QWidget* w) {
        strTitle = w->windowTitle();
        static_cast<QDialog*>(w)->reject();
    });
    QMetaObject::invokeMethod(view.get(), "editLabel");
    EXPECT_EQ(strTitle, "Edit sending address");

    // A mined row has no address: nothing opens.
    Choose(view->typeFilterBox(), "Mined");
    view->table()->selectRow(0);
    // No answer is queued here; an unchanged count of seen dialogs proves that none opened.
    const size_t nSeen = modals.seen.size();
    QMetaObject::invokeMethod(view.get(), "editLabel");
    EXPECT_EQ(modals.seen.size(), nSeen);

    // The details of the selected row.
    modals.Then([&](QWidget* w) {
        strTitle = w->windowTitle();
        static_cast<QDialog*>(w)->reject();
    });
    QMetaObject::invokeMethod(view.get(), "showDetails");
    EXPECT_EQ(strTitle, "Transaction details");
    const QModelIndex first = view->table()->selectionModel()->selectedRows()[0];
    TransactionDescDialog dlg(first);
    // The role's text is the hash followed by the output suffix, so only the first 64 characters,
    // the hash itself, are looked for.
    EXPECT_TRUE(dlg.detailHtml().contains(first.data(TransactionTableModel::TxIDRole).toString().left(64)));
}

TEST_F(GuiTransactionViewTest, DatesAndTypesFitOnOneLine)
{
    QTableView* table = view->table();
    EXPECT_FALSE(table->wordWrap());
    const QFontMetrics metrics(table->font());
    // Without rows the loop below would pass unchecked.
    ASSERT_GT(Shown(), 0);
    for (int nColumn : {TransactionTableModel::Date, TransactionTableModel::Type}) {
        const int nWidth = table->columnWidth(nColumn);
        EXPECT_GE(nWidth, 120) << nColumn;
        for (int i = 0; i < Shown(); i++) {
            const QString text = view->filterProxy()->index(i, nColumn).data().toString();
            // Measured in the table's own font, and strictly less, so a text that fills the column
            // to the last pixel fails too.
            EXPECT_LT(metrics.horizontalAdvance(text), nWidth) << text.toStdString();
        }
    }
}
