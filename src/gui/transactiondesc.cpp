/*
 * One string is built from top to bottom, and the wallet's credit, debit and their difference
 * decide which lines appear. A coinbase, a net gain, a payment made wholly from own inputs and a
 * mix of own and foreign inputs each get their own amount layout. Debits are negated before
 * formatting, so they read as negative amounts. The helpers above toHtml supply captions, map
 * values and labels; LabelPrefix already escapes its label, so callers append its result directly.
 */
#include "gui/transactiondesc.h"

#include <map>

#include "chain/main.h"
#include "chain/txdb.h"
#include "crypto/base58.h"
#include "gui/corvaneunits.h"
#include "gui/guilocks.h"
#include "gui/guiutil.h"
#include "script/standard.h"
#include "util/debuglog.h"
#include "util/sync.h"
#include "util/timedata.h"
#include "wallet/wallet.h"

namespace {

/** Seconds after which a transaction that no peer asked for counts as offline. */
const int64_t OFFLINE_AFTER_SECONDS = 2 * 60;

// Only the net amount line passes fPlus; the other lines use the default.
QString Amount(int64_t nAmount, bool fPlus = false)
{
    return CorvaneUnits::formatWithUnit(CorvaneUnits::QRL, nAmount, fPlus);
}

// The caption is inserted as markup without escaping, so it is given only texts from tr(), never
// wallet or peer data.
QString Caption(const QString& strTranslated)
{
    return "<b>" + strTranslated + ":</b> ";
}

QString BlockCaption(const QString& strTranslated)
{
    return "<b>" + strTranslated + ":</b><br>";
}

// A missing key and an empty value give the same result, and the callers print nothing of their
// own for either. Using find leaves the map unchanged.
std::string ValueOf(const std::map<std::string, std::string>& mapValue, const char* pszKey)
{
    auto mi = mapValue.find(pszKey);
    return mi == mapValue.end() ? std::string() : mi->second;
}

/** The escaped label and a blank when the destination has a non-empty book entry. */
QString LabelPrefix(const CWallet* wallet, const CAnyDestination& dest)
{
    auto mi = wallet->mapAddressBook.find(dest);
    if (mi != wallet->mapAddressBook.end() && !mi->second.empty())
        return GUIUtil::HtmlEscape(mi->second) + " ";
    return QString();
}

}  // namespace

// Takes no lock itself; toHtml calls it with both locks held. The order of the tests matters: a
// transaction that is not final yet is reported as open whatever its depth or age.
QString TransactionDesc::formatTxStatus(const CWalletTx& wtx)
{
    if (!wtx.IsFinalAt(nBestHeight, GetPeerCorrectedTime())) {
        // Below the limit the lock time is a block height, otherwise a time in seconds. With a
        // lock height of 1000 and a best height of 990 the text counts 10 blocks.
        if (wtx.nLockTime < LOCKTIME_HEIGHT_LIMIT)
            return tr("Open for %n block(s)", "", static_cast<int>(wtx.nLockTime) - nBestHeight);
        return tr("Open until %1").arg(GUIUtil::dateTimeStr(static_cast<qint64>(wtx.nLockTime)));
    }
    const int nDepth = wtx.GetConfirmationDepth();
    // Both conditions are needed: at an age of 60 seconds a transaction without requests is still
    // judged by depth, and at exactly 120 it is too, since the comparison is strict.
    if (GetPeerCorrectedTime() - wtx.GetReceivedTime() > OFFLINE_AFTER_SECONDS &&
        wtx.GetPeerRequestCount() == 0)
        return tr("%1/offline").arg(nDepth);
    // Depths up to 5 read as unconfirmed, 6 and above as confirmations.
    if (nDepth < 6) return tr("%1/unconfirmed").arg(nDepth);
    return tr("%1 confirmations").arg(nDepth);
}

QString TransactionDesc::toHtml(CWallet* wallet, CWalletTx& wtx)
{
    QString strHTML;
    GUI_LOCK2(cs_main, wallet->cs_wallet);
    // Only a starting capacity that saves reallocations; longer documents still grow.
    strHTML.reserve(4000);
    strHTML += "<html><font face='verdana, arial, helvetica, sans-serif'>";

    const int64_t nTime = wtx.GetReceivedTime();
    const int64_t nCredit = wtx.GetCredit();
    const int64_t nDebit = wtx.GetDebit();
    const int64_t nNet = nCredit - nDebit;
    const std::map<std::string, std::string>& mapValue = wtx.mapTxValues;
    const std::string strFrom = ValueOf(mapValue, "from");
    const std::string strTo = ValueOf(mapValue, "to");

    strHTML += Caption(tr("Status")) + formatTxStatus(wtx);
    const int nRequests = wtx.GetPeerRequestCount();
    // A negative count matches neither branch, so nothing about broadcasting is added.
    if (nRequests == 0)
        strHTML += tr(", has not been successfully broadcast yet");
    else if (nRequests > 0)
        strHTML += tr(", broadcast through %n node(s)", "", nRequests);
    strHTML += "<br>";

    // A zero time leaves the date blank instead of showing 1970.
    strHTML += Caption(tr("Date")) + (nTime ? GUIUtil::dateTimeStr(nTime) : QString()) + "<br>";

    // From
    if (wtx.IsCoinbaseTx()) {
        strHTML += Caption(tr("Source")) + tr("Generated") + "<br>";
    } else if (!strFrom.empty()) {
        strHTML += Caption(tr("From")) + GUIUtil::HtmlEscape(strFrom) + "<br>";
    } else if (nNet > 0) {
        // Only the first own output tells where the coins were received.
        for (const CTxOut& txout : wtx.vout) {
            // The break at the end of the body runs after the first own output even if that one
            // printed nothing, which happens when its destination cannot be read, is not owned or
            // has no address book entry.
            if (!wallet->IsMine(txout)) continue;
            CAnyDestination address;
            if (FindScriptDestination(txout.scriptPubKey, address) &&
                KeyStoreOwnsDestination(*wallet, address)) {
                auto mi = wallet->mapAddressBook.find(address);
                if (mi != wallet->mapAddressBook.end()) {
                    strHTML += Caption(tr("From")) + tr("unknown") + "<br>";
                    strHTML += Caption(tr("To"));
                    strHTML += GUIUtil::HtmlEscape(CAddressCodec(address).ToString());
                    if (!mi->second.empty())
                        strHTML += " (" + tr("own address") + ", " + tr("label") + ": " +
                                   GUIUtil::HtmlEscape(mi->second) + ")";
                    else
                        strHTML += " (" + tr("own address") + ")";
                    strHTML += "<br>";
                }
            }
            break;
        }
    }

    // To
    if (!strTo.empty()) {
        // Text that gives no destination skips the label look-up but is still shown as it was
        // stored.
        const CAnyDestination dest = CAddressCodec(strTo).ToDestination();
        strHTML += Caption(tr("To"));
        if (!std::holds_alternative<CNoDestination>(dest)) strHTML += LabelPrefix(wallet, dest);
        strHTML += GUIUtil::HtmlEscape(strTo) + "<br>";
    }

    // Amount
    if (wtx.IsCoinbaseTx() && nCredit == 0) {
        // The transaction's own credit is zero here, so the amount comes from the wallet's sum
        // instead. At depth zero or below no amount is shown, only that the block was not
        // accepted.
        const int64_t nUnmatured = wallet->GetCredit(wtx);
        strHTML += Caption(tr("Credit"));
        if (wtx.GetConfirmationDepth() > 0)
            strHTML += Amount(nUnmatured) + " (" +
                       tr("matures in %n more block(s)", "", wtx.GetBlocksUntilMature()) + ")";
        else
            strHTML += "(" + tr("not accepted") + ")";
        strHTML += "<br>";
    } else if (nNet > 0) {
        // A gain is shown as one net line: a credit of 50 against a debit of 20 reads as 30.
        strHTML += Caption(tr("Credit")) + Amount(nNet) + "<br>";
    } else {
        // From here the net is zero or negative. If every input is the wallet's, it paid the whole
        // transaction, and a fee can be worked out; one foreign input rules that out.
        bool fAllFromMe = true;
        for (const CTxIn& txin : wtx.vin)
            if (!wallet->IsMine(txin)) {
                fAllFromMe = false;
                break;
            }
        if (fAllFromMe) {
            bool fAllToMe = true;
            for (const CTxOut& txout : wtx.vout) {
                // Own outputs are passed over as money coming back. With inputs of 100, an output
                // of 70 to someone else and 29 returned, the lines are a debit of 70 and a fee of
                // 1, which add up to the net of -71.
                if (wallet->IsMine(txout)) continue;
                fAllToMe = false;
                CAnyDestination address;
                // A stored "to" text has already produced the To line above, so the address is
                // derived from the script only without one.
                if (strTo.empty() && FindScriptDestination(txout.scriptPubKey, address)) {
                    strHTML += Caption(tr("To")) + LabelPrefix(wallet, address) +
                               GUIUtil::HtmlEscape(CAddressCodec(address).ToString()) + "<br>";
                }
                strHTML += Caption(tr("Debit")) + Amount(-txout.nValue) + "<br>";
            }
            if (fAllToMe) {
                // All outputs came back, so the change is taken out to leave the amount moved on
                // purpose: with a credit of 99 and a change of 60, both lines show 39, once
                // negative and once positive.
                const int64_t nChange = wtx.GetChange();
                const int64_t nValue = nCredit - nChange;
                strHTML += Caption(tr("Debit")) + Amount(-nValue) + "<br>";
                strHTML += Caption(tr("Credit")) + Amount(nValue) + "<br>";
            }
            // Valid only in this branch: with all inputs owned, nDebit is the full input value,
            // and what the outputs do not use is the fee. Zero or less gets no line.
            const int64_t nTxFee = nDebit - wtx.GetValueOut();
            if (nTxFee > 0) strHTML += Caption(tr("Transaction fee")) + Amount(-nTxFee) + "<br>";
        } else {
            // Own coins mixed with others': every own input and output on its own line.
            for (const CTxIn& txin : wtx.vin)
                if (wallet->IsMine(txin))
                    strHTML += Caption(tr("Debit")) + Amount(-wallet->GetDebit(txin)) + "<br>";
            for (const CTxOut& txout : wtx.vout)
                if (wallet->IsMine(txout)) strHTML += Caption(tr("Credit")) + Amount(txout.nValue) + "<br>";
        }
    }

    strHTML += Caption(tr("Net amount")) + Amount(nNet, true) + "<br>";
    strHTML += Caption(tr("Transaction ID")) + QString::fromStdString(wtx.GetHash().ToString()) + "<br>";

    const std::string strComment = ValueOf(mapValue, "comment");
    if (!strComment.empty())
        strHTML += BlockCaption(tr("Wallet comment")) + GUIUtil::HtmlEscape(strComment, true) + "<br>";
    if (!wtx.strTxComment.empty())
        strHTML +=
            BlockCaption(tr("Transaction comment")) + GUIUtil::HtmlEscape(wtx.strTxComment, true) + "<br>";
    const std::string strMessage = ValueOf(mapValue, "message");
    if (!strMessage.empty())
        strHTML += BlockCaption(tr("Message")) + GUIUtil::HtmlEscape(strMessage, true) + "<br>";

    if (wtx.IsCoinbaseTx())
        strHTML +=
            "<br>" +
            tr("Generated coins must mature 120 blocks before they can be spent. When you generated this "
               "block, it was broadcast to the network to be added to the block chain. If it fails to get "
               "into the chain, its state will change to \"not accepted\" and it won't be spendable. This "
               "may occasionally happen if another node generates a block within a few seconds of yours.") +
            "<br>";

    if (fDebugOutput) {
        strHTML += "<hr><br>" + tr("Debug information") + "<br><br>";
        // Listed for each own input and output whatever layout was chosen above, so the parts
        // behind a netted amount can be seen.
        for (const CTxIn& txin : wtx.vin)
            if (wallet->IsMine(txin))
                strHTML += Caption(tr("Debit")) + Amount(-wallet->GetDebit(txin)) + "<br>";
        for (const CTxOut& txout : wtx.vout)
            if (wallet->IsMine(txout)) strHTML += Caption(tr("Credit")) + Amount(txout.nValue) + "<br>";

        strHTML += "<br><b>" + tr("Transaction") + ":</b><br>";
        strHTML += GUIUtil::HtmlEscape(wtx.ToString(), true);

        CTxDB txdb("r");
        strHTML += "<br><b>" + tr("Inputs") + ":</b>";
        strHTML += "<ul>";
        {
            // cs_wallet is already held from the top of the method, so this lock nests inside that
            // one.
            GUI_LOCK(wallet->cs_wallet);
            for (const CTxIn& txin : wtx.vin) {
                CTransaction prev;
                // The read comes first because the index can be checked only against the outputs
                // it loaded. An input whose previous transaction cannot be read, or whose index is
                // past its outputs, is left out of the list.
                if (!txdb.ReadTxFromDisk(txin.prevout, prev) || txin.prevout.n >= prev.vout.size()) continue;
                const CTxOut& vout = prev.vout[txin.prevout.n];
                strHTML += "<li>";
                CAnyDestination address;
                if (FindScriptDestination(vout.scriptPubKey, address))
                    strHTML += LabelPrefix(wallet, address) +
                               QString::fromStdString(CAddressCodec(address).ToString());
                strHTML += " " + tr("Amount") + "=" + Amount(vout.nValue);
                strHTML += " IsMine=" + (wallet->IsMine(vout) ? tr("true") : tr("false")) + "</li>";
            }
        }
        strHTML += "</ul>";
        txdb.CloseFile();
    }

    strHTML += "</font></html>";
    return strHTML;
}
