#include "chain/chainindex.h"

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "chain/block.h"
#include "chain/checkpoints.h"
#include "chain/db.h"
#include "chain/main.h"
#include "chain/txdb.h"
#include "chain_test_env.h"
#include "util/datadir.h"
#include "util/debuglog.h"
#include "util/options.h"
#include "util/textformat.h"
#include "util/timedata.h"
#include "util/ui_interface.h"

namespace {

namespace fs = boost::filesystem;

uint256 TestHash(int n)
{
    return uint256(static_cast<uint64_t>(0x51000 + n));
}

std::string Hex20(const uint256& hash)
{
    return hash.ToString().substr(0, 20);
}

// Saves the chain globals and puts them back, deleting every entry the test put in
// mapBlockIndex (the map owns its entries).
class ChainIndexTest : public ::testing::Test, protected CChainTestGlobals
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(mapBlockIndex.empty());
        SaveChainGlobals();
    }
    void TearDown() override { RestoreChainGlobals(); }

    /** A hand-made entry under hash, on top of pprev. */
    CChainIndexEntry* AddEntry(const uint256& hash, CChainIndexEntry* pprev, uint32_t nTime = 1300000000)
    {
        CChainIndexEntry* pindex = new CChainIndexEntry();
        auto mi = mapBlockIndex.insert(std::make_pair(hash, pindex)).first;
        pindex->pBlockHash = &mi->first;
        pindex->pprev = pprev;
        pindex->nBlockHeight = pprev ? pprev->nBlockHeight + 1 : 0;
        pindex->nTime = nTime;
        pindex->nBits = 0x1d00ffff;
        return pindex;
    }

    /** The best chain of heights 0 to nTipHeight (hashes TestHash(height)), successor links,
     *  tip and genesis globals set. */
    std::vector<CChainIndexEntry*> AddBestChain(int nTipHeight)
    {
        std::vector<CChainIndexEntry*> vChain;
        for (int i = 0; i <= nTipHeight; i++) {
            vChain.push_back(AddEntry(TestHash(i), i ? vChain.back() : nullptr));
            if (i) vChain[i - 1]->psuccessor = vChain[i];
        }
        hashGenesisBlock = TestHash(0);
        pindexGenesisEntry = vChain.front();
        pindexBestChain = vChain.back();
        hashBestChain = TestHash(nTipHeight);
        nBestHeight = nTipHeight;
        return vChain;
    }
};

TEST_F(ChainIndexTest, LocatorIsDenseThenDoublingWithGenesisLast)
{
    std::vector<CChainIndexEntry*> vChain = AddBestChain(20);

    std::vector<uint256> vExpected;
    for (int nHeight : {20, 19, 18, 17, 16, 15, 14, 13, 12, 11, 10, 9, 7, 3})
        vExpected.push_back(TestHash(nHeight));
    vExpected.push_back(TestHash(0));
    EXPECT_EQ(CChainLocator(vChain[20]).vChainHashes, vExpected);

    // The walk itself reaches the genesis block, which is then listed twice.
    EXPECT_EQ(CChainLocator(vChain[0]).vChainHashes, std::vector<uint256>({TestHash(0), TestHash(0)}));
    EXPECT_EQ(CChainLocator(nullptr).vChainHashes, std::vector<uint256>({TestHash(0)}));
    EXPECT_TRUE(CChainLocator().IsNull());
}

TEST_F(ChainIndexTest, LocatorResolvesToTheFirstBestChainEntry)
{
    std::vector<CChainIndexEntry*> vChain = AddBestChain(5);
    // A side branch off height 3: indexed, but not on the best chain.
    CChainIndexEntry* pindexSide = AddEntry(TestHash(100), vChain[3]);

    CChainLocator locator;
    locator.vChainHashes = {TestHash(999), pindexSide->GetBlockHash(), TestHash(4), TestHash(2)};
    EXPECT_EQ(locator.FindFirstKnownEntry(), vChain[4]);
    locator.vChainHashes = {TestHash(5)};  // the tip has no successor but is on the best chain
    EXPECT_EQ(locator.FindFirstKnownEntry(), vChain[5]);

    // Nothing known, only a side branch, or nothing at all: the genesis entry.
    locator.vChainHashes = {TestHash(998), TestHash(999)};
    EXPECT_EQ(locator.FindFirstKnownEntry(), vChain[0]);
    locator.vChainHashes = {pindexSide->GetBlockHash()};
    EXPECT_EQ(locator.FindFirstKnownEntry(), vChain[0]);
    locator.SetNull();
    EXPECT_EQ(locator.FindFirstKnownEntry(), vChain[0]);

    // The locator of a side-branch entry finds the fork point.
    EXPECT_EQ(CChainLocator(pindexSide).FindFirstKnownEntry(), vChain[3]);
}

TEST_F(ChainIndexTest, LocatorSerializesWithLeadingVersion)
{
    CChainLocator locator;
    locator.vChainHashes = {TestHash(2), TestHash(1)};

    CDataStream ss(SERTYPE_DISK, 1030000);
    ss << locator;
    ASSERT_EQ(ss.size(), 4u + 1 + 64);
    EXPECT_EQ(BytesToHex(std::vector<unsigned char>(ss.begin(), ss.begin() + 5)), "70b70f0002");
    const uint256 hashFirst = TestHash(2);
    EXPECT_EQ(std::vector<unsigned char>(ss.begin() + 5, ss.begin() + 37),
              std::vector<unsigned char>(hashFirst.begin(), hashFirst.end()));

    // Read by a stream of another version: the stored version is skipped, not checked.
    CDataStream ssRead(std::vector<unsigned char>(ss.begin(), ss.end()), SERTYPE_NETWORK, 60001);
    CChainLocator locatorRead;
    ssRead >> locatorRead;
    EXPECT_EQ(locatorRead.vChainHashes, locator.vChainHashes);
    EXPECT_TRUE(ssRead.empty());

    CDataStream ssHash(SERTYPE_HASH, 1030000);
    ssHash << locator;
    EXPECT_EQ(ssHash.size(), 1u + 64);  // no version when hashing
}

TEST_F(ChainIndexTest, MedianTimePastOfUpToElevenEntries)
{
    const struct
    {
        std::vector<uint32_t> vTimes;  // oldest first; the last is the entry asked
        int64_t nExpected;
    } vCases[] = {
        {{100}, 100},
        {{100, 50}, 100},  // two values: index 1 of the sorted pair
        {{10, 30, 20}, 20},
        {{5, 3, 11, 1, 9, 7, 2, 10, 4, 8, 6}, 6},
        {{1000000, 5, 3, 11, 1, 9, 7, 2, 10, 4, 8, 6}, 6},  // a twelfth value is out of reach
        {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 0, 0}, 6},
    };
    int nCase = 0;
    for (const auto& c : vCases) {
        CChainIndexEntry* pindex = nullptr;
        for (size_t i = 0; i < c.vTimes.size(); i++)
            pindex = AddEntry(TestHash(1000 * ++nCase), pindex, c.vTimes[i]);
        EXPECT_EQ(pindex->GetMedianTimePast(), c.nExpected) << "case " << nCase;
    }
}

TEST_F(ChainIndexTest, InitialSyncWhileAnOldTipIsFresh)
{
    std::vector<CChainIndexEntry*> vChain = AddBestChain(1);
    const int64_t nNow = 1400000000;
    SetMockUnixTime(nNow);

    pindexBestChain = nullptr;
    EXPECT_TRUE(IsInitialBlockSync());

    // Another tip first, so the test's tip is seen as a change whatever ran before.
    pindexBestChain = vChain[0];
    IsInitialBlockSync();
    pindexBestChain = vChain[1];
    vChain[1]->nTime = static_cast<uint32_t>(nNow - 86401);
    EXPECT_TRUE(IsInitialBlockSync());
    SetMockUnixTime(nNow + 9);
    EXPECT_TRUE(IsInitialBlockSync());
    SetMockUnixTime(nNow + 10);
    EXPECT_FALSE(IsInitialBlockSync());  // the old tip has stayed for 10 seconds

    // A new tip that is exactly a day old is not "more than 24 hours" old.
    pindexBestChain = vChain[0];
    vChain[0]->nTime = static_cast<uint32_t>(nNow + 10 - 86400);
    EXPECT_FALSE(IsInitialBlockSync());
    vChain[0]->nTime -= 1;
    EXPECT_TRUE(IsInitialBlockSync());

    // Below the last checkpoint the node is always catching up.
    SetMockUnixTime(nNow + 100);
    EXPECT_FALSE(IsInitialBlockSync());
    SetCheckpointTableForTests({{5, TestHash(5)}});
    EXPECT_TRUE(IsInitialBlockSync());
}

TEST_F(ChainIndexTest, PeerHeightEstimateAndLastCheckpoint)
{
    const CRollingMedian<int> medianSaved = medianPeerBlockCount;
    EXPECT_EQ(GetPeerBlockCountEstimate(), 0);  // only the initial 0, no checkpoint
    for (int n : {10, 20, 30})
        medianPeerBlockCount.input(n);
    EXPECT_EQ(GetPeerBlockCountEstimate(), 15);  // 0 10 20 30: the mean of the middle two
    SetCheckpointTableForTests({{100, TestHash(100)}, {7, TestHash(7)}});
    EXPECT_EQ(GetPeerBlockCountEstimate(), 100);
    medianPeerBlockCount = medianSaved;

    EXPECT_EQ(FindLastCheckpointEntry(), nullptr);
    CChainIndexEntry* pindex7 = AddEntry(TestHash(7), nullptr);
    EXPECT_EQ(FindLastCheckpointEntry(), pindex7);
    CChainIndexEntry* pindex100 = AddEntry(TestHash(100), nullptr);
    EXPECT_EQ(FindLastCheckpointEntry(), pindex100);
}

// Blocks written to real block files and indexed through "blkindex.dat" in a scratch data
// directory. The proof-of-work limit is raised to 2^255 so a block is mined in a hash or two,
// and each block's work is then exactly 1.
class ChainIndexDbTest : public ChainIndexTest, protected CChainTestDataDir
{
protected:
    static const uint32_t nBitsEasy = 0x21008000;

    void SetUp() override
    {
        ChainIndexTest::SetUp();
        ASSERT_TRUE(OpenDataDir("index"));
        RaisePowLimit();
        {
            CTxDB txdb("cr");
        }
    }
    void TearDown() override
    {
        CloseDataDir();
        ChainIndexTest::TearDown();
    }

    /** A block on hashPrev with one coinbase (its lock time nTime + nSalt) and a valid proof of
     *  work at nBitsEasy. */
    CBlock MineBlock(const uint256& hashPrev, uint32_t nTime, uint32_t nSalt = 0)
    {
        CBlock block;
        block.hashPrevBlock = hashPrev;
        block.nTime = nTime;
        block.nBits = nBitsEasy;
        // A coinbase that pays nothing, made unique by its lock time.
        CTransaction tx;
        tx.vin.resize(1);
        tx.vin[0].scriptSig = CScript() << OP_1 << OP_1;
        tx.vout.push_back(CTxOut(0, CScript()));
        tx.nLockTime = nTime + nSalt;
        block.vtx.push_back(tx);
        block.hashMerkleRoot = block.FillMerkleTree();
        CBigNum bnTarget;
        bnTarget.AssignCompact(nBitsEasy);
        while (block.GetPoWHash() > bnTarget.ToUint256())
            block.nNonce++;
        return block;
    }
    /** Writes the block to the block files and indexes it. */
    bool StoreBlock(CBlock& block)
    {
        unsigned int nFile = 0, nBlockPos = 0;
        if (!block.WriteToDisk(nFile, nBlockPos)) return false;
        return block.AddToBlockIndex(nFile, nBlockPos);
    }
    CChainIndexEntry* Entry(const CBlock& block)
    {
        auto mi = mapBlockIndex.find(block.GetHash());
        return mi == mapBlockIndex.end() ? nullptr : mi->second;
    }
};

TEST_F(ChainIndexDbTest, AddToBlockIndexLinksHeightsAndWork)
{
    int nNotified = 0;
    boost::signals2::scoped_connection conn = uiSignalHub.NotifyChainChanged.connect([&] { nNotified++; });

    std::vector<CBlock> vBlocks;
    vBlocks.push_back(MineBlock(uint256(), 1300000000));
    hashGenesisBlock = vBlocks[0].GetHash();
    for (int i = 1; i <= 3; i++)
        vBlocks.push_back(MineBlock(vBlocks.back().GetHash(), 1300000000 + 60 * i));
    for (CBlock& block : vBlocks)
        ASSERT_TRUE(StoreBlock(block));
    EXPECT_EQ(nNotified, 4);

    for (int i = 0; i <= 3; i++) {
        CChainIndexEntry* pindex = Entry(vBlocks[i]);
        ASSERT_NE(pindex, nullptr);
        EXPECT_EQ(pindex->nBlockHeight, i);
        EXPECT_EQ(pindex->bnTotalWork, CBigNum(i + 1));
        EXPECT_EQ(pindex->pprev, i ? Entry(vBlocks[i - 1]) : nullptr);
        EXPECT_EQ(pindex->psuccessor, i < 3 ? Entry(vBlocks[i + 1]) : nullptr);
        EXPECT_EQ(pindex->GetBlockHash(), vBlocks[i].GetHash());
        EXPECT_EQ(pindex->nTime, vBlocks[i].nTime);
        EXPECT_EQ(pindex->nNonce, vBlocks[i].nNonce);
        EXPECT_EQ(pindex->hashMerkleRoot, vBlocks[i].hashMerkleRoot);
    }
    EXPECT_EQ(pindexGenesisEntry, Entry(vBlocks[0]));
    EXPECT_EQ(pindexBestChain, Entry(vBlocks[3]));
    EXPECT_EQ(hashBestChain, vBlocks[3].GetHash());
    EXPECT_EQ(nBestHeight, 3);
    EXPECT_EQ(bnBestTotalWork, CBigNum(4));
    {
        CTxDB txdb("r");
        uint256 hashStored;
        ASSERT_TRUE(txdb.ReadBestChainHash(hashStored));
        EXPECT_EQ(hashStored, vBlocks[3].GetHash());
        for (const CBlock& block : vBlocks)
            EXPECT_TRUE(txdb.HasRecord(std::make_pair(std::string("blockindex"), block.GetHash())));
    }

    // A second entry for the same block is refused and changes nothing.
    ASSERT_FALSE(vBlocks[2].AddToBlockIndex(1, 8));
    EXPECT_NE(
        ReadLog().find("ERROR: AddToBlockIndex() : " + Hex20(vBlocks[2].GetHash()) + " already exists\n"),
        std::string::npos);
    EXPECT_EQ(mapBlockIndex.size(), 4u);
    EXPECT_EQ(nNotified, 4);

    // A rival of the tip with the same total work: indexed, but the tip seen first stays.
    CBlock blockRival = MineBlock(vBlocks[2].GetHash(), 1300000000 + 500);
    ASSERT_TRUE(StoreBlock(blockRival));
    EXPECT_EQ(Entry(blockRival)->nBlockHeight, 3);
    EXPECT_EQ(Entry(blockRival)->bnTotalWork, CBigNum(4));
    EXPECT_EQ(pindexBestChain, Entry(vBlocks[3]));
    EXPECT_EQ(Entry(vBlocks[2])->psuccessor, Entry(vBlocks[3]));

    // A block whose predecessor is not indexed starts a tree of its own at height 0.
    CBlock blockLoose = MineBlock(TestHash(77), 1300000000 + 900);
    ASSERT_TRUE(StoreBlock(blockLoose));
    EXPECT_EQ(Entry(blockLoose)->nBlockHeight, 0);
    EXPECT_EQ(Entry(blockLoose)->pprev, nullptr);
    EXPECT_EQ(Entry(blockLoose)->bnTotalWork, CBigNum(1));
    EXPECT_EQ(pindexBestChain, Entry(vBlocks[3]));
    EXPECT_EQ(nNotified, 6);
}

TEST_F(ChainIndexDbTest, DumpBlockTreeShowsSideBranchesToTheRight)
{
    // 0 - 1 - 2 - 3 on the best chain, and a side block on 1.
    std::vector<CBlock> vBlocks;
    vBlocks.push_back(MineBlock(uint256(), 1300000000));
    hashGenesisBlock = vBlocks[0].GetHash();
    for (int i = 1; i <= 3; i++)
        vBlocks.push_back(MineBlock(vBlocks.back().GetHash(), 1300000000 + 3600 * i));
    // The side block sorts before block 2, so the walk must move the best-chain child to the
    // front itself.
    CBlock blockSide = MineBlock(vBlocks[1].GetHash(), 1300000000 + 90000);
    for (uint32_t nSalt = 1; blockSide.GetHash() > vBlocks[2].GetHash(); nSalt++)
        blockSide = MineBlock(vBlocks[1].GetHash(), 1300000000 + 90000, nSalt);
    for (CBlock& block : vBlocks)
        ASSERT_TRUE(StoreBlock(block));
    ASSERT_TRUE(StoreBlock(blockSide));
    ASSERT_EQ(pindexBestChain, Entry(vBlocks[3]));

    auto Line = [&](const CBlock& block, int nHeight, const char* pszDate) {
        const CChainIndexEntry* pindex = Entry(block);
        return FormatString("%d (%u,%u) %s  %s  tx 1\n", nHeight, pindex->nFile, pindex->nBlockPos,
                            Hex20(block.GetHash()).c_str(), pszDate);
    };
    const std::string strExpected =
        Line(vBlocks[0], 0, "03/13/11 07:06:40") + Line(vBlocks[1], 1, "03/13/11 08:06:40") + "|\\\n" + "| " +
        Line(blockSide, 2, "03/14/11 08:06:40") + "|\n" + Line(vBlocks[2], 2, "03/13/11 09:06:40") +
        Line(vBlocks[3], 3, "03/13/11 10:06:40");

    size_t nBefore = ReadLog().size();
    DumpBlockTree();
    EXPECT_EQ(ReadLog().substr(nBefore), strExpected);
}

TEST_F(ChainIndexTest, DumpBlockTreeWithoutGenesisEntryReturns)
{
    // Entries but no genesis entry (the walk would start from nothing).
    AddEntry(TestHash(1), AddEntry(TestHash(0), nullptr));
    DumpBlockTree();
}

}  // namespace
