// Points HOME at a scratch folder for the whole test binary, so no test can create or touch
// the user's real data directory, whatever option it forgets to set. The binary started again
// as a child (a threadsafe death test, the killed database writer) ends without this tear-down,
// so it makes no folder of its own: it inherits its parent's through TEST_SCRATCH_HOME_VAR, and
// only the process that made the folder removes it, with whatever its children left inside.
#include <gtest/gtest.h>

#include <boost/filesystem.hpp>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "test_util.h"

namespace {

class CScratchHomeEnvironment : public testing::Environment
{
public:
    void SetUp() override
    {
        namespace fs = boost::filesystem;
        const char* pszInherited = std::getenv(TEST_SCRATCH_HOME_VAR);
        boost::system::error_code ec;
        if (pszInherited != nullptr && fs::is_directory(pszInherited, ec) &&
            fs::path(pszInherited).filename().string().rfind(TEST_SCRATCH_HOME_PREFIX, 0) == 0) {
            pathHome = pszInherited;
            fOwner = false;
        } else {
            // Canonical, so paths built on it compare equal to those the code under test resolves.
            pathHome = fs::canonical(fs::temp_directory_path()) /
                       fs::unique_path(std::string(TEST_SCRATCH_HOME_PREFIX) + "%%%%-%%%%-%%%%");
            fs::create_directories(pathHome);
            fOwner = true;
            setenv(TEST_SCRATCH_HOME_VAR, pathHome.string().c_str(), 1);
        }
        setenv("HOME", pathHome.string().c_str(), 1);
    }
    void TearDown() override
    {
        if (!fOwner) return;
        boost::system::error_code ec;
        boost::filesystem::remove_all(pathHome, ec);
    }

private:
    boost::filesystem::path pathHome;
    bool fOwner = false;
};

const testing::Environment* const pScratchHome =
    testing::AddGlobalTestEnvironment(new CScratchHomeEnvironment);

}  // namespace

// A child that made a home of its own would leave it behind when it dies.
TEST(ScratchHomeTest, ChildOfTheBinaryKeepsItsParentsHome)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");  // the child runs the binary from the start
    const std::string strHome = std::getenv("HOME");
    ASSERT_EQ(boost::filesystem::path(strHome).filename().string().rfind(TEST_SCRATCH_HOME_PREFIX, 0), 0u);
    EXPECT_EXIT(
        {
            std::fprintf(stderr, "home=%s.\n", std::getenv("HOME"));
            std::_Exit(0);
        },
        testing::ExitedWithCode(0), "home=" + strHome + "\\.");
}
