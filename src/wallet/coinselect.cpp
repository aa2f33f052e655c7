// The wallet's balances, its spendable outputs and coin selection: an exact coin, else the subset
// of small coins that comes closest above the target in a bounded random search, else the
// smallest coin that covers it; confirmation demands relax in three tiers.
#include <algorithm>
#include <cstdlib>
#include <limits>
#include <stdexcept>

#include "chain/main.h"
#include "util/debuglog.h"
#include "util/random.h"
#include "util/textformat.h"
#include "wallet/wallet.h"

// ---------------------------------------------------------------------------------------------
// Balances
// ---------------------------------------------------------------------------------------------

int64_t CWallet::SumAvailableCredit(bool fTrusted) const
{
    LOCK2(cs_main, cs_wallet);
    CUnconfirmedView view;
    ViewUnconfirmed(view);
    int64_t nTotal = 0;
    for (const auto& item : mapWallet) {
        const CWalletTx& wtx = item.second;
        // Conflicted transactions are dropped before the trust split, so they count in neither
        // GetBalance nor GetUnconfirmedBalance; every other one falls to exactly one of the two.
        if (view.IsConflicted(item.first)) continue;
        // The trust test begins with the finality test the balances ask for.
        if (wtx.IsTrustedForSpending() == fTrusted) nTotal += GetAvailableCredit(wtx, view);
    }
    return nTotal;
}

int64_t CWallet::GetBalance() const
{
    return SumAvailableCredit(true);
}

int64_t CWallet::GetUnconfirmedBalance() const
{
    return SumAvailableCredit(false);
}

int64_t CWallet::GetImmatureBalance() const
{
    LOCK2(cs_main, cs_wallet);
    CUnconfirmedView view;
    ViewUnconfirmed(view);
    int64_t nTotal = 0;
    for (const auto& item : mapWallet) {
        const CWalletTx& wtx = item.second;
        // A coinbase at depth 1 may still be replaced by a competing block: not counted yet.
        if (!wtx.IsCoinbaseTx() || wtx.GetBlocksUntilMature() <= 0 || wtx.GetConfirmationDepth() < 2)
            continue;
        // Only its unspent outputs: the chain lets a coinbase be spent before the wallet shows
        // it as mature, and a spent one is already counted in what its spender paid.
        for (unsigned int i = 0; i < wtx.vout.size(); i++) {
            const CTxOut& txout = wtx.vout[i];
            if (!IsAmountInRange(txout.nValue))
                throw std::runtime_error("CWallet::GetCredit() : value out of range");
            if ((!wtx.IsSpent(i) || view.IsReleased(item.first, i)) && IsMine(txout)) nTotal += txout.nValue;
        }
    }
    return nTotal;
}

// ---------------------------------------------------------------------------------------------
// Spendable outputs
// ---------------------------------------------------------------------------------------------

void CWallet::ListSpendableOutputs(std::vector<CAvailableOutput>& vCoins, bool fOnlyTrusted) const
{
    // Each entry points at its transaction inside mapWallet, so the list, and the coins
    // SelectCoins picks from it, are usable only while those transactions stay there.
    vCoins.clear();
    LOCK2(cs_main, cs_wallet);
    CUnconfirmedView view;
    ViewUnconfirmed(view);
    for (const auto& item : mapWallet) {
        const CWalletTx& wtx = item.second;
        if (!wtx.IsFinalAt() || view.IsConflicted(item.first)) continue;
        if (fOnlyTrusted && !wtx.IsTrustedForSpending()) continue;
        if (wtx.IsCoinbaseTx() && wtx.GetBlocksUntilMature() > 0) continue;
        const int nDepth = wtx.GetConfirmationDepth();
        for (unsigned int i = 0; i < wtx.vout.size(); i++) {
            const CTxOut& txout = wtx.vout[i];
            if ((!wtx.IsSpent(i) || view.IsReleased(item.first, i)) && IsMine(txout) &&
                txout.nValue >= nMinimumInput)
                vCoins.push_back(CAvailableOutput{&wtx, static_cast<int>(i), nDepth});
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Selection
// ---------------------------------------------------------------------------------------------

void ApproximateSubsetSum(const std::vector<std::pair<int64_t, CCoinRef>>& vValue, int64_t nTotalLower,
                          int64_t nTargetValue, std::vector<char>& vfBest, int64_t& nBest)
{
    // Starts with the whole pool as the answer, so nTotalLower must be the sum of vValue and at
    // least nTargetValue; the search only lowers nBest, ending on an exact hit or after 1000
    // rounds.
    vfBest.assign(vValue.size(), 1);
    nBest = nTotalLower;

    std::vector<char> vfIncluded;
    for (int nRep = 0; nRep < 1000 && nBest != nTargetValue; nRep++) {
        vfIncluded.assign(vValue.size(), 0);
        int64_t nTotal = 0;
        bool fReachedTarget = false;
        for (int nPass = 0; nPass < 2 && !fReachedTarget; nPass++) {
            for (size_t i = 0; i < vValue.size(); i++) {
                // The first pass takes each entry at random; the second, run only when the first
                // fell short, adds the entries left out, which must reach the target because the
                // whole pool does.
                if (nPass == 0 ? (std::rand() & 1) == 0 : vfIncluded[i] != 0) continue;
                nTotal += vValue[i].first;
                vfIncluded[i] = 1;
                if (nTotal >= nTargetValue) {
                    fReachedTarget = true;
                    if (nTotal < nBest) {
                        nBest = nTotal;
                        vfBest = vfIncluded;
                    }
                    // Takes the last coin back out to see whether a later one lands closer. With
                    // target 10 and coins 7, 5, 3 all drawn, 7+5 records 12, the 5 is removed, and
                    // 7+3 records 10.
                    nTotal -= vValue[i].first;
                    vfIncluded[i] = 0;
                }
            }
        }
    }
}

bool CWallet::SelectCoins(int64_t nTargetValue, int nConfMine, int nConfTheirs,
                          std::vector<CAvailableOutput> vCoins, std::set<CCoinRef>& setCoinsRet,
                          int64_t& nValueRet) const
{
    setCoinsRet.clear();
    nValueRet = 0;

    bool fHaveLowestLarger = false;
    std::pair<int64_t, CCoinRef> coinLowestLarger(std::numeric_limits<int64_t>::max(), CCoinRef(nullptr, 0));
    std::vector<std::pair<int64_t, CCoinRef>> vValue;
    int64_t nTotalLower = 0;

    // Shuffles the by-value copy, so which of several equal coins is met first, and thus chosen,
    // varies between calls.
    for (size_t i = 1; i < vCoins.size(); i++)
        std::swap(vCoins[i], vCoins[RandomIntBelow(static_cast<int>(i) + 1)]);

    LOCK2(cs_main, cs_wallet);
    for (const CAvailableOutput& output : vCoins) {
        const CWalletTx* pcoin = output.pWalletTx;
        if (output.nConfirmDepth < (pcoin->GetDebit() > 0 ? nConfMine : nConfTheirs)) continue;

        const int64_t n = pcoin->vout[output.nOutputIndex].nValue;
        std::pair<int64_t, CCoinRef> coin(n, CCoinRef(pcoin, static_cast<unsigned int>(output.nOutputIndex)));
        if (n == nTargetValue) {
            setCoinsRet.insert(coin.second);
            nValueRet = n;
            return true;
        }
        // The pool also takes coins less than WALLET_CENT above the target. Counting in
        // WALLET_CENT, a target of 5 puts a 5.5 coin in the pool, while from 6 up only the
        // smallest is remembered.
        if (n < nTargetValue + WALLET_CENT) {
            vValue.push_back(coin);
            nTotalLower += n;
        } else if (n < coinLowestLarger.first) {
            coinLowestLarger = coin;
            fHaveLowestLarger = true;
        }
    }

    // The whole pool matches exactly, so no search is needed; a target of 0 with an empty pool
    // also succeeds here, with no coins.
    if (nTotalLower == nTargetValue) {
        for (const auto& coin : vValue)
            setCoinsRet.insert(coin.second);
        nValueRet = nTotalLower;
        return true;
    }
    if (nTotalLower < nTargetValue) {
        // Neither the pool nor a larger coin covers the target; the results stay empty and zero.
        if (!fHaveLowestLarger) return false;
        setCoinsRet.insert(coinLowestLarger.second);
        nValueRet = coinLowestLarger.first;
        return true;
    }

    // Largest first, so that each round of the search ends on small coins, which trim the excess
    // more finely.
    std::sort(vValue.begin(), vValue.end(),
              [](const std::pair<int64_t, CCoinRef>& a, const std::pair<int64_t, CCoinRef>& b) {
                  return a.first > b.first;
              });
    std::vector<char> vfBest;
    int64_t nBest = 0;
    ApproximateSubsetSum(vValue, nTotalLower, nTargetValue, vfBest, nBest);
    // An inexact sum leaves change, so a second search aims for at least WALLET_CENT of it,
    // provided the pool reaches that far. In WALLET_CENT units, coins 3, 2.4 and 2.3 for target 5
    // can first give 5.3, then all three, 7.7.
    if (nBest != nTargetValue && nTotalLower >= nTargetValue + WALLET_CENT)
        ApproximateSubsetSum(vValue, nTotalLower, nTargetValue + WALLET_CENT, vfBest, nBest);

    // The single larger coin wins when the subset would leave change under WALLET_CENT, or when it
    // is no bigger than the subset: in that example 7 beats 7.7, but 8 does not. Without a larger
    // coin, even small change is accepted.
    if (fHaveLowestLarger &&
        ((nBest != nTargetValue && nBest < nTargetValue + WALLET_CENT) || coinLowestLarger.first <= nBest)) {
        setCoinsRet.insert(coinLowestLarger.second);
        nValueRet = coinLowestLarger.first;
        return true;
    }

    std::string strChosen;
    for (size_t i = 0; i < vValue.size(); i++) {
        if (!vfBest[i]) continue;
        setCoinsRet.insert(vValue[i].second);
        strChosen += FormatCoinAmount(vValue[i].first) + " ";
    }
    nValueRet = nBest;
    WriteDebugLog("SelectCoins() best subset: %stotal %s\n", strChosen.c_str(),
                  FormatCoinAmount(nBest).c_str());
    return true;
}

bool CWallet::SelectCoinsForTarget(int64_t nTargetValue, std::set<CCoinRef>& setCoinsRet,
                                   int64_t& nValueRet) const
{
    std::vector<CAvailableOutput> vCoins;
    ListSpendableOutputs(vCoins, true);
    // Tries run from strict to lax and stop at the first success. A coin without debit at depth 3
    // fails the first and passes the second; one with debit at depth 0 passes only the third.
    // SelectCoins clears its results on entry, so a failed try leaves nothing behind.
    return SelectCoins(nTargetValue, 1, 6, vCoins, setCoinsRet, nValueRet) ||
           SelectCoins(nTargetValue, 1, 1, vCoins, setCoinsRet, nValueRet) ||
           SelectCoins(nTargetValue, 0, 1, vCoins, setCoinsRet, nValueRet);
}
