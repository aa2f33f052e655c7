/*
 * Tests saving and loading the address manager through CAddrman::Write and CAddrman::Read on real
 * files. The fixture gives a test its own data directory, a fixed clock and a saved copy of the
 * global message start, and puts the message start back afterwards. A test typically fills a
 * manager, writes it, then inspects or damages the bytes on disk and reads them into a second
 * manager. Refusals are checked by the returned flag and by the logged text, since different
 * failures return the same false. A failed save must also leave the previous file whole.
 */
#include "net/peersfile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <boost/filesystem.hpp>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "addrman_check.h"
#include "chain/main.h"
#include "crypto/hash.h"
#include "test_util.h"
#include "util/datadir.h"
#include "util/debuglog.h"
#include "util/options.h"
#include "util/textformat.h"
#include "util/timedata.h"

namespace {

namespace fs = boost::filesystem;

// The mock time set before each test. Fill dates its addresses backwards from here, so results do
// not depend on when the test runs.
const int64_t nStart = 1700000000;

std::vector<unsigned char> ReadBytes(const fs::path& path)
{
    std::ifstream stream(path.string(), std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(stream),
                                      std::istreambuf_iterator<char>());
}

// An empty vector still creates a file, of zero bytes, which is how the "empty" case below differs
// from the "missing" one.
void WriteBytes(const fs::path& path, const std::vector<unsigned char>& vch)
{
    std::ofstream stream(path.string(), std::ios::binary | std::ios::trunc);
    stream.write(reinterpret_cast<const char*>(vch.data()), static_cast<std::streamsize>(vch.size()));
}

// Works on a copy, so the caller's bytes stay as they were. The hash is taken before the append
// and so covers the given bytes alone.
std::vector<unsigned char> WithChecksum(std::vector<unsigned char> vch)
{
    uint256 hash = DoubleSha256(vch.begin(), vch.end());
    vch.insert(vch.end(), hash.begin(), hash.end());
    return vch;
}

/** The temporary names a save may use, in the data directory. */
std::vector<std::string> AllTemporaryNames()
{
    std::vector<std::string> vName;
    // 0x10000 is 65536 names, one for each four-digit lower-case hex suffix: n = 10 gives
    // "peers.dat.000a".
    for (int n = 0; n < 0x10000; n++)
        vName.push_back(FormatString("peers.dat.%04x", n));
    return vName;
}

// The data directory, the arguments, the clock and pchMessageStart are global to the process, so
// two of these tests must not run at once in one process.
class PeersFileTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // Taken because a test overwrites this global to act as another network; TearDown copies
        // it back.
        std::memcpy(pchMessageStartSaved, pchMessageStart, sizeof(pchMessageStart));
        pathData =
            fs::canonical(fs::temp_directory_path()) / fs::unique_path("quillaret-peers-%%%%-%%%%-%%%%");
        fs::create_directories(pathData);
        // The path of a CAddrmanFile follows the data directory, so -datadir must be in effect
        // before the next line asks for it.
        Reset({"-datadir=" + pathData.string()});
        pathPeers = CAddrmanFile().pathAddr;
        SetMockUnixTime(nStart);
    }
    void TearDown() override
    {
        SetMockUnixTime(0);
        std::memcpy(pchMessageStart, pchMessageStartSaved, sizeof(pchMessageStart));
        // Lets go of the debug log and the cached data directory before the directory is deleted.
        // The error_code form of remove_all below keeps a failed deletion from throwing.
        Reset({});
        boost::system::error_code ec;
        fs::remove_all(pathData, ec);
    }
    // Clears the cached directory before parsing, or a path from an earlier test could still be
    // served. The pointers in vArgv point into the strings of vArgs, which must therefore outlive
    // the ParseCommandLine call.
    static void Reset(const std::vector<std::string>& vArgs)
    {
        CloseDebugLog();
        ClearDataDirCache();
        std::vector<const char*> vArgv{"quillaretd"};
        for (const std::string& str : vArgs)
            vArgv.push_back(str.c_str());
        ParseCommandLine(static_cast<int>(vArgv.size()), vArgv.data());
    }

    static void Fill(CAddrman& man, int nCount)
    {
        for (int n = 0; n < nCount; n++) {
            CPeerAddress addr(CService(CNetAddr(FormatString("20.%d.%d.1", n % 60, n / 60)), 12377));
            addr.nTime = static_cast<unsigned int>(nStart - n);
            man.AddAddress(addr, CNetAddr(FormatString("150.%d.0.1", n % 7)));
            if (n % 5 == 0) man.MarkGood(addr, nStart);
        }
    }

    /** Runs Read and returns what it logged; fResult gets its result. */
    std::string ReadLogged(CAddrman& man, bool& fResult)
    {
        // The capture has to exist before the call whose messages it collects.
        CLogCapture capture;
        fResult = CAddrman::Read(CAddrmanFile(), man);
        return capture.Finish();
    }
    std::string WriteLogged(const CAddrman& man, bool& fResult)
    {
        CLogCapture capture;
        fResult = CAddrman::Write(CAddrmanFile(), man);
        return capture.Finish();
    }
    /** The names in the data directory, without the debug log. */
    std::vector<std::string> FilesInDataDir() const
    {
        std::vector<std::string> vName;
        for (fs::directory_iterator it(pathData); it != fs::directory_iterator(); ++it)
            if (it->path().filename() != "debug.log") vName.push_back(it->path().filename().string());
        // Directory iteration has no defined order, and callers compare whole lists or fixed
        // positions.
        std::sort(vName.begin(), vName.end());
        return vName;
    }

    unsigned char pchMessageStartSaved[4];
    fs::path pathData;
    fs::path pathPeers;
};

}  // namespace

TEST_F(PeersFileTest, EmptyManagerFileLayout)
{
    EXPECT_EQ(pathPeers, pathData / "peers.dat");
    CAddrmanTestView man;
    bool fResult;
    WriteLogged(man, fResult);
    ASSERT_TRUE(fResult);

    std::vector<unsigned char> vch = ReadBytes(pathPeers);
    // 4 bytes of message start, 1070 of body and 32 of checksum.
    ASSERT_EQ(vch.size(), 1106u);
    EXPECT_EQ(BytesToHex(vch.data(), vch.data() + 4), "fdc1a5db");
    CDataStream ssBody(SERTYPE_DISK, CLIENT_VERSION_NUMBER);
    // Serializing the same manager to memory must give the file's body byte for byte.
    man.SerializeTo(ssBody);
    EXPECT_EQ(std::vector<unsigned char>(vch.begin() + 4, vch.end() - 32), ssBody.ToBytes());
    // The checksum covers the message start as well as the body: everything before itself.
    uint256 hash = DoubleSha256(vch.begin(), vch.end() - 32);
    EXPECT_TRUE(std::equal(hash.begin(), hash.end(), vch.end() - 32));
    // The temporary file is gone: it became "peers.dat".
    for (const std::string& strName : FilesInDataDir())
        EXPECT_EQ(strName.rfind("peers.dat.", 0), std::string::npos) << strName;

    // Starts with an address of its own, so the count of 0 after Read shows that loading replaces
    // the contents and does not merge them.
    CAddrmanTestView manBack(2, std::vector<unsigned char>(32, 1));
    manBack.AddAddress(CPeerAddress(CService(CNetAddr("20.9.9.9"), 1)), CNetAddr("150.1.0.1"));
    EXPECT_TRUE(CAddrman::Read(CAddrmanFile(), manBack));
    EXPECT_EQ(manBack.GetCount(), 0);
    EXPECT_EQ(manBack.Key(), man.Key());
}

TEST_F(PeersFileTest, SaveReplacesTheWholeFile)
{
    // The larger file comes first: if the second save wrote over it without truncating, old bytes
    // would remain at the end and the size check would fail.
    CAddrmanTestView manBig(1);
    Fill(manBig, 500);
    ASSERT_TRUE(CAddrman::Write(CAddrmanFile(), manBig));
    size_t nBigSize = ReadBytes(pathPeers).size();

    CAddrmanTestView manSmall(2, std::vector<unsigned char>(32, 9));
    Fill(manSmall, 40);
    ASSERT_TRUE(CAddrman::Write(CAddrmanFile(), manSmall));
    std::vector<unsigned char> vch = ReadBytes(pathPeers);
    EXPECT_LT(vch.size(), nBigSize);

    CAddrmanTestView manBack(3);
    ASSERT_TRUE(CAddrman::Read(CAddrmanFile(), manBack));
    EXPECT_EQ(manBack.CheckConsistency(), "");
    EXPECT_EQ(manBack.GetCount(), manSmall.GetCount());
    EXPECT_EQ(manBack.TriedCount(), manSmall.TriedCount());
    EXPECT_EQ(manBack.Key(), manSmall.Key());
    // Equal counts could hide differences in single entries, so the full serialized forms are
    // compared as well.
    CDataStream ss1(SERTYPE_DISK, CLIENT_VERSION_NUMBER), ss2(SERTYPE_DISK, CLIENT_VERSION_NUMBER);
    manSmall.SerializeTo(ss1);
    manBack.SerializeTo(ss2);
    EXPECT_EQ(ss1.str(), ss2.str());
    EXPECT_EQ(FilesInDataDir(), std::vector<std::string>{"peers.dat"});
}

TEST_F(PeersFileTest, ReadRefusesBadFiles)
{
    CAddrmanTestView manSaved(4);
    Fill(manSaved, 50);
    ASSERT_TRUE(CAddrman::Write(CAddrmanFile(), manSaved));
    const std::vector<unsigned char> vchGood = ReadBytes(pathPeers);
    std::vector<unsigned char> vchFlipped = vchGood;
    // The checksum at the end is left alone, so it no longer matches the body.
    vchFlipped[600] ^= 0x01;
    // 700 bytes is less than the 1106 of even an empty manager's file, so this body ends early.
    std::vector<unsigned char> vchCut(vchGood.begin(), vchGood.begin() + 700);
    // Both iterators are the same, so this is the hash of no bytes.
    uint256 hashEmpty = DoubleSha256(vchCut.end(), vchCut.end());

    // A null pszError means the log must stay empty. With fUntouched the manager must keep its
    // count and key, as the refusal comes before the body is loaded. "checksum of nothing" has a
    // matching checksum over an empty body, so it passes that check and fails on the first read
    // after it. The last case also passes the checksum but runs out of data partway through
    // loading, so the manager may have changed and only its consistency is checked.
    const struct
    {
        const char* pszCase;
        bool fWrite;
        std::vector<unsigned char> vch;
        const char* pszError;
        bool fUntouched;
    } vCases[] = {
        {"missing", false, {}, nullptr, true},  // a first start's: nothing logged
        {"shorter than a checksum", true, std::vector<unsigned char>(31, 0),
         "CAddrman::Read() 2 : I/O error or stream data corrupted", true},
        {"empty", true, {}, "CAddrman::Read() 2 : I/O error or stream data corrupted", true},
        {"32 zero bytes", true, std::vector<unsigned char>(32, 0),
         "CAddrman::Read() : checksum mismatch; data corrupted", true},
        {"checksum of nothing", true, std::vector<unsigned char>(hashEmpty.begin(), hashEmpty.end()),
         "CAddrman::Read() : I/O error or stream data corrupted", true},
        {"flipped body byte", true, vchFlipped, "CAddrman::Read() : checksum mismatch; data corrupted", true},
        {"short body, valid checksum", true, WithChecksum(vchCut),
         "CAddrman::Read() : I/O error or stream data corrupted", false},
    };
    for (const auto& c : vCases) {
        SCOPED_TRACE(c.pszCase);
        boost::system::error_code ec;
        // Removes the file of the save above or of the previous case, so that "missing" really
        // finds none.
        fs::remove(pathPeers, ec);
        if (c.fWrite) WriteBytes(pathPeers, c.vch);
        CAddrmanTestView man(5);
        // Gives the manager contents to lose; an empty one could not show that a refused read left
        // it alone.
        Fill(man, 3);
        int nCountBefore = man.GetCount();
        std::vector<unsigned char> vchKeyBefore = man.Key();
        bool fResult = true;
        std::string strLog = ReadLogged(man, fResult);
        EXPECT_FALSE(fResult);
        if (c.pszError == nullptr)
            EXPECT_EQ(strLog, "");
        else
            EXPECT_NE(strLog.find(std::string("ERROR: ") + c.pszError + "\n"), std::string::npos) << strLog;
        if (c.fUntouched) {
            EXPECT_EQ(man.GetCount(), nCountBefore);
            EXPECT_EQ(man.Key(), vchKeyBefore);
        }
        EXPECT_EQ(man.CheckConsistency(), "");
    }
}

TEST_F(PeersFileTest, OtherNetworkFileIsLoadedButRefused)
{
    CAddrmanTestView manMain(6);
    Fill(manMain, 30);
    ASSERT_TRUE(CAddrman::Write(CAddrmanFile(), manMain));
    EXPECT_EQ(BytesToHex(ReadBytes(pathPeers)).substr(0, 8), "fdc1a5db");

    // From here on the process acts as the other network, while the file still carries the first
    // one's message start.
    std::memcpy(pchMessageStart, pchMessageStartTestNet, sizeof(pchMessageStart));
    CAddrmanTestView man(7);
    bool fResult = true;
    std::string strLog = ReadLogged(man, fResult);
    EXPECT_FALSE(fResult);
    EXPECT_NE(strLog.find("ERROR: CAddrman::Read() : invalid network magic number\n"), std::string::npos)
        << strLog;
    // The entries are loaded although Read returns false, so a caller cannot take false to mean an
    // unchanged manager.
    EXPECT_EQ(man.GetCount(), manMain.GetCount());

    // Saving again stamps the file with the current message start, after which the same entries
    // read back without an error.
    ASSERT_TRUE(CAddrman::Write(CAddrmanFile(), man));
    EXPECT_EQ(BytesToHex(ReadBytes(pathPeers)).substr(0, 8), "fdc0b7f1");
    EXPECT_TRUE(CAddrman::Read(CAddrmanFile(), man));
}

// A save that cannot finish must leave the previous file as it was.
TEST_F(PeersFileTest, FailedSaveKeepsThePreviousFile)
{
    CAddrmanTestView manOld(8);
    Fill(manOld, 20);
    ASSERT_TRUE(CAddrman::Write(CAddrmanFile(), manOld));
    const std::vector<unsigned char> vchOld = ReadBytes(pathPeers);
    CAddrmanTestView manNew(9);
    Fill(manNew, 200);
    bool fResult = true;

    // A full disk: every temporary name links to a device that refuses all writes, so whichever
    // name the save draws, its bytes never reach the disk.
    CAddrmanFile fileFull;
    // A directory of its own keeps the 65536 links away from the later parts of this test, which
    // save elsewhere.
    fileFull.pathAddr = pathData / "full" / "peers.dat";
    fs::create_directories(fileFull.pathAddr.parent_path());
    fs::copy_file(pathPeers, fileFull.pathAddr);
    for (const std::string& strName : AllTemporaryNames())
        fs::create_symlink("/dev/full", fileFull.pathAddr.parent_path() / strName);
    {
        CLogCapture capture;
        fResult = CAddrman::Write(fileFull, manNew);
        std::string strLog = capture.Finish();
        EXPECT_NE(strLog.find("ERROR: CAddrman::Write() : I/O error\n"), std::string::npos) << strLog;
    }
    EXPECT_FALSE(fResult);
    EXPECT_EQ(ReadBytes(fileFull.pathAddr), vchOld);

    // No directory to write the temporary file in.
    CAddrmanFile fileMissing;
    // This parent directory is never created, so opening the temporary file fails.
    fileMissing.pathAddr = pathData / "missing" / "peers.dat";
    {
        CLogCapture capture;
        fResult = CAddrman::Write(fileMissing, manNew);
        std::string strLog = capture.Finish();
        EXPECT_NE(strLog.find("ERROR: CAddrman::Write() : open failed\n"), std::string::npos) << strLog;
    }
    EXPECT_FALSE(fResult);

    // The rename fails when "peers.dat" is a directory; the temporary file stays behind.
    fs::remove(pathPeers);
    // The inner directory keeps "peers.dat" from being empty, so it cannot simply give way to the
    // renamed file.
    fs::create_directories(pathPeers / "inside");
    std::string strLog = WriteLogged(manNew, fResult);
    EXPECT_FALSE(fResult);
    EXPECT_NE(strLog.find("ERROR: CAddrman::Write() : Rename-into-place failed\n"), std::string::npos)
        << strLog;
    std::vector<std::string> vFiles = FilesInDataDir();
    // Must hold before the elements are indexed. "missing" is absent, as the failed save did not
    // create it.
    ASSERT_EQ(vFiles.size(), 3u);
    EXPECT_EQ(vFiles[0], "full");
    EXPECT_EQ(vFiles[1], "peers.dat");
    // "peers.dat." has 10 characters and the hex suffix 4.
    EXPECT_EQ(vFiles[2].size(), 14u);
    EXPECT_EQ(vFiles[2].rfind("peers.dat.", 0), 0u);
}
