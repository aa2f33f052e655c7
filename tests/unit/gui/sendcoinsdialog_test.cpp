// The send page and its rows over a real wallet: the rows' remove buttons, the field marking of
// bad rows, the confirmation text, a payment with its comment through WalletModel::sendCoins,
// the refusals and their boxes, a cancelled unlock, and payment URIs during and outside a send
// (those during one are pasted after it).
#include <gtest/gtest.h>

#include <QDoubleSpinBox>
#include <QPushButton>
#include <QToolButton>

#include "gui/corvaneamountfield.h"
#include "gui/qvalidatedlineedit.h"
#include "gui/sendcoinsdialog.h"
#include "gui/sendcoinsentry.h"
#include "gui_test_util.h"
#include "gui_wallet_env.h"

namespace {

const qint64 COIN = 100000000;

QList<SendCoinsEntry*> Rows(const SendCoinsDialog& dlg)
{
    return dlg.findChildren<SendCoinsEntry*>();
}

QValidatedLineEdit* Field(QWidget* w, const char* name)
{
    return w->findChild<QValidatedLineEdit*>(name);
}

bool RemoveEnabled(SendCoinsEntry* entry)
{
    return entry->findChild<QToolButton*>("deleteButton")->isEnabled();
}

bool Marked(QWidget* w)
{
    return w->styleSheet() == STYLE_INVALID;
}

/** An address of the running network with the given id bytes. */
QString AddressWithId(unsigned char cFill)
{
    wide_uint160 id;
    for (unsigned char* p = id.begin(); p != id.end(); ++p)
        *p = cFill;
    return QString::fromStdString(CAddressCodec(CAnyDestination(CKeyID(id))).ToString());
}

const char* const ALICE = "mxNSBGaxjppSSdB48papWBYa44qXwpco3N";

}  // namespace

TEST(SendCoinsDialogTest, ALoneRowCannotBeRemoved)
{
    SendCoinsDialog dlg;
    ASSERT_EQ(Rows(dlg).size(), 1);
    EXPECT_FALSE(RemoveEnabled(Rows(dlg)[0]));

    dlg.addEntry();
    ASSERT_EQ(Rows(dlg).size(), 2);
    EXPECT_TRUE(RemoveEnabled(Rows(dlg)[0]));
    EXPECT_TRUE(RemoveEnabled(Rows(dlg)[1]));

    Rows(dlg)[0]->findChild<QToolButton*>("deleteButton")->click();
    ASSERT_EQ(Rows(dlg).size(), 1);
    EXPECT_FALSE(RemoveEnabled(Rows(dlg)[0]));

    for (int i = 0; i < 4; i++)
        dlg.addEntry();
    Field(Rows(dlg)[2], "payTo")->setText("typed");
    Field(&dlg, "editTxComment")->setText("comment");
    dlg.reject();  // Escape clears the page
    ASSERT_EQ(Rows(dlg).size(), 1);
    EXPECT_TRUE(Rows(dlg)[0]->isEmpty());
    EXPECT_TRUE(Field(&dlg, "editTxComment")->text().isEmpty());
    EXPECT_TRUE(dlg.findChild<QPushButton*>("sendButton")->isDefault());
}

TEST(SendCoinsDialogTest, ConfirmationEscapesLabelsNotAddressesAndNamesQRL)
{
    SendCoinsRecipient a, b, c;
    a.address = "addrA";
    a.label = "<b>boss</b> & co";
    a.amount = 150000000;
    b.address = "addrB";
    b.amount = 1;
    c.address = "<i>";
    c.label = "c";
    c.amount = 2 * COIN;
    EXPECT_EQ(SendCoinsDialog::confirmationText({a, b, c}),
              "Are you sure you want to send <b>1.50 QRL</b> to &lt;b&gt;boss&lt;/b&gt; &amp; co (addrA)"
              " and <b>0.00000001 QRL</b> to  (addrB) and <b>2.00 QRL</b> to c (<i>)?");
}

TEST(SendCoinsDialogTest, PaymentURIsFillTheEmptyRowOrAddOne)
{
    SendCoinsDialog dlg;
    SendCoinsEntry* first = Rows(dlg)[0];
    Field(first, "addAsLabel")->setText("typed label");
    EXPECT_FALSE(dlg.handlePaymentURI("quillaret:not an address"));
    EXPECT_EQ(Rows(dlg).size(), 1);

    const QString strAddr = AddressWithId(0x22);
    ASSERT_TRUE(dlg.handlePaymentURI("quillaret:" + strAddr + "?amount=2.5&label=Shop"));
    ASSERT_EQ(Rows(dlg).size(), 1);
    EXPECT_EQ(first->recipient().address, strAddr);
    EXPECT_EQ(first->recipient().label, "Shop");
    EXPECT_EQ(first->recipient().amount, 250000000);

    ASSERT_TRUE(dlg.handlePaymentURI("quillaret:" + strAddr));
    ASSERT_EQ(Rows(dlg).size(), 2);
    EXPECT_EQ(Rows(dlg)[1]->recipient().label, "");
}

class GuiSendPageTest : public GuiSendTest
{
protected:
    std::unique_ptr<SendCoinsDialog> dlg;
    CModalAnswers modals;

    void SetUp() override
    {
        GuiSendTest::SetUp();
        dlg.reset(new SendCoinsDialog);
        dlg->setModel(model.get());
    }
    void TearDown() override
    {
        dlg.reset();
        GuiSendTest::TearDown();
    }
    void Fill(SendCoinsEntry* entry, const QString& address, qint64 amount, const QString& label = "")
    {
        SendCoinsRecipient rcp;
        rcp.address = address;
        rcp.amount = amount;
        rcp.label = label;
        entry->setRecipient(rcp);
    }
    void Send() { dlg->findChild<QPushButton*>("sendButton")->click(); }
};

TEST_F(GuiSendPageTest, BadRowsAreAllMarkedAndNothingIsAsked)
{
    dlg->addEntry();
    const QString strForeign = QString::fromStdString(ForeignAddress());
    Fill(Rows(*dlg)[0], strForeign, 0);
    QString strBroken = ALICE;
    strBroken[5] = strBroken[5] == 'a' ? 'b' : 'a';  // the check sum no longer matches
    Fill(Rows(*dlg)[1], strBroken, COIN);
    const size_t nTxs = WalletTxCount();
    Send();
    EXPECT_TRUE(modals.seen.empty());
    EXPECT_EQ(WalletTxCount(), nTxs);
    EXPECT_FALSE(Marked(Field(Rows(*dlg)[0], "payTo")));
    QWidget* amount0 =
        Rows(*dlg)[0]->findChild<CorvaneAmountField*>("payAmount")->findChild<QDoubleSpinBox*>();
    ASSERT_NE(amount0, nullptr);
    EXPECT_TRUE(Marked(amount0));
    EXPECT_TRUE(Marked(Field(Rows(*dlg)[1], "payTo")));
}

TEST_F(GuiSendPageTest, APaymentWithACommentIsSentAndClearsThePage)
{
    const QString strTo = QString::fromStdString(ForeignAddress());
    Field(dlg.get(), "editTxComment")->setText("rent for <May>");
    Fill(Rows(*dlg)[0], strTo, 3 * COIN, "landlord");
    const size_t nTxs = WalletTxCount();
    modals.ThenClick(QMessageBox::Yes);
    Send();
    ASSERT_EQ(modals.seen.size(), 1u);
    EXPECT_EQ(modals.seen[0].title, "Confirm send coins");
    EXPECT_EQ(modals.seen[0].text,
              "Are you sure you want to send <b>3.00 QRL</b> to landlord (" + strTo + ")?");
    EXPECT_EQ(nFeeQuestions, 1);
    ASSERT_EQ(WalletTxCount(), nTxs + 1);
    bool fFound = false;
    {
        LOCK(pwallet->cs_wallet);
        for (const auto& item : pwallet->mapWallet)
            fFound |= item.second.strTxComment == "text:rent for <May>";
    }
    EXPECT_TRUE(fFound);
    EXPECT_EQ(model->getAddressTableModel()->labelForAddress(strTo), "landlord");
    ASSERT_EQ(Rows(*dlg).size(), 1);
    EXPECT_TRUE(Rows(*dlg)[0]->isEmpty());
    EXPECT_TRUE(Field(dlg.get(), "editTxComment")->text().isEmpty());
}

TEST_F(GuiSendPageTest, RefusalsAndCancelsKeepWhatWasTyped)
{
    const QString strTo = QString::fromStdString(ForeignAddress());
    Field(dlg.get(), "editTxComment")->setText("kept");
    Fill(Rows(*dlg)[0], strTo, model->getBalance() + 1);
    const size_t nTxs = WalletTxCount();

    // Cancel in the confirmation: nothing is sent, nothing said.
    modals.ThenClick(QMessageBox::Cancel);
    Send();
    // Above the balance: the model's refusal in a warning box.
    modals.ThenClick(QMessageBox::Yes);
    modals.ThenClick(QMessageBox::Ok);
    Send();
    // A declined fee: no box after the confirmation.
    Fill(Rows(*dlg)[0], strTo, COIN);
    fAnswerFee = false;
    modals.ThenClick(QMessageBox::Yes);
    Send();
    fAnswerFee = true;
    ASSERT_EQ(modals.seen.size(), 4u);
    EXPECT_EQ(modals.seen[2].title, "Send Coins");
    EXPECT_EQ(modals.seen[2].text, "The amount exceeds your balance.");
    EXPECT_EQ(modals.seen[2].icon, QMessageBox::Warning);
    EXPECT_EQ(modals.seen[3].title, "Confirm send coins");

    // A locked wallet whose unlock is cancelled: nothing sent, no message.
    ASSERT_TRUE(model->setWalletEncrypted(true, WalletModel::passphraseFromText("pw")));
    int nUnlockRequests = 0;
    bool fOtherClientUnlocks = false;
    QObject::connect(model.get(), &WalletModel::requireUnlock, [&](bool*) {
        nUnlockRequests++;
        if (fOtherClientUnlocks) pwallet->UnlockWithPassphrase(WalletModel::passphraseFromText("pw"));
    });
    modals.ThenClick(QMessageBox::Yes);
    Send();
    EXPECT_EQ(nUnlockRequests, 1);
    EXPECT_EQ(modals.seen.size(), 5u);
    // The same cancel while another client unlocks the wallet: still nothing sent and no fee
    // asked, and the other client's unlock stays.
    fOtherClientUnlocks = true;
    const int nFeeQuestionsBefore = nFeeQuestions;
    modals.ThenClick(QMessageBox::Yes);
    Send();
    EXPECT_EQ(nUnlockRequests, 2);
    EXPECT_EQ(modals.seen.size(), 6u);
    EXPECT_EQ(nFeeQuestions, nFeeQuestionsBefore);
    EXPECT_EQ(model->getEncryptionStatus(), WalletModel::Unlocked);

    EXPECT_EQ(WalletTxCount(), nTxs);
    EXPECT_EQ(Field(dlg.get(), "editTxComment")->text(), "kept");
    EXPECT_EQ(Rows(*dlg)[0]->recipient().address, strTo);
    EXPECT_EQ(modals.Pending(), 0u);
}

// A write the wallet file refuses, whether the library throws or answers false, ends in a box
// on the page and never in the event loop.
TEST_F(GuiSendPageTest, RefusedWalletWritesAreShownInABox)
{
    const QString strTo = QString::fromStdString(ForeignAddress());
    // The payment goes, its label does not.
    Fill(Rows(*dlg)[0], strTo, COIN, "refused label");
    pWalletWriteFilter = [](const std::string& strType) { return strType != "name"; };
    modals.ThenClick(QMessageBox::Yes);
    modals.ThenClick(QMessageBox::Ok);
    Send();
    pWalletWriteFilter = nullptr;
    ASSERT_EQ(modals.seen.size(), 2u);
    EXPECT_EQ(modals.seen[1].title, "Send Coins");
    EXPECT_EQ(modals.seen[1].text,
              "The payment was sent, but a label could not be written to the wallet file.");
    EXPECT_TRUE(Rows(*dlg)[0]->isEmpty());

    // The library throws from the payment's commit.
    Fill(Rows(*dlg)[0], QString::fromStdString(ForeignAddress()), COIN);
    pWalletWriteFilter = [](const std::string& strType) -> bool {
        if (strType == "tx") throw CRefusedWrite();
        return true;
    };
    modals.ThenClick(QMessageBox::Yes);
    modals.ThenClick(QMessageBox::Ok);
    EXPECT_NO_THROW(Send());
    pWalletWriteFilter = nullptr;
    ASSERT_EQ(modals.seen.size(), 4u);
    EXPECT_EQ(modals.seen[3].title, "Send Coins");
    EXPECT_EQ(modals.seen[3].text,
              "Error: The payment could not be completed: DbTxn::commit: No space left on device");
    EXPECT_FALSE(Rows(*dlg)[0]->isEmpty());  // kept for another try
    EXPECT_EQ(modals.Pending(), 0u);
}

TEST_F(GuiSendPageTest, URIsDuringASendAreKeptAndPastedAfterIt)
{
    const QString strTo = QString::fromStdString(ForeignAddress());
    const QString strLater = AddressWithId(0x33);
    Fill(Rows(*dlg)[0], strTo, COIN);
    bool fHandled = false, fBadHandled = true;
    // Cancelled: the URI lands in a row of its own beside what was typed.
    modals.Then([&](QWidget* box) {
        fHandled = dlg->handlePaymentURI(QString("quillaret:") + ALICE + "?label=During");
        fBadHandled = dlg->handlePaymentURI("quillaret:not an address");
        EXPECT_EQ(Rows(*dlg).size(), 1);  // not while the question is open
        static_cast<QMessageBox*>(box)->button(QMessageBox::Cancel)->click();
    });
    Send();
    EXPECT_TRUE(fHandled);
    EXPECT_FALSE(fBadHandled);
    ASSERT_EQ(Rows(*dlg).size(), 2);
    EXPECT_EQ(Rows(*dlg)[0]->recipient().address, strTo);
    EXPECT_EQ(Rows(*dlg)[1]->recipient().address, ALICE);
    EXPECT_EQ(Rows(*dlg)[1]->recipient().label, "During");

    // Sent: the page is cleared first, and the URI fills its empty row.
    dlg->clear();
    Fill(Rows(*dlg)[0], strTo, COIN);
    const size_t nTxs = WalletTxCount();
    modals.Then([&](QWidget* box) {
        dlg->handlePaymentURI("quillaret:" + strLater + "?amount=2");
        static_cast<QMessageBox*>(box)->button(QMessageBox::Yes)->click();
    });
    Send();
    EXPECT_EQ(WalletTxCount(), nTxs + 1);
    ASSERT_EQ(Rows(*dlg).size(), 1);
    EXPECT_EQ(Rows(*dlg)[0]->recipient().address, strLater);
    EXPECT_EQ(Rows(*dlg)[0]->recipient().amount, 2 * COIN);
    EXPECT_EQ(modals.Pending(), 0u);
}

TEST_F(GuiSendPageTest, AKnownAddressBringsItsLabel)
{
    const QString strKnown = QString::fromStdString(ForeignAddress());
    const QString strUnknown = QString::fromStdString(ForeignAddress());
    {
        LOCK(pwallet->cs_wallet);
        pwallet->SetAddressBookEntry(CAddressCodec(strKnown.toStdString()).ToDestination(), "Known");
    }
    ProcessEvents();
    SendCoinsEntry* entry = Rows(*dlg)[0];
    QValidatedLineEdit* label = Field(entry, "addAsLabel");
    label->setText("typed");
    Field(entry, "payTo")->setText(strUnknown);
    EXPECT_EQ(label->text(), "typed");
    Field(entry, "payTo")->setText(strKnown);
    EXPECT_EQ(label->text(), "Known");
    // The book's label goes with its address; once the user changed it, it stays.
    Field(entry, "payTo")->setText(strUnknown);
    EXPECT_EQ(label->text(), "");
    Field(entry, "payTo")->setText(strKnown);
    label->setText("Known, edited");
    Field(entry, "payTo")->setText(strUnknown);
    EXPECT_EQ(label->text(), "Known, edited");
    // A recipient's own label wins, even an empty one.
    Fill(entry, strKnown, COIN, "");
    EXPECT_EQ(label->text(), "");
    EXPECT_FALSE(entry->isEmpty());
    Field(entry, "payTo")->clear();
    EXPECT_TRUE(entry->isEmpty());  // label and amount are not looked at
}
