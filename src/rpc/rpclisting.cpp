// Wallet transaction listing commands: gettransaction, listtransactions and listsinceblock, with
// the entries they share (a wallet transaction's own members, its generate, immature, orphan, send
// and receive entries, and the move entry of a ledger entry).
#include <algorithm>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <stdexcept>
#include <utility>

#include "chain/chainindex.h"
#include "chain/main.h"
#include "crypto/base58.h"
#include "rpc/rpcprotocol.h"
#include "rpc/rpcserver.h"
#include "wallet/wallet.h"
#include "wallet/walletdb.h"
#include "wallet/walletledger.h"

namespace {

/** An entry's "account", "address" when a destination is given, "category" and "amount". */
JSONObject EntryHead(const std::string& strAccount, const CAnyDestination* pdest, const char* pszCategory,
                     int64_t nAmount)
{
    JSONObject entry;
    entry.emplace_back("account", strAccount);
    // Generated coins come in with a null pdest, so their entries carry no "address" member and a
    // client has to treat it as optional.
    if (pdest) entry.emplace_back("address", CAddressCodec(*pdest).ToString());
    entry.emplace_back("category", pszCategory);
    entry.emplace_back("amount", AmountToJSONValue(nAmount));
    return entry;
}

}  // namespace

// Appends to the entry it is given instead of building one, so the caller's own members stay in
// front.
void WalletTxInfoToJSON(const CWalletTx& wtx, JSONObject& entry)
{
    int nConfirms = wtx.GetConfirmationDepth();
    entry.emplace_back("confirmations", nConfirms);
    // At depth 0 there is no block to name, so both block members are left out rather than sent
    // with placeholder values.
    if (nConfirms != 0) {
        entry.emplace_back("blockhash", wtx.hashBlock.ToString());
        entry.emplace_back("blockindex", wtx.nIndexInBlock);
    }
    entry.emplace_back("txid", wtx.GetHash().ToString());
    entry.emplace_back("time", wtx.GetReceivedTime());
    entry.emplace_back("tx-comment", wtx.strTxComment);
    for (const auto& item : wtx.mapTxValues)
        entry.emplace_back(item.first, item.second);
}

// Appends one wallet transaction's entries to ret: at most one for generated coins, then one per
// sent output, then one per received output, or nothing when strAccount matches none of them. The
// account "*" selects all. nMinDepth holds back receive entries only; the other kinds are added at
// any depth.
void AppendWalletTxEntries(const CWalletTx& wtx, const std::string& strAccount, int nMinDepth, bool fLong,
                           JSONArray& ret)
{
    int64_t nGeneratedImmature, nGeneratedMature, nFee;
    std::string strSentAccount;
    std::list<std::pair<CAnyDestination, int64_t>> listReceived, listSent;
    wtx.GetAmounts(nGeneratedImmature, nGeneratedMature, listReceived, listSent, nFee, strSentAccount);
    const bool fAllAccounts = strAccount == "*";

    // Generated coins always belong to the default account.
    if (nGeneratedImmature + nGeneratedMature != 0 && (fAllAccounts || strAccount.empty())) {
        JSONObject entry;
        // A nonzero immature amount wins over a mature one. Immature coins at depth 0 sit in no
        // block that counts, hence "orphan".
        if (nGeneratedImmature != 0)
            entry = EntryHead("", nullptr, wtx.GetConfirmationDepth() != 0 ? "immature" : "orphan",
                              nGeneratedImmature);
        else
            entry = EntryHead("", nullptr, "generate", nGeneratedMature);
        if (fLong) WalletTxInfoToJSON(wtx, entry);
        ret.push_back(std::move(entry));
    }

    // A transaction has a single sending account, so one test covers all its sends; receives are
    // tested one by one below.
    if ((!listSent.empty() || nFee != 0) && (fAllAccounts || strAccount == strSentAccount)) {
        for (const auto& sent : listSent) {
            JSONObject entry = EntryHead(strSentAccount, &sent.first, "send", -sent.second);
            // Outgoing values are negated, and the whole transaction's fee is repeated in each
            // send entry: with two sends and nFee 10, both show the fee of -10, so adding up the
            // entries would count it twice.
            entry.emplace_back("fee", AmountToJSONValue(-nFee));
            if (fLong) WalletTxInfoToJSON(wtx, entry);
            ret.push_back(std::move(entry));
        }
    }

    if (!listReceived.empty() && wtx.GetConfirmationDepth() >= nMinDepth) {
        const CWallet& wallet = *wtx.pOwnerWallet;
        for (const auto& received : listReceived) {
            std::string strLabel;
            // The address book label doubles as the account name. An address without a book entry
            // leaves strLabel empty, which files the output under the default account.
            auto it = wallet.mapAddressBook.find(received.first);
            if (it != wallet.mapAddressBook.end()) strLabel = it->second;
            if (!fAllAccounts && strLabel != strAccount) continue;
            JSONObject entry = EntryHead(strLabel, &received.first, "receive", received.second);
            if (fLong) WalletTxInfoToJSON(wtx, entry);
            ret.push_back(std::move(entry));
        }
    }
}

void AccountingEntryToJSON(const CLedgerEntry& acentry, const std::string& strAccount, JSONArray& ret)
{
    if (strAccount != "*" && strAccount != acentry.strAccount) return;
    JSONObject entry;
    entry.emplace_back("account", acentry.strAccount);
    entry.emplace_back("category", "move");
    entry.emplace_back("time", acentry.nTime);
    entry.emplace_back("amount", AmountToJSONValue(acentry.nAmount));
    entry.emplace_back("otheraccount", acentry.strOtherAccount);
    entry.emplace_back("comment", acentry.strComment);
    ret.push_back(std::move(entry));
}

CJSONValue gettransaction(const JSONArray& params, bool fHelp)
{
    if (fHelp || params.size() != 1)
        throw std::runtime_error(
            "gettransaction <txid>\n"
            "Get detailed information about in-wallet transaction <txid>");

    CWallet& wallet = *pwalletMain;
    uint256 hash;
    hash.AssignHex(params[0].GetStr());
    auto it = wallet.mapWallet.find(hash);
    if (it == wallet.mapWallet.end()) throw MakeJSONRPCError(-5, "Invalid or non-wallet transaction id");
    const CWalletTx& wtx = it->second;

    int64_t nCredit = wtx.GetCredit();
    int64_t nDebit = wtx.GetDebit();
    int64_t nNet = nCredit - nDebit;
    bool fFromMe = nDebit > 0;
    // The fee comes out negative or zero. Spending 100 of the wallet's coins on 70 to a stranger
    // and 20 in change gives nDebit 100, nCredit 20 and nNet -80; nFee is 90 - 100 = -10, and the
    // amount shown is -80 + 10 = -70, what the stranger got. With no debit, the amount is simply
    // the credit.
    int64_t nFee = fFromMe ? wtx.GetValueOut() - nDebit : 0;

    JSONObject entry;
    entry.emplace_back("amount", AmountToJSONValue(nNet - nFee));
    if (fFromMe) entry.emplace_back("fee", AmountToJSONValue(nFee));
    WalletTxInfoToJSON(wtx, entry);
    JSONArray details;
    // The short form is enough here, since the transaction's own members already stand at the top
    // level of the reply.
    AppendWalletTxEntries(wtx, "*", 0, false, details);
    entry.emplace_back("details", std::move(details));
    return entry;
}

// Counts entries, not transactions: one transaction can fill several places of the page. Entries
// are gathered newest first, the page is cut out, and it is then turned round so that the newest
// comes last.
CJSONValue listtransactions(const JSONArray& params, bool fHelp)
{
    if (fHelp || params.size() > 3)
        throw std::runtime_error(
            "listtransactions [account] [count=10] [from=0]\n"
            "Returns up to [count] most recent transactions skipping the first [from] transactions for "
            "account [account].");

    CWallet& wallet = *pwalletMain;
    std::string strAccount = params.size() > 0 ? params[0].GetStr() : std::string("*");
    int nCount = params.size() > 1 ? params[1].GetInt() : 10;
    int nFrom = params.size() > 2 ? params[2].GetInt() : 0;
    // Both signs must be checked before the casts to size_t below, where -1 would turn into a huge
    // count.
    if (nCount < 0) throw MakeJSONRPCError(-8, "Negative count");
    if (nFrom < 0) throw MakeJSONRPCError(-8, "Negative from");
    // Summed wide: both may be near the int limit.
    const size_t nWanted = static_cast<size_t>(nCount) + static_cast<size_t>(nFrom);

    std::list<CLedgerEntry> listLedger;
    std::unique_ptr<CWalletDB> pwalletdb;
    std::string strFile;
    // Without a wallet file name the ledger list stays empty and only transactions are listed.
    if (wallet.CopyFileName(strFile)) {
        pwalletdb.reset(new CWalletDB(strFile, "r+"));
        pwalletdb->ListAccountCreditDebit(strAccount, listLedger);
    }

    // Equal times keep their insertion order: transactions first, in hash order, then ledger
    // entries in file order.
    typedef std::pair<const CWalletTx*, const CLedgerEntry*> TxOrLedger;
    // Holds pointers into mapWallet and listLedger, exactly one of each pair being set, so neither
    // container may change until the walk below is done.
    std::multimap<int64_t, TxOrLedger> mapOrdered;
    for (const auto& item : wallet.mapWallet)
        mapOrdered.emplace(item.second.GetReceivedTime(), TxOrLedger(&item.second, nullptr));
    for (const CLedgerEntry& acentry : listLedger)
        mapOrdered.emplace(acentry.nTime, TxOrLedger(nullptr, &acentry));

    JSONArray ret;
    // Stops once enough entries are gathered, though the last transaction may push ret past
    // nWanted; the cut below drops the surplus.
    for (auto it = mapOrdered.rbegin(); it != mapOrdered.rend() && ret.size() < nWanted; ++it) {
        if (it->second.first) AppendWalletTxEntries(*it->second.first, strAccount, 0, true, ret);
        if (it->second.second) AccountingEntryToJSON(*it->second.second, strAccount, ret);
    }

    // Both ends are clamped to what was found. With count 2, from 1 and four entries, the page is
    // entries 1 and 2; with a single entry both ends are 1 and the page is empty, not an error.
    size_t nFirst = std::min(static_cast<size_t>(nFrom), ret.size());
    size_t nLast = std::min(nFirst + static_cast<size_t>(nCount), ret.size());
    JSONArray page(std::make_move_iterator(ret.begin() + nFirst),
                   std::make_move_iterator(ret.begin() + nLast));
    // This also turns round the entries of a single transaction, so its receives come before its
    // sends.
    std::reverse(page.begin(), page.end());
    return page;
}

CJSONValue listsinceblock(const JSONArray& params, bool fHelp)
{
    if (fHelp)
        throw std::runtime_error(
            "listsinceblock [blockhash] [target-confirmations]\n"
            "Get all transactions in blocks since block [blockhash], or all transactions if omitted");

    CWallet& wallet = *pwalletMain;
    const CChainIndexEntry* pindex = nullptr;
    int nTargetConfirms = 1;
    if (params.size() > 0) {
        uint256 hashBlock;
        hashBlock.AssignHex(params[0].GetStr());
        auto it = mapBlockIndex.find(hashBlock);
        // A block the index does not hold stands for the genesis block; one off the best chain
        // for the first block of its locator that is on it.
        if (it == mapBlockIndex.end() || it->second == nullptr)
            pindex = pindexGenesisEntry;
        else
            pindex = CChainLocator(it->second).FindFirstKnownEntry();
    }
    if (params.size() > 1) {
        nTargetConfirms = params[1].GetInt();
        if (nTargetConfirms < 1) throw MakeJSONRPCError(-8, "Invalid parameter");
    }

    // With the best block at 105 and the given one at 100, nDepth is 6: the given block itself has
    // 6 confirmations, so "less than 6" selects blocks from 101 up and unconfirmed transactions. A
    // block on the best chain yields at least 1, so -1 is free to mean "no limit".
    int nDepth = pindex ? nBestHeight - pindex->nBlockHeight + 1 : -1;
    JSONArray transactions;
    for (const auto& item : wallet.mapWallet) {
        const CWalletTx& wtx = item.second;
        if (nDepth == -1 || wtx.GetConfirmationDepth() < nDepth)
            AppendWalletTxEntries(wtx, "*", 0, true, transactions);
    }

    // The target moves only "lastblock", not the list above. A client that passes "lastblock" back
    // as the next starting block sees transactions again until they reach the target depth.
    uint256 hashLast;
    if (nTargetConfirms == 1) {
        hashLast = hashBestChain;
    } else if (pindexBestChain) {
        // With the best block at 105 and a target of 6, the walk stops at 100, which has 6
        // confirmations. On a chain shorter than the target it runs off the first block to null,
        // and hashLast keeps its initial value.
        const int nStopAbove = pindexBestChain->nBlockHeight + 1 - nTargetConfirms;
        const CChainIndexEntry* pindexLast = pindexBestChain;
        while (pindexLast && pindexLast->nBlockHeight > nStopAbove)
            pindexLast = pindexLast->pprev;
        if (pindexLast) hashLast = pindexLast->GetBlockHash();
    }

    JSONObject ret;
    ret.emplace_back("transactions", std::move(transactions));
    ret.emplace_back("lastblock", hashLast.ToString());
    return ret;
}
