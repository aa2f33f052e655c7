/*
 * Drives GUI input classes by typing or by calling setters, then reads back the value, text, style
 * sheet or signals. Key presses and limits of the amount field are checked on the spin box inside
 * it, while amounts go through the field itself. The background #FF8080 marks rejected input and
 * an empty style accepted input. Qt needs a QApplication to exist before a widget is constructed.
 */
#include <gtest/gtest.h>

#include <QDoubleSpinBox>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QTest>

#include "gui/corvaneaddressvalidator.h"
#include "gui/corvaneamountfield.h"
#include "gui/corvaneunits.h"
#include "gui/monitoreddatamapper.h"
#include "gui/qvalidatedlineedit.h"
#include "gui/qvaluecombobox.h"
#include "gui_test_util.h"

namespace {

// Searches the field's children by type, so no object name is needed. The field keeps ownership,
// and the result is null when there is no such child.
QDoubleSpinBox* AmountBox(CorvaneAmountField& field)
{
    return field.findChild<QDoubleSpinBox*>();
}

TEST(CorvaneAmountFieldTest, TypingUnitsAndValidation)
{
    CorvaneAmountField field;
    QDoubleSpinBox* box = AmountBox(field);
    ASSERT_NE(box, nullptr);

    // Starting from true proves that value() writes the flag for an empty box instead of leaving
    // it alone.
    bool fValid = true;
    EXPECT_EQ(field.value(&fValid), 0);
    EXPECT_FALSE(fValid);
    EXPECT_TRUE(field.text().isNull());

    // A comma typed is a decimal point.
    QTest::keyClicks(box, "1,5");
    EXPECT_EQ(box->text(), QString("1.5"));
    EXPECT_EQ(field.value(&fValid), 150000000);
    EXPECT_TRUE(fValid);
    EXPECT_TRUE(field.validate());
    EXPECT_EQ(box->styleSheet(), QString());

    // A unit change rewrites the text but keeps the amount: 150000000 / 100000 shows as 1500 with
    // five decimals.
    field.setDisplayUnit(CorvaneUnits::mQRL);
    EXPECT_EQ(box->text(), QString("1500.00000"));
    EXPECT_EQ(field.value(), 150000000);

    field.setDisplayUnit(CorvaneUnits::uQRL);
    EXPECT_EQ(box->decimals(), 2);
    EXPECT_DOUBLE_EQ(box->maximum(), 99999999999999.99);
    EXPECT_EQ(field.value(), 150000000);

    field.setValue(0);
    EXPECT_FALSE(field.validate());
    EXPECT_EQ(box->styleSheet(), QString("background:#FF8080"));

    // An empty box is cleared on a unit change rather than turned into an amount.
    field.setText("");
    field.setDisplayUnit(CorvaneUnits::QRL);
    EXPECT_TRUE(box->text().isEmpty());
    EXPECT_DOUBLE_EQ(box->maximum(), 99999999.99999999);
}

TEST(CorvaneAddressValidatorTest, CleansAndChecksTheAlphabet)
{
    CorvaneAddressValidator validator;
    const struct
    {
        const char* pszInput;  // UTF-8
        QValidator::State state;
        const char* pszCleaned;
    } vCases[] = {
        {"mzBc4XEFSdzCDcTxAgf6EZXgsZWpztRhef", QValidator::Acceptable, "mzBc4XEFSdzCDcTxAgf6EZXgsZWpztRhef"},
        {" mzBc4XEF\xe2\x80\x8bSdz \xef\xbb\xbf\t", QValidator::Acceptable, "mzBc4XEFSdz"},
        {"", QValidator::Intermediate, ""},
        {" \t\n", QValidator::Intermediate, ""},
        {"abc0", QValidator::Invalid, "abc0"},
        {"abcO", QValidator::Invalid, "abcO"},
        {"abcI", QValidator::Invalid, "abcI"},
        {"abcl", QValidator::Invalid, "abcl"},
        {"abc+", QValidator::Invalid, "abc+"},
        {"abc\xc3\xa9", QValidator::Invalid, "abc\xc3\xa9"},
    };
    for (const auto& c : vCases) {
        // validate() edits its arguments in place, so each row needs a fresh string and cursor.
        // The cursor stays at 3 even when cleaning leaves an empty string.
        QString str = QString::fromUtf8(c.pszInput);
        int nPos = 3;
        EXPECT_EQ(validator.validate(str, nPos), c.state) << c.pszInput;
        EXPECT_EQ(str, QString::fromUtf8(c.pszCleaned)) << c.pszInput;
        EXPECT_EQ(nPos, 3);
    }
}

TEST(QValidatedLineEditTest, InvalidUntilEdited)
{
    QValidatedLineEdit edit;
    edit.setValid(false);
    EXPECT_EQ(edit.styleSheet(), QString("background:#FF8080"));
    // This style is a marker: it survives a repeated setValid(false) and vanishes once a text
    // change makes the edit valid.
    edit.setStyleSheet("color:blue");
    edit.setValid(false);  // unchanged state: the style is not set again
    EXPECT_EQ(edit.styleSheet(), QString("color:blue"));
    edit.setText("x");
    EXPECT_EQ(edit.styleSheet(), QString());
    edit.setValid(false);
    edit.clear();
    EXPECT_EQ(edit.styleSheet(), QString());
    EXPECT_TRUE(edit.text().isEmpty());
}

TEST(QValueComboBoxTest, SelectsByData)
{
    QValueComboBox combo;
    combo.addItem("one", 1);
    combo.addItem("two", 2);
    QSignalSpy spy(&combo, &QValueComboBox::valueChanged);
    combo.setValue(2);
    EXPECT_EQ(combo.currentIndex(), 1);
    EXPECT_EQ(combo.value(), QVariant(2));
    EXPECT_EQ(spy.count(), 1);
    // No item holds 7, so the selection is dropped, and that change is signalled too.
    combo.setValue(7);
    EXPECT_EQ(combo.currentIndex(), -1);
    EXPECT_FALSE(combo.value().isValid());
    EXPECT_EQ(spy.count(), 2);
}

TEST(MonitoredDataMapperTest, ReportsEditsOfTheUserProperty)
{
    QStandardItemModel model(1, 1);
    MonitoredDataMapper mapper;
    mapper.setModel(&model);
    CorvaneAmountField field;
    mapper.addMapping(&field, 0);
    mapper.toFirst();
    // Attached after toFirst(), so signals raised while the mapper fills the field from the model
    // are not counted.
    QSignalSpy spy(&mapper, &MonitoredDataMapper::viewModified);
    field.setValue(150000000);
    EXPECT_GE(spy.count(), 1);
}

}  // namespace
