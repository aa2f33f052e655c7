#include "wallet/keypool.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <stdexcept>
#include <string>

#include "util/timedata.h"
#include "wallet_test_env.h"

namespace {

/** A write filter: records of type pszRefusedType pass nAllowedWrites times, then are refused. */
const char* pszRefusedType = "";
int nAllowedWrites = 0;
bool RefuseAfterAllowance(const std::string& strType)
{
    return strType != pszRefusedType || nAllowedWrites-- > 0;
}

/** A write filter that locks pwalletToRelock when the nKeysBeforeRelock-th "ckey" record is
 *  written, as the timed relock may do while a fill runs. */
CWallet* pwalletToRelock = nullptr;
int nKeysBeforeRelock = 0;
bool RelockAfterSomeKeys(const std::string& strType)
{
    if (strType == "ckey" && --nKeysBeforeRelock == 0) pwalletToRelock->LockKeys();
    return true;
}

class KeyPoolTest : public WalletTestEnv
{
protected:
    /** Pool index -> public key, from the file. */
    static std::map<CPublicKey, int64_t> PoolIndexByKey(const CWallet& wallet)
    {
        std::map<CPublicKey, int64_t> mapIndex;
        CWalletDB walletdb("wallet.dat", "r");
        for (int64_t nIndex = 1; nIndex <= 300; nIndex++) {
            CKeyPoolEntry keypool;
            if (walletdb.ReadPoolEntry(nIndex, keypool)) mapIndex[keypool.vchPubKey] = nIndex;
        }
        (void)wallet;
        return mapIndex;
    }
    static bool HasPoolRecord(int64_t nIndex)
    {
        CWalletDB walletdb("wallet.dat", "r");
        CKeyPoolEntry keypool;
        return walletdb.ReadPoolEntry(nIndex, keypool);
    }
    static std::set<int64_t> Range(int64_t nFirst, int64_t nLast)
    {
        std::set<int64_t> set;
        for (int64_t n = nFirst; n <= nLast; n++)
            set.insert(n);
        return set;
    }
};

TEST_F(KeyPoolTest, TopUpAndNewPool)
{
    std::unique_ptr<CWallet> pwallet = OpenWallet();
    ASSERT_TRUE(pwallet->TopUpKeyPool());
    EXPECT_EQ(pwallet->setKeyPool, Range(1, 101));
    EXPECT_EQ(CountRecords("pool"), 101);

    std::string strLog;
    {
        CLogCapture capture;
        ASSERT_TRUE(pwallet->NewKeyPool());
        strLog = capture.Finish();
    }
    EXPECT_NE(strLog.find("CWallet::NewKeyPool wrote 100 new keys\n"), std::string::npos);
    EXPECT_EQ(pwallet->setKeyPool, Range(1, 100));
    EXPECT_EQ(CountRecords("pool"), 100);
    EXPECT_EQ(CountRecords("key"), 201);
    ASSERT_TRUE(pwallet->TopUpKeyPool());
    EXPECT_EQ(pwallet->setKeyPool, Range(1, 101));

    std::set<CKeyID> setPoolKeys;
    pwallet->GetAllReserveKeyHashes(setPoolKeys);
    EXPECT_EQ(setPoolKeys.size(), 101u);
    for (const CKeyID& keyID : setPoolKeys)
        EXPECT_TRUE(pwallet->ContainsKey(keyID));
}

TEST_F(KeyPoolTest, PoolSizeOption)
{
    const struct
    {
        const char* pszOption;
        size_t nExpected;
    } vCases[] = {{"-keypool=0", 1}, {"-keypool=-5", 1}, {"-keypool=3", 4}};
    for (const auto& c : vCases) {
        ResetArgs({c.pszOption});
        boost::filesystem::remove(pathData / "wallet.dat");
        std::unique_ptr<CWallet> pwallet = OpenWallet();
        ASSERT_TRUE(pwallet->TopUpKeyPool());
        EXPECT_EQ(pwallet->setKeyPool.size(), c.nExpected) << c.pszOption;
        pwallet.reset();
        dbEnvironment.Flush(false);
    }
}

TEST_F(KeyPoolTest, ReserveKeepAndReturn)
{
    ResetArgs({"-keypool=4"});
    std::unique_ptr<CWallet> pwallet = OpenWallet();
    ASSERT_TRUE(pwallet->TopUpKeyPool());
    std::map<CPublicKey, int64_t> mapIndex = PoolIndexByKey(*pwallet);

    CReserveKey reserve1(pwallet.get()), reserve2(pwallet.get()), reserve3(pwallet.get());
    const CPublicKey vchKey1 = reserve1.GetReservedKey();
    EXPECT_EQ(reserve1.GetReservedKey(), vchKey1);  // the same key on every call
    const CPublicKey vchKey2 = reserve2.GetReservedKey();
    const CPublicKey vchKey3 = reserve3.GetReservedKey();
    EXPECT_EQ(mapIndex[vchKey1], 1);
    EXPECT_EQ(mapIndex[vchKey2], 2);
    EXPECT_EQ(mapIndex[vchKey3], 3);
    EXPECT_EQ(pwallet->setKeyPool.count(2), 0u);

    reserve2.Return();
    reserve1.Keep();
    EXPECT_EQ(pwallet->setKeyPool.count(2), 1u);
    EXPECT_TRUE(HasPoolRecord(2));   // returned: never erased
    EXPECT_FALSE(HasPoolRecord(1));  // kept: erased
    CReserveKey reserve4(pwallet.get());
    EXPECT_EQ(reserve4.GetReservedKey(), vchKey2);  // the returned index is the next one out

    // A reserve key dropped without Keep gives its key back; during shut-down it does not.
    {
        CReserveKey reserve5(pwallet.get());
        reserve5.GetReservedKey();
        EXPECT_EQ(pwallet->setKeyPool.count(4), 0u);
    }
    EXPECT_EQ(pwallet->setKeyPool.count(4), 1u);
    {
        CReserveKey reserve6(pwallet.get());
        reserve6.GetReservedKey();
        fShuttingDown = true;
    }
    fShuttingDown = false;
    EXPECT_EQ(pwallet->setKeyPool.count(4), 0u);
    EXPECT_TRUE(HasPoolRecord(4));  // still in the file: the next start has it in the pool again
    reserve3.Return();
    reserve4.Return();
    pwallet.reset();
    pwallet = OpenWallet();
    EXPECT_EQ(pwallet->setKeyPool.count(4), 1u);
    EXPECT_EQ(pwallet->setKeyPool.count(1), 0u);
}

// A new key is numbered above the reserved keys too. Taking a reserved key's index would lose the
// new key's record to the reserved key's keep, leaving an index in the pool without a record.
TEST_F(KeyPoolTest, NewKeysNumberedAboveReservedOnes)
{
    const struct
    {
        const char* pszOption;
        bool fEncrypted;  // the first key is reserved while locked, the second after unlocking
    } vCases[] = {{"-keypool=0", false}, {"-keypool=1", true}};
    for (const auto& c : vCases) {
        SCOPED_TRACE(c.fEncrypted ? "drained while locked" : c.pszOption);
        ResetArgs({c.pszOption});
        boost::filesystem::remove(pathData / "wallet.dat");
        std::unique_ptr<CWallet> pwallet = OpenWallet();
        const CSecureString strPass("numbering pass");
        if (c.fEncrypted) {
            FirstStart(*pwallet);
            ASSERT_TRUE(pwallet->EncryptWallet(strPass));
        }

        CReserveKey reserveFirst(pwallet.get()), reserveSecond(pwallet.get());
        const CPublicKey vchFirst = reserveFirst.GetReservedKey();
        if (c.fEncrypted) {
            ASSERT_TRUE(pwallet->UnlockWithPassphrase(strPass));
        }
        const CPublicKey vchSecond = reserveSecond.GetReservedKey();
        EXPECT_NE(vchFirst, vchSecond);
        reserveFirst.Keep();
        reserveSecond.Return();

        std::set<CKeyID> setPoolKeys;
        EXPECT_NO_THROW(pwallet->GetAllReserveKeyHashes(setPoolKeys));
        EXPECT_EQ(setPoolKeys.count(vchFirst.GetKeyID()), 0u);
        CReserveKey reserveThird(pwallet.get());
        EXPECT_EQ(reserveThird.GetReservedKey(), vchSecond);
        reserveThird.Return();
        // The keys written while unlocked went through the encrypted path.
        if (c.fEncrypted) {
            EXPECT_EQ(CountRecords("key"), 0);
        }
        pwallet.reset();
        dbEnvironment.Flush(false);
    }
}

TEST_F(KeyPoolTest, TakeAndOldestTime)
{
    std::unique_ptr<CWallet> pwallet = OpenWallet();
    SetMockUnixTime(1000);
    // An empty, unlocked pool is topped up first; the key handed out is kept.
    CPublicKey vchKey;
    ASSERT_TRUE(pwallet->TakeKeyFromPool(vchKey, false));
    EXPECT_EQ(pwallet->setKeyPool, Range(2, 101));
    EXPECT_FALSE(HasPoolRecord(1));
    EXPECT_TRUE(pwallet->ContainsKey(vchKey.GetKeyID()));

    SetMockUnixTime(5000);
    EXPECT_EQ(pwallet->GetKeyPoolOldestTime(), 1000);
    EXPECT_EQ(pwallet->setKeyPool, Range(2, 102));  // topped up, the oldest put back
    SetMockUnixTime(0);

    // Compressed keys once the ceiling allows them, and the file version follows.
    pwallet->SetVersionCeiling(1030000);
    const CPublicKey vchNew = pwallet->GenerateNewKey();
    EXPECT_EQ(vchNew.size(), 33u);
    EXPECT_EQ(pwallet->nWalletFormatVersion, 60000);
    EXPECT_EQ(vchKey.size(), 65u);
}

// A fill that fails part-way leaves the file, the pool and the file version as before, whether a
// pool record or a key record is refused; the keys it made are not handed out.
TEST_F(KeyPoolTest, RefusedPoolWritesHandNothingOut)
{
    ResetArgs({"-keypool=5"});
    std::unique_ptr<CWallet> pwallet = OpenWallet();
    pwallet->SetVersionCeiling(1030000);
    const int nVersionBefore = pwallet->nWalletFormatVersion;
    const struct
    {
        const char* pszRefused;
        const char* pszError;
    } vCases[] = {{"pool", "TopUpKeyPool() : writing generated key failed"},
                  {"key", "CWallet::GenerateNewKey() : AddKey failed"}};
    for (const auto& c : vCases) {
        SCOPED_TRACE(c.pszRefused);
        pszRefusedType = c.pszRefused;
        nAllowedWrites = 3;
        pWalletWriteFilter = RefuseAfterAllowance;
        try {
            pwallet->TopUpKeyPool();
            ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), c.pszError);
        }
        pWalletWriteFilter = nullptr;
        EXPECT_TRUE(pwallet->setKeyPool.empty());
        EXPECT_EQ(pwallet->nWalletFormatVersion, nVersionBefore);
        EXPECT_EQ(CountRecords("pool"), 0);
        EXPECT_EQ(CountRecords("key"), 0);
        EXPECT_EQ(CountRecords("minversion"), 0);
    }

    // The next fill starts afresh: the pool and the file agree.
    ASSERT_TRUE(pwallet->TopUpKeyPool());
    EXPECT_EQ(pwallet->setKeyPool, Range(1, 6));
    EXPECT_EQ(CountRecords("pool"), 6);
    EXPECT_EQ(CountRecords("key"), 6);
    EXPECT_EQ(pwallet->nWalletFormatVersion, 60000);
    EXPECT_EQ(CountRecords("minversion"), 1);

    pszRefusedType = "pool";
    nAllowedWrites = 8;  // the six erasures, then two writes
    pWalletWriteFilter = RefuseAfterAllowance;
    EXPECT_FALSE(pwallet->NewKeyPool());
    EXPECT_TRUE(pwallet->setKeyPool.empty());
    pWalletWriteFilter = nullptr;
    EXPECT_EQ(CountRecords("pool"), 0);
    EXPECT_EQ(CountRecords("key"), 6);

    // A pool index whose record is gone is no key to hand out.
    pwallet->setKeyPool.insert(0);
    CPublicKey vchKey;
    try {
        pwallet->TakeKeyFromPool(vchKey, true);
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "ReserveKeyFromKeyPool() : read failed");
    }
    EXPECT_FALSE(vchKey.IsValid());

    // A pool record of a key the store lacks (or of no key at all) is refused too.
    {
        CWalletDB walletdb("wallet.dat", "r+");
        ASSERT_TRUE(
            walletdb.WritePoolEntry(200, CKeyPoolEntry(CPublicKey(HexBytes("02" + std::string(64, '1'))))));
        ASSERT_TRUE(walletdb.WritePoolEntry(201, CKeyPoolEntry()));
    }
    for (int64_t nIndex : {200, 201}) {
        pwallet->setKeyPool = {nIndex};
        std::set<CKeyID> setKeys;
        EXPECT_THROW(pwallet->GetAllReserveKeyHashes(setKeys), std::runtime_error);
        pwallet->setKeyPool = {nIndex};
        ResetArgs({"-keypool=0"});
        try {
            int64_t nReserved = 0;
            CKeyPoolEntry keypool;
            pwallet->ReserveKeyFromKeyPool(nReserved, keypool);
            ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "ReserveKeyFromKeyPool() : unknown key in key pool");
        }
    }
}

// The relock of a timed unlock does not wait for a fill: it ends the fill after the key being
// made, which is committed with those before it; none is made after it.
TEST_F(KeyPoolTest, RelockDuringAFillKeepsTheKeysMadeSoFar)
{
    ResetArgs({"-keypool=2"});
    std::unique_ptr<CWallet> pwallet = OpenWallet();
    const CSecureString strPass("pool pass");
    ASSERT_TRUE(pwallet->EncryptWallet(strPass));
    ASSERT_EQ(pwallet->setKeyPool, Range(1, 2));
    std::set<CKeyID> setKeys;
    pwallet->ListKeyIDs(setKeys);
    const size_t nKeysBefore = setKeys.size();

    ResetArgs({"-keypool=10"});
    ASSERT_TRUE(pwallet->UnlockWithPassphrase(strPass));
    pwalletToRelock = pwallet.get();
    nKeysBeforeRelock = 4;
    pWalletWriteFilter = RelockAfterSomeKeys;
    EXPECT_NO_THROW(pwallet->TopUpKeyPool());
    pWalletWriteFilter = nullptr;
    EXPECT_TRUE(pwallet->NeedsUnlock());
    EXPECT_EQ(pwallet->setKeyPool, Range(1, 6));
    EXPECT_EQ(CountRecords("pool"), 6);
    pwallet->ListKeyIDs(setKeys);
    EXPECT_EQ(setKeys.size(), nKeysBefore + 4);
    EXPECT_EQ(CountRecords("ckey"), static_cast<int>(nKeysBefore + 4));

    // The next unlock fills the rest.
    ASSERT_TRUE(pwallet->UnlockWithPassphrase(strPass));
    ASSERT_TRUE(pwallet->TopUpKeyPool());
    EXPECT_EQ(pwallet->setKeyPool, Range(1, 11));
    EXPECT_EQ(CountRecords("pool"), 11);
}

TEST_F(KeyPoolTest, LockedWalletUsesTheDefaultKey)
{
    ResetArgs({"-keypool=1"});
    std::unique_ptr<CWallet> pwallet = OpenWallet();
    FirstStart(*pwallet);
    ASSERT_TRUE(pwallet->EncryptWallet(CSecureString("pool pass")));
    ASSERT_TRUE(pwallet->NeedsUnlock());

    // Locked: the pool only shrinks.
    CPublicKey vchKey;
    while (!pwallet->setKeyPool.empty())
        ASSERT_TRUE(pwallet->TakeKeyFromPool(vchKey, false));
    EXPECT_FALSE(pwallet->TopUpKeyPool());
    EXPECT_FALSE(pwallet->NewKeyPool());

    const int64_t nNow = GetUnixTime();
    EXPECT_GE(pwallet->GetKeyPoolOldestTime(), nNow);
    EXPECT_TRUE(pwallet->setKeyPool.empty());

    EXPECT_FALSE(pwallet->TakeKeyFromPool(vchKey, false));
    ASSERT_TRUE(pwallet->TakeKeyFromPool(vchKey, true));
    EXPECT_EQ(vchKey, pwallet->vchDefaultPubKey);

    std::string strLog;
    {
        CLogCapture capture;
        CReserveKey reservekey(pwallet.get());
        EXPECT_EQ(reservekey.GetReservedKey(), pwallet->vchDefaultPubKey);
        strLog = capture.Finish();
    }
    EXPECT_NE(
        strLog.find(
            "CReserveKey::GetReservedKey(): Warning: using default key instead of a new key, top up your "
            "keypool."),
        std::string::npos);

    // Neither a pool key nor a usable default key: no key at all rather than an empty one.
    pwallet->vchDefaultPubKey = CPublicKey();
    CReserveKey reservekey(pwallet.get());
    EXPECT_THROW(reservekey.GetReservedKey(), std::runtime_error);
}

}  // namespace
