// A chain to mine on in-process: the scratch chain of ChainTestBase (proof-of-work limit raised,
// so blocks mine in a few hashes) grown to nChainHeight blocks whose coinbases pay the values of
// CoinbaseValue, and a wallet in memory whose default key the templates pay (its pool is empty).
// Pool transactions are signed spends of those coinbases, put into the pool without its checks.
#ifndef QUILLARET_TEST_MINING_TEST_ENV_H
#define QUILLARET_TEST_MINING_TEST_ENV_H

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "../chain_test_util.h"
#include "chain/blockaccept.h"
#include "chain/txmempool.h"
#include "rpc/blocktemplate.h"
#include "wallet/keypool.h"
#include "wallet/wallet.h"

static const int64_t COIN_BASE_UNITS = 100000000;

class MiningTestEnv : public ChainTestBase
{
protected:
    static constexpr int nChainHeight = 45;

    std::unique_ptr<CWallet> pwalletMining;
    std::vector<CTransaction> vCoinbase;  // by height; [0] is the genesis coinbase
    CScript scriptMarkerSaved;

    /** Blocks 1, 12 and 13 pay 1000 coins, block 14 pays 100, every other block 1 coin: the few
     *  large ones have priorities above the free threshold, the rest below it. */
    static int64_t CoinbaseValue(int nHeight)
    {
        if (nHeight == 1 || nHeight == 12 || nHeight == 13) return 1000 * COIN_BASE_UNITS;
        if (nHeight == 14) return 100 * COIN_BASE_UNITS;
        return COIN_BASE_UNITS;
    }

    void SetUp() override
    {
        ChainTestBase::SetUp();
        scriptMarkerSaved = scriptCoinbaseMarker;
        scriptCoinbaseMarker = CScript() << std::vector<unsigned char>{'/', 'P', '2', 'S', 'H', '/'};
        pwalletMining.reset(new CWallet());
        pwalletMining->vchDefaultPubKey = key.GetPubKey();
        vCoinbase.push_back(blockGenesis.vtx[0]);
        LOCK(cs_main);
        for (int h = 1; h <= nChainHeight; h++) {
            CBlock block = MakeBlock(pindexBestChain, {}, 0, 0);
            block.vtx[0].vout[0].nValue = CoinbaseValue(h);
            block = Mine(block);
            ASSERT_TRUE(Store(block)) << h;
            vCoinbase.push_back(block.vtx[0]);
        }
        ASSERT_EQ(nBestHeight, nChainHeight);
    }

    void TearDown() override
    {
        scriptCoinbaseMarker = scriptMarkerSaved;
        pwalletMining.reset();
        ChainTestBase::TearDown();
    }

    /** A signed spend of the given outputs (a transaction and an output index each) into outputs
     *  of vValues paid to scriptPay; every input carries nSequence. */
    CTransaction MakeTx(const std::vector<std::pair<CTransaction, uint32_t>>& vFrom,
                        const std::vector<int64_t>& vValues, uint32_t nLockTime = 0,
                        uint32_t nSequence = 0xffffffff,
                        const std::string& strComment = "template test") const
    {
        CTransaction tx;
        tx.strTxComment = strComment;
        tx.nLockTime = nLockTime;
        for (const auto& from : vFrom)
            tx.vin.push_back(CTxIn(COutPoint(from.first.GetHash(), from.second), CScript(), nSequence));
        for (int64_t nValue : vValues)
            tx.vout.push_back(CTxOut(nValue, scriptPay));
        for (unsigned int i = 0; i < vFrom.size(); i++)
            EXPECT_TRUE(SignInputFromTx(keystore, vFrom[i].first, tx, i, HASHTYPE_ALL));
        return tx;
    }

    /** A one-output spend of the coinbase of block nHeight leaving nFee. */
    CTransaction SpendCoinbase(int nHeight, int64_t nFee, uint32_t nLockTime = 0,
                               uint32_t nSequence = 0xffffffff) const
    {
        return MakeTx({{vCoinbase[nHeight], 0}}, {CoinbaseValue(nHeight) - nFee}, nLockTime, nSequence);
    }

    /** As SpendCoinbase, with a comment that makes the transaction exactly nSize bytes. The
     *  signature's length (one byte either way) follows what it signs, so other (always final)
     *  lock times are tried until one gives the length the comment was cut for. */
    CTransaction SpendCoinbaseSized(int nHeight, int64_t nFee, size_t nSize) const
    {
        auto txWith = [&](size_t nCommentLen, uint32_t nLockTime) {
            return MakeTx({{vCoinbase[nHeight], 0}}, {CoinbaseValue(nHeight) - nFee}, nLockTime, 0xffffffff,
                          std::string(nCommentLen, 'x'));
        };
        const size_t nLen = nSize - 200 + (nSize - SerializedSize(txWith(nSize - 200, 0)));
        for (uint32_t nLockTime = 0; nLockTime < 40; nLockTime++) {
            CTransaction tx = txWith(nLen, nLockTime);
            if (SerializedSize(tx) == nSize) return tx;
        }
        ADD_FAILURE() << "no transaction of " << nSize << " bytes";
        return CTransaction();
    }

    static void Pool(const CTransaction& tx)
    {
        LOCK(mempool.cs);
        mempool.InsertUnchecked(tx.GetHash(), tx);
    }

    std::unique_ptr<CBlock> Template(CReserveKey& reservekey)
    {
        return std::unique_ptr<CBlock>(CreateNewBlock(reservekey));
    }
};

#endif
