// The main window over real client and wallet models on the fixture chain: the pages and the
// export action, the sign action leaving the checked tab alone, the state icons and their tool
// tips, the encryption actions (a cancelled dialog included), payment URIs and dropped URLs,
// and the overview page with the fixture balances.
#include <gtest/gtest.h>

#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QMetaMethod>
#include <QMimeData>
#include <QProgressBar>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTest>
#include <QTimer>

#include "gui/clientmodel.h"
#include "gui/corvanegui.h"
#include "gui/notificator.h"
#include "gui/optionsmodel.h"
#include "gui_dialog_util.h"
#include "gui_test_util.h"
#include "gui_wallet_env.h"
#include "util/timedata.h"

namespace {

class GuiWindowTest : public GuiWalletTest
{
protected:
    std::unique_ptr<ScopedSettingsStore> store;
    std::unique_ptr<OptionsModel> optionsModel;
    std::unique_ptr<ClientModel> clientModel;
    std::unique_ptr<CorvaneGUI> window;

    void SetUp() override
    {
        GuiWalletTest::SetUp();
        store.reset(new ScopedSettingsStore);
        optionsModel.reset(new OptionsModel);
    }
    void TearDown() override
    {
        if (window) {
            window->setClientModel(nullptr);
            window->setWalletModel(nullptr);
            window->stopConsoleExecutor();
        }
        window.reset();
        model.reset();
        clientModel.reset();
        optionsModel.reset();
        store.reset();
        GuiWalletTest::TearDown();
    }
    /** The window with both models, as main gives them. */
    void MakeWindow()
    {
        clientModel.reset(new ClientModel(optionsModel.get()));
        model.reset(new WalletModel(pwallet.get(), optionsModel.get()));
        window.reset(new CorvaneGUI);
        window->setClientModel(clientModel.get());
        window->setWalletModel(model.get());
    }
    QAction* Action(const char* name) { return window->findChild<QAction*>(name); }
    template <typename T = QLabel>
    T* W(const char* name)
    {
        T* w = window->findChild<T*>(name);
        EXPECT_NE(w, nullptr) << name;
        return w;
    }
    /** A label of the overview page (the send page has labels of the same names). */
    QLabel* Overview(const char* name) { return W<QWidget>("overviewPage")->findChild<QLabel*>(name); }
    QString CurrentPage() { return W<QStackedWidget>("centralStack")->currentWidget()->objectName(); }
    /** Connections of the export action's triggered signal, whichever form they took. */
    int ExportConnections()
    {
        // QObject::receivers is protected: reached through a pointer to the member, which
        // applies to any QObject, rather than by casting the action to a type it is not.
        struct Peek : QAction
        {
            static int Count(const QObject* object)
            {
                return (object->*(&Peek::receivers))(SIGNAL(triggered(bool)));
            }
        };
        return Peek::Count(Action("exportAction"));
    }
    static QImage Image(const QString& icon) { return QIcon(icon).pixmap(16, 16).toImage(); }
    QImage LabelImage(const char* name) { return W(name)->pixmap().toImage(); }
};

}  // namespace

TEST_F(GuiWindowTest, PagesAndTheExportAction)
{
    MakeWindow();
    EXPECT_EQ(CurrentPage(), QString("overviewPage"));
    EXPECT_TRUE(Action("overviewAction")->isChecked());
    const struct
    {
        const char* action;
        const char* page;
        bool exports;
    } pages[] = {
        {"historyAction", "transactionsPage", true},      {"miningAction", "miningPage", false},
        {"addressBookAction", "addressBookPage", true},   {"sendCoinsAction", "sendCoinsPage", false},
        {"receiveCoinsAction", "receiveCoinsPage", true}, {"overviewAction", "overviewPage", false},
    };
    for (const auto& p : pages) {
        Action(p.action)->trigger();
        EXPECT_EQ(CurrentPage(), QString(p.page));
        EXPECT_TRUE(Action(p.action)->isChecked()) << p.action;
        EXPECT_EQ(Action("exportAction")->isEnabled(), p.exports) << p.page;
        EXPECT_EQ(ExportConnections(), p.exports ? 1 : 0) << p.page;
    }

    // Signing from the history page opens the dialog and leaves the history tab checked.
    Action("historyAction")->trigger();
    Action("signMessageAction")->trigger();
    EXPECT_TRUE(Action("historyAction")->isChecked());
    EXPECT_FALSE(Action("signMessageAction")->isChecked());
    EXPECT_TRUE(W<QWidget>("signVerifyMessageDialog")->isVisible());
    EXPECT_EQ(CurrentPage(), QString("transactionsPage"));
    W<QWidget>("signVerifyMessageDialog")->hide();

    // The window's title on the test network, and the actions' texts and shortcuts.
    EXPECT_EQ(window->windowTitle(), QString("Quillaret - Wallet [testnet]"));
    EXPECT_EQ(Action("overviewAction")->shortcut(), QKeySequence("Alt+1"));
    EXPECT_EQ(Action("sendCoinsAction")->shortcut(), QKeySequence("Alt+2"));
    EXPECT_EQ(Action("quitAction")->shortcut(), QKeySequence("Ctrl+Q"));
    EXPECT_EQ(Action("miningAction")->toolTip(), QString("Configure mining"));
}

TEST_F(GuiWindowTest, StateIconsAndTheirToolTips)
{
    MakeWindow();
    const struct
    {
        int count;
        const char* icon;
    } connections[] = {{0, ":/icons/connect_0"}, {1, ":/icons/connect_1"},  {3, ":/icons/connect_1"},
                       {4, ":/icons/connect_2"}, {6, ":/icons/connect_2"},  {7, ":/icons/connect_3"},
                       {9, ":/icons/connect_3"}, {10, ":/icons/connect_4"}, {250, ":/icons/connect_4"},
                       {-1, ":/icons/connect_4"}};
    for (const auto& c : connections) {
        window->setNumConnections(c.count);
        EXPECT_EQ(LabelImage("connectionsIconLabel"), Image(c.icon)) << c.count;
        if (c.count >= 0) {
            EXPECT_EQ(W("connectionsIconLabel")->toolTip(),
                      QString("%1 active connection(s) to Quillaret network").arg(c.count));
        }
    }

    window->setMining(true, 1234);
    EXPECT_EQ(LabelImage("miningIconLabel"), Image(":/icons/mining_active"));
    EXPECT_EQ(W("miningIconLabel")->toolTip(), QString("Mining Quillarets at 1234 hashes per second"));
    window->setMining(false, 1234);
    EXPECT_EQ(LabelImage("miningIconLabel"), Image(":/icons/mining_inactive"));
    EXPECT_EQ(W("miningIconLabel")->toolTip(), QString("Not mining Quillarets"));

    // Without a peer no progress is shown, whatever the counts.
    window->show();
    window->setNumBlocks(900, 1000);
    EXPECT_FALSE(W("progressLabel")->isVisible());
    EXPECT_FALSE(W<QProgressBar>("progressBar")->isVisible());
    EXPECT_EQ(W<QFrame>("statusIconFrame")->minimumWidth(), 73);
    EXPECT_EQ(W<QFrame>("statusIconFrame")->maximumWidth(), 73);
}

TEST_F(GuiWindowTest, EncryptionStatusSetsTheIconAndTheActions)
{
    MakeWindow();
    window->show();
    QLabel* icon = W("encryptionIconLabel");
    QAction* encrypt = Action("encryptWalletAction");
    QAction* change = Action("changePassphraseAction");
    EXPECT_FALSE(icon->isVisible());
    EXPECT_FALSE(encrypt->isChecked());
    EXPECT_TRUE(encrypt->isEnabled());
    EXPECT_FALSE(change->isEnabled());

    window->setEncryptionStatus(WalletModel::Locked);
    EXPECT_TRUE(icon->isVisible());
    EXPECT_EQ(icon->pixmap().toImage(), Image(":/icons/lock_closed"));
    EXPECT_EQ(icon->toolTip(), QString("Wallet is <b>encrypted</b> and currently <b>locked</b>"));
    EXPECT_TRUE(encrypt->isChecked());
    EXPECT_FALSE(encrypt->isEnabled());
    EXPECT_TRUE(change->isEnabled());

    window->setEncryptionStatus(WalletModel::Unlocked);
    EXPECT_EQ(icon->pixmap().toImage(), Image(":/icons/lock_open"));
    EXPECT_EQ(icon->toolTip(), QString("Wallet is <b>encrypted</b> and currently <b>unlocked</b>"));

    window->setEncryptionStatus(7);  // no such status: nothing changes
    EXPECT_TRUE(icon->isVisible());
    EXPECT_TRUE(encrypt->isChecked());

    // A cancelled encryption dialog puts the check mark back to the wallet's real state.
    window->setEncryptionStatus(WalletModel::Unencrypted);
    {
        ModalAnswerer answerer;
        encrypt->trigger();  // checks the action, then runs the dialog
    }
    EXPECT_FALSE(encrypt->isChecked());
    EXPECT_TRUE(encrypt->isEnabled());
    EXPECT_EQ(model->getEncryptionStatus(), WalletModel::Unencrypted);
}

TEST_F(GuiWindowTest, PaymentURIsAndDroppedURLsGoToTheSendPage)
{
    MakeWindow();
    const QString valid = QString::fromStdString("quillaret:" + AddressOf("alice") + "?amount=1.5");
    window->handleURI("quillaret:not-an-address");
    EXPECT_EQ(CurrentPage(), QString("overviewPage"));
    window->handleURI(valid);
    EXPECT_EQ(CurrentPage(), QString("sendCoinsPage"));
    EXPECT_TRUE(Action("sendCoinsAction")->isChecked());

    window->gotoOverviewPage();
    auto drop = [this](const QList<QUrl>& urls) {
        QMimeData data;
        data.setUrls(urls);
        QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(window.get(), &enter);
        EXPECT_TRUE(enter.isAccepted());
        QDropEvent dropEvent(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(window.get(), &dropEvent);
        EXPECT_TRUE(dropEvent.isAccepted());
    };
    drop({QUrl("quillaret:nothing"), QUrl("quillaret:alsonothing")});
    EXPECT_EQ(CurrentPage(), QString("overviewPage"));
    drop({QUrl("quillaret:nothing"), QUrl(valid)});
    EXPECT_EQ(CurrentPage(), QString("sendCoinsPage"));
}

TEST_F(GuiWindowTest, OverviewShowsTheFixtureBalances)
{
    TakeMainUpTo(64);
    MakeWindow();
    window->show();
    ProcessEvents();
    EXPECT_EQ(Overview("labelBalance")->text(), QString("89999.78 QRL"));
    EXPECT_EQ(Overview("labelUnconfirmed")->text(), QString("0.00 QRL"));
    EXPECT_EQ(Overview("labelImmature")->text(), QString("225000.21 QRL"));
    EXPECT_TRUE(Overview("labelImmature")->isVisible());
    EXPECT_EQ(Overview("labelNumTransactions")->text(), QLocale::system().toString(86));
    // The out-of-sync markers stay: there is no peer to compare with.
    EXPECT_TRUE(Overview("labelWalletStatus")->isVisible());
    EXPECT_EQ(Overview("labelWalletStatus")->text(), QString("(Out of sync)"));
}

TEST(CorvaneGUITest, SyncStatusTexts)
{
    const QString DIFF = "Current difficulty is 0.000244141.<br>";
    const struct
    {
        int count, peers;
        const char* warning;
        qint64 secs;
        bool label;
        const char* labelText;
        bool bar;
        const char* barFormat;
        bool upToDate;
        QString tip;
    } cases[] = {
        {900, 1000, "", 600, true, "Synchronizing with network...", true, "~100 block(s) remaining", false,
         "Catching up...<br>" + DIFF +
             "Downloaded 900 of 1000 blocks of transaction history (90.00% done).<br>Last received block was "
             "generated 10 minute(s) ago."},
        // A warning takes the label's place and leaves the bar off, also while catching up.
        {900, 1000, "Warning: check your clock", 30, true, "Warning: check your clock", false, "", false,
         "Catching up...<br>" + DIFF +
             "Downloaded 900 of 1000 blocks of transaction history (90.00% done).<br>Last received block was "
             "generated 30 second(s) ago."},
        {1000, 1000, "Warning: check your clock", 30, true, "Warning: check your clock", false, "", true,
         "Up to date.<br>" + DIFF +
             "Downloaded 1000 blocks of transaction history.<br>Last received block was generated 30 "
             "second(s) ago."},
        // 89 minutes old is still up to date, 90 minutes is not.
        {1000, 1000, "", 89 * 60, false, "", false, "", true,
         "Up to date.<br>" + DIFF +
             "Downloaded 1000 blocks of transaction history.<br>Last received block was generated 1 hour(s) "
             "ago."},
        {1000, 1000, "", 59 * 60 + 59, false, "", false, "", true,
         "Up to date.<br>" + DIFF +
             "Downloaded 1000 blocks of transaction history.<br>Last received block was generated 59 "
             "minute(s) ago."},
        {1000, 1000, "", 90 * 60, false, "", false, "", false,
         "Catching up...<br>" + DIFF +
             "Downloaded 1000 blocks of transaction history.<br>Last received block was generated 1 hour(s) "
             "ago."},
        {1200, 1000, "", 3 * 86400 + 5, false, "", false, "", false,
         "Catching up...<br>" + DIFF +
             "Downloaded 1200 blocks of transaction history.<br>Last received block was generated 3 day(s) "
             "ago."},
        // A best block from the future: no age line.
        {5, 5, "", -100, false, "", false, "", true,
         "Up to date.<br>" + DIFF + "Downloaded 5 blocks of transaction history."},
        {5, 5, "", 0, false, "", false, "", true,
         "Up to date.<br>" + DIFF + "Downloaded 5 blocks of transaction history."},
    };
    for (const auto& c : cases) {
        const CorvaneGUI::SyncStatus s =
            CorvaneGUI::syncStatus(c.count, c.peers, c.warning, 1.0 / 4096, c.secs);
        EXPECT_EQ(s.fShowLabel, c.label) << c.count << " " << c.secs;
        if (c.label) {
            EXPECT_EQ(s.strLabel, QString(c.labelText));
        }
        EXPECT_EQ(s.fShowBar, c.bar) << c.count << " " << c.secs;
        if (c.bar) {
            EXPECT_EQ(s.strBarFormat, QString(c.barFormat));
            EXPECT_EQ(s.nBarMaximum, c.peers);
            EXPECT_EQ(s.nBarValue, c.count);
        }
        EXPECT_EQ(s.fUpToDate, c.upToDate) << c.count << " " << c.secs;
        EXPECT_EQ(s.strToolTip, "<nobr>" + c.tip + "</nobr>") << c.count << " " << c.secs;
    }
}

TEST_F(GuiWindowTest, CloseQuitsUnlessAFlagKeepsTheProgram)
{
    MakeWindow();
    // As main has it: the program does not end only because its last window closed.
    const bool fPrevQuitOnClose = QApplication::quitOnLastWindowClosed();
    QApplication::setQuitOnLastWindowClosed(false);
    // With both flags off, closing ends the event loop; the later timer never runs.
    for (bool fKeep : {false, true}) {
        optionsModel->setData(optionsModel->index(OptionsModel::MinimizeOnClose), fKeep);
        window->show();
        bool fLoopRanOn = false;
        QTimer::singleShot(0, window.get(), [this] { window->close(); });
        // A timer of this round only: it goes with the round.
        QTimer later;
        later.setSingleShot(true);
        QObject::connect(&later, &QTimer::timeout, [&fLoopRanOn] {
            fLoopRanOn = true;
            QCoreApplication::quit();
        });
        later.start(300);
        QCoreApplication::exec();
        EXPECT_EQ(fLoopRanOn, fKeep) << fKeep;
        EXPECT_FALSE(window->isVisible());
        ProcessEvents();
    }

    QApplication::setQuitOnLastWindowClosed(fPrevQuitOnClose);

    // The tray menu holds the window's actions.
    QSystemTrayIcon* tray = window->findChild<QSystemTrayIcon*>();
    ASSERT_NE(tray, nullptr);
    QStringList names;
    for (QAction* action : tray->contextMenu()->actions())
        names << (action->isSeparator() ? "-" : action->objectName());
    EXPECT_EQ(names, QStringList({"toggleHideAction", "-", "sendCoinsAction", "receiveCoinsAction", "-",
                                  "signMessageAction", "verifyMessageAction", "-", "optionsAction",
                                  "openRPCConsoleAction", "-", "quitAction"}));
    EXPECT_EQ(tray->toolTip(), QString("Quillaret client [testnet]"));
}

TEST_F(GuiWindowTest, NewTransactionsAreAnnouncedOutsideTheInitialDownload)
{
    TakeMainUpTo(30);
    MakeWindow();
    QSignalSpy spy(window->getNotificator(), &Notificator::notified);

    // A month after the blocks, each new tip looks like the initial download: nothing is said.
    const int64_t nFixtureNow = GetUnixTime();
    SetMockUnixTime(nFixtureNow + 30 * 24 * 60 * 60);
    TakeMainUpTo(31);
    ProcessEvents();
    EXPECT_TRUE(clientModel->inInitialBlockDownload());
    EXPECT_EQ(spy.count(), 0);

    // At the fixture's own time the blocks are new.
    SetMockUnixTime(nFixtureNow);
    QSignalSpy spyRows(model->getTransactionTableModel(), &QAbstractItemModel::rowsInserted);
    TakeMainUpTo(64);
    ProcessEvents();
    // One balloon per insertion, for its first row, even when it brings several rows.
    EXPECT_EQ(spy.count(), spyRows.count());
    ASSERT_FALSE(clientModel->inInitialBlockDownload());
    ASSERT_GT(spy.count(), 0);
    bool fSent = false, fIncoming = false;
    for (const QList<QVariant>& args : spy) {
        EXPECT_EQ(args[0].toInt(), int(Notificator::Information));
        const QString title = args[1].toString();
        const QString text = args[2].toString();
        EXPECT_TRUE(QRegularExpression("^Date: .+\nAmount: [-+][0-9.]+ QRL\nType: .+\nAddress: .*\n$")
                        .match(text)
                        .hasMatch())
            << text.toStdString();
        if (title == "Sent transaction") {
            fSent = true;
            EXPECT_TRUE(text.contains("\nAmount: -")) << text.toStdString();
        } else {
            EXPECT_EQ(title, QString("Incoming transaction"));
            fIncoming = true;
            EXPECT_TRUE(text.contains("\nAmount: +")) << text.toStdString();
        }
    }
    EXPECT_TRUE(fSent);
    EXPECT_TRUE(fIncoming);
}
