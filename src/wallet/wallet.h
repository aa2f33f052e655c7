// Folder wallet/: the wallet, its transactions and its file. It may use net/ and the folders
// below; it reaches the chain's events by registering (AddRegisteredWallet).
//
// The wallet as far as the chain sees it so far: a key store (CCryptoKeyStore) with its own lock,
// the request counts of the hashes it tracks, and the hooks through which the chain reports
// transactions, best blocks and the block-tree dump. The wallet work fills the hooks in.
// Thread safety: every member is guarded by cs_wallet (lock order: cs_main before cs_wallet).
#ifndef QUILLARET_WALLET_H
#define QUILLARET_WALLET_H

#include <map>

#include "chain/main.h"
#include "script/keystore.h"
#include "util/sync.h"
#include "util/uint256.h"

class CBlock;
class CChainLocator;
class CTransaction;

class CWallet : public CCryptoKeyStore, public CRegisteredWallet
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
    bool AddIfInvolvingWallet(const CTransaction& tx, const CBlock* pblock, bool fUpdate,
                              bool fFindBlock) override;

    /** Tells the wallet's views that the transaction of hashTx changed, when the wallet holds
     *  it. Takes cs_wallet. */
    void MarkTransactionUpdated(const uint256& hashTx) override;

    /** Records the new best block's locator in the wallet file. */
    void StoreBestBlock(const CChainLocator& locator) override;

    /** Appends the wallet's part of a block-tree dump line and always ends the line ("\n").
     *  Takes cs_wallet. */
    void PrintOwnBlockInfo(const CBlock& block) override;

    /** Relays the wallet's old unconfirmed transactions again. REQUIRES: cs_main. */
    void ResendWalletTransactions() override;

    /** Raises the existing request count of hash; takes cs_wallet. */
    void CountRequest(const uint256& hash) override;
};

/** The main wallet: created by the start-up sequence, deleted by the shut-down; null before,
 *  after, and in programs without a wallet. Every JSON-RPC command, the miner and the desktop use
 *  this one wallet. */
extern CWallet* pwalletMain;

#endif
