// Folder chain/: the block chain: chain-level transaction checks, blocks and block files, the
// block index and its database, retargeting and reward, the memory pool, block acceptance and
// the best-chain switch, alerts. It may use script/ and the folders below. The peers and the
// wallets above it are reached through what they register: CBlockSender and
// pBlockAnnounceHook (blockaccept.h) and CRegisteredWallet (below).
//
// The chain state: the process-wide globals of the block chain (block index, best chain, the
// proof-of-work limit and the genesis hash, a few settings), the set of registered wallets through
// which chain events reach the wallets, and the SHA-256 padding the miner's work buffers use.
// The chain globals are read and written under cs_main; setpwalletRegistered changes only under
// cs_setpwalletRegistered, at start-up and shut-down, so walks over it take no lock of the set.
#ifndef QUILLARET_MAIN_H
#define QUILLARET_MAIN_H

#include <cstdint>
#include <map>
#include <set>
#include <string>

#include "script/script.h"
#include "util/bignum.h"
#include "util/options.h"
#include "util/sync.h"
#include "util/timedata.h"
#include "util/uint256.h"

class CBlock;
class CChainIndexEntry;
class CChainLocator;
class CTransaction;
class CTxIn;

/** What the chain and the peer code tell a wallet. The wallet implements it (CWallet) and
 *  registers itself with AddRegisteredWallet, so that chain code never depends on the wallet. */
class CRegisteredWallet
{
public:
    /** Offers a transaction seen in pblock (or in no block); true when the wallet took it. */
    virtual bool AddIfInvolvingWallet(const CTransaction& tx, const CBlock* pblock, bool fUpdate,
                                      bool fFindBlock) = 0;
    /** The transaction of hashTx changed (a coinbase left or joined the best chain). */
    virtual void MarkTransactionUpdated(const uint256& hashTx) = 0;
    /** Records the new best block's locator in the wallet file. */
    virtual void StoreBestBlock(const CChainLocator& locator) = 0;
    /** Appends the wallet's part of a block-tree dump line and ends the line ("\n"). */
    virtual void PrintOwnBlockInfo(const CBlock& block) = 0;
    /** Relays the wallet's old unconfirmed transactions again. REQUIRES: cs_main. */
    virtual void ResendWalletTransactions() = 0;
    /** Adds one to the request count of hash when the wallet tracks it; creates no count. */
    virtual void CountRequest(const uint256& hash) = 0;
    /** The value of the wallet's own output that txin spends, 0 when it spends none; the memory
     *  pool's free-transaction limit lets the wallets' own transactions through. */
    virtual int64_t GetDebit(const CTxIn& txin) const = 0;

    virtual ~CRegisteredWallet() = default;
};

/** Guards setpwalletRegistered. */
extern CRecursiveLock cs_setpwalletRegistered;
/** The wallets that see chain events, ordered by pointer value. */
extern std::set<CRegisteredWallet*> setpwalletRegistered;

/** Guards the block index, the best chain, the orphans and the memory pool's users. Taken before
 *  every other lock. */
extern CRecursiveLock cs_main;

/** Raised whenever the memory pool or the best chain changes, so block templates can tell that
 *  they are stale. REQUIRES: cs_main. */
extern unsigned int nMempoolUpdateCount;

/** Every indexed block by hash; the map owns the entries for the life of the process.
 *  REQUIRES: cs_main. */
extern std::map<uint256, CChainIndexEntry*> mapBlockIndex;

/** The genesis block of the active network: the main network's at start-up; loading the chain on
 *  the test network replaces it with that network's. */
extern uint256 hashGenesisBlock;
/** The easiest target a block may carry: 2^236 - 1. Unit tests raise it to mine instantly. */
extern CBigNum bnPowTargetLimit;
// The best chain. REQUIRES: cs_main for each of these.
extern CChainIndexEntry* pindexGenesisEntry;
/** Height of the best chain's tip; -1 while no chain is loaded. */
extern int nBestHeight;
extern CBigNum bnBestTotalWork;
extern CBigNum bnBestInvalidWork;
extern uint256 hashBestChain;
/** Read by IsInitialBlockSync without cs_main, from any thread. */
extern CAtomicPointer<CChainIndexEntry> pindexBestChain;
/** Unix seconds at which the current tip became best. */
extern int64_t nBestTipReceivedTime;
/** The heights that the last five peers announced, with 0 as the first value. */
extern CRollingMedian<int> medianPeerBlockCount;

/** Appended to every coinbase script of a block template; start-up pushes "/P2SH/". */
extern CScript scriptCoinbaseMarker;
/** A signed message signs the double SHA-256 of this prefix and the message, each as a compact
 *  size and its bytes. */
extern const std::string strSignedMessagePrefix;

/** The 4 bytes that open every network message and block-file record of the active network. */
extern unsigned char pchMessageStart[4];
static const unsigned char pchMessageStartMain[4] = {0xfd, 0xc1, 0xa5, 0xdb};
static const unsigned char pchMessageStartTestNet[4] = {0xfd, 0xc0, 0xb7, 0xf1};

/** Outputs below this many base units do not count as spendable for the wallet ("-mininput"). */
extern int64_t nMinInputValue;
/** The wallet's transaction-fee setting in base units ("-paytxfee"). */
extern int64_t nPayTxFee;

/** True while the node is still catching up with the network's chain. */
bool IsInitialBlockSync();

/** Registers a wallet for chain events; a wallet registered twice is held once. */
void AddRegisteredWallet(CRegisteredWallet* pwallet);
/** Unregisters a wallet; one that is not registered is ignored. */
void RemoveRegisteredWallet(CRegisteredWallet* pwallet);

/** Offers the transaction (held by pblock, or by no block) to every registered wallet.
 *  REQUIRES: cs_main. */
void PassTransactionToWallets(const CTransaction& tx, const CBlock* pblock, bool fUpdate);

/** Adds one to the request count of hash in every registered wallet that tracks it; creates no
 *  count. REQUIRES: cs_main; each wallet takes its own lock in turn. */
void CountWalletRequest(const uint256& hash);

/** Pads the nLen data bytes at pbuffer in place for SHA-256 block processing (0x80, zeros, the
 *  bit length big-endian in the last 4 bytes) and returns the count of 64-byte blocks,
 *  (nLen + 8) / 64 + 1. REQUIRES: pbuffer holds that many whole blocks. */
int PadHashBlocks(unsigned char* pbuffer, unsigned int nLen);

#endif
