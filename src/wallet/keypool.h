// The key pool: keys generated ahead of use and stored in the wallet file, handed out oldest
// first. CReserveKey takes one pool key for a pending use and then keeps it (used for good) or
// returns it (back into the pool); one dropped without either gives its key back. The pool
// itself is CWallet's setKeyPool with its operations in keypool.cpp; the "pool" record value is
// CKeyPoolEntry (walletdb.h).
// A CReserveKey belongs to one thread; the wallet operations it calls take cs_wallet.
#ifndef QUILLARET_KEYPOOL_H
#define QUILLARET_KEYPOOL_H

#include <cstdint>

#include "crypto/key.h"

class CWallet;

/** Pool size from "-keypool" (default 100); a negative value counts as 0. */
int64_t KeyPoolSizeSetting();

class CReserveKey
{
public:
    explicit CReserveKey(CWallet* pwalletIn) : pWallet(pwalletIn), nPoolIndex(-1) {}
    /** Returns the key unless the process is shutting down. */
    ~CReserveKey();
    CReserveKey(const CReserveKey&) = delete;
    CReserveKey& operator=(const CReserveKey&) = delete;

    /** Reserves a pool key on the first call and gives the same key on later ones. With the
     *  pool empty, the wallet's default key (logged as a warning). Throws std::runtime_error
     *  "CReserveKey::GetReservedKey() : no key available" when neither exists, and whatever the
     *  wallet's reservation throws. */
    CPublicKey GetReservedKey();
    /** The held pool key is used for good (its record is erased); nothing held afterwards. */
    void Keep();
    /** The held pool key goes back into the pool; nothing held afterwards. */
    void Return();

private:
    CWallet* pWallet;
    /** -1 while no pool key is held. */
    int64_t nPoolIndex;
    CPublicKey vchPubKey;
};

#endif
