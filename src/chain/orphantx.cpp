#include "chain/orphantx.h"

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

    // Only the unread bytes are copied: a copy of the whole buffer would also keep whatever the
    // caller had already consumed, and the size limit above would no longer bound the memory.
    const CDataStream* pvMsg =
        (mapOrphanTxByHash[hash] = std::make_unique<CDataStream>(vMsg.data(), vMsg.data() + vMsg.size(),
                                                                 vMsg.GetType(), vMsg.GetVersion()))
            .get();
    for (const CTxIn& txin : tx.vin)
        mapOrphanTxByPrevout[txin.prevout.hash].emplace(hash, pvMsg);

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
        miPrev->second.erase(hash);
        if (miPrev->second.empty()) mapOrphanTxByPrevout.erase(miPrev);
    }
    mapOrphanTxByHash.erase(mi);
}

unsigned int TrimOrphanTransactions(unsigned int nMaxOrphans)
{
    unsigned int nEvicted = 0;
    while (mapOrphanTxByHash.size() > nMaxOrphans) {
        auto it = mapOrphanTxByHash.lower_bound(RandomUint256());
        if (it == mapOrphanTxByHash.end()) it = mapOrphanTxByHash.begin();
        RemoveOrphanTransaction(it->first);
        ++nEvicted;
    }
    return nEvicted;
}

uint256 FindOrphanChainRoot(const CBlock* pblock)
{
    for (auto mi = mapOrphanBlockByHash.find(pblock->hashPrevBlock); mi != mapOrphanBlockByHash.end();
         mi = mapOrphanBlockByHash.find(pblock->hashPrevBlock))
        pblock = mi->second;
    return pblock->GetHash();
}
