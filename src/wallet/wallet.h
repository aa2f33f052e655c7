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
class CChainLocator;
class CTransaction;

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

class CWallet : public CCryptoKeyStore, public CRegisteredWallet
{
public:
    /** The handle EncryptWallet holds open, inside its database transaction, for its whole run;
     *  every encrypted key goes through it meanwhile. Null otherwise. Owned by EncryptWallet. */
    CWalletDB* pEncryptionDB;
    int nWalletFormatVersion;
    /** The highest version the file may be raised to. */
    int nWalletFormatCeiling;

    /** Guards every member below. */
    mutable CRecursiveLock cs_wallet;

    /** The wallet writes its records to strFileName (a name inside the data directory). */
    bool fHasFile;
    std::string strFileName;
    /** Key-pool indexes, each with a ("pool", index) record (keypool.cpp). */
    std::set<int64_t> setKeyPool;
    std::map<unsigned int, CMasterKey> mapMasterKeyById;
    unsigned int nLastMasterKeyId;
    std::map<uint256, CWalletTx> mapWallet;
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
     *  when the write fails. Takes cs_wallet (before the key store's lock). */
    bool AddKey(const CKey& key) override;
    /** Adds through the key store, then a file-backed wallet writes "ckey" (erasing the plain
     *  records of the key) through pEncryptionDB when set, else a handle of its own. Takes
     *  cs_wallet. */
    bool AddEncryptedKey(const CPublicKey& vchPubKey,
                         const std::vector<unsigned char>& vchCryptedSecret) override;
    /** Adds through the key store, then a file-backed wallet writes ("cscript", id) without
     *  replacing an existing record and returns that write's result. */
    bool AddRedeemScript(const CScript& redeemScript) override;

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
     *  (from WALLET_VERSION_ENCRYPTION on) and "minversion" (above it) through pdbIn or a
     *  handle of its own. Nothing happens at or below the current version. Write failures are
     *  ignored; always true. */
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
    /** Erases every pool record and builds a pool of "-keypool" fresh keys, indexes 1 to n.
     *  False when the wallet is locked (the pool then stays empty) or when a pool record is
     *  refused (the keys stored so far stay in the pool). Takes cs_wallet. */
    bool NewKeyPool();
    /** Fills the pool to "-keypool" + 1 keys; false, doing nothing, when locked. Throws
     *  std::runtime_error "TopUpKeyPool() : writing generated key failed" when a pool record
     *  is refused; that key never enters the pool. Takes cs_wallet. */
    bool TopUpKeyPool();
    /** Takes the lowest pool index out of setKeyPool (topping the pool up first unless locked)
     *  and reads its entry; nIndex -1 and an empty key when the pool is empty. Throws
     *  std::runtime_error "ReserveKeyFromKeyPool() : read failed" or "... : unknown key in key
     *  pool". Takes cs_wallet. */
    void ReserveKeyFromKeyPool(int64_t& nIndex, CKeyPoolEntry& keypool);
    /** The reserved key is used for good: its pool record is erased. */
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
     *  written. Keeps the lock state on success; a failure leaves the wallet locked and the old
     *  pass phrase working. Takes cs_wallet. */
    bool ChangePassphrase(const CSecureString& strOldWalletPassphrase,
                          const CSecureString& strNewWalletPassphrase);

    // ---- Address book --------------------------------------------------------------------

    /** Sets the label (raising CT_NEW or CT_UPDATED), then writes the "name" record; false for
     *  a wallet without a file (the label stays set in memory) or when the write fails. The
     *  caller holds cs_wallet once other threads use the wallet. */
    bool SetAddressBookEntry(const CAnyDestination& dest, const std::string& strLabel);
    /** Removes the entry (raising CT_DELETED, also for a missing entry), then erases the "name"
     *  record; false for a wallet without a file or when the erasure fails. */
    bool EraseAddressBookEntry(const CAnyDestination& dest);

    // ---- What the chain tells the wallet (CRegisteredWallet) ------------------------------

    /** Offers a transaction seen in pblock (or in no block); true when the wallet took it.
     *  Takes cs_wallet. For now the wallet takes no transactions from the chain. */
    bool AddIfInvolvingWallet(const CTransaction& tx, const CBlock* pblock, bool fUpdate,
                              bool fFindBlock) override;
    /** Raises NotifyTransactionChanged (CT_UPDATED) when the wallet holds hashTx. Takes
     *  cs_wallet. */
    void MarkTransactionUpdated(const uint256& hashTx) override;
    /** Writes the "bestblock" record (file-backed wallets); the result is not checked. Takes no
     *  lock. */
    void StoreBestBlock(const CChainLocator& locator) override;
    /** Appends the wallet's part of a block-tree dump line and always ends the line ("\n").
     *  Takes cs_wallet. */
    void PrintOwnBlockInfo(const CBlock& block) override;
    /** Relays the wallet's old unconfirmed transactions again. REQUIRES: cs_main. */
    void ResendWalletTransactions() override;
    /** Raises the existing request count of hash; takes cs_wallet. */
    void CountRequest(const uint256& hash) override;
};

/** The main wallet: created by the start-up sequence, deleted by the shut-down; null before,
 *  after, and in programs without a wallet. Every JSON-RPC command, the miner and the desktop use
 *  this one wallet. */
extern CWallet* pwalletMain;

#endif
