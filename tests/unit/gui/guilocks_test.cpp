// The GUI thread never waits for cs_main or cs_wallet while a core thread that holds both waits
// for the GUI thread: each user action that needs the locks runs while such a thread asks its
// question through the hub (the low-disk box, the fee question) and the window answers it.
#include <gtest/gtest.h>

#include <QThread>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "gui/clientmodel.h"
#include "gui/corvanegui.h"
#include "gui/guimain.h"
#include "gui_test_util.h"
#include "gui_wallet_env.h"

namespace {

const qint64 COIN = 100000000;

/** Ends the process when the scope is not left in time: a deadlock would hang the run instead
 *  of failing it. */
class CDeadlockWatchdog
{
public:
    CDeadlockWatchdog(const std::string& strWhatIn, std::chrono::seconds timeout) : strWhat(strWhatIn)
    {
        thread = std::thread([this, timeout] {
            std::unique_lock<std::mutex> lock(mutex);
            if (cond.wait_for(lock, timeout, [this] { return fDone; })) return;
            std::fprintf(
                stderr,
                "FAILED: %s did not finish within %d s: the GUI and a core thread wait for each other\n",
                strWhat.c_str(), static_cast<int>(timeout.count()));
            std::fflush(stderr);
            std::_Exit(1);
        });
    }
    ~CDeadlockWatchdog()
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            fDone = true;
        }
        cond.notify_all();
        thread.join();
    }

private:
    std::string strWhat;
    std::mutex mutex;
    std::condition_variable cond;
    bool fDone = false;
    std::thread thread;
};

/** A core thread that takes cs_main and the wallet's lock and, holding them, asks the GUI
 *  through the hub: the modal low-disk box (as a block accepted from a JSON-RPC handler raises
 *  it) or the fee question. The constructor returns once the locks are held. */
class CAskingCoreThread
{
public:
    CAskingCoreThread(CWallet* pwallet, bool fAskFeeIn) : fAskFee(fAskFeeIn)
    {
        thread = std::thread([this, pwallet] {
            LOCK2(cs_main, pwallet->cs_wallet);
            SetState(fHeld);
            if (fAskFee)
                fFeeAnswer = uiSignalHub.ConfirmFee(1000000, "Sending...");
            else
                uiSignalHub.ShowMessageBox("Warning: Disk space is low", "Quillaret",
                                           MBS_OK | MBS_WARNING | MBS_MODAL);
            SetState(fAsked);
        });
        std::unique_lock<std::mutex> lock(mutex);
        cond.wait(lock, [this] { return fHeld; });
    }
    /** Waits for the thread, running the GUI thread's events meanwhile: an action that did not
     *  need the locks has not answered the question yet. */
    void Finish()
    {
        while (!Asked()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents);
            QThread::msleep(2);
        }
        thread.join();
    }
    bool FeeAnswer() const { return fFeeAnswer; }

private:
    const bool fAskFee;
    bool fFeeAnswer = false;
    std::mutex mutex;
    std::condition_variable cond;
    bool fHeld = false;
    bool fAsked = false;
    std::thread thread;

    void SetState(bool& fFlag)
    {
        std::lock_guard<std::mutex> lock(mutex);
        fFlag = true;
        cond.notify_all();
    }
    bool Asked()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return fAsked;
    }
};

/** The sending fixture with the window behind the hub's message box and fee question. */
class GuiLockTest : public GuiSendTest
{
protected:
    std::unique_ptr<CorvaneGUI> window;
    boost::signals2::scoped_connection connBox;
    boost::signals2::scoped_connection connWindowFee;

    void SetUp() override
    {
        GuiSendTest::SetUp();
        window.reset(new CorvaneGUI());
        pMainWindow = window.get();
        connBox = uiSignalHub.ShowMessageBox.connect(GuiShowMessageBox);
        // Connected last, so the window's answer is the one the asking thread gets.
        connWindowFee = uiSignalHub.ConfirmFee.connect(GuiConfirmFee);
    }
    void TearDown() override
    {
        DetachBridgesFromWindow();
        connWindowFee.disconnect();
        connBox.disconnect();
        window.reset();
        GuiSendTest::TearDown();
    }

    AddressTableModel* Table() { return model->getAddressTableModel(); }
    QModelIndex RowOf(const QString& address, int column)
    {
        return Table()->index(Table()->lookupAddress(address), column);
    }
};

TEST_F(GuiLockTest, ActionsThatNeedTheLocksAnswerACoreThreadThatHoldsThem)
{
    QString strEdited;
    const CSecureString passphrase = WalletModel::passphraseFromText("locks");
    ClientModel clientModel(nullptr);
    const struct
    {
        const char* pszName;
        std::function<void()> prepare;  // runs before the core thread takes the locks
        std::function<void()> act;
    } vActions[] = {
        {"opening transaction details", [] {},
         [&] {
             const QModelIndex idx = model->getTransactionTableModel()->index(0, 0);
             const QString strHtml = idx.data(TransactionTableModel::LongDescriptionRole).toString();
             const QString strHash = idx.data(TransactionTableModel::TxIDRole).toString().section('-', 0, 0);
             EXPECT_NE(strHtml.indexOf("<b>Transaction ID:</b> " + strHash), -1);
         }},
        {"updating the status bar's warnings", [] {}, [&] { clientModel.getStatusBarWarnings(); }},
        {"sending coins (checks, build, commit, labels)", [] {},
         [&] {
             const QList<SendCoinsRecipient> recipients{Recipient(ForeignAddress(), COIN, "paid")};
             EXPECT_EQ(model->sendCoins("", recipients).status, WalletModel::Ok);
         }},
        {"a send above the balance", [] {},
         [&] {
             const QList<SendCoinsRecipient> recipients{Recipient(ForeignAddress(), 1000000 * COIN)};
             EXPECT_EQ(model->sendCoins("", recipients).status, WalletModel::AmountExceedsBalance);
         }},
        {"adding a sending address", [] {},
         [&] {
             EXPECT_FALSE(Table()->addRow("S", "new", QString::fromStdString(ForeignAddress())).isEmpty());
         }},
        {"adding a receiving address", [] {},
         [&] { EXPECT_FALSE(Table()->addRow("R", "mine", "").isEmpty()); }},
        {"editing a label",
         [&] { strEdited = Table()->addRow("S", "old", QString::fromStdString(ForeignAddress())); },
         [&] {
             EXPECT_TRUE(
                 Table()->setData(RowOf(strEdited, AddressTableModel::Label), "new label", Qt::EditRole));
         }},
        {"editing an address",
         [&] { strEdited = Table()->addRow("S", "moved", QString::fromStdString(ForeignAddress())); },
         [&] {
             const QString strTo = QString::fromStdString(ForeignAddress());
             EXPECT_TRUE(Table()->setData(RowOf(strEdited, AddressTableModel::Address), strTo, Qt::EditRole));
             LOCK(pwallet->cs_wallet);
             EXPECT_EQ(pwallet->mapAddressBook.count(CAddressCodec(strTo.toStdString()).ToDestination()), 1u);
         }},
        {"removing an address",
         [&] { strEdited = Table()->addRow("S", "gone", QString::fromStdString(ForeignAddress())); },
         [&] {
             EXPECT_TRUE(Table()->removeRows(Table()->lookupAddress(strEdited), 1));
             LOCK(pwallet->cs_wallet);
             EXPECT_EQ(pwallet->mapAddressBook.count(CAddressCodec(strEdited.toStdString()).ToDestination()),
                       0u);
         }},
        // Last: the wallet stays encrypted and unlocked for the cases of the second round.
        {"unlocking the wallet",
         [&] {
             if (model->getEncryptionStatus() == WalletModel::Unencrypted) {
                 ASSERT_TRUE(model->setWalletEncrypted(true, passphrase));
             }
             ASSERT_TRUE(model->setWalletLocked(true));
         },
         [&] { EXPECT_TRUE(model->setWalletLocked(false, passphrase)); }},
    };
    for (const bool fAskFee : {false, true}) {
        for (const auto& action : vActions) {
            const std::string strCase = std::string(action.pszName) +
                                        (fAskFee ? " during a fee question" : " during a modal message");
            SCOPED_TRACE(strCase);
            action.prepare();
            ProcessEvents();
            CModalAnswers answers;
            answers.ThenClick(fAskFee ? QMessageBox::Yes : QMessageBox::Ok);
            answers.ThenClick(QMessageBox::Yes);  // the fee question of the GUI's own send
            {
                CDeadlockWatchdog watchdog(strCase, std::chrono::seconds(20));
                CAskingCoreThread core(pwallet.get(), fAskFee);
                action.act();
                core.Finish();
                if (fAskFee) {
                    EXPECT_TRUE(core.FeeAnswer());
                }
            }
            // The core thread's question was answered, before any that the action asked itself.
            ASSERT_GE(answers.seen.size(), 1u);
            EXPECT_EQ(answers.seen[0].title, fAskFee ? "Confirm transaction fee" : "Quillaret");
            ProcessEvents();
        }
    }
}

}  // namespace
