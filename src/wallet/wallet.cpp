#include "wallet/wallet.h"

#include <boost/filesystem/operations.hpp>
#include <exception>
#include <memory>

#include "chain/chainindex.h"
#include "chain/dbfilecheck.h"
#include "compat/fs.h"
#include "crypto/hash.h"
#include "net/netprocess.h"
#include "net/netrelay.h"
#include "script/standard.h"
#include "util/debuglog.h"
#include "util/thread.h"
#include "wallet/walletbackup.h"
#include "wallet/walletcrypt.h"

CWallet* pwalletMain = nullptr;
std::atomic<int> nWalletUnlockThreads(0);
int64_t& nTransactionFee = nPayTxFee;
int64_t& nMinimumInput = nMinInputValue;

CWallet::CWallet()
    : pEncryptionDB(nullptr),
      pKeyPoolDB(nullptr),
      pImportDB(nullptr),
      nWalletFormatVersion(WALLET_VERSION_BASE),
      nWalletFormatCeiling(WALLET_VERSION_BASE),
      fRenewDefaultKeyOnReceipt(false),
      fHasFile(false),
      nLastMasterKeyId(0)
{
}

CWallet::CWallet(const std::string& strWalletFileIn) : CWallet()
{
    fHasFile = true;
    strFileName = strWalletFileIn;
}

CWallet::~CWallet() {}

// ---------------------------------------------------------------------------------------------
// Key store
// ---------------------------------------------------------------------------------------------

bool CWallet::AddKey(const CKey& key)
{
    // The key store calls back into AddEncryptedKey, which takes cs_wallet: taking it here first
    // keeps the order cs_wallet before cs_KeyStore for callers that do not hold it.
    LOCK(cs_wallet);
    if (!CCryptoKeyStore::AddKey(key)) return false;
    if (!fHasFile || IsEncrypted()) return true;
    if (CWalletDB* pdb = HeldWalletDB()) return pdb->WriteKeyRecord(key.GetPubKey(), key.GetPrivKey());
    CWalletDB walletdb(strFileName, "r+");
    return walletdb.WriteKeyRecord(key.GetPubKey(), key.GetPrivKey());
}

bool CWallet::AddEncryptedKey(const CPublicKey& vchPubKey, const std::vector<unsigned char>& vchCryptedSecret)
{
    if (!CCryptoKeyStore::AddEncryptedKey(vchPubKey, vchCryptedSecret)) return false;
    if (!fHasFile) return true;
    LOCK(cs_wallet);
    if (CWalletDB* pdb = HeldWalletDB()) return pdb->WriteEncryptedKey(vchPubKey, vchCryptedSecret, true);
    CWalletDB walletdb(strFileName, "r+");
    return walletdb.WriteEncryptedKey(vchPubKey, vchCryptedSecret, true);
}

KeyImportResult CWallet::ImportKey(const CKey& key, const std::string& strLabel,
                                   const CChainLocator& locatorRescanFrom)
{
    LOCK(cs_wallet);
    const CKeyID keyID = key.GetPubKey().GetKeyID();
    if (!fHasFile) {
        SetAddressBookEntry(keyID, strLabel);
        return AddKey(key) ? KEY_IMPORT_ADDED : KEY_IMPORT_REFUSED;
    }
    CWalletDB walletdb(strFileName, "r+");
    if (!walletdb.TxnBegin()) return KEY_IMPORT_WRITE_FAILED;
    // The handle closes with the transaction still open (aborting it) when a write throws.
    struct CHoldImport
    {
        CWalletDB*& pdb;
        ~CHoldImport() { pdb = nullptr; }
    } hold{pImportDB};
    pImportDB = &walletdb;
    // What the book held before, for a transaction that does not commit: the label is set in
    // memory once its write went into the transaction.
    const auto itBefore = mapAddressBook.find(keyID);
    const bool fHadLabel = itBefore != mapAddressBook.end();
    const std::string strLabelBefore = fHadLabel ? itBefore->second : std::string();
    auto restoreLabel = [&]() {
        if (fHadLabel) {
            mapAddressBook[keyID] = strLabelBefore;
            NotifyAddressBookChanged(this, keyID, strLabelBefore, KeyStoreOwnsDestination(*this, keyID),
                                     CT_UPDATED);
        } else if (mapAddressBook.erase(keyID) > 0) {
            NotifyAddressBookChanged(this, keyID, "", KeyStoreOwnsDestination(*this, keyID), CT_DELETED);
        }
    };
    const bool fHadKey = ContainsKey(keyID);
    // The label and the record before the key: a refusal of either leaves the key out of memory.
    if (!SetAddressBookEntry(keyID, strLabel, &walletdb) || !walletdb.WriteBestBlock(locatorRescanFrom)) {
        walletdb.TxnCancel();
        restoreLabel();
        return KEY_IMPORT_WRITE_FAILED;
    }
    const bool fAdded = AddKey(key);
    pImportDB = nullptr;
    if (!fAdded) {
        // A locked wallet, or a key whose record the file holds: the label is set all the same,
        // and the best-block record stays where it was.
        walletdb.TxnCancel();
        restoreLabel();
        return SetAddressBookEntry(keyID, strLabel, &walletdb) ? KEY_IMPORT_REFUSED : KEY_IMPORT_WRITE_FAILED;
    }
    if (walletdb.TxnCommit()) return KEY_IMPORT_ADDED;
    // The file kept none of it: neither does memory.
    if (!fHadKey) ForgetKey(keyID);
    restoreLabel();
    return KEY_IMPORT_WRITE_FAILED;
}

bool CWallet::AddRedeemScript(const CScript& redeemScript)
{
    if (!CBasicKeyStore::AddRedeemScript(redeemScript)) return false;
    if (!fHasFile) return true;
    CWalletDB walletdb(strFileName, "r+");
    return walletdb.WriteScriptRecord(CScriptID(Sha256Ripemd160(redeemScript)), redeemScript);
}

// ---------------------------------------------------------------------------------------------
// File version, loading, default key
// ---------------------------------------------------------------------------------------------

bool CWallet::SetVersionCeiling(int nVersion)
{
    if (nVersion < nWalletFormatVersion) return false;
    nWalletFormatCeiling = nVersion;
    return true;
}

bool CWallet::RaiseVersion(int nVersion, CWalletDB* pdbIn, bool fExplicit)
{
    if (nWalletFormatVersion >= nVersion) return true;
    if (fExplicit && nVersion > nWalletFormatCeiling) nVersion = WALLET_VERSION_COMPRESSED_KEYS;

    nWalletFormatVersion = nVersion;
    if (nWalletFormatCeiling < nVersion) nWalletFormatCeiling = nVersion;
    if (!fHasFile) return true;

    std::unique_ptr<CWalletDB> pdbOwn;
    CWalletDB* pdb = pdbIn ? pdbIn : HeldWalletDB();
    if (pdb == nullptr) {
        pdbOwn.reset(new CWalletDB(strFileName, "r+"));
        pdb = pdbOwn.get();
    }
    if (nWalletFormatVersion >= WALLET_VERSION_ENCRYPTION) pdb->WriteVersionGuard();
    if (nWalletFormatVersion > WALLET_VERSION_ENCRYPTION) pdb->WriteMinVersion(nWalletFormatVersion);
    return true;
}

WalletLoadResult CWallet::LoadFromFile(bool& fFirstRunRet)
{
    if (!fHasFile) return WALLET_LOAD_OK;
    fFirstRunRet = false;

    WalletLoadResult nLoadResult;
    try {
        // The library trusts the pages of the file it opens: a damaged file could crash or hang
        // the start inside the open.
        std::string strDamage;
        if (!CheckFileBeforeOpen(strFileName, strDamage)) {
            WriteDebugLog("CWallet::LoadFromFile() : %s is damaged: %s\n", strFileName.c_str(),
                          strDamage.c_str());
            return WALLET_LOAD_FAIL;
        }
        CWalletDB walletdb(strFileName, "cr+");
        nLoadResult = walletdb.LoadWallet(*this);
    } catch (const std::exception& e) {
        // A file that is no database (or an environment that will not open) is reported like
        // any other load failure rather than ending the start-up with an exception.
        WriteDebugLog("CWallet::LoadFromFile() : %s\n", e.what());
        return WALLET_LOAD_FAIL;
    }

    if (nLoadResult == WALLET_LOAD_OK || nLoadResult == WALLET_LOAD_NEED_REWRITE) {
        // An encryption that ended before its clean-up (a kill, a full disk) left the marker.
        boost::system::error_code ec;
        if (boost::filesystem::exists(PlainKeyMarkerPath(strFileName), ec)) {
            if (IsEncrypted())
                CleanUpPlainKeys(strFileName);
            else
                RemoveFileDurably(PlainKeyMarkerPath(strFileName));
        }
    }

    if (nLoadResult == WALLET_LOAD_NEED_REWRITE) {
        // The pool is rebuilt by the next top-up, once the wallet is unlocked.
        if (CDB::RewriteFile(strFileName, "\x04pool")) {
            LOCK(cs_wallet);
            setKeyPool.clear();
        }
        return nLoadResult;
    }
    if (nLoadResult != WALLET_LOAD_OK) return nLoadResult;

    fFirstRunRet = !vchDefaultPubKey.IsValid();
    // The thread gets its own copy of the name: it outlives this wallet when shut-down deletes it.
    const std::string strFile = strFileName;
    StartDetachedThread([strFile]() { ThreadWalletFlush(strFile); });
    return WALLET_LOAD_OK;
}

bool CWallet::StoreDefaultKey(const CPublicKey& vchPubKey)
{
    if (fHasFile) {
        CWalletDB walletdb(strFileName, "r+");
        if (!walletdb.WriteDefaultKey(vchPubKey)) return false;
    }
    vchDefaultPubKey = vchPubKey;
    return true;
}

void CWallet::InvalidateCachedAmounts()
{
    LOCK(cs_wallet);
    for (auto& item : mapWallet)
        item.second.ClearCachedAmounts();
}

bool CWallet::CopyFileName(std::string& strFileNameRet) const
{
    if (!fHasFile) return false;
    strFileNameRet = strFileName;
    return true;
}

// ---------------------------------------------------------------------------------------------
// Address book
// ---------------------------------------------------------------------------------------------

bool CWallet::SetAddressBookEntry(const CAnyDestination& dest, const std::string& strLabel, CWalletDB* pdbIn)
{
    // The file first: a label it refuses is not shown either, since a restart would lose it.
    if (fHasFile) {
        const std::string strAddress = CAddressCodec(dest).ToString();
        bool fWritten;
        if (pdbIn) {
            fWritten = pdbIn->WriteAddressLabel(strAddress, strLabel);
        } else {
            CWalletDB walletdb(strFileName, "r+");
            fWritten = walletdb.WriteAddressLabel(strAddress, strLabel);
        }
        if (!fWritten) return false;
    }
    auto result = mapAddressBook.insert(std::make_pair(dest, strLabel));
    const bool fExisted = !result.second;
    if (fExisted) result.first->second = strLabel;
    NotifyAddressBookChanged(this, dest, strLabel, KeyStoreOwnsDestination(*this, dest),
                             fExisted ? CT_UPDATED : CT_NEW);
    return fHasFile;
}

bool CWallet::EraseAddressBookEntry(const CAnyDestination& dest)
{
    mapAddressBook.erase(dest);
    NotifyAddressBookChanged(this, dest, "", KeyStoreOwnsDestination(*this, dest), CT_DELETED);
    if (!fHasFile) return false;
    CWalletDB walletdb(strFileName, "r+");
    return walletdb.EraseAddressLabel(CAddressCodec(dest).ToString());
}

// ---------------------------------------------------------------------------------------------
// Chain events
// ---------------------------------------------------------------------------------------------

void CWallet::MarkTransactionUpdated(const uint256& hashTx)
{
    LOCK(cs_wallet);
    if (mapWallet.count(hashTx)) NotifyTransactionChanged(this, hashTx, CT_UPDATED);
}

void CWallet::StoreBestBlock(const CChainLocator& locator)
{
    if (!fHasFile) return;
    // A pool fill holds cs_wallet for the whole of its transaction. Without the lock this write
    // could run in the middle of it, and the database detects no deadlock between the two.
    LOCK(cs_wallet);
    // The chain calls this in the middle of switching its tip; a file that cannot be opened now
    // (during shut-down, say) only costs a longer rescan at the next start.
    try {
        CWalletDB walletdb(strFileName, "r+");
        walletdb.WriteBestBlock(locator);
    } catch (const std::exception& e) {
        LogExceptionText(&e, "CWallet::StoreBestBlock()");
    }
}

void CWallet::CountRequest(const uint256& hash)
{
    LOCK(cs_wallet);
    auto mi = mapTxRequests.find(hash);
    if (mi != mapTxRequests.end()) mi->second++;
}

// ---------------------------------------------------------------------------------------------
// The network's wallet hooks
// ---------------------------------------------------------------------------------------------

namespace {

bool TakeOrderKey(CPublicKey& pubkeyRet)
{
    if (pwalletMain == nullptr) return false;
    LOCK(pwalletMain->cs_wallet);
    return pwalletMain->TakeKeyFromPool(pubkeyRet, true);
}

void ReadOrderTx(CDataStream& vRecv)
{
    CWalletTx wtxOrder;
    vRecv >> wtxOrder;
}

bool LookupWalletTx(CRegisteredWallet* pregistered, const uint256& hashTx, bool& fFromMe)
{
    // Registered wallets other than CWallet (none in the programs, fakes in tests) hold nothing.
    const CWallet* pwallet = dynamic_cast<const CWallet*>(pregistered);
    if (pwallet == nullptr) return false;
    LOCK(pwallet->cs_wallet);
    auto mi = pwallet->mapWallet.find(hashTx);
    if (mi == pwallet->mapWallet.end()) return false;
    fFromMe = mi->second.fSentFromMe;
    return true;
}

// Linking the wallet in is what makes the hooks live; nothing in the start-up has to remember it.
const bool fNetworkHooksRegistered = (RegisterWalletNetworkHooks(), true);

}  // namespace

void RegisterWalletNetworkHooks()
{
    pTakeOrderKeyHook = TakeOrderKey;
    pReadOrderTxHook = ReadOrderTx;
    pWalletTxLookupHook = LookupWalletTx;
}
