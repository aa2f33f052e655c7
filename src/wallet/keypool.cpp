#include "wallet/keypool.h"

#include <algorithm>
#include <cinttypes>
#include <stdexcept>

#include "util/debuglog.h"
#include "util/options.h"
#include "util/random.h"
#include "util/shutdown.h"
#include "util/timedata.h"
#include "wallet/wallet.h"
#include "wallet/walletdb.h"

int64_t KeyPoolSizeSetting()
{
    return std::max<int64_t>(0, ReadIntArg("-keypool", 100));
}

// ---------------------------------------------------------------------------------------------
// The wallet's pool
// ---------------------------------------------------------------------------------------------

CPublicKey CWallet::GenerateNewKey()
{
    const bool fCompressed = nWalletFormatCeiling >= WALLET_VERSION_COMPRESSED_KEYS;
    RandAddSeed();
    CKey key;
    key.MakeNewKey(fCompressed);
    if (fCompressed) RaiseVersion(WALLET_VERSION_COMPRESSED_KEYS);
    if (!AddKey(key)) throw std::runtime_error("CWallet::GenerateNewKey() : AddKey failed");
    return key.GetPubKey();
}

bool CWallet::NewKeyPool()
{
    LOCK(cs_wallet);
    // Pool keys live in the file; without one there is nothing to hand out.
    if (!fHasFile) return false;
    CWalletDB walletdb(strFileName, "r+");
    while (!setKeyPool.empty()) {
        const int64_t nIndex = *setKeyPool.begin();
        // A record that stays must keep its index, or a later load would bring it back behind
        // the new pool's back.
        if (!walletdb.ErasePoolEntry(nIndex))
            return LogFailure("CWallet::NewKeyPool() : erasing pool entry %" PRId64 " failed", nIndex);
        setKeyPool.erase(setKeyPool.begin());
    }

    if (NeedsUnlock()) return false;

    const int64_t nKeys = KeyPoolSizeSetting();
    if (!WritePoolKeys(walletdb, nKeys, false))
        return LogFailure("CWallet::NewKeyPool() : writing the new pool failed");
    WriteDebugLog("CWallet::NewKeyPool wrote %" PRId64 " new keys\n", nKeys);
    return true;
}

bool CWallet::TopUpKeyPool()
{
    LOCK(cs_wallet);
    if (NeedsUnlock() || !fHasFile) return false;

    const uint64_t nTarget = static_cast<uint64_t>(KeyPoolSizeSetting()) + 1;
    // Every reservation tops up first: a full pool opens no handle, whose close would cost a
    // log checkpoint.
    if (setKeyPool.size() >= nTarget) return true;
    CWalletDB walletdb(strFileName, "r+");
    if (!WritePoolKeys(walletdb, static_cast<int64_t>(nTarget - setKeyPool.size()), true))
        throw std::runtime_error("TopUpKeyPool() : writing generated key failed");
    return true;
}

int64_t CWallet::NextPoolIndex() const
{
    int64_t nHighest = 0;
    if (!setKeyPool.empty()) nHighest = *setKeyPool.rbegin();
    if (!setReservedKeyPool.empty()) nHighest = std::max(nHighest, *setReservedKeyPool.rbegin());
    return nHighest + 1;
}

namespace {

/** A pool fill's hold on the wallet: the fill's handle takes every key and version write, and
 *  unless Commit succeeds the transaction is abandoned and the file version in memory goes back
 *  to what the file still says. */
class CPoolFill
{
public:
    CPoolFill(CWallet& walletIn, CWalletDB& walletdbIn)
        : wallet(walletIn),
          walletdb(walletdbIn),
          nVersionBefore(walletIn.nWalletFormatVersion),
          nCeilingBefore(walletIn.nWalletFormatCeiling)
    {
        wallet.pKeyPoolDB = &walletdb;
    }
    ~CPoolFill()
    {
        wallet.pKeyPoolDB = nullptr;
        if (fCommitted) return;
        wallet.nWalletFormatVersion = nVersionBefore;
        wallet.nWalletFormatCeiling = nCeilingBefore;
        try {
            walletdb.TxnCancel();
        } catch (const std::exception& e) {
            LogExceptionText(&e, "CWallet::WritePoolKeys()");
        }
    }
    CPoolFill(const CPoolFill&) = delete;
    CPoolFill& operator=(const CPoolFill&) = delete;

    bool Commit() { return fCommitted = walletdb.TxnCommit(); }

private:
    CWallet& wallet;
    CWalletDB& walletdb;
    const int nVersionBefore;
    const int nCeilingBefore;
    bool fCommitted = false;
};

}  // namespace

bool CWallet::WritePoolKeys(CWalletDB& walletdb, int64_t nKeys, bool fLogEach)
{
    if (nKeys <= 0) return true;
    // One transaction for the whole fill: the log is written once rather than per key, and a
    // failure part-way leaves neither a key without its pool record nor an index in the pool
    // whose record never reached the file.
    if (!walletdb.TxnBegin())
        return LogFailure("CWallet::WritePoolKeys() : cannot begin a database transaction");
    const int64_t nFirst = NextPoolIndex();
    int64_t nNext = nFirst;
    {
        CPoolFill fill(*this, walletdb);
        for (; nNext < nFirst + nKeys; nNext++) {
            // A large fill takes minutes; the shut-down waits for it before it flushes the
            // wallet, so it ends here and keeps the keys made so far.
            if (fShuttingDown) break;
            CPublicKey vchPubKey;
            {
                // A timed relock takes only the key store's lock, not cs_wallet. Held from the
                // check until the key is stored, it makes the relock fall between two keys:
                // the fill ends there and keeps what it made, as at shut-down.
                LOCK(cs_KeyStore);
                if (NeedsUnlock()) break;
                vchPubKey = GenerateNewKey();
            }
            CKeyPoolEntry keypool(vchPubKey);
            if (!walletdb.WritePoolEntry(nNext, keypool))
                return LogFailure("CWallet::WritePoolKeys() : writing pool entry %" PRId64 " failed", nNext);
        }
        if (!fill.Commit()) return LogFailure("CWallet::WritePoolKeys() : committing the new keys failed");
    }
    for (int64_t nIndex = nFirst; nIndex < nNext; nIndex++) {
        setKeyPool.insert(nIndex);
        if (fLogEach)
            WriteDebugLog("keypool added key %" PRId64 ", size=%d\n", nIndex,
                          static_cast<int>(setKeyPool.size()));
    }
    return true;
}

void CWallet::ReserveKeyFromKeyPool(int64_t& nIndex, CKeyPoolEntry& keypool)
{
    nIndex = -1;
    keypool.vchPubKey = CPublicKey();

    LOCK(cs_wallet);
    if (!NeedsUnlock()) TopUpKeyPool();
    if (setKeyPool.empty() || !fHasFile) return;

    CWalletDB walletdb(strFileName, "r+");
    nIndex = *setKeyPool.begin();
    setKeyPool.erase(setKeyPool.begin());
    if (!walletdb.ReadPoolEntry(nIndex, keypool))
        throw std::runtime_error("ReserveKeyFromKeyPool() : read failed");
    if (!keypool.vchPubKey.IsValid() || !ContainsKey(keypool.vchPubKey.GetKeyID()))
        throw std::runtime_error("ReserveKeyFromKeyPool() : unknown key in key pool");
    setReservedKeyPool.insert(nIndex);
    WriteDebugLog("keypool reserve %" PRId64 "\n", nIndex);
}

void CWallet::KeepPoolKey(int64_t nIndex)
{
    // Under the lock: the index is free for a new key only once its record is gone, and the
    // erasure must not meet a pool fill's open transaction.
    LOCK(cs_wallet);
    if (fHasFile) {
        CWalletDB walletdb(strFileName, "r+");
        // A record left behind only brings the key back into the pool at the next start.
        if (!walletdb.ErasePoolEntry(nIndex))
            LogFailure("CWallet::KeepPoolKey() : erasing pool entry %" PRId64 " failed", nIndex);
    }
    setReservedKeyPool.erase(nIndex);
    WriteDebugLog("keypool keep %" PRId64 "\n", nIndex);
}

void CWallet::ReturnPoolKey(int64_t nIndex)
{
    {
        LOCK(cs_wallet);
        setReservedKeyPool.erase(nIndex);
        setKeyPool.insert(nIndex);
    }
    WriteDebugLog("keypool return %" PRId64 "\n", nIndex);
}

bool CWallet::TakeKeyFromPool(CPublicKey& vchPubKeyRet, bool fAllowReuse)
{
    int64_t nIndex = 0;
    CKeyPoolEntry keypool;
    LOCK(cs_wallet);
    ReserveKeyFromKeyPool(nIndex, keypool);
    if (nIndex != -1) {
        KeepPoolKey(nIndex);
        vchPubKeyRet = keypool.vchPubKey;
        return true;
    }
    if (fAllowReuse && vchDefaultPubKey.IsValid()) {
        vchPubKeyRet = vchDefaultPubKey;
        return true;
    }
    if (NeedsUnlock()) return false;
    vchPubKeyRet = GenerateNewKey();
    return true;
}

int64_t CWallet::GetKeyPoolOldestTime()
{
    int64_t nIndex = 0;
    CKeyPoolEntry keypool;
    ReserveKeyFromKeyPool(nIndex, keypool);
    if (nIndex == -1) return GetUnixTime();
    ReturnPoolKey(nIndex);
    return keypool.nCreateTime;
}

void CWallet::GetAllReserveKeyHashes(std::set<CKeyID>& setAddress)
{
    setAddress.clear();
    if (!fHasFile) return;
    // The locks before the handle: EncryptWallet waits, under cs_wallet, for every handle on
    // the file to close before it rewrites the file.
    LOCK2(cs_main, cs_wallet);
    CWalletDB walletdb(strFileName, "r+");
    for (int64_t nIndex : setKeyPool) {
        CKeyPoolEntry keypool;
        if (!walletdb.ReadPoolEntry(nIndex, keypool))
            throw std::runtime_error("GetAllReserveKeyHashes() : read failed");
        if (!keypool.vchPubKey.IsValid())
            throw std::runtime_error("GetAllReserveKeyHashes() : invalid key in key pool");
        const CKeyID keyID = keypool.vchPubKey.GetKeyID();
        if (!ContainsKey(keyID))
            throw std::runtime_error("GetAllReserveKeyHashes() : unknown key in key pool");
        setAddress.insert(keyID);
    }
}

// ---------------------------------------------------------------------------------------------
// CReserveKey
// ---------------------------------------------------------------------------------------------

CReserveKey::~CReserveKey()
{
    if (!fShuttingDown) Return();
}

CPublicKey CReserveKey::GetReservedKey()
{
    if (nPoolIndex == -1) {
        int64_t nIndex = -1;
        CKeyPoolEntry keypool;
        pWallet->ReserveKeyFromKeyPool(nIndex, keypool);
        if (nIndex != -1) {
            nPoolIndex = nIndex;
            vchPubKey = keypool.vchPubKey;
        } else {
            WriteDebugLog(
                "CReserveKey::GetReservedKey(): Warning: using default key instead of a new key, top up your "
                "keypool.");
            LOCK(pWallet->cs_wallet);
            vchPubKey = pWallet->vchDefaultPubKey;
        }
    }
    // Paying to a key that is no key would lose the coins for good.
    if (!vchPubKey.IsValid()) throw std::runtime_error("CReserveKey::GetReservedKey() : no key available");
    return vchPubKey;
}

void CReserveKey::Keep()
{
    if (nPoolIndex != -1) pWallet->KeepPoolKey(nPoolIndex);
    nPoolIndex = -1;
    vchPubKey = CPublicKey();
}

void CReserveKey::Return()
{
    if (nPoolIndex != -1) pWallet->ReturnPoolKey(nPoolIndex);
    nPoolIndex = -1;
    vchPubKey = CPublicKey();
}
