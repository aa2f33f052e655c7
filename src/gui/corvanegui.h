// The desktop program's main window. For now a plain window that answers the core's questions
// and messages (the bridges in guimain.h forward them here) and keeps the models it is given;
// the pages, menus, status bar and tray come with the full window.
// Everything here runs in the GUI thread.
#ifndef QUILLARET_GUI_CORVANEGUI_H
#define QUILLARET_GUI_CORVANEGUI_H

#include <QMainWindow>
#include <QString>

class ClientModel;
class WalletModel;
class QLabel;

class CorvaneGUI : public QMainWindow
{
    Q_OBJECT

public:
    explicit CorvaneGUI(QWidget* parent = nullptr);

    /** The models are not owned: main sets them after a successful start and takes them away
     *  (null) after the event loop, before it destroys them. */
    void setClientModel(ClientModel* clientModel);
    void setWalletModel(WalletModel* walletModel);
    ClientModel* getClientModel() const { return clientModel; }
    WalletModel* getWalletModel() const { return walletModel; }

public Q_SLOTS:
    /** A message from the core or a model: a modal box when modal (the raising thread waits),
     *  otherwise shown in the window's status line. */
    void error(const QString& title, const QString& message, bool modal);
    /** Asks whether to pay nFeeRequired base units; stores the answer in *payFee. */
    void askFee(qint64 nFeeRequired, bool* payFee);
    /** A payment URI from the command line or another instance. */
    void handleURI(QString strURI);

private:
    ClientModel* clientModel = nullptr;
    WalletModel* walletModel = nullptr;
    QLabel* labelStatus = nullptr;
};

#endif
