#include <gtest/gtest.h>

#include <QStackedWidget>
#include <atomic>
#include <chrono>
#include <thread>

#include "crypto/base58.h"
#include "gui/corvanegui.h"
#include "gui/guimain.h"
#include "gui_test_util.h"
#include "wallet/wallet.h"

namespace {

TEST(GuiBridgesTest, FeeQuestionsWithAndWithoutWindow)
{
    const int64_t nPrevFee = nTransactionFee;
    ASSERT_EQ(pMainWindow.load(), nullptr);
    EXPECT_FALSE(GuiConfirmFee(1000, "Sending..."));  // no window: refused

    CorvaneGUI window;
    pMainWindow = &window;
    nTransactionFee = 500000;
    EXPECT_TRUE(GuiConfirmFee(99999, ""));
    EXPECT_TRUE(GuiConfirmFee(-5, ""));
    EXPECT_TRUE(GuiConfirmFee(500000, ""));  // at most the user's own fee
    DetachBridgesFromWindow();
    EXPECT_FALSE(GuiConfirmFee(600000, ""));
    nTransactionFee = nPrevFee;
}

// A core thread that reached for the window just before the event loop ended waits for the GUI
// thread; taking the window away runs its call instead of leaving it (and the core's stop, which
// waits for that thread) blocked.
TEST(GuiBridgesTest, DetachingRunsCallsAlreadyOnTheirWay)
{
    CorvaneGUI window;
    pMainWindow = &window;
    QStackedWidget* stack = window.findChild<QStackedWidget*>("centralStack");
    ASSERT_NE(stack, nullptr);
    // A URI the send page takes switches the window to that page.
    const std::string strURI = "quillaret:" + CAddressCodec(CAnyDestination(CKeyID())).ToString();
    std::atomic<bool> fDone(false);
    std::thread core([&]() {
        GuiNotifyURIReceived(strURI);
        fDone = true;
    });
    // Give the call time to be posted; nothing here processes events.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(fDone);
    DetachBridgesFromWindow();
    core.join();
    EXPECT_TRUE(fDone);
    EXPECT_EQ(pMainWindow.load(), nullptr);
    EXPECT_EQ(stack->currentWidget()->objectName(), QString("sendCoinsPage"));

    // Without a window a URI is dropped at once.
    QMetaObject::invokeMethod(&window, "gotoOverviewPage");
    GuiNotifyURIReceived(strURI);
    EXPECT_EQ(stack->currentWidget()->objectName(), QString("overviewPage"));
}

TEST(GuiBridgesTest, TranslationFallsBackToTheSource)
{
    EXPECT_EQ(GuiTranslateText("Loading wallet..."), "Loading wallet...");
}

}  // namespace
