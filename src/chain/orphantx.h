// Orphan transactions: transactions from peers whose inputs are not known yet, kept as copies of
// the message they arrived in and listed under every transaction they wait for, so that the "tx"
// handler can retry them when one of those arrives. Also the walk to the root of an orphan-block
// chain. mapOrphanTxByHash owns the streams; mapOrphanTxByPrevout only points at them. The store
// is bounded in count and in the memory it holds, listings included (evicted at random).
// Threads: everything here REQUIRES cs_main.
#ifndef QUILLARET_ORPHANTX_H
#define QUILLARET_ORPHANTX_H

#include <cstddef>
#include <map>
#include <memory>

#include "util/serialize.h"
#include "util/uint256.h"

class CBlock;
class CTxDB;

/** An orphan whose message holds more unread bytes than this is not kept. */
static const size_t MAX_ORPHAN_TX_SIZE = 5000;
/** The count to which the "tx" handler trims the store after every orphan it stores. */
static const unsigned int MAX_ORPHAN_TRANSACTIONS = 10000;
/** The memory TrimOrphanTransactions lets the store keep (GetOrphanTxMemoryUsage). The count
 *  and size limits alone allow about 300 MB: a 5000-byte orphan can spend some 120 distinct
 *  transactions, and listing it under each costs about 200 bytes, five times the 41 bytes of the
 *  input. Typical orphans take under 1 KB each, so 10000 of them still fit. */
static const size_t MAX_ORPHAN_TX_BYTES = 25000000;

/** Orphan hash -> its stored message (only the unread bytes of the message it came in, with that
 *  stream's type and version). REQUIRES: cs_main. */
extern std::map<uint256, std::unique_ptr<CDataStream>> mapOrphanTxByHash;
/** Previous-transaction hash -> (orphan hash -> its stored message), listing every orphan once
 *  under each distinct transaction its inputs spend. An outer entry never holds an empty inner
 *  map. The pointers belong to mapOrphanTxByHash. REQUIRES: cs_main. */
extern std::map<uint256, std::map<uint256, const CDataStream*>> mapOrphanTxByPrevout;

/** Keeps the transaction in vMsg's unread bytes as an orphan. False when it is already kept, or
 *  when those bytes exceed MAX_ORPHAN_TX_SIZE (logged). Throws the stream's failure when vMsg
 *  holds no readable transaction; vMsg itself is not consumed. The store has no count limit of
 *  its own: callers trim it (TrimOrphanTransactions). REQUIRES: cs_main. */
bool StoreOrphanTransaction(const CDataStream& vMsg);

/** Drops the orphan of hash and its listings; nothing when it is not kept. REQUIRES: cs_main. */
void RemoveOrphanTransaction(const uint256& hash);

/** Removes orphans, each drawn uniformly among those kept (so a peer that floods the store
 *  cannot aim at the orphans of others), until at most nMaxOrphans are left and they hold at most
 *  nMaxBytes; returns how many were removed. REQUIRES: cs_main. */
unsigned int TrimOrphanTransactions(unsigned int nMaxOrphans, size_t nMaxBytes = MAX_ORPHAN_TX_BYTES);

/** The heap memory the store holds: every stored message with its stream and map entry, and
 *  every listing in mapOrphanTxByPrevout. REQUIRES: cs_main. */
size_t GetOrphanTxMemoryUsage();

/** Drops every orphan. REQUIRES: cs_main. */
void ClearOrphanTransactions();

/** The hash of the first block of pblock's orphan chain: walks back through hashPrevBlock while
 *  the predecessor is itself in mapOrphanBlockByHash; pblock's own hash when its predecessor is
 *  not an orphan. REQUIRES: cs_main. */
uint256 FindOrphanChainRoot(const CBlock* pblock);

#endif
