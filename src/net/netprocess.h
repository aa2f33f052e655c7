// The receiving half of the message handler: ProcessMessage (net.h) with every command's handler,
// and the per-item helpers the sending half shares (address and inventory push, ask-for
// scheduling, with mapAskedFor). A "getdata" that would overfill the send stream puts its unserved
// rest back at the front of the peer's vRecv, for ProcessMessages to hand on once it drains.
// Threads: ProcessMessage runs in the message thread under cs_main; mapAskedFor REQUIRES cs_main;
// PushAddress and PushInventory take the peer's cs_inventory, RelayAlertTo its cs_vSend.
#ifndef QUILLARET_NETPROCESS_H
#define QUILLARET_NETPROCESS_H

#include <cstddef>
#include <cstdint>
#include <map>

#include "net/protocol.h"
#include "util/uint256.h"

class CAlert;
class CDataStream;
class CPeerNode;
class CPublicKey;
class CTxDB;

/** Items in one "inv" or "getdata" beyond which the message is refused (misbehaviour 20), and
 *  addresses in one "addr" beyond which likewise. */
static const size_t MAX_INV_ENTRIES = 50000;
static const size_t MAX_ADDR_ENTRIES = 1000;
/** Blocks announced for one "getblocks"; headers sent for one "getheaders". */
static const int MAX_GETBLOCKS_ANSWER = 500;
static const int MAX_HEADERS_ANSWER = 2000;
/** Spacing between requests of one item from successive peers, in microseconds. */
static const int64_t ASK_FOR_SPACING_MICROS = 120 * 1000000LL;
/** Peer addresses (with port) for which "checkorder" keeps the key it handed out; past it the
 *  oldest entry is forgotten, and that address gets a fresh key should it ask again. */
static const size_t MAX_ORDER_KEYS = 1000;
/** Entries mapAskedFor may hold; past it the entries that no longer delay any request go first,
 *  then the oldest (which costs at most an early duplicate request, never a lost one). */
static const size_t MAX_ASKED_FOR = 50000;

/** Item to the time (microseconds) it was last scheduled to be requested from any peer; an entry
 *  leaves when its transaction or block is accepted, or when the map is pruned (MAX_ASKED_FOR).
 *  REQUIRES: cs_main. */
extern std::map<CInv, int64_t> mapAskedFor;

/** Peers asked for blocks at the handshake so far. REQUIRES: cs_main. */
extern int nAskedForBlocks;

/** Queues addr to the peer's next "addr" when it is valid and not yet in its setAddrKnown, and
 *  the peer has sent "version" (nothing is queued before: it would only pile up). Takes
 *  pnode->cs_inventory, which also guards the address queue and set (the local-address
 *  advertisement uses them from other threads). */
void PushAddress(CPeerNode* pnode, const CPeerAddress& addr);

/** Queues inv to the peer's next "inv" unless it is in its setInventoryKnown or the peer has not
 *  sent "version" yet. Takes pnode->cs_inventory. */
void PushInventory(CPeerNode* pnode, const CInv& inv);

/** Schedules a "getdata" of inv from pnode: at once for the first peer that announces it, each
 *  further peer 2 minutes after the previous one, and never two requests at the same
 *  microsecond. REQUIRES: cs_main. */
void AskFor(CPeerNode* pnode, const CInv& inv);

/** Forgets every ask-for entry and the ask-for clock (tests). REQUIRES: cs_main. */
void ResetAskForState();

/** Offers a stored or received alert to one peer: only while it is in force, at most once per
 *  peer (its setKnown), and only to a peer that has sent "version"; sent when it applies to the
 *  peer or to this node, or while its relay time lasts. True when "alert" was sent. Message
 *  thread (setKnown has no lock); takes the peer's cs_vSend. */
bool RelayAlertTo(const CAlert& alert, CPeerNode* pnode);

/** Takes a key of the main wallet's key pool for "checkorder" (reuse of the default key allowed);
 *  false when there is no main wallet or it gives no key. Set by the wallet (the main wallet's
 *  TakeKeyFromPool); null means no wallet code is linked in. Called under cs_main. */
typedef bool (*OrderKeyFunction)(CPublicKey& pubkeyRet);
extern OrderKeyFunction pTakeOrderKeyHook;

/** Reads the wallet transaction that a "checkorder" payload carries after its reply hash, only
 *  to consume it; throws the stream's failure for a short or malformed one. Set by the wallet,
 *  which alone knows the record's form; while null the rest of the payload is left unread.
 *  Called under cs_main. */
typedef void (*OrderTxReadFunction)(CDataStream& vRecv);
extern OrderTxReadFunction pReadOrderTxHook;

/** Forgets the keys handed out by "checkorder" (tests). REQUIRES: cs_main. */
void ClearOrderKeys();

/** Whether the item need not be requested: a transaction in the pool, among the orphans or in
 *  the transaction index; a block in the block index or among the orphan blocks; and any item of
 *  another type (such items are never requested). REQUIRES: cs_main (takes mempool.cs for the pool lookup
 * only); txdb open on the block-index database. */
bool HaveInventoryItem(CTxDB& txdb, const CInv& inv);

#endif
