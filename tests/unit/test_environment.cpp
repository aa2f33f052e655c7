// Points HOME at a scratch folder for the whole test binary, so no test can create or touch
// the user's real data directory, whatever option it forgets to set.
#include <gtest/gtest.h>

#include <boost/filesystem.hpp>
#include <cstdlib>
#include <string>

namespace {

class CScratchHomeEnvironment : public testing::Environment
{
public:
    void SetUp() override
    {
        pathHome = boost::filesystem::temp_directory_path() /
                   boost::filesystem::unique_path("quillaret-test-home-%%%%-%%%%-%%%%");
        boost::filesystem::create_directories(pathHome);
        setenv("HOME", pathHome.string().c_str(), 1);
    }
    void TearDown() override
    {
        boost::system::error_code ec;
        boost::filesystem::remove_all(pathHome, ec);
    }

private:
    boost::filesystem::path pathHome;
};

const testing::Environment* const pScratchHome =
    testing::AddGlobalTestEnvironment(new CScratchHomeEnvironment);

}  // namespace
