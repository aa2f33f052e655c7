// The wallet following the fixture chain: its balances at every height against a model of the
// chain's unspent outputs, the rescan finding the same payments, and the reorganisation onto the
// fork, which the wallet hears of only once the switch is committed.
#include <gtest/gtest.h>

#include <set>

#include "chain/chainindex.h"
#include "script/sign.h"
#include "script/standard.h"
#include "wallet_chain_env.h"

namespace {

const char* const pszTxBack = "5a001996dec6b1a70f4e4a6cc49e30fe57fb4bd1b6ab4e62c0572e73fac72285";
const char* const pszTxConf = "163fd9cc82ba8e54858457dcc29e0a6dc3d632db445f55519f611e8af8127c7a";
const char* const pszTxBoth = "4674d51b4104589ce8d2dec99365cffe4960284546ad3f3f88aeb7ff00280ef7";
const char* const pszForkSpend = "ced4260fb0a61ba499db31b8afcc37088d0ced6c135a818b828c507513dd9730";

/** The fixture keys' unspent outputs, kept from the blocks alone. */
class CUnspentModel
{
public:
    struct Coin
    {
        int64_t nValue;
        int nHeight;
        bool fCoinbase;
    };
    std::map<COutPoint, Coin> mapUnspent;
    /** Transactions that pay the keys or spend their coins. */
    std::set<uint256> setInvolving;

    void AddBlock(const CBlock& block, int nHeight, const CKeyStore& keystore)
    {
        for (const CTransaction& tx : block.vtx) {
            bool fInvolving = false;
            if (!tx.IsCoinbaseTx())
                for (const CTxIn& txin : tx.vin)
                    if (mapUnspent.erase(txin.prevout)) fInvolving = true;
            for (unsigned int i = 0; i < tx.vout.size(); i++) {
                if (!KeyStoreOwnsScript(keystore, tx.vout[i].scriptPubKey)) continue;
                mapUnspent[COutPoint(tx.GetHash(), i)] = Coin{tx.vout[i].nValue, nHeight, tx.IsCoinbaseTx()};
                fInvolving = true;
            }
            if (fInvolving) setInvolving.insert(tx.GetHash());
        }
    }
    /** Spendable (mature) and immature-at-depth-2-or-more value at the tip nTip. */
    void Balances(int nTip, int64_t& nConfirmed, int64_t& nImmature) const
    {
        nConfirmed = nImmature = 0;
        for (const auto& item : mapUnspent) {
            const Coin& coin = item.second;
            const int nDepth = nTip - coin.nHeight + 1;
            if (!coin.fCoinbase || nDepth >= COINBASE_DISPLAY_MATURITY)
                nConfirmed += coin.nValue;
            else if (nDepth >= 2)
                nImmature += coin.nValue;
        }
    }
};

class WalletTrackTest : public WalletChainTest
{
protected:
    std::set<uint256> WalletHashes()
    {
        LOCK(pwallet->cs_wallet);
        std::set<uint256> setHashes;
        for (const auto& item : pwallet->mapWallet)
            setHashes.insert(item.first);
        return setHashes;
    }
    CWalletTx WalletTx(const char* pszHash)
    {
        CWalletTx wtx;
        EXPECT_TRUE(pwallet->FindTransaction(uint256(pszHash), wtx)) << pszHash;
        return wtx;
    }
};

TEST_F(WalletTrackTest, BalancesFollowTheChainAtEveryHeight)
{
    CUnspentModel model;
    for (int h = 1; h <= 64; h++) {
        ASSERT_TRUE(Take(vMain[h - 1])) << h;
        model.AddBlock(vMain[h - 1], h, keystoreFixture);
        int64_t nConfirmed = 0, nImmature = 0;
        model.Balances(h, nConfirmed, nImmature);
        EXPECT_EQ(pwallet->GetBalance(), nConfirmed) << "height " << h;
        EXPECT_EQ(pwallet->GetImmatureBalance(), nImmature) << "height " << h;
        EXPECT_EQ(pwallet->GetUnconfirmedBalance(), 0) << "height " << h;
    }
    EXPECT_EQ(WalletHashes(), model.setInvolving);
    EXPECT_GT(pwallet->GetBalance(), 0);

    // A payment of the pool: unconfirmed, and not trusted, since another wallet could have sent it.
    const CTransaction txParent = RelayTx("parent");
    {
        LOCK(cs_main);
        CTxDB txdb("r");
        ASSERT_TRUE(mempool.accept(txdb, const_cast<CTransaction&>(txParent), true, nullptr));
        PassTransactionToWallets(txParent, nullptr, true);
    }
    CWalletTx wtxParent = WalletTx(txParent.GetHash().ToString().c_str());
    {
        LOCK2(cs_main, pwallet->cs_wallet);
        EXPECT_FALSE(pwallet->mapWallet[txParent.GetHash()].IsTrustedForSpending());
    }
    EXPECT_EQ(pwallet->GetUnconfirmedBalance(), pwallet->GetCredit(txParent));
}

TEST_F(WalletTrackTest, RescanFindsEveryFixturePayment)
{
    RemoveRegisteredWallet(pwallet.get());
    TakeMainUpTo(64);
    EXPECT_TRUE(WalletHashes().empty());
    CUnspentModel model;
    for (int h = 1; h <= 64; h++)
        model.AddBlock(vMain[h - 1], h, keystoreFixture);

    int nFound = 0;
    {
        LOCK(cs_main);
        nFound = pwallet->RescanWallet(pindexGenesisEntry);
    }
    EXPECT_EQ(nFound, static_cast<int>(model.setInvolving.size()));
    EXPECT_EQ(WalletHashes(), model.setInvolving);
    int64_t nConfirmed = 0, nImmature = 0;
    model.Balances(64, nConfirmed, nImmature);
    EXPECT_EQ(pwallet->GetBalance(), nConfirmed);
    EXPECT_EQ(pwallet->GetImmatureBalance(), nImmature);

    // A second rescan without the update flag takes nothing; with it, every one is merged again.
    LOCK(cs_main);
    EXPECT_EQ(pwallet->RescanWallet(pindexGenesisEntry, false), 0);
    EXPECT_EQ(pwallet->RescanWallet(pindexGenesisEntry, true), nFound);
    // Nothing the index shows spent is missing, and nothing the wallet holds is lost by the re-check.
    pwallet->ReacceptWalletTransactions();
    EXPECT_EQ(WalletHashes(), model.setInvolving);
    EXPECT_EQ(pwallet->GetBalance(), nConfirmed);
}

// The start-up re-check: a spend the wallet missed (a copy of the file used elsewhere) is marked
// from the transaction index, and an unconfirmed payment goes back into the pool.
TEST_F(WalletTrackTest, ReacceptMarksMissedSpendsAndResubmitsUnconfirmed)
{
    TakeMainUpTo(64);
    const int64_t nBalance = pwallet->GetBalance();
    const uint256 hashCoinbase1 = vMain[0].vtx[0].GetHash();  // spent in block 31
    const CTransaction txParent = RelayTx("parent");
    {
        LOCK2(cs_main, pwallet->cs_wallet);
        CWalletTx& wtx = pwallet->mapWallet[hashCoinbase1];
        ASSERT_TRUE(wtx.IsSpent(0));
        wtx.vSpentFlags.assign(wtx.vout.size(), 0);
        wtx.ClearCachedAmounts();
        EXPECT_EQ(pwallet->GetBalance(), nBalance + wtx.vout[0].nValue);
        CTxDB txdb("r");
        ASSERT_TRUE(mempool.accept(txdb, const_cast<CTransaction&>(txParent), true, nullptr));
        PassTransactionToWallets(txParent, nullptr, true);
    }
    mempool.clear();
    {
        LOCK(cs_main);
        pwallet->ReacceptWalletTransactions();
    }
    LOCK2(cs_main, pwallet->cs_wallet);
    EXPECT_TRUE(pwallet->mapWallet[hashCoinbase1].IsSpent(0));
    EXPECT_TRUE(mempool.exists(txParent.GetHash()));
    EXPECT_EQ(pwallet->GetBalance() + pwallet->GetUnconfirmedBalance(),
              nBalance - pwallet->GetDebit(txParent) + pwallet->GetCredit(txParent));
}

TEST_F(WalletTrackTest, ReorganisationMovesTheLostPaymentBackToUnconfirmed)
{
    TakeMainUpTo(64);
    EXPECT_GT(WalletTx(pszTxBack).GetConfirmationDepth(), 0);

    // What the wallet is told of the new branch must already be the best chain.
    int nHeard = 0, nHeardEarly = 0;
    boost::signals2::scoped_connection conn =
        pwallet->NotifyTransactionChanged.connect([&](CWallet* pw, const uint256& hash, ChangeType nChange) {
            if (hash != uint256(pszForkSpend) || nChange != CT_NEW) return;
            nHeard++;
            const CWalletTx& wtx = pw->mapWallet[hash];
            auto mi = mapBlockIndex.find(wtx.hashBlock);
            if (mi == mapBlockIndex.end() || !mi->second->IsOnBestChain() || wtx.GetConfirmationDepth() <= 0)
                nHeardEarly++;
            CTxDB txdb("r");
            if (!txdb.HasTxIndex(hash)) nHeardEarly++;
        });
    for (const CBlock& block : vFork)
        Take(block);
    ASSERT_EQ(hashBestChain, vFork.back().GetHash());
    EXPECT_EQ(nHeard, 1);
    EXPECT_EQ(nHeardEarly, 0);

    const CWalletTx wtxBack = WalletTx(pszTxBack);
    const CWalletTx wtxConf = WalletTx(pszTxConf);
    EXPECT_TRUE(mempool.exists(uint256(pszTxBack)));
    LOCK2(cs_main, pwallet->cs_wallet);
    EXPECT_EQ(wtxBack.GetConfirmationDepth(), 0);
    EXPECT_EQ(wtxConf.GetConfirmationDepth(), 0);
    EXPECT_GT(WalletTx(pszTxBoth).GetConfirmationDepth(), 0);  // in both branches
    EXPECT_FALSE(pwallet->mapWallet[uint256(pszTxBack)].IsTrustedForSpending());
    // T_conf's input is spent by the fork: it stays listed, but counts nowhere.
    CUnconfirmedView view;
    pwallet->ViewUnconfirmed(view);
    EXPECT_EQ(view.setConflicted, std::set<uint256>{uint256(pszTxConf)});
    EXPECT_TRUE(view.setReleased.empty());
    EXPECT_EQ(pwallet->GetUnconfirmedBalance(), pwallet->GetCredit(wtxBack));
    EXPECT_FALSE(mempool.exists(uint256(pszTxConf)));
}

/** A fixture chain switched onto the fork while the wallet holds a payment of its own that spends
 *  T_conf's output and a coin both branches hold. */
class WalletConflictTest : public WalletTrackTest
{
protected:
    /** The model's unspent outputs at the fork's tip, without T_back's input (in the pool). */
    CUnspentModel ModelOfFork()
    {
        CUnspentModel model;
        for (int h = 1; h <= 62; h++)
            model.AddBlock(vMain[h - 1], h, keystoreFixture);
        for (int h = 63; h <= 65; h++)
            model.AddBlock(vFork[h - 63], h, keystoreFixture);
        return model;
    }
    /** A transaction spending the given outputs (transaction, index) to alice's key with a fee of
     *  one cent, signed with the fixture keys. */
    CTransaction Spend(const std::vector<std::pair<CTransaction, unsigned int>>& vFrom)
    {
        CTransaction tx;
        int64_t nValue = -WALLET_CENT;
        for (const auto& from : vFrom) {
            tx.vin.push_back(CTxIn(COutPoint(from.first.GetHash(), from.second)));
            nValue += from.first.vout[from.second].nValue;
        }
        CScript script;
        script.AssignDestination(mapKeys["alice"].GetPubKey().GetKeyID());
        tx.vout.push_back(CTxOut(nValue, script));
        for (unsigned int i = 0; i < vFrom.size(); i++)
            EXPECT_TRUE(SignInputFromTx(keystoreFixture, vFrom[i].first, tx, i, HASHTYPE_ALL));
        return tx;
    }
    static std::set<COutPoint> Listed(const CWallet& wallet, bool fOnlyTrusted)
    {
        std::vector<CAvailableOutput> vCoins;
        wallet.ListSpendableOutputs(vCoins, fOnlyTrusted);
        std::set<COutPoint> setListed;
        for (const CAvailableOutput& coin : vCoins)
            setListed.insert(COutPoint(coin.pWalletTx->GetHash(), coin.nOutputIndex));
        return setListed;
    }
};

// The payment's other coin comes back to the wallet: in the balance, in the listing and to coin
// selection, while the payment and T_conf count in no balance; the start-up re-check offers both
// to the pool through its checks, which refuses them.
TEST_F(WalletConflictTest, PaymentOnAReplacedInputCountsNowhereAndFreesItsOtherCoin)
{
    TakeMainUpTo(64);
    const CTransaction& txConf = vMain[63].vtx[1];
    ASSERT_EQ(txConf.GetHash(), uint256(pszTxConf));
    const CTransaction& txCoinbase13 = vMain[12].vtx[0];  // unspent and mature on both branches
    const CTransaction txPay = Spend({{txConf, 0}, {txCoinbase13, 0}});
    {
        LOCK(cs_main);
        CTxDB txdb("r");
        ASSERT_TRUE(mempool.accept(txdb, const_cast<CTransaction&>(txPay), true, nullptr));
        PassTransactionToWallets(txPay, nullptr, true);
    }
    for (const CBlock& block : vFork)
        Take(block);
    ASSERT_EQ(hashBestChain, vFork.back().GetHash());
    EXPECT_FALSE(mempool.exists(txPay.GetHash()));

    CUnspentModel model = ModelOfFork();
    int64_t nConfirmed = 0, nImmature = 0;
    model.Balances(65, nConfirmed, nImmature);
    const COutPoint coin13(txCoinbase13.GetHash(), 0);
    const COutPoint payOut(txPay.GetHash(), 0);
    const COutPoint confOut(txConf.GetHash(), 0);
    for (int nRound = 0; nRound < 2; nRound++) {
        SCOPED_TRACE(nRound == 0 ? "after the switch" : "after the start-up re-check");
        LOCK2(cs_main, pwallet->cs_wallet);
        CUnconfirmedView view;
        pwallet->ViewUnconfirmed(view);
        EXPECT_EQ(view.setConflicted, (std::set<uint256>{txConf.GetHash(), txPay.GetHash()}));
        EXPECT_EQ(view.setReleased, std::set<COutPoint>{coin13});
        EXPECT_TRUE(pwallet->mapWallet[txCoinbase13.GetHash()].IsSpent(0));  // the flag is kept

        EXPECT_EQ(pwallet->GetBalance(), nConfirmed);
        EXPECT_EQ(pwallet->GetUnconfirmedBalance(), pwallet->GetCredit(WalletTx(pszTxBack)));
        // T_back, back in the pool, spends the coinbase of block 20, still immature.
        EXPECT_EQ(pwallet->GetImmatureBalance(), nImmature - vMain[19].vtx[0].vout[0].nValue);
        const std::set<COutPoint> setAll = Listed(*pwallet, false);
        EXPECT_EQ(setAll.count(payOut) + setAll.count(confOut), 0u);
        EXPECT_EQ(Listed(*pwallet, true).count(coin13), 1u);
        // Asked for exactly what the payment's output holds, selection never takes that output.
        std::set<CCoinRef> setCoins;
        int64_t nValue = 0;
        ASSERT_TRUE(pwallet->SelectCoinsForTarget(txPay.vout[0].nValue, setCoins, nValue));
        for (const CCoinRef& ref : setCoins)
            EXPECT_NE(ref.first->GetHash(), txPay.GetHash());

        std::vector<uint256> vPool;
        mempool.ListTransactionHashes(vPool);
        EXPECT_EQ(vPool, std::vector<uint256>{uint256(pszTxBack)});
        pwallet->ReacceptWalletTransactions();
    }

    // The freed coin can be paid again, and the pool takes the payment.
    const CTransaction txAgain = Spend({{txCoinbase13, 0}});
    LOCK(cs_main);
    CTxDB txdb("r");
    EXPECT_TRUE(mempool.accept(txdb, const_cast<CTransaction&>(txAgain), true, nullptr));
    PassTransactionToWallets(txAgain, nullptr, true);
    CUnconfirmedView view;
    pwallet->ViewUnconfirmed(view);
    EXPECT_TRUE(view.setReleased.empty());
}

// A record whose input names an output that exists nowhere (a damaged file, a lost parent) counts
// nowhere, frees the wallet's coin it spends with it, and stays out of the pool.
TEST_F(WalletConflictTest, InputThatExistsNowhereKeepsTheTransactionOutOfEverything)
{
    TakeMainUpTo(64);
    const CTransaction& txCoinbase13 = vMain[12].vtx[0];
    CUnspentModel model;
    for (int h = 1; h <= 64; h++)
        model.AddBlock(vMain[h - 1], h, keystoreFixture);
    int64_t nConfirmed = 0, nImmature = 0;
    model.Balances(64, nConfirmed, nImmature);

    CTransaction txBroken = Spend({{txCoinbase13, 0}});
    txBroken.vin.push_back(CTxIn(COutPoint(uint256(77), 0)));
    ASSERT_TRUE(pwallet->AddToWallet(CWalletTx(pwallet.get(), txBroken)));
    LOCK2(cs_main, pwallet->cs_wallet);
    ASSERT_TRUE(pwallet->mapWallet[txCoinbase13.GetHash()].IsSpent(0));
    pwallet->ReacceptWalletTransactions();
    EXPECT_EQ(mempool.size(), 0u);
    CUnconfirmedView view;
    pwallet->ViewUnconfirmed(view);
    EXPECT_EQ(view.setConflicted, std::set<uint256>{txBroken.GetHash()});
    EXPECT_EQ(pwallet->GetBalance(), nConfirmed);
    EXPECT_EQ(pwallet->GetUnconfirmedBalance(), 0);
    EXPECT_EQ(Listed(*pwallet, false).count(COutPoint(txBroken.GetHash(), 0)), 0u);
}

// Merging never clears a flag or moves the received time; a second offer from the pool writes
// nothing but is still notified; a block's offer takes the block.
TEST_F(WalletTrackTest, OffersMergeWithoutLosingWhatTheWalletKnows)
{
    TakeMainUpTo(20);
    const CTransaction tx = vMain[19].vtx[0];
    const uint256 hash = tx.GetHash();
    CWalletTx wtxBefore = WalletTx(hash.ToString().c_str());
    ASSERT_FALSE(wtxBefore.hashBlock.IsNull());

    std::vector<ChangeType> vNotes;
    boost::signals2::scoped_connection conn =
        pwallet->NotifyTransactionChanged.connect([&](CWallet*, const uint256& h, ChangeType n) {
            if (h == hash) vNotes.push_back(n);
        });
    SetMockUnixTime(1700020000);
    const int nUpdates = nWalletFileUpdates;
    {
        LOCK(cs_main);
        EXPECT_FALSE(pwallet->AddIfInvolvingWallet(tx, nullptr, false, false));
        EXPECT_TRUE(pwallet->AddIfInvolvingWallet(tx, nullptr, true, false));
    }
    EXPECT_EQ(nWalletFileUpdates, nUpdates);  // nothing changed, nothing written
    EXPECT_EQ(vNotes, std::vector<ChangeType>{CT_UPDATED});
    CWalletTx wtxAfter = WalletTx(hash.ToString().c_str());
    EXPECT_EQ(wtxAfter.nReceivedTime, wtxBefore.nReceivedTime);
    EXPECT_EQ(wtxAfter.hashBlock, wtxBefore.hashBlock);

    // An own output below the minimum alone does not make a transaction the wallet's.
    CTransaction txSmall;
    txSmall.vin.resize(1);
    txSmall.vin[0].prevout = COutPoint(uint256(77), 0);
    CScript scriptMine;
    scriptMine.AssignDestination(mapKeys["alice"].GetPubKey().GetKeyID());
    txSmall.vout.push_back(CTxOut(nMinimumInput - 1, scriptMine));
    EXPECT_FALSE(pwallet->AddIfInvolvingWallet(txSmall, nullptr, true, false));
    txSmall.vout[0].nValue = nMinimumInput;
    EXPECT_TRUE(pwallet->AddIfInvolvingWallet(txSmall, nullptr, true, false));
}

}  // namespace

namespace {

/** A chain of the test's own (raised proof-of-work limit) whose coinbases pay the wallet: deep
 *  enough for a switch that disconnects mature coinbases the wallet has spent. */
class WalletDeepSwitchTest : public ChainTestEnv
{
protected:
    static const int64_t nCoin = 100000000;
    CWallet wallet;
    CKey key;
    CScript scriptMine, scriptOther;

    void SetUp() override
    {
        ChainTestEnv::SetUp();
        key.MakeNewKey(true);
        ASSERT_TRUE(wallet.AddKey(key));
        scriptMine.AssignDestination(key.GetPubKey().GetKeyID());
        CKey keyOther;
        keyOther.MakeNewKey(true);
        scriptOther.AssignDestination(keyOther.GetPubKey().GetKeyID());
        AddRegisteredWallet(&wallet);
    }
    void TearDown() override
    {
        RemoveRegisteredWallet(&wallet);
        mempool.clear();
        ChainTestEnv::TearDown();
    }

    /** nCount blocks on pprev, each with a coinbase of one coin to script. */
    static std::vector<CBlock> Branch(const CBlock& blockStart, int nCount, int nFirstTag,
                                      const CScript& script)
    {
        std::vector<CBlock> vChain;
        const CBlock* pprev = &blockStart;
        for (int i = 0; i < nCount; i++) {
            CBlock block;
            block.hashPrevBlock = pprev->GetHash();
            block.nTime = pprev->nTime + 60;
            block.nBits = nBitsChainTestEasy;
            block.vtx.push_back(MakeCoinbase(nFirstTag + i));
            block.vtx[0].vout[0] = CTxOut(nCoin, script);
            Mine(block);
            vChain.push_back(block);
            pprev = &vChain.back();
        }
        return vChain;
    }
    static void TakeAll(const std::vector<CBlock>& vBlocks)
    {
        LOCK(cs_main);
        for (CBlock block : vBlocks)
            ASSERT_TRUE(ProcessBlock(nullptr, &block));
    }
    /** Spends the first output of each of vFrom to the wallet's key with a fee of one cent, accepted
     *  into the pool and handed to the wallet. */
    CTransaction Pay(const std::vector<CTransaction>& vFrom)
    {
        CTransaction tx;
        tx.nVersion = 2;
        int64_t nValue = -WALLET_CENT;
        for (const CTransaction& from : vFrom) {
            tx.vin.push_back(CTxIn(COutPoint(from.GetHash(), 0)));
            nValue += from.vout[0].nValue;
        }
        tx.vout.push_back(CTxOut(nValue, scriptMine));
        for (unsigned int i = 0; i < vFrom.size(); i++)
            EXPECT_TRUE(SignInputFromTx(wallet, vFrom[i], tx, i, HASHTYPE_ALL));
        LOCK(cs_main);
        CTxDB txdb("r");
        EXPECT_TRUE(mempool.accept(txdb, tx, true, nullptr));
        PassTransactionToWallets(tx, nullptr, true);
        return tx;
    }
};

// 20 common blocks, then 35 of a branch whose first coinbase the wallet spends (at depth 35) in a
// payment that its own payment spends on, together with the common block 1's coinbase; a branch
// of 36 blocks paying others replaces them. Both payments count nowhere and stay out of the pool
// at every re-check, and block 1's coinbase is the wallet's again.
TEST_F(WalletDeepSwitchTest, PaymentsOnLostCoinbasesCountNowhereAndFreeTheirOtherCoins)
{
    const CBlock genesis = IndexGenesis();
    const std::vector<CBlock> vCommon = Branch(genesis, 20, 1, scriptMine);
    const std::vector<CBlock> vLost = Branch(vCommon.back(), 35, 100, scriptMine);
    const std::vector<CBlock> vWin = Branch(vCommon.back(), 36, 200, scriptOther);
    TakeAll(vCommon);
    TakeAll(vLost);
    const CTransaction txSpendsLost = Pay({vLost[0].vtx[0]});
    const CTransaction txOwn = Pay({txSpendsLost, vCommon[0].vtx[0]});
    TakeAll(vWin);
    ASSERT_EQ(hashBestChain, vWin.back().GetHash());
    ASSERT_EQ(nBestHeight, 56);

    // At height 56 the coinbases of blocks 1..7 are mature: block 1's is among them.
    for (int nRound = 0; nRound < 2; nRound++) {
        SCOPED_TRACE(nRound == 0 ? "after the switch" : "after the start-up re-check");
        EXPECT_EQ(mempool.size(), 0u);
        EXPECT_EQ(wallet.GetBalance(), 7 * nCoin);
        EXPECT_EQ(wallet.GetUnconfirmedBalance(), 0);
        std::vector<CAvailableOutput> vCoins;
        wallet.ListSpendableOutputs(vCoins, false);
        EXPECT_EQ(vCoins.size(), 7u);
        for (const CAvailableOutput& coin : vCoins)
            EXPECT_TRUE(coin.pWalletTx->IsCoinbaseTx());
        LOCK(cs_main);
        wallet.ReacceptWalletTransactions();
    }
    LOCK2(cs_main, wallet.cs_wallet);
    EXPECT_EQ(wallet.mapWallet.count(txSpendsLost.GetHash()) + wallet.mapWallet.count(txOwn.GetHash()), 2u);
}

}  // namespace
