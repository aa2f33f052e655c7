// What the wallet reads from its transactions on the fixture chain: the split for listings and
// accounts, maturity, range errors, peer request counts, the ancestors that travel with a payment
// and trust in them, and the resend timer.
#include <gtest/gtest.h>

#include <set>

#include "chain/txdb.h"
#include "net/netrelay.h"
#include "script/standard.h"
#include "wallet_chain_env.h"

namespace {

const int64_t COIN = 100000000;
// Main block 31, tx 1: spends the coinbase of block 1; the fixture pays a fee of 0.01 coin.
const char* const pszSpend31 = "256005677f7e9c6d4bcccb6068675545bd57ce6050b9f7a364ff84d6cfebbdcd";

class WalletAmountsTest : public WalletChainTest
{
protected:
    void SetUp() override
    {
        WalletChainTest::SetUp();
        TakeMainUpTo(64);
    }
    const CWalletTx& Stored(const uint256& hash) { return pwallet->mapWallet[hash]; }

    /** The balances and the trust of every transaction as the caches give them must be what the
     *  same walk gives on copies whose caches are cleared (conflicted transactions count in
     *  neither balance). */
    void ExpectCachesAsFresh(const std::string& strWhen)
    {
        LOCK2(cs_main, pwallet->cs_wallet);
        CUnconfirmedView view;
        pwallet->ViewUnconfirmed(view);
        int64_t nTrusted = 0, nUntrusted = 0;
        for (const auto& item : pwallet->mapWallet) {
            CWalletTx wtxFresh(item.second);
            wtxFresh.ClearCachedAmounts();
            const bool fTrusted = wtxFresh.IsFinalAt() && wtxFresh.IsTrustedForSpending();
            if (!view.IsConflicted(item.first))
                (fTrusted ? nTrusted : nUntrusted) += pwallet->GetAvailableCredit(wtxFresh, view);
            EXPECT_EQ(item.second.IsTrustedForSpending(), wtxFresh.IsTrustedForSpending())
                << strWhen << " " << item.first.ToString();
        }
        EXPECT_EQ(pwallet->GetBalance(), nTrusted) << strWhen;
        EXPECT_EQ(pwallet->GetUnconfirmedBalance(), nUntrusted) << strWhen;
    }

    /** Builds and commits a payment of nValue to a foreign key. */
    CWalletTx Pay(int64_t nValue)
    {
        CWalletTx wtx;
        EXPECT_EQ(pwallet->SendMoney(ForeignScript(), nValue, wtx, false, "pay"), "");
        return wtx;
    }
};

TEST_F(WalletAmountsTest, SplitForListingsAndAccounts)
{
    LOCK2(cs_main, pwallet->cs_wallet);
    const CWalletTx& wtx = Stored(uint256(pszSpend31));
    int64_t nImmature = -1, nMature = -1, nFee = -1;
    std::list<std::pair<CAnyDestination, int64_t>> listReceived, listSent;
    std::string strAccount;

    // Paid between the wallet's own unlabelled keys: all change, so in neither list.
    wtx.GetAmounts(nImmature, nMature, listReceived, listSent, nFee, strAccount);
    EXPECT_EQ(nFee, COIN / 100);
    EXPECT_TRUE(listSent.empty());
    EXPECT_TRUE(listReceived.empty());

    // A labelled own destination is paid, not change: in both lists, and in its account.
    CAnyDestination dest;
    ASSERT_TRUE(FindScriptDestination(wtx.vout[0].scriptPubKey, dest));
    pwallet->SetAddressBookEntry(dest, "savings");
    pwallet->InvalidateCachedAmounts();
    wtx.GetAmounts(nImmature, nMature, listReceived, listSent, nFee, strAccount);
    ASSERT_EQ(listSent.size(), 1u);
    ASSERT_EQ(listReceived.size(), 1u);
    EXPECT_EQ(listSent.front(), std::make_pair(dest, wtx.vout[0].nValue));
    int64_t nGenerated = -1, nReceived = -1, nSent = -1;
    wtx.GetAmountsForAccount("savings", nGenerated, nReceived, nSent, nFee);
    EXPECT_EQ(nReceived, wtx.vout[0].nValue);
    EXPECT_EQ(nSent, 0);
    wtx.GetAmountsForAccount("", nGenerated, nReceived, nSent, nFee);
    EXPECT_EQ(nReceived, 0);
    EXPECT_EQ(nSent, wtx.vout[0].nValue);
    EXPECT_EQ(nFee, COIN / 100);

    // Coinbases: the tip's is immature (no credit, all of it generated immature), block 1's mature.
    const CWalletTx& wtxYoung = Stored(vMain[63].vtx[0].GetHash());
    const CWalletTx& wtxOld = Stored(vMain[0].vtx[0].GetHash());
    EXPECT_EQ(wtxYoung.GetCredit(), 0);
    EXPECT_EQ(wtxYoung.GetAvailableCredit(), 0);
    wtxYoung.GetAmounts(nImmature, nMature, listReceived, listSent, nFee, strAccount);
    EXPECT_EQ(nImmature, wtxYoung.GetValueOut());
    EXPECT_EQ(nMature, 0);
    wtxOld.GetAmounts(nImmature, nMature, listReceived, listSent, nFee, strAccount);
    EXPECT_EQ(nImmature, 0);
    EXPECT_EQ(nMature, wtxOld.GetValueOut());
    wtxOld.GetAmountsForAccount("", nGenerated, nReceived, nSent, nFee);
    EXPECT_EQ(nGenerated, wtxOld.GetValueOut());
    wtxOld.GetAmountsForAccount("savings", nGenerated, nReceived, nSent, nFee);
    EXPECT_EQ(nGenerated, 0);

    // An output value outside the money range throws in the sums.
    CTransaction txBad = wtx;
    txBad.vout[0].nValue = -1;
    EXPECT_THROW(pwallet->GetCredit(txBad), std::runtime_error);
    EXPECT_THROW(pwallet->GetChange(txBad), std::runtime_error);
}

TEST_F(WalletAmountsTest, PeerRequestCounts)
{
    LOCK2(cs_main, pwallet->cs_wallet);
    CWalletTx wtx = Stored(uint256(pszSpend31));
    CWalletTx wtxCoinbase = Stored(vMain[5].vtx[0].GetHash());
    const uint256 hash = wtx.GetHash();
    std::map<uint256, int>& mapRequests = pwallet->mapTxRequests;
    EXPECT_EQ(wtx.GetPeerRequestCount(), -1);  // nothing counted
    mapRequests[hash] = 2;
    EXPECT_EQ(wtx.GetPeerRequestCount(), 2);
    mapRequests[hash] = 0;
    EXPECT_EQ(wtx.GetPeerRequestCount(), 1);  // in a block whose hash has no count
    mapRequests[wtx.hashBlock] = 5;
    EXPECT_EQ(wtx.GetPeerRequestCount(), 5);
    wtx.hashBlock.SetNull();
    EXPECT_EQ(wtx.GetPeerRequestCount(), 0);
    EXPECT_EQ(wtxCoinbase.GetPeerRequestCount(), -1);  // its block has no count
    mapRequests[wtxCoinbase.hashBlock] = 3;
    EXPECT_EQ(wtxCoinbase.GetPeerRequestCount(), 3);
    wtxCoinbase.hashBlock.SetNull();
    EXPECT_EQ(wtxCoinbase.GetPeerRequestCount(), -1);
}

// The change of an unconfirmed payment is spent by the next: it travels with it, and both stay
// trusted because the wallet sent every unconfirmed link.
TEST_F(WalletAmountsTest, UnconfirmedAncestorsTravelWithThePayment)
{
    const int64_t nBalance = pwallet->GetBalance();
    CWalletTx wtxFirst = Pay(1 * COIN);
    const int64_t nChange = nBalance - 1 * COIN - (pwallet->GetDebit(wtxFirst) - wtxFirst.GetValueOut());
    // Everything but the first payment's change is spent by the second.
    std::set<uint256> setParents;
    for (const CTxIn& txin : wtxFirst.vin)
        setParents.insert(txin.prevout.hash);
    std::set<uint256> setSupport;
    for (const CMerkleBranchTx& tx : wtxFirst.vSupportingTx)
        setSupport.insert(tx.GetHash());
    // Its parents are deep: they are carried, their own ancestors are not.
    EXPECT_EQ(setSupport, setParents);

    CWalletTx wtxSecond = Pay(nChange - 5 * COIN);
    bool fSpendsFirst = false;
    for (const CTxIn& txin : wtxSecond.vin)
        fSpendsFirst |= txin.prevout.hash == wtxFirst.GetHash();
    ASSERT_TRUE(fSpendsFirst);
    bool fCarriesFirst = false;
    for (const CMerkleBranchTx& tx : wtxSecond.vSupportingTx)
        fCarriesFirst |= tx.GetHash() == wtxFirst.GetHash();
    EXPECT_TRUE(fCarriesFirst);
    LOCK2(cs_main, pwallet->cs_wallet);
    EXPECT_TRUE(Stored(wtxSecond.GetHash()).IsTrustedForSpending());
    // Without its ancestors it would not be.
    CWalletTx wtxBare = Stored(wtxSecond.GetHash());
    wtxBare.vSupportingTx.clear();
    EXPECT_FALSE(wtxBare.IsTrustedForSpending());
}

// Balances read the cached amounts of every transaction, and the trust walk takes a payment's
// own debit from its cache; whatever changed since they were filled, they agree with fresh sums.
TEST_F(WalletAmountsTest, CachedAmountsAgreeWithFreshOnesAfterEveryChange)
{
    ExpectCachesAsFresh("at the start");
    // Payments spend outputs (and clear the available credit of their parents); the second
    // spends the unconfirmed change of the first.
    const int64_t nBalance = pwallet->GetBalance();
    CWalletTx wtxFirst = Pay(1 * COIN);
    ExpectCachesAsFresh("after a payment");
    CWalletTx wtxSecond = Pay(nBalance / 2 + 1234567);  // an amount no coin matches: with change
    ExpectCachesAsFresh("after a second payment");

    // An unconfirmed transaction of the wallet spends the output of a key the wallet learns only
    // later, as importprivkey does: the debit caches are cleared, and the spender, which carries
    // its ancestors, becomes a trusted payment of the wallet's own.
    CKey keyLater;
    keyLater.MakeNewKey(true);
    CScript scriptLater, scriptOwn;
    scriptLater.AssignDestination(keyLater.GetPubKey().GetKeyID());
    scriptOwn.AssignDestination(mapKeys["alice"].GetPubKey().GetKeyID());
    uint32_t nChange = 0;
    while (nChange < wtxSecond.vout.size() && !pwallet->IsMine(wtxSecond.vout[nChange]))
        nChange++;
    ASSERT_LT(nChange, wtxSecond.vout.size());
    CWalletTx wtxParent;
    wtxParent.vin.push_back(CTxIn(COutPoint(wtxSecond.GetHash(), nChange)));
    wtxParent.vout.push_back(CTxOut(1 * COIN, scriptLater));
    wtxParent.vout.push_back(CTxOut(1 * COIN, scriptOwn));
    CWalletTx wtxChild;
    wtxChild.vin.push_back(CTxIn(COutPoint(wtxParent.GetHash(), 0)));
    wtxChild.vout.push_back(CTxOut(COIN / 2, scriptOwn));
    const uint256 hashChild = wtxChild.GetHash();
    {
        LOCK2(cs_main, pwallet->cs_wallet);
        ASSERT_TRUE(pwallet->AddToWallet(wtxParent));
        ASSERT_TRUE(pwallet->AddToWallet(wtxChild));
        CTxDB txdb("r");
        pwallet->mapWallet[hashChild].AddSupportingTransactions(txdb);
        EXPECT_EQ(Stored(hashChild).GetDebit(), 0);
        EXPECT_FALSE(Stored(hashChild).IsTrustedForSpending());
    }
    ExpectCachesAsFresh("before the import");
    ASSERT_TRUE(pwallet->AddKey(keyLater));
    pwallet->InvalidateCachedAmounts();
    ExpectCachesAsFresh("after the import");
    {
        LOCK2(cs_main, pwallet->cs_wallet);
        EXPECT_EQ(Stored(hashChild).GetDebit(), 1 * COIN);
        EXPECT_TRUE(Stored(hashChild).IsTrustedForSpending());
    }

    // The fork disconnects main's blocks 63 and 64 and connects three of its own.
    for (const CBlock& block : vFork)
        ASSERT_TRUE(Take(block));
    ASSERT_EQ(hashBestChain, vFork.back().GetHash());
    ExpectCachesAsFresh("after the reorganisation");
}

TEST_F(WalletAmountsTest, ResendRelaysOnlyOldUnconfirmedPaymentsAfterANewBlock)
{
    CWalletTx wtx = Pay(1 * COIN);
    const CInv inv(INV_TX, wtx.GetHash());
    auto Relayed = [&]() {
        LOCK(cs_mapRelay);
        return mapRelay.size();
    };
    ClearRelayMap();
    LOCK(cs_main);
    pwallet->ResendWalletTransactions();  // arms the timer only
    EXPECT_EQ(Relayed(), 0u);

    SetMockUnixTime(1700010000 + 1800);
    pwallet->ResendWalletTransactions();  // received at the tip's arrival: too young
    EXPECT_EQ(Relayed(), 0u);

    SetMockUnixTime(1700010000 + 3600);
    {
        LOCK(pwallet->cs_wallet);
        pwallet->mapWallet[wtx.GetHash()].nReceivedTime -= 301;
    }
    pwallet->ResendWalletTransactions();  // no block since the last resend
    EXPECT_EQ(Relayed(), 0u);
    nBestTipReceivedTime = GetUnixTime();
    pwallet->mapWallet[wtx.GetHash()].nReceivedTime = static_cast<uint32_t>(nBestTipReceivedTime - 301);
    SetMockUnixTime(1700010000 + 5400);
    pwallet->ResendWalletTransactions();
    LOCK(cs_mapRelay);
    EXPECT_EQ(mapRelay.size(), 1u);  // the payment alone: the others are in blocks
    EXPECT_EQ(mapRelay.count(inv), 1u);
}

}  // namespace
