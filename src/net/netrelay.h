// The sending half of the message handler and the relay of items to every peer: the per-peer
// send pass (keep-alive pings, the daily re-advertisement of our address, "addr" and "inv"
// batches with transaction trickling, "getdata" for asked-for items that are due) and the relay
// map that keeps each relayed message for 15 minutes so "getdata" can answer from it.
// mapRelay and vRelayExpiration are guarded by cs_mapRelay. SendPeerMessages runs in the message
// thread; RelayToPeers may be called from any thread.
#ifndef QUILLARET_NETRELAY_H
#define QUILLARET_NETRELAY_H

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <utility>

#include "net/protocol.h"
#include "util/serialize.h"
#include "util/sync.h"
#include "util/uint256.h"

class CPeerNode;
class CTransaction;
class CRegisteredWallet;

/** Entries per "addr", "inv" and "getdata" message sent; a longer batch goes in several. */
static const unsigned int MAX_SEND_BATCH = 1000;
/** How long a relayed message stays answerable, in seconds. */
static const int64_t RELAY_EXPIRY_SECONDS = 15 * 60;
/** An idle peer (nothing sent for this long, in seconds) gets a keep-alive "ping". */
static const int64_t PING_IDLE_SECONDS = 30 * 60;
/** How often our own address is advertised again to every peer, in seconds. */
static const int64_t READVERTISE_INTERVAL_SECONDS = 24 * 60 * 60;
/** The most that the stored relay messages may cost, counting each message's bytes plus
 *  RELAY_ENTRY_OVERHEAD per stored message and per expiry entry. Far above 15 minutes of
 *  ordinary traffic; past it the oldest messages are forgotten before their time, so a flood
 *  cannot exhaust memory (a peer asking for a forgotten one just gets no answer). */
static const size_t MAX_RELAY_MAP_COST = 64 * 1024 * 1024;
static const size_t RELAY_ENTRY_OVERHEAD = 128;

/** The most requests a peer's ask-for queue keeps after a send pass. What is left after the due
 *  requests went out is due later: repeat requests of items first scheduled from an earlier
 *  announcement, which a peer repeating its "inv" could otherwise pile up without end. The
 *  entries due last are dropped first. */
static const size_t MAX_ASK_FOR_QUEUE = 50000;

extern CRecursiveLock cs_mapRelay;
/** Item to the serialized message first relayed for it (its payload, as "getdata" sends it back).
 *  An entry is never replaced by a later relay of the same item. REQUIRES: cs_mapRelay. */
extern std::map<CInv, CDataStream> mapRelay;
/** (expiry time in Unix seconds, item), one per relay, in relay order. REQUIRES: cs_mapRelay. */
extern std::deque<std::pair<int64_t, CInv>> vRelayExpiration;

/** One send pass for pto: a ping when idle, the wallets' resends, the daily re-advertisement of
 *  our address, "addr" (only when fSendTrickle), "inv" (transactions mostly only when
 *  fSendTrickle, blocks always) and "getdata" for the due entries of its ask-for queue.
 *  Returns true always; returns at once, sending nothing, when cs_main is busy or the peer has
 *  not sent "version" yet. A serialization failure cancels the message being built and is
 *  passed on. REQUIRES: pto->cs_vSend held by the caller; cs_vNodes and pto->cs_inventory not
 *  held (they are taken inside). */
bool SendPeerMessages(CPeerNode* pto, bool fSendTrickle);

/** Keeps a copy of ss (the message payload) for "getdata" for at least RELAY_EXPIRY_SECONDS,
 *  unless inv already has a stored message, and queues inv to every listed peer that has sent
 *  "version" and does not know it yet. Takes cs_mapRelay, then (not nested) cs_vNodes and each
 *  peer's cs_inventory. */
void RelayToPeers(const CInv& inv, const CDataStream& ss);
/** Serializes tx as a network message of version WIRE_PROTOCOL_VERSION and relays it as above. */
void RelayToPeers(const CInv& inv, const CTransaction& tx);

/** Forgets every stored relay message and expiry entry (tests). Takes cs_mapRelay. */
void ClearRelayMap();

/** The wallet's CWallet::FindTransaction as the trickle rule needs it: false when pwallet does
 *  not hold the transaction hashTx, else true with fFromMe set to the wallet transaction's
 *  sent-by-this-node flag. Set by the wallet; null means no wallet holds anything. Called under
 *  cs_main (the send pass holds it). */
typedef bool (*WalletTxLookupFunction)(CRegisteredWallet* pwallet, const uint256& hashTx, bool& fFromMe);
extern WalletTxLookupFunction pWalletTxLookupHook;

/** Queues the block for every peer that has sent "version" and is not far behind (its starting
 *  height less 2000, or the last checkpoint's height when it sent none). Registered as the
 *  chain's block-announce hook. REQUIRES: cs_main; takes cs_vNodes and each peer's cs_inventory. */
void AnnounceBlockToPeers(const uint256& hashBlock);

#endif
