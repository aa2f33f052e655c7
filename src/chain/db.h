// The database layer: one transactional Berkeley DB environment in the data directory
// (CDbEnvironment, the global dbEnvironment) that keeps every database file's use count and its
// shared open handle, and CDB, a short-lived handle on one file with typed records, cursors and
// one transaction. The environment owns the library handles; a CDB only borrows its file's.
// Threads: cs_dbenv guards both maps and every opening, closing and rewriting of a file; a CDB
// belongs to the thread that opened it. Lock order: cs_main and cs_wallet before cs_dbenv.
#ifndef QUILLARET_DB_H
#define QUILLARET_DB_H

#include <db_cxx.h>

#include <boost/filesystem/path.hpp>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>

#include "compat/memory.h"
#include "util/serialize.h"
#include "util/sync.h"
#include "util/version.h"

/** The process-wide Berkeley DB environment and the registry of open database files. */
class CDbEnvironment
{
public:
    /** When set, Flush also detaches "blkindex.dat" (lsn_reset). Set from "-detachdb" by the
     *  start-up sequence before any database is opened. */
    bool fDetachFiles;
    bool fEnvOpen;
    /** The directory of the last Open that got past its first two checks. */
    boost::filesystem::path pathEnvironment;
    /** Guards mapFileRefCount, mapDbHandles and every opening and closing of a database file. */
    CRecursiveLock cs_dbenv;
    /** The library handle. It reports failures by throwing DbException; only not-found and
     *  key-exists come back as result codes. A closed handle cannot be opened again, so
     *  EnvShutdown puts a fresh one in its place: never keep a copy of this pointer. */
    std::unique_ptr<DbEnv> dbenv;
    /** File name to the number of CDB handles using it. An entry stays, with count 0, until
     *  Flush, CDB::RewriteFile or the wallet's flush or backup removes it. Under cs_dbenv. */
    std::map<std::string, int> mapFileRefCount;
    /** File name to its open library handle shared by every CDB on it; null once closed.
     *  Owned by the environment. Under cs_dbenv. */
    std::map<std::string, Db*> mapDbHandles;

    CDbEnvironment();
    /** Runs EnvShutdown; cached database handles are not closed one by one (closing the
     *  environment closes them). */
    ~CDbEnvironment();

    CDbEnvironment(const CDbEnvironment&) = delete;
    CDbEnvironment& operator=(const CDbEnvironment&) = delete;

    /** Opens the environment in pathEnvDir (the network's data directory) with the node's
     *  cache, log and lock settings and runs normal recovery. True at once when it is already
     *  open (another directory is then ignored); false while fShuttingDown is set or when the
     *  library returns an error code. Library exceptions reach the caller.
     *  REQUIRES: cs_dbenv (the callers hold it; Open does not lock). */
    bool Open(const boost::filesystem::path& pathEnvDir);

    /** Checkpoints the log and resets the file's log sequence numbers, so that the file no
     *  longer depends on the log and may be copied, moved or rewritten. Returns the result of
     *  the reset. REQUIRES: cs_dbenv, and the file is closed (CloseDatabaseFile). */
    int CheckpointFile(const std::string& strFile);

    /** Closes and deletes the file's cached library handle, if any, leaving null in its place
     *  (an absent name gains a null entry). Takes cs_dbenv. */
    void CloseDatabaseFile(const std::string& strFile);

    /** Checkpoints, detaches and forgets every file that no handle uses; with fShutdown and no
     *  file left in use, also removes the log files no longer needed and closes the
     *  environment. A file whose close, checkpoint or detach fails (a full disk) stays listed,
     *  with its failure logged, for the next flush to try again; the shut-down still writes out
     *  the log and closes the environment, whose recovery at the next start then finishes the
     *  file. Never throws. Takes cs_dbenv. */
    void Flush(bool fShutdown);

    /** Ends the current log file and removes every older one once no recovery needs it any
     *  more, each overwritten first: the log keeps whatever was ever written, plain keys of a
     *  wallet before its encryption included, until its file is removed. Costs up to one log
     *  file's size of writes. Opens the environment when it is closed. True when no log file
     *  from before the call is left; false (logged) when the disk has less room than a log
     *  file, the disk refused, or a transaction still open elsewhere needs an old file. Never
     *  throws. Takes cs_dbenv. */
    bool RetireLogFiles();

    /** Closes the environment if it is open and removes its region files. Errors from the
     *  close are logged and swallowed. Does not lock. */
    void EnvShutdown();
    /** The same as EnvShutdown. */
    void Close();

private:
    /** The error file handed to the library ("db.log"); open for as long as an environment
     *  may write to it. */
    FILE* fileDbErrors;
};

/** The one environment of the process. */
extern CDbEnvironment dbEnvironment;

/** A handle on one database file of dbEnvironment: a B-tree named "main" of serialized records
 *  (disk type, CLIENT_VERSION_NUMBER). Short-lived: open it where it is needed and let it go out
 *  of scope. Every operation on an inert or closed handle reports failure. Not thread-safe: one
 *  thread per handle; several handles on one file may be open in different threads. */
class CDB
{
protected:
    Db* pDatabase;
    std::string strFileName;
    DbTxn* pActiveTxn;
    bool fReadOnlyMode;
    // A file that may hold keys gets roomy record buffers (no regrowth leaves a partial copy
    // behind) that are wiped after use. The block index holds only public chain data, so its
    // buffers are sized to the record and freed as they are: on a connect, where every input
    // reads and writes a record, the wiping of unused room costs more than the look-ups.
    bool fHoldsSecrets = true;
    // A refused read of the block index must not pass for a missing record (a valid block
    // would then be taken for one spending coins that do not exist): its reads let the
    // library's exception through, as its callers expect.
    bool fReadRefusalsThrow = false;
    /** Writes and erasures made through this handle and transactions it ended. */
    uint64_t nChangeCount = 0;

    size_t KeyRoom() const { return fHoldsSecrets ? 1000 : 64; }
    void Wipe(void* p, size_t n) const
    {
        if (fHoldsSecrets) CleanseMemory(p, n);
    }

public:
    /** Opens pszFile (a name inside the environment) in the mode pszMode: read-only unless it
     *  holds "+" or "w"; "c" creates a missing file, which then gets the record "version" =
     *  CLIENT_VERSION_NUMBER. Modes in use: "r", "r+", "cr", "cr+". A null pszFile gives an inert
     *  handle. Throws std::runtime_error "env open failed" when the environment cannot be opened
     *  and "CDB() : can't open database file %s, error %d" when the file cannot (the use count
     *  is then restored). Takes cs_dbenv. */
    explicit CDB(const char* pszFile, const char* pszMode = "r+");
    /** CloseFile; a library error on the way is logged, never thrown. */
    ~CDB();

    CDB(const CDB&) = delete;
    CDB& operator=(const CDB&) = delete;

    /** Aborts an open transaction, checkpoints the log when due and gives up this handle's use
     *  of the file; the library handle stays cached for the next user. Nothing for a closed or
     *  inert handle. */
    void CloseFile();

    /** Counts the writes and erasures made through this handle and the transactions it ended,
     *  so that what was read through it earlier can be known to stand. */
    uint64_t ChangeCount() const { return nChangeCount; }

    /** True only when the record exists and its value deserializes into value; on false the
     *  value may be partly filled. */
    template <typename K, typename V>
    bool ReadRecord(const K& key, V& value)
    {
        if (!pDatabase) return false;

        CDataStream ssKey(SERTYPE_DISK, CLIENT_VERSION_NUMBER);
        ssKey.reserve(KeyRoom());
        ssKey << key;
        Dbt datKey(&ssKey[0], ssKey.size());

        Dbt datValue;
        datValue.set_flags(DB_DBT_MALLOC);
        int nResult = GetRecord(datKey, datValue);
        Wipe(datKey.get_data(), datKey.get_size());
        if (datValue.get_data() == nullptr) return false;

        bool fRead = true;
        try {
            CDataStream ssValue(static_cast<const char*>(datValue.get_data()),
                                static_cast<const char*>(datValue.get_data()) + datValue.get_size(),
                                SERTYPE_DISK, CLIENT_VERSION_NUMBER);
            ssValue >> value;
        } catch (const std::exception&) {
            fRead = false;
        }
        Wipe(datValue.get_data(), datValue.get_size());
        free(datValue.get_data());
        return fRead && nResult == 0;
    }

    /** Stores the record; without fOverwrite an existing key is left as it is and the result is
     *  false, as it is when the library refuses the write (a full disk). Calling it on a read-only handle is
     * a programming error and stops the program. */
    template <typename K, typename V>
    bool Write(const K& key, const V& value, bool fOverwrite = true)
    {
        if (!pDatabase) return false;
        if (fReadOnlyMode) StopOnReadOnly("Write called on database in read-only mode");

        CDataStream ssKey(SERTYPE_DISK, CLIENT_VERSION_NUMBER);
        ssKey.reserve(KeyRoom());
        ssKey << key;
        Dbt datKey(&ssKey[0], ssKey.size());

        CDataStream ssValue(SERTYPE_DISK, CLIENT_VERSION_NUMBER);
        ssValue.reserve(fHoldsSecrets ? 10000
                                      : GetSerializedSize(value, SERTYPE_DISK, CLIENT_VERSION_NUMBER));
        ssValue << value;
        Dbt datValue(&ssValue[0], ssValue.size());

        nChangeCount++;
        int nResult = PutRecord(datKey, datValue, fOverwrite ? 0 : DB_NOOVERWRITE);
        Wipe(datKey.get_data(), datKey.get_size());
        Wipe(datValue.get_data(), datValue.get_size());
        return nResult == 0;
    }

    /** True when the record was erased or did not exist; false when the library refused. Stops the program on
     * a read-only handle, as Write does. */
    template <typename K>
    bool Erase(const K& key)
    {
        if (!pDatabase) return false;
        if (fReadOnlyMode) StopOnReadOnly("Erase called on database in read-only mode");

        CDataStream ssKey(SERTYPE_DISK, CLIENT_VERSION_NUMBER);
        ssKey.reserve(KeyRoom());
        ssKey << key;
        Dbt datKey(&ssKey[0], ssKey.size());

        nChangeCount++;
        int nResult = EraseRecord(datKey);
        Wipe(datKey.get_data(), datKey.get_size());
        return nResult == 0 || nResult == DB_NOTFOUND;
    }

    template <typename K>
    bool HasRecord(const K& key)
    {
        if (!pDatabase) return false;

        CDataStream ssKey(SERTYPE_DISK, CLIENT_VERSION_NUMBER);
        ssKey.reserve(KeyRoom());
        ssKey << key;
        Dbt datKey(&ssKey[0], ssKey.size());

        int nResult = FindRecord(datKey);
        Wipe(datKey.get_data(), datKey.get_size());
        return nResult == 0;
    }

    /** A new cursor over the whole file outside any transaction, or null. The caller closes it
     *  (Dbc::close) before the handle is closed. */
    Dbc* OpenCursor();

    /** Reads the record at the cursor after moving it by nFlags (DB_NEXT, DB_SET_RANGE, ...).
     *  For DB_SET, DB_SET_RANGE, DB_GET_BOTH and DB_GET_BOTH_RANGE the unread bytes of ssKey are
     *  the search key, for the last two those of ssValue the search value. On 0 both streams
     *  hold exactly the record's bytes (disk type, read position 0). Otherwise returns the
     *  library's code (DB_NOTFOUND at the end) or 99999 for success without data. */
    int ReadCursorRecord(Dbc* pcursor, CDataStream& ssKey, CDataStream& ssValue,
                         unsigned int nFlags = DB_NEXT);

    /** Begins this handle's one transaction; false without a handle, with one already open, or
     *  when the library gives none. Commits write the log without forcing it to disk. */
    bool TxnBegin();
    /** Commits the open transaction; it is gone afterwards whatever the outcome. False when the
     *  library refused the commit (a full disk): then none of the transaction's changes stand. */
    bool TxnCommit();
    /** Aborts the open transaction; it is gone afterwards whatever the outcome. */
    bool TxnCancel();

    /** Copies the whole file record by record into "<file>.rewrite", leaving out every record
     *  whose key begins with pszSkip (when not null) and writing CLIENT_VERSION_NUMBER into the
     *  "version" record, then puts the copy in the file's place. Waits in 100 ms steps until no
     *  handle uses the file and gives up with false once fShuttingDown is set. Holds cs_dbenv
     *  from the end of the wait to the return. On failure (a library error included, which
     *  does not leave) logs "Rewriting of %s FAILED!"; the file is then as it was. */
    static bool RewriteFile(const std::string& strFile, const char* pszSkip = nullptr);

private:
    // The library calls of the record operations. The environment throws on the library's
    // errors (a full disk, a damaged page); these turn such an exception into a failure code
    // (never 0 or DB_NOTFOUND) after logging it, so that a caller's rollback still runs; reads
    // with fReadRefusalsThrow let it through.
    int GetRecord(Dbt& datKey, Dbt& datValue);
    int PutRecord(Dbt& datKey, Dbt& datValue, u_int32_t nFlags);
    int EraseRecord(Dbt& datKey);
    int FindRecord(Dbt& datKey);
    /** Aborts a transaction already taken from pActiveTxn. */
    int AbortTxn(DbTxn* ptxn);

    /** Gives back the use taken by a constructor whose open failed. REQUIRES: cs_dbenv. */
    void ForgetFailedOpen();
    [[noreturn]] static void StopOnReadOnly(const char* pszMessage);
    static bool RewriteFileLocked(const std::string& strFile, const char* pszSkip);
};

/** Test seam: called before each library call of a CDB's records, cursors and transactions
 *  with the call's name ("get", "put", "del", "exists", "cursor", "cursor get", "txn_begin",
 *  "commit", "abort", "checkpoint") and the file's name; it may throw DbException as the
 *  library does, and the call is then refused as the library refuses it (a refused commit or
 *  abort still ends the transaction). Null in the programs. */
typedef void (*DbCallHookFunction)(const char* pszCall, const std::string& strFile);
extern DbCallHookFunction pDbCallHook;

/** Closes a cursor, logging instead of throwing a refusal of the library (it is gone either
 *  way). Null is ignored. */
void CloseDbCursor(Dbc* pcursor);

/** Test seam: called by CDB::RewriteFile at its steps ("copying" after the copy's first record,
 *  "copied" once the copy is whole and on disk, "replaced" once it has taken the file's name).
 *  Null in the programs. */
typedef void (*RewriteStepHookFunction)(const char* pszStep);
extern RewriteStepHookFunction pRewriteStepHook;

#endif
