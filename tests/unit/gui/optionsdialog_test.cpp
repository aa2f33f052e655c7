// The options dialog over a real options model in a settings store of its own: the buttons'
// states, the proxy fields and the proxy address check, the restart warnings shown once each,
// Apply and OK writing through the model, and the language list.
#include <gtest/gtest.h>

#include <functional>

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>

#include "gui/corvaneamountfield.h"
#include "gui/optionsdialog.h"
#include "gui/optionsmodel.h"
#include "gui/qvalidatedlineedit.h"
#include "gui/qvaluecombobox.h"
#include "gui_dialog_util.h"
#include "gui_test_util.h"
#include "net/netbase.h"
#include "util/options.h"

namespace {

// The order of the members matters: the settings store is in place before the model is built on
// it, and the dialog, which is given the model's address, is destroyed first.
class OptionsDialogTest : public testing::Test
{
protected:
    ScopedSettingsStore store;
    OptionsModel model;
    OptionsDialog dlg;

    void SetUp() override
    {
        dlg.setModel(&model);
        dlg.show();
    }
    void TearDown() override
    {
        // The proxies are process-wide and saving through the model can set them, so they are
        // cleared to keep one test from affecting the next.
        SetNetworkProxy(NET_IPV4, CService(), 0);
        SetNetworkProxy(NET_IPV6, CService(), 0);
        SetNameLookupProxy(CService(), 0);
    }
    template <typename T>
    T* W(const char* name)
    {
        // Widgets are found by object name. A wrong name or type records a failure and returns
        // null, which the callers use without a check.
        T* w = dlg.findChild<T*>(name);
        EXPECT_NE(w, nullptr) << name;
        return w;
    }
    bool OkEnabled() { return W<QPushButton>("okButton")->isEnabled(); }
    bool ApplyEnabled() { return W<QPushButton>("applyButton")->isEnabled(); }
    /** Gives the proxy address field the text and then takes the focus away. */
    void EnterProxy(const QString& text)
    {
        // The address is checked when the field loses the focus. The event is sent directly, so
        // this works even where the test window never becomes active; sendEvent() delivers it
        // before returning and does not take ownership, so a local object will do.
        QValidatedLineEdit* ip = W<QValidatedLineEdit>("proxyIp");
        ip->setFocus();
        ip->setText(text);
        QFocusEvent out(QEvent::FocusOut);
        QApplication::sendEvent(ip, &out);
    }
};

}  // namespace

TEST_F(OptionsDialogTest, OpensOnTheNetworkTabWithSavingOffUntilSomethingChanges)
{
    EXPECT_EQ(W<QTabWidget>("tabWidget")->currentIndex(), 1);
    EXPECT_FALSE(OkEnabled());
    EXPECT_FALSE(ApplyEnabled());
    W<QCheckBox>("minimizeOnClose")->setChecked(true);
    EXPECT_TRUE(OkEnabled());
    EXPECT_TRUE(ApplyEnabled());

    // Apply writes and turns only itself off; OK writes again and closes.
    W<QPushButton>("applyButton")->click();
    EXPECT_TRUE(model.getMinimizeOnClose());
    EXPECT_FALSE(ApplyEnabled());
    EXPECT_TRUE(OkEnabled());
    W<QCheckBox>("minimizeToTray")->setChecked(true);
    W<QPushButton>("okButton")->click();
    EXPECT_TRUE(model.getMinimizeToTray());
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    EXPECT_FALSE(dlg.isVisible());
}

TEST_F(OptionsDialogTest, CancelWritesNothing)
{
    // The change is made in the widget only; the model must still hold its old value after the
    // dialog has closed.
    W<QCheckBox>("minimizeToTray")->setChecked(true);
    W<QPushButton>("cancelButton")->click();
    EXPECT_FALSE(model.getMinimizeToTray());
    EXPECT_EQ(dlg.result(), QDialog::Rejected);
}

TEST_F(OptionsDialogTest, ProxyFieldsFollowTheCheckBoxAndWarnOnce)
{
    QCheckBox* socks = W<QCheckBox>("connectSocks");
    for (const char* name : {"proxyIp", "proxyPort", "socksVersion"})
        EXPECT_FALSE(W<QWidget>(name)->isEnabled()) << name;
    {
        ModalAnswerer answerer;
        // click() acts as a user would and emits clicked as well as toggled, whereas setChecked()
        // emits only toggled.
        socks->click();
        QTest::qWait(50);
        EXPECT_EQ(answerer.boxes,
                  QStringList{"Warning|This setting will take effect after restarting Quillaret."});
    }
    for (const char* name : {"proxyIp", "proxyPort", "socksVersion"})
        EXPECT_TRUE(W<QWidget>(name)->isEnabled()) << name;
    {
        ModalAnswerer answerer;
        socks->click();
        // The wait lets the event loop run, so a second warning that came late would still be
        // caught before the list is found empty.
        QTest::qWait(50);
        EXPECT_TRUE(answerer.boxes.isEmpty());
    }
    EXPECT_FALSE(W<QWidget>("proxyIp")->isEnabled());
    // Version 5 comes first and 4 second, so an item's index must not be taken for its version;
    // the number is the item's data.
    EXPECT_EQ(W<QValueComboBox>("socksVersion")->itemData(0).toInt(), 5);
    EXPECT_EQ(W<QValueComboBox>("socksVersion")->itemData(1).toInt(), 4);

    // The port takes digits up to 65535 only.
    QLineEdit* port = W<QLineEdit>("proxyPort");
    // Switching the proxy off has disabled the field, and a disabled widget takes no key presses.
    port->setEnabled(true);
    port->clear();
    // Typed key by key: "6553" fits, the next 6 would make 65536 and is refused, and so is the
    // "x".
    QTest::keyClicks(port, "65536x");
    EXPECT_EQ(port->text(), QString("6553"));
}

TEST_F(OptionsDialogTest, AProxyAddressMustBeDigits)
{
    // No answerer is needed here, since setChecked() does not emit clicked.
    W<QCheckBox>("connectSocks")->setChecked(true);
    QLabel* status = W<QLabel>("statusLabel");
    EXPECT_TRUE(OkEnabled());

    EnterProxy("proxy.example");
    EXPECT_EQ(status->text(), QString("The supplied proxy address is invalid."));
    EXPECT_EQ(status->styleSheet(), QString("QLabel { color: red; }"));
    EXPECT_EQ(W<QWidget>("proxyIp")->styleSheet(), QString(STYLE_INVALID));
    EXPECT_FALSE(OkEnabled());
    EXPECT_FALSE(ApplyEnabled());
    // Other edits do not turn saving on while the address is invalid.
    W<QCheckBox>("minimizeToTray")->setChecked(true);
    EXPECT_FALSE(OkEnabled());

    // Each valid address follows an invalid one, so the message and the disabled buttons must
    // really be reset each time. IPv6 and an address with its own port are accepted too.
    for (const char* valid : {"127.0.0.1", "::1", "10.0.0.1:9050"}) {
        EnterProxy("bad name");
        EXPECT_FALSE(OkEnabled());
        EnterProxy(valid);
        EXPECT_EQ(status->text(), QString()) << valid;
        EXPECT_TRUE(OkEnabled()) << valid;
        EXPECT_TRUE(ApplyEnabled()) << valid;
    }
}

// However the dialog is left to save, an invalid proxy address is refused with its warning and
// nothing is saved, also while the field still has the focus.
TEST_F(OptionsDialogTest, AnInvalidProxyAddressIsNeverSaved)
{
    ModalAnswerer answers;  // the restart warning of the proxy check box
    const struct
    {
        const char* pszWay;
        std::function<void(OptionsDialog&)> save;
    } vWays[] = {
        {"Return in the field",
         [](OptionsDialog& d) {
             // The key goes to the field itself, which keeps the focus, so no focus change has run
             // the check beforehand.
             QTest::keyClick(d.findChild<QValidatedLineEdit*>("proxyIp"), Qt::Key_Return);
         }},
        {"OK", [](OptionsDialog& d) { d.findChild<QPushButton*>("okButton")->click(); }},
        {"Apply", [](OptionsDialog& d) { d.findChild<QPushButton*>("applyButton")->click(); }},
    };
    for (const auto& way : vWays) {
        // Each way gets a new dialog over the same model, so neither a message nor a disabled
        // button is inherited from the way before.
        OptionsDialog d;
        d.setModel(&model);
        d.show();
        d.findChild<QCheckBox*>("connectSocks")->click();
        ASSERT_TRUE(d.findChild<QCheckBox*>("connectSocks")->isChecked()) << way.pszWay;
        QValidatedLineEdit* ip = d.findChild<QValidatedLineEdit*>("proxyIp");
        ip->setFocus();
        // Digits and dots alone are not enough: 999 is above the 255 a part may reach. No focus
        // event is sent, so saving itself has to run the check.
        ip->setText("999.1.1.1");
        way.save(d);
        EXPECT_TRUE(d.isVisible()) << way.pszWay;
        EXPECT_EQ(d.findChild<QLabel*>("statusLabel")->text(),
                  QString("The supplied proxy address is invalid."))
            << way.pszWay;
        EXPECT_FALSE(d.findChild<QPushButton*>("okButton")->isEnabled()) << way.pszWay;
        // Refusal covers the whole dialog: the proxy switch, valid in itself, has reached neither
        // the model nor the settings store.
        EXPECT_FALSE(model.data(model.index(OptionsModel::UseProxy, 0)).toBool()) << way.pszWay;
        EXPECT_FALSE(QSettings().value("fUseProxy", false).toBool()) << way.pszWay;
    }
}

TEST_F(OptionsDialogTest, LanguageListAndItsWarning)
{
    QValueComboBox* lang = W<QValueComboBox>("lang");
    // The default entry plus 35 languages, which makes 35 the last index.
    ASSERT_EQ(lang->count(), 36);
    EXPECT_EQ(lang->itemText(0), QString("(default)"));
    EXPECT_EQ(lang->itemData(0).toString(), QString());
    const int de = lang->findData("de");
    // findData() returns -1 for an unknown code and 0 is the default entry, so a language found
    // must lie above 0.
    ASSERT_GT(de, 0);
    EXPECT_EQ(lang->itemText(de), QLocale("de").nativeLanguageName() + " (de)");
    const int ptBR = lang->findData("pt_BR");
    ASSERT_GT(ptBR, de);
    // A code with a territory shows language, territory and code; one without, like "de", shows
    // only language and code.
    EXPECT_EQ(lang->itemText(ptBR), QLocale("pt_BR").nativeLanguageName() + " - " +
                                        QLocale("pt_BR").nativeTerritoryName() + " (pt_BR)");
    EXPECT_EQ(lang->itemData(1).toString(), QString("bg"));
    EXPECT_EQ(lang->itemData(35).toString(), QString("zh_TW"));

    ModalAnswerer answerer;
    // The signal is emitted by hand because setCurrentIndex() does not emit activated. Choosing
    // twice still gives a single warning.
    Q_EMIT lang->activated(de);
    QTest::qWait(50);
    Q_EMIT lang->activated(de);
    QTest::qWait(50);
    EXPECT_EQ(answerer.boxes.size(), 1);
}

TEST_F(OptionsDialogTest, FeeFieldFollowsTheDisplayUnit)
{
    CorvaneAmountField* fee = W<CorvaneAmountField>("transactionFee");
    // The value is in the smallest unit. Changing the display unit alters only how it is shown, so
    // the same 1000000 must be read back.
    fee->setValue(1000000);
    model.setData(model.index(OptionsModel::DisplayUnit), 1);  // mQRL
    EXPECT_EQ(fee->findChild<QValueComboBox*>()->value().toInt(), 1);
    EXPECT_EQ(fee->value(), 1000000);
}
