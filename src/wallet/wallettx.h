// The wallet's transaction record, reduced for now to what the chain needs of it: a merkle-branch
// transaction with its supporting transactions (the unconfirmed earlier transactions it spends),
// which are re-offered to the memory pool together with it. This is deliberately the smallest
// CWalletTx: the wallet work completes the class (its own fields, serialized form, amounts) here.
// A CWalletTx is a plain value; SubmitWithSupportingTxs REQUIRES cs_main and takes mempool.cs.
#ifndef QUILLARET_WALLETTX_H
#define QUILLARET_WALLETTX_H

#include <vector>

#include "chain/merkletx.h"

class CTxDB;

class CWalletTx : public CMerkleBranchTx
{
public:
    /** Unconfirmed ancestors that travel and are submitted with this transaction, oldest first. */
    std::vector<CMerkleBranchTx> vSupportingTx;

    CWalletTx() {}
    explicit CWalletTx(const CMerkleBranchTx& txIn) : CMerkleBranchTx(txIn) {}
    explicit CWalletTx(const CTransaction& txIn) : CMerkleBranchTx(txIn) {}

    /** Offers every supporting transaction that is no coinbase and neither pooled nor indexed to
     *  the pool (their results are ignored), then this transaction; returns the latter's result.
     *  mempool.cs is held across all submissions, which take it again. REQUIRES: cs_main. */
    bool SubmitWithSupportingTxs(CTxDB& txdb, bool fCheckInputs);
};

#endif
