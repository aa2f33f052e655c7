// The sign and verify dialog over the fixture wallet: a signature made here verifies here and
// through the message command (and back), a changed message or a trailing line break fails,
// and every refusal has its status text, colour and marked field.
#include <gtest/gtest.h>

#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>

#include "gui/qvalidatedlineedit.h"
#include "gui/signverifymessagedialog.h"
#include "gui_test_util.h"
#include "gui_wallet_env.h"
#include "rpc/rpcserver.h"

// Drives the sign and verify dialog through its own widgets, so the tests see what a user would
// see: field text, status text and style sheets. Each test starts with a fresh dialog bound to a
// model over the fixture's wallet. Sign and Verify fill one tab, click its button and return that
// tab's outcome, and the tests then check the status colour and the marked field. Widgets are
// found by object name, so renaming one in the form breaks these tests at run time, not at compile
// time.
class GuiSignVerifyTest : public GuiWalletTest
{
protected:
    std::unique_ptr<SignVerifyMessageDialog> dlg;

    void SetUp() override
    {
        GuiWalletTest::SetUp();
        dlg.reset(new SignVerifyMessageDialog);
        dlg->setModel(MakeModel());
    }
    // The dialog goes first because it was given the model, which the base fixture set up along
    // with the wallet.
    void TearDown() override
    {
        dlg.reset();
        GuiWalletTest::TearDown();
    }
    // Searches all descendants for a matching type and object name; T may be a base class, as in
    // Marked. A missing widget records a failure naming it, but null is still returned, so the
    // caller's dereference would then crash.
    template <typename T>
    T* W(const char* name)
    {
        T* w = dlg->findChild<T*>(name);
        EXPECT_NE(w, nullptr) << name;
        return w;
    }
    // click() runs the connected slots before it returns, so the output field can be read at once.
    // An empty result means that signing was refused.
    QString Sign(const QString& address, const QString& message)
    {
        W<QValidatedLineEdit>("addressIn_SM")->setText(address);
        W<QPlainTextEdit>("messageIn_SM")->setPlainText(message);
        W<QPushButton>("signMessageButton_SM")->click();
        return W<QLineEdit>("signatureOut_SM")->text();
    }
    QString Verify(const QString& address, const QString& message, const QString& signature)
    {
        W<QValidatedLineEdit>("addressIn_VM")->setText(address);
        W<QPlainTextEdit>("messageIn_VM")->setPlainText(message);
        W<QValidatedLineEdit>("signatureIn_VM")->setText(signature);
        W<QPushButton>("verifyMessageButton_VM")->click();
        return W<QLabel>("statusLabel_VM")->text();
    }
    // Compares the whole style sheet string, so even a change of spacing in the dialog's colour
    // rule counts as not green.
    bool Green(const char* name) { return W<QLabel>(name)->styleSheet() == "QLabel { color: green; }"; }
    bool Marked(const char* name) { return W<QWidget>(name)->styleSheet() == STYLE_INVALID; }
};

TEST_F(GuiSignVerifyTest, ASignatureVerifiesHereAndThroughTheMessageCommand)
{
    const QString strAlice = QString::fromStdString(AddressOf("alice"));
    // The euro sign (three bytes in UTF-8) and the line break make the test sensitive to how the
    // text is turned into bytes before hashing.
    const QString message = QString::fromUtf8("Pay Bob 5 coins \xE2\x82\xAC\nsigned: Alice");
    const QString sig = Sign(strAlice, message);
    EXPECT_EQ(W<QLabel>("statusLabel_SM")->text(), "<nobr>Message signed.</nobr>");
    EXPECT_TRUE(Green("statusLabel_SM"));
    // A compact signature has 65 bytes: base64 takes 22 groups of 4 characters, the last one
    // padded, which gives 88.
    ASSERT_EQ(sig.size(), 88);

    EXPECT_EQ(Verify(strAlice, message, sig), "<nobr>Message verified.</nobr>");
    EXPECT_TRUE(Green("statusLabel_VM"));
    EXPECT_EQ(Verify(strAlice, message + "\n", sig), "<nobr>Message verification failed.</nobr>");
    EXPECT_FALSE(Green("statusLabel_VM"));
    // A well-formed signature that does not match is a result, not an input error, so its field
    // stays unmarked.
    EXPECT_FALSE(Marked("signatureIn_VM"));
    QString changed = message;
    changed[0] = 'p';
    EXPECT_EQ(Verify(strAlice, changed, sig), "<nobr>Message verification failed.</nobr>");

    // The message commands take the same digest, both ways.
    const std::string strMessage = message.toUtf8().toStdString();
    EXPECT_TRUE(verifymessage({CJSONValue(strAlice.toStdString()), CJSONValue(sig.toStdString()),
                               CJSONValue(strMessage)},
                              false)
                    .GetBool());
    // The command signs with the global wallet, so the fixture's wallet stands in for just this
    // call. Keep fatal assertions out of the swap: their early return would skip the restore.
    CWallet* pPrev = pwalletMain;
    pwalletMain = pwallet.get();
    const std::string strRpcSig =
        signmessage({CJSONValue(strAlice.toStdString()), CJSONValue(strMessage)}, false).GetStr();
    pwalletMain = pPrev;
    EXPECT_EQ(Verify(strAlice, message, QString::fromStdString(strRpcSig)), "<nobr>Message verified.</nobr>");
}

TEST_F(GuiSignVerifyTest, RefusalsNameTheirCause)
{
    // One 20-byte value serves as both script hash and key hash, so the two addresses differ only
    // in kind.
    wide_uint160 id;
    for (unsigned char* p = id.begin(); p != id.end(); ++p)
        *p = 0x33;
    const QString strScript =
        QString::fromStdString(CAddressCodec(CAnyDestination(CScriptID(id))).ToString());
    const QString strUnknownKey =
        QString::fromStdString(CAddressCodec(CAnyDestination(CKeyID(id))).ToString());
    // The address is encoded for the network selected at the time of the call. The flag must be
    // back on test before strAlice is made and before the dialog reads any address.
    fTestNetwork = false;
    const QString strMainNet = QString::fromStdString(AddressOf("alice"));
    fTestNetwork = true;
    const QString strAlice = QString::fromStdString(AddressOf("alice"));

    const QString invalid = "The entered address is invalid. Please check the address and try again.";
    const QString notKey =
        "The entered address does not refer to a key. Please check the address and try again.";
    // The last case is unmarked because the address itself is fine; only the wallet lacks its key.
    const struct
    {
        QString address;
        QString status;
        bool fMarked;
    } vSign[] = {
        {strMainNet, invalid, true},
        {"", invalid, true},
        {strScript, notKey, true},
        {strUnknownKey, "Private key for the entered address is not available.", false},
    };
    for (const auto& c : vSign) {
        // Clearing first ensures that the status and mark checked below come from this case's own
        // click.
        W<QPushButton>("clearButton_SM")->click();
        EXPECT_TRUE(Sign(c.address, "m").isEmpty()) << c.address.toStdString();
        EXPECT_EQ(W<QLabel>("statusLabel_SM")->text(), c.status);
        EXPECT_FALSE(Green("statusLabel_SM"));
        EXPECT_EQ(Marked("addressIn_SM"), c.fMarked) << c.address.toStdString();
    }
    W<QPushButton>("clearButton_SM")->click();
    EXPECT_FALSE(Marked("addressIn_SM"));
    EXPECT_TRUE(W<QLabel>("statusLabel_SM")->text().isEmpty());

    // A real signature over the same message, so each case below fails through its one bad input
    // alone.
    const QString sig = Sign(strAlice, "m");
    const QString badSig =
        "The signature did not match the message digest. Please check the signature and try again.";
    // Cutting at 84 keeps whole base64 groups (21 x 3 = 63 bytes), and eight more characters make
    // 23 groups, or 69 bytes. Both still decode, so they get past the decoding error and fail as
    // signatures of the wrong length.
    const struct
    {
        QString address;
        QString signature;
        QString status;
        const char* pszMarked;
    } vVerify[] = {
        {strMainNet, sig, invalid, "addressIn_VM"},
        {strScript, sig, notKey, "addressIn_VM"},
        {strAlice, "not base64!",
         "The signature could not be decoded. Please check the signature and try again.", "signatureIn_VM"},
        {strAlice, sig.left(84), badSig, "signatureIn_VM"},               // 63 bytes
        {strAlice, sig.left(84) + "AAAAAAAA", badSig, "signatureIn_VM"},  // 69 bytes
    };
    for (const auto& c : vVerify) {
        W<QPushButton>("clearButton_VM")->click();
        EXPECT_EQ(Verify(c.address, "m", c.signature), c.status) << c.signature.toStdString();
        EXPECT_TRUE(Marked(c.pszMarked)) << c.pszMarked;
    }
    W<QPushButton>("clearButton_VM")->click();
    EXPECT_FALSE(Marked("signatureIn_VM"));

    // A locked wallet whose unlock is cancelled signs nothing.
    ASSERT_TRUE(model->setWalletEncrypted(true, WalletModel::passphraseFromText("pw")));
    // The sign tab was not cleared, so this also shows that the signature made earlier does not
    // survive a refused attempt.
    EXPECT_TRUE(Sign(strAlice, "m").isEmpty());
    EXPECT_EQ(W<QLabel>("statusLabel_SM")->text(), "Wallet unlock was canceled.");
}

TEST_F(GuiSignVerifyTest, TabsAddressesAndTheWatchedFields)
{
    dlg->showVerifyTab(false);
    EXPECT_EQ(W<QTabWidget>("tabWidget")->currentIndex(), 1);
    // The setter only fills the field: text that is no address is accepted as it stands.
    dlg->setVerifyAddress("abc");
    EXPECT_EQ(W<QValidatedLineEdit>("addressIn_VM")->text(), "abc");
    dlg->showSignTab(false);
    EXPECT_EQ(W<QTabWidget>("tabWidget")->currentIndex(), 0);
    dlg->setSignAddress("def");
    EXPECT_EQ(W<QValidatedLineEdit>("addressIn_SM")->text(), "def");

    // A click into the signature selects it and clears the status line.
    const QString sig = Sign(QString::fromStdString(AddressOf("alice")), "m");
    // Without this guard, the check for an empty status after the click could pass with nothing
    // having been cleared.
    ASSERT_FALSE(W<QLabel>("statusLabel_SM")->text().isEmpty());
    // The event is built by hand and delivered synchronously, so the dialog need not be shown on
    // screen.
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(1, 1), QPointF(1, 1), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(W<QLineEdit>("signatureOut_SM"), &press);
    EXPECT_TRUE(W<QLabel>("statusLabel_SM")->text().isEmpty());
    EXPECT_EQ(W<QLineEdit>("signatureOut_SM")->selectedText(), sig);
}
