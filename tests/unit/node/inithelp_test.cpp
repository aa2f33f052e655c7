/*
 * Checks the option help by its shape: the text of BuildOptionHelpText is cut into lines, which
 * are then looked up by number, by column or by how they start. The text depends on two
 * process-wide things, the fDaemonBuild flag and the translator connected to uiSignalHub, and both
 * are put back after a test. The line numbers are fixed, so adding or removing an option shifts
 * the totals and the places of the SSL lines.
 */
#include "node/inithelp.h"

#include <gtest/gtest.h>
#include <algorithm>
#include <cctype>
#include <sstream>
#include <string>
#include <vector>

#include "node/init.h"
#include "util/ui_interface.h"

namespace {

// The newline that ends the text adds no empty line of its own, while the empty line before the
// SSL options is kept and counted.
std::vector<std::string> Lines(const std::string& strText)
{
    std::vector<std::string> vLines;
    std::istringstream stream(strText);
    std::string strLine;
    while (std::getline(stream, strLine))
        vLines.push_back(strLine);
    return vLines;
}

// Gives the first match, or vLines.size() if there is none, which is how the daemon test shows
// that "-server" is absent. A blank at the end of strStart keeps longer option names from
// matching.
size_t IndexOfLineStarting(const std::vector<std::string>& vLines, const std::string& strStart)
{
    for (size_t i = 0; i < vLines.size(); i++)
        if (vLines[i].compare(0, strStart.size(), strStart) == 0) return i;
    return vLines.size();
}

class OptionHelpTest : public testing::Test
{
protected:
    void TearDown() override { fDaemonBuild = false; }
};

TEST_F(OptionHelpTest, LayoutOfTheDesktopText)
{
    const std::string strText = BuildOptionHelpText();
    ASSERT_FALSE(strText.empty());
    EXPECT_EQ(strText.back(), '\n');
    const std::vector<std::string> vLines = Lines(strText);
    // "Options:", 52 option lines, an empty line, the SSL header and 4 SSL lines.
    ASSERT_EQ(vLines.size(), 59u);
    EXPECT_EQ(vLines[0], "Options:");
    EXPECT_EQ(vLines[1], "  -conf=<file>" + std::string(11, ' ') +
                             "Specify configuration file (default: quillaret.conf)");
    EXPECT_EQ(vLines[52], "  -?                     This help message");
    EXPECT_EQ(vLines[53], "");
    EXPECT_EQ(vLines[54].compare(0, 12, "SSL options:"), 0);
    EXPECT_EQ(vLines[58],
              "  -rpcsslciphers=<ciphers>                 Acceptable ciphers (default: "
              "TLSv1+HIGH:!SSLv2:!aNULL:!eNULL:!AH:!3DES:@STRENGTH)");
    for (size_t i = 1; i <= 52; i++) {
        EXPECT_EQ(vLines[i].compare(0, 3, "  -"), 0) << vLines[i];
        // Descriptions begin in column 26: the option column ends in at least two blanks.
        EXPECT_EQ(vLines[i].substr(23, 2), "  ") << vLines[i];
        EXPECT_NE(vLines[i][25], ' ') << vLines[i];
    }
    // The SSL options are longer and have a wider column: blanks at indexes 41 and 42, the
    // description from 43.
    for (size_t i = 55; i <= 58; i++) {
        EXPECT_EQ(vLines[i].substr(41, 2), "  ") << vLines[i];
        EXPECT_NE(vLines[i][43], ' ') << vLines[i];
    }
    const size_t nServer = IndexOfLineStarting(vLines, "  -server ");
    EXPECT_EQ(vLines[nServer], "  -server                Accept command line and JSON-RPC commands");
    EXPECT_EQ(IndexOfLineStarting(vLines, "  -mininput=<amt>"), nServer - 1);
    EXPECT_EQ(IndexOfLineStarting(vLines, "  -testnet "), nServer + 1);
    // Only the "-tor" and "-dns" lines meet without a description of their own between them.
    EXPECT_EQ(IndexOfLineStarting(vLines, "  -dns "), IndexOfLineStarting(vLines, "  -tor=") + 1);
}

TEST_F(OptionHelpTest, TheDaemonsTextLacksOnlyTheServerLine)
{
    const std::vector<std::string> vDesktop = Lines(BuildOptionHelpText());
    // Set after the desktop text is built, as the flag is read while the text is made.
    fDaemonBuild = true;
    const std::vector<std::string> vDaemon = Lines(BuildOptionHelpText());
    ASSERT_EQ(vDaemon.size() + 1, vDesktop.size());
    EXPECT_EQ(IndexOfLineStarting(vDaemon, "  -server"), vDaemon.size());
    EXPECT_EQ(IndexOfLineStarting(vDaemon, "  -testnet "),
              IndexOfLineStarting(vDaemon, "  -mininput=<amt>") + 1);
    std::vector<std::string> vWithoutServer = vDesktop;
    // Taking the one line out of the desktop text and comparing the whole shows that nothing else
    // differs, order included.
    vWithoutServer.erase(vWithoutServer.begin() + IndexOfLineStarting(vDesktop, "  -server"));
    EXPECT_EQ(vDaemon, vWithoutServer);
}

TEST_F(OptionHelpTest, DescriptionsAndHeadersAreTranslatedButNotTheOptions)
{
    boost::signals2::scoped_connection conn = uiSignalHub.TranslateText.connect([](const char* psz) {
        std::string str(psz);
        std::transform(str.begin(), str.end(), str.begin(), [](unsigned char c) { return std::toupper(c); });
        return str;
    });
    const std::vector<std::string> vLines = Lines(BuildOptionHelpText());
    EXPECT_EQ(vLines[0], "OPTIONS:");
    EXPECT_EQ(vLines[1], "  -conf=<file>" + std::string(11, ' ') +
                             "SPECIFY CONFIGURATION FILE (DEFAULT: QUILLARET.CONF)");
    EXPECT_EQ(vLines[54].compare(0, 12, "SSL OPTIONS:"), 0);
}

}  // namespace
