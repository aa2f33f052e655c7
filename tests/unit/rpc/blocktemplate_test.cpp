#include "rpc/blocktemplate.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "chain/pow.h"
#include "chain/reward.h"
#include "mining_test_env.h"
#include "util/textformat.h"

namespace {

class BlockTemplateTest : public MiningTestEnv
{
protected:
    std::map<std::string, CTransaction> mapNamed;

    void Name(const std::string& strName, const CTransaction& tx) { mapNamed[strName] = tx; }

    /** The names of the template's pool transactions, in block order. */
    std::vector<std::string> Names(const CBlock& block) const
    {
        std::vector<std::string> vNames;
        for (size_t i = 1; i < block.vtx.size(); i++) {
            std::string strName = "?";
            for (const auto& item : mapNamed)
                if (item.second.GetHash() == block.vtx[i].GetHash()) strName = item.first;
            vNames.push_back(strName);
        }
        return vNames;
    }

    /** Fees of the named transactions, from the coinbases they spend or the transactions named. */
    int64_t FeeOf(const CTransaction& tx) const
    {
        int64_t nIn = 0;
        std::vector<const CTransaction*> vKnown;
        for (const CTransaction& txCb : vCoinbase)
            vKnown.push_back(&txCb);
        for (const auto& item : mapNamed)
            vKnown.push_back(&item.second);
        for (const CTxIn& txin : tx.vin) {
            for (const CTransaction* ptx : vKnown) {
                if (ptx->GetHash() != txin.prevout.hash) continue;
                nIn += ptx->vout[txin.prevout.n].nValue;
                break;
            }
        }
        return nIn - tx.GetValueOut();
    }
};

const int64_t nFeeCent = 1000000;  // 0.01 coin

TEST_F(BlockTemplateTest, EmptyPoolGivesCoinbaseOnly)
{
    CReserveKey reservekey(pwalletMining.get());
    std::unique_ptr<CBlock> pblock = Template(reservekey);
    ASSERT_TRUE(pblock);
    LOCK(cs_main);
    ASSERT_EQ(pblock->vtx.size(), 1u);
    EXPECT_EQ(nLastTemplateSize, 1000u);
    EXPECT_EQ(nLastTemplateTxCount, 0u);
    const CTransaction& txCoinbase = pblock->vtx[0];
    EXPECT_TRUE(txCoinbase.IsCoinbaseTx());
    EXPECT_EQ(txCoinbase.nVersion, 2);
    EXPECT_TRUE(txCoinbase.vin[0].scriptSig.empty());
    EXPECT_EQ(txCoinbase.vout[0].nValue, ComputeBlockReward(nChainHeight + 1, 0, hashBestChain));
    EXPECT_EQ(txCoinbase.vout[0].scriptPubKey, CScript() << key.GetPubKey() << OP_CHECKSIG);
    EXPECT_EQ(pblock->nVersion, 1);
    EXPECT_EQ(pblock->hashPrevBlock, hashBestChain);
    EXPECT_EQ(pblock->nBits, GetNextWorkRequired(pindexBestChain, pblock.get()));
    EXPECT_EQ(pblock->nNonce, 0u);
    EXPECT_EQ(static_cast<int64_t>(pblock->nTime), int64_t{nNow});
    EXPECT_EQ(pblock->hashMerkleRoot, txCoinbase.GetHash());
}

// Each case fills the pool afresh; the expected names are the template's pool transactions in
// block order.
TEST_F(BlockTemplateTest, SelectionTable)
{
    // Priority grows with the value and the depth of what a transaction spends: block 2's coinbase
    // is deeper than block 3's, which is deeper than block 4's.
    Name("cb2", SpendCoinbase(2, nFeeCent));
    Name("cb3", SpendCoinbase(3, nFeeCent));
    Name("cb4", SpendCoinbase(4, nFeeCent));
    Name("cb5", SpendCoinbase(5, nFeeCent));
    // Spends block 2's coinbase as "cb2" does; larger, so later.
    Name("cb2-again", MakeTx({{vCoinbase[2], 0}}, {COIN_BASE_UNITS / 4, COIN_BASE_UNITS / 4}));
    // A parent on block 1's coinbase and its child, whose input is in no block.
    CTransaction txParent =
        MakeTx({{vCoinbase[1], 0}}, {COIN_BASE_UNITS / 2, CoinbaseValue(1) - COIN_BASE_UNITS / 2 - nFeeCent});
    Name("parent", txParent);
    Name("child", MakeTx({{txParent, 0}}, {COIN_BASE_UNITS / 2 - nFeeCent}));
    // Spends an output that exists nowhere, and a child of it.
    CTransaction txGhost;
    txGhost.vin.push_back(CTxIn(COutPoint(uint256("0x1234"), 0)));
    txGhost.vout.push_back(CTxOut(COIN_BASE_UNITS, scriptPay));
    Name("ghost", txGhost);
    Name("ghost-child", MakeTx({{txGhost, 0}}, {COIN_BASE_UNITS - nFeeCent}));
    // Lock times against the best height 45.
    Name("lock-at-best", SpendCoinbase(6, nFeeCent, nChainHeight, 0));
    Name("lock-at-best-final", SpendCoinbase(7, nFeeCent, nChainHeight, 0xffffffff));
    Name("lock-below-best", SpendCoinbase(8, nFeeCent, nChainHeight - 1, 0));
    // Without fee: block 15's coinbase is worth little, block 14's enough to go free by priority
    // outside the free area; blocks 1, 12 and 13 are worth more still.
    Name("free-low", SpendCoinbase(15, 0));
    Name("free-high", SpendCoinbase(14, 0));
    Name("big1", SpendCoinbase(1, nFeeCent));
    Name("big12", SpendCoinbase(12, nFeeCent));
    Name("big13", SpendCoinbase(13, nFeeCent));
    // Dust outputs cost 100000 each even inside the free area.
    Name("dust1-nofee", MakeTx({{vCoinbase[9], 0}}, {COIN_BASE_UNITS - 999999, 999999}));
    Name("dust1-fee", MakeTx({{vCoinbase[9], 0}}, {COIN_BASE_UNITS - 999999 - 100000, 999999}));
    Name("dust2-fee1", MakeTx({{vCoinbase[9], 0}}, {COIN_BASE_UNITS - 2 * 999999 - 100000, 999999, 999999}));
    Name("dust2-fee2", MakeTx({{vCoinbase[9], 0}}, {COIN_BASE_UNITS - 2 * 999999 - 200000, 999999, 999999}));
    // Size: with the 1000 bytes of the start a transaction of 499000 bytes would bring the block
    // to 500000, which is too much; one of 200000 bytes fits and pays its minimum fee.
    Name("size-499000", SpendCoinbaseSized(1, 500 * COIN_BASE_UNITS, 499000));
    Name("size-200000", SpendCoinbaseSized(12, 500 * COIN_BASE_UNITS, 200000));

    const struct
    {
        const char* pszCase;
        std::vector<std::string> vPool;
        std::vector<std::string> vExpected;
    } vCases[] = {
        {"highest priority first", {"cb4", "cb2", "cb3"}, {"cb2", "cb3", "cb4"}},
        {"a conflicting spend fails against the template", {"cb2-again", "cb2"}, {"cb2"}},
        {"child waits for its parent, then comes after the queued ones",
         {"child", "cb5", "parent"},
         {"parent", "cb5", "child"}},
        {"inputs found nowhere never enter", {"ghost", "ghost-child", "cb3"}, {"cb3"}},
        {"lock time",
         {"lock-at-best", "lock-at-best-final", "lock-below-best"},
         {"lock-at-best-final", "lock-below-best"}},
        {"free in the free area", {"free-low"}, {"free-low"}},
        {"outside the free area only high priority goes free",
         {"free-low", "free-high", "big1", "big12", "big13"},
         {"big1", "big12", "big13", "free-high"}},
        {"one dust output, no fee", {"dust1-nofee"}, {}},
        {"one dust output, one base fee", {"dust1-fee"}, {"dust1-fee"}},
        {"two dust outputs, one base fee", {"dust2-fee1"}, {}},
        {"two dust outputs, two base fees", {"dust2-fee2"}, {"dust2-fee2"}},
        {"size limit", {"size-499000", "cb3"}, {"cb3"}},
        {"a large transaction that fits", {"size-200000", "cb3"}, {"cb3", "size-200000"}},
    };
    for (const auto& c : vCases) {
        mempool.clear();
        for (const std::string& strName : c.vPool)
            Pool(mapNamed.at(strName));
        CReserveKey reservekey(pwalletMining.get());
        std::unique_ptr<CBlock> pblock = Template(reservekey);
        ASSERT_TRUE(pblock) << c.pszCase;
        EXPECT_EQ(Names(*pblock), c.vExpected) << c.pszCase;

        uint64_t nSize = 1000;
        int64_t nFees = 0;
        for (const std::string& strName : c.vExpected) {
            nSize += SerializedSize(mapNamed.at(strName));
            nFees += FeeOf(mapNamed.at(strName));
        }
        EXPECT_EQ(nLastTemplateSize, nSize) << c.pszCase;
        EXPECT_EQ(nLastTemplateTxCount, c.vExpected.size()) << c.pszCase;
        LOCK(cs_main);
        EXPECT_EQ(pblock->vtx[0].vout[0].nValue, ComputeBlockReward(nChainHeight + 1, nFees, hashBestChain))
            << c.pszCase;
    }
}

// The template, made unique and mined, is a block the chain takes, with its pool transactions
// and the fees in its coinbase.
TEST_F(BlockTemplateTest, MinedTemplateIsAccepted)
{
    CTransaction txParent =
        MakeTx({{vCoinbase[2], 0}}, {COIN_BASE_UNITS / 2, COIN_BASE_UNITS / 2 - nFeeCent});
    Pool(txParent);
    Pool(MakeTx({{txParent, 0}}, {COIN_BASE_UNITS / 2 - nFeeCent}));
    Pool(SpendCoinbase(3, nFeeCent));

    CReserveKey reservekey(pwalletMining.get());
    std::unique_ptr<CBlock> pblock = Template(reservekey);
    ASSERT_TRUE(pblock);
    ASSERT_EQ(pblock->vtx.size(), 4u);
    unsigned int nExtraNonce = 0;
    AdvanceExtraNonce(pblock.get(), nullptr, nExtraNonce);
    CBlock block = Mine(*pblock);
    LOCK(cs_main);
    ASSERT_TRUE(ProcessBlock(nullptr, &block));
    EXPECT_EQ(hashBestChain, block.GetHash());
    EXPECT_EQ(mempool.size(), 0u);
}

TEST_F(BlockTemplateTest, ExtraNonceScript)
{
    CBlock block;
    block.vtx.resize(1);
    block.vtx[0].vin.resize(1);
    block.vtx[0].vout.resize(1);
    block.nTime = 1373595271;
    block.hashPrevBlock = uint256("0xabcdef01");
    unsigned int nExtraNonce = 41;
    AdvanceExtraNonce(&block, nullptr, nExtraNonce);
    EXPECT_EQ(nExtraNonce, 1u);
    const CScript& script = block.vtx[0].vin[0].scriptSig;
    EXPECT_EQ(BytesToHex(script.data(), script.data() + script.size(), false),
              "048766df510101062f503253482f");
    EXPECT_EQ(block.hashMerkleRoot, block.vtx[0].GetHash());

    // Again on the same template: the counter push differs, so does the merkle root.
    uint256 hashRootBefore = block.hashMerkleRoot;
    AdvanceExtraNonce(&block, nullptr, nExtraNonce);
    EXPECT_EQ(nExtraNonce, 2u);
    EXPECT_EQ(BytesToHex(script.data(), script.data() + script.size(), false),
              "048766df510102062f503253482f");
    EXPECT_NE(block.hashMerkleRoot, hashRootBefore);

    // Small times are pushed as the opcodes OP_1 to OP_16.
    block.nTime = 16;
    AdvanceExtraNonce(&block, nullptr, nExtraNonce);
    EXPECT_EQ(script[0], static_cast<unsigned char>(OP_16));
}

/** The merkle tree and root of a copy of block built from nothing: a copy holds no fixed hashes. */
void ExpectTreeAsFromScratch(const CBlock& block, const std::string& strWhen)
{
    CBlock blockFresh(block);
    const uint256 hashRoot = blockFresh.FillMerkleTree();
    EXPECT_EQ(block.hashMerkleRoot, hashRoot) << strWhen;
    EXPECT_EQ(block.vMerkleTree, blockFresh.vMerkleTree) << strWhen;
}

// A unit hashes only the coinbase and its path to the root; the root and the whole tree (from
// which getworkex cuts the coinbase's branch) must match one built from nothing, for every shape
// of tree, after the chain let the fixed hashes go, and after the coinbase or a pool transaction
// was replaced behind the template's back.
TEST_F(BlockTemplateTest, ExtraNonceTreeEqualsOneBuiltFromScratch)
{
    for (size_t nPool : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 16, 17, 33}) {
        const std::string strCase = "pool of " + std::to_string(nPool);
        CBlock block;
        block.vtx.resize(1);
        block.vtx[0].vin.resize(1);
        block.vtx[0].vout.resize(1);
        block.nTime = 1373595271;
        for (size_t i = 0; i < nPool; i++) {
            CTransaction tx;
            tx.vin.resize(1);
            tx.vin[0].prevout = COutPoint(uint256(static_cast<uint64_t>(i + 1)), static_cast<uint32_t>(i));
            tx.vout.resize(1 + i % 3);
            block.vtx.push_back(tx);
        }
        unsigned int nExtraNonce = 0;
        for (int n = 0; n < 3; n++) {
            AdvanceExtraNonce(&block, nullptr, nExtraNonce);
            ExpectTreeAsFromScratch(block, strCase + ", unit " + std::to_string(n));
        }

        // A checked solution fixes every hash and lets them all go again.
        block.CacheTransactionHashes();
        block.UncacheTransactionHashes();
        block.vtx[0].vin[0].scriptSig = CScript() << OP_1;
        AdvanceExtraNonce(&block, nullptr, nExtraNonce);
        ExpectTreeAsFromScratch(block, strCase + ", after the hashes were let go");

        // A coinbase of another shape, assigned over the template's.
        CTransaction txCoinbase;
        txCoinbase.vin.resize(1);
        txCoinbase.vout.resize(3);
        block.vtx[0] = txCoinbase;
        AdvanceExtraNonce(&block, nullptr, nExtraNonce);
        ExpectTreeAsFromScratch(block, strCase + ", other coinbase");

        if (nPool == 0) continue;
        CTransaction txOther;
        txOther.vin.resize(2);
        block.vtx[nPool] = txOther;
        AdvanceExtraNonce(&block, nullptr, nExtraNonce);
        ExpectTreeAsFromScratch(block, strCase + ", last pool transaction replaced");

        // One transaction more: a tree of another size is built afresh.
        block.vtx.push_back(txOther);
        AdvanceExtraNonce(&block, nullptr, nExtraNonce);
        ExpectTreeAsFromScratch(block, strCase + ", one more transaction");
    }
}

// The remembered previous block is shared: only the first caller that sees a new tip restarts.
TEST_F(BlockTemplateTest, ExtraNonceRestartsForTheFirstCallerOnANewTip)
{
    CBlock blockA;
    blockA.vtx.resize(1);
    blockA.vtx[0].vin.resize(1);
    blockA.nTime = 1000;
    blockA.hashPrevBlock = uint256("0x5555");
    CBlock blockB = blockA;

    unsigned int nCounterA = 0, nCounterB = 0;
    AdvanceExtraNonce(&blockA, nullptr, nCounterA);
    AdvanceExtraNonce(&blockB, nullptr, nCounterB);
    AdvanceExtraNonce(&blockB, nullptr, nCounterB);
    EXPECT_EQ(nCounterA, 1u);
    EXPECT_EQ(nCounterB, 2u);

    blockA.hashPrevBlock = blockB.hashPrevBlock = uint256("0x6666");
    AdvanceExtraNonce(&blockB, nullptr, nCounterB);
    AdvanceExtraNonce(&blockA, nullptr, nCounterA);
    EXPECT_EQ(nCounterB, 1u);
    EXPECT_EQ(nCounterA, 2u);
}

TEST_F(BlockTemplateTest, TxIndexDepth)
{
    LOCK(cs_main);
    CTxDB txdb("r");
    CTxSpendIndex txindex;
    ASSERT_TRUE(txdb.ReadTxIndex(vCoinbase[nChainHeight].GetHash(), txindex));
    EXPECT_EQ(GetTxIndexDepth(txindex), 1);
    ASSERT_TRUE(txdb.ReadTxIndex(vCoinbase[1].GetHash(), txindex));
    EXPECT_EQ(GetTxIndexDepth(txindex), nChainHeight);
    txindex.posTx = CDiskTxPos(1, 1, 1);  // the pool's mark: no block there
    EXPECT_EQ(GetTxIndexDepth(txindex), 0);
}

}  // namespace
