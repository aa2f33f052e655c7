#include "wallet/wallettx.h"

#include "chain/txdb.h"
#include "chain/txmempool.h"
#include "util/sync.h"

bool CWalletTx::SubmitWithSupportingTxs(CTxDB& txdb, bool fCheckInputs)
{
    LOCK(mempool.cs);
    for (CMerkleBranchTx& tx : vSupportingTx) {
        if (tx.IsCoinbaseTx()) continue;
        const uint256 hash = tx.GetHash();
        if (!mempool.mapPooledTx.count(hash) && !txdb.HasTxIndex(hash))
            tx.SubmitToMemoryPool(txdb, fCheckInputs);
    }
    return SubmitToMemoryPool(txdb, fCheckInputs);
}
