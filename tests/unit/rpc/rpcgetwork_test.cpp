// getwork, getworkex and getblocktemplate through the dispatcher on a chain mined in-process with
// the proof-of-work limit raised, so that solutions are found in a few hashes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "chain/reward.h"
#include "crypto/hash.h"
#include "crypto/scrypt.h"
#include "mining_test_env.h"
#include "net/net.h"
#include "rpc/miningwork.h"
#include "rpc/rpcserver.h"
#include "rpc_outcome.h"
#include "rpc_wallet_env.h"
#include "util/textformat.h"
#include "util/timedata.h"

namespace {

// Drives the mining calls by their JSON text and compares whole replies, so that the wording of
// errors and the order of members are held as well as the values. A test makes the node look
// connected and synced with Ready, takes a unit with Call, turns its data text into a header with
// HeaderOf, searches a nonce with Solve, and hands the text back through Outcome. The tests share
// the chain, the pool, the mocked clock and the issued units, so the order of calls within a test
// matters: an accepted solution moves the tip and makes the earlier units stale.
class RPCGetworkTest : public MiningTestEnv
{
protected:
    // Has no socket behind it and serves only to make vNodes non-empty. The fixture owns it while
    // vNodes holds the bare pointer, so it must leave that list before it is destroyed.
    std::unique_ptr<CPeerNode> ppeer;

    // The base comes first, since the wallet that pwalletMain borrows here belongs to it.
    void SetUp() override
    {
        MiningTestEnv::SetUp();
        pwalletMain = pwalletMining.get();
        ppeer.reset(new CPeerNode(INVALID_SOCKET, CPeerAddress(CService("8.8.4.4", 1000)), "", true));
    }

    // Undoes SetUp in reverse. The mining state and the two borrowed pointers, in vNodes and
    // pwalletMain, are dropped while what they refer to still exists, and the base is taken down
    // last.
    void TearDown() override
    {
        {
            LOCK(cs_main);
            ResetExternalMiningState();
        }
        Disconnect();
        pwalletMain = nullptr;
        MiningTestEnv::TearDown();
    }

    void Connect()
    {
        LOCK(cs_vNodes);
        vNodes.push_back(ppeer.get());
    }
    // Clears the list without deleting the peer, which ppeer still owns. It does no harm in a test
    // that did not connect.
    void Disconnect()
    {
        LOCK(cs_vNodes);
        vNodes.clear();
    }
    /** A peer, and the clock past the ten seconds an old tip counts as initial sync. */
    void Ready()
    {
        Connect();
        // The result is dropped on purpose: this call makes the node note the tip at the present
        // time. Without it the ten seconds would start only at the check below, after the clock
        // was moved, and that check would fail.
        IsInitialBlockSync();
        SetMockUnixTime(GetUnixTime() + 11);
        ASSERT_FALSE(IsInitialBlockSync());
    }

    // Gives one line of text for success and failure alike: "ok " and the JSON result, or the
    // error text built by RPCErrorText. Since Call runs inside the lambda, whatever it throws
    // becomes part of the outcome.
    static std::string Outcome(const std::string& strMethod, const std::string& strParams = "[]")
    {
        return RPCOutcome([&] { return Call(strMethod, strParams); });
    }
    // Lets the call's exception through, so it suits calls that must succeed. The parameters have
    // to be a JSON array, because GetArray is applied to them.
    static CJSONValue Call(const std::string& strMethod, const std::string& strParams = "[]")
    {
        CJSONValue value;
        EXPECT_TRUE(ReadJSON(strParams, value)) << strParams;
        return rpcCommandTable.Dispatch(strMethod, value.GetArray());
    }
    // Gives a JSON string literal with its quotes, ready to be joined into a parameter array.
    static std::string Quote(const std::string& str) { return WriteJSON(CJSONValue(str)); }
    static std::string Member(const CJSONValue& obj, const std::string& strName)
    {
        return FindJSONValue(obj.GetObj(), strName).GetStr();
    }

    /** The header inside a data text. */
    static std::vector<unsigned char> HeaderOf(const std::string& strData)
    {
        std::vector<unsigned char> vch = HexToBytes(strData);
        // The data text holds the header as 32-bit words with their bytes reversed, so bytes 01 02
        // 03 04 come out as 04 03 02 01. Cutting to 80 bytes then drops the padding that follows
        // the header.
        for (size_t i = 0; i + 4 <= vch.size(); i += 4) {
            std::swap(vch[i], vch[i + 3]);
            std::swap(vch[i + 1], vch[i + 2]);
        }
        vch.resize(80);
        return vch;
    }
    /** The first nonce with which the header's hash meets its target (misses it when !fMeet). */
    static uint32_t FindNonce(std::vector<unsigned char> vchHeader, bool fMeet = true)
    {
        CBigNum bnTarget;
        // The compact target is at bytes 72 to 75 and the nonce at 76 to 79, both least
        // significant byte first.
        bnTarget.AssignCompact(ReadLE32(&vchHeader[72]));
        for (uint32_t nNonce = 0;; nNonce++) {
            for (int i = 0; i < 4; i++)
                vchHeader[76 + i] = static_cast<unsigned char>(nNonce >> (8 * i));
            // Comparing with fMeet serves both searches: true stops at the first hash at or below
            // the target, false at the first one above it.
            if ((ScryptHash(vchHeader.data()) <= bnTarget.ToUint256()) == fMeet) return nNonce;
        }
    }
    /** The data text with another nonce (its word is stored most significant byte first). */
    static std::string WithNonce(const std::string& strData, uint32_t nNonce)
    {
        char psz[9];
        std::snprintf(psz, sizeof(psz), "%08x", nNonce);
        // The nonce begins at byte 76, which is digit 152, and takes eight digits. Nonce
        // 0x01020304 is written "01020304"; HeaderOf reverses that word to 04 03 02 01, the same
        // bytes FindNonce hashed.
        return strData.substr(0, 152) + psz + strData.substr(160);
    }
    // Solves the header exactly as handed out. It does not suit a unit returned with another
    // coinbase, whose header has a different root.
    static std::string Solve(const std::string& strData, bool fMeet = true)
    {
        return WithNonce(strData, FindNonce(HeaderOf(strData), fMeet));
    }
    static uint32_t ReadLE32(const unsigned char* p)
    {
        // The top byte is made unsigned before its shift, as 0x80 or more shifted by 24 would not
        // fit a signed int. The lower three bytes fit.
        return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
    }
    // The cases run in the order given and each sees the state left by those before it. A mismatch
    // is reported with its call and does not stop the rest.
    static void RunCases(const std::vector<CRPCCase>& vCases)
    {
        for (const CRPCCase& c : vCases)
            EXPECT_EQ(Outcome(c.strMethod, c.strParams), c.strExpected) << c.strMethod << " " << c.strParams;
    }
    static int Height()
    {
        LOCK(cs_main);
        return nBestHeight;
    }
};

// Compared in full, so a change to the help text of the call has to be made here too.
const std::string strGetworkHelp =
    "getwork [data]\nIf [data] is not specified, returns formatted hash data to work on:\n"
    "  \"midstate\" : precomputed hash state after hashing the first half of the data (DEPRECATED)\n"
    "  \"data\" : block data\n"
    "  \"hash1\" : formatted hash buffer for second hash (DEPRECATED)\n"
    "  \"target\" : little endian hash target\n"
    "If [data] is specified, tries to solve the block and returns true if it was successful.";
const std::string strGetworkExHelp =
    "getworkex [data, coinbase]\nIf [data, coinbase] is not specified, returns extended work data.\n";
std::string NotConnected()
{
    return RPCErrorText(-9, "Quillaret is not connected!");
}
std::string Syncing()
{
    return RPCErrorText(-10, "Quillaret is downloading blocks...");
}

}  // namespace

TEST_F(RPCGetworkTest, UsagePeersAndInitialSync)
{
    // The order of the checks is held here. A wrong number of parameters is refused before the
    // peers are looked at, and so is a template request that is no object; but the too short data
    // "00" gets the connection error, not the one for a bad parameter.
    RunCases({
        {"getwork", "[\"a\",\"b\"]", RPCErrorText(-1, strGetworkHelp)},
        {"getworkex", "[\"a\",\"b\",\"c\"]", RPCErrorText(-1, strGetworkExHelp)},
        {"getwork", "[]", NotConnected()},
        {"getworkex", "[]", NotConnected()},
        {"getblocktemplate", "[{}]", NotConnected()},
        {"getwork", "[\"00\"]", NotConnected()},
        {"getblocktemplate", "[1]", RPCErrorText(-1, "value is type int, expected obj")},
    });
    // Only the first 40 characters are compared, enough to tell that the help was returned without
    // repeating it all.
    EXPECT_EQ(Outcome("getblocktemplate").substr(0, 40),
              RPCErrorText(-1, "getblocktemplate [params]\nIf").substr(0, 40));
    Connect();
    // The tip is years old and was seen just now.
    RunCases({
        {"getwork", "[]", Syncing()},
        {"getworkex", "[]", Syncing()},
        {"getblocktemplate", "[{\"data\":null}]", Syncing()},
    });
    SetMockUnixTime(GetUnixTime() + 11);
    EXPECT_EQ(Outcome("getwork").substr(0, 15), "ok {\"midstate\":");
}

TEST_F(RPCGetworkTest, WorkUnitsAndTheirSolutions)
{
    Ready();
    CJSONValue work1 = Call("getwork");
    CJSONValue work2 = Call("getwork");
    EXPECT_EQ(JSONShape(work1), "{midstate:str,data:str,hash1:str,target:str,algorithm:str}");
    EXPECT_EQ(Member(work1, "algorithm"), "scrypt:1024,1,1");
    std::vector<unsigned char> vchHeader1 = HeaderOf(Member(work1, "data")),
                               vchHeader2 = HeaderOf(Member(work2, "data"));
    {
        LOCK(cs_main);
        // Bytes 4 to 35, after the version, are the previous block's hash.
        EXPECT_EQ(HexOf(std::vector<unsigned char>(vchHeader1.begin() + 4, vchHeader1.begin() + 36)),
                  HexOf(std::vector<unsigned char>(hashBestChain.begin(), hashBestChain.end())));
    }
    // Bytes 36 to 67 are the merkle root. Two units on the same tip must differ there, because a
    // returned solution is matched to its unit by that root.
    EXPECT_NE(std::vector<unsigned char>(vchHeader1.begin() + 36, vchHeader1.begin() + 68),
              std::vector<unsigned char>(vchHeader2.begin() + 36, vchHeader2.begin() + 68));
    CBigNum bnTarget;
    bnTarget.AssignCompact(nBitsChainTestEasy);
    uint256 hashTarget = bnTarget.ToUint256();
    // The hex follows the bytes in memory, least significant first: a target of 2^255 reads as 62
    // zeros and then "80".
    EXPECT_EQ(Member(work1, "target"), BytesToHex(hashTarget.begin(), hashTarget.end()));

    const std::string strData1 = Member(work1, "data"), strData2 = Member(work2, "data");
    std::string strSpaced;
    for (size_t i = 0; i < strData1.size(); i += 2)
        strSpaced += strData1.substr(i, 2) + " ";
    std::string strUnknown = strData1;
    // Digit 80 belongs to byte 40. Reversing its word moves it only within bytes 40 to 43, so the
    // change stays inside the root.
    strUnknown[80] = strUnknown[80] == '0' ? '1' : '0';  // a merkle-root digit
    const int nStart = Height();
    // Two kinds of refusal are kept apart. Text of the wrong length is an error, while text of the
    // right length answers plain false, whether its root is unknown though the hash is good, or
    // its root is known and the hash misses the target.
    RunCases({
        {"getwork", "[" + Quote(strData1.substr(0, 254)) + "]", RPCErrorText(-8, "Invalid parameter")},
        {"getwork", "[" + Quote(strData1 + "00") + "]", RPCErrorText(-8, "Invalid parameter")},
        {"getwork", "[" + Quote(Solve(strUnknown)) + "]", "ok false"},
        {"getwork", "[" + Quote(Solve(strData1, false)) + "]", "ok false"},
        {"getwork", "[" + Quote(strSpaced.substr(0, 3 * 76) + "zz") + "]",
         RPCErrorText(-8, "Invalid parameter")},
        {"getwork", "[7]", RPCErrorText(-1, "value is type int, expected str")},
    });
    EXPECT_EQ(Height(), nStart);

    // Both units are good until one of them is taken; the other is then stale.
    const std::string strSolved1 = Solve(strData1), strSolved2 = Solve(strData2);
    EXPECT_EQ(Outcome("getwork", "[" + Quote(strSolved2) + "]"), "ok true");
    EXPECT_EQ(Height(), nStart + 1);
    {
        LOCK(cs_main);
        // The block takes its time from the unit, at bytes 68 to 71 of the header.
        EXPECT_EQ(pindexBestChain->nTime, ReadLE32(&vchHeader2[68]));
    }
    EXPECT_EQ(Outcome("getwork", "[" + Quote(strSolved1) + "]"), "ok false");
    // An unknown root answers false as well; the log line shows that this unit was still found and
    // was refused for its old previous block.
    EXPECT_TRUE(Contains(ReadLog(), "CorvaneMiner : generated block is stale"));
    // The next unit builds on the new tip, and the old ones are gone. (A second later: within
    // the same second the new tip's first coinbase would repeat the old one, and so its root.)
    SetMockUnixTime(GetUnixTime() + 1);
    CJSONValue work3 = Call("getwork");
    std::vector<unsigned char> vchHeader3 = HeaderOf(Member(work3, "data"));
    EXPECT_NE(vchHeader3, vchHeader1);
    EXPECT_EQ(Outcome("getwork", "[" + Quote(strSolved1) + "]"), "ok false");
    // The spaced text answers false and not "Invalid parameter", so the spaces between byte pairs
    // do not count towards the length. What refuses it is that its unit is gone.
    EXPECT_EQ(Outcome("getwork", "[" + Quote(strSpaced) + "]"), "ok false");
    EXPECT_EQ(Outcome("getwork", "[" + Quote(Solve(Member(work3, "data"))) + "]"), "ok true");
    EXPECT_EQ(Height(), nStart + 2);
}

TEST_F(RPCGetworkTest, OldestWorkIsForgottenFirst)
{
    Ready();
    // Solved at once, so that the later refusal cannot be put down to a missing proof of work.
    const std::string strFirst = Solve(Member(Call("getwork"), "data"));
    std::string strLast;
    // With the first unit this makes one more than the store's limit, just enough to push that
    // first one out while the last stays.
    for (size_t i = 0; i < CIssuedWorkStore::DEFAULT_MAX_WORK; i++)
        strLast = Member(Call("getwork"), "data");
    const int nStart = Height();
    EXPECT_EQ(Outcome("getwork", "[" + Quote(strFirst) + "]"), "ok false");
    EXPECT_EQ(Height(), nStart);
    EXPECT_EQ(Outcome("getwork", "[" + Quote(Solve(strLast)) + "]"), "ok true");
    EXPECT_EQ(Height(), nStart + 1);
}

TEST_F(RPCGetworkTest, WorkExWithTheMinersCoinbase)
{
    Ready();
    CJSONValue work = Call("getworkex");
    // The branch is empty because the pool is: the coinbase is the block's only transaction, and
    // its hash is the merkle root, as compared below.
    EXPECT_EQ(JSONShape(work), "{data:str,target:str,coinbase:str,merkle:[]}");
    CTransaction txCoinbase;
    {
        CDataStream ss(HexToBytes(Member(work, "coinbase")), SERTYPE_NETWORK, WIRE_PROTOCOL_VERSION);
        ss >> txCoinbase;
    }
    EXPECT_TRUE(txCoinbase.IsCoinbaseTx());
    EXPECT_EQ(txCoinbase.vout[0].scriptPubKey, CScript() << key.GetPubKey() << OP_CHECKSIG);
    std::vector<unsigned char> vchHeader = HeaderOf(Member(work, "data"));
    const uint256 hashCoinbase = txCoinbase.GetHash();
    EXPECT_EQ(std::vector<unsigned char>(vchHeader.begin() + 36, vchHeader.begin() + 68),
              std::vector<unsigned char>(hashCoinbase.begin(), hashCoinbase.end()));

    // A coinbase that is no transaction at all, and one without inputs: neither reaches the
    // template the next units are cut from.
    const std::string strSolved = Solve(Member(work, "data"));
    CTransaction txNoInputs;
    txNoInputs.vout.push_back(CTxOut(1, CScript() << OP_1));
    // "00" is a single byte, so reading ends inside the transaction's version and the stream's
    // exception becomes the error. A transaction that can be read but cannot be a coinbase answers
    // false instead.
    RunCases({
        {"getworkex", "[" + Quote(strSolved) + ",\"00\"]",
         RPCErrorText(-1, "CDataStream::read() : end of data")},
        {"getworkex", "[" + Quote(strSolved) + "," + Quote(SerHex(txNoInputs)) + "]", "ok false"},
        {"getworkex", "[\"\",\"\"]", RPCErrorText(-8, "Invalid parameter")},
    });
    CJSONValue work2 = Call("getworkex");
    CTransaction txCoinbase2;
    {
        CDataStream ss(HexToBytes(Member(work2, "coinbase")), SERTYPE_NETWORK, WIRE_PROTOCOL_VERSION);
        ss >> txCoinbase2;
    }
    // The same output script, and the single input checked next, show that the refused coinbases
    // left no trace in the template.
    EXPECT_EQ(txCoinbase2.vout[0].scriptPubKey, txCoinbase.vout[0].scriptPubKey);
    ASSERT_EQ(txCoinbase2.vin.size(), 1u);

    // The miner's own coinbase pays elsewhere; the unit is found by the data's merkle root and
    // the block's root comes from the coinbase given.
    CTransaction txMine = txCoinbase2;
    txMine.vout[0].scriptPubKey = CScript() << OP_2;
    const std::string strData2 = Member(work2, "data");
    std::vector<unsigned char> vchMine = HeaderOf(strData2);
    const uint256 hashMine = txMine.GetHash();
    // This copy is the header the node will hash, so the nonce is searched on it. The nonce then
    // goes into strData2, which keeps the node's own root; a nonce found for strData2 itself would
    // belong to a different header.
    std::copy(hashMine.begin(), hashMine.end(), vchMine.begin() + 36);
    const int nStart = Height();
    EXPECT_EQ(Outcome("getworkex", "[" + Quote(WithNonce(strData2, FindNonce(vchMine))) + "," +
                                       Quote(SerHex(txMine)) + "]"),
              "ok true");
    LOCK(cs_main);
    EXPECT_EQ(nBestHeight, nStart + 1);
    CBlock blockTip;
    // Read back from disk, so the checks cover the block as stored. With one transaction its root
    // equals the coinbase's hash.
    ASSERT_TRUE(blockTip.ReadFromDisk(pindexBestChain));
    EXPECT_EQ(blockTip.vtx[0].GetHash(), hashMine);
    EXPECT_EQ(blockTip.hashMerkleRoot, hashMine);
}

TEST_F(RPCGetworkTest, BlockTemplateWithPoolTransactions)
{
    Ready();
    const int64_t nFee = 1000000;
    // Each transaction leaves nFee unspent. The parent splits its input into a half and a half
    // less the fee; the child spends the first half and pays out that half less the fee. Together
    // they add 2000000 to the coinbase value expected below.
    CTransaction txParent = MakeTx({{vCoinbase[2], 0}}, {COIN_BASE_UNITS / 2, COIN_BASE_UNITS / 2 - nFee});
    CTransaction txChild = MakeTx({{txParent, 0}}, {COIN_BASE_UNITS / 2 - nFee});
    Pool(txParent);
    Pool(txChild);
    CJSONValue tmpl = Call("getblocktemplate", "[{}]");
    EXPECT_EQ(
        JSONShape(tmpl),
        "{version:int,previousblockhash:str,transactions:[{data:str,hash:str,fee:int,depends:[],sigops:int},"
        "{data:str,hash:str,fee:int,depends:[int],sigops:int}],coinbaseaux:{flags:str},coinbasevalue:int,"
        "target:str,mintime:int,mutable:[str,str,str],noncerange:str,sigoplimit:int,sizelimit:int,curtime:"
        "int,"
        "bits:str,height:int}");
    const JSONObject& obj = tmpl.GetObj();
    const JSONArray& vtx = FindJSONValue(obj, "transactions").GetArray();
    LOCK(cs_main);
    EXPECT_EQ(FindJSONValue(vtx[0].GetObj(), "hash").GetStr(), txParent.GetHash().ToString());
    EXPECT_EQ(FindJSONValue(vtx[0].GetObj(), "data").GetStr(), SerHex(txParent));
    // Positions count from 1 in the transactions list, so 1 is the parent, the list's first entry.
    EXPECT_EQ(WriteJSON(FindJSONValue(vtx[1].GetObj(), "depends")), "[1]");
    EXPECT_EQ(FindJSONValue(vtx[1].GetObj(), "fee").GetInt64(), nFee);
    EXPECT_EQ(FindJSONValue(vtx[1].GetObj(), "sigops").GetInt64(), 1);
    EXPECT_EQ(FindJSONValue(obj, "coinbasevalue").GetInt64(),
              ComputeBlockReward(nChainHeight + 1, 2 * nFee, hashBestChain));
    EXPECT_EQ(FindJSONValue(obj, "previousblockhash").GetStr(), hashBestChain.ToString());
    EXPECT_EQ(WriteJSON(FindJSONValue(obj, "coinbaseaux")), "{\"flags\":\"062f503253482f\"}");
    // Written most significant digit first, unlike the target of getwork. It follows from the bits
    // 21008000: size 0x21 is 33 bytes, so 0x8000 is shifted by 30 bytes, giving 2^15 * 2^240 =
    // 2^255. About every second hash meets it.
    EXPECT_EQ(FindJSONValue(obj, "target").GetStr(),
              "8000000000000000000000000000000000000000000000000000000000000000");
    EXPECT_EQ(FindJSONValue(obj, "bits").GetStr(), "21008000");
    // A block's time must be greater than the median of the blocks before it, hence the one second
    // added.
    EXPECT_EQ(FindJSONValue(obj, "mintime").GetInt64(), pindexBestChain->GetMedianTimePast() + 1);
    EXPECT_EQ(WriteJSON(FindJSONValue(obj, "mutable")), "[\"time\",\"transactions\",\"prevblock\"]");
    EXPECT_EQ(FindJSONValue(obj, "noncerange").GetStr(), "00000000ffffffff");
    EXPECT_EQ(FindJSONValue(obj, "sigoplimit").GetInt64(), 20000);
    EXPECT_EQ(FindJSONValue(obj, "sizelimit").GetInt64(), 1000000);
    EXPECT_EQ(FindJSONValue(obj, "height").GetInt64(), nChainHeight + 1);

    // A block of the miner's own from the template.
    CBlock block;
    block.hashPrevBlock = hashBestChain;
    block.nTime = static_cast<uint32_t>(FindJSONValue(obj, "curtime").GetInt64());
    block.nBits = nBitsChainTestEasy;
    CTransaction txCoinbase;
    txCoinbase.vin.resize(1);
    txCoinbase.vin[0].scriptSig = CScript() << 42 << 43;
    txCoinbase.vout.push_back(CTxOut(FindJSONValue(obj, "coinbasevalue").GetInt64(), CScript() << OP_1));
    // The parent stands before the child that spends it, in the template's order.
    block.vtx = {txCoinbase, txParent, txChild};
    block = Mine(block);
    const std::string strBlock = SerHex(block);
    // The order matters: the first two cases must leave the tip alone for the third, where null
    // means accepted. The last one has no mode, yet its data makes it a submission too, and the
    // block is rejected because the chain already has it.
    RunCases({
        {"getblocktemplate", "[{\"mode\":\"bogus\"}]", RPCErrorText(-8, "Invalid mode")},
        {"getblocktemplate", "[{\"data\":\"00\"}]", RPCErrorText(-1, "CDataStream::read() : end of data")},
        {"getblocktemplate", "[{\"mode\":\"submit\",\"data\":" + Quote(strBlock) + "}]", "ok null"},
        {"getblocktemplate", "[{\"data\":" + Quote(strBlock) + "}]", "ok \"rejected\""},
    });
    EXPECT_EQ(nBestHeight, nChainHeight + 1);
    EXPECT_EQ(hashBestChain, block.GetHash());
}

TEST_F(RPCGetworkTest, BlockTemplateIsKeptForFiveSeconds)
{
    Ready();
    EXPECT_EQ(FindJSONValue(Call("getblocktemplate", "[{}]").GetObj(), "transactions").GetArray().size(), 0u);
    Pool(SpendCoinbase(3, 1000000));
    {
        LOCK(cs_main);
        // The change of the pool is counted by hand, so what holds the old template back in the
        // next request is its age alone.
        nMempoolUpdateCount++;
    }
    // At three seconds the empty template is still served. The second step brings its age to six,
    // past the limit, and the new one holds the pooled transaction.
    SetMockUnixTime(GetUnixTime() + 3);
    EXPECT_EQ(FindJSONValue(Call("getblocktemplate", "[{}]").GetObj(), "transactions").GetArray().size(), 0u);
    SetMockUnixTime(GetUnixTime() + 3);
    CJSONValue tmpl = Call("getblocktemplate", "[{}]");
    EXPECT_EQ(FindJSONValue(tmpl.GetObj(), "transactions").GetArray().size(), 1u);
    EXPECT_EQ(FindJSONValue(tmpl.GetObj(), "curtime").GetInt64(), GetUnixTime());
}

// Each unit refreshes the template's tree along the coinbase's path only; its branch and root
// must still be those of a tree built from nothing, unit after unit and after solutions with the
// miner's own coinbases (checked on copies of the template) were refused.
TEST_F(RPCGetworkTest, WorkExBranchLeadsToTheDataRoot)
{
    Ready();
    std::vector<CTransaction> vPool;
    // All three pay the same fee, so the test does not rely on the order in which the template
    // places them; it tries the orders further down.
    for (int h : {2, 3, 4}) {
        vPool.push_back(SpendCoinbase(h, 1000000));
        Pool(vPool.back());
    }
    for (int nRound = 0; nRound < 3; nRound++) {
        CJSONValue work = Call("getworkex");
        const JSONArray& vMerkle = FindJSONValue(work.GetObj(), "merkle").GetArray();
        ASSERT_EQ(vMerkle.size(), 2u);  // four transactions: two levels below the root
        CTransaction txCoinbase;
        {
            CDataStream ss(HexToBytes(Member(work, "coinbase")), SERTYPE_NETWORK, WIRE_PROTOCOL_VERSION);
            ss >> txCoinbase;
        }
        uint256 hash = txCoinbase.GetHash();
        std::vector<uint256> vBranch;
        for (const CJSONValue& value : vMerkle) {
            std::vector<unsigned char> vchSibling = HexToBytes(value.GetStr());
            ASSERT_EQ(vchSibling.size(), 32u);
            uint256 hashSibling;
            std::copy(vchSibling.begin(), vchSibling.end(), hashSibling.begin());
            vBranch.push_back(hashSibling);
            // The coinbase is the leftmost leaf, so the running hash is the left operand at both
            // levels and the sibling the right one.
            hash = DoubleSha256(hash.begin(), hash.end(), vchSibling.data(),
                                vchSibling.data() + vchSibling.size());
        }
        const std::string strData = Member(work, "data");
        std::vector<unsigned char> vchHeader = HeaderOf(strData);
        EXPECT_EQ(std::vector<unsigned char>(vchHeader.begin() + 36, vchHeader.begin() + 68),
                  std::vector<unsigned char>(hash.begin(), hash.end()));

        // The same root and branch from a tree built afresh over the coinbase and the pool in
        // one of its orders.
        std::vector<size_t> vOrder{0, 1, 2};
        // Starting from the sorted order lets next_permutation reach all six arrangements before
        // it gives up.
        bool fMatched = false;
        do {
            CBlock block;
            block.vtx.push_back(txCoinbase);
            for (size_t i : vOrder)
                block.vtx.push_back(vPool[i]);
            // The tree of four leaves is stored level by level: 0 to 3 are the leaves, 4 and 5 the
            // next level, 6 the root. The coinbase's path therefore has siblings 1 and 5.
            // FillMerkleTree has to be evaluated first, as it fills the entries read after it.
            fMatched = block.FillMerkleTree() == hash && block.vMerkleTree[1] == vBranch[0] &&
                       block.vMerkleTree[5] == vBranch[1];
        } while (!fMatched && std::next_permutation(vOrder.begin(), vOrder.end()));
        EXPECT_TRUE(fMatched) << "round " << nRound;

        // A coinbase of the miner's own whose solution misses the target, and one that is no
        // transaction: the template the next unit comes from keeps its own.
        CTransaction txMine = txCoinbase;
        txMine.vout[0].scriptPubKey = CScript() << OP_2;
        std::vector<unsigned char> vchMine = vchHeader;
        // The header the node checks carries the root over the miner's coinbase and the branch.
        uint256 hashMine = txMine.GetHash();
        for (const uint256& hashSibling : vBranch)
            hashMine = DoubleSha256(hashMine.begin(), hashMine.end(), hashSibling.begin(), hashSibling.end());
        std::copy(hashMine.begin(), hashMine.end(), vchMine.begin() + 36);
        // The nonce is chosen to miss on the miner's header, so the coinbase gets as far as the
        // proof-of-work check and only that refuses it. The next round then checks that the
        // template's branch is unharmed.
        EXPECT_EQ(Outcome("getworkex", "[" + Quote(WithNonce(strData, FindNonce(vchMine, false))) + "," +
                                           Quote(SerHex(txMine)) + "]"),
                  "ok false");
        EXPECT_EQ(Outcome("getworkex", "[" + Quote(Solve(strData)) + ",\"00\"]"),
                  RPCErrorText(-1, "CDataStream::read() : end of data"));
    }
}

// On the test network the template's target follows the time of each unit handed out; a unit's
// solution is judged against the target it carried.
TEST_F(RPCGetworkTest, TestNetworkUnitKeepsItsTarget)
{
    // Set before the harder block is made, because the target expected of a block depends on the
    // network.
    fTestNetwork = true;
    uint32_t nTipTime;
    {
        LOCK(cs_main);
        CBlock block = MakeBlock(pindexBestChain, {}, pindexBestChain->nTime + 60);
        block.nBits = nBitsChainTestHard;
        block = Mine(block);
        // The block must become the tip, since both the targets and the clock below are reckoned
        // from it.
        ASSERT_TRUE(Store(block));
        nTipTime = pindexBestChain->nTime;
    }
    // Ready adds 11 seconds, so the first two units are taken 41 seconds after the tip, when the
    // hard target still applies. At 100 seconds getwork hands out the easy one.
    SetMockUnixTime(nTipTime + 30);
    Ready();
    const std::string strHard = Member(Call("getwork"), "data");
    const std::string strExHard = Member(Call("getworkex"), "data");
    SetMockUnixTime(nTipTime + 100);
    const std::string strEasy = Member(Call("getwork"), "data");
    const std::string strExKept = Member(Call("getworkex"), "data");
    EXPECT_EQ(ReadLE32(&HeaderOf(strHard)[72]), nBitsChainTestHard);
    EXPECT_EQ(ReadLE32(&HeaderOf(strEasy)[72]), nBitsChainTestEasy);
    // getworkex keeps the target its template was built with.
    EXPECT_EQ(ReadLE32(&HeaderOf(strExHard)[72]), nBitsChainTestHard);
    EXPECT_EQ(ReadLE32(&HeaderOf(strExKept)[72]), nBitsChainTestHard);
    const int nStart = Height();
    // The template has the easy target by now, but the solution is accepted with the hard one that
    // its unit carried.
    EXPECT_EQ(Outcome("getwork", "[" + Quote(Solve(strHard)) + "]"), "ok true");
    EXPECT_EQ(Height(), nStart + 1);
}
