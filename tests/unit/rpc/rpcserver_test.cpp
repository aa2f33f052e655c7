/*
 * Pins the RPC command table and the helpers around it by turning each call into one text, so a
 * result and a thrown error can be compared in the same way. Dispatch cases go through the global
 * rpcCommandTable, while the conversion and type checks are called directly. The state behind them
 * is process-wide: the fixture resets the parsed arguments around each of its tests, and the tests
 * that touch pwalletMain or fShutdownRequested put them back themselves. An argument such as
 * -testsafemode must therefore be parsed before the dispatch it is meant to influence.
 */
#include "rpc/rpcserver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "chain/main.h"
#include "rpc/rpcprotocol.h"
#include "rpc_outcome.h"
#include "test_util.h"
#include "util/allocators.h"
#include "util/shutdown.h"
#include "wallet/wallet.h"

namespace {

// A returned value reads "ok " plus its JSON, a standard exception "std " plus its message, and an
// RPC error the text that ErrorText builds. An expected string thus also fixes which kind of
// failure came out.
template <typename F>
std::string Outcome(F fn)
{
    return RPCOutcome(fn);
}

// The dispatch runs inside the lambda, so what it throws becomes text to compare instead of ending
// the test.
std::string DispatchOutcome(const std::string& strMethod, const JSONArray& params = JSONArray())
{
    return Outcome([&] { return rpcCommandTable.Dispatch(strMethod, params); });
}

std::string ErrorText(int nCode, const std::string& strMessage)
{
    return RPCErrorText(nCode, strMessage);
}

/** Installs a main wallet for one test and removes it again. */
class CMainWalletScope
{
public:
    // The unique_ptr owns the wallet and pwalletMain only borrows it.
    CMainWalletScope() : pwallet(new CWallet()) { pwalletMain = pwallet.get(); }
    // The destructor body runs before the members are destroyed, so pwalletMain is cleared while
    // the wallet still exists. It is set to null, not to its earlier value, so these scopes must
    // not be nested.
    ~CMainWalletScope() { pwalletMain = nullptr; }
    std::unique_ptr<CWallet> pwallet;
};

class RPCServerTest : public testing::Test
{
protected:
    // Reset on both sides: TearDown also runs after a failed ASSERT, so safe mode flags cannot
    // leak into the next test.
    void SetUp() override { ParseTestArgs({}); }
    void TearDown() override { ParseTestArgs({}); }
};

}  // namespace

// Order, names and safe mode flags are all compared by index. A new command needs its row here at
// the same position, a higher total and, if it is allowed in safe mode, a higher count of those
// too.
TEST_F(RPCServerTest, TableHasTheFixedRowsInOrder)
{
    const struct
    {
        const char* pszName;
        bool fSafe;
    } vExpected[] = {
        {"help", true},
        {"stop", true},
        {"getblockcount", true},
        {"getconnectioncount", true},
        {"getpeerinfo", true},
        {"getdifficulty", true},
        {"getnetworkhashps", true},
        {"getgenerate", true},
        {"setgenerate", true},
        {"gethashespersec", true},
        {"getinfo", true},
        {"getmininginfo", true},
        {"getnewaddress", true},
        {"getaccountaddress", true},
        {"setaccount", true},
        {"getaccount", false},
        {"getaddressesbyaccount", true},
        {"sendtoaddress", false},
        {"getreceivedbyaddress", false},
        {"getreceivedbyaccount", false},
        {"listreceivedbyaddress", false},
        {"listreceivedbyaccount", false},
        {"backupwallet", true},
        {"keypoolrefill", true},
        {"walletpassphrase", true},
        {"walletpassphrasechange", false},
        {"walletlock", true},
        {"encryptwallet", false},
        {"validateaddress", true},
        {"getbalance", false},
        {"move", false},
        {"sendfrom", false},
        {"sendmany", false},
        {"addmultisigaddress", false},
        {"getrawmempool", true},
        {"getblock", false},
        {"getblockhash", false},
        {"gettransaction", false},
        {"listtransactions", false},
        {"signmessage", false},
        {"verifymessage", false},
        {"getwork", true},
        {"getworkex", true},
        {"listaccounts", false},
        {"settxfee", false},
        {"setmininput", false},
        {"getblocktemplate", true},
        {"listsinceblock", false},
        {"dumpprivkey", false},
        {"importprivkey", false},
        {"listunspent", false},
        {"getrawtransaction", false},
        {"createrawtransaction", false},
        {"decoderawtransaction", false},
        {"signrawtransaction", false},
        {"sendrawtransaction", false},
    };
    size_t nCount = 0;
    const CRPCCommandEntry* pEntries = GetRPCCommandEntries(nCount);
    // This has to be an ASSERT: the loop below indexes vExpected up to nCount and would read past
    // its end if the table were longer.
    ASSERT_EQ(nCount, sizeof(vExpected) / sizeof(vExpected[0]));
    ASSERT_EQ(nCount, 56u);
    int nSafe = 0;
    for (size_t i = 0; i < nCount; i++) {
        EXPECT_EQ(pEntries[i].strName, vExpected[i].pszName) << i;
        EXPECT_EQ(pEntries[i].fSafeModeAllowed, vExpected[i].fSafe) << pEntries[i].strName;
        // Comparing addresses shows that the lookup yields the row itself. It also catches a
        // repeated name, since one of the two rows could not be the one found.
        EXPECT_EQ(rpcCommandTable.Find(pEntries[i].strName), &pEntries[i]);
        if (pEntries[i].fSafeModeAllowed) nSafe++;
    }
    EXPECT_EQ(nSafe, 25);
    // The lookup is exact: a different case, a trailing blank or an empty name finds no row.
    EXPECT_EQ(rpcCommandTable.Find("Getinfo"), nullptr);
    EXPECT_EQ(rpcCommandTable.Find("getinfo "), nullptr);
    EXPECT_EQ(rpcCommandTable.Find(""), nullptr);
}

// Three failures are told apart: an unknown name gives -32601, a wrong number of parameters gives
// -1 with the command's help text, and a wrongly typed parameter gives -1 with the conversion
// message. That last message is a plain standard exception when a helper is called directly, so it
// is Dispatch that puts the code on it.
TEST_F(RPCServerTest, DispatchErrors)
{
    const struct
    {
        const char* pszMethod;
        JSONArray params;
        std::string strOutcome;
    } vCases[] = {
        {"nosuchcommand", {}, ErrorText(-32601, "Method not found")},
        {"Getinfo", {}, ErrorText(-32601, "Method not found")},
        {"getblockcount",
         {CJSONValue(1)},
         ErrorText(-1, "getblockcount\nReturns the number of blocks in the longest block chain.")},
        {"help",
         {CJSONValue("a"), CJSONValue("b")},
         ErrorText(-1, "help [command]\nList commands, or get help for a command.")},
        {"help", {CJSONValue(1)}, ErrorText(-1, "value is type int, expected str")},
        {"stop", {CJSONValue("now")}, ErrorText(-1, "stop\nStop Quillaret server.")},
    };
    for (const auto& c : vCases)
        EXPECT_EQ(DispatchOutcome(c.pszMethod, c.params), c.strOutcome) << c.pszMethod;
}

TEST_F(RPCServerTest, HelpTexts)
{
    // Only the rows with a handler contribute, in name order, one usage line each.
    std::string strListing = rpcCommandTable.BuildHelpText("");
    EXPECT_EQ(DispatchOutcome("help"), "ok " + WriteJSON(strListing));
    std::vector<std::string> vLines;
    // Splits the listing at newlines. For "a\nb" the steps are nPos 0, 2 and then 4, which is past
    // the size of 3 and ends the loop; min() turns the npos of the last line into the size. A
    // trailing newline would add an empty last line, which the sort check below would reject.
    for (size_t nPos = 0; nPos <= strListing.size();) {
        size_t nEnd = std::min(strListing.find('\n', nPos), strListing.size());
        vLines.push_back(strListing.substr(nPos, nEnd - nPos));
        nPos = nEnd + 1;
    }
    EXPECT_TRUE(std::is_sorted(vLines.begin(), vLines.end()));
    EXPECT_NE(std::find(vLines.begin(), vLines.end(), "help [command]"), vLines.end());
    EXPECT_NE(std::find(vLines.begin(), vLines.end(), "stop"), vLines.end());
    for (const std::string& strLine : vLines) {
        // Without a blank find() gives npos and substr() takes the whole line, so "stop" and "help
        // [command]" both yield their bare names. The detailed help must then open with the same
        // usage line.
        std::string strName = strLine.substr(0, strLine.find(' '));
        std::string strHelp = rpcCommandTable.BuildHelpText(strName);
        EXPECT_EQ(strHelp.substr(0, strHelp.find('\n')), strLine);
    }
    EXPECT_EQ(rpcCommandTable.BuildHelpText("getblockcount"),
              "getblockcount\nReturns the number of blocks in the longest block chain.");
    EXPECT_EQ(rpcCommandTable.BuildHelpText("stop"), "stop\nStop Quillaret server.");
    EXPECT_EQ(rpcCommandTable.BuildHelpText("help"),
              "help [command]\nList commands, or get help for a command.");
    // walletlock has a row in the table but no handler, so help treats it like a name that does
    // not exist.
    EXPECT_EQ(rpcCommandTable.BuildHelpText("walletlock"), "help: unknown command: walletlock");
    EXPECT_EQ(DispatchOutcome("help", {CJSONValue("nosuch")}), "ok \"help: unknown command: nosuch\"");
    // The lookup is exact here too.
    EXPECT_EQ(rpcCommandTable.BuildHelpText("Stop"), "help: unknown command: Stop");
}

TEST_F(RPCServerTest, StopAsksForTheShutDown)
{
    // The flag is global, so its old value is kept and put back. It is cleared first so that the
    // check after the call proves the command set it.
    bool fPrev = fShutdownRequested;
    fShutdownRequested = false;
    EXPECT_EQ(DispatchOutcome("stop"), "ok \"Quillaret server has now stopped running!\"");
    EXPECT_TRUE(fShutdownRequested);
    fShutdownRequested = fPrev;
}

TEST_F(RPCServerTest, SafeModeRefusesUnsafeCommandsOnly)
{
    ParseTestArgs({"-testsafemode"});
    EXPECT_EQ(DispatchOutcome("getbalance"), ErrorText(-2, "Safe mode: test"));
    // This row has no handler, yet the answer is -2: the safe mode flag is looked at before the
    // handler.
    EXPECT_EQ(DispatchOutcome("sendrawtransaction"), ErrorText(-2, "Safe mode: test"));
    // Allowed commands run (no chain is loaded here).
    EXPECT_EQ(DispatchOutcome("getblockcount"), "ok -1");
    EXPECT_EQ(DispatchOutcome("help", {CJSONValue("stop")}), "ok \"stop\\nStop Quillaret server.\"");
    // An unknown method is reported as such before safe mode is looked at.
    EXPECT_EQ(DispatchOutcome("nosuch"), ErrorText(-32601, "Method not found"));

    // The second argument overrides the first. The command now gets past safe mode and ends as
    // "Method not found" because it has no handler, so -32601 stands for a missing row as well as
    // a row without a handler.
    ParseTestArgs({"-testsafemode", "-disablesafemode"});
    EXPECT_EQ(DispatchOutcome("sendrawtransaction"), ErrorText(-32601, "Method not found"));
}

TEST_F(RPCServerTest, DispatchTakesTheMainWalletLock)
{
    // A wallet is installed so that Dispatch has one to lock. It is declared before the locks
    // below, so they are released before the wallet and its cs_wallet are destroyed.
    CMainWalletScope wallet;
    EXPECT_EQ(DispatchOutcome("help", {CJSONValue("stop")}), "ok \"stop\\nStop Quillaret server.\"");
    // Recursive locks: a caller's own locks (taken in the lock order, cs_main first) do not
    // deadlock under Dispatch.
    LOCK2(cs_main, wallet.pwallet->cs_wallet);
    EXPECT_EQ(DispatchOutcome("help"), "ok " + WriteJSON(rpcCommandTable.BuildHelpText("")));
}

// Amounts are scaled by 100000000, so 1.5 becomes 150000000, and must be above 0 and at most
// 1428000000. Doubles of that size lie 2^-22, about 0.00000024, apart: adding 0.00000001 is lost,
// while adding 0.000001 gives a larger number and is refused. NaN needs its own row because every
// ordering comparison with it is false. Integers are accepted as well as reals.
TEST(RPCConventionsTest, AmountFromJSONValueTable)
{
    const struct
    {
        CJSONValue value;
        std::string strOutcome;
    } vCases[] = {
        {CJSONValue(0.00000001), "ok 1"},
        {CJSONValue(1.5), "ok 150000000"},
        {CJSONValue(10), "ok 1000000000"},
        {CJSONValue(1428000000), "ok 142800000000000000"},
        {CJSONValue(0.000000004), "ok 0"},  // above 0, so accepted, then rounded to 0
        {CJSONValue(0.000000005), "ok 1"},  // half a unit rounds away from zero
        {CJSONValue(0.1), "ok 10000000"},
        {CJSONValue(19.99999999), "ok 1999999999"},
        // In double arithmetic 1428000000.00000001 is 1428000000 exactly, so it is accepted.
        {CJSONValue(1428000000.00000001), "ok 142800000000000000"},
        {CJSONValue(1428000000.000001), ErrorText(-3, "Invalid amount")},
        {CJSONValue(1429000000), ErrorText(-3, "Invalid amount")},
        {CJSONValue(1430000000.5), ErrorText(-3, "Invalid amount")},
        {CJSONValue(0), ErrorText(-3, "Invalid amount")},
        {CJSONValue(-1), ErrorText(-3, "Invalid amount")},
        {CJSONValue(std::nan("")), ErrorText(-3, "Invalid amount")},
        {CJSONValue("1.0"), "std value is type str, expected real"},
        {CJSONValue(), "std value is type null, expected real"},
    };
    for (const auto& c : vCases)
        EXPECT_EQ(Outcome([&] { return CJSONValue(AmountFromJSONValue(c.value)); }), c.strOutcome)
            << WriteJSON(c.value);
}

TEST(RPCConventionsTest, SmallConversions)
{
    // Amounts are written with eight decimals, so 150000000 units read 1.50000000.
    EXPECT_EQ(WriteJSON(AmountToJSONValue(150000000)), "1.50000000");
    EXPECT_EQ(WriteJSON(AmountToJSONValue(1)), "0.00000001");
    EXPECT_EQ(WriteJSON(AmountToJSONValue(-24414)), "-0.00024414");
    // Zero stays a real and does not turn into an integer.
    EXPECT_EQ(AmountToJSONValue(0).Type(), JSON_REAL);
    // The hex text is padded to eight digits, most significant first.
    EXPECT_EQ(BitsToHex(0x1d00ffff), "1d00ffff");
    EXPECT_EQ(BitsToHex(0x1e0ffff0), "1e0ffff0");
    EXPECT_EQ(BitsToHex(0), "00000000");
    // The empty string is an ordinary account name. Only "*" is refused with an RPC code; a wrong
    // type fails earlier, in the string conversion.
    EXPECT_EQ(Outcome([] { return CJSONValue(AccountNameFromValue(CJSONValue(""))); }), "ok \"\"");
    EXPECT_EQ(Outcome([] { return CJSONValue(AccountNameFromValue(CJSONValue("savings"))); }),
              "ok \"savings\"");
    EXPECT_EQ(Outcome([] { return CJSONValue(AccountNameFromValue(CJSONValue("*"))); }),
              ErrorText(-11, "Invalid account name"));
    EXPECT_EQ(Outcome([] { return CJSONValue(AccountNameFromValue(CJSONValue(1))); }),
              "std value is type int, expected str");
}

TEST(RPCConventionsTest, WalletStateChecks)
{
    // The suffix is returned only if the wallet check does not throw, so one call shows both
    // results.
    auto fnUnlocked = [] {
        RequireUnlockedWallet();
        return CJSONValue(PassphraseHelpSuffix());
    };
    // No wallet at all also passes the check, which is why pwalletMain must be null here.
    ASSERT_EQ(pwalletMain, nullptr);
    EXPECT_EQ(Outcome(fnUnlocked), "ok \"\"");
    CMainWalletScope wallet;
    EXPECT_EQ(Outcome(fnUnlocked), "ok \"\"");
    // Marking the wallet encrypted leaves it locked, so the same call now fails with -13.
    ASSERT_TRUE(wallet.pwallet->MarkEncrypted());
    EXPECT_EQ(Outcome(fnUnlocked),
              ErrorText(-13, "Error: Please enter the wallet passphrase with walletpassphrase first."));
    ASSERT_TRUE(wallet.pwallet->UnlockKeys(CSecureBytes(32, 7)));
    // The suffix depends on encryption and not on the lock, so it is present although the wallet
    // is open. It starts with a newline to stand on its own line when appended to a help text.
    EXPECT_EQ(Outcome(fnUnlocked),
              "ok \"\\nrequires wallet passphrase to be set with walletpassphrase first\"");
}

TEST(RPCConventionsTest, ParameterTypeChecks)
{
    // The checker returns nothing, so "ok null" means that it did not throw.
    auto fnParams = [](const JSONArray& params, const std::list<JSONType>& listTypes) {
        return Outcome([&] {
            CheckRPCParamTypes(params, listTypes);
            return CJSONValue();
        });
    };
    EXPECT_EQ(fnParams({CJSONValue("a"), CJSONValue(1)}, {JSON_STR, JSON_INT}), "ok null");
    // Only as far as the shorter list goes.
    EXPECT_EQ(fnParams({CJSONValue("a")}, {JSON_STR, JSON_INT, JSON_ARRAY}), "ok null");
    // Parameters beyond the type list are not looked at, so this check does not replace one on
    // their number.
    EXPECT_EQ(fnParams({CJSONValue("a"), CJSONValue(1), CJSONValue(true)}, {JSON_STR}), "ok null");
    // The match is strict: an int does not pass for a real here, though AmountFromJSONValue
    // accepts one.
    EXPECT_EQ(fnParams({CJSONValue(1)}, {JSON_REAL}), ErrorText(-3, "Expected type real, got int"));
    EXPECT_EQ(fnParams({CJSONValue("a"), CJSONValue()}, {JSON_STR, JSON_ARRAY}),
              ErrorText(-3, "Expected type array, got null"));

    // The object is parsed from text because the cases depend on member order and on repeated
    // names.
    auto fnObject = [](const std::string& strJSON, const std::map<std::string, JSONType>& mapTypes) {
        CJSONValue value;
        // An ASSERT cannot be used here, as it needs a function returning void.
        EXPECT_TRUE(ReadJSON(strJSON, value));
        return Outcome([&] {
            CheckRPCObjectTypes(value.GetObj(), mapTypes);
            return CJSONValue();
        });
    };
    const std::map<std::string, JSONType> mapPrevOut{{"txid", JSON_STR}, {"vout", JSON_INT}};
    // Members that the map does not name are ignored.
    EXPECT_EQ(fnObject("{\"vout\":0,\"txid\":\"ab\",\"other\":[]}", mapPrevOut), "ok null");
    EXPECT_EQ(fnObject("{\"vout\":0}", mapPrevOut), ErrorText(-3, "Missing txid"));
    // In an object null counts as missing, while a positional null is reported as a wrong type.
    EXPECT_EQ(fnObject("{\"txid\":null,\"vout\":0}", mapPrevOut), ErrorText(-3, "Missing txid"));
    // Checked in name order: txid before vout.
    EXPECT_EQ(fnObject("{\"vout\":\"0\",\"txid\":1}", mapPrevOut),
              ErrorText(-3, "Expected type str for txid, got int"));
    EXPECT_EQ(fnObject("{\"txid\":\"ab\",\"vout\":0.5}", mapPrevOut),
              ErrorText(-3, "Expected type int for vout, got real"));
    // The first member of a repeated name counts.
    EXPECT_EQ(fnObject("{\"txid\":\"ab\",\"vout\":0,\"vout\":\"x\"}", mapPrevOut), "ok null");
}
