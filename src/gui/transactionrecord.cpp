/*
 * Turns one wallet transaction into the rows of the transaction table. decomposeTransaction
 * settles what does not change: type, address, amounts and the row's subIndex. refreshStatus fills
 * in what depends on the chain and the peers, and notes the best height it used so that
 * statusUpdateNeeded can tell when the result is out of date. The methods read chain globals
 * without taking a lock themselves.
 */
#include "gui/transactionrecord.h"

#include <map>

#include "chain/chainindex.h"
#include "chain/main.h"
#include "crypto/base58.h"
#include "script/standard.h"
#include "util/textformat.h"
#include "util/timedata.h"
#include "wallet/wallet.h"

namespace {

/** Seconds after which a transaction that no peer asked for counts as not broadcast. */
const int64_t OFFLINE_AFTER_SECONDS = 2 * 60;

std::string ValueOf(const std::map<std::string, std::string>& mapValue, const std::string& strKey)
{
    auto mi = mapValue.find(strKey);
    return mi == mapValue.end() ? std::string() : mi->second;
}

}  // namespace

bool TransactionRecord::showTransaction(const CWalletTx& wtx)
{
    // Mined coins show once one more block has been built on theirs.
    if (wtx.IsCoinbaseTx() && wtx.GetConfirmationDepth() < 2) return false;
    return true;
}

QList<TransactionRecord> TransactionRecord::decomposeTransaction(const CWallet* wallet, const CWalletTx& wtx)
{
    QList<TransactionRecord> parts;
    const int64_t nTime = wtx.GetReceivedTime();
    const int64_t nCredit = wtx.GetCredit(true);
    const int64_t nDebit = wtx.GetDebit();
    const int64_t nNet = nCredit - nDebit;
    const uint256 hash = wtx.GetHash();
    const std::map<std::string, std::string> mapValue = wtx.mapTxValues;

    // A coinbase takes this branch whatever its net, so its rows exist even while its credit still
    // counts as zero.
    if (nNet > 0 || wtx.IsCoinbaseTx()) {
        for (const CTxOut& txout : wtx.vout) {
            if (!KeyStoreOwnsScript(*wallet, txout.scriptPubKey)) continue;
            TransactionRecord sub(hash, nTime);
            CAnyDestination address;
            // Numbers the rows made, not the outputs: if outputs 0 and 2 are the wallet's, they
            // get 0 and 1.
            sub.subIndex = parts.size();
            sub.credit = txout.nValue;
            if (wtx.IsCoinbaseTx()) {
                sub.type = Mined;
            } else if (FindScriptDestination(txout.scriptPubKey, address) &&
                       KeyStoreOwnsDestination(*wallet, address)) {
                sub.type = ReceivedWithAddress;
                sub.address = CAddressCodec(address).ToString();
            } else {
                // No own address can be read from the script, so the stored "from" text stands in;
                // it may be empty.
                sub.type = ReceivedFromOther;
                sub.address = ValueOf(mapValue, "from");
            }
            parts.append(sub);
        }
        return parts;
    }

    bool fAllFromMe = true;
    for (const CTxIn& txin : wtx.vin)
        if (!wallet->IsMine(txin)) {
            fAllFromMe = false;
            break;
        }
    bool fAllToMe = true;
    for (const CTxOut& txout : wtx.vout)
        if (!KeyStoreOwnsScript(*wallet, txout.scriptPubKey)) {
            fAllToMe = false;
            break;
        }

    if (fAllFromMe && fAllToMe) {
        // Change is taken off both sides. With a debit of 100, a credit of 99 and a change of 60
        // the row holds -40 and 39, and their sum of -1 is the fee.
        const int64_t nChange = wtx.GetChange();
        parts.append(
            TransactionRecord(hash, nTime, PaymentToSelf, "", -(nDebit - nChange), nCredit - nChange));
    } else if (fAllFromMe) {
        // With inputs of 100, outputs of 50 and 20 to others and 29 in change, the fee is 1. The
        // rows become -51 and -20, which add up to the net of -71; clearing nTxFee after its first
        // use keeps it from being counted twice.
        int64_t nTxFee = nDebit - wtx.GetValueOut();
        for (const CTxOut& txout : wtx.vout) {
            if (KeyStoreOwnsScript(*wallet, txout.scriptPubKey)) continue;  // the change
            TransactionRecord sub(hash, nTime);
            sub.subIndex = parts.size();
            CAnyDestination address;
            if (FindScriptDestination(txout.scriptPubKey, address)) {
                sub.type = SentToAddress;
                sub.address = CAddressCodec(address).ToString();
            } else {
                sub.type = SentToOther;
                sub.address = ValueOf(mapValue, "to");
            }
            int64_t nValue = txout.nValue;
            // The first row made carries the whole fee.
            if (nTxFee > 0) {
                nValue += nTxFee;
                nTxFee = 0;
            }
            sub.debit = -nValue;
            parts.append(sub);
        }
    } else {
        // Foreign inputs make it impossible to tell who paid whom, so a single row carries the
        // net. It is zero or negative here, since gains returned earlier, and therefore goes in as
        // the debit.
        parts.append(TransactionRecord(hash, nTime, Other, "", nNet, 0));
    }
    return parts;
}

void TransactionRecord::refreshStatus(const CWalletTx& wtx)
{
    // The largest int stands for a transaction in no known block, so its key sorts after those of
    // all known blocks.
    int nHeight = 2147483647;
    auto mi = mapBlockIndex.find(wtx.hashBlock);
    if (mi != mapBlockIndex.end() && mi->second) nHeight = mi->second->nBlockHeight;

    // Zero padding makes comparing the strings agree with comparing the numbers. Height 950, no
    // coinbase, time 1300000000 and subIndex 2 give "0000000950-0-1300000000-002".
    status.sortKey = FormatString("%010d-%01d-%010u-%03d", nHeight, wtx.IsCoinbaseTx() ? 1 : 0,
                                  static_cast<unsigned int>(wtx.nReceivedTime), subIndex);
    // Separate from the Confirmed state below, which is decided by depth.
    status.confirmed = wtx.IsTrustedForSpending();
    status.depth = wtx.GetConfirmationDepth();
    status.refreshHeight = nBestHeight;

    const int64_t nAge = GetPeerCorrectedTime() - wtx.GetReceivedTime();
    // The first match wins, so a transaction that is not final never shows as offline or
    // unconfirmed. openValue holds a number of blocks in one case and a time in seconds in the
    // other.
    if (!wtx.IsFinalAt(nBestHeight, GetPeerCorrectedTime())) {
        if (wtx.nLockTime < LOCKTIME_HEIGHT_LIMIT) {
            status.state = TransactionStatus::OpenForBlocks;
            status.openValue = static_cast<int64_t>(wtx.nLockTime) - nBestHeight;
        } else {
            status.state = TransactionStatus::OpenUntilDate;
            status.openValue = wtx.nLockTime;
        }
    } else if (nAge > OFFLINE_AFTER_SECONDS && wtx.GetPeerRequestCount() == 0) {
        status.state = TransactionStatus::Offline;
    } else if (status.depth < ConfirmationsRequired) {
        status.state = TransactionStatus::Unconfirmed;
    } else {
        status.state = TransactionStatus::Confirmed;
    }

    if (type == Mined) {
        // Any credit that counts means the coins are mature. Otherwise a depth of zero or less
        // means not accepted, and blocksToMaturity is set only above that; it stays set when the
        // state becomes NotSeenByPeers.
        if (wtx.GetCredit(true) != 0) {
            status.maturity = TransactionStatus::Mature;
        } else {
            status.maturity = TransactionStatus::Immature;
            if (wtx.GetConfirmationDepth() <= 0) {
                status.maturity = TransactionStatus::NotAccepted;
            } else {
                status.blocksToMaturity = wtx.GetBlocksUntilMature();
                if (nAge > OFFLINE_AFTER_SECONDS && wtx.GetPeerRequestCount() == 0)
                    status.maturity = TransactionStatus::NotSeenByPeers;
            }
        }
    }
}

bool TransactionRecord::statusUpdateNeeded() const
{
    // Only a different best height asks for a refresh; a change in age or peer requests at the
    // same height does not.
    return status.refreshHeight != nBestHeight;
}

std::string TransactionRecord::getTxID() const
{
    // The suffix keeps rows of one transaction apart, as in "-002" for the third, so the result is
    // not the bare transaction hash.
    return hash.ToString() + FormatString("-%03d", subIndex);
}
