// The wallet as far as the chain sees it so far: a key store (CCryptoKeyStore) with its own lock,
// the request counts of the hashes it tracks, and the hooks through which the chain reports
// transactions, best blocks and the block-tree dump. The wallet work fills the hooks in.
// Thread safety: every member is guarded by cs_wallet (lock order: cs_main before cs_wallet).
#ifndef QUILLARET_WALLET_H
#define QUILLARET_WALLET_H

#include <map>

#include "keystore.h"
#include "sync.h"
#include "uint256.h"

class CBlock;
class CChainLocator;
class CTransaction;

class CWallet : public CCryptoKeyStore
{
public:
    /** Guards every member of the wallet. */
    mutable CRecursiveLock cs_wallet;

    /** Transaction or block hash -> times peers asked for it. The wallet and the miner create
     *  the entries (count 0) for what they want to track; CountWalletRequest only raises
     *  existing counts. */
    std::map<uint256, int> mapRequestCount;

    CWallet() {}
    CWallet(const CWallet&) = delete;
    CWallet& operator=(const CWallet&) = delete;

    /** Offers a transaction seen in pblock (or in no block); true when the wallet took it.
     *  Takes cs_wallet. For now the wallet holds no transactions and takes none. */
    bool AddIfInvolvingWallet(const CTransaction& tx, const CBlock* pblock, bool fUpdate, bool fFindBlock);

    /** Tells the wallet's views that the transaction of hashTx changed, when the wallet holds
     *  it. Takes cs_wallet. */
    void MarkTransactionUpdated(const uint256& hashTx);

    /** Records the new best block's locator in the wallet file. */
    void StoreBestBlock(const CChainLocator& locator);

    /** Appends the wallet's part of a block-tree dump line and always ends the line ("\n").
     *  Takes cs_wallet. */
    void PrintOwnBlockInfo(const CBlock& block);

    /** Relays the wallet's old unconfirmed transactions again. REQUIRES: cs_main. */
    void ResendWalletTransactions();
};

#endif
