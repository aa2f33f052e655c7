/*
 * The constructor settles once whether balloons can be used, and notify then chooses by that mode
 * between a balloon, a box and nothing.
 */
#include "gui/notificator.h"

#include "gui/guiutil.h"

#include <QMessageBox>
#include <QSystemTrayIcon>
#include <QWidget>

Notificator::Notificator(const QString& programName_, QSystemTrayIcon* trayicon, QWidget* parent_)
    : QObject(parent_), parent(parent_), programName(programName_), trayIcon(trayicon)
{
    // Balloon mode implies a tray icon that is not null, so notify uses the pointer without a
    // check.
    if (trayicon && trayicon->supportsMessages()) mode = QSystemTray;
}

void Notificator::notify(Class cls, const QString& title, const QString& text, const QIcon& /*icon*/,
                         int millisTimeout)
{
    // Sent before anything is shown, so listeners need not wait for a modal box to be closed.
    Q_EMIT notified(cls, title, text);
    if (mode == QSystemTray) {
        QSystemTrayIcon::MessageIcon sicon = QSystemTrayIcon::NoIcon;
        switch (cls) {
            case Information:
                sicon = QSystemTrayIcon::Information;
                break;
            case Warning:
                sicon = QSystemTrayIcon::Warning;
                break;
            case Critical:
                sicon = QSystemTrayIcon::Critical;
                break;
        }
        trayIcon->showMessage(title, text, sicon, millisTimeout);
    } else if (cls == Critical) {
        // Without balloons only what must not be missed is shown.
        GUIUtil::showCriticalPlainText(parent, title, text);
    }
}
