#include "chain/db.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <vector>

#include <boost/filesystem/operations.hpp>

#include "chain/main.h"
#include "compat/fs.h"
#include "compat/memory.h"
#include "util/datadir.h"
#include "util/debuglog.h"
#include "util/options.h"
#include "util/shutdown.h"
#include "util/textformat.h"
#include "util/thread.h"
#include "util/timedata.h"

namespace {

/** Where the log moves on to a new file. */
const u_int32_t LOG_FILE_MAX_BYTES = 10485760;

/** The library allocates its page cache, its log buffer and the handles' record buffers from the
 *  heap and never clears them. A page it makes keeps whatever bytes its buffer held before, and
 *  goes to disk with them: a rewrite's copy could carry the plain keys that a freed buffer of the
 *  same process once held. Set before the first environment handle below is made. */
bool InstallWipingAllocator()
{
    db_env_set_func_malloc(AllocateZeroed);
    db_env_set_func_realloc(ReallocateWiped);
    db_env_set_func_free(FreeWiped);
    return true;
}

const bool fWipingAllocatorInstalled = InstallWipingAllocator();

}  // namespace

CDbEnvironment dbEnvironment;
RewriteStepHookFunction pRewriteStepHook = nullptr;
DbCallHookFunction pDbCallHook = nullptr;

namespace {

/** Runs one library call of a handle on strFile. A library error arrives as an exception; it is
 *  logged and comes back as its error number, or -1 where that number could pass for success or
 *  for "not found". A refusal made up by the test seam runs forgo first: what the library does
 *  with a handle that a refused call consumes (a transaction's commit aborts it). */
template <typename F, typename G>
int CallLibrary(const char* pszCall, const std::string& strFile, F call, G forgo, bool fRethrow = false)
{
    try {
        if (pDbCallHook) {
            try {
                pDbCallHook(pszCall, strFile);
            } catch (const DbException&) {
                forgo();
                throw;
            }
        }
        return call();
    } catch (const DbException& e) {
        WriteDebugLog("CDB : %s of %s refused: %s\n", pszCall, strFile.c_str(), e.what());
        if (fRethrow) throw;
        const int nErrno = e.get_errno();
        return nErrno == 0 || nErrno == DB_NOTFOUND || nErrno == DB_KEYEXIST ? -1 : nErrno;
    }
}

template <typename F>
int CallLibrary(const char* pszCall, const std::string& strFile, F call, bool fRethrow = false)
{
    return CallLibrary(
        pszCall, strFile, call, [] {}, fRethrow);
}

}  // namespace

void CloseDbCursor(Dbc* pcursor)
{
    if (pcursor == nullptr) return;
    try {
        pcursor->close();
    } catch (const DbException& e) {
        WriteDebugLog("CDB : cursor close refused: %s\n", e.what());
    }
}

namespace {

/** Key of the record every file carries: the serialized string "version". */
const char VERSION_KEY_BYTES[] = "\x07version";
const size_t VERSION_KEY_SIZE = 8;

/** Creates a database handle on the current environment handle. Owned by the caller. */
Db* NewDatabaseHandle()
{
    return new Db(dbEnvironment.dbenv.get(), 0);
}

/** Closes (flags 0) and deletes a handle that no map knows, returning the library's result; a
 *  handle is gone after its close whatever the outcome. */
int CloseAndDelete(Db* pdb)
{
    std::unique_ptr<Db> pdbOwned(pdb);
    try {
        return pdbOwned->close(0);
    } catch (const DbException& e) {
        return e.get_errno() != 0 ? e.get_errno() : -1;
    }
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// CDbEnvironment
// ---------------------------------------------------------------------------------------------

CDbEnvironment::CDbEnvironment()
    : fDetachFiles(false), fEnvOpen(false), dbenv(new DbEnv(0)), fileDbErrors(nullptr)
{
}

CDbEnvironment::~CDbEnvironment()
{
    EnvShutdown();
}

bool CDbEnvironment::Open(const boost::filesystem::path& pathEnvDir)
{
    if (fEnvOpen) return true;
    if (fShuttingDown) return false;

    pathEnvironment = pathEnvDir;
    boost::filesystem::path pathLogDir = pathEnvironment / "database";
    boost::filesystem::create_directories(pathLogDir);
    boost::filesystem::path pathErrorFile = pathEnvironment / "db.log";
    WriteDebugLog("dbenv.open LogDir=%s ErrorFile=%s\n", pathLogDir.string().c_str(),
                  pathErrorFile.string().c_str());

    unsigned int nEnvFlags = 0;
    if (ReadBoolArg("-privdb", true)) nEnvFlags |= DB_PRIVATE;

    int64_t nDbCache = ReadIntArg("-dbcache", 25);
    dbenv->set_lg_dir(pathLogDir.string().c_str());
    dbenv->set_cachesize(static_cast<u_int32_t>(nDbCache / 1024),
                         static_cast<u_int32_t>((nDbCache % 1024) * 1048576), 1);
    dbenv->set_lg_bsize(1048576);
    dbenv->set_lg_max(LOG_FILE_MAX_BYTES);
    dbenv->set_lk_max_locks(10000);
    dbenv->set_lk_max_objects(10000);

    // An earlier environment that was shut down no longer writes to its error file.
    if (fileDbErrors) std::fclose(fileDbErrors);
    fileDbErrors = std::fopen(pathErrorFile.string().c_str(), "a");
    dbenv->set_errfile(fileDbErrors);

    dbenv->set_flags(DB_AUTO_COMMIT, 1);
    dbenv->set_flags(DB_TXN_WRITE_NOSYNC, 1);
    dbenv->log_set_config(DB_LOG_AUTO_REMOVE, 1);

    int nResult = 0;
    try {
        nResult = dbenv->open(pathEnvironment.string().c_str(),
                              DB_CREATE | DB_INIT_LOCK | DB_INIT_LOG | DB_INIT_MPOOL | DB_INIT_TXN |
                                  DB_THREAD | DB_RECOVER | nEnvFlags,
                              0600);
    } catch (const DbException&) {
        // The library allows nothing on a handle whose open failed but discarding it.
        dbenv.reset(new DbEnv(0));
        throw;
    }
    if (nResult > 0) return LogFailure("CDB() : error %d opening database environment", nResult);

    fEnvOpen = true;
    return true;
}

int CDbEnvironment::CheckpointFile(const std::string& strFile)
{
    dbenv->txn_checkpoint(0, 0, 0);
    return dbenv->lsn_reset(strFile.c_str(), 0);
}

void CDbEnvironment::CloseDatabaseFile(const std::string& strFile)
{
    LOCK(cs_dbenv);
    Db*& pdb = mapDbHandles[strFile];
    if (pdb != nullptr) {
        // The library destroys the handle even when its close fails, so the entry is cleared
        // before the close can throw.
        std::unique_ptr<Db> pdbOwned(pdb);
        pdb = nullptr;
        pdbOwned->close(0);
    }
}

void CDbEnvironment::Flush(bool fShutdown)
{
    int64_t nStart = GetUnixTimeMillis();
    WriteDebugLog("Flush(%s)%s\n", fShutdown ? "true" : "false", fEnvOpen ? "" : " db not started");
    if (!fEnvOpen) return;

    LOCK(cs_dbenv);
    bool fInUse = false;
    auto it = mapFileRefCount.begin();
    while (it != mapFileRefCount.end()) {
        const std::string strFile = it->first;
        int nRefCount = it->second;
        WriteDebugLog("%s refcount=%d\n", strFile.c_str(), nRefCount);
        if (nRefCount != 0) {
            fInUse = true;
            ++it;
            continue;
        }
        try {
            CloseDatabaseFile(strFile);
            WriteDebugLog("%s checkpoint\n", strFile.c_str());
            dbenv->txn_checkpoint(0, 0, 0);
            if (strFile != "blkindex.dat" || fDetachFiles) {
                WriteDebugLog("%s detach\n", strFile.c_str());
                dbenv->lsn_reset(strFile.c_str(), 0);
            }
        } catch (const std::exception& e) {
            // The log still holds what the file lacks; the entry stays for the next flush.
            WriteDebugLog("%s flush failed: %s\n", strFile.c_str(), e.what());
            ++it;
            continue;
        }
        WriteDebugLog("%s closed\n", strFile.c_str());
        it = mapFileRefCount.erase(it);
    }
    WriteDebugLog("DBFlush(%s)%s ended %15" PRId64 "ms\n", fShutdown ? "true" : "false",
                  fEnvOpen ? "" : " db not started", GetUnixTimeMillis() - nStart);

    if (fShutdown && !fInUse) {
        try {
            // Whatever of the log the disk still takes: each committed record written is one
            // that recovery can replay.
            dbenv->log_flush(nullptr);
            char** listp = nullptr;
            dbenv->log_archive(&listp, DB_ARCH_REMOVE);
            if (listp) free(listp);
        } catch (const std::exception& e) {
            WriteDebugLog("Flush() : finishing the log failed: %s\n", e.what());
        }
        mapFileRefCount.clear();
        EnvShutdown();
    }
}

namespace {

/** A record that no recovery acts on, as large as a log write takes at once: a run of them
 *  fills a log file to its end. Its first four bytes carry a record type of the application's
 *  range, the rest is zero. */
const u_int32_t LOG_FILLER_TYPE = DB_user_BEGIN + 1;
const size_t LOG_FILLER_SIZE = 65536;

/** The number of a log file from its path ("log.0000000012"); 0 for any other name. */
u_int32_t LogFileNumber(const char* pszPath)
{
    const char* pszName = std::strrchr(pszPath, '/');
    pszName = pszName ? pszName + 1 : pszPath;
    if (std::strncmp(pszName, "log.", 4) != 0) return 0;
    return static_cast<u_int32_t>(std::strtoul(pszName + 4, nullptr, 10));
}

/** The list log_archive gives, freed by the destructor. */
struct CArchiveList
{
    char** list = nullptr;
    ~CArchiveList()
    {
        if (list) free(list);
    }
};

}  // namespace

bool CDbEnvironment::RetireLogFiles()
{
    LOCK(cs_dbenv);
    bool fAutoRemoveOff = false;
    bool fRetired = false;
    try {
        if (!Open(DataDirPath(true))) return LogFailure("RetireLogFiles() : the environment does not open");
        // Fillers that the disk refuses would only stop in the log's buffer, in the way of the
        // records that come after them.
        const int64_t nFree = FreeDiskSpace(pathEnvironment / "database");
        if (nFree >= 0 && nFree < static_cast<int64_t>(LOG_FILE_MAX_BYTES))
            return LogFailure("RetireLogFiles() : no room to end the log file");
        // The library would remove the old files itself at the checkpoint, without overwriting.
        dbenv->log_set_config(DB_LOG_AUTO_REMOVE, 0);
        fAutoRemoveOff = true;

        // A record never spans two files: fillers up to the end of the current file make the
        // last of them start a new one.
        std::vector<unsigned char> vFiller(LOG_FILLER_SIZE, 0);
        std::memcpy(vFiller.data(), &LOG_FILLER_TYPE, sizeof(LOG_FILLER_TYPE));
        Dbt datFiller(vFiller.data(), static_cast<u_int32_t>(vFiller.size()));
        DbLsn lsn;
        dbenv->log_put(&lsn, &datFiller, 0);
        const u_int32_t nLastOldFile = lsn.file;
        while (lsn.file == nLastOldFile)
            dbenv->log_put(&lsn, &datFiller, 0);
        // Every page the old files describe goes to its database file, so that normal recovery
        // starts in the new file.
        dbenv->txn_checkpoint(0, 0, DB_FORCE);

        CArchiveList unused;
        dbenv->log_archive(&unused.list, DB_ARCH_ABS);
        for (char** ppsz = unused.list; ppsz && *ppsz; ++ppsz) {
            if (!OverwriteAndRemoveFile(*ppsz)) WriteDebugLog("RetireLogFiles() : cannot remove %s\n", *ppsz);
        }
        // A transaction still open in another thread keeps the files it wrote to.
        fRetired = true;
        CArchiveList all;
        dbenv->log_archive(&all.list, DB_ARCH_ABS | DB_ARCH_LOG);
        for (char** ppsz = all.list; ppsz && *ppsz; ++ppsz) {
            if (LogFileNumber(*ppsz) <= nLastOldFile) fRetired = false;
        }
        if (!fRetired) WriteDebugLog("RetireLogFiles() : an old log file is still needed\n");
    } catch (const std::exception& e) {
        WriteDebugLog("RetireLogFiles() : %s\n", e.what());
        fRetired = false;
    }
    if (fAutoRemoveOff) {
        try {
            dbenv->log_set_config(DB_LOG_AUTO_REMOVE, 1);
        } catch (const std::exception& e) {
            WriteDebugLog("RetireLogFiles() : %s\n", e.what());
        }
    }
    return fRetired;
}

void CDbEnvironment::EnvShutdown()
{
    if (!fEnvOpen) return;
    fEnvOpen = false;

    try {
        dbenv->close(0);
    } catch (const DbException& e) {
        WriteDebugLog("EnvShutdown exception: %s (%d)\n", e.what(), e.get_errno());
    }
    // A closed library handle cannot be opened again; the next Open works on a fresh one.
    dbenv.reset(new DbEnv(0));
    // The cached database handles died with the environment.
    for (auto& item : mapDbHandles)
        item.second = nullptr;

    // remove() consumes its handle, which therefore is a separate one.
    DbEnv dbenvRemove(0);
    try {
        dbenvRemove.remove(pathEnvironment.string().c_str(), 0);
    } catch (const DbException& e) {
        WriteDebugLog("EnvShutdown exception: %s (%d)\n", e.what(), e.get_errno());
    }
}

void CDbEnvironment::Close()
{
    EnvShutdown();
}

// ---------------------------------------------------------------------------------------------
// CDB
// ---------------------------------------------------------------------------------------------

CDB::CDB(const char* pszFile, const char* pszMode)
    : pDatabase(nullptr), pActiveTxn(nullptr), fReadOnlyMode(true)
{
    if (pszFile == nullptr) return;

    const std::string strMode = pszMode ? pszMode : "";
    const bool fCreate = strMode.find('c') != std::string::npos;
    fReadOnlyMode = strMode.find('+') == std::string::npos && strMode.find('w') == std::string::npos;
    unsigned int nFlags = DB_THREAD;
    if (fCreate) nFlags |= DB_CREATE;

    LOCK(dbEnvironment.cs_dbenv);
    if (!dbEnvironment.Open(DataDirPath(true))) throw std::runtime_error("env open failed");

    strFileName = pszFile;
    ++dbEnvironment.mapFileRefCount[strFileName];
    pDatabase = dbEnvironment.mapDbHandles[strFileName];
    if (pDatabase != nullptr) return;

    int nResult = 0;
    pDatabase = NewDatabaseHandle();
    try {
        nResult = pDatabase->open(nullptr, strFileName.c_str(), "main", DB_BTREE, nFlags, 0600);
    } catch (const DbException& e) {
        // A missing or damaged file arrives here; it is reported like a refused open.
        nResult = e.get_errno() != 0 ? e.get_errno() : -1;
    }
    if (nResult != 0) {
        CloseAndDelete(pDatabase);
        pDatabase = nullptr;
        ForgetFailedOpen();
        std::string strFailed = strFileName;
        strFileName.clear();
        throw std::runtime_error(
            FormatString("CDB() : can't open database file %s, error %d", strFailed.c_str(), nResult));
    }

    try {
        // Only a record known to be missing is written: a refused look-up is no missing record.
        Dbt datVersionKey(const_cast<char*>(VERSION_KEY_BYTES), VERSION_KEY_SIZE);
        if (fCreate && FindRecord(datVersionKey) == DB_NOTFOUND) {
            bool fReadOnlySaved = fReadOnlyMode;
            fReadOnlyMode = false;
            const bool fWritten = Write(std::string("version"), CLIENT_VERSION_NUMBER);
            fReadOnlyMode = fReadOnlySaved;
            // A new file without its version record would be taken for a damaged one later.
            if (!fWritten)
                throw std::runtime_error(
                    FormatString("CDB() : can't write the version record of %s", strFileName.c_str()));
        }
    } catch (...) {
        CloseAndDelete(pDatabase);
        pDatabase = nullptr;
        ForgetFailedOpen();
        strFileName.clear();
        throw;
    }
    dbEnvironment.mapDbHandles[strFileName] = pDatabase;
}

void CDB::ForgetFailedOpen()
{
    // A file that never opened must not stay listed: every later Flush would try to detach it,
    // and the library throws for a file it cannot find, which would break the shut-down.
    auto it = dbEnvironment.mapFileRefCount.find(strFileName);
    if (it != dbEnvironment.mapFileRefCount.end() && --it->second <= 0) {
        dbEnvironment.mapFileRefCount.erase(it);
        dbEnvironment.mapDbHandles.erase(strFileName);
    }
}

CDB::~CDB()
{
    try {
        CloseFile();
    } catch (const std::exception& e) {
        LogExceptionText(&e, "CDB::~CDB()");
    }
}

void CDB::CloseFile()
{
    if (!pDatabase) return;
    pDatabase = nullptr;

    // The use count must fall whatever the library does below, or the file would stay "in use"
    // for good and no flush or rewrite would ever touch it again.
    struct CReleaseUse
    {
        const std::string& strFile;
        ~CReleaseUse()
        {
            LOCK(dbEnvironment.cs_dbenv);
            --dbEnvironment.mapFileRefCount[strFile];
        }
    } releaseUse{strFileName};

    if (pActiveTxn) {
        DbTxn* ptxn = pActiveTxn;
        pActiveTxn = nullptr;
        AbortTxn(ptxn);
    }

    unsigned int nMinutes = 0;
    if (fReadOnlyMode) nMinutes = 1;
    if (strFileName == "blkindex.dat") nMinutes = IsInitialBlockSync() ? 5 : 2;

    const u_int32_t nLogSizeKb =
        nMinutes != 0 ? static_cast<u_int32_t>(ReadIntArg("-dblogsize", 100) * 1024) : 0;
    // A checkpoint the disk refuses is tried again by the next one; the log holds the changes.
    CallLibrary("checkpoint", strFileName,
                [&] { return dbEnvironment.dbenv->txn_checkpoint(nLogSizeKb, nMinutes, 0); });
}

int CDB::AbortTxn(DbTxn* ptxn)
{
    // The library frees the handle whatever the outcome.
    return CallLibrary(
        "abort", strFileName, [&] { return ptxn->abort(); }, [&] { ptxn->abort(); });
}

int CDB::GetRecord(Dbt& datKey, Dbt& datValue)
{
    return CallLibrary(
        "get", strFileName, [&] { return pDatabase->get(pActiveTxn, &datKey, &datValue, 0); },
        fReadRefusalsThrow);
}

int CDB::PutRecord(Dbt& datKey, Dbt& datValue, u_int32_t nFlags)
{
    return CallLibrary("put", strFileName,
                       [&] { return pDatabase->put(pActiveTxn, &datKey, &datValue, nFlags); });
}

int CDB::EraseRecord(Dbt& datKey)
{
    return CallLibrary("del", strFileName, [&] { return pDatabase->del(pActiveTxn, &datKey, 0); });
}

int CDB::FindRecord(Dbt& datKey)
{
    return CallLibrary(
        "exists", strFileName, [&] { return pDatabase->exists(pActiveTxn, &datKey, 0); }, fReadRefusalsThrow);
}

Dbc* CDB::OpenCursor()
{
    if (!pDatabase) return nullptr;
    Dbc* pcursor = nullptr;
    int nResult = CallLibrary(
        "cursor", strFileName, [&] { return pDatabase->cursor(nullptr, &pcursor, 0); }, fReadRefusalsThrow);
    if (nResult != 0) return nullptr;
    return pcursor;
}

int CDB::ReadCursorRecord(Dbc* pcursor, CDataStream& ssKey, CDataStream& ssValue, unsigned int nFlags)
{
    const bool fSearchKey =
        nFlags == DB_SET || nFlags == DB_SET_RANGE || nFlags == DB_GET_BOTH || nFlags == DB_GET_BOTH_RANGE;
    const bool fSearchValue = nFlags == DB_GET_BOTH || nFlags == DB_GET_BOTH_RANGE;

    Dbt datKey;
    void* pKeyIn = nullptr;
    if (fSearchKey && !ssKey.empty()) {
        pKeyIn = &ssKey[0];
        datKey.set_data(pKeyIn);
        datKey.set_size(static_cast<u_int32_t>(ssKey.size()));
    }
    Dbt datValue;
    void* pValueIn = nullptr;
    if (fSearchValue && !ssValue.empty()) {
        pValueIn = &ssValue[0];
        datValue.set_data(pValueIn);
        datValue.set_size(static_cast<u_int32_t>(ssValue.size()));
    }
    datKey.set_flags(DB_DBT_MALLOC);
    datValue.set_flags(DB_DBT_MALLOC);

    int nResult = CallLibrary(
        "cursor get", strFileName, [&] { return pcursor->get(&datKey, &datValue, nFlags); },
        fReadRefusalsThrow);
    if (nResult != 0) return nResult;
    // An exact search (DB_SET, DB_GET_BOTH) leaves the caller's own search bytes in place of a
    // result: those are copied, never freed.
    const bool fComplete = datKey.get_data() != nullptr && datValue.get_data() != nullptr;
    auto TakeResult = [fComplete](Dbt& dat, const void* pIn, CDataStream::vector_type& vch) {
        if (dat.get_data() == nullptr) return;
        const char* pch = static_cast<const char*>(dat.get_data());
        if (fComplete) vch.assign(pch, pch + dat.get_size());
        if (dat.get_data() != pIn) {
            CleanseMemory(dat.get_data(), dat.get_size());
            free(dat.get_data());
        }
    };
    CDataStream::vector_type vchKey, vchValue;
    TakeResult(datKey, pKeyIn, vchKey);
    TakeResult(datValue, pValueIn, vchValue);
    if (!fComplete) return 99999;

    ssKey.SetType(SERTYPE_DISK);
    ssKey.clear();
    ssKey.write(vchKey.data(), vchKey.size());
    ssValue.SetType(SERTYPE_DISK);
    ssValue.clear();
    ssValue.write(vchValue.data(), vchValue.size());
    return 0;
}

bool CDB::TxnBegin()
{
    if (!pDatabase || pActiveTxn) return false;
    DbTxn* ptxn = nullptr;
    int nResult = CallLibrary("txn_begin", strFileName, [&] {
        return dbEnvironment.dbenv->txn_begin(nullptr, &ptxn, DB_TXN_WRITE_NOSYNC);
    });
    if (nResult != 0 || ptxn == nullptr) return false;
    pActiveTxn = ptxn;
    return true;
}

bool CDB::TxnCommit()
{
    if (!pDatabase || !pActiveTxn) return false;
    DbTxn* ptxn = pActiveTxn;
    pActiveTxn = nullptr;
    nChangeCount++;
    // The library aborts a transaction whose commit fails and frees its handle either way.
    return CallLibrary(
               "commit", strFileName, [&] { return ptxn->commit(0); }, [&] { ptxn->abort(); }) == 0;
}

bool CDB::TxnCancel()
{
    if (!pDatabase || !pActiveTxn) return false;
    DbTxn* ptxn = pActiveTxn;
    pActiveTxn = nullptr;
    nChangeCount++;
    return AbortTxn(ptxn) == 0;
}

void CDB::StopOnReadOnly(const char* pszMessage)
{
    // Not an assert: this must stop release builds too, or a handle meant for reading would
    // quietly change the file.
    std::fprintf(stderr, "%s\n", pszMessage);
    WriteDebugLog("%s\n", pszMessage);
    FlushDebugLog();
    std::abort();
}

bool CDB::RewriteFile(const std::string& strFile, const char* pszSkip)
{
    while (true) {
        if (fShuttingDown) return false;
        {
            LOCK(dbEnvironment.cs_dbenv);
            auto it = dbEnvironment.mapFileRefCount.find(strFile);
            if (it == dbEnvironment.mapFileRefCount.end() || it->second == 0) {
                try {
                    return RewriteFileLocked(strFile, pszSkip);
                } catch (const std::exception& e) {
                    // A full disk refuses the close or the checkpoint before the copy; the file
                    // is untouched until the rename, and a copy left behind goes at the next
                    // rewrite.
                    WriteDebugLog("CDB::RewriteFile() : %s\n", e.what());
                    WriteDebugLog("Rewriting of %s FAILED!\n", (strFile + ".rewrite").c_str());
                    return false;
                }
            }
        }
        SleepMillis(100);
    }
}

bool CDB::RewriteFileLocked(const std::string& strFile, const char* pszSkip)
{
    // The checkpoint below needs an open environment, which a first rewrite may not find yet.
    if (!dbEnvironment.Open(DataDirPath(true))) return false;
    dbEnvironment.CloseDatabaseFile(strFile);
    dbEnvironment.CheckpointFile(strFile);
    dbEnvironment.mapFileRefCount.erase(strFile);

    WriteDebugLog("Rewriting %s...\n", strFile.c_str());
    const std::string strFileRes = strFile + ".rewrite";
    const boost::filesystem::path pathCopy = dbEnvironment.pathEnvironment / strFileRes;
    bool fSuccess = true;
    {
        CDB dbSource(strFile.c_str(), "r");

        // A copy left behind by an interrupted rewrite would refuse every record below; the
        // original is still whole at this point, so the stale copy goes. The library removes a
        // copy it can open, and forgets it with that; a copy cut off in the middle, which it
        // refuses, it never knew (the copy is made outside the environment, below), so the file
        // system removes that one.
        if (boost::filesystem::exists(pathCopy)) {
            std::unique_ptr<Db> pdbStale(NewDatabaseHandle());
            try {
                pdbStale->remove(strFileRes.c_str(), nullptr, 0);
            } catch (const DbException&) {
            }
            boost::system::error_code ec;
            boost::filesystem::remove(pathCopy, ec);
            if (ec) {
                WriteDebugLog("Cannot create database file %s\n", strFileRes.c_str());
                fSuccess = false;
            }
        }

        std::unique_ptr<Db> pdbCopy;
        if (fSuccess) {
            // Outside the environment: neither the log nor the environment's cache ever learns
            // of the copy, so recovery cannot replay its creation or its records (into a copy
            // that is gone, or into the file the copy became), and no cached page or file name
            // of it outlives the rename below. The copy counts only once it is whole and on
            // disk, and the rename then makes it the file in one step.
            pdbCopy.reset(new Db(nullptr, 0));
            int nResult = 0;
            try {
                nResult = pdbCopy->open(nullptr, pathCopy.c_str(), "main", DB_BTREE, DB_CREATE, 0600);
            } catch (const DbException& e) {
                nResult = e.get_errno() != 0 ? e.get_errno() : -1;
            }
            if (nResult != 0) {
                WriteDebugLog("Cannot create database file %s\n", strFileRes.c_str());
                fSuccess = false;
            }
        }

        Dbc* pcursor = fSuccess ? dbSource.OpenCursor() : nullptr;
        if (fSuccess && pcursor == nullptr) fSuccess = false;
        const size_t nSkipLen = pszSkip ? std::strlen(pszSkip) : 0;
        bool fCopying = false;
        while (fSuccess) {
            CDataStream ssKey(SERTYPE_DISK, CLIENT_VERSION_NUMBER);
            CDataStream ssValue(SERTYPE_DISK, CLIENT_VERSION_NUMBER);
            int nResult = 0;
            try {
                nResult = dbSource.ReadCursorRecord(pcursor, ssKey, ssValue, DB_NEXT);
            } catch (const DbException& e) {
                nResult = e.get_errno() != 0 ? e.get_errno() : -1;
            }
            if (nResult == DB_NOTFOUND) {
                CloseDbCursor(pcursor);
                break;
            }
            if (nResult != 0) {
                CloseDbCursor(pcursor);
                fSuccess = false;
                break;
            }
            if (pszSkip && std::memcmp(ssKey.data(), pszSkip, std::min(ssKey.size(), nSkipLen)) == 0)
                continue;
            if (ssKey.size() >= VERSION_KEY_SIZE &&
                std::memcmp(ssKey.data(), VERSION_KEY_BYTES, VERSION_KEY_SIZE) == 0) {
                ssValue.clear();
                ssValue << CLIENT_VERSION_NUMBER;
            }
            Dbt datKey(&ssKey[0], static_cast<u_int32_t>(ssKey.size()));
            Dbt datValue(&ssValue[0], static_cast<u_int32_t>(ssValue.size()));
            try {
                nResult = pdbCopy->put(nullptr, &datKey, &datValue, DB_NOOVERWRITE);
            } catch (const DbException& e) {
                nResult = e.get_errno() != 0 ? e.get_errno() : -1;
            }
            if (nResult == 0 && !fCopying) {
                fCopying = true;
                if (pRewriteStepHook) pRewriteStepHook("copying");
            }
            CleanseMemory(datKey.get_data(), datKey.get_size());
            CleanseMemory(datValue.get_data(), datValue.get_size());
            // Any refusal, a duplicate key included, would drop a record from the copy.
            if (nResult != 0) {
                CloseDbCursor(pcursor);
                fSuccess = false;
            }
        }

        if (fSuccess) {
            dbSource.CloseFile();
            dbEnvironment.CloseDatabaseFile(strFile);
        }
        if (pdbCopy && CloseAndDelete(pdbCopy.release()) != 0) fSuccess = false;
    }

    if (fSuccess) {
        // Closing wrote the copy's pages out; a sync of the file itself also covers its size
        // and the metadata, so that nothing but whole copies can take the file's place. Its pages
        // carry no log positions (nothing of it was logged), as after a detach.
        FILE* fileCopy = std::fopen(pathCopy.c_str(), "rb");
        if (fileCopy == nullptr) fSuccess = false;
        if (fileCopy) {
            FlushFileToDisk(fileCopy);
            std::fclose(fileCopy);
        }
    }
    if (fSuccess && pRewriteStepHook) pRewriteStepHook("copied");
    if (fSuccess) {
        // The file system's rename replaces the file in one step: before it the old file is
        // there, after it the copy. The library's own remove and rename, even inside one
        // transaction, are no such step: for a transactional remove it moves the file to a
        // "__db." backup name with a dummy file in its place, and a process killed before the
        // commit leaves, after recovery, the dummy or nothing under the name, with the backup
        // deleted.
        fSuccess = MoveFileOver(pathCopy, dbEnvironment.pathEnvironment / strFile);
    }
    if (fSuccess && pRewriteStepHook) pRewriteStepHook("replaced");
    if (!fSuccess) WriteDebugLog("Rewriting of %s FAILED!\n", strFileRes.c_str());
    return fSuccess;
}
