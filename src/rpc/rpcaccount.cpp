// Account and address commands: getnewaddress, getaccountaddress, setaccount, getaccount and
// getaddressesbyaccount, with the account's current receiving address. An account is nothing but
// the label its addresses carry in the address book.
#include <memory>
#include <set>
#include <stdexcept>

#include "crypto/base58.h"
#include "crypto/key.h"
#include "rpc/rpcprotocol.h"
#include "rpc/rpcserver.h"
#include "script/script.h"
#include "util/debuglog.h"
#include "wallet/wallet.h"
#include "wallet/walletdb.h"
#include "wallet/walletledger.h"

namespace {

[[noreturn]] void ThrowKeypoolRanOut()
{
    throw MakeJSONRPCError(-12, "Error: Keypool ran out, please call keypoolrefill first");
}

/** A key taken from the pool, which is topped up first when the keys are at hand. A pool fill
 *  or a key the wallet file refuses (the fill reports it by throwing) is answered as any refused
 *  write of the command. */
CPublicKey TakeReceivingKey(CWallet& wallet)
{
    CPublicKey vchPubKey;
    bool fTaken = false;
    try {
        if (!wallet.NeedsUnlock()) wallet.TopUpKeyPool();
        fTaken = wallet.TakeKeyFromPool(vchPubKey, false);
    } catch (const std::runtime_error& e) {
        WriteDebugLog("%s\n", e.what());
        RequireWalletWritten(wallet, false);
        throw;
    }
    if (!fTaken) ThrowKeypoolRanOut();
    return vchPubKey;
}

/** The address parameter; -5 unless it is a valid address of this network. */
CAddressCodec AddressFromParam(const CJSONValue& value)
{
    CAddressCodec address(value.GetStr());
    if (!address.IsValidAddress()) throw MakeJSONRPCError(-5, "Invalid Quillaret address");
    return address;
}

/** Whether an output of a wallet transaction pays exactly the key's pay-to-key-id script. */
bool IsKeyPaidTo(const CWallet& wallet, const CPublicKey& vchPubKey)
{
    CScript scriptPubKey;
    scriptPubKey.AssignDestination(vchPubKey.GetKeyID());
    for (const auto& item : wallet.mapWallet)
        for (const CTxOut& txout : item.second.vout)
            if (txout.scriptPubKey == scriptPubKey) return true;
    return false;
}

}  // namespace

CAddressCodec GetAccountReceiveAddress(const std::string& strAccount, bool fForceNew)
{
    CWallet& wallet = *pwalletMain;
    // A wallet without a file keeps no account records: its accounts get a new key each time.
    std::unique_ptr<CWalletDB> pwalletdb;
    std::string strFile;
    if (wallet.CopyFileName(strFile)) pwalletdb.reset(new CWalletDB(strFile, "r+"));

    CAccountInfo account;
    if (pwalletdb && !pwalletdb->ReadAccountRecord(strAccount, account)) account.vchPubKey = CPublicKey();

    if (!account.vchPubKey.IsValid() || fForceNew || IsKeyPaidTo(wallet, account.vchPubKey)) {
        account.vchPubKey = TakeReceivingKey(wallet);
        RequireWalletWritten(wallet, wallet.SetAddressBookEntry(account.vchPubKey.GetKeyID(), strAccount));
        if (pwalletdb) RequireWalletWritten(wallet, pwalletdb->WriteAccountRecord(strAccount, account));
    }
    return CAddressCodec(CAnyDestination(account.vchPubKey.GetKeyID()));
}

CJSONValue getnewaddress(const JSONArray& params, bool fHelp)
{
    if (fHelp || params.size() > 1)
        throw std::runtime_error(
            "getnewaddress [account]\n"
            "Returns a new Quillaret address for receiving payments.  If [account] is specified "
            "(recommended), it is added to the address book so payments received with the address will be "
            "credited to [account].");

    CWallet& wallet = *pwalletMain;
    std::string strAccount;
    if (params.size() > 0) strAccount = AccountNameFromValue(params[0]);

    CKeyID keyID = TakeReceivingKey(wallet).GetKeyID();
    RequireWalletWritten(wallet, wallet.SetAddressBookEntry(keyID, strAccount));
    return CAddressCodec(CAnyDestination(keyID)).ToString();
}

CJSONValue getaccountaddress(const JSONArray& params, bool fHelp)
{
    if (fHelp || params.size() != 1)
        throw std::runtime_error(
            "getaccountaddress <account>\n"
            "Returns the current Quillaret address for receiving payments to this account.");

    std::string strAccount = AccountNameFromValue(params[0]);
    return GetAccountReceiveAddress(strAccount, false).ToString();
}

CJSONValue setaccount(const JSONArray& params, bool fHelp)
{
    if (fHelp || params.size() < 1 || params.size() > 2)
        throw std::runtime_error(
            "setaccount <quillaretaddress> <account>\n"
            "Sets the account associated with the given address.");

    CWallet& wallet = *pwalletMain;
    CAddressCodec address = AddressFromParam(params[0]);
    std::string strAccount;
    if (params.size() > 1) strAccount = AccountNameFromValue(params[1]);

    CAnyDestination dest = address.ToDestination();
    auto it = wallet.mapAddressBook.find(dest);
    if (it != wallet.mapAddressBook.end()) {
        // Copied: renewing the old account's key may relabel entries of the book.
        std::string strOldAccount = it->second;
        // Moving an account's current receiving address away gives that account a fresh one.
        if (address == GetAccountReceiveAddress(strOldAccount, false))
            GetAccountReceiveAddress(strOldAccount, true);
    }
    RequireWalletWritten(wallet, wallet.SetAddressBookEntry(dest, strAccount));
    return CJSONValue();
}

CJSONValue getaccount(const JSONArray& params, bool fHelp)
{
    if (fHelp || params.size() != 1)
        throw std::runtime_error(
            "getaccount <quillaretaddress>\n"
            "Returns the account associated with the given address.");

    CWallet& wallet = *pwalletMain;
    CAddressCodec address = AddressFromParam(params[0]);
    auto it = wallet.mapAddressBook.find(address.ToDestination());
    return it == wallet.mapAddressBook.end() ? std::string() : it->second;
}

CJSONValue getaddressesbyaccount(const JSONArray& params, bool fHelp)
{
    if (fHelp || params.size() != 1)
        throw std::runtime_error(
            "getaddressesbyaccount <account>\n"
            "Returns the list of addresses for the given account.");

    std::string strAccount = AccountNameFromValue(params[0]);
    // The set orders destinations as the address book does.
    std::set<CAnyDestination> setDest;
    CollectAccountDestinations(strAccount, setDest);
    JSONArray ret;
    for (const CAnyDestination& dest : setDest)
        ret.push_back(CAddressCodec(dest).ToString());
    return ret;
}
