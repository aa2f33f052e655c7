// A scratch data directory and a chain of the test's own for tests of block acceptance and chain
// loading: the proof-of-work limit is raised to 2^255 so blocks mine in a few hashes, the clock
// is mocked, and every chain global, orphan block, listed peer and ban the test leaves behind is
// dropped again afterwards.
#ifndef QUILLARET_CHAIN_TEST_ENV_H
#define QUILLARET_CHAIN_TEST_ENV_H

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "chain/block.h"
#include "chain/blockaccept.h"
#include "chain/chainindex.h"
#include "chain/checkpoints.h"
#include "chain/db.h"
#include "chain/main.h"
#include "chain/txdb.h"
#include "net/net.h"
#include "script/script.h"
#include "script/transaction.h"
#include "test_util.h"
#include "util/bignum.h"
#include "util/datadir.h"
#include "util/debuglog.h"
#include "util/options.h"
#include "util/shutdown.h"
#include "util/sync.h"
#include "util/timedata.h"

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
}

/** The easiest target under the raised limit: about every second hash meets it. */
static const uint32_t nBitsChainTestEasy = 0x21008000;
/** 256 times harder than the easiest. */
static const uint32_t nBitsChainTestHard = 0x2000ffff;

class ChainTestEnv : public ::testing::Test
{
protected:
    static const int64_t nNow = 1500000000;
    static const uint32_t nGenesisTime = 1400000000;

    boost::filesystem::path pathTemp;
    boost::filesystem::path pathData;
    uint256 hashPrevGenesis;
    CBigNum bnPrevLimit;

    void SetUp() override
    {
        namespace fs = boost::filesystem;
        ASSERT_TRUE(mapBlockIndex.empty());
        ASSERT_TRUE(mapOrphanBlockByHash.empty());
        hashPrevGenesis = hashGenesisBlock;
        bnPrevLimit = bnPowTargetLimit;
        pathTemp =
            fs::canonical(fs::temp_directory_path()) / fs::unique_path("quillaret-chain-%%%%-%%%%-%%%%");
        pathData = pathTemp / "data";
        fs::create_directories(pathData);
        fShuttingDown = false;
        fShutdownRequested = false;
        if (dbEnvironment.fEnvOpen) dbEnvironment.Flush(true);
        ASSERT_FALSE(dbEnvironment.fEnvOpen);
        ResetArgs({});
        bnPowTargetLimit = CBigNum(1) << 255;
        nAppendBlockFile = 1;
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
        ClearOrphanBlocks();
        dbEnvironment.Flush(true);
        EXPECT_FALSE(dbEnvironment.fEnvOpen);
        CloseDebugLog();
        ClearDataDirCache();
        ParseTestArgs({});
        ForgetIndex();
        RestoreCheckpointTable();
        SetMockUnixTime(0);
        hashGenesisBlock = hashPrevGenesis;
        bnPowTargetLimit = bnPrevLimit;
        fTestNetwork = false;
        std::memcpy(pchMessageStart, pchMessageStartMain, sizeof(pchMessageStart));
        nAppendBlockFile = 1;
        fShutdownRequested = false;
        boost::system::error_code ec;
        boost::filesystem::remove_all(pathTemp, ec);
    }

    /** Points the options at the data directory, plus vArgs. */
    void ResetArgs(const std::vector<std::string>& vArgs)
    {
        CloseDebugLog();
        ClearDataDirCache();
        std::vector<std::string> vAll{"-datadir=" + pathData.string()};
        vAll.insert(vAll.end(), vArgs.begin(), vArgs.end());
        ParseTestArgs(vAll);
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
    static void Mine(CBlock& block)
    {
        block.hashMerkleRoot = block.FillMerkleTree();
        CBigNum bnTarget;
        bnTarget.AssignCompact(block.nBits);
        while (block.GetPoWHash() > bnTarget.ToUint256())
            block.nNonce++;
    }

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

    static std::string ReadFile(const boost::filesystem::path& path) { return ReadWholeFile(path); }
    std::string ReadLog() const { return ReadFile(pathData / "debug.log"); }
};

#endif
