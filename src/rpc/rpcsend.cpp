// Sending commands: sendtoaddress, sendfrom, sendmany and move, and the two settings settxfee and
// setmininput. Every parameter, the lock state and the account balance are checked before
// anything is built or written, so a refused call leaves the wallet as it was.
#include <memory>
#include <set>
#include <stdexcept>
#include <utility>
#include <vector>

#include "crypto/base58.h"
#include "rpc/rpcprotocol.h"
#include "rpc/rpcserver.h"
#include "script/script.h"
#include "script/transaction.h"
#include "util/timedata.h"
#include "wallet/keypool.h"
#include "wallet/wallet.h"
#include "wallet/walletdb.h"
#include "wallet/walletledger.h"

namespace {

/** Parameter nIndex as a text when it is given, not null and not empty; a value of another type
 *  throws the typed-access error. */
bool OptionalText(const JSONArray& params, size_t nIndex, std::string& strRet)
{
    if (params.size() <= nIndex || params[nIndex].IsNull()) return false;
    strRet = params[nIndex].GetStr();
    return !strRet.empty();
}

/** Stores parameter nIndex, when given, in the wallet transaction's map under pszKey. */
void TakeTxValue(const JSONArray& params, size_t nIndex, const char* pszKey, CWalletTx& wtx)
{
    std::string str;
    if (OptionalText(params, nIndex, str)) wtx.mapTxValues[pszKey] = str;
}

/** The transaction comment in parameter nIndex, cut to what a built transaction carries. */
std::string TxCommentParam(const JSONArray& params, size_t nIndex)
{
    std::string str;
    if (!OptionalText(params, nIndex, str)) return std::string();
    return str.substr(0, MAX_BUILT_TX_COMMENT);
}

CAnyDestination DestinationParam(const CJSONValue& value)
{
    CAddressCodec address(value.GetStr());
    if (!address.IsValidAddress()) throw MakeJSONRPCError(-5, "Invalid Quillaret address");
    return address.ToDestination();
}

/** Pays one destination through the wallet's own send path; its message text becomes -4. */
std::string SendOne(const CAnyDestination& dest, int64_t nAmount, CWalletTx& wtx,
                    const std::string& strTxComment)
{
    std::string strError = pwalletMain->SendToDestination(dest, nAmount, wtx, false, strTxComment);
    if (!strError.empty()) throw MakeJSONRPCError(-4, strError);
    return wtx.GetHash().GetHex();
}

/** settxfee and setmininput: one amount in coins, where exactly 0 is allowed too. */
CJSONValue SetAmountSetting(const JSONArray& params, bool fHelp, const char* pszCommand, int64_t& nSetting)
{
    if (fHelp || params.size() != 1)
        throw std::runtime_error(std::string(pszCommand) +
                                 " <amount>\n"
                                 "<amount> is a real and is rounded to the nearest 0.00000001");
    nSetting = params[0].GetReal() == 0.0 ? 0 : AmountFromJSONValue(params[0]);
    return true;
}

}  // namespace

CJSONValue sendtoaddress(const JSONArray& params, bool fHelp)
{
    if (fHelp || params.size() < 2 || params.size() > 5)
        throw std::runtime_error(
            "sendtoaddress <quillaretaddress> <amount> [comment] [comment-to] [tx-comment]\n"
            "<amount> is a real and is rounded to the nearest 0.00000001" +
            PassphraseHelpSuffix());

    CAnyDestination dest = DestinationParam(params[0]);
    int64_t nAmount = AmountFromJSONValue(params[1]);
    CWalletTx wtx;
    TakeTxValue(params, 2, "comment", wtx);
    TakeTxValue(params, 3, "to", wtx);
    std::string strTxComment = TxCommentParam(params, 4);
    RequireUnlockedWallet();
    return SendOne(dest, nAmount, wtx, strTxComment);
}

CJSONValue sendfrom(const JSONArray& params, bool fHelp)
{
    if (fHelp || params.size() < 3 || params.size() > 7)
        throw std::runtime_error(
            "sendfrom <fromaccount> <toquillaretaddress> <amount> [minconf=1] [comment] [comment-to] "
            "[tx-comment]\n"
            "<amount> is a real and is rounded to the nearest 0.00000001" +
            PassphraseHelpSuffix());

    std::string strAccount = AccountNameFromValue(params[0]);
    CAnyDestination dest = DestinationParam(params[1]);
    int64_t nAmount = AmountFromJSONValue(params[2]);
    int nMinDepth = params.size() > 3 ? params[3].GetInt() : 1;
    CWalletTx wtx;
    wtx.strFromAccount = strAccount;
    TakeTxValue(params, 4, "comment", wtx);
    TakeTxValue(params, 5, "to", wtx);
    std::string strTxComment = TxCommentParam(params, 6);
    RequireUnlockedWallet();

    if (nAmount > ComputeAccountBalance(strAccount, nMinDepth))
        throw MakeJSONRPCError(-6, "Account has insufficient funds");
    return SendOne(dest, nAmount, wtx, strTxComment);
}

CJSONValue sendmany(const JSONArray& params, bool fHelp)
{
    if (fHelp || params.size() < 2 || params.size() > 5)
        throw std::runtime_error(
            "sendmany <fromaccount> {address:amount,...} [minconf=1] [comment] [tx-comment]\n"
            "amounts are double-precision floating point numbers" +
            PassphraseHelpSuffix());

    std::string strAccount = AccountNameFromValue(params[0]);
    const JSONObject& recipients = params[1].GetObj();
    int nMinDepth = params.size() > 2 ? params[2].GetInt() : 1;
    CWalletTx wtx;
    wtx.strFromAccount = strAccount;
    TakeTxValue(params, 3, "comment", wtx);
    std::string strTxComment = TxCommentParam(params, 4);

    std::set<CAddressCodec> setSeen;
    std::vector<std::pair<CScript, int64_t>> vecSend;
    int64_t nTotal = 0;
    for (const JSONMember& recipient : recipients) {
        CAddressCodec address(recipient.first);
        if (!address.IsValidAddress())
            throw MakeJSONRPCError(-5, "Invalid Quillaret address:" + recipient.first);
        if (!setSeen.insert(address).second)
            throw MakeJSONRPCError(-8, "Invalid parameter, duplicated address: " + recipient.first);
        CScript scriptPubKey;
        scriptPubKey.AssignDestination(address.ToDestination());
        int64_t nAmount = AmountFromJSONValue(recipient.second);
        // Each amount is in range, so the sum cannot overflow before it is tested.
        nTotal += nAmount;
        if (!IsAmountInRange(nTotal)) throw MakeJSONRPCError(-3, "Invalid amount");
        vecSend.push_back(std::make_pair(scriptPubKey, nAmount));
    }
    RequireUnlockedWallet();

    CWallet& wallet = *pwalletMain;
    if (nTotal > ComputeAccountBalance(strAccount, nMinDepth))
        throw MakeJSONRPCError(-6, "Account has insufficient funds");

    CReserveKey keyChange(&wallet);
    int64_t nFeeRequired = 0;
    if (!wallet.BuildTransaction(vecSend, wtx, keyChange, nFeeRequired, strTxComment)) {
        // Both terms are within the money range, so their sum fits.
        if (nTotal + nFeeRequired > wallet.GetBalance()) throw MakeJSONRPCError(-6, "Insufficient funds");
        throw MakeJSONRPCError(-4, "Transaction creation failed");
    }
    if (!wallet.CommitTransaction(wtx, keyChange)) throw MakeJSONRPCError(-4, "Transaction commit failed");
    return wtx.GetHash().GetHex();
}

CJSONValue move(const JSONArray& params, bool fHelp)
{
    if (fHelp || params.size() < 3 || params.size() > 5)
        throw std::runtime_error(
            "move <fromaccount> <toaccount> <amount> [minconf=1] [comment]\n"
            "Move from one account in your wallet to another.");

    std::string strFrom = AccountNameFromValue(params[0]);
    std::string strTo = AccountNameFromValue(params[1]);
    int64_t nAmount = AmountFromJSONValue(params[2]);
    // Read for its type only: a move needs no balance.
    if (params.size() > 3) (void)params[3].GetInt();
    std::string strComment;
    if (params.size() > 4) strComment = params[4].GetStr();

    std::string strFile;
    if (!pwalletMain->CopyFileName(strFile)) throw MakeJSONRPCError(-20, "database error");
    std::unique_ptr<CWalletDB> pwalletdb;
    try {
        pwalletdb.reset(new CWalletDB(strFile, "r+"));
    } catch (const std::exception&) {
        throw MakeJSONRPCError(-20, "database error");
    }
    if (!pwalletdb->TxnBegin()) throw MakeJSONRPCError(-20, "database error");

    const int64_t nNow = GetPeerCorrectedTime();
    auto LedgerEntry = [&](const std::string& strAccount, int64_t nCredit, const std::string& strOther) {
        CLedgerEntry entry;
        entry.strAccount = strAccount;
        entry.nAmount = nCredit;
        entry.nTime = nNow;
        entry.strOtherAccount = strOther;
        entry.strComment = strComment;
        return entry;
    };
    CLedgerEntry debit = LedgerEntry(strFrom, -nAmount, strTo);
    CLedgerEntry credit = LedgerEntry(strTo, nAmount, strFrom);
    // The debit first, so that it gets the lower entry number; both or neither reach the file.
    if (!pwalletdb->WriteLedgerEntry(debit) || !pwalletdb->WriteLedgerEntry(credit)) {
        pwalletdb->TxnCancel();
        throw MakeJSONRPCError(-20, "database error");
    }
    if (!pwalletdb->TxnCommit()) throw MakeJSONRPCError(-20, "database error");
    return true;
}

CJSONValue settxfee(const JSONArray& params, bool fHelp)
{
    return SetAmountSetting(params, fHelp, "settxfee", nTransactionFee);
}

CJSONValue setmininput(const JSONArray& params, bool fHelp)
{
    return SetAmountSetting(params, fHelp, "setmininput", nMinimumInput);
}
