/*
 * Checks how the data directory is chosen, created and cached, and the helpers for the pid file,
 * file moves and shell commands, all against a real temporary tree. A test sets its options
 * through Reset and then asks DataDirPath, with true for the network's own directory and false for
 * the base. The options, the cached directory, the open log, HOME and the current directory belong
 * to the whole process, so a directory left over from one set of options would answer for the
 * next. Reset clears the way before each parse, and TearDown puts the environment back before it
 * removes the tree.
 */
#include "util/datadir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <boost/filesystem.hpp>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "compat/fs.h"
#include "test_util.h"
#include "util/debuglog.h"
#include "util/options.h"
#include "util/thread.h"

namespace {

namespace fs = boost::filesystem;

// A file that cannot be opened reads as an empty string, so a caller cannot tell a missing file
// from an empty one.
std::string ReadFile(const fs::path& path)
{
    std::ifstream stream(path, std::ios::binary);
    std::ostringstream ss;
    ss << stream.rdbuf();
    return ss.str();
}

// A fresh temporary directory, with HOME pointed into it so the default data directory never
// is the user's own; HOME, the current directory and the caches are restored afterwards.
class DataDirTest : public ::testing::Test
{
protected:
    fs::path pathTemp;
    fs::path pathHome;
    fs::path pathCwdSaved;
    std::string strHomeSaved;
    bool fHadHome = false;

    void SetUp() override
    {
        // The canonical form matters where the temporary directory is reached through a symbolic
        // link: paths built from the current directory come back resolved and are compared with
        // pathTemp as text.
        pathTemp =
            fs::canonical(fs::temp_directory_path()) / fs::unique_path("quillaret-datadir-%%%%-%%%%-%%%%");
        pathHome = pathTemp / "home";
        fs::create_directories(pathHome);
        pathCwdSaved = fs::current_path();
        const char* pszHome = std::getenv("HOME");
        // An unset HOME is remembered apart from an empty one, because TearDown must unset it
        // again rather than set it to "".
        fHadHome = pszHome != nullptr;
        if (fHadHome) strHomeSaved = pszHome;
        setenv("HOME", pathHome.c_str(), 1);
        Reset({});
    }
    void TearDown() override
    {
        fDataDirAwaitsCommandLine = false;
        // The process has to leave the tree before it is removed, or a later fs::current_path()
        // would fail in a directory that no longer exists.
        fs::current_path(pathCwdSaved);
        if (fHadHome)
            setenv("HOME", strHomeSaved.c_str(), 1);
        else
            unsetenv("HOME");
        Reset({});
        fs::remove_all(pathTemp);
    }
    void Reset(const std::vector<std::string>& vArgs)
    {
        // The log goes first, since its open file lies in the old directory; the cache must be
        // empty before the new options can have any effect on DataDirPath.
        CloseDebugLog();
        ClearDataDirCache();
        ParseTestArgs(vArgs);
    }
};

TEST_F(DataDirTest, DefaultDirectoryWithTestnet)
{
    Reset({"-testnet"});
    fs::path pathBase = pathHome / ".quillaret";
    EXPECT_EQ(DataDirPath(true), pathBase / "testnet");
    EXPECT_EQ(DataDirPath(false), pathBase);
    EXPECT_TRUE(fs::is_directory(pathBase / "testnet"));

    Reset({});
    EXPECT_EQ(DataDirPath(true), pathBase);
}

TEST_F(DataDirTest, ExistingDataDirGetsATestnetSubdirectory)
{
    fs::path pathData = pathTemp / "data";
    fs::create_directory(pathData);
    Reset({"-datadir=" + pathData.string(), "-testnet"});
    EXPECT_EQ(DataDirPath(false), pathData);
    EXPECT_EQ(DataDirPath(true), pathData / "testnet");
    EXPECT_TRUE(fs::is_directory(pathData / "testnet"));
    EXPECT_FALSE(fs::exists(pathHome / ".quillaret"));

    // Cached for the rest of the process, whatever the options say later.
    ParseTestArgs({"-datadir=" + pathTemp.string()});
    EXPECT_EQ(DataDirPath(true), pathData / "testnet");
}

// The directories the node makes are the user's alone, whatever the umask lets others have; one
// that exists keeps its mode.
TEST_F(DataDirTest, CreatedDirectoriesAreOwnerOnly)
{
    // The mask keeps the permission, set-id and sticky bits and drops the file type. A failed stat
    // gives 0, which equals none of the modes expected below.
    auto fnMode = [](const fs::path& path) {
        struct stat st;
        return stat(path.c_str(), &st) == 0 ? static_cast<unsigned int>(st.st_mode & 07777) : 0u;
    };
    // With this umask an ordinary 0777 request would end as 0755, so a mode of 0700 has to come
    // from the code that makes the directory. The umask is process-wide and is put back at the
    // end.
    const mode_t nUmaskSaved = umask(022);
    fs::remove_all(pathHome);  // the default directory's parent is made too
    Reset({"-testnet"});
    const fs::path pathBase = pathHome / ".quillaret";
    EXPECT_EQ(DataDirPath(true), pathBase / "testnet");
    EXPECT_EQ(fnMode(pathHome), 0700u);
    EXPECT_EQ(fnMode(pathBase), 0700u);
    EXPECT_EQ(fnMode(pathBase / "testnet"), 0700u);

    const fs::path pathData = pathTemp / "data";
    fs::create_directory(pathData);
    // chmod ignores the umask, and 0750 differs from both 0700 and 0755, so a change to the
    // existing directory's mode would show.
    chmod(pathData.c_str(), 0750);
    Reset({"-datadir=" + pathData.string(), "-testnet"});
    EXPECT_EQ(DataDirPath(true), pathData / "testnet");
    EXPECT_EQ(fnMode(pathData), 0750u);
    EXPECT_EQ(fnMode(pathData / "testnet"), 0700u);
    umask(nUmaskSaved);
}

TEST_F(DataDirTest, DataDirThatIsNoDirectoryGivesEmptyAndIsRetried)
{
    fs::path pathMissing = pathTemp / "missing";
    fs::path pathFile = pathTemp / "file";
    std::ofstream(pathFile) << "x";
    for (const fs::path& path : {pathMissing, pathFile}) {
        Reset({"-datadir=" + path.string(), "-testnet"});
        EXPECT_TRUE(DataDirPath(false).empty()) << path;
        EXPECT_TRUE(DataDirPath(true).empty()) << path;
    }
    // A wrong "-datadir" is neither created nor replaced by the default directory.
    EXPECT_FALSE(fs::exists(pathMissing));
    EXPECT_FALSE(fs::exists(pathHome / ".quillaret"));

    Reset({"-datadir=" + pathMissing.string()});
    EXPECT_TRUE(DataDirPath(false).empty());
    fs::create_directory(pathMissing);  // nothing was cached: the next call finds it
    EXPECT_EQ(DataDirPath(false), pathMissing);
}

// A program's log line written before its command line is read must neither be written to the
// default directory nor fix the directory there for the rest of the run.
TEST_F(DataDirTest, AProgramsDirectoryWaitsForItsCommandLine)
{
    fDataDirAwaitsCommandLine = true;
    // SetUp has already parsed an empty command line, so the flag is lowered by hand to get the
    // state of a program that has just started.
    fCommandLineParsed = false;
    WriteDebugLog("before the options\n");
    EXPECT_TRUE(DataDirPath(true).empty());
    EXPECT_FALSE(fs::exists(pathHome / ".quillaret"));

    fs::path pathData = pathTemp / "data";
    fs::create_directory(pathData);
    // Parsed without Reset on purpose: clearing the cache here would hide a directory that the
    // first log line had wrongly fixed.
    ParseTestArgs({"-datadir=" + pathData.string(), "-testnet"});
    WriteDebugLog("after the options\n");
    EXPECT_EQ(DataDirPath(true), pathData / "testnet");
    // The early text is dropped, not kept for the file that is opened later.
    EXPECT_EQ(ReadFile(pathData / "testnet" / "debug.log"), "after the options\n");
    EXPECT_FALSE(fs::exists(pathHome / ".quillaret"));
}

TEST_F(DataDirTest, RelativeDataDirIsMadeAbsoluteAtFirstUse)
{
    fs::create_directories(pathTemp / "rel");
    fs::current_path(pathTemp);
    Reset({"-datadir=rel"});
    EXPECT_EQ(DataDirPath(false), pathTemp / "rel");
    // Had the path been kept as "rel", it would now mean a directory below pathHome.
    fs::current_path(pathHome);
    EXPECT_EQ(DataDirPath(false), pathTemp / "rel");
}

TEST_F(DataDirTest, WithoutHomeTheRelativeDirectoryIsUsed)
{
    fs::current_path(pathTemp);
    unsetenv("HOME");
    Reset({});
    // Unlike a relative "-datadir", this default stays relative, so the check on disk below
    // depends on the current directory being pathTemp.
    EXPECT_EQ(DataDirPath(false), fs::path(".quillaret"));
    EXPECT_TRUE(fs::is_directory(pathTemp / ".quillaret"));
    EXPECT_EQ(DefaultDataDirPath(), fs::path(".quillaret"));
    // An empty HOME counts as a missing one.
    setenv("HOME", "", 1);
    EXPECT_EQ(DefaultDataDirPath(), fs::path(".quillaret"));
    // The missing home is noticed once, for the log to write at its next line.
    EXPECT_TRUE(TakeNoHomeDirectoryNotice());
    EXPECT_FALSE(TakeNoHomeDirectoryNotice());
}

TEST_F(DataDirTest, PidFilePathIsNetworkSpecific)
{
    fs::path pathData = pathTemp / "data";
    fs::create_directory(pathData);
    // A relative "-pid" is joined to the network's directory, while an absolute one is taken as it
    // stands; these paths are only compared, so nothing is written to /var/run.
    const struct
    {
        std::vector<std::string> vArgs;
        fs::path pathExpected;
    } vCases[] = {
        {{}, pathData / "quillaretd.pid"},
        {{"-testnet"}, pathData / "testnet" / "quillaretd.pid"},
        {{"-pid=run/q.pid"}, pathData / "run/q.pid"},
        {{"-pid=/var/run/q.pid"}, "/var/run/q.pid"},
    };
    for (const auto& c : vCases) {
        std::vector<std::string> vArgs = c.vArgs;
        vArgs.push_back("-datadir=" + pathData.string());
        Reset(vArgs);
        EXPECT_EQ(PidFilePath(), c.pathExpected) << ::testing::PrintToString(c.vArgs);
    }
    EXPECT_TRUE(IsAbsolutePath("/x"));
    EXPECT_FALSE(IsAbsolutePath("x/y"));
    EXPECT_FALSE(IsAbsolutePath(""));

    WritePidFile(pathData / "quillaretd.pid", 4321);
    EXPECT_EQ(ReadFile(pathData / "quillaretd.pid"), "4321\n");
    WritePidFile(pathTemp / "no" / "such" / "dir.pid", 1);  // cannot be created: nothing happens
    EXPECT_FALSE(fs::exists(pathTemp / "no"));
}

TEST_F(DataDirTest, FileHelpers)
{
    fs::path pathA = pathTemp / "a";
    fs::path pathB = pathTemp / "b";
    FILE* file = std::fopen(pathA.c_str(), "w+");
    ASSERT_NE(file, nullptr);
    std::string strData(1000, 'q');
    std::fwrite(strData.data(), 1, strData.size(), file);
    // The 1000 bytes may still sit in the stream's buffer until this call, and a second reader
    // would then find a shorter file.
    FlushFileToDisk(file);
    EXPECT_EQ(ReadFile(pathA), strData);  // visible before the file is closed
    // Position 123 is neither the start nor the end, so the two checks show that FileSizeOf
    // measures the whole file and restores the position.
    std::fseek(file, 123, SEEK_SET);
    EXPECT_EQ(FileSizeOf(file), 1000);
    EXPECT_EQ(std::ftell(file), 123);
    std::fclose(file);

    std::ofstream(pathB) << "old";
    EXPECT_TRUE(MoveFileOver(pathA, pathB));
    EXPECT_EQ(ReadFile(pathB), strData);
    EXPECT_FALSE(fs::exists(pathA));
    EXPECT_FALSE(MoveFileOver(pathA, pathB));  // the source is gone
    EXPECT_EQ(ReadFile(pathB), strData);

    EXPECT_GT(FreeDiskSpace(pathTemp), 0);
    // Failure is -1, which keeps it apart from a full disk with 0 bytes free.
    EXPECT_EQ(FreeDiskSpace(pathTemp / "missing"), -1);
}

TEST_F(DataDirTest, RunCommandRunsThroughTheShellAndLogsFailures)
{
    fs::path pathData = pathTemp / "data";
    fs::create_directory(pathData);
    Reset({"-datadir=" + pathData.string()});
    fs::path pathMark = pathTemp / "mark";
    // The redirection and the quotes mean something only to a shell, and the file can be read at
    // once only if the command has ended when runCommand returns.
    runCommand("echo ok > '" + pathMark.string() + "'");
    EXPECT_EQ(ReadFile(pathMark), "ok\n");
    // The exit code is in the second byte of the wait status, so 3 becomes 3 * 256 = 768 in the
    // log line expected below.
    runCommand("exit 3");
    CloseDebugLog();
    // The result is the shell's wait status, as system() gives it.
    EXPECT_EQ(ReadFile(pathData / "debug.log"), "runCommand error: system(exit 3) returned 768\n");
}

}  // namespace
