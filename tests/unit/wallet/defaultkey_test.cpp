// The daemon's renewal of the default key when a transaction pays to its address
// (CWallet::RenewDefaultKeyOnReceipt, run by AddToWallet).
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "crypto/hash.h"
#include "script/script.h"
#include "script/transaction.h"
#include "wallet_test_env.h"

namespace {

class DefaultKeyRenewalTest : public WalletTestEnv
{
protected:
    // Released in TearDown before the base class clears up, because the wallet works on the
    // environment that WalletTestEnv sets up.
    std::unique_ptr<CWallet> pwallet;

    void SetUp() override
    {
        WalletTestEnv::SetUp();
        // The option has to be in place before the pool is filled. A fill aims at one key more
        // than the option, so six keys are made, FirstStart takes one as the default key and five
        // stay in the pool.
        ResetArgs({"-keypool=5"});
        pwallet = OpenWallet();
        FirstStart(*pwallet);
        pwallet->fRenewDefaultKeyOnReceipt = true;
    }
    void TearDown() override
    {
        pwallet.reset();
        WalletTestEnv::TearDown();
    }

    static CScript PayToKeyHash(const CPublicKey& pubkey)
    {
        CScript script;
        script.AssignDestination(CAnyDestination(pubkey.GetKeyID()));
        return script;
    }

    /** A transaction with one output per script; its input spends an outpoint of nSeed. */
    static CTransaction Paying(const std::vector<CScript>& vScripts, uint32_t nSeed)
    {
        // nSeed sets the spent outpoint and so the transaction hash. Payments meant to be distinct
        // within a test need different seeds, or the wallet would see the same transaction again.
        CTransaction tx;
        tx.vin.push_back(CTxIn(COutPoint(uint256(nSeed), 0), CScript()));
        for (const CScript& script : vScripts)
            tx.vout.push_back(CTxOut(100000000, script));
        return tx;
    }

    bool Add(const CTransaction& tx) { return pwallet->AddToWallet(CWalletTx(pwallet.get(), tx)); }

    /** The default key as the file holds it. */
    CPublicKey StoredDefaultKey()
    {
        // A second wallet object reads the file afresh, so the result cannot come from pwallet's
        // memory. Callers reset pwallet first.
        std::unique_ptr<CWallet> pReloaded(new CWallet("wallet.dat"));
        bool fFirstRun = false;
        EXPECT_EQ(pReloaded->LoadFromFile(fFirstRun), WALLET_LOAD_OK);
        return pReloaded->vchDefaultPubKey;
    }

    bool HasEmptyLabel(const CPublicKey& pubkey)
    {
        LOCK(pwallet->cs_wallet);
        // find rather than operator[] tells an address with an empty label from one that is not in
        // the book, and adds no entry.
        auto it = pwallet->mapAddressBook.find(CAnyDestination(pubkey.GetKeyID()));
        return it != pwallet->mapAddressBook.end() && it->second.empty();
    }
};

TEST_F(DefaultKeyRenewalTest, APaymentToTheDefaultAddressTakesTheNextPoolKey)
{
    const CPublicKey pubkeyOld = pwallet->vchDefaultPubKey;
    ASSERT_FALSE(pwallet->setKeyPool.empty());
    // The set is ordered, so its first index is the next key to be handed out. Its record is read
    // before the payment, since a key taken for good loses its pool record.
    const int64_t nLowest = *pwallet->setKeyPool.begin();
    CKeyPoolEntry entryLowest;
    {
        CWalletDB walletdb("wallet.dat", "r");
        ASSERT_TRUE(walletdb.ReadPoolEntry(nLowest, entryLowest));
    }

    const CTransaction tx = Paying({PayToKeyHash(pubkeyOld)}, 1);
    ASSERT_TRUE(Add(tx));
    EXPECT_EQ(pwallet->vchDefaultPubKey, entryLowest.vchPubKey);
    EXPECT_EQ(pwallet->setKeyPool.count(nLowest), 0u);
    EXPECT_TRUE(HasEmptyLabel(pwallet->vchDefaultPubKey));

    // Seen again (in a block, say): its output no longer pays to the default address.
    const CPublicKey pubkeyNew = pwallet->vchDefaultPubKey;
    const size_t nPool = pwallet->setKeyPool.size();
    ASSERT_TRUE(Add(tx));
    EXPECT_EQ(pwallet->vchDefaultPubKey, pubkeyNew);
    EXPECT_EQ(pwallet->setKeyPool.size(), nPool);
    pwallet.reset();
    EXPECT_EQ(StoredDefaultKey(), pubkeyNew);
}

TEST_F(DefaultKeyRenewalTest, EachOutputToTheDefaultAddressTakesAKeyAndTheLastStays)
{
    const CPublicKey pubkeyOld = pwallet->vchDefaultPubKey;
    const size_t nPool = pwallet->setKeyPool.size();
    std::vector<CPublicKey> vSeen;
    // The handler notes the default key at the moment of each address book change. The checks
    // below therefore also need the new default key to be in place before its label is announced:
    // otherwise vSeen[1] would hold the first renewal, not the final key.
    boost::signals2::scoped_connection conn = pwallet->NotifyAddressBookChanged.connect(
        [&vSeen, this](CWallet*, const CAnyDestination&, const std::string&, bool, ChangeType) {
            vSeen.push_back(pwallet->vchDefaultPubKey);
        });
    // Both paying outputs name the old key, although the first one already replaces it. Two
    // renewals show that outputs are compared with the default address as it was when the call
    // began; the empty script between them takes no key.
    ASSERT_TRUE(Add(Paying({PayToKeyHash(pubkeyOld), CScript(), PayToKeyHash(pubkeyOld)}, 2)));
    ASSERT_EQ(vSeen.size(), 2u);
    EXPECT_NE(vSeen[0], vSeen[1]);
    EXPECT_EQ(pwallet->vchDefaultPubKey, vSeen[1]);
    EXPECT_TRUE(HasEmptyLabel(vSeen[0]));
    EXPECT_TRUE(HasEmptyLabel(vSeen[1]));
    // The pool tops itself up while the wallet is unlocked: two keys went, two came.
    EXPECT_EQ(pwallet->setKeyPool.size(), nPool);
}

TEST_F(DefaultKeyRenewalTest, OtherPaymentsAndOtherWalletsKeepTheDefaultKey)
{
    const CPublicKey pubkeyOld = pwallet->vchDefaultPubKey;
    CScript scriptPayToPubKey;
    // This script pays the same key directly, and the next one pays the hash of this script.
    // Neither is the key-hash script of the default address, so neither renews the key.
    scriptPayToPubKey << pubkeyOld << OP_CHECKSIG;
    CScript scriptHash;
    scriptHash.AssignDestination(CAnyDestination(CScriptID(Sha256Ripemd160(scriptPayToPubKey))));
    ASSERT_TRUE(Add(Paying({scriptPayToPubKey, scriptHash}, 3)));
    EXPECT_EQ(pwallet->vchDefaultPubKey, pubkeyOld);

    // The desktop's wallet keeps its default key even when it is paid.
    pwallet->fRenewDefaultKeyOnReceipt = false;
    ASSERT_TRUE(Add(Paying({PayToKeyHash(pubkeyOld)}, 4)));
    EXPECT_EQ(pwallet->vchDefaultPubKey, pubkeyOld);
}

TEST_F(DefaultKeyRenewalTest, ALockedWalletWithoutPoolKeysKeepsItsDefaultKey)
{
    ASSERT_TRUE(pwallet->EncryptWallet(CSecureString("renewal pass")));
    ASSERT_TRUE(pwallet->NeedsUnlock());
    CPublicKey pubkey;
    // The loop ends only because a locked wallet cannot refill its pool; an unlocked one would top
    // up as keys are taken. Passing false refuses the default key as a substitute.
    while (!pwallet->setKeyPool.empty())
        ASSERT_TRUE(pwallet->TakeKeyFromPool(pubkey, false));
    const CPublicKey pubkeyOld = pwallet->vchDefaultPubKey;
    // Having no new key to switch to must not make adding the transaction fail.
    EXPECT_TRUE(Add(Paying({PayToKeyHash(pubkeyOld)}, 5)));
    EXPECT_EQ(pwallet->vchDefaultPubKey, pubkeyOld);
}

}  // namespace
