// The overview page on a real wallet model: the balances in the display unit, the immature row
// shown exactly for a non-zero amount, the grouped transaction count, a model without options
// wiring nothing, the recent list's three rows and its clicks, and the about box's version.
#include <gtest/gtest.h>

#include <QLabel>
#include <QListView>
#include <QSignalSpy>
#include <QTest>

#include "gui/aboutdialog.h"
#include "gui/clientmodel.h"
#include "gui/optionsmodel.h"
#include "gui/overviewpage.h"
#include "gui/transactiontablemodel.h"
#include "gui_dialog_util.h"
#include "gui_test_util.h"
#include "gui_wallet_env.h"

namespace {

// Fixture that pairs the wallet environment with an options model. The wallet model gets raw
// pointers to both the wallet and the options model, so lifetimes nest: base environment, settings
// store, options model, then the wallet model that a test creates last.
class GuiOverviewTest : public GuiWalletTest
{
protected:
    std::unique_ptr<ScopedSettingsStore> store;
    std::unique_ptr<OptionsModel> optionsModel;

    void SetUp() override
    {
        GuiWalletTest::SetUp();
        store.reset(new ScopedSettingsStore);
        optionsModel.reset(new OptionsModel);
    }
    void TearDown() override
    {
        // The wallet model goes first because it still points at the options model and the wallet.
        // The base class is torn down last, in the reverse order of SetUp.
        model.reset();
        optionsModel.reset();
        store.reset();
        GuiWalletTest::TearDown();
    }
    // findChild gives null for a name that no label carries, and the callers dereference the
    // result at once, so the names must match the form's object names exactly.
    static QLabel* L(OverviewPage& page, const char* name) { return page.findChild<QLabel*>(name); }
};

}  // namespace

TEST_F(GuiOverviewTest, BalancesCountAndUnit)
{
    TakeMainUpTo(64);
    model.reset(new WalletModel(pwallet.get(), optionsModel.get()));
    OverviewPage page;
    // isVisible() is false for children of a window that is not shown, so without this call the
    // visibility checks below would say nothing about the page's own choice.
    page.show();
    page.setModel(model.get());
    EXPECT_EQ(L(page, "labelBalance")->text(), QString("89999.78 QRL"));
    EXPECT_EQ(L(page, "labelImmature")->text(), QString("225000.21 QRL"));

    const struct
    {
        qint64 immature;
        // The -1 case tells "not zero" apart from "greater than zero". The last amount is the
        // wallet's own 225000.21 at 100000000 units a coin.
        bool shown;
    } cases[] = {{0, false}, {1, true}, {-1, true}, {22500021000000LL, true}};
    for (const auto& c : cases) {
        page.setBalance(100000000, 50000000, c.immature);
        EXPECT_EQ(L(page, "labelImmature")->isVisible(), c.shown) << c.immature;
        EXPECT_EQ(L(page, "labelImmatureText")->isVisible(), c.shown) << c.immature;
    }
    EXPECT_EQ(L(page, "labelUnconfirmed")->text(), QString("0.50 QRL"));

    // The labels follow the display unit.
    optionsModel->setData(optionsModel->index(OptionsModel::DisplayUnit), 1);
    // The amount shown is the last one given to setBalance, 100000000 units or 1 QRL, hence 1000
    // mQRL. Changing the option alone must redraw it, without a new setBalance call.
    EXPECT_EQ(L(page, "labelBalance")->text(), QString("1000.00 mQRL"));

    page.setNumTransactions(12345);
    // The group separator depends on the machine's locale, so the expected text comes from the
    // same locale and not from a literal.
    EXPECT_EQ(L(page, "labelNumTransactions")->text(), QLocale::system().toString(12345));

    page.setOutOfSyncVisible(false);
    EXPECT_FALSE(L(page, "labelWalletStatus")->isVisible());
    EXPECT_FALSE(L(page, "labelTransactionsStatus")->isVisible());
}

TEST_F(GuiOverviewTest, AModelWithoutOptionsWiresNothing)
{
    TakeMainUpTo(64);
    MakeModel();  // no options model
    OverviewPage page;
    page.setModel(model.get());
    // The same 64 blocks give 89999.78 QRL in the test above, so the zero here shows that the
    // balance was not taken over from the wallet.
    EXPECT_EQ(L(page, "labelBalance")->text(), QString("0 QRL"));
    EXPECT_EQ(L(page, "labelNumTransactions")->text(), QString("0"));
    EXPECT_EQ(page.findChild<QListView*>("listTransactions")->model(), nullptr);
    EXPECT_EQ(L(page, "labelWalletStatus")->text(), QString("(Out of sync)"));
}

TEST_F(GuiOverviewTest, RecentListShowsThreeRowsAndClicksGiveTableIndexes)
{
    TakeMainUpTo(64);
    model.reset(new WalletModel(pwallet.get(), optionsModel.get()));
    OverviewPage page;
    page.resize(800, 400);
    page.show();
    page.setModel(model.get());
    QListView* list = page.findChild<QListView*>("listTransactions");
    ASSERT_NE(list->model(), nullptr);
    EXPECT_EQ(list->model()->rowCount(), 3);
    EXPECT_EQ(list->modelColumn(), int(TransactionTableModel::Address));
    EXPECT_EQ(list->minimumHeight(), 198);

    // The first row is the one with the highest status sort key.
    TransactionTableModel* table = model->getTransactionTableModel();
    // Keys compare as strings. Starting from the empty string, the loop ends with the greatest
    // key, and comparing keys instead of rows keeps the check valid when several rows tie.
    QString best;
    for (int i = 0; i < table->rowCount(); i++) {
        QString key = table->index(i, TransactionTableModel::Status).data(Qt::EditRole).toString();
        if (key > best) best = key;
    }
    EXPECT_EQ(list->model()->index(0, TransactionTableModel::Status).data(Qt::EditRole).toString(), best);

    QSignalSpy spy(&page, &OverviewPage::transactionClicked);
    const QModelIndex second = list->model()->index(1, TransactionTableModel::Address);
    // The click goes to the viewport because item views take their mouse events there, and
    // visualRect() is in viewport coordinates.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, list->visualRect(second).center());
    ASSERT_EQ(spy.count(), 1);
    const QModelIndex clicked = spy[0][0].value<QModelIndex>();
    // The signal must carry an index of the underlying table, not of the list's own model. Row
    // numbers can differ between the two, so the transaction id is what identifies the row.
    EXPECT_EQ(clicked.model(), table);
    EXPECT_EQ(clicked.data(TransactionTableModel::TxIDRole), second.data(TransactionTableModel::TxIDRole));
}

TEST(AboutDialogTest, ShowsTheFullVersion)
{
    ScopedSettingsStore store;
    AboutDialog placeholder;
    placeholder.setModel(nullptr);
    EXPECT_EQ(placeholder.findChild<QLabel*>("versionLabel")->text(), QString("0.3.666-beta"));

    ClientModel clientModel(nullptr);
    AboutDialog dlg;
    dlg.setModel(&clientModel);
    QLabel* version = dlg.findChild<QLabel*>("versionLabel");
    EXPECT_EQ(version->text(), clientModel.formatFullVersion());
    // Guards the comparison above: if the model's version were equal to the placeholder, that
    // check would pass even when setModel changed nothing.
    EXPECT_NE(version->text(), QString("0.3.666-beta"));
    // Each flag is tested by itself, since masking with both at once would pass when only one is
    // set.
    EXPECT_TRUE(version->textInteractionFlags() & Qt::TextSelectableByKeyboard);
    EXPECT_TRUE(version->textInteractionFlags() & Qt::TextSelectableByMouse);
    EXPECT_EQ(dlg.windowTitle(), QString("About Quillaret"));
}
