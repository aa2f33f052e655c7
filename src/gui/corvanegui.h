// The desktop program's main window: the six wallet pages in a stack, the actions with their
// menus and tool bars, the status bar with its progress and state icons, the tray icon and the
// notificator. It opens the separate windows and dialogs, answers the core's fee questions and
// messages (the bridges in guimain.h forward them here), takes payment URIs and decides what
// closing and minimising do. Everything here runs in the GUI thread.
#ifndef QUILLARET_GUI_CORVANEGUI_H
#define QUILLARET_GUI_CORVANEGUI_H

#include <QMainWindow>
#include <QModelIndex>
#include <QString>
#include <QSystemTrayIcon>

class AddressBookPage;
class ClientModel;
class MiningPage;
class Notificator;
class OverviewPage;
class RPCConsole;
class SendCoinsDialog;
class SignVerifyMessageDialog;
class TransactionView;
class WalletModel;

class QAction;
class QActionGroup;
class QFrame;
class QLabel;
class QMenu;
class QMovie;
class QProgressBar;
class QStackedWidget;

class CorvaneGUI : public QMainWindow
{
    Q_OBJECT

public:
    explicit CorvaneGUI(QWidget* parent = nullptr);
    ~CorvaneGUI() override;

    /** The models are not owned: main sets them after a successful start (the client model
     *  first) and takes them away (null) after the event loop, before it destroys them. */
    void setClientModel(ClientModel* clientModel);
    void setWalletModel(WalletModel* walletModel);
    ClientModel* getClientModel() const { return clientModel; }
    WalletModel* getWalletModel() const { return walletModel; }

    /** Ends the debug console's executor thread: after it no console command reaches the
     *  wallet. Called before the wallet is deleted. */
    void stopConsoleExecutor();

    /** Saves a picture of every page and of the debug window, the options and the about box
     *  into the folder, as <name>.png; the page shown before is shown again afterwards. False
     *  when a file could not be written. */
    bool savePageScreenshots(const QString& strDir);

    Notificator* getNotificator() const { return notificator; }

    /** What the status bar shows for a best height and the peers' estimate. */
    struct SyncStatus
    {
        bool fShowLabel = false;
        /** The synchronisation text or the core's warning. */
        QString strLabel;
        bool fShowBar = false;
        QString strBarFormat;
        int nBarMaximum = 0;
        int nBarValue = 0;
        /** The synced icon and no out-of-sync markers; otherwise the spinner and the markers. */
        bool fUpToDate = false;
        /** The blocks icon's, the label's and the bar's tool tip. */
        QString strToolTip;
    };
    /** secs: the best block's age in seconds (negative for a block from the future). */
    static SyncStatus syncStatus(int count, int countOfPeers, const QString& strWarnings, double dDifficulty,
                                 qint64 secs);

protected:
    void closeEvent(QCloseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void changeEvent(QEvent* e) override;

public Q_SLOTS:
    void setNumConnections(int count);
    void setNumBlocks(int count, int countOfPeers);
    void setMining(bool mining, int hashrate);
    void setEncryptionStatus(int status);

    /** A message from the core or a model: a modal box when modal (the raising thread waits),
     *  otherwise a balloon. */
    void error(const QString& title, const QString& message, bool modal);
    /** Asks whether to pay nFeeRequired base units; stores the answer in *payFee. */
    void askFee(qint64 nFeeRequired, bool* payFee);
    /** A payment URI from the command line or another instance. */
    void handleURI(QString strURI);

    void gotoOverviewPage();
    void gotoMiningPage();
    void gotoHistoryPage();
    void gotoAddressBookPage();
    void gotoReceiveCoinsPage();
    void gotoSendCoinsPage();
    void gotoSignMessageTab(QString addr = "");
    void gotoVerifyMessageTab(QString addr = "");

    void optionsClicked();
    void aboutClicked();
    void trayIconActivated(QSystemTrayIcon::ActivationReason reason);
    void incomingTransaction(const QModelIndex& parent, int start, int end);
    void encryptWallet(bool status);
    void backupWallet();
    void changePassphrase();
    /** Asks for the pass phrase of a locked wallet; *unlocked tells whether it was opened. */
    void unlockWallet(bool* unlocked = nullptr);

    void showNormalIfMinimized(bool fToggleHidden = false);
    void toggleHidden();

private:
    ClientModel* clientModel = nullptr;
    WalletModel* walletModel = nullptr;

    QStackedWidget* centralStack;

    OverviewPage* overviewPage;
    MiningPage* miningPage;
    QWidget* transactionsPage;
    AddressBookPage* addressBookPage;
    AddressBookPage* receiveCoinsPage;
    SendCoinsDialog* sendCoinsPage;
    SignVerifyMessageDialog* signVerifyMessageDialog;

    QLabel* encryptionIconLabel;
    QLabel* miningIconLabel;
    QLabel* connectionsIconLabel;
    QLabel* blocksIconLabel;
    QLabel* progressLabel;
    QProgressBar* progressBar;
    QFrame* statusIconFrame;

    QMenuBar* appMenuBar;
    QAction* overviewAction;
    QAction* miningAction;
    QAction* historyAction;
    QAction* quitAction;
    QAction* sendCoinsAction;
    QAction* addressBookAction;
    QAction* signMessageAction;
    QAction* verifyMessageAction;
    QAction* aboutAction;
    QAction* receiveCoinsAction;
    QAction* optionsAction;
    QAction* toggleHideAction;
    QAction* exportAction;
    QAction* encryptWalletAction;
    QAction* backupWalletAction;
    QAction* changePassphraseAction;
    QAction* aboutQtAction;
    QAction* openRPCConsoleAction;

    QSystemTrayIcon* trayIcon = nullptr;
    QMenu* trayIconMenu = nullptr;
    Notificator* notificator = nullptr;
    TransactionView* transactionView;
    RPCConsole* rpcConsole;

    QMovie* syncSpinnerMovie;

    void createActions();
    void createMenuBar();
    void createToolBars();
    void createTrayIcon();
    /** Shows the page, checks its action and points the export action at exporter (null:
     *  export disabled). */
    void switchToPage(QWidget* page, QAction* action, QObject* exporter);
    /** The URI warning balloon. */
    void warnUnparsedURI();
};

#endif
