#include "chain/txdb.h"

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>
#include <cstdint>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "chain/block.h"
#include "chain/db.h"
#include "chain/main.h"
#include "chain_test_env.h"
#include "script/transaction.h"
#include "test_util.h"
#include "util/datadir.h"
#include "util/debuglog.h"
#include "util/options.h"
#include "util/shutdown.h"

namespace {

namespace fs = boost::filesystem;

std::string Bytes(const CDataStream& ss)
{
    return std::string(ss.begin(), ss.end());
}

std::string HashBytes(const uint256& hash)
{
    return std::string(reinterpret_cast<const char*>(hash.begin()), 32);
}

std::string Le32(uint32_t n)
{
    std::string str(4, '\0');
    for (int i = 0; i < 4; i++)
        str[i] = static_cast<char>((n >> (8 * i)) & 0xff);
    return str;
}

/** A value written as the bytes themselves, to plant damaged records. */
struct CRawValue
{
    std::string str;
    template <typename Stream>
    void Serialize(Stream& s) const
    {
        s.write(str.data(), str.size());
    }
};

// A fresh data directory per test, with the chain globals saved and put back; every entry the
// test leaves in mapBlockIndex is deleted (the map owns them). The proof-of-work limit is raised
// to 2^255 so blocks are mined in a few hashes.
class TxDbTest : public ::testing::Test, protected CChainTestDataDir, protected CChainTestGlobals
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(mapBlockIndex.empty());
        SaveChainGlobals();
        ASSERT_TRUE(OpenDataDir("txdb"));
        RaisePowLimit();
    }
    void TearDown() override
    {
        EXPECT_TRUE(CloseDataDir());
        RestoreChainGlobals();
    }
    void Reset(const std::vector<std::string>& vArgs) { ResetArgs(vArgs); }
    /** Every record of the file as raw key bytes to raw value bytes. */
    static std::map<std::string, std::string> RawRecords(CDB& db)
    {
        std::map<std::string, std::string> mapRecords;
        Dbc* pcursor = db.OpenCursor();
        EXPECT_NE(pcursor, nullptr);
        if (!pcursor) return mapRecords;
        while (true) {
            CDataStream ssKey(SERTYPE_DISK, CLIENT_VERSION_NUMBER);
            CDataStream ssValue(SERTYPE_DISK, CLIENT_VERSION_NUMBER);
            int nResult = db.ReadCursorRecord(pcursor, ssKey, ssValue, DB_NEXT);
            if (nResult != 0) {
                EXPECT_EQ(nResult, DB_NOTFOUND);
                break;
            }
            mapRecords[Bytes(ssKey)] = Bytes(ssValue);
        }
        pcursor->close();
        return mapRecords;
    }

    /** A block on hashPrev with a coinbase tagged by nTag, mined at nBits. */
    static CBlock MineBlock(const uint256& hashPrev, uint32_t nTime, uint32_t nBits, unsigned char nTag)
    {
        CBlock block;
        block.hashPrevBlock = hashPrev;
        block.nTime = nTime;
        block.nBits = nBits;
        CTransaction tx;
        tx.vin.resize(1);
        tx.vin[0].scriptSig = CScript() << static_cast<int64_t>(nTag) << static_cast<int64_t>(nTag);
        tx.vout.push_back(CTxOut(50 * COIN_UNITS, CScript()));
        tx.vout.push_back(CTxOut(1, CScript()));
        block.vtx.push_back(tx);
        block.hashMerkleRoot = block.FillMerkleTree();
        CBigNum bnTarget;
        bnTarget.AssignCompact(nBits);
        while (block.GetPoWHash() > bnTarget.ToUint256())
            block.nNonce++;
        return block;
    }

    struct CStoredBlock
    {
        CBlock block;
        unsigned int nFile = 0;
        unsigned int nBlockPos = 0;
        CDiskTxPos posCoinbase;
    };

    /** A chain of blocks with the given targets, written to the block files; the first is made
     *  the genesis block. Nothing is indexed yet. */
    std::vector<CStoredBlock> WriteBlocks(const std::vector<uint32_t>& vBits)
    {
        std::vector<CStoredBlock> vStored;
        for (size_t i = 0; i < vBits.size(); i++) {
            CStoredBlock stored;
            stored.block = MineBlock(i ? vStored.back().block.GetHash() : uint256(),
                                     1300000000 + 60 * static_cast<uint32_t>(i), vBits[i],
                                     static_cast<unsigned char>(i + 1));
            EXPECT_TRUE(stored.block.WriteToDisk(stored.nFile, stored.nBlockPos));
            // One transaction: it follows the 80-byte header and the 1-byte count.
            stored.posCoinbase = CDiskTxPos(stored.nFile, stored.nBlockPos, stored.nBlockPos + 81);
            vStored.push_back(stored);
        }
        hashGenesisBlock = vStored.front().block.GetHash();
        return vStored;
    }

    /** The disk form the chain's entry at nHeight has on the best chain of vStored. */
    static CDiskChainIndexEntry DiskEntry(const std::vector<CStoredBlock>& vStored, size_t nHeight)
    {
        const CBlock& block = vStored[nHeight].block;
        CDiskChainIndexEntry diskindex;
        diskindex.nFile = vStored[nHeight].nFile;
        diskindex.nBlockPos = vStored[nHeight].nBlockPos;
        diskindex.nBlockHeight = static_cast<int32_t>(nHeight);
        diskindex.nVersion = block.nVersion;
        diskindex.hashPrevBlock = block.hashPrevBlock;
        diskindex.hashMerkleRoot = block.hashMerkleRoot;
        diskindex.nTime = block.nTime;
        diskindex.nBits = block.nBits;
        diskindex.nNonce = block.nNonce;
        if (nHeight + 1 < vStored.size()) diskindex.hashNextBlock = vStored[nHeight + 1].block.GetHash();
        return diskindex;
    }

    /** Indexes every block of vStored as the best chain, with its coinbase's index record. */
    static void IndexChain(const std::vector<CStoredBlock>& vStored)
    {
        CTxDB txdb("cr+");
        for (size_t i = 0; i < vStored.size(); i++) {
            ASSERT_TRUE(txdb.WriteBlockIndex(DiskEntry(vStored, i)));
            ASSERT_TRUE(txdb.InsertTxIndex(vStored[i].block.vtx[0], vStored[i].posCoinbase));
        }
        ASSERT_TRUE(txdb.WriteHashBestChain(vStored.back().block.GetHash()));
    }

    static bool Load()
    {
        CTxDB txdb("cr");
        return txdb.LoadBlockIndex();
    }
};

TEST_F(TxDbTest, RecordsHaveTheirExactKeyAndValueBytes)
{
    CDiskChainIndexEntry diskindex;
    diskindex.hashNextBlock = uint256(0x1111);
    diskindex.nFile = 1;
    diskindex.nBlockPos = 8;
    diskindex.nBlockHeight = 7;
    diskindex.nVersion = 1;
    diskindex.hashPrevBlock = uint256(0x2222);
    diskindex.hashMerkleRoot = uint256(0x3333);
    diskindex.nTime = 1300000000;
    diskindex.nBits = 0x1e0ffff0;
    diskindex.nNonce = 42;
    diskindex.bnTotalWork = CBigNum(12345);  // never stored

    // The block hash is that of the header the entry holds, as the block itself computes it.
    CBlock header;
    header.nVersion = 1;
    header.hashPrevBlock = diskindex.hashPrevBlock;
    header.hashMerkleRoot = diskindex.hashMerkleRoot;
    header.nTime = diskindex.nTime;
    header.nBits = diskindex.nBits;
    header.nNonce = diskindex.nNonce;
    const uint256 hashBlock = header.GetHash();
    EXPECT_EQ(diskindex.GetBlockHash(), hashBlock);

    const uint256 hashTx(0x4444);
    CTxSpendIndex txindex;
    txindex.posTx = CDiskTxPos(1, 8, 89);
    txindex.vSpent = {CDiskTxPos(), CDiskTxPos(2, 300, 381)};

    CBigNum bnWork;
    bnWork.AssignByteVector({0x01, 0x02, 0x03});
    const uint256 hashBest(0x5555);

    {
        CTxDB txdb("cr+");
        ASSERT_TRUE(txdb.WriteBlockIndex(diskindex));
        ASSERT_TRUE(txdb.UpdateTxIndex(hashTx, txindex));
        ASSERT_TRUE(txdb.WriteHashBestChain(hashBest));
        ASSERT_TRUE(txdb.StoreBestInvalidWork(bnWork));
    }

    CDB db("blkindex.dat", "r");
    std::map<std::string, std::string> mapRecords = RawRecords(db);
    const std::string strVersion = Le32(1030000);
    const std::string strNull = Le32(0xffffffff) + Le32(0) + Le32(0);
    std::map<std::string, std::string> mapExpected = {
        {std::string("\x0a") + "blockindex" + HashBytes(hashBlock),
         strVersion + HashBytes(diskindex.hashNextBlock) + Le32(1) + Le32(8) + Le32(7) + Le32(1) +
             HashBytes(diskindex.hashPrevBlock) + HashBytes(diskindex.hashMerkleRoot) + Le32(1300000000) +
             Le32(0x1e0ffff0) + Le32(42)},
        {std::string("\x02") + "tx" + HashBytes(hashTx),
         strVersion + Le32(1) + Le32(8) + Le32(89) + "\x02" + strNull + Le32(2) + Le32(300) + Le32(381)},
        {std::string("\x0d") + "hashBestChain", HashBytes(hashBest)},
        {std::string("\x11") + "bnBestInvalidWork", std::string("\x03\x01\x02\x03")},
        {std::string("\x07") + "version", strVersion},
    };
    EXPECT_EQ(mapRecords, mapExpected);
    EXPECT_EQ(mapRecords[std::string("\x0a") + "blockindex" + HashBytes(hashBlock)].size(), 128u);

    // Hashing streams leave the record versions out.
    EXPECT_EQ(GetSerializedSize(diskindex, SERTYPE_HASH, CLIENT_VERSION_NUMBER), 124u);
    EXPECT_EQ(GetSerializedSize(txindex, SERTYPE_HASH, CLIENT_VERSION_NUMBER), 12u + 1 + 24);
}

TEST_F(TxDbTest, ChainStateRecordsReadBack)
{
    CTxDB txdb("cr+");
    uint256 hash(0x77);
    CBigNum bn(99);
    EXPECT_FALSE(txdb.ReadBestChainHash(hash));
    EXPECT_FALSE(txdb.LoadBestInvalidWork(bn));

    ASSERT_TRUE(txdb.WriteHashBestChain(uint256(0x1234)));
    CBigNum bnWork = CBigNum(1) << 200;
    ASSERT_TRUE(txdb.StoreBestInvalidWork(bnWork));
    EXPECT_TRUE(txdb.ReadBestChainHash(hash));
    EXPECT_EQ(hash, uint256(0x1234));
    EXPECT_TRUE(txdb.LoadBestInvalidWork(bn));
    EXPECT_EQ(bn, bnWork);

    // A handle that can no longer write reports every write as failed.
    txdb.CloseFile();
    CTransaction tx;
    EXPECT_FALSE(txdb.WriteHashBestChain(uint256(0x1)));
    EXPECT_FALSE(txdb.StoreBestInvalidWork(bnWork));
    EXPECT_FALSE(txdb.WriteBlockIndex(CDiskChainIndexEntry()));
    EXPECT_FALSE(txdb.UpdateTxIndex(uint256(0x1), CTxSpendIndex()));
    EXPECT_FALSE(txdb.InsertTxIndex(tx, CDiskTxPos(1, 8, 89)));
    EXPECT_FALSE(txdb.RemoveTxIndex(tx));

    EXPECT_EQ(CDiskTxPos().ToString(), "(nFile=-1, nBlockPos=0, nTxPos=0)");
    EXPECT_EQ(CDiskTxPos(1, 8, 89).ToString(), "(nFile=1, nBlockPos=8, nTxPos=89)");
}

TEST_F(TxDbTest, TxIndexRecordsRoundTripWithTheirSpendSlots)
{
    CTransaction tx;
    tx.vin.resize(1);
    tx.vin[0].prevout = COutPoint(uint256(0xabc), 0);
    for (int i = 0; i < 3; i++)
        tx.vout.push_back(CTxOut(1000 + i, CScript()));
    const uint256 hashTx = tx.GetHash();

    CTxDB txdb("cr+");
    CTxSpendIndex txindex;
    txindex.posTx = CDiskTxPos(5, 6, 7);  // left over: a failed read resets it
    txindex.vSpent.resize(2);
    EXPECT_FALSE(txdb.HasTxIndex(hashTx));
    EXPECT_FALSE(txdb.ReadTxIndex(hashTx, txindex));
    EXPECT_TRUE(txindex.posTx.IsNull());
    EXPECT_TRUE(txindex.vSpent.empty());

    // A fresh record has one null slot per output.
    ASSERT_TRUE(txdb.InsertTxIndex(tx, CDiskTxPos(1, 8, 89)));
    EXPECT_TRUE(txdb.HasTxIndex(hashTx));
    ASSERT_TRUE(txdb.ReadTxIndex(hashTx, txindex));
    EXPECT_EQ(txindex.posTx, CDiskTxPos(1, 8, 89));
    ASSERT_EQ(txindex.vSpent.size(), 3u);
    for (const CDiskTxPos& pos : txindex.vSpent)
        EXPECT_TRUE(pos.IsNull());

    // Spending outputs 0 and 2 and unspending 0 again keeps every slot where it belongs.
    txindex.vSpent[0] = CDiskTxPos(2, 100, 181);
    txindex.vSpent[2] = CDiskTxPos(3, 200, 400);
    ASSERT_TRUE(txdb.UpdateTxIndex(hashTx, txindex));
    CTxSpendIndex txindexRead;
    ASSERT_TRUE(txdb.ReadTxIndex(hashTx, txindexRead));
    EXPECT_EQ(txindexRead, txindex);
    txindex.vSpent[0].SetNull();
    ASSERT_TRUE(txdb.UpdateTxIndex(hashTx, txindex));
    ASSERT_TRUE(txdb.ReadTxIndex(hashTx, txindexRead));
    EXPECT_EQ(txindexRead, txindex);
    EXPECT_TRUE(txindexRead.vSpent[0].IsNull());
    EXPECT_EQ(txindexRead.vSpent[2], CDiskTxPos(3, 200, 400));

    // Erasing succeeds also when there is nothing left to erase.
    EXPECT_TRUE(txdb.RemoveTxIndex(tx));
    EXPECT_FALSE(txdb.HasTxIndex(hashTx));
    EXPECT_TRUE(txdb.RemoveTxIndex(tx));

    // A record whose slot vector is cut short is refused, not half read.
    ASSERT_TRUE(
        txdb.Write(std::make_pair(std::string("tx"), hashTx),
                   CRawValue{Le32(1030000) + Le32(1) + Le32(8) + Le32(89) + "\x03" + Le32(0xffffffff)}));
    EXPECT_FALSE(txdb.ReadTxIndex(hashTx, txindexRead));
}

TEST_F(TxDbTest, TransactionsReadBackThroughTheirIndexRecords)
{
    std::vector<CStoredBlock> vStored = WriteBlocks({0x21008000, 0x21008000});
    IndexChain(vStored);
    const CTransaction& txStored = vStored[1].block.vtx[0];
    const uint256 hashTx = txStored.GetHash();

    CTxDB txdb("r");
    CTransaction tx;
    CTxSpendIndex txindex;
    ASSERT_TRUE(txdb.ReadTxFromDisk(hashTx, tx, txindex));
    EXPECT_EQ(tx.GetHash(), hashTx);
    EXPECT_EQ(txindex.posTx, vStored[1].posCoinbase);
    EXPECT_TRUE(txdb.ReadTxFromDisk(COutPoint(hashTx, 5), tx));  // the output index is not checked here

    // Through an outpoint: the output must exist, else the transaction is left empty.
    ASSERT_TRUE(tx.ReadFromDisk(txdb, COutPoint(hashTx, 1), txindex));
    EXPECT_EQ(tx.GetHash(), hashTx);
    EXPECT_FALSE(tx.ReadFromDisk(txdb, COutPoint(hashTx, 2), txindex));
    EXPECT_TRUE(tx.vin.empty());
    EXPECT_TRUE(tx.vout.empty());
    EXPECT_FALSE(tx.ReadFromDisk(txdb, COutPoint(uint256(0x999), 0), txindex));
    EXPECT_FALSE(txdb.ReadTxFromDisk(uint256(0x999), tx));

    // Positions that lead nowhere give a logged false.
    EXPECT_FALSE(tx.ReadFromDisk(CDiskTxPos(7, 0, 0)));
    EXPECT_FALSE(tx.ReadFromDisk(CDiskTxPos(1, 0, 0xfffffff0)));
    std::string strLog = ReadLog();
    EXPECT_NE(strLog.find("ERROR: CTransaction::ReadFromDisk() : OpenBlockFile failed\n"), std::string::npos);
    EXPECT_NE(
        strLog.find(
            "ERROR: bool CTransaction::ReadFromDisk(CDiskTxPos, FILE**)() : deserialize or I/O error\n"),
        std::string::npos);
}

// A connect's records read ahead answer ReadTxIndex, found or not, only until the handle changes
// a record or ends a transaction; a transaction kept for a number of reads is handed out that
// often, and a read after those reads the file again.
TEST_F(TxDbTest, WhatIsReadAheadStandsUntilTheHandleChanges)
{
    std::vector<CStoredBlock> vStored = WriteBlocks({0x21008000, 0x21008000});
    IndexChain(vStored);
    const CTransaction& txStored = vStored[1].block.vtx[0];
    const uint256 hashStored = txStored.GetHash();
    const uint256 hashAbsent(0x5151);

    CTxDB txdb("r+");
    CTxSpendIndex txindexStored;
    ASSERT_TRUE(txdb.ReadTxIndex(hashStored, txindexStored));
    TxIndexReadMap mapRead;
    CTxIndexRead readMarked;
    readMarked.fFound = true;
    readMarked.txindex = CTxSpendIndex(CDiskTxPos(9, 9, 9), 1);
    mapRead[hashAbsent] = readMarked;
    mapRead[hashStored] = CTxIndexRead();  // read as absent

    struct
    {
        const char* pszName;
        std::function<void()> fnChange;
    } vChanges[] = {
        {"a write", [&]() { ASSERT_TRUE(txdb.UpdateTxIndex(uint256(0x77), CTxSpendIndex())); }},
        {"an erasure", [&]() { ASSERT_TRUE(txdb.Erase(std::make_pair(std::string("tx"), uint256(0x77)))); }},
        {"an aborted transaction",
         [&]() {
             ASSERT_TRUE(txdb.TxnBegin());
             ASSERT_TRUE(txdb.TxnCancel());
         }},
        {"dropping the records", [&]() { txdb.UseReadAhead(nullptr); }},
    };
    for (const auto& change : vChanges) {
        SCOPED_TRACE(change.pszName);
        txdb.UseReadAhead(&mapRead);
        CTxSpendIndex txindex;
        EXPECT_TRUE(txdb.ReadTxIndex(hashAbsent, txindex));
        EXPECT_EQ(txindex, readMarked.txindex);
        EXPECT_FALSE(txdb.ReadTxIndex(hashStored, txindex));
        EXPECT_TRUE(txindex.posTx.IsNull());
        change.fnChange();
        EXPECT_FALSE(txdb.ReadTxIndex(hashAbsent, txindex));
        ASSERT_TRUE(txdb.ReadTxIndex(hashStored, txindex));
        EXPECT_EQ(txindex, txindexStored);
    }

    // What the connect's reader hands out carries the hash computed once for it: kept with it
    // (a copy, then the last read's move) or computed when first read from the file.
    CTransaction txMarked;
    txMarked.nLockTime = 4242;
    CTransaction txKept(txMarked);
    txKept.CacheHash();
    CBlockFileReader files(true);
    files.Keep(txindexStored.posTx, std::move(txKept), 2);
    for (int nRead = 0; nRead < 4; nRead++) {
        CTransaction tx;
        ASSERT_TRUE(files.ReadTransaction(txindexStored.posTx, tx));
        EXPECT_TRUE(tx.IsHashCached()) << nRead;
        EXPECT_EQ(tx.GetHash(), nRead < 2 ? txMarked.GetHash() : hashStored) << nRead;
        EXPECT_EQ(CTransaction(tx).GetHash(), tx.GetHash()) << nRead;  // a copy computes it afresh
    }
}

TEST_F(TxDbTest, ChainReloadsWithLinksHeightsAndWork)
{
    // Targets of 2^255, just under 2^254 and just under 2^253: works of 1, 4 and 8, so total
    // works of 1, 5 and 13.
    std::vector<CStoredBlock> vStored = WriteBlocks({0x21008000, 0x203fffff, 0x201fffff});
    IndexChain(vStored);
    {
        CTxDB txdb("r+");
        ASSERT_TRUE(txdb.StoreBestInvalidWork(CBigNum(5)));
    }

    // A consistent chain passes every level with no change of the best chain.
    for (const char* pszLevel : {"-checklevel=0", "-checklevel=1", "-checklevel=6"}) {
        SCOPED_TRACE(pszLevel);
        Reset({pszLevel, "-checkblocks=0"});
        ForgetIndex();
        ASSERT_TRUE(Load());

        ASSERT_EQ(mapBlockIndex.size(), 3u);
        std::vector<CChainIndexEntry*> vEntries;
        for (const CStoredBlock& stored : vStored) {
            auto mi = mapBlockIndex.find(stored.block.GetHash());
            ASSERT_NE(mi, mapBlockIndex.end());
            vEntries.push_back(mi->second);
        }
        const int vWork[] = {1, 5, 13};
        for (size_t i = 0; i < 3; i++) {
            const CChainIndexEntry* pindex = vEntries[i];
            EXPECT_EQ(*pindex->pBlockHash, vStored[i].block.GetHash());
            EXPECT_EQ(pindex->pprev, i ? vEntries[i - 1] : nullptr);
            EXPECT_EQ(pindex->psuccessor, i < 2 ? vEntries[i + 1] : nullptr);
            EXPECT_EQ(pindex->nBlockHeight, static_cast<int>(i));
            EXPECT_EQ(pindex->bnTotalWork.ToString(), std::to_string(vWork[i]));
            EXPECT_EQ(pindex->nFile, vStored[i].nFile);
            EXPECT_EQ(pindex->nBlockPos, vStored[i].nBlockPos);
            EXPECT_EQ(pindex->nBits, vStored[i].block.nBits);
            EXPECT_EQ(pindex->nNonce, vStored[i].block.nNonce);
            EXPECT_EQ(pindex->hashMerkleRoot, vStored[i].block.hashMerkleRoot);
        }
        EXPECT_EQ(pindexGenesisEntry, vEntries[0]);
        EXPECT_EQ(pindexBestChain, vEntries[2]);
        EXPECT_EQ(hashBestChain, vStored[2].block.GetHash());
        EXPECT_EQ(nBestHeight, 2);
        EXPECT_EQ(bnBestTotalWork.ToString(), "13");
        EXPECT_EQ(bnBestInvalidWork.ToString(), "5");
        std::string strLog = ReadLog();
        EXPECT_NE(strLog.find("LoadBlockIndex(): hashBestChain=" + hashBestChain.ToString().substr(0, 20) +
                              "  height=2  date=03/13/11 07:08:40\n"),
                  std::string::npos);
        EXPECT_NE(strLog.find(std::string("Verifying last 2 blocks at level ") + (pszLevel + 12) + "\n"),
                  std::string::npos);
        EXPECT_EQ(strLog.find("***"), std::string::npos);
    }
}

TEST_F(TxDbTest, VerificationDepthFollowsCheckBlocks)
{
    std::vector<CStoredBlock> vStored = WriteBlocks({0x21008000, 0x21008000, 0x21008000, 0x21008000});
    IndexChain(vStored);
    // Height 1's entry points into a block file that does not exist: only a walk that reaches it
    // fails to read it.
    {
        CDiskChainIndexEntry diskindex = DiskEntry(vStored, 1);
        diskindex.nFile = 9;
        CTxDB txdb("r+");
        ASSERT_TRUE(txdb.WriteBlockIndex(diskindex));
    }
    const struct
    {
        const char* pszDepth;
        const char* pszLogged;
        bool fResult;
    } vCases[] = {
        // The walk goes down to the height best - depth inclusive: a depth of 1 verifies the
        // tip and its predecessor (heights 3 and 2), a depth of 2 reaches height 1.
        {"-checkblocks=1", "Verifying last 1 blocks", true},
        {"-checkblocks=2", "Verifying last 2 blocks", false},
        {"-checkblocks=0", "Verifying last 3 blocks", false},   // all but the genesis block
        {"-checkblocks=50", "Verifying last 3 blocks", false},  // cut to the best height
    };
    // An unreadable block counts as damaged: the best chain is to move back below it. This one
    // cannot be unwound (its transactions are gone with its file), so loading still fails, but on
    // that and not on the read itself.
    for (const auto& test : vCases) {
        SCOPED_TRACE(test.pszDepth);
        Reset({test.pszDepth});
        ForgetIndex();
        EXPECT_EQ(Load(), test.fResult);
        std::string strLog = ReadLog();
        EXPECT_NE(strLog.find(std::string(test.pszLogged) + " at level 1\n"), std::string::npos);
        EXPECT_EQ(strLog.find("LoadBlockIndex() : *** cannot read block at 1, hash=") != std::string::npos,
                  !test.fResult);
        EXPECT_EQ(
            strLog.find("ERROR: LoadBlockIndex() : SetBestChain failed, cannot move the best chain back\n") !=
                std::string::npos,
            !test.fResult);
    }
}

TEST_F(TxDbTest, DamageMovesTheBestChainBelowTheLowestBadBlock)
{
    std::vector<CStoredBlock> vStored = WriteBlocks({0x21008000, 0x21008000, 0x21008000, 0x21008000});
    IndexChain(vStored);
    // The coinbases of heights 2 and 3 indexed at the position of height 1's coinbase.
    {
        CTxDB txdb("r+");
        for (size_t i : {2, 3}) {
            CTxSpendIndex txindex(vStored[1].posCoinbase, 2);
            ASSERT_TRUE(txdb.UpdateTxIndex(vStored[i].block.vtx[0].GetHash(), txindex));
        }
    }

    // Level 1 looks at the blocks alone and finds nothing.
    Reset({"-checklevel=1"});
    ForgetIndex();
    ASSERT_TRUE(Load());
    EXPECT_EQ(ReadLog().find("***"), std::string::npos);

    Reset({"-checklevel=2"});
    ForgetIndex();
    bool fLoaded = Load();
    std::string strLog = ReadLog();
    for (size_t i : {2, 3})
        EXPECT_NE(strLog.find("LoadBlockIndex(): *** invalid tx position for " +
                              vStored[i].block.vtx[0].GetHash().ToString() + "\n"),
                  std::string::npos);
    EXPECT_NE(strLog.find("LoadBlockIndex() : *** moving best chain pointer back to block 1\n"),
              std::string::npos);
    // Loading succeeds only when the best chain really moved back; a failed move is never taken
    // for success.
    if (fLoaded) {
        EXPECT_EQ(pindexBestChain, mapBlockIndex[vStored[1].block.GetHash()]);
        EXPECT_EQ(nBestHeight, 1);
    } else {
        EXPECT_NE(strLog.find("ERROR: LoadBlockIndex() : SetBestChain failed"), std::string::npos);
    }
}

TEST_F(TxDbTest, BadIndexRecordsFailTheLoadCleanly)
{
    std::vector<CStoredBlock> vStored = WriteBlocks({0x21008000, 0x21008000});
    const uint256 hashGenesis = vStored[0].block.GetHash();
    const uint256 hashTip = vStored[1].block.GetHash();
    const uint256 hashUnknown(0xdead);
    const struct
    {
        const char* pszName;
        bool fGenesisRecord;
        bool fTipRecord;
        std::string strDamaged;  // a raw value stored under a further "blockindex" key
        const uint256* phashBest;
        const char* pszError;  // null: loading succeeds
    } vCases[] = {
        {"empty index", false, false, "", nullptr, nullptr},
        {"whole chain", true, true, "", &hashTip, nullptr},
        {"damaged record", true, true, Le32(1030000) + "short", &hashTip,
         "ERROR: bool CTxDB::LoadBlockIndexGuts()() : deserialize error\n"},
        {"no best-chain record", true, true, "", nullptr,
         "ERROR: CTxDB::LoadBlockIndex() : hashBestChain not loaded\n"},
        {"best chain unknown", true, true, "", &hashUnknown,
         "ERROR: CTxDB::LoadBlockIndex() : hashBestChain not found in the block index\n"},
        // The genesis block is only named as the tip's predecessor: an empty entry, no record.
        {"best chain without a record", false, true, "", &hashGenesis,
         "ERROR: CTxDB::LoadBlockIndex() : hashBestChain not found in the block index\n"},
        {"missing predecessor", false, true, "", &hashTip, nullptr},
    };
    for (const auto& test : vCases) {
        SCOPED_TRACE(test.pszName);
        dbEnvironment.Flush(true);
        CloseDebugLog();
        boost::system::error_code ec;
        fs::remove_all(pathData, ec);
        fs::create_directories(pathData);
        Reset({});
        ForgetIndex();
        // The block files went with the directory: write them again at the same places.
        WriteBlocks({0x21008000, 0x21008000});
        {
            CTxDB txdb("cr+");
            bool fWritten = true;
            if (test.fGenesisRecord) fWritten &= txdb.WriteBlockIndex(DiskEntry(vStored, 0));
            if (test.fTipRecord) fWritten &= txdb.WriteBlockIndex(DiskEntry(vStored, 1));
            if (!test.strDamaged.empty())
                fWritten &= txdb.Write(std::make_pair(std::string("blockindex"), uint256(0x42)),
                                       CRawValue{test.strDamaged});
            if (test.phashBest) fWritten &= txdb.WriteHashBestChain(*test.phashBest);
            ASSERT_TRUE(fWritten);
        }
        bool fLoaded = Load();
        std::string strLog = ReadLog();
        if (test.pszError) {
            EXPECT_FALSE(fLoaded);
            EXPECT_NE(strLog.find(test.pszError), std::string::npos) << strLog;
            EXPECT_EQ(pindexBestChain, nullptr);
        } else {
            EXPECT_TRUE(fLoaded) << strLog;
            EXPECT_EQ(strLog.find("ERROR"), std::string::npos) << strLog;
        }
    }

    // The last case left the index with an empty entry for the predecessor that has no record.
    ASSERT_EQ(mapBlockIndex.size(), 2u);
    CChainIndexEntry* pindexTip = mapBlockIndex[hashTip];
    CChainIndexEntry* pindexMissing = mapBlockIndex[hashGenesis];
    EXPECT_EQ(pindexBestChain, pindexTip);
    EXPECT_EQ(pindexTip->pprev, pindexMissing);
    EXPECT_EQ(pindexMissing->pprev, nullptr);
    EXPECT_EQ(pindexMissing->nFile, 0u);
    EXPECT_EQ(pindexMissing->nBlockHeight, 0);
    EXPECT_EQ(*pindexMissing->pBlockHash, hashGenesis);
    EXPECT_EQ(pindexGenesisEntry, nullptr);
}

TEST_F(TxDbTest, ShutdownRequestEndsTheLoadEarlyWithSuccess)
{
    std::vector<CStoredBlock> vStored = WriteBlocks({0x21008000, 0x21008000});
    IndexChain(vStored);
    fShutdownRequested = true;
    EXPECT_TRUE(Load());
    EXPECT_TRUE(mapBlockIndex.empty());
    EXPECT_EQ(pindexBestChain, nullptr);
}

}  // namespace
