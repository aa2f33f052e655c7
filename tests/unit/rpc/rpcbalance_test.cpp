/*
 * Checks the commands that report balances and received amounts, in three settings. On an empty
 * wallet the replies and errors are fixed texts; with hand-written ledger entries and labels the
 * listings are fixed too; on a fixture chain the figures must agree with each other and with the
 * wallet's own sum. The last test compares a wallet that went through a chain switch with one
 * built afterwards. The chain tests use another fixture than the rest, so they install pwalletMain
 * themselves and clear it at the end.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "../wallet/wallet_chain_env.h"
#include "crypto/base58.h"
#include "crypto/key.h"
#include "rpc_wallet_env.h"
#include "wallet/walletdb.h"
#include "wallet/walletledger.h"

namespace {

/** A move of nAmount from one account to another, as two ledger entries. */
void WriteMove(const std::string& strFile, const std::string& strFrom, const std::string& strTo,
               int64_t nAmount)
{
    // Writes straight to the file and not through the move command, so the balance commands are
    // tested on known entries.
    CWalletDB walletdb(strFile, "r+");
    CLedgerEntry debit;
    debit.strAccount = strFrom;
    // The two entries cancel out: 100000000 moved from "" to "a" gives -1.00000000 and 1.00000000.
    // The accounts change, while the total over all of them stays as it was.
    debit.nAmount = -nAmount;
    debit.strOtherAccount = strTo;
    ASSERT_TRUE(walletdb.WriteLedgerEntry(debit));
    CLedgerEntry credit;
    credit.strAccount = strTo;
    credit.nAmount = nAmount;
    credit.strOtherAccount = strFrom;
    ASSERT_TRUE(walletdb.WriteLedgerEntry(credit));
}

// Adds nothing to the wallet fixture; it gives these tests a group name of their own.
class RPCBalanceTest : public RPCWalletTest
{
};

}  // namespace

TEST_F(RPCBalanceTest, HelpCountsAndErrors)
{
    CKey keyOther;
    // Not added to the wallet, so getreceivedbyaddress meets a valid address that is not its own.
    keyOther.MakeNewKey(true);
    std::string strOther = AddressOf(keyOther);
    const std::string strBalanceHelp =
        "getbalance [account] [minconf=1]\nIf [account] is not specified, returns the server's total "
        "available "
        "balance.\nIf [account] is specified, returns the balance in the account.";
    const std::string strByAddressHelp =
        "getreceivedbyaddress <quillaretaddress> [minconf=1]\nReturns the total amount received by "
        "<quillaretaddress> in transactions with at least [minconf] confirmations.";
    const std::string strByAccountHelp =
        "getreceivedbyaccount <account> [minconf=1]\nReturns the total amount received by addresses with "
        "<account> in transactions with at least [minconf] confirmations.";
    const std::string strListAddressHelp =
        "listreceivedbyaddress [minconf=1] [includeempty=false]\n"
        "[minconf] is the minimum number of confirmations before payments are included.\n"
        "[includeempty] whether to include addresses that haven't received any payments.\n"
        "Returns an array of objects containing:\n"
        "  \"address\" : receiving address\n"
        "  \"account\" : the account of the receiving address\n"
        "  \"amount\" : total amount received by the address\n"
        "  \"confirmations\" : number of confirmations of the most recent transaction included";
    const std::string strListAccountHelp =
        "listreceivedbyaccount [minconf=1] [includeempty=false]\n"
        "[minconf] is the minimum number of confirmations before payments are included.\n"
        "[includeempty] whether to include accounts that haven't received any payments.\n"
        "Returns an array of objects containing:\n"
        "  \"account\" : the account of the receiving addresses\n"
        "  \"amount\" : total amount received by addresses with this account\n"
        "  \"confirmations\" : number of confirmations of the most recent transaction included";
    const std::string strAccountsHelp =
        "listaccounts [minconf=1]\nReturns Object that has account names as keys, account balances as "
        "values.";
    // 4294967297 is 2^32 + 1, which cut down to 32 bits would become 1, a plausible depth. The
    // case makes sure it is refused as out of range and not quietly read as 1.
    RunCases({
        {"getbalance", "[\"a\",1,2]", RPCErrorText(-1, strBalanceHelp)},
        {"getreceivedbyaddress", "[]", RPCErrorText(-1, strByAddressHelp)},
        {"getreceivedbyaccount", "[\"a\",1,2]", RPCErrorText(-1, strByAccountHelp)},
        {"listreceivedbyaddress", "[1,true,3]", RPCErrorText(-1, strListAddressHelp)},
        {"listreceivedbyaccount", "[1,true,3]", RPCErrorText(-1, strListAccountHelp)},
        {"listaccounts", "[1,2]", RPCErrorText(-1, strAccountsHelp)},
        {"getbalance", "[]", "ok 0.00000000"},
        {"getbalance", "[\"*\"]", "ok 0.00000000"},
        {"getbalance", "[\"\",\"1\"]", RPCErrorText(-1, "value is type str, expected int")},
        {"getbalance", "[\"a\",4294967297]", RPCErrorText(-1, "value is out of range for int")},
        {"getreceivedbyaddress", "[\"nonsense\"]", RPCErrorText(-5, "Invalid Quillaret address")},
        // Not the wallet's: 0 before the minimum depth is read.
        {"getreceivedbyaddress", "[" + Quote(strOther) + ",\"x\"]", "ok 0.00000000"},
        {"getreceivedbyaccount", "[\"*\"]", RPCErrorText(-11, "Invalid account name")},
        {"getreceivedbyaccount", "[\"\"]", "ok 0.00000000"},
        {"listreceivedbyaddress", "[]", "ok []"},
        {"listreceivedbyaddress", "[1,\"true\"]", RPCErrorText(-1, "value is type str, expected bool")},
        {"listreceivedbyaccount", "[\"1\"]", RPCErrorText(-1, "value is type str, expected int")},
        {"listaccounts", "[]", "ok {}"},
    });
}

TEST_F(RPCBalanceTest, EmptyEntriesLedgerAccountsAndOrder)
{
    // One key goes into the wallet and one stays foreign, each with a label, to show which
    // commands list labels and which list just the wallet's own accounts.
    CKey keyOwn;
    keyOwn.MakeNewKey(true);
    CKey keyForeign;
    keyForeign.MakeNewKey(true);
    {
        LOCK(pwallet->cs_wallet);
        ASSERT_TRUE(pwallet->AddKey(keyOwn));
        ASSERT_TRUE(pwallet->SetAddressBookEntry(keyOwn.GetPubKey().GetKeyID(), "b"));
        ASSERT_TRUE(pwallet->SetAddressBookEntry(keyForeign.GetPubKey().GetKeyID(), "Shop"));
    }
    // Creates account "a" through the ledger alone: no address has that label, so it must show up
    // in listaccounts but not in the listings of received amounts.
    WriteMove("wallet.dat", "", "a", 100000000);
    std::string strOwn = AddressOf(keyOwn);
    std::string strForeign = AddressOf(keyForeign);
    // The expected rows, own address first. Neither has been paid, so they appear when empty ones
    // are asked for and vanish when they are not.
    std::string strEntries[2] = {
        "{\"address\":" + Quote(strOwn) + ",\"account\":\"b\",\"amount\":0.00000000,\"confirmations\":0}",
        "{\"address\":" + Quote(strForeign) +
            ",\"account\":\"Shop\",\"amount\":0.00000000,\"confirmations\":0}",
    };
    // The address book's order is that of the destinations.
    bool fOwnFirst =
        CAnyDestination(keyOwn.GetPubKey().GetKeyID()) < CAnyDestination(keyForeign.GetPubKey().GetKeyID());
    // Listing by account sorts by name instead, so "Shop" comes before "b" however the keys fall.
    // In listaccounts "Shop" is missing, as its address is foreign.
    RunCases({
        {"listreceivedbyaddress", "[0,true]",
         "ok [" + strEntries[fOwnFirst ? 0 : 1] + "," + strEntries[fOwnFirst ? 1 : 0] + "]"},
        {"listreceivedbyaddress", "[0,false]", "ok []"},
        {"listreceivedbyaccount", "[0,true]",
         "ok [{\"account\":\"Shop\",\"amount\":0.00000000,\"confirmations\":0},"
         "{\"account\":\"b\",\"amount\":0.00000000,\"confirmations\":0}]"},
        // A foreign label is no account; ledger-only accounts are, negative ones too.
        {"listaccounts", "[]", "ok {\"\":-1.00000000,\"a\":1.00000000,\"b\":0.00000000}"},
        {"getbalance", "[\"a\"]", "ok 1.00000000"},
        {"getbalance", "[\"\",0]", "ok -1.00000000"},
        {"getbalance", "[\"*\"]", "ok 0.00000000"},  // ledger entries cancel out
    });
}

/** The commands on the fixture chain, against each other and the wallet's own sums. */
class RPCBalanceChainTest : public WalletChainTest
{
protected:
    // Takes parameters as values and not as JSON text, so an account or address from one reply can
    // be passed straight into the next call.
    static double Real(const std::string& strMethod, const JSONArray& params)
    {
        return rpcCommandTable.Dispatch(strMethod, params).GetReal();
    }
};

TEST_F(RPCBalanceChainTest, FiguresAgree)
{
    // The blocks are taken before the wallet is installed, so the commands below all see one fixed
    // chain.
    TakeMainUpTo(64);
    pwalletMain = pwallet.get();
    {
        LOCK(pwallet->cs_wallet);
        ASSERT_TRUE(pwallet->SetAddressBookEntry(mapKeys.at("alice").GetPubKey().GetKeyID(), "alice"));
        ASSERT_TRUE(pwallet->SetAddressBookEntry(mapKeys.at("bob").GetPubKey().GetKeyID(), "Bob"));
        // Shares the label "alice" with the key above. The account's figures must then combine two
        // addresses, and the listing by account has two names for three keys.
        ASSERT_TRUE(pwallet->SetAddressBookEntry(mapKeys.at("carol").GetPubKey().GetKeyID(), "alice"));
    }
    // The wallet counts in whole units of which 100000000 make 1.0 in a reply, hence the division.
    EXPECT_DOUBLE_EQ(Real("getbalance", {}), static_cast<double>(pwallet->GetBalance()) / 1e8);

    // At depth 0 unconfirmed transactions may count as well; the higher depths leave out more and
    // more of the recent ones. The commands must agree at each depth.
    for (int nMinDepth : {0, 1, 6}) {
        CJSONValue accounts = rpcCommandTable.Dispatch("listaccounts", {CJSONValue(nMinDepth)});
        double dSum = 0;
        for (const JSONMember& member : accounts.GetObj()) {
            EXPECT_DOUBLE_EQ(Real("getbalance", {CJSONValue(member.first), CJSONValue(nMinDepth)}),
                             member.second.GetReal())
                << member.first << " " << nMinDepth;
            // Adding up doubles gathers rounding errors, so the total is compared within 1e-8, the
            // smallest amount a reply can show. The single figures above need no such margin.
            dSum += member.second.GetReal();
        }
        EXPECT_NEAR(Real("getbalance", {CJSONValue("*"), CJSONValue(nMinDepth)}), dSum, 1e-8) << nMinDepth;

        CJSONValue byAddress = rpcCommandTable.Dispatch("listreceivedbyaddress", {CJSONValue(nMinDepth)});
        for (const CJSONValue& entry : byAddress.GetArray()) {
            const JSONObject& obj = entry.GetObj();
            EXPECT_EQ(JSONShape(entry), "{address:str,account:str,amount:real,confirmations:int}");
            // The depth reported is that of the latest payment counted, so a value below the
            // minimum would mean that a payment was included too early.
            EXPECT_GE(FindJSONValue(obj, "confirmations").GetInt64(), nMinDepth);
            // Asks for the same amount by the other route: the listing and the single query must
            // give one figure for this address.
            EXPECT_DOUBLE_EQ(
                Real("getreceivedbyaddress", {FindJSONValue(obj, "address"), CJSONValue(nMinDepth)}),
                FindJSONValue(obj, "amount").GetReal());
        }
        CJSONValue byAccount = rpcCommandTable.Dispatch("listreceivedbyaccount", {CJSONValue(nMinDepth)});
        std::string strNames;
        for (const CJSONValue& entry : byAccount.GetArray()) {
            const JSONObject& obj = entry.GetObj();
            EXPECT_EQ(JSONShape(entry), "{account:str,amount:real,confirmations:int}");
            // Joins the names in the order received, giving "Bob;alice;", so one comparison covers
            // both their order and their number.
            strNames += FindJSONValue(obj, "account").GetStr() + ";";
            EXPECT_DOUBLE_EQ(
                Real("getreceivedbyaccount", {FindJSONValue(obj, "account"), CJSONValue(nMinDepth)}),
                FindJSONValue(obj, "amount").GetReal());
        }
        // Byte order of the names: upper case before lower case.
        if (nMinDepth == 1) {
            // The checks inside the loop would pass on an empty list, so this makes sure there was
            // something to check.
            EXPECT_FALSE(byAddress.GetArray().empty());
            EXPECT_EQ(strNames, "Bob;alice;") << WriteJSON(byAccount);
        }
    }
    pwalletMain = nullptr;
}

// After the switch onto the fork the wallet holds T_conf, whose input the fork spends otherwise:
// every balance and listing must be what a wallet that only ever saw the new chain and the pool
// gives, with no trace of the replaced payment's sends or fee.
TEST_F(RPCBalanceChainTest, ReplacedPaymentCountsInNoBalance)
{
    TakeMainUpTo(64);
    // The fork is fed in after the main blocks, so the wallet first sees the payment confirmed and
    // then sees its block dropped. The assertion below confirms that the switch took place.
    for (const CBlock& block : vFork)
        ASSERT_TRUE(Take(block));
    ASSERT_EQ(hashBestChain, vFork.back().GetHash());
    // The yardstick: a second wallet with the same keys that knows nothing of the earlier chain.
    CWallet walletFresh;
    ImportFixtureKeys(walletFresh);
    {
        LOCK(cs_main);
        // Starts at the first block and follows the chain that is best now, so the replaced blocks
        // are not read.
        walletFresh.RescanWallet(pindexGenesisEntry);
        std::vector<uint256> vPool;
        mempool.ListTransactionHashes(vPool);
        ASSERT_EQ(vPool.size(), 1u);  // T_back
        CTransaction tx;
        ASSERT_TRUE(mempool.lookup(vPool[0], tx));
        // A rescan reads blocks alone, so the one transaction still in the pool has to be handed
        // over separately, with no block.
        walletFresh.AddIfInvolvingWallet(tx, nullptr, true, false);
    }
    // If the fresh wallet held this transaction too, both wallets could be wrong in the same way
    // and the comparison would show nothing.
    ASSERT_EQ(walletFresh.mapWallet.count(
                  uint256("163fd9cc82ba8e54858457dcc29e0a6dc3d632db445f55519f611e8af8127c7a")),
              0u);

    // Covers the balance with no parameters, over all accounts at two depths and of the default
    // account, as well as two listings. Depth 0 matters most, as that is where an unconfirmed
    // leftover could slip in.
    const std::vector<std::pair<std::string, JSONArray>> vCalls = {
        {"getbalance", {}},
        {"getbalance", {CJSONValue("*"), CJSONValue(0)}},
        {"getbalance", {CJSONValue("*"), CJSONValue(1)}},
        {"getbalance", {CJSONValue(""), CJSONValue(0)}},
        {"listaccounts", {CJSONValue(0)}},
        {"listunspent", {CJSONValue(0)}},
    };
    for (const auto& call : vCalls) {
        // The commands read pwalletMain, so pointing it at one wallet and then the other runs the
        // same call on both. Comparing whole texts catches a differing entry as well as a
        // differing sum.
        pwalletMain = &walletFresh;
        const std::string strFresh = WriteJSON(rpcCommandTable.Dispatch(call.first, call.second));
        pwalletMain = pwallet.get();
        const std::string strLived = WriteJSON(rpcCommandTable.Dispatch(call.first, call.second));
        EXPECT_EQ(strLived, strFresh) << call.first << " " << WriteJSON(CJSONValue(call.second));
    }
    // Cleared before the test's wallets go away, so the global is not left pointing at one of
    // them.
    pwalletMain = nullptr;
}
