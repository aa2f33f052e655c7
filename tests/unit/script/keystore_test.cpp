/*
 * Takes a key store through its plain, locked and unlocked states and checks what can be read or
 * changed in each. The first test drives one store through a table of steps and makes the same
 * observations after every step, so each row builds on the state left by the rows before it. The
 * later tests start from fresh stores and cover what that walk leaves out: keys that arrive
 * already encrypted, refusals by a derived class, the timing of the status signal, redeem scripts,
 * and output sets that already hold ids.
 */
#include "script/keystore.h"

#include <gtest/gtest.h>

#include <future>
#include <set>
#include <vector>

#include "crypto/crypter.h"
#include "crypto/hash.h"
#include "crypto/key.h"
#include "script/script.h"

namespace {

// Exposes the maps so tests can tell plain entries from encrypted ones.
class CInspectableStore : public CCryptoKeyStore
{
public:
    size_t PlainKeyCount() const { return mapKeys.size(); }
    size_t CryptedKeyCount() const { return mapCryptedKeys.size(); }
    size_t ScriptCount() const { return mapScripts.size(); }
};

// Stands in for the wallet: sees every encrypted key on its way in, and can refuse one.
class CRecordingStore : public CInspectableStore
{
public:
    bool AddEncryptedKey(const CPublicKey& vchPubKey,
                         const std::vector<unsigned char>& vchCryptedSecret) override
    {
        // Recorded before the refusal is decided, so a refused key still appears in vAdded even
        // though the base store never gets it.
        vAdded.push_back(vchPubKey);
        // The size already counts the current call, hence "greater than": with nRefuseAt = 1 the
        // first call sees 1 > 1 and passes, the second sees 2 > 1 and is refused.
        if (nRefuseAt >= 0 && static_cast<int>(vAdded.size()) > nRefuseAt) return false;
        return CCryptoKeyStore::AddEncryptedKey(vchPubKey, vchCryptedSecret);
    }

    // In call order and never cleared, so nRefuseAt counts from the creation of the store, not
    // from the moment it is set.
    std::vector<CPublicKey> vAdded;
    int nRefuseAt = -1;  // number of calls that succeed before the rest are refused; -1 never
};

// The same fill byte gives an equal key each time, so a test can rebuild the right master key
// where it needs it; another byte gives a wrong key of the right length.
CSecureBytes MasterKey(unsigned char chFill)
{
    return CSecureBytes(32, chFill);
}

CKey NewKey(bool fCompressed)
{
    CKey key;
    key.MakeNewKey(fCompressed);
    return key;
}

// Returns a sorted set, so it compares with ListKeyIDs whatever order the keys were added in, and
// its iteration order can serve as the expected key-id order.
std::set<CKeyID> IDsOf(const std::vector<CKey>& vKeys)
{
    std::set<CKeyID> setIDs;
    for (const CKey& key : vKeys)
        setIDs.insert(key.GetPubKey().GetKeyID());
    return setIDs;
}

// Rows cannot be moved or dropped on their own: nSignals is a running total, and nKeys grows only
// in the two steps whose AddKey calls succeed.
TEST(KeyStoreTest, EncryptionLifecycle)
{
    enum Op {
        ADD_THREE_KEYS,  // two uncompressed, one compressed
        ADD_FOURTH_KEY,
        MARK_ENCRYPTED,
        LOCK,
        ENCRYPT_ALL,
        UNLOCK_RIGHT,
        UNLOCK_WRONG,
        UNLOCK_SHORT,  // a 31-byte candidate
    };
    // The signal total rises only with a successful lock or unlock: the first unlock makes it 1,
    // LockKeys 2 and the next unlock 3. EncryptAllKeys leaves the store locked without raising it,
    // and a refused call changes neither the total nor the state.
    const struct
    {
        const char* pszName;
        Op op;
        bool fResult;
        // State after the step
        int nSignals;
        bool fEncrypted;
        bool fFetchable;  // FetchKey succeeds for every held key
        size_t nKeys;
    } vSteps[] = {
        {"add keys to a plain store", ADD_THREE_KEYS, true, 0, false, true, 3},
        {"MarkEncrypted with plain keys", MARK_ENCRYPTED, false, 0, false, true, 3},
        {"LockKeys with plain keys", LOCK, false, 0, false, true, 3},
        {"UnlockKeys with plain keys", UNLOCK_RIGHT, false, 0, false, true, 3},
        {"EncryptAllKeys", ENCRYPT_ALL, true, 0, true, false, 3},
        {"AddKey while locked", ADD_FOURTH_KEY, false, 0, true, false, 3},
        {"UnlockKeys with a wrong key", UNLOCK_WRONG, false, 0, true, false, 3},
        {"UnlockKeys with a short key", UNLOCK_SHORT, false, 0, true, false, 3},
        {"UnlockKeys with the right key", UNLOCK_RIGHT, true, 1, true, true, 3},
        {"AddKey while unlocked", ADD_FOURTH_KEY, true, 1, true, true, 4},
        {"LockKeys", LOCK, true, 2, true, false, 4},
        {"EncryptAllKeys again", ENCRYPT_ALL, false, 2, true, false, 4},
        {"MarkEncrypted when encrypted", MARK_ENCRYPTED, true, 2, true, false, 4},
        {"UnlockKeys again", UNLOCK_RIGHT, true, 3, true, true, 4},
        {"UnlockKeys while unlocked, wrong key", UNLOCK_WRONG, false, 3, true, true, 4},
    };

    CInspectableStore store;
    int nSignals = 0;
    store.KeyStoreStatusChanged.connect([&](CCryptoKeyStore* p) {
        EXPECT_EQ(p, &store);
        nSignals++;
    });
    // Used by index: 0 to 2 go in at the first step, while 3 stays out until the store is unlocked
    // and until then serves as a key the store must not report.
    const std::vector<CKey> vAll = {NewKey(false), NewKey(false), NewKey(true), NewKey(true)};
    std::vector<CKey> vHeld;

    for (const auto& step : vSteps) {
        SCOPED_TRACE(step.pszName);
        bool fResult = false;
        switch (step.op) {
            case ADD_THREE_KEYS:
                fResult = true;
                for (int i = 0; i < 3; i++) {
                    // AddKey stands to the left of && so that it still runs for the later keys
                    // after one has failed.
                    fResult = store.AddKey(vAll[i]) && fResult;
                    vHeld.push_back(vAll[i]);
                }
                break;
            case ADD_FOURTH_KEY:
                fResult = store.AddKey(vAll[3]);
                // This step occurs twice. Refused while locked, it must leave vHeld at three keys;
                // accepted while unlocked, it brings vHeld to four.
                if (fResult) vHeld.push_back(vAll[3]);
                break;
            case MARK_ENCRYPTED:
                fResult = store.MarkEncrypted();
                break;
            case LOCK:
                fResult = store.LockKeys();
                break;
            case ENCRYPT_ALL:
                fResult = store.EncryptAllKeys(MasterKey(0x5a));
                break;
            case UNLOCK_RIGHT:
                fResult = store.UnlockKeys(MasterKey(0x5a));
                break;
            case UNLOCK_WRONG:
                fResult = store.UnlockKeys(MasterKey(0xa5));
                break;
            case UNLOCK_SHORT:
                // The fill byte is that of the right key, so the length, 31 bytes instead of 32,
                // is all that can cause the refusal.
                fResult = store.UnlockKeys(CSecureBytes(31, 0x5a));
                break;
        }
        EXPECT_EQ(fResult, step.fResult);
        EXPECT_EQ(nSignals, step.nSignals);
        EXPECT_EQ(store.IsEncrypted(), step.fEncrypted);
        EXPECT_EQ(store.NeedsUnlock(), step.fEncrypted && !step.fFetchable);
        // Keys sit in one map or the other, never split after any of these steps: three plain and
        // none encrypted before EncryptAllKeys, the reverse after it.
        EXPECT_EQ(store.PlainKeyCount(), step.fEncrypted ? 0u : step.nKeys);
        EXPECT_EQ(store.CryptedKeyCount(), step.fEncrypted ? step.nKeys : 0u);

        std::set<CKeyID> setIDs = {CKeyID()};  // ListKeyIDs must drop what was there
        store.ListKeyIDs(setIDs);
        EXPECT_EQ(setIDs, IDsOf(vHeld));
        if (vHeld.size() < 4) {
            EXPECT_FALSE(store.ContainsKey(vAll[3].GetPubKey().GetKeyID()));
        }

        for (const CKey& keyHeld : vHeld) {
            CPublicKey pub = keyHeld.GetPubKey();
            CKeyID keyID = pub.GetKeyID();
            EXPECT_TRUE(store.ContainsKey(keyID));
            CPublicKey pubOut;
            // Public keys must stay readable in every state, locked included, so fFetchable plays
            // no part here.
            ASSERT_TRUE(store.FetchPubKey(keyID, pubOut));
            EXPECT_EQ(pubOut, pub);

            CKey keyOut = NewKey(true);  // a compressed leftover must not leak into the result
            ASSERT_EQ(store.FetchKey(keyID, keyOut), step.fFetchable);
            CKeySecret vchSecret;
            bool fCompressed = false;
            EXPECT_EQ(store.FetchSecret(keyID, vchSecret, fCompressed), step.fFetchable);
            if (!step.fFetchable) continue;
            EXPECT_EQ(keyOut.GetPubKey(), pub);
            // A compressed public key has 33 bytes and an uncompressed one 65, so the size of pub
            // gives the flag to expect.
            EXPECT_EQ(keyOut.HasCompressedPubKey(), pub.size() == 33);
            bool fHeldCompressed = false;
            EXPECT_EQ(vchSecret, keyHeld.GetSecret(fHeldCompressed));
            EXPECT_EQ(fCompressed, fHeldCompressed);
        }
    }
}

TEST(KeyStoreTest, OtherWaysIntoEncryption)
{
    CKey key = NewKey(true);
    CPublicKey pub = key.GetPubKey();
    std::vector<unsigned char> vchCrypted;
    bool fCompressed = false;
    // Builds by hand what the store would make itself: the secret encrypted under the master key,
    // with the double hash of the public key as the value tied to this key. The blocks below reuse
    // it.
    ASSERT_TRUE(EncryptKeySecret(MasterKey(0x11), key.GetSecret(fCompressed),
                                 DoubleSha256(pub.begin(), pub.end()), vchCrypted));

    {
        // Loading an encrypted key into a fresh store, as the wallet loader does.
        CCryptoKeyStore store;
        ASSERT_TRUE(store.AddEncryptedKey(pub, vchCrypted));
        EXPECT_TRUE(store.IsEncrypted());
        EXPECT_TRUE(store.NeedsUnlock());
        // The wrong candidate goes first, to show that a refusal leaves the store able to accept
        // the right one.
        EXPECT_FALSE(store.UnlockKeys(MasterKey(0x12)));
        ASSERT_TRUE(store.UnlockKeys(MasterKey(0x11)));
        CKey keyOut;
        ASSERT_TRUE(store.FetchKey(pub.GetKeyID(), keyOut));
        EXPECT_EQ(keyOut.GetPubKey(), pub);
    }
    {
        // A plain key blocks the encrypted one.
        CCryptoKeyStore store;
        ASSERT_TRUE(store.AddKey(NewKey(false)));
        EXPECT_FALSE(store.AddEncryptedKey(pub, vchCrypted));
        EXPECT_FALSE(store.IsEncrypted());
    }
    {
        // Without any encrypted key there is nothing to test a candidate against.
        CCryptoKeyStore store;
        EXPECT_TRUE(store.LockKeys());
        EXPECT_TRUE(store.IsEncrypted());
        EXPECT_TRUE(store.UnlockKeys(MasterKey(0x99)));
        EXPECT_FALSE(store.NeedsUnlock());
    }
    {
        // An encrypted entry that decrypts under the candidate but to another key's secret is
        // refused at unlock.
        CKey other = NewKey(true);
        std::vector<unsigned char> vchWrongSecret;
        // The secret comes from other but the hash from pub, so decryption under 0x11 works and
        // only comparing the resulting key with pub can reveal the mismatch.
        ASSERT_TRUE(EncryptKeySecret(MasterKey(0x11), other.GetSecret(fCompressed),
                                     DoubleSha256(pub.begin(), pub.end()), vchWrongSecret));
        CCryptoKeyStore store;
        // Adding succeeds because a locked store has no master key with which to look inside the
        // entry; the mismatch can come out at unlock at the earliest.
        ASSERT_TRUE(store.AddEncryptedKey(pub, vchWrongSecret));
        EXPECT_FALSE(store.UnlockKeys(MasterKey(0x11)));
        EXPECT_TRUE(store.NeedsUnlock());
    }
}

// A derived class can see or refuse encrypted keys only if EncryptAllKeys and AddKey both hand
// them to the overridden AddEncryptedKey; this test follows both routes.
TEST(KeyStoreTest, AddEncryptedKeyGoesThroughTheVirtualSlot)
{
    CRecordingStore store;
    std::vector<CKey> vKeys = {NewKey(false), NewKey(true), NewKey(false)};
    for (const CKey& key : vKeys)
        ASSERT_TRUE(store.AddKey(key));
    EXPECT_TRUE(store.vAdded.empty());  // plain keys never take that path

    ASSERT_TRUE(store.EncryptAllKeys(MasterKey(0x42)));
    // Once per key, in key-id order.
    std::vector<CKeyID> vSeen;
    for (const CPublicKey& pub : store.vAdded)
        vSeen.push_back(pub.GetKeyID());
    std::set<CKeyID> setIDs = IDsOf(vKeys);
    // Compared as vectors, not sets, so that a key passed twice or out of order fails as well.
    EXPECT_EQ(vSeen, std::vector<CKeyID>(setIDs.begin(), setIDs.end()));

    ASSERT_TRUE(store.UnlockKeys(MasterKey(0x42)));
    CKey keyNew = NewKey(true);
    ASSERT_TRUE(store.AddKey(keyNew));
    ASSERT_EQ(store.vAdded.size(), 4u);
    EXPECT_EQ(store.vAdded.back(), keyNew.GetPubKey());

    // The override's refusal is AddKey's result.
    store.nRefuseAt = 4;
    // Three calls came from EncryptAllKeys and one from AddKey above, so this is the fifth: 5 > 4
    // refuses it and the store keeps four keys.
    EXPECT_FALSE(store.AddKey(NewKey(false)));
    EXPECT_EQ(store.CryptedKeyCount(), 4u);
}

// A refusal part way leaves a mixed state: the store counts as encrypted and holds the first key
// in encrypted form, yet all three plain keys are still there. No key is lost, because plain
// entries go only once every key has been accepted.
TEST(KeyStoreTest, EncryptAllKeysStopsAtTheFirstRefusal)
{
    CRecordingStore store;
    for (int i = 0; i < 3; i++)
        ASSERT_TRUE(store.AddKey(NewKey(i == 1)));
    store.nRefuseAt = 1;
    EXPECT_FALSE(store.EncryptAllKeys(MasterKey(0x42)));
    EXPECT_EQ(store.vAdded.size(), 2u);
    EXPECT_TRUE(store.IsEncrypted());
    EXPECT_EQ(store.CryptedKeyCount(), 1u);
    EXPECT_EQ(store.PlainKeyCount(), 3u);
    EXPECT_FALSE(store.EncryptAllKeys(MasterKey(0x42)));
}

// A handler that waits for another thread using the store would deadlock if the signal were raised
// with cs_KeyStore held.
TEST(KeyStoreTest, StatusSignalIsRaisedOutsideTheLock)
{
    CCryptoKeyStore store;
    std::vector<bool> vLockFree;
    store.KeyStoreStatusChanged.connect([&](CCryptoKeyStore* p) {
        // Another thread, since the lock is recursive and this one could always take it.
        vLockFree.push_back(std::async(std::launch::async, [p] {
                                // With a blocking lock a held mutex would hang the test, since the
                                // handler waits on get(); try_lock turns that case into a recorded
                                // false.
                                bool fGot = p->cs_KeyStore.try_lock();
                                if (fGot) p->cs_KeyStore.unlock();
                                return fGot;
                            }).get());
    });
    ASSERT_TRUE(store.LockKeys());
    ASSERT_TRUE(store.UnlockKeys(MasterKey(1)));
    EXPECT_EQ(vLockFree, std::vector<bool>({true, true}));
}

TEST(KeyStoreTest, RedeemScripts)
{
    CInspectableStore store;
    const CScript script(std::vector<unsigned char>{0x51, 0x21, 0x02, 0x03, 0xae});
    const CScript scriptOther(std::vector<unsigned char>{0x52});
    const CScriptID scriptID(Sha256Ripemd160(script));

    EXPECT_FALSE(store.ContainsRedeemScript(scriptID));
    CScript scriptOut(std::vector<unsigned char>{0xff});
    EXPECT_FALSE(store.FetchRedeemScript(scriptID, scriptOut));

    ASSERT_TRUE(store.AddRedeemScript(script));
    // Adding a script the store already has succeeds again and leaves a single entry.
    ASSERT_TRUE(store.AddRedeemScript(script));
    EXPECT_EQ(store.ScriptCount(), 1u);
    ASSERT_TRUE(store.AddRedeemScript(scriptOther));
    EXPECT_EQ(store.ScriptCount(), 2u);

    // Scripts are kept in the clear whatever the key encryption does.
    ASSERT_TRUE(store.LockKeys());
    EXPECT_TRUE(store.ContainsRedeemScript(scriptID));
    ASSERT_TRUE(store.FetchRedeemScript(scriptID, scriptOut));
    EXPECT_EQ(scriptOut, script);
    EXPECT_TRUE(store.ContainsRedeemScript(CScriptID(Sha256Ripemd160(scriptOther))));
}

// The set passed in starts with two stale ids, so an implementation that merely inserted would
// return three ids for the one-key stores and two for the empty one.
TEST(KeyStoreTest, ListKeyIDsReplacesTheOutSet)
{
    const CKey key = NewKey(false);
    const std::set<CKeyID> setExpected = {key.GetPubKey().GetKeyID()};
    const std::set<CKeyID> setStale = {CKeyID(), CKeyID(Sha256Ripemd160(std::vector<unsigned char>{1}))};

    CBasicKeyStore basic;
    CCryptoKeyStore plain, encrypted;
    ASSERT_TRUE(basic.AddKey(key));
    ASSERT_TRUE(plain.AddKey(key));
    ASSERT_TRUE(encrypted.AddKey(key));
    ASSERT_TRUE(encrypted.EncryptAllKeys(MasterKey(7)));
    CCryptoKeyStore empty;

    const struct
    {
        const char* pszName;
        const CKeyStore* pStore;
        std::set<CKeyID> setExpected;
    } vCases[] = {
        {"basic", &basic, setExpected},
        {"crypto, plain", &plain, setExpected},
        {"crypto, encrypted", &encrypted, setExpected},
        {"crypto, empty", &empty, {}},
    };
    for (const auto& c : vCases) {
        SCOPED_TRACE(c.pszName);
        std::set<CKeyID> setIDs = setStale;
        c.pStore->ListKeyIDs(setIDs);
        EXPECT_EQ(setIDs, c.setExpected);
    }
}

TEST(KeyStoreTest, BasicStoreReplacesAndReturnsKeys)
{
    CBasicKeyStore store;
    CKey key = NewKey(false);
    CKeyID keyID = key.GetPubKey().GetKeyID();
    CKey keyOut = NewKey(true);  // its compressed flag must not carry over
    // Both lookups must report an absent key by returning false while the store is still empty.
    EXPECT_FALSE(store.FetchKey(keyID, keyOut));
    CPublicKey pubOut;
    EXPECT_FALSE(store.FetchPubKey(keyID, pubOut));

    ASSERT_TRUE(store.AddKey(key));
    ASSERT_TRUE(store.AddKey(key));
    std::set<CKeyID> setIDs;
    store.ListKeyIDs(setIDs);
    // The second AddKey for the same key replaced the entry instead of adding another.
    EXPECT_EQ(setIDs.size(), 1u);
    ASSERT_TRUE(store.FetchKey(keyID, keyOut));
    EXPECT_EQ(keyOut.GetPubKey(), key.GetPubKey());
    EXPECT_FALSE(keyOut.HasCompressedPubKey());
    ASSERT_TRUE(store.FetchPubKey(keyID, pubOut));
    EXPECT_EQ(pubOut, key.GetPubKey());
}

}  // namespace
