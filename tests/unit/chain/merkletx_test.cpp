#include "chain/merkletx.h"

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>
#include <cstdint>
#include <string>
#include <vector>

#include "chain/block.h"
#include "chain/chainindex.h"
#include "chain/db.h"
#include "chain/main.h"
#include "chain/txdb.h"
#include "chain/txmempool.h"
#include "chain_test_env.h"
#include "crypto/hash.h"
#include "script/transaction.h"
#include "test_util.h"
#include "util/datadir.h"
#include "util/debuglog.h"
#include "util/options.h"
#include "util/shutdown.h"
#include "wallet/wallettx.h"

namespace {

namespace fs = boost::filesystem;

CScript PayToKeyHash(unsigned char nFill)
{
    CScript script;
    script << OP_DUP << OP_HASH160 << std::vector<unsigned char>(20, nFill) << OP_EQUALVERIFY << OP_CHECKSIG;
    return script;
}

/** A standard-looking transaction spending (hashPrev, n); the pool takes it without input checks. */
CTransaction MakeTx(uint64_t nPrev, uint32_t n = 0)
{
    CTransaction tx;
    tx.nVersion = 1;
    tx.vin.push_back(CTxIn(COutPoint(uint256(nPrev), n), CScript() << std::vector<unsigned char>(72, 0x30)));
    tx.vout.push_back(CTxOut(2000000, PayToKeyHash(1)));
    return tx;
}

CTransaction MakeCoinbase(unsigned char nTag)
{
    CTransaction tx;
    tx.vin.push_back(
        CTxIn(COutPoint(), CScript() << static_cast<int64_t>(nTag) << static_cast<int64_t>(nTag)));
    tx.vout.push_back(CTxOut(50 * COIN_UNITS, PayToKeyHash(nTag)));
    return tx;
}

uint256 HashPair(const uint256& a, const uint256& b)
{
    return DoubleSha256(a.begin(), a.end(), b.begin(), b.end());
}

/** A block on hashPrev holding a tagged coinbase and vExtra, its merkle root filled in. */
CBlock MakeBlock(const uint256& hashPrev, unsigned char nTag, const std::vector<CTransaction>& vExtra = {})
{
    CBlock block;
    block.hashPrevBlock = hashPrev;
    block.nTime = 1300000000 + nTag;
    block.nBits = 0x21008000;
    block.vtx.push_back(MakeCoinbase(nTag));
    block.vtx.insert(block.vtx.end(), vExtra.begin(), vExtra.end());
    block.hashMerkleRoot = block.FillMerkleTree();
    return block;
}

// A fresh data directory and an empty pool; the test's blocks can be indexed as a best chain in
// mapBlockIndex, which is emptied again afterwards together with the best-chain globals. The
// proof-of-work limit is raised to 2^255 so stored blocks are mined in a few hashes.
class MerkleTxTest : public ::testing::Test, protected CChainTestDataDir, protected CChainTestGlobals
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(mapBlockIndex.empty());
        SaveChainGlobals();
        ASSERT_TRUE(OpenDataDir("merkletx"));
        RaisePowLimit();
        mempool.clear();
    }
    void TearDown() override
    {
        CloseDataDir();
        RestoreChainGlobals();
    }

    /** Indexes vBlocks in order as the best chain, heights from 0, the last one the tip. */
    static std::vector<CChainIndexEntry*> IndexChain(const std::vector<CBlock>& vBlocks)
    {
        std::vector<CChainIndexEntry*> vEntries;
        for (const CBlock& block : vBlocks) {
            auto* pindex = new CChainIndexEntry(1, 8, block);
            pindex->pBlockHash = &mapBlockIndex.emplace(block.GetHash(), pindex).first->first;
            if (!vEntries.empty()) {
                pindex->pprev = vEntries.back();
                vEntries.back()->psuccessor = pindex;
            }
            pindex->nBlockHeight = static_cast<int32_t>(vEntries.size());
            vEntries.push_back(pindex);
        }
        pindexBestChain = vEntries.back();
        nBestHeight = pindexBestChain->nBlockHeight;
        return vEntries;
    }
    /** nLength blocks chained on block, which is indexed first (height 0). */
    static std::vector<CChainIndexEntry*> IndexChainFrom(const CBlock& block, int nLength)
    {
        std::vector<CBlock> vBlocks{block};
        for (int i = 1; i < nLength; i++)
            vBlocks.push_back(MakeBlock(vBlocks.back().GetHash(), static_cast<unsigned char>(100 + i)));
        return IndexChain(vBlocks);
    }

    /** block mined and appended to the block files; the index records of its transactions
     *  written. */
    static void StoreBlock(CBlock& block)
    {
        CBigNum bnTarget;
        bnTarget.AssignCompact(block.nBits);
        while (block.GetPoWHash() > bnTarget.ToUint256())
            block.nNonce++;
        unsigned int nFile = 0, nBlockPos = 0;
        ASSERT_TRUE(block.WriteToDisk(nFile, nBlockPos));
        CTxDB txdb("cr+");
        unsigned int nTxPos = nBlockPos + BLOCK_HEADER_SIZE + 1;
        for (const CTransaction& tx : block.vtx) {
            ASSERT_TRUE(txdb.InsertTxIndex(tx, CDiskTxPos(nFile, nBlockPos, nTxPos)));
            nTxPos += static_cast<unsigned int>(SerializedSize(tx));
        }
    }
};

TEST_F(MerkleTxTest, BranchesOfOneAndThreeTransactions)
{
    // One transaction: no branch, and the root is the transaction's own hash.
    CBlock block1 = MakeBlock(uint256(), 1);
    CMerkleBranchTx tx1(block1.vtx[0]);
    EXPECT_EQ(tx1.SetMerkleBranch(&block1), 0);  // not indexed
    EXPECT_EQ(tx1.hashBlock, block1.GetHash());
    EXPECT_EQ(tx1.nIndexInBlock, 0);
    EXPECT_TRUE(tx1.vMerkleBranch.empty());
    EXPECT_EQ(block1.hashMerkleRoot, tx1.GetHash());

    // Three: position 2 pairs with itself, then with the hash of the first pair.
    CBlock block3 = MakeBlock(uint256(), 2, {MakeTx(1), MakeTx(2)});
    const uint256 hash0 = block3.vtx[0].GetHash(), hash1 = block3.vtx[1].GetHash(),
                  hash2 = block3.vtx[2].GetHash();
    CMerkleBranchTx tx2(block3.vtx[2]);
    tx2.SetMerkleBranch(&block3);
    EXPECT_EQ(tx2.nIndexInBlock, 2);
    EXPECT_EQ(tx2.vMerkleBranch, (std::vector<uint256>{hash2, HashPair(hash0, hash1)}));

    // A block whose tree was never built (or not for these transactions) gives the same branch.
    CBlock blockBare = block3;
    blockBare.vMerkleTree.clear();
    CMerkleBranchTx tx2Bare(block3.vtx[2]);
    tx2Bare.SetMerkleBranch(&blockBare);
    EXPECT_EQ(tx2Bare.vMerkleBranch, tx2.vMerkleBranch);
    blockBare.vMerkleTree.resize(2);
    tx2Bare.SetMerkleBranch(&blockBare);
    EXPECT_EQ(tx2Bare.vMerkleBranch, tx2.vMerkleBranch);

    // Once the block is on the best chain, every position's branch leads to its root.
    IndexChainFrom(block3, 3);
    for (size_t i = 0; i < 3; i++) {
        CMerkleBranchTx tx(block3.vtx[i]);
        EXPECT_EQ(tx.SetMerkleBranch(&block3), 3) << i;
        EXPECT_EQ(tx.GetConfirmationDepth(), 3) << i;
    }
}

TEST_F(MerkleTxTest, BranchIsVerifiedOnceAndCopiesCarryTheFlag)
{
    CBlock block = MakeBlock(uint256(), 1, {MakeTx(1), MakeTx(2)});
    std::vector<CChainIndexEntry*> vEntries = IndexChainFrom(block, 2);
    CMerkleBranchTx tx(block.vtx[1]);
    ASSERT_EQ(tx.SetMerkleBranch(&block), 2);
    EXPECT_FALSE(tx.fBranchVerified);

    CChainIndexEntry* pindex = nullptr;
    EXPECT_EQ(tx.GetConfirmationDepth(pindex), 2);
    EXPECT_EQ(pindex, vEntries[0]);
    EXPECT_TRUE(tx.fBranchVerified);
    CMerkleBranchTx txCopy = tx;
    EXPECT_TRUE(txCopy.fBranchVerified);

    // With the flag set the branch is not hashed again: a root that no longer matches goes
    // unnoticed by the object and its copy, but not by one read back from its record.
    vEntries[0]->hashMerkleRoot = uint256(0xbad);
    EXPECT_EQ(tx.GetConfirmationDepth(), 2);
    EXPECT_EQ(txCopy.GetConfirmationDepth(), 2);
    CDataStream ss(SERTYPE_DISK, CLIENT_VERSION_NUMBER);
    ss << tx;
    CMerkleBranchTx txRead = tx;
    ss >> txRead;
    EXPECT_FALSE(txRead.fBranchVerified);
    pindex = nullptr;
    EXPECT_EQ(txRead.GetConfirmationDepth(pindex), 0);
    EXPECT_EQ(pindex, nullptr);
    EXPECT_FALSE(txRead.fBranchVerified);  // checked again next time
    vEntries[0]->hashMerkleRoot = block.hashMerkleRoot;
    EXPECT_EQ(txRead.GetConfirmationDepth(), 2);

    // Setting a branch again clears the flag too; a wrong branch or index never verifies.
    EXPECT_EQ(tx.SetMerkleBranch(&block), 2);
    EXPECT_FALSE(tx.fBranchVerified);
    CMerkleBranchTx txWrong = txRead;
    txWrong.fBranchVerified = false;
    txWrong.nIndexInBlock = 0;
    EXPECT_EQ(txWrong.GetConfirmationDepth(), 0);
    txWrong.nIndexInBlock = -2;
    EXPECT_EQ(txWrong.GetConfirmationDepth(), 0);
    EXPECT_FALSE(txWrong.fBranchVerified);
}

TEST_F(MerkleTxTest, DepthNeedsTheMainChain)
{
    CBlock block = MakeBlock(uint256(), 1, {MakeTx(1)});
    CMerkleBranchTx tx(block.vtx[1]);
    EXPECT_EQ(tx.GetConfirmationDepth(), 0);  // no block yet
    tx.SetMerkleBranch(&block);
    EXPECT_EQ(tx.GetConfirmationDepth(), 0);  // block not indexed

    std::vector<CChainIndexEntry*> vEntries = IndexChainFrom(block, 3);
    EXPECT_EQ(tx.GetConfirmationDepth(), 3);
    // Off the main chain: the tip moves to a side branch that does not hold the block.
    vEntries[0]->psuccessor = nullptr;
    pindexBestChain = vEntries[2];
    EXPECT_EQ(tx.GetConfirmationDepth(), 0);
}

TEST_F(MerkleTxTest, BlocksUntilMature)
{
    CBlock blockFirst = MakeBlock(uint256(), 1, {MakeTx(1)});
    std::vector<CBlock> vBlocks{blockFirst};
    for (int i = 1; i < 60; i++)
        vBlocks.push_back(MakeBlock(vBlocks.back().GetHash(), static_cast<unsigned char>(i + 1)));
    IndexChain(vBlocks);

    CMerkleBranchTx txDepth60(vBlocks[0].vtx[0]), txDepth10(vBlocks[50].vtx[0]), txPlain(vBlocks[0].vtx[1]);
    CMerkleBranchTx txNoBlock(MakeCoinbase(200));
    txDepth60.SetMerkleBranch(&vBlocks[0]);
    txDepth10.SetMerkleBranch(&vBlocks[50]);
    txPlain.SetMerkleBranch(&vBlocks[0]);
    EXPECT_EQ(txDepth10.GetConfirmationDepth(), 10);
    EXPECT_EQ(txDepth10.GetBlocksUntilMature(), 40);
    EXPECT_EQ(txDepth60.GetBlocksUntilMature(), 0);
    EXPECT_EQ(txPlain.GetBlocksUntilMature(), 0);
    EXPECT_EQ(txNoBlock.GetBlocksUntilMature(), 50);
}

TEST_F(MerkleTxTest, SetMerkleBranchWithABlockLackingTheTransaction)
{
    CBlock blockHolding = MakeBlock(uint256(), 1, {MakeTx(1)});
    CBlock blockOther = MakeBlock(uint256(), 2, {MakeTx(2)});
    IndexChain({blockOther});
    CMerkleBranchTx tx(blockHolding.vtx[1]);
    tx.SetMerkleBranch(&blockHolding);
    ASSERT_EQ(tx.nIndexInBlock, 1);

    CLogCapture capture;
    EXPECT_EQ(tx.SetMerkleBranch(&blockOther), 0);
    EXPECT_EQ(capture.Finish(), "ERROR: SetMerkleBranch() : couldn't find tx in block\n");
    EXPECT_EQ(tx.hashBlock, blockOther.GetHash());
    EXPECT_EQ(tx.nIndexInBlock, -1);
    EXPECT_TRUE(tx.vMerkleBranch.empty());
    EXPECT_EQ(tx.GetConfirmationDepth(), 0);

    // The match ignores the comment.
    CTransaction txCommented = blockHolding.vtx[1];
    txCommented.nVersion = 2;
    blockHolding.vtx[1].nVersion = 2;
    txCommented.strTxComment = "a note";
    CMerkleBranchTx txMatch(txCommented);
    txMatch.SetMerkleBranch(&blockHolding);
    EXPECT_EQ(txMatch.nIndexInBlock, 1);
}

TEST_F(MerkleTxTest, SetMerkleBranchFindsTheBlockThroughTheIndex)
{
    CBlock block = MakeBlock(uint256(), 1, {MakeTx(1), MakeTx(2)});
    StoreBlock(block);
    IndexChainFrom(block, 4);
    CMerkleBranchTx tx(block.vtx[2]);
    EXPECT_EQ(tx.SetMerkleBranch(), 4);
    EXPECT_EQ(tx.hashBlock, block.GetHash());
    EXPECT_EQ(tx.nIndexInBlock, 2);
    EXPECT_EQ(tx.GetConfirmationDepth(), 4);

    CMerkleBranchTx txUnknown(MakeTx(3));
    EXPECT_EQ(txUnknown.SetMerkleBranch(), 0);
    EXPECT_TRUE(txUnknown.hashBlock.IsNull());
    EXPECT_EQ(txUnknown.nIndexInBlock, -1);
}

TEST_F(MerkleTxTest, RecordLayout)
{
    CMerkleBranchTx tx(MakeTx(1));
    tx.hashBlock = uint256(0xabcd);
    tx.vMerkleBranch = {uint256(1), uint256(2)};
    tx.nIndexInBlock = 3;
    tx.fBranchVerified = true;
    for (int nType : {SERTYPE_NETWORK, SERTYPE_DISK, SERTYPE_HASH}) {
        CDataStream ssTx(nType, CLIENT_VERSION_NUMBER);
        ssTx << static_cast<const CTransaction&>(tx);
        std::string strExpected = ssTx.str() + std::string(tx.hashBlock.begin(), tx.hashBlock.end()) +
                                  "\x02" +
                                  std::string(tx.vMerkleBranch[0].begin(), tx.vMerkleBranch[0].end()) +
                                  std::string(tx.vMerkleBranch[1].begin(), tx.vMerkleBranch[1].end()) +
                                  std::string("\x03\x00\x00\x00", 4);
        CDataStream ss(nType, CLIENT_VERSION_NUMBER);
        ss << tx;
        EXPECT_EQ(ss.str(), strExpected) << nType;
    }
    CDataStream ss(SERTYPE_DISK, CLIENT_VERSION_NUMBER);
    ss << tx;
    CMerkleBranchTx txRead;
    ss >> txRead;
    EXPECT_TRUE(ss.empty());
    EXPECT_EQ(txRead.GetHash(), tx.GetHash());
    EXPECT_EQ(txRead.hashBlock, tx.hashBlock);
    EXPECT_EQ(txRead.vMerkleBranch, tx.vMerkleBranch);
    EXPECT_EQ(txRead.nIndexInBlock, 3);

    CMerkleBranchTx txNew;
    EXPECT_TRUE(txNew.hashBlock.IsNull());
    EXPECT_TRUE(txNew.vMerkleBranch.empty());
    EXPECT_EQ(txNew.nIndexInBlock, -1);
    EXPECT_FALSE(txNew.fBranchVerified);
}

TEST_F(MerkleTxTest, LookupTransaction)
{
    CTransaction txPooled = MakeTx(1);
    {
        LOCK(mempool.cs);
        mempool.InsertUnchecked(txPooled.GetHash(), txPooled);
    }
    CBlock block = MakeBlock(uint256(), 1, {MakeTx(2)});
    StoreBlock(block);

    const uint256 hashSentinel(0x5e5e);
    CTransaction tx;
    uint256 hashBlock = hashSentinel;
    EXPECT_TRUE(LookupTransaction(txPooled.GetHash(), tx, hashBlock));
    EXPECT_EQ(tx.GetHash(), txPooled.GetHash());
    EXPECT_EQ(hashBlock, hashSentinel);  // left as the caller set it

    EXPECT_TRUE(LookupTransaction(block.vtx[1].GetHash(), tx, hashBlock));
    EXPECT_EQ(tx.GetHash(), block.vtx[1].GetHash());
    EXPECT_EQ(hashBlock, block.GetHash());

    hashBlock = hashSentinel;
    EXPECT_FALSE(LookupTransaction(uint256(0x77), tx, hashBlock));
    EXPECT_EQ(hashBlock, hashSentinel);
}

TEST_F(MerkleTxTest, SubmitWithSupportingTxs)
{
    CTransaction txPooled = MakeTx(1), txIndexed = MakeTx(2), txNew = MakeTx(3);
    {
        LOCK(mempool.cs);
        mempool.InsertUnchecked(txPooled.GetHash(), txPooled);
    }
    {
        CTxDB txdbWrite("cr+");
        ASSERT_TRUE(txdbWrite.InsertTxIndex(txIndexed, CDiskTxPos(1, 8, 89)));
    }
    CWalletTx wtx(MakeTx(4));
    wtx.vSupportingTx = {CMerkleBranchTx(MakeCoinbase(1)), CMerkleBranchTx(txPooled),
                         CMerkleBranchTx(txIndexed), CMerkleBranchTx(txNew)};

    CTxDB txdb("r");
    LOCK(cs_main);
    {
        CLogCapture capture;
        EXPECT_TRUE(wtx.SubmitWithSupportingTxs(txdb, false));
        const std::string strLog = capture.Finish();
        EXPECT_EQ(strLog.find("coinbase as individual tx"), std::string::npos) << strLog;
    }
    EXPECT_EQ(mempool.size(), 3u);
    EXPECT_TRUE(mempool.exists(txNew.GetHash()));
    EXPECT_TRUE(mempool.exists(wtx.GetHash()));
    EXPECT_FALSE(mempool.exists(txIndexed.GetHash()));
    EXPECT_EQ(wtx.vSupportingTx[0].nMisbehaviorScore, 0);

    // Offered again, the transaction itself is refused as already pooled.
    EXPECT_FALSE(wtx.SubmitWithSupportingTxs(txdb, false));
}

TEST_F(MerkleTxTest, LookupTransactionRefusesAnotherTransactionAtTheIndexedPlace)
{
    CBlock block = MakeBlock(uint256(), 1, {MakeTx(2)});
    StoreBlock(block);
    // A damaged record: it names the place of the block's second transaction for a third one.
    CTransaction txMissing = MakeTx(3);
    {
        CTxDB txdb("r+");
        CTxSpendIndex txindex;
        ASSERT_TRUE(txdb.ReadTxIndex(block.vtx[1].GetHash(), txindex));
        ASSERT_TRUE(txdb.InsertTxIndex(txMissing, txindex.posTx));
    }

    const uint256 hashSentinel(0x5e5e);
    uint256 hashBlock = hashSentinel;
    CTransaction tx;
    CLogCapture capture;
    EXPECT_FALSE(LookupTransaction(txMissing.GetHash(), tx, hashBlock));
    EXPECT_NE(capture.Finish().find("LookupTransaction() : the transaction stored for " +
                                    txMissing.GetHash().ToString().substr(0, 20) + " has another hash"),
              std::string::npos);
    EXPECT_TRUE(tx.vin.empty() && tx.vout.empty());  // not the other transaction
    EXPECT_EQ(hashBlock, hashSentinel);

    EXPECT_TRUE(LookupTransaction(block.vtx[1].GetHash(), tx, hashBlock));
    EXPECT_EQ(tx.GetHash(), block.vtx[1].GetHash());
}

}  // namespace
