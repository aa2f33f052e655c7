// Merkle-branch transactions: a transaction with the proof that links it to a block (the block's
// hash, the position in it and the branch up to its merkle root), from which its confirmation
// depth and maturity follow; the wallet keeps its transactions in this form. Also
// LookupTransaction, which finds any transaction in the memory pool or the block files.
// A CMerkleBranchTx is a plain value; the depth functions read the block index and the best
// chain, so they REQUIRE cs_main, as do the submissions to the pool.
#ifndef QUILLARET_MERKLETX_H
#define QUILLARET_MERKLETX_H

#include <cstdint>
#include <vector>

#include "script/transaction.h"
#include "util/serialize.h"
#include "util/uint256.h"

class CBlock;
class CChainIndexEntry;
class CTxDB;

/** Depth at which the wallet and the displays count a coinbase as mature. Spending it needs less
 *  (the input checks' own rule); this figure is what the user is shown. */
static const int COINBASE_DISPLAY_MATURITY = 50;

class CMerkleBranchTx : public CTransaction
{
public:
    /** The block that holds the transaction; zero when none is known. */
    uint256 hashBlock;
    /** Sibling hashes from the transaction up to the merkle root, lowest level first. */
    std::vector<uint256> vMerkleBranch;
    /** Position in the block's transactions; -1 when none. */
    int32_t nIndexInBlock;
    /** Memory only: the branch has been checked against the root in the block index, so depth
     *  queries skip the hash work. Copies carry it; reading the record or setting a new branch
     *  clears it, since the branch it vouched for is then gone. */
    mutable bool fBranchVerified;

    CMerkleBranchTx() { InitBranch(); }
    explicit CMerkleBranchTx(const CTransaction& txIn) : CTransaction(txIn) { InitBranch(); }

    // The transaction's own form, then hashBlock, vMerkleBranch and nIndexInBlock (4 bytes),
    // for every stream type; the flag is never written.
    template <typename Stream, typename Op>
    void SerializeFields(Stream& s, Op op)
    {
        CTransaction::SerializeFields(s, op);
        SerField(s, hashBlock, op);
        SerField(s, vMerkleBranch, op);
        SerField(s, nIndexInBlock, op);
        if constexpr (Op::fRead) fBranchVerified = false;
    }
    RECORD_SERIALIZATION

    /** Records where the transaction sits in pblock, or, when pblock is null, in the block that
     *  the transaction index names for its hash (read from the block files). The transaction
     *  is matched by its fields without the comment. Returns the block's depth in the main
     *  chain, 0 when it is not on it; 0 when no block is found. When the block lacks the
     *  transaction, hashBlock still becomes the block's hash, the index -1 and the branch empty
     *  (logged). pblock's own merkle tree is used when it matches its transactions; otherwise
     *  one is built on a copy. REQUIRES: cs_main. */
    int SetMerkleBranch(const CBlock* pblock = nullptr);

    /** Depth of hashBlock in the main chain (1 for the tip), 0 when there is no block, it is not
     *  on the main chain or the branch does not lead to its merkle root. pindexRet is set only
     *  when the result is positive. REQUIRES: cs_main. */
    int GetConfirmationDepth(CChainIndexEntry*& pindexRet) const;
    int GetConfirmationDepth() const;

    /** For a coinbase, the blocks still needed to reach COINBASE_DISPLAY_MATURITY (never below
     *  0); 0 for any other transaction. REQUIRES: cs_main. */
    int GetBlocksUntilMature() const;

    /** CTransaction::SubmitToMemoryPool without a missing-inputs flag. REQUIRES: cs_main. */
    bool SubmitToMemoryPool(CTxDB& txdb, bool fCheckInputs);
    /** The same with input checks, on "blkindex.dat" opened read-only for the call. Throws as
     *  CTxDB's constructor when the file cannot be opened. REQUIRES: cs_main. */
    bool SubmitToMemoryPool();

private:
    void InitBranch()
    {
        hashBlock.SetNull();
        vMerkleBranch.clear();
        nIndexInBlock = -1;
        fBranchVerified = false;
    }
};

/** Finds the transaction of hash in the memory pool or, failing that, in the block files through
 *  the transaction index. For a stored one, hashBlockRet gets its block's hash when that block's
 *  header can be read; for a pooled one it is left as the caller set it. False when neither has
 *  it, and (logged) when the transaction stored where the index points has another hash. Takes
 *  cs_main, then mempool.cs for the pool lookup. */
bool LookupTransaction(const uint256& hash, CTransaction& txRet, uint256& hashBlockRet);

#endif
