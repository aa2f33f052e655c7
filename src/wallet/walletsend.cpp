// How the wallet pays: building and signing a transaction with its comment, change and fee;
// committing it (all or nothing: recorded, coins marked spent, pooled and relayed, or none of
// it); and the one-recipient send paths that answer with a message text.
#include <algorithm>
#include <boost/signals2/last_value.hpp>
#include <memory>
#include <stdexcept>

#include "chain/main.h"
#include "chain/txdb.h"
#include "chain/txmempool.h"
#include "script/interpreter.h"
#include "script/sign.h"
#include "util/debuglog.h"
#include "util/random.h"
#include "util/shutdown.h"
#include "util/textformat.h"
#include "util/ui_interface.h"
#include "wallet/keypool.h"
#include "wallet/wallet.h"

namespace {

/** nValue + nFee > nBalance, without overflow for any inputs. */
bool ExceedsBalance(int64_t nValue, int64_t nFee, int64_t nBalance)
{
    return static_cast<__int128>(nValue) + nFee > nBalance;
}

/** The fee the rules demand for a transaction of nBytes with the given outputs: the user's fee
 *  setting per started 1000 bytes, and at least the minimum fee (none for a small transaction of
 *  high priority) plus one unit for every output below a cent. False when the user's setting
 *  times the size leaves the money range; the minimum is capped at the money supply. */
bool RequiredFee(unsigned int nBytes, bool fFree, const std::vector<CTxOut>& vout, int64_t& nRequiredRet)
{
    const int64_t nUnits = 1 + static_cast<int64_t>(nBytes) / 1000;
    if (!IsAmountInRange(nTransactionFee) || nTransactionFee > MONEY_SUPPLY_CAP / nUnits) return false;
    const int64_t nWanted = nTransactionFee * nUnits;

    int64_t nMinFee = MIN_TX_FEE_UNIT * nUnits;
    if (fFree && nBytes < MAX_FREE_TX_SIZE) nMinFee = 0;
    for (const CTxOut& txout : vout)
        if (txout.nValue < WALLET_CENT) nMinFee += MIN_TX_FEE_UNIT;
    nMinFee = std::min(nMinFee, MONEY_SUPPLY_CAP);

    nRequiredRet = std::max(nWanted, nMinFee);
    return true;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Building
// ---------------------------------------------------------------------------------------------

bool CWallet::BuildTransaction(const std::vector<std::pair<CScript, int64_t>>& vecSend, CWalletTx& wtxNew,
                               CReserveKey& reservekey, int64_t& nFeeRet, const std::string& strTxComment)
{
    nFeeRet = 0;
    // Each amount on its own: a negative one among positive ones would otherwise lower the sum
    // and pay the others out of the wallet's change.
    int64_t nValue = 0;
    for (const auto& send : vecSend) {
        if (send.second <= 0 || !IsAmountInRange(send.second)) return false;
        nValue += send.second;
        if (!IsAmountInRange(nValue)) return false;
    }
    if (vecSend.empty()) return false;

    wtxNew.BindToWallet(this);
    wtxNew.strTxComment = strTxComment.substr(0, MAX_BUILT_TX_COMMENT);

    LOCK2(cs_main, cs_wallet);
    CTxDB txdb("r");
    nFeeRet = nTransactionFee;
    if (!IsAmountInRange(nFeeRet)) return false;
    while (true) {
        wtxNew.vin.clear();
        wtxNew.vout.clear();
        wtxNew.fSentFromMe = true;

        const int64_t nTotalValue = nValue + nFeeRet;
        if (!IsAmountInRange(nTotalValue)) return false;
        for (const auto& send : vecSend)
            wtxNew.vout.push_back(CTxOut(send.second, send.first));

        std::set<CCoinRef> setCoins;
        int64_t nValueIn = 0;
        if (!SelectCoinsForTarget(nTotalValue, setCoins, nValueIn)) return false;
        double dPriority = 0;
        for (const CCoinRef& coin : setCoins)
            dPriority += static_cast<double>(coin.first->vout[coin.second].nValue) *
                         coin.first->GetConfirmationDepth();

        int64_t nChange = nValueIn - nValue - nFeeRet;
        // Change below a cent is worth less than the fee it would cost to spend later.
        if (nFeeRet < MIN_TX_FEE_UNIT && nChange > 0 && nChange < WALLET_CENT) {
            const int64_t nMoveToFee = std::min(nChange, MIN_TX_FEE_UNIT - nFeeRet);
            nChange -= nMoveToFee;
            nFeeRet += nMoveToFee;
        }

        if (nChange > 0) {
            CPublicKey vchPubKey;
            try {
                vchPubKey = reservekey.GetReservedKey();
            } catch (const std::exception& e) {
                WriteDebugLog("CWallet::BuildTransaction() : %s\n", e.what());
                return false;
            }
            CScript scriptChange;
            scriptChange.AssignDestination(vchPubKey.GetKeyID());
            // Never after the last recipient; with one recipient always first.
            auto position = wtxNew.vout.begin() + RandomIntBelow(static_cast<int>(wtxNew.vout.size()));
            wtxNew.vout.insert(position, CTxOut(nChange, scriptChange));
        } else {
            reservekey.Return();
        }

        for (const CCoinRef& coin : setCoins)
            wtxNew.vin.push_back(CTxIn(COutPoint(coin.first->GetHash(), coin.second)));

        unsigned int nIn = 0;
        for (const CCoinRef& coin : setCoins)
            if (!SignInputFromTx(*this, *coin.first, wtxNew, nIn++, HASHTYPE_ALL)) return false;

        const unsigned int nBytes = static_cast<unsigned int>(GetSerializedSize(
            static_cast<const CTransaction&>(wtxNew), SERTYPE_NETWORK, WIRE_PROTOCOL_VERSION));
        if (nBytes >= MAX_BUILT_TX_SIZE) return false;
        const bool fFree = dPriority / nBytes > FREE_PRIORITY_THRESHOLD;

        int64_t nRequired = 0;
        if (!RequiredFee(nBytes, fFree, wtxNew.vout, nRequired)) {
            // The fee setting times the size has no value in range: reported as a fee too high
            // for any balance.
            nFeeRet = MONEY_SUPPLY_CAP;
            return false;
        }
        if (nFeeRet >= nRequired) {
            wtxNew.AddSupportingTransactions(txdb);
            wtxNew.fReceivedTimeIsTxTime = 1;
            return true;
        }
        nFeeRet = nRequired;
    }
}

bool CWallet::BuildTransaction(const CScript& scriptPubKey, int64_t nValue, CWalletTx& wtxNew,
                               CReserveKey& reservekey, int64_t& nFeeRet, const std::string& strTxComment)
{
    std::vector<std::pair<CScript, int64_t>> vecSend{std::make_pair(scriptPubKey, nValue)};
    return BuildTransaction(vecSend, wtxNew, reservekey, nFeeRet, strTxComment);
}

// ---------------------------------------------------------------------------------------------
// Committing
// ---------------------------------------------------------------------------------------------

bool CWallet::CommitTransaction(CWalletTx& wtxNew, CReserveKey& reservekey)
{
    LOCK2(cs_main, cs_wallet);
    WriteDebugLog("CommitTransaction:\n%s", wtxNew.ToString().c_str());

    // Every input must spend an own coin that is still unspent: anything else was built
    // elsewhere or spent since, and committing it would mark coins the wallet does not have.
    for (const CTxIn& txin : wtxNew.vin) {
        auto mi = mapWallet.find(txin.prevout.hash);
        if (mi == mapWallet.end() || txin.prevout.n >= mi->second.vout.size() ||
            mi->second.IsSpent(txin.prevout.n))
            return LogFailure("CommitTransaction() : Error: input %s is no unspent coin of the wallet",
                              txin.prevout.ToString().c_str());
    }

    // A handle held open keeps the flush thread from closing the file in the middle; the
    // payment's records are written through it.
    std::unique_ptr<CWalletDB> pwalletdb;
    if (fHasFile) pwalletdb.reset(new CWalletDB(strFileName, "r+"));

    // The pool first: a payment it refuses never reaches the wallet, so nothing is left marked
    // spent for a transaction that no peer will ever see.
    if (!wtxNew.SubmitToMemoryPool()) {
        WriteDebugLog("CommitTransaction() : Error: Transaction not valid");
        return false;
    }

    const uint256 hash = wtxNew.GetHash();
    std::vector<std::pair<CWalletTx*, std::vector<char>>> vPrevFlags;
    for (const CTxIn& txin : wtxNew.vin) {
        CWalletTx* pwtxPrev = &mapWallet[txin.prevout.hash];
        auto fSeen = [pwtxPrev](const std::pair<CWalletTx*, std::vector<char>>& p) {
            return p.first == pwtxPrev;
        };
        if (std::none_of(vPrevFlags.begin(), vPrevFlags.end(), fSeen))
            vPrevFlags.push_back(std::make_pair(pwtxPrev, pwtxPrev->vSpentFlags));
    }

    bool fNew = false;
    bool fUpdated = false;
    CWalletTx& wtx = MergeIntoWallet(wtxNew, fNew, fUpdated);
    for (const CTxIn& txin : wtxNew.vin) {
        CWalletTx& wtxPrev = mapWallet[txin.prevout.hash];
        wtxPrev.BindToWallet(this);
        wtxPrev.MarkSpent(txin.prevout.n);
    }

    // The payment and the spent flags of its coins in one database transaction: a payment on
    // file whose coins still show unspent would be counted twice in the balance.
    bool fWritten = true;
    if (pwalletdb) {
        fWritten = pwalletdb->TxnBegin() && pwalletdb->WriteTxRecord(hash, wtx);
        for (size_t i = 0; fWritten && i < vPrevFlags.size(); i++)
            fWritten = pwalletdb->WriteTxRecord(vPrevFlags[i].first->GetHash(), *vPrevFlags[i].first);
        fWritten = fWritten && pwalletdb->TxnCommit();
        if (!fWritten) pwalletdb->TxnCancel();
    }

    if (!fWritten) {
        // The file took none of it: withdraw the payment from the pool and put the wallet back
        // as it was, so the coins stay spendable and no payment is shown that never left.
        WriteDebugLog(
            "CommitTransaction() : Error: writing the wallet file failed, transaction %s withdrawn\n",
            hash.ToString().c_str());
        mempool.RemoveTransaction(wtxNew);
        if (fNew) mapWallet.erase(hash);
        for (auto& item : vPrevFlags) {
            item.first->vSpentFlags = item.second;
            item.first->ClearCachedAmounts();
        }
        return false;
    }

    // Only now that the transaction is over: these write through handles of their own.
    FinishAddingToWallet(wtx, fNew);
    for (auto& item : vPrevFlags)
        NotifyTransactionChanged(this, item.first->GetHash(), CT_UPDATED);

    reservekey.Keep();
    // From now on the requests of peers for it are counted.
    mapTxRequests[hash] = 0;
    wtxNew.Relay();
    return true;
}

// ---------------------------------------------------------------------------------------------
// Sending
// ---------------------------------------------------------------------------------------------

std::string CWallet::SendMoney(const CScript& scriptPubKey, int64_t nValue, CWalletTx& wtxNew, bool fAskFee,
                               const std::string& strTxComment)
{
    CReserveKey reservekey(this);
    int64_t nFeeRequired = 0;

    if (NeedsUnlock()) {
        std::string strError = _("Error: Wallet locked, unable to create transaction  ");
        WriteDebugLog("SendMoney() : %s", strError.c_str());
        return strError;
    }
    if (!BuildTransaction(scriptPubKey, nValue, wtxNew, reservekey, nFeeRequired, strTxComment)) {
        std::string strError;
        if (ExceedsBalance(nValue, nFeeRequired, GetBalance()))
            strError =
                FormatString(_("Error: This transaction requires a transaction fee of at least %s because of "
                               "its amount, complexity, or use of recently received funds  ")
                                 .c_str(),
                             FormatCoinAmount(nFeeRequired).c_str());
        else
            strError = _("Error: Transaction creation failed  ");
        WriteDebugLog("SendMoney() : %s", strError.c_str());
        return strError;
    }

    if (fAskFee) {
        bool fConfirmed = false;
        try {
            fConfirmed = uiSignalHub.ConfirmFee(nFeeRequired, _("Sending..."));
        } catch (const boost::signals2::no_slots_error&) {
            // Nobody to ask: a fee nobody agreed to is not paid.
            fConfirmed = false;
        }
        if (!fConfirmed) return "ABORTED";
    }

    if (!CommitTransaction(wtxNew, reservekey))
        return _(
            "Error: The transaction was rejected.  This might happen if some of the coins in your wallet "
            "were "
            "already spent, such as if you used a copy of wallet.dat and coins were spent in the copy but "
            "not "
            "marked as spent here.");
    return "";
}

std::string CWallet::SendToDestination(const CAnyDestination& dest, int64_t nValue, CWalletTx& wtxNew,
                                       bool fAskFee, const std::string& strTxComment)
{
    if (nValue <= 0) return _("Invalid amount");
    if (ExceedsBalance(nValue, nTransactionFee, GetBalance())) return _("Insufficient funds");

    CScript scriptPubKey;
    scriptPubKey.AssignDestination(dest);
    return SendMoney(scriptPubKey, nValue, wtxNew, fAskFee, strTxComment);
}
