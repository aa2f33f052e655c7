#include "rpc/miner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "crypto/scrypt.h"
#include "mining_test_env.h"
#include "net/net.h"
#include "net/netthreads.h"
#include "util/options.h"

namespace {

class MinerTest : public MiningTestEnv
{
protected:
    std::unique_ptr<CPeerNode> pnodePeer;
    std::string strSeen;  // log text collected while a capture runs

    void TearDown() override
    {
        StopMiners();
        {
            LOCK(cs_vNodes);
            vNodes.clear();
        }
        pnodePeer.reset();
        MiningTestEnv::TearDown();
    }

    /** A listed peer without a socket, so the miner does not wait for one. */
    void AddPeer()
    {
        pnodePeer.reset(new CPeerNode(INVALID_SOCKET, CPeerAddress(CService("192.0.2.1", 12377)), "", false));
        LOCK(cs_vNodes);
        vNodes.push_back(pnodePeer.get());
    }

    /** A peer and a recent tip (the node is not in its initial sync), so the miner builds at
     *  once; the height of the tip. */
    int ReadyToMine()
    {
        AddPeer();
        LOCK(cs_main);
        SetMockUnixTime(pindexBestChain->GetBlockTime() + 60);
        return nBestHeight;
    }

    static bool WaitFor(const std::function<bool()>& fnDone, int nSeconds = 60)
    {
        auto tpEnd = std::chrono::steady_clock::now() + std::chrono::seconds(nSeconds);
        while (!fnDone()) {
            if (std::chrono::steady_clock::now() > tpEnd) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    }

    static void StopMiners()
    {
        StartMinerThreads(false, nullptr);
        EXPECT_TRUE(WaitFor([] { return vThreadRunCount[SLOT_MINER] == 0; }));
    }

    /** The template solved: a nonce whose hash meets its target. */
    std::unique_ptr<CBlock> SolvedTemplate(CReserveKey& reservekey)
    {
        std::unique_ptr<CBlock> pblock = Template(reservekey);
        unsigned int nExtraNonce = 0;
        AdvanceExtraNonce(pblock.get(), nullptr, nExtraNonce);
        *pblock = Mine(*pblock);
        return pblock;
    }

    static uint256 TargetOf(const CBlock& block) { return CBigNum().AssignCompact(block.nBits).ToUint256(); }
};

TEST_F(MinerTest, ScanFindsTheSameSolutionAsSingleHashes)
{
    CReserveKey reservekey(pwalletMining.get());
    std::unique_ptr<CBlock> pblock = Template(reservekey);
    unsigned int nExtraNonce = 0;
    AdvanceExtraNonce(pblock.get(), nullptr, nExtraNonce);
    // 256 times harder than the easiest target: a solution in a batch or two.
    pblock->nBits = nBitsChainTestHard;
    const uint256 hashTarget = TargetOf(*pblock);
    CBlock blockSingle = *pblock;
    while (blockSingle.GetPoWHash() > hashTarget)
        blockSingle.nNonce++;

    std::vector<unsigned char> vchScratchpad(ScryptMultiScratchpadSize(ScryptPreferredBatch()));
    uint64_t nHashes = 0, nTotal = 0;
    while (!ScanNonceBatch(*pblock, hashTarget, vchScratchpad.data(), vchScratchpad.size(), nHashes)) {
        nTotal += nHashes;
        ASSERT_EQ(pblock->nNonce % MINER_BATCH_NONCES, 0u);
        ASSERT_LT(pblock->nNonce, 1u << 20);
    }
    EXPECT_EQ(pblock->nNonce, blockSingle.nNonce);
    EXPECT_EQ(nTotal + nHashes, (blockSingle.nNonce / MINER_BATCH_NONCES + 1) * MINER_BATCH_NONCES);

    // A batch starts where the nonce stands and ends at the next multiple of 256.
    pblock->nNonce = 250;
    EXPECT_FALSE(ScanNonceBatch(*pblock, uint256(), vchScratchpad.data(), vchScratchpad.size(), nHashes));
    EXPECT_EQ(nHashes, 6u);
    EXPECT_EQ(pblock->nNonce, 256u);
    pblock->nNonce = 0xffffff00;
    EXPECT_FALSE(ScanNonceBatch(*pblock, uint256(), vchScratchpad.data(), vchScratchpad.size(), nHashes));
    EXPECT_EQ(pblock->nNonce, 0u);
}

TEST_F(MinerTest, CheckMinedBlockPaths)
{
    // Accepted: the block becomes the tip and its requests are counted.
    {
        CReserveKey reservekey(pwalletMining.get());
        std::unique_ptr<CBlock> pblock = SolvedTemplate(reservekey);
        CLogCapture log;
        EXPECT_TRUE(CheckMinedBlock(pblock.get(), *pwalletMining, reservekey));
        std::string strLog = log.Finish();
        EXPECT_NE(
            strLog.find("CorvaneMiner:\nproof-of-work found  \n  hash: " + pblock->GetPoWHash().GetHex()),
            std::string::npos);
        EXPECT_NE(strLog.find("generated "), std::string::npos);
        LOCK(cs_main);
        EXPECT_EQ(hashBestChain, pblock->GetHash());
        LOCK(pwalletMining->cs_wallet);
        EXPECT_EQ(pwalletMining->mapTxRequests.count(pblock->GetHash()), 1u);
    }
    // The proof of work does not meet the target: refused without a word.
    {
        CReserveKey reservekey(pwalletMining.get());
        std::unique_ptr<CBlock> pblock = Template(reservekey);
        pblock->nBits = nBitsChainTestHard;
        while (pblock->GetPoWHash() <= TargetOf(*pblock))
            pblock->nNonce++;
        CLogCapture log;
        EXPECT_FALSE(CheckMinedBlock(pblock.get(), *pwalletMining, reservekey));
        EXPECT_EQ(log.Finish(), "");
    }
    // Stale: the tip moved on after the template was built.
    {
        CReserveKey reservekey(pwalletMining.get());
        std::unique_ptr<CBlock> pblockStale = SolvedTemplate(reservekey);
        std::unique_ptr<CBlock> pblockOther = SolvedTemplate(reservekey);
        pblockOther->vtx[0].vout[0].nValue--;  // another block on the same tip
        *pblockOther = Mine(*pblockOther);
        EXPECT_TRUE(CheckMinedBlock(pblockOther.get(), *pwalletMining, reservekey));
        CLogCapture log;
        EXPECT_FALSE(CheckMinedBlock(pblockStale.get(), *pwalletMining, reservekey));
        EXPECT_NE(log.Finish().find("CorvaneMiner : generated block is stale"), std::string::npos);
        LOCK(pwalletMining->cs_wallet);
        EXPECT_EQ(pwalletMining->mapTxRequests.count(pblockStale->GetHash()), 0u);
    }
    // Refused by the chain: the coinbase claims one base unit too many.
    {
        CReserveKey reservekey(pwalletMining.get());
        std::unique_ptr<CBlock> pblock = Template(reservekey);
        pblock->vtx[0].vout[0].nValue++;
        unsigned int nExtraNonce = 0;
        AdvanceExtraNonce(pblock.get(), nullptr, nExtraNonce);
        *pblock = Mine(*pblock);
        CLogCapture log;
        EXPECT_FALSE(CheckMinedBlock(pblock.get(), *pwalletMining, reservekey));
        EXPECT_NE(log.Finish().find("CorvaneMiner : ProcessBlock, block not accepted"), std::string::npos);
        LOCK(cs_main);
        EXPECT_NE(hashBestChain, pblock->GetHash());
    }
}

TEST_F(MinerTest, HashMeter)
{
    nMinerRateStartMillis = 0;
    MeterHashRate(1000);  // starts a measurement; these hashes are not counted
    EXPECT_NE(nMinerRateStartMillis.load(), 0);
    EXPECT_EQ(nMinerHashCount.load(), 0);

    nLastHashmeterLogTime = 0;
    nMinerRateStartMillis = GetUnixTimeMillis() - 5000;
    nMinerHashCount = 1000;
    CLogCapture log;
    MeterHashRate(1000);
    EXPECT_NE(log.Finish().find("hashmeter "), std::string::npos);
    EXPECT_GT(dMinerHashesPerSec.load(), 390.0);
    EXPECT_LE(dMinerHashesPerSec.load(), 400.0);
    EXPECT_EQ(nMinerHashCount.load(), 0);
    EXPECT_GE(GetMinerHashesPerSec(), 390);

    // A measurement that began more than 8000 ms ago no longer counts; neither does none.
    nMinerRateStartMillis = GetUnixTimeMillis() - 8100;
    EXPECT_EQ(GetMinerHashesPerSec(), 0);
    nMinerRateStartMillis = 0;
    EXPECT_EQ(GetMinerHashesPerSec(), 0);
    dMinerHashesPerSec = 0.0;
}

// Without peers the threads wait and build nothing; the limit caps the count; switching off ends
// them all.
TEST_F(MinerTest, ThreadCountFollowsTheLimit)
{
    ParseTestArgs({"-genproclimit=2"});
    nLastTemplateSize = 0;
    {
        CLogCapture log;
        StartMinerThreads(true, pwalletMining.get());
        EXPECT_TRUE(WaitFor([] { return vThreadRunCount[SLOT_MINER] == 2; }));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        // The wait is said once for all threads.
        const std::string strLog = log.Finish();
        const std::string strWait = "CorvaneMiner : waiting for a peer before mining\n";
        EXPECT_NE(strLog.find(strWait), std::string::npos) << strLog;
        EXPECT_EQ(strLog.find(strWait), strLog.rfind(strWait)) << strLog;
    }
    {
        CLogCapture log;
        StartMinerThreads(true, pwalletMining.get());
        EXPECT_NE(log.Finish().find("Starting 0 CorvaneMiner threads\n"), std::string::npos);
    }
    EXPECT_EQ(vThreadRunCount[SLOT_MINER], 2);
    EXPECT_EQ(nLastTemplateSize, 0u);

    // "-genproclimit" 0 switches generation off even when asked for.
    ParseTestArgs({"-genproclimit=0"});
    CLogCapture log;
    StartMinerThreads(true, pwalletMining.get());
    EXPECT_FALSE(fMinerEnabled);
    EXPECT_TRUE(WaitFor([] { return vThreadRunCount[SLOT_MINER] == 0; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_NE(log.Finish().find("ThreadCorvaneMiner exiting, 0 threads remaining\n"), std::string::npos);
}

// The whole loop: threads mine blocks the chain takes, and lowering the limit ends the extra
// threads without ending them all.
TEST_F(MinerTest, MinesBlocksTheChainTakes)
{
    const int nStartHeight = ReadyToMine();
    ParseTestArgs({"-genproclimit=3"});
    StartMinerThreads(true, pwalletMining.get());
    ASSERT_TRUE(WaitFor([&] {
        LOCK(cs_main);
        return nBestHeight >= nStartHeight + 3;
    }));
    ParseTestArgs({"-genproclimit=1"});
    StartMinerThreads(true, pwalletMining.get());
    ASSERT_TRUE(WaitFor([] { return vThreadRunCount[SLOT_MINER] == 1; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(vThreadRunCount[SLOT_MINER], 1);
    StopMiners();

    LOCK(cs_main);
    // Each block pays the wallet's key and carries the marker in its coinbase.
    for (const CChainIndexEntry* pindex = pindexBestChain; pindex->nBlockHeight > nStartHeight;
         pindex = pindex->pprev) {
        CBlock block;
        ASSERT_TRUE(block.ReadFromDisk(pindex));
        EXPECT_EQ(block.vtx[0].vout[0].scriptPubKey, CScript() << key.GetPubKey() << OP_CHECKSIG);
        const CScript& scriptSig = block.vtx[0].vin[0].scriptSig;
        ASSERT_GE(scriptSig.size(), scriptCoinbaseMarker.size());
        EXPECT_TRUE(std::equal(scriptCoinbaseMarker.begin(), scriptCoinbaseMarker.end(),
                               scriptSig.end() - scriptCoinbaseMarker.size()));
    }
}

// A solution the chain refuses is not offered again: the thread moves on to other work. Here the
// clock stands three hours before the tip, so every block comes too far from the future.
TEST_F(MinerTest, RefusedSolutionsAreNotOfferedAgain)
{
    AddPeer();
    int nStartHeight;
    {
        LOCK(cs_main);
        SetMockUnixTime(pindexBestChain->GetBlockTime() - 3 * 60 * 60);
        nStartHeight = nBestHeight;
    }
    ParseTestArgs({"-genproclimit=1"});
    CLogCapture log;
    StartMinerThreads(true, pwalletMining.get());
    const std::string strRefused = "CorvaneMiner : ProcessBlock, block not accepted";
    ASSERT_TRUE(WaitFor([&] {
        fflush(stdout);
        std::string strOut = testing::internal::GetCapturedStdout();
        testing::internal::CaptureStdout();
        strSeen += strOut;
        size_t nCount = 0;
        for (size_t nPos = strSeen.find(strRefused); nPos != std::string::npos;
             nPos = strSeen.find(strRefused, nPos + 1))
            nCount++;
        return nCount >= 4;
    }));
    StopMiners();
    strSeen += log.Finish();

    std::set<std::string> setHashes;
    size_t nFound = 0;
    const std::string strFound = "proof-of-work found  \n  hash: ";
    for (size_t nPos = strSeen.find(strFound); nPos != std::string::npos;
         nPos = strSeen.find(strFound, nPos + 1)) {
        setHashes.insert(strSeen.substr(nPos + strFound.size(), 64));
        nFound++;
    }
    EXPECT_GE(nFound, 4u);
    EXPECT_EQ(setHashes.size(), nFound);
    LOCK(cs_main);
    EXPECT_EQ(nBestHeight, nStartHeight);
}

// A template that cannot be built (an empty pool and no default key: nothing to pay) ends that
// miner thread with the report; the process runs on, and a later start of the miners mines.
TEST_F(MinerTest, AnExceptionEndsTheThreadAndNotTheProcess)
{
    const int nStartHeight = ReadyToMine();
    const CPublicKey vchKeySaved = pwalletMining->vchDefaultPubKey;
    pwalletMining->vchDefaultPubKey = CPublicKey();
    auto fnWarning = [] {
        LOCK(cs_strWarningText);
        return strWarningText;
    };
    ParseTestArgs({"-genproclimit=1"});
    std::string strLog;
    {
        CLogCapture log;
        StartMinerThreads(true, pwalletMining.get());
        ASSERT_TRUE(
            WaitFor([&] { return fnWarning().find(" in ThreadCorvaneMiner()") != std::string::npos; }));
        ASSERT_TRUE(WaitFor([] { return vThreadRunCount[SLOT_MINER] == 0; }));
        strLog = log.Finish();
    }
    EXPECT_NE(strLog.find("EXCEPTION: std::runtime_error       \n"
                          "CReserveKey::GetReservedKey() : no key available       \n"),
              std::string::npos);
    EXPECT_EQ(strLog.find("ThreadCorvaneMiner exiting"), std::string::npos);

    pwalletMining->vchDefaultPubKey = vchKeySaved;
    StartMinerThreads(true, pwalletMining.get());
    EXPECT_TRUE(WaitFor([&] {
        LOCK(cs_main);
        return nBestHeight > nStartHeight;
    }));
    StopMiners();
    LOCK(cs_strWarningText);
    strWarningText.clear();
}

}  // namespace
