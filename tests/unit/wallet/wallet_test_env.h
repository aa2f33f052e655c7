// A scratch data directory for wallet tests on real Berkeley DB files: the environment is closed
// before and after each test, the flush thread is stopped and may start again, the process-wide
// wallet counters and test seams are reset, and the options point at the directory with
// "-flushwallet=0" (tests of the flush thread switch it on).
#ifndef QUILLARET_WALLET_TEST_ENV_H
#define QUILLARET_WALLET_TEST_ENV_H

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "chain/db.h"
#include "test_util.h"
#include "util/datadir.h"
#include "util/debuglog.h"
#include "util/options.h"
#include "util/shutdown.h"
#include "util/textformat.h"
#include "util/thread.h"
#include "wallet/wallet.h"
#include "wallet/walletbackup.h"
#include "wallet/walletcrypt.h"
#include "wallet/walletdb.h"
#include "wallet/walletledger.h"

/** Bytes written as they are, without a length: a record key or value of a test's own making. */
struct CRawBytes
{
    std::vector<unsigned char> vch;

    template <typename Stream>
    void Serialize(Stream& s) const
    {
        if (!vch.empty()) s.write(reinterpret_cast<const char*>(vch.data()), vch.size());
    }
};

inline std::vector<unsigned char> HexBytes(const std::string& strHex)
{
    return HexToBytes(strHex);
}

inline CRawBytes RawHex(const std::string& strHex)
{
    return CRawBytes{HexToBytes(strHex)};
}

inline std::string HexOf(const std::vector<unsigned char>& vch)
{
    return BytesToHex(vch.data(), vch.data() + vch.size(), false);
}

/** The serialized form of a value, as hex. */
template <typename T>
std::string SerHex(const T& value)
{
    CDataStream ss(SERTYPE_DISK, CLIENT_VERSION_NUMBER);
    ss << value;
    return HexOf(ss.ToBytes());
}

class WalletTestEnv : public ::testing::Test
{
protected:
    boost::filesystem::path pathTemp;
    boost::filesystem::path pathData;

    void SetUp() override
    {
        namespace fs = boost::filesystem;
        pathTemp =
            fs::canonical(fs::temp_directory_path()) / fs::unique_path("quillaret-wallet-%%%%-%%%%-%%%%");
        pathData = pathTemp / "data";
        fs::create_directories(pathData);
        StopFlushThread();
        fShuttingDown = false;
        if (dbEnvironment.fEnvOpen) dbEnvironment.Flush(true);
        ASSERT_FALSE(dbEnvironment.fEnvOpen);
        nLedgerEntryCounter = 0;
        pWalletWriteFilter = nullptr;
        pDbCallHook = nullptr;
        pEncryptStepHook = nullptr;
        fPlainKeyCleanupPending = false;
        ResetArgs({});
    }

    void TearDown() override
    {
        StopFlushThread();
        pWalletWriteFilter = nullptr;
        pDbCallHook = nullptr;
        pEncryptStepHook = nullptr;
        fShuttingDown = false;
        dbEnvironment.Flush(true);
        EXPECT_FALSE(dbEnvironment.fEnvOpen);
        CloseDebugLog();
        ClearDataDirCache();
        ParseTestArgs({});
        fTestNetwork = false;
        boost::system::error_code ec;
        boost::filesystem::remove_all(pathTemp, ec);
    }

    /** Ends a running flush thread and lets the next load start one again. */
    static void StopFlushThread()
    {
        if (IsWalletFlushThreadRunning()) {
            fShuttingDown = true;
            for (int i = 0; i < 100 && IsWalletFlushThreadRunning(); i++)
                SleepMillis(20);
            fShuttingDown = false;
        }
        ResetWalletFlushThreadOnce();
    }

    /** Points the options at the data directory with "-flushwallet=0", plus vArgs (which win). */
    void ResetArgs(const std::vector<std::string>& vArgs, const boost::filesystem::path& pathDir = {})
    {
        CloseDebugLog();
        ClearDataDirCache();
        std::vector<std::string> vAll{"-datadir=" + (pathDir.empty() ? pathData : pathDir).string(),
                                      "-flushwallet=0"};
        vAll.insert(vAll.end(), vArgs.begin(), vArgs.end());
        ParseTestArgs(vAll);
    }

    /** A wallet on "wallet.dat", loaded; the result must be nExpected. */
    std::unique_ptr<CWallet> OpenWallet(WalletLoadResult nExpected = WALLET_LOAD_OK,
                                        bool* pfFirstRun = nullptr)
    {
        std::unique_ptr<CWallet> pwallet(new CWallet("wallet.dat"));
        bool fFirstRun = false;
        EXPECT_EQ(pwallet->LoadFromFile(fFirstRun), nExpected);
        if (pfFirstRun) *pfFirstRun = fFirstRun;
        return pwallet;
    }

    /** What the start-up sequence does on a first run: a default key from the pool, stored and
     *  given the empty label. */
    static void FirstStart(CWallet& wallet)
    {
        LOCK(wallet.cs_wallet);
        CPublicKey vchDefault;
        ASSERT_TRUE(wallet.TakeKeyFromPool(vchDefault, false));
        ASSERT_TRUE(wallet.StoreDefaultKey(vchDefault));
        ASSERT_TRUE(wallet.SetAddressBookEntry(vchDefault.GetKeyID(), ""));
    }

    /** Every record of the file: raw key bytes (hex) to raw value bytes (hex). */
    static std::map<std::string, std::string> RawRecords(const std::string& strFile = "wallet.dat")
    {
        std::map<std::string, std::string> mapRecords;
        CDB db(strFile.c_str(), "r");
        CWalletCursor cursor(db.OpenCursor());
        EXPECT_NE(cursor.Get(), nullptr);
        if (!cursor.Get()) return mapRecords;
        while (true) {
            CDataStream ssKey(SERTYPE_DISK, CLIENT_VERSION_NUMBER);
            CDataStream ssValue(SERTYPE_DISK, CLIENT_VERSION_NUMBER);
            int nResult = db.ReadCursorRecord(cursor.Get(), ssKey, ssValue, DB_NEXT);
            if (nResult != 0) {
                EXPECT_EQ(nResult, DB_NOTFOUND);
                break;
            }
            mapRecords[HexOf(ssKey.ToBytes())] = HexOf(ssValue.ToBytes());
        }
        return mapRecords;
    }

    /** The number of records of one type. */
    static int CountRecords(const std::string& strType, const std::string& strFile = "wallet.dat")
    {
        const std::string strPrefix = SerHex(strType);
        int nCount = 0;
        for (const auto& item : RawRecords(strFile))
            if (item.first.compare(0, strPrefix.size(), strPrefix) == 0) nCount++;
        return nCount;
    }

    /** Writes raw record bytes into the wallet file (made when missing). */
    static void PutRaw(const std::string& strKeyHex, const std::string& strValueHex)
    {
        CDB db("wallet.dat", "cr+");
        ASSERT_TRUE(db.Write(RawHex(strKeyHex), RawHex(strValueHex)));
    }

    static std::string ReadFile(const boost::filesystem::path& path) { return ReadWholeFile(path); }
    std::string ReadLog() const { return ReadFile(pathData / "debug.log"); }

    /** The use count of a database file; -1 when it is not listed. */
    static int RefCount(const std::string& strFile)
    {
        LOCK(dbEnvironment.cs_dbenv);
        auto it = dbEnvironment.mapFileRefCount.find(strFile);
        return it == dbEnvironment.mapFileRefCount.end() ? -1 : it->second;
    }
};

#endif
