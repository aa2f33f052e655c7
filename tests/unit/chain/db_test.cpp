/*
 * Runs the CDB handle class and the process-wide dbEnvironment against real Berkeley DB files in a
 * scratch data directory. The first CDB of a test opens the environment under pathData; further
 * handles on the same file share one library handle and raise its count in mapFileRefCount. Flush
 * closes files whose count is 0, and Flush(true) also closes the environment once no file is in
 * use, so many tests keep handles in inner scopes that end before the flush. The tests also steer
 * shared globals, namely fShuttingDown, pDbCallHook and pathData. The crash test near the end
 * starts this binary again as a second process and kills it.
 */
#include "chain/db.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <boost/filesystem.hpp>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <future>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "chain_test_env.h"
#include "test_util.h"
#include "util/datadir.h"
#include "util/debuglog.h"
#include "util/options.h"
#include "util/shutdown.h"
#include "util/thread.h"
#include "util/uint256.h"

extern char** environ;

namespace {

namespace fs = boost::filesystem;

// Building the string from an iterator range keeps embedded zero bytes, which serialized integers
// and hashes are full of.
std::string Bytes(const CDataStream& ss)
{
    return std::string(ss.begin(), ss.end());
}

// Uses the same stream type and version as the streams in RawRecords, so the results can be
// compared with raw keys and values byte for byte.
template <typename T>
std::string Serialized(const T& obj)
{
    CDataStream ss(SERTYPE_DISK, CLIENT_VERSION_NUMBER);
    ss << obj;
    return Bytes(ss);
}

// A record key made of a type name and a number. The name is serialized first, behind its length
// byte, so records of one type share a key prefix; the rewrite test depends on that.
typedef std::pair<std::string, int64_t> KeyPair;

// Every test starts on a fresh data directory with the environment closed, and leaves the
// environment shut down again, so that the next one may open it elsewhere.
class DbTest : public ::testing::Test, protected CChainTestDataDir
{
protected:
    // A fatal failure here makes the framework skip the test body, so no test runs without its own
    // directory.
    void SetUp() override { ASSERT_TRUE(OpenDataDir("db")); }
    void TearDown() override { EXPECT_TRUE(CloseDataDir()); }
    void Reset(const std::vector<std::string>& vArgs) { ResetArgs(vArgs); }
    // Returns -1 when the file has no entry at all, which differs from 0: an entry whose users
    // have all closed. Tests use the difference to tell a failed open or a flushed file from one
    // that is merely idle.
    int RefCount(const std::string& strFile)
    {
        LOCK(dbEnvironment.cs_dbenv);
        auto it = dbEnvironment.mapFileRefCount.find(strFile);
        return it == dbEnvironment.mapFileRefCount.end() ? -1 : it->second;
    }
    /** Every record of the file as raw key bytes to raw value bytes. */
    std::map<std::string, std::string> RawRecords(CDB& db)
    {
        std::map<std::string, std::string> mapRecords;
        Dbc* pcursor = db.OpenCursor();
        // An ASSERT macro needs a function returning void, so this helper records the failure and
        // then returns an empty map by hand.
        EXPECT_NE(pcursor, nullptr);
        if (!pcursor) return mapRecords;
        while (true) {
            // New streams on each pass keep bytes of the previous record out of the next one.
            CDataStream ssKey(SERTYPE_DISK, CLIENT_VERSION_NUMBER);
            CDataStream ssValue(SERTYPE_DISK, CLIENT_VERSION_NUMBER);
            int nResult = db.ReadCursorRecord(pcursor, ssKey, ssValue, DB_NEXT);
            // DB_NOTFOUND is the normal end of the file. Another code fails the test but still
            // ends the loop, which could otherwise spin on the same error.
            if (nResult != 0) {
                EXPECT_EQ(nResult, DB_NOTFOUND);
                break;
            }
            mapRecords[Bytes(ssKey)] = Bytes(ssValue);
        }
        // The cursor has to be closed before the database handle it was opened on.
        pcursor->close();
        return mapRecords;
    }
};

// The settings are fixed when the environment opens, so each case must shut it down again at the
// end of its pass; otherwise the next case would look at flags from the one before. A null option
// stands for the default, which has to act like -privdb=1.
TEST_F(DbTest, EnvironmentOpensWithTheNodeSettings)
{
    const struct
    {
        const char* pszPrivDb;
        bool fPrivate;
    } vCases[] = {
        {nullptr, true},
        {"-privdb=1", true},
        {"-privdb=0", false},
    };
    for (const auto& test : vCases) {
        SCOPED_TRACE(test.pszPrivDb ? test.pszPrivDb : "(default)");
        Reset(test.pszPrivDb ? std::vector<std::string>{test.pszPrivDb} : std::vector<std::string>{});
        {
            // Constructing a handle is what opens the environment. The inner scope closes the
            // handle again, since Flush(true) below leaves the environment open while a file is in
            // use.
            CDB db("settings.dat", "cr+");
            ASSERT_TRUE(dbEnvironment.fEnvOpen);
            EXPECT_EQ(dbEnvironment.pathEnvironment, pathData);
            DbEnv& env = *dbEnvironment.dbenv;

            u_int32_t nOpenFlags = 0;
            env.get_open_flags(&nOpenFlags);
            u_int32_t nExpected = DB_CREATE | DB_INIT_LOCK | DB_INIT_LOG | DB_INIT_MPOOL | DB_INIT_TXN |
                                  DB_THREAD | DB_RECOVER | (test.fPrivate ? DB_PRIVATE : 0);
            // Compared as a whole, so an additional flag fails the test just as a lacking one
            // does.
            EXPECT_EQ(nOpenFlags, nExpected);

            u_int32_t nFlags = 0;
            env.get_flags(&nFlags);
            // Masked to the two flags of interest; other flags the library may report do not
            // matter here.
            EXPECT_EQ(nFlags & (DB_AUTO_COMMIT | DB_TXN_WRITE_NOSYNC),
                      u_int32_t(DB_AUTO_COMMIT | DB_TXN_WRITE_NOSYNC));
            int fAutoRemove = 0;
            env.log_get_config(DB_LOG_AUTO_REMOVE, &fAutoRemove);
            EXPECT_TRUE(fAutoRemove);

            // The log buffer is 1 MiB (1048576 bytes) and a single log file may grow to 10 MiB
            // (10485760 bytes).
            u_int32_t nValue = 0;
            env.get_lg_bsize(&nValue);
            EXPECT_EQ(nValue, 1048576u);
            env.get_lg_max(&nValue);
            EXPECT_EQ(nValue, 10485760u);
            env.get_lk_max_locks(&nValue);
            EXPECT_EQ(nValue, 10000u);
            env.get_lk_max_objects(&nValue);
            EXPECT_EQ(nValue, 10000u);
            const char* pszLogDir = nullptr;
            env.get_lg_dir(&pszLogDir);
            ASSERT_NE(pszLogDir, nullptr);
            EXPECT_EQ(fs::path(pszLogDir), pathData / "database");
            EXPECT_TRUE(fs::is_directory(pathData / "database"));
            EXPECT_TRUE(fs::exists(pathData / "db.log"));

            // Private regions live in memory; shared ones are files that shut-down removes.
            bool fRegionFiles = fs::exists(pathData / "__db.001");
            EXPECT_EQ(fRegionFiles, !test.fPrivate);
        }
        std::string strLog = ReadLog();
        EXPECT_NE(strLog.find("dbenv.open LogDir=" + (pathData / "database").string() +
                              " ErrorFile=" + (pathData / "db.log").string() + "\n"),
                  std::string::npos);
        dbEnvironment.Flush(true);
        EXPECT_FALSE(dbEnvironment.fEnvOpen);
        // In the -privdb=0 case the region file existed a moment ago, so its absence shows that
        // the shut-down removed it.
        EXPECT_FALSE(fs::exists(pathData / "__db.001"));
    }
}

// The option counts mebibytes: 2050 is 2 * 1024 + 2, so the library must be given 2 gigabytes plus
// 2 * 1048576 bytes. Passing the total in the byte argument alone would need more than 2^31 bytes.
TEST_F(DbTest, CacheSizeSplitsIntoGigabytesAndBytes)
{
    Reset({"-dbcache=2050"});
    CDB db("cache.dat", "cr+");
    u_int32_t nGBytes = 0, nBytes = 0;
    int nCaches = 0;
    dbEnvironment.dbenv->get_cachesize(&nGBytes, &nBytes, &nCaches);
    EXPECT_EQ(nGBytes, 2u);
    EXPECT_EQ(nBytes, 2u * 1048576u);
    EXPECT_EQ(nCaches, 1);
}

TEST_F(DbTest, SecondOpenKeepsTheFirstDirectory)
{
    CDB db("first.dat", "cr+");
    fs::path pathOther = pathTemp / "other";
    fs::create_directories(pathOther);
    // Held over the direct call to Open and the checks after it, because the environment's members
    // are shared with other threads under this lock.
    LOCK(dbEnvironment.cs_dbenv);
    // Opening an environment that is already open counts as success but changes nothing: the path
    // stays, and no log directory appears in the other place.
    EXPECT_TRUE(dbEnvironment.Open(pathOther));
    EXPECT_EQ(dbEnvironment.pathEnvironment, pathData);
    EXPECT_FALSE(fs::exists(pathOther / "database"));
}

TEST_F(DbTest, OpenRefusedDuringShutdown)
{
    // Set before the first handle exists, so the environment is still closed and the constructor
    // has to ask for it to be opened.
    fShuttingDown = true;
    try {
        CDB db("late.dat", "cr+");
        FAIL() << "opened during shut-down";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "env open failed");
    }
    EXPECT_FALSE(dbEnvironment.fEnvOpen);
    // The constructor threw before it counted a use. A leftover entry would make the file look in
    // use to a later flush.
    EXPECT_EQ(RefCount("late.dat"), -1);
}

TEST_F(DbTest, FilesAreCreatedOwnerOnly)
{
    // With no mask the modes are exactly what the code asks for.
    struct CUmaskGuard
    {
        // The initializer clears the mask and keeps the old one. Since the mask belongs to the
        // whole process, the destructor puts it back even when an ASSERT leaves the test early.
        mode_t nSaved = umask(0);
        ~CUmaskGuard() { umask(nSaved); }
    } umaskGuard;
    {
        // Shared regions are asked for because private ones live in memory and would leave no
        // __db.001 whose mode could be checked.
        Reset({"-privdb=0"});
        CDB db("mode.dat", "cr+");
        ASSERT_TRUE(db.Write(std::string("k"), 1));
        std::vector<fs::path> vFiles{pathData / "mode.dat", pathData / "__db.001"};
        for (fs::directory_iterator it(pathData / "database"), end; it != end; ++it)
            vFiles.push_back(it->path());
        EXPECT_GE(vFiles.size(), 3u);  // at least one log file
        for (const fs::path& path : vFiles) {
            // The struct keyword is required, as the function of the same name hides the type.
            struct stat st;
            ASSERT_EQ(stat(path.c_str(), &st), 0) << path;
            // Exactly read and write for the owner: a bit for group or others fails, and so does
            // an execute bit.
            EXPECT_EQ(st.st_mode & 0777, 0600u) << path;
        }
    }
    {
        Reset({});
        // A rewrite puts a newly created file in place of the old one, so the mode has to be right
        // on that path as well.
        ASSERT_TRUE(CDB::RewriteFile("mode.dat"));
        struct stat st;
        ASSERT_EQ(stat((pathData / "mode.dat").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
}

TEST_F(DbTest, TypedRecordsWriteReadOverwriteErase)
{
    CDB db("records.dat", "cr+");
    const KeyPair key1("name", 1), key2("name", 2);
    // Stored low byte first, so the record begins with 0xef. Read as a string, that byte is a
    // length of 239 while only 31 bytes follow, which is why the string read further down must
    // fail.
    const uint256 hash(uint64_t{0x1234567890abcdefULL});

    // An absent record gives false from both calls; reading one is not an error that throws.
    EXPECT_FALSE(db.HasRecord(key1));
    std::string strValue;
    EXPECT_FALSE(db.ReadRecord(key1, strValue));

    EXPECT_TRUE(db.Write(key1, std::string("first")));
    EXPECT_TRUE(db.Write(key2, hash));
    EXPECT_TRUE(db.HasRecord(key1));
    ASSERT_TRUE(db.ReadRecord(key1, strValue));
    EXPECT_EQ(strValue, "first");
    uint256 hashRead;
    ASSERT_TRUE(db.ReadRecord(key2, hashRead));
    EXPECT_EQ(hashRead, hash);

    // Overwrite by default; without it an existing record is kept and the write refused.
    EXPECT_TRUE(db.Write(key1, std::string("second")));
    EXPECT_FALSE(db.Write(key1, std::string("third"), false));
    ASSERT_TRUE(db.ReadRecord(key1, strValue));
    EXPECT_EQ(strValue, "second");
    EXPECT_TRUE(db.Write(KeyPair("name", 3), std::string("new"), false));

    // A value of the wrong shape is refused, and the record stays.
    EXPECT_FALSE(db.ReadRecord(key2, strValue));  // 32 bytes read as a string of 0x... length
    // The value "second" is stored as one length byte and six letters, 7 bytes in all, too few for
    // a 32-byte hash.
    EXPECT_FALSE(db.ReadRecord(key1, hashRead));  // 7 bytes read as 32
    ASSERT_TRUE(db.ReadRecord(key2, hashRead));

    EXPECT_TRUE(db.Erase(key1));
    EXPECT_FALSE(db.HasRecord(key1));
    EXPECT_FALSE(db.ReadRecord(key1, strValue));
    EXPECT_TRUE(db.Erase(key1));                 // absent: still true
    EXPECT_TRUE(db.Erase(KeyPair("never", 0)));  // never written

    // Another handle, read-only, sees the same file.
    CDB dbRead("records.dat", "r");
    ASSERT_TRUE(dbRead.ReadRecord(key2, hashRead));
    EXPECT_EQ(hashRead, hash);
}

// A handle without a file name and a handle already closed have to behave alike: each operation
// reports failure by its return value and none throws or crashes.
TEST_F(DbTest, InertAndClosedHandlesReportFailure)
{
    CDB dbInert(nullptr, "cr+");
    CDB dbClosed("closed.dat", "cr+");
    dbClosed.CloseFile();
    dbClosed.CloseFile();  // a second close does nothing
    // The entry stays at 0 after the last user has gone. Had the second close counted again, this
    // would be -1.
    EXPECT_EQ(RefCount("closed.dat"), 0);
    for (CDB* pdb : {&dbInert, &dbClosed}) {
        int nValue = 0;
        EXPECT_FALSE(pdb->Write(std::string("k"), 1));
        // Creating closed.dat wrote a version record, so for the closed handle the false comes
        // from its state and not from a lacking record.
        EXPECT_FALSE(pdb->ReadRecord(std::string("version"), nValue));
        EXPECT_FALSE(pdb->HasRecord(std::string("version")));
        EXPECT_FALSE(pdb->Erase(std::string("k")));
        EXPECT_EQ(pdb->OpenCursor(), nullptr);
        EXPECT_FALSE(pdb->TxnBegin());
        EXPECT_FALSE(pdb->TxnCommit());
        EXPECT_FALSE(pdb->TxnCancel());
    }
}

/** The library call the hook refuses, as a full disk makes the library refuse it. */
const char* pszRefusedCall = nullptr;

// The name is compared as text and in full, so refusing "cursor" does not refuse "cursor get" and
// the other way round. While pszRefusedCall is null each call goes through.
void RefuseOneCall(const char* pszCall, const std::string& /*strFile*/)
{
    if (pszRefusedCall != nullptr && std::string(pszCall) == pszRefusedCall)
        throw DbException("refused by the test", ENOSPC);
}

// One library call is refused per case. The wrapper must turn the exception into its ordinary
// failure result, and a new handle must afterwards find the file as it was seeded: keyOld with 1
// and no keyNew.
TEST_F(DbTest, LibraryRefusalsComeBackAsFailuresAndLeaveNothingBehind)
{
    const KeyPair keyOld("old", 1), keyNew("new", 1);
    {
        CDB db("refuse.dat", "cr+");
        // Seeded before the hook is installed, so this write cannot be refused.
        ASSERT_TRUE(db.Write(keyOld, 1));
    }
    pDbCallHook = RefuseOneCall;
    struct
    {
        const char* pszCall;
        // Returns true when the wrapper reported the failure, so the loop can check every case in
        // the same way.
        std::function<bool(CDB&)> fnFails;
    } vCases[] = {
        {"put", [&](CDB& db) { return !db.Write(keyNew, 2); }},
        {"del", [&](CDB& db) { return !db.Erase(keyOld); }},
        {"get",
         [&](CDB& db) {
             int n = 0;
             return !db.ReadRecord(keyOld, n);
         }},
        {"exists", [&](CDB& db) { return !db.HasRecord(keyOld); }},
        {"cursor", [&](CDB& db) { return db.OpenCursor() == nullptr; }},
        {"cursor get",
         [&](CDB& db) {
             // Opening the cursor succeeds here, as the hook refuses just the read through it.
             Dbc* pcursor = db.OpenCursor();
             CDataStream ssKey(SERTYPE_DISK, CLIENT_VERSION_NUMBER),
                 ssValue(SERTYPE_DISK, CLIENT_VERSION_NUMBER);
             const int nResult = db.ReadCursorRecord(pcursor, ssKey, ssValue, DB_NEXT);
             // Closed before the handle goes away at the end of the case, although the read
             // through it failed.
             CloseDbCursor(pcursor);
             // A refused read must not come back as DB_NOTFOUND, or a caller walking the file
             // would take the error for the end of the records.
             return nResult != 0 && nResult != DB_NOTFOUND;
         }},
        {"txn_begin", [&](CDB& db) { return !db.TxnBegin(); }},
        // Inside a transaction: the refused commit leaves none of its changes.
        {"commit",
         [&](CDB& db) {
             // After the refused commit, TxnCancel returning false shows that the handle no longer
             // holds a transaction.
             return db.TxnBegin() && db.Write(keyNew, 2) && db.Erase(keyOld) && !db.TxnCommit() &&
                    !db.TxnCancel();
         }},
        {"abort", [&](CDB& db) { return db.TxnBegin() && db.Write(keyNew, 2) && !db.TxnCancel(); }},
    };
    for (const auto& c : vCases) {
        SCOPED_TRACE(c.pszCall);
        // Already in force while the handle opens. That is why the mode is "r+": a creating mode
        // may also write the version record and run into the refusal too early.
        pszRefusedCall = c.pszCall;
        {
            CDB db("refuse.dat", "r+");
            bool fFailed = false;
            EXPECT_NO_THROW(fFailed = c.fnFails(db));
            EXPECT_TRUE(fFailed);
            pszRefusedCall = "checkpoint";  // the close's checkpoint is refused too, and no throw
        }
        // Lifted before the check below, which needs "get" and "exists" to work.
        pszRefusedCall = nullptr;
        CDB db("refuse.dat", "r");
        int nValue = 0;
        EXPECT_TRUE(db.ReadRecord(keyOld, nValue));
        EXPECT_EQ(nValue, 1);
        EXPECT_FALSE(db.HasRecord(keyNew));
    }
    // The hook is global to the process and would otherwise reach the tests that follow.
    pDbCallHook = nullptr;
}

// Both creating modes must store the version when they make the file, even "cr", through which a
// caller may not write. Opening an existing file with them must leave the stored version alone.
TEST_F(DbTest, CreatingWritesVersionOnceEvenForReadOnlyModes)
{
    for (const char* pszMode : {"cr", "cr+"}) {
        SCOPED_TRACE(pszMode);
        std::string strFile = std::string("ver-") + pszMode + ".dat";
        int nVersion = 0;
        {
            CDB db(strFile.c_str(), pszMode);
            ASSERT_TRUE(db.ReadRecord(std::string("version"), nVersion));
            EXPECT_EQ(nVersion, 1030000);
        }
        {
            CDB db(strFile.c_str(), "r+");
            // 5 serves as a marker: if the next creating open wrote the version again, 1030000
            // would be read back.
            ASSERT_TRUE(db.Write(std::string("version"), 5));
        }
        dbEnvironment.Flush(false);  // no cached handle: the next open really opens the file
        CDB db(strFile.c_str(), pszMode);
        ASSERT_TRUE(db.ReadRecord(std::string("version"), nVersion));
        EXPECT_EQ(nVersion, 5);
    }
    // Without "c" a missing file is an error, whatever else the mode says.
    for (const char* pszMode : {"r", "r+"}) {
        SCOPED_TRACE(pszMode);
        // The failed constructor must take back what it had registered, so the file has no entry
        // afterwards.
        EXPECT_THROW(CDB("absent.dat", pszMode), std::runtime_error);
        EXPECT_EQ(RefCount("absent.dat"), -1);
    }
}

TEST_F(DbTest, RawCursorSeesTheSerializedKeyBytes)
{
    CDB db("cursor.dat", "cr+");
    uint256 hash1(uint64_t{1}), hash2(uint64_t{2});
    // Written in reverse order, so the order seen by the cursor below comes from the key bytes and
    // not from insertion.
    ASSERT_TRUE(db.Write(std::make_pair(std::string("tx"), hash2), 22));
    ASSERT_TRUE(db.Write(std::make_pair(std::string("tx"), hash1), 11));
    ASSERT_TRUE(db.Write(std::string("hashBestChain"), hash1));

    // A hash is serialized low byte first, so the values 1 and 2 appear in the first of 32 bytes.
    std::string strHash1(32, '\0'), strHash2(32, '\0');
    strHash1[0] = 1;
    strHash2[0] = 2;
    // Strings carry a length byte: 7 for "version", 2 for "tx", 13 (0x0d) for "hashBestChain".
    // Integers are four bytes, low byte first: 1030000 is 0x0fb770 and gives 70 b7 0f 00, while 11
    // and 22 give 0b and 16. Explicit lengths are needed for the values because a plain literal
    // would be cut at its first zero byte.
    std::map<std::string, std::string> mapExpected{
        {std::string("\x07version", 8), std::string("\x70\xb7\x0f\x00", 4)},  // 1030000
        {std::string("\x02tx", 3) + strHash1, std::string("\x0b\x00\x00\x00", 4)},
        {std::string("\x02tx", 3) + strHash2, std::string("\x16\x00\x00\x00", 4)},
        {std::string("\x0dhashBestChain"), strHash1},
    };
    EXPECT_EQ(RawRecords(db), mapExpected);

    Dbc* pcursor = db.OpenCursor();
    ASSERT_NE(pcursor, nullptr);
    {
        // A range search lands on the first key at or after the search key.
        CDataStream ssKey(SERTYPE_DISK, CLIENT_VERSION_NUMBER), ssValue(SERTYPE_DISK, CLIENT_VERSION_NUMBER);
        // The zero hash sorts before both stored ones, so the search key itself is absent and the
        // cursor must stop at hash1. The key stream goes in as the search key and comes back
        // holding the key that was found.
        ssKey << std::make_pair(std::string("tx"), uint256());
        ASSERT_EQ(db.ReadCursorRecord(pcursor, ssKey, ssValue, DB_SET_RANGE), 0);
        EXPECT_EQ(Bytes(ssKey), std::string("\x02tx", 3) + strHash1);
        EXPECT_EQ(Bytes(ssValue), std::string("\x0b\x00\x00\x00", 4));
        // Goes on from where the range search left the cursor.
        ASSERT_EQ(db.ReadCursorRecord(pcursor, ssKey, ssValue, DB_NEXT), 0);
        EXPECT_EQ(Bytes(ssKey), std::string("\x02tx", 3) + strHash2);
    }
    {
        // An exact search hands back the caller's own key bytes, which must not be freed.
        CDataStream ssKey(SERTYPE_DISK, CLIENT_VERSION_NUMBER), ssValue(SERTYPE_DISK, CLIENT_VERSION_NUMBER);
        // Unlike the range search, DB_SET accepts just this key.
        ssKey << std::string("version");
        ASSERT_EQ(db.ReadCursorRecord(pcursor, ssKey, ssValue, DB_SET), 0);
        EXPECT_EQ(Bytes(ssKey), std::string("\x07version", 8));
        int nVersion = 0;
        ssValue >> nVersion;
        EXPECT_EQ(nVersion, 1030000);

        // The stream still holds the key just found; without clearing, the new name would be
        // appended to it.
        ssKey.clear();
        ssKey << std::string("missing");
        EXPECT_EQ(db.ReadCursorRecord(pcursor, ssKey, ssValue, DB_SET), DB_NOTFOUND);
    }
    {
        CDataStream ssKey(SERTYPE_DISK, CLIENT_VERSION_NUMBER), ssValue(SERTYPE_DISK, CLIENT_VERSION_NUMBER);
        // Keys here start with their length byte, 2, 7 or 13, so 0xff sorts behind them.
        ssKey.write("\xff", 1);  // after every key
        EXPECT_EQ(db.ReadCursorRecord(pcursor, ssKey, ssValue, DB_SET_RANGE), DB_NOTFOUND);
    }
    pcursor->close();
}

// Goes through the three ways a transaction can end: cancelled, committed, and left open when its
// handle closes. Only the committed one may leave traces in the file.
TEST_F(DbTest, TransactionsCommitAndAbort)
{
    const KeyPair keyKept("kept", 1), keyDropped("dropped", 1), keyOnClose("onclose", 1);
    {
        CDB db("txn.dat", "cr+");
        // With no transaction open, both calls report failure instead of reaching the library.
        EXPECT_FALSE(db.TxnCommit());
        EXPECT_FALSE(db.TxnCancel());

        ASSERT_TRUE(db.TxnBegin());
        EXPECT_FALSE(db.TxnBegin());  // one transaction per handle
        ASSERT_TRUE(db.Write(keyDropped, 1));
        EXPECT_TRUE(db.HasRecord(keyDropped));  // seen inside its own transaction
        EXPECT_TRUE(db.TxnCancel());
        EXPECT_FALSE(db.HasRecord(keyDropped));
        EXPECT_FALSE(db.TxnCancel());

        ASSERT_TRUE(db.TxnBegin());
        ASSERT_TRUE(db.Write(keyKept, 2));
        // Erased together with the write to keyKept, so the commit is checked for removals as well
        // as additions.
        ASSERT_TRUE(db.Erase(std::string("version")));
        EXPECT_TRUE(db.TxnCommit());
        EXPECT_FALSE(db.TxnCommit());

        ASSERT_TRUE(db.TxnBegin());
        ASSERT_TRUE(db.Write(keyOnClose, 3));
    }  // closing with a transaction open aborts it
    // Opened without "c" on purpose, since a creating mode would put the erased version record
    // back.
    CDB db("txn.dat", "r");
    int nValue = 0;
    EXPECT_TRUE(db.ReadRecord(keyKept, nValue));
    EXPECT_EQ(nValue, 2);
    EXPECT_FALSE(db.HasRecord(keyDropped));
    EXPECT_FALSE(db.HasRecord(keyOnClose));
    EXPECT_FALSE(db.HasRecord(std::string("version")));
}

TEST_F(DbTest, HandlesShareTheLibraryHandleAndCountUses)
{
    CDB db1("shared.dat", "cr+");
    EXPECT_EQ(RefCount("shared.dat"), 1);
    // The index operator inserts a null entry for an unknown name, hence the null check that
    // follows.
    Db* pdbShared = dbEnvironment.mapDbHandles["shared.dat"];
    ASSERT_NE(pdbShared, nullptr);
    {
        CDB db2("shared.dat", "r");
        EXPECT_EQ(RefCount("shared.dat"), 2);
        // The second user gets the very same library handle instead of opening the file again.
        EXPECT_EQ(dbEnvironment.mapDbHandles["shared.dat"], pdbShared);
    }
    EXPECT_EQ(RefCount("shared.dat"), 1);
    db1.CloseFile();
    EXPECT_EQ(RefCount("shared.dat"), 0);
    EXPECT_EQ(dbEnvironment.mapDbHandles["shared.dat"], pdbShared);  // stays cached

    // With the count at 0 the flush closes the library handle and drops the count entry, while the
    // environment itself stays open.
    dbEnvironment.Flush(false);
    EXPECT_EQ(RefCount("shared.dat"), -1);
    EXPECT_EQ(dbEnvironment.mapDbHandles["shared.dat"], nullptr);
    EXPECT_TRUE(dbEnvironment.fEnvOpen);
    std::string strLog = ReadLog();
    // The order matters: the log is checkpointed into the file first, then the file is detached
    // from the log, and then it is closed. Searching for the four lines as one string checks that
    // nothing comes between them.
    EXPECT_NE(
        strLog.find("shared.dat refcount=0\nshared.dat checkpoint\nshared.dat detach\nshared.dat closed\n"),
        std::string::npos);
    EXPECT_NE(strLog.find("DBFlush(false) ended "), std::string::npos);

    dbEnvironment.CloseDatabaseFile("unknown.dat");  // adds a null entry, nothing else
    EXPECT_EQ(dbEnvironment.mapDbHandles.count("unknown.dat"), 1u);
    EXPECT_EQ(dbEnvironment.mapDbHandles["unknown.dat"], nullptr);
}

TEST_F(DbTest, FlushBeforeAnyOpenOnlyLogs)
{
    dbEnvironment.Flush(false);
    dbEnvironment.Flush(true);
    // Compared for equality, so each call must write its one line and do nothing else that logs.
    EXPECT_EQ(ReadLog(), "Flush(false) db not started\nFlush(true) db not started\n");
}

TEST_F(DbTest, FlushDetachesBlockIndexOnlyWhenAsked)
{
    for (bool fDetach : {false, true}) {
        SCOPED_TRACE(fDetach);
        Reset({});
        dbEnvironment.fDetachFiles = fDetach;
        {
            // Opened and closed at once, which leaves the file cached with a count of 0.
            CDB db("blkindex.dat", "cr+");
        }
        CDB dbWallet("wallet.dat", "cr+");
        dbEnvironment.Flush(false);
        std::string strLog = ReadLog();
        EXPECT_NE(strLog.find("blkindex.dat refcount=0\nblkindex.dat checkpoint\n"), std::string::npos);
        EXPECT_NE(strLog.find("blkindex.dat closed\n"), std::string::npos);
        // Compares the presence of the line with the setting, so one statement covers both
        // directions.
        EXPECT_EQ(strLog.find("blkindex.dat detach\n") != std::string::npos, fDetach);
        EXPECT_NE(strLog.find("wallet.dat refcount=1\n"), std::string::npos);
        // A file in use is logged with its count and then left alone.
        EXPECT_EQ(strLog.find("wallet.dat checkpoint"), std::string::npos);
        EXPECT_EQ(RefCount("blkindex.dat"), -1);
        EXPECT_EQ(RefCount("wallet.dat"), 1);

        // A shut-down flush with a file in use leaves the environment open.
        dbEnvironment.Flush(true);
        EXPECT_TRUE(dbEnvironment.fEnvOpen);
        EXPECT_EQ(RefCount("wallet.dat"), 1);
        dbWallet.CloseFile();
        dbEnvironment.Flush(true);
        EXPECT_FALSE(dbEnvironment.fEnvOpen);
        EXPECT_TRUE(dbEnvironment.mapFileRefCount.empty());
        // Removed so that the next pass searches its own lines; the detach line must not be found
        // by accident.
        fs::remove(pathData / "debug.log");
    }
}

// The same file name is used in two directories. A library handle or path kept from the first
// environment would show up as the wrong records in the second.
TEST_F(DbTest, EnvironmentReopensAfterShutdownElsewhere)
{
    {
        CDB db("one.dat", "cr+");
        ASSERT_TRUE(db.Write(std::string("here"), 1));
    }
    dbEnvironment.Flush(true);
    ASSERT_FALSE(dbEnvironment.fEnvOpen);

    fs::path pathFirst = pathData;
    // Changed only after the environment is closed, since an open one keeps its first directory.
    pathData = pathTemp / "second";
    fs::create_directories(pathData);
    Reset({});
    {
        CDB db("one.dat", "cr+");
        EXPECT_EQ(dbEnvironment.pathEnvironment, pathData);
        // Proves that a different file was opened and not the one from the first directory.
        EXPECT_FALSE(db.HasRecord(std::string("here")));
    }
    dbEnvironment.Flush(true);

    pathData = pathFirst;
    Reset({});
    CDB db("one.dat", "r");
    EXPECT_TRUE(db.HasRecord(std::string("here")));
}

// The keys around the prefix are chosen to catch a sloppy comparison. "pool" serializes with
// length byte 4, "poolx" with 5 and "poo" with 3, so matching five bytes of the serialized key
// drops the pool records and keeps both neighbours.
TEST_F(DbTest, RewriteDropsThePoolRecordsAndKeepsTheRest)
{
    std::map<std::string, std::string> mapBefore;
    {
        CDB db("wallet.dat", "cr+");
        for (int64_t n = 1; n <= 50; n++)
            ASSERT_TRUE(db.Write(KeyPair("pool", n), std::string(100, 'p')));
        ASSERT_TRUE(db.Write(KeyPair("name", 1), std::string("label")));
        ASSERT_TRUE(db.Write(KeyPair("poolx", 1), std::string("longer type")));  // starts with "\x05pool"
        ASSERT_TRUE(db.Write(KeyPair("poo", 1), std::string("shorter type")));
        ASSERT_TRUE(db.Write(std::string("defaultkey"), std::string("key")));
        // An odd version, so that its replacement during the rewrite can be seen.
        ASSERT_TRUE(db.Write(std::string("version"), 999));
        mapBefore = RawRecords(db);
    }
    // Guards the literal prefix below: should the key format change, the test stops here instead
    // of blaming the rewrite.
    ASSERT_EQ(Serialized(KeyPair("pool", 7)).substr(0, 5), std::string("\x04pool"));

    ASSERT_TRUE(CDB::RewriteFile("wallet.dat", "\x04pool"));
    // The rewrite has released its own use of the file, so others may open or flush it.
    EXPECT_EQ(RefCount("wallet.dat"), 0);
    EXPECT_FALSE(fs::exists(pathData / "wallet.dat.rewrite"));
    EXPECT_NE(ReadLog().find("Rewriting wallet.dat...\n"), std::string::npos);

    std::map<std::string, std::string> mapExpected;
    for (const auto& item : mapBefore)
        if (item.first.compare(0, 5, "\x04pool") != 0) mapExpected.insert(item);
    // The version is the one kept record whose value changes: the rewritten file carries the
    // current number instead of 999.
    mapExpected[std::string("\x07version", 8)] = Serialized(CLIENT_VERSION_NUMBER);
    // Name, poolx, poo, defaultkey and version remain. The count makes sure the loop above did not
    // filter too much.
    ASSERT_EQ(mapExpected.size(), 5u);
    {
        CDB db("wallet.dat", "r");
        EXPECT_EQ(RawRecords(db), mapExpected);
    }

    // The rewritten file is whole after a restart with recovery, and a rewrite without a prefix
    // keeps every record.
    dbEnvironment.Flush(true);
    // With the environment closed, the rewrite that follows has to open it by itself.
    ASSERT_FALSE(dbEnvironment.fEnvOpen);
    ASSERT_TRUE(CDB::RewriteFile("wallet.dat"));
    CDB db("wallet.dat", "r");
    EXPECT_EQ(RawRecords(db), mapExpected);
}

TEST_F(DbTest, RewriteWaitsForTheFileAndGivesUpAtShutdown)
{
    {
        CDB db("busy.dat", "cr+");
        ASSERT_TRUE(db.Write(std::string("a"), 1));
    }
    for (bool fShutdown : {false, true}) {
        SCOPED_TRACE(fShutdown);
        fShuttingDown = false;
        // Held through a pointer so that it can be released in the middle of the pass, while the
        // rewrite is waiting for it.
        auto pdbUser = std::make_unique<CDB>("busy.dat", "r+");
        // Needs a thread of its own, as the rewrite blocks for as long as the file is in use.
        auto futureResult = std::async(std::launch::async, [] { return CDB::RewriteFile("busy.dat"); });
        // Still running after 350 ms means it waits for the user instead of failing or replacing
        // the file underneath it.
        EXPECT_EQ(futureResult.wait_for(std::chrono::milliseconds(350)), std::future_status::timeout);
        if (fShutdown)
            fShuttingDown = true;
        else
            pdbUser.reset();
        // In the shut-down pass the handle stays open, so the flag alone ends the wait and the
        // result is false. In the other pass releasing the handle lets the rewrite finish with
        // true.
        EXPECT_EQ(futureResult.get(), !fShutdown);
    }
    // New handles are refused while the flag is set, so it has to be cleared before the final
    // check.
    fShuttingDown = false;
    CDB db("busy.dat", "r");
    EXPECT_TRUE(db.HasRecord(std::string("a")));
}

TEST_F(DbTest, RewriteReplacesAStaleCopy)
{
    {
        CDB db("stale.dat", "cr+");
        ASSERT_TRUE(db.Write(std::string("a"), 1));
        CDB dbCopy("stale.dat.rewrite", "cr+");  // left behind by an interrupted rewrite
        // The same key with another value and an extra key: should the rewrite add to the stale
        // copy instead of starting afresh, at least the junk record would come through.
        ASSERT_TRUE(dbCopy.Write(std::string("a"), 2));
        ASSERT_TRUE(dbCopy.Write(std::string("junk"), 2));
    }
    // Closes the cached handles of both files, so the copy is a mere leftover on disk, as it would
    // be after a restart.
    dbEnvironment.Flush(false);
    ASSERT_TRUE(CDB::RewriteFile("stale.dat"));
    CDB db("stale.dat", "r");
    int nValue = 0;
    EXPECT_TRUE(db.ReadRecord(std::string("a"), nValue));
    EXPECT_EQ(nValue, 1);
    EXPECT_FALSE(db.HasRecord(std::string("junk")));
}

TEST_F(DbTest, DamagedOrMissingFilesAreErrors)
{
    {
        CDB db("good.dat", "cr+");
        // 200 values of 200 bytes make at least 40000 bytes, so the file is well past the 8192
        // bytes required below and its first 100 bytes are a real truncation.
        for (int n = 0; n < 200; n++)
            ASSERT_TRUE(db.Write(KeyPair("k", n), std::string(200, 'v')));
    }
    // The records must be in the file itself and its handle closed before the raw bytes are read.
    dbEnvironment.Flush(false);
    std::string strGood = ReadFile(pathData / "good.dat");
    ASSERT_GT(strGood.size(), 8192u);

    const struct
    {
        const char* pszName;
        std::string strContent;
    } vCases[] = {
        {"garbage.dat", std::string(8192, '\x5a')},
        {"empty.dat", ""},
        {"truncated.dat", strGood.substr(0, 100)},
    };
    for (const auto& test : vCases) {
        SCOPED_TRACE(test.pszName);
        std::ofstream(pathData / test.pszName, std::ios::binary) << test.strContent;
        // The creating mode is tried as well, since the file exists and its content is damaged,
        // which differs from a missing file.
        for (const char* pszMode : {"r", "cr+"}) {
            try {
                CDB db(test.pszName, pszMode);
                // The library may take a file it can make sense of; reading it must not crash.
                int nValue = 0;
                db.ReadRecord(std::string("version"), nValue);
            } catch (const std::runtime_error& e) {
                // Searching backwards from position 0 can match only at the start, so this is a
                // prefix test. The error number is left open because it depends on the kind of
                // damage.
                EXPECT_EQ(
                    std::string(e.what()).rfind(
                        std::string("CDB() : can't open database file ") + test.pszName + ", error ", 0),
                    0u)
                    << e.what();
            }
            // Either -1 after a failed open or 0 after a successful one that has been closed; a
            // positive count would be a leaked use.
            EXPECT_LE(RefCount(test.pszName), 0);
        }
    }
    try {
        CDB db("missing.dat", "r");
        FAIL() << "opened a missing file";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()),
                  "CDB() : can't open database file missing.dat, error " + std::to_string(ENOENT));
    }
    EXPECT_EQ(RefCount("missing.dat"), -1);
    // A rewrite of a file that is no database fails or throws the library's exception.
    try {
        // Both outcomes are accepted, but the exception must carry EINVAL, and the file must keep
        // its content as checked below.
        EXPECT_FALSE(CDB::RewriteFile("garbage.dat"));
    } catch (const DbException& e) {
        EXPECT_EQ(e.get_errno(), EINVAL);
    }
    EXPECT_EQ(ReadFile(pathData / "garbage.dat"), std::string(8192, '\x5a'));

    // None of this leaves a file "in use": the environment still shuts down.
    dbEnvironment.Flush(true);
    EXPECT_FALSE(dbEnvironment.fEnvOpen);
}

TEST_F(DbTest, WritingThroughAReadOnlyHandleStopsTheProgram)
{
    // In this style the child starts the binary afresh and runs the test up to the death
    // statement, instead of forking a process that may have other threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    {
        // The file has to exist, as mode "r" does not create it.
        CDB db("ro.dat", "cr+");
    }
    // The dying child never reaches TearDown: its copy of the directory lies in the scratch home
    // it shares with this process, which removes it.
    EXPECT_DEATH(
        {
            CDB db("ro.dat", "r");
            db.Write(std::string("k"), 1);
        },
        "Write called on database in read-only mode");
    EXPECT_DEATH(
        {
            CDB db("ro.dat", "cr");
            db.Erase(std::string("version"));
        },
        "Erase called on database in read-only mode");
}

// ---------------------------------------------------------------------------------------------
// Crash safety: a writer process is killed with SIGKILL and its committed records must survive
// the recovering open that follows. The writer is this binary, started again with a filter that
// selects the disabled test below and the environment variables that give it its work.
// ---------------------------------------------------------------------------------------------

const char* const WRITER_DATADIR_VAR = "QUILLARET_DB_WRITER_DATADIR";
// Carries the number of the descriptor on which the writer reports that its work is done.
const char* const WRITER_FD_VAR = "QUILLARET_DB_WRITER_FD";
const int WRITER_TXN_COUNT = 200;
const int WRITER_AUTOCOMMIT_COUNT = 50;

// The DISABLED_ prefix keeps this out of ordinary runs, and the check of the variables skips it
// when disabled tests are run on request. It is no DbTest, because it must work in the parent's
// directory and not in a fresh one.
TEST(DbCrashWriter, DISABLED_WriterProcess)
{
    const char* pszDataDir = std::getenv(WRITER_DATADIR_VAR);
    const char* pszFd = std::getenv(WRITER_FD_VAR);
    if (!pszDataDir || !pszFd) GTEST_SKIP() << "only run as the writer of CommittedRecordsSurviveKill";
    int fdReady = std::atoi(pszFd);

    ClearDataDirCache();
    ParseTestArgs({std::string("-datadir=") + pszDataDir});
    CDB db("crash.dat", "cr+");
    // Two records per transaction, so the parent can check that both halves arrived. The text
    // depends on the number: for n = 27 it is 500 times 'b', since 27 % 26 is 1.
    for (int n = 0; n < WRITER_TXN_COUNT; n++) {
        ASSERT_TRUE(db.TxnBegin());
        ASSERT_TRUE(db.Write(KeyPair("txn", n), std::string(500, char('a' + n % 26))));
        ASSERT_TRUE(db.Write(KeyPair("pair", n), n));
        ASSERT_TRUE(db.TxnCommit());
    }
    // Written outside a transaction, so each write commits on its own.
    for (int n = 0; n < WRITER_AUTOCOMMIT_COUNT; n++)
        ASSERT_TRUE(db.Write(KeyPair("auto", n), n));
    // Left open on purpose with one addition and one removal. Recovery must undo both: the "open"
    // record may not appear, and "txn" 0 must still be there.
    ASSERT_TRUE(db.TxnBegin());
    ASSERT_TRUE(db.Write(KeyPair("open", 0), 1));
    ASSERT_TRUE(db.Erase(KeyPair("txn", 0)));

    const std::string strMessage = "ready\n";
    // Sent only after the last write, so the parent cannot kill the process before the work it
    // checks is done.
    ASSERT_EQ(write(fdReady, strMessage.data(), strMessage.size()), ssize_t(strMessage.size()));
    // Never returns, so the handle's destructor does not run and no orderly close can help the
    // file; the process ends by the signal.
    while (true)
        SleepMillis(1000);
}

// Starts the writer, waits for its report, kills it and then opens the same directory with
// recovery. Commits use DB_TXN_WRITE_NOSYNC, which hands the log to the operating system without
// forcing it to disk; that is enough to outlive the process, and a power failure is not what is
// tested here.
TEST_F(DbTest, CommittedRecordsSurviveKill)
{
    const fs::path pathWriterOutput = pathTemp / "writer.out";
    pid_t pid = 0;
    int fdRead = -1;
    ASSERT_TRUE(SpawnTestChild("DbCrashWriter.DISABLED_WriterProcess",
                               {std::string(WRITER_DATADIR_VAR) + "=" + pathData.string(),
                                std::string(WRITER_FD_VAR) + "=" + std::to_string(TEST_CHILD_REPORT_FD)},
                               pathWriterOutput, pid, fdRead));

    std::string strReceived;
    // A pipe may deliver the message in pieces, so reading goes on until the newline.
    while (strReceived.find('\n') == std::string::npos) {
        pollfd pfd{fdRead, POLLIN, 0};
        // Waits up to 120 seconds for each piece; a timeout or an error ends the loop with the
        // message incomplete.
        if (poll(&pfd, 1, 120000) <= 0) break;
        char buf[512];
        ssize_t n = read(fdRead, buf, sizeof(buf));
        if (n <= 0) break;  // the writer ended without reporting: its own failure shows below
        strReceived.append(buf, n);
    }
    close(fdRead);
    // Sent even when no report came, so the wait below cannot hang on a writer that is stuck.
    kill(pid, SIGKILL);
    int nStatus = 0;
    ASSERT_EQ(waitpid(pid, &nStatus, 0), pid);
    // Checked only after the child has been killed and reaped, so a failure here leaves no process
    // behind.
    ASSERT_EQ(strReceived.rfind("ready\n", 0), 0u) << "writer failed; status " << nStatus << "\n"
                                                   << ReadFile(pathWriterOutput);
    // Confirms that the signal ended the writer and that it had not exited by itself before.
    EXPECT_TRUE(WIFSIGNALED(nStatus) && WTERMSIG(nStatus) == SIGKILL);

    // The first handle in this process, so it opens the environment and runs recovery. It must
    // come after the writer's death, because recovery may not run while another process uses the
    // environment.
    CDB db("crash.dat", "r");
    int nValue = 0;
    std::string strValue;
    for (int n = 0; n < WRITER_TXN_COUNT; n++) {
        ASSERT_TRUE(db.ReadRecord(KeyPair("txn", n), strValue)) << n;
        EXPECT_EQ(strValue, std::string(500, char('a' + n % 26)));
        ASSERT_TRUE(db.ReadRecord(KeyPair("pair", n), nValue)) << n;
        EXPECT_EQ(nValue, n);
    }
    for (int n = 0; n < WRITER_AUTOCOMMIT_COUNT; n++)
        EXPECT_TRUE(db.HasRecord(KeyPair("auto", n))) << n;
    EXPECT_FALSE(db.HasRecord(KeyPair("open", 0)));  // its transaction never committed
    // Opened with "r", this handle wrote no version, so the record found is the one the writer
    // stored.
    EXPECT_TRUE(db.ReadRecord(std::string("version"), nValue));
    EXPECT_EQ(nValue, 1030000);
}

}  // namespace
