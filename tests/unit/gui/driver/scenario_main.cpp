// quillaret-qt-scenario: the desktop program itself (GuiMain: the same start-up, core, models,
// window and shut-down as quillaret-qt) with a driver that, once the window is on screen, plays
// the steps named in QUILLARET_GUI_SCENARIO on the real widgets, found by their object names:
// toolbar buttons and push buttons are clicked and texts typed with QTest, modal boxes and
// dialogs are answered as they open, and what the widgets then show is written, one "key=value"
// line each, to the file QUILLARET_GUI_SCENARIO_OUT. The last line is "done=ok" or
// "done=failed: <step>: <why>"; the program then quits as through its menu.
//
// Steps (comma-separated, played in the order given):
//   send         pays QUILLARET_GUI_SCENARIO_PAYTO the amount _AMOUNT (coins) with the comment
//                _COMMENT and the label _LABEL from the send page, then finds the payment in the
//                transaction view
//   addressbook  adds _FRIEND with the label _FRIEND_LABEL on the address book page, renames it
//                to _FRIEND_EDITED through its context menu's edit dialog, and exports the page
//                as CSV to _CSV
//   feewait      pays _PAYTO the amount _AMOUNT, which must ask the fee question; while that
//                question is open it creates the file _FEE_OPEN and waits (at most 60 s) for
//                the file _FEE_DONE, then declines the fee
//   solo         starts solo mining on the mining page and waits for a new block
//   pool         starts pool mining against _POOL_SERVER:_POOL_PORT (user _POOL_USER, password
//                _POOL_PASSWORD, _POOL_THREADS threads) and waits for an accepted share
// _TIMEOUT bounds the waits for a block and a share, in seconds (default 600); the other waits
// have short bounds of their own.
#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QRegularExpression>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <functional>
#include <stdexcept>

#include "chain/main.h"
#include "gui/corvanegui.h"
#include "gui/guimain.h"
#include "gui/transactiontablemodel.h"
#include "gui_test_util.h"
#include "util/sync.h"

namespace {

QString Env(const char* name, const QString& fallback = QString())
{
    const QByteArray value = qgetenv((QByteArray("QUILLARET_GUI_SCENARIO") + name).constData());
    return value.isNull() ? fallback : QString::fromUtf8(value);
}

int TimeoutMillis()
{
    return Env("_TIMEOUT", "600").toInt() * 1000;
}

/** A step that cannot go on. */
struct StepFailure : std::runtime_error
{
    using std::runtime_error::runtime_error;
};

void Require(bool condition, const QString& what)
{
    if (!condition) throw StepFailure(what.toStdString());
}

class Report
{
public:
    explicit Report(const QString& path) : file(path)
    {
        file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    }
    void Put(const QString& key, const QString& value)
    {
        QString flat = value;
        flat.replace('\n', "\\n");
        file.write((key + "=" + flat + "\n").toUtf8());
        file.flush();
    }

private:
    QFile file;
};

template <class T>
T* Child(QObject* root, const char* name)
{
    T* child = root->findChild<T*>(name);
    Require(child != nullptr, QString("no widget %1").arg(name));
    return child;
}

void WaitUntil(const std::function<bool()>& condition, const QString& what, int millis = TimeoutMillis())
{
    Require(QTest::qWaitFor(condition, millis), "timed out waiting for " + what);
}

void Click(QWidget* widget)
{
    Require(widget->isEnabled() && widget->isVisible(),
            QString("%1 cannot be clicked").arg(widget->objectName()));
    QTest::mouseClick(widget, Qt::LeftButton, Qt::NoModifier, widget->rect().center());
}

/** Replaces a line edit's text as a user would: focus, select all, type. */
void Type(QLineEdit* edit, const QString& text)
{
    edit->setFocus(Qt::OtherFocusReason);
    QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(edit, Qt::Key_Delete);
    QTest::keyClicks(edit, text);
    Require(edit->text() == text, QString("%1 reads %2").arg(edit->objectName(), edit->text()));
}

/** Picks a combo box's first or last entry from the keyboard. */
void PickEntry(QComboBox* box, bool fLast)
{
    box->setFocus(Qt::OtherFocusReason);
    QTest::keyClick(box, fLast ? Qt::Key_End : Qt::Key_Home);
    Require(box->currentIndex() == (fLast ? box->count() - 1 : 0),
            QString("%1 reads %2").arg(box->objectName(), box->currentText()));
}

/** Types a spin box's value. */
void TypeNumber(QSpinBox* box, int value)
{
    box->setFocus(Qt::OtherFocusReason);
    QTest::keyClick(box, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(box, QString::number(value));
    QTest::keyClick(box, Qt::Key_Tab);
    Require(box->value() == value, QString("%1 reads %2").arg(box->objectName()).arg(box->value()));
}

/** Clicks the toolbar button of a window action and checks the page it shows. */
void ShowPage(CorvaneGUI& window, const char* toolbar, const char* action, const char* page)
{
    QToolBar* bar = Child<QToolBar>(&window, toolbar);
    QWidget* button = bar->widgetForAction(Child<QAction>(&window, action));
    Require(button != nullptr, QString("%1 has no button on %2").arg(action, toolbar));
    Click(button);
    if (page) {
        QStackedWidget* stack = Child<QStackedWidget>(&window, "centralStack");
        WaitUntil([&] { return stack->currentWidget()->objectName() == page; }, QString("page %1").arg(page),
                  5000);
    }
}

/** The first failure inside an answer to a modal window: it cannot be thrown through the
 *  window's own event loop, so the window is rejected and the step fails once it has closed. */
QString strAnswerFailure;

CModalAnswers::Answer Guarded(std::function<void(QWidget*)> answer)
{
    return [answer](QWidget* w) {
        try {
            answer(w);
        } catch (const StepFailure& e) {
            if (strAnswerFailure.isEmpty()) strAnswerFailure = QString::fromStdString(e.what());
            if (QDialog* dialog = qobject_cast<QDialog*>(w)) dialog->reject();
        }
    };
}

void RequireAnswersWent()
{
    const QString strFailure = strAnswerFailure;
    strAnswerFailure.clear();
    Require(strFailure.isEmpty(), strFailure);
}

void ClickOk(QDialog* dialog)
{
    QDialogButtonBox* box = dialog->findChild<QDialogButtonBox*>("buttonBox");
    if (box && box->button(QDialogButtonBox::Ok))
        QTest::mouseClick(box->button(QDialogButtonBox::Ok), Qt::LeftButton);
    else
        dialog->reject();
}

QString SeenBoxes(const CModalAnswers& modals)
{
    QStringList seen;
    for (const CModalRecord& rec : modals.seen)
        seen << rec.title;
    return seen.join("|");
}

void StepSend(CorvaneGUI& window, Report& report)
{
    const QString strAddress = Env("_PAYTO"), strComment = Env("_COMMENT"), strLabel = Env("_LABEL");
    const QString strAmount = Env("_AMOUNT");
    ShowPage(window, "tabsToolbar", "sendCoinsAction", "sendCoinsPage");
    QWidget* page = Child<QWidget>(&window, "sendCoinsPage");
    QWidget* entry = Child<QWidget>(page, "SendCoinsEntry");
    Type(Child<QLineEdit>(entry, "payTo"), strAddress);
    Type(Child<QLineEdit>(entry, "addAsLabel"), strLabel);
    QDoubleSpinBox* amount = Child<QWidget>(entry, "payAmount")->findChild<QDoubleSpinBox*>();
    Require(amount != nullptr, "the amount field has no spin box");
    amount->setFocus(Qt::OtherFocusReason);
    QTest::keyClick(amount, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(amount, strAmount);
    report.Put("send_amount_field", amount->text());
    Type(Child<QLineEdit>(page, "editTxComment"), strComment);

    // The confirmation, then a fee question if one comes.
    CModalAnswers modals;
    modals.ThenClick(QMessageBox::Yes);
    modals.ThenClick(QMessageBox::Yes);
    Click(Child<QWidget>(page, "sendButton"));
    report.Put("send_boxes", SeenBoxes(modals));
    // A payment that went clears the form (the page's entry may be a new one); one refused
    // leaves it filled.
    QTest::qWait(100);
    report.Put("send_form_cleared", Child<QLineEdit>(page, "payTo")->text().isEmpty() &&
                                            Child<QLineEdit>(page, "editTxComment")->text().isEmpty()
                                        ? "1"
                                        : "0");

    ShowPage(window, "tabsToolbar", "historyAction", "transactionsPage");
    QTableView* view = Child<QWidget>(&window, "transactionsPage")->findChild<QTableView*>();
    Require(view != nullptr && view->model() != nullptr, "the transaction view has no table");
    QAbstractItemModel* model = view->model();
    int row = -1;
    WaitUntil(
        [&] {
            for (int i = 0; i < model->rowCount(); i++)
                if (model->index(i, 0).data(TransactionTableModel::AddressRole).toString() == strAddress)
                    row = i;
            return row >= 0;
        },
        "the payment in the transaction view", 30000);
    const QModelIndex index = model->index(row, 0);
    report.Put("send_txid", index.data(TransactionTableModel::TxIDRole).toString());
    report.Put("send_amount", QString::number(index.data(TransactionTableModel::AmountRole).toLongLong()));
    report.Put("send_label", index.data(TransactionTableModel::LabelRole).toString());
    const QString strDescription = index.data(TransactionTableModel::LongDescriptionRole).toString();
    report.Put("send_description_has_comment",
               strDescription.contains(strComment.toHtmlEscaped()) ? "1" : "0");
    report.Put("send_rows", QString::number(model->rowCount()));
}

void StepFeeWait(CorvaneGUI& window, Report& report)
{
    ShowPage(window, "tabsToolbar", "sendCoinsAction", "sendCoinsPage");
    QWidget* page = Child<QWidget>(&window, "sendCoinsPage");
    QWidget* entry = Child<QWidget>(page, "SendCoinsEntry");
    Type(Child<QLineEdit>(entry, "payTo"), Env("_PAYTO"));
    QDoubleSpinBox* amount = Child<QWidget>(entry, "payAmount")->findChild<QDoubleSpinBox*>();
    Require(amount != nullptr, "the amount field has no spin box");
    amount->setFocus(Qt::OtherFocusReason);
    QTest::keyClick(amount, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(amount, Env("_AMOUNT"));

    CModalAnswers modals;
    modals.ThenClick(QMessageBox::Yes);
    modals.Then(Guarded([&](QWidget* w) {
        QFile open(Env("_FEE_OPEN"));
        Require(open.open(QIODevice::WriteOnly), "the marker of the open fee question cannot be made");
        open.close();
        QElapsedTimer timer;
        timer.start();
        while (!QFile::exists(Env("_FEE_DONE")) && timer.elapsed() < 60000)
            QTest::qWait(50);
        QMessageBox* box = qobject_cast<QMessageBox*>(w);
        Require(box != nullptr && box->button(QMessageBox::Cancel) != nullptr,
                "the fee question has no Cancel");
        box->button(QMessageBox::Cancel)->click();
    }));
    Click(Child<QWidget>(page, "sendButton"));
    RequireAnswersWent();
    report.Put("feewait_boxes", SeenBoxes(modals));
}

/** The row of the address book page's table that shows the address, or -1. */
int BookRow(QTableView* table, const QString& strAddress)
{
    QAbstractItemModel* model = table->model();
    for (int i = 0; i < model->rowCount(); i++)
        for (int c = 0; c < model->columnCount(); c++)
            if (model->index(i, c).data().toString() == strAddress) return i;
    return -1;
}

QString BookLabel(QTableView* table, int row)
{
    return table->model()->index(row, 0).data().toString();
}

void StepAddressBook(CorvaneGUI& window, Report& report)
{
    const QString strFriend = Env("_FRIEND"), strLabel = Env("_FRIEND_LABEL"),
                  strEdited = Env("_FRIEND_EDITED");
    ShowPage(window, "tabsToolbar", "addressBookAction", "addressBookPage");
    QWidget* page = Child<QWidget>(&window, "addressBookPage");
    QTableView* table = Child<QTableView>(page, "tableView");

    {
        CModalAnswers modals;
        modals.Then(Guarded([&](QWidget* w) {
            Type(Child<QLineEdit>(w, "labelEdit"), strLabel);
            Type(Child<QLineEdit>(w, "addressEdit"), strFriend);
            ClickOk(static_cast<QDialog*>(w));
        }));
        Click(Child<QWidget>(page, "newAddressButton"));
        RequireAnswersWent();
        report.Put("book_new_title", modals.seen.empty() ? QString() : modals.seen[0].title);
        WaitUntil([&] { return BookRow(table, strFriend) >= 0; }, "the new address in the table", 10000);
        report.Put("book_added_label", BookLabel(table, BookRow(table, strFriend)));
    }

    {
        CModalAnswers modals;
        modals.Then(Guarded([&](QWidget* w) {
            report.Put("book_edit_address", Child<QLineEdit>(w, "addressEdit")->text());
            Type(Child<QLineEdit>(w, "labelEdit"), strEdited);
            ClickOk(static_cast<QDialog*>(w));
        }));
        const int row = BookRow(table, strFriend);
        const QRect cell = table->visualRect(table->model()->index(row, 0));
        QTest::mouseClick(table->viewport(), Qt::LeftButton, Qt::NoModifier, cell.center());
        Require(table->selectionModel()->isRowSelected(row, QModelIndex()), "the click selects no row");
        // The context menu runs its own loop: its "Edit" entry is chosen from the keyboard.
        bool fMenuSeen = false;
        QTimer menuTimer;
        QObject::connect(&menuTimer, &QTimer::timeout, [&] {
            QMenu* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            if (!menu || fMenuSeen) return;
            for (QAction* action : menu->actions()) {
                if (action->text() != "&Edit") continue;
                fMenuSeen = true;
                menu->setActiveAction(action);
                QTest::keyClick(menu, Qt::Key_Return);
                return;
            }
        });
        menuTimer.start(10);
        QContextMenuEvent event(QContextMenuEvent::Mouse, cell.center(),
                                table->viewport()->mapToGlobal(cell.center()));
        QApplication::sendEvent(table->viewport(), &event);
        menuTimer.stop();
        RequireAnswersWent();
        Require(fMenuSeen, "no context menu with an Edit entry");
        report.Put("book_edit_title", modals.seen.empty() ? QString() : modals.seen[0].title);
        WaitUntil([&] { return BookLabel(table, BookRow(table, strFriend)) == strEdited; },
                  "the edited label", 10000);
        report.Put("book_edited_label", BookLabel(table, BookRow(table, strFriend)));
    }

    {
        const QString strCsv = Env("_CSV");
        CModalAnswers modals;
        modals.Then(Guarded([&](QWidget* w) {
            QFileDialog* dialog = qobject_cast<QFileDialog*>(w);
            Require(dialog != nullptr, "the export opened no file dialog");
            dialog->selectFile(strCsv);
            static_cast<QDialog*>(dialog)->accept();
        }));
        ShowPage(window, "actionsToolbar", "exportAction", nullptr);
        RequireAnswersWent();
        report.Put("book_export_boxes", SeenBoxes(modals));
        Require(QFile::exists(strCsv), "the export wrote no file");
    }
}

/** The chain's height, or -1 while a core thread holds the chain lock (it may be waiting for
 *  this thread). */
int ChainHeight()
{
    TRY_LOCK(cs_main, lockMain);
    return lockMain ? nBestHeight : -1;
}

QString ListTexts(QListWidget* list)
{
    QStringList texts;
    for (int i = 0; i < list->count(); i++)
        if (!list->item(i)->text().isEmpty()) texts << list->item(i)->text();
    return texts.join("|");
}

void StepSolo(CorvaneGUI& window, Report& report)
{
    ShowPage(window, "tabsToolbar", "miningAction", "miningPage");
    QWidget* page = Child<QWidget>(&window, "miningPage");
    PickEntry(Child<QComboBox>(page, "typeBox"), false);
    QAbstractButton* start = Child<QAbstractButton>(page, "startButton");
    int nStart = -1, nHeight = -1;
    WaitUntil([&] { return (nStart = ChainHeight()) >= 0; }, "the chain lock", 10000);
    report.Put("solo_start_height", QString::number(nStart));
    report.Put("solo_button_idle", start->text());
    Click(start);
    report.Put("solo_button_running", start->text());
    WaitUntil([&] { return (nHeight = ChainHeight()) > nStart; }, "a block from the built-in miner");
    report.Put("solo_height", QString::number(nHeight));
    report.Put("solo_speed", Child<QLabel>(page, "mineSpeedLabel")->text());
    Click(start);
    QListWidget* list = Child<QListWidget>(page, "list");
    WaitUntil([&] { return ListTexts(list).contains("Solo mining stopped."); }, "the solo miner to stop",
              10000);
    report.Put("solo_list", ListTexts(list));
    report.Put("solo_button_stopped", start->text());
}

void StepPool(CorvaneGUI& window, Report& report)
{
    ShowPage(window, "tabsToolbar", "miningAction", "miningPage");
    QWidget* page = Child<QWidget>(&window, "miningPage");
    PickEntry(Child<QComboBox>(page, "typeBox"), true);
    Type(Child<QLineEdit>(page, "serverLine"), Env("_POOL_SERVER"));
    Type(Child<QLineEdit>(page, "portLine"), Env("_POOL_PORT"));
    Type(Child<QLineEdit>(page, "usernameLine"), Env("_POOL_USER"));
    Type(Child<QLineEdit>(page, "passwordLine"), Env("_POOL_PASSWORD"));
    TypeNumber(Child<QSpinBox>(page, "threadsBox"), Env("_POOL_THREADS", "2").toInt());
    QLabel* shares = Child<QLabel>(page, "shareCount");
    QLabel* speed = Child<QLabel>(page, "mineSpeedLabel");
    QListWidget* list = Child<QListWidget>(page, "list");
    QAbstractButton* start = Child<QAbstractButton>(page, "startButton");
    Click(start);
    WaitUntil([&] { return speed->text().startsWith("Speed: ") && speed->text() != "Speed: N/A"; },
              "the miner's first speed report", 120000);
    report.Put("pool_first_speed", speed->text());
    WaitUntil([&] { return ListTexts(list).contains("Share accepted"); }, "an accepted share");
    // The counts are redrawn with the next speed report after the share.
    WaitUntil([&] { return !shares->text().startsWith("Accepted: 0 "); }, "the share count", 120000);
    // A share can come before any thread has reported its speed, which the label then sums to 0.
    const QRegularExpression reSpeed("([0-9.]+(e\\+\\d+)?) khash/sec");
    WaitUntil([&] { return reSpeed.match(speed->text()).captured(1).toDouble() > 0; }, "a speed above zero",
              120000);
    report.Put("pool_shares", shares->text());
    report.Put("pool_speed", speed->text());
    report.Put("pool_list", ListTexts(list));
    report.Put("pool_password_echo", ListTexts(list).contains(Env("_POOL_PASSWORD")) ? "1" : "0");
    Click(start);
    WaitUntil([&] { return ListTexts(list).contains("Miner exited."); }, "the miner to exit", 30000);
}

void RunScenario(CorvaneGUI& window)
{
    Report report(Env("_OUT"));
    QString strStep;
    try {
        for (const QString& step : Env("").split(',', Qt::SkipEmptyParts)) {
            strStep = step;
            QElapsedTimer timer;
            timer.start();
            if (step == "send")
                StepSend(window, report);
            else if (step == "feewait")
                StepFeeWait(window, report);
            else if (step == "addressbook")
                StepAddressBook(window, report);
            else if (step == "solo")
                StepSolo(window, report);
            else if (step == "pool")
                StepPool(window, report);
            else
                Require(false, "unknown step");
            report.Put(step + "_seconds", QString::number(timer.elapsed() / 1000.0, 'f', 1));
        }
        report.Put("done", "ok");
    } catch (const StepFailure& e) {
        report.Put("done", QString("failed: %1: %2").arg(strStep, QString::fromStdString(e.what())));
    }
    QApplication::quit();
}

/** From the application's construction on: waits for GuiMain's window to be shown, then plays. */
void ScheduleScenario()
{
    QTimer* poll = new QTimer(QCoreApplication::instance());
    QObject::connect(poll, &QTimer::timeout, [poll] {
        CorvaneGUI* window = pMainWindow.load();
        if (!window || !window->isVisible() || !window->findChild<QWidget*>("overviewPage")) return;
        poll->stop();
        poll->deleteLater();
        // After the models' first polls, as a user would see the window.
        QTimer::singleShot(1500, window, [window] { RunScenario(*window); });
    });
    poll->start(50);
}

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(ScheduleScenario)

int main(int argc, char* argv[])
{
    // The file dialog must be one of Qt's widgets, which the driver can fill in.
    QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
    return GuiMain(argc, argv);
}
