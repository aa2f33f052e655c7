// The debug console: the command-line splitting, commands run through the command table on the
// executor (getinfo, help, string and error results), the whole round trip through the window's
// executor thread, and the history with its browsing, its limit and the lines it leaves out.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <QTextEdit>

#include "gui/rpcconsole.h"
#include "gui_test_util.h"
#include "gui_wallet_env.h"
#include "wallet/wallet.h"

namespace {

class GuiConsoleTest : public GuiWalletTest
{
protected:
    void SetUp() override
    {
        GuiWalletTest::SetUp();
        pwalletMain = pwallet.get();
    }
    void TearDown() override
    {
        pwalletMain = nullptr;
        GuiWalletTest::TearDown();
    }
    /** The executor's one reply to the line: category and text. */
    static std::pair<int, QString> Run(const QString& line)
    {
        RPCExecutor executor;
        QSignalSpy spy(&executor, &RPCExecutor::reply);
        executor.request(line);
        EXPECT_EQ(spy.count(), 1);
        if (spy.count() != 1) return {-1, QString()};
        return {spy[0][0].toInt(), spy[0][1].toString()};
    }
};

void Enter(RPCConsole& console, const QString& line)
{
    QLineEdit* edit = console.findChild<QLineEdit*>("lineEdit");
    edit->setText(line);
    QTest::keyClick(edit, Qt::Key_Return);
}

}  // namespace

TEST(RPCConsoleTest, CommandLinesSplitIntoFields)
{
    const struct
    {
        const char* line;
        bool ok;
        std::vector<std::string> fields;
    } cases[] = {
        {"getblockcount", true, {"getblockcount"}},
        {"getblockcount ", true, {"getblockcount", ""}},
        {"a  b", true, {"a", "", "b"}},
        {" a", true, {"", "a"}},
        {"setlabel \"my label with blanks\" x", true, {"setlabel", "my label with blanks", "x"}},
        {"a \"open quote runs on", true, {"a", "open quote runs on"}},
        {"a b\\nc \\\" \\\\ d\\ e", true, {"a", "b\nc", "\"", "\\", "d e"}},
        {"a \\x", false, {}},
        {"a \\", false, {}},
        {"", true, {""}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> fields;
        EXPECT_EQ(parseConsoleCommandLine(c.line, fields), c.ok) << c.line;
        if (c.ok) {
            EXPECT_EQ(fields, c.fields) << c.line;
        }
    }
}

TEST_F(GuiConsoleTest, CommandsRunThroughTheCommandTable)
{
    TakeMainUpTo(64);
    std::pair<int, QString> r = Run("getinfo");
    EXPECT_EQ(r.first, RPCConsole::CommandReply);
    // An object: indented JSON, four blanks a level.
    EXPECT_TRUE(r.second.startsWith("{\n    \"version\" : ")) << r.second.toStdString();
    EXPECT_TRUE(r.second.contains("\n    \"blocks\" : 64,\n")) << r.second.toStdString();
    EXPECT_TRUE(r.second.contains("\n    \"balance\" : 89999.78000000,\n")) << r.second.toStdString();

    // A string result shows without quotes: the help text itself.
    r = Run("help getinfo");
    EXPECT_EQ(r.first, RPCConsole::CommandReply);
    EXPECT_TRUE(r.second.startsWith("getinfo\n")) << r.second.toStdString();
    r = Run("help");
    EXPECT_EQ(r.first, RPCConsole::CommandReply);
    EXPECT_TRUE(r.second.contains("\ngetinfo\n")) << r.second.toStdString();

    r = Run("getnewaddress");
    EXPECT_EQ(r.first, RPCConsole::CommandReply);
    EXPECT_FALSE(r.second.contains('"'));
    EXPECT_TRUE(r.second.startsWith('m') || r.second.startsWith('n')) << r.second.toStdString();

    EXPECT_EQ(Run("nosuchcommand"),
              std::make_pair(int(RPCConsole::CommandError),
                             QString("{\"code\":-32601,\"message\":\"Method not found\"}")));
    EXPECT_EQ(Run("getinfo \\q"), std::make_pair(int(RPCConsole::CommandError), QString("Parse error")));
    // A trailing blank is one empty parameter: the command answers with its help as an error.
    r = Run("getinfo ");
    EXPECT_EQ(r.first, RPCConsole::CommandError);
    EXPECT_TRUE(r.second.startsWith("{\"code\":-1,\"message\":\"getinfo\\n")) << r.second.toStdString();
    // A parameter the conversion table refuses.
    r = Run("getbalance * x");
    EXPECT_EQ(r.first, RPCConsole::CommandError);
    EXPECT_TRUE(r.second.startsWith("Error: ")) << r.second.toStdString();
}

TEST_F(GuiConsoleTest, TheWindowRunsCommandsOnItsExecutorThread)
{
    TakeMainUpTo(10);
    RPCConsole console;
    QTextEdit* output = console.findChild<QTextEdit*>("messagesWidget");
    EXPECT_TRUE(output->toPlainText().contains("Welcome to the Quillaret RPC console."));
    Enter(console, "nosuchcommand");
    Enter(console, "getinfo");
    QElapsedTimer timer;
    timer.start();
    while (!output->toPlainText().contains("\"blocks\" : 10") && timer.elapsed() < 30000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    const QString text = output->toPlainText();
    const QString notFound = "Method not found";
    EXPECT_TRUE(text.contains("nosuchcommand")) << text.toStdString();
    EXPECT_TRUE(text.contains("\"blocks\" : 10")) << text.toStdString();
    // Replies in the order the requests went.
    EXPECT_GT(text.indexOf(notFound), 0) << text.toStdString();
    EXPECT_LT(text.indexOf(notFound), text.indexOf("\"blocks\"")) << text.toStdString();
    EXPECT_TRUE(output->toHtml().contains("cmd-request") || output->toHtml().contains("#006060"));

    // After the stop no command runs any more, and stopping again is harmless.
    console.stopExecutorThread();
    console.stopExecutorThread();
    Enter(console, "getinfo");
    QCoreApplication::processEvents(QEventLoop::AllEvents, 100);
    EXPECT_EQ(console.getCommandHistory().size(), 3);
}

TEST(RPCConsoleTest, HistoryKeepsFiftyBrowsesAndLeavesOutPassPhrases)
{
    RPCConsole console;
    console.stopExecutorThread();  // nothing needs to run here
    QLineEdit* edit = console.findChild<QLineEdit*>("lineEdit");

    for (const char* line : {"a", "b", "c"})
        Enter(console, line);
    QTest::keyClick(edit, Qt::Key_Up);
    EXPECT_EQ(edit->text(), QString("c"));
    QTest::keyClick(edit, Qt::Key_Up);
    EXPECT_EQ(edit->text(), QString("b"));
    // A line entered while browsing replaces the browsed entry and everything newer.
    Enter(console, "x");
    EXPECT_EQ(console.getCommandHistory(), QStringList({"a", "x"}));
    QTest::keyClick(edit, Qt::Key_Down);
    EXPECT_EQ(edit->text(), QString());
    QTest::keyClick(edit, Qt::Key_Up);
    QTest::keyClick(edit, Qt::Key_Up);
    QTest::keyClick(edit, Qt::Key_Up);
    EXPECT_EQ(edit->text(), QString("a"));

    // An empty line does nothing.
    Enter(console, "");
    EXPECT_EQ(console.getCommandHistory().size(), 2);

    // Lines that carry a pass phrase or a private key run but are not kept, whatever their
    // spelling.
    QTest::keyClick(edit, Qt::Key_Down);
    QTest::keyClick(edit, Qt::Key_Down);
    for (const char* line :
         {"walletpassphrase secret 60", "walletpassphrasechange old new", "encryptwallet secret",
          " WalletPassphrase secret 60", "\"encryptwallet\" secret", "walletpassphrase \\q",
          "importprivkey cSecretKey label", "ImportPrivKey cSecretKey",
          "signrawtransaction 0100 [] [\"cSecretKey\"]"})
        Enter(console, line);
    EXPECT_EQ(console.getCommandHistory(), QStringList({"a", "x"}));
    QTest::keyClick(edit, Qt::Key_Up);
    EXPECT_EQ(edit->text(), QString("x"));
    EXPECT_FALSE(consoleLineCarriesSecret("walletlock"));
    EXPECT_FALSE(consoleLineCarriesSecret("help getinfo"));

    // At most fifty entries, the oldest go first.
    for (int i = 0; i < 51; i++)
        Enter(console, QString("cmd%1").arg(i));
    ASSERT_EQ(console.getCommandHistory().size(), 50);
    EXPECT_EQ(console.getCommandHistory().first(), QString("cmd1"));
    QTest::keyClick(edit, Qt::Key_Up);
    EXPECT_EQ(edit->text(), QString("cmd50"));

    // Clearing the output keeps the history and shows the welcome text again.
    console.clear();
    EXPECT_EQ(console.getCommandHistory().size(), 50);
    EXPECT_TRUE(
        console.findChild<QTextEdit*>("messagesWidget")->toPlainText().contains("Type help for an overview"));
}

TEST(RPCConsoleTest, TheOutputPaneMasksSecretsAndKeepsWhiteSpace)
{
    const struct
    {
        const char* line;
        const char* shown;
    } cases[] = {
        {"walletpassphrase s3cret 60", "walletpassphrase ******** 60"},
        {"walletpassphrase \"two words\" 600", "walletpassphrase ******** 600"},
        {"walletpassphrase s3cret", "walletpassphrase ********"},
        {"walletpassphrasechange s3cret n3w", "walletpassphrasechange ******** ********"},
        {"encryptwallet \"s3cret phrase\"", "encryptwallet ********"},
        {"\"encryptwallet\" s3cret", "encryptwallet ********"},
        // Lines that do not run as typed still hide whatever follows the command.
        {" WalletPassphrase s3cret 60", "WalletPassphrase ********"},
        {"walletpassphrase \\q s3cret", "walletpassphrase ********"},
        {"help walletpassphrase", "help walletpassphrase"},
        {"getinfo", "getinfo"},
        {"sendtoaddress  addr 1", "sendtoaddress  addr 1"},
        // Private keys: importprivkey's key, signrawtransaction's third parameter.
        {"importprivkey cS3cretKey", "importprivkey ********"},
        {"importprivkey cS3cretKey \"dave's key\" false", "importprivkey ******** dave's key false"},
        {"signrawtransaction 0100ab", "signrawtransaction 0100ab"},
        {"signrawtransaction 0100ab [] [\"cS3cretKey\",\"cOtherKey\"] ALL",
         "signrawtransaction 0100ab [] ******** ALL"},
        {"signrawtransaction 0100ab \\q [\"cS3cretKey\"]", "signrawtransaction ********"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(consoleLineForDisplay(c.line), QString(c.shown)) << c.line;

    RPCConsole console;
    console.stopExecutorThread();  // nothing needs to run here
    QTextEdit* pane = console.findChild<QTextEdit*>("messagesWidget");
    Enter(console, "walletpassphrase \"s3cret phrase\" 60");
    Enter(console, "walletpassphrasechange s3cret n3w");
    Enter(console, "importprivkey cS3cretKey dave");
    EXPECT_FALSE(pane->toPlainText().contains("S3cret"));
    EXPECT_FALSE(pane->toPlainText().contains("s3cret"));
    EXPECT_FALSE(pane->toPlainText().contains("n3w"));
    EXPECT_TRUE(pane->toPlainText().contains("walletpassphrase ******** 60"));

    // A reply keeps its indentation and line breaks, and shows markup as text.
    console.message(RPCConsole::CommandReply,
                    "{\n    \"a\" : \"<b>x</b>\",\n    \"b\" : [\n        1\n    ]\n}");
    EXPECT_TRUE(
        pane->toPlainText().contains("{\n    \"a\" : \"<b>x</b>\",\n    \"b\" : [\n        1\n    ]\n}"))
        << pane->toPlainText().toStdString();
}
