/*
 * Tests the minimum fee of a transaction, the limiter on free relay and the pool of unconfirmed
 * transactions. The pool tests share the global mempool and chain globals, so their fixture saves
 * that state, opens a scratch data directory and clears the pool before each test, then undoes it
 * in TearDown. The acceptance tests use made-up transactions: most call accept with input checks
 * off, since the spent outputs do not exist, and the last one pools a parent that way so its
 * children have real outputs to spend. Refusals are told apart by the captured log, the
 * missing-inputs flag and the misbehavior score.
 */
#include "chain/txmempool.h"

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "chain/db.h"
#include "chain/main.h"
#include "chain/txdb.h"
#include "chain_test_env.h"
#include "script/transaction.h"
#include "test_util.h"
#include "util/datadir.h"
#include "util/debuglog.h"
#include "util/options.h"
#include "util/shutdown.h"
#include "util/timedata.h"

namespace {

namespace fs = boost::filesystem;

CScript PayToKeyHash(unsigned char nFill)
{
    CScript script;
    script << OP_DUP << OP_HASH160 << std::vector<unsigned char>(20, nFill) << OP_EQUALVERIFY << OP_CHECKSIG;
    return script;
}

/** A transaction spending (hashPrev, n) to outputs of vValues. */
CTransaction MakeTx(const uint256& hashPrev, uint32_t n, const std::vector<int64_t>& vValues)
{
    CTransaction tx;
    tx.nVersion = 1;
    // The input script is one push of 72 filler bytes, not a real signature, so these transactions
    // can pass only where scripts are not verified.
    tx.vin.push_back(CTxIn(COutPoint(hashPrev, n), CScript() << std::vector<unsigned char>(72, 0x30)));
    for (size_t i = 0; i < vValues.size(); i++)
        tx.vout.push_back(CTxOut(vValues[i], PayToKeyHash(static_cast<unsigned char>(i + 1))));
    return tx;
}

// Each small n gives a distinct previous hash that belongs to no transaction, so cases using
// different numbers never spend the same outpoint by accident.
uint256 HashOf(int n)
{
    return uint256(static_cast<uint64_t>(n));
}

/** A version-2 transaction padded with its comment to exactly nSize serialized bytes. */
CTransaction MakeTxOfSize(size_t nSize, const std::vector<int64_t>& vValues)
{
    CTransaction tx = MakeTx(HashOf(1), 0, vValues);
    tx.nVersion = 2;
    // Growing the comment can also widen its length prefix, so one pass may overshoot by a few
    // bytes. The next pass then shrinks it: the unsigned difference wraps, and adding it to the
    // size subtracts. nSize must be at least the unpadded size, or the first resize would ask for
    // a huge string.
    for (int i = 0; i < 4 && SerializedSize(tx) != nSize; i++)
        tx.strTxComment.resize(tx.strTxComment.size() + nSize - SerializedSize(tx));
    EXPECT_EQ(SerializedSize(tx), nSize);
    return tx;
}

// The paid fee is 100000 for each started 1000 bytes: 26000 bytes give (1 + 26) * 100000 =
// 2700000. From a new block size of 250000 up it is multiplied by 500000 / (500000 - new size) in
// whole numbers, and at 500000 it becomes the money cap. An output of 999999 is dust, one of
// 2000000 is not.
TEST(TxMemPoolFeeTest, MinimumFeeTable)
{
    const struct
    {
        size_t nSize;
        std::vector<int64_t> vValues;
        unsigned int nBlockSize;
        bool fAllowFree;
        int64_t nExpected;
    } vCases[] = {
        {999, {2000000, 2000000}, 1000, true, 0},         // new block size 1999 < 27000
        {999, {999999}, 1000, true, 100000},              // dust costs free transactions too
        {999, {999999, 1, 2000000}, 1000, true, 200000},  // per dust output
        {999, {2000000}, 1000, false, 100000},
        {1000, {2000000}, 1000, false, 200000},  // every started 1000 bytes
        {25999, {2000000}, 1000, true, 0},
        {26000, {2000000}, 1000, true, 2700000},
        {9999, {2000000}, 1, true, 0},  // b = 1: only the size counts
        {10000, {2000000}, 1, true, 1100000},
        {499000, {2000000}, 1, true, 50000000},             // b = 1 never scales
        {249000, {2000000}, 1000, true, 50000000},          // new size 250000: times 2
        {248999, {2000000}, 1000, true, 24900000},          // just below: unscaled
        {999, {2000000}, 300000, false, 200000},            // 500000 / 199001 = 2
        {999, {2000000}, 450000, false, 1000000},           // 500000 / 49001 = 10
        {499000, {2000000}, 1000, true, MONEY_SUPPLY_CAP},  // new size 500000
    };
    for (const auto& c : vCases) {
        CTransaction tx = MakeTxOfSize(c.nSize, c.vValues);
        EXPECT_EQ(tx.ComputeMinimumFee(c.nBlockSize, c.fAllowFree), c.nExpected)
            << "size " << c.nSize << " block " << c.nBlockSize << " free " << c.fAllowFree;
    }
}

class TxMemPoolOptionsTest : public ::testing::Test
{
protected:
    void TearDown() override
    {
        SetMockUnixTime(0);
        ParseTestArgs({});
    }
};

TEST_F(TxMemPoolOptionsTest, LimiterRefusesAboveLimitAndDecays)
{
    CTransaction tx = MakeTx(HashOf(1), 0, {2000000});
    SetMockUnixTime(1000000);
    {
        ParseTestArgs({"-limitfreerelay=0"});
        // A new limiter starts from a count of 0, so each block is independent of the one before.
        // It is built after the options are set and while the clock stands still, which keeps
        // decay out of the first checks.
        CFreeTxLimiter limiter;
        EXPECT_TRUE(limiter.Allow(tx, 300));  // a count of 0 is not above the limit 0
        EXPECT_FALSE(limiter.Allow(tx, 300));
        // The count is 300 and not 600 because a refused transaction adds nothing to it.
        EXPECT_DOUBLE_EQ(limiter.GetFreeCount(), 300.0);
    }
    {
        ParseTestArgs({});  // default 15: 150000 bytes
        CFreeTxLimiter limiter;
        EXPECT_TRUE(limiter.Allow(tx, 150000));
        EXPECT_TRUE(limiter.Allow(tx, 1));  // 150000 is not above the limit
        EXPECT_FALSE(limiter.Allow(tx, 1));
        // Ten minutes later the count is about 37% of its value and free relay resumes.
        SetMockUnixTime(1000600);
        // Size 0 applies the decay without adding to the count, so the next lines can compare it
        // with the bare formula: a factor of 1 - 1/600 for each of 600 seconds, about 55100 left
        // of 150001.
        EXPECT_TRUE(limiter.Allow(tx, 0));
        EXPECT_NEAR(limiter.GetFreeCount(), 150001.0 * std::pow(1.0 - 1.0 / 600.0, 600), 1e-6);
        EXPECT_NEAR(limiter.GetFreeCount() / 150001.0, 0.3676, 0.001);
    }
}

// A fresh data directory with the block-index database, an empty pool and the main network.
class TxMemPoolTest : public TxMemPoolOptionsTest, protected CChainTestDataDir, protected CChainTestGlobals
{
protected:
    void SetUp() override
    {
        // Saving comes before the assertion because GoogleTest runs TearDown even when SetUp fails
        // fatally, and restoring values never saved would wipe the genesis hash and the
        // proof-of-work limit.
        SaveChainGlobals();
        ASSERT_TRUE(OpenDataDir("mempool"));
        mempool.clear();
    }
    void TearDown() override
    {
        // The test body's database handles are gone by now, which the environment needs in order
        // to shut. The base TearDown must be called by hand, since this override replaces it.
        CloseDataDir();
        RestoreChainGlobals();
        TxMemPoolOptionsTest::TearDown();
    }
};

TEST_F(TxMemPoolTest, InsertRemoveAndList)
{
    CTransaction tx1 = MakeTx(HashOf(1), 0, {2000000});
    CTransaction tx2 = MakeTx(HashOf(2), 3, {2000000, 3000000});
    tx2.vin.push_back(CTxIn(COutPoint(HashOf(2), 4)));
    unsigned int nCount = nMempoolUpdateCount;
    {
        // InsertUnchecked is called with the pool's lock held by the caller; the other pool
        // methods here are called without it.
        LOCK(mempool.cs);
        EXPECT_TRUE(mempool.InsertUnchecked(tx1.GetHash(), tx1));
        EXPECT_TRUE(mempool.InsertUnchecked(tx2.GetHash(), tx2));
    }
    EXPECT_EQ(nMempoolUpdateCount, nCount + 2);
    // One spender entry per input, 1 for tx1 and 2 for tx2. Checking the size first matters
    // because the operator[] lookups below would quietly add an entry for an absent key.
    ASSERT_EQ(mempool.mapSpenders.size(), 3u);
    const CInputRef& ref = mempool.mapSpenders[COutPoint(HashOf(2), 4)];
    // The spender entry must point at the pool's own copy, not at the local tx2.
    EXPECT_EQ(ref.ptxSpender, &mempool.mapPooledTx[tx2.GetHash()]);
    EXPECT_EQ(ref.nInput, 1u);

    // The list starts with a stale hash to show that the call replaces its contents instead of
    // appending.
    std::vector<uint256> vHashes{HashOf(9)};
    mempool.ListTransactionHashes(vHashes);
    ASSERT_EQ(vHashes.size(), 2u);
    EXPECT_TRUE(vHashes[0] < vHashes[1]);
    EXPECT_TRUE(mempool.exists(tx1.GetHash()));
    CTransaction txCopy;
    EXPECT_TRUE(mempool.lookup(tx2.GetHash(), txCopy));
    EXPECT_EQ(txCopy.GetHash(), tx2.GetHash());

    nCount = nMempoolUpdateCount;
    // Removing a transaction that is not pooled still returns true, but leaves the update counter
    // alone.
    EXPECT_TRUE(mempool.RemoveTransaction(MakeTx(HashOf(3), 0, {1})));  // not pooled
    EXPECT_EQ(nMempoolUpdateCount, nCount);
    EXPECT_TRUE(mempool.RemoveTransaction(tx2));
    EXPECT_EQ(nMempoolUpdateCount, nCount + 1);
    // Both entries of tx2 go with it, leaving the single one of tx1.
    EXPECT_EQ(mempool.mapSpenders.size(), 1u);
    EXPECT_FALSE(mempool.exists(tx2.GetHash()));
    EXPECT_FALSE(mempool.lookup(tx2.GetHash(), txCopy));
}

TEST_F(TxMemPoolTest, AcceptWithoutInputChecks)
{
    // The scratch directory is fresh, so the mode has to create the database.
    CTxDB txdb("cr+");
    CTransaction tx = MakeTx(HashOf(1), 0, {2000000});
    {
        CLogCapture capture;
        EXPECT_TRUE(mempool.accept(txdb, tx, false, nullptr));
        std::string strLog = capture.Finish();
        EXPECT_NE(strLog.find("CTxMemPool::accept() : accepted " + tx.GetHash().ToString().substr(0, 10) +
                              " (poolsz 1)\n"),
                  std::string::npos)
            << strLog;
    }
    // A duplicate and a transaction spending the same outpoint are refused without a log line.
    CTransaction txConflict = MakeTx(HashOf(1), 0, {3000000});
    for (CTransaction* ptx : {&tx, &txConflict}) {
        CLogCapture capture;
        // Starts as true so that the check below proves accept cleared it: a duplicate or a
        // conflict must not look like an orphan.
        bool fMissing = true;
        EXPECT_FALSE(mempool.accept(txdb, *ptx, false, &fMissing));
        EXPECT_FALSE(fMissing);
        EXPECT_EQ(capture.Finish().find("CTxMemPool::accept()"), std::string::npos);
    }
    EXPECT_EQ(mempool.size(), 1u);
}

TEST_F(TxMemPoolTest, AcceptRefusalsBeforeInputs)
{
    CTxDB txdb("cr+");
    CTransaction txCoinbase;
    // A single input with a null outpoint is what makes this a coinbase.
    txCoinbase.vin.push_back(CTxIn(COutPoint(), CScript() << std::vector<unsigned char>(4, 1)));
    txCoinbase.vout.push_back(CTxOut(2000000, PayToKeyHash(1)));
    CTransaction txLockTime = MakeTx(HashOf(2), 0, {2000000});
    // This is 2^31, one more than a signed 32-bit integer can hold.
    txLockTime.nLockTime = 0x80000000;
    CTransaction txVersion3 = MakeTx(HashOf(3), 0, {2000000});
    txVersion3.nVersion = 3;
    CTransaction txEmpty;

    const struct
    {
        CTransaction* ptx;
        const char* pszLog;
        // A score of -1 means the case leaves the misbehavior score unchecked.
        int nScore;
    } vCases[] = {
        {&txEmpty, "CTxMemPool::accept() : CheckTransaction failed", -1},
        {&txCoinbase, "CTxMemPool::accept() : coinbase as individual tx", 100},
        {&txLockTime, "CTxMemPool::accept() : not accepting nLockTime beyond 2038 yet", 0},
        {&txVersion3, "CTxMemPool::accept() : nonstandard transaction type", 0},
    };
    for (const auto& c : vCases) {
        CLogCapture capture;
        EXPECT_FALSE(mempool.accept(txdb, *c.ptx, false, nullptr));
        EXPECT_NE(capture.Finish().find(c.pszLog), std::string::npos) << c.pszLog;
        if (c.nScore >= 0) {
            EXPECT_EQ(c.ptx->nMisbehaviorScore, c.nScore) << c.pszLog;
        }
    }
    EXPECT_EQ(mempool.size(), 0u);

    // The version refused above is accepted on the test network, so that refusal is a main network
    // rule.
    fTestNetwork = true;
    EXPECT_TRUE(mempool.accept(txdb, txVersion3, false, nullptr));
}

TEST_F(TxMemPoolTest, AcceptWithInputChecks)
{
    CTxDB txdb("cr+");
    // Inputs nowhere to be found: the caller learns it through the flag, accept logs nothing.
    CTransaction txOrphan = MakeTx(HashOf(1), 0, {2000000});
    {
        CLogCapture capture;
        bool fMissing = false;
        EXPECT_FALSE(mempool.accept(txdb, txOrphan, true, &fMissing));
        EXPECT_TRUE(fMissing);
        EXPECT_EQ(capture.Finish().find("CTxMemPool::accept()"), std::string::npos);
    }

    // Already in the transaction index: refused silently.
    CTransaction txIndexed = MakeTx(HashOf(2), 0, {2000000});
    // No block is stored at this position; the index entry alone has to cause the refusal.
    ASSERT_TRUE(txdb.InsertTxIndex(txIndexed, CDiskTxPos(1, 2, 3)));
    {
        CLogCapture capture;
        bool fMissing = true;
        EXPECT_FALSE(mempool.accept(txdb, txIndexed, true, &fMissing));
        EXPECT_FALSE(fMissing);
        EXPECT_TRUE(capture.Finish().empty());
    }

    // Children of a pooled parent, which the inputs checks find in the pool.
    fTestNetwork = true;  // the unsigned inputs are not standard
    CTransaction txParent = MakeTx(HashOf(3), 0, {2000000, 2000000});
    // Input checks are off because the parent's own input does not exist either.
    ASSERT_TRUE(mempool.accept(txdb, txParent, false, nullptr));
    const uint256 hashParent = txParent.GetHash();
    // The parent has outputs 0 and 1 only, so index 2 is the first one out of range.
    CTransaction txOutOfRange = MakeTx(hashParent, 2, {1000000});
    // Its filler signature is bad too, yet the expected result is the fee refusal with score 0,
    // which shows that fees are checked before scripts.
    CTransaction txDust = MakeTx(hashParent, 0, {1000000, 950001});  // fee 49999, minimum 100000
    // The fee is 2000000 - 1900000 = 100000, enough to get past the fee check and reach the script
    // check.
    CTransaction txUnsigned = MakeTx(hashParent, 1, {1900000});
    const struct
    {
        CTransaction* ptx;
        const char* pszLog;
        int nScore;
    } vCases[] = {
        {&txOutOfRange, "CTxMemPool::accept() : FetchInputs found invalid tx", 100},
        {&txDust, "CTxMemPool::accept() : not enough fees", 0},
        {&txUnsigned, "CTxMemPool::accept() : ConnectInputs failed", 100},
    };
    for (const auto& c : vCases) {
        CLogCapture capture;
        bool fMissing = true;
        EXPECT_FALSE(mempool.accept(txdb, *c.ptx, true, &fMissing));
        EXPECT_FALSE(fMissing);
        EXPECT_NE(capture.Finish().find(c.pszLog), std::string::npos) << c.pszLog;
        EXPECT_EQ(c.ptx->nMisbehaviorScore, c.nScore) << c.pszLog;
    }
    // Only the parent remains, so no refused child was left in the pool.
    EXPECT_EQ(mempool.size(), 1u);
}

}  // namespace
