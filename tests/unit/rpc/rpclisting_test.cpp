#include <gtest/gtest.h>

#include <set>

#include "../wallet/wallet_chain_env.h"
#include "chain/chainindex.h"
#include "chain/main.h"
#include "rpc_wallet_env.h"
#include "script/script.h"
#include "wallet/walletdb.h"
#include "wallet/walletledger.h"

namespace {

const int64_t COIN = 100000000;

const char* const pszGetTxHelp =
    "gettransaction <txid>\nGet detailed information about in-wallet transaction <txid>";
const char* const pszListTxHelp =
    "listtransactions [account] [count=10] [from=0]\nReturns up to [count] most recent transactions "
    "skipping the first [from] transactions for account [account].";
const char* const pszSinceHelp =
    "listsinceblock [blockhash] [target-confirmations]\nGet all transactions in blocks since block "
    "[blockhash], or all transactions if omitted";

/** "category account amount" of each entry, joined by "; ": the part of a listing that its
 *  order and filters decide. */
std::string Brief(const CJSONValue& entries)
{
    std::string str;
    for (const CJSONValue& entry : entries.GetArray()) {
        const JSONObject& obj = entry.GetObj();
        if (!str.empty()) str += "; ";
        str += FindJSONValue(obj, "category").GetStr() + " " + FindJSONValue(obj, "account").GetStr() + " " +
               WriteJSON(FindJSONValue(obj, "amount"));
    }
    return str;
}

/** Transactions made by hand on a wallet without a chain (so none is confirmed): a payment in
 *  from outside to two own keys, one of them labelled "acct", and a payment out of it to a
 *  foreign key with change; and a move between the default account and "acct". */
class RPCListingTest : public RPCWalletTest
{
protected:
    CKey keyPlain, keyAcct, keyChange, keyForeign;
    uint256 hashIn, hashOut;

    void SetUp() override
    {
        RPCWalletTest::SetUp();
        keyPlain = AddOwnKey(true);
        keyAcct = AddOwnKey(true);
        keyChange = AddOwnKey(true);
        keyForeign.MakeNewKey(true);
        LOCK2(cs_main, pwallet->cs_wallet);
        ASSERT_TRUE(pwallet->SetAddressBookEntry(keyAcct.GetPubKey().GetKeyID(), "acct"));

        CTransaction txIn;
        txIn.vin.resize(1);
        txIn.vin[0].prevout = COutPoint(uint256("0123"), 0);
        txIn.vout.emplace_back(5 * COIN, ScriptOf(keyPlain));
        txIn.vout.emplace_back(2 * COIN, ScriptOf(keyAcct));
        txIn.strTxComment = "first";
        hashIn = Store(txIn, 1000, {{"comment", "hi"}, {"to", "shop"}});

        CTransaction txOut;
        txOut.vin.resize(1);
        txOut.vin[0].prevout = COutPoint(hashIn, 0);
        txOut.vout.emplace_back(3 * COIN, ScriptOf(keyForeign));
        txOut.vout.emplace_back(199 * COIN / 100, ScriptOf(keyChange));
        hashOut = Store(txOut, 2000, {});

        CWalletDB walletdb("wallet.dat", "r+");
        CLedgerEntry debit;
        debit.strAccount = "";
        debit.nAmount = -COIN;
        debit.nTime = 1500;
        debit.strOtherAccount = "acct";
        debit.strComment = "lunch";
        ASSERT_TRUE(walletdb.WriteLedgerEntry(debit));
        CLedgerEntry credit = debit;
        credit.strAccount = "acct";
        credit.nAmount = COIN;
        credit.strOtherAccount = "";
        ASSERT_TRUE(walletdb.WriteLedgerEntry(credit));
    }

    static CScript ScriptOf(const CKey& key)
    {
        CScript script;
        script.AssignDestination(key.GetPubKey().GetKeyID());
        return script;
    }

    uint256 Store(const CTransaction& tx, uint32_t nTime, const std::map<std::string, std::string>& mapValues)
    {
        CWalletTx wtx(pwallet.get(), tx);
        EXPECT_TRUE(pwallet->AddToWallet(wtx));
        CWalletTx& wtxStored = pwallet->mapWallet[tx.GetHash()];
        wtxStored.nReceivedTime = nTime;
        wtxStored.mapTxValues = mapValues;
        return tx.GetHash();
    }

    static std::string Hash(const uint256& hash) { return Quote(hash.ToString()); }
};

}  // namespace

TEST_F(RPCListingTest, HelpCountsAndErrors)
{
    RunCases({
        {"gettransaction", "[]", RPCErrorText(-1, pszGetTxHelp)},
        {"gettransaction", "[\"a\",\"b\"]", RPCErrorText(-1, pszGetTxHelp)},
        {"gettransaction", "[1]", RPCErrorText(-1, "value is type int, expected str")},
        {"gettransaction", "[\"not hex\"]", RPCErrorText(-5, "Invalid or non-wallet transaction id")},
        {"gettransaction", "[" + Hash(uint256("0123")) + "]",
         RPCErrorText(-5, "Invalid or non-wallet transaction id")},
        {"listtransactions", "[\"*\",1,0,4]", RPCErrorText(-1, pszListTxHelp)},
        {"listtransactions", "[1]", RPCErrorText(-1, "value is type int, expected str")},
        {"listtransactions", "[\"*\",\"1\"]", RPCErrorText(-1, "value is type str, expected int")},
        {"listtransactions", "[\"*\",-1]", RPCErrorText(-8, "Negative count")},
        {"listtransactions", "[\"*\",1,-1]", RPCErrorText(-8, "Negative from")},
        {"listtransactions", "[\"*\",-1,-1]", RPCErrorText(-8, "Negative count")},
        {"listtransactions", "[\"*\",0]", "ok []"},
        {"listtransactions", "[\"*\",10,5]", "ok []"},
        {"listsinceblock", "[1]", RPCErrorText(-1, "value is type int, expected str")},
        {"listsinceblock", "[\"00\",0]", RPCErrorText(-8, "Invalid parameter")},
        {"listsinceblock", "[\"00\",-5]", RPCErrorText(-8, "Invalid parameter")},
        {"listsinceblock", "[\"00\",\"2\"]", RPCErrorText(-1, "value is type str, expected int")},
    });
    // Only the help flag gives listsinceblock's help; extra parameters are ignored.
    EXPECT_EQ(rpcCommandTable.BuildHelpText("listsinceblock"), pszSinceHelp);
    EXPECT_EQ(Outcome("listsinceblock", "[\"00\",1,2,3,4]").substr(0, 19), "ok {\"transactions\":");
}

TEST_F(RPCListingTest, GetTransactionOfPaymentsInAndOut)
{
    std::string strPlain = AddressOf(keyPlain), strAcct = AddressOf(keyAcct);
    std::string strForeign = AddressOf(keyForeign);
    std::string strInfoIn = "\"confirmations\":0,\"txid\":" + Hash(hashIn) +
                            ",\"time\":1000,\"tx-comment\":\"first\",\"comment\":\"hi\",\"to\":\"shop\"";
    // The change output gives no entry; the fee is the inputs' excess, shown negative.
    RunCases({
        {"gettransaction", "[" + Hash(hashIn) + "]",
         "ok {\"amount\":7.00000000," + strInfoIn +
             ",\"details\":[{\"account\":\"\",\"address\":" + Quote(strPlain) +
             ",\"category\":\"receive\",\"amount\":5.00000000},{\"account\":\"acct\",\"address\":" +
             Quote(strAcct) + ",\"category\":\"receive\",\"amount\":2.00000000}]}"},
        {"gettransaction", "[" + Quote("  0x" + hashOut.ToString() + " tail") + "]",
         "ok {\"amount\":-3.00000000,\"fee\":-0.01000000,\"confirmations\":0,\"txid\":" + Hash(hashOut) +
             ",\"time\":2000,\"tx-comment\":\"\",\"details\":[{\"account\":\"\",\"address\":" +
             Quote(strForeign) + ",\"category\":\"send\",\"amount\":-3.00000000,\"fee\":-0.01000000}]}"},
    });
}

TEST_F(RPCListingTest, ListTransactionsOrderPagesAndAccounts)
{
    // Newest first: the payment out (2000), the two moves (1500; the later written first), the
    // payment in (1000, its entries in output order); the page is then turned oldest first.
    const std::string strAll =
        "receive acct 2.00000000; receive  5.00000000; move  -1.00000000; move acct 1.00000000; "
        "send  -3.00000000";
    const struct
    {
        const char* pszParams;
        std::string strBrief;
    } vCases[] = {
        {"[]", strAll},
        {"[\"*\",10,0]", strAll},
        {"[\"*\",2147483647,2147483647]", ""},
        {"[\"*\",2147483647]", strAll},
        {"[\"*\",2]", "move acct 1.00000000; send  -3.00000000"},
        {"[\"*\",2,1]", "move  -1.00000000; move acct 1.00000000"},
        // The newest entries of one transaction come out in reverse order too.
        {"[\"*\",2,3]", "receive acct 2.00000000; receive  5.00000000"},
        {"[\"*\",1,4]", "receive acct 2.00000000"},
        {"[\"*\",3,4]", "receive acct 2.00000000"},
        {"[\"\"]", "receive  5.00000000; move  -1.00000000; send  -3.00000000"},
        {"[\"acct\"]", "receive acct 2.00000000; move acct 1.00000000"},
        {"[\"nobody\"]", ""},
    };
    for (const auto& c : vCases)
        EXPECT_EQ(Brief(Call("listtransactions", c.pszParams)), c.strBrief) << c.pszParams;

    CJSONValue all = Call("listtransactions");
    const JSONArray& arr = all.GetArray();
    ASSERT_EQ(arr.size(), 5u);
    EXPECT_EQ(JSONShape(arr[0]),
              "{account:str,address:str,category:str,amount:real,confirmations:int,txid:str,time:int,"
              "tx-comment:str,comment:str,to:str}");
    EXPECT_EQ(WriteJSON(arr[2]),
              "{\"account\":\"\",\"category\":\"move\",\"time\":1500,\"amount\":-1.00000000,"
              "\"otheraccount\":\"acct\",\"comment\":\"lunch\"}");
    EXPECT_EQ(
        JSONShape(arr[4]),
        "{account:str,address:str,category:str,amount:real,fee:real,confirmations:int,txid:str,time:int,"
        "tx-comment:str}");
}

TEST_F(RPCListingTest, ListSinceBlockWithoutChainListsEverything)
{
    // No chain: no block to count from, so every wallet transaction is listed.
    CJSONValue since = Call("listsinceblock", "[\"00\"]");
    EXPECT_EQ(FindJSONValue(since.GetObj(), "transactions").GetArray().size(), 3u);
}

/** The commands on the fixture chain: coinbases mature and immature, a reorganisation, and the
 *  block-relative listing. */
class RPCListingChainTest : public WalletChainTest
{
protected:
    void SetUp() override
    {
        WalletChainTest::SetUp();
        TakeMainUpTo(64);
        pwalletMain = pwallet.get();
        // Labelled, the fixture's payments between its keys are payments, not change.
        LOCK(pwallet->cs_wallet);
        for (const char* pszName : {"alice", "carol"})
            ASSERT_TRUE(pwallet->SetAddressBookEntry(mapKeys.at(pszName).GetPubKey().GetKeyID(), pszName));
        pwallet->InvalidateCachedAmounts();
    }

    static CJSONValue Call(const std::string& strMethod, const JSONArray& params)
    {
        return rpcCommandTable.Dispatch(strMethod, params);
    }

    /** The txids of a listsinceblock answer. */
    static std::set<std::string> SinceTxids(const JSONArray& params, std::string* pstrLast = nullptr)
    {
        CJSONValue since = Call("listsinceblock", params);
        std::set<std::string> setTxids;
        for (const CJSONValue& entry : FindJSONValue(since.GetObj(), "transactions").GetArray())
            setTxids.insert(FindJSONValue(entry.GetObj(), "txid").GetStr());
        if (pstrLast) *pstrLast = FindJSONValue(since.GetObj(), "lastblock").GetStr();
        return setTxids;
    }

    /** Whether the wallet transaction shows in listings at all: one paid between the wallet's
     *  own unlabelled keys is change throughout and has no entry. */
    bool Listed(const uint256& hash)
    {
        auto it = pwallet->mapWallet.find(hash);
        if (it == pwallet->mapWallet.end()) return false;
        JSONArray entries;
        AppendWalletTxEntries(it->second, "*", 0, false, entries);
        return !entries.empty();
    }

    /** The listed wallet transactions of main's blocks nFrom..nTo. */
    std::set<std::string> MainTxids(int nFrom, int nTo)
    {
        std::set<std::string> setTxids;
        for (int h = nFrom; h <= nTo; h++)
            for (const CTransaction& tx : vMain[h - 1].vtx)
                if (Listed(tx.GetHash())) setTxids.insert(tx.GetHash().ToString());
        return setTxids;
    }
};

TEST_F(RPCListingChainTest, CoinbasesByMaturityAndChain)
{
    // Block 15's coinbase has 50 confirmations, block 16's 49.
    const uint256 hashMature = vMain[14].vtx[0].GetHash(), hashYoung = vMain[15].vtx[0].GetHash();
    CJSONValue mature = Call("gettransaction", {CJSONValue(hashMature.ToString())});
    CJSONValue young = Call("gettransaction", {CJSONValue(hashYoung.ToString())});
    EXPECT_EQ(JSONShape(mature),
              "{amount:real,confirmations:int,blockhash:str,blockindex:int,txid:str,time:int,tx-comment:str,"
              "details:[{account:str,category:str,amount:real}]}");
    const JSONObject& objMature = mature.GetObj();
    double dReward = static_cast<double>(vMain[14].vtx[0].GetValueOut()) / COIN;
    EXPECT_EQ(FindJSONValue(objMature, "amount").GetReal(), dReward);
    EXPECT_EQ(FindJSONValue(objMature, "confirmations").GetInt64(), 50);
    EXPECT_EQ(FindJSONValue(objMature, "blockhash").GetStr(), vMain[14].GetHash().ToString());
    EXPECT_EQ(FindJSONValue(objMature, "blockindex").GetInt64(), 0);
    EXPECT_EQ(Brief(FindJSONValue(objMature, "details")), "generate  " + WriteJSON(CJSONValue(dReward)));
    // Immature coins are no credit yet, but the entry shows them.
    const JSONObject& objYoung = young.GetObj();
    EXPECT_EQ(FindJSONValue(objYoung, "amount").GetReal(), 0.0);
    double dYoung = static_cast<double>(vMain[15].vtx[0].GetValueOut()) / COIN;
    EXPECT_EQ(Brief(FindJSONValue(objYoung, "details")), "immature  " + WriteJSON(CJSONValue(dYoung)));
    // Generated coins belong to the default account alone.
    EXPECT_NE(Brief(Call("listtransactions", {CJSONValue(""), CJSONValue(1000)})).find("generate"),
              std::string::npos);
    EXPECT_EQ(Brief(Call("listtransactions", {CJSONValue("other"), CJSONValue(1000)})), "");

    // After the fork takes over, main's last two coinbases are orphans with no block members.
    for (const CBlock& block : vFork)
        ASSERT_TRUE(Take(block));
    ASSERT_EQ(nBestHeight, 65);
    CJSONValue orphan = Call("gettransaction", {CJSONValue(vMain[63].vtx[0].GetHash().ToString())});
    EXPECT_EQ(JSONShape(orphan),
              "{amount:real,confirmations:int,txid:str,time:int,tx-comment:str,details:[{account:str,"
              "category:str,amount:real}]}");
    EXPECT_EQ(Brief(FindJSONValue(orphan.GetObj(), "details")).substr(0, 8), "orphan  ");
}

TEST_F(RPCListingChainTest, ListSinceBlock)
{
    std::string strLast;
    const std::string strTip = vMain[63].GetHash().ToString();
    EXPECT_EQ(SinceTxids({}, &strLast), MainTxids(1, 64));
    EXPECT_EQ(strLast, strTip);
    // An unknown block counts as the genesis block.
    EXPECT_EQ(SinceTxids({CJSONValue(std::string(64, 'f'))}), MainTxids(1, 64));
    EXPECT_EQ(SinceTxids({CJSONValue(strTip)}, &strLast), std::set<std::string>());
    EXPECT_EQ(SinceTxids({CJSONValue(vMain[61].GetHash().ToString())}), MainTxids(63, 64));

    // The last block: target 1 the tip, target n the block n-1 below it, past the genesis block zero.
    const struct
    {
        int nTarget;
        std::string strLast;
    } vCases[] = {
        {1, strTip},
        {2, vMain[62].GetHash().ToString()},
        {6, vMain[58].GetHash().ToString()},
        {64, vMain[0].GetHash().ToString()},
        {65, hashGenesisBlock.ToString()},
        {66, std::string(64, '0')},
        {2147483647, std::string(64, '0')},
    };
    for (const auto& c : vCases) {
        SinceTxids({CJSONValue(strTip), CJSONValue(c.nTarget)}, &strLast);
        EXPECT_EQ(strLast, c.strLast) << c.nTarget;
    }

    // The pay-out below is unconfirmed: listed from any block, and with its comment.
    CWalletTx wtx;
    ASSERT_EQ(pwallet->SendMoney(ForeignScript(), 100000000, wtx, false, "rent"), "");
    EXPECT_EQ(SinceTxids({CJSONValue(strTip)}), std::set<std::string>{wtx.GetHash().ToString()});
    CJSONValue tx = Call("gettransaction", {CJSONValue(wtx.GetHash().ToString())});
    EXPECT_EQ(FindJSONValue(tx.GetObj(), "tx-comment").GetStr(), "rent");
    EXPECT_EQ(FindJSONValue(tx.GetObj(), "amount").GetReal(), -1.0);
    EXPECT_LT(FindJSONValue(tx.GetObj(), "fee").GetReal(), 0.0);

    // From a block of the branch that lost: listed from the first block of its locator that is on
    // the best chain (here the fork point, block 62).
    for (const CBlock& block : vFork)
        ASSERT_TRUE(Take(block));
    std::set<std::string> setSince = SinceTxids({CJSONValue(strTip)});
    std::set<std::string> setAfter62;
    for (const auto& item : pwallet->mapWallet) {
        if (item.second.GetConfirmationDepth() < 65 - 62 + 1 && Listed(item.first))
            setAfter62.insert(item.first.ToString());
    }
    EXPECT_EQ(setSince, setAfter62);
    EXPECT_TRUE(setSince.count(vMain[63].vtx[0].GetHash().ToString()));  // now an orphan
    EXPECT_TRUE(setSince.count(vFork[0].vtx[0].GetHash().ToString()));
    EXPECT_FALSE(setSince.count(vMain[61].vtx[0].GetHash().ToString()));
}
