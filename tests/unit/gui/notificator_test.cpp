/*
 * Checks that a notificator without a tray icon falls back to mode None, where a warning and an
 * information vanish silently and a critical message opens a box with its markup shown as plain
 * text.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QTimer>

#include "gui/notificator.h"

namespace {

TEST(NotificatorTest, WithoutBalloonsOnlyCriticalIsShown)
{
    Notificator notificator("Quillaret", nullptr, nullptr);
    EXPECT_EQ(notificator.getMode(), Notificator::None);

    // Closes the box a critical notification opens, and notes what it showed.
    QString strShown;
    auto closeBox = [&strShown]() {
        if (QMessageBox* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            strShown = box->text();
            box->accept();
        }
    };
    // A modal box blocks notify() in an event loop of its own, so the timer must already run to
    // close it.
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, closeBox);
    timer.start(20);

    notificator.notify(Notificator::Warning, "URI handling", "URI can not be parsed!");
    notificator.notify(Notificator::Information, "Incoming transaction", "1.00 QRL");
    EXPECT_TRUE(strShown.isEmpty());
    notificator.notify(Notificator::Critical, "Error", "<b>not bold</b>");
    EXPECT_EQ(strShown, QString("<b>not bold</b>"));
}

}  // namespace
