// The wallet model over the fixture chain and a real wallet: balances and the transaction count
// as the wallet's notifications arrive, encryption and its signals, unlock guards, a poll that
// finds the wallet busy, and every outcome of sendCoins.
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "gui_wallet_env.h"
#include "script/standard.h"
#include "util/debuglog.h"
#include "util/ui_interface.h"

namespace {

const qint64 COIN = 100000000;

bool RefuseTxRecords(const std::string& strType)
{
    return strType != "tx";
}

/** At least one status signal, each carrying the status. */
void ExpectOnlyStatus(const QSignalSpy& spy, WalletModel::EncryptionStatus status)
{
    ASSERT_GT(spy.count(), 0);
    for (const QList<QVariant>& args : spy)
        EXPECT_EQ(args.at(0).toInt(), static_cast<int>(status));
}

}  // namespace

TEST_F(GuiWalletTest, BalancesAndCountFollowTheWalletsNotifications)
{
    MakeModel();
    QSignalSpy spyBalance(model.get(), &WalletModel::balanceChanged);
    QSignalSpy spyCount(model.get(), &WalletModel::numTransactionsChanged);

    // An empty wallet at an unchanged height: nothing to say.
    model->pollBalanceChanged();
    ProcessEvents();
    EXPECT_EQ(spyBalance.count(), 0);
    EXPECT_EQ(spyCount.count(), 0);
    EXPECT_EQ(model->getNumTransactions(), 0);

    TakeMainUpTo(64);
    ProcessEvents();
    ASSERT_GT(spyCount.count(), 0);
    EXPECT_EQ(spyCount.last().at(0).toInt(), 86);
    EXPECT_EQ(model->getNumTransactions(), 86);
    ASSERT_GT(spyBalance.count(), 0);
    const QList<QVariant> last = spyBalance.last();
    EXPECT_EQ(last.at(0).toLongLong(), 8999978000000LL);
    EXPECT_EQ(last.at(1).toLongLong(), 0);
    EXPECT_EQ(last.at(2).toLongLong(), 22500021000000LL);
    EXPECT_EQ(model->getBalance(), 8999978000000LL);
    EXPECT_EQ(model->getUnconfirmedBalance(), 0);
    EXPECT_EQ(model->getImmatureBalance(), 22500021000000LL);

    // A new height whose balances are the ones already sent, and a notification that changes
    // nothing: neither signal again.
    spyBalance.clear();
    spyCount.clear();
    model->pollBalanceChanged();
    model->updateTransaction(QString::fromStdString(vMain[63].vtx[1].GetHash().ToString()), CT_UPDATED);
    EXPECT_EQ(spyBalance.count(), 0);
    EXPECT_EQ(spyCount.count(), 0);
}

TEST_F(GuiWalletTest, APollOrNotificationThatFindsTheWalletBusyWaitsForTheNextRound)
{
    TakeMainUpTo(40);
    MakeModel();
    QSignalSpy spyBalance(model.get(), &WalletModel::balanceChanged);
    QSignalSpy spyCount(model.get(), &WalletModel::numTransactionsChanged);
    {
        CLockHolder holder(pwallet.get());
        // These return at once instead of waiting for the holder (which may wait for us).
        model->pollBalanceChanged();
        model->updateTransaction(QString::fromStdString(vMain[39].vtx[1].GetHash().ToString()), CT_UPDATED);
        EXPECT_EQ(model->pendingNotificationCount(), 1);
        EXPECT_EQ(spyBalance.count(), 0);
        EXPECT_EQ(spyCount.count(), 0);
        holder.Release();
        model->pollBalanceChanged();
    }
    EXPECT_EQ(model->pendingNotificationCount(), 0);
    ASSERT_EQ(spyBalance.count(), 1);
    EXPECT_EQ(spyBalance.at(0).at(0).toLongLong(), pwallet->GetBalance());
    ASSERT_EQ(spyCount.count(), 1);
    EXPECT_EQ(spyCount.at(0).at(0).toInt(), model->getNumTransactions());
}

// The model goes while the network threads still run: a handler that a core thread is running
// at that moment must finish before the model is freed, and then posts to nothing. The handler
// is held up in its log line: with the debugger copy on, it waits there for the copy's lock.
TEST_F(GuiWalletTest, DestructionWaitsForAHandlerThatIsRunning)
{
    MakeModel();
    const uint256 hash(std::string(60, '0') + "beef");
    const std::string strLine = "NotifyTransactionChanged " + hash.ToString() + " status=1\n";
    const boost::filesystem::path pathLog = pathData / "testnet" / "debug.log";
    ASSERT_EQ(ReadFile(pathLog).find(strLine), std::string::npos);

    std::mutex mutex;
    std::condition_variable cond;
    bool fCopyLockHeld = false;
    bool fDestroying = false;
    std::atomic<bool> fCopyLockReleased(false);
    std::thread slowDebugger([&] {
        LOCK(cs_OutputDebugStringF);
        std::unique_lock<std::mutex> lock(mutex);
        fCopyLockHeld = true;
        cond.notify_all();
        cond.wait(lock, [&] { return fDestroying; });
        lock.unlock();
        // Long enough that a destruction which does not wait has returned by now.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        fCopyLockReleased = true;
    });
    {
        std::unique_lock<std::mutex> lock(mutex);
        cond.wait(lock, [&] { return fCopyLockHeld; });
    }
    const bool fPrevToDebugger = fLogToDebugger;
    fLogToDebugger = true;
    std::thread core([&] { pwallet->NotifyTransactionChanged(pwallet.get(), hash, CT_UPDATED); });
    // The file gets the line before the copy waits: from then on the handler is under way.
    for (int i = 0; i < 2000 && ReadFile(pathLog).find(strLine) == std::string::npos; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_NE(ReadFile(pathLog).find(strLine), std::string::npos);

    {
        std::lock_guard<std::mutex> lock(mutex);
        fDestroying = true;
    }
    cond.notify_all();
    model.reset();
    EXPECT_TRUE(fCopyLockReleased);
    core.join();
    slowDebugger.join();
    fLogToDebugger = fPrevToDebugger;
    ProcessEvents();
}

TEST_F(GuiWalletTest, EncryptionLockAndPassphraseChangeRaiseTheirStatus)
{
    MakeModel();
    QSignalSpy spyStatus(model.get(), &WalletModel::encryptionStatusChanged);
    // A pass phrase with characters outside Latin-1 must reach the wallet whole.
    const QString strPass = QString::fromUtf8("p\xC3\xA4ss \xE5\xAF\x86\xE7\xA0\x81");
    const CSecureString passphrase = WalletModel::passphraseFromText(strPass);
    EXPECT_EQ(std::string(passphrase.c_str()), std::string("p\xC3\xA4ss \xE5\xAF\x86\xE7\xA0\x81"));

    EXPECT_EQ(model->getEncryptionStatus(), WalletModel::Unencrypted);
    model->updateStatus();
    EXPECT_EQ(spyStatus.count(), 0);
    EXPECT_FALSE(model->setWalletEncrypted(false, passphrase));
    EXPECT_EQ(model->getEncryptionStatus(), WalletModel::Unencrypted);

    ASSERT_TRUE(model->setWalletEncrypted(true, passphrase));
    EXPECT_EQ(model->getEncryptionStatus(), WalletModel::Locked);
    ProcessEvents();
    ASSERT_GT(spyStatus.count(), 0);
    EXPECT_EQ(spyStatus.last().at(0).toInt(), static_cast<int>(WalletModel::Locked));

    // The same text squeezed into Latin-1 loses its last characters and opens nothing.
    const QByteArray latin1 = strPass.toLatin1();
    EXPECT_FALSE(model->setWalletLocked(false, CSecureString(latin1.constData(), latin1.size())));
    spyStatus.clear();
    ASSERT_TRUE(model->setWalletLocked(false, passphrase));
    EXPECT_EQ(model->getEncryptionStatus(), WalletModel::Unlocked);
    ProcessEvents();
    ExpectOnlyStatus(spyStatus, WalletModel::Unlocked);

    // A wrong old pass phrase changes nothing: the wallet stays unlocked. A change that works
    // leaves it locked.
    const CSecureString newPassphrase = WalletModel::passphraseFromText("new one");
    EXPECT_FALSE(model->changeWalletPassphrase(newPassphrase, passphrase));
    EXPECT_EQ(model->getEncryptionStatus(), WalletModel::Unlocked);
    EXPECT_TRUE(model->changeWalletPassphrase(passphrase, newPassphrase));
    EXPECT_EQ(model->getEncryptionStatus(), WalletModel::Locked);
    EXPECT_FALSE(model->setWalletLocked(false, passphrase));
    EXPECT_TRUE(model->setWalletLocked(false, newPassphrase));
    EXPECT_FALSE(model->changeWalletPassphrase(passphrase, newPassphrase));
    EXPECT_EQ(model->getEncryptionStatus(), WalletModel::Unlocked);
    spyStatus.clear();
    EXPECT_TRUE(model->setWalletLocked(true));
    ProcessEvents();
    ExpectOnlyStatus(spyStatus, WalletModel::Locked);
}

TEST_F(GuiWalletTest, UnlockGuardsRelockOnceAndOnlyWhatTheyUnlocked)
{
    MakeModel();
    int nAsked = 0;
    bool fUserUnlocks = false;
    bool fOtherClientUnlocks = false;
    const CSecureString passphrase = WalletModel::passphraseFromText("guard");
    QObject::connect(model.get(), &WalletModel::requireUnlock, [&](bool* unlocked) {
        nAsked++;
        if (fOtherClientUnlocks) model->getWallet()->UnlockWithPassphrase(passphrase);
        if (fUserUnlocks) *unlocked = model->setWalletLocked(false, passphrase);
    });

    // Unencrypted: valid, nobody asked, nothing to lock afterwards.
    {
        WalletModel::UnlockGuard guard = model->requestUnlock();
        EXPECT_TRUE(guard.isValid());
    }
    EXPECT_EQ(nAsked, 0);
    EXPECT_EQ(model->getEncryptionStatus(), WalletModel::Unencrypted);

    ASSERT_TRUE(model->setWalletEncrypted(true, passphrase));
    // The user cancels: invalid, and still locked.
    {
        WalletModel::UnlockGuard guard = model->requestUnlock();
        EXPECT_FALSE(guard.isValid());
    }
    EXPECT_EQ(nAsked, 1);
    EXPECT_EQ(model->getEncryptionStatus(), WalletModel::Locked);

    // The user unlocks: the copy made before the first guard ended relocks, once.
    fUserUnlocks = true;
    {
        std::unique_ptr<WalletModel::UnlockGuard> pFirst(
            new WalletModel::UnlockGuard(model->requestUnlock()));
        EXPECT_TRUE(pFirst->isValid());
        WalletModel::UnlockGuard copy(*pFirst);
        pFirst.reset();
        EXPECT_EQ(model->getEncryptionStatus(), WalletModel::Unlocked);
    }
    EXPECT_EQ(nAsked, 2);
    EXPECT_EQ(model->getEncryptionStatus(), WalletModel::Locked);

    // Already unlocked: valid without asking, and it leaves the wallet unlocked.
    ASSERT_TRUE(model->setWalletLocked(false, passphrase));
    {
        WalletModel::UnlockGuard guard = model->requestUnlock();
        EXPECT_TRUE(guard.isValid());
    }
    EXPECT_EQ(nAsked, 2);
    EXPECT_EQ(model->getEncryptionStatus(), WalletModel::Unlocked);

    // Another client unlocks while the question is open and the user cancels: the cancel
    // counts, and the other client's unlock is left alone.
    ASSERT_TRUE(model->setWalletLocked(true));
    fUserUnlocks = false;
    fOtherClientUnlocks = true;
    {
        WalletModel::UnlockGuard guard = model->requestUnlock();
        EXPECT_FALSE(guard.isValid());
    }
    EXPECT_EQ(nAsked, 3);
    EXPECT_EQ(model->getEncryptionStatus(), WalletModel::Unlocked);
}

TEST_F(GuiWalletTest, ValidateAddressTakesOnlyTheRunningNetworksAddresses)
{
    MakeModel();
    fTestNetwork = false;
    const QString strMain = QString::fromStdString(
        CAddressCodec(CAnyDestination(mapKeys["alice"].GetPubKey().GetKeyID())).ToString());
    fTestNetwork = true;
    EXPECT_TRUE(model->validateAddress(QString::fromStdString(AddressOf("alice"))));
    EXPECT_FALSE(model->validateAddress(strMain));
    EXPECT_FALSE(model->validateAddress(""));
    EXPECT_FALSE(model->validateAddress("0OIl"));
    QString strBroken = QString::fromStdString(AddressOf("alice"));
    strBroken[5] = strBroken[5] == 'a' ? 'b' : 'a';
    EXPECT_FALSE(model->validateAddress(strBroken));
}

TEST_F(GuiSendTest, RefusalsComeInTheirOrderAndChangeNothing)
{
    const std::string strTo = ForeignAddress();
    const std::string strTo2 = ForeignAddress();
    const qint64 nBalance = model->getBalance();
    const size_t nTxsBefore = WalletTxCount();
    const struct
    {
        const char* pszName;
        QList<SendCoinsRecipient> recipients;
        int64_t nFeeSetting;
        WalletModel::SendCoinsStatus status;
    } vCases[] = {
        {"zero amount before an invalid address",
         {Recipient(strTo, 0), Recipient("nonsense", COIN)},
         0,
         WalletModel::InvalidAmount},
        {"invalid address with zero amount", {Recipient("nonsense", 0)}, 0, WalletModel::InvalidAddress},
        {"duplicate with a negative second amount",
         {Recipient(strTo, COIN), Recipient(strTo, -1)},
         0,
         WalletModel::InvalidAmount},
        {"duplicate", {Recipient(strTo, COIN), Recipient(strTo, COIN)}, 0, WalletModel::DuplicateAddress},
        {"above the balance",
         {Recipient(strTo, nBalance - COIN), Recipient(strTo2, COIN + 1)},
         0,
         WalletModel::AmountExceedsBalance},
        {"the balance plus the fee setting",
         {Recipient(strTo, nBalance)},
         1,
         WalletModel::AmountWithFeeExceedsBalance},
    };
    for (const auto& c : vCases) {
        nTransactionFee = c.nFeeSetting;
        const WalletModel::SendCoinsResult result = model->sendCoins("", c.recipients);
        EXPECT_EQ(result.status, c.status) << c.pszName;
        EXPECT_EQ(result.fee, c.status == WalletModel::AmountWithFeeExceedsBalance ? c.nFeeSetting : 0)
            << c.pszName;
        EXPECT_TRUE(result.hex.isEmpty()) << c.pszName;
    }
    nTransactionFee = 0;

    // Nothing to send is a success that sends nothing.
    const WalletModel::SendCoinsResult empty = model->sendCoins("comment", {});
    EXPECT_EQ(empty.status, WalletModel::Ok);
    EXPECT_TRUE(empty.hex.isEmpty());

    // The balance less the fee setting passes the checks, but paying it takes many coins, and
    // the builder's fee for so large a transaction does not fit beside it.
    nTransactionFee = MIN_TX_FEE_UNIT;
    const WalletModel::SendCoinsResult all =
        model->sendCoins("", {Recipient(strTo, nBalance - MIN_TX_FEE_UNIT)});
    EXPECT_EQ(all.status, WalletModel::AmountWithFeeExceedsBalance);
    EXPECT_GT(all.fee, MIN_TX_FEE_UNIT);
    nTransactionFee = 0;
    EXPECT_EQ(nFeeQuestions, 0);

    // Declined fee, a locked wallet (the builder cannot sign), a file that refuses the record.
    fAnswerFee = false;
    EXPECT_EQ(model->sendCoins("", {Recipient(strTo, COIN, "declined")}).status, WalletModel::FeeDeclined);
    EXPECT_EQ(nFeeQuestions, 1);
    fAnswerFee = true;
    pWalletWriteFilter = RefuseTxRecords;
    EXPECT_EQ(model->sendCoins("", {Recipient(strTo, COIN, "rejected")}).status,
              WalletModel::TransactionRejected);
    pWalletWriteFilter = nullptr;
    ASSERT_TRUE(model->setWalletEncrypted(true, WalletModel::passphraseFromText("x")));
    EXPECT_EQ(model->sendCoins("", {Recipient(strTo, COIN, "locked")}).status,
              WalletModel::TransactionCreationFailed);

    ProcessEvents();
    EXPECT_EQ(WalletTxCount(), nTxsBefore);
    EXPECT_EQ(model->getBalance(), nBalance);
    LOCK(pwallet->cs_wallet);
    EXPECT_EQ(pwallet->mapAddressBook.count(CAddressCodec(strTo).ToDestination()), 0u);
}

TEST_F(GuiSendTest, APaymentCarriesItsCommentAndStoresOnlyChangedLabels)
{
    const std::string strNew = ForeignAddress();
    const std::string strSame = ForeignAddress();
    const std::string strOther = ForeignAddress();
    {
        LOCK(pwallet->cs_wallet);
        pwallet->SetAddressBookEntry(CAddressCodec(strSame).ToDestination(), "same");
        pwallet->SetAddressBookEntry(CAddressCodec(strOther).ToDestination(), "old");
    }
    ProcessEvents();
    std::vector<std::string> vLabelWrites;
    boost::signals2::scoped_connection conn = pwallet->NotifyAddressBookChanged.connect(
        [&](CWallet*, const CAnyDestination& dest, const std::string& strLabel, bool, ChangeType) {
            vLabelWrites.push_back(CAddressCodec(dest).ToString() + "=" + strLabel);
        });
    const qint64 nBalance = model->getBalance();

    const WalletModel::SendCoinsResult result =
        model->sendCoins("for <you>", {Recipient(strNew, 2 * COIN), Recipient(strSame, 3 * COIN, "same"),
                                       Recipient(strOther, 4 * COIN, QString::fromUtf8("n\xC3\xAAw"))});
    ASSERT_EQ(result.status, WalletModel::Ok);
    EXPECT_EQ(result.fee, 0);
    ASSERT_EQ(result.hex.size(), 64);
    EXPECT_EQ(nFeeQuestions, 1);
    CWalletTx wtx;
    ASSERT_TRUE(pwallet->FindTransaction(uint256(result.hex.toStdString()), wtx));
    EXPECT_EQ(wtx.strTxComment, "text:for <you>");
    EXPECT_EQ(vLabelWrites, (std::vector<std::string>{strNew + "=", strOther + "=n\xC3\xAAw"}));

    // The transaction comes back through the wallet's notification.
    ProcessEvents();
    EXPECT_EQ(model->getNumTransactions(), 87);
    EXPECT_LT(model->getBalance(), nBalance - 9 * COIN);

    // Comments: none stays none; a long one keeps its first 140 bytes, never half a character.
    // After the prefix 135 bytes are left: 67 whole two-byte characters, not 67 and a half.
    const struct
    {
        QString comment;
        QString expected;
    } vComments[] = {
        {"", ""},
        {QString(200, 'c'), "text:" + QString(135, 'c')},
        {QString(70, QChar(0x00E9)), "text:" + QString(67, QChar(0x00E9))},
    };
    for (const auto& c : vComments) {
        const WalletModel::SendCoinsResult r =
            model->sendCoins(c.comment, {Recipient(ForeignAddress(), COIN)});
        ASSERT_EQ(r.status, WalletModel::Ok);
        ASSERT_TRUE(pwallet->FindTransaction(uint256(r.hex.toStdString()), wtx));
        EXPECT_EQ(wtx.strTxComment, c.expected.toStdString());
    }
}

// While the user decides on the fee, the node's other threads (JSON-RPC among them) must find
// cs_main and the wallet's lock free; what is paid afterwards is still the built payment.
TEST_F(GuiSendTest, TheFeeQuestionIsAskedWithNoCoreLockHeld)
{
    const std::string strTo = ForeignAddress();
    bool fMainFree = false, fWalletFree = false;
    whileFeeAsked = [&] {
        std::thread other([&] {
            TRY_LOCK(cs_main, lockMain);
            fMainFree = lockMain.OwnsLock();
            TRY_LOCK(pwallet->cs_wallet, lockWallet);
            fWalletFree = lockWallet.OwnsLock();
        });
        other.join();
    };
    const WalletModel::SendCoinsResult result = model->sendCoins("", {Recipient(strTo, COIN)});
    EXPECT_EQ(nFeeQuestions, 1);
    EXPECT_TRUE(fMainFree);
    EXPECT_TRUE(fWalletFree);
    ASSERT_EQ(result.status, WalletModel::Ok);
    CWalletTx wtx;
    EXPECT_TRUE(pwallet->FindTransaction(uint256(result.hex.toStdString()), wtx));
}
