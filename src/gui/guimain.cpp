#include "gui/guimain.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLibraryInfo>
#include <QLocale>
#include <QMessageBox>
#include <QSplashScreen>
#include <QStackedWidget>
#include <QThread>
#include <QTimer>
#include <QTranslator>
#include <boost/filesystem/operations.hpp>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "compat/signals.h"
#include "gui/clientmodel.h"
#include "gui/corvanegui.h"
#include "gui/guiutil.h"
#include "gui/ipc.h"
#include "gui/optionsmodel.h"
#include "gui/walletmodel.h"
#include "node/init.h"
#include "node/shutdown.h"
#include "rpc/rpclistener.h"
#include "util/datadir.h"
#include "util/debuglog.h"
#include "util/options.h"
#include "util/shutdown.h"
#include "util/sync.h"
#include "util/ui_interface.h"
#include "wallet/wallet.h"

std::atomic<CorvaneGUI*> pMainWindow(nullptr);
QSplashScreen* pSplashScreen = nullptr;

namespace {

/** Bridge calls that have read pMainWindow and not yet returned. */
std::atomic<int> nBridgeCallsInFlight(0);

/** Holds a bridge call in the count while it uses the window it read. */
class CBridgeCall
{
public:
    CBridgeCall() { nBridgeCallsInFlight++; }
    ~CBridgeCall() { nBridgeCallsInFlight--; }
    CBridgeCall(const CBridgeCall&) = delete;
    CBridgeCall& operator=(const CBridgeCall&) = delete;
    CorvaneGUI* Window() const { return pMainWindow.load(); }
};

void SendOwnURIs(int argc, char* argv[])
{
    for (int i = 1; i < argc; i++) {
        if (!ipcHasURIScheme(argv[i])) continue;
        // Through the queue like a URI of another start, so that it arrives once the window is up.
        // A refused one was told to the user at the start.
        IpcSendResult result = ipcSendURI(argv[i], "main()");
        if (result == IPC_ERROR || result == IPC_NO_QUEUE) break;
    }
}

/** A termination signal only sets fShutdownRequested. While the program runs, the message thread
 *  passes it on and the event loop ends; at a box of the start (the data directory's lock, a
 *  failed start, the help) no such thread runs yet, and a box of the end waits on the user too.
 *  Polled here, it closes every modal box, so that the code behind each goes on to its end. */
void CloseModalBoxesOnShutdownRequest()
{
    if (!fShutdownRequested) return;
    while (QWidget* modal = QApplication::activeModalWidget()) {
        QDialog* dialog = qobject_cast<QDialog*>(modal);
        if (!dialog) return;
        dialog->reject();
        if (QApplication::activeModalWidget() == modal) return;
    }
}

/** Tells the user about a URI of the command line that this start neither handed over nor could
 *  show itself. Nothing once a shut-down was asked for: the box would only be closed again. */
void SayURINotShown(const std::string& strURI, const QString& strWhy)
{
    if (fShutdownRequested) return;
    QMessageBox box(QMessageBox::Warning, QCoreApplication::translate("CorvaneGUI", "URI handling"),
                    strWhy + "\n\n" + QString::fromUtf8(strURI.c_str()), QMessageBox::Ok);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

/** With QUILLARET_GUI_SNAPSHOT_DIR set (tests, documentation), the window leaves in that folder
 *  "shown" once it is on screen, then "window.txt" (its title, current page and the overview's
 *  figures) and a picture of every page and dialog, and finally "done". */
void ScheduleWindowSnapshot(CorvaneGUI& window)
{
    const QString strDir = QString::fromLocal8Bit(qgetenv("QUILLARET_GUI_SNAPSHOT_DIR"));
    if (strDir.isEmpty()) return;
    QDir().mkpath(strDir);
    auto writeFile = [strDir](const QString& name, const QString& text) {
        QFile file(QDir(strDir).filePath(name));
        if (file.open(QIODevice::WriteOnly)) file.write(text.toUtf8());
    };
    writeFile("shown", QString());
    // After the models' first polls, so the status bar shows what they found.
    QTimer::singleShot(1500, &window, [&window, writeFile, strDir] {
        QString text = "title=" + window.windowTitle() + "\n";
        if (QStackedWidget* stack = window.findChild<QStackedWidget*>("centralStack"))
            text += "page=" + stack->currentWidget()->objectName() + "\n";
        // The send page has a balance label of the same name.
        QWidget* overview = window.findChild<QWidget*>("overviewPage");
        for (const char* name :
             {"labelBalance", "labelUnconfirmed", "labelImmature", "labelNumTransactions"}) {
            if (QLabel* label = overview ? overview->findChild<QLabel*>(name) : nullptr)
                text += QString(name) + "=" + label->text() + (label->isVisible() ? "" : " (hidden)") + "\n";
        }
        writeFile("window.txt", text);
        const bool fOk = window.savePageScreenshots(strDir);
        writeFile("done", fOk ? "ok\n" : "failed\n");
    });
}

}  // namespace

void GuiShowMessageBox(const std::string& message, const std::string& caption, int style)
{
    const bool modal = (style & MBS_MODAL) != 0;
    CBridgeCall call;
    if (CorvaneGUI* window = call.Window()) {
        QMetaObject::invokeMethod(window, "error",
                                  modal ? GUIUtil::blockingGUIThreadConnection() : Qt::QueuedConnection,
                                  Q_ARG(QString, QString::fromStdString(caption)),
                                  Q_ARG(QString, QString::fromStdString(message)), Q_ARG(bool, modal));
    } else {
        WriteDebugLog("%s: %s\n", caption.c_str(), message.c_str());
        std::fprintf(stderr, "%s: %s\n", caption.c_str(), message.c_str());
    }
}

bool GuiConfirmFee(int64_t nFeeRequired, const std::string& /*strCaption*/)
{
    CBridgeCall call;
    CorvaneGUI* window = call.Window();
    if (!window) return false;
    const int64_t nUserFee = __atomic_load_n(&nTransactionFee, __ATOMIC_RELAXED);
    if (nFeeRequired < 100000 || nFeeRequired <= nUserFee || fRunAsDaemon) return true;
    bool payFee = false;
    QMetaObject::invokeMethod(window, "askFee", GUIUtil::blockingGUIThreadConnection(),
                              Q_ARG(qint64, nFeeRequired), Q_ARG(bool*, &payFee));
    return payFee;
}

void GuiNotifyURIReceived(const std::string& strURI)
{
    CBridgeCall call;
    if (CorvaneGUI* window = call.Window())
        QMetaObject::invokeMethod(window, "handleURI", GUIUtil::blockingGUIThreadConnection(),
                                  Q_ARG(QString, QString::fromStdString(strURI)));
}

void GuiNotifyInitProgress(const std::string& message)
{
    // The splash screen is the GUI thread's; the init sequence, its only source, runs there.
    if (!pSplashScreen || QThread::currentThread() != QCoreApplication::instance()->thread()) return;
    pSplashScreen->showMessage(QString::fromStdString(message), Qt::AlignBottom | Qt::AlignHCenter,
                               QColor(255, 255, 200));
    QApplication::instance()->processEvents();
}

void GuiRequestShutdown()
{
    if (QCoreApplication* app = QCoreApplication::instance())
        QMetaObject::invokeMethod(app, "quit", Qt::QueuedConnection);
}

std::string GuiTranslateText(const char* psz)
{
    return QCoreApplication::translate("corvane-core", psz).toStdString();
}

void ConnectGuiBridges()
{
    uiSignalHub.ShowMessageBox.connect(GuiShowMessageBox);
    uiSignalHub.ConfirmFee.connect(GuiConfirmFee);
    uiSignalHub.NotifyURIReceived.connect(GuiNotifyURIReceived);
    uiSignalHub.NotifyInitProgress.connect(GuiNotifyInitProgress);
    uiSignalHub.RequestShutdown.connect(GuiRequestShutdown);
    uiSignalHub.TranslateText.connect(GuiTranslateText);
}

void DetachBridgesFromWindow()
{
    pMainWindow = nullptr;
    // A core thread may have read the window just before and be waiting for this thread to run
    // its call; the core's stop waits for that thread, so the call must be run first.
    while (nBridgeCallsInFlight > 0) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        QThread::msleep(5);
    }
}

void ShowRunawayException(const std::exception* e)
{
    LogExceptionAndContinue(e, "Runaway exception");
    std::string strWarning;
    {
        LOCK(cs_strWarningText);
        strWarning = strWarningText;
    }
    GUIUtil::showCriticalPlainText(
        nullptr, "Runaway exception",
        QCoreApplication::translate("CorvaneGUI",
                                    "A fatal error occured. Quillaret can no longer continue "
                                    "safely and will quit.") +
            QString("\n\n") + QString::fromStdString(strWarning));
    // Other threads still run: static destructors must not pull what they use from under them.
    std::fflush(nullptr);
    std::_Exit(1);
}

int GuiMain(int argc, char* argv[])
{
    // Before any thread exists, so that every thread inherits the signal mask: a termination
    // signal asks for the shut-down through the message thread and the hub.
    InstallTerminationHandlers(&fShutdownRequested, &fReopenLogFile);
    SetDebugLogBuffered(true);
    pfnThreadRPCServer = ThreadRPCServer;
    pfnCheckRPCServerStart = CheckRPCPasswordSet;
    // The log lives in the data directory, which the options name: nothing may settle it before.
    fDataDirAwaitsCommandLine = true;

    // Another instance of this user takes the URI, and this start ends here. A failed hand-over
    // is logged once the options are read.
    std::string strHandOverError;
    std::string strNotHandedOver;  // the URI the hand-over stopped at
    IpcSendResult handOver = IPC_NO_QUEUE;
    for (int i = 1; i < argc; i++) {
        if (!ipcHasURIScheme(argv[i])) continue;
        handOver = ipcSendURI(argv[i], "main()", &strHandOverError);
        if (handOver == IPC_SENT) return 0;
        if (handOver != IPC_NO_QUEUE) {
            strNotHandedOver = argv[i];
            break;
        }
    }
    // A termination signal while waiting for room in the running instance's queue.
    if (fShutdownRequested) return 1;

    // Qt 6 converts between core byte strings and its own strings as UTF-8 throughout.
    Q_INIT_RESOURCE(quillaret);
    QApplication app(argc, argv);
    app.installEventFilter(new GUIUtil::ToolTipToRichTextFilter(80, &app));
    QTimer shutdownRequestPoll;
    QObject::connect(&shutdownRequestPoll, &QTimer::timeout, CloseModalBoxesOnShutdownRequest);
    shutdownRequestPoll.start(200);

    ParseCommandLine(argc, argv);
    boost::system::error_code ec;
    const boost::filesystem::path& pathData = DataDirPath(false);
    if (pathData.empty() || !boost::filesystem::is_directory(pathData, ec)) {
        std::fprintf(stderr, "Error: Specified directory does not exist\n");
        return 1;
    }
    {
        LOCK(cs_mapOptions);
        LoadConfigFile(mapOptions, mapMultiOptions);
    }
    if (!strHandOverError.empty()) WriteDebugLog("%s", strHandOverError.c_str());
    if (handOver == IPC_FULL)
        WriteDebugLog(
            "main() - the running instance's URI queue stayed full for %d s: the URI was "
            "not handed over\n",
            IPC_SEND_WAIT_MILLIS / 1000);
    if (handOver == IPC_REFUSED)
        WriteDebugLog(
            "main() - a URI of %u bytes with a blank, a control character or a byte outside "
            "printable ASCII was not handed over\n",
            static_cast<unsigned int>(strNotHandedOver.size()));

    QApplication::setOrganizationName("Quillaret");
    QApplication::setOrganizationDomain("quillaret.invalid");
    QApplication::setApplicationName(ReadBoolArg("-testnet", false) ? "Quillaret-Qt-testnet"
                                                                    : "Quillaret-Qt");

    // Before the translations: a stored language reaches "-lang" here.
    OptionsModel optionsModel;

    QString lang_territory =
        QString::fromStdString(ReadStringArg("-lang", QLocale::system().name().toStdString()));
    QString lang = lang_territory;
    lang.truncate(lang_territory.lastIndexOf('_'));
    QTranslator qtTranslatorBase, qtTranslator, translatorBase, translator;
    const QString strQtTranslations = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    if (qtTranslatorBase.load("qt_" + lang, strQtTranslations)) app.installTranslator(&qtTranslatorBase);
    if (qtTranslator.load("qt_" + lang_territory, strQtTranslations)) app.installTranslator(&qtTranslator);
    if (translatorBase.load(lang, ":/translations/")) app.installTranslator(&translatorBase);
    if (translator.load(lang_territory, ":/translations/")) app.installTranslator(&translator);

    ConnectGuiBridges();

    if (HasArg("-?") || HasArg("--help")) {
        GUIUtil::HelpMessageBox help;
        help.showOrPrint();
        return 1;
    }

    // A URI that no instance would take is refused before anything starts.
    if (handOver == IPC_REFUSED)
        SayURINotShown(strNotHandedOver,
                       QCoreApplication::translate("CorvaneGUI",
                                                   "URI can not be parsed! This can be caused by an invalid "
                                                   "Quillaret address or malformed URI parameters."));

    QSplashScreen splash(QPixmap(":/images/splash"), Qt::Widget);
    if (ReadBoolArg("-splash", true) && !ReadBoolArg("-min", false)) {
        splash.show();
        splash.setAutoFillBackground(true);
        pSplashScreen = &splash;
    }

    app.processEvents();
    app.setQuitOnLastWindowClosed(false);
    // A termination signal at a box before the core starts ends the start there.
    if (fShutdownRequested) return 1;

    try {
        CorvaneGUI window;
        pMainWindow = &window;

        if (!AppInitSequence()) {
            // Typically stopped at the lock of the running instance that did not take the URI.
            if (handOver == IPC_FULL || handOver == IPC_ERROR)
                SayURINotShown(
                    strNotHandedOver,
                    QCoreApplication::translate("CorvaneGUI",
                                                "This URI could not be handed over to the running Quillaret, "
                                                "and this start could not show it either:"));
            DetachBridgesFromWindow();
            window.stopConsoleExecutor();
            // The start may have gone as far as the wallet and the network threads: they are
            // stopped before the process ends, and the status says it failed.
            nShutdownExitStatus = EXIT_FAILURE;
            RunShutdown(nullptr);
            return 1;
        }

        // Only now is the network known (the init sequence sets it), which the entry names.
        if (GUIUtil::GetStartOnSystemStartup()) GUIUtil::SetStartOnSystemStartup(true);

        optionsModel.Upgrade();
        if (pSplashScreen) splash.finish(&window);

        std::unique_ptr<ClientModel> clientModel(new ClientModel(&optionsModel));
        window.setClientModel(clientModel.get());
        std::unique_ptr<WalletModel> walletModel(new WalletModel(pwalletMain, &optionsModel));
        window.setWalletModel(walletModel.get());

        if (ReadBoolArg("-min", false))
            window.showMinimized();
        else
            window.show();

        ipcInit();
        if (argc > 1) SendOwnURIs(argc, argv);
        ScheduleWindowSnapshot(window);

        app.exec();

        window.hide();
        window.setClientModel(nullptr);
        window.setWalletModel(nullptr);
        DetachBridgesFromWindow();
        // A console command runs on its own thread with the wallet's lock: it ends first.
        window.stopConsoleExecutor();
        // The receiver reaches the window and the wallet through the hub: it ends before either.
        ipcStop();
        // The models go before the wallet they read.
        walletModel.reset();
        clientModel.reset();
        RunShutdown(nullptr);
        return nShutdownExitStatus.load();
    } catch (const std::exception& e) {
        ShowRunawayException(&e);
    } catch (...) {
        ShowRunawayException(nullptr);
    }
}
