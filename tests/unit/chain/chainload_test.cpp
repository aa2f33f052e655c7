#include "chain/chainload.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "chain/checkqueue.h"
#include "chain_test_env.h"
#include "chain_test_util.h"
#include "test_util.h"
#include "util/serialize.h"
#include "util/version.h"

namespace {

namespace fs = boost::filesystem;

std::string Le32(uint32_t n)
{
    std::string str(4, '\0');
    for (int i = 0; i < 4; i++)
        str[i] = static_cast<char>((n >> (8 * i)) & 0xff);
    return str;
}

std::string MessageStart()
{
    return std::string(reinterpret_cast<const char*>(pchMessageStart), sizeof(pchMessageStart));
}

/** One block-file record: message start, size, the block in its disk form. */
std::string Record(const CBlock& block)
{
    CDataStream ss(SERTYPE_DISK, CLIENT_VERSION_NUMBER);
    ss << block;
    return MessageStart() + Le32(static_cast<uint32_t>(ss.size())) + ss.str();
}

class ChainLoadTest : public ChainTestEnv
{
protected:
    /** Imports a file holding strBytes; what was logged goes to strLog. */
    bool Import(const std::string& strBytes, std::string& strLog)
    {
        const fs::path path = pathTemp / "import.dat";
        {
            FILE* file = fopen(path.string().c_str(), "wb");
            EXPECT_NE(file, nullptr);
            if (!file) return false;
            EXPECT_EQ(fwrite(strBytes.data(), 1, strBytes.size(), file), strBytes.size());
            fclose(file);
        }
        CLogCapture capture;
        bool fResult = LoadExternalBlockFile(fopen(path.string().c_str(), "rb"));
        strLog = capture.Finish();
        return fResult;
    }
};

// ---------------------------------------------------------------------------------------------
// Loading the block index
// ---------------------------------------------------------------------------------------------

TEST_F(ChainLoadTest, FreshStartStoresTheGenesisBlockAndLaterStartsReuseIt)
{
    const CBlock blockGenesis = BuildGenesisBlock(false);
    ASSERT_EQ(hashGenesisBlock, uint256(pszGenesisHashMain));
    {
        CLogCapture capture;
        ASSERT_TRUE(LoadBlockIndex(true));
        const std::string strLog = capture.Finish();
        EXPECT_NE(strLog.find("block.GetHash() = " + std::string(pszGenesisHashMain + 2) + "\n"),
                  std::string::npos);
        EXPECT_NE(strLog.find("block.hashMerkleRoot = " + std::string(pszGenesisMerkleRoot + 2) + "\n"),
                  std::string::npos);
    }
    ASSERT_EQ(mapBlockIndex.size(), 1u);
    CChainIndexEntry* pindex = Entry(blockGenesis);
    ASSERT_NE(pindex, nullptr);
    EXPECT_EQ(pindex->nFile, 1u);
    EXPECT_EQ(pindex->nBlockPos, 8u);
    EXPECT_EQ(pindex->nBlockHeight, 0);
    EXPECT_EQ(pindexBestChain, pindex);
    EXPECT_EQ(pindexGenesisEntry, pindex);
    EXPECT_EQ(nBestHeight, 0);
    EXPECT_EQ(hashBestChain, blockGenesis.GetHash());
    const fs::path pathBlockFile = pathData / "blk0001.dat";
    const std::string strBlockFile = ReadFile(pathBlockFile);
    EXPECT_EQ(strBlockFile, Record(blockGenesis));

    // A second start finds the stored index and builds nothing, whether or not it may.
    for (bool fAllowNew : {true, false}) {
        SCOPED_TRACE(fAllowNew);
        ForgetIndex();
        CLogCapture capture;
        ASSERT_TRUE(LoadBlockIndex(fAllowNew));
        EXPECT_EQ(capture.Finish().find("block.GetHash() ="), std::string::npos);
        ASSERT_EQ(mapBlockIndex.size(), 1u);
        EXPECT_EQ(pindexBestChain, Entry(blockGenesis));
        EXPECT_EQ(pindexGenesisEntry, Entry(blockGenesis));
        EXPECT_EQ(ReadFile(pathBlockFile), strBlockFile);
    }
}

TEST_F(ChainLoadTest, EmptyIndexWithoutAllowNewFails)
{
    EXPECT_FALSE(LoadBlockIndex(false));
    EXPECT_TRUE(mapBlockIndex.empty());
    EXPECT_EQ(pindexBestChain, nullptr);
    EXPECT_FALSE(fs::exists(pathData / "blk0001.dat"));
}

TEST_F(ChainLoadTest, TestNetworkUsesItsOwnGenesisBlockAndMessageStart)
{
    ResetArgs({"-testnet"});
    fTestNetwork = true;
    ASSERT_TRUE(LoadBlockIndex(true));
    EXPECT_EQ(hashGenesisBlock, uint256(pszGenesisHashTestNet));
    EXPECT_EQ(std::vector<unsigned char>(pchMessageStart, pchMessageStart + 4),
              std::vector<unsigned char>({0xfd, 0xc0, 0xb7, 0xf1}));
    ASSERT_NE(pindexGenesisEntry, nullptr);
    EXPECT_EQ(pindexGenesisEntry->GetBlockHash(), hashGenesisBlock);
    EXPECT_EQ(pindexGenesisEntry->nTime, 1000000000u);
    EXPECT_EQ(pindexGenesisEntry->nNonce, GENESIS_NONCE_TESTNET);
    EXPECT_EQ(pindexGenesisEntry->nBlockPos, 8u);
    const std::string strBlockFile = ReadFile(pathData / "testnet" / "blk0001.dat");
    EXPECT_EQ(strBlockFile, Record(BuildGenesisBlock(true)));
    EXPECT_EQ(strBlockFile.substr(0, 4), "\xfd\xc0\xb7\xf1");
}

TEST_F(ChainLoadTest, BuiltInGenesisValuesThatDisagreeStopTheProgram)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    hashGenesisBlock = uint256(static_cast<uint64_t>(1));
    EXPECT_DEATH(LoadBlockIndex(true), "block.GetHash\\(\\) == hashGenesisBlock");
}

// ---------------------------------------------------------------------------------------------
// Importing block files
// ---------------------------------------------------------------------------------------------

// The import tests run on the importing thread alone and with checker threads, with which the
// next record is read and checked on a thread of its own while a block connects.
class ChainImportFileTest : public ChainLoadTest, public testing::WithParamInterface<int>
{
protected:
    void SetUp() override
    {
        ChainLoadTest::SetUp();
        nThreadsBefore = GetScriptCheckThreads();
        SetScriptCheckThreads(GetParam());
    }
    void TearDown() override
    {
        SetScriptCheckThreads(nThreadsBefore);
        ChainLoadTest::TearDown();
    }
    int nThreadsBefore = 0;
};

INSTANTIATE_TEST_SUITE_P(CheckerThreads, ChainImportFileTest, testing::Values(0, 3));

TEST_P(ChainImportFileTest, ImportSkipsJunkDamagedRecordsAndRefusedBlocks)
{
    const CBlock blockGenesis = IndexGenesis();
    const std::vector<CBlock> vChain = MakeChain(blockGenesis, 3, 1);

    // Block 2 with another coinbase: its merkle root no longer matches. Refused, and read ahead
    // when the import reads ahead: the scan goes on from just after its message start.
    CBlock blockBadMerkle = vChain[1];
    blockBadMerkle.vtx[0].vin[0].scriptSig << static_cast<int64_t>(7);

    std::string strFile = std::string(100, 'x');
    strFile += Record(blockGenesis);  // already indexed: refused, scanned through
    strFile += Record(vChain[0]);
    strFile += Record(blockBadMerkle);
    strFile += MessageStart() + Le32(0);        // no block can be empty
    strFile += MessageStart() + Le32(1000001);  // larger than any block
    // A message start cut short: the scan goes on from the byte after its first.
    const size_t nScanFrom = strFile.size() + 1;
    strFile += MessageStart().substr(0, 2);
    // The next message start straddles the end of the 64 KB window read from there: the last
    // three bytes of a window are searched again by the next one.
    strFile += std::string(nScanFrom + 65534 - strFile.size(), 'x');
    strFile += Record(vChain[1]);
    strFile += std::string(3, 'x');
    strFile += Record(vChain[2]);
    strFile += std::string(5, 'x');

    std::string strLog;
    EXPECT_TRUE(Import(strFile, strLog));
    EXPECT_NE(strLog.find("ProcessBlock() : already have block 0 "), std::string::npos);
    // Logged once, by the import's own check of it.
    const std::string strRefused =
        "ERROR: CheckBlock() : hashMerkleRoot mismatch\nERROR: ProcessBlock() : CheckBlock FAILED\n";
    EXPECT_NE(strLog.find(strRefused), std::string::npos) << strLog;
    const size_t nFirst = strLog.find("hashMerkleRoot mismatch");
    EXPECT_EQ(strLog.find("hashMerkleRoot mismatch", nFirst + 1), std::string::npos) << strLog;
    EXPECT_NE(strLog.find("Loaded 3 blocks from external file\n"), std::string::npos) << strLog;
    EXPECT_EQ(hashBestChain, vChain[2].GetHash());
    EXPECT_EQ(nBestHeight, 3);
}

TEST_P(ChainImportFileTest, ImportOfBlocksOutOfOrderJoinsThemThroughOrphans)
{
    const CBlock blockGenesis = IndexGenesis();
    const std::vector<CBlock> vChain = MakeChain(blockGenesis, 3, 1);

    std::string strLog;
    EXPECT_TRUE(Import(Record(vChain[2]) + Record(vChain[1]) + Record(vChain[0]), strLog));
    // Stored orphans count as loaded.
    EXPECT_NE(strLog.find("Loaded 3 blocks from external file\n"), std::string::npos) << strLog;
    EXPECT_EQ(hashBestChain, vChain[2].GetHash());
    EXPECT_EQ(nBestHeight, 3);
    EXPECT_TRUE(mapOrphanBlockByHash.empty());
}

TEST_P(ChainImportFileTest, ImportEndsAtShortFilesAndReadFailures)
{
    const CBlock blockGenesis = IndexGenesis();
    const std::vector<CBlock> vChain = MakeChain(blockGenesis, 3, 1);
    const std::string strRecord3 = Record(vChain[2]);
    const std::string strError =
        "bool LoadExternalBlockFile(FILE*)() : Deserialize or I/O error caught during load\n";

    const struct
    {
        const char* pszName;
        std::string strFile;
        bool fResult;
        int nLoaded;
        bool fReadError;
    } vCases[] = {
        {"empty", "", false, 0, false},
        {"eight bytes", MessageStart() + Le32(200), false, 0, false},
        // The blocks before a record cut short stay accepted.
        {"last record cut short",
         Record(vChain[0]) + Record(vChain[1]) + strRecord3.substr(0, strRecord3.size() - 10), true, 2, true},
    };
    for (const auto& c : vCases) {
        SCOPED_TRACE(c.pszName);
        std::string strLog;
        EXPECT_EQ(Import(c.strFile, strLog), c.fResult);
        EXPECT_NE(strLog.find("Loaded " + std::to_string(c.nLoaded) + " blocks from external file\n"),
                  std::string::npos)
            << strLog;
        EXPECT_EQ(strLog.find(strError) != std::string::npos, c.fReadError) << strLog;
        EXPECT_EQ(nBestHeight, c.nLoaded);
    }
}

// ---------------------------------------------------------------------------------------------
// A start-up after the node was killed between indexing a block and connecting it
// ---------------------------------------------------------------------------------------------

class ChainRestartTest : public ChainTestBase
{
protected:
    /** Stores the block in a child process that kills itself (SIGKILL) as soon as the block's
     *  index record has committed, before the block can be connected; the parent's index and
     *  database are closed first, and the caller reloads them. */
    void IndexInChildThenKill(CBlock block)
    {
        int nStatus = 0;
        const bool fKilled = RunChildUntilKilled(
            [&block] {
                pBlockIndexedHook = [](const CChainIndexEntry*) { raise(SIGKILL); };
                LOCK(cs_main);
                unsigned int nFile = 0, nBlockPos = 0;
                // A block that cannot be stored, or a hook never called, ends with status 3.
                if (block.WriteToDisk(nFile, nBlockPos)) block.AddToBlockIndex(nFile, nBlockPos);
            },
            nStatus);
        ASSERT_TRUE(fKilled) << "child status " << nStatus;
        ForgetChain();
    }
};

TEST_F(ChainRestartTest, KilledBetweenIndexAndConnectRestartsAtTheBlock)
{
    Extend(pindexBestChain, 2);
    const int nHeightBefore = nBestHeight;
    CBlock block = MakeBlock(pindexBestChain, {});
    IndexInChildThenKill(block);

    ASSERT_TRUE(LoadBlockIndex(false));
    EXPECT_EQ(nBestHeight, nHeightBefore + 1);
    EXPECT_EQ(hashBestChain, block.GetHash());
    EXPECT_EQ(Entry(block)->pprev->psuccessor, Entry(block));
    CTxDB txdb("r");
    uint256 hashStored;
    ASSERT_TRUE(txdb.ReadBestChainHash(hashStored));
    EXPECT_EQ(hashStored, block.GetHash());
    EXPECT_TRUE(txdb.HasTxIndex(block.vtx[0].GetHash()));
}

// A heavier branch that fails to connect is recorded as invalid again, and the start-up then
// moves to the block the killed node had indexed.
TEST_F(ChainRestartTest, StartUpPassesOverABranchThatFailsToConnect)
{
    std::vector<CBlock> vMain = Extend(pindexBestChain, 2);
    CBlock blockSide = MakeBlock(Entry(vMain[0]), {}, 0, 4);
    ASSERT_TRUE(Store(blockSide));
    CBlock blockBad = MakeBlock(Entry(blockSide), {}, 0, 4);
    blockBad.vtx[0].vout[0].nValue += 1;  // claims more than the reward
    blockBad = Mine(blockBad);
    EXPECT_FALSE(Store(blockBad));
    CBlock blockOnBad = MakeBlock(Entry(blockBad), {}, 0, 4);
    EXPECT_FALSE(Store(blockOnBad));
    ASSERT_EQ(hashBestChain, vMain[1].GetHash());
    CBlock block = MakeBlock(pindexBestChain, {});
    IndexInChildThenKill(block);

    ASSERT_TRUE(LoadBlockIndex(false));
    EXPECT_EQ(hashBestChain, block.GetHash());
    EXPECT_EQ(nBestHeight, 3);
    EXPECT_EQ(bnBestInvalidWork, Entry(blockOnBad)->bnTotalWork);
    const std::string strLog = ReadLog();
    const size_t nBadAgain =
        strLog.rfind("InvalidChainFound: invalid block=" + blockOnBad.GetHash().ToString().substr(0, 20));
    const size_t nSwitch =
        strLog.rfind("LoadBlockIndex() : block " + block.GetHash().ToString().substr(0, 20) +
                     " at 3 has more work than the best chain, switching to it\n");
    ASSERT_NE(nSwitch, std::string::npos) << strLog;
    ASSERT_NE(nBadAgain, std::string::npos);
    EXPECT_LT(nBadAgain, nSwitch);  // tried first, having the most work
}

}  // namespace
