// Short desktop notifications for the main window: balloons of the tray icon where the tray
// supports them; without them only critical notifications are shown, as a modal box.
// GUI thread only.
#ifndef QUILLARET_GUI_NOTIFICATOR_H
#define QUILLARET_GUI_NOTIFICATOR_H

#include <QIcon>
#include <QObject>
#include <QString>

class QSystemTrayIcon;
class QWidget;

class Notificator : public QObject
{
    Q_OBJECT

public:
    /** The tray icon (may be null) is not owned; parent is the parent of the fallback box. */
    Notificator(const QString& programName, QSystemTrayIcon* trayIcon, QWidget* parent);

    enum Class {
        Information,
        Warning,
        Critical,
    };

    enum Mode {
        None = 0,
        QSystemTray = 2,
    };
    Mode getMode() const { return mode; }

public Q_SLOTS:
    /** The icon argument is not shown by the tray balloons. */
    void notify(Class cls, const QString& title, const QString& text, const QIcon& icon = QIcon(),
                int millisTimeout = 10000);

Q_SIGNALS:
    /** Every notification asked for, whether or not this platform can show it. */
    void notified(int cls, const QString& title, const QString& text);

private:
    QWidget* parent;
    QString programName;
    Mode mode = None;
    QSystemTrayIcon* trayIcon;
};

#endif
