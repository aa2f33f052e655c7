// The chain engine against the mined test-network fixture chains of tests/data/chain (see its
// README): import, restart checks, orphans, junk, reorganisation and the faulty blocks.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "chain/chainload.h"
#include "chain/checkqueue.h"
#include "chain/txmempool.h"
#include "chain_test_env.h"
#include "test_util.h"
#include "util/debuglog.h"

namespace {

namespace fs = boost::filesystem;

// The tips are block hashes and the other three are transaction ids. All depend on the exact bytes
// of the fixture files, so regenerated fixtures need new values here and in the 20-digit prefixes
// of the expected reorganisation log lines.
const char* const pszMainTip = "48a0372dc9aadf784cf56de3b78e2289a7e7d309cd555dd3bd20cc4be9e1e763";
const char* const pszForkTip = "6623e5426e5cc8ebce9e327a56797c1d79bd9690a6d9a16f26279e6259b728cd";
const char* const pszTxBack = "5a001996dec6b1a70f4e4a6cc49e30fe57fb4bd1b6ab4e62c0572e73fac72285";
const char* const pszTxConf = "163fd9cc82ba8e54858457dcc29e0a6dc3d632db445f55519f611e8af8127c7a";
const char* const pszTxBoth = "4674d51b4104589ce8d2dec99365cffe4960284546ad3f3f88aeb7ff00280ef7";

std::string FixturePath(const std::string& strName)
{
    return std::string(QUILLARET_TEST_DATA_DIR) + "/chain/" + strName;
}

class ChainImportTest : public ChainTestEnv
{
protected:
    void SetUp() override
    {
        ChainTestEnv::SetUp();
        // The fixtures carry real proof of work at the test network's easiest target, and times
        // from 1700000000 on.
        bnPowTargetLimit = bnPrevLimit;
        // Ten thousand seconds after the fixtures' first times, so the result does not depend on
        // the real date. Both this and the target limit must be in place before StartNode loads
        // the index.
        SetMockUnixTime(1700010000);
        StartNode();
    }
    void TearDown() override
    {
        // The pool is a global, and the fork test, for one, ends with a transaction in it that
        // must not reach the next test.
        mempool.clear();
        ChainTestEnv::TearDown();
    }

    /** Loads the index (creating the genesis block on a fresh directory) as start-up does. */
    void StartNode(const std::vector<std::string>& vArgs = {})
    {
        std::vector<std::string> vAll{"-testnet"};
        vAll.insert(vAll.end(), vArgs.begin(), vArgs.end());
        ResetArgs(vAll);
        fTestNetwork = true;
        // A failed ASSERT returns from this helper only; the calling test carries on after it.
        ASSERT_TRUE(LoadBlockIndex(true));
    }
    /** Stops as shut-down would and starts again on the same directory. */
    void Restart(const std::vector<std::string>& vArgs = {})
    {
        // Everything held in memory is dropped, so what the tests see after a restart was read
        // from disk or rebuilt by start-up. The pool in particular is empty until LoadBlockIndex
        // puts something back.
        ClearOrphanBlocks();
        mempool.clear();
        dbEnvironment.Flush(true);
        ForgetIndex();
        nAppendBlockFile = 1;
        StartNode(vArgs);
    }
    /** Imports the file at strPath; the log goes to strLog. */
    static bool Import(const std::string& strPath, std::string& strLog)
    {
        CLogCapture capture;
        FILE* file = std::fopen(strPath.c_str(), "rb");
        // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a
        // value. A file that does not open gives a test failure here and false from the next line.
        EXPECT_NE(file, nullptr) << strPath;
        bool fResult = file && LoadExternalBlockFile(file);
        strLog = capture.Finish();
        return fResult;
    }
    static bool Import(const std::string& strPath)
    {
        std::string strLog;
        return Import(strPath, strLog);
    }
    fs::path BlockFilePath() const { return pathData / "testnet" / "blk0001.dat"; }
};

TEST_F(ChainImportTest, ImportReachesTheTipAndTheBlockFileHoldsEveryRecord)
{
    // Read before the import, while the file holds just the genesis record that StartNode wrote.
    const std::string strGenesisRecord = ReadFile(BlockFilePath());
    ASSERT_TRUE(Import(FixturePath("main.dat")));
    EXPECT_EQ(hashBestChain, uint256(pszMainTip));
    EXPECT_EQ(nBestHeight, 64);
    dbEnvironment.Flush(false);
    // Byte equality shows that the import appends the records unchanged and in the order of the
    // fixture.
    EXPECT_EQ(ReadFile(BlockFilePath()), strGenesisRecord + ReadFile(FixturePath("main.dat")));

    // The deepest check of every block finds nothing wrong.
    Restart({"-checklevel=6", "-checkblocks=0"});
    EXPECT_EQ(hashBestChain, uint256(pszMainTip));
    const std::string strLog = ReadFile(pathData / "testnet" / "debug.log");
    // With -checkblocks=0 the check covers the whole chain, and the count logged is the tip's
    // height, 64.
    EXPECT_TRUE(strLog.find("Verifying last 64 blocks at level 6") != std::string::npos);
    EXPECT_EQ(strLog.find("***"), std::string::npos);

    // The node's own block file seeds a fresh directory; its first record, the genesis block,
    // is already there.
    const fs::path pathCopy = pathTemp / "own-blocks.dat";
    // The copy lies outside the network directory, which is deleted below. The shutdown steps are
    // written out instead of calling Restart, since the deletion has to fall between forgetting
    // the index and starting again.
    fs::copy_file(BlockFilePath(), pathCopy);
    ClearOrphanBlocks();
    dbEnvironment.Flush(true);
    ForgetIndex();
    fs::remove_all(pathData / "testnet");
    nAppendBlockFile = 1;
    StartNode();
    ASSERT_EQ(nBestHeight, 0);
    std::string strImportLog;
    ASSERT_TRUE(Import(pathCopy.string(), strImportLog));
    EXPECT_TRUE(strImportLog.find("ERROR: ProcessBlock() : already have block 0 " +
                                  hashGenesisBlock.ToString().substr(0, 20)) != std::string::npos);
    // The copy has 65 records. The genesis block is refused as a duplicate without ending the
    // import and is not counted, which leaves 64.
    EXPECT_TRUE(strImportLog.find("Loaded 64 blocks from external file\n") != std::string::npos);
    EXPECT_EQ(hashBestChain, uint256(pszMainTip));
}

TEST_F(ChainImportTest, ShuffledAndJunkFilesReachTheirTips)
{
    ASSERT_TRUE(Import(FixturePath("main-shuffled.dat")));
    EXPECT_EQ(hashBestChain, uint256(pszMainTip));
    // Blocks that come before their parent wait in this map; empty at the end means that each
    // found its parent and left.
    EXPECT_TRUE(mapOrphanBlockByHash.empty());

    Restart();
    ClearOrphanBlocks();
    dbEnvironment.Flush(true);
    ForgetIndex();
    fs::remove_all(pathData / "testnet");
    nAppendBlockFile = 1;
    StartNode();
    std::string strLog;
    // The import returns true even though a read error ends it.
    ASSERT_TRUE(Import(FixturePath("junk.dat"), strLog));
    // Block 64's record is cut short: the import keeps blocks 1..63 and ends on the read error.
    EXPECT_EQ(nBestHeight, 63);
    EXPECT_TRUE(strLog.find("Deserialize or I/O error caught during load") != std::string::npos) << strLog;
    EXPECT_TRUE(strLog.find("Loaded 63 blocks from external file\n") != std::string::npos);
}

TEST_F(ChainImportTest, ForkReorganisesAndMovesThePool)
{
    ASSERT_TRUE(Import(FixturePath("main.dat")));
    std::string strLog;
    ASSERT_TRUE(Import(FixturePath("fork.dat"), strLog));
    // The fork leaves the main chain at height 62: blocks 64 and 63 come off and three go on,
    // giving the new tip height 65. Each range in the log runs from the fork point to the old or
    // the new tip.
    EXPECT_TRUE(
        strLog.find("REORGANIZE: Disconnect 2 blocks; 9a8ab7d88ca6266ba5e8..48a0372dc9aadf784cf5\n") !=
        std::string::npos)
        << strLog;
    EXPECT_TRUE(strLog.find("REORGANIZE: Connect 3 blocks; 9a8ab7d88ca6266ba5e8..6623e5426e5cc8ebce9e\n") !=
                std::string::npos);
    EXPECT_EQ(hashBestChain, uint256(pszForkTip));
    EXPECT_EQ(nBestHeight, 65);

    // T_back returns; T_conf is double-spent by the fork; T_both is in the new chain again.
    std::vector<uint256> vPooled;
    mempool.ListTransactionHashes(vPooled);
    // Comparing the whole list also catches any unexpected transaction left in the pool.
    EXPECT_EQ(vPooled, std::vector<uint256>{uint256(pszTxBack)});
    EXPECT_FALSE(mempool.exists(uint256(pszTxConf)));
    EXPECT_FALSE(mempool.exists(uint256(pszTxBoth)));

    // Shows that the new best chain was stored on disk and not just switched in memory.
    Restart();
    EXPECT_EQ(hashBestChain, uint256(pszForkTip));
}

TEST_F(ChainImportTest, FaultyBlocksFailWithTheirTextAndPenalty)
{
    ASSERT_TRUE(Import(FixturePath("main.dat")));
    const struct
    {
        const char* pszFile;
        const char* pszLogged;
        // The penalty left in the block itself; of these faults, only the wrong merkle root
        // carries one.
        int nScore;
    } vCases[] = {
        {"fault-coinbase29.dat", "ConnectInputs() : tried to spend coinbase at depth 29", 0},
        {"fault-reward.dat", "InvalidChainFound: invalid block=", 0},
        {"fault-doublespend.dat", "prev tx already used at", 0},
        {"fault-merkle.dat", "CheckBlock() : hashMerkleRoot mismatch", 100},
        {"fault-time.dat", "AcceptBlock() : block's timestamp is too early", 0},
    };
    // The cases share one node and run in turn, so the tip is checked after each to show that no
    // faulty block moved it.
    for (const auto& test : vCases) {
        SCOPED_TRACE(test.pszFile);
        std::vector<CBlock> vBlocks = ReadChainFixtureBlocks(test.pszFile);
        ASSERT_EQ(vBlocks.size(), 1u);
        CBlock& block = vBlocks[0];
        CLogCapture capture;
        {
            LOCK(cs_main);
            // No peer is given, and the return value is not looked at: the log text, the block's
            // score and the tip decide the case.
            ProcessBlock(nullptr, &block);
        }
        const std::string strLog = capture.Finish();
        EXPECT_TRUE(strLog.find(test.pszLogged) != std::string::npos) << strLog;
        EXPECT_EQ(block.nMisbehaviorScore, test.nScore);
        EXPECT_EQ(hashBestChain, uint256(pszMainTip));
    }
}

TEST_F(ChainImportTest, ByteFlippedInTheLastBlockRollsTheChainBack)
{
    ASSERT_TRUE(Import(FixturePath("main.dat")));
    const CChainIndexEntry* pindexTip = pindexBestChain;
    // Copied out now because the restart forgets the index that pindexTip points into.
    const uint256 hashBelow = pindexTip->pprev->GetBlockHash();
    // The header starts at nBlockPos, and its time follows the version (4 bytes), the previous
    // hash (32) and the merkle root (32): 4 + 32 + 32 = 68. Changing it changes the header's hash,
    // so the proof of work no longer holds.
    const long nTimePos = static_cast<long>(pindexTip->nBlockPos) + 68;
    dbEnvironment.Flush(false);
    {
        FILE* file = std::fopen(BlockFilePath().string().c_str(), "rb+");
        ASSERT_NE(file, nullptr);
        std::fseek(file, nTimePos, SEEK_SET);
        int c = std::fgetc(file);
        // Going back is needed to overwrite the byte just read, and C also requires a seek between
        // a read and a write on the same stream.
        std::fseek(file, nTimePos, SEEK_SET);
        std::fputc(c ^ 0x40, file);
        std::fclose(file);
    }
    Restart();
    EXPECT_EQ(hashBestChain, hashBelow);
    EXPECT_EQ(nBestHeight, 63);
    EXPECT_TRUE(
        ReadFile(pathData / "testnet" / "debug.log").find("LoadBlockIndex() : *** cannot read block at 64") !=
        std::string::npos);
    // T_conf, of the block taken off, waits in the pool again.
    EXPECT_TRUE(mempool.exists(uint256(pszTxConf)));
}

TEST_F(ChainImportTest, StartUpCheckReportsTheSameWithCheckerThreads)
{
    ASSERT_TRUE(Import(FixturePath("main.dat")));
    // Heights 0 to 64, so that an entry can be looked up by its height.
    std::vector<const CChainIndexEntry*> vEntries(65);
    for (const CChainIndexEntry* pindex = pindexBestChain; pindex; pindex = pindex->pprev)
        vEntries[pindex->nBlockHeight] = pindex;
    dbEnvironment.Flush(false);
    auto Flip = [&](long nPos, int nMask) {
        FILE* file = std::fopen(BlockFilePath().string().c_str(), "rb+");
        ASSERT_NE(file, nullptr);
        std::fseek(file, nPos, SEEK_SET);
        int c = std::fgetc(file);
        std::fseek(file, nPos, SEEK_SET);
        std::fputc(c ^ nMask, file);
        std::fclose(file);
    };
    // Blocks 64 and 60 no longer read back (their headers fail the proof of work); block 62 reads
    // but fails its merkle root (a byte of its coinbase changed). All three are close enough to
    // be read at once.
    Flip(static_cast<long>(vEntries[64]->nBlockPos) + 68, 0x40);
    // Offset 76 is the nonce: the time at 68 and the bits at 72 take 4 bytes each.
    Flip(static_cast<long>(vEntries[60]->nBlockPos) + 76, 0x01);
    // Skips the 80-byte header and the one-byte transaction count, then goes 50 bytes into the
    // first transaction. The header stays whole, so the proof of work still passes and only the
    // merkle root disagrees.
    Flip(static_cast<long>(vEntries[62]->nBlockPos) + 80 + 1 + 50, 0x01);
    ClearOrphanBlocks();
    mempool.clear();
    dbEnvironment.Flush(true);
    // The pointers in vEntries must not be used from here on.
    ForgetIndex();
    const fs::path pathDamaged = pathTemp / "damaged";
    // Start-up moves the best chain pointer back and so changes the directory. Each run therefore
    // begins from this untouched copy.
    fs::copy(pathData / "testnet", pathDamaged, fs::copy_options::recursive);

    struct COutcome
    {
        bool fLoaded;
        std::string strLog;
        uint256 hashTip;
    };
    // Runs one start-up on a fresh copy of the damaged directory with the given number of checker
    // threads, and shuts down again so that the next run can replace the directory.
    auto Start = [&](int nThreads) {
        fs::remove_all(pathData / "testnet");
        fs::copy(pathDamaged, pathData / "testnet", fs::copy_options::recursive);
        // The log is closed before its file is removed, so that the text read below belongs to
        // this run alone.
        CloseDebugLog();
        fs::remove(pathData / "testnet" / "debug.log");
        const int nThreadsBefore = GetScriptCheckThreads();
        SetScriptCheckThreads(nThreads);
        ResetArgs({"-testnet", "-checkblocks=0"});
        nAppendBlockFile = 1;
        COutcome outcome;
        // Called directly instead of through StartNode, because the result is recorded for
        // comparison and not asserted.
        outcome.fLoaded = LoadBlockIndex(true);
        SetScriptCheckThreads(nThreadsBefore);
        const std::string strLog = ReadFile(pathData / "testnet" / "debug.log");
        const size_t nPos = strLog.find("Verifying last");
        // Only the text from the start of the check is compared. If that line is missing the whole
        // log is kept, so a failure message still shows what happened.
        outcome.strLog = nPos == std::string::npos ? strLog : strLog.substr(nPos);
        // Must be taken before ForgetIndex below.
        outcome.hashTip = hashBestChain;
        ClearOrphanBlocks();
        mempool.clear();
        dbEnvironment.Flush(true);
        ForgetIndex();
        return outcome;
    };
    const COutcome inTurn = Start(0);
    // Makes sure that the comparison further down is not between two logs that both lack the
    // faults. The lowest damaged block is 60, so the chain ends at 59.
    for (const char* pszLine :
         {"Verifying last 64 blocks at level 1\n", "LoadBlockIndex() : *** cannot read block at 64",
          "LoadBlockIndex() : *** found bad block at 62", "ERROR: CheckBlock() : hashMerkleRoot mismatch\n",
          "LoadBlockIndex() : *** cannot read block at 60",
          "ERROR: CBlock::ReadFromDisk() : errors in block header\n",
          "LoadBlockIndex() : *** moving best chain pointer back to block 59\n"})
        EXPECT_NE(inTurn.strLog.find(pszLine), std::string::npos) << pszLine << "\n" << inTurn.strLog;
    const COutcome ahead = Start(3);
    EXPECT_EQ(ahead.fLoaded, inTurn.fLoaded);
    // Equal text also means equal order: with threads, the faults must be reported in the same
    // sequence as when the blocks are checked one by one.
    EXPECT_EQ(ahead.strLog, inTurn.strLog);
    EXPECT_EQ(ahead.hashTip, inTurn.hashTip);
}

}  // namespace
