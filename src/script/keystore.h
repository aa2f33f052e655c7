// Key stores: the keys and redeem scripts that ownership tests and signing look up. CKeyStore is
// the interface with its lock, CBasicKeyStore keeps keys in the clear, CCryptoKeyStore keeps them
// encrypted under a master key that can be locked away. The wallet derives from CCryptoKeyStore
// and replaces AddKey, AddRedeemScript and AddEncryptedKey to write each addition to its file.
// Safe for concurrent use: every operation holds the recursive cs_KeyStore, and the status signal
// is raised after it is released.
#ifndef QUILLARET_KEYSTORE_H
#define QUILLARET_KEYSTORE_H

#include <boost/signals2/signal.hpp>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "crypto/base58.h"
#include "crypto/key.h"
#include "script/script.h"
#include "util/allocators.h"
#include "util/sync.h"

/** The interface that script code asks for keys and redeem scripts. The declaration order of
 *  the virtual operations is their slot order, which derived stores rely on. */
class CKeyStore
{
public:
    /** Guards every member of this class and of the derived stores. */
    mutable CRecursiveLock cs_KeyStore;

    virtual ~CKeyStore() {}

    /** Keeps the key's private part; false when the store cannot take it now. */
    virtual bool AddKey(const CKey& key) = 0;
    virtual bool ContainsKey(const CKeyID& address) const = 0;
    /** keyOut gets the full key pair; false when absent or not available (a locked store). */
    virtual bool FetchKey(const CKeyID& address, CKey& keyOut) const = 0;
    /** Empties setAddress, then fills it with every key id held. */
    virtual void ListKeyIDs(std::set<CKeyID>& setAddress) const = 0;
    /** Default: the public key of FetchKey's result; false when FetchKey is. */
    virtual bool FetchPubKey(const CKeyID& address, CPublicKey& vchPubKeyOut) const;
    virtual bool AddRedeemScript(const CScript& redeemScript) = 0;
    virtual bool ContainsRedeemScript(const CScriptID& hash) const = 0;
    virtual bool FetchRedeemScript(const CScriptID& hash, CScript& redeemScriptOut) const = 0;
    /** Default: the secret and compressed flag of FetchKey's result; false when FetchKey is. */
    virtual bool FetchSecret(const CKeyID& address, CKeySecret& vchSecret, bool& fCompressed) const;
};

/** Key id -> (32-byte secret, compressed flag). */
typedef std::map<CKeyID, std::pair<CKeySecret, bool>> KeyMap;
/** Script id (Sha256Ripemd160 of the bytes) -> script. */
typedef std::map<CScriptID, CScript> ScriptMap;

/** Keys and scripts in memory, in the clear. */
class CBasicKeyStore : public CKeyStore
{
public:
    /** Stores the key under its id, replacing an entry with the same id; true. Throws key_error
     *  for a key without a private part. */
    bool AddKey(const CKey& key) override;
    bool ContainsKey(const CKeyID& address) const override;
    bool FetchKey(const CKeyID& address, CKey& keyOut) const override;
    void ListKeyIDs(std::set<CKeyID>& setAddress) const override;
    /** Stores the script under its id, replacing an equal one; true. */
    bool AddRedeemScript(const CScript& redeemScript) override;
    bool ContainsRedeemScript(const CScriptID& hash) const override;
    bool FetchRedeemScript(const CScriptID& hash, CScript& redeemScriptOut) const override;

protected:
    KeyMap mapKeys;
    ScriptMap mapScripts;
};

/** Key id -> (public key, secret encrypted under the master key). */
typedef std::map<CKeyID, std::pair<CPublicKey, std::vector<unsigned char>>> CryptedKeyMap;

/** A key store that, once encrypted, keeps every secret encrypted under one 32-byte master key.
 *  Plain -> encrypted and locked -> (UnlockKeys / LockKeys) encrypted and unlocked; there is no
 *  way back to plain. While locked, keys can be listed, tested and their public keys read, but
 *  not fetched, and no key can be added. Each secret is encrypted with the vector DoubleSha256
 *  of its public key's bytes. */
class CCryptoKeyStore : public CBasicKeyStore
{
public:
    CCryptoKeyStore() : fUseCrypto(false) {}

    /** Encrypted store: encrypts the secret under the master key and hands it to the virtual
     *  AddEncryptedKey; false while locked. Plain store: as CBasicKeyStore. */
    bool AddKey(const CKey& key) override;
    bool ContainsKey(const CKeyID& address) const override;
    /** Encrypted store: false while locked or when the secret does not decrypt to 32 bytes. */
    bool FetchKey(const CKeyID& address, CKey& keyOut) const override;
    void ListKeyIDs(std::set<CKeyID>& setAddress) const override;
    /** Encrypted store: the stored public key, so it works while locked. */
    bool FetchPubKey(const CKeyID& address, CPublicKey& vchPubKeyOut) const override;
    /** Stores an encrypted secret under the public key's id, replacing an entry with the same
     *  id, and marks the store encrypted; false when plain keys are held. */
    virtual bool AddEncryptedKey(const CPublicKey& vchPubKey,
                                 const std::vector<unsigned char>& vchCryptedSecret);

    bool IsEncrypted() const;
    /** Encrypted and without a master key. */
    bool NeedsUnlock() const;
    /** Sets the encrypted flag unless plain keys are held (false then); true when already set. */
    bool MarkEncrypted();
    /** Forgets the master key and raises KeyStoreStatusChanged; false when plain keys are held. */
    bool LockKeys();
    /** Accepts vMasterKeyIn when it decrypts the first encrypted key (smallest id) to a secret
     *  whose public key is the stored one; an encrypted store without keys accepts any. On
     *  success keeps it and raises KeyStoreStatusChanged; a wrong key gives false, no signal and
     *  an unchanged store. */
    bool UnlockKeys(const CSecureBytes& vMasterKeyIn);
    /** Marks a plain store encrypted and moves every plain key, in id order, through the virtual
     *  AddEncryptedKey, encrypted under vMasterKeyIn. The store stays locked: the master key is
     *  not kept. False when already encrypted or on the first failure, after which the store is
     *  encrypted and holds the keys handled so far in both maps. */
    bool EncryptAllKeys(const CSecureBytes& vMasterKeyIn);
    /** Removes the key with this id, plain or encrypted, if held: for a caller whose record of a
     *  key just added could not be written, so that no key stays that a restart would lose. */
    void ForgetKey(const CKeyID& keyID);

protected:
    CryptedKeyMap mapCryptedKeys;
    /** Empty while locked. */
    CSecureBytes vMasterKey;
    /** Once set, never cleared; mapKeys is then unused (empty outside EncryptAllKeys). */
    bool fUseCrypto;

public:
    /** Raised with this store after every successful LockKeys and UnlockKeys, outside
     *  cs_KeyStore (a caller that holds it recursively still holds it). */
    boost::signals2::signal<void(CCryptoKeyStore* pKeyStore)> KeyStoreStatusChanged;
};

#endif
