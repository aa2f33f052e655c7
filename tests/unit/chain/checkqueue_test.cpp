#include "chain/checkqueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "chain/blockaccept.h"
#include "chain/txdb.h"
#include "chain_test_util.h"
#include "crypto/hash.h"

namespace {

/** How a planned input spends. */
enum InputKind {
    IN_KEY,           // a fresh pay-to-key output, signed
    IN_P2SH_TRUE,     // a fresh pay-to-script-hash output whose redeem script is OP_1
    IN_P2SH_FALSE,    // one whose redeem script is OP_0: passes only without the rule
    IN_BAD_SIG,       // a fresh pay-to-key output with a damaged signature
    IN_DOUBLE,        // the first outpoint of the transaction before, spent again
    IN_CHAIN,         // output 0 of the transaction before, in the same block
    IN_MISSING,       // a transaction that does not exist
    IN_OUT_OF_RANGE,  // an output index past the funding transaction's outputs
    IN_IMMATURE,      // the coinbase of height 11, only 22 blocks deep
};

struct CTxPlan
{
    std::vector<InputKind> vInputs;
    bool fOverspend = false;  // pays one unit more than its inputs hold
};

/** What connecting a block gave, all of which the checker threads must leave as the single
 *  thread has it. */
struct COutcome
{
    bool fResult = false;
    std::string strLog;
    int nBlockScore = 0;
    std::vector<int> vTxScores;
    uint256 hashBest;
    CBigNum bnInvalidWork;
    // After a received block: the funding transaction's index record and whether each of the
    // block's transactions has one. A refused block leaves the index as it was.
    CTxSpendIndex txindexFund;
    std::vector<bool> vTxIndexed;
};

void ExpectSameOutcome(const COutcome& sequential, const COutcome& parallel)
{
    EXPECT_EQ(parallel.fResult, sequential.fResult);
    EXPECT_EQ(parallel.strLog, sequential.strLog);
    EXPECT_EQ(parallel.nBlockScore, sequential.nBlockScore);
    EXPECT_EQ(parallel.vTxScores, sequential.vTxScores);
    EXPECT_EQ(parallel.hashBest, sequential.hashBest);
    EXPECT_EQ(parallel.bnInvalidWork, sequential.bnInvalidWork);
    EXPECT_EQ(parallel.txindexFund, sequential.txindexFund);
    EXPECT_EQ(parallel.vTxIndexed, sequential.vTxIndexed);
}

class ScriptCheckTest : public ChainTestBase
{
protected:
    static const int nKeyOutputs = 40;
    static const int nScriptOutputs = 8;
    static const int64_t nOutputValue = 100000000;

    int nThreadsBefore = 0;
    std::vector<CBlock> vBase;  // heights 1..31, then the funding block at 32
    CTransaction txFund;        // key outputs, then OP_1 and OP_0 script outputs
    CScript scriptRedeemTrue, scriptRedeemFalse;
    int nDir = 0;

    void SetUp() override
    {
        ChainTestBase::SetUp();
        nThreadsBefore = GetScriptCheckThreads();
        scriptRedeemTrue << OP_1;
        scriptRedeemFalse << OP_ZERO;

        vBase = Extend(pindexBestChain, 31);
        const CTransaction& txCoinbase = vBase[0].vtx[0];
        txFund.nVersion = 2;
        // Longer than one read window: the spends of it read it back the long way.
        txFund.strTxComment = "funding " + std::string(300, 'f');
        txFund.vin.push_back(CTxIn(COutPoint(txCoinbase.GetHash(), 0)));
        for (int i = 0; i < nKeyOutputs; i++)
            txFund.vout.push_back(CTxOut(nOutputValue, scriptPay));
        for (const CScript* pscript : {&scriptRedeemTrue, &scriptRedeemFalse})
            for (int i = 0; i < nScriptOutputs; i++)
                txFund.vout.push_back(CTxOut(nOutputValue, PayToScriptHash(*pscript)));
        ASSERT_TRUE(SignInputFromTx(keystore, txCoinbase, txFund, 0, HASHTYPE_ALL));
        ASSERT_GT(SerializedSize(txFund), 2048u);
        vBase.push_back(MakeBlock(pindexBestChain, {txFund}));
        ASSERT_TRUE(Store(vBase.back()));
        ASSERT_EQ(hashBestChain, vBase.back().GetHash());
    }
    void TearDown() override
    {
        SetScriptCheckThreads(nThreadsBefore);
        ChainTestBase::TearDown();
    }

    static CScript PayToScriptHash(const CScript& scriptRedeem)
    {
        CScript script;
        script << OP_HASH160 << Sha256Ripemd160(scriptRedeem) << OP_EQUAL;
        return script;
    }

    /** The block of the plans on the funding block; with fOverpay its coinbase claims more than
     *  the reward. Fresh outputs are taken in order, so one plan always gives one block. */
    CBlock BuildBlock(const std::vector<CTxPlan>& vPlans, bool fOverpay = false, int nTag = 0)
    {
        std::vector<CTransaction> vtx;
        int nNextKey = 0, nNextTrue = 0, nNextFalse = 0;
        const CTransaction& txImmature = vBase[10].vtx[0];
        for (const CTxPlan& plan : vPlans) {
            CTransaction tx;
            tx.nVersion = 2;
            tx.strTxComment = "planned " + std::to_string(vtx.size());
            std::vector<const CTransaction*> vpFrom;
            std::vector<InputKind> vKinds;
            int64_t nValueIn = 0;
            for (InputKind kind : plan.vInputs) {
                COutPoint prevout;
                const CTransaction* pFrom = &txFund;
                switch (kind) {
                    case IN_KEY:
                    case IN_BAD_SIG:
                        prevout = COutPoint(txFund.GetHash(), nNextKey++ % nKeyOutputs);
                        break;
                    case IN_P2SH_TRUE:
                        prevout = COutPoint(txFund.GetHash(), nKeyOutputs + nNextTrue++ % nScriptOutputs);
                        break;
                    case IN_P2SH_FALSE:
                        prevout = COutPoint(txFund.GetHash(),
                                            nKeyOutputs + nScriptOutputs + nNextFalse++ % nScriptOutputs);
                        break;
                    case IN_DOUBLE:
                    case IN_CHAIN:
                        if (vtx.empty()) {  // nothing before: a plain spend instead
                            kind = IN_KEY;
                            prevout = COutPoint(txFund.GetHash(), nNextKey++ % nKeyOutputs);
                            break;
                        }
                        prevout =
                            kind == IN_CHAIN ? COutPoint(vtx.back().GetHash(), 0) : vtx.back().vin[0].prevout;
                        for (const CTransaction* pCandidate :
                             {static_cast<const CTransaction*>(&txFund), &txImmature})
                            if (pCandidate->GetHash() == prevout.hash) pFrom = pCandidate;
                        for (const CTransaction& txEarlier : vtx)
                            if (txEarlier.GetHash() == prevout.hash) pFrom = &txEarlier;
                        break;
                    case IN_MISSING:
                        prevout = COutPoint(uint256(static_cast<uint64_t>(0xdead0000 + vtx.size())), 0);
                        break;
                    case IN_OUT_OF_RANGE:
                        prevout = COutPoint(txFund.GetHash(), 999);
                        break;
                    case IN_IMMATURE:
                        pFrom = &txImmature;
                        prevout = COutPoint(txImmature.GetHash(), 0);
                        break;
                }
                tx.vin.push_back(CTxIn(prevout));
                vpFrom.push_back(pFrom);
                vKinds.push_back(kind);
                if (prevout.hash == pFrom->GetHash() && prevout.n < pFrom->vout.size())
                    nValueIn += pFrom->vout[prevout.n].nValue;
            }
            const int64_t nValueOut = plan.fOverspend ? nValueIn + 1 : std::max<int64_t>(nValueIn - 1000, 0);
            tx.vout.push_back(CTxOut(nValueOut, scriptPay));
            // Every signature covers the outputs and blanks the other inputs' scripts, so inputs
            // are signed one by one after all of them are in place.
            for (unsigned int i = 0; i < tx.vin.size(); i++) {
                const CTransaction& txFrom = *vpFrom[i];
                const COutPoint& prevout = tx.vin[i].prevout;
                if (prevout.hash != txFrom.GetHash() || prevout.n >= txFrom.vout.size()) continue;
                // A spend again of a script output (IN_DOUBLE) is made as the first one was.
                const CScript& scriptPubKey = txFrom.vout[prevout.n].scriptPubKey;
                if (scriptPubKey.IsScriptHashOutput()) {
                    const CScript& scriptRedeem = scriptPubKey == PayToScriptHash(scriptRedeemTrue)
                                                      ? scriptRedeemTrue
                                                      : scriptRedeemFalse;
                    tx.vin[i].scriptSig =
                        CScript() << std::vector<unsigned char>(scriptRedeem.begin(), scriptRedeem.end());
                    continue;
                }
                EXPECT_TRUE(SignInputFromTx(keystore, txFrom, tx, i, HASHTYPE_ALL));
            }
            // Damaged after signing: a change to one input's script leaves the others' signatures
            // valid. Byte 10 lies inside the DER signature's r value.
            for (unsigned int i = 0; i < tx.vin.size(); i++)
                if (vKinds[i] == IN_BAD_SIG) tx.vin[i].scriptSig[10] ^= 0x01;
            vtx.push_back(tx);
        }
        CBlock block = MakeBlock(pindexBestChain, vtx, 0, nTag);
        if (fOverpay) {
            block.vtx[0].vout[0].nValue += 1000 * nOutputValue;
            block = Mine(block);
        }
        return block;
    }

    /** A data directory of its own holding the base chain again, as a node that never saw the
     *  block under test. */
    void FreshBaseChain()
    {
        dbEnvironment.Flush(true);
        ForgetChain();
        bnBestInvalidWork = CBigNum(0);
        pathData = pathTemp / ("replay" + std::to_string(nDir++));
        boost::filesystem::create_directories(pathData);
        ResetArgs({});
        nAppendBlockFile = 1;
        {
            CTxDB txdb("cr");
        }
        CBlock block = blockGenesis;
        ASSERT_TRUE(Store(block));
        for (CBlock blockBase : vBase)
            ASSERT_TRUE(Store(blockBase));
        ASSERT_EQ(hashBestChain, vBase.back().GetHash());
    }

    /** The block received with nThreads checker threads on a fresh copy of the base chain. */
    COutcome Receive(const CBlock& blockIn, int nThreads)
    {
        FreshBaseChain();
        SetScriptCheckThreads(nThreads);
        CBlock block = blockIn;
        COutcome outcome;
        {
            CLogCapture capture;
            LOCK(cs_main);
            outcome.fResult = ProcessBlock(nullptr, &block);
            outcome.strLog = capture.Finish();
        }
        outcome.nBlockScore = block.nMisbehaviorScore;
        for (const CTransaction& tx : block.vtx)
            outcome.vTxScores.push_back(tx.nMisbehaviorScore);
        outcome.hashBest = hashBestChain;
        outcome.bnInvalidWork = bnBestInvalidWork;
        CTxDB txdb("r");
        EXPECT_TRUE(txdb.ReadTxIndex(txFund.GetHash(), outcome.txindexFund));
        for (const CTransaction& tx : block.vtx)
            outcome.vTxIndexed.push_back(txdb.HasTxIndex(tx.GetHash()));
        return outcome;
    }

    /** ConnectBlock of the block on the tip with nThreads checker threads, in a database
     *  transaction that is then aborted, so the chain stays as it is for the next block. */
    COutcome Connect(const CBlock& blockIn, int nThreads)
    {
        SetScriptCheckThreads(nThreads);
        CBlock block = blockIn;
        const uint256 hash = block.GetHash();
        CChainIndexEntry entry(1, 0x7fffff00, block);
        entry.pBlockHash = &hash;
        entry.pprev = pindexBestChain;
        entry.nBlockHeight = pindexBestChain->nBlockHeight + 1;
        COutcome outcome;
        {
            LOCK(cs_main);
            CTxDB txdb("r+");
            EXPECT_TRUE(txdb.TxnBegin());
            CLogCapture capture;
            outcome.fResult = block.ConnectBlock(txdb, &entry);
            outcome.strLog = capture.Finish();
            txdb.TxnCancel();
        }
        outcome.nBlockScore = block.nMisbehaviorScore;
        for (const CTransaction& tx : block.vtx)
            outcome.vTxScores.push_back(tx.nMisbehaviorScore);
        return outcome;
    }
};

// Blocks with faults in several inputs and transactions at once: whatever the checker threads
// find first, the block is refused for the fault that the block's order reaches first, with its
// log line, its points on its transaction and the block recorded as an invalid chain.
TEST_F(ScriptCheckTest, SeveralFaultsGiveTheFirstInBlockOrder)
{
    const CTxPlan txOk{{IN_KEY, IN_KEY}};
    const struct
    {
        const char* pszName;
        std::vector<CTxPlan> vPlans;
        bool fOverpay;
        const char* pszLogged;  // the failure reported
        int nTxPenalised;       // the transaction with the 100 points, -1 for none
    } vCases[] = {
        {"signature, then double spend",
         {txOk, {{IN_KEY, IN_BAD_SIG}}, {{IN_DOUBLE}}},
         false,
         "VerifySignature failed",
         2},
        {"value, then signature", {txOk, {{IN_KEY}, true}, {{IN_BAD_SIG}}}, false, "value in < value out", 2},
        {"three bad signatures",
         {{{IN_KEY, IN_BAD_SIG, IN_BAD_SIG}}, {{IN_BAD_SIG}}},
         false,
         "VerifySignature failed",
         1},
        {"signature before a double spend in the same transaction",
         {txOk, {{IN_BAD_SIG, IN_DOUBLE}}},
         false,
         "VerifySignature failed",
         2},
        {"double spend before a signature in the same transaction",
         {txOk, {{IN_DOUBLE, IN_BAD_SIG}}},
         false,
         "prev tx already used",
         -1},
        {"signature, then a missing input",
         {{{IN_KEY, IN_BAD_SIG}}, {{IN_MISSING}}},
         false,
         "VerifySignature failed",
         1},
        {"signature, then an index out of range",
         {{{IN_BAD_SIG}}, {{IN_OUT_OF_RANGE}}},
         false,
         "VerifySignature failed",
         1},
        {"index out of range, then signature",
         {txOk, {{IN_OUT_OF_RANGE}}, {{IN_BAD_SIG}}},
         false,
         "FetchInputs() : ",
         2},
        {"script hash rule, then signature",
         {{{IN_KEY, IN_P2SH_FALSE}}, {{IN_BAD_SIG}}},
         false,
         "P2SH VerifySignature failed",
         -1},
        {"signature, then immature coinbase",
         {txOk, {{IN_BAD_SIG}}, {{IN_IMMATURE}}},
         false,
         "VerifySignature failed",
         2},
        {"immature coinbase, then signature",
         {txOk, {{IN_IMMATURE, IN_BAD_SIG}}},
         false,
         "tried to spend coinbase at depth 22",
         -1},
        {"last signature of many, and a coinbase claiming too much",
         {txOk, txOk, txOk, txOk, {{IN_P2SH_TRUE, IN_KEY, IN_BAD_SIG}}},
         true,
         "VerifySignature failed",
         5},
    };
    for (const auto& testCase : vCases) {
        SCOPED_TRACE(testCase.pszName);
        const CBlock block = BuildBlock(testCase.vPlans, testCase.fOverpay);
        const COutcome sequential = Receive(block, 0);
        const COutcome parallel = Receive(block, 4);
        ExpectSameOutcome(sequential, parallel);

        EXPECT_FALSE(parallel.fResult);
        EXPECT_TRUE(Contains(parallel.strLog, testCase.pszLogged)) << parallel.strLog;
        EXPECT_TRUE(Contains(parallel.strLog,
                             "InvalidChainFound: invalid block=" + block.GetHash().ToString().substr(0, 20)));
        EXPECT_EQ(parallel.hashBest, vBase.back().GetHash());
        EXPECT_EQ(parallel.vTxIndexed, std::vector<bool>(block.vtx.size(), false));
        for (const CDiskTxPos& pos : parallel.txindexFund.vSpent)
            EXPECT_TRUE(pos.IsNull());
        EXPECT_EQ(parallel.nBlockScore, 0);
        for (size_t i = 0; i < parallel.vTxScores.size(); i++)
            EXPECT_EQ(parallel.vTxScores[i], static_cast<int>(i) == testCase.nTxPenalised ? 100 : 0) << i;
    }

    // The same transactions without faults connect in both ways.
    const CBlock blockGood = BuildBlock({txOk, {{IN_KEY, IN_P2SH_TRUE}}, {{IN_CHAIN, IN_KEY}}});
    const COutcome sequential = Receive(blockGood, 0);
    const COutcome parallel = Receive(blockGood, 4);
    ExpectSameOutcome(sequential, parallel);
    EXPECT_TRUE(parallel.fResult);
    EXPECT_EQ(parallel.hashBest, blockGood.GetHash());
    EXPECT_EQ(parallel.vTxIndexed, std::vector<bool>(blockGood.vtx.size(), true));
}

// Work run alongside a batch: every item once, in ranges no longer than asked, on several
// threads; nothing to do returns at once.
TEST_F(ScriptCheckTest, WorkAlongsideCoversEveryItemOnce)
{
    SetScriptCheckThreads(4);
    CScriptCheckBatch batch;
    std::vector<std::atomic<int>> vRuns(1000);
    std::atomic<bool> fLongRange{false};
    std::mutex mutexThreads;
    std::set<std::thread::id> setThreads;
    batch.RunAlongside(vRuns.size(), 7, [&](size_t nBegin, size_t nEnd) {
        if (nEnd - nBegin > 7) fLongRange = true;
        for (size_t i = nBegin; i < nEnd; i++)
            vRuns[i]++;
        {
            std::lock_guard<std::mutex> lock(mutexThreads);
            setThreads.insert(std::this_thread::get_id());
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    });
    for (size_t i = 0; i < vRuns.size(); i++)
        EXPECT_EQ(vRuns[i].load(), 1) << i;
    EXPECT_FALSE(fLongRange);
    EXPECT_GT(setThreads.size(), 1u);
    batch.RunAlongside(0, 7, [](size_t, size_t) { ADD_FAILURE(); });
    EXPECT_EQ(batch.Finish().ptxTo, nullptr);
}

// Random blocks with random faults: the checker threads and the single thread agree on the
// result, the log, and every penalty.
TEST_F(ScriptCheckTest, RandomFaultsGiveTheSequentialOutcome)
{
    std::mt19937 rng(20261227);
    auto Draw = [&rng](int nBelow) { return static_cast<int>(rng() % static_cast<unsigned int>(nBelow)); };
    int nConnected = 0, nScriptFailures = 0, nOtherFailures = 0;
    for (int nBlock = 0; nBlock < 100; nBlock++) {
        std::vector<CTxPlan> vPlans(1 + Draw(8));
        for (CTxPlan& plan : vPlans) {
            plan.vInputs.resize(1 + Draw(4));
            for (InputKind& kind : plan.vInputs) {
                const int nRoll = Draw(100);
                kind = nRoll < 72   ? IN_KEY
                       : nRoll < 77 ? IN_P2SH_TRUE
                       : nRoll < 80 ? IN_P2SH_FALSE
                       : nRoll < 88 ? IN_BAD_SIG
                       : nRoll < 91 ? IN_DOUBLE
                       : nRoll < 96 ? IN_CHAIN
                       : nRoll < 97 ? IN_MISSING
                       : nRoll < 98 ? IN_OUT_OF_RANGE
                                    : IN_IMMATURE;
            }
            plan.fOverspend = Draw(100) < 4;
        }
        const CBlock block = BuildBlock(vPlans, Draw(100) < 5, nBlock);
        SCOPED_TRACE(nBlock);
        const COutcome sequential = Connect(block, 0);
        for (int nThreads : {1, 3, 8}) {
            SCOPED_TRACE(nThreads);
            ExpectSameOutcome(sequential, Connect(block, nThreads));
        }
        if (sequential.fResult)
            nConnected++;
        else if (Contains(sequential.strLog, "VerifySignature failed"))
            nScriptFailures++;
        else
            nOtherFailures++;
    }
    // The draw covers all three kinds of outcome.
    EXPECT_GT(nConnected, 5);
    EXPECT_GT(nScriptFailures, 5);
    EXPECT_GT(nOtherFailures, 5);
}

// The lines that the checks log (here the out-of-range output of a SINGLE signature, which
// still verifies) appear where a sequential connect writes them, before the failure that ends
// the block, and the checks after it do not log.
TEST_F(ScriptCheckTest, LinesOfTheChecksFollowTheBlockOrder)
{
    // Two inputs and one output: SINGLE for the second input signs the value 1.
    auto MakeSingle = [this](uint32_t nFirst) {
        CTransaction tx;
        tx.nVersion = 2;
        tx.vin.push_back(CTxIn(COutPoint(txFund.GetHash(), nFirst)));
        tx.vin.push_back(CTxIn(COutPoint(txFund.GetHash(), nFirst + 1)));
        tx.vout.push_back(CTxOut(nOutputValue, scriptPay));
        EXPECT_TRUE(SignInputFromTx(keystore, txFund, tx, 0, HASHTYPE_ALL));
        const uint256 hashOne = SignatureHash(txFund.vout[nFirst + 1].scriptPubKey, tx, 1, HASHTYPE_SINGLE);
        EXPECT_EQ(hashOne, SIGNATURE_HASH_ONE);
        std::vector<unsigned char> vchSig;
        EXPECT_TRUE(key.SignHash(hashOne, vchSig));
        vchSig.push_back(HASHTYPE_SINGLE);
        tx.vin[1].scriptSig = CScript() << vchSig << key.GetPubKey();
        return tx;
    };

    std::vector<CTxPlan> vPlans = {{{IN_KEY}}, {{IN_BAD_SIG}}};
    CBlock block = BuildBlock(vPlans);
    block.vtx.insert(block.vtx.begin() + 1, MakeSingle(30));
    block.vtx.push_back(MakeSingle(32));  // after the failure: never checked in order
    block = Mine(block);
    // Without the failure both transactions verify.
    CBlock blockGood = block;
    blockGood.vtx.erase(blockGood.vtx.begin() + 3);
    blockGood = Mine(blockGood);
    const COutcome good = Connect(blockGood, 4);
    EXPECT_TRUE(good.fResult) << good.strLog;
    EXPECT_EQ(good.strLog, Connect(blockGood, 0).strLog);

    const COutcome sequential = Connect(block, 0);
    const COutcome parallel = Connect(block, 4);
    ExpectSameOutcome(sequential, parallel);
    const std::string& strLog = parallel.strLog;
    const std::string strLine = "ERROR: SignatureHash() : nOut=1 out of range\n";
    const size_t nFirst = strLog.find(strLine);
    ASSERT_NE(nFirst, std::string::npos) << strLog;
    EXPECT_EQ(strLog.find("SignatureHash()", nFirst + strLine.size()), std::string::npos) << strLog;
    EXPECT_GT(strLog.find("VerifySignature failed"), nFirst);
}

}  // namespace
