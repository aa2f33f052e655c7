// The debug window: facts about the running node, and a console whose command lines run on an
// executor thread of their own through the same command table the JSON-RPC server uses.
// The window and the history live on the GUI thread; the two threads meet only through queued
// signals.
#ifndef QUILLARET_GUI_RPCCONSOLE_H
#define QUILLARET_GUI_RPCCONSOLE_H

#include <QDialog>
#include <QStringList>
#include <string>
#include <vector>

namespace Ui {
class RPCConsole;
}
class ClientModel;
class QThread;

/** Splits a console line into fields: blanks separate, double quotes group, a backslash escapes
 *  n (line feed), a double quote, a blank or a backslash. False on any other escape. */
bool parseConsoleCommandLine(const std::string& strLine, std::vector<std::string>& vFields);

/** True when the line runs a command that takes a secret (a pass phrase: walletpassphrase,
 *  walletpassphrasechange, encryptwallet; a private key: importprivkey, signrawtransaction);
 *  such a line stays out of the history, so it can not be recalled with the up key. */
bool consoleLineCarriesSecret(const QString& strLine);

/** The line as the output pane shows it: the same line, except that each secret parameter of a
 *  line that carries one is shown as "********": every parameter of walletpassphrasechange and
 *  encryptwallet, the first of walletpassphrase and importprivkey, the third (the private keys)
 *  of signrawtransaction. A line that does not parse shows "********" for all that follows
 *  the command. */
QString consoleLineForDisplay(const QString& strLine);

/** Runs console command lines; lives on the executor thread. */
class RPCExecutor : public QObject
{
    Q_OBJECT

public Q_SLOTS:
    void start();
    void request(const QString& command);

Q_SIGNALS:
    void reply(int category, const QString& command);
};

class RPCConsole : public QDialog
{
    Q_OBJECT

public:
    explicit RPCConsole(QWidget* parent = nullptr);
    ~RPCConsole() override;

    /** Not owned. */
    void setClientModel(ClientModel* model);

    enum MessageClass {
        MC_ERROR,
        MC_DEBUG,
        CommandRequest,
        CommandReply,
        CommandError,
    };

    /** Stops the executor thread and waits until it has ended, so no command can reach the
     *  wallet any more; idempotent. Called before the wallet goes and by the destructor. */
    void stopExecutorThread();

    const QStringList& getCommandHistory() const { return commandHistory; }

protected:
    bool eventFilter(QObject* obj, QEvent* event) override;

private Q_SLOTS:
    void on_lineEdit_returnPressed();
    void on_tabWidget_currentChanged(int index);
    void on_openDebugLogfileButton_clicked();
    void on_showCLOptionsButton_clicked();

public Q_SLOTS:
    void clear();
    void message(int category, const QString& message, bool html = false);
    void setNumConnections(int count);
    void setNumBlocks(int count, int countOfPeers);
    void browseHistory(int offset);
    void scrollToEnd();

Q_SIGNALS:
    void stopExecutor();
    void cmdRequest(const QString& command);

private:
    Ui::RPCConsole* form;
    ClientModel* clientModel = nullptr;
    QStringList commandHistory;
    int historyPosition = 0;
    QThread* executorThread = nullptr;

    void launchExecutorThread();
};

#endif
