/*
 * Exercises the raw-transaction commands and listunspent in-process, against a chain of 64 blocks
 * with a wallet holding the fixture keys. Most tests feed JSON parameter text to a command and
 * compare the whole reply or error text; a few call the JSON-building functions directly. The
 * longer flows pick two unspent outputs of different keys, build an unsigned spend of them, sign
 * it, verify the scripts and sometimes submit the result. Chain, memory pool, wallet and a few
 * global settings are shared state, so within a test the order matters: submitting a transaction
 * or encrypting the wallet changes what later calls return.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "../wallet/wallet_chain_env.h"
#include "chain/txmempool.h"
#include "crypto/base58.h"
#include "crypto/hash.h"
#include "crypto/key.h"
#include "rpc/rpcjsonforms.h"
#include "rpc_wallet_env.h"
#include "script/interpreter.h"
#include "script/script.h"
#include "script/standard.h"

namespace {

/** The raw-transaction commands on the fixture chain (main's 64 blocks taken), with the fixture
 *  keys in the main wallet. */
class RPCRawTxTest : public WalletChainTest, protected RPCCalls
{
protected:
    // The base set-up must come first, since it provides the chain and wallet that the next two
    // steps use.
    void SetUp() override
    {
        WalletChainTest::SetUp();
        TakeMainUpTo(64);
        // Points the global wallet pointer at the fixture's wallet. The pointer only borrows it;
        // pwallet keeps ownership.
        pwalletMain = pwallet.get();
    }

    // Reads one transaction from the front of the hex and leaves further bytes unread, so for
    // several concatenated variants it would return just the first.
    static CTransaction TxFromHex(const std::string& strHex)
    {
        CDataStream ss(HexToBytes(strHex), SERTYPE_NETWORK, WIRE_PROTOCOL_VERSION);
        CTransaction tx;
        ss >> tx;
        return tx;
    }

    static std::string Hex(const std::vector<unsigned char>& vch) { return HexOf(vch); }

    /** The fixture key's secret text for an output script it owns. */
    std::string SecretFor(const std::string& strScriptHex) const
    {
        // Reduces the script to its destination and looks for the fixture key whose key hash is
        // that destination. A script-hash output therefore matches no key, even if fixture keys
        // stand inside its redeem script.
        std::vector<unsigned char> vch = HexToBytes(strScriptHex);
        CAnyDestination dest;
        EXPECT_TRUE(FindScriptDestination(CScript(vch), dest)) << strScriptHex;
        for (const auto& item : mapKeys) {
            if (CAnyDestination(item.second.GetPubKey().GetKeyID()) != dest) continue;
            bool fCompressed = false;
            // The compression flag has to travel with the secret: the same secret gives a
            // different public key, and so a different key hash, when the flag is lost.
            CKeySecret vchSecret = item.second.GetSecret(fCompressed);
            return CSecretCodec(vchSecret, fCompressed).ToString();
        }
        ADD_FAILURE() << "no fixture key owns " << strScriptHex;
        return "";
    }

    /** Two spendable pay-to-key outputs of different keys, as listunspent shows them. */
    std::vector<JSONObject> TwoUnspent()
    {
        // The picks keep the order of listunspent, and the tests rely on it: output i becomes
        // input i of the built transaction and is checked against previous script i.
        std::vector<JSONObject> vPicked;
        CJSONValue list = Call("listunspent");
        for (const CJSONValue& entry : list.GetArray()) {
            const JSONObject& obj = entry.GetObj();
            std::string strScript = FindJSONValue(obj, "scriptPubKey").GetStr();
            CAnyDestination dest;
            // The left side fills dest, so the kind of destination is tested only after a
            // successful lookup.
            if (!FindScriptDestination(CScript(HexToBytes(strScript)), dest) ||
                !std::holds_alternative<CKeyID>(dest))
                continue;
            // The keys must differ so that signing with one of them leaves the other input
            // unsigned; the tests of partial signing depend on that. Comparing with the first pick
            // is enough, because the loop ends at the second.
            if (!vPicked.empty() &&
                SecretFor(strScript) == SecretFor(FindJSONValue(vPicked[0], "scriptPubKey").GetStr()))
                continue;
            vPicked.push_back(obj);
            if (vPicked.size() == 2) break;
        }
        EXPECT_EQ(vPicked.size(), 2u);
        return vPicked;
    }

    // Converts a JSON amount in coins to whole units, 1.5 becoming 150000000. Rounding matters
    // because the floating-point product may land just below the integer, and plain truncation
    // would then lose one unit.
    static int64_t Units(const CJSONValue& amount) { return std::llround(amount.GetReal() * 1e8); }

    /** "[{txid,vout}...]" and "[{txid,vout,scriptPubKey}...]" of the outputs. */
    static std::string InputsText(const std::vector<JSONObject>& vOutputs, bool fWithScripts)
    {
        std::string str = "[";
        for (const JSONObject& obj : vOutputs) {
            JSONObject in;
            in.emplace_back("txid", FindJSONValue(obj, "txid"));
            in.emplace_back("vout", FindJSONValue(obj, "vout"));
            if (fWithScripts) in.emplace_back("scriptPubKey", FindJSONValue(obj, "scriptPubKey"));
            // The opening bracket already counts as one character, so a size above 1 means an
            // entry has been written and a comma is due.
            str += (str.size() > 1 ? "," : "") + WriteJSON(in);
        }
        return str + "]";
    }

    // Writes units as the decimal coin amount the commands accept, 150000000 becoming 1.50000000,
    // so that no amount is formatted by hand.
    static std::string AmountText(int64_t nAmount) { return WriteJSON(AmountToJSONValue(nAmount)); }

    // The key is dropped on return, so the wallet does not own the address. A new key for each
    // call also keeps two addresses in one request distinct, which createrawtransaction demands.
    static std::string ForeignAddress()
    {
        CKey key;
        key.MakeNewKey(true);
        return AddressOf(key);
    }

    /** An unsigned transaction spending the outputs to two fresh addresses, fee 0.01. */
    static std::string CreateSpending(const std::vector<JSONObject>& vOutputs)
    {
        int64_t nTotal = 0;
        for (const JSONObject& obj : vOutputs)
            nTotal += Units(FindJSONValue(obj, "amount"));
        int64_t nFirst = 100000000;
        // The first output gets exactly one coin and the second gets the rest less 1000000 units.
        // Inputs worth 5 coins would give outputs of 1.00 and 3.99. The inputs must total more
        // than 1.01 coins, or the second amount would not be positive.
        std::string strOutputs = "{" + Quote(ForeignAddress()) + ":" + AmountText(nFirst) + "," +
                                 Quote(ForeignAddress()) + ":" + AmountText(nTotal - nFirst - 1000000) + "}";
        // The inputs are passed without their scripts: createrawtransaction needs just the
        // outpoints, while signrawtransaction can be given the scripts later.
        return Call("createrawtransaction", "[" + InputsText(vOutputs, false) + "," + strOutputs + "]")
            .GetStr();
    }

    /** Whether each input's signature script spends its output. */
    static std::string VerifyEach(const CTransaction& tx, const std::vector<CScript>& vPrev)
    {
        // Builds one letter per input in input order, so "TF" means that input 0 verifies and
        // input 1 does not. vPrev must hold at least as many scripts as the transaction has
        // inputs; spare ones at the end are ignored, which lets a test remove the last input and
        // reuse the same list.
        std::string str;
        for (unsigned int i = 0; i < tx.vin.size(); i++)
            str += VerifyInputScripts(tx.vin[i].scriptSig, vPrev[i], tx, i, true, 0) ? "T" : "F";
        return str;
    }
};

// Compared as a whole, so any change of wording or line breaks in the command's help shows up. It
// is shared because the locked wallet's help is this text with a sentence appended.
const char* const pszSignHelp =
    "signrawtransaction <hex string> [{\"txid\":txid,\"vout\":n,\"scriptPubKey\":hex},...] "
    "[<privatekey1>,...] "
    "[sighashtype=\"ALL\"]\nSign inputs for raw transaction (serialized, hex-encoded).\nSecond optional "
    "argument is "
    "an array of previous transaction outputs that\nthis transaction depends on but may not yet be in the "
    "blockchain.\nThird optional argument is an array of base58-encoded private\nkeys that, if given, will "
    "be the "
    "only keys used to sign the transaction.\nFourth option is a string that is one of six values; ALL, "
    "NONE, "
    "SINGLE or\nALL|ANYONECANPAY, NONE|ANYONECANPAY, SINGLE|ANYONECANPAY.\nReturns json object with keys:\n  "
    "hex : "
    "raw transaction with signature(s) (hex-encoded string)\n  complete : 1 if transaction has a complete "
    "set of "
    "signature (0 if not)";

std::string TxText(const CJSONValue& value)
{
    return WriteJSON(value);
}

}  // namespace

// The same ten bytes decide two cases by version alone. Four bytes of version, two zero counts and
// four of lock time complete a version 1 transaction, while version 2 still expects the comment's
// length byte and fails. In the case with the stray x, reading stops after five bytes, which is
// too short for either version.
TEST_F(RPCRawTxTest, DecodedFormsFollowTheFieldTables)
{
    // Version 2 without inputs or outputs: the empty comment is one zero byte after the lock time.
    RunCases({
        {"decoderawtransaction", "[\"0200000000000000000000\"]",
         "ok {\"txid\":\"c7e8a6e4ebd4981c43ff919703d54e91b4b3cb2325caf102dfc384bcad455c6f\",\"version\":2,"
         "\"locktime\":0,\"vin\":[],\"vout\":[]}"},
        {"decoderawtransaction", "[\"02000000000000000000\"]", RPCErrorText(-22, "TX decode failed")},
        {"decoderawtransaction", "[\"01000000000000000000\"]",
         "ok {\"txid\":\"d21633ba23f70118185227be58a63527675641ad37967e2aa461559f577aec43\",\"version\":1,"
         "\"locktime\":0,\"vin\":[],\"vout\":[]}"},
        // Reading stops at the first character that is no hex digit; bytes after the
        // transaction are ignored; white space between byte pairs is skipped.
        {"decoderawtransaction", "[\"02000000 00 00 00000000 00 ffee\"]",
         "ok {\"txid\":\"c7e8a6e4ebd4981c43ff919703d54e91b4b3cb2325caf102dfc384bcad455c6f\",\"version\":2,"
         "\"locktime\":0,\"vin\":[],\"vout\":[]}"},
        {"decoderawtransaction", "[\"0200000000x000000000000\"]", RPCErrorText(-22, "TX decode failed")},
        {"decoderawtransaction", "[\"\"]", RPCErrorText(-22, "TX decode failed")},
        {"decoderawtransaction", "[1]", RPCErrorText(-3, "Expected type str, got int")},
        {"decoderawtransaction", "[]",
         RPCErrorText(-1,
                      "decoderawtransaction <hex string>\nReturn a JSON object representing the serialized, "
                      "hex-encoded transaction.")},
    });

    // A block's coinbase through getrawtransaction: its one input in the coinbase form, the
    // block members last; block 64 is the tip.
    const CBlock& block64 = vMain[63];
    // vMain counts from 0 while heights start at 1, so index 63 is block 64 and, below, index 30
    // is block 31.
    const CTransaction& txCoinbase = block64.vtx[0];
    CJSONValue coinbase = Call("getrawtransaction", "[" + Quote(txCoinbase.GetHash().ToString()) + ",1]");
    // The shape pins the member names, their order and their types; the checks that follow pin the
    // values.
    EXPECT_EQ(
        JSONShape(coinbase),
        "{hex:str,txid:str,version:int,locktime:int,vin:[{coinbase:str,sequence:int}],vout:[{value:real,n:"
        "int,scriptPubKey:{asm:str,hex:str,reqSigs:int,type:str,addresses:[str]}}],blockhash:str,"
        "confirmations:int,time:int}");
    const JSONObject& objCoinbase = coinbase.GetObj();
    EXPECT_EQ(FindJSONValue(objCoinbase, "hex").GetStr(), TransactionToHex(txCoinbase));
    EXPECT_EQ(TxText(FindJSONValue(objCoinbase, "vin")),
              "[{\"coinbase\":\"" + Hex(txCoinbase.vin[0].scriptSig) + "\",\"sequence\":4294967295}]");
    EXPECT_EQ(FindJSONValue(objCoinbase, "blockhash").GetStr(),
              "48a0372dc9aadf784cf56de3b78e2289a7e7d309cd555dd3bd20cc4be9e1e763");
    // The block holding the transaction counts as the first confirmation, so the tip gives 64 - 64
    // + 1 = 1.
    EXPECT_EQ(FindJSONValue(objCoinbase, "confirmations").GetInt(), 1);
    EXPECT_EQ(FindJSONValue(objCoinbase, "time").GetInt64(), 1700006570);

    // Block 31's spend of block 1's coinbase: 34 confirmations and the block's time.
    CJSONValue spend =
        Call("getrawtransaction", "[\"256005677f7e9c6d4bcccb6068675545bd57ce6050b9f7a364ff84d6cfebbdcd\",7]");
    // The verbose argument was 7 here: any of the non-zero values tried gives the object form,
    // while 0 or no argument gives the bare hex checked further down.
    const JSONObject& objSpend = spend.GetObj();
    EXPECT_EQ(JSONShape(FindJSONValue(objSpend, "vin")),
              "[{txid:str,vout:int,scriptSig:{asm:str,hex:str},sequence:int}]");
    const CTransaction& txSpend = vMain[30].vtx[1];
    const JSONObject& in = FindJSONValue(objSpend, "vin").GetArray()[0].GetObj();
    // Ties the reported input to the coinbase of block 1, output 0, by a hash computed from the
    // fixture block and not by a literal.
    EXPECT_EQ(FindJSONValue(in, "txid").GetStr(), vMain[0].vtx[0].GetHash().ToString());
    EXPECT_EQ(FindJSONValue(in, "vout").GetInt(), 0);
    EXPECT_EQ(TxText(FindJSONValue(in, "scriptSig")),
              "{\"asm\":" + Quote(txSpend.vin[0].scriptSig.ToString()) + ",\"hex\":\"" +
                  Hex(txSpend.vin[0].scriptSig) + "\"}");
    EXPECT_EQ(FindJSONValue(objSpend, "blockhash").GetStr(),
              "a466d63c45d79d19e07af7fb1acb6791bc0c639f942e6b56b5a5f4781b5e78b4");
    // Counted inclusively: 64 - 31 + 1 = 34.
    EXPECT_EQ(FindJSONValue(objSpend, "confirmations").GetInt(), 34);
    EXPECT_EQ(FindJSONValue(objSpend, "time").GetInt64(), 1700003135);
    // The wrong argument count in the last case is answered with the help text before the txid is
    // looked at. A txid of the right form that names nothing gives the lookup error instead.
    RunCases({
        {"getrawtransaction", "[\"256005677f7e9c6d4bcccb6068675545bd57ce6050b9f7a364ff84d6cfebbdcd\",0]",
         "ok " + Quote(TransactionToHex(txSpend))},
        {"getrawtransaction", "[\"256005677f7e9c6d4bcccb6068675545bd57ce6050b9f7a364ff84d6cfebbdcd\"]",
         "ok " + Quote(TransactionToHex(txSpend))},
        {"getrawtransaction", "[" + Quote(std::string(64, '1')) + "]",
         RPCErrorText(-5, "No information available about transaction")},
        {"getrawtransaction", "[1]", RPCErrorText(-1, "value is type int, expected str")},
        {"getrawtransaction", "[\"00\",\"1\"]", RPCErrorText(-1, "value is type str, expected int")},
        {"getrawtransaction", "[\"00\",1,2]",
         RPCErrorText(-1,
                      "getrawtransaction <txid> [verbose=0]\nIf verbose=0, returns a string that is\n"
                      "serialized, hex-encoded data for <txid>.\nIf verbose is non-zero, returns an Object\n"
                      "with information about <txid>.")},
    });
}

TEST_F(RPCRawTxTest, BlockMembersByWhereTheBlockStands)
{
    // Fork block 63 stands on main's block 62 with less work than main's tip: a side branch.
    ASSERT_TRUE(Take(vFork[0]));
    // The rest depends on main staying the best chain: had the fork block taken over, it would
    // have confirmations and main's block 64 would have none.
    ASSERT_EQ(nBestHeight, 64);
    const CTransaction& tx = vFork[0].vtx[0];
    // Lists member names in order, with the value added for confirmations alone. The same fork
    // transaction is used throughout and only the block hash varies, so the block members follow
    // from the hash passed in, even where that block does not contain the transaction.
    auto fnMembers = [&](const uint256& hashBlock) {
        JSONObject obj;
        obj.emplace_back("first", true);  // appended to, never replaced
        TransactionToJSON(tx, hashBlock, obj);
        std::string str;
        for (const JSONMember& member : obj)
            str +=
                member.first + (member.first == "confirmations" ? "=" + WriteJSON(member.second) : "") + " ";
        return str;
    };
    const std::string strBase = "first txid version locktime vin vout ";
    // Four situations give four endings: a null hash adds no block member, an unknown block adds
    // its hash alone, a known block off the main chain adds zero confirmations but no time, and a
    // main-chain block adds both. The counts run from the tip inclusively, 64 - 64 + 1 = 1 and 64
    // - 1 + 1 = 64.
    EXPECT_EQ(fnMembers(uint256()), strBase);
    EXPECT_EQ(fnMembers(uint256(std::string(64, '7'))), strBase + "blockhash ");
    EXPECT_EQ(fnMembers(vFork[0].GetHash()), strBase + "blockhash confirmations=0 ");
    EXPECT_EQ(fnMembers(vMain[63].GetHash()), strBase + "blockhash confirmations=1 time ");
    EXPECT_EQ(fnMembers(vMain[0].GetHash()), strBase + "blockhash confirmations=64 time ");
}

TEST_F(RPCRawTxTest, OutputScriptForms)
{
    // The same key is used in two script forms, by hash and as the bare public key. Both must show
    // the same address and differ in type alone.
    const CKey& keyAlice = mapKeys.at("alice");
    CScript scriptKeyHash, scriptKey, scriptHash, scriptMulti;
    scriptKeyHash.AssignDestination(keyAlice.GetPubKey().GetKeyID());
    scriptKey << keyAlice.GetPubKey() << OP_CHECKSIG;
    // One signature out of two keys, so the multisig form must report reqSigs 1 with two
    // addresses, in the order the keys are given here.
    scriptMulti.AssignMultisig(1, {mapKeys.at("carol"), mapKeys.at("dave")});
    // Hashes the multisig script itself. The resulting output shows one address, that of the
    // script, since the keys inside cannot be seen from the hash.
    scriptHash.AssignDestination(CScriptID(Sha256Ripemd160(scriptMulti)));
    CScript scriptOther;
    // Data after OP_RETURN matches none of the known forms, so neither reqSigs nor addresses
    // appears.
    scriptOther << OP_RETURN << std::vector<unsigned char>(4, 1);
    auto fnForm = [](const CScript& script) {
        JSONObject obj;
        OutputScriptToJSON(script, obj);
        return WriteJSON(obj);
    };
    // Gives the part common to the scripts, taken from the script under test, and leaves the
    // object open. The caller appends the remaining members and the closing brace.
    auto fnHead = [&](const CScript& script) {
        return "{\"asm\":" + Quote(script.ToString()) + ",\"hex\":\"" + Hex(script) + "\",";
    };
    // The fixture's addresses of these keys and of the redeem script.
    EXPECT_EQ(
        fnForm(scriptKeyHash),
        fnHead(scriptKeyHash) +
            "\"reqSigs\":1,\"type\":\"pubkeyhash\",\"addresses\":[\"mxNSBGaxjppSSdB48papWBYa44qXwpco3N\"]}");
    EXPECT_EQ(
        fnForm(scriptKey),
        fnHead(scriptKey) +
            "\"reqSigs\":1,\"type\":\"pubkey\",\"addresses\":[\"mxNSBGaxjppSSdB48papWBYa44qXwpco3N\"]}");
    EXPECT_EQ(
        fnForm(scriptHash),
        fnHead(scriptHash) +
            "\"reqSigs\":1,\"type\":\"scripthash\",\"addresses\":[\"2N9ZSbyr5jUYjhFmPUULZH11tYY8cM8Bwmc\"]}");
    EXPECT_EQ(fnForm(scriptMulti),
              fnHead(scriptMulti) +
                  "\"reqSigs\":1,\"type\":\"multisig\",\"addresses\":[\"n4Mq6Xw1ANqKiL5owUBmv9erAX1A"
                  "vEFQgz\",\"n2RLok7XpULAQt5CNsBsa7jcPiXoPe2j91\"]}");
    EXPECT_EQ(fnForm(CScript()), "{\"asm\":\"\",\"hex\":\"\",\"type\":\"nonstandard\"}");
    EXPECT_EQ(fnForm(scriptOther), fnHead(scriptOther) + "\"type\":\"nonstandard\"}");

    // Values in coins, indexes from 0, the comment only through the hash; several inputs never
    // take the coinbase form, null previous output or not.
    CTransaction tx;
    // A default outpoint has a zero hash and index 4294967295, as a coinbase input has. The second
    // input is what keeps it in the ordinary form, with txid and vout.
    tx.vin.push_back(CTxIn(COutPoint()));
    tx.vin.push_back(CTxIn(COutPoint(uint256(std::string(64, 'a')), 3), CScript() << OP_1, 7));
    tx.vout.push_back(CTxOut(150000000, scriptKeyHash));
    tx.vout.push_back(CTxOut(1, CScript()));
    // The largest 32-bit value shows that lock times are printed unsigned: a signed conversion
    // would give -1 in place of 4294967295.
    tx.nLockTime = 0xffffffff;
    JSONObject obj;
    TransactionToJSON(tx, uint256(), obj);
    std::string strNull(64, '0');
    // Everything after the txid is kept in one string so that the same text can be expected again
    // once the comment has changed the hash.
    std::string strBody = "\"version\":2,\"locktime\":4294967295,\"vin\":[{\"txid\":\"" + strNull +
                          "\",\"vout\":4294967295,\"scriptSig\":{\"asm\":\"\",\"hex\":\"\"},\"sequence\":"
                          "4294967295},{\"txid\":\"" +
                          std::string(64, 'a') +
                          "\",\"vout\":3,\"scriptSig\":{\"asm\":\"1\",\"hex\":\"51\"},\"sequence\":7}],"
                          "\"vout\":[{\"value\":1.50000000,"
                          "\"n\":0,\"scriptPubKey\":" +
                          fnForm(scriptKeyHash) +
                          "},{\"value\":0.00000001,\"n\":1,\"scriptPubKey\":" + fnForm(CScript()) + "}]}";
    EXPECT_EQ(WriteJSON(obj), "{\"txid\":\"" + tx.GetHash().ToString() + "\"," + strBody);
    tx.strTxComment = "a comment";
    JSONObject objComment;
    TransactionToJSON(tx, uint256(), objComment);
    // obj still holds the txid written before the comment was set, so this compares the old hash
    // with the new one.
    EXPECT_NE(tx.GetHash().ToString(), FindJSONValue(obj, "txid").GetStr());
    EXPECT_EQ(WriteJSON(objComment), "{\"txid\":\"" + tx.GetHash().ToString() + "\"," + strBody);
}

TEST_F(RPCRawTxTest, CreateBuildsUnsignedVersionTwo)
{
    std::string strAlice = "mxNSBGaxjppSSdB48papWBYa44qXwpco3N";
    std::string strBob = "muBkSM1oSzMFwVnVx6vKkhS3xqcqnUALX3";
    CScript scriptAlice;
    scriptAlice.AssignDestination(mapKeys.at("alice").GetPubKey().GetKeyID());
    // Main-network address of alice's key.
    fTestNetwork = false;
    std::string strMainAlice = AddressOf(mapKeys.at("alice"));
    // The address text depends on this global, so it has to be back before any command runs;
    // otherwise the test addresses below would be judged by the main network's rules.
    fTestNetwork = true;
    // One serialized input: 32 zero bytes of hash, a four-byte index, a zero script length and the
    // final sequence. It is what a txid of "00" turns into, as short hex is filled up with zeros.
    const std::string strNullInput = std::string(64, '0') + "00000000" + "00" + "ffffffff";
    // Left open after the vout member so that each case can supply its own index and close the
    // brackets. A hash of repeated a digits reads the same in either byte order, so the expected
    // hex needs no reversal.
    std::string strIn = "[[{\"txid\":\"" + std::string(64, 'a') + "\",\"vout\":";
    const std::string strCreateHelp =
        "createrawtransaction [{\"txid\":txid,\"vout\":n},...] {address:amount,...}\nCreate a transaction "
        "spending "
        "given inputs\n(array of objects containing transaction id and output number),\nsending to given "
        "address(es).\nReturns hex-encoded raw transaction.\nNote that the transaction's inputs are not "
        "signed, "
        "and\nit is not stored in the wallet or transmitted to the network.";
    // In the 1.5 coin case, 150000000 is 0x08f0d180, written low byte first as 80d1f00800000000;
    // the 19 after it is the script length, 25 bytes. Among the refusals, a vout of 1.0 counts as
    // missing because the member must be an integer, and "abc" fails for its odd number of digits.
    // The address is checked before its amount, so "nowhere" with 0 reports the address.
    RunCases({
        {"createrawtransaction", "[[],{}]", "ok \"0200000000000000000000\""},
        // Little-endian index, empty signature script, final sequence, 1.5 coins, empty comment.
        {"createrawtransaction", strIn + "1}],{" + Quote(strAlice) + ":1.5}]",
         "ok \"0200000001" + std::string(64, 'a') + "0100000000ffffffff0180d1f00800000000" + "19" +
             Hex(scriptAlice) + "0000000000\""},
        // The same output twice is not refused.
        {"createrawtransaction", "[[{\"txid\":\"00\",\"vout\":0},{\"txid\":\"00\",\"vout\":0}],{}]",
         "ok \"0200000002" + strNullInput + strNullInput + "000000000000\""},
        {"createrawtransaction", "[]", RPCErrorText(-1, strCreateHelp)},
        {"createrawtransaction", "[\"a\",{}]", RPCErrorText(-3, "Expected type array, got str")},
        {"createrawtransaction", "[[],[]]", RPCErrorText(-3, "Expected type obj, got array")},
        {"createrawtransaction", "[[1],{}]", RPCErrorText(-1, "value is type int, expected obj")},
        {"createrawtransaction", "[[{\"vout\":0}],{}]",
         RPCErrorText(-8, "Invalid parameter, missing txid key")},
        {"createrawtransaction", "[[{\"txid\":5,\"vout\":0}],{}]",
         RPCErrorText(-8, "Invalid parameter, missing txid key")},
        {"createrawtransaction", "[[{\"txid\":\"abc\",\"vout\":0}],{}]",
         RPCErrorText(-8, "Invalid parameter, expected hex txid")},
        {"createrawtransaction", "[[{\"txid\":\"zz\",\"vout\":0}],{}]",
         RPCErrorText(-8, "Invalid parameter, expected hex txid")},
        {"createrawtransaction", strIn + "1.0}],{}]",
         RPCErrorText(-8, "Invalid parameter, missing vout key")},
        {"createrawtransaction", strIn + "-1}],{}]",
         RPCErrorText(-8, "Invalid parameter, vout must be positive")},
        // An index beyond 32 bits is refused, not cut down to another output.
        {"createrawtransaction", strIn + "4294967296}],{}]",
         RPCErrorText(-1, "value is out of range for int")},
        {"createrawtransaction", "[[],{\"nowhere\":1}]",
         RPCErrorText(-5, "Invalid Quillaret address:nowhere")},
        {"createrawtransaction", "[[],{" + Quote(strMainAlice) + ":1}]",
         RPCErrorText(-5, "Invalid Quillaret address:" + strMainAlice)},
        {"createrawtransaction",
         "[[],{" + Quote(strAlice) + ":1," + Quote(strBob) + ":1," + Quote(strAlice) + ":2}]",
         RPCErrorText(-8, "Invalid parameter, duplicated address: " + strAlice)},
        {"createrawtransaction", "[[],{\"nowhere\":0}]",
         RPCErrorText(-5, "Invalid Quillaret address:nowhere")},
        {"createrawtransaction", "[[],{" + Quote(strAlice) + ":0}]", RPCErrorText(-3, "Invalid amount")},
        {"createrawtransaction", "[[],{" + Quote(strAlice) + ":\"1\"}]",
         RPCErrorText(-1, "value is type str, expected real")},
        // Every input is checked before the first output.
        {"createrawtransaction", "[[{\"txid\":\"zz\",\"vout\":0}],{\"nowhere\":1}]",
         RPCErrorText(-8, "Invalid parameter, expected hex txid")},
    });
}

TEST_F(RPCRawTxTest, SendSubmitsRelaysAndRefuses)
{
    // Both transactions are taken from the fixture ready to send. The cases below run in the
    // listed order, and the repeated parent is accepted only as a pooled transaction, so it must
    // follow the first submission.
    CTransaction txParent = RelayTx("parent");
    CTransaction txChild = RelayTx("child");
    std::string strParent = Quote(TransactionToHex(txParent));
    const std::string strSendHelp =
        "sendrawtransaction <hex string>\nSubmits raw transaction (serialized, hex-encoded) to local node "
        "and "
        "network.";
    RunCases({
        {"sendrawtransaction", "[" + strParent + "]", "ok " + Quote(txParent.GetHash().ToString())},
        // Already pooled: the same hash again, announced once more.
        {"sendrawtransaction", "[" + strParent + "]", "ok " + Quote(txParent.GetHash().ToString())},
        {"sendrawtransaction", "[" + Quote(TransactionToHex(txChild)) + "]",
         "ok " + Quote(txChild.GetHash().ToString())},
        {"sendrawtransaction", "[" + Quote(TransactionToHex(vMain[30].vtx[1])) + "]",
         RPCErrorText(-5,
                      "transaction already in block "
                      "a466d63c45d79d19e07af7fb1acb6791bc0c639f942e6b56b5a5f4781b5e78b4")},
        {"sendrawtransaction", "[\"02000000\"]", RPCErrorText(-22, "TX decode failed")},
        {"sendrawtransaction", "[[]]", RPCErrorText(-3, "Expected type str, got array")},
        {"sendrawtransaction", "[]", RPCErrorText(-1, strSendHelp)},
    });
    // The replies alone show just a hash; these checks prove that the transactions really stayed
    // in the pool after the repeat and the refusals.
    EXPECT_TRUE(mempool.exists(txParent.GetHash()));
    EXPECT_TRUE(mempool.exists(txChild.GetHash()));
    // The parent spends a fixture key's output, so the wallet took it in at once.
    EXPECT_TRUE(pwallet->mapWallet.count(txParent.GetHash()));

    // Pooled: the hex and the transaction members, no block members.
    CJSONValue pooled = Call("getrawtransaction", "[" + Quote(txParent.GetHash().ToString()) + ",1]");
    std::string strShape = JSONShape(pooled);
    // Cutting the shape before vin leaves the leading members, whose order is fixed, independent
    // of how many inputs and outputs the transaction has.
    EXPECT_EQ(strShape.substr(0, strShape.find(",vin:")), "{hex:str,txid:str,version:int,locktime:int");
    EXPECT_EQ(strShape.find("blockhash"), std::string::npos);
    EXPECT_EQ(FindJSONValue(pooled.GetObj(), "hex").GetStr(), TransactionToHex(txParent));

    // Spending outputs nobody knows: refused by the pool.
    std::string strUnknown =
        Call("createrawtransaction", "[[{\"txid\":\"" + std::string(64, '5') +
                                         "\",\"vout\":0}],{\"mxNSBGaxjppSSdB48papWBYa44qXwpco3N\":1}]")
            .GetStr();
    // Creating the transaction succeeds because createrawtransaction does not look up the outputs
    // it spends; submitting it is where that matters. The code is the same as for undecodable hex,
    // so the message is what tells the two apart.
    EXPECT_EQ(Outcome("sendrawtransaction", "[" + Quote(strUnknown) + "]"), RPCErrorText(-22, "TX rejected"));
}

TEST_F(RPCRawTxTest, SignsEachHashTypeWithGivenOutputsAndKeys)
{
    std::vector<JSONObject> vUnspent = TwoUnspent();
    std::string strUnsigned = CreateSpending(vUnspent);
    std::vector<CScript> vPrev;
    std::string strKeys = "[";
    // Scripts and secrets are collected in the order of the inputs. VerifyEach pairs them by
    // index, so reordering one list would make valid signatures look wrong.
    for (const JSONObject& obj : vUnspent) {
        std::string strScript = FindJSONValue(obj, "scriptPubKey").GetStr();
        vPrev.push_back(CScript(HexToBytes(strScript)));
        strKeys += (strKeys.size() > 1 ? "," : "") + Quote(SecretFor(strScript));
    }
    strKeys += "]";
    std::string strPrevTxs = InputsText(vUnspent, true);

    // ALL signs both outputs, so a change to output 1 breaks both inputs (FF); NONE signs no
    // output (TT); SINGLE signs the output with the input's own index, so just input 1 breaks
    // (TF). Adding 0x80 for ANYONECANPAY limits a signature to its own input, which is why input 0
    // then survives the removal of input 1.
    const struct
    {
        const char* pszName;
        int nHashType;
        // Which inputs still verify after output 1 changes, and whether input 0 does once
        // input 1 is removed.
        const char* pszOutputChanged;
        const char* pszOtherInputGone;
    } vCases[] = {
        {"ALL", 0x01, "FF", "F"},
        {"NONE", 0x02, "TT", "F"},
        {"SINGLE", 0x03, "TF", "F"},
        {"ALL|ANYONECANPAY", 0x81, "FF", "T"},
        {"NONE|ANYONECANPAY", 0x82, "TT", "T"},
        {"SINGLE|ANYONECANPAY", 0x83, "TF", "T"},
    };
    for (const auto& c : vCases) {
        SCOPED_TRACE(c.pszName);
        CJSONValue result = Call("signrawtransaction", "[" + Quote(strUnsigned) + "," + strPrevTxs + "," +
                                                           strKeys + "," + Quote(c.pszName) + "]");
        ASSERT_EQ(JSONShape(result), "{hex:str,complete:bool}");
        EXPECT_TRUE(FindJSONValue(result.GetObj(), "complete").GetBool());
        CTransaction tx = TxFromHex(FindJSONValue(result.GetObj(), "hex").GetStr());
        // The untouched transaction must verify first; otherwise an F after a change would prove
        // nothing about what the signature covers.
        EXPECT_EQ(VerifyEach(tx, vPrev), "TT");
        for (const CTxIn& txin : tx.vin) {
            // The first push in the signature script is the signature, and its last byte is the
            // hash type. Checking it proves that the requested type was used and not simply ALL.
            CScript::const_iterator pc = txin.scriptSig.begin();
            ScriptOpcode opcode;
            std::vector<unsigned char> vchSig;
            ASSERT_TRUE(txin.scriptSig.ReadOp(pc, opcode, vchSig));
            ASSERT_FALSE(vchSig.empty());
            EXPECT_EQ(vchSig.back(), c.nHashType);
        }
        // Each change is made on a fresh copy, so the two experiments do not add up. One unit less
        // is enough to alter the signed data.
        CTransaction txOutputChanged = tx;
        txOutputChanged.vout[1].nValue -= 1;
        EXPECT_EQ(VerifyEach(txOutputChanged, vPrev), c.pszOutputChanged);
        CTransaction txAlone = tx;
        // Removes input 1 but keeps both outputs, so a failure comes from the missing input alone.
        txAlone.vin.pop_back();
        EXPECT_EQ(VerifyEach(txAlone, vPrev), c.pszOtherInputGone);
    }

    // SINGLE for an input without its output would sign the constant one, which any input of
    // any transaction could reuse: that input stays unsigned and the result incomplete.
    CTransaction txOneOutput = TxFromHex(strUnsigned);
    // Leaves two inputs and one output. Input 0 still has output 0 to sign, while input 1 has no
    // output 1.
    txOneOutput.vout.pop_back();
    CJSONValue single = Call("signrawtransaction", "[" + Quote(TransactionToHex(txOneOutput)) + "," +
                                                       strPrevTxs + "," + strKeys + ",\"SINGLE\"]");
    // A missing signature is not an error: the command returns what it could sign and reports it
    // through the complete flag.
    EXPECT_FALSE(FindJSONValue(single.GetObj(), "complete").GetBool());
    CTransaction txSingle = TxFromHex(FindJSONValue(single.GetObj(), "hex").GetStr());
    EXPECT_EQ(VerifyEach(txSingle, vPrev), "TF");
    EXPECT_TRUE(txSingle.vin[1].scriptSig.empty());

    // The signed transaction goes into the pool.
    CJSONValue signedAll =
        Call("signrawtransaction", "[" + Quote(strUnsigned) + "," + strPrevTxs + "," + strKeys + "]");
    // No hash type was given here, so the default, ALL, is used.
    std::string strSigned = FindJSONValue(signedAll.GetObj(), "hex").GetStr();
    EXPECT_EQ(Outcome("sendrawtransaction", "[" + Quote(strSigned) + "]"),
              "ok " + Quote(TxFromHex(strSigned).GetHash().ToString()));
}

TEST_F(RPCRawTxTest, WalletKeysChainOutputsAndMergedVariants)
{
    std::vector<JSONObject> vUnspent = TwoUnspent();
    std::string strUnsigned = CreateSpending(vUnspent);
    std::string strPrevTxs = InputsText(vUnspent, true);
    std::string strKey0 = SecretFor(FindJSONValue(vUnspent[0], "scriptPubKey").GetStr());
    std::string strKey1 = SecretFor(FindJSONValue(vUnspent[1], "scriptPubKey").GetStr());
    // Returns the hex together with the complete flag, so comparing two results compares both.
    // Equality of the hex also needs signing to be repeatable: a signature with a fresh random
    // part would differ each time.
    auto fnSign = [&](const std::string& strParams) {
        CJSONValue result = Call("signrawtransaction", strParams);
        return std::make_pair(FindJSONValue(result.GetObj(), "hex").GetStr(),
                              FindJSONValue(result.GetObj(), "complete").GetBool());
    };

    // The wallet's keys and the chain's outputs alone.
    auto both = fnSign("[" + Quote(strUnsigned) + "]");
    EXPECT_TRUE(both.second);
    // Given outputs that repeat what the chain knows change nothing; given keys sign alike.
    EXPECT_EQ(fnSign("[" + Quote(strUnsigned) + "," + strPrevTxs + "," + "[" + Quote(strKey0) + "," +
                     Quote(strKey1) + "]]"),
              both);
    // Each party signs its own input; the two halves merge into the whole.
    auto first = fnSign("[" + Quote(strUnsigned) + ",[],[" + Quote(strKey0) + "]]");
    auto second = fnSign("[" + Quote(strUnsigned) + ",[],[" + Quote(strKey1) + "]]");
    EXPECT_FALSE(first.second);
    EXPECT_FALSE(second.second);
    EXPECT_NE(first.first, second.first);
    // The hex of both variants is simply joined, and the command reads them one after the other.
    // The empty key list is not the same as none: it keeps the wallet from signing, so the
    // complete result can come from merging alone.
    EXPECT_EQ(fnSign("[" + Quote(first.first + second.first) + ",[],[]]"), both);
    // Only the signature scripts of later variants count.
    CTransaction txOther = TxFromHex(second.first);
    // The changed lock time and comment would reach the result if the later variant counted as a
    // whole. The first variant supplies everything else, and the signature for input 1 was made
    // for that one, so it still fits.
    txOther.nLockTime = 99;
    txOther.strTxComment = "other";
    EXPECT_EQ(fnSign("[" + Quote(first.first + TransactionToHex(txOther)) + ",[],[]]"), both);

    // An input whose output nobody knows keeps its script and leaves the result incomplete.
    CTransaction txUnknown = TxFromHex(strUnsigned);
    // The input is added before signing, as the signatures made afterwards cover it too. It stands
    // last, at index 2, behind the two inputs the wallet can sign.
    txUnknown.vin.push_back(CTxIn(COutPoint(uint256(std::string(64, '3')), 0), CScript() << OP_1));
    auto unknown = fnSign("[" + Quote(TransactionToHex(txUnknown)) + "]");
    EXPECT_FALSE(unknown.second);
    CTransaction txResult = TxFromHex(unknown.first);
    EXPECT_EQ(txResult.vin[2].scriptSig, CScript() << OP_1);
    // One input that cannot be solved does not stop the others from being signed.
    EXPECT_FALSE(txResult.vin[0].scriptSig.empty());
}

TEST_F(RPCRawTxTest, SignRefusals)
{
    std::vector<JSONObject> vUnspent = TwoUnspent();
    // Already quoted, unlike in the other tests, because it is pasted straight into the parameter
    // lists below.
    std::string strUnsigned = Quote(CreateSpending(vUnspent));
    std::string strTxid = FindJSONValue(vUnspent[0], "txid").GetStr();
    // The mismatch case needs the real index: the given script is compared with the known one only
    // if txid and vout name an output the chain holds.
    std::string strVout = WriteJSON(FindJSONValue(vUnspent[0], "vout"));
    std::string strScript = FindJSONValue(vUnspent[0], "scriptPubKey").GetStr();
    CScript scriptKnown(HexToBytes(strScript));
    CScript scriptOther = ForeignScript();
    auto fnPrev = [](const std::string& strMembers) { return "[{" + strMembers + "}]"; };
    std::string strGoodTxid = "\"txid\":\"" + strTxid + "\"";
    std::string strGoodScript = "\"scriptPubKey\":\"" + strScript + "\"";
    // Unlike "nokey", this is well-formed Base58 text around a 32-byte payload; the version number
    // 225 is what sets it apart, and the refusal must be the same.
    std::vector<unsigned char> vchMainSecret(32, 9);
    CBase58Payload mainSecret;
    mainSecret.SetPayload(225, vchMainSecret.data(), vchMainSecret.size());
    // "zz02" yields no bytes because reading stops at the first z, hence a missing transaction and
    // not a decode failure. The twelve-byte case holds a full version 2 transaction of eleven
    // bytes and one more byte, which is taken as the start of another variant and fails;
    // decoderawtransaction ignores such a rest. An empty object reports scriptPubKey, so that
    // member is checked before txid, and an explicit null counts as missing.
    RunCases({
        {"signrawtransaction", "[\"\"]", RPCErrorText(-22, "Missing transaction")},
        {"signrawtransaction", "[\"zz02\"]", RPCErrorText(-22, "Missing transaction")},
        {"signrawtransaction", "[\"020000000000000000000000\"]", RPCErrorText(-22, "TX decode failed")},
        {"signrawtransaction", "[" + strUnsigned + ",null]",
         RPCErrorText(-3, "Expected type array, got null")},
        {"signrawtransaction", "[" + strUnsigned + ",[],{}]",
         RPCErrorText(-3, "Expected type array, got obj")},
        {"signrawtransaction", "[" + strUnsigned + ",[1]]",
         RPCErrorText(-22, "expected object with {\"txid'\",\"vout\",\"scriptPubKey\"}")},
        {"signrawtransaction", "[" + strUnsigned + ",[{}]]", RPCErrorText(-3, "Missing scriptPubKey")},
        {"signrawtransaction",
         "[" + strUnsigned + "," + fnPrev(strGoodTxid + ",\"vout\":0,\"scriptPubKey\":null") + "]",
         RPCErrorText(-3, "Missing scriptPubKey")},
        {"signrawtransaction", "[" + strUnsigned + "," + fnPrev(strGoodScript + ",\"vout\":0") + "]",
         RPCErrorText(-3, "Missing txid")},
        {"signrawtransaction",
         "[" + strUnsigned + "," + fnPrev(strGoodTxid + "," + strGoodScript + ",\"vout\":0.0") + "]",
         RPCErrorText(-3, "Expected type int for vout, got real")},
        {"signrawtransaction",
         "[" + strUnsigned + "," + fnPrev("\"txid\":\"x1\",\"vout\":0," + strGoodScript) + "]",
         RPCErrorText(-22, "txid must be hexadecimal")},
        {"signrawtransaction",
         "[" + strUnsigned + "," + fnPrev(strGoodTxid + ",\"vout\":-1," + strGoodScript) + "]",
         RPCErrorText(-22, "vout must be positive")},
        {"signrawtransaction",
         "[" + strUnsigned + "," + fnPrev(strGoodTxid + ",\"vout\":0,\"scriptPubKey\":\"abc\"") + "]",
         RPCErrorText(-22, "scriptPubKey must be hexadecimal")},
        {"signrawtransaction",
         "[" + strUnsigned + "," +
             fnPrev(strGoodTxid + ",\"vout\":" + strVout + ",\"scriptPubKey\":\"" + Hex(scriptOther) + "\"") +
             "]",
         RPCErrorText(-22, "Previous output scriptPubKey mismatch:\n" + scriptKnown.ToString() + "\nvs:\n" +
                               scriptOther.ToString())},
        {"signrawtransaction", "[" + strUnsigned + ",[],[\"nokey\"]]",
         RPCErrorText(-5, "Invalid private key")},
        {"signrawtransaction", "[" + strUnsigned + ",[],[" + Quote(mainSecret.ToString()) + "]]",
         RPCErrorText(-5, "Invalid private key")},
        {"signrawtransaction", "[" + strUnsigned + ",[],[1]]",
         RPCErrorText(-1, "value is type int, expected str")},
        {"signrawtransaction", "[" + strUnsigned + ",[],[],\"all\"]",
         RPCErrorText(-8, "Invalid sighash param")},
        {"signrawtransaction", "[" + strUnsigned + ",[],[],1]",
         RPCErrorText(-1, "value is type int, expected str")},
    });
    // Too few and too many arguments both lead to the help text, the latter even though the first
    // argument is no valid transaction.
    EXPECT_EQ(Outcome("signrawtransaction"), RPCErrorText(-1, pszSignHelp));
    EXPECT_EQ(Outcome("signrawtransaction", "[\"00\",[],[],\"ALL\",5]"), RPCErrorText(-1, pszSignHelp));

    // A locked wallet refuses to sign with its keys before anything is looked at, but given
    // keys still sign; the help text then names the pass phrase.
    ASSERT_TRUE(pwallet->EncryptWallet(CSecureString("pass phrase")));
    std::string strLocked =
        RPCErrorText(-13, "Error: Please enter the wallet passphrase with walletpassphrase first.");
    // An empty hex string gave "Missing transaction" while the wallet was open; getting the lock
    // error now shows that the lock is tested first. An empty list of outputs does not help, since
    // it is the key list that decides.
    RunCases({
        {"signrawtransaction", "[\"\"]", strLocked},
        {"signrawtransaction", "[" + strUnsigned + ",[]]", strLocked},
    });
    // Even an empty key list avoids the wallet and so its lock. Only the shape is checked, because
    // with no keys nothing gets signed.
    EXPECT_EQ(JSONShape(Call("signrawtransaction", "[" + strUnsigned + ",[],[]]")),
              "{hex:str,complete:bool}");
    EXPECT_EQ(Outcome("signrawtransaction"),
              RPCErrorText(-1, std::string(pszSignHelp) +
                                   "\nrequires wallet passphrase to be set with walletpassphrase first"));
}

TEST_F(RPCRawTxTest, ListUnspentTable)
{
    CJSONValue all = Call("listunspent", "[0]");
    ASSERT_FALSE(all.GetArray().empty());
    // The empty string marks that no row has been seen yet, so the first one passes the order
    // check below.
    std::string strPrevTxid;
    int nPrevVout = -1;
    for (const CJSONValue& entry : all.GetArray()) {
        EXPECT_EQ(JSONShape(entry), "{txid:str,vout:int,scriptPubKey:str,amount:real,confirmations:int}");
        const JSONObject& obj = entry.GetObj();
        std::string strTxid = FindJSONValue(obj, "txid").GetStr();
        int nVout = FindJSONValue(obj, "vout").GetInt();
        // By transaction hash as the wallet's map orders it (numerically), then by index.
        EXPECT_TRUE(strPrevTxid.empty() || uint256(strPrevTxid) < uint256(strTxid) ||
                    (strPrevTxid == strTxid && nPrevVout < nVout));
        strPrevTxid = strTxid;
        nPrevVout = nVout;
        // What the chain holds for that output.
        CJSONValue tx = Call("getrawtransaction", "[" + Quote(strTxid) + ",1]");
        // Bounds-checked access: an index beyond the transaction's outputs raises an exception and
        // does not read past the array.
        const JSONObject& out = FindJSONValue(tx.GetObj(), "vout").GetArray().at(nVout).GetObj();
        EXPECT_EQ(FindJSONValue(FindJSONValue(out, "scriptPubKey").GetObj(), "hex"),
                  FindJSONValue(obj, "scriptPubKey"));
        EXPECT_EQ(FindJSONValue(out, "value"), FindJSONValue(obj, "amount"));
        EXPECT_EQ(FindJSONValue(tx.GetObj(), "confirmations"), FindJSONValue(obj, "confirmations"));
        // Generated outputs only once matured (50 confirmations).
        if (FindJSONValue(FindJSONValue(tx.GetObj(), "vin").GetArray()[0].GetObj(), "coinbase").Type() ==
            JSON_STR) {
            EXPECT_GE(FindJSONValue(obj, "confirmations").GetInt(), 50) << strTxid;
        }
    }

    // Writes each row as the first eight digits of the txid, then index and confirmations, for
    // example "163fd9cc:0/1 ". The trailing space ends the number, so a search for ":0/5 " does
    // not also find ":0/52 ".
    auto fnOutpoints = [](const CJSONValue& list) {
        std::string str;
        for (const CJSONValue& entry : list.GetArray())
            str += FindJSONValue(entry.GetObj(), "txid").GetStr().substr(0, 8) + ":" +
                   WriteJSON(FindJSONValue(entry.GetObj(), "vout")) + "/" +
                   WriteJSON(FindJSONValue(entry.GetObj(), "confirmations")) + " ";
        return str;
    };
    std::string strAll = fnOutpoints(all);
    // Block 13's to 15's coinbases are mature and unspent; block 16's is not yet mature here;
    // block 12's is spent in block 55.
    EXPECT_NE(strAll.find(vMain[12].vtx[0].GetHash().ToString().substr(0, 8) + ":0/52 "), std::string::npos);
    EXPECT_NE(strAll.find(vMain[14].vtx[0].GetHash().ToString().substr(0, 8) + ":0/50 "), std::string::npos);
    EXPECT_EQ(strAll.find(vMain[15].vtx[0].GetHash().ToString().substr(0, 8)), std::string::npos);
    EXPECT_EQ(strAll.find(vMain[11].vtx[0].GetHash().ToString().substr(0, 8)), std::string::npos);
    // T_conf of block 64 pays the fixture keys: the only outputs with one confirmation.
    std::string strTConf = "163fd9cc";
    // A position of 0 demands that the list begins with this transaction, not merely that it
    // occurs somewhere.
    EXPECT_EQ(fnOutpoints(Call("listunspent", "[1,1]")).find(strTConf), 0u);

    const std::string strListHelp =
        "listunspent [minconf=1] [maxconf=999999]\nReturns array of unspent transaction outputs\nwith "
        "between "
        "minconf and maxconf (inclusive) confirmations.\nResults are an array of Objects, each of which "
        "has:\n{txid, vout, scriptPubKey, amount, confirmations}";
    // A range whose minimum is above its maximum is not an error but simply matches nothing. The
    // first two cases equal the list taken with minimum 0, so the defaults hide nothing as long as
    // the pool is empty; for that reason they run before the submission further down.
    RunCases({
        {"listunspent", "[]", "ok " + WriteJSON(all)},  // nothing unconfirmed yet
        {"listunspent", "[1,999999]", "ok " + WriteJSON(all)},
        {"listunspent", "[52,51]", "ok []"},
        {"listunspent", "[100000]", "ok []"},
        {"listunspent", "[1.5]", RPCErrorText(-3, "Expected type int, got real")},
        {"listunspent", "[1,\"9\"]", RPCErrorText(-3, "Expected type int, got str")},
        {"listunspent", "[1,2,3]", RPCErrorText(-1, strListHelp)},
    });
    CJSONValue listRange = Call("listunspent", "[2,40]");
    for (const CJSONValue& entry : listRange.GetArray()) {
        int nConf = FindJSONValue(entry.GetObj(), "confirmations").GetInt();
        // Both limits are inclusive, so 2 and 40 themselves are allowed.
        EXPECT_TRUE(nConf >= 2 && nConf <= 40) << nConf;
    }

    // A pooled payment shows at minconf 0 only; the output it spends is gone from the list.
    CTransaction txParent = RelayTx("parent");
    ASSERT_EQ(Outcome("sendrawtransaction", "[" + Quote(TransactionToHex(txParent)) + "]"),
              "ok " + Quote(txParent.GetHash().ToString()));
    // Output 0 of the payment with zero confirmations, in the form fnOutpoints writes.
    std::string strPooled = txParent.GetHash().ToString().substr(0, 8) + ":0/0 ";
    EXPECT_NE(fnOutpoints(Call("listunspent", "[0]")).find(strPooled), std::string::npos);
    std::string strConfirmed = fnOutpoints(Call("listunspent"));
    EXPECT_EQ(strConfirmed.find(txParent.GetHash().ToString().substr(0, 8)), std::string::npos);
    // The payment spends block 15's coinbase, which was listed above with 50 confirmations. It
    // disappears although the spend is not in a block yet, and raising the minimum to 1 does not
    // bring it back.
    EXPECT_EQ(strConfirmed.find(vMain[14].vtx[0].GetHash().ToString().substr(0, 8)), std::string::npos);

    // Outputs below the minimum input value are never listed.
    int64_t nPrevMinimum = nMinimumInput;
    nMinimumInput = 142800000000000000LL;
    // With the limit above the value of every fixture output, even minimum 0 lists nothing. The
    // non-fatal check matters: a fatal one would leave the test on failure before the old minimum
    // is restored.
    EXPECT_EQ(Outcome("listunspent", "[0]"), "ok []");
    nMinimumInput = nPrevMinimum;
}
