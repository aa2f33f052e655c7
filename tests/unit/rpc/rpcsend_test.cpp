/*
 * Checks the commands that pay, move amounts between accounts and set the fee and minimum input.
 * RPCSendTest uses a wallet without coins for refusals, settings and ledger moves, while
 * RPCSendChainTest uses a wallet with coins from the fixture chain and looks up each payment by
 * the txid the command returned. Commands take amounts in whole coins, and the checks count in
 * units of 0.00000001. The commands act on process-wide state, so CSettingsScope restores the fee
 * settings, and tests that swap pwalletMain or install a write filter put these back themselves.
 */
#include <gtest/gtest.h>

#include <string>

#include "../wallet/wallet_chain_env.h"
#include "chain/txmempool.h"
#include "crypto/base58.h"
#include "crypto/key.h"
#include "rpc_wallet_env.h"
#include "wallet/walletdb.h"
#include "wallet/walletledger.h"

namespace {

// These help texts are compared in full, so they have to follow any change in the commands' own
// wording.
const char* const pszSendToHelp =
    "sendtoaddress <quillaretaddress> <amount> [comment] [comment-to] [tx-comment]\n"
    "<amount> is a real and is rounded to the nearest 0.00000001";
const char* const pszSendFromHelp =
    "sendfrom <fromaccount> <toquillaretaddress> <amount> [minconf=1] [comment] [comment-to] [tx-comment]\n"
    "<amount> is a real and is rounded to the nearest 0.00000001";
const char* const pszSendManyHelp =
    "sendmany <fromaccount> {address:amount,...} [minconf=1] [comment] [tx-comment]\n"
    "amounts are double-precision floating point numbers";
const char* const pszMoveHelp =
    "move <fromaccount> <toaccount> <amount> [minconf=1] [comment]\n"
    "Move from one account in your wallet to another.";
// Expected after the help of the three sending commands when the wallet is locked, but not after
// that of move, which needs no keys.
const char* const pszSuffix = "\nrequires wallet passphrase to be set with walletpassphrase first";

// The new key is not given to the wallet, so a payment to it leaves the wallet. Each call makes
// another key, which gives the tests two different addresses where a repeated one would be
// refused.
std::string ForeignAddress()
{
    CKey key;
    key.MakeNewKey(true);
    return RPCCalls::AddressOf(key);
}

/** Refuses every ledger entry after the first one it sees. */
int nLedgerWritesAllowed = 0;
bool RefuseLaterLedgerEntries(const std::string& strType)
{
    // Other record types pass without using up the allowance, because the || stops before the
    // countdown. With an allowance of 1, the first "acentry" sees 1 and passes, the second sees 0
    // and is refused, and the count goes on below zero, so later ones are refused too. The
    // allowance must be set before the filter is installed.
    return strType != "acentry" || nLedgerWritesAllowed-- > 0;
}

/** Keeps the process-wide fee and minimum-input settings of a test to itself. */
class CSettingsScope
{
public:
    // The values are saved when the fixture is built, before SetUp runs, and restored when it is
    // destroyed, after TearDown. They are put back even when a test stops at a failed ASSERT.
    CSettingsScope() : nFee(nTransactionFee), nMinInput(nMinimumInput) {}
    ~CSettingsScope()
    {
        nTransactionFee = nFee;
        nMinimumInput = nMinInput;
    }

private:
    int64_t nFee, nMinInput;
};

class RPCSendTest : public RPCWalletTest
{
protected:
    CSettingsScope settings;

    int64_t LedgerSum(const std::string& strAccount)
    {
        // Opens the wallet file for this one call, so the sum comes from the stored ledger entries
        // and a rolled back move does not show in it.
        CWalletDB walletdb("wallet.dat", "r+");
        return walletdb.GetAccountLedgerSum(strAccount);
    }
};

}  // namespace

TEST_F(RPCSendTest, HelpCountsAndRefusalsBeforeAnythingIsBuilt)
{
    std::string strTo = ForeignAddress();
    // A second address is needed for the row where the sum is too large, since using strTo twice
    // would be refused as a duplicate before the amounts are added.
    std::string strTo2 = ForeignAddress();
    std::string strQ = Quote(strTo);
    // The codes show how far a call got: -1 for a wrong count or type, then -11, -5 and -3 for
    // account, address and amount, and last the balance or the wallet itself. A null stands for a
    // comment left out in sendtoaddress, whereas move refuses it. The same lack of coins gives -4
    // from sendtoaddress, which asks the wallet, and -6 from sendfrom and sendmany, which test the
    // account first.
    RunCases({
        {"sendtoaddress", "[" + strQ + "]", RPCErrorText(-1, pszSendToHelp)},
        {"sendtoaddress", "[" + strQ + ",1,\"a\",\"b\",\"c\",\"d\"]", RPCErrorText(-1, pszSendToHelp)},
        {"sendfrom", "[\"\"," + strQ + "]", RPCErrorText(-1, pszSendFromHelp)},
        {"sendfrom", "[\"\"," + strQ + ",1,1,\"a\",\"b\",\"c\",\"d\"]", RPCErrorText(-1, pszSendFromHelp)},
        {"sendmany", "[\"\"]", RPCErrorText(-1, pszSendManyHelp)},
        {"sendmany", "[\"\",{},1,\"a\",\"b\",\"c\"]", RPCErrorText(-1, pszSendManyHelp)},
        {"move", "[\"a\",\"b\"]", RPCErrorText(-1, pszMoveHelp)},
        {"move", "[\"a\",\"b\",1,1,\"c\",\"d\"]", RPCErrorText(-1, pszMoveHelp)},
        {"settxfee", "[]",
         RPCErrorText(-1,
                      "settxfee <amount>\n<amount> is a real and is rounded to the nearest "
                      "0.00000001")},
        {"setmininput", "[1,2]",
         RPCErrorText(-1,
                      "setmininput <amount>\n<amount> is a real and is rounded to "
                      "the nearest 0.00000001")},

        {"sendtoaddress", "[\"nonsense\",1]", RPCErrorText(-5, "Invalid Quillaret address")},
        {"sendtoaddress", "[" + strQ + ",0]", RPCErrorText(-3, "Invalid amount")},
        {"sendtoaddress", "[" + strQ + ",-1]", RPCErrorText(-3, "Invalid amount")},
        {"sendtoaddress", "[" + strQ + ",1429000000]", RPCErrorText(-3, "Invalid amount")},
        {"sendtoaddress", "[" + strQ + ",\"1.0\"]", RPCErrorText(-1, "value is type str, expected real")},
        {"sendtoaddress", "[" + strQ + ",1,7]", RPCErrorText(-1, "value is type int, expected str")},
        // Rounded to nothing: the wallet's send path refuses it.
        {"sendtoaddress", "[" + strQ + ",0.000000001]", RPCErrorText(-4, "Invalid amount")},
        {"sendtoaddress", "[" + strQ + ",1,null,null,\"c\"]", RPCErrorText(-4, "Insufficient funds")},

        {"sendfrom", "[\"*\"," + strQ + ",1]", RPCErrorText(-11, "Invalid account name")},
        {"sendfrom", "[\"\",\"nonsense\",1]", RPCErrorText(-5, "Invalid Quillaret address")},
        {"sendfrom", "[\"\"," + strQ + ",0]", RPCErrorText(-3, "Invalid amount")},
        {"sendfrom", "[\"\"," + strQ + ",1,\"6\"]", RPCErrorText(-1, "value is type str, expected int")},
        {"sendfrom", "[\"\"," + strQ + ",1]", RPCErrorText(-6, "Account has insufficient funds")},

        {"sendmany", "[\"*\",{}]", RPCErrorText(-11, "Invalid account name")},
        {"sendmany", "[\"\",\"x\"]", RPCErrorText(-1, "value is type str, expected obj")},
        {"sendmany", "[\"\",{\"nonsense\":1}]", RPCErrorText(-5, "Invalid Quillaret address:nonsense")},
        {"sendmany", "[\"\",{" + strQ + ":1," + strQ + ":2}]",
         RPCErrorText(-8, "Invalid parameter, duplicated address: " + strTo)},
        // The first bad member decides.
        {"sendmany", "[\"\",{" + strQ + ":0,\"nonsense\":1}]", RPCErrorText(-3, "Invalid amount")},
        {"sendmany", "[\"\",{" + strQ + ":1,\"nonsense\":0}]",
         RPCErrorText(-5, "Invalid Quillaret address:nonsense")},
        // Each amount is in range but their sum is not.
        {"sendmany", "[\"\",{" + strQ + ":1000000000," + Quote(strTo2) + ":1000000000}]",
         RPCErrorText(-3, "Invalid amount")},
        {"sendmany", "[\"\",{" + strQ + ":1}]", RPCErrorText(-6, "Account has insufficient funds")},
        // Nothing to pay passes the balance test and cannot be built.
        {"sendmany", "[\"\",{}]", RPCErrorText(-4, "Transaction creation failed")},

        {"move", "[\"*\",\"b\",1]", RPCErrorText(-11, "Invalid account name")},
        {"move", "[\"a\",\"*\",1]", RPCErrorText(-11, "Invalid account name")},
        {"move", "[\"a\",\"b\",0]", RPCErrorText(-3, "Invalid amount")},
        {"move", "[\"a\",\"b\",1,\"1\"]", RPCErrorText(-1, "value is type str, expected int")},
        {"move", "[\"a\",\"b\",1,1,null]", RPCErrorText(-1, "value is type null, expected str")},

        {"settxfee", "[-1]", RPCErrorText(-3, "Invalid amount")},
        {"settxfee", "[\"0\"]", RPCErrorText(-1, "value is type str, expected real")},
        {"setmininput", "[1430000001]", RPCErrorText(-3, "Invalid amount")},
    });
    // None of the refusals may leave a transaction or a ledger entry behind.
    EXPECT_EQ(pwallet->mapWallet.size(), 0u);
    EXPECT_EQ(CountRecords("acentry"), 0);
}

TEST_F(RPCSendTest, SettingsTakeZeroAndRoundedAmounts)
{
    // 0.02 becomes 2000000 units. 0.000000005 is half a unit and is rounded up to 1, not down to
    // 0.
    RunCases({
        {"settxfee", "[0.02]", "ok true"},
        {"setmininput", "[0.000000005]", "ok true"},
    });
    EXPECT_EQ(nTransactionFee, 2000000);
    EXPECT_EQ(nMinimumInput, 1);
    // Zero is a valid setting here, although the sending commands refuse it as an amount. It also
    // has to replace the values set just before.
    RunCases({
        {"settxfee", "[0]", "ok true"},
        {"setmininput", "[0.0]", "ok true"},
    });
    EXPECT_EQ(nTransactionFee, 0);
    EXPECT_EQ(nMinimumInput, 0);
}

TEST_F(RPCSendTest, MoveWritesBothEntriesOrNeither)
{
    // A move does not look at the balance, so A may fall to -5. B gets 5 and gives 1.5, which
    // leaves 3.5, and the default account "" ends at 1.5. The minconf of 6 in the second move
    // changes nothing in this.
    RunCases({
        {"move", "[\"A\",\"B\",5]", "ok true"},
        {"move", "[\"B\",\"\",1.5,6,\"rent\"]", "ok true"},
        {"getbalance", "[\"A\"]", "ok -5.00000000"},
        {"getbalance", "[\"B\"]", "ok 3.50000000"},
        {"getbalance", "[\"\"]", "ok 1.50000000"},
    });
    std::list<CLedgerEntry> entries;
    {
        CWalletDB walletdb("wallet.dat", "r+");
        walletdb.ListAccountCreditDebit("B", entries);
    }
    // B has the credit of 5 from the first move and the debit of 1.5 from the second. The debit
    // comes last and names the receiving account, here the empty name.
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries.back().nAmount, -150000000);
    EXPECT_EQ(entries.back().strOtherAccount, "");
    EXPECT_EQ(entries.back().strComment, "rent");

    // The credit is refused after the debit was written: the transaction takes both back.
    nLedgerWritesAllowed = 1;
    pWalletWriteFilter = RefuseLaterLedgerEntries;
    EXPECT_EQ(Outcome("move", "[\"A\",\"B\",1]"), RPCErrorText(-20, "database error"));
    // Removed before anything else is written, as the used-up allowance would refuse every further
    // ledger entry.
    pWalletWriteFilter = nullptr;
    EXPECT_EQ(LedgerSum("A"), -500000000);
    EXPECT_EQ(LedgerSum("B"), 350000000);
    // Two successful moves with two entries each make four; the failed one adds none.
    EXPECT_EQ(CountRecords("acentry"), 4);

    // No file, no ledger.
    std::unique_ptr<CWallet> pwalletMemory(new CWallet());
    pwalletMain = pwalletMemory.get();
    EXPECT_EQ(Outcome("move", "[\"A\",\"B\",1]"), RPCErrorText(-20, "database error"));
    // Set back before pwalletMemory is destroyed, so that pwalletMain does not point to a wallet
    // that is gone.
    pwalletMain = pwallet.get();
}

TEST_F(RPCSendTest, LockedWalletRefusesSendsAfterTheParameters)
{
    std::string strQ = Quote(ForeignAddress());
    CSecureString strPass("send pass");
    // Encrypts the wallet directly instead of through the command, so no shutdown is asked for.
    // The wallet is locked afterwards.
    ASSERT_TRUE(pwallet->EncryptWallet(strPass));
    const std::string strLocked =
        RPCErrorText(-13, "Error: Please enter the wallet passphrase with walletpassphrase first.");
    // Parameters are checked first, then the lock, then the funds. This wallet has no coins, yet
    // the valid sends report the lock and not a lack of funds.
    RunCases({
        {"sendtoaddress", "[]", RPCErrorText(-1, std::string(pszSendToHelp) + pszSuffix)},
        {"sendfrom", "[]", RPCErrorText(-1, std::string(pszSendFromHelp) + pszSuffix)},
        {"sendmany", "[]", RPCErrorText(-1, std::string(pszSendManyHelp) + pszSuffix)},
        {"move", "[]", RPCErrorText(-1, pszMoveHelp)},
        {"sendtoaddress", "[\"nonsense\",1]", RPCErrorText(-5, "Invalid Quillaret address")},
        {"sendtoaddress", "[" + strQ + ",0]", RPCErrorText(-3, "Invalid amount")},
        {"sendtoaddress", "[" + strQ + ",1]", strLocked},
        {"sendfrom", "[\"\"," + strQ + ",1]", strLocked},
        {"sendmany", "[\"\",{\"nonsense\":1}]", RPCErrorText(-5, "Invalid Quillaret address:nonsense")},
        {"sendmany", "[\"\",{" + strQ + ":1}]", strLocked},
        // Neither moves nor settings need the keys.
        {"move", "[\"A\",\"B\",1]", "ok true"},
        {"settxfee", "[0.001]", "ok true"},
    });
}

/** The sending commands on the fixture chain: payments built, pooled and recorded. */
class RPCSendChainTest : public WalletChainTest, protected RPCCalls
{
protected:
    CSettingsScope settings;

    void SetUp() override
    {
        WalletChainTest::SetUp();
        // Connects the chain that gives the wallet its coins, so it has to come before any
        // payment.
        TakeMainUpTo(64);
        {
            // The key pool is filled under cs_wallet. It provides the keys for change, and filling
            // it here lets a test compare its size before and after refused sends.
            LOCK(pwallet->cs_wallet);
            ASSERT_TRUE(pwallet->TopUpKeyPool());
        }
        // The commands find the wallet through this pointer, so it must be set before the first
        // Call.
        pwalletMain = pwallet.get();
        nTransactionFee = 0;
    }

    const CWalletTx& SentTx(const CJSONValue& txid)
    {
        uint256 hash(txid.GetStr());
        // Turning the txid into a hash and back must give the same text, which shows the reply was
        // a complete hash in the usual form.
        EXPECT_EQ(txid.GetStr(), hash.GetHex());
        // EXPECT is used because ASSERT cannot be used in a function that returns a value. After a
        // failure here the lookup below still returns an entry, but an empty one, so later checks
        // on it fail as well.
        EXPECT_TRUE(pwallet->mapWallet.count(hash)) << txid.GetStr();
        EXPECT_TRUE(mempool.exists(hash));
        return pwallet->mapWallet[hash];
    }

    static int64_t PaidTo(const CWalletTx& wtx, const std::string& strAddress)
    {
        CScript script;
        // Compares scripts, not addresses, and adds up all outputs with the same script. Change
        // goes to another script and is left out; an address that was not paid gives 0.
        script.AssignDestination(CAddressCodec(strAddress).ToDestination());
        int64_t nPaid = 0;
        for (const CTxOut& txout : wtx.vout)
            if (txout.scriptPubKey == script) nPaid += txout.nValue;
        return nPaid;
    }
};

TEST_F(RPCSendChainTest, PaymentsCarryTheirComments)
{
    std::string strTo = ForeignAddress(), strTo2 = ForeignAddress();
    // The tx-comment is cut to 140 characters, so 200 go in and the first 140 must come out, in
    // all three sending commands.
    std::string strLong(200, 'c');
    std::string strCut(140, 'c');

    const CWalletTx& wtxPlain =
        SentTx(Call("sendtoaddress", "[" + Quote(strTo) + ",1.5,null,null,\"pay text\"]"));
    // A null comment must leave no key at all in the map, not a key with an empty value.
    EXPECT_TRUE(wtxPlain.mapTxValues.count("comment") == 0 && wtxPlain.mapTxValues.count("to") == 0);
    EXPECT_EQ(wtxPlain.strTxComment, "pay text");
    EXPECT_EQ(PaidTo(wtxPlain, strTo), 150000000);

    const CWalletTx& wtxTo =
        SentTx(Call("sendtoaddress", "[" + Quote(strTo) + ",0.25,\"note\",\"shop\"," + Quote(strLong) + "]"));
    EXPECT_EQ(wtxTo.mapTxValues.at("comment"), "note");
    EXPECT_EQ(wtxTo.mapTxValues.at("to"), "shop");
    EXPECT_EQ(wtxTo.strTxComment, strCut);

    // The two payments above are only in the pool and not in a block, and minconf is given as 0
    // here.
    const CWalletTx& wtxFrom =
        SentTx(Call("sendfrom", "[\"\"," + Quote(strTo2) + ",0.5,0,\"f\",\"t\"," + Quote(strLong) + "]"));
    EXPECT_EQ(wtxFrom.strFromAccount, "");
    EXPECT_EQ(wtxFrom.mapTxValues.at("comment"), "f");
    EXPECT_EQ(wtxFrom.mapTxValues.at("to"), "t");
    EXPECT_EQ(wtxFrom.strTxComment, strCut);
    EXPECT_EQ(PaidTo(wtxFrom, strTo2), 50000000);

    const CWalletTx& wtxMany = SentTx(Call("sendmany", "[\"\",{" + Quote(strTo) + ":0.1," + Quote(strTo2) +
                                                           ":0.2},0,\"many\"," + Quote(strLong) + "]"));
    EXPECT_EQ(wtxMany.mapTxValues.at("comment"), "many");
    // sendmany has no comment-to parameter, so its text after the comment is the tx-comment and
    // nothing is stored under "to".
    EXPECT_EQ(wtxMany.mapTxValues.count("to"), 0u);
    EXPECT_EQ(wtxMany.strTxComment, strCut);
    EXPECT_EQ(PaidTo(wtxMany, strTo), 10000000);
    EXPECT_EQ(PaidTo(wtxMany, strTo2), 20000000);
}

TEST_F(RPCSendChainTest, AccountBalancesAndTheWalletDecide)
{
    std::string strTo = Quote(ForeignAddress());
    const int64_t nWallet = pwallet->GetBalance();
    // More than 3 coins are needed so that the refusals of 2.5 below come from the account holding
    // 2, and not from the wallet.
    ASSERT_GT(nWallet, 300000000);
    size_t nTxs = pwallet->mapWallet.size();
    size_t nPoolKeys = pwallet->setKeyPool.size();

    // A ledger-only account may pay what it holds, and no more, though the wallet could.
    RunCases({
        {"move", "[\"\",\"savings\",2]", "ok true"},
        {"sendfrom", "[\"savings\"," + strTo + ",2.5]", RPCErrorText(-6, "Account has insufficient funds")},
        {"sendmany", "[\"savings\",{" + strTo + ":2.5}]", RPCErrorText(-6, "Account has insufficient funds")},
        {"sendtoaddress", "[" + strTo + "," + std::to_string(nWallet / 100000000 + 1) + "]",
         RPCErrorText(-4, "Insufficient funds")},
    });
    // An account credited past what the wallet holds: the builder finds too few coins.
    std::string strRich = std::to_string(nWallet / 100000000 + 100);
    RunCases({
        {"move", "[\"\",\"rich\"," + strRich + "]", "ok true"},
        {"sendmany", "[\"rich\",{" + strTo + ":" + strRich + "}]", RPCErrorText(-6, "Insufficient funds")},
        {"sendmany", "[\"rich\",{}]", RPCErrorText(-4, "Transaction creation failed")},
    });
    EXPECT_EQ(pwallet->mapWallet.size(), nTxs);
    // A refused send must give back any key it took for change, so the pool keeps its size.
    EXPECT_EQ(pwallet->setKeyPool.size(), nPoolKeys);
    EXPECT_EQ(pwallet->GetBalance(), nWallet);

    const CWalletTx& wtx = SentTx(Call("sendfrom", "[\"savings\"," + strTo + ",1.5]"));
    // The fee is what the inputs were worth less what the outputs pay, change included. It is read
    // from the transaction because a fee setting of 0 does not by itself promise a payment without
    // one.
    int64_t nFee = wtx.GetDebit() - wtx.GetValueOut();
    EXPECT_GE(nFee, 0);
    // The account pays the fee as well: 2 coins less 1.5 and the fee, which is 0.5 when the fee is
    // 0.
    EXPECT_DOUBLE_EQ(Call("getbalance", "[\"savings\"]").GetReal(), (200000000 - 150000000 - nFee) / 1e8);
}
