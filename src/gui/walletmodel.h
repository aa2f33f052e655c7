// WalletModel: the desktop's one model of the main wallet. It owns the address and transaction
// table models, polls the balances, turns the wallet's notifications (raised on core threads)
// into queued calls on the GUI thread, carries out the pass-phrase operations and sends coins.
// Threads: everything runs on the GUI thread except the three core handlers, which only log and
// post queued calls. The GUI thread takes cs_main, then cs_wallet, then cs_KeyStore. Its timer
// and queued work only try cs_main and cs_wallet and come back later when a core thread holds
// them: that thread may be waiting for the GUI thread (a fee question, a message box). User
// actions take them through GuiLockGuard, which answers such a thread while it waits. The
// destructor waits for a core handler that is running.
#ifndef QUILLARET_GUI_WALLETMODEL_H
#define QUILLARET_GUI_WALLETMODEL_H

#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <boost/signals2/connection.hpp>
#include <memory>
#include <mutex>

#include "gui/sendcoinsrecipient.h"
#include "util/allocators.h"

class AddressTableModel;
class CWallet;
class OptionsModel;
class QTimer;
class TransactionTableModel;

class WalletModel : public QObject
{
    Q_OBJECT

public:
    enum SendCoinsStatus {
        Ok = 0,
        InvalidAmount = 1,
        InvalidAddress = 2,
        AmountExceedsBalance = 3,
        AmountWithFeeExceedsBalance = 4,
        DuplicateAddress = 5,
        TransactionCreationFailed = 6,
        TransactionRejected = 7,
        FeeDeclined = 8,
        /** The wallet file's library threw while the payment was made (error says what). */
        WalletFileError = 9,
    };

    enum EncryptionStatus {
        Unencrypted = 0,
        Locked = 1,
        Unlocked = 2,
    };

    struct SendCoinsResult
    {
        SendCoinsStatus status = Ok;
        /** With AmountWithFeeExceedsBalance, the fee that did not fit. */
        qint64 fee = 0;
        /** With Ok after a commit, the transaction id (64 lower-case hex digits). */
        QString hex;
        /** With Ok, false when the wallet file refused a recipient's label after the payment. */
        bool labelsStored = true;
        /** With WalletFileError, the library's message. */
        QString error;
    };

    /** Held for the whole of an operation that needs the private keys; locks the wallet again
     *  when it ends if it had to be unlocked. Copying moves that duty to the copy. */
    class UnlockGuard
    {
    public:
        UnlockGuard(WalletModel* ownerIn, bool validIn, bool relockIn);
        UnlockGuard(const UnlockGuard& other);
        UnlockGuard& operator=(const UnlockGuard& other);
        ~UnlockGuard();
        bool isValid() const { return valid; }

    private:
        WalletModel* owner;
        bool valid;
        /** Cleared in the source when a copy takes the duty over. */
        mutable bool relockOnExit;
        void relockIfDue();
    };

    /** The wallet is not owned; the options model may be null (tests), which means the unit
     *  QRL and no addresses shown beside labels. */
    WalletModel(CWallet* wallet, OptionsModel* optionsModel, QObject* parent = nullptr);
    ~WalletModel() override;

    OptionsModel* getOptionsModel() const { return optionsModel; }
    AddressTableModel* getAddressTableModel() const { return addressTableModel; }
    TransactionTableModel* getTransactionTableModel() const { return transactionTableModel; }
    CWallet* getWallet() const { return wallet; }

    /** Read from the wallet on every call; take cs_main and cs_wallet. */
    qint64 getBalance() const;
    qint64 getUnconfirmedBalance() const;
    qint64 getImmatureBalance() const;
    /** Entries of the wallet's transaction map, under cs_wallet. */
    int getNumTransactions() const;
    EncryptionStatus getEncryptionStatus() const;

    /** Only encrypting is possible: false, doing nothing, for encrypted false. */
    bool setWalletEncrypted(bool encrypted, const CSecureString& passphrase);
    /** locked true: locks (the pass phrase is not used); false: unlocks with the pass phrase. */
    bool setWalletLocked(bool locked, const CSecureString& passphrase = CSecureString());
    /** Changes the pass phrase and then locks the wallet; a failed change leaves the wallet
     *  locked or unlocked as it was. */
    bool changeWalletPassphrase(const CSecureString& oldPassphrase, const CSecureString& newPassphrase);
    /** Asks for an unlock (requireUnlock) when the wallet is locked; the guard is valid when
     *  the wallet was unlocked already or the user unlocked it, and relocks only in the second
     *  case. */
    UnlockGuard requestUnlock();

    /** A pass phrase as the wallet takes it: the text's UTF-8 bytes, so no character is lost;
     *  the intermediate bytes are wiped. */
    static CSecureString passphraseFromText(const QString& text);

    bool backupWalletFile(const QString& filename);
    /** A valid address of the running network (version byte and 20-byte payload). */
    bool validateAddress(const QString& address);
    /** Builds, confirms (through the hub's fee question, asked with no core lock held) and
     *  commits one transaction paying every recipient, with the comment; then stores the
     *  recipients' labels. What the wallet file's library throws comes back as WalletFileError. */
    SendCoinsResult sendCoins(const QString& txcomment, const QList<SendCoinsRecipient>& recipients);

    /** Notifications that found the wallet busy and wait for the next poll (tests). */
    int pendingNotificationCount() const { return pendingTransactions.size(); }

Q_SIGNALS:
    void balanceChanged(qint64 balance, qint64 unconfirmedBalance, qint64 immatureBalance);
    void numTransactionsChanged(int count);
    void encryptionStatusChanged(int status);
    /** The connected slot asks for the pass phrase and returns when its dialog is closed,
     *  setting *unlocked to true only when the user unlocked the wallet through it. */
    void requireUnlock(bool* unlocked);
    void error(const QString& title, const QString& message, bool modal);

public Q_SLOTS:
    void updateStatus();
    void updateTransaction(const QString& hash, int status);
    void updateAddressBook(const QString& address, const QString& label, bool isMine, int status);
    void pollBalanceChanged();

private:
    CWallet* wallet;
    OptionsModel* optionsModel;
    AddressTableModel* addressTableModel;
    TransactionTableModel* transactionTableModel;
    qint64 knownBalance;
    qint64 knownUnconfirmedBalance;
    qint64 knownImmatureBalance;
    qint64 knownTransactionCount;
    int knownBlockCount;
    QTimer* balancePollTimer;
    /** Transaction notifications not yet applied, oldest first: (hash text, change type). */
    QList<QPair<QString, int>> pendingTransactions;
    /** What the core handlers post to; shared with them, as one may still run when the model
     *  goes. The model is cleared, under the mutex, by unsubscribeFromCoreSignals. */
    struct CoreHandlerTarget
    {
        explicit CoreHandlerTarget(WalletModel* modelIn) : model(modelIn) {}
        std::mutex mutex;
        WalletModel* model;
    };
    std::shared_ptr<CoreHandlerTarget> coreHandlerTarget;
    boost::signals2::connection connKeyStoreStatus;
    boost::signals2::connection connAddressBook;
    boost::signals2::connection connTransaction;

    void subscribeToCoreSignals();
    void unsubscribeFromCoreSignals();
    /** REQUIRES: cs_main and cs_wallet. */
    void checkBalanceChanged();
    /** REQUIRES: cs_main and cs_wallet. */
    void applyTransaction(const QString& hash, int status);
    /** Applies the waiting notifications when cs_main and cs_wallet are free; false (nothing
     *  applied) when a core thread holds one of them. */
    bool applyPendingTransactions();
    /** sendCoins without its catch of what the wallet file's library throws. */
    SendCoinsResult sendCoinsOrThrow(const QString& txcomment, const QList<SendCoinsRecipient>& recipients);
};

#endif
