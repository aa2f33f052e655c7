/*
 * Two independent tabs share three helpers: ReadKeyAddress turns the typed address into a key id,
 * MessageBytes gives the bytes to hash, and SetStatus reports the outcome. Signing then unlocks
 * the wallet, fetches the key for that id and writes the signature as base64. Verifying runs the
 * other way: it decodes the base64, recovers a public key from signature and message, and compares
 * that key's id with the address's. Each slot stops at its first failing step with a red status.
 * The model is needed for the address book and for signing, while verification works without it.
 */
#include "gui/signverifymessagedialog.h"

#include <QApplication>
#include <QClipboard>
#include <QEvent>
#include <vector>

#include "crypto/base58.h"
#include "crypto/key.h"
#include "gui/addressbookpage.h"
#include "gui/guiutil.h"
#include "gui/walletmodel.h"
#include "rpc/rpcmessage.h"
#include "ui_signverifymessagedialog.h"
#include "util/textformat.h"
#include "wallet/wallet.h"

namespace {

void SetStatus(QLabel* label, bool fSuccess, const QString& text)
{
    label->setStyleSheet(fSuccess ? "QLabel { color: green; }" : "QLabel { color: red; }");
    label->setText(text);
}

/** The key id of the field's address; on an invalid or a script address marks the field, sets
 *  the red status and returns false. */
bool ReadKeyAddress(QValidatedLineEdit* field, QLabel* status, CKeyID& keyID)
{
    // Validity is tested before the key id is asked for, so a malformed address and a well-formed
    // one that names no key get different messages. keyID is meant for use only when the result is
    // true.
    CAddressCodec addr(field->text().toUtf8().toStdString());
    QString problem;
    if (!addr.IsValidAddress())
        problem = SignVerifyMessageDialog::tr("The entered address is invalid.");
    else if (!addr.ToKeyID(keyID))
        problem = SignVerifyMessageDialog::tr("The entered address does not refer to a key.");
    else
        return true;
    field->setValid(false);
    SetStatus(status, false,
              problem + " " + SignVerifyMessageDialog::tr("Please check the address and try again."));
    return false;
}

/** The message as the digest takes it: the plain text (line breaks as "\n") in UTF-8. */
std::string MessageBytes(const QPlainTextEdit* edit)
{
    // Nothing is trimmed here: a trailing blank or an extra line break is part of what gets
    // hashed, so the verifying side has to enter exactly the same text.
    return edit->document()->toPlainText().toUtf8().toStdString();
}

}  // namespace

SignVerifyMessageDialog::SignVerifyMessageDialog(QWidget* parent)
    : QDialog(parent), ui(new Ui::SignVerifyMessageDialogForm)
{
    ui->setupUi(this);

    ui->addressIn_SM->setPlaceholderText(
        tr("Enter a Quillaret address (e.g. gNS17iag9jJgTHD1VXjvLCEnZuQ3rJDE9L)"));
    ui->signatureOut_SM->setPlaceholderText(tr("Click \"Sign Message\" to generate signature"));
    ui->addressIn_VM->setPlaceholderText(
        tr("Enter a Quillaret address (e.g. gNS17iag9jJgTHD1VXjvLCEnZuQ3rJDE9L)"));
    ui->signatureIn_VM->setPlaceholderText(tr("Enter Quillaret signature"));

    GUIUtil::setupAddressEdit(ui->addressIn_SM, this);
    GUIUtil::setupAddressEdit(ui->addressIn_VM, this);

    // These six fields report to eventFilter, which clears the tab's status once the user turns to
    // one of them. The widgets exist only after setupUi, so the filters cannot be installed
    // earlier.
    ui->addressIn_SM->installEventFilter(this);
    ui->messageIn_SM->installEventFilter(this);
    ui->signatureOut_SM->installEventFilter(this);
    ui->addressIn_VM->installEventFilter(this);
    ui->messageIn_VM->installEventFilter(this);
    ui->signatureIn_VM->installEventFilter(this);

    ui->signatureOut_SM->setFont(GUIUtil::addressFont());
    ui->signatureIn_VM->setFont(GUIUtil::addressFont());
}

SignVerifyMessageDialog::~SignVerifyMessageDialog()
{
    delete ui;
}

void SignVerifyMessageDialog::setModel(WalletModel* modelIn)
{
    model = modelIn;
}

void SignVerifyMessageDialog::setSignAddress(const QString& address)
{
    ui->addressIn_SM->setText(address);
    // With the address filled in, the message is the next thing to enter. When the focus arrives
    // there, eventFilter also clears the status of the current tab.
    ui->messageIn_SM->setFocus();
}

void SignVerifyMessageDialog::setVerifyAddress(const QString& address)
{
    ui->addressIn_VM->setText(address);
    ui->messageIn_VM->setFocus();
}

void SignVerifyMessageDialog::showSignTab(bool fShow)
{
    // Index 0 is the signing tab and 1 the verifying tab; eventFilter relies on the same numbers,
    // so reordering the tabs in the form means changing both places. With fShow false the tab is
    // selected but the dialog's visibility stays as it is.
    ui->tabWidget->setCurrentIndex(0);
    if (fShow) show();
}

void SignVerifyMessageDialog::showVerifyTab(bool fShow)
{
    ui->tabWidget->setCurrentIndex(1);
    if (fShow) show();
}

void SignVerifyMessageDialog::on_addressBookButton_SM_clicked()
{
    if (!model || !model->getAddressTableModel()) return;
    // Signing needs a private key from this wallet, so the pick starts from the receiving
    // addresses; the verify tab starts from the sending ones.
    AddressBookPage dlg(AddressBookPage::PickMode, AddressBookPage::ReceivingAddressesTab, this);
    dlg.setModel(model->getAddressTableModel());
    // A cancelled pick returns zero from exec and leaves the typed address alone.
    if (dlg.exec()) setSignAddress(dlg.pickedAddress());
}

void SignVerifyMessageDialog::on_pasteButton_SM_clicked()
{
    setSignAddress(QApplication::clipboard()->text(QClipboard::Clipboard));
}

void SignVerifyMessageDialog::on_signMessageButton_SM_clicked()
{
    // Cleared before any check, so that no failure below can leave an earlier signature standing
    // next to a new address or message.
    ui->signatureOut_SM->clear();

    CKeyID keyID;
    if (!ReadKeyAddress(ui->addressIn_SM, ui->statusLabel_SM, keyID)) return;

    // The address was checked first, so a mistyped one is reported without an unlock request.
    if (!model) return;
    // Held to the end of the slot: a wallet that was locked is locked again afterwards.
    WalletModel::UnlockGuard ctx(model->requestUnlock());
    if (!ctx.isValid()) {
        SetStatus(ui->statusLabel_SM, false, tr("Wallet unlock was canceled."));
        return;
    }

    CKey key;
    // A valid address is not enough: the fetch fails for one whose private key the wallet cannot
    // supply, such as another person's.
    if (!model->getWallet()->FetchKey(keyID, key)) {
        SetStatus(ui->statusLabel_SM, false, tr("Private key for the entered address is not available."));
        return;
    }

    std::vector<unsigned char> vchSig;
    if (!key.SignCompact(SignedMessageHash(MessageBytes(ui->messageIn_SM)), vchSig)) {
        SetStatus(ui->statusLabel_SM, false,
                  QString("<nobr>") + tr("Message signing failed.") + QString("</nobr>"));
        return;
    }

    SetStatus(ui->statusLabel_SM, true, QString("<nobr>") + tr("Message signed.") + QString("</nobr>"));
    ui->signatureOut_SM->setText(QString::fromStdString(ToBase64(vchSig.data(), vchSig.size())));
}

void SignVerifyMessageDialog::on_copySignatureButton_SM_clicked()
{
    // The Clipboard mode means the global clipboard, not the mouse selection that X11 keeps
    // separately.
    QApplication::clipboard()->setText(ui->signatureOut_SM->text(), QClipboard::Clipboard);
}

void SignVerifyMessageDialog::on_clearButton_SM_clicked()
{
    ui->addressIn_SM->clear();
    ui->messageIn_SM->clear();
    ui->signatureOut_SM->clear();
    ui->statusLabel_SM->clear();
    ui->addressIn_SM->setFocus();
}

void SignVerifyMessageDialog::on_addressBookButton_VM_clicked()
{
    if (!model || !model->getAddressTableModel()) return;
    AddressBookPage dlg(AddressBookPage::PickMode, AddressBookPage::SendingAddressesTab, this);
    dlg.setModel(model->getAddressTableModel());
    if (dlg.exec()) setVerifyAddress(dlg.pickedAddress());
}

void SignVerifyMessageDialog::on_verifyMessageButton_VM_clicked()
{
    CKeyID keyID;
    if (!ReadKeyAddress(ui->addressIn_VM, ui->statusLabel_VM, keyID)) return;

    bool fInvalid = false;
    // A decoding error is told through fInvalid, so it is checked before vchSig is used.
    std::vector<unsigned char> vchSig =
        FromBase64(ui->signatureIn_VM->text().toUtf8().constData(), &fInvalid);
    if (fInvalid) {
        ui->signatureIn_VM->setValid(false);
        SetStatus(ui->statusLabel_VM, false,
                  tr("The signature could not be decoded.") + " " +
                      tr("Please check the signature and try again."));
        return;
    }

    CKey key;
    // Recovery computes a public key from the digest and the signature. A changed message usually
    // still gives some key, only a different one, so success here does not yet prove anything
    // about the address.
    if (!key.RecoverCompact(SignedMessageHash(MessageBytes(ui->messageIn_VM)), vchSig)) {
        ui->signatureIn_VM->setValid(false);
        SetStatus(ui->statusLabel_VM, false,
                  tr("The signature did not match the message digest.") + " " +
                      tr("Please check the signature and try again."));
        return;
    }

    // This comparison decides the result. A mismatch can come from the address, the message or the
    // signature, so only the status line reports it and no single field is marked.
    if (!(key.GetPubKey().GetKeyID() == keyID)) {
        SetStatus(ui->statusLabel_VM, false,
                  QString("<nobr>") + tr("Message verification failed.") + QString("</nobr>"));
        return;
    }

    SetStatus(ui->statusLabel_VM, true, QString("<nobr>") + tr("Message verified.") + QString("</nobr>"));
}

void SignVerifyMessageDialog::on_clearButton_VM_clicked()
{
    ui->addressIn_VM->clear();
    ui->signatureIn_VM->clear();
    ui->messageIn_VM->clear();
    ui->statusLabel_VM->clear();
    ui->addressIn_VM->setFocus();
}

// A click or a focus change in a watched field makes the current tab's last result stale, so its
// status is cleared. For the signature output the whole text is selected and true is returned: the
// line edit then never sees the event, and its own mouse handling cannot drop the selection. Other
// events go on to the base class.
bool SignVerifyMessageDialog::eventFilter(QObject* object, QEvent* event)
{
    if (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::FocusIn) {
        if (ui->tabWidget->currentIndex() == 0) {
            ui->statusLabel_SM->clear();
            if (object == ui->signatureOut_SM) {
                ui->signatureOut_SM->selectAll();
                return true;
            }
        } else if (ui->tabWidget->currentIndex() == 1) {
            ui->statusLabel_VM->clear();
        }
    }
    return QDialog::eventFilter(object, event);
}
