#include "chain/orphantx.h"
#include "net/netprocess.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <boost/filesystem.hpp>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "chain/block.h"
#include "chain/blockaccept.h"
#include "chain/chainindex.h"
#include "chain/db.h"
#include "chain/main.h"
#include "chain/txdb.h"
#include "chain/txmempool.h"
#include "chain_test_env.h"
#include "net/protocol.h"
#include "script/transaction.h"
#include "test_util.h"
#include "util/datadir.h"
#include "util/debuglog.h"
#include "util/options.h"
#include "util/shutdown.h"

namespace {

namespace fs = boost::filesystem;

/** A version-2 transaction spending vPrevouts to one output, its comment padding it to nSize
 *  serialized bytes when nSize is given. */
CTransaction MakeTx(const std::vector<COutPoint>& vPrevouts, size_t nSize = 0)
{
    CTransaction tx;
    for (const COutPoint& prevout : vPrevouts)
        tx.vin.push_back(CTxIn(prevout, CScript() << std::vector<unsigned char>(72, 0x30)));
    tx.vout.push_back(CTxOut(2000000, CScript() << OP_1));
    for (int i = 0; i < 4 && nSize && SerializedSize(tx) != nSize; i++)
        tx.strTxComment.resize(tx.strTxComment.size() + nSize - SerializedSize(tx));
    if (nSize) {
        EXPECT_EQ(SerializedSize(tx), nSize);
    }
    return tx;
}

CDataStream StreamOf(const CTransaction& tx)
{
    CDataStream ss(SERTYPE_NETWORK, WIRE_PROTOCOL_VERSION);
    ss << tx;
    return ss;
}

std::string Short(const uint256& hash)
{
    return hash.ToString().substr(0, 10);
}

// A fresh data directory with the block-index database; the orphan maps, the pool and whatever
// the test puts into mapBlockIndex and mapOrphanBlockByHash are emptied again afterwards.
class OrphanTxTest : public ::testing::Test, protected CChainTestDataDir, protected CChainTestGlobals
{
protected:
    std::vector<uint256> vOrphanBlocks;

    void SetUp() override
    {
        SaveChainGlobals();
        ASSERT_TRUE(OpenDataDir("orphantx"));
        mempool.clear();
        ClearOrphans();
    }
    void TearDown() override
    {
        ClearOrphans();
        for (const uint256& hash : vOrphanBlocks)
            mapOrphanBlockByHash.erase(hash);  // the blocks belong to the test
        CloseDataDir();
        RestoreChainGlobals();
    }
    static void ClearOrphans()
    {
        mapOrphanTxByPrevout.clear();
        mapOrphanTxByHash.clear();
    }
    void AddIndexEntry(const uint256& hash)
    {
        CChainIndexEntry*& pindex = mapBlockIndex[hash];
        pindex = new CChainIndexEntry();
        pindex->pBlockHash = &mapBlockIndex.find(hash)->first;
    }
    void AddOrphanBlock(CBlock& block)
    {
        mapOrphanBlockByHash[block.GetHash()] = &block;
        vOrphanBlocks.push_back(block.GetHash());
    }
};

TEST_F(OrphanTxTest, StoreListsEachPreviousTransactionOnceAndRemoveErasesIt)
{
    const uint256 hashP1(0x1111), hashP2(0x2222);
    // Two inputs spend outputs of P1: the orphan is listed once under it.
    CTransaction txA = MakeTx({COutPoint(hashP1, 0), COutPoint(hashP1, 1), COutPoint(hashP2, 0)});
    CTransaction txB = MakeTx({COutPoint(hashP1, 2)});
    const uint256 hashA = txA.GetHash(), hashB = txB.GetHash();
    {
        CLogCapture capture;
        EXPECT_TRUE(StoreOrphanTransaction(StreamOf(txA)));
        EXPECT_EQ(capture.Finish(), "stored orphan tx " + Short(hashA) + " (mapsz 1)\n");
    }
    {
        CLogCapture capture;
        EXPECT_FALSE(StoreOrphanTransaction(StreamOf(txA)));
        EXPECT_EQ(capture.Finish(), "");
    }
    ASSERT_TRUE(StoreOrphanTransaction(StreamOf(txB)));
    ASSERT_EQ(mapOrphanTxByHash.size(), 2u);
    ASSERT_EQ(mapOrphanTxByPrevout.size(), 2u);
    ASSERT_EQ(mapOrphanTxByPrevout[hashP1].size(), 2u);
    ASSERT_EQ(mapOrphanTxByPrevout[hashP2].size(), 1u);
    EXPECT_EQ(mapOrphanTxByPrevout[hashP2][hashA], mapOrphanTxByHash[hashA].get());

    // The stored message reads back as the transaction.
    CTransaction txRead;
    CDataStream(*mapOrphanTxByPrevout[hashP1][hashB]) >> txRead;
    EXPECT_EQ(txRead.GetHash(), hashB);

    RemoveOrphanTransaction(hashA);
    EXPECT_EQ(mapOrphanTxByHash.count(hashA), 0u);
    EXPECT_EQ(mapOrphanTxByPrevout.count(hashP2), 0u);  // its inner map became empty
    ASSERT_EQ(mapOrphanTxByPrevout.count(hashP1), 1u);
    EXPECT_EQ(mapOrphanTxByPrevout[hashP1].count(hashB), 1u);

    RemoveOrphanTransaction(hashA);  // no longer kept: nothing happens
    RemoveOrphanTransaction(hashB);
    EXPECT_TRUE(mapOrphanTxByHash.empty());
    EXPECT_TRUE(mapOrphanTxByPrevout.empty());
}

TEST_F(OrphanTxTest, SizeLimitCountsTheUnreadBytes)
{
    CTransaction tx5000 = MakeTx({COutPoint(uint256(1), 0)}, 5000);
    CTransaction tx5001 = MakeTx({COutPoint(uint256(2), 0)}, 5001);
    EXPECT_TRUE(StoreOrphanTransaction(StreamOf(tx5000)));
    {
        CLogCapture capture;
        EXPECT_FALSE(StoreOrphanTransaction(StreamOf(tx5001)));
        EXPECT_EQ(capture.Finish(),
                  "ignoring large orphan tx (size: 5001, hash: " + Short(tx5001.GetHash()) + ")\n");
    }
    EXPECT_EQ(mapOrphanTxByHash.size(), 1u);
    EXPECT_EQ(mapOrphanTxByPrevout.count(uint256(2)), 0u);

    // Bytes the caller already consumed are neither counted nor kept, and the stored copy keeps
    // the stream's type and version.
    CTransaction tx = MakeTx({COutPoint(uint256(3), 0)}, 5000);
    CDataStream ss(SERTYPE_DISK, CLIENT_VERSION_NUMBER);
    ss << std::string(2000, 'x') << tx;
    std::string strSkipped;
    ss >> strSkipped;
    ASSERT_TRUE(StoreOrphanTransaction(ss));
    EXPECT_EQ(ss.size(), 5000u);  // the caller's stream is not consumed
    const CDataStream& ssStored = *mapOrphanTxByHash[tx.GetHash()];
    EXPECT_EQ(ssStored.size(), 5000u);
    EXPECT_EQ(ssStored.str(), ss.str());
    EXPECT_EQ(ssStored.GetType(), SERTYPE_DISK);
    EXPECT_EQ(ssStored.GetVersion(), CLIENT_VERSION_NUMBER);
}

TEST_F(OrphanTxTest, UnreadableMessageThrowsAndStoresNothing)
{
    CDataStream ss = StreamOf(MakeTx({COutPoint(uint256(1), 0)}));
    ss.resize(ss.size() - 1);
    EXPECT_THROW(StoreOrphanTransaction(ss), std::ios_base::failure);
    EXPECT_TRUE(mapOrphanTxByHash.empty());
    EXPECT_TRUE(mapOrphanTxByPrevout.empty());
}

TEST_F(OrphanTxTest, TrimRemovesDownToTheMaximum)
{
    for (uint64_t n = 1; n <= 5; n++)
        ASSERT_TRUE(
            StoreOrphanTransaction(StreamOf(MakeTx({COutPoint(uint256(n), 0), COutPoint(uint256(99), n)}))));
    EXPECT_EQ(TrimOrphanTransactions(5), 0u);
    EXPECT_EQ(TrimOrphanTransactions(7), 0u);
    EXPECT_EQ(mapOrphanTxByHash.size(), 5u);

    EXPECT_EQ(TrimOrphanTransactions(2), 3u);
    EXPECT_EQ(mapOrphanTxByHash.size(), 2u);
    EXPECT_EQ(mapOrphanTxByPrevout.size(), 3u);  // two own previous hashes and the shared one
    EXPECT_EQ(mapOrphanTxByPrevout[uint256(99)].size(), 2u);

    EXPECT_EQ(TrimOrphanTransactions(0), 2u);
    EXPECT_TRUE(mapOrphanTxByHash.empty());
    EXPECT_TRUE(mapOrphanTxByPrevout.empty());
}

TEST_F(OrphanTxTest, HaveInventoryItem)
{
    CTransaction txPooled = MakeTx({COutPoint(uint256(1), 0)});
    CTransaction txOrphan = MakeTx({COutPoint(uint256(2), 0)});
    CTransaction txIndexed = MakeTx({COutPoint(uint256(3), 0)});
    {
        LOCK(mempool.cs);
        mempool.InsertUnchecked(txPooled.GetHash(), txPooled);
    }
    ASSERT_TRUE(StoreOrphanTransaction(StreamOf(txOrphan)));
    CTxDB txdb("cr+");
    ASSERT_TRUE(txdb.InsertTxIndex(txIndexed, CDiskTxPos(1, 8, 89)));

    const uint256 hashIndexedBlock(0xb1), hashOrphanBlock(0xb2);
    AddIndexEntry(hashIndexedBlock);
    CBlock blockOrphan;
    blockOrphan.nNonce = 7;
    AddOrphanBlock(blockOrphan);

    const struct
    {
        int nType;
        uint256 hash;
        bool fHave;
    } vCases[] = {
        {INV_TX, txPooled.GetHash(), true},
        {INV_TX, txOrphan.GetHash(), true},
        {INV_TX, txIndexed.GetHash(), true},  // only in the transaction index
        {INV_TX, uint256(0x77), false},
        {INV_TX, hashIndexedBlock, false},  // a block hash is no transaction
        {INV_BLOCK, hashIndexedBlock, true},
        {INV_BLOCK, blockOrphan.GetHash(), true},
        {INV_BLOCK, txPooled.GetHash(), false},
        {INV_BLOCK, hashOrphanBlock, false},
        {3, uint256(0x77), true},  // other types are never requested
        {0, uint256(0x77), true},
    };
    for (const auto& c : vCases)
        EXPECT_EQ(HaveInventoryItem(txdb, CInv(c.nType, c.hash)), c.fHave)
            << c.nType << " " << c.hash.ToString();
}

TEST_F(OrphanTxTest, FindOrphanChainRoot)
{
    CBlock blockLone;
    blockLone.hashPrevBlock = uint256(0x1234);
    EXPECT_EQ(FindOrphanChainRoot(&blockLone), blockLone.GetHash());  // not stored itself
    AddOrphanBlock(blockLone);
    EXPECT_EQ(FindOrphanChainRoot(&blockLone), blockLone.GetHash());

    CBlock block2, block3;
    block2.hashPrevBlock = blockLone.GetHash();
    AddOrphanBlock(block2);
    block3.hashPrevBlock = block2.GetHash();
    EXPECT_EQ(FindOrphanChainRoot(&block3), blockLone.GetHash());
}

/** An orphan of nInputs inputs with empty signature scripts, each spending a transaction of its
 *  own (hashes from nFirstPrev on): the most listings a message of its size can carry. */
CTransaction MakeWideTx(uint64_t nFirstPrev, unsigned int nInputs)
{
    CTransaction tx;
    for (unsigned int i = 0; i < nInputs; i++)
        tx.vin.push_back(CTxIn(COutPoint(uint256(nFirstPrev + i), 0), CScript()));
    tx.vout.push_back(CTxOut(2000000, CScript() << OP_1));
    return tx;
}

TEST_F(OrphanTxTest, MemoryCountsTheListingsAndComesBackOnRemoval)
{
    // 120 inputs in 4941 bytes: the message is the smaller part of what such an orphan holds.
    CTransaction txWide = MakeWideTx(1000, 120);
    ASSERT_LE(SerializedSize(txWide), MAX_ORPHAN_TX_SIZE);
    EXPECT_EQ(GetOrphanTxMemoryUsage(), 0u);
    ASSERT_TRUE(StoreOrphanTransaction(StreamOf(txWide)));
    const size_t nWide = GetOrphanTxMemoryUsage();
    // Each listing keeps its hash twice (outer and inner key) and a pointer, at the least.
    EXPECT_GE(nWide, SerializedSize(txWide) + 120 * (2 * sizeof(uint256) + sizeof(void*)));

    // Shared and repeated previous transactions: whatever order the orphans leave in, every
    // removal gives back exactly what its storing took.
    CTransaction txA = MakeTx({COutPoint(uint256(1), 0), COutPoint(uint256(1), 1), COutPoint(uint256(2), 0)});
    CTransaction txB = MakeTx({COutPoint(uint256(1), 2), COutPoint(uint256(3), 0)});
    ASSERT_TRUE(StoreOrphanTransaction(StreamOf(txA)));
    const size_t nWithA = GetOrphanTxMemoryUsage();
    ASSERT_TRUE(StoreOrphanTransaction(StreamOf(txB)));
    const size_t nWithAB = GetOrphanTxMemoryUsage();
    EXPECT_GT(nWithAB, nWithA);
    RemoveOrphanTransaction(txA.GetHash());
    const size_t nWithB = GetOrphanTxMemoryUsage();
    ASSERT_TRUE(StoreOrphanTransaction(StreamOf(txA)));
    EXPECT_EQ(GetOrphanTxMemoryUsage(), nWithAB);
    RemoveOrphanTransaction(txB.GetHash());
    EXPECT_EQ(GetOrphanTxMemoryUsage(), nWithA);
    RemoveOrphanTransaction(txA.GetHash());
    EXPECT_EQ(GetOrphanTxMemoryUsage(), nWide);
    EXPECT_LT(nWithB, nWithAB);

    RemoveOrphanTransaction(txWide.GetHash());
    EXPECT_EQ(GetOrphanTxMemoryUsage(), 0u);
    ClearOrphanTransactions();
    EXPECT_TRUE(mapOrphanTxByPrevout.empty());
}

TEST_F(OrphanTxTest, TrimHoldsTheByteBoundAgainstAFloodOfWideOrphans)
{
    // Equal orphans, so a bound of three of them keeps three whichever are drawn.
    for (uint64_t n = 0; n < 5; n++)
        ASSERT_TRUE(StoreOrphanTransaction(StreamOf(MakeWideTx(1000 * (n + 1), 10))));
    const size_t nEach = GetOrphanTxMemoryUsage() / 5;
    EXPECT_EQ(TrimOrphanTransactions(100, 5 * nEach), 0u);
    EXPECT_EQ(TrimOrphanTransactions(100, 3 * nEach), 2u);
    EXPECT_EQ(mapOrphanTxByHash.size(), 3u);
    EXPECT_EQ(GetOrphanTxMemoryUsage(), 3 * nEach);
    EXPECT_EQ(TrimOrphanTransactions(100, 0), 3u);
    EXPECT_TRUE(mapOrphanTxByPrevout.empty());

    // The "tx" handler's own trim after every stored orphan: the count limit alone would let
    // such orphans take some 300 MB.
    const unsigned int nFlood = 1200;
    size_t nMost = 0, nEachWide = 0;
    for (unsigned int n = 0; n < nFlood; n++) {
        ASSERT_TRUE(StoreOrphanTransaction(StreamOf(MakeWideTx(1000 * (n + 1), 120))));
        if (n == 0) nEachWide = GetOrphanTxMemoryUsage();
        TrimOrphanTransactions(MAX_ORPHAN_TRANSACTIONS);
        nMost = std::max(nMost, GetOrphanTxMemoryUsage());
    }
    EXPECT_LE(nMost, MAX_ORPHAN_TX_BYTES);
    EXPECT_LT(mapOrphanTxByHash.size(), nFlood);
    // Only as many are evicted as the bound needs.
    EXPECT_GT(GetOrphanTxMemoryUsage(), MAX_ORPHAN_TX_BYTES - nEachWide);
}

// A peer that grinds the hashes of its orphans into the range just above an honest orphan's hash
// must not make the honest one the likely victim: each eviction draws among the orphans alike.
TEST_F(OrphanTxTest, EvictionCannotBeAimedThroughTheHashes)
{
    CTransaction txHonest = MakeTx({COutPoint(uint256(1), 0)});
    const uint256 hashHonest = txHonest.GetHash();
    std::vector<CTransaction> vFlood;
    for (uint64_t n = 0; vFlood.size() < 20; n++) {
        ASSERT_LT(n, 1000000u);
        CTransaction tx = MakeTx({COutPoint(uint256(2 + vFlood.size()), 0)});
        tx.strTxComment = std::to_string(n);
        const uint256 hash = tx.GetHash();
        if (hashHonest < hash && (hash >> 248) == (hashHonest >> 248)) vFlood.push_back(tx);
    }

    const int nRounds = 60;
    int nHonestEvicted = 0;
    for (int nRound = 0; nRound < nRounds; nRound++) {
        ClearOrphanTransactions();
        ASSERT_TRUE(StoreOrphanTransaction(StreamOf(txHonest)));
        for (const CTransaction& tx : vFlood)
            ASSERT_TRUE(StoreOrphanTransaction(StreamOf(tx)));
        ASSERT_EQ(TrimOrphanTransactions(static_cast<unsigned int>(vFlood.size())), 1u);
        if (!mapOrphanTxByHash.count(hashHonest)) nHonestEvicted++;
    }
    // Drawn alike, the honest orphan goes about 3 times in 60; chosen through a random hash, the
    // orphan after the widest gap, it would go nearly every time.
    EXPECT_LT(nHonestEvicted, 20);
}

}  // namespace
