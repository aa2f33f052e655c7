/*
 * Runs the account commands through the dispatcher against a wallet kept in a real file, and ends
 * with move and keypoolrefill under failing writes. A test sends parameters as JSON text, compares
 * the outcome text ("ok " and the result, or an error), then looks into the wallet's address book,
 * key pool and record counts for side effects. Steps inside a test build on the labels and pool
 * keys left by earlier ones, so their order matters. Failures come from two switches in global
 * pointers: a filter by record type and a hook on database calls. While the type or call name is
 * null, writes pass.
 */
#include <gtest/gtest.h>

#include <set>

#include "crypto/base58.h"
#include "crypto/key.h"
#include "rpc_wallet_env.h"
#include "script/script.h"
#include "wallet/walletdb.h"
#include "wallet/walletledger.h"

namespace {

// The help texts are expected whole, as the message of error -1, when a command gets a wrong
// number of parameters. A change to a command's help therefore has to be repeated here word for
// word.
const char* const pszNewHelp =
    "getnewaddress [account]\nReturns a new Quillaret address for receiving payments.  If [account] is "
    "specified (recommended), it is added to the address book so payments received with the address will be "
    "credited to [account].";
const char* const pszAccountAddressHelp =
    "getaccountaddress <account>\nReturns the current Quillaret address for receiving payments to this "
    "account.";
const char* const pszSetHelp =
    "setaccount <quillaretaddress> <account>\nSets the account associated with the given address.";
const char* const pszGetHelp =
    "getaccount <quillaretaddress>\nReturns the account associated with the given address.";
const char* const pszByAccountHelp =
    "getaddressesbyaccount <account>\nReturns the list of addresses for the given account.";

// Adds to the wallet fixture a small key pool, a shortcut for string results and a way to put
// made-up payments into the wallet.
class RPCAccountTest : public RPCWalletTest
{
protected:
    void SetUp() override
    {
        RPCWalletTest::SetUp();
        // Set after the base has opened the wallet, so it governs the top-ups that commands make
        // during the test. NewAddressesAreLabelledOwnKeys expects exactly these 3 keys.
        ResetArgs({"-keypool=3"});
    }

    static std::string Str(const std::string& strMethod, const std::string& strParams)
    {
        // Meant for calls that should succeed with a string. Where an error text is expected, use
        // Outcome or RunCases instead.
        return Call(strMethod, strParams).GetStr();
    }

    /** A transaction in the wallet with one output of the given script. */
    void PayScript(const CScript& script)
    {
        // A failed ASSERT in here returns from this helper alone; the calling test is marked as
        // failed but goes on.
        CTransaction tx;
        tx.vin.resize(1);
        // The input spends an invented output whose hash is the wallet's transaction count plus
        // one: "1" for the first payment into an empty wallet, "2" for the next. Two payments in
        // one test therefore never share an input or a hash.
        tx.vin[0].prevout = COutPoint(uint256(std::to_string(pwallet->mapWallet.size() + 1)), 0);
        tx.vout.emplace_back(100000000, script);
        LOCK2(cs_main, pwallet->cs_wallet);
        ASSERT_TRUE(pwallet->AddToWallet(CWalletTx(pwallet.get(), tx)));
    }

    static std::string AddressOfID(const wide_uint160& id, bool fScript)
    {
        // The same 20 bytes give two different addresses, one as a key id and one as a script id,
        // so the caller has to say which is meant.
        return fScript ? CAddressCodec(CAnyDestination(CScriptID(id))).ToString()
                       : CAddressCodec(CAnyDestination(CKeyID(id))).ToString();
    }
};

}  // namespace

TEST_F(RPCAccountTest, HelpCountsAndRefusals)
{
    // This key is never added to the wallet. Its address is well formed but unknown, which the
    // last cases need.
    CKey keyTest;
    keyTest.MakeNewKey(true);
    // The same key id as a test-network address, and an address whose check fails.
    CBase58Payload payloadTest;
    payloadTest.SetPayload(111, keyTest.GetPubKey().GetKeyID().begin(), 20);
    std::string strTest = payloadTest.ToString();
    std::string strAltered = AddressOf(keyTest);
    // Puts a different character at one place: 'z' becomes 'y', and anything else becomes 'z'. The
    // text is sure to change and stays within the base58 alphabet, so the check is what fails and
    // not the character set.
    strAltered[5] = strAltered[5] == 'z' ? 'y' : 'z';
    RunCases({
        {"getnewaddress", "[\"a\",\"b\"]", RPCErrorText(-1, pszNewHelp)},
        {"getaccountaddress", "[]", RPCErrorText(-1, pszAccountAddressHelp)},
        {"getaccountaddress", "[\"a\",\"b\"]", RPCErrorText(-1, pszAccountAddressHelp)},
        {"setaccount", "[]", RPCErrorText(-1, pszSetHelp)},
        {"setaccount", "[\"a\",\"b\",\"c\"]", RPCErrorText(-1, pszSetHelp)},
        {"getaccount", "[]", RPCErrorText(-1, pszGetHelp)},
        {"getaddressesbyaccount", "[\"a\",\"b\"]", RPCErrorText(-1, pszByAccountHelp)},
        {"getnewaddress", "[\"*\"]", RPCErrorText(-11, "Invalid account name")},
        {"getaccountaddress", "[\"*\"]", RPCErrorText(-11, "Invalid account name")},
        {"getaddressesbyaccount", "[\"*\"]", RPCErrorText(-11, "Invalid account name")},
        {"setaccount", "[" + Quote(AddressOf(keyTest)) + ",\"*\"]",
         RPCErrorText(-11, "Invalid account name")},
        {"getnewaddress", "[5]", RPCErrorText(-1, "value is type int, expected str")},
        {"getaccount", "[null]", RPCErrorText(-1, "value is type null, expected str")},
        {"setaccount", "[" + Quote(AddressOf(keyTest)) + ",1]",
         RPCErrorText(-1, "value is type int, expected str")},
        {"setaccount", "[\"nonsense\",\"a\"]", RPCErrorText(-5, "Invalid Quillaret address")},
        {"setaccount", "[" + Quote(strTest) + ",\"a\"]", RPCErrorText(-5, "Invalid Quillaret address")},
        {"getaccount", "[" + Quote(strTest) + "]", RPCErrorText(-5, "Invalid Quillaret address")},
        {"getaccount", "[" + Quote(strAltered) + "]", RPCErrorText(-5, "Invalid Quillaret address")},
        {"getaccount", "[\"\"]", RPCErrorText(-5, "Invalid Quillaret address")},
        // Valid but not in the address book.
        {"getaccount", "[" + Quote(AddressOf(keyTest)) + "]", "ok \"\""},
        {"getaddressesbyaccount", "[\"nobody\"]", "ok []"},
    });
    // Refused calls must not leave a label behind, and neither may the lookups: asking getaccount
    // for an unknown address answers "" without creating an entry for it.
    EXPECT_TRUE(pwallet->mapAddressBook.empty());
}

TEST_F(RPCAccountTest, NewAddressesAreLabelledOwnKeys)
{
    // Without a parameter the new address goes to the account with the empty name, which the cases
    // below look up as "".
    std::string strDefault = Str("getnewaddress", "[]");
    std::string strShop = Str("getnewaddress", "[\"Shop \"]");
    EXPECT_NE(strDefault, strShop);
    CAddressCodec address(strDefault);
    CKeyID keyID;
    // ToKeyID has to succeed as well as the validity check, because a script address would be
    // valid too but have no key to look for in the wallet.
    ASSERT_TRUE(address.IsValidAddress() && address.ToKeyID(keyID));
    EXPECT_TRUE(pwallet->ContainsKey(keyID));
    RunCases({
        {"getaccount", "[" + Quote(strDefault) + "]", "ok \"\""},
        {"getaccount", "[" + Quote(strShop) + "]", "ok \"Shop \""},
        {"getaddressesbyaccount", "[\"\"]", "ok [" + Quote(strDefault) + "]"},
        {"getaddressesbyaccount", "[\"Shop \"]", "ok [" + Quote(strShop) + "]"},
        // Labels compare as exact bytes.
        {"getaddressesbyaccount", "[\"Shop\"]", "ok []"},
        {"getaddressesbyaccount", "[\"shop \"]", "ok []"},
    });
    // Both keys were kept from the pool, which was topped up again.
    EXPECT_EQ(pwallet->setKeyPool.size(), 3u);
}

// Follows one account's current address through repeated requests, two payments and a reopening of
// the wallet. The address may change at one point alone: after the payment to its key-id script.
TEST_F(RPCAccountTest, AccountAddressStaysUntilPaid)
{
    std::string strFirst = Str("getaccountaddress", "[\"rent\"]");
    EXPECT_EQ(Str("getaccountaddress", "[\"rent\"]"), strFirst);
    EXPECT_EQ(Str("getaccount", "[" + Quote(strFirst) + "]"), "rent");
    // The second request must reuse the stored record, so one account means one "acc" record.
    EXPECT_EQ(CountRecords("acc"), 1);

    CKeyID keyID;
    ASSERT_TRUE(CAddressCodec(strFirst).ToKeyID(keyID));
    CPublicKey vchPubKey;
    // The address carries just the hash of the key, so the full public key is fetched from the
    // wallet to build the bare script.
    ASSERT_TRUE(pwallet->FetchPubKey(keyID, vchPubKey));
    // A payment to the bare public key is no use of the address.
    CScript scriptBare;
    scriptBare << vchPubKey << OP_CHECKSIG;
    PayScript(scriptBare);
    EXPECT_EQ(Str("getaccountaddress", "[\"rent\"]"), strFirst);
    // A payment to its key-id script is; the old address keeps its label.
    CScript scriptKeyID;
    scriptKeyID.AssignDestination(keyID);
    PayScript(scriptKeyID);
    std::string strSecond = Str("getaccountaddress", "[\"rent\"]");
    EXPECT_NE(strSecond, strFirst);
    EXPECT_EQ(Str("getaccountaddress", "[\"rent\"]"), strSecond);
    EXPECT_EQ(Str("getaccount", "[" + Quote(strFirst) + "]"), "rent");
    // The new current address replaces the account's record instead of adding a second one, so the
    // count is still 1.
    EXPECT_EQ(CountRecords("acc"), 1);

    // The record survives a restart of the wallet.
    pwalletMain = nullptr;
    // The global was cleared first so that it never points at a destroyed wallet, and the old
    // wallet is closed before the same file is opened again. The new object must then be installed
    // by hand, as SetUp did.
    pwallet.reset();
    pwallet = OpenWallet();
    pwalletMain = pwallet.get();
    EXPECT_EQ(Str("getaccountaddress", "[\"rent\"]"), strSecond);
    // The empty name is an account like the others here: asking for its address creates a second
    // "acc" record beside that of "rent".
    EXPECT_EQ(Str("getaccountaddress", "[\"\"]").empty(), false);
    EXPECT_EQ(CountRecords("acc"), 2);
}

// Moves three kinds of address between accounts: A's current one, another of A's, and one whose
// key the wallet lacks.
TEST_F(RPCAccountTest, SetAccountRenewsOnlyTheCurrentAddress)
{
    std::string strCurrent = Str("getaccountaddress", "[\"A\"]");
    std::string strOther = Str("getnewaddress", "[\"A\"]");
    CKey keyForeign;
    keyForeign.MakeNewKey(false);
    std::string strForeign = AddressOf(keyForeign);
    // The cases depend on their order. strOther goes from A to B and then to the default account,
    // while strCurrent goes from A to B and stays there. The getaccountaddress case must come
    // before strCurrent moves, since it shows that the first move left A alone.
    RunCases({
        // Another address of A moves without touching A's current one.
        {"setaccount", "[" + Quote(strOther) + ",\"B\"]", "ok null"},
        {"getaccountaddress", "[\"A\"]", "ok " + Quote(strCurrent)},
        // Moving the current one gives A a fresh address.
        {"setaccount", "[" + Quote(strCurrent) + ",\"B\"]", "ok null"},
        {"getaccount", "[" + Quote(strCurrent) + "]", "ok \"B\""},
        // Without an account the address goes to the default account.
        {"setaccount", "[" + Quote(strOther) + "]", "ok null"},
        {"getaccount", "[" + Quote(strOther) + "]", "ok \"\""},
        // Addresses the wallet does not own are labelled too.
        {"setaccount", "[" + Quote(strForeign) + ",\"B\"]", "ok null"},
    });
    std::string strRenewed = Str("getaccountaddress", "[\"A\"]");
    EXPECT_NE(strRenewed, strCurrent);
    EXPECT_EQ(Str("getaccount", "[" + Quote(strRenewed) + "]"), "A");
    // Moving strOther out of B asked for B's current address first, which B did not have yet:
    // so B got one, beside strCurrent and the foreign address.
    std::string strB = Str("getaccountaddress", "[\"B\"]");
    std::set<std::string> setB;
    CJSONValue byB = Call("getaddressesbyaccount", "[\"B\"]");
    for (const CJSONValue& value : byB.GetArray())
        setB.insert(value.GetStr());
    // Compared as sets because the keys are random and so is the order of the list. strOther is
    // absent, having gone on to the default account.
    EXPECT_EQ(setB, (std::set<std::string>{strCurrent, strForeign, strB}));
}

TEST_F(RPCAccountTest, AddressesInTheBookOrder)
{
    // Key ids by their value as a number (not by their bytes), then script ids.
    wide_uint160 idLow("0000000000000000000000000000000000000001");
    // Stored lowest byte first, this id would begin with a zero byte and sort before idLow when
    // compared by bytes. By value it is the larger, so the pair shows which order is used.
    wide_uint160 idHigh("1000000000000000000000000000000000000000");
    wide_uint160 idZero;
    {
        LOCK(pwallet->cs_wallet);
        // The entries go in as the reverse of the expected list, so a result in insertion order
        // would fail.
        ASSERT_TRUE(pwallet->SetAddressBookEntry(CScriptID(idZero), "x"));
        ASSERT_TRUE(pwallet->SetAddressBookEntry(CKeyID(idHigh), "x"));
        ASSERT_TRUE(pwallet->SetAddressBookEntry(CKeyID(idLow), "x"));
    }
    EXPECT_EQ(Outcome("getaddressesbyaccount", "[\"x\"]"), "ok [" + Quote(AddressOfID(idLow, false)) + "," +
                                                               Quote(AddressOfID(idHigh, false)) + "," +
                                                               Quote(AddressOfID(idZero, true)) + "]");
    // Confirms that the zero id was encoded as a script address and not as a key address.
    EXPECT_EQ(AddressOfID(idZero, true)[0], '3');
}

TEST_F(RPCAccountTest, LockedWalletWithEmptyPool)
{
    ASSERT_TRUE(pwallet->EncryptWallet(CSecureString("pass phrase")));
    ASSERT_TRUE(pwallet->NeedsUnlock());
    // The pool size is read and not assumed to be 3, and must not be zero, or the loop below would
    // test nothing.
    size_t nPool = pwallet->setKeyPool.size();
    ASSERT_GT(nPool, 0u);
    // A locked wallet still hands out what its pool holds, and no more.
    for (size_t i = 0; i < nPool; i++)
        EXPECT_EQ(Outcome("getnewaddress", "[\"a\"]").substr(0, 3), "ok ");
    // Taken after the pool is drained, so it includes the labels just given out. The two refused
    // calls must add neither a label nor an "acc" record.
    size_t nBook = pwallet->mapAddressBook.size();
    const std::string strRanOut =
        RPCErrorText(-12, "Error: Keypool ran out, please call keypoolrefill first");
    RunCases({
        {"getnewaddress", "[\"a\"]", strRanOut},
        {"getaccountaddress", "[\"b\"]", strRanOut},
    });
    EXPECT_EQ(pwallet->mapAddressBook.size(), nBook);
    EXPECT_EQ(CountRecords("acc"), 0);
}

TEST_F(RPCAccountTest, RefusedWritesAreReported)
{
    // The filter stays installed for the whole test and pszRefusedType alone decides what fails.
    // TearDown sets that back to null, at which the filter refuses nothing.
    pWalletWriteFilter = &RefuseOneType;
    const std::string strRefused = RPCErrorText(-4, "Error writing to wallet file");
    pszRefusedType = "name";
    RunCases({
        {"getnewaddress", "[\"a\"]", strRefused},
        {"getaccountaddress", "[\"a\"]", strRefused},
    });
    pszRefusedType = "acc";
    // Adding a key still works here, because the filter now refuses "acc" records alone.
    std::string strAddress = AddressOf(AddOwnKey(true));
    // getaccountaddress has to store the account's record and fails. setaccount succeeds with the
    // same refusal, as strAddress had no label before and so there is no old account to renew.
    RunCases({
        {"getaccountaddress", "[\"a\"]", strRefused},
        {"setaccount", "[" + Quote(strAddress) + ",\"a\"]", "ok null"},
    });
    pszRefusedType = "name";
    RunCases({
        {"setaccount", "[" + Quote(strAddress) + ",\"b\"]", strRefused},
    });
}

namespace {

/** The library call LibraryRefusesOneCall refuses on the wallet file, as a full disk does. */
const char* pszRefusedCall = nullptr;

// Throws in place of the library call when both the file and the call name match. With
// pszRefusedCall null, or for another database file, it does nothing and the call goes on.
void LibraryRefusesOneCall(const char* pszCall, const std::string& strFile)
{
    if (strFile == "wallet.dat" && pszRefusedCall != nullptr && std::string(pszCall) == pszRefusedCall)
        throw DbException("refused by the test", ENOSPC);
}

}  // namespace

TEST_F(RPCAccountTest, LibraryRefusalsGetEachCommandsOwnErrorAndChangeNothing)
{
    const std::string strAddress = AddressOf(AddOwnKey(true));
    ASSERT_EQ(Outcome("setaccount", "[" + Quote(strAddress) + ",\"a\"]"), "ok null");
    // Copies of the starting state. Each case is compared with them, so a change left by one
    // refused command would also show in the cases after it.
    const std::map<CAnyDestination, std::string> mapBookBefore = pwallet->mapAddressBook;
    const size_t nPoolBefore = pwallet->setKeyPool.size();

    const std::string strWriteError = RPCErrorText(-4, "Error writing to wallet file");
    const std::string strDatabaseError = RPCErrorText(-20, "database error");
    // Pairs a library call to refuse with a command to run. The same refused "put" gives -4 from
    // the address commands, -20 from move and a text of its own from keypoolrefill, so the error
    // belongs to the command and not to the failure.
    const struct
    {
        const char* pszRefused;
        CRPCCase call;
    } vCases[] = {
        {"put", {"getnewaddress", "[\"b\"]", strWriteError}},
        {"commit", {"getnewaddress", "[\"b\"]", strWriteError}},
        {"put", {"getaccountaddress", "[\"b\"]", strWriteError}},
        {"put", {"setaccount", "[" + Quote(strAddress) + ",\"b\"]", strWriteError}},
        {"put", {"move", "[\"a\",\"b\",1]", strDatabaseError}},
        {"commit", {"move", "[\"a\",\"b\",1]", strDatabaseError}},
        {"txn_begin", {"move", "[\"a\",\"b\",1]", strDatabaseError}},
        {"put", {"keypoolrefill", "[]", RPCErrorText(-4, "Error refreshing keypool.")}},
        {"commit", {"keypoolrefill", "[]", RPCErrorText(-4, "Error refreshing keypool.")}},
    };
    // Installed after the key and label above were written, since those writes have to succeed.
    pDbCallHook = LibraryRefusesOneCall;
    for (const auto& c : vCases) {
        SCOPED_TRACE(std::string(c.pszRefused) + " " + c.call.strMethod);
        pszRefusedCall = c.pszRefused;
        RunCases({c.call});
        // Disarmed at once, so the refusal covers just the one command and the next case starts
        // with a working file.
        pszRefusedCall = nullptr;
        EXPECT_TRUE(pwallet->mapAddressBook == mapBookBefore);
        // A refused command may use up a pool key, so a smaller pool is accepted. A larger one
        // would mean that keys were counted which the file did not take.
        EXPECT_LE(pwallet->setKeyPool.size(), nPoolBefore);
    }
    pDbCallHook = nullptr;
    // A move consists of two entries. Finding none shows that no refused move left one half
    // behind.
    EXPECT_EQ(CountRecords("acentry"), 0);
    EXPECT_EQ(Str("getaccount", "[" + Quote(strAddress) + "]"), "a");
    // Once the file takes writes again, so do the commands.
    EXPECT_EQ(Outcome("move", "[\"a\",\"b\",1]"), "ok true");
    EXPECT_EQ(Outcome("getnewaddress", "[\"b\"]").substr(0, 3), "ok ");
}
