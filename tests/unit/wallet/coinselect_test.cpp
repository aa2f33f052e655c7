// Coin selection: one table of the selection rules over coins of known depth, and the spendable
// list on the fixture chain (immature, untrusted and too small coins left out).
#include <gtest/gtest.h>

#include <algorithm>

#include "script/standard.h"
#include "wallet_chain_env.h"

namespace {

const int64_t COIN = 100000000;

// An in-memory wallet with one key. Each coin is a transaction with a single output to that key,
// and what its input spends decides whether it counts as the wallet's own.
class CoinSelectTest : public ::testing::Test
{
protected:
    CWallet wallet;
    CKey key;
    CScript scriptMine;
    uint256 hashFunding;
    int nMade = 0;

    void SetUp() override
    {
        key.MakeNewKey(true);
        ASSERT_TRUE(wallet.AddKey(key));
        scriptMine.AssignDestination(key.GetPubKey().GetKeyID());
        // A coin from outside that the "own" coins below spend, so that the wallet paid for them.
        CWalletTx wtxFunding(&wallet, MakeTx(false, 1000 * COIN));
        hashFunding = wtxFunding.GetHash();
        // Has to be in the wallet before the first own coin is made, since the wallet can
        // recognise its own spending only by finding the spent output.
        ASSERT_TRUE(wallet.AddToWallet(wtxFunding));
    }

    CTransaction MakeTx(bool fOwn, int64_t nValue)
    {
        CTransaction tx;
        tx.vin.resize(1);
        // Own coins all spend the same funding output, so nLockTime alone keeps their hashes
        // apart; without it, two of equal value would be one entry in mapWallet.
        tx.vin[0].prevout = fOwn ? COutPoint(hashFunding, 0) : COutPoint(uint256(1000 + nMade), 0);
        tx.vout.push_back(CTxOut(nValue, scriptMine));
        tx.nLockTime = static_cast<uint32_t>(nMade++);  // every coin its own hash
        return tx;
    }

    /** A wallet coin worth nValue, the wallet's own when fOwn. */
    const CWalletTx* AddCoin(bool fOwn, int64_t nValue)
    {
        CWalletTx wtx(&wallet, MakeTx(fOwn, nValue));
        EXPECT_TRUE(wallet.AddToWallet(wtx));
        LOCK(wallet.cs_wallet);
        // Points into the wallet's map because the local wtx ends here. Callers hold the pointer
        // while more coins are added, so the map must not move its elements.
        return &wallet.mapWallet[wtx.GetHash()];
    }
};

// One coin of a table row. The depth is handed to the selector as it stands, so no blocks are
// needed to give a coin its confirmations.
struct CCoinSpec
{
    double dCoins;
    bool fOwn;
    int nDepth;
};

TEST_F(CoinSelectTest, SelectionRules)
{
    // In the near miss row 5.005 would cover 5 with 0.005 left over, yet the 7 is expected. In the
    // pair row 3 + 3 = 6 is preferred to the single 10.
    const struct
    {
        const char* pszName;
        double dTarget;
        std::vector<CCoinSpec> vCoins;
        // Least depth for own coins and for those of others. With 1 and 6 an own coin at depth 1
        // passes while a foreign one at depth 5 does not; with 0 and 1 an own coin at depth 0
        // passes too.
        int nConfMine, nConfTheirs;
        bool fOk;
        double dTotal;
        // For the target 6 both 1 + 2 + 3 and 2 + 4 are exact, so that row leaves the count open.
        int nCount;  // -1: any
    } vCases[] = {
        {"exact match", 5, {{1, false, 6}, {2, false, 6}, {5, false, 6}, {10, false, 6}}, 1, 6, true, 5, 1},
        {"smallest coin above",
         10,
         {{1, false, 6}, {2, false, 6}, {30, false, 6}, {20, false, 6}},
         1,
         6,
         true,
         20,
         1},
        {"pair of small coins", 5, {{3, false, 6}, {3, false, 6}, {10, false, 6}}, 1, 6, true, 6, 2},
        {"larger coin over a near miss", 5, {{5.005, false, 6}, {7, false, 6}}, 1, 6, true, 7, 1},
        {"subset hits the target",
         6,
         {{1, false, 6}, {2, false, 6}, {3, false, 6}, {4, false, 6}},
         1,
         6,
         true,
         6,
         -1},
        {"not enough", 5, {{1, false, 6}, {2, false, 6}}, 1, 6, false, 0, 0},
        {"others' coin too shallow", 5, {{5, false, 5}}, 1, 6, false, 0, 0},
        {"others' unconfirmed never", 5, {{5, false, 0}}, 0, 1, false, 0, 0},
        {"own unconfirmed: not in tier 1", 5, {{5, true, 0}}, 1, 6, false, 0, 0},
        {"own unconfirmed: tier 3", 5, {{5, true, 0}}, 0, 1, true, 5, 1},
        {"own confirmed once", 5, {{5, true, 1}}, 1, 6, true, 5, 1},
    };
    for (const auto& c : vCases) {
        // Coins of earlier rows stay in the wallet, but the selector gets only this list;
        // otherwise "not enough" could use the 5 from the first row.
        std::vector<CAvailableOutput> vCoins;
        // Adding 0.5 before the cast rounds to the nearest unit, as a product such as 5.005 * COIN
        // may fall just below the whole number.
        for (const CCoinSpec& spec : c.vCoins)
            vCoins.push_back(CAvailableOutput{
                AddCoin(spec.fOwn, static_cast<int64_t>(spec.dCoins * COIN + 0.5)), 0, spec.nDepth});
        std::set<CCoinRef> setCoins;
        // No sum of coins is -1, so a total that was never set fails the comparison.
        int64_t nTotal = -1;
        const bool fOk = wallet.SelectCoins(static_cast<int64_t>(c.dTarget * COIN), c.nConfMine,
                                            c.nConfTheirs, vCoins, setCoins, nTotal);
        EXPECT_EQ(fOk, c.fOk) << c.pszName;
        if (!fOk) continue;
        EXPECT_EQ(nTotal, static_cast<int64_t>(c.dTotal * COIN + 0.5)) << c.pszName;
        if (c.nCount >= 0) {
            EXPECT_EQ(setCoins.size(), static_cast<size_t>(c.nCount)) << c.pszName;
        }
        // The reported total is checked against the chosen coins themselves, so the two cannot
        // drift apart unnoticed.
        int64_t nSum = 0;
        for (const CCoinRef& coin : setCoins)
            nSum += coin.first->vout[coin.second].nValue;
        EXPECT_EQ(nSum, nTotal) << c.pszName;
    }
}

class SpendableOutputsTest : public WalletChainTest
{
};

TEST_F(SpendableOutputsTest, ImmatureUntrustedAndSmallCoinsAreLeftOut)
{
    TakeMainUpTo(64);
    const CTransaction txParent = RelayTx("parent");
    {
        LOCK(cs_main);
        CTxDB txdb("r");
        ASSERT_TRUE(mempool.accept(txdb, const_cast<CTransaction&>(txParent), true, nullptr));
        // The wallets are handed the payment explicitly after the pool has accepted it, which
        // gives the unconfirmed coin that the two lists below treat differently.
        PassTransactionToWallets(txParent, nullptr, true);
    }

    // cs_main is taken before cs_wallet and both are held to the end, so the lists and balances
    // compared below come from one state.
    LOCK2(cs_main, pwallet->cs_wallet);
    std::vector<CAvailableOutput> vTrusted, vAll;
    pwallet->ListSpendableOutputs(vTrusted, true);
    pwallet->ListSpendableOutputs(vAll, false);
    ASSERT_FALSE(vTrusted.empty());
    // The search for the minimum starts at the supply cap, which no coin exceeds, so the first
    // coin replaces it or equals it.
    int64_t nListed = 0, nSmallest = MONEY_SUPPLY_CAP;
    for (const CAvailableOutput& out : vTrusted) {
        EXPECT_EQ(out.pWalletTx->GetBlocksUntilMature(), 0);
        EXPECT_NE(out.pWalletTx->GetHash(), txParent.GetHash());
        EXPECT_GE(out.nConfirmDepth, 1);
        nListed += out.pWalletTx->vout[out.nOutputIndex].nValue;
        nSmallest = std::min(nSmallest, out.pWalletTx->vout[out.nOutputIndex].nValue);
    }
    // Everything spendable is listed: the balance without the parent's spent coin.
    EXPECT_EQ(nListed, pwallet->GetBalance());
    // The pool's payment is listed only when untrusted coins are asked for.
    auto CountParent = [&](const std::vector<CAvailableOutput>& v) {
        return std::count_if(v.begin(), v.end(), [&](const CAvailableOutput& out) {
            return out.pWalletTx->GetHash() == txParent.GetHash();
        });
    };
    EXPECT_GT(CountParent(vAll), 0);
    // The parent's outputs must be the whole difference between the lists: asking for untrusted
    // coins adds nothing else.
    EXPECT_EQ(vAll.size(), vTrusted.size() + CountParent(vAll));

    // Coins below the minimum are neither listed nor selected, but still count in the balance.
    const int64_t nBalance = pwallet->GetBalance();
    const int64_t nPrevMinimum = nMinimumInput;
    // One unit above the smallest listed coin shuts out that coin and others of the same value, so
    // the check below asks for fewer coins rather than for one less.
    nMinimumInput = nSmallest + 1;
    std::vector<CAvailableOutput> vAboveMinimum;
    pwallet->ListSpendableOutputs(vAboveMinimum, true);
    EXPECT_LT(vAboveMinimum.size(), vTrusted.size());
    for (const CAvailableOutput& out : vAboveMinimum)
        EXPECT_GT(out.pWalletTx->vout[out.nOutputIndex].nValue, nSmallest);
    std::set<CCoinRef> setCoins;
    int64_t nTotal = 0;
    // Selection may still succeed with larger coins. What must not happen is a total of exactly
    // nSmallest, which only an excluded coin could give, since each remaining one is worth more.
    EXPECT_FALSE(pwallet->SelectCoinsForTarget(nSmallest, setCoins, nTotal) && nTotal == nSmallest);
    EXPECT_EQ(pwallet->GetBalance(), nBalance);
    // The minimum is global. The checks since it was changed are EXPECT, so a failure among them
    // does not skip this line.
    nMinimumInput = nPrevMinimum;
}

}  // namespace
