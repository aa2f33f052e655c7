// The shared environment of the tests and benchmarks that use the chain and its database:
// CChainTestDataDir, a scratch data directory with the database environment shut around it;
// CChainTestGlobals, the chain state a test may change, put back afterwards; and ChainTestEnv,
// both together for tests of block acceptance and chain loading, with the proof-of-work limit
// raised to 2^255 so blocks mine in a few hashes, the clock mocked, and every listed peer and ban
// the test leaves behind dropped again afterwards. The first two assert nothing, so the
// benchmarks use them as well.
#ifndef QUILLARET_CHAIN_TEST_ENV_H
#define QUILLARET_CHAIN_TEST_ENV_H

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/filesystem.hpp>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "chain/alert.h"
#include "chain/block.h"
#include "chain/blockaccept.h"
#include "chain/chainindex.h"
#include "chain/checkpoints.h"
#include "chain/db.h"
#include "chain/main.h"
#include "chain/txdb.h"
#include "chain/txmempool.h"
#include "net/net.h"
#include "script/script.h"
#include "script/transaction.h"
#include "test_util.h"
#include "util/bignum.h"
#include "util/datadir.h"
#include "util/debuglog.h"
#include "util/options.h"
#include "util/serialize.h"
#include "util/shutdown.h"
#include "util/sync.h"
#include "util/timedata.h"
#include "util/version.h"

#ifdef QUILLARET_TEST_DATA_DIR
/** A file of the fixture chains of tests/data/chain. */
inline std::string ChainFixturePath(const std::string& strName)
{
    return std::string(QUILLARET_TEST_DATA_DIR) + "/chain/" + strName;
}

/** Every block of a fixture file, in file order. */
inline std::vector<CBlock> ReadChainFixtureBlocks(const std::string& strName)
{
    std::vector<CBlock> vBlocks;
    CAutoFile filein(std::fopen(ChainFixturePath(strName).c_str(), "rb"), SERTYPE_DISK,
                     CLIENT_VERSION_NUMBER);
    while (true) {
        char pchStart[4];
        uint32_t nSize;
        try {
            filein.read(pchStart, 4);
            filein >> nSize;
        } catch (const std::exception&) {
            break;
        }
        CBlock block;
        filein >> block;
        vBlocks.push_back(block);
    }
    return vBlocks;
}
#endif

/** Drops the in-memory index and the best-chain globals, as before a fresh start. */
inline void ForgetIndex()
{
    for (auto& item : mapBlockIndex)
        delete item.second;
    mapBlockIndex.clear();
    pindexGenesisEntry = nullptr;
    pindexBestChain = nullptr;
    hashBestChain = uint256();
    nBestHeight = -1;
    bnBestTotalWork = CBigNum(0);
    bnBestInvalidWork = CBigNum(0);
    ForgetChainWarningState();
}

/** The moment-of-crash tests: shuts the database environment and the log, forks, and runs
 *  fnChild in the child, which is to kill itself (SIGKILL) at the moment under test, as a
 *  kill -9 would stop the node; a child whose fnChild returns exits with status 3. The parent
 *  waits and then finds on disk what the child left (its next database use opens the
 *  environment with recovery). True when the child died by SIGKILL; nStatusRet is its status. */
template <typename F>
bool RunChildUntilKilled(F fnChild, int& nStatusRet)
{
    nStatusRet = -1;
    dbEnvironment.Flush(true);
    if (dbEnvironment.fEnvOpen) return false;
    CloseDebugLog();
    std::fflush(nullptr);  // or the child would write the parent's buffered output again
    const pid_t pid = fork();
    if (pid == -1) return false;
    if (pid == 0) {
        fnChild();
        _exit(3);
    }
    if (waitpid(pid, &nStatusRet, 0) != pid) return false;
    return WIFSIGNALED(nStatusRet) && WTERMSIG(nStatusRet) == SIGKILL;
}

/** A scratch folder holding the data directory the options name, with the database environment
 *  shut when it is made and when it goes. */
class CChainTestDataDir
{
protected:
    boost::filesystem::path pathTemp;  // the scratch folder, removed by CloseDataDir
    boost::filesystem::path pathData;  // pathTemp / "data" unless a test moves it (then ResetArgs)

    /** Makes the folder "quillaret-<strName>-…", shuts an environment an earlier user left open
     *  and points the options at the data directory. Returns whether the environment is shut. */
    bool OpenDataDir(const std::string& strName)
    {
        pathTemp = MakeScratchDir(strName);
        pathData = pathTemp / "data";
        boost::filesystem::create_directories(pathData);
        fShuttingDown = false;
        fShutdownRequested = false;
        dbEnvironment.fDetachFiles = false;
        if (dbEnvironment.fEnvOpen) dbEnvironment.Flush(true);
        ResetArgs({});
        return !dbEnvironment.fEnvOpen;
    }
    /** Shuts the environment, resets the options and removes the folder. Returns whether the
     *  environment shut: it does not while a database handle is still open. */
    bool CloseDataDir()
    {
        fShuttingDown = false;
        dbEnvironment.fDetachFiles = false;
        dbEnvironment.Flush(true);
        const bool fShut = !dbEnvironment.fEnvOpen;
        CloseDebugLog();
        ClearDataDirCache();
        ParseTestArgs({});
        fShutdownRequested = false;
        boost::system::error_code ec;
        boost::filesystem::remove_all(pathTemp, ec);
        return fShut;
    }
    /** Points the options at pathData, plus vArgs; the log and the cached paths start again. */
    void ResetArgs(const std::vector<std::string>& vArgs)
    {
        CloseDebugLog();
        ClearDataDirCache();
        std::vector<std::string> vAll{"-datadir=" + pathData.string()};
        vAll.insert(vAll.end(), vArgs.begin(), vArgs.end());
        ParseTestArgs(vAll);
    }

    static std::string ReadFile(const boost::filesystem::path& path) { return ReadWholeFile(path); }
    std::string ReadLog() const { return ReadFile(pathData / "debug.log"); }
};

/** The chain state a test may change. Save records the genesis hash and the proof-of-work limit
 *  and selects the main network; Restore drops the index, the pool and the orphan blocks (which
 *  the store owns: a test that lists blocks of its own there takes them out first), puts the
 *  two values back and returns the network, checkpoints, clock and block file to their defaults. */
class CChainTestGlobals
{
protected:
    uint256 hashPrevGenesis;
    CBigNum bnPrevLimit;

    void SaveChainGlobals()
    {
        hashPrevGenesis = hashGenesisBlock;
        bnPrevLimit = bnPowTargetLimit;
        SelectMainNetwork();
        nAppendBlockFile = 1;
    }
    void RestoreChainGlobals()
    {
        ClearOrphanBlocks();
        mempool.clear();
        ForgetIndex();
        RestoreCheckpointTable();
        SetMockUnixTime(0);
        hashGenesisBlock = hashPrevGenesis;
        bnPowTargetLimit = bnPrevLimit;
        SelectMainNetwork();
        nAppendBlockFile = 1;
    }
    /** The limit at which the easiest target is met by about every second hash. */
    static void RaisePowLimit() { bnPowTargetLimit = CBigNum(1) << 255; }

private:
    static void SelectMainNetwork()
    {
        fTestNetwork = false;
        std::memcpy(pchMessageStart, pchMessageStartMain, sizeof(pchMessageStart));
    }
};

/** Fills the merkle root and moves the nonce on from where it is until the proof of work holds. */
inline void MineChainTestBlock(CBlock& block)
{
    block.hashMerkleRoot = block.FillMerkleTree();
    CBigNum bnTarget;
    bnTarget.AssignCompact(block.nBits);
    while (block.GetPoWHash() > bnTarget.ToUint256())
        block.nNonce++;
}

/** The easiest target under the raised limit: about every second hash meets it. */
static const uint32_t nBitsChainTestEasy = 0x21008000;
/** 256 times harder than the easiest. */
static const uint32_t nBitsChainTestHard = 0x2000ffff;

class ChainTestEnv : public ::testing::Test, protected CChainTestDataDir, protected CChainTestGlobals
{
protected:
    static const int64_t nNow = 1500000000;
    static const uint32_t nGenesisTime = 1400000000;

    void SetUp() override
    {
        ASSERT_TRUE(mapBlockIndex.empty());
        ASSERT_TRUE(mapOrphanBlockByHash.empty());
        SaveChainGlobals();
        ASSERT_TRUE(OpenDataDir("chain"));
        RaisePowLimit();
        SetMockUnixTime(nNow);
    }

    void TearDown() override
    {
        {
            LOCK(cs_vNodes);
            vNodes.clear();
        }
        {
            LOCK(cs_setBanned);
            setBanned.clear();
        }
        EXPECT_TRUE(CloseDataDir());
        RestoreChainGlobals();
    }

    /** A coinbase of value 0 whose script carries nTag, so every block gets its own hash. */
    static CTransaction MakeCoinbase(int nTag)
    {
        CTransaction tx;
        tx.vin.resize(1);
        tx.vin[0].scriptSig = CScript() << static_cast<int64_t>(nTag) << static_cast<int64_t>(nTag + 1000);
        tx.vout.push_back(CTxOut(0, CScript() << OP_1));
        return tx;
    }

    /** Moves the nonce until the proof of work holds. */
    static void Mine(CBlock& block) { MineChainTestBlock(block); }

    /** A mined block on hashPrev holding only a coinbase tagged nTag. */
    static CBlock MakeBlock(const uint256& hashPrev, uint32_t nTime, int nTag,
                            uint32_t nBits = nBitsChainTestEasy)
    {
        CBlock block;
        block.hashPrevBlock = hashPrev;
        block.nTime = nTime;
        block.nBits = nBits;
        block.vtx.push_back(MakeCoinbase(nTag));
        Mine(block);
        return block;
    }

    /** nCount blocks on top of blockStart, 60 seconds apart, with blockStart's target. */
    static std::vector<CBlock> MakeChain(const CBlock& blockStart, int nCount, int nFirstTag)
    {
        std::vector<CBlock> vChain;
        const CBlock* pprev = &blockStart;
        for (int i = 0; i < nCount; i++) {
            vChain.push_back(MakeBlock(pprev->GetHash(), pprev->nTime + 60, nFirstTag + i, blockStart.nBits));
            pprev = &vChain.back();
        }
        return vChain;
    }

    /** Makes a block of the test's own the genesis block and indexes it as LoadBlockIndex
     *  would: stored at byte 8 of file 1, the best chain at height 0. */
    CBlock IndexGenesis(uint32_t nBits = nBitsChainTestEasy)
    {
        CBlock block = MakeBlock(uint256(), nGenesisTime, 0, nBits);
        hashGenesisBlock = block.GetHash();
        // Start-up creates "blkindex.dat" before any block is indexed.
        {
            CTxDB txdb("cr");
        }
        unsigned int nFile = 0, nBlockPos = 0;
        LOCK(cs_main);
        EXPECT_TRUE(block.WriteToDisk(nFile, nBlockPos));
        EXPECT_TRUE(block.AddToBlockIndex(nFile, nBlockPos));
        EXPECT_EQ(hashBestChain, hashGenesisBlock);
        return block;
    }

    static CChainIndexEntry* Entry(const CBlock& block)
    {
        auto mi = mapBlockIndex.find(block.GetHash());
        return mi == mapBlockIndex.end() ? nullptr : mi->second;
    }
};

#endif
