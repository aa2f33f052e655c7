#include "gui/walletmodel.h"

#include <openssl/crypto.h>
#include <QByteArray>
#include <QFile>
#include <QMetaObject>
#include <QSet>
#include <QTimer>

#include "chain/main.h"
#include "crypto/base58.h"
#include "gui/addresstablemodel.h"
#include "gui/guilocks.h"
#include "gui/transactiontablemodel.h"
#include "script/script.h"
#include "util/debuglog.h"
#include "util/sync.h"
#include "util/textformat.h"
// uiSignalHub comes with wallet/wallet.h: the build takes any included "ui_*.h" for a form.
#include "wallet/keypool.h"
#include "wallet/wallet.h"
#include "wallet/walletbackup.h"

namespace {

// The three core handlers run on whatever thread raised the signal, possibly with cs_main and
// cs_wallet held: they touch no field of the model and only post a queued call.

void NotifyKeyStoreStatusChanged(WalletModel* walletmodel, CCryptoKeyStore*)
{
    WriteDebugLog("NotifyKeyStoreStatusChanged\n");
    QMetaObject::invokeMethod(walletmodel, "updateStatus", Qt::QueuedConnection);
}

void NotifyAddressBookChanged(WalletModel* walletmodel, CWallet*, const CAnyDestination& dest,
                              const std::string& label, bool isMine, ChangeType status)
{
    const std::string strAddress = CAddressCodec(dest).ToString();
    WriteDebugLog("NotifyAddressBookChanged %s %s isMine=%i status=%i\n", strAddress.c_str(), label.c_str(),
                  isMine ? 1 : 0, static_cast<int>(status));
    QMetaObject::invokeMethod(walletmodel, "updateAddressBook", Qt::QueuedConnection,
                              Q_ARG(QString, QString::fromStdString(strAddress)),
                              Q_ARG(QString, QString::fromStdString(label)), Q_ARG(bool, isMine),
                              Q_ARG(int, static_cast<int>(status)));
}

void NotifyTransactionChanged(WalletModel* walletmodel, CWallet*, const uint256& hash, ChangeType status)
{
    WriteDebugLog("NotifyTransactionChanged %s status=%i\n", hash.ToString().c_str(),
                  static_cast<int>(status));
    QMetaObject::invokeMethod(walletmodel, "updateTransaction", Qt::QueuedConnection,
                              Q_ARG(QString, QString::fromStdString(hash.ToString())),
                              Q_ARG(int, static_cast<int>(status)));
}

}  // namespace

WalletModel::WalletModel(CWallet* walletIn, OptionsModel* optionsModelIn, QObject* parent)
    : QObject(parent),
      wallet(walletIn),
      optionsModel(optionsModelIn),
      addressTableModel(nullptr),
      transactionTableModel(nullptr),
      knownBalance(0),
      knownUnconfirmedBalance(0),
      knownImmatureBalance(0),
      knownTransactionCount(0),
      knownBlockCount(0),
      balancePollTimer(nullptr),
      coreHandlerTarget(std::make_shared<CoreHandlerTarget>(this))
{
    addressTableModel = new AddressTableModel(wallet, this);
    transactionTableModel = new TransactionTableModel(wallet, this);

    balancePollTimer = new QTimer(this);
    connect(balancePollTimer, &QTimer::timeout, this, &WalletModel::pollBalanceChanged);
    balancePollTimer->start(500);

    subscribeToCoreSignals();
}

WalletModel::~WalletModel()
{
    unsubscribeFromCoreSignals();
}

qint64 WalletModel::getBalance() const
{
    GUI_LOCK2(cs_main, wallet->cs_wallet);
    return wallet->GetBalance();
}

qint64 WalletModel::getUnconfirmedBalance() const
{
    GUI_LOCK2(cs_main, wallet->cs_wallet);
    return wallet->GetUnconfirmedBalance();
}

qint64 WalletModel::getImmatureBalance() const
{
    GUI_LOCK2(cs_main, wallet->cs_wallet);
    return wallet->GetImmatureBalance();
}

int WalletModel::getNumTransactions() const
{
    GUI_LOCK(wallet->cs_wallet);
    return static_cast<int>(wallet->mapWallet.size());
}

WalletModel::EncryptionStatus WalletModel::getEncryptionStatus() const
{
    if (!wallet->IsEncrypted()) return Unencrypted;
    return wallet->NeedsUnlock() ? Locked : Unlocked;
}

void WalletModel::pollBalanceChanged()
{
    // A core thread may hold cs_main or cs_wallet while it waits for this thread; this round is
    // then skipped and the next one tries again.
    TRY_LOCK(cs_main, lockMain);
    if (!lockMain) return;
    TRY_LOCK(wallet->cs_wallet, lockWallet);
    if (!lockWallet) return;

    if (!pendingTransactions.isEmpty()) applyPendingTransactions();
    if (nBestHeight == knownBlockCount) return;
    knownBlockCount = nBestHeight;
    checkBalanceChanged();
}

void WalletModel::checkBalanceChanged()
{
    const qint64 newBalance = wallet->GetBalance();
    const qint64 newUnconfirmedBalance = wallet->GetUnconfirmedBalance();
    const qint64 newImmatureBalance = wallet->GetImmatureBalance();
    if (newBalance == knownBalance && newUnconfirmedBalance == knownUnconfirmedBalance &&
        newImmatureBalance == knownImmatureBalance)
        return;
    knownBalance = newBalance;
    knownUnconfirmedBalance = newUnconfirmedBalance;
    knownImmatureBalance = newImmatureBalance;
    Q_EMIT balanceChanged(newBalance, newUnconfirmedBalance, newImmatureBalance);
}

void WalletModel::updateTransaction(const QString& hash, int status)
{
    // Queued calls also run inside the nested event loop of a question that a core thread,
    // holding the locks, waits for: the notification then waits for the next free poll.
    pendingTransactions.append(qMakePair(hash, status));
    applyPendingTransactions();
}

bool WalletModel::applyPendingTransactions()
{
    TRY_LOCK(cs_main, lockMain);
    if (!lockMain) return false;
    TRY_LOCK(wallet->cs_wallet, lockWallet);
    if (!lockWallet) return false;
    while (!pendingTransactions.isEmpty()) {
        const QPair<QString, int> next = pendingTransactions.takeFirst();
        applyTransaction(next.first, next.second);
    }
    return true;
}

void WalletModel::applyTransaction(const QString& hash, int status)
{
    if (transactionTableModel) transactionTableModel->updateTransaction(hash, status);
    checkBalanceChanged();
    const int newCount = getNumTransactions();
    if (newCount != knownTransactionCount) {
        knownTransactionCount = newCount;
        Q_EMIT numTransactionsChanged(newCount);
    }
}

void WalletModel::updateAddressBook(const QString& address, const QString& label, bool isMine, int status)
{
    if (addressTableModel) addressTableModel->updateEntry(address, label, isMine, status);
}

void WalletModel::updateStatus()
{
    const EncryptionStatus newStatus = getEncryptionStatus();
    if (newStatus != Unencrypted) Q_EMIT encryptionStatusChanged(newStatus);
}

bool WalletModel::setWalletEncrypted(bool encrypted, const CSecureString& passphrase)
{
    if (!encrypted) return false;  // an encrypted wallet cannot be decrypted
    GUI_LOCK(wallet->cs_wallet);
    return wallet->EncryptWallet(passphrase);
}

bool WalletModel::setWalletLocked(bool locked, const CSecureString& passphrase)
{
    if (locked) return wallet->LockKeys();
    GUI_LOCK(wallet->cs_wallet);
    return wallet->UnlockWithPassphrase(passphrase);
}

bool WalletModel::changeWalletPassphrase(const CSecureString& oldPassphrase,
                                         const CSecureString& newPassphrase)
{
    GUI_LOCK(wallet->cs_wallet);
    // Locked only after a success: a wrong old pass phrase must not lock a wallet that another
    // client unlocked and still counts on.
    if (!wallet->ChangePassphrase(oldPassphrase, newPassphrase)) return false;
    wallet->LockKeys();
    return true;
}

CSecureString WalletModel::passphraseFromText(const QString& text)
{
    QByteArray utf8 = text.toUtf8();
    CSecureString passphrase(utf8.constData(), static_cast<size_t>(utf8.size()));
    OPENSSL_cleanse(utf8.data(), static_cast<size_t>(utf8.size()));
    return passphrase;
}

bool WalletModel::backupWalletFile(const QString& filename)
{
    return BackupWallet(*wallet, QFile::encodeName(filename).toStdString());
}

bool WalletModel::validateAddress(const QString& address)
{
    CAddressCodec addressParsed(address.toStdString());
    return addressParsed.IsValidAddress();
}

void WalletModel::subscribeToCoreSignals()
{
    // Each handler keeps the target alive and posts under its mutex, so that unsubscribing can
    // wait for one that is posting right now and no later one reaches a model that has gone.
    std::shared_ptr<CoreHandlerTarget> target = coreHandlerTarget;
    connKeyStoreStatus = wallet->KeyStoreStatusChanged.connect([target](CCryptoKeyStore* pKeyStore) {
        std::lock_guard<std::mutex> lock(target->mutex);
        if (target->model) NotifyKeyStoreStatusChanged(target->model, pKeyStore);
    });
    connAddressBook = wallet->NotifyAddressBookChanged.connect(
        [target](CWallet* pwallet, const CAnyDestination& dest, const std::string& label, bool isMine,
                 ChangeType status) {
            std::lock_guard<std::mutex> lock(target->mutex);
            if (target->model) NotifyAddressBookChanged(target->model, pwallet, dest, label, isMine, status);
        });
    connTransaction = wallet->NotifyTransactionChanged.connect(
        [target](CWallet* pwallet, const uint256& hash, ChangeType status) {
            std::lock_guard<std::mutex> lock(target->mutex);
            if (target->model) NotifyTransactionChanged(target->model, pwallet, hash, status);
        });
}

void WalletModel::unsubscribeFromCoreSignals()
{
    connKeyStoreStatus.disconnect();
    connAddressBook.disconnect();
    connTransaction.disconnect();
    // A handler that was called before the disconnects may still be posting: this waits for it.
    // What it posted goes with the model.
    std::lock_guard<std::mutex> lock(coreHandlerTarget->mutex);
    coreHandlerTarget->model = nullptr;
}

// ---- Unlock guards ----------------------------------------------------------------------------

WalletModel::UnlockGuard WalletModel::requestUnlock()
{
    if (getEncryptionStatus() != Locked) return UnlockGuard(this, true, false);
    // The dialog's answer decides, not the wallet's state afterwards: another client may have
    // unlocked the wallet meanwhile, and a cancel must still cancel and leave its unlock alone.
    bool unlocked = false;
    Q_EMIT requireUnlock(&unlocked);  // returns once the pass-phrase dialog is closed
    const bool valid = unlocked && getEncryptionStatus() != Locked;
    return UnlockGuard(this, valid, valid);
}

WalletModel::UnlockGuard::UnlockGuard(WalletModel* ownerIn, bool validIn, bool relockIn)
    : owner(ownerIn), valid(validIn), relockOnExit(relockIn)
{
}

WalletModel::UnlockGuard::UnlockGuard(const UnlockGuard& other)
    : owner(other.owner), valid(other.valid), relockOnExit(other.relockOnExit)
{
    other.relockOnExit = false;
}

WalletModel::UnlockGuard& WalletModel::UnlockGuard::operator=(const UnlockGuard& other)
{
    if (this == &other) return *this;
    // A duty this guard still carries is discharged first, so the wallet it unlocked does not
    // stay open.
    relockIfDue();
    owner = other.owner;
    valid = other.valid;
    relockOnExit = other.relockOnExit;
    other.relockOnExit = false;
    return *this;
}

WalletModel::UnlockGuard::~UnlockGuard()
{
    relockIfDue();
}

void WalletModel::UnlockGuard::relockIfDue()
{
    if (valid && relockOnExit && owner) owner->setWalletLocked(true);
    relockOnExit = false;
}

// ---- Sending ----------------------------------------------------------------------------------

WalletModel::SendCoinsResult WalletModel::sendCoins(const QString& txcomment,
                                                    const QList<SendCoinsRecipient>& recipients)
{
    try {
        return sendCoinsOrThrow(txcomment, recipients);
    } catch (const std::exception& e) {
        // A write the wallet file refused, thrown by its library: told to the user, not thrown
        // into the event loop.
        WriteDebugLog("WalletModel::sendCoins() : %s\n", e.what());
        SendCoinsResult result;
        result.status = WalletFileError;
        result.error = QString::fromLocal8Bit(e.what());
        return result;
    }
}

WalletModel::SendCoinsResult WalletModel::sendCoinsOrThrow(const QString& txcomment,
                                                           const QList<SendCoinsRecipient>& recipients)
{
    SendCoinsResult result;
    if (recipients.isEmpty()) return result;

    auto fail = [](SendCoinsStatus status, qint64 fee = 0) {
        SendCoinsResult r;
        r.status = status;
        r.fee = fee;
        return r;
    };

    QSet<QString> setAddress;
    qint64 total = 0;
    for (const SendCoinsRecipient& rcp : recipients) {
        if (!validateAddress(rcp.address)) return fail(InvalidAddress);
        setAddress.insert(rcp.address);
        if (rcp.amount <= 0) return fail(InvalidAmount);
        total += rcp.amount;
    }
    if (setAddress.size() != recipients.size()) return fail(DuplicateAddress);
    if (total > getBalance()) return fail(AmountExceedsBalance);
    if (total + nTransactionFee > getBalance()) return fail(AmountWithFeeExceedsBalance, nTransactionFee);

    std::vector<std::pair<CScript, int64_t>> vecSend;
    for (const SendCoinsRecipient& rcp : recipients) {
        CScript scriptPubKey;
        scriptPubKey.AssignDestination(CAddressCodec(rcp.address.toStdString()).ToDestination());
        vecSend.push_back(std::make_pair(scriptPubKey, rcp.amount));
    }
    std::string strTxComment = txcomment.toStdString();
    // The transaction keeps at most MAX_BUILT_TX_COMMENT bytes; cutting here, at a character
    // boundary, keeps the builder from splitting a character of the comment.
    if (!strTxComment.empty()) strTxComment = CutAtCharBoundary("text:" + strTxComment, MAX_BUILT_TX_COMMENT);

    CWalletTx wtx;
    CReserveKey keyChange(wallet);
    // An unused change key goes back under the GUI's lock on every way out: the plain wait of
    // the key's own return could wait for a core thread that waits for this one.
    struct ChangeKeyReturn
    {
        CWallet* pwallet;
        CReserveKey& key;
        ~ChangeKeyReturn()
        {
            GUI_LOCK(pwallet->cs_wallet);
            key.Return();
        }
    } changeKeyReturn{wallet, keyChange};
    int64_t nFeeRequired = 0;
    {
        GUI_LOCK2(cs_main, wallet->cs_wallet);
        if (!wallet->BuildTransaction(vecSend, wtx, keyChange, nFeeRequired, strTxComment)) {
            if (total + nFeeRequired > wallet->GetBalance())
                return fail(AmountWithFeeExceedsBalance, nFeeRequired);
            return fail(TransactionCreationFailed);
        }
    }

    // Asked with no core lock held: the node, its JSON-RPC clients among them, goes on while
    // the user decides. The reserved change key stays reserved in the meantime.
    bool fConfirmed = false;
    try {
        fConfirmed = uiSignalHub.ConfirmFee(nFeeRequired, tr("Sending...").toStdString());
    } catch (const boost::signals2::no_slots_error&) {
        // Nobody to ask: a fee nobody agreed to is not paid.
        fConfirmed = false;
    }
    if (!fConfirmed) return fail(FeeDeclined);

    {
        // The commit checks again that every coin the payment spends is still an unspent coin
        // of the wallet, and the pool checks the rest: a payment that no longer holds after the
        // wait is refused here.
        GUI_LOCK2(cs_main, wallet->cs_wallet);
        if (!wallet->CommitTransaction(wtx, keyChange)) return fail(TransactionRejected);
        result.hex = QString::fromStdString(wtx.GetHash().ToString());
    }

    // Only after the commit, and with cs_main released: a label that is new or differs byte for
    // byte is written; an unchanged one causes no write and no notification.
    // The payment has gone by now: a label the file refuses is reported beside it, not as a
    // failure of the payment.
    for (const SendCoinsRecipient& rcp : recipients) {
        const CAnyDestination dest = CAddressCodec(rcp.address.toStdString()).ToDestination();
        const std::string strLabel = rcp.label.toStdString();
        try {
            GUI_LOCK(wallet->cs_wallet);
            auto mi = wallet->mapAddressBook.find(dest);
            if ((mi == wallet->mapAddressBook.end() || mi->second != strLabel) &&
                !wallet->SetAddressBookEntry(dest, strLabel))
                result.labelsStored = false;
        } catch (const std::exception& e) {
            WriteDebugLog("WalletModel::sendCoins() : %s\n", e.what());
            result.labelsStored = false;
        }
    }
    return result;
}
