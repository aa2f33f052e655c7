#include "rpc/blocktemplate.h"

#include <cinttypes>
#include <list>
#include <map>
#include <mutex>
#include <new>
#include <set>
#include <utility>
#include <vector>

#include "chain/block.h"
#include "chain/chainindex.h"
#include "chain/main.h"
#include "chain/pow.h"
#include "chain/reward.h"
#include "chain/txdb.h"
#include "chain/txmempool.h"
#include "script/script.h"
#include "script/transaction.h"
#include "util/bignum.h"
#include "util/debuglog.h"
#include "util/options.h"
#include "util/sync.h"
#include "util/version.h"
#include "wallet/keypool.h"

std::atomic<uint64_t> nLastTemplateSize{0};
std::atomic<uint64_t> nLastTemplateTxCount{0};

namespace {

/** Where the template's own transactions stand in the test pool: the memory pool's mark. */
const CDiskTxPos posTemplateTx(1, 1, 1);

/** A pool transaction that spends outputs of transactions not yet placed (nor on disk). */
struct COrphan
{
    const CTransaction* ptx;
    std::set<uint256> setDependsOn;
    double dPriority;

    explicit COrphan(const CTransaction* ptxIn) : ptx(ptxIn), dPriority(0.0) {}
};

/** Highest priority first (the key is the negated priority); equal keys stay in insertion
 *  order, which std::multimap guarantees. */
typedef std::multimap<double, const CTransaction*> PriorityQueue;

bool PrintPriority()
{
    return fDebugOutput && ReadBoolArg("-printpriority", false);
}

std::string ShortHash(const uint256& hash)
{
    return hash.ToString().substr(0, 10);
}

std::mutex csExtraNonce;
uint256 hashExtraNoncePrevBlock;  // guarded by csExtraNonce

}  // namespace

int GetTxIndexDepth(const CTxSpendIndex& txindex)
{
    CBlock block;
    if (!block.ReadFromDisk(txindex.posTx.nFile, txindex.posTx.nBlockPos, false)) return 0;
    auto mi = mapBlockIndex.find(block.GetHash());
    if (mi == mapBlockIndex.end()) return 0;
    const CChainIndexEntry* pindex = mi->second;
    if (pindex == nullptr || !pindex->IsOnBestChain()) return 0;
    return nBestHeight - pindex->nBlockHeight + 1;
}

CBlock* CreateNewBlock(CReserveKey& reservekey)
{
    // The wallet's lock comes after cs_main, so the key is reserved first.
    CTransaction txNew;
    txNew.vin.resize(1);
    txNew.vin[0].prevout.SetNull();
    txNew.vout.resize(1);
    txNew.vout[0].scriptPubKey << reservekey.GetReservedKey() << OP_CHECKSIG;

    std::unique_ptr<CBlock> pblock(new (std::nothrow) CBlock());
    if (!pblock) return nullptr;
    pblock->vtx.push_back(txNew);

    LOCK(cs_main);
    CChainIndexEntry* pindexPrev = pindexBestChain;
    int64_t nFees = 0;
    {
        LOCK(mempool.cs);
        CTxDB txdb("r");
        const bool fPrintPriority = PrintPriority();

        // The orphans live in a list so the pointers of mapDependers stay valid.
        std::list<COrphan> vOrphan;
        std::map<uint256, std::vector<COrphan*>> mapDependers;
        PriorityQueue mapPriority;
        std::map<std::pair<uint32_t, uint32_t>, int> mapDepthByBlock;

        for (const auto& item : mempool.mapPooledTx) {
            const CTransaction& tx = item.second;
            if (tx.IsCoinbaseTx() || !tx.IsFinalAt()) continue;

            COrphan* porphan = nullptr;
            double dPriority = 0.0;
            for (const CTxIn& txin : tx.vin) {
                CTransaction txPrev;
                CTxSpendIndex txindex;
                if (!txPrev.ReadFromDisk(txdb, txin.prevout, txindex)) {
                    // Waits for a transaction that is not in the chain yet.
                    if (porphan == nullptr) {
                        vOrphan.emplace_back(&tx);
                        porphan = &vOrphan.back();
                    }
                    mapDependers[txin.prevout.hash].push_back(porphan);
                    porphan->setDependsOn.insert(txin.prevout.hash);
                    continue;
                }
                int64_t nValueIn = txPrev.vout[txin.prevout.n].nValue;
                // Many inputs come from the same few blocks: each block's depth is read once.
                auto itDepth =
                    mapDepthByBlock.find(std::make_pair(txindex.posTx.nFile, txindex.posTx.nBlockPos));
                if (itDepth == mapDepthByBlock.end())
                    itDepth = mapDepthByBlock
                                  .emplace(std::make_pair(txindex.posTx.nFile, txindex.posTx.nBlockPos),
                                           GetTxIndexDepth(txindex))
                                  .first;
                int nConf = itDepth->second;
                dPriority += static_cast<double>(nValueIn) * nConf;
                if (fPrintPriority)
                    WriteDebugLog("priority     nValueIn=%-12" PRId64 " nConf=%-5d dPriority=%-20.1f\n",
                                  nValueIn, nConf, dPriority);
            }

            // A transaction without inputs is refused by the pool; its priority would be 0.
            dPriority /= static_cast<double>(SerializedSize(tx));

            if (porphan != nullptr)
                porphan->dPriority = dPriority;
            else
                mapPriority.emplace(-dPriority, &tx);

            if (fPrintPriority) {
                WriteDebugLog("priority %-20.1f %s\n%s", dPriority, ShortHash(tx.GetHash()).c_str(),
                              tx.ToString().c_str());
                if (porphan != nullptr) {
                    WriteDebugLog("COrphan(hash=%s, dPriority=%.1f)\n", ShortHash(tx.GetHash()).c_str(),
                                  porphan->dPriority);
                    for (const uint256& hash : porphan->setDependsOn)
                        WriteDebugLog("   setDependsOn %s\n", ShortHash(hash).c_str());
                }
                WriteDebugLog("\n");
            }
        }

        PendingTxIndexMap mapTestPool;
        uint64_t nBlockSize = TEMPLATE_START_SIZE;
        uint64_t nBlockTx = 0;
        int nBlockSigOps = TEMPLATE_START_SIGOPS;
        while (!mapPriority.empty()) {
            const double dPriority = -mapPriority.begin()->first;
            const CTransaction& tx = *mapPriority.begin()->second;
            mapPriority.erase(mapPriority.begin());

            const uint64_t nTxSize = SerializedSize(tx);
            if (nBlockSize + nTxSize >= TEMPLATE_MAX_SIZE) continue;
            int nTxSigOps = static_cast<int>(tx.CountSigOps());
            if (nBlockSigOps + nTxSigOps >= TEMPLATE_MAX_SIGOPS) continue;

            const bool fAllowFree =
                nBlockSize + nTxSize < TEMPLATE_FREE_SIZE || dPriority > TEMPLATE_FREE_PRIORITY;
            const int64_t nMinFee = tx.ComputeMinimumFee(static_cast<unsigned int>(nBlockSize), fAllowFree);

            // The records a candidate changes go to a map of their own and join the test pool only
            // once it is placed, so a refused candidate leaves the pool as it was (without a copy
            // of the whole pool per candidate).
            PendingTxIndexMap mapTestPoolTmp;
            PrevTxMap mapInputs;
            bool fInvalid;
            CTransaction txCandidate(tx);
            if (!txCandidate.FetchInputs(txdb, mapTestPool, false, true, mapInputs, fInvalid)) continue;

            const int64_t nTxFees = tx.SumInputValues(mapInputs) - tx.GetValueOut();
            if (nTxFees < nMinFee) continue;

            nTxSigOps += static_cast<int>(tx.CountScriptHashSigOps(mapInputs));
            if (nBlockSigOps + nTxSigOps >= TEMPLATE_MAX_SIGOPS) continue;

            if (!txCandidate.ConnectInputs(mapInputs, mapTestPoolTmp, posTemplateTx, pindexPrev, false, true,
                                           true))
                continue;
            const uint256 hashTx = tx.GetHash();
            for (auto& item : mapTestPoolTmp)
                mapTestPool[item.first] = std::move(item.second);
            mapTestPool[hashTx] = CTxSpendIndex(posTemplateTx, tx.vout.size());

            pblock->vtx.push_back(tx);
            nBlockSize += nTxSize;
            ++nBlockTx;
            nBlockSigOps += nTxSigOps;
            nFees += nTxFees;

            // Transactions that waited for this one may now be placed, after those already queued
            // at their priority.
            auto itDependers = mapDependers.find(hashTx);
            if (itDependers == mapDependers.end()) continue;
            for (COrphan* porphan : itDependers->second) {
                if (porphan->setDependsOn.empty()) continue;
                porphan->setDependsOn.erase(hashTx);
                if (porphan->setDependsOn.empty()) mapPriority.emplace(-porphan->dPriority, porphan->ptx);
            }
        }

        nLastTemplateSize = nBlockSize;
        nLastTemplateTxCount = nBlockTx;
        WriteDebugLog("CreateNewBlock(): total size %" PRIu64 "\n", nBlockSize);
    }

    pblock->vtx[0].vout[0].nValue =
        ComputeBlockReward(pindexPrev->nBlockHeight + 1, nFees, pindexPrev->GetBlockHash());
    pblock->hashPrevBlock = pindexPrev->GetBlockHash();
    pblock->hashMerkleRoot = pblock->FillMerkleTree();
    UpdateBlockTime(*pblock, pindexPrev);
    pblock->nBits = GetNextWorkRequired(pindexPrev, pblock.get());
    pblock->nNonce = 0;
    return pblock.release();
}

void AdvanceExtraNonce(CBlock* pblock, const CChainIndexEntry* /*pindexPrev*/, unsigned int& nExtraNonce)
{
    {
        std::lock_guard<std::mutex> lock(csExtraNonce);
        if (hashExtraNoncePrevBlock != pblock->hashPrevBlock) {
            nExtraNonce = 0;
            hashExtraNoncePrevBlock = pblock->hashPrevBlock;
        }
    }
    ++nExtraNonce;
    CScript& scriptSig = pblock->vtx[0].vin[0].scriptSig;
    scriptSig = CScript() << static_cast<int64_t>(pblock->nTime) << CBigNum(nExtraNonce);
    scriptSig.insert(scriptSig.end(), scriptCoinbaseMarker.begin(), scriptCoinbaseMarker.end());
    CHAIN_CHECK(pblock->vtx[0].vin[0].scriptSig.size() <= 100);
    // Only the coinbase moves between units: the pool transactions of a template are never
    // changed once it is built, so their hashes are fixed (again, after a solution was checked on
    // the template, which lets them go) and the tree is refreshed along the coinbase's path.
    pblock->vtx[0].UncacheHash();
    for (size_t i = 1; i < pblock->vtx.size(); i++)
        if (!pblock->vtx[i].IsHashCached()) pblock->vtx[i].CacheHash();
    pblock->hashMerkleRoot = pblock->RefreshMerkleTree();
}
