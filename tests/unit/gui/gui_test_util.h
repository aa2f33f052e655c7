// Helpers of the desktop's unit tests.
#ifndef QUILLARET_GUI_TEST_UTIL_H
#define QUILLARET_GUI_TEST_UTIL_H

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QMessageBox>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <functional>
#include <memory>
#include <ostream>
#include <vector>

/** Readable failure messages for Qt strings. */
inline void PrintTo(const QString& str, std::ostream* os)
{
    *os << '"' << str.toStdString() << '"';
}

/** What the modal windows opened during a test showed, in order. */
struct CModalRecord
{
    QString title;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
};

/** Answers modal windows as they open, from a timer on the GUI thread: the next window that
 *  becomes the active modal one is recorded and handed to the next answer in the queue. A
 *  window opened with no answer queued is rejected, so a test never hangs on it. */
class CModalAnswers : public QObject
{
public:
    using Answer = std::function<void(QWidget*)>;

    CModalAnswers()
    {
        timer.setInterval(5);
        QObject::connect(&timer, &QTimer::timeout, [this] { Poll(); });
        timer.start();
    }

    /** Queues an answer for the next modal window. */
    void Then(Answer answer) { answers.push_back(std::move(answer)); }
    /** Queues a click on a message box's standard button. */
    void ThenClick(QMessageBox::StandardButton button)
    {
        Then([button](QWidget* w) {
            QMessageBox* box = qobject_cast<QMessageBox*>(w);
            if (box && box->button(button))
                box->button(button)->click();
            else if (QDialog* dlg = qobject_cast<QDialog*>(w))
                dlg->reject();
        });
    }

    std::vector<CModalRecord> seen;
    /** Answers left unused. */
    size_t Pending() const { return answers.size(); }

private:
    QTimer timer;
    std::vector<Answer> answers;
    /** Windows answered already (a window under a nested one becomes active again). */
    std::vector<QPointer<QWidget>> handled;

    void Poll()
    {
        QWidget* w = QApplication::activeModalWidget();
        if (!w) return;
        for (const QPointer<QWidget>& p : handled)
            if (p == w) return;
        handled.emplace_back(w);
        CModalRecord rec;
        rec.title = w->windowTitle();
        if (QMessageBox* box = qobject_cast<QMessageBox*>(w)) {
            rec.text = box->text();
            rec.icon = box->icon();
        }
        seen.push_back(rec);
        if (answers.empty()) {
            if (QDialog* dlg = qobject_cast<QDialog*>(w)) dlg->reject();
            return;
        }
        Answer answer = std::move(answers.front());
        answers.erase(answers.begin());
        answer(w);
    }
};

#endif
