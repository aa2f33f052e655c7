#include "chain/merkletx.h"

#include <algorithm>
#include <cstddef>

#include "chain/block.h"
#include "chain/chainindex.h"
#include "chain/main.h"
#include "chain/txdb.h"
#include "chain/txmempool.h"
#include "crypto/hash.h"
#include "util/debuglog.h"
#include "util/sync.h"

namespace {

/** Equal in every field but the comment (and the memory-only score). */
bool HasSameFields(const CTransaction& a, const CTransaction& b)
{
    if (a.nVersion != b.nVersion || a.nLockTime != b.nLockTime || a.vin.size() != b.vin.size() ||
        a.vout.size() != b.vout.size())
        return false;
    for (size_t i = 0; i < a.vin.size(); i++) {
        const CTxIn& inA = a.vin[i];
        const CTxIn& inB = b.vin[i];
        if (inA.prevout != inB.prevout || inA.scriptSig != inB.scriptSig || inA.nSequence != inB.nSequence)
            return false;
    }
    for (size_t i = 0; i < a.vout.size(); i++) {
        if (a.vout[i].nValue != b.vout[i].nValue || a.vout[i].scriptPubKey != b.vout[i].scriptPubKey)
            return false;
    }
    return true;
}

/** The root that hash leads to along vBranch from position nIndex. */
uint256 RootFromBranch(uint256 hash, const std::vector<uint256>& vBranch, uint32_t nIndex)
{
    for (const uint256& hashSibling : vBranch) {
        if (nIndex & 1)
            hash = DoubleSha256(hashSibling.begin(), hashSibling.end(), hash.begin(), hash.end());
        else
            hash = DoubleSha256(hash.begin(), hash.end(), hashSibling.begin(), hashSibling.end());
        nIndex >>= 1;
    }
    return hash;
}

/** The main-chain entry of hashBlock, or null when it is not indexed or off the main chain.
 *  REQUIRES: cs_main. */
CChainIndexEntry* FindMainChainEntry(const uint256& hashBlock)
{
    auto mi = mapBlockIndex.find(hashBlock);
    if (mi == mapBlockIndex.end() || !mi->second || !pindexBestChain || !mi->second->IsOnBestChain())
        return nullptr;
    return mi->second;
}

}  // namespace

int CMerkleBranchTx::SetMerkleBranch(const CBlock* pblock)
{
    CBlock blockOwn;
    if (!pblock) {
        CTxDB txdb("r");
        CTxSpendIndex txindex;
        if (!txdb.ReadTxIndex(GetHash(), txindex)) return 0;
        if (!blockOwn.ReadFromDisk(txindex.posTx.nFile, txindex.posTx.nBlockPos, true)) return 0;
        pblock = &blockOwn;
    }

    hashBlock = pblock->GetHash();
    fBranchVerified = false;

    size_t nIndex = 0;
    while (nIndex < pblock->vtx.size() && !HasSameFields(pblock->vtx[nIndex], *this))
        nIndex++;
    if (nIndex == pblock->vtx.size()) {
        vMerkleBranch.clear();
        nIndexInBlock = -1;
        WriteDebugLog("ERROR: SetMerkleBranch() : couldn't find tx in block\n");
        return 0;
    }
    nIndexInBlock = static_cast<int32_t>(nIndex);

    // A given block is const: the chain hands the same block to every wallet. Its tree is
    // normally built (the block checks leave it so); when it is missing or was built for other
    // transactions, a copy gets one, since indexing a wrong-sized tree would read past its end.
    if (pblock->vMerkleTree.size() != MerkleTreeSize(pblock->vtx.size())) {
        if (pblock != &blockOwn) blockOwn = *pblock;
        blockOwn.FillMerkleTree();
        pblock = &blockOwn;
    }
    const std::vector<uint256>& vTree = pblock->vMerkleTree;
    vMerkleBranch.clear();
    size_t nLevelStart = 0;
    for (size_t nSize = pblock->vtx.size(); nSize > 1; nSize = (nSize + 1) / 2) {
        vMerkleBranch.push_back(vTree[nLevelStart + std::min(nIndex ^ 1, nSize - 1)]);
        nIndex >>= 1;
        nLevelStart += nSize;
    }

    const CChainIndexEntry* pindex = FindMainChainEntry(hashBlock);
    if (!pindex) return 0;
    return pindexBestChain->nBlockHeight - pindex->nBlockHeight + 1;
}

int CMerkleBranchTx::GetConfirmationDepth(CChainIndexEntry*& pindexRet) const
{
    // Any negative index means "none": a record read from outside may carry one.
    if (hashBlock.IsNull() || nIndexInBlock < 0) return 0;
    CChainIndexEntry* pindex = FindMainChainEntry(hashBlock);
    if (!pindex) return 0;
    if (!fBranchVerified) {
        if (RootFromBranch(GetHash(), vMerkleBranch, static_cast<uint32_t>(nIndexInBlock)) !=
            pindex->hashMerkleRoot)
            return 0;
        fBranchVerified = true;
    }
    pindexRet = pindex;
    return pindexBestChain->nBlockHeight - pindex->nBlockHeight + 1;
}

int CMerkleBranchTx::GetConfirmationDepth() const
{
    CChainIndexEntry* pindex = nullptr;
    return GetConfirmationDepth(pindex);
}

int CMerkleBranchTx::GetBlocksUntilMature() const
{
    if (!IsCoinbaseTx()) return 0;
    return std::max(0, COINBASE_DISPLAY_MATURITY - GetConfirmationDepth());
}

bool CMerkleBranchTx::SubmitToMemoryPool(CTxDB& txdb, bool fCheckInputs)
{
    return CTransaction::SubmitToMemoryPool(txdb, fCheckInputs, nullptr);
}

bool CMerkleBranchTx::SubmitToMemoryPool()
{
    CTxDB txdb("r");
    return SubmitToMemoryPool(txdb, true);
}

bool LookupTransaction(const uint256& hash, CTransaction& txRet, uint256& hashBlockRet)
{
    LOCK(cs_main);
    {
        LOCK(mempool.cs);
        auto mi = mempool.mapPooledTx.find(hash);
        if (mi != mempool.mapPooledTx.end()) {
            txRet = mi->second;
            return true;
        }
    }
    CTxDB txdb("r");
    CTxSpendIndex txindex;
    if (!txRet.ReadFromDisk(txdb, COutPoint(hash, 0), txindex)) return false;
    // The index record says where the transaction should be; a damaged record or block file
    // would otherwise hand the caller some other transaction under the hash it asked for.
    if (txRet.GetHash() != hash) {
        txRet.SetNull();
        return LogFailure("LookupTransaction() : the transaction stored for %s has another hash",
                          hash.ToString().substr(0, 20).c_str());
    }
    CBlock block;
    if (block.ReadFromDisk(txindex.posTx.nFile, txindex.posTx.nBlockPos, false))
        hashBlockRet = block.GetHash();
    return true;
}
