/*
 * Checks how CorvaneUnits turns integer amounts into text and back, and how it serves its units to
 * a Qt view. The formatting and parsing tests each walk a table and print the row's input when a
 * check fails. Amounts count the smallest part, 100000000 to one QRL, so comparisons are exact.
 * The last test reads the units by raw number and then through the list model.
 */
#include <gtest/gtest.h>

#include "gui/corvaneunits.h"
#include "gui_test_util.h"

namespace {

TEST(CorvaneUnitsTest, FormatsAmounts)
{
    // Trailing zeros are dropped, but two decimals stay: 150000000 / 100000000 gives "1.50", while
    // 123456789 keeps eight places. The plus flag marks only amounts above zero, so 0 stays
    // "0.00".
    const struct
    {
        int nUnit;
        qint64 nAmount;
        bool fPlus;
        const char* pszExpected;
    } vCases[] = {
        {CorvaneUnits::QRL, 150000000, false, "1.50"},
        {CorvaneUnits::QRL, 123456789, false, "1.23456789"},
        {CorvaneUnits::QRL, 0, false, "0.00"},
        {CorvaneUnits::QRL, -5, false, "-0.00000005"},
        {CorvaneUnits::mQRL, 150000000, false, "1500.00"},
        {CorvaneUnits::uQRL, 150000000, false, "1500000.00"},
        {CorvaneUnits::QRL, 100000000, true, "+1.00"},
        {CorvaneUnits::QRL, 0, true, "0.00"},
        {CorvaneUnits::QRL, -100000000, true, "-1.00"},
        {CorvaneUnits::QRL, 142800000000000000, false, "1428000000.00"},
        // The most negative amount has no positive counterpart; its magnitude still prints.
        {CorvaneUnits::QRL, std::numeric_limits<qint64>::min(), false, "-92233720368.54775808"},
        {3, 150000000, false, ""},
        {-1, 150000000, false, ""},
    };
    for (const auto& c : vCases)
        EXPECT_EQ(CorvaneUnits::format(c.nUnit, c.nAmount, c.fPlus).toStdString(), c.pszExpected)
            << c.nUnit << " " << c.nAmount;
    // The table compares std::string values, where a null and an empty QString look alike; this
    // pins the null one.
    EXPECT_TRUE(CorvaneUnits::format(3, 1).isNull());
    EXPECT_EQ(CorvaneUnits::formatWithUnit(CorvaneUnits::QRL, 150000000), QString("1.50 QRL"));
    EXPECT_EQ(CorvaneUnits::formatWithUnit(CorvaneUnits::uQRL, 150000000),
              QString::fromUtf8("1500000.00 \xce\xbcQRL"));
}

TEST(CorvaneUnitsTest, ParsesAmounts)
{
    // A short fraction is filled with zeros to the unit's decimals: "1.5" QRL becomes 1 and
    // 50000000, while "1.05" uQRL, with two decimals, becomes 105.
    const struct
    {
        int nUnit;
        const char* pszText;
        bool fValid;
        qint64 nExpected;
    } vCases[] = {
        {CorvaneUnits::QRL, "1.5", true, 150000000},
        {CorvaneUnits::QRL, ".5", true, 50000000},
        {CorvaneUnits::QRL, "5.", true, 500000000},
        {CorvaneUnits::QRL, ".", true, 0},
        {CorvaneUnits::QRL, "1.123456789", false, 0},  // nine decimals
        {CorvaneUnits::QRL, "1.2.3", false, 0},
        {CorvaneUnits::QRL, "", false, 0},
        {CorvaneUnits::QRL, "1234567890", true, 123456789000000000},  // 18 digits once filled
        {CorvaneUnits::QRL, "12345678901", false, 0},                 // 19 digits
        {CorvaneUnits::QRL, "1,5", false, 0},
        {CorvaneUnits::QRL, "abc", false, 0},
        {CorvaneUnits::uQRL, "1.005", false, 0},
        {CorvaneUnits::uQRL, "1.05", true, 105},
        {CorvaneUnits::mQRL, "1.5", true, 150000},
        {3, "1", false, 0},
    };
    for (const auto& c : vCases) {
        // No row expects -1, so a parse that reports success without storing a value is caught.
        qint64 nValue = -1;
        EXPECT_EQ(CorvaneUnits::parse(c.nUnit, QString(c.pszText), &nValue), c.fValid) << c.pszText;
        if (c.fValid) {
            EXPECT_EQ(nValue, c.nExpected) << c.pszText;
        }
    }
    // A text that reaches the integer conversion and fails there stores 0.
    qint64 nValue = -1;
    EXPECT_FALSE(CorvaneUnits::parse(CorvaneUnits::QRL, "abc", &nValue));
    EXPECT_EQ(nValue, 0);
}

TEST(CorvaneUnitsTest, NamesFactorsAndListModel)
{
    EXPECT_EQ(CorvaneUnits::name(0), QString("QRL"));
    EXPECT_EQ(CorvaneUnits::name(2), QString::fromUtf8("\xce\xbcQRL"));
    EXPECT_EQ(CorvaneUnits::name(3), QString("???"));
    EXPECT_EQ(CorvaneUnits::description(1), QString("Milli-Quillarets (1 / 1,000)"));
    EXPECT_EQ(CorvaneUnits::factor(2), 100);
    // An unknown unit gets the same factor as QRL, whereas decimals(-1) below falls to 0.
    EXPECT_EQ(CorvaneUnits::factor(7), 100000000);
    EXPECT_EQ(CorvaneUnits::amountDigits(1), 11);
    EXPECT_EQ(CorvaneUnits::decimals(-1), 0);

    CorvaneUnits model(nullptr);
    EXPECT_EQ(model.rowCount(QModelIndex()), 3);
    EXPECT_EQ(model.data(model.index(2, 0), Qt::UserRole), QVariant(2));
    EXPECT_EQ(model.data(model.index(1, 0), Qt::DisplayRole), QVariant(QString("mQRL")));
    EXPECT_EQ(model.data(model.index(0, 0), Qt::ToolTipRole), QVariant(QString("Quillarets")));
    // Row 3 is one past the last unit and must yield an invalid QVariant, as must a role the model
    // does not serve.
    EXPECT_FALSE(model.data(model.index(3, 0), Qt::UserRole).isValid());
    EXPECT_FALSE(model.data(model.index(0, 0), Qt::DecorationRole).isValid());
}

}  // namespace
