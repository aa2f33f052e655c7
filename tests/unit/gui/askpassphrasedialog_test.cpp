// The pass-phrase dialog's four modes against a real wallet: which edits must be filled before
// OK is usable, the confirmation and the messages of each outcome, when the dialog stays open,
// that every character of a pass phrase reaches the wallet, and the Caps Lock warning.
#include <gtest/gtest.h>

#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "gui/askpassphrasedialog.h"
#include "gui_dialog_util.h"
#include "gui_test_util.h"
#include "gui_wallet_env.h"

namespace {

QLineEdit* Edit(QDialog& dlg, int n)
{
    return dlg.findChild<QLineEdit*>(QString("passEdit%1").arg(n));
}

bool OkEnabled(QDialog& dlg)
{
    return dlg.findChild<QDialogButtonBox*>("buttonBox")->button(QDialogButtonBox::Ok)->isEnabled();
}

void Fill(QDialog& dlg, const QString& old, const QString& new1, const QString& new2)
{
    Edit(dlg, 1)->setText(old);
    Edit(dlg, 2)->setText(new1);
    Edit(dlg, 3)->setText(new2);
}

/** Presses OK with the given answers to the boxes it opens; the boxes' "title|text". */
QStringList PressOk(AskPassphraseDialog& dlg, QList<QMessageBox::StandardButton> answers = {})
{
    ModalAnswerer answerer(answers);
    dlg.accept();
    return answerer.boxes;
}

const QString MISMATCH = "Wallet encryption failed|The supplied passphrases do not match.";
const QString WRONG_UNLOCK =
    "Wallet unlock failed|The passphrase entered for the wallet decryption was incorrect.";

}  // namespace

TEST(AskPassphraseDialogTest, OkNeedsTheEditsOfTheMode)
{
    // old, new 1, new 2 filled; OK usable in Encrypt, Unlock, ChangePassphrase, Decrypt.
    const struct
    {
        bool old, new1, new2;
        bool ok[4];
    } cases[] = {
        {false, false, false, {false, false, false, false}}, {true, false, false, {false, true, false, true}},
        {false, true, false, {false, false, false, false}},  {false, true, true, {true, false, false, false}},
        {true, true, false, {false, true, false, true}},     {true, true, true, {true, true, true, true}},
    };
    for (int mode = 0; mode < 4; mode++) {
        AskPassphraseDialog dlg(static_cast<AskPassphraseDialog::Mode>(mode));
        for (const auto& c : cases) {
            Fill(dlg, c.old ? "a" : "", c.new1 ? "b" : "", c.new2 ? "c" : "");
            EXPECT_EQ(OkEnabled(dlg), c.ok[mode]) << "mode " << mode << " " << c.old << c.new1 << c.new2;
        }
    }
    AskPassphraseDialog dlg(AskPassphraseDialog::Unlock);
    EXPECT_EQ(dlg.windowTitle(), QString("Unlock wallet"));
    EXPECT_TRUE(Edit(dlg, 2)->isHidden());
    EXPECT_FALSE(Edit(dlg, 1)->isHidden());
    EXPECT_EQ(Edit(dlg, 1)->maxLength(), 1024);
    EXPECT_EQ(Edit(dlg, 1)->echoMode(), QLineEdit::Password);

    // A mode with fewer edits makes a shorter window, with no blank where the hidden rows were.
    AskPassphraseDialog change(AskPassphraseDialog::ChangePassphrase);
    const int nRow = Edit(change, 1)->sizeHint().height();
    for (auto mode : {AskPassphraseDialog::Unlock, AskPassphraseDialog::Decrypt}) {
        AskPassphraseDialog shorter(mode);
        EXPECT_LE(shorter.height(), change.height() - 2 * nRow) << mode;
    }
}

TEST_F(GuiWalletTest, PassphraseDialogEncryptsUnlocksAndChangesTheRealWallet)
{
    MakeModel();
    // Characters beyond Latin-1 and ASCII: each one must count.
    const QString strPass = QString::fromUtf8(
        "Stra\xC3\x9F"
        "e \xE2\x82\xAC \xF0\x9F\x94\x91");
    {
        AskPassphraseDialog dlg(AskPassphraseDialog::Encrypt);
        dlg.setModel(model.get());
        dlg.show();
        // Two different pass phrases: the dialog stays open with what was typed.
        Fill(dlg, "", strPass, strPass + "x");
        EXPECT_EQ(PressOk(dlg, {QMessageBox::Yes, QMessageBox::Ok}).value(1), MISMATCH);
        EXPECT_TRUE(dlg.isVisible());
        EXPECT_EQ(Edit(dlg, 3)->text(), strPass + "x");
        EXPECT_EQ(model->getEncryptionStatus(), WalletModel::Unencrypted);

        // Cancel in the confirmation closes the dialog and leaves the wallet as it is.
        Fill(dlg, "", strPass, strPass);
        QStringList boxes = PressOk(dlg, {QMessageBox::Cancel});
        ASSERT_EQ(boxes.size(), 1);
        EXPECT_TRUE(boxes[0].startsWith("Confirm wallet encryption|WARNING: If you encrypt your wallet"));
        EXPECT_FALSE(dlg.isVisible());
        EXPECT_EQ(dlg.result(), QDialog::Rejected);
        EXPECT_EQ(model->getEncryptionStatus(), WalletModel::Unencrypted);
    }
    {
        AskPassphraseDialog dlg(AskPassphraseDialog::Encrypt);
        dlg.setModel(model.get());
        dlg.show();
        Fill(dlg, "", strPass, strPass);
        QStringList boxes = PressOk(dlg, {QMessageBox::Yes, QMessageBox::Ok});
        ASSERT_EQ(boxes.size(), 2);
        EXPECT_TRUE(boxes[1].startsWith("Wallet encrypted|Quillaret will close now"));
        EXPECT_EQ(dlg.result(), QDialog::Accepted);
        EXPECT_EQ(model->getEncryptionStatus(), WalletModel::Locked);
    }
    // The wallet took the UTF-8 bytes; the same text without its last character does not open it.
    EXPECT_FALSE(pwallet->UnlockWithPassphrase(WalletModel::passphraseFromText(strPass.chopped(2))));
    EXPECT_FALSE(pwallet->UnlockWithPassphrase(CSecureString(strPass.toLatin1().constData())));
    {
        AskPassphraseDialog dlg(AskPassphraseDialog::Unlock);
        dlg.setModel(model.get());
        dlg.show();
        Fill(dlg, "wrong", "", "");
        EXPECT_EQ(PressOk(dlg), QStringList{WRONG_UNLOCK});
        EXPECT_TRUE(dlg.isVisible());
        EXPECT_EQ(model->getEncryptionStatus(), WalletModel::Locked);
        Fill(dlg, strPass, "", "");
        EXPECT_TRUE(PressOk(dlg).isEmpty());
        EXPECT_EQ(dlg.result(), QDialog::Accepted);
        EXPECT_EQ(model->getEncryptionStatus(), WalletModel::Unlocked);
    }
    {
        // Decryption is never offered by the wallet model, even with the right pass phrase.
        AskPassphraseDialog dlg(AskPassphraseDialog::Decrypt);
        dlg.setModel(model.get());
        dlg.show();
        Fill(dlg, strPass, "", "");
        EXPECT_EQ(
            PressOk(dlg),
            QStringList{
                "Wallet decryption failed|The passphrase entered for the wallet decryption was incorrect."});
        EXPECT_TRUE(dlg.isVisible());
    }
    {
        AskPassphraseDialog dlg(AskPassphraseDialog::ChangePassphrase);
        dlg.setModel(model.get());
        dlg.show();
        Fill(dlg, strPass, "new one", "new two");
        EXPECT_EQ(PressOk(dlg), QStringList{MISMATCH});
        Fill(dlg, "wrong", "new one", "new one");
        EXPECT_EQ(
            PressOk(dlg),
            QStringList{
                "Wallet encryption failed|The passphrase entered for the wallet decryption was incorrect."});
        EXPECT_TRUE(dlg.isVisible());
        Fill(dlg, strPass, QString::fromUtf8("n\xC3\xA9w"), QString::fromUtf8("n\xC3\xA9w"));
        EXPECT_EQ(PressOk(dlg), QStringList{"Wallet encrypted|Wallet passphrase was successfully changed."});
        EXPECT_EQ(dlg.result(), QDialog::Accepted);
    }
    EXPECT_EQ(model->getEncryptionStatus(), WalletModel::Locked);
    EXPECT_TRUE(
        pwallet->UnlockWithPassphrase(WalletModel::passphraseFromText(QString::fromUtf8("n\xC3\xA9w"))));
}

TEST(AskPassphraseDialogTest, CapsLockWarning)
{
    AskPassphraseDialog dlg(AskPassphraseDialog::Unlock);
    dlg.show();
    QLabel* caps = dlg.findChild<QLabel*>("capsLabel");
    QLineEdit* edit = Edit(dlg, 1);
    const QString WARNING = "Warning: The Caps Lock key is on.";

    QKeyEvent upperWithShift(QEvent::KeyPress, Qt::Key_A, Qt::ShiftModifier, "A");
    QApplication::sendEvent(edit, &upperWithShift);  // nothing says Caps Lock
    EXPECT_EQ(caps->text(), QString());
    // A lower-case letter with Shift held, or an upper-case one without: Caps Lock is on.
    QKeyEvent lowerWithShift(QEvent::KeyPress, Qt::Key_A, Qt::ShiftModifier, "a");
    QApplication::sendEvent(edit, &lowerWithShift);
    EXPECT_EQ(caps->text(), WARNING);
    QTest::keyClick(edit, Qt::Key_1);  // a digit changes nothing
    EXPECT_EQ(caps->text(), WARNING);
    QTest::keyClick(edit, Qt::Key_B);  // "b" without Shift: off again
    EXPECT_EQ(caps->text(), QString());
    QKeyEvent upperWithoutShift(QEvent::KeyPress, Qt::Key_C, Qt::NoModifier, "C");
    QApplication::sendEvent(edit, &upperWithoutShift);
    EXPECT_EQ(caps->text(), WARNING);
    QTest::keyClick(edit, Qt::Key_D);
    EXPECT_EQ(caps->text(), QString());

    // The Caps Lock key itself reaches the dialog: it toggles the warning.
    QTest::keyClick(&dlg, Qt::Key_CapsLock);
    EXPECT_EQ(caps->text(), WARNING);
    QTest::keyClick(&dlg, Qt::Key_CapsLock);
    EXPECT_EQ(caps->text(), QString());
    // Through the focused edit, as a real key press arrives.
    edit->setFocus();
    QTest::keyClick(edit, Qt::Key_CapsLock);
    EXPECT_EQ(caps->text(), WARNING);

    // No more than 1024 characters are taken.
    edit->setText(QString(1025, 'x'));
    EXPECT_EQ(edit->text().size(), 1024);
}
