/*
 * Asks for passphrases and carries out one of four wallet operations: encrypt, unlock, decrypt or
 * change passphrase. The mode given at construction decides which input rows show, when
 * textChanged() enables OK, and which WalletModel call accept() makes. setModel() has to be called
 * first, as accept() does nothing without a model. The key handlers event() and eventFilter()
 * share fCapsLock to show or clear the Caps Lock warning.
 */
#include "gui/askpassphrasedialog.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPushButton>

#include "gui/walletmodel.h"
#include "ui_askpassphrasedialog.h"

AskPassphraseDialog::AskPassphraseDialog(Mode mode_, QWidget* parent)
    : QDialog(parent), ui(new Ui::AskPassphraseDialog), mode(mode_)
{
    ui->setupUi(this);
    ui->passEdit1->setMaxLength(MAX_PASSPHRASE_SIZE);
    ui->passEdit2->setMaxLength(MAX_PASSPHRASE_SIZE);
    ui->passEdit3->setMaxLength(MAX_PASSPHRASE_SIZE);

    // Key presses go to the focused edit, not to the dialog, so the filter is what lets
    // eventFilter() see typed letters.
    ui->passEdit1->installEventFilter(this);
    ui->passEdit2->installEventFilter(this);
    ui->passEdit3->installEventFilter(this);

    // passEdit1 takes the current passphrase, passEdit2 and passEdit3 the new one twice. Each mode
    // hides the rows it does not use, and textChanged() must not demand text from a hidden one, or
    // OK could never be enabled.
    switch (mode) {
        case Encrypt:
            ui->warningLabel->setText(
                tr("Enter the new passphrase to the wallet.<br/>Please use a passphrase of "
                   "<b>10 or more random characters</b>, or <b>eight or more words</b>."));
            ui->formLayout->setRowVisible(0, false);
            setWindowTitle(tr("Encrypt wallet"));
            break;
        case Unlock:
            ui->warningLabel->setText(
                tr("This operation needs your wallet passphrase to unlock the wallet."));
            ui->formLayout->setRowVisible(1, false);
            ui->formLayout->setRowVisible(2, false);
            setWindowTitle(tr("Unlock wallet"));
            break;
        case Decrypt:
            ui->warningLabel->setText(
                tr("This operation needs your wallet passphrase to decrypt the wallet."));
            ui->formLayout->setRowVisible(1, false);
            ui->formLayout->setRowVisible(2, false);
            setWindowTitle(tr("Decrypt wallet"));
            break;
        case ChangePassphrase:
            setWindowTitle(tr("Change passphrase"));
            ui->warningLabel->setText(tr("Enter the old and new passphrase to the wallet."));
            break;
    }

    // Hidden rows give their room back: the form's own height is that of all three rows.
    resize(width(), hasHeightForWidth() ? heightForWidth(width()) : sizeHint().height());

    // Called once by hand because the signals fire only on later changes; with the edits still
    // empty this starts OK as disabled.
    textChanged();
    connect(ui->passEdit1, &QLineEdit::textChanged, this, &AskPassphraseDialog::textChanged);
    connect(ui->passEdit2, &QLineEdit::textChanged, this, &AskPassphraseDialog::textChanged);
    connect(ui->passEdit3, &QLineEdit::textChanged, this, &AskPassphraseDialog::textChanged);
}

AskPassphraseDialog::~AskPassphraseDialog()
{
    // Overwrite the texts the edits hold before they are freed.
    ui->passEdit1->setText(QString(" ").repeated(ui->passEdit1->text().size()));
    ui->passEdit2->setText(QString(" ").repeated(ui->passEdit2->text().size()));
    ui->passEdit3->setText(QString(" ").repeated(ui->passEdit3->text().size()));
    // Frees only the structure of widget pointers. The edits are children of the dialog and go
    // with its base destructor, so they must not be reached through ui after this.
    delete ui;
}

// The model is borrowed; the destructor does not free it.
void AskPassphraseDialog::setModel(WalletModel* model_)
{
    model = model_;
}

// Replaces QDialog's accept, so the dialog closes only where QDialog::accept() or
// QDialog::reject() is called by name. A plain break leaves it open with the texts in place for
// another try.
void AskPassphraseDialog::accept()
{
    if (!model) return;
    // All three are read whatever the mode; each case uses only those its mode asks for.
    CSecureString oldpass = WalletModel::passphraseFromText(ui->passEdit1->text());
    CSecureString newpass1 = WalletModel::passphraseFromText(ui->passEdit2->text());
    CSecureString newpass2 = WalletModel::passphraseFromText(ui->passEdit3->text());

    switch (mode) {
        case Encrypt: {
            // textChanged() already keeps OK disabled for empty edits; this repeats the test on
            // the converted passphrases.
            if (newpass1.empty() || newpass2.empty()) break;
            QMessageBox::StandardButton retval =
                QMessageBox::question(this, tr("Confirm wallet encryption"),
                                      tr("WARNING: If you encrypt your wallet and lose your passphrase, you "
                                         "will <b>LOSE ALL OF YOUR "
                                         "QUILLARETS</b>!\nAre you sure you wish to encrypt your wallet?"),
                                      QMessageBox::Yes | QMessageBox::Cancel, QMessageBox::Cancel);
            // Anything but Yes gives up the whole dialog, and Cancel is the default button, so a
            // stray Enter does not start the encryption. A mismatch, below, only returns to the
            // edits.
            if (retval != QMessageBox::Yes) {
                QDialog::reject();
                break;
            }
            if (newpass1 != newpass2) {
                QMessageBox::critical(this, tr("Wallet encryption failed"),
                                      tr("The supplied passphrases do not match."));
                break;
            }
            if (model->setWalletEncrypted(true, newpass1)) {
                QMessageBox::warning(
                    this, tr("Wallet encrypted"),
                    tr("Quillaret will close now to finish the encryption process. Remember that "
                       "encrypting your wallet cannot fully protect your quillarets from being "
                       "stolen by malware infecting your computer."));
                // quit() asks the event loop to end and then returns, so the QDialog::accept()
                // below still runs.
                QCoreApplication::quit();
            } else {
                QMessageBox::critical(
                    this, tr("Wallet encryption failed"),
                    tr("Wallet encryption failed due to an internal error. Your wallet was not "
                       "encrypted."));
            }
            // Reached whether or not the encryption worked, so an accepted result in this mode
            // does not by itself mean that the wallet is encrypted.
            QDialog::accept();
            break;
        }
        case Unlock:
            // The dialog is accepted only if the model reports success, so here an accepted result
            // does tell the caller that the unlock worked. After a wrong passphrase it stays open.
            if (!model->setWalletLocked(false, oldpass)) {
                QMessageBox::critical(this, tr("Wallet unlock failed"),
                                      tr("The passphrase entered for the wallet decryption was incorrect."));
            } else {
                QDialog::accept();
            }
            break;
        case Decrypt:
            // The same model call as for encrypting, with false as the direction and the current
            // passphrase.
            if (!model->setWalletEncrypted(false, oldpass)) {
                QMessageBox::critical(this, tr("Wallet decryption failed"),
                                      tr("The passphrase entered for the wallet decryption was incorrect."));
            } else {
                QDialog::accept();
            }
            break;
        case ChangePassphrase:
            // Compared first, so that a mistyped new passphrase does not reach the wallet. The old
            // one is checked only by the model call that follows.
            if (newpass1 != newpass2) {
                QMessageBox::critical(this, tr("Wallet encryption failed"),
                                      tr("The supplied passphrases do not match."));
            } else if (model->changeWalletPassphrase(oldpass, newpass1)) {
                QMessageBox::information(this, tr("Wallet encrypted"),
                                         tr("Wallet passphrase was successfully changed."));
                QDialog::accept();
            } else {
                QMessageBox::critical(this, tr("Wallet encryption failed"),
                                      tr("The passphrase entered for the wallet decryption was incorrect."));
            }
            break;
    }
}

// Enables OK once every edit the mode uses has some text. It does not compare the two new
// passphrases: "abc" and "abd" enable OK, and accept() then reports the mismatch.
void AskPassphraseDialog::textChanged()
{
    bool acceptable = false;
    switch (mode) {
        case Encrypt:
            acceptable = !ui->passEdit2->text().isEmpty() && !ui->passEdit3->text().isEmpty();
            break;
        case Unlock:
        case Decrypt:
            acceptable = !ui->passEdit1->text().isEmpty();
            break;
        case ChangePassphrase:
            acceptable = !ui->passEdit1->text().isEmpty() && !ui->passEdit2->text().isEmpty() &&
                         !ui->passEdit3->text().isEmpty();
            break;
    }
    ui->buttonBox->button(QDialogButtonBox::Ok)->setEnabled(acceptable);
}

// Follows presses of the Caps Lock key by flipping the flag, which holds only while the flag
// agrees with the keyboard. If it does not, the next letter typed into an edit corrects it in
// eventFilter().
bool AskPassphraseDialog::event(QEvent* event)
{
    // The Caps Lock key itself: the edits leave it unhandled, so it reaches the dialog.
    if (event->type() == QEvent::KeyPress) {
        QKeyEvent* ke = static_cast<QKeyEvent*>(event);
        if (ke->key() == Qt::Key_CapsLock) fCapsLock = !fCapsLock;
        // Runs for each key press that reaches the dialog, not just Caps Lock, and redraws the
        // warning from the current flag.
        if (fCapsLock)
            ui->capsLabel->setText(tr("Warning: The Caps Lock key is on."));
        else
            ui->capsLabel->clear();
    }
    // Passed on in every case, so that normal key handling such as Escape still takes place.
    return QWidget::event(event);
}

// Works out the Caps Lock state from what a key press produced. Without Shift, "A" means on and
// "a" means off; with Shift it is the other way round. A digit such as "7" says nothing and leaves
// flag and warning alone.
bool AskPassphraseDialog::eventFilter(QObject* object, QEvent* event)
{
    // A letter whose case contradicts the Shift key means Caps Lock is on; any other letter that
    // it is off.
    if (event->type() == QEvent::KeyPress) {
        QKeyEvent* ke = static_cast<QKeyEvent*>(event);
        QString str = ke->text();
        // Keys such as Shift alone produce no text, and at(0) needs at least one character.
        if (!str.isEmpty()) {
            const QChar c = str.at(0);
            const bool fShift = (ke->modifiers() & Qt::ShiftModifier) != 0;
            if ((fShift && c.category() == QChar::Letter_Lowercase) ||
                (!fShift && c.category() == QChar::Letter_Uppercase)) {
                fCapsLock = true;
                ui->capsLabel->setText(tr("Warning: The Caps Lock key is on."));
            } else if (c.isLetter()) {
                fCapsLock = false;
                ui->capsLabel->clear();
            }
        }
    }
    // Returning true would swallow the key before the edit received it, so the base class's answer
    // is handed back.
    return QDialog::eventFilter(object, event);
}
