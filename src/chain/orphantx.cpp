#include "chain/orphantx.h"

#include <algorithm>
#include <iterator>
#include <string>

#include "chain/block.h"
#include "chain/blockaccept.h"
#include "chain/main.h"
#include "chain/txdb.h"
#include "chain/txmempool.h"
#include "script/transaction.h"
#include "util/debuglog.h"
#include "util/random.h"
#include "util/sync.h"

std::map<uint256, std::unique_ptr<CDataStream>> mapOrphanTxByHash;
std::map<uint256, std::map<uint256, const CDataStream*>> mapOrphanTxByPrevout;

namespace {

typedef std::map<uint256, const CDataStream*> OrphanListing;

// The memory the store holds, kept in step by every insertion and erasure below. Under cs_main,
// with the maps.
size_t nOrphanTxBytes = 0;

/** What the allocator hands out for a request of n bytes: the request and an 8-byte header
 *  rounded up to 16 bytes, never less than 32. */
size_t HeapSize(size_t n)
{
    return std::max<size_t>(32, (n + 8 + 15) & ~size_t(15));
}

/** A node of a std::map: its colour and three links, then the key and value. */
template <typename Map>
size_t MapNodeSize()
{
    return HeapSize(4 * sizeof(void*) + sizeof(typename Map::value_type));
}

/** An orphan's own share: its map entry, its stream and the stream's bytes. */
size_t StoredOrphanSize(const CDataStream& vMsg)
{
    return MapNodeSize<decltype(mapOrphanTxByHash)>() + HeapSize(sizeof(CDataStream)) + HeapSize(vMsg.size());
}

}  // namespace

bool StoreOrphanTransaction(const CDataStream& vMsg)
{
    CTransaction tx;
    CDataStream(vMsg) >> tx;
    const uint256 hash = tx.GetHash();
    if (mapOrphanTxByHash.count(hash)) return false;

    if (vMsg.size() > MAX_ORPHAN_TX_SIZE) {
        WriteDebugLog("ignoring large orphan tx (size: %u, hash: %s)\n",
                      static_cast<unsigned int>(vMsg.size()), hash.ToString().substr(0, 10).c_str());
        return false;
    }

    // The maps are what counts: a store that was emptied wholesale holds nothing.
    if (mapOrphanTxByHash.empty()) nOrphanTxBytes = 0;
    // Only the unread bytes are copied: a copy of the whole buffer would also keep whatever the
    // caller had already consumed, and the size limit above would no longer bound the memory.
    const CDataStream* pvMsg =
        (mapOrphanTxByHash[hash] = std::make_unique<CDataStream>(vMsg.data(), vMsg.data() + vMsg.size(),
                                                                 vMsg.GetType(), vMsg.GetVersion()))
            .get();
    nOrphanTxBytes += StoredOrphanSize(*pvMsg);
    for (const CTxIn& txin : tx.vin) {
        auto itPrev = mapOrphanTxByPrevout.try_emplace(txin.prevout.hash);
        if (itPrev.second) nOrphanTxBytes += MapNodeSize<decltype(mapOrphanTxByPrevout)>();
        if (itPrev.first->second.emplace(hash, pvMsg).second) nOrphanTxBytes += MapNodeSize<OrphanListing>();
    }

    WriteDebugLog("stored orphan tx %s (mapsz %u)\n", hash.ToString().substr(0, 10).c_str(),
                  static_cast<unsigned int>(mapOrphanTxByHash.size()));
    return true;
}

void RemoveOrphanTransaction(const uint256& hashIn)
{
    const uint256 hash = hashIn;  // the caller's reference may be a key erased below
    auto mi = mapOrphanTxByHash.find(hash);
    if (mi == mapOrphanTxByHash.end()) return;
    CTransaction tx;
    CDataStream(*mi->second) >> tx;
    for (const CTxIn& txin : tx.vin) {
        auto miPrev = mapOrphanTxByPrevout.find(txin.prevout.hash);
        if (miPrev == mapOrphanTxByPrevout.end()) continue;  // a second input of the same transaction
        if (miPrev->second.erase(hash)) nOrphanTxBytes -= MapNodeSize<OrphanListing>();
        if (miPrev->second.empty()) {
            mapOrphanTxByPrevout.erase(miPrev);
            nOrphanTxBytes -= MapNodeSize<decltype(mapOrphanTxByPrevout)>();
        }
    }
    nOrphanTxBytes -= StoredOrphanSize(*mi->second);
    mapOrphanTxByHash.erase(mi);
}

unsigned int TrimOrphanTransactions(unsigned int nMaxOrphans, size_t nMaxBytes)
{
    unsigned int nEvicted = 0;
    while (!mapOrphanTxByHash.empty() &&
           (mapOrphanTxByHash.size() > nMaxOrphans || GetOrphanTxMemoryUsage() > nMaxBytes)) {
        // By position, not by hash: a victim found from a random hash is most often the orphan just
        // after the widest gap between the kept hashes, and a peer that grinds the hashes of its
        // own orphans shapes those gaps.
        auto it = mapOrphanTxByHash.begin();
        std::advance(it, RandomBelow(mapOrphanTxByHash.size()));
        RemoveOrphanTransaction(it->first);
        ++nEvicted;
    }
    return nEvicted;
}

size_t GetOrphanTxMemoryUsage()
{
    return mapOrphanTxByHash.empty() ? 0 : nOrphanTxBytes;
}

void ClearOrphanTransactions()
{
    mapOrphanTxByPrevout.clear();
    mapOrphanTxByHash.clear();
    nOrphanTxBytes = 0;
}

uint256 FindOrphanChainRoot(const CBlock* pblock)
{
    for (auto mi = mapOrphanBlockByHash.find(pblock->hashPrevBlock); mi != mapOrphanBlockByHash.end();
         mi = mapOrphanBlockByHash.find(pblock->hashPrevBlock))
        pblock = mi->second;
    return pblock->GetHash();
}
