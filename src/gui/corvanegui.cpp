/*
 * Builds the main window and keeps its pages, icons and notices in step with the node and the
 * wallet. The constructor creates shared actions, then the menus, toolbars, tray and pages that
 * use them; data arrives later, through setClientModel() and then setWalletModel(), which passes
 * the stored client model on to the mining page. From there model signals drive the status icons
 * and user actions drive switchToPage() or a dialog. Export follows the page on view. Some
 * handlers, such as askFee() and unlockWallet(), answer their caller through a bool pointer.
 */
#include "gui/corvanegui.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QDateTime>
#include <QDir>
#include <QDragEnterEvent>
#include <QFileDialog>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QMovie>
#include <QProgressBar>
#include <QStackedWidget>
#include <QStandardPaths>
#include <QStatusBar>
#include <QTimer>
#include <QToolBar>
#include <QUrl>
#include <QVBoxLayout>

#include "gui/aboutdialog.h"
#include "gui/addressbookpage.h"
#include "gui/askpassphrasedialog.h"
#include "gui/clientmodel.h"
#include "gui/corvaneunits.h"
#include "gui/guiutil.h"
#include "gui/miningpage.h"
#include "gui/notificator.h"
#include "gui/optionsdialog.h"
#include "gui/optionsmodel.h"
#include "gui/overviewpage.h"
#include "gui/rpcconsole.h"
#include "gui/sendcoinsdialog.h"
#include "gui/signverifymessagedialog.h"
#include "gui/transactiontablemodel.h"
#include "gui/transactionview.h"
#include "gui/walletmodel.h"

CorvaneGUI::CorvaneGUI(QWidget* parent) : QMainWindow(parent)
{
    resize(850, 550);
    setWindowTitle(tr("Quillaret") + " - " + tr("Wallet"));
    QApplication::setWindowIcon(QIcon(":icons/corvane"));
    setWindowIcon(QIcon(":icons/corvane"));
    setAcceptDrops(true);

    // The actions come first: the menu bar, the toolbars and the tray menu all add these same
    // objects, and the console connection further down needs openRPCConsoleAction.
    createActions();
    createMenuBar();
    createToolBars();
    createTrayIcon();

    overviewPage = new OverviewPage();
    overviewPage->setObjectName("overviewPage");
    miningPage = new MiningPage(this);
    miningPage->setObjectName("miningPage");

    transactionsPage = new QWidget(this);
    transactionsPage->setObjectName("transactionsPage");
    QVBoxLayout* vbox = new QVBoxLayout();
    transactionView = new TransactionView(this);
    vbox->addWidget(transactionView);
    transactionsPage->setLayout(vbox);

    addressBookPage = new AddressBookPage(AddressBookPage::EditMode, AddressBookPage::SendingAddressesTab);
    addressBookPage->setObjectName("addressBookPage");
    receiveCoinsPage = new AddressBookPage(AddressBookPage::EditMode, AddressBookPage::ReceivingAddressesTab);
    receiveCoinsPage->setObjectName("receiveCoinsPage");
    sendCoinsPage = new SendCoinsDialog(this);
    sendCoinsPage->setObjectName("sendCoinsPage");
    signVerifyMessageDialog = new SignVerifyMessageDialog(this);
    signVerifyMessageDialog->setObjectName("signVerifyMessageDialog");

    centralStack = new QStackedWidget(this);
    centralStack->setObjectName("centralStack");
    // The stack becomes the parent of each page added to it, which also covers the pages created
    // above without a parent.
    centralStack->addWidget(overviewPage);
    centralStack->addWidget(miningPage);
    centralStack->addWidget(transactionsPage);
    centralStack->addWidget(addressBookPage);
    centralStack->addWidget(receiveCoinsPage);
    centralStack->addWidget(sendCoinsPage);
    setCentralWidget(centralStack);

    // Status bar: the progress on the left, the four state icons on the right.
    statusIconFrame = new QFrame();
    statusIconFrame->setObjectName("statusIconFrame");
    statusIconFrame->setContentsMargins(0, 0, 0, 0);
    // Equal minimum and maximum widths fix the frame's size, so it does not shrink when the
    // encryption icon is hidden for an unencrypted wallet.
    statusIconFrame->setMinimumWidth(73);
    statusIconFrame->setMaximumWidth(73);
    QHBoxLayout* frameBlocksLayout = new QHBoxLayout(statusIconFrame);
    frameBlocksLayout->setContentsMargins(3, 0, 3, 0);
    frameBlocksLayout->setSpacing(3);
    encryptionIconLabel = new QLabel();
    encryptionIconLabel->setObjectName("encryptionIconLabel");
    miningIconLabel = new QLabel();
    miningIconLabel->setObjectName("miningIconLabel");
    connectionsIconLabel = new QLabel();
    connectionsIconLabel->setObjectName("connectionsIconLabel");
    blocksIconLabel = new QLabel();
    blocksIconLabel->setObjectName("blocksIconLabel");
    frameBlocksLayout->addStretch();
    frameBlocksLayout->addWidget(encryptionIconLabel);
    frameBlocksLayout->addStretch();
    frameBlocksLayout->addWidget(miningIconLabel);
    frameBlocksLayout->addStretch();
    frameBlocksLayout->addWidget(connectionsIconLabel);
    frameBlocksLayout->addStretch();
    frameBlocksLayout->addWidget(blocksIconLabel);
    frameBlocksLayout->addStretch();

    progressLabel = new QLabel();
    progressLabel->setObjectName("progressLabel");
    // The label and the bar stay hidden until setNumBlocks() has progress or a warning to show.
    progressLabel->setVisible(false);
    progressBar = new QProgressBar();
    progressBar->setObjectName("progressBar");
    progressBar->setAlignment(Qt::AlignCenter);
    progressBar->setVisible(false);

    statusBar()->addWidget(progressLabel);
    statusBar()->addWidget(progressBar);
    // Permanent widgets sit at the right end of the status bar and are not covered by temporary
    // messages.
    statusBar()->addPermanentWidget(statusIconFrame);

    // One movie object serves the block icon for the window's whole life; setNumBlocks() attaches
    // and starts it while the chain is behind.
    syncSpinnerMovie = new QMovie(":/movies/update_spinner", "gif", this);

    // Slots run in the order they were connected, so the history page is in front before the
    // transaction view puts the focus on the clicked entry.
    connect(overviewPage, &OverviewPage::transactionClicked, this, [this] { gotoHistoryPage(); });
    connect(overviewPage, &OverviewPage::transactionClicked, transactionView,
            &TransactionView::focusTransaction);
    connect(transactionView, &TransactionView::doubleClicked, transactionView, &TransactionView::showDetails);

    rpcConsole = new RPCConsole(this);
    rpcConsole->setObjectName("rpcConsole");
    connect(openRPCConsoleAction, &QAction::triggered, rpcConsole, &QWidget::show);

    // The two address pages share a class but serve different dialogs: sending addresses go to the
    // verify tab, since their messages come from others, and receiving addresses go to the sign
    // tab.
    connect(addressBookPage, &AddressBookPage::verifyMessage, this,
            [this](QString addr) { gotoVerifyMessageTab(addr); });
    connect(receiveCoinsPage, &AddressBookPage::signMessage, this,
            [this](QString addr) { gotoSignMessageTab(addr); });

    // Comes last because it needs the stack, the page and the action. It also gives the export
    // action its first state, disabled, as the overview has nothing to export.
    gotoOverviewPage();
}

CorvaneGUI::~CorvaneGUI()
{
    // Child objects are deleted only after this body has run, so the icon is taken out of the tray
    // here, ahead of the rest of the teardown.
    if (trayIcon) trayIcon->hide();
}

void CorvaneGUI::createActions()
{
    // An action group is exclusive by default: checking one tab action unchecks the previous one.
    // The sign and verify actions join it too, but they are not checkable, so triggering them
    // leaves the current tab marked.
    QActionGroup* tabGroup = new QActionGroup(this);

    // The window owns each action made here. An empty icon path gives an action without an icon,
    // as used for the Qt information entry.
    auto makeAction = [this](const char* name, const QString& icon, const QString& text, const QString& tip) {
        QAction* action = icon.isEmpty() ? new QAction(text, this) : new QAction(QIcon(icon), text, this);
        action->setObjectName(name);
        action->setToolTip(tip);
        return action;
    };

    overviewAction = makeAction("overviewAction", ":/icons/overview", tr("&Overview"),
                                tr("Show general overview of wallet"));
    overviewAction->setCheckable(true);
    // Alt+1 to Alt+5 follow the toolbar from left to right, not the order of creation here:
    // overview, send, receive, transactions, address book. Mining has no shortcut.
    overviewAction->setShortcut(QKeySequence(Qt::ALT | Qt::Key_1));
    tabGroup->addAction(overviewAction);

    miningAction = makeAction("miningAction", ":/icons/mining", tr("&Mining"), tr("Configure mining"));
    miningAction->setCheckable(true);
    tabGroup->addAction(miningAction);

    historyAction =
        makeAction("historyAction", ":/icons/history", tr("&Transactions"), tr("Browse transaction history"));
    historyAction->setCheckable(true);
    historyAction->setShortcut(QKeySequence(Qt::ALT | Qt::Key_4));
    tabGroup->addAction(historyAction);

    addressBookAction = makeAction("addressBookAction", ":/icons/address-book", tr("&Address Book"),
                                   tr("Edit the list of stored addresses and labels"));
    addressBookAction->setCheckable(true);
    addressBookAction->setShortcut(QKeySequence(Qt::ALT | Qt::Key_5));
    tabGroup->addAction(addressBookAction);

    receiveCoinsAction = makeAction("receiveCoinsAction", ":/icons/receiving_addresses", tr("&Receive coins"),
                                    tr("Show the list of addresses for receiving payments"));
    receiveCoinsAction->setCheckable(true);
    receiveCoinsAction->setShortcut(QKeySequence(Qt::ALT | Qt::Key_3));
    tabGroup->addAction(receiveCoinsAction);

    sendCoinsAction = makeAction("sendCoinsAction", ":/icons/send", tr("&Send coins"),
                                 tr("Send coins to a Quillaret address"));
    sendCoinsAction->setCheckable(true);
    sendCoinsAction->setShortcut(QKeySequence(Qt::ALT | Qt::Key_2));
    tabGroup->addAction(sendCoinsAction);

    signMessageAction = makeAction("signMessageAction", ":/icons/edit", tr("Sign &message..."),
                                   tr("Sign a message to prove you own a Quillaret address"));
    tabGroup->addAction(signMessageAction);

    verifyMessageAction =
        makeAction("verifyMessageAction", ":/icons/transaction_0", tr("&Verify message..."),
                   tr("Verify a message to ensure it was signed with a specified Quillaret address"));
    tabGroup->addAction(verifyMessageAction);

    // These actions may be triggered while the window is hidden, for example from the tray menu.
    // The connection that brings the window forward is made before the one that changes the page,
    // so it runs first. miningAction has no such step and is not in the tray menu.
    connect(overviewAction, &QAction::triggered, this, [this] { showNormalIfMinimized(); });
    connect(overviewAction, &QAction::triggered, this, &CorvaneGUI::gotoOverviewPage);
    connect(miningAction, &QAction::triggered, this, &CorvaneGUI::gotoMiningPage);
    connect(historyAction, &QAction::triggered, this, [this] { showNormalIfMinimized(); });
    connect(historyAction, &QAction::triggered, this, &CorvaneGUI::gotoHistoryPage);
    connect(addressBookAction, &QAction::triggered, this, [this] { showNormalIfMinimized(); });
    connect(addressBookAction, &QAction::triggered, this, &CorvaneGUI::gotoAddressBookPage);
    connect(receiveCoinsAction, &QAction::triggered, this, [this] { showNormalIfMinimized(); });
    connect(receiveCoinsAction, &QAction::triggered, this, &CorvaneGUI::gotoReceiveCoinsPage);
    connect(sendCoinsAction, &QAction::triggered, this, [this] { showNormalIfMinimized(); });
    connect(sendCoinsAction, &QAction::triggered, this, &CorvaneGUI::gotoSendCoinsPage);
    connect(signMessageAction, &QAction::triggered, this, [this] { showNormalIfMinimized(); });
    // The lambda drops the bool that triggered() carries, so the dialog is opened without an
    // address.
    connect(signMessageAction, &QAction::triggered, this, [this] { gotoSignMessageTab(); });
    connect(verifyMessageAction, &QAction::triggered, this, [this] { showNormalIfMinimized(); });
    connect(verifyMessageAction, &QAction::triggered, this, [this] { gotoVerifyMessageTab(); });

    quitAction = makeAction("quitAction", ":/icons/quit", tr("E&xit"), tr("Quit application"));
    quitAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    // Menu roles matter on macOS, where Qt moves such entries into the application menu; elsewhere
    // they stay in the menus built below.
    quitAction->setMenuRole(QAction::QuitRole);
    aboutAction = makeAction("aboutAction", ":/icons/corvane", tr("&About Quillaret"),
                             tr("Show information about Quillaret"));
    aboutAction->setMenuRole(QAction::AboutRole);
    aboutQtAction = makeAction("aboutQtAction", QString(), tr("About &Qt"), tr("Show information about Qt"));
    aboutQtAction->setMenuRole(QAction::AboutQtRole);
    optionsAction = makeAction("optionsAction", ":/icons/options", tr("&Options..."),
                               tr("Modify configuration options for Quillaret"));
    optionsAction->setMenuRole(QAction::PreferencesRole);
    toggleHideAction = makeAction("toggleHideAction", ":/icons/corvane", tr("Show/Hide &Quillaret"),
                                  tr("Show or hide the Quillaret window"));
    exportAction = makeAction("exportAction", ":/icons/export", tr("&Export..."),
                              tr("Export the data in the current tab to a file"));
    encryptWalletAction = makeAction("encryptWalletAction", ":/icons/lock_closed", tr("&Encrypt Wallet..."),
                                     tr("Encrypt or decrypt wallet"));
    // Being checkable, this action passes its new check state to encryptWallet(bool): checked asks
    // for encryption, unchecked for decryption. setEncryptionStatus() later makes the mark match
    // the wallet.
    encryptWalletAction->setCheckable(true);
    backupWalletAction = makeAction("backupWalletAction", ":/icons/filesave", tr("&Backup Wallet..."),
                                    tr("Backup wallet to another location"));
    changePassphraseAction = makeAction("changePassphraseAction", ":/icons/key", tr("&Change Passphrase..."),
                                        tr("Change the passphrase used for wallet encryption"));
    openRPCConsoleAction = makeAction("openRPCConsoleAction", ":/icons/debugwindow", tr("&Debug window"),
                                      tr("Open debugging and diagnostic console"));

    connect(quitAction, &QAction::triggered, qApp, &QApplication::quit);
    connect(aboutAction, &QAction::triggered, this, &CorvaneGUI::aboutClicked);
    connect(aboutQtAction, &QAction::triggered, qApp, &QApplication::aboutQt);
    connect(optionsAction, &QAction::triggered, this, &CorvaneGUI::optionsClicked);
    connect(toggleHideAction, &QAction::triggered, this, &CorvaneGUI::toggleHidden);
    connect(encryptWalletAction, &QAction::triggered, this, &CorvaneGUI::encryptWallet);
    connect(backupWalletAction, &QAction::triggered, this, &CorvaneGUI::backupWallet);
    connect(changePassphraseAction, &QAction::triggered, this, &CorvaneGUI::changePassphrase);
}

void CorvaneGUI::createMenuBar()
{
    // Menus hold the same action objects as the toolbars and the tray, so disabling or unchecking
    // an action in one place shows in all of them.
    appMenuBar = menuBar();

    QMenu* file = appMenuBar->addMenu(tr("&File"));
    file->addAction(backupWalletAction);
    file->addAction(exportAction);
    file->addAction(signMessageAction);
    file->addAction(verifyMessageAction);
    file->addSeparator();
    file->addAction(quitAction);

    QMenu* settings = appMenuBar->addMenu(tr("&Settings"));
    settings->addAction(encryptWalletAction);
    settings->addAction(changePassphraseAction);
    settings->addSeparator();
    settings->addAction(optionsAction);

    QMenu* help = appMenuBar->addMenu(tr("&Help"));
    help->addAction(openRPCConsoleAction);
    help->addSeparator();
    help->addAction(aboutAction);
    help->addAction(aboutQtAction);
}

void CorvaneGUI::createToolBars()
{
    QToolBar* toolbar = addToolBar(tr("Tabs toolbar"));
    toolbar->setObjectName("tabsToolbar");
    toolbar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    toolbar->addAction(overviewAction);
    toolbar->addAction(sendCoinsAction);
    toolbar->addAction(receiveCoinsAction);
    toolbar->addAction(historyAction);
    toolbar->addAction(addressBookAction);
    toolbar->addAction(miningAction);

    // Export gets a toolbar of its own, apart from the tabs, because it acts on the current page
    // instead of choosing one.
    QToolBar* toolbar2 = addToolBar(tr("Actions toolbar"));
    toolbar2->setObjectName("actionsToolbar");
    toolbar2->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    toolbar2->addAction(exportAction);
}

void CorvaneGUI::createTrayIcon()
{
    trayIcon = new QSystemTrayIcon(this);
    trayIconMenu = new QMenu(this);
    trayIcon->setContextMenu(trayIconMenu);
    trayIcon->setToolTip(tr("Quillaret client"));
    trayIcon->setIcon(QIcon(":/icons/toolbar"));
    connect(trayIcon, &QSystemTrayIcon::activated, this, &CorvaneGUI::trayIconActivated);
    trayIcon->show();

    // The tray menu offers a selection of the window's own actions; the page and message actions
    // in it also bring the window back.
    trayIconMenu->addAction(toggleHideAction);
    trayIconMenu->addSeparator();
    trayIconMenu->addAction(sendCoinsAction);
    trayIconMenu->addAction(receiveCoinsAction);
    trayIconMenu->addSeparator();
    trayIconMenu->addAction(signMessageAction);
    trayIconMenu->addAction(verifyMessageAction);
    trayIconMenu->addSeparator();
    trayIconMenu->addAction(optionsAction);
    trayIconMenu->addAction(openRPCConsoleAction);
    trayIconMenu->addSeparator();
    trayIconMenu->addAction(quitAction);

    // The notificator is given the tray icon, so it can be created only after the icon exists.
    notificator = new Notificator(QApplication::applicationName(), trayIcon, this);
}

void CorvaneGUI::setClientModel(ClientModel* clientModel_)
{
    // Stored before anything else because setNumBlocks() reads it during the first update below. A
    // null model is stored as well, and then nothing is connected.
    clientModel = clientModel_;
    if (!clientModel) return;

    // The test network is marked in the title, the window icon, the tray and the about entry, so
    // that it cannot be mistaken for the real one.
    if (clientModel->isTestNetwork()) {
        setWindowTitle(windowTitle() + QString(" ") + tr("[testnet]"));
        QApplication::setWindowIcon(QIcon(":icons/corvane_testnet"));
        setWindowIcon(QIcon(":icons/corvane_testnet"));
        if (trayIcon) {
            trayIcon->setToolTip(tr("Quillaret client") + QString(" ") + tr("[testnet]"));
            trayIcon->setIcon(QIcon(":/icons/toolbar_testnet"));
            toggleHideAction->setIcon(QIcon(":/icons/toolbar_testnet"));
        }
        aboutAction->setIcon(QIcon(":/icons/toolbar_testnet"));
    }

    // For connections and blocks the current value is shown first and the change signal connected
    // after it; otherwise the icons would stay blank until something changed.
    setNumConnections(clientModel->getNumConnections());
    connect(clientModel, &ClientModel::numConnectionsChanged, this, &CorvaneGUI::setNumConnections);

    setNumBlocks(clientModel->getNumBlocks(), clientModel->getNumBlocksOfPeers());
    connect(clientModel, &ClientModel::numBlocksChanged, this, &CorvaneGUI::setNumBlocks);

    // Starts with the inactive icon. The model emits miningChanged when mining is switched or its
    // rate or wait changes, and that replaces this state.
    setMining(false, 0);
    connect(clientModel, &ClientModel::miningChanged, this, &CorvaneGUI::setMining);

    connect(clientModel, &ClientModel::error, this, &CorvaneGUI::error);

    rpcConsole->setClientModel(clientModel);
    addressBookPage->setOptionsModel(clientModel->getOptionsModel());
    receiveCoinsPage->setOptionsModel(clientModel->getOptionsModel());
}

void CorvaneGUI::setWalletModel(WalletModel* walletModel_)
{
    // The client model must be set before this call: it is handed to the mining page below as it
    // stands at that moment, and a later setClientModel() does not pass it on.
    walletModel = walletModel_;
    if (!walletModel) return;

    connect(walletModel, &WalletModel::error, this, &CorvaneGUI::error);

    transactionView->setModel(walletModel);
    overviewPage->setModel(walletModel);
    // Both address pages work on the same address table model; the tab given to each at
    // construction tells them which kind of address to present.
    addressBookPage->setModel(walletModel->getAddressTableModel());
    receiveCoinsPage->setModel(walletModel->getAddressTableModel());
    sendCoinsPage->setModel(walletModel);
    signVerifyMessageDialog->setModel(walletModel);
    miningPage->setModel(clientModel);

    // The present status is applied before the signal is connected, so the lock icon and the menu
    // entries are right from the start.
    setEncryptionStatus(walletModel->getEncryptionStatus());
    connect(walletModel, &WalletModel::encryptionStatusChanged, this, &CorvaneGUI::setEncryptionStatus);

    // New rows in the transaction table are what triggers the desktop notices;
    // incomingTransaction() decides whether to show one.
    connect(walletModel->getTransactionTableModel(), &QAbstractItemModel::rowsInserted, this,
            &CorvaneGUI::incomingTransaction);

    // The signal carries a pointer through which unlockWallet() reports the outcome, so the
    // pointed-to bool has to stay alive until the handler returns.
    connect(walletModel, &WalletModel::requireUnlock, this, &CorvaneGUI::unlockWallet);
}

void CorvaneGUI::stopConsoleExecutor()
{
    // Gives code outside the window a way to stop the console's thread without access to the
    // console itself.
    rpcConsole->stopExecutorThread();
}

void CorvaneGUI::setNumConnections(int count)
{
    QString icon;
    // Counts are grouped in threes: 0, 1 to 3, 4 to 6, 7 to 9, and everything else. Five peers
    // show connect_2, ten or more show connect_4.
    switch (count) {
        case 0:
            icon = ":/icons/connect_0";
            break;
        case 1:
        case 2:
        case 3:
            icon = ":/icons/connect_1";
            break;
        case 4:
        case 5:
        case 6:
            icon = ":/icons/connect_2";
            break;
        case 7:
        case 8:
        case 9:
            icon = ":/icons/connect_3";
            break;
        default:
            icon = ":/icons/connect_4";
            break;
    }
    connectionsIconLabel->setPixmap(QIcon(icon).pixmap(16, 16));
    // %n is replaced by count and also selects the plural form in the translation.
    connectionsIconLabel->setToolTip(tr("%n active connection(s) to Quillaret network", "", count));
}

// Works out what the status bar should say without touching a widget; setNumBlocks() applies the
// result. secs is the age of the best block and is negative when its time lies ahead of the local
// clock.
CorvaneGUI::SyncStatus CorvaneGUI::syncStatus(int count, int countOfPeers, const QString& strWarnings,
                                              double dDifficulty, qint64 secs)
{
    SyncStatus status;
    QString tooltip;
    if (count < countOfPeers) {
        // With count 900 and countOfPeers 1200 this is 900 / 12 = 75, shown as 75.00%, with 300
        // blocks remaining. For a height of zero or more, being in this branch means countOfPeers
        // is above zero, so the divisor is too.
        const double dPercentageDone = count / (countOfPeers * 0.01);
        status.fShowLabel = true;
        // A warning takes the place of the progress text, and fShowBar is then not set; the
        // tooltip still gives the block counts.
        if (strWarnings.isEmpty()) {
            status.strLabel = tr("Synchronizing with network...");
            status.fShowBar = true;
            status.strBarFormat = tr("~%n block(s) remaining", "", countOfPeers - count);
            status.nBarMaximum = countOfPeers;
            status.nBarValue = count;
        } else {
            status.strLabel = strWarnings;
        }
        tooltip = tr("Downloaded %1 of %2 blocks of transaction history (%3% done).")
                      .arg(count)
                      .arg(countOfPeers)
                      .arg(dPercentageDone, 0, 'f', 2);
    } else {
        // With the chain caught up, the label has no progress to report and appears just for a
        // warning.
        status.fShowLabel = !strWarnings.isEmpty();
        status.strLabel = strWarnings;
        tooltip = tr("Downloaded %1 blocks of transaction history.").arg(count);
    }

    // The tooltip grows from the inside out: the difficulty goes in front of the download line,
    // the overall state goes in front of both, and the age of the last block is added at the end.
    tooltip = tr("Current difficulty is %1.").arg(dDifficulty) + QString("<br>") + tooltip;

    QString text;
    // The age is given in its largest whole unit and rounded down: 119 seconds read as 1 minute,
    // 7199 seconds as 1 hour. The text stays empty for zero or less, and then the tooltip gets no
    // age line.
    if (secs <= 0) {
        // A best block from the future has no age to show.
    } else if (secs < 60) {
        text = tr("%n second(s) ago", "", int(secs));
    } else if (secs < 60 * 60) {
        text = tr("%n minute(s) ago", "", int(secs / 60));
    } else if (secs < 24 * 60 * 60) {
        text = tr("%n hour(s) ago", "", int(secs / (60 * 60)));
    } else {
        text = tr("%n day(s) ago", "", int(secs / (60 * 60 * 24)));
    }

    // Both conditions must hold: a best block younger than 5400 seconds and a height no lower than
    // the peers' estimate. A node at full height whose last block is two hours old therefore still
    // counts as catching up, while a block from the future passes the age test.
    status.fUpToDate = secs < 90 * 60 && count >= countOfPeers;
    if (status.fUpToDate)
        tooltip = tr("Up to date") + QString(".<br>") + tooltip;
    else
        tooltip = tr("Catching up...") + QString("<br>") + tooltip;

    if (!text.isEmpty()) {
        tooltip += QString("<br>");
        tooltip += tr("Last received block was generated %1.").arg(text);
    }
    // The nobr tag keeps each line whole, so the tooltip breaks just at the br tags.
    status.strToolTip = QString("<nobr>") + tooltip + QString("</nobr>");
    return status;
}

void CorvaneGUI::setNumBlocks(int count, int countOfPeers)
{
    // Without a peer there is no estimate to measure progress against.
    if (!clientModel || clientModel->getNumConnections() == 0) {
        // Returns early, so the block icon, its tooltip and the overview's out-of-sync mark keep
        // whatever they showed before the last peer left.
        progressBar->setVisible(false);
        progressLabel->setVisible(false);
        return;
    }

    // The warnings, the difficulty and the date may be the last values read, since the model does
    // not wait for a busy chain lock. Before any block time has been read the date is the start of
    // 1970, which makes the age huge and the state catching up.
    const SyncStatus status =
        syncStatus(count, countOfPeers, clientModel->getStatusBarWarnings(), clientModel->getDifficulty(),
                   clientModel->getLastBlockDate().secsTo(QDateTime::currentDateTime()));

    // Text and bar values are written just when they will be visible; a hidden label keeps its old
    // text.
    if (status.fShowLabel) progressLabel->setText(status.strLabel);
    progressLabel->setVisible(status.fShowLabel);
    if (status.fShowBar) {
        progressBar->setFormat(status.strBarFormat);
        // The bar runs from 0 to the peers' estimate, so it measures the whole chain and not the
        // blocks fetched since startup.
        progressBar->setMaximum(status.nBarMaximum);
        progressBar->setValue(status.nBarValue);
    }
    progressBar->setVisible(status.fShowBar);

    // A label holds one kind of content: setting the pixmap takes the spinner off it, and setting
    // the movie replaces the pixmap. The start call is needed because a movie does not run by
    // being attached.
    if (status.fUpToDate) {
        blocksIconLabel->setPixmap(QIcon(":/icons/synced").pixmap(16, 16));
    } else {
        blocksIconLabel->setMovie(syncSpinnerMovie);
        syncSpinnerMovie->start();
    }
    overviewPage->setOutOfSyncVisible(!status.fUpToDate);

    // The same details appear whether the pointer rests on the icon, the label or the bar.
    blocksIconLabel->setToolTip(status.strToolTip);
    progressLabel->setToolTip(status.strToolTip);
    progressBar->setToolTip(status.strToolTip);
}

void CorvaneGUI::setMining(bool mining, int hashrate)
{
    // The model passes false while the solo miner is switched on but still waiting for a peer or
    // the block download, so the inactive icon covers that case too. hashrate is ignored when
    // mining is false.
    if (mining) {
        miningIconLabel->setPixmap(QIcon(":/icons/mining_active").pixmap(16, 16));
        miningIconLabel->setToolTip(tr("Mining Quillarets at %1 hashes per second").arg(hashrate));
    } else {
        miningIconLabel->setPixmap(QIcon(":/icons/mining_inactive").pixmap(16, 16));
        miningIconLabel->setToolTip(tr("Not mining Quillarets"));
    }
}

void CorvaneGUI::setEncryptionStatus(int status)
{
    // Brings the icon, the check mark and the enabled state of two actions into line with the
    // wallet. setChecked() does not emit triggered(), so correcting the mark does not open the
    // pass-phrase dialog.
    switch (status) {
        case WalletModel::Unencrypted:
            encryptionIconLabel->hide();
            encryptWalletAction->setChecked(false);
            // An unencrypted wallet has no pass phrase to change, so encrypting is the one of the
            // two actions left open.
            changePassphraseAction->setEnabled(false);
            encryptWalletAction->setEnabled(true);
            break;
        case WalletModel::Unlocked:
            encryptionIconLabel->show();
            encryptionIconLabel->setPixmap(QIcon(":/icons/lock_open").pixmap(16, 16));
            encryptionIconLabel->setToolTip(tr("Wallet is <b>encrypted</b> and currently <b>unlocked</b>"));
            encryptWalletAction->setChecked(true);
            changePassphraseAction->setEnabled(true);
            // Once the wallet is encrypted the entry stays checked but disabled, locked or not, as
            // the dialog refuses to decrypt. The two encrypted states differ in the icon and its
            // tooltip alone.
            encryptWalletAction->setEnabled(false);
            break;
        case WalletModel::Locked:
            encryptionIconLabel->show();
            encryptionIconLabel->setPixmap(QIcon(":/icons/lock_closed").pixmap(16, 16));
            encryptionIconLabel->setToolTip(tr("Wallet is <b>encrypted</b> and currently <b>locked</b>"));
            encryptWalletAction->setChecked(true);
            changePassphraseAction->setEnabled(true);
            encryptWalletAction->setEnabled(false);
            break;
        // An unknown status leaves the icon and the actions as they were.
        default:
            break;
    }
}

// A modal error blocks in a message box until it is dismissed; other errors become a desktop
// notice and let the user carry on. The client model sends network alerts with modal set to false.
void CorvaneGUI::error(const QString& title, const QString& message, bool modal)
{
    // Plain text in both forms: a message may carry text from a peer (an alert).
    if (modal)
        GUIUtil::showCriticalPlainText(this, title, message);
    else
        notificator->notify(Notificator::Critical, title, message);
}

void CorvaneGUI::askFee(qint64 nFeeRequired, bool* payFee)
{
    // The fee arrives in base units and is written in the fixed unit CorvaneUnits::QRL,
    // independent of the display unit chosen in the options.
    QString strMessage = tr("This transaction is over the size limit.  You can still send it for a fee of "
                            "%1, which goes to the "
                            "nodes that process your transaction and helps to support the network.  Do you "
                            "want to pay the fee?")
                             .arg(CorvaneUnits::formatWithUnit(CorvaneUnits::QRL, nFeeRequired));
    // Blocks until the user answers. Yes is the default button, and any other result, including
    // closing the box with Escape, stores false. payFee is written without a check, so it must not
    // be null.
    QMessageBox::StandardButton retval =
        QMessageBox::question(this, tr("Confirm transaction fee"), strMessage,
                              QMessageBox::Yes | QMessageBox::Cancel, QMessageBox::Yes);
    *payFee = (retval == QMessageBox::Yes);
}

void CorvaneGUI::warnUnparsedURI()
{
    notificator->notify(Notificator::Warning, tr("URI handling"),
                        tr("URI can not be parsed! This can be caused by an invalid Quillaret address or "
                           "malformed URI parameters."));
}

void CorvaneGUI::handleURI(QString strURI)
{
    // The send page parses the URI and fills itself in. The window comes forward only if that
    // worked; after a failure the user stays on the current page and gets a notice.
    if (sendCoinsPage->handlePaymentURI(strURI)) {
        showNormalIfMinimized();
        gotoSendCoinsPage();
    } else {
        warnUnparsedURI();
    }
}

// The one route by which the pages change. exporter is the object whose exportClicked slot serves
// the page, or null for a page without export. All receivers of the export action's signal are
// dropped on each switch, so a lasting connection to it made elsewhere would not survive.
void CorvaneGUI::switchToPage(QWidget* page, QAction* action, QObject* exporter)
{
    // Needed when the switch does not come from the action itself, such as a click in the overview
    // or a dropped URI. It moves the mark without emitting triggered(), so the page functions are
    // not entered again.
    action->setChecked(true);
    centralStack->setCurrentWidget(page);
    exportAction->setEnabled(exporter != nullptr);
    // Never two exports: the last page's connection goes first.
    disconnect(exportAction, &QAction::triggered, nullptr, nullptr);
    // The exporters are of different classes, so the slot is found by its name at run time.
    // Renaming exportClicked in one of them would still compile, and the connection would fail
    // only when the page is opened.
    if (exporter) connect(exportAction, SIGNAL(triggered()), exporter, SLOT(exportClicked()));
}

void CorvaneGUI::gotoOverviewPage()
{
    switchToPage(overviewPage, overviewAction, nullptr);
}

void CorvaneGUI::gotoMiningPage()
{
    switchToPage(miningPage, miningAction, nullptr);
}

void CorvaneGUI::gotoHistoryPage()
{
    // Page and exporter differ here: transactionsPage is a plain container, and the view inside it
    // knows how to export.
    switchToPage(transactionsPage, historyAction, transactionView);
}

void CorvaneGUI::gotoAddressBookPage()
{
    // The address page does its own export, so it is passed both as the page and as the exporter.
    switchToPage(addressBookPage, addressBookAction, addressBookPage);
}

void CorvaneGUI::gotoReceiveCoinsPage()
{
    switchToPage(receiveCoinsPage, receiveCoinsAction, receiveCoinsPage);
}

void CorvaneGUI::gotoSendCoinsPage()
{
    switchToPage(sendCoinsPage, sendCoinsAction, nullptr);
}

void CorvaneGUI::gotoSignMessageTab(QString addr)
{
    signVerifyMessageDialog->showSignTab(true);
    // Without an address, as when opened from the menu, the field in the tab is not touched. The
    // verify tab below follows the same rule.
    if (!addr.isEmpty()) signVerifyMessageDialog->setSignAddress(addr);
}

void CorvaneGUI::gotoVerifyMessageTab(QString addr)
{
    signVerifyMessageDialog->showVerifyTab(true);
    if (!addr.isEmpty()) signVerifyMessageDialog->setVerifyAddress(addr);
}

void CorvaneGUI::optionsClicked()
{
    // The dialog edits the options model directly, so there is nothing to open without one.
    if (!clientModel || !clientModel->getOptionsModel()) return;
    OptionsDialog dlg;
    dlg.setModel(clientModel->getOptionsModel());
    dlg.exec();
}

void CorvaneGUI::aboutClicked()
{
    AboutDialog dlg;
    dlg.setModel(clientModel);
    dlg.exec();
}

void CorvaneGUI::trayIconActivated(QSystemTrayIcon::ActivationReason reason)
{
    // Trigger is the plain click on the icon; other reasons, such as a double click or the context
    // menu, are ignored here. Going through the action keeps the click and the menu entry on the
    // same path.
    if (reason == QSystemTrayIcon::Trigger) toggleHideAction->trigger();
}

// Runs once for each insertion into the transaction table and describes just the row at start, so
// several rows inserted together give one notice.
void CorvaneGUI::incomingTransaction(const QModelIndex& parent, int start, int /*end*/)
{
    if (!walletModel || !clientModel) return;
    TransactionTableModel* ttm = walletModel->getTransactionTableModel();
    // The edit role is read as a plain number, which the sign test and the formatting below need;
    // the other columns are taken as the text the table displays.
    qint64 amount = ttm->index(start, TransactionTableModel::Amount, parent).data(Qt::EditRole).toLongLong();
    // While the initial block download runs, old transactions are being found again, and a notice
    // for each would flood the desktop.
    if (clientModel->inInitialBlockDownload()) return;

    QString date = ttm->index(start, TransactionTableModel::Date, parent).data().toString();
    QString type = ttm->index(start, TransactionTableModel::Type, parent).data().toString();
    QString address = ttm->index(start, TransactionTableModel::Address, parent).data().toString();
    QIcon icon = qvariant_cast<QIcon>(
        ttm->index(start, TransactionTableModel::Address, parent).data(Qt::DecorationRole));
    // Uses the unit chosen in the options and falls back to CorvaneUnits::QRL when the wallet
    // model has no options model.
    const int unit =
        walletModel->getOptionsModel() ? walletModel->getOptionsModel()->getDisplayUnit() : CorvaneUnits::QRL;

    // The sign of the amount picks the title: below zero reads as sent, zero or more as incoming.
    notificator->notify(Notificator::Information,
                        (amount) < 0 ? tr("Sent transaction") : tr("Incoming transaction"),
                        tr("Date: %1\n"
                           "Amount: %2\n"
                           "Type: %3\n"
                           "Address: %4\n")
                            .arg(date)
                            .arg(CorvaneUnits::formatWithUnit(unit, amount, true))
                            .arg(type)
                            .arg(address),
                        icon);
}

void CorvaneGUI::dragEnterEvent(QDragEnterEvent* event)
{
    // Accepting here is what allows a later drop; a drag without URLs is not accepted and cannot
    // be dropped on the window.
    if (event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void CorvaneGUI::dropEvent(QDropEvent* event)
{
    if (event->mimeData()->hasUrls()) {
        int nValidUrisFound = 0;
        const QList<QUrl> uris = event->mimeData()->urls();
        for (const QUrl& uri : uris) {
            // Each URL is offered to the send page, which can thus collect several payments from
            // one drop. The warning appears only if none could be used: with two of three valid,
            // the send page opens and the third passes without a notice.
            if (sendCoinsPage->handlePaymentURI(uri.toString())) nValidUrisFound++;
        }
        if (nValidUrisFound)
            gotoSendCoinsPage();
        else
            warnUnparsedURI();
    }
    event->acceptProposedAction();
}

void CorvaneGUI::changeEvent(QEvent* e)
{
    // The base class handles the event first, so isMinimized() below is asked after the window's
    // own processing.
    QMainWindow::changeEvent(e);
    if (e->type() == QEvent::WindowStateChange) {
        if (clientModel && clientModel->getOptionsModel()->getMinimizeToTray()) {
            QWindowStateChangeEvent* wsevt = static_cast<QWindowStateChangeEvent*>(e);
            // Checks for the step into the minimized state. A further state change while the
            // window is already minimized has the flag in its old state and does not schedule
            // another hide.
            if (!(wsevt->oldState() & Qt::WindowMinimized) && isMinimized()) {
                // Not inside the event: hiding here would leave the window manager's state behind.
                QTimer::singleShot(0, this, &QWidget::hide);
                e->ignore();
            }
        }
    }
}

void CorvaneGUI::closeEvent(QCloseEvent* event)
{
    if (clientModel) {
        // Closing ends the program only when both options are off, minimizing to the tray and
        // minimizing on close. With either of them on, the event simply goes to the base class.
        if (!clientModel->getOptionsModel()->getMinimizeToTray() &&
            !clientModel->getOptionsModel()->getMinimizeOnClose()) {
            QApplication::quit();
        }
    }
    QMainWindow::closeEvent(event);
}

void CorvaneGUI::encryptWallet(bool status)
{
    if (!walletModel) return;
    // status is the check mark as it stands after the click, so an unencrypted wallet arrives here
    // with true and gets the encryption dialog.
    AskPassphraseDialog dlg(status ? AskPassphraseDialog::Encrypt : AskPassphraseDialog::Decrypt, this);
    dlg.setModel(walletModel);
    dlg.exec();

    // The click has already flipped the check mark, even if the user cancels the dialog. Reading
    // the status back from the wallet restores it: a cancelled encryption ends unchecked again.
    setEncryptionStatus(walletModel->getEncryptionStatus());
}

void CorvaneGUI::backupWallet()
{
    QString saveDir = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    QString filename =
        QFileDialog::getSaveFileName(this, tr("Backup Wallet"), saveDir, tr("Wallet Data (*.dat)"));
    // The file name is empty when the user cancels the file dialog, and then nothing happens.
    // Success is silent; just a failed copy is reported.
    if (!filename.isEmpty() && walletModel) {
        if (!walletModel->backupWalletFile(filename)) {
            QMessageBox::warning(
                this, tr("Backup Failed"),
                tr("There was an error trying to save the wallet data to the new location."));
        }
    }
}

void CorvaneGUI::changePassphrase()
{
    // The outcome is not read here because the dialog reports it itself. The wallet stays
    // encrypted either way, so no status update follows.
    AskPassphraseDialog dlg(AskPassphraseDialog::ChangePassphrase, this);
    dlg.setModel(walletModel);
    dlg.exec();
}

void CorvaneGUI::unlockWallet(bool* unlocked)
{
    // Set to false first so that each early way out reports no unlock. It also stays false when
    // the wallet was not locked to begin with, so callers should read it as whether this dialog
    // unlocked the wallet.
    if (unlocked) *unlocked = false;
    if (!walletModel) return;
    if (walletModel->getEncryptionStatus() == WalletModel::Locked) {
        AskPassphraseDialog dlg(AskPassphraseDialog::Unlock, this);
        dlg.setModel(walletModel);
        // The dialog is accepted only after the pass phrase opened the wallet.
        const bool accepted = dlg.exec() == QDialog::Accepted;
        if (unlocked) *unlocked = accepted;
    }
}

void CorvaneGUI::showNormalIfMinimized(bool fToggleHidden)
{
    // Handles the first state that applies and stops. With fToggleHidden, a window behind others
    // is raised by the first call and hidden by the next, once it is in plain view; without it, a
    // visible window is left alone.
    if (isHidden()) {
        show();
        activateWindow();
    } else if (isMinimized()) {
        showNormal();
        activateWindow();
    } else if (GUIUtil::isObscured(this)) {
        raise();
        activateWindow();
    } else if (fToggleHidden) {
        hide();
    }
}

void CorvaneGUI::toggleHidden()
{
    showNormalIfMinimized(true);
}

bool CorvaneGUI::savePageScreenshots(const QString& strDir)
{
    // Creates missing parent directories as well. Its result is not used, since a directory that
    // cannot be written shows up as a failed save.
    QDir().mkpath(strDir);
    bool fOk = true;
    // Remembered so that the page on view before the run can be selected again afterwards.
    QWidget* current = centralStack->currentWidget();
    QAction* currentAction = nullptr;
    const struct
    {
        const char* name;
        QAction* action;
        QWidget* page;
    } pages[] = {
        {"overview", overviewAction, overviewPage},
        {"send", sendCoinsAction, sendCoinsPage},
        {"receive", receiveCoinsAction, receiveCoinsPage},
        {"transactions", historyAction, transactionsPage},
        {"addressbook", addressBookAction, addressBookPage},
        {"mining", miningAction, miningPage},
    };
    for (const auto& entry : pages) {
        if (entry.page == current) currentAction = entry.action;
        // Triggering the action takes the same path as a user's click, including the page switch
        // and its export state. Events are then processed so that layout and painting are done
        // before the window is grabbed.
        entry.action->trigger();
        QApplication::processEvents();
        // A failed save turns fOk false for good, but the loop goes on and writes the remaining
        // pictures. The file name comes from the table, for example send.png.
        fOk &= grab().save(QDir(strDir).filePath(QString(entry.name) + ".png"));
    }
    if (currentAction) currentAction->trigger();

    // Shows a window just long enough to take its picture and hides it again unless it was already
    // open, so a console the user has open stays open.
    auto grabDialog = [&](QWidget* dialog, const char* name) {
        // A window never shown has not laid out its children yet.
        const bool fWasVisible = dialog->isVisible();
        dialog->show();
        QApplication::processEvents();
        fOk &= dialog->grab().save(QDir(strDir).filePath(QString(name) + ".png"));
        if (!fWasVisible) dialog->hide();
    };
    grabDialog(rpcConsole, "debugwindow");
    // The options dialog is left out when there is no options model to fill it; that does not
    // count as a failure.
    if (clientModel && clientModel->getOptionsModel()) {
        OptionsDialog options;
        options.setModel(clientModel->getOptionsModel());
        grabDialog(&options, "options");
    }
    AboutDialog about;
    about.setModel(clientModel);
    grabDialog(&about, "about");
    // Made without a wallet model because the dialog is only shown for its picture and never
    // accepted here.
    AskPassphraseDialog passphrase(AskPassphraseDialog::Encrypt);
    grabDialog(&passphrase, "passphrase");
    return fOk;
}
