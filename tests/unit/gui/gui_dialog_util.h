// Helpers of the desktop's dialog tests: a settings store of its own in a temporary folder, and
// answers to modal boxes and dialogs that a tested call opens and waits on.
#ifndef QUILLARET_GUI_DIALOG_UTIL_H
#define QUILLARET_GUI_DIALOG_UTIL_H

#include <QAbstractButton>
#include <QApplication>
#include <QCoreApplication>
#include <QDialog>
#include <QMessageBox>
#include <QSettings>
#include <QStringList>
#include <QTemporaryDir>
#include <QTimer>
#include <functional>

/** QSettings of the test's own in a temporary folder, emptied at both ends. */
class ScopedSettingsStore
{
public:
    ScopedSettingsStore()
    {
        QCoreApplication::setOrganizationName("Quillaret");
        QCoreApplication::setApplicationName("Quillaret-Qt-test");
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir.path());
        QSettings().clear();
    }
    ~ScopedSettingsStore() { QSettings().clear(); }

private:
    QTemporaryDir dir;
};

/** Answers every modal dialog that opens while it lives, in order: a message box with the next
 *  button of the list (its title and text are kept), any other dialog through the next
 *  function of the list. A dialog beyond the lists is rejected, so no test can hang. */
class ModalAnswerer : public QObject
{
public:
    explicit ModalAnswerer(QList<QMessageBox::StandardButton> buttonsIn = {},
                           QList<std::function<void(QDialog*)>> dialogActionsIn = {})
        : buttons(buttonsIn), dialogActions(dialogActionsIn)
    {
        connect(&timer, &QTimer::timeout, this, &ModalAnswerer::poll);
        timer.start(10);
    }

    /** "title|text" of each message box answered. */
    QStringList boxes;

private:
    QList<QMessageBox::StandardButton> buttons;
    QList<std::function<void(QDialog*)>> dialogActions;
    QTimer timer;

    void poll()
    {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal) return;
        if (QMessageBox* box = qobject_cast<QMessageBox*>(modal)) {
            boxes.append(box->windowTitle() + "|" + box->text());
            QMessageBox::StandardButton button = buttons.isEmpty() ? QMessageBox::Ok : buttons.takeFirst();
            if (QAbstractButton* b = box->button(button))
                b->click();
            else
                box->reject();
        } else if (QDialog* dialog = qobject_cast<QDialog*>(modal)) {
            if (dialogActions.isEmpty())
                dialog->reject();
            else
                dialogActions.takeFirst()(dialog);
        }
    }
};

#endif
