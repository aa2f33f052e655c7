// Block templates: the block a miner works on (CreateNewBlock), a coinbase paying the reward and
// the fees to a reserved key followed by the memory pool's transactions in priority order as far
// as size, signature-operation and fee rules admit; the extra nonce that makes each piece of work
// distinct (AdvanceExtraNonce); and the confirmation depth the priorities are built from.
// The caller owns each template. CreateNewBlock takes cs_main and then mempool.cs itself (callers
// may already hold cs_main and the main wallet's cs_wallet); the figures of the last template are
// atomics, and the previous-block hash AdvanceExtraNonce remembers has its own lock.
#ifndef QUILLARET_RPC_BLOCKTEMPLATE_H
#define QUILLARET_RPC_BLOCKTEMPLATE_H

#include <atomic>
#include <cstdint>

class CBlock;
class CChainIndexEntry;
class CReserveKey;
class CTransaction;
class CTxSpendIndex;

// The selection rules of a template.
/** Bytes counted for the header and the coinbase before any pool transaction. */
static const uint64_t TEMPLATE_START_SIZE = 1000;
/** Signature operations kept for the coinbase. */
static const int TEMPLATE_START_SIGOPS = 100;
/** A transaction fits only while the block stays below this many bytes... */
static const uint64_t TEMPLATE_MAX_SIZE = 500000;
/** ...and below this many signature operations. */
static const int TEMPLATE_MAX_SIGOPS = 20000;
/** A transaction may go without a fee while the block stays below this size... */
static const uint64_t TEMPLATE_FREE_SIZE = 1500;
/** ...or when its priority is above this (one coin a day old per 250 bytes). */
static const double TEMPLATE_FREE_PRIORITY = 768000000.0;

/** Size (bytes, the start allowance included) and pool-transaction count of the last template
 *  built; 0 before the first. */
extern std::atomic<uint64_t> nLastTemplateSize;
extern std::atomic<uint64_t> nLastTemplateTxCount;

/** A new template on the best-chain tip, paying a key reserved through reservekey (taken before
 *  any lock; it throws when the wallet has no key). Returns a block the caller owns and deletes,
 *  or null when it cannot be allocated. The tip and the pool are read under cs_main and
 *  mempool.cs, and the header is completed under cs_main from that same tip: nTime from
 *  UpdateBlockTime, nBits from GetNextWorkRequired, nNonce 0. The coinbase's script stays empty
 *  until AdvanceExtraNonce. Exceptions of the database and the chain pass through with every
 *  lock released. REQUIRES: a best chain exists; no lock taken after cs_wallet is held. */
CBlock* CreateNewBlock(CReserveKey& reservekey);

/** Makes pblock distinct work: restarts nExtraNonce at 0 when pblock builds on another block than
 *  the last call saw (the one remembered hash is shared by every caller), adds 1, writes the
 *  coinbase script (nTime as a script number, the counter as a big-number push, then
 *  scriptCoinbaseMarker) and recomputes the merkle root. pindexPrev is not used. Safe for
 *  concurrent use on distinct blocks. */
void AdvanceExtraNonce(CBlock* pblock, const CChainIndexEntry* pindexPrev, unsigned int& nExtraNonce);

/** The depth on the best chain of the block that holds the transaction txindex places, counting
 *  the tip as 1; 0 when that block cannot be read or is not on the best chain. Reads the block's
 *  header from its file. REQUIRES: cs_main. */
int GetTxIndexDepth(const CTxSpendIndex& txindex);

#endif
