// A chain to build on in-process, on top of the scratch chain environment: a genesis block of the
// test's own already indexed, and a key that the coinbases pay and that signs the spends. For
// tests of connecting blocks and switching chains.
#ifndef QUILLARET_CHAIN_TEST_UTIL_H
#define QUILLARET_CHAIN_TEST_UTIL_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "chain/block.h"
#include "chain/chainindex.h"
#include "chain/checkpoints.h"
#include "chain/db.h"
#include "chain/main.h"
#include "chain/reward.h"
#include "chain/txdb.h"
#include "chain/txmempool.h"
#include "chain_test_env.h"
#include "crypto/key.h"
#include "script/interpreter.h"
#include "script/keystore.h"
#include "script/sign.h"
#include "script/transaction.h"
#include "test_util.h"
#include "util/datadir.h"
#include "util/debuglog.h"
#include "util/options.h"
#include "util/shutdown.h"
#include "util/timedata.h"

class ChainTestBase : public ChainTestEnv
{
protected:
    static const uint32_t nBitsEasy = nBitsChainTestEasy;
    static const uint32_t nTimeGenesis = 1350000000;

    CKey key;
    CBasicKeyStore keystore;
    CScript scriptPay;
    CBlock blockGenesis;

    void SetUp() override
    {
        ChainTestEnv::SetUp();
        mempool.clear();
        {
            CTxDB txdb("cr");
        }
        key.MakeNewKey(true);
        keystore.AddKey(key);
        scriptPay.AssignDestination(key.GetPubKey().GetKeyID());

        blockGenesis = MakeBlock(nullptr, {}, nTimeGenesis);
        hashGenesisBlock = blockGenesis.GetHash();
        ASSERT_TRUE(Store(blockGenesis));
        ASSERT_EQ(pindexBestChain, Entry(blockGenesis));
    }
    void TearDown() override
    {
        mempool.clear();
        ChainTestEnv::TearDown();
    }

    /** Drops the in-memory index, the best-chain globals and the pool, as before a fresh start. */
    static void ForgetChain()
    {
        ForgetIndex();
        mempool.clear();
    }

    static uint32_t HeightAfter(const CChainIndexEntry* pprev) { return pprev ? pprev->nBlockHeight + 1 : 0; }

    /** A coinbase for the block after pprev paying nValue (the whole reward without fees when
     *  negative) to scriptPay; nTag keeps coinbases of one height apart. */
    CTransaction MakeCoinbase(const CChainIndexEntry* pprev, int64_t nValue = -1, int nTag = 0) const
    {
        CTransaction tx;
        tx.vin.resize(1);
        tx.vin[0].scriptSig = CScript()
                              << static_cast<int64_t>(HeightAfter(pprev)) << static_cast<int64_t>(nTag + 1);
        if (nValue < 0)
            nValue = ComputeBlockReward(HeightAfter(pprev), 0, pprev ? pprev->GetBlockHash() : uint256());
        tx.vout.push_back(CTxOut(nValue, scriptPay));
        return tx;
    }
    /** A signed version-2 transaction spending output n of txFrom into the values of vValues
     *  (paid to scriptPay). */
    CTransaction Spend(const CTransaction& txFrom, uint32_t n, const std::vector<int64_t>& vValues,
                       const std::string& strComment = "test payment") const
    {
        CTransaction tx;
        tx.nVersion = 2;
        tx.strTxComment = strComment;
        tx.vin.push_back(CTxIn(COutPoint(txFrom.GetHash(), n)));
        for (int64_t nValue : vValues)
            tx.vout.push_back(CTxOut(nValue, scriptPay));
        EXPECT_TRUE(SignInputFromTx(keystore, txFrom, tx, 0, HASHTYPE_ALL));
        return tx;
    }
    /** A mined block on pprev (null: a genesis block) with a coinbase and then vtx. */
    CBlock MakeBlock(const CChainIndexEntry* pprev, const std::vector<CTransaction>& vtx, uint32_t nTime = 0,
                     int nTag = 0) const
    {
        CBlock block;
        block.hashPrevBlock = pprev ? pprev->GetBlockHash() : uint256();
        block.nTime = nTime ? nTime : (pprev ? pprev->nTime + 60 : nTimeGenesis);
        block.nBits = nBitsEasy;
        block.vtx.push_back(MakeCoinbase(pprev, -1, nTag));
        block.vtx.insert(block.vtx.end(), vtx.begin(), vtx.end());
        return Mine(block);
    }
    /** Fills the merkle root and finds a nonce that meets nBits. */
    static CBlock Mine(CBlock block)
    {
        block.hashMerkleRoot = block.FillMerkleTree();
        CBigNum bnTarget;
        bnTarget.AssignCompact(block.nBits);
        block.nNonce = 0;
        while (block.GetPoWHash() > bnTarget.ToUint256())
            block.nNonce++;
        return block;
    }
    /** Writes the block to the block files and indexes it (which may make it the best block). */
    static bool Store(CBlock& block)
    {
        unsigned int nFile = 0, nBlockPos = 0;
        if (!block.WriteToDisk(nFile, nBlockPos)) return false;
        return block.AddToBlockIndex(nFile, nBlockPos);
    }
    /** Builds and stores blocks on pprev, one coinbase each; returns them oldest first. */
    std::vector<CBlock> Extend(const CChainIndexEntry* pprev, int nCount, int nTag = 0)
    {
        std::vector<CBlock> vBlocks;
        for (int i = 0; i < nCount; i++) {
            vBlocks.push_back(MakeBlock(pprev, {}, 0, nTag));
            EXPECT_TRUE(Store(vBlocks.back()));
            pprev = Entry(vBlocks.back());
            if (!pprev) break;
        }
        return vBlocks;
    }

    static bool Contains(const std::string& str, const std::string& strPart)
    {
        return str.find(strPart) != std::string::npos;
    }
};

#endif
