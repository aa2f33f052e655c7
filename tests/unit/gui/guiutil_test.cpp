/*
 * Checks the GUI's helper functions one by one: reading payment URIs, escaping text, completing
 * file names, converting tool tips, choosing a connection type, copying a table cell, the help box
 * and the autostart entry. Most tests feed in fixed input, often from a table of cases, and
 * compare the exact result, so a change of wording or spacing in a helper shows up here. The tests
 * share process-wide state: the fTestNetwork flag, the clipboard and XDG_CONFIG_HOME. The flag and
 * the variable are put back after use, while the clipboard keeps the last copied text.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QStandardItemModel>
#include <QTableView>
#include <QTemporaryDir>
#include <QThread>
#include <QUrl>
#include <boost/filesystem/operations.hpp>
#include <fstream>
#include <sstream>

#include "crypto/base58.h"
#include "gui/guiutil.h"
#include "gui/sendcoinsrecipient.h"
#include "gui_test_util.h"
#include "util/options.h"

namespace {

/** An address of the network in use (fTestNetwork), or of the other one. */
std::string MakeAddress(bool fTestNet, unsigned char cFill)
{
    // The address text depends on this flag at the moment of encoding, so it is switched only
    // around ToString() and then put back for the parser.
    const bool fPrev = fTestNetwork;
    fTestNetwork = fTestNet;
    wide_uint160 id;
    // Every byte gets the same value, so equal fills give the same key id on both networks and the
    // two addresses differ by network alone.
    for (unsigned char* p = id.begin(); p != id.end(); ++p)
        *p = cFill;
    std::string str = CAddressCodec(CAnyDestination(CKeyID(id))).ToString();
    fTestNetwork = fPrev;
    return str;
}

TEST(GUIUtilTest, ParsesPaymentURIs)
{
    // The cases count strAddr as the address of the network in use, which holds only while the
    // flag is false.
    ASSERT_FALSE(fTestNetwork);
    const QString strAddr = QString::fromStdString(MakeAddress(false, 0x11));
    const QString strOther = QString::fromStdString(MakeAddress(true, 0x11));
    const struct
    {
        QString strURI;
        // An unknown parameter is ignored (message=hi), but with the req- prefix it makes the
        // whole URI invalid. Known names work with or without the prefix, and of two labels the
        // last one wins.
        bool fValid;
        const char* pszLabel;
        // Counted in units of 0.00000001, so amount=1.5 gives 150000000. Eight decimals are the
        // limit: 1.123456789 has nine and is refused. The largest accepted case is
        // 99999999.99999999; 100000000 is refused.
        qint64 nAmount;
    } vCases[] = {
        {"quillaret:" + strAddr, true, "", 0},
        {"quillaret://" + strAddr + "?amount=1.5", true, "", 150000000},
        {"quillaret:" + strAddr + "?label=Wikipedia%20Example", true, "Wikipedia Example", 0},
        {"quillaret:" + strAddr + "?label=a&label=b", true, "b", 0},
        {"quillaret:" + strAddr + "?amount=0.001&label=x", true, "x", 100000},
        {"quillaret:" + strAddr + "?req-label=L&req-amount=2", true, "L", 200000000},
        {"quillaret:" + strAddr + "?message=hi", true, "", 0},
        {"quillaret:" + strAddr + "?req-message=hi", false, "", 0},
        {"quillaret:" + strAddr + "?amount=", true, "", 0},
        {"quillaret:" + strAddr + "?amount=abc", false, "", 0},
        {"quillaret:" + strAddr + "?amount=1.123456789", false, "", 0},
        {"quillaret:" + strAddr + "?amount=1,5", false, "", 0},
        // Amounts a send row could not show as asked are refused, never rewritten.
        {"quillaret:" + strAddr + "?amount=-1", false, "", 0},
        {"quillaret:" + strAddr + "?amount=-0.00000001", false, "", 0},
        {"quillaret:" + strAddr + "?amount=9999999999", false, "", 0},
        {"quillaret:" + strAddr + "?amount=100000000", false, "", 0},
        {"quillaret:" + strAddr + "?amount=99999999.99999999", true, "", 9999999999999999},
        {"quillaret:" + strAddr + "?amount=0", true, "", 0},
        {"quillaret:" + strOther, false, "", 0},  // the other network's address
        {"quillaret:" + strAddr.left(30), false, "", 0},
        {"bitpay:" + strAddr, false, "", 0},
        {"Quillaret:" + strAddr, true, "", 0},  // schemes are case-insensitive; the URL layer lowers them
        {"quillaret:", false, "", 0},
    };
    for (const auto& c : vCases) {
        SendCoinsRecipient rcp;
        // The marker shows both outcomes: a valid URI without a label must replace it with an
        // empty one, a refused URI must leave it alone.
        rcp.label = "untouched";
        EXPECT_EQ(GUIUtil::parseCorvaneURI(c.strURI, &rcp), c.fValid) << c.strURI.toStdString();
        if (c.fValid) {
            EXPECT_EQ(rcp.address, strAddr);
            EXPECT_EQ(rcp.label.toStdString(), c.pszLabel) << c.strURI.toStdString();
            EXPECT_EQ(rcp.amount, c.nAmount) << c.strURI.toStdString();
        } else {
            EXPECT_EQ(rcp.label, QString("untouched"));
        }
    }
    // A null recipient is allowed and still yields the verdict.
    EXPECT_TRUE(GUIUtil::parseCorvaneURI("quillaret:" + strAddr, nullptr));
}

TEST(GUIUtilTest, EscapesText)
{
    EXPECT_EQ(GUIUtil::HtmlEscape(QString("<b>\"a\" & b</b>\nx")),
              QString("&lt;b&gt;&quot;a&quot; &amp; b&lt;/b&gt;\nx"));
    // With the second argument true, a line break gains a <br> in front and stays itself; the
    // added tag is not escaped, while the text's own "<" is.
    EXPECT_EQ(GUIUtil::HtmlEscape(std::string("a\nb<"), true), QString("a<br>\nb&lt;"));
}

TEST(GUIUtilTest, SaveFileNameGetsTheFilterSuffix)
{
    const QString strFilter = "Comma separated file (*.csv)";
    const struct
    {
        // "report." gains only the missing letters, not a second dot; a name with another suffix
        // keeps it, and an empty name does not turn into ".csv".
        const char* pszName;
        const char* pszExpected;
    } vCases[] = {
        {"report", "report.csv"},
        {"report.", "report.csv"},
        {"report.txt", "report.txt"},
        {"", ""},
    };
    for (const auto& c : vCases) {
        QString strSuffix;
        EXPECT_EQ(GUIUtil::completeSaveFileName(c.pszName, strFilter, &strSuffix).toStdString(),
                  c.pszExpected);
        // The filter's suffix is reported even when the name was left as it was.
        EXPECT_EQ(strSuffix, QString("csv"));
    }
    // Starts non-empty to prove that a filter without a pattern clears it.
    QString strSuffix = "x";
    EXPECT_EQ(GUIUtil::completeSaveFileName("report", "All files", &strSuffix), QString("report"));
    EXPECT_TRUE(strSuffix.isEmpty());
}

TEST(GUIUtilTest, LongToolTipsBecomeRichText)
{
    QLabel label;
    GUIUtil::ToolTipToRichTextFilter filter(80);
    // setToolTip() sends its change event at once, so the filter has done its work before the next
    // line reads the tip.
    label.installEventFilter(&filter);
    const QString str79(79, 'a');
    label.setToolTip(str79);
    EXPECT_EQ(label.toolTip(), str79);
    // 80 letters plus "<" make 81 characters, just over the threshold, and the "<" shows that the
    // text is escaped as it is converted.
    const QString str81 = QString(80, 'a') + "<";
    label.setToolTip(str81);
    EXPECT_EQ(label.toolTip(), "<qt/>" + QString(80, 'a') + "&lt;");
    // Over the threshold at 95 characters, but already rich text: converting it again would escape
    // its own tags.
    const QString strRich = "<qt/>" + QString(90, 'b');
    label.setToolTip(strRich);
    EXPECT_EQ(label.toolTip(), strRich);
}

TEST(GUIUtilTest, BlockingConnectionDependsOnTheThread)
{
    // On the GUI thread a blocking queued call would wait for itself, so the direct type is needed
    // here.
    EXPECT_EQ(GUIUtil::blockingGUIThreadConnection(), Qt::DirectConnection);
    // Starts as a value that neither thread should get, so a lambda that never ran would fail the
    // check.
    Qt::ConnectionType type = Qt::AutoConnection;
    QThread* thread = QThread::create([&type]() { type = GUIUtil::blockingGUIThreadConnection(); });
    thread->start();
    // Must come before type is read, as the other thread writes it.
    thread->wait();
    delete thread;
    EXPECT_EQ(type, Qt::BlockingQueuedConnection);
}

TEST(GUIUtilTest, CopiesTheFirstSelectedRow)
{
    QStandardItemModel model(3, 2);
    for (int nRow = 0; nRow < 3; nRow++)
        for (int nColumn = 0; nColumn < 2; nColumn++)
            model.setItem(nRow, nColumn, new QStandardItem(QString("r%1c%2").arg(nRow).arg(nColumn)));
    QTableView view;
    view.setModel(&model);
    QApplication::clipboard()->setText("before");
    GUIUtil::copyEntryData(&view, 1);  // nothing selected: the clipboard stays
    EXPECT_EQ(QApplication::clipboard()->text(), QString("before"));
    // The whole row is selected, and the column argument picks the cell: row 2, column 1 gives
    // "r2c1".
    view.setSelectionBehavior(QAbstractItemView::SelectRows);
    view.selectRow(2);
    GUIUtil::copyEntryData(&view, 1);
    EXPECT_EQ(QApplication::clipboard()->text(), QString("r2c1"));
    GUIUtil::copyEntryData(nullptr, 1);
}

TEST(GUIUtilTest, HelpBoxTexts)
{
    GUIUtil::HelpMessageBox box;
    EXPECT_EQ(box.windowTitle(), QString("Quillaret-Qt"));
    EXPECT_TRUE(box.text().startsWith("Quillaret-Qt version "));
    EXPECT_TRUE(
        box.text().endsWith(QString("]                     \n") + QString(QChar(0x2003)).repeated(50)));
    EXPECT_TRUE(box.detailedText().endsWith(
        "UI options:\n  -lang=<lang>           Set language, for example \"de_DE\" "
        "(default: system locale)\n  -min                   Start minimized\n"
        "  -splash                Show splash screen on startup (default: 1)\n"));
    // Since the text ends with the UI options, this one must stand before them.
    EXPECT_TRUE(box.detailedText().contains("-datadir=<dir>"));
}

TEST(GUIUtilTest, AutostartEntry)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const char* pszPrev = std::getenv("XDG_CONFIG_HOME");
    // Copied because setenv() may invalidate the pointer; afterwards pszPrev is only tested for
    // null, which tells an unset variable from an empty one.
    const std::string strPrev = pszPrev ? pszPrev : "";
    setenv("XDG_CONFIG_HOME", dir.path().toStdString().c_str(), 1);

    const boost::filesystem::path path = GUIUtil::startupShortcutPath();
    EXPECT_EQ(path, boost::filesystem::path(dir.path().toStdString()) / "autostart" / "quillaret.desktop");
    EXPECT_FALSE(GUIUtil::GetStartOnSystemStartup());
    // The temporary folder starts empty, so this has to create the autostart folder as well.
    ASSERT_TRUE(GUIUtil::SetStartOnSystemStartup(true));
    EXPECT_TRUE(GUIUtil::GetStartOnSystemStartup());
    std::ifstream in(path.string());
    std::stringstream ss;
    ss << in.rdbuf();
    const std::string strEntry = ss.str();
    // rfind() from position 0 can match only at the start, which makes this a prefix test.
    EXPECT_EQ(strEntry.rfind("[Desktop Entry]\nType=Application\nName=Quillaret\nExec=\"", 0), 0u)
        << strEntry;
    // The entry starts the running program, here the test binary, with its path in quotes and -min
    // after it.
    EXPECT_NE(strEntry.find("quillaret_gui_tests\" -min\n"), std::string::npos) << strEntry;
    ASSERT_TRUE(GUIUtil::SetStartOnSystemStartup(false));
    EXPECT_FALSE(GUIUtil::GetStartOnSystemStartup());
    EXPECT_TRUE(GUIUtil::SetStartOnSystemStartup(false));  // nothing to remove

    // Without the variable (or with a relative one) the entry goes under the home folder.
    setenv("XDG_CONFIG_HOME", "relative", 1);
    EXPECT_EQ(GUIUtil::startupShortcutPath(),
              boost::filesystem::path(std::getenv("HOME")) / ".config" / "autostart" / "quillaret.desktop");

    if (pszPrev)
        setenv("XDG_CONFIG_HOME", strPrev.c_str(), 1);
    else
        unsetenv("XDG_CONFIG_HOME");
}

}  // namespace
