/*
 * Checks two helpers of the daemon's entry code without starting a node. The first test runs a
 * table of words through IsClientCommandWord, and the second splits the built usage text into
 * lines and compares its head exactly.
 */
#include "daemon/appinit.h"

#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <vector>

#include "node/init.h"

namespace {

TEST(DaemonEntryTest, WhichArgumentsAreCommands)
{
    const struct
    {
        const char* pszArg;
        bool fCommand;
    } vCases[] = {
        {"getinfo", true},
        {"help", true},
        {"", true},  // an empty argument is a command
        {"-testnet", false},
        {"/testnet", false},
        {"--help", false},
        {"quillaret:QAddress?amount=1", false},
        {"QuIlLaReT:x", false},
        {"quillaret:", false},
        {"quillaret", true},  // without its colon the prefix is just a word
        {"quill", true},
        {"quillarets:x", true},
    };
    // A leading '-' or '/' makes a word an option, and the prefix "quillaret:" in any letter case
    // makes it a URI; the remaining words are commands.
    for (const auto& c : vCases)
        EXPECT_EQ(IsClientCommandWord(c.pszArg), c.fCommand) << '"' << c.pszArg << '"';
}

TEST(DaemonEntryTest, UsageText)
{
    // The flag is global, so it is raised for the one call only.
    fDaemonBuild = true;
    const std::string strUsage = BuildDaemonUsageText();
    fDaemonBuild = false;
    std::vector<std::string> vLines;
    std::istringstream stream(strUsage);
    for (std::string strLine; std::getline(stream, strLine);)
        vLines.push_back(strLine);
    // Fatal on failure, because the checks below index up to vLines[8].
    ASSERT_GT(vLines.size(), 9u);
    // Compares 19 characters, the prefix up to the "v", so the version number may change freely.
    EXPECT_EQ(vLines[0].compare(0, 19, "Quillaret version v"), 0);
    EXPECT_EQ(vLines[1], "");
    EXPECT_EQ(vLines[2], "Usage:");
    EXPECT_EQ(vLines[3], "  quillaretd [options]                     ");
    EXPECT_EQ(vLines[4], "  quillaretd [options] <command> [params]  Send command to -server or quillaretd");
    EXPECT_EQ(vLines[5], "  quillaretd [options] help                List commands");
    EXPECT_EQ(vLines[6], "  quillaretd [options] help <command>      Get help for a command");
    EXPECT_EQ(vLines[7], "");
    EXPECT_EQ(vLines[8], "Options:");
    EXPECT_EQ(strUsage.find("\n  -server"), std::string::npos);
}

}  // namespace
