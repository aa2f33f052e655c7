/*
 * Checks how options get from the command line and the configuration file into mapOptions and
 * mapMultiOptions, and how the typed readers interpret them. Each parse replaces what the maps
 * held, and LoadConfigFile then adds the file's values without overriding the command line, so the
 * parse has to come first. The maps are global and are read directly only under cs_mapOptions. The
 * configuration tests also clear the cached data directory, since the file is looked up there.
 */
#include "util/options.h"

#include <gtest/gtest.h>
#include <boost/filesystem.hpp>
#include <boost/program_options/errors.hpp>
#include <fstream>

#include "test_util.h"
#include "util/datadir.h"
#include "util/debuglog.h"

namespace {

using StringMap = std::map<std::string, std::string>;
using MultiMap = std::map<std::string, std::vector<std::string>>;

// Parsing stops at the first argument that starts with neither "-" nor "/". A double-dash name
// also sets its single-dash form, and a "-no" name sets the positive one to the opposite value;
// "--noirc" goes through both rules and ends with "-irc" as "0". A name the user wrote out wins
// over a derived one in either order.
TEST(OptionsTest, ParseCommandLineCases)
{
    const struct
    {
        std::vector<std::string> vArgs;
        StringMap mapExpected;
    } vCases[] = {
        {{"-Foo=Bar"}, {{"-foo", "Bar"}}},  // the name is lower-cased, the value is not
        {{"/foo"}, {{"-foo", ""}}},
        {{"/Foo=x=Y"}, {{"-foo", "x=Y"}}},  // split at the first "="
        {{"-foo=1", "-foo=2"}, {{"-foo", "2"}}},
        {{"word", "-foo"}, {}},
        {{"-foo", "word", "-bar"}, {{"-foo", ""}}},
        {{"-foo", "=x", "-bar"}, {{"-foo", ""}}},  // an empty name is no option either
        {{"--foo=3"}, {{"--foo", "3"}, {"-foo", "3"}}},
        {{"--foo=3", "-foo=4"}, {{"--foo", "3"}, {"-foo", "4"}}},
        {{"-nofoo"}, {{"-nofoo", ""}, {"-foo", "0"}}},
        {{"-nofoo=1"}, {{"-nofoo", "1"}, {"-foo", "0"}}},
        {{"-nofoo=0"}, {{"-nofoo", "0"}, {"-foo", "1"}}},
        {{"-nofoo=no"}, {{"-nofoo", "no"}, {"-foo", "1"}}},  // "no" reads as 0
        {{"-nofoo", "-foo=7"}, {{"-nofoo", ""}, {"-foo", "7"}}},
        {{"-foo=7", "-nofoo"}, {{"-nofoo", ""}, {"-foo", "7"}}},
        {{"--noirc"}, {{"--noirc", ""}, {"-noirc", ""}, {"-irc", "0"}}},
        {{"-NOIRC"}, {{"-noirc", ""}, {"-irc", "0"}}},
    };
    for (const auto& c : vCases) {
        ParseTestArgs(c.vArgs);
        LOCK(cs_mapOptions);
        // The whole map is compared, so an entry too many fails as well as a missing or wrong one.
        EXPECT_EQ(mapOptions, c.mapExpected) << ::testing::PrintToString(c.vArgs);
    }
}

TEST(OptionsTest, MultiValuesKeepOrderAndSkipDerivedNames)
{
    // "-Connect" is lower-cased before it is collected, so its value joins the list of "-connect",
    // while "B" keeps its case.
    ParseTestArgs({"-connect=a", "-Connect=B", "--foo=3", "-nobar"});
    LOCK(cs_mapOptions);
    // Only what was written: neither "-foo" from "--foo" nor "-bar" from "-nobar".
    MultiMap mapExpected{{"-connect", {"a", "B"}}, {"--foo", {"3"}}, {"-nobar", {""}}};
    EXPECT_EQ(mapMultiOptions, mapExpected);
    EXPECT_EQ(ReadMultiArgs("-connect"), (std::vector<std::string>{"a", "B"}));
    // A name that was never given yields an empty list, not an error.
    EXPECT_TRUE(ReadMultiArgs("-addnode").empty());
}

TEST(OptionsTest, SecondParseStartsEmptyAndLongArgumentsAreCut)
{
    ParseTestArgs({"-a=1"});
    // With its dash this is 10011 characters, of which the first 9999 remain as the option's name.
    std::string strLong = "-" + std::string(10010, 'x');
    ParseTestArgs({strLong, "-b"});
    LOCK(cs_mapOptions);
    EXPECT_EQ(mapOptions.count("-a"), 0u);
    // The cut shortens one argument only; those after it are still parsed.
    EXPECT_EQ(mapOptions.count("-b"), 1u);
    EXPECT_EQ(mapOptions.count(strLong.substr(0, 9999)), 1u);
    // A value past the cut is lost with it.
    ParseTestArgs({"-v=" + std::string(10000, 'y')});
    // "-v=" uses 3 of the 9999 characters kept, which leaves 9996 for the value.
    EXPECT_EQ(mapOptions["-v"].size(), 9999u - 3u);
}

TEST(OptionsTest, TypedReaders)
{
    // Numbers are read from the front after blanks and an optional sign, up to the first character
    // that is no digit: "  42abc" gives 42, "0x10" stops at the x and gives 0, and values beyond
    // 64 bits stick at the limit. A bool is true when that number is not 0, so "true" reads as
    // false; only the empty value is true although its number is 0.
    const struct
    {
        const char* pszValue;
        int64_t nInt;
        bool fBool;
    } vCases[] = {
        {"", 0, true},  // given without "="
        {"1", 1, true},
        {"5", 5, true},
        {"0", 0, false},
        {"no", 0, false},
        {"true", 0, false},
        {"  42abc", 42, true},
        {"-7", -7, true},
        {"+3", 3, true},
        {"0x10", 0, false},
        {"99999999999999999999", INT64_MAX, true},
        {"-99999999999999999999", INT64_MIN, true},
    };
    for (const auto& c : vCases) {
        // The "=" is left out for the empty value, so that row tests a bare "-opt".
        ParseTestArgs({std::string("-opt") + (*c.pszValue ? "=" : "") + c.pszValue});
        // No row expects 99, and the bool default below is always the opposite of the expected
        // result, so a reader that fell back to its default would fail.
        EXPECT_EQ(ReadIntArg("-opt", 99), c.nInt) << c.pszValue;
        EXPECT_EQ(ReadBoolArg("-opt", !c.fBool), c.fBool) << c.pszValue;
        EXPECT_EQ(ReadStringArg("-opt", "default"), c.pszValue);
    }
    ParseTestArgs({});
    EXPECT_EQ(ReadIntArg("-opt", -5), -5);
    EXPECT_TRUE(ReadBoolArg("-opt", true));
    EXPECT_FALSE(ReadBoolArg("-opt", false));
    EXPECT_EQ(ReadStringArg("-opt", "default"), "default");
    EXPECT_FALSE(HasArg("-opt"));
}

TEST(OptionsTest, SoftSettingNeverOverrides)
{
    ParseTestArgs({"-irc=0"});
    // A value of "0" still counts as set, so the soft setting is refused.
    EXPECT_FALSE(SetArgIfUnset("-irc", "1"));
    EXPECT_EQ(ReadStringArg("-irc", ""), "0");
    EXPECT_TRUE(SetBoolArgIfUnset("-listen", false));
    EXPECT_TRUE(SetBoolArgIfUnset("-upnp", true));
    EXPECT_EQ(ReadStringArg("-listen", ""), "0");
    EXPECT_EQ(ReadStringArg("-upnp", ""), "1");
    // The false stored above as "0" is a set value too and blocks this call.
    EXPECT_FALSE(SetBoolArgIfUnset("-listen", true));
    ForceSetArg("-gen", "1");
    // ForceSetArg replaces an existing value, unlike the two soft setters.
    ForceSetArg("-gen", "0");
    EXPECT_EQ(ReadStringArg("-gen", ""), "0");
}

// A fresh data directory given by "-datadir" holding the configuration file.
class ConfigFileTest : public ::testing::Test
{
protected:
    boost::filesystem::path pathDir;

    void SetUp() override
    {
        pathDir = boost::filesystem::temp_directory_path() /
                  boost::filesystem::unique_path("quillaret-options-%%%%-%%%%-%%%%");
        boost::filesystem::create_directories(pathDir);
        CloseDebugLog();
        // The directory cached by an earlier test would otherwise be searched for the
        // configuration file in place of this one.
        ClearDataDirCache();
    }
    void TearDown() override
    {
        CloseDebugLog();
        ClearDataDirCache();
        ParseTestArgs({});
        boost::filesystem::remove_all(pathDir);
    }
    void WriteFile(const std::string& strName, const std::string& strText)
    {
        // The temporary stream closes with the statement, so the text is complete before anything
        // loads it; an existing file is replaced.
        std::ofstream(pathDir / strName, std::ios::binary) << strText;
    }
    // Parses the command line (with "-datadir" first), then loads the file.
    void Load(std::vector<std::string> vArgs, const std::string& strConfig)
    {
        WriteFile("quillaret.conf", strConfig);
        // Placed in front because parsing stops at the first plain word, which must not keep
        // "-datadir" from being seen.
        vArgs.insert(vArgs.begin(), "-datadir=" + pathDir.string());
        ParseTestArgs(vArgs);
        LoadConfigFile(mapOptions, mapMultiOptions);
    }
    // The marker tells an option that is absent from one that is present but empty, as with
    // "empty=" in the syntax test.
    std::string Get(const std::string& strName) { return ReadStringArg(strName, "<unset>"); }
};

TEST_F(ConfigFileTest, FirstOccurrenceWinsAndCommandLineIsNeverOverridden)
{
    Load({}, "rpcport=1\nrpcport=2\n");
    // The first value wins in the file, whereas on the command line the last one does.
    EXPECT_EQ(Get("-rpcport"), "1");
    EXPECT_EQ(ReadMultiArgs("-rpcport"), (std::vector<std::string>{"1", "2"}));

    Load({"-rpcport=9"}, "rpcport=1\nrpcport=2\n");
    EXPECT_EQ(Get("-rpcport"), "9");
    // The list keeps everything, the command line's value first and then the file's in their
    // order, even though only "9" is in effect.
    EXPECT_EQ(ReadMultiArgs("-rpcport"), (std::vector<std::string>{"9", "1", "2"}));
}

TEST_F(ConfigFileTest, SyntaxOfTheParser)
{
    // "-irc=1" is given here to meet "noirc=1" in the file: the derived "-irc" of "0" must yield
    // to it, while "nodns=1" has no rival and turns "-dns" off.
    Load({"-irc=1"},
         "# a comment line\n"
         "\n"
         "  rpcuser = alice   # trailing comment\n"
         "RPCPORT=5\n"
         "noirc=1\n"
         "nodns=1\n"
         "-double=1\n"
         "empty=\n"
         "[test]\n"
         "key=v\n");
    EXPECT_EQ(Get("-rpcuser"), "alice");
    EXPECT_EQ(Get("-RPCPORT"), "5");  // taken as written: no reader asks for it
    EXPECT_EQ(Get("-rpcport"), "<unset>");
    EXPECT_EQ(Get("-irc"), "1");  // the command line's value stays
    EXPECT_EQ(Get("-dns"), "0");
    // Each name from the file gets one dash in front, so "-double" is stored as "--double".
    EXPECT_EQ(Get("--double"), "1");
    EXPECT_EQ(Get("-double"), "<unset>");  // no double-dash rule in the file
    EXPECT_EQ(Get("-empty"), "");
    // A section name is joined to the key with a dot.
    EXPECT_EQ(Get("-test.key"), "v");
}

TEST_F(ConfigFileTest, MissingFileIsSkippedAndMalformedLinesRaise)
{
    ParseTestArgs({"-datadir=" + pathDir.string(), "-conf=absent.conf"});
    LoadConfigFile(mapOptions, mapMultiOptions);
    {
        LOCK(cs_mapOptions);
        // Only "-datadir" and "-conf" are there: the absent file added nothing and raised nothing.
        EXPECT_EQ(mapOptions.size(), 2u);
        EXPECT_EQ(mapMultiOptions.size(), 2u);
    }

    // The first text has a good line before the bad one, so the check on "-a" shows that the whole
    // file is read before anything is stored. The second has an empty name.
    const char* vMalformed[] = {"a=1\njust words\nb=2\n", "=value\n"};
    for (const char* psz : vMalformed) {
        WriteFile("quillaret.conf", psz);
        ParseTestArgs({"-datadir=" + pathDir.string()});
        EXPECT_THROW(LoadConfigFile(mapOptions, mapMultiOptions), boost::program_options::error) << psz;
        EXPECT_FALSE(HasArg("-a")) << psz;  // nothing of a broken file is applied
    }
    WriteFile("quillaret.conf", "just words\n");
    EXPECT_THROW(LoadConfigFile(mapOptions, mapMultiOptions),
                 boost::program_options::invalid_config_file_syntax);
}

TEST_F(ConfigFileTest, ConfigFilePathIsSharedByBothNetworks)
{
    boost::filesystem::path pathOther = pathDir / "elsewhere.conf";
    // A relative "-conf" is joined to the base directory even with "-testnet", unlike the pid
    // file, which moves to the network's subdirectory.
    const struct
    {
        std::vector<std::string> vArgs;
        boost::filesystem::path pathExpected;
    } vCases[] = {
        {{}, pathDir / "quillaret.conf"},
        {{"-testnet"}, pathDir / "quillaret.conf"},
        {{"-conf=sub/my.conf"}, pathDir / "sub/my.conf"},
        {{"-conf=" + pathOther.string()}, pathOther},
    };
    for (const auto& c : vCases) {
        std::vector<std::string> vArgs = c.vArgs;
        vArgs.insert(vArgs.begin(), "-datadir=" + pathDir.string());
        ParseTestArgs(vArgs);
        // Rows differ in their network, so no directory cached for the previous row may remain.
        ClearDataDirCache();
        EXPECT_EQ(ConfigFilePath(), c.pathExpected) << ::testing::PrintToString(c.vArgs);
    }
    // No quillaret.conf exists in this test, so the value can only come from the file that "-conf"
    // names.
    WriteFile("elsewhere.conf", "fromother=1\n");
    ParseTestArgs({"-datadir=" + pathDir.string(), "-conf=" + pathOther.string()});
    LoadConfigFile(mapOptions, mapMultiOptions);
    EXPECT_EQ(Get("-fromother"), "1");
}

}  // namespace
