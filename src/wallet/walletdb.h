// The wallet file ("wallet.dat"): CWalletDB, a handle on it with one writer per record type, the
// value layouts of the small records (key-pool entries, old wallet keys), and the loader that
// reads the whole file into a CWallet at start-up, repairs old records and says whether the file
// needs a rewrite. The transaction value is CWalletTx's own (wallettx.h); account and ledger
// values are in walletledger.h.
// Threads: a CWalletDB belongs to the thread that opened it (as every CDB); the writers take no
// lock, their callers hold cs_wallet where wallet members are involved. nWalletFileUpdates is
// atomic. A write through another handle of the same file while a cursor or a transaction of
// this thread is open on it waits for ever: keep cursors and transactions free of such writes.
#ifndef QUILLARET_WALLETDB_H
#define QUILLARET_WALLETDB_H

#include <atomic>
#include <cstdint>
#include <list>
#include <string>
#include <vector>

#include "chain/db.h"
#include "crypto/key.h"
#include "util/serialize.h"
#include "util/timedata.h"
#include "util/uint256.h"

class CAccountInfo;
class CChainLocator;
class CLedgerEntry;
class CMasterKey;
class CScript;
class CScriptID;
class CWallet;
class CWalletTx;

/** What loading the wallet file found. */
enum WalletLoadResult {
    WALLET_LOAD_OK = 0,
    WALLET_LOAD_CORRUPT = 1,
    WALLET_LOAD_TOO_NEW = 2,
    /** The file could not be opened at all (CWallet::LoadFromFile); the loader never gives it. */
    WALLET_LOAD_FAIL = 3,
    WALLET_LOAD_NEED_REWRITE = 4,
};

/** Every write and erasure of a wallet record adds one (the "minversion", "version", "acc" and
 *  "acentry" records excepted), before the file is touched; the flush thread watches it. */
extern std::atomic<int32_t> nWalletFileUpdates;

/** Test seam: when set, asked before each record write or erasure of a CWalletDB with the
 *  record's type; false makes the operation fail as a refused database call would. Null in the
 *  programs. */
typedef bool (*WalletWriteFilterFunction)(const std::string& strType);
extern WalletWriteFilterFunction pWalletWriteFilter;

/** A key generated ahead of use: the value of a ("pool", index) record. */
class CKeyPoolEntry
{
public:
    /** Seconds since 1970 at which the entry was made. */
    int64_t nCreateTime;
    CPublicKey vchPubKey;

    /** The current time and an empty key. */
    CKeyPoolEntry() : nCreateTime(GetUnixTime()) {}
    explicit CKeyPoolEntry(const CPublicKey& vchPubKeyIn) : nCreateTime(GetUnixTime()), vchPubKey(vchPubKeyIn)
    {
    }

    // The writing stream's version first (ignored when read), then the time and the key.
    template <typename Stream, typename Op>
    void SerializeFields(Stream& s, Op op)
    {
        int32_t nRecordVersion = s.GetVersion();
        SerField(s, nRecordVersion, op);
        SerField(s, nCreateTime, op);
        SerField(s, vchPubKey, op);
    }
    RECORD_SERIALIZATION
};

/** A private key as programs before the key records kept it: the value of a "wkey" record.
 *  Nothing here writes one; the loader still reads them. */
class CWalletKey
{
public:
    CPrivKey vchPrivateKey;
    int64_t nCreatedTime;
    int64_t nExpiresTime;
    std::string strComment;

    CWalletKey() : nCreatedTime(0), nExpiresTime(0) {}

    template <typename Stream, typename Op>
    void SerializeFields(Stream& s, Op op)
    {
        int32_t nRecordVersion = s.GetVersion();
        SerField(s, nRecordVersion, op);
        SerField(s, vchPrivateKey, op);
        SerField(s, nCreatedTime, op);
        SerField(s, nExpiresTime, op);
        SerField(s, strComment, op);
    }
    RECORD_SERIALIZATION
};

/** Owns a cursor of a CDB and closes it when it goes out of scope (before the handle closes). */
class CWalletCursor
{
public:
    explicit CWalletCursor(Dbc* pcursorIn) : pcursor(pcursorIn) {}
    ~CWalletCursor() { Close(); }
    CWalletCursor(const CWalletCursor&) = delete;
    CWalletCursor& operator=(const CWalletCursor&) = delete;

    Dbc* Get() const { return pcursor; }
    void Close()
    {
        CloseDbCursor(pcursor);
        pcursor = nullptr;
    }

private:
    Dbc* pcursor;
};

/** What the loader gathers besides the wallet's own members while it walks the file. */
struct CWalletLoadState
{
    /** The "version" record's value (10300 read as 300); 0 without one. */
    int nFileVersion = 0;
    /** Some "ckey" record was taken. */
    bool fHasEncryptedKeys = false;
    /** "tx" records of old programs that were repaired in memory and are written back. */
    std::vector<uint256> vRepairedTx;
};

/** A handle on the wallet file. Every writer returns whether the database took the operation
 *  (false also without an open database); the counter notes name the writers that add to
 *  nWalletFileUpdates. */
class CWalletDB : public CDB
{
public:
    /** Modes: "cr+" to load (creating a missing file), "r+" for writes, "r" to hold the file
     *  open. Throws as CDB's constructor. */
    explicit CWalletDB(const std::string& strFilename, const char* pszMode = "r+")
        : CDB(strFilename.c_str(), pszMode)
    {
    }

    // Counted writers.
    bool WriteAddressLabel(const std::string& strAddress, const std::string& strLabel);
    /** Erasing a label that is not there succeeds. */
    bool EraseAddressLabel(const std::string& strAddress);
    bool WriteTxRecord(const uint256& hash, const CWalletTx& wtx);
    /** Erasing a transaction that is not there succeeds. */
    bool EraseTxRecord(const uint256& hash);
    /** Refuses to replace an existing "key" record. */
    bool WriteKeyRecord(const CPublicKey& vchPubKey, const CPrivKey& vchPrivKey);
    /** Replaces a record of the same id (a pass-phrase change rewrites it). */
    bool WriteMasterKeyRecord(unsigned int nID, const CMasterKey& kMasterKey);
    /** Writes ("ckey", public key) without replacing one; false at once when that fails. Then,
     *  with fErasePlain, erases the plain "key" and "wkey" records of the key, whose results do
     *  not count. Counted once. */
    bool WriteEncryptedKey(const CPublicKey& vchPubKey, const std::vector<unsigned char>& vchCryptedSecret,
                           bool fErasePlain);
    /** Refuses to replace an existing "cscript" record. */
    bool WriteScriptRecord(const CScriptID& scriptID, const CScript& redeemScript);
    bool WriteDefaultKey(const CPublicKey& vchPubKey);
    bool WritePoolEntry(int64_t nIndex, const CKeyPoolEntry& keypool);
    bool ErasePoolEntry(int64_t nIndex);
    /** ("setting", "addrIncoming") = the 4-byte CLIENT_VERSION_NUMBER: the guard that tells
     *  programs before encryption that they cannot read this file. */
    bool WriteVersionGuard();
    bool EraseSettingRecord(const std::string& strName);
    bool WriteBestBlock(const CChainLocator& locator);

    // Uncounted writers.
    bool WriteMinVersion(int nVersion);
    bool WriteFileVersion(int nVersion);

    bool ReadPoolEntry(int64_t nIndex, CKeyPoolEntry& keypool);
    /** Whether the file holds a ("cscript", id) record. */
    bool HasScriptRecord(const CScriptID& scriptID);
    bool ReadBestBlock(CChainLocator& locator);

    // Accounts and ledger entries (walletledger.cpp); none of them is counted.
    /** Numbers the entry with ++nLedgerEntryCounter (also when the write fails). */
    bool WriteLedgerEntry(const CLedgerEntry& entry);
    /** Empties the key first; false when the record is missing or unreadable. */
    bool ReadAccountRecord(const std::string& strAccount, CAccountInfo& account);
    bool WriteAccountRecord(const std::string& strAccount, const CAccountInfo& account);
    /** Appends the entries of strAccount, or of every account for "*", in file order. Throws
     *  std::runtime_error "CWalletDB::ListAccountCreditDebit() : cannot create DB cursor" or
     *  "... : error scanning DB", and the stream's failure for a short value. */
    void ListAccountCreditDebit(const std::string& strAccount, std::list<CLedgerEntry>& entries);
    /** The plain sum of the account's entry amounts; throws as ListAccountCreditDebit. */
    int64_t GetAccountLedgerSum(const std::string& strAccount);

    /** Reads every record of the file into wallet, an object that holds nothing yet; see
     *  walletdb.cpp for the order of the work. An own output that a wallet transaction spends
     *  but whose record shows it unspent is marked, and its record written again. Takes
     *  cs_wallet for the walk. */
    WalletLoadResult LoadWallet(CWallet& wallet);

    /** Takes one record (key and value bytes as stored) into wallet: the loader's reader of
     *  every record type, also used by the fuzz target. True when the record was taken or is of
     *  a type the loader skips; false with strError holding the log text when the record cannot
     *  be taken, unreadable bytes included (no exception leaves). Writes nothing to any file
     *  (a repaired "tx" is listed in state). REQUIRES: cs_wallet. */
    static bool ReadWalletRecord(CWallet& wallet, CDataStream& ssKey, CDataStream& ssValue,
                                 CWalletLoadState& state, std::string& strError);

private:
    /** The filter's verdict for an operation on a record of strType. */
    static bool WriteAllowed(const std::string& strType);
};

#endif
