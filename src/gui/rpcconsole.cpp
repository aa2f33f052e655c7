/*
 * Runs typed lines as RPC commands and shows the outcome in a text pane. The return key handler
 * shows the line, with secrets masked, and emits cmdRequest with the line as typed; RPCExecutor
 * parses and runs it on its own thread and answers with reply, which comes back as a message()
 * call on the GUI thread. Masking uses the same parser as execution, with a coarser word split as
 * its fallback. stopExecutorThread() has to run before the form is deleted.
 */
#include "gui/rpcconsole.h"

#include <openssl/crypto.h>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QRegularExpression>
#include <QScrollBar>
#include <QThread>
#include <QTime>
#include <QUrl>
#include <stdexcept>

#include "gui/clientmodel.h"
#include "gui/guiutil.h"
#include "rpc/json.h"
#include "rpc/rpcclient.h"
#include "rpc/rpcserver.h"
#include "ui_rpcconsole.h"

namespace {

const int CONSOLE_HISTORY = 50;
const QSize ICON_SIZE(24, 24);

// Pairs the image names that message() writes into its HTML with the resources clear() loads for
// them. The null entry ends that loop, so it must stay last.
const struct
{
    const char* url;
    const char* source;
} ICON_MAPPING[] = {{"cmd-request", ":/icons/tx_input"},
                    {"cmd-reply", ":/icons/tx_output"},
                    {"cmd-error", ":/icons/tx_output"},
                    {"misc", ":/icons/tx_inout"},
                    {nullptr, nullptr}};

// The name serves twice in message(): as the image source, which must match a url in ICON_MAPPING,
// and as the CSS class of the text cell.
QString messageClassName(int category)
{
    switch (category) {
        case RPCConsole::CommandRequest:
            return "cmd-request";
        case RPCConsole::CommandReply:
            return "cmd-reply";
        case RPCConsole::CommandError:
            return "cmd-error";
        default:
            return "misc";
    }
}

}  // namespace

// The last field is pushed after the loop, so success gives at least one field, and an empty line
// gives one empty field; consoleLineForDisplay() relies on that when it reads field 0. Each
// unquoted blank closes a field, so two blanks in a row leave an empty field between them. On
// failure vFields may hold the fields read so far.
bool parseConsoleCommandLine(const std::string& strLine, std::vector<std::string>& vFields)
{
    vFields.clear();
    std::string strField;
    bool fInQuotes = false;
    for (size_t i = 0; i < strLine.size(); i++) {
        const char c = strLine[i];
        if (c == '\\') {
            if (i + 1 >= strLine.size()) return false;
            // The escaped character is consumed together with the backslash, so an escaped quote
            // does not toggle fInQuotes.
            const char next = strLine[++i];
            if (next == 'n')
                strField += '\n';
            else if (next == '"' || next == ' ' || next == '\\')
                strField += next;
            else
                return false;
        } else if (c == '"') {
            fInQuotes = !fInQuotes;
        } else if (c == ' ' && !fInQuotes) {
            vFields.push_back(strField);
            strField.clear();
        } else {
            strField += c;
        }
    }
    vFields.push_back(strField);
    return true;
}

namespace {

/** A command whose parameters from nFirst to nLast (-1: to the end) are secrets. */
struct SecretCommand
{
    const char* pszName;
    // Both bounds are inclusive and index the parsed fields, where field 0 is the command itself,
    // so parameters count from 1. For walletpassphrase (1 to 1) field 1 is masked and field 2, the
    // time-out, is shown.
    size_t nFirst;
    int nLast;
};

const SecretCommand SECRET_COMMANDS[] = {
    {"walletpassphrase", 1, 1},                                  // the pass phrase, not the time-out after it
    {"walletpassphrasechange", 1, -1},                           // the old and the new pass phrase
    {"encryptwallet", 1, -1},          {"importprivkey", 1, 1},  // the key, not the label or the rescan flag
    {"signrawtransaction", 3, 3},  // the private keys, not the transaction, inputs or hash type
};

// Every field, not just the method: a line that fails to parse or has a blank in front still
// holds what was typed.
QStringList consoleWords(const QString& strLine)
{
    // Blanks, quotes and backslashes all split, and empty pieces are dropped, so a line yields
    // words even when its quoting is broken.
    return strLine.split(QRegularExpression("[\\s\"\\\\]+"), Qt::SkipEmptyParts);
}

// Returns a pointer into the static table, or null. Case is ignored, so EncryptWallet matches too.
const SecretCommand* findSecretCommand(const QString& word)
{
    for (const SecretCommand& command : SECRET_COMMANDS)
        if (word.compare(QLatin1String(command.pszName), Qt::CaseInsensitive) == 0) return &command;
    return nullptr;
}

}  // namespace

// Looks at every word, not just the first, so help walletpassphrase counts as well and is not kept
// in the history.
bool consoleLineCarriesSecret(const QString& strLine)
{
    for (const QString& word : consoleWords(strLine))
        if (findSecretCommand(word)) return true;
    return false;
}

QString consoleLineForDisplay(const QString& strLine)
{
    if (!consoleLineCarriesSecret(strLine)) return strLine;
    // One mask for every secret, so the pane does not tell their lengths either.
    const QString strMask("********");
    std::vector<std::string> vFields;
    if (parseConsoleCommandLine(strLine.toStdString(), vFields)) {
        // Masking by position needs the command in field 0. With a blank in front, field 0 is
        // empty, nothing matches and the word-based masking below takes over.
        if (const SecretCommand* command = findSecretCommand(QString::fromStdString(vFields[0]))) {
            QStringList shown(QString::fromStdString(vFields[0]));
            for (size_t i = 1; i < vFields.size(); i++) {
                const bool fSecret =
                    i >= command->nFirst && (command->nLast < 0 || i <= static_cast<size_t>(command->nLast));
                shown << (fSecret ? strMask : QString::fromStdString(vFields[i]));
            }
            return shown.join(' ');
        }
    }
    // A line that does not run as typed may still hold a secret anywhere after the command.
    const QStringList words = consoleWords(strLine);
    // Words up to and including the first secret command are shown, and one mask stands for the
    // rest. For help walletpassphrase nothing follows the match, so no mask is added.
    QStringList shown;
    for (const QString& word : words) {
        shown << word;
        if (findSecretCommand(word)) break;
    }
    if (shown.size() < words.size()) shown << strMask;
    return shown.join(' ');
}

void RPCExecutor::start()
{
    // Nothing to prepare.
}

void RPCExecutor::request(const QString& command)
{
    std::vector<std::string> args;
    if (!parseConsoleCommandLine(command.toStdString(), args)) {
        Q_EMIT reply(RPCConsole::CommandError, QString("Parse error"));
        return;
    }
    std::string strMethod = args.empty() ? std::string() : args[0];
    std::vector<std::string> vParams;
    if (args.size() > 1) vParams.assign(args.begin() + 1, args.end());
    // A CJSONValue or std::exception thrown by conversion or dispatch becomes an error reply here;
    // Qt does not support exceptions that leave a slot.
    try {
        JSONArray params = ConvertRPCParams(strMethod, vParams);
        CJSONValue result = rpcCommandTable.Dispatch(strMethod, params);

        std::string strPrint;
        if (result.IsNull())
            strPrint = "";
        else if (result.Type() == JSON_STR)
            strPrint = result.GetStr();
        else
            strPrint = WriteJSON(result, true);

        Q_EMIT reply(RPCConsole::CommandReply, QString::fromStdString(strPrint));
    } catch (const CJSONValue& objError) {
        Q_EMIT reply(RPCConsole::CommandError, QString::fromStdString(WriteJSON(objError)));
    } catch (const std::exception& e) {
        Q_EMIT reply(RPCConsole::CommandError, QString("Error: ") + QString::fromStdString(e.what()));
    }
}

RPCConsole::RPCConsole(QWidget* parent) : QDialog(parent), form(new Ui::RPCConsole)
{
    // setupUi() also connects the slots named on_widget_signal by their names, so renaming such a
    // slot or its widget breaks the connection without a compile error.
    form->setupUi(this);

    form->openDebugLogfileButton->setIcon(QIcon(":/icons/export"));
    form->showCLOptionsButton->setIcon(QIcon(":/icons/options"));

    form->lineEdit->installEventFilter(this);

    connect(form->clearButton, &QPushButton::clicked, this, &RPCConsole::clear);

    form->openSSLVersion->setText(OpenSSL_version(OPENSSL_VERSION));

    launchExecutorThread();

    clear();
}

RPCConsole::~RPCConsole()
{
    // Must come before the form is deleted: while waiting, it processes events, and a reply
    // delivered then writes to the form through message().
    stopExecutorThread();
    delete form;
}

bool RPCConsole::eventFilter(QObject* obj, QEvent* event)
{
    if (obj == form->lineEdit && event->type() == QEvent::KeyPress) {
        QKeyEvent* keyevt = static_cast<QKeyEvent*>(event);
        switch (keyevt->key()) {
            case Qt::Key_Up:
                browseHistory(-1);
                return true;
            case Qt::Key_Down:
                browseHistory(1);
                return true;
            default:
                break;
        }
    }
    return QDialog::eventFilter(obj, event);
}

void RPCConsole::setClientModel(ClientModel* model)
{
    clientModel = model;
    if (model) {
        connect(model, &ClientModel::numConnectionsChanged, this, &RPCConsole::setNumConnections);
        connect(model, &ClientModel::numBlocksChanged, this, &RPCConsole::setNumBlocks);

        form->clientVersion->setText(model->formatFullVersion());
        form->clientName->setText(model->getClientName());
        form->buildDate->setText(model->formatBuildDate());
        form->startupTime->setText(model->formatClientStartupTime());

        setNumConnections(model->getNumConnections());
        form->isTestNet->setChecked(model->isTestNetwork());

        setNumBlocks(model->getNumBlocks(), model->getNumBlocksOfPeers());
    }
}

void RPCConsole::clear()
{
    form->messagesWidget->clear();
    form->lineEdit->clear();
    form->lineEdit->setFocus();

    for (int i = 0; ICON_MAPPING[i].url; ++i) {
        form->messagesWidget->document()->addResource(
            QTextDocument::ImageResource, QUrl(ICON_MAPPING[i].url),
            QImage(ICON_MAPPING[i].source)
                .scaled(ICON_SIZE, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
    }

    // The default style sheet applies only to HTML added after it is set, so this has to precede
    // the welcome message, as do the images that message refers to.
    form->messagesWidget->document()->setDefaultStyleSheet(
        "table { }"
        "td.time { color: #808080; padding-top: 3px; } "
        "td.message { font-family: Monospace; font-size: 12px; } "
        "td.cmd-request { color: #006060; } "
        "td.cmd-error { color: red; } "
        "b { color: #006060; } ");

    message(CommandReply,
            (tr("Welcome to the Quillaret RPC console.") + "<br>" +
             tr("Use up and down arrows to navigate history, and <b>Ctrl-L</b> to clear screen.") + "<br>" +
             tr("Type <b>help</b> for an overview of available commands.")),
            true);
}

// With html true the text goes in unescaped, which suits fixed text such as the welcome message;
// replies and typed lines take the escaping branch.
void RPCConsole::message(int category, const QString& message, bool html)
{
    QTime time = QTime::currentTime();
    QString timeString = time.toString("HH:mm:ss");
    QString out;
    out += "<table><tr><td class=\"time\" width=\"65\">" + timeString + "</td>";
    out += "<td class=\"icon\" width=\"32\"><img src=\"" + messageClassName(category) + "\"></td>";
    out += "<td class=\"message " + messageClassName(category) + "\" valign=\"middle\">";
    // A reply is indented text (pretty JSON, help): rich text would fold its runs of blanks, so
    // plain messages keep their white space as typed, and still wrap at the pane's edge.
    if (html)
        out += message;
    else
        out += "<pre style=\"white-space: pre-wrap; margin: 0;\">" + GUIUtil::HtmlEscape(message, false) +
               "</pre>";
    out += "</td></tr></table>";
    form->messagesWidget->append(out);
}

void RPCConsole::setNumConnections(int count)
{
    form->numberOfConnections->setText(QString::number(count));
}

void RPCConsole::setNumBlocks(int count, int countOfPeers)
{
    form->numberOfBlocks->setText(QString::number(count));
    form->totalBlocks->setText(QString::number(countOfPeers));
    if (clientModel) {
        // Without a peer's estimate there is no total to show.
        form->totalBlocks->setText(clientModel->getNumBlocksOfPeers() == 0
                                       ? tr("N/A")
                                       : QString::number(clientModel->getNumBlocksOfPeers()));
        form->lastBlockTime->setText(clientModel->getLastBlockDate().toString());
    }
}

void RPCConsole::on_lineEdit_returnPressed()
{
    QString cmd = form->lineEdit->text();
    form->lineEdit->clear();

    if (!cmd.isEmpty()) {
        // The pane gets the masked line, the executor the line as typed. The request is queued to
        // the other thread, so this handler does not wait for the command.
        message(CommandRequest, consoleLineForDisplay(cmd));
        Q_EMIT cmdRequest(cmd);
        // A line with a secret is run but not kept: the up key must not bring it back. Nor is
        // its masked form kept, which, run again, would send the mask as the secret.
        if (!consoleLineCarriesSecret(cmd)) {
            // Running a line after browsing back drops the entries from the browsed position on.
            // With a, b, c and two presses of up, the position is 1; running b removes b and c and
            // appends b, leaving a, b.
            while (commandHistory.size() > historyPosition)
                commandHistory.removeLast();
            commandHistory.append(cmd);
            while (commandHistory.size() > CONSOLE_HISTORY)
                commandHistory.removeFirst();
        }
        // One past the last entry, so the next press of up recalls the newest line.
        historyPosition = commandHistory.size();
        scrollToEnd();
    }
}

// The position runs from 0 to size(), where size() means the empty line after the newest entry.
// With three entries, pressing down at 2 gives 3 and clears the input; pressing it again stays at
// 3.
void RPCConsole::browseHistory(int offset)
{
    historyPosition += offset;
    if (historyPosition < 0) historyPosition = 0;
    if (historyPosition > commandHistory.size()) historyPosition = commandHistory.size();
    QString cmd;
    if (historyPosition < commandHistory.size()) cmd = commandHistory.at(historyPosition);
    form->lineEdit->setText(cmd);
}

void RPCConsole::launchExecutorThread()
{
    executorThread = new QThread();
    RPCExecutor* executor = new RPCExecutor();
    // The executor has no parent, because Qt refuses to move an object that has one to another
    // thread.
    executor->moveToThread(executorThread);

    connect(executorThread, &QThread::started, executor, &RPCExecutor::start);
    // Passing this as the context makes the lambda run on the GUI thread, although reply is
    // emitted on the executor thread; message() touches widgets and may run nowhere else.
    connect(executor, &RPCExecutor::reply, this,
            [this](int category, const QString& text) { message(category, text, false); });
    connect(this, &RPCConsole::cmdRequest, executor, &RPCExecutor::request);
    // The executor goes on its own thread; the thread itself is deleted by stopExecutorThread
    // once it has ended, so it can be waited for.
    connect(this, &RPCConsole::stopExecutor, executor, &QObject::deleteLater);
    connect(this, &RPCConsole::stopExecutor, executorThread, &QThread::quit);

    executorThread->start(QThread::InheritPriority);
}

void RPCConsole::stopExecutorThread()
{
    if (!executorThread) return;
    Q_EMIT stopExecutor();
    // A running command finishes first; it may wait for the GUI thread, so events keep flowing.
    while (!executorThread->wait(50))
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    // Reached once wait() has reported the end: destroying a QThread that still runs aborts the
    // program.
    delete executorThread;
    executorThread = nullptr;
}

void RPCConsole::on_tabWidget_currentChanged(int index)
{
    if (form->tabWidget->widget(index) == form->tab_console) form->lineEdit->setFocus();
}

void RPCConsole::on_openDebugLogfileButton_clicked()
{
    GUIUtil::openDebugLogfile();
}

void RPCConsole::scrollToEnd()
{
    QScrollBar* scrollbar = form->messagesWidget->verticalScrollBar();
    scrollbar->setValue(scrollbar->maximum());
}

void RPCConsole::on_showCLOptionsButton_clicked()
{
    GUIUtil::HelpMessageBox help;
    help.exec();
}
