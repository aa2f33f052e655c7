/*
 * Turns wallet objects into typed key/value records of the wallet file and back. A record's key
 * starts with a type string, in many cases followed by a field such as a hash or an index; the
 * writers build that key, ask the filter and leave the rest to the database layer. LoadWallet
 * walks the file with one cursor and hands each record to ReadWalletRecord, which fills the
 * CWallet and notes follow-up work in a CWalletLoadState. That work writes to the file, so it runs
 * after the walk, once the cursor is closed.
 */
#include "wallet/walletdb.h"

#include <exception>
#include <set>
#include <utility>

#include "chain/chainindex.h"
#include "crypto/base58.h"
#include "crypto/crypter.h"
#include "script/script.h"
#include "util/debuglog.h"
#include "util/textformat.h"
#include "wallet/wallet.h"
#include "wallet/walletledger.h"
#include "wallet/wallettx.h"

std::atomic<int32_t> nWalletFileUpdates{0};
WalletWriteFilterFunction pWalletWriteFilter = nullptr;

namespace {

// T decides the field's width in the file, so a writer's argument must have the type its reader
// uses: int64_t for a "pool" index, unsigned int for an "mkey" id.
template <typename T>
std::pair<std::string, T> RecordKey(const char* pszType, const T& field)
{
    return std::make_pair(std::string(pszType), field);
}

/** Old clients kept their own version number in the field that is now fReceivedTimeIsTxTime. */
bool IsOldClientVersionField(uint32_t n)
{
    // Both ends belong to the range. An ordinary flag of 0 or 1 lies far below it and is left
    // alone.
    return n >= 31404 && n <= 31703;
}

}  // namespace

bool CWalletDB::WriteAllowed(const std::string& strType)
{
    return pWalletWriteFilter == nullptr || pWalletWriteFilter(strType);
}

// ---------------------------------------------------------------------------------------------
// Record writers
// ---------------------------------------------------------------------------------------------

bool CWalletDB::WriteAddressLabel(const std::string& strAddress, const std::string& strLabel)
{
    nWalletFileUpdates++;
    return WriteAllowed("name") && Write(RecordKey("name", strAddress), strLabel);
}

bool CWalletDB::EraseAddressLabel(const std::string& strAddress)
{
    nWalletFileUpdates++;
    return WriteAllowed("name") && Erase(RecordKey("name", strAddress));
}

bool CWalletDB::WriteTxRecord(const uint256& hash, const CWalletTx& wtx)
{
    nWalletFileUpdates++;
    return WriteAllowed("tx") && Write(RecordKey("tx", hash), wtx);
}

bool CWalletDB::EraseTxRecord(const uint256& hash)
{
    nWalletFileUpdates++;
    return WriteAllowed("tx") && Erase(RecordKey("tx", hash));
}

bool CWalletDB::WriteKeyRecord(const CPublicKey& vchPubKey, const CPrivKey& vchPrivKey)
{
    nWalletFileUpdates++;
    return WriteAllowed("key") && Write(RecordKey("key", vchPubKey), vchPrivKey, false);
}

bool CWalletDB::WriteMasterKeyRecord(unsigned int nID, const CMasterKey& kMasterKey)
{
    nWalletFileUpdates++;
    return WriteAllowed("mkey") && Write(RecordKey("mkey", nID), kMasterKey);
}

bool CWalletDB::WriteEncryptedKey(const CPublicKey& vchPubKey,
                                  const std::vector<unsigned char>& vchCryptedSecret, bool fErasePlain)
{
    nWalletFileUpdates++;
    // The encrypted record has to be stored before the plain ones go. In the other order a failed
    // write could leave the file without a copy of this private key.
    if (!WriteAllowed("ckey") || !Write(RecordKey("ckey", vchPubKey), vchCryptedSecret, false)) return false;
    if (fErasePlain) {
        Erase(RecordKey("key", vchPubKey));
        // The key may be on file in either plain form, and one left behind would be loaded again
        // unencrypted.
        Erase(RecordKey("wkey", vchPubKey));
    }
    return true;
}

bool CWalletDB::WriteScriptRecord(const CScriptID& scriptID, const CScript& redeemScript)
{
    nWalletFileUpdates++;
    return WriteAllowed("cscript") && Write(RecordKey("cscript", scriptID), redeemScript, false);
}

bool CWalletDB::WriteDefaultKey(const CPublicKey& vchPubKey)
{
    nWalletFileUpdates++;
    // The key is the bare type string with no field, so the file holds one default key at most and
    // a new one replaces it.
    return WriteAllowed("defaultkey") && Write(std::string("defaultkey"), vchPubKey);
}

bool CWalletDB::WritePoolEntry(int64_t nIndex, const CKeyPoolEntry& keypool)
{
    nWalletFileUpdates++;
    return WriteAllowed("pool") && Write(RecordKey("pool", nIndex), keypool);
}

bool CWalletDB::ErasePoolEntry(int64_t nIndex)
{
    nWalletFileUpdates++;
    return WriteAllowed("pool") && Erase(RecordKey("pool", nIndex));
}

bool CWalletDB::WriteVersionGuard()
{
    nWalletFileUpdates++;
    // The value is the bare version number, which readers of an address setting cannot take.
    return WriteAllowed("setting") &&
           Write(RecordKey("setting", std::string("addrIncoming")), CLIENT_VERSION_NUMBER);
}

bool CWalletDB::EraseSettingRecord(const std::string& strName)
{
    nWalletFileUpdates++;
    return WriteAllowed("setting") && Erase(RecordKey("setting", strName));
}

bool CWalletDB::WriteBestBlock(const CChainLocator& locator)
{
    nWalletFileUpdates++;
    return WriteAllowed("bestblock") && Write(std::string("bestblock"), locator);
}

bool CWalletDB::WriteMinVersion(int nVersion)
{
    return WriteAllowed("minversion") && Write(std::string("minversion"), static_cast<int32_t>(nVersion));
}

bool CWalletDB::WriteFileVersion(int nVersion)
{
    return WriteAllowed("version") && Write(std::string("version"), static_cast<int32_t>(nVersion));
}

bool CWalletDB::ReadPoolEntry(int64_t nIndex, CKeyPoolEntry& keypool)
{
    return ReadRecord(RecordKey("pool", nIndex), keypool);
}

bool CWalletDB::HasScriptRecord(const CScriptID& scriptID)
{
    return HasRecord(RecordKey("cscript", scriptID));
}

bool CWalletDB::ReadBestBlock(CChainLocator& locator)
{
    return ReadRecord(std::string("bestblock"), locator);
}

// ---------------------------------------------------------------------------------------------
// Loading
// ---------------------------------------------------------------------------------------------

namespace {

// Takes a plain private key of either layout: both are brought down to one CPrivKey and pass the
// same checks before the wallet sees the key. A false here ends the whole load as corrupt, unlike
// a damaged transaction, which ReadTxRecord merely leaves out.
bool ReadKeyRecord(CWallet& wallet, const std::string& strType, CDataStream& ssKey, CDataStream& ssValue,
                   std::string& strError)
{
    const bool fOldForm = (strType == "wkey");
    const char* pszKind = fOldForm ? "CWalletKey" : "CPrivKey";
    CPublicKey vchPubKey;
    ssKey >> vchPubKey;
    CPrivKey vchPrivKey;
    if (fOldForm) {
        CWalletKey wkey;
        ssValue >> wkey;
        vchPrivKey = wkey.vchPrivateKey;
    } else {
        ssValue >> vchPrivKey;
    }

    // The DER form carries its own public key, which the scalar must make; the record's key
    // must be that same key, in the same form.
    CKey key;
    if (!key.LoadPrivKey(vchPrivKey)) {
        strError = FormatString("Error reading wallet database: invalid %s", pszKind);
        return false;
    }
    if (key.GetPubKey() != vchPubKey) {
        strError = FormatString("Error reading wallet database: %s pubkey inconsistency", pszKind);
        return false;
    }
    if (!key.IsValid()) {
        strError = FormatString("Error reading wallet database: invalid %s", pszKind);
        return false;
    }
    if (!wallet.LoadKey(key)) {
        strError = "Error reading wallet database: LoadKey failed";
        return false;
    }
    return true;
}

bool ReadTxRecord(CWallet& wallet, CDataStream& ssKey, CDataStream& ssValue, CWalletLoadState& state)
{
    uint256 hash;
    ssKey >> hash;
    CWalletTx wtx;
    ssValue >> wtx;
    wtx.BindToWallet(&wallet);
    // A damaged record would count coins that are not there, or miss some that are: it is left
    // out, and the rescan its count asks for brings back what the chain holds of it.
    bool fDamaged = false;
    // The hash is computed afresh from the transaction just read; if hashed bytes changed on disk,
    // it no longer matches the one in the record's key.
    if (wtx.GetHash() != hash) {
        WriteDebugLog("Error in wallet.dat, hash mismatch\n");
        fDamaged = true;
    } else if (!wtx.CheckTransaction()) {
        WriteDebugLog("Error in wallet.dat, transaction %s fails its checks\n", hash.ToString().c_str());
        fDamaged = true;
    }
    if (fDamaged) {
        WriteDebugLog("LoadWallet() leaving out the damaged record of tx %s\n", hash.ToString().c_str());
        wallet.nTxRecordsLeftOut++;
        return true;
    }

    // Such a record may carry three more values behind the transaction: the real flag, a byte that
    // is not used, and the account name. With a field of 31500 and trailing values 1, 0 and
    // "shop", the flag becomes 1 and strFromAccount "shop".
    if (IsOldClientVersionField(wtx.fReceivedTimeIsTxTime)) {
        if (!ssValue.empty()) {
            char fTmp = 0;
            char fUnused = 0;
            std::string strAccount;
            ssValue >> fTmp >> fUnused >> strAccount;
            WriteDebugLog("LoadWallet() upgrading tx ver=%d %d '%s' %s\n",
                          static_cast<int>(wtx.fReceivedTimeIsTxTime),
                          static_cast<int>(static_cast<signed char>(fTmp)), strAccount.c_str(),
                          hash.ToString().c_str());
            // Going through signed char gives the same result whether plain char is signed or not:
            // a byte of 0xFF becomes -1 and then 4294967295.
            wtx.fReceivedTimeIsTxTime = static_cast<uint32_t>(static_cast<signed char>(fTmp));
            wtx.strFromAccount = strAccount;
        } else {
            WriteDebugLog("LoadWallet() repairing tx ver=%d %s\n",
                          static_cast<int>(wtx.fReceivedTimeIsTxTime), hash.ToString().c_str());
            wtx.fReceivedTimeIsTxTime = 0;
        }
        // The file cannot be written while the loader's cursor is open, so the hash is only noted
        // here; LoadWallet writes the record later.
        state.vRepairedTx.push_back(hash);
    }
    wallet.mapWallet[hash] = std::move(wtx);
    return true;
}

/** Marks every own output that a transaction of the wallet spends and is not marked yet,
 *  adding the holder's hash to setMarked. Older programs wrote a payment and its coins' flags
 *  one record at a time, so a stop between the writes left coins that count twice in the
 *  balance. REQUIRES: cs_wallet. */
void MarkOwnSpentOutputs(CWallet& wallet, std::set<uint256>& setMarked)
{
    for (const auto& item : wallet.mapWallet) {
        for (const CTxIn& txin : item.second.vin) {
            // Looking up with find() adds nothing to the map, where operator[] would insert an
            // empty transaction for an input that comes from outside the wallet.
            auto mi = wallet.mapWallet.find(txin.prevout.hash);
            if (mi == wallet.mapWallet.end()) continue;
            CWalletTx& wtxPrev = mi->second;
            const unsigned int nOut = txin.prevout.n;
            // The range test has to come first, as vout[nOut] would otherwise read past the end:
            // for a transaction with 2 outputs, n = 2 is skipped. Outputs already marked are
            // passed over, so a second run over the same wallet changes nothing.
            if (nOut >= wtxPrev.vout.size() || wtxPrev.IsSpent(nOut) || !wallet.IsMine(wtxPrev.vout[nOut]))
                continue;
            WriteDebugLog("LoadWallet() marking output %u of %s spent by %s\n", nOut,
                          txin.prevout.hash.ToString().c_str(), item.first.ToString().c_str());
            wtxPrev.MarkSpent(nOut);
            setMarked.insert(txin.prevout.hash);
        }
    }
}

}  // namespace

// Dispatches on the type string at the front of the key; what then remains in ssKey are the fields
// behind it. Besides wallet and state, this raises the global nLedgerEntryCounter. Records taken
// before a failing one are not undone.
bool CWalletDB::ReadWalletRecord(CWallet& wallet, CDataStream& ssKey, CDataStream& ssValue,
                                 CWalletLoadState& state, std::string& strError)
{
    std::string strType;
    bool fTypeRead = false;
    try {
        ssKey >> strType;
        fTypeRead = true;

        if (strType == "name") {
            std::string strAddress, strLabel;
            ssKey >> strAddress;
            ssValue >> strLabel;
            wallet.mapAddressBook[CAddressCodec(strAddress).ToDestination()] = strLabel;
        } else if (strType == "tx") {
            return ReadTxRecord(wallet, ssKey, ssValue, state);
        } else if (strType == "acentry") {
            std::string strAccount;
            uint64_t nNumber = 0;
            ssKey >> strAccount >> nNumber;
            // Records come in the byte order of their keys, grouped by account, so the highest
            // number may turn up anywhere: 3, 7 and 5 leave the counter at 7, and the next entry
            // written gets 8.
            if (nNumber > nLedgerEntryCounter) nLedgerEntryCounter = nNumber;
        } else if (strType == "key" || strType == "wkey") {
            return ReadKeyRecord(wallet, strType, ssKey, ssValue, strError);
        } else if (strType == "mkey") {
            unsigned int nID = 0;
            ssKey >> nID;
            CMasterKey kMasterKey;
            ssValue >> kMasterKey;
            if (wallet.mapMasterKeyById.count(nID) != 0) {
                strError = FormatString("Error reading wallet database: duplicate CMasterKey id %u", nID);
                return false;
            }
            wallet.mapMasterKeyById[nID] = kMasterKey;
            if (wallet.nLastMasterKeyId < nID) wallet.nLastMasterKeyId = nID;
        } else if (strType == "ckey") {
            CPublicKey vchPubKey;
            ssKey >> vchPubKey;
            std::vector<unsigned char> vchCryptedSecret;
            ssValue >> vchCryptedSecret;
            if (!wallet.LoadCryptedKey(vchPubKey, vchCryptedSecret)) {
                strError = "Error reading wallet database: LoadCryptedKey failed";
                return false;
            }
            state.fHasEncryptedKeys = true;
        } else if (strType == "defaultkey") {
            ssValue >> wallet.vchDefaultPubKey;
        } else if (strType == "pool") {
            int64_t nIndex = 0;
            ssKey >> nIndex;
            // The index alone is kept in memory. The entry's time and key stay unread in ssValue,
            // and ReadPoolEntry can fetch them by this index.
            wallet.setKeyPool.insert(nIndex);
        } else if (strType == "version") {
            int32_t nVersion = 0;
            ssValue >> nVersion;
            state.nFileVersion = (nVersion == 10300) ? 300 : nVersion;
        } else if (strType == "cscript") {
            CScriptID scriptID;
            ssKey >> scriptID;
            CScript redeemScript;
            ssValue >> redeemScript;
            if (!wallet.LoadCScript(redeemScript)) {
                strError = "Error reading wallet database: LoadCScript failed";
                return false;
            }
        }
        // "acc", "setting", "bestblock", "minversion" and types of other programs are not the
        // loader's business.
    } catch (const std::exception& e) {
        // A short or damaged record (or a key that is no key) makes the file corrupt; it must not
        // end the start-up with an exception.
        if (fTypeRead)
            strError = FormatString("Error reading wallet database: %s record unreadable: %s",
                                    strType.c_str(), e.what());
        else
            strError = FormatString("Error reading wallet database: record key unreadable: %s", e.what());
        return false;
    }
    return true;
}

// Works in three steps whose order matters: the "minversion" check, so a file that is too new is
// refused before its records enter the wallet; the walk under cs_wallet; then the repairs and
// version updates. A corrupt or too new file returns before that last step and gets none of its
// writes.
WalletLoadResult CWalletDB::LoadWallet(CWallet& wallet)
{
    wallet.vchDefaultPubKey = CPublicKey();
    CWalletLoadState state;

    {
        LOCK(wallet.cs_wallet);
        int32_t nMinVersion = 0;
        if (ReadRecord(std::string("minversion"), nMinVersion)) {
            if (nMinVersion > CLIENT_VERSION_NUMBER) return WALLET_LOAD_TOO_NEW;
            wallet.nWalletFormatVersion = nMinVersion;
            if (wallet.nWalletFormatCeiling < nMinVersion) wallet.nWalletFormatCeiling = nMinVersion;
        }

        // Declared inside the locked block so that its destructor closes the cursor at the block's
        // end, ahead of the writes below, and on the early returns as well.
        CWalletCursor cursor(OpenCursor());
        if (!cursor.Get()) {
            WriteDebugLog("Error getting wallet database cursor\n");
            return WALLET_LOAD_CORRUPT;
        }
        while (true) {
            // Fresh streams for each record: several branches leave bytes unread, which would
            // otherwise run into the next record.
            CDataStream ssKey(SERTYPE_DISK, CLIENT_VERSION_NUMBER);
            CDataStream ssValue(SERTYPE_DISK, CLIENT_VERSION_NUMBER);
            int nResult = 0;
            try {
                nResult = ReadCursorRecord(cursor.Get(), ssKey, ssValue, DB_NEXT);
            } catch (const DbException&) {
                nResult = -1;
            }
            if (nResult == DB_NOTFOUND) break;
            if (nResult != 0) {
                WriteDebugLog("Error reading next record from wallet database\n");
                return WALLET_LOAD_CORRUPT;
            }
            std::string strError;
            if (!ReadWalletRecord(wallet, ssKey, ssValue, state, strError)) {
                WriteDebugLog("%s\n", strError.c_str());
                return WALLET_LOAD_CORRUPT;
            }
        }
    }

    // Everything that writes comes after the walk: a write through another handle would wait
    // for ever on the page the cursor held.
    if (state.fHasEncryptedKeys) wallet.RaiseVersion(WALLET_VERSION_ENCRYPTION);
    {
        LOCK(wallet.cs_wallet);
        // Starts from the upgraded records and gains the ones marked spent, so a transaction in
        // both groups is written once, with both changes.
        std::set<uint256> setRewrite(state.vRepairedTx.begin(), state.vRepairedTx.end());
        MarkOwnSpentOutputs(wallet, setRewrite);
        // Each hash here names an entry of mapWallet, so operator[] inserts nothing. If a write
        // fails, the old record stays and the next load makes the same repair again.
        for (const uint256& hash : setRewrite)
            WriteTxRecord(hash, wallet.mapWallet[hash]);
    }

    WriteDebugLog("nFileVersion = %d\n", state.nFileVersion);
    // Returns before the version record is touched, so the old number stays on file and a later
    // load asks for the rewrite again if it was not done. A file of version 40000 without
    // encrypted keys goes on to the next line.
    if (state.fHasEncryptedKeys && (state.nFileVersion == 40000 || state.nFileVersion == 50000))
        return WALLET_LOAD_NEED_REWRITE;
    // The number is raised here but not lowered: a file with a higher one keeps it, and a file
    // with no "version" record counts as 0 and gets one.
    if (state.nFileVersion < CLIENT_VERSION_NUMBER) WriteFileVersion(CLIENT_VERSION_NUMBER);
    return WALLET_LOAD_OK;
}
