#include "chain/blockaccept.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "chain_test_env.h"
#include "compat/socket.h"
#include "net/netbase.h"
#include "net/protocol.h"
#include "test_util.h"
#include "util/version.h"

namespace {

class BlockAcceptTest : public ChainTestEnv
{
protected:
    /** An inbound peer at a routable address (a local one would never be charged). It has no
     *  socket, so nothing it is sent leaves the process. */
    static std::unique_ptr<CPeerNode> MakePeer(const char* pszIp = "198.51.100.7")
    {
        return std::make_unique<CPeerNode>(INVALID_SOCKET, CPeerAddress(CService(pszIp, 12377)), "", true);
    }

    /** ProcessBlock under cs_main, with what it logged in strLog. */
    static bool Process(CPeerNode* pfrom, CBlock& block, std::string* pstrLog = nullptr)
    {
        CLogCapture capture;
        bool fResult;
        {
            LOCK(cs_main);
            fResult = ProcessBlock(pfrom, &block);
        }
        std::string strLog = capture.Finish();
        if (pstrLog) *pstrLog = strLog;
        return fResult;
    }
};

std::string Hex20(const uint256& hash)
{
    return hash.ToString().substr(0, 20);
}

TEST_F(BlockAcceptTest, RefusalsAndTheirPenalties)
{
    const CBlock blockGenesis = IndexGenesis();
    CBlock block1 = MakeChain(blockGenesis, 1, 1)[0];
    ASSERT_TRUE(Process(nullptr, block1));
    // Median time past of block 1: the later of two values.
    const int64_t nMedian = block1.nTime;

    const struct
    {
        const char* pszName;
        std::function<void(CBlock&)> change;
        bool fAccepted;
        int nScore;
        const char* pszLog;
    } vCases[] = {
        // The size check comes before the coinbase check.
        {"no transactions", [](CBlock& b) { b.vtx.clear(); }, false, 100,
         "CheckBlock() : size limits failed"},
        {"time at the limit", [](CBlock& b) { b.nTime = nNow + 7200; }, true, 0, "ProcessBlock: ACCEPTED"},
        {"time one second later", [](CBlock& b) { b.nTime = nNow + 7201; }, false, 0,
         "CheckBlock() : block timestamp too far in the future"},
        {"20000 signature operations",
         [](CBlock& b) {
             b.vtx[0].vout[0].scriptPubKey = CScript(std::vector<unsigned char>(20000, OP_CHECKSIG));
         },
         true, 0, "ProcessBlock: ACCEPTED"},
        {"20001 signature operations",
         [](CBlock& b) {
             b.vtx[0].vout[0].scriptPubKey = CScript(std::vector<unsigned char>(20001, OP_CHECKSIG));
         },
         false, 100, "CheckBlock() : out-of-bounds SigOpCount"},
        {"time equal to the median", [=](CBlock& b) { b.nTime = static_cast<uint32_t>(nMedian); }, false, 0,
         "AcceptBlock() : block's timestamp is too early"},
        {"one second after the median", [=](CBlock& b) { b.nTime = static_cast<uint32_t>(nMedian + 1); },
         true, 0, "ProcessBlock: ACCEPTED"},
        {"target not the required one", [](CBlock& b) { b.nBits = nBitsChainTestHard; }, false, 100,
         "AcceptBlock() : incorrect proof of work"},
        {"non-final transaction",
         [](CBlock& b) {
             CTransaction tx;
             tx.vin.resize(1);
             tx.vin[0].prevout = COutPoint(uint256(static_cast<uint64_t>(0x1234)), 0);
             tx.vin[0].nSequence = 0;
             tx.vout.push_back(CTxOut(1, CScript() << OP_1));
             tx.nLockTime = 100;  // a height far above 2
             b.vtx.push_back(tx);
         },
         false, 10, "AcceptBlock() : contains a non-final transaction"},
    };
    int nTag = 100;
    for (const auto& c : vCases) {
        SCOPED_TRACE(c.pszName);
        CBlock block = MakeBlock(block1.GetHash(), block1.nTime + 60, nTag++);
        c.change(block);
        Mine(block);
        std::unique_ptr<CPeerNode> pnode = MakePeer();
        std::string strLog;
        EXPECT_EQ(Process(pnode.get(), block, &strLog), c.fAccepted);
        EXPECT_NE(strLog.find(c.pszLog), std::string::npos) << strLog;
        EXPECT_EQ(block.nMisbehaviorScore, c.nScore);
        // The block's score is charged by the message handler, not here.
        EXPECT_EQ(pnode->nMisbehavior.load(), 0);
        EXPECT_EQ(Entry(block) != nullptr, c.fAccepted);
        EXPECT_TRUE(mapOrphanBlockByHash.empty());
    }
    // The first accepted block became the tip; the later ones, of equal work, stay beside it.
    EXPECT_EQ(nBestHeight, 2);
}

TEST_F(BlockAcceptTest, DuplicatesAndMissingPredecessors)
{
    const CBlock blockGenesis = IndexGenesis();
    CBlock block1 = MakeChain(blockGenesis, 1, 1)[0];
    ASSERT_TRUE(Process(nullptr, block1));

    // A duplicate costs the sender nothing.
    std::unique_ptr<CPeerNode> pnode = MakePeer();
    CBlock blockAgain = block1;
    blockAgain.nMisbehaviorScore = 0;
    std::string strLog;
    EXPECT_FALSE(Process(pnode.get(), blockAgain, &strLog));
    EXPECT_NE(strLog.find("ProcessBlock() : already have block 1 " + Hex20(block1.GetHash())),
              std::string::npos)
        << strLog;
    EXPECT_EQ(blockAgain.nMisbehaviorScore, 0);
    EXPECT_EQ(pnode->nMisbehavior.load(), 0);

    LOCK(cs_main);
    {
        CLogCapture capture;
        EXPECT_FALSE(blockAgain.AcceptBlock());
        EXPECT_NE(capture.Finish().find("AcceptBlock() : block already in mapBlockIndex"), std::string::npos);
    }
    // ProcessBlock keeps such a block as an orphan; AcceptBlock alone refuses it.
    CBlock blockLost = MakeBlock(uint256(static_cast<uint64_t>(0xdead)), block1.nTime + 60, 50);
    {
        CLogCapture capture;
        EXPECT_FALSE(blockLost.AcceptBlock());
        EXPECT_NE(capture.Finish().find("AcceptBlock() : prev block not found"), std::string::npos);
    }
    EXPECT_EQ(blockLost.nMisbehaviorScore, 10);
    EXPECT_EQ(Entry(blockLost), nullptr);
}

TEST_F(BlockAcceptTest, OrphansWaitAndJoinInChainOrder)
{
    const CBlock blockGenesis = IndexGenesis();
    std::vector<CBlock> vChain = MakeChain(blockGenesis, 4, 1);  // heights 1 to 4
    CChainIndexEntry* pindexGenesis = Entry(blockGenesis);
    std::unique_ptr<CPeerNode> pnode = MakePeer();

    // Each orphan asks the peer for the gap from our tip to the first block of its orphan chain.
    const struct
    {
        int nHeight;
        int nRootHeight;
    } vArrivals[] = {{2, 2}, {4, 4}, {3, 2}};
    for (const auto& a : vArrivals) {
        SCOPED_TRACE(a.nHeight);
        CBlock& block = vChain[a.nHeight - 1];
        std::string strLog;
        EXPECT_TRUE(Process(pnode.get(), block, &strLog));
        EXPECT_NE(strLog.find("ProcessBlock: ORPHAN BLOCK, prev=" + Hex20(block.hashPrevBlock)),
                  std::string::npos);
        EXPECT_EQ(pnode->pLastGetBlocksStart, pindexGenesis);
        EXPECT_EQ(pnode->hashLastGetBlocksStop, vChain[a.nRootHeight - 1].GetHash());
    }
    EXPECT_EQ(mapOrphanBlockByHash.size(), 3u);
    EXPECT_EQ(mapOrphanBlockByPrev.size(), 3u);

    // A second copy of an orphan is refused and asks for nothing: with the last request
    // forgotten, any new "getblocks" would show in these fields.
    pnode->pLastGetBlocksStart = nullptr;
    pnode->hashLastGetBlocksStop = uint256();
    CBlock blockAgain = vChain[2];
    std::string strLog;
    EXPECT_FALSE(Process(pnode.get(), blockAgain, &strLog));
    EXPECT_NE(strLog.find("ProcessBlock() : already have block (orphan) " + Hex20(blockAgain.GetHash())),
              std::string::npos);
    EXPECT_EQ(pnode->pLastGetBlocksStart, nullptr);
    EXPECT_TRUE(pnode->hashLastGetBlocksStop.IsNull());

    // A side branch on block 1 whose first block fails AcceptBlock: it is dropped when block 1
    // arrives, and its child stays, still waiting.
    CBlock blockBad = MakeBlock(vChain[0].GetHash(), vChain[0].nTime + 60, 90, nBitsChainTestHard);
    CBlock blockBadChild = MakeBlock(blockBad.GetHash(), blockBad.nTime + 60, 91, nBitsChainTestHard);
    EXPECT_TRUE(Process(nullptr, blockBad));
    EXPECT_TRUE(Process(nullptr, blockBadChild));

    EXPECT_TRUE(Process(nullptr, vChain[0]));
    EXPECT_EQ(nBestHeight, 4);
    EXPECT_EQ(hashBestChain, vChain[3].GetHash());
    // Stored, and so accepted, in chain order.
    for (int nHeight = 1; nHeight <= 4; nHeight++) {
        CChainIndexEntry* pindex = Entry(vChain[nHeight - 1]);
        ASSERT_NE(pindex, nullptr);
        EXPECT_EQ(pindex->nBlockHeight, nHeight);
        if (nHeight > 1) {
            EXPECT_GT(pindex->nBlockPos, Entry(vChain[nHeight - 2])->nBlockPos);
        }
    }
    EXPECT_EQ(Entry(blockBad), nullptr);
    ASSERT_EQ(mapOrphanBlockByHash.size(), 1u);
    EXPECT_EQ(mapOrphanBlockByHash.begin()->first, blockBadChild.GetHash());
    ASSERT_EQ(mapOrphanBlockByPrev.size(), 1u);
    EXPECT_EQ(mapOrphanBlockByPrev.begin()->first, blockBad.GetHash());
}

// The orphan store holds at most MAX_ORPHAN_BLOCKS blocks and MAX_ORPHAN_BLOCK_BYTES bytes; the
// newest orphan always stays, and both maps keep listing the same blocks.
TEST_F(BlockAcceptTest, OrphanStoreIsBounded)
{
    IndexGenesis();
    auto CheckStore = [](const uint256& hashNewest) {
        EXPECT_LE(mapOrphanBlockByHash.size(), MAX_ORPHAN_BLOCKS);
        size_t nBytes = 0;
        for (const auto& item : mapOrphanBlockByHash)
            nBytes += SerializedSize(*item.second);
        EXPECT_LE(nBytes, MAX_ORPHAN_BLOCK_BYTES);
        EXPECT_EQ(mapOrphanBlockByHash.count(hashNewest), 1u);
        ASSERT_EQ(mapOrphanBlockByPrev.size(), mapOrphanBlockByHash.size());
        for (const auto& item : mapOrphanBlockByPrev) {
            auto mi = mapOrphanBlockByHash.find(item.second->GetHash());
            ASSERT_NE(mi, mapOrphanBlockByHash.end());
            EXPECT_EQ(mi->second, item.second);
            EXPECT_EQ(item.first, item.second->hashPrevBlock);
        }
    };

    for (size_t i = 0; i <= MAX_ORPHAN_BLOCKS; i++) {
        CBlock block =
            MakeBlock(uint256(static_cast<uint64_t>(0x10000 + i)), nGenesisTime + 60, static_cast<int>(i));
        LOCK(cs_main);
        ASSERT_TRUE(ProcessBlock(nullptr, &block));
        if (i == MAX_ORPHAN_BLOCKS) {
            EXPECT_EQ(mapOrphanBlockByHash.size(), MAX_ORPHAN_BLOCKS);
            CheckStore(block.GetHash());
        }
    }
    ClearOrphanBlocks();

    // Blocks of nearly the largest size: the byte bound binds long before the count.
    CBlock blockBig = MakeBlock(uint256(), nGenesisTime + 60, 0);
    CTransaction txBig;
    txBig.vin.resize(1);
    txBig.vin[0].prevout = COutPoint(uint256(static_cast<uint64_t>(0x4321)), 0);
    txBig.vout.push_back(CTxOut(1, CScript(std::vector<unsigned char>(990000, OP_NOP))));
    blockBig.vtx.push_back(txBig);
    ASSERT_GT(SerializedSize(blockBig), 990000u);
    const size_t nFit = MAX_ORPHAN_BLOCK_BYTES / SerializedSize(blockBig);
    for (size_t i = 0; i < nFit + 5; i++) {
        CBlock block = blockBig;
        block.hashPrevBlock = uint256(static_cast<uint64_t>(0x20000 + i));
        block.vtx[0] = MakeCoinbase(static_cast<int>(i));
        Mine(block);
        LOCK(cs_main);
        ASSERT_TRUE(ProcessBlock(nullptr, &block));
        CheckStore(block.GetHash());
    }
    EXPECT_EQ(mapOrphanBlockByHash.size(), nFit);
}

// A block off the best chain may be no easier than the time since the last checkpoint allows;
// one that extends the tip is not held to that, and a checkpoint's own height must carry its
// hash.
TEST_F(BlockAcceptTest, CheckpointRules)
{
    const CBlock blockGenesis = IndexGenesis(nBitsChainTestHard);
    std::vector<CBlock> vChain = MakeChain(blockGenesis, 2, 1);  // heights 1 and 2
    for (CBlock& block : vChain)
        ASSERT_TRUE(Process(nullptr, block));
    const CBlock& blockCheckpoint = vChain[0];
    SetCheckpointTableForTests(
        {{1, blockCheckpoint.GetHash()}, {3, uint256(static_cast<uint64_t>(7))}});  // 3: not indexed
    {
        LOCK(cs_main);
        ASSERT_EQ(FindLastCheckpointEntry(), Entry(blockCheckpoint));
    }

    const uint32_t nCheckpointTime = blockCheckpoint.nTime;
    const struct
    {
        const char* pszName;
        const CBlock* pblockPrev;
        int64_t nTimeAfterCheckpoint;
        uint32_t nBits;
        bool fPeer;
        bool fAccepted;
        int nPeerScore;
        int nBlockScore;
        const char* pszLog;
    } vCases[] = {
        {"side block before the checkpoint", &vChain[0], -1, nBitsChainTestHard, true, false, 100, 0,
         "ProcessBlock() : block with timestamp before last checkpoint"},
        {"easy side block", &vChain[0], 60, nBitsChainTestEasy, true, false, 100, 0,
         "ProcessBlock() : block with too little proof-of-work"},
        {"easy side block, no peer", &vChain[0], 60, nBitsChainTestEasy, false, false, 0, 0,
         "ProcessBlock() : block with too little proof-of-work"},
        {"side block at the required work", &vChain[0], 60, nBitsChainTestHard, true, true, 0, 0,
         "ProcessBlock: ACCEPTED"},
        // Extending the tip skips the rule; AcceptBlock refuses the wrong target instead.
        {"easy block on the tip", &vChain[1], 120, nBitsChainTestEasy, true, false, 0, 100,
         "AcceptBlock() : incorrect proof of work"},
        {"wrong hash at a checkpoint height", &vChain[1], 120, nBitsChainTestHard, true, false, 0, 100,
         "AcceptBlock() : rejected by checkpoint lockin at 3"},
    };
    int nTag = 100;
    for (const auto& c : vCases) {
        SCOPED_TRACE(c.pszName);
        CBlock block =
            MakeBlock(c.pblockPrev->GetHash(),
                      static_cast<uint32_t>(nCheckpointTime + c.nTimeAfterCheckpoint), nTag++, c.nBits);
        std::unique_ptr<CPeerNode> pnode = MakePeer();
        std::string strLog;
        EXPECT_EQ(Process(c.fPeer ? pnode.get() : nullptr, block, &strLog), c.fAccepted);
        EXPECT_NE(strLog.find(c.pszLog), std::string::npos) << strLog;
        EXPECT_EQ(pnode->nMisbehavior.load(), c.nPeerScore);
        EXPECT_EQ(block.nMisbehaviorScore, c.nBlockScore);
        EXPECT_EQ(Entry(block) != nullptr, c.fAccepted);
    }
    EXPECT_EQ(hashBestChain, vChain[1].GetHash());
}

TEST_F(BlockAcceptTest, NewBestBlockIsOfferedToPeersNotFarBehind)
{
    const CBlock blockGenesis = IndexGenesis();
    std::vector<CBlock> vChain = MakeChain(blockGenesis, 2, 1);

    std::unique_ptr<CPeerNode> pnodeSilent = MakePeer("198.51.100.1");  // announced no height
    std::unique_ptr<CPeerNode> pnodeNear = MakePeer("198.51.100.2");
    pnodeNear->nStartingHeight = 1;
    std::unique_ptr<CPeerNode> pnodeFar = MakePeer("198.51.100.3");
    pnodeFar->nStartingHeight = 2002;  // threshold 2, not below our height 1
    std::unique_ptr<CPeerNode> pnodeKnows = MakePeer("198.51.100.4");
    pnodeKnows->setInventoryKnown.insert(CInv(INV_BLOCK, vChain[0].GetHash()));
    for (CPeerNode* pnode : {pnodeSilent.get(), pnodeNear.get(), pnodeFar.get(), pnodeKnows.get()})
        pnode->nVersion = WIRE_PROTOCOL_VERSION;
    std::unique_ptr<CPeerNode> pnodeNoVersion = MakePeer("198.51.100.5");  // has sent no "version"
    {
        LOCK(cs_vNodes);
        vNodes = {pnodeSilent.get(), pnodeNear.get(), pnodeFar.get(), pnodeKnows.get(), pnodeNoVersion.get()};
    }
    const std::vector<CInv> vOffer1{CInv(INV_BLOCK, vChain[0].GetHash())};
    ASSERT_TRUE(Process(nullptr, vChain[0]));
    EXPECT_EQ(pnodeSilent->vInventoryToSend, vOffer1);
    EXPECT_EQ(pnodeNear->vInventoryToSend, vOffer1);
    EXPECT_TRUE(pnodeFar->vInventoryToSend.empty());
    EXPECT_TRUE(pnodeKnows->vInventoryToSend.empty());
    EXPECT_TRUE(pnodeNoVersion->vInventoryToSend.empty());

    // A block that does not become the tip is offered to nobody.
    CBlock blockSide = MakeBlock(blockGenesis.GetHash(), blockGenesis.nTime + 60, 50);
    ASSERT_TRUE(Process(nullptr, blockSide));
    EXPECT_EQ(pnodeSilent->vInventoryToSend, vOffer1);

    // A peer that announced no height is measured against the last checkpoint height.
    SetCheckpointTableForTests({{1000, uint256(static_cast<uint64_t>(9))}});
    ASSERT_TRUE(Process(nullptr, vChain[1]));
    EXPECT_EQ(pnodeSilent->vInventoryToSend, vOffer1);
    EXPECT_EQ(pnodeNear->vInventoryToSend.size(), 2u);

    LOCK(cs_vNodes);
    vNodes.clear();
}

}  // namespace
