/*
 * Holds signing keys and redeem scripts in maps keyed by their hashes, and switches the key half
 * from plain to encrypted storage. The flag fUseCrypto decides which map the encrypted store reads
 * and writes: while it is clear, calls fall through to the plain base class. New keys of an
 * encrypted store pass through AddKey, EncryptKeySecret and the virtual AddEncryptedKey; fetches
 * run the same path backwards through DecryptCryptedKey. The master key exists only between
 * UnlockKeys and LockKeys, and its emptiness is what locked means. Methods call each other with
 * cs_KeyStore held, so that lock has to stay recursive.
 */
#include "script/keystore.h"

#include "crypto/crypter.h"
#include "crypto/hash.h"

namespace {

/** Each secret's own vector: the double SHA-256 of its public key's bytes. */
uint256 KeySecretIV(const CPublicKey& vchPubKey)
{
    // The vector is derived from the public key, so it is recomputed at decryption instead of
    // being stored. Any change here makes secrets encrypted earlier undecryptable.
    return DoubleSha256(vchPubKey.begin(), vchPubKey.end());
}

/** Decrypts one encrypted entry into keyOut. False unless the secret comes out as 32 bytes
 *  that make a key; the compressed form follows the stored public key. */
bool DecryptCryptedKey(const CSecureBytes& vMasterKey, const CPublicKey& vchPubKey,
                       const std::vector<unsigned char>& vchCryptedSecret, CKey& keyOut)
{
    CKeySecret vchSecret;
    if (!DecryptKeySecret(vMasterKey, vchCryptedSecret, KeySecretIV(vchPubKey), vchSecret)) return false;
    if (vchSecret.size() != 32) return false;
    // The public key goes in before the secret because the SetSecret call below passes no
    // compressed flag; the stored key is what supplies the form.
    if (!keyOut.SetPubKey(vchPubKey)) return false;
    // A wrong master key can, rarely, pass the padding check with 32 bytes that are no valid
    // scalar; that is a wrong key, not a library failure.
    try {
        keyOut.SetSecret(vchSecret);
    } catch (const key_error&) {
        return false;
    }
    return true;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// CKeyStore
// ---------------------------------------------------------------------------------------------

bool CKeyStore::FetchPubKey(const CKeyID& address, CPublicKey& vchPubKeyOut) const
{
    // FetchKey is virtual, so this default works for any derived store but needs the private part
    // to be available. vchPubKeyOut is untouched on failure.
    CKey key;
    if (!FetchKey(address, key)) return false;
    vchPubKeyOut = key.GetPubKey();
    return true;
}

bool CKeyStore::FetchSecret(const CKeyID& address, CKeySecret& vchSecret, bool& fCompressed) const
{
    CKey key;
    if (!FetchKey(address, key)) return false;
    vchSecret = key.GetSecret(fCompressed);
    return true;
}

// ---------------------------------------------------------------------------------------------
// CBasicKeyStore
// ---------------------------------------------------------------------------------------------

bool CBasicKeyStore::AddKey(const CKey& key)
{
    // The secret is read before the map is touched, so a key without a private part throws and
    // leaves the store as it was.
    bool fCompressed = false;
    CKeySecret vchSecret = key.GetSecret(fCompressed);
    CKeyID keyID = key.GetPubKey().GetKeyID();
    LOCK(cs_KeyStore);
    // The flag is kept beside the secret because the 32 bytes alone do not tell which form of the
    // public key, and so which id, they belong to.
    mapKeys[keyID] = std::make_pair(vchSecret, fCompressed);
    return true;
}

bool CBasicKeyStore::ContainsKey(const CKeyID& address) const
{
    LOCK(cs_KeyStore);
    return mapKeys.count(address) > 0;
}

bool CBasicKeyStore::FetchKey(const CKeyID& address, CKey& keyOut) const
{
    LOCK(cs_KeyStore);
    KeyMap::const_iterator mi = mapKeys.find(address);
    if (mi == mapKeys.end()) return false;
    // Whatever the caller's key held before is dropped first; on a miss above, keyOut keeps its
    // old content.
    keyOut.ClearKey();
    keyOut.SetSecret(mi->second.first, mi->second.second);
    return true;
}

void CBasicKeyStore::ListKeyIDs(std::set<CKeyID>& setAddress) const
{
    LOCK(cs_KeyStore);
    setAddress.clear();
    for (const auto& entry : mapKeys)
        setAddress.insert(entry.first);
}

bool CBasicKeyStore::AddRedeemScript(const CScript& redeemScript)
{
    // Hashing needs no shared state, so it is done before the lock is taken.
    CScriptID scriptID(Sha256Ripemd160(redeemScript));
    LOCK(cs_KeyStore);
    mapScripts[scriptID] = redeemScript;
    return true;
}

bool CBasicKeyStore::ContainsRedeemScript(const CScriptID& hash) const
{
    LOCK(cs_KeyStore);
    return mapScripts.count(hash) > 0;
}

bool CBasicKeyStore::FetchRedeemScript(const CScriptID& hash, CScript& redeemScriptOut) const
{
    LOCK(cs_KeyStore);
    ScriptMap::const_iterator mi = mapScripts.find(hash);
    if (mi == mapScripts.end()) return false;
    redeemScriptOut = mi->second;
    return true;
}

// ---------------------------------------------------------------------------------------------
// CCryptoKeyStore
// ---------------------------------------------------------------------------------------------

bool CCryptoKeyStore::IsEncrypted() const
{
    LOCK(cs_KeyStore);
    return fUseCrypto;
}

bool CCryptoKeyStore::NeedsUnlock() const
{
    LOCK(cs_KeyStore);
    return fUseCrypto && vMasterKey.empty();
}

bool CCryptoKeyStore::MarkEncrypted()
{
    LOCK(cs_KeyStore);
    // This test must precede the one on mapKeys: EncryptAllKeys sets the flag while plain keys are
    // still held, and its AddEncryptedKey calls have to succeed here.
    if (fUseCrypto) return true;
    if (!mapKeys.empty()) return false;
    fUseCrypto = true;
    return true;
}

// On a plain store without keys this also turns encryption on for good, through MarkEncrypted.
bool CCryptoKeyStore::LockKeys()
{
    {
        LOCK(cs_KeyStore);
        if (!MarkEncrypted()) return false;
        // Releasing the block (rather than clear()) is what zero-fills the old master key.
        CSecureBytes().swap(vMasterKey);
    }
    // The inner block has released this method's lock by now, so a handler on another thread or
    // one that waits does not meet it.
    KeyStoreStatusChanged(this);
    return true;
}

bool CCryptoKeyStore::UnlockKeys(const CSecureBytes& vMasterKeyIn)
{
    {
        LOCK(cs_KeyStore);
        if (!MarkEncrypted()) return false;

        // One key proves the candidate: all were encrypted under the same master key.
        if (!mapCryptedKeys.empty()) {
            // These references point into the map and stay valid because the lock is held until
            // the block ends.
            const CPublicKey& vchPubKey = mapCryptedKeys.begin()->second.first;
            const std::vector<unsigned char>& vchCryptedSecret = mapCryptedKeys.begin()->second.second;
            CKey key;
            if (!DecryptCryptedKey(vMasterKeyIn, vchPubKey, vchCryptedSecret, key)) return false;
            // Decrypting without an error is not proof enough: a wrong master key may yield 32
            // bytes that form some other key, which only this comparison reveals.
            if (key.GetPubKey() != vchPubKey) return false;
        }
        // Assigned only after the proof, so a failed attempt on an unlocked store leaves the
        // working master key in place.
        vMasterKey = vMasterKeyIn;
    }
    KeyStoreStatusChanged(this);
    return true;
}

bool CCryptoKeyStore::AddKey(const CKey& key)
{
    LOCK(cs_KeyStore);
    // The qualified name bypasses virtual dispatch; an unqualified call would come back to this
    // method or to an override.
    if (!fUseCrypto) return CBasicKeyStore::AddKey(key);
    if (vMasterKey.empty()) return false;

    CPublicKey vchPubKey = key.GetPubKey();
    bool fCompressed = false;
    std::vector<unsigned char> vchCryptedSecret;
    if (!EncryptKeySecret(vMasterKey, key.GetSecret(fCompressed), KeySecretIV(vchPubKey), vchCryptedSecret))
        return false;
    // This call is virtual, so a derived store that overrides AddEncryptedKey sees the key only in
    // encrypted form.
    return AddEncryptedKey(vchPubKey, vchCryptedSecret);
}

void CCryptoKeyStore::ForgetKey(const CKeyID& keyID)
{
    LOCK(cs_KeyStore);
    // Both maps are cleared of the id whatever the mode; erasing an absent id does nothing.
    mapKeys.erase(keyID);
    mapCryptedKeys.erase(keyID);
}

bool CCryptoKeyStore::AddEncryptedKey(const CPublicKey& vchPubKey,
                                      const std::vector<unsigned char>& vchCryptedSecret)
{
    LOCK(cs_KeyStore);
    if (!MarkEncrypted()) return false;
    mapCryptedKeys[vchPubKey.GetKeyID()] = std::make_pair(vchPubKey, vchCryptedSecret);
    return true;
}

bool CCryptoKeyStore::ContainsKey(const CKeyID& address) const
{
    LOCK(cs_KeyStore);
    if (!fUseCrypto) return CBasicKeyStore::ContainsKey(address);
    return mapCryptedKeys.count(address) > 0;
}

bool CCryptoKeyStore::FetchKey(const CKeyID& address, CKey& keyOut) const
{
    LOCK(cs_KeyStore);
    if (!fUseCrypto) return CBasicKeyStore::FetchKey(address, keyOut);

    CryptedKeyMap::const_iterator mi = mapCryptedKeys.find(address);
    if (mi == mapCryptedKeys.end()) return false;
    // A locked store has an empty master key, which DecryptKeySecret refuses.
    return DecryptCryptedKey(vMasterKey, mi->second.first, mi->second.second, keyOut);
}

void CCryptoKeyStore::ListKeyIDs(std::set<CKeyID>& setAddress) const
{
    LOCK(cs_KeyStore);
    if (!fUseCrypto) {
        CBasicKeyStore::ListKeyIDs(setAddress);
        return;
    }
    setAddress.clear();
    for (const auto& entry : mapCryptedKeys)
        setAddress.insert(entry.first);
}

// The inherited default would go through FetchKey and fail while locked, so the public key is read
// straight from the encrypted entry.
bool CCryptoKeyStore::FetchPubKey(const CKeyID& address, CPublicKey& vchPubKeyOut) const
{
    LOCK(cs_KeyStore);
    if (!fUseCrypto) return CKeyStore::FetchPubKey(address, vchPubKeyOut);

    CryptedKeyMap::const_iterator mi = mapCryptedKeys.find(address);
    if (mi == mapCryptedKeys.end()) return false;
    vchPubKeyOut = mi->second.first;
    return true;
}

bool CCryptoKeyStore::EncryptAllKeys(const CSecureBytes& vMasterKeyIn)
{
    LOCK(cs_KeyStore);
    if (!mapCryptedKeys.empty() || fUseCrypto) return false;

    // The flag has to be set before the loop, since AddEncryptedKey would otherwise be refused
    // while mapKeys still holds keys.
    fUseCrypto = true;
    for (const auto& entry : mapKeys) {
        CKey key;
        // The compressed flag matters here: it selects the public key bytes, which determine both
        // the vector and the id of the encrypted entry.
        key.SetSecret(entry.second.first, entry.second.second);
        CPublicKey vchPubKey = key.GetPubKey();
        std::vector<unsigned char> vchCryptedSecret;
        if (!EncryptKeySecret(vMasterKeyIn, entry.second.first, KeySecretIV(vchPubKey), vchCryptedSecret))
            return false;
        if (!AddEncryptedKey(vchPubKey, vchCryptedSecret)) return false;
    }
    // Plain secrets go only after every key has been accepted. The loop iterates mapKeys, so an
    // AddEncryptedKey override must not modify that map.
    mapKeys.clear();
    return true;
}
