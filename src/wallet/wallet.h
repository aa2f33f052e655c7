// Folder wallet/: the wallet, its transactions and its file. It may use net/ and the folders
// below; it reaches the chain's events by registering (AddRegisteredWallet).
//
// CWallet: a key store (CCryptoKeyStore) that owns the user's wallet transactions, key pool,
// master keys, address book and default key, and writes every change of them to its file
// ("wallet.dat", walletdb.h) unless it has none. The key-pool operations are in keypool.cpp, the
// encryption in walletcrypt.cpp, the flush thread and backups in walletbackup.h.
// Threads: cs_wallet guards the members from fHasFile on; lock order cs_main, then cs_wallet,
// then cs_nWalletUnlockTime, then cs_KeyStore. The two signals are raised with the emitter's
// locks held: their handlers must not wait for another thread that may need them.
#ifndef QUILLARET_WALLET_H
#define QUILLARET_WALLET_H

#include <atomic>
#include <boost/signals2/signal.hpp>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "chain/main.h"
#include "crypto/base58.h"
#include "crypto/crypter.h"
#include "crypto/key.h"
#include "script/keystore.h"
#include "util/allocators.h"
#include "util/sync.h"
#include "util/ui_interface.h"
#include "util/uint256.h"
#include "wallet/walletdb.h"
#include "wallet/wallettx.h"

class CBlock;
class CChainIndexEntry;
class CChainLocator;
class CReserveKey;
class CTransaction;
class CTxIn;
class CTxOut;

/** The fee per started 1000 bytes that the user pays ("-paytxfee", settxfee): the wallet's name
 *  for the chain's nPayTxFee, one value. */
extern int64_t& nTransactionFee;
/** Own outputs below this value are neither spent nor, alone, make a transaction the wallet's
 *  ("-mininput", setmininput): the wallet's name for the chain's nMinInputValue. */
extern int64_t& nMinimumInput;

/** Fee rules of the transaction builder, in base units and bytes. */
static const int64_t MIN_TX_FEE_UNIT = 100000;
static const int64_t WALLET_CENT = 1000000;
static const unsigned int MAX_BUILT_TX_SIZE = 100000;
static const unsigned int MAX_FREE_TX_SIZE = 10000;
static const double FREE_PRIORITY_THRESHOLD = 768000000.0;
/** A built transaction's comment is cut to this many bytes. */
static const size_t MAX_BUILT_TX_COMMENT = 140;

/** One spendable output: the wallet transaction (in mapWallet, not owned), the output's index
 *  and the transaction's depth when listed (0 unconfirmed). */
struct CAvailableOutput
{
    const CWalletTx* pWalletTx;
    int nOutputIndex;
    int nConfirmDepth;
};

/** What the best chain and the memory pool leave of the wallet's unconfirmed transactions. A
 *  transaction is conflicted when it is neither in the chain nor in the pool and one of its
 *  inputs is spent in the chain by another transaction or exists neither in the chain nor in the
 *  pool: as things stand it can never be confirmed, so it counts in no balance and its outputs
 *  are not spendable. An own output marked spent by conflicted transactions alone, which neither
 *  the chain nor the pool spends, is released: the wallet may spend it again. */
struct CUnconfirmedView
{
    std::set<uint256> setConflicted;
    std::set<COutPoint> setReleased;

    bool IsConflicted(const uint256& hash) const { return setConflicted.count(hash) != 0; }
    bool IsReleased(const uint256& hash, unsigned int nOut) const
    {
        return !setReleased.empty() && setReleased.count(COutPoint(hash, nOut)) != 0;
    }
};

/** A chosen coin: the wallet transaction and the output index; ordered by pointer, then index. */
typedef std::pair<const CWalletTx*, unsigned int> CCoinRef;

/** The randomised subset search of coin selection over vValue (value, coin), largest first:
 *  up to 1000 rounds, each of a random pass and, when that did not reach nTargetValue, a pass
 *  adding the rest; the smallest total at or above the target wins (all entries and nTotalLower
 *  when none is lower). Stops early on an exact match. */
void ApproximateSubsetSum(const std::vector<std::pair<int64_t, CCoinRef>>& vValue, int64_t nTotalLower,
                          int64_t nTargetValue, std::vector<char>& vfBest, int64_t& nBest);

/** File versions of the wallet format. A version above WALLET_VERSION_ENCRYPTION also writes
 *  the "minversion" record. */
enum WalletFormatVersion {
    /** A new wallet object. */
    WALLET_VERSION_BASE = 10500,
    /** Encryption; from here on the file carries the ("setting", "addrIncoming") guard. */
    WALLET_VERSION_ENCRYPTION = 40000,
    /** New keys are compressed; also where an explicit upgrade past the ceiling goes. */
    WALLET_VERSION_COMPRESSED_KEYS = 60000,
};

/** What CWallet::ImportKey did. */
enum KeyImportResult {
    /** The key, its label and the moved-back best-block record are in the file. */
    KEY_IMPORT_ADDED,
    /** The file already holds the key, or the wallet is locked; only the label was set. */
    KEY_IMPORT_REFUSED,
    /** The file refused a write or the transaction: none of the import is in it. */
    KEY_IMPORT_WRITE_FAILED,
};

class CWallet : public CCryptoKeyStore, public CRegisteredWallet
{
public:
    /** The handle EncryptWallet holds open, inside its database transaction, for its whole run;
     *  every encrypted key goes through it meanwhile. Null otherwise. Owned by EncryptWallet. */
    CWalletDB* pEncryptionDB;
    /** The handle a pool fill (keypool.cpp) holds open, inside its database transaction, for its
     *  run under cs_wallet; every new key and version record goes through it meanwhile. Null
     *  otherwise. */
    CWalletDB* pKeyPoolDB;
    /** The handle ImportKey holds open, inside its database transaction, under cs_wallet; the
     *  imported key goes through it. Null otherwise. */
    CWalletDB* pImportDB;
    int nWalletFormatVersion;
    /** The highest version the file may be raised to. */
    int nWalletFormatCeiling;

    /** Guards every member below. */
    mutable CRecursiveLock cs_wallet;

    /** The daemon's wallet takes a fresh default key whenever a transaction pays to the default
     *  key's address (AddToWallet); set once by the start-up before the wallet is registered. */
    bool fRenewDefaultKeyOnReceipt;

    /** The wallet writes its records to strFileName (a name inside the data directory). */
    bool fHasFile;
    std::string strFileName;
    /** Key-pool indexes, each with a ("pool", index) record (keypool.cpp). */
    std::set<int64_t> setKeyPool;
    /** Pool indexes taken out of setKeyPool by a reservation and neither kept nor returned yet:
     *  their records are still in the file, so no new key may take their numbers. */
    std::set<int64_t> setReservedKeyPool;
    std::map<unsigned int, CMasterKey> mapMasterKeyById;
    unsigned int nLastMasterKeyId;
    std::map<uint256, CWalletTx> mapWallet;
    /** "tx" records the load left out because they failed their own checks (their hash, the
     *  transaction checks); their records stay in the file. The start-up then rescans the chain
     *  from its first block. */
    int nTxRecordsLeftOut = 0;
    /** Transaction or block hash -> times peers asked for it. The wallet and the miner create
     *  the entries (count 0) for what they want to track; CountWalletRequest only raises
     *  existing counts. */
    std::map<uint256, int> mapTxRequests;
    /** Destination -> label (the account name of the wallet's own addresses). */
    std::map<CAnyDestination, std::string> mapAddressBook;
    /** Usable when it is 33 or 65 bytes long (IsValid). */
    CPublicKey vchDefaultPubKey;

    /** (wallet, destination, label, is-mine, kind) after every address-book change. */
    boost::signals2::signal<void(CWallet* pwallet, const CAnyDestination& dest, const std::string& strLabel,
                                 bool fIsMine, ChangeType nChange)>
        NotifyAddressBookChanged;
    /** (wallet, transaction hash, kind) after every change of a wallet transaction; never
     *  CT_DELETED. */
    boost::signals2::signal<void(CWallet* pwallet, const uint256& hashTx, ChangeType nChange)>
        NotifyTransactionChanged;

    /** A wallet that keeps everything in memory only. */
    CWallet();
    /** A wallet on the file strWalletFileIn of the data directory (nothing is opened yet). */
    explicit CWallet(const std::string& strWalletFileIn);
    /** Disconnects every handler of the signals; a handle left in pEncryptionDB is not closed. */
    ~CWallet() override;
    CWallet(const CWallet&) = delete;
    CWallet& operator=(const CWallet&) = delete;

    // ---- Key store ----------------------------------------------------------------------

    /** Adds through the key store (encrypting in an encrypted wallet, which then writes through
     *  AddEncryptedKey); a plain file-backed wallet then writes ("key", public key) without
     *  replacing an existing record, and returns that write's result. The key stays in memory
     *  when the write fails. Writes through HeldWalletDB when set. Takes cs_wallet (before the
     *  key store's lock). */
    bool AddKey(const CKey& key) override;
    /** Adds through the key store, then a file-backed wallet writes "ckey" (erasing the plain
     *  records of the key) through HeldWalletDB when set, else a handle of its own. Takes
     *  cs_wallet. */
    bool AddEncryptedKey(const CPublicKey& vchPubKey,
                         const std::vector<unsigned char>& vchCryptedSecret) override;
    /** Adds through the key store, then a file-backed wallet writes ("cscript", id) without
     *  replacing an existing record and returns that write's result. */
    bool AddRedeemScript(const CScript& redeemScript) override;

    /** Labels the key's address with strLabel and adds the key (importprivkey). The label, the
     *  key and the best-block record moved back to locatorRescanFrom, from where the key's
     *  history is still to be found, go to the file in one database transaction: a stop
     *  in between leaves neither a label without its key nor a key whose history no start
     *  would look for. A key the file already holds, or one a locked wallet cannot take, is
     *  refused, and then only the label is written. After a refused write the label may stay
     *  set in memory. Takes cs_wallet. */
    KeyImportResult ImportKey(const CKey& key, const std::string& strLabel,
                              const CChainLocator& locatorRescanFrom);

    /** The loader's additions: into the key store only, nothing is written. */
    bool LoadKey(const CKey& key) { return CCryptoKeyStore::AddKey(key); }
    bool LoadCryptedKey(const CPublicKey& vchPubKey, const std::vector<unsigned char>& vchCryptedSecret)
    {
        return CCryptoKeyStore::AddEncryptedKey(vchPubKey, vchCryptedSecret);
    }
    bool LoadCScript(const CScript& redeemScript) { return CBasicKeyStore::AddRedeemScript(redeemScript); }

    // ---- File version, loading, default key ---------------------------------------------

    /** False, changing nothing, below the current file version; else sets the ceiling. */
    bool SetVersionCeiling(int nVersion);
    /** Raises the file version to nVersion (an explicit raise past the ceiling goes to
     *  WALLET_VERSION_COMPRESSED_KEYS) and, for a file-backed wallet, writes the version guard
     *  (from WALLET_VERSION_ENCRYPTION on) and "minversion" (above it) through pdbIn, else
     *  HeldWalletDB, else a handle of its own. Nothing happens at or below the current
     *  version. Write failures are ignored; always true. */
    bool RaiseVersion(int nVersion, CWalletDB* pdbIn = nullptr, bool fExplicit = false);
    /** Loads the file (created when missing) into this empty wallet. NEED_REWRITE: the file is
     *  rewritten without its pool records and, when that worked, setKeyPool emptied. OK:
     *  fFirstRunRet tells whether the default key is unusable (a new file), and the flush
     *  thread is started. A file that cannot be opened at all gives WALLET_LOAD_FAIL. A wallet
     *  without a file returns OK at once, leaving fFirstRunRet as it is. */
    WalletLoadResult LoadFromFile(bool& fFirstRunRet);
    /** Writes "defaultkey" (file-backed) and then sets vchDefaultPubKey; false, changing
     *  nothing, when the write fails. */
    bool StoreDefaultKey(const CPublicKey& vchPubKey);
    /** Clears the cached amounts of every wallet transaction. Takes cs_wallet. */
    void InvalidateCachedAmounts();
    /** strFileName for a file-backed wallet (true); false otherwise. */
    bool CopyFileName(std::string& strFileNameRet) const;

    // ---- Key pool (keypool.cpp) --------------------------------------------------------

    /** A new key (compressed once the ceiling allows it), added through AddKey. Throws
     *  std::runtime_error "CWallet::GenerateNewKey() : AddKey failed" when the key is not
     *  stored. REQUIRES: cs_wallet. */
    CPublicKey GenerateNewKey();
    /** Erases every pool record and builds a pool of "-keypool" fresh keys (WritePoolKeys):
     *  indexes 1 to n unless keys are reserved. False when the wallet is locked or when the
     *  new keys could not be written (the pool then stays empty). Takes cs_wallet. */
    bool NewKeyPool();
    /** Fills the pool to "-keypool" + 1 keys (WritePoolKeys); false, doing nothing, when locked.
     *  Once the shut-down has begun, or the wallet is locked again, it stops after the key it is
     *  making and keeps the keys made so far. Throws std::runtime_error "TopUpKeyPool() : writing
     *  generated key failed" when a record or the commit is refused, and what GenerateNewKey
     *  throws; the pool and the file are then as before. Takes cs_wallet. */
    bool TopUpKeyPool();
    /** Takes the lowest pool index out of setKeyPool (topping the pool up first unless locked)
     *  and reads its entry, then lists it as reserved; nIndex -1 and an empty key when the pool
     *  is empty. Throws std::runtime_error "ReserveKeyFromKeyPool() : read failed" or "... :
     *  unknown key in key pool". Takes cs_wallet. */
    void ReserveKeyFromKeyPool(int64_t& nIndex, CKeyPoolEntry& keypool);
    /** The reserved key is used for good: its pool record is erased, and then its index is no
     *  longer reserved. Takes cs_wallet. */
    void KeepPoolKey(int64_t nIndex);
    /** The reserved key goes back into the pool (its record was never erased). Takes cs_wallet. */
    void ReturnPoolKey(int64_t nIndex);
    /** A key for permanent use: a pool key (kept), else with fAllowReuse the default key, else
     *  a fresh key unless the wallet is locked (false). Takes cs_wallet. */
    bool TakeKeyFromPool(CPublicKey& vchPubKeyRet, bool fAllowReuse);
    /** Creation time of the oldest pool key, the current time for an empty pool. */
    int64_t GetKeyPoolOldestTime();
    /** The ids of every pool key, each checked against its record and the key store. Throws
     *  std::runtime_error "GetAllReserveKeyHashes() : read failed", "... : invalid key in key
     *  pool" or "... : unknown key in key pool". Takes cs_main, then cs_wallet. */
    void GetAllReserveKeyHashes(std::set<CKeyID>& setAddress);

    // ---- Encryption (walletcrypt.cpp) --------------------------------------------------

    /** Encrypts every key under a new master key protected by the pass phrase, replaces the key
     *  pool and rewrites the file. All or nothing on file: false with nothing changed when the
     *  wallet is already encrypted or a step before the keys fails; a failure while encrypting
     *  the keys or committing ends the process with exit code 1, leaving the plain file. The
     *  wallet ends locked. Takes cs_wallet. */
    bool EncryptWallet(const CSecureString& strWalletPassphrase);
    /** False when the wallet is not encrypted, not locked, or no master key opens with the pass
     *  phrase. Takes cs_wallet. */
    bool UnlockWithPassphrase(const CSecureString& strWalletPassphrase);
    /** Protects the master key under the new pass phrase; true only once the new record is
     *  written. Keeps the lock state, on success and on failure; a failure leaves the old pass
     *  phrase working. Takes cs_wallet. */
    bool ChangePassphrase(const CSecureString& strOldWalletPassphrase,
                          const CSecureString& strNewWalletPassphrase);

    // ---- Address book --------------------------------------------------------------------

    /** Writes the "name" record, through pdbIn when given, then sets the label (raising CT_NEW
     *  or CT_UPDATED); false for a wallet without a file (the label is set in memory all the
     *  same) or when the write fails (the book then stays as it was). The caller holds cs_wallet
     *  once other threads use the wallet. */
    bool SetAddressBookEntry(const CAnyDestination& dest, const std::string& strLabel,
                             CWalletDB* pdbIn = nullptr);
    /** Removes the entry (raising CT_DELETED, also for a missing entry), then erases the "name"
     *  record; false for a wallet without a file or when the erasure fails. */
    bool EraseAddressBookEntry(const CAnyDestination& dest);

    // ---- Ownership and whole-transaction amounts (walletamounts.cpp, wallettrack.cpp) ----

    /** The value of the wallet output that txin spends when it is the wallet's own; else 0.
     *  Takes cs_wallet. */
    int64_t GetDebit(const CTxIn& txin) const override;
    /** Whether txin spends an output of the wallet's own. Takes cs_wallet. */
    bool IsMine(const CTxIn& txin) const;
    bool IsMine(const CTxOut& txout) const;
    /** An own single destination without an address-book entry. Takes cs_wallet. */
    bool IsChangeOutput(const CTxOut& txout) const;
    /** Sums over the inputs (debit), the own outputs (credit) and the change outputs. Each
     *  throws std::runtime_error "CWallet::GetDebit() : value out of range" (GetCredit,
     *  GetChange likewise) when a value or the sum leaves the money range. */
    int64_t GetDebit(const CTransaction& tx) const;
    int64_t GetCredit(const CTransaction& tx) const;
    int64_t GetChange(const CTransaction& tx) const;
    /** Whether the wallet holds tx, is paid at least nMinimumInput by one output, or pays into
     *  it. Takes cs_wallet. */
    bool IsInvolvingWallet(const CTransaction& tx) const;

private:
    /** The handle of an open encryption, pool fill or key import, which every key and version
     *  write takes while it runs (another handle of this thread would wait for its transaction
     *  for ever); null when none runs. REQUIRES: cs_wallet. */
    CWalletDB* HeldWalletDB() const
    {
        if (pEncryptionDB) return pEncryptionDB;
        return pKeyPoolDB ? pKeyPoolDB : pImportDB;
    }
    /** The highest index in the pool or reserved, plus one; 1 when there is none. REQUIRES:
     *  cs_wallet. */
    int64_t NextPoolIndex() const;
    /** Adds nKeys new keys to the pool, numbered above every index in the pool or reserved. Each
     *  key and its pool record are written through walletdb in one database transaction, and
     *  setKeyPool takes the indexes once it has committed. A shut-down or a relock ends the run
     *  between two keys, and what was made is committed. False, with the file, the pool and
     *  the file version as before, when a pool record or the commit is refused. Exceptions
     *  (GenerateNewKey's, the database's) likewise leave everything as before, then pass on.
     *  With fLogEach a line per key. The keys of a failed run stay in the key store, unused.
     *  REQUIRES: cs_wallet, an unlocked file-backed wallet, no transaction open on walletdb. */
    bool WritePoolKeys(CWalletDB& walletdb, int64_t nKeys, bool fLogEach);
    /** The sum of the outputs pfnCounts takes, range-checked with pszError. */
    int64_t SumOutputs(const CTransaction& tx, bool (CWallet::*pfnCounts)(const CTxOut&) const,
                       const char* pszError) const;
    /** The available credit of the transactions whose trust (final and trusted) is fTrusted,
     *  the conflicted ones left out. */
    int64_t SumAvailableCredit(bool fTrusted) const;

public:
    // ---- Tracking (wallettrack.cpp) ---------------------------------------------------------

    /** Inserts a copy of wtxIn or merges it into the stored one (block, branch, sent flag, spent
     *  flags: never clearing one), writes the record when something changed, marks what it
     *  spends and raises NotifyTransactionChanged. False when the record write fails (the
     *  in-memory change stays; nothing is marked spent or notified). Takes cs_wallet. */
    bool AddToWallet(const CWalletTx& wtxIn);

private:
    /** AddToWallet's insert or merge, in memory only; fNewRet and fUpdatedRet tell whether the
     *  stored copy is new or changed (its record then needs writing). REQUIRES: cs_wallet. */
    CWalletTx& MergeIntoWallet(const CWalletTx& wtxIn, bool& fNewRet, bool& fUpdatedRet);
    /** AddToWallet's steps once the record is on file: the default key's renewal, the marking
     *  of what wtx spends and the notification. REQUIRES: cs_wallet, and no open database
     *  transaction on the file (these write through handles of their own). */
    void FinishAddingToWallet(CWalletTx& wtx, bool fNew);

public:
    /** For each output of tx that pays to the default key's address (pay-to-key-hash only), in
     *  output order: takes a pool key (reuse of the default key not allowed), makes it the
     *  default key and gives its address the empty label. An output for which the pool gives no
     *  key (locked wallet, empty pool) is passed over. The address is compared against the
     *  default key held on entry. REQUIRES: cs_wallet. */
    void RenewDefaultKeyOnReceipt(const CTransaction& tx);
    /** Marks the wallet's own outputs that tx spends, writing each record and raising
     *  CT_UPDATED. Throws "CWalletTx::IsSpent() : nOut out of range" for an input past a known
     *  transaction's outputs. Takes cs_wallet. */
    void WalletUpdateSpent(const CTransaction& tx);
    /** Offers every transaction of the best chain from pindexStart on, in order; the number the
     *  wallet took. REQUIRES: cs_main; takes cs_wallet. */
    int RescanWallet(CChainIndexEntry* pindexStart, bool fUpdate = false);
    /** Marks the outputs the transaction index shows spent (rescanning from the genesis block
     *  when that finds any) and offers the wallet's unconfirmed transactions to the pool again,
     *  through its input checks (a refused one stays in the wallet). REQUIRES: cs_main; takes
     *  cs_wallet. */
    void ReacceptWalletTransactions();
    /** Which unconfirmed transactions are conflicted and which of the wallet's outputs they
     *  alone spend (CUnconfirmedView), against the best chain and the pool as they are now.
     *  Takes cs_main, then cs_wallet. */
    void ViewUnconfirmed(CUnconfirmedView& view) const;
    /** wtx's available credit (CWalletTx::GetAvailableCredit) with its outputs that view
     *  releases. REQUIRES: cs_wallet. */
    int64_t GetAvailableCredit(const CWalletTx& wtx, const CUnconfirmedView& view) const;
    /** Removes the transaction and erases its record; false for a wallet without a file or when
     *  the erasure fails. Takes cs_wallet. */
    bool EraseTransaction(const uint256& hash);
    /** Reads the transaction hash from the block files and offers it; 1 when the wallet took it.
     *  REQUIRES: cs_main. */
    int AddTransactionByHash(const uint256& hash);
    /** A full copy of the wallet transaction; false when absent. Takes cs_wallet. */
    bool FindTransaction(const uint256& hash, CWalletTx& wtxRet) const;

    // ---- Balances and coin selection (coinselect.cpp); REQUIRE cs_main, take cs_wallet -----
    // Conflicted transactions (CUnconfirmedView) count in none of them, and released outputs
    // count as unspent.

    /** The unspent own value of the final, trusted transactions. */
    int64_t GetBalance() const;
    /** The same over the transactions that are not final or not trusted. */
    int64_t GetUnconfirmedBalance() const;
    /** The unspent own value of the immature coinbases at depth 2 or more. */
    int64_t GetImmatureBalance() const;
    /** The unspent own outputs of at least nMinimumInput of the final (and, with fOnlyTrusted,
     *  trusted) transactions, no immature coinbase, in hash and output order. */
    void ListSpendableOutputs(std::vector<CAvailableOutput>& vCoins, bool fOnlyTrusted = true) const;
    /** Chooses coins worth at least nTargetValue from the trusted spendable outputs, demanding
     *  depths (own 1, others 6), then (1, 1), then (0, 1). */
    bool SelectCoinsForTarget(int64_t nTargetValue, std::set<CCoinRef>& setCoinsRet,
                              int64_t& nValueRet) const;
    /** One selection at fixed depth demands over vCoins (which it shuffles): an exact coin, else
     *  the best subset of the coins below target + one cent, else the smallest coin above. */
    bool SelectCoins(int64_t nTargetValue, int nConfMine, int nConfTheirs,
                     std::vector<CAvailableOutput> vCoins, std::set<CCoinRef>& setCoinsRet,
                     int64_t& nValueRet) const;

    // ---- Building, committing and sending (walletsend.cpp) ------------------------------

    /** Builds and signs a version-2 transaction paying each (script, amount) of vecSend, with
     *  the comment cut to 140 bytes, change to the reserve key's key, and a fee raised round by
     *  round until it meets the rules. False, with nFeeRet the last fee tried, when an amount
     *  is not positive or out of range, the sum with the fee leaves the money range, the coins
     *  do not suffice, a signature fails or the transaction reaches 100000 bytes. Takes
     *  cs_main, then cs_wallet. */
    bool BuildTransaction(const std::vector<std::pair<CScript, int64_t>>& vecSend, CWalletTx& wtxNew,
                          CReserveKey& reservekey, int64_t& nFeeRet, const std::string& strTxComment);
    bool BuildTransaction(const CScript& scriptPubKey, int64_t nValue, CWalletTx& wtxNew,
                          CReserveKey& reservekey, int64_t& nFeeRet, const std::string& strTxComment);
    /** Records the built transaction, marks its coins spent, keeps the change key and relays
     *  it. The payment's record and those of its coins are written in one database
     *  transaction. All or nothing: when the memory pool refuses it or a record write fails,
     *  false, and the wallet is as before (its coins unspent, no record of it, the key not
     *  kept, nothing relayed). Takes cs_main, then cs_wallet. */
    bool CommitTransaction(CWalletTx& wtxNew, CReserveKey& reservekey);
    /** Builds and commits one payment; the empty string on success, else the message (or
     *  "ABORTED" when the fee question is declined). */
    std::string SendMoney(const CScript& scriptPubKey, int64_t nValue, CWalletTx& wtxNew, bool fAskFee,
                          const std::string& strTxComment);
    /** SendMoney to a destination, refusing a non-positive amount ("Invalid amount") and one
     *  that with nTransactionFee exceeds the balance ("Insufficient funds"). */
    std::string SendToDestination(const CAnyDestination& dest, int64_t nValue, CWalletTx& wtxNew,
                                  bool fAskFee, const std::string& strTxComment);

    // ---- What the chain tells the wallet (CRegisteredWallet) ------------------------------

    /** Takes tx (seen in pblock, or in no block) when it involves the wallet, or merges it when
     *  held and fUpdate is set; else (held or not) only marks what it spends. True when added or
     *  merged.
     *  fFindBlock is ignored. REQUIRES: cs_main when pblock is given; takes cs_wallet. */
    bool AddIfInvolvingWallet(const CTransaction& tx, const CBlock* pblock, bool fUpdate,
                              bool fFindBlock) override;
    /** Raises NotifyTransactionChanged (CT_UPDATED) when the wallet holds hashTx. Takes
     *  cs_wallet. */
    void MarkTransactionUpdated(const uint256& hashTx) override;
    /** Writes the "bestblock" record (file-backed wallets); the result is not checked. Takes
     *  cs_wallet, so that the write never meets a pool fill's open transaction. */
    void StoreBestBlock(const CChainLocator& locator) override;
    /** Appends the wallet's part of a block-tree dump line and always ends the line ("\n").
     *  Takes cs_wallet. */
    void PrintOwnBlockInfo(const CBlock& block) override;
    /** At random intervals of up to 30 minutes, once a new best block arrived since the last
     *  time, relays the transactions received more than 300 seconds before it that are in no
     *  block yet, oldest first; the first call only sets the timer. REQUIRES: cs_main. */
    void ResendWalletTransactions() override;
    /** Raises the existing request count of hash; takes cs_wallet. */
    void CountRequest(const uint256& hash) override;
};

/** The main wallet: created by the start-up sequence, deleted by the shut-down; null before,
 *  after, and in programs without a wallet. Every JSON-RPC command, the miner and the desktop use
 *  this one wallet. */
extern CWallet* pwalletMain;
/** The helper threads walletpassphrase started (the key-pool top-up and the relock) that are
 *  still running. Counted before each starts; a helper that finds fShuttingDown set at its start
 *  leaves pwalletMain alone, so the shut-down deletes the wallet once this count is 0. */
extern std::atomic<int> nWalletUnlockThreads;

/** Sets the network's wallet hooks: "checkorder" takes its key from pwalletMain's pool and reads
 *  the wallet transaction its payload carries; the trickle rule looks transactions up in the
 *  registered wallets. Done when the wallet code is loaded; again by tests that reset them. */
void RegisterWalletNetworkHooks();

/** Forgets the resend timer (tests). */
void ResetResendTimer();

#endif
