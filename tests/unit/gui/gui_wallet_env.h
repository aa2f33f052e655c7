// The wallet's desktop models over a real core: the fixture chain and wallet of
// wallet_chain_env.h, with a WalletModel made on demand (after the test took the blocks it wants)
// and the event loop turned so that the queued notifications arrive. The model goes before the
// wallet does.
#ifndef QUILLARET_GUI_WALLET_ENV_H
#define QUILLARET_GUI_WALLET_ENV_H

#include <QCoreApplication>
#include <QEventLoop>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "gui/addresstablemodel.h"
#include "gui/transactiontablemodel.h"
#include "gui/walletmodel.h"
#include "script/standard.h"
#include "util/ui_interface.h"
#include "wallet/wallet_chain_env.h"

/** Holds cs_main and the wallet's lock on a thread of its own until released, as a core
 *  thread that waits for the GUI would. */
class CLockHolder
{
public:
    explicit CLockHolder(CWallet* pwallet)
    {
        thread = std::thread([this, pwallet] {
            LOCK2(cs_main, pwallet->cs_wallet);
            std::unique_lock<std::mutex> lock(mutex);
            fHeld = true;
            cond.notify_all();
            cond.wait(lock, [this] { return fRelease; });
        });
        std::unique_lock<std::mutex> lock(mutex);
        cond.wait(lock, [this] { return fHeld; });
    }
    ~CLockHolder() { Release(); }
    void Release()
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            fRelease = true;
        }
        cond.notify_all();
        if (thread.joinable()) thread.join();
    }

private:
    std::thread thread;
    std::mutex mutex;
    std::condition_variable cond;
    bool fHeld = false;
    bool fRelease = false;
};

class GuiWalletTest : public WalletChainTest
{
protected:
    std::unique_ptr<WalletModel> model;
    int64_t nPrevFee = 0;

    void SetUp() override
    {
        WalletChainTest::SetUp();
        nPrevFee = nTransactionFee;
        nTransactionFee = 0;
    }
    void TearDown() override
    {
        model.reset();
        ProcessEvents();
        nTransactionFee = nPrevFee;
        WalletChainTest::TearDown();
    }

    /** Puts a wallet holding only the named fixture keys in place of the one with every key;
     *  before any block is taken. */
    void UseWalletWithKeys(const std::vector<std::string>& vNames)
    {
        RemoveRegisteredWallet(pwallet.get());
        pwallet.reset(new CWallet("wallet.dat"));
        for (const std::string& strName : vNames)
            ASSERT_TRUE(pwallet->LoadKey(mapKeys[strName]));  // the file has its records already
        AddRegisteredWallet(pwallet.get());
    }

    WalletModel* MakeModel()
    {
        model.reset(new WalletModel(pwallet.get(), nullptr));
        return model.get();
    }
    /** Delivers the queued notifications. */
    static void ProcessEvents()
    {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
    /** The test-network address text of a fixture key. */
    std::string AddressOf(const std::string& strName)
    {
        return CAddressCodec(CAnyDestination(mapKeys[strName].GetPubKey().GetKeyID())).ToString();
    }
};

/** What the database library throws when the disk refuses a write: no std::runtime_error. */
class CRefusedWrite : public std::exception
{
public:
    const char* what() const noexcept override { return "DbTxn::commit: No space left on device"; }
};

/** The wallet model on the whole fixture chain with a topped-up key pool, for sending; the
 *  hub's fee question is answered with fAnswerFee and counted. */
class GuiSendTest : public GuiWalletTest
{
protected:
    bool fAnswerFee = true;
    int nFeeQuestions = 0;
    /** Run while the fee question is open, when set. */
    std::function<void()> whileFeeAsked;
    boost::signals2::connection connFee;

    void SetUp() override
    {
        GuiWalletTest::SetUp();
        TakeMainUpTo(64);
        {
            LOCK(pwallet->cs_wallet);
            ASSERT_TRUE(pwallet->TopUpKeyPool());
        }
        MakeModel();
        ProcessEvents();
        connFee = uiSignalHub.ConfirmFee.connect([this](int64_t, const std::string& strCaption) {
            nFeeQuestions++;
            EXPECT_EQ(strCaption, "Sending...");
            if (whileFeeAsked) whileFeeAsked();
            return fAnswerFee;
        });
    }
    void TearDown() override
    {
        connFee.disconnect();
        pWalletWriteFilter = nullptr;
        GuiWalletTest::TearDown();
    }

    static SendCoinsRecipient Recipient(const std::string& strAddress, qint64 amount,
                                        const QString& label = "")
    {
        SendCoinsRecipient rcp;
        rcp.address = QString::fromStdString(strAddress);
        rcp.amount = amount;
        rcp.label = label;
        return rcp;
    }
    /** The address text of a key the wallet does not hold. */
    static std::string ForeignAddress()
    {
        CAnyDestination dest;
        FindScriptDestination(ForeignScript(), dest);
        return CAddressCodec(dest).ToString();
    }
    size_t WalletTxCount()
    {
        LOCK(pwallet->cs_wallet);
        return pwallet->mapWallet.size();
    }
};

#endif
