#include "chain/chainswitch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "chain/alert.h"
#include "chain/checkqueue.h"
#include "chain_test_util.h"

namespace {

class ChainSwitchTest : public ChainTestBase
{
protected:
    /** Extends the best chain by 31 coinbase-only blocks, so the first of them is mature in the
     *  block after the tip; returns them. */
    std::vector<CBlock> MatureChain() { return Extend(pindexBestChain, 31); }

    static bool ReadIndex(const uint256& hash, CTxSpendIndex& txindex)
    {
        CTxDB txdb("r");
        return txdb.ReadTxIndex(hash, txindex);
    }
    /** Stores a block whose index entry is written but which never became best, as a node that
     *  stopped between the two steps leaves it. */
    static void StoreWithoutSwitch(CBlock& block, const CChainIndexEntry* pprev)
    {
        unsigned int nFile = 0, nBlockPos = 0;
        ASSERT_TRUE(block.WriteToDisk(nFile, nBlockPos));
        CDiskChainIndexEntry diskindex;
        diskindex.nFile = nFile;
        diskindex.nBlockPos = nBlockPos;
        diskindex.nBlockHeight = pprev->nBlockHeight + 1;
        diskindex.nVersion = block.nVersion;
        diskindex.hashPrevBlock = block.hashPrevBlock;
        diskindex.hashMerkleRoot = block.hashMerkleRoot;
        diskindex.nTime = block.nTime;
        diskindex.nBits = block.nBits;
        diskindex.nNonce = block.nNonce;
        CTxDB txdb("r+");
        ASSERT_TRUE(txdb.WriteBlockIndex(diskindex));
    }
    static bool Reload()
    {
        dbEnvironment.Flush(false);
        ForgetChain();
        CTxDB txdb("cr");
        return txdb.LoadBlockIndex();
    }
};

TEST_F(ChainSwitchTest, CoinbaseMaturityAndSpendsInsideOneBlock)
{
    std::vector<CBlock> vBase = MatureChain();
    // The tip is at 31: in block 32 the coinbase of height 2 is 30 deep, that of height 3 only 29.
    const CTransaction& txCoinbase1 = vBase[1].vtx[0];
    const CTransaction& txCoinbase3 = vBase[2].vtx[0];
    const int64_t nValue = txCoinbase1.vout[0].nValue;

    // 29 deep: refused without points, the tip stays.
    CBlock blockEarly = MakeBlock(pindexBestChain, {Spend(txCoinbase3, 0, {txCoinbase3.vout[0].nValue})});
    {
        CLogCapture capture;
        EXPECT_FALSE(Store(blockEarly));
        EXPECT_TRUE(Contains(capture.Finish(), "ConnectInputs() : tried to spend coinbase at depth 29"));
    }
    EXPECT_EQ(hashBestChain, vBase.back().GetHash());
    EXPECT_EQ(blockEarly.nMisbehaviorScore, 0);

    // 30 deep, and a later transaction of the same block spends the earlier one's output.
    CTransaction txSpend = Spend(txCoinbase1, 0, {nValue - 1000000, 1000000});
    CTransaction txChild = Spend(txSpend, 1, {1000000});
    CBlock block = MakeBlock(pindexBestChain, {txSpend, txChild}, 0, 1);
    ASSERT_TRUE(Store(block));
    EXPECT_EQ(hashBestChain, block.GetHash());
    EXPECT_EQ(nBestHeight, 32);

    CTxSpendIndex txindex;
    ASSERT_TRUE(ReadIndex(txCoinbase1.GetHash(), txindex));
    CTxSpendIndex txindexSpend;
    ASSERT_TRUE(ReadIndex(txSpend.GetHash(), txindexSpend));
    EXPECT_EQ(txindex.vSpent[0], txindexSpend.posTx);
    CTxSpendIndex txindexChild;
    ASSERT_TRUE(ReadIndex(txChild.GetHash(), txindexChild));
    EXPECT_TRUE(txindexSpend.vSpent[0].IsNull());
    EXPECT_EQ(txindexSpend.vSpent[1], txindexChild.posTx);
    // Positions follow the header, the count and the transactions before.
    const CChainIndexEntry* pindex = Entry(block);
    EXPECT_EQ(txindexSpend.posTx.nTxPos, pindex->nBlockPos + 81 + SerializedSize(block.vtx[0]));
    EXPECT_EQ(txindexChild.posTx.nTxPos, txindexSpend.posTx.nTxPos + SerializedSize(txSpend));
}

TEST_F(ChainSwitchTest, FaultyBlocksLeaveTheTipAndAreRecordedAsInvalid)
{
    std::vector<CBlock> vBase = MatureChain();
    const CTransaction& txCoinbase1 = vBase[0].vtx[0];
    const int64_t nValue = txCoinbase1.vout[0].nValue;
    const uint256 hashTip = hashBestChain;

    struct CFault
    {
        const char* pszName;
        CBlock block;
        const char* pszLogged;
    };
    std::vector<CFault> vFaults;
    {
        CBlock block = MakeBlock(
            pindexBestChain, {Spend(txCoinbase1, 0, {nValue - 10}), Spend(txCoinbase1, 0, {nValue - 20})});
        vFaults.push_back({"double spend in one block", block, "prev tx already used"});
    }
    {
        CBlock block = MakeBlock(pindexBestChain, {}, 0, 2);
        block.vtx[0].vout[0].nValue += 1;
        vFaults.push_back({"reward plus one", Mine(block), "InvalidChainFound: invalid block="});
    }
    {
        CTransaction tx = Spend(txCoinbase1, 0, {nValue});
        tx.vin[0].scriptSig = CScript()
                              << std::vector<unsigned char>(71, 0x30) << std::vector<unsigned char>(33, 2);
        vFaults.push_back(
            {"bad signature", MakeBlock(pindexBestChain, {tx}, 0, 3), "VerifySignature failed"});
    }
    for (CFault& fault : vFaults) {
        SCOPED_TRACE(fault.pszName);
        CLogCapture capture;
        EXPECT_FALSE(Store(fault.block));
        std::string strLog = capture.Finish();
        EXPECT_TRUE(Contains(strLog, fault.pszLogged)) << strLog;
        EXPECT_TRUE(Contains(strLog, "ERROR: SetBestChain() : SetBestChainInner failed"));
        EXPECT_EQ(hashBestChain, hashTip);
        EXPECT_EQ(bnBestInvalidWork, Entry(fault.block)->bnTotalWork);
        CTxSpendIndex txindex;
        ASSERT_TRUE(ReadIndex(txCoinbase1.GetHash(), txindex));
        EXPECT_TRUE(txindex.vSpent[0].IsNull());
        EXPECT_FALSE(ReadIndex(fault.block.vtx[0].GetHash(), txindex));
    }
    // The invalid work is kept in the database.
    CBigNum bnStored;
    CTxDB txdb("r");
    ASSERT_TRUE(txdb.LoadBestInvalidWork(bnStored));
    EXPECT_EQ(bnStored, bnBestInvalidWork);
}

// The safe-mode warning is kept between requests; each change of its inputs must reach it.
TEST_F(ChainSwitchTest, SafeModeWarningFollowsTheInvalidWorkAndTheTip)
{
    const std::string strInvalid =
        "WARNING: Displayed transactions may not be correct!  You may need to upgrade, or other nodes may "
        "need to upgrade.";
    EXPECT_EQ(GetWarnings("rpc"), "");
    const uint256 hashInvalid = ~uint256();
    CChainIndexEntry entryInvalid;
    entryInvalid.pBlockHash = &hashInvalid;
    {
        LOCK(cs_main);
        entryInvalid.bnTotalWork = bnBestTotalWork + pindexBestChain->ComputeWork() * 7;
        InvalidChainFound(&entryInvalid);
    }
    EXPECT_EQ(GetWarnings("rpc"), strInvalid);
    EXPECT_EQ(GetWarnings("statusbar"), strInvalid);
    // Seven blocks more on the best chain: the invalid one is no longer six blocks ahead.
    Extend(pindexBestChain, 7);
    EXPECT_EQ(GetWarnings("rpc"), "");
}

TEST_F(ChainSwitchTest, ReorganisationMovesThePoolAndTheIndex)
{
    std::vector<CBlock> vBase = MatureChain();
    const CTransaction& txCoinbase1 = vBase[0].vtx[0];
    const CTransaction& txCoinbase2 = vBase[1].vtx[0];
    const CChainIndexEntry* pindexFork = pindexBestChain;

    // The old branch: A1 pays T_back (valid on both branches), A2 pays T_conf, which the new
    // branch double-spends with T_rival.
    CTransaction txBack = Spend(txCoinbase1, 0, {txCoinbase1.vout[0].nValue}, "back");
    CTransaction txConf = Spend(txCoinbase2, 0, {txCoinbase2.vout[0].nValue}, "conflict");
    CTransaction txRival = Spend(txCoinbase2, 0, {txCoinbase2.vout[0].nValue - 1}, "rival");
    CBlock blockA1 = MakeBlock(pindexFork, {txBack});
    ASSERT_TRUE(Store(blockA1));
    CBlock blockA2 = MakeBlock(Entry(blockA1), {txConf});
    ASSERT_TRUE(Store(blockA2));

    CBlock blockB1 = MakeBlock(pindexFork, {txRival}, 0, 7);
    ASSERT_TRUE(Store(blockB1));
    CBlock blockB2 = MakeBlock(Entry(blockB1), {}, 0, 7);
    ASSERT_TRUE(Store(blockB2));
    EXPECT_EQ(hashBestChain, blockA2.GetHash());  // equal work: the first seen stays

    CBlock blockB3 = MakeBlock(Entry(blockB2), {}, 0, 7);
    CLogCapture capture;
    ASSERT_TRUE(Store(blockB3));
    std::string strLog = capture.Finish();
    EXPECT_TRUE(Contains(strLog, "REORGANIZE: Disconnect 2 blocks; " +
                                     pindexFork->GetBlockHash().ToString().substr(0, 20) + ".." +
                                     blockA2.GetHash().ToString().substr(0, 20) + "\n"));
    EXPECT_TRUE(Contains(strLog, "REORGANIZE: Connect 3 blocks; " +
                                     pindexFork->GetBlockHash().ToString().substr(0, 20) + ".." +
                                     blockB3.GetHash().ToString().substr(0, 20) + "\n"));
    EXPECT_TRUE(Contains(strLog, "REORGANIZE: done\n"));
    EXPECT_FALSE(Contains(strLog, "Postponing"));

    EXPECT_EQ(hashBestChain, blockB3.GetHash());
    EXPECT_EQ(nBestHeight, pindexFork->nBlockHeight + 3);
    EXPECT_EQ(Entry(blockB2)->psuccessor, Entry(blockB3));
    EXPECT_EQ(pindexFork->psuccessor, Entry(blockB1));
    EXPECT_EQ(Entry(blockA1)->psuccessor, nullptr);

    // T_back is back in the pool; T_conf is double-spent by the chain and stays out; no coinbase
    // of the old branch enters.
    EXPECT_TRUE(mempool.exists(txBack.GetHash()));
    EXPECT_FALSE(mempool.exists(txConf.GetHash()));
    EXPECT_FALSE(mempool.exists(blockA1.vtx[0].GetHash()));
    EXPECT_FALSE(mempool.exists(txRival.GetHash()));

    CTxSpendIndex txindex;
    EXPECT_FALSE(ReadIndex(txConf.GetHash(), txindex));
    EXPECT_FALSE(ReadIndex(txBack.GetHash(), txindex));
    ASSERT_TRUE(ReadIndex(txCoinbase1.GetHash(), txindex));
    EXPECT_TRUE(txindex.vSpent[0].IsNull());
    CTxSpendIndex txindexRival;
    ASSERT_TRUE(ReadIndex(txRival.GetHash(), txindexRival));
    ASSERT_TRUE(ReadIndex(txCoinbase2.GetHash(), txindex));
    EXPECT_EQ(txindex.vSpent[0], txindexRival.posTx);

    uint256 hashStored;
    CTxDB txdb("r");
    ASSERT_TRUE(txdb.ReadBestChainHash(hashStored));
    EXPECT_EQ(hashStored, blockB3.GetHash());
}

// A node that stopped after indexing a branch without switching to it: the next block of that
// branch switches in two steps, and when the postponed block fails, the chain ends at the last
// block that did connect.
TEST_F(ChainSwitchTest, PostponedReconnectThatFailsLeavesTheLastConnectedBlockBest)
{
    std::vector<CBlock> vBase = Extend(pindexBestChain, 3);
    const CChainIndexEntry* pindexFork = Entry(vBase[0]);
    std::vector<CBlock> vBranch;
    const CChainIndexEntry* pprev = pindexFork;
    for (int i = 0; i < 3; i++) {
        vBranch.push_back(MakeBlock(pprev, {}, 0, 9));
        StoreWithoutSwitch(vBranch.back(), pprev);
        ASSERT_TRUE(Reload());
        pprev = Entry(vBranch.back());
        ASSERT_NE(pprev, nullptr);
    }
    ASSERT_EQ(hashBestChain, vBase.back().GetHash());
    pindexFork = Entry(vBase[0]);  // the reloads made new entries

    CBlock blockBad = MakeBlock(pprev, {}, 0, 9);
    blockBad.vtx[0].vout[0].nValue += 1;
    blockBad = Mine(blockBad);
    CLogCapture capture;
    EXPECT_TRUE(Store(blockBad));  // the switch itself succeeded
    std::string strLog = capture.Finish();
    EXPECT_TRUE(Contains(strLog, "Postponing 1 reconnects\n")) << strLog;
    EXPECT_TRUE(Contains(strLog, "REORGANIZE: Disconnect 2 blocks; "));
    EXPECT_TRUE(Contains(strLog, "REORGANIZE: Connect 3 blocks; "));
    EXPECT_TRUE(
        Contains(strLog, "InvalidChainFound: invalid block=" + blockBad.GetHash().ToString().substr(0, 20)));

    EXPECT_EQ(hashBestChain, vBranch.back().GetHash());
    EXPECT_EQ(pindexBestChain, Entry(vBranch.back()));
    EXPECT_EQ(nBestHeight, pindexFork->nBlockHeight + 3);
    EXPECT_EQ(bnBestTotalWork, Entry(vBranch.back())->bnTotalWork);
    EXPECT_EQ(Entry(vBranch.back())->psuccessor, nullptr);
    uint256 hashStored;
    {
        CTxDB txdb("r");
        ASSERT_TRUE(txdb.ReadBestChainHash(hashStored));
    }
    EXPECT_EQ(hashStored, vBranch.back().GetHash());
    EXPECT_TRUE(
        Contains(strLog, "SetBestChain: new best=" + vBranch.back().GetHash().ToString().substr(0, 20)));
}

TEST_F(ChainSwitchTest, DisconnectingNeedsTheIndexRecords)
{
    std::vector<CBlock> vBase = MatureChain();
    // Its transaction spends one that no block holds.
    CTransaction txUnindexed = Spend(vBase[0].vtx[0], 0, {100000});
    CBlock blockLoose = MakeBlock(pindexBestChain, {Spend(txUnindexed, 0, {1000})});
    CTxDB txdb("r+");
    ASSERT_TRUE(txdb.TxnBegin());
    {
        CLogCapture capture;
        CChainIndexEntry entry;
        EXPECT_FALSE(blockLoose.DisconnectBlock(txdb, &entry));
        EXPECT_TRUE(Contains(capture.Finish(), "DisconnectInputs() : ReadTxIndex failed"));
    }
    CBlock blockCoinbaseOnly = MakeBlock(pindexBestChain, {});
    CChainIndexEntry entry;
    EXPECT_TRUE(blockCoinbaseOnly.DisconnectBlock(txdb, &entry));
    txdb.TxnCancel();
}

TEST_F(ChainSwitchTest, UniqueHashRuleStartsAfterTheSwitchTime)
{
    // A coinbase paying nothing, repeated later while the first is still unspent.
    std::vector<CBlock> vBase = Extend(pindexBestChain, 1);
    CBlock blockFirst = MakeBlock(pindexBestChain, {}, 1349049000);
    blockFirst.vtx[0].vout[0].nValue = 0;
    blockFirst = Mine(blockFirst);
    ASSERT_TRUE(Store(blockFirst));

    for (uint32_t nTime : {1349049601u, 1349049600u}) {
        SCOPED_TRACE(nTime);
        CBlock blockRepeat = MakeBlock(pindexBestChain, {}, nTime);
        blockRepeat.vtx[0] = blockFirst.vtx[0];
        blockRepeat = Mine(blockRepeat);
        EXPECT_EQ(Store(blockRepeat), nTime == 1349049600u);
    }
}

// With checker threads the index records of a block's new transactions are written before the
// block is checked; without, after. Either way a block that fails leaves none of them behind.
class ChainSwitchThreadsTest : public ChainSwitchTest, public testing::WithParamInterface<int>
{
protected:
    void SetUp() override
    {
        nThreadsBefore = GetScriptCheckThreads();
        SetScriptCheckThreads(GetParam());
        ChainSwitchTest::SetUp();
    }
    void TearDown() override
    {
        ChainSwitchTest::TearDown();
        SetScriptCheckThreads(nThreadsBefore);
    }
    int nThreadsBefore = 0;
};

TEST_P(ChainSwitchThreadsTest, RefusedBlockLeavesNoIndexRecords)
{
    std::vector<CBlock> vBase = MatureChain();
    const CTransaction& txCoinbase1 = vBase[0].vtx[0];
    const CTransaction& txCoinbase2 = vBase[1].vtx[0];
    const CChainIndexEntry* pindexTip = pindexBestChain;
    const CTransaction txNew = Spend(txCoinbase1, 0, {txCoinbase1.vout[0].nValue});
    // Pays one unit more than it spends: the connect fails after txNew has been taken in.
    const CTransaction txOver = Spend(txCoinbase2, 0, {txCoinbase2.vout[0].nValue + 1});
    CBlock blockBad = MakeBlock(pindexTip, {txNew, txOver});
    Store(blockBad);
    EXPECT_EQ(pindexBestChain, pindexTip);
    CTxSpendIndex txindex;
    EXPECT_FALSE(ReadIndex(txNew.GetHash(), txindex));
    EXPECT_FALSE(ReadIndex(blockBad.vtx[0].GetHash(), txindex));
    ASSERT_TRUE(ReadIndex(txCoinbase1.GetHash(), txindex));
    EXPECT_TRUE(txindex.vSpent[0].IsNull());

    // The same transaction in a good block goes in with its record.
    CBlock blockGood = MakeBlock(pindexTip, {txNew}, 0, 1);
    ASSERT_TRUE(Store(blockGood));
    EXPECT_EQ(hashBestChain, blockGood.GetHash());
    ASSERT_TRUE(ReadIndex(txNew.GetHash(), txindex));
    EXPECT_EQ(txindex.posTx.nBlockPos, Entry(blockGood)->nBlockPos);
    EXPECT_EQ(txindex.vSpent.size(), 1u);
    EXPECT_TRUE(txindex.vSpent[0].IsNull());
    ASSERT_TRUE(ReadIndex(txCoinbase1.GetHash(), txindex));
    EXPECT_FALSE(txindex.vSpent[0].IsNull());
}

INSTANTIATE_TEST_SUITE_P(CheckerThreads, ChainSwitchThreadsTest, testing::Values(0, 3));

TEST_F(ChainSwitchTest, BlockNotifyRunsWithTheNewBestHash)
{
    const std::string strFile = (pathTemp / "notify.txt").string();
    ResetArgs({"-blocknotify=echo %s %s > " + strFile});
    SetMockUnixTime(nTimeGenesis + 3600);  // a fresh tip: not catching up
    std::vector<CBlock> vBlocks = Extend(pindexBestChain, 1);
    ASSERT_EQ(hashBestChain, vBlocks[0].GetHash());

    std::string strContent;
    for (int i = 0; i < 200 && strContent.empty(); i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
        std::ifstream stream(strFile);
        std::getline(stream, strContent);
    }
    const std::string strHash = vBlocks[0].GetHash().GetHex();
    EXPECT_EQ(strContent, strHash + " " + strHash);
}

TEST_F(ChainSwitchTest, DamagedTipHeaderRollsTheChainBackOnTheNextStart)
{
    std::vector<CBlock> vBlocks = MatureChain();
    CTransaction txSpend = Spend(vBlocks[0].vtx[0], 0, {vBlocks[0].vtx[0].vout[0].nValue});
    CBlock blockTip = MakeBlock(pindexBestChain, {txSpend});
    ASSERT_TRUE(Store(blockTip));
    const CChainIndexEntry* pindexTip = Entry(blockTip);
    const uint256 hashBelow = pindexTip->pprev->GetBlockHash();
    const uint32_t nNoncePos = pindexTip->nBlockPos + 76;
    const uint32_t nFile = pindexTip->nFile;
    dbEnvironment.Flush(false);

    // Flip a byte of the stored nonce: the block no longer reads back.
    {
        FILE* file = OpenBlockFile(nFile, nNoncePos, "rb+");
        ASSERT_NE(file, nullptr);
        int c = std::fgetc(file);
        std::fseek(file, nNoncePos, SEEK_SET);
        std::fputc(c ^ 0x01, file);
        std::fclose(file);
    }
    ResetArgs({"-checkblocks=5"});
    ASSERT_TRUE(Reload());
    EXPECT_EQ(hashBestChain, hashBelow);
    EXPECT_TRUE(Contains(ReadLog(), "LoadBlockIndex() : *** cannot read block at 32"));
    EXPECT_TRUE(mempool.exists(txSpend.GetHash()));
    CTxSpendIndex txindex;
    EXPECT_FALSE(ReadIndex(txSpend.GetHash(), txindex));
    ASSERT_TRUE(ReadIndex(vBlocks[0].vtx[0].GetHash(), txindex));
    EXPECT_TRUE(txindex.vSpent[0].IsNull());
}

// A branch whose blocks spend their own coinbases: once it is disconnected those coinbases exist
// nowhere, and what spends them (in its blocks or in the pool) must not stay in the pool.
TEST_F(ChainSwitchTest, ReorganisationDropsWhatSpendsTheCoinbasesItDisconnects)
{
    std::vector<CBlock> vBase = MatureChain();
    const CChainIndexEntry* pindexFork = pindexBestChain;
    std::vector<CBlock> vOld = Extend(pindexFork, 30, 3);
    const CTransaction& txCoinbaseOld1 = vOld[0].vtx[0];
    const CTransaction& txCoinbaseOld2 = vOld[1].vtx[0];
    const CTransaction& txCoinbaseBase = vBase[0].vtx[0];

    CTransaction txSpend = Spend(txCoinbaseOld1, 0, {txCoinbaseOld1.vout[0].nValue}, "coinbase spend");
    CTransaction txChild = Spend(txSpend, 0, {txSpend.vout[0].nValue}, "child");
    CTransaction txBack = Spend(txCoinbaseBase, 0, {txCoinbaseBase.vout[0].nValue}, "back");
    CBlock blockSpend = MakeBlock(pindexBestChain, {txSpend, txChild, txBack}, 0, 3);
    ASSERT_TRUE(Store(blockSpend));
    ASSERT_EQ(hashBestChain, blockSpend.GetHash());
    // The pool holds a grandchild and a spend of another coinbase of the branch.
    CTransaction txGrandchild = Spend(txChild, 0, {txChild.vout[0].nValue}, "grandchild");
    CTransaction txPooledSpend = Spend(txCoinbaseOld2, 0, {txCoinbaseOld2.vout[0].nValue}, "pooled spend");
    {
        LOCK(mempool.cs);
        mempool.InsertUnchecked(txGrandchild.GetHash(), txGrandchild);
        mempool.InsertUnchecked(txPooledSpend.GetHash(), txPooledSpend);
    }

    std::vector<CBlock> vNew = Extend(pindexFork, 31, 5);
    ASSERT_EQ(hashBestChain, blockSpend.GetHash());  // equal work so far
    CBlock blockTip = MakeBlock(Entry(vNew.back()), {}, 0, 5);
    CLogCapture capture;
    ASSERT_TRUE(Store(blockTip));
    const std::string strLog = capture.Finish();
    ASSERT_EQ(hashBestChain, blockTip.GetHash());

    EXPECT_TRUE(mempool.exists(txBack.GetHash()));
    for (const CTransaction* ptx : {&txSpend, &txChild, &txGrandchild, &txPooledSpend})
        EXPECT_FALSE(mempool.exists(ptx->GetHash())) << ptx->strTxComment;
    EXPECT_EQ(mempool.size(), 1u);
    for (const CTransaction* ptx : {&txSpend, &txChild})
        EXPECT_TRUE(Contains(strLog, "REORGANIZE: dropping " + ptx->GetHash().ToString().substr(0, 20) +
                                         ", it depends on a coinbase of a disconnected block\n"))
            << strLog;
}

}  // namespace
