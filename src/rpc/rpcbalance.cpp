// Balance and received-amount commands: getbalance, getreceivedbyaddress, getreceivedbyaccount,
// listreceivedbyaddress, listreceivedbyaccount and listaccounts, with the account balance that
// the sending commands share.
#include <climits>
#include <list>
#include <map>
#include <set>
#include <stdexcept>
#include <utility>

#include "crypto/base58.h"
#include "rpc/rpcprotocol.h"
#include "rpc/rpcserver.h"
#include "script/script.h"
#include "script/standard.h"
#include "wallet/wallet.h"
#include "wallet/walletdb.h"
#include "wallet/walletledger.h"

namespace {

// Amounts by destination as GetAmounts delivers them. Being a list and not a map, it can hold the
// same destination more than once, so readers add up all entries.
typedef std::list<std::pair<CAnyDestination, int64_t>> DestinationAmounts;

/** The minimum depth in parameter nIndex, 1 when absent. */
int MinDepthParam(const JSONArray& params, size_t nIndex)
{
    // The value is used as given, with no range check; 0 lets transactions of depth 0 count.
    return params.size() > nIndex ? params[nIndex].GetInt() : 1;
}

/** A transaction whose outputs count as received: not a coinbase, final. */
bool CountsAsReceipt(const CWalletTx& wtx)
{
    // Coinbase outputs are left out of the received totals; the balance functions take generated
    // coins into account through separate amounts.
    return !wtx.IsCoinbaseTx() && wtx.IsFinalAt();
}

/** The ledger sum of an account; 0 for a wallet without a file. */
int64_t LedgerSum(const CWallet& wallet, const std::string& strAccount)
{
    std::string strFile;
    // Ledger entries live only in the wallet file, so without one the transaction balance stands
    // alone.
    if (!wallet.CopyFileName(strFile)) return 0;
    CWalletDB walletdb(strFile, "r+");
    return walletdb.GetAccountLedgerSum(strAccount);
}

/** The balance of one account from its transactions alone; a conflicted one neither pays nor
 *  spends. */
int64_t AccountTransactionBalance(const CWallet& wallet, const std::string& strAccount, int nMinDepth)
{
    // Built once before the loop and then asked about each transaction by its hash.
    CUnconfirmedView view;
    wallet.ViewUnconfirmed(view);
    int64_t nBalance = 0;
    for (const auto& item : wallet.mapWallet) {
        const CWalletTx& wtx = item.second;
        if (!wtx.IsFinalAt() || view.IsConflicted(item.first)) continue;
        int64_t nGenerated, nReceived, nSent, nFee;
        wtx.GetAmountsForAccount(strAccount, nGenerated, nReceived, nSent, nFee);
        // Only receipts wait for nMinDepth. Generated coins, spending and fees count at any depth,
        // which keeps money already sent from looking available. With nMinDepth 6, a transaction
        // of depth 2 that received 50, sent 10 and paid a fee of 1 changes the balance by -11, so
        // the result can be negative.
        if (nReceived != 0 && wtx.GetConfirmationDepth() >= nMinDepth) nBalance += nReceived;
        nBalance += nGenerated - nSent - nFee;
    }
    return nBalance;
}

// Running total for one address or one account: the sum received and the smallest depth among the
// transactions counted.
struct CReceivedTally
{
    int64_t nAmount = 0;
    // Starting at the largest int lets the first real depth replace it through the plain "smaller
    // than" test.
    int nConf = INT_MAX;  // none yet
};

// Works in two passes: the wallet's transactions are first summed by address, then the address
// book is walked to attach labels and, with fByAccounts, to merge addresses of the same account.
// The output follows the address book, so an own address without an entry there is not listed even
// if it was paid.
CJSONValue ListReceivedTotals(const JSONArray& params, bool fByAccounts)
{
    CWallet& wallet = *pwalletMain;
    int nMinDepth = MinDepthParam(params, 0);
    bool fIncludeEmpty = params.size() > 1 ? params[1].GetBool() : false;

    std::map<CAddressCodec, CReceivedTally> mapTally;
    for (const auto& item : wallet.mapWallet) {
        const CWalletTx& wtx = item.second;
        if (!CountsAsReceipt(wtx)) continue;
        int nDepth = wtx.GetConfirmationDepth();
        if (nDepth < nMinDepth) continue;
        for (const CTxOut& txout : wtx.vout) {
            CAnyDestination dest;
            // An output without a single recognizable destination, or one paying somebody else, is
            // skipped alone; the other outputs of the transaction still count.
            if (!FindScriptDestination(txout.scriptPubKey, dest) || !KeyStoreOwnsDestination(wallet, dest))
                continue;
            // The first payment to an address creates its tally with amount 0 and no depth yet.
            CReceivedTally& tally = mapTally[CAddressCodec(dest)];
            tally.nAmount += txout.nValue;
            // The smallest depth belongs to the most recent payment: receipts at depths 12 and 3
            // are reported as 3 confirmations.
            if (nDepth < tally.nConf) tally.nConf = nDepth;
        }
    }

    JSONArray arr;
    std::map<std::string, CReceivedTally> mapAccountTally;
    for (const auto& entry : wallet.mapAddressBook) {
        CAddressCodec address(entry.first);
        const std::string& strAccount = entry.second;
        auto it = mapTally.find(address);
        // In the account listing too, addresses without payments are dropped here, so an account
        // appears only if one of its addresses was paid or includeempty is set.
        if (it == mapTally.end() && !fIncludeEmpty) continue;
        CReceivedTally tally = it == mapTally.end() ? CReceivedTally() : it->second;
        if (fByAccounts) {
            CReceivedTally& accountTally = mapAccountTally[strAccount];
            accountTally.nAmount += tally.nAmount;
            // An empty tally still holds INT_MAX and so cannot disturb the minimum taken from the
            // account's paid addresses.
            if (tally.nConf < accountTally.nConf) accountTally.nConf = tally.nConf;
        } else {
            JSONObject obj;
            obj.emplace_back("address", address.ToString());
            obj.emplace_back("account", strAccount);
            obj.emplace_back("amount", AmountToJSONValue(tally.nAmount));
            // The "none yet" marker must not leave the function as a number of confirmations; an
            // unpaid address shows 0.
            obj.emplace_back("confirmations", tally.nConf == INT_MAX ? 0 : tally.nConf);
            arr.push_back(std::move(obj));
        }
    }
    if (fByAccounts) {
        // Accounts are written only after the whole address book has been walked, since addresses
        // of one account may lie anywhere in it. The map yields them sorted by name.
        for (const auto& item : mapAccountTally) {
            JSONObject obj;
            obj.emplace_back("account", item.first);
            obj.emplace_back("amount", AmountToJSONValue(item.second.nAmount));
            obj.emplace_back("confirmations", item.second.nConf == INT_MAX ? 0 : item.second.nConf);
            arr.push_back(std::move(obj));
        }
    }
    return arr;
}

}  // namespace

// Adds to setDestRet without clearing it first, so the caller passes an empty set to get just this
// account. Labels are compared exactly, and ownership is not tested here.
void CollectAccountDestinations(const std::string& strAccount, std::set<CAnyDestination>& setDestRet)
{
    for (const auto& entry : pwalletMain->mapAddressBook)
        if (entry.second == strAccount) setDestRet.insert(entry.first);
}

// Reads the ledger through the caller's open database handle, for callers that already hold one;
// the overload below opens its own and also copes with a wallet without a file.
int64_t ComputeAccountBalance(CWalletDB& walletdb, const std::string& strAccount, int nMinDepth)
{
    return AccountTransactionBalance(*pwalletMain, strAccount, nMinDepth) +
           walletdb.GetAccountLedgerSum(strAccount);
}

int64_t ComputeAccountBalance(const std::string& strAccount, int nMinDepth)
{
    return AccountTransactionBalance(*pwalletMain, strAccount, nMinDepth) +
           LedgerSum(*pwalletMain, strAccount);
}

CJSONValue getbalance(const JSONArray& params, bool fHelp)
{
    if (fHelp || params.size() > 2)
        throw std::runtime_error(
            "getbalance [account] [minconf=1]\n"
            "If [account] is not specified, returns the server's total available balance.\n"
            "If [account] is specified, returns the balance in the account.");

    CWallet& wallet = *pwalletMain;
    // Without parameters the wallet's own balance is returned, which is computed separately from
    // the sums below and takes no minimum depth.
    if (params.size() == 0) return AmountToJSONValue(wallet.GetBalance());

    int nMinDepth = MinDepthParam(params, 1);
    if (params[0].GetStr() == "*") {
        // Every transaction of the wallet as a whole: receipts by depth, spending at once, and
        // no ledger entries (they cancel out over all accounts).
        CUnconfirmedView view;
        wallet.ViewUnconfirmed(view);
        int64_t nBalance = 0;
        for (const auto& item : wallet.mapWallet) {
            const CWalletTx& wtx = item.second;
            if (!wtx.IsFinalAt() || view.IsConflicted(item.first)) continue;
            // The immature amount is fetched because GetAmounts returns it, but it is not added to
            // the balance.
            int64_t nGeneratedImmature, nGeneratedMature, nFee;
            DestinationAmounts listReceived, listSent;
            std::string strSentAccount;
            wtx.GetAmounts(nGeneratedImmature, nGeneratedMature, listReceived, listSent, nFee,
                           strSentAccount);
            // With the default depth of 1, an unconfirmed transaction that received 30, sent 5 and
            // paid a fee of 1 contributes -6; once it has one confirmation it contributes 24.
            if (wtx.GetConfirmationDepth() >= nMinDepth)
                for (const auto& received : listReceived)
                    nBalance += received.second;
            for (const auto& sent : listSent)
                nBalance -= sent.second;
            nBalance -= nFee;
            nBalance += nGeneratedMature;
        }
        return AmountToJSONValue(nBalance);
    }

    // The "*" case has returned by now, so from here the parameter names a single account.
    std::string strAccount = AccountNameFromValue(params[0]);
    return AmountToJSONValue(ComputeAccountBalance(strAccount, nMinDepth));
}

CJSONValue getreceivedbyaddress(const JSONArray& params, bool fHelp)
{
    if (fHelp || params.size() < 1 || params.size() > 2)
        throw std::runtime_error(
            "getreceivedbyaddress <quillaretaddress> [minconf=1]\n"
            "Returns the total amount received by <quillaretaddress> in transactions with at least [minconf] "
            "confirmations.");

    CWallet& wallet = *pwalletMain;
    CAddressCodec address(params[0].GetStr());
    if (!address.IsValidAddress()) throw MakeJSONRPCError(-5, "Invalid Quillaret address");
    CScript scriptPubKey;
    scriptPubKey.AssignDestination(address.ToDestination());
    // A valid address that is not the wallet's own is answered with zero, not with an error.
    if (!KeyStoreOwnsScript(wallet, scriptPubKey)) return 0.0;

    int nMinDepth = MinDepthParam(params, 1);
    int64_t nAmount = 0;
    for (const auto& item : wallet.mapWallet) {
        const CWalletTx& wtx = item.second;
        // Depth and receipt rules apply to the transaction as a whole, so they are tested once
        // before its outputs are looked at.
        if (!CountsAsReceipt(wtx) || wtx.GetConfirmationDepth() < nMinDepth) continue;
        // Whole scripts are compared, not destinations, so an output that reaches the same key
        // through another form of script is not counted here. Several outputs to the address in
        // one transaction are all added.
        for (const CTxOut& txout : wtx.vout)
            if (txout.scriptPubKey == scriptPubKey) nAmount += txout.nValue;
    }
    return AmountToJSONValue(nAmount);
}

CJSONValue getreceivedbyaccount(const JSONArray& params, bool fHelp)
{
    if (fHelp || params.size() < 1 || params.size() > 2)
        throw std::runtime_error(
            "getreceivedbyaccount <account> [minconf=1]\n"
            "Returns the total amount received by addresses with <account> in transactions with at least "
            "[minconf] "
            "confirmations.");

    CWallet& wallet = *pwalletMain;
    int nMinDepth = MinDepthParam(params, 1);
    std::string strAccount = AccountNameFromValue(params[0]);
    // Collected once up front, so each output needs only a set lookup instead of a walk through
    // the address book.
    std::set<CAnyDestination> setDest;
    CollectAccountDestinations(strAccount, setDest);

    int64_t nAmount = 0;
    for (const auto& item : wallet.mapWallet) {
        const CWalletTx& wtx = item.second;
        if (!CountsAsReceipt(wtx)) continue;
        for (const CTxOut& txout : wtx.vout) {
            CAnyDestination dest;
            // The order matters: dest is meaningful only once FindScriptDestination has succeeded.
            // The ownership test keeps out labelled addresses that belong to others.
            if (FindScriptDestination(txout.scriptPubKey, dest) && KeyStoreOwnsDestination(wallet, dest) &&
                setDest.count(dest) && wtx.GetConfirmationDepth() >= nMinDepth)
                nAmount += txout.nValue;
        }
    }
    return AmountToJSONValue(nAmount);
}

CJSONValue listreceivedbyaddress(const JSONArray& params, bool fHelp)
{
    if (fHelp || params.size() > 2)
        throw std::runtime_error(
            "listreceivedbyaddress [minconf=1] [includeempty=false]\n"
            "[minconf] is the minimum number of confirmations before payments are included.\n"
            "[includeempty] whether to include addresses that haven't received any payments.\n"
            "Returns an array of objects containing:\n"
            "  \"address\" : receiving address\n"
            "  \"account\" : the account of the receiving address\n"
            "  \"amount\" : total amount received by the address\n"
            "  \"confirmations\" : number of confirmations of the most recent transaction included");
    // Shares its work with listreceivedbyaccount; the flag only chooses whether the tallies are
    // written by address or merged by label. The check above has limited the parameters to the two
    // the shared function reads.
    return ListReceivedTotals(params, false);
}

CJSONValue listreceivedbyaccount(const JSONArray& params, bool fHelp)
{
    if (fHelp || params.size() > 2)
        throw std::runtime_error(
            "listreceivedbyaccount [minconf=1] [includeempty=false]\n"
            "[minconf] is the minimum number of confirmations before payments are included.\n"
            "[includeempty] whether to include accounts that haven't received any payments.\n"
            "Returns an array of objects containing:\n"
            "  \"account\" : the account of the receiving addresses\n"
            "  \"amount\" : total amount received by addresses with this account\n"
            "  \"confirmations\" : number of confirmations of the most recent transaction included");
    return ListReceivedTotals(params, true);
}

CJSONValue listaccounts(const JSONArray& params, bool fHelp)
{
    if (fHelp || params.size() > 1)
        throw std::runtime_error(
            "listaccounts [minconf=1]\n"
            "Returns Object that has account names as keys, account balances as values.");

    CWallet& wallet = *pwalletMain;
    int nMinDepth = MinDepthParam(params, 0);
    std::map<std::string, int64_t> mapBalances;
    // Gives each account with an own address an entry, so that it is listed with 0 even without
    // any transaction. Setting 0 again for a second address of the account does no harm, because
    // nothing has been added yet.
    for (const auto& entry : wallet.mapAddressBook)
        if (KeyStoreOwnsDestination(wallet, entry.first)) mapBalances[entry.second] = 0;

    CUnconfirmedView view;
    wallet.ViewUnconfirmed(view);
    for (const auto& item : wallet.mapWallet) {
        const CWalletTx& wtx = item.second;
        // A conflicted transaction is skipped entirely, so neither its receipts nor its spending
        // touch any account.
        if (view.IsConflicted(item.first)) continue;
        int64_t nGeneratedImmature, nGeneratedMature, nFee;
        DestinationAmounts listReceived, listSent;
        std::string strSentAccount;
        wtx.GetAmounts(nGeneratedImmature, nGeneratedMature, listReceived, listSent, nFee, strSentAccount);
        // Creates the entry if the sending account has no address in the book, so such an account
        // can also appear in the result. Fee and sent amounts are taken off at any depth, before
        // the depth test below.
        int64_t& nFromBalance = mapBalances[strSentAccount];
        nFromBalance -= nFee;
        for (const auto& sent : listSent)
            nFromBalance -= sent.second;
        if (wtx.GetConfirmationDepth() >= nMinDepth) {
            // Mature generated coins are credited to the account with the empty name, and here,
            // unlike in getbalance, only once the transaction has the minimum depth.
            mapBalances[""] += nGeneratedMature;
            for (const auto& received : listReceived) {
                auto it = wallet.mapAddressBook.find(received.first);
                // A receipt at an address without a label entry also goes to the empty-named
                // account, so the amount is not lost from the overall sum.
                mapBalances[it == wallet.mapAddressBook.end() ? std::string() : it->second] +=
                    received.second;
            }
        }
    }

    std::string strFile;
    if (wallet.CopyFileName(strFile)) {
        std::list<CLedgerEntry> entries;
        {
            // The inner block closes the database as soon as the entries are copied; the sums
            // below work on the list alone.
            CWalletDB walletdb(strFile, "r+");
            walletdb.ListAccountCreditDebit("*", entries);
        }
        // Ledger entries shift value between accounts without a transaction: an entry of -5 for
        // one account and one of +5 for another change both balances but not the total. They count
        // whatever the minimum depth is.
        for (const CLedgerEntry& entry : entries)
            mapBalances[entry.strAccount] += entry.nAmount;
    }

    JSONObject obj;
    // Negative balances are written as they are, and the map gives the accounts in name order, the
    // empty name first if present.
    for (const auto& item : mapBalances)
        obj.emplace_back(item.first, AmountToJSONValue(item.second));
    return obj;
}
