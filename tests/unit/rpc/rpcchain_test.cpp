// The chain and mining query commands through the dispatcher, on the fixture chain of
// tests/data/chain checked against its manifest (README.md).
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "../wallet/wallet_chain_env.h"
#include "rpc/blocktemplate.h"
#include "rpc/miner.h"
#include "rpc_outcome.h"

namespace {

// The values a block of the chain is compared with, taken from one row of the table. The row's
// height is not kept here: it is the key of the map that holds these.
struct CManifestBlock
{
    std::string strHash;
    int64_t nTime;
    int nTxCount;
};

/** The rows "| height | `hash` | nTime | txs |" of the manifest's main.dat table, by height. */
std::map<int, CManifestBlock> ReadMainManifest()
{
    std::map<int, CManifestBlock> mapBlocks;
    std::ifstream file(ChainFixturePath("README.md"));
    std::string strLine;
    bool fInMain = false;
    while (std::getline(file, strLine)) {
        // A second-level heading decides whether the rows below it count: "## main.dat" turns
        // reading on and the next heading of that level turns it off, so a table of the same form
        // in another section adds nothing.
        if (strLine.rfind("## ", 0) == 0) fInMain = strLine == "## main.dat";
        // Column titles can start with a bar too; asking for a backtick as well lets through just
        // the rows that quote a hash.
        if (!fInMain || strLine.rfind("| ", 0) != 0 || strLine.find('`') == std::string::npos) continue;
        std::istringstream ss(strLine);
        std::string strBar, strHash;
        int nHeight;
        CManifestBlock block;
        // Bars and values are split at blanks, with strBar taking the bars. For "| 5 | `ab..` |
        // 1700 | 2 |" this gives nHeight 5, the quoted hash, nTime 1700 and nTxCount 2.
        ss >> strBar >> nHeight >> strBar >> strHash >> strBar >> block.nTime >> strBar >> block.nTxCount;
        // The word still has its backticks: start at 1 to drop the opening one and take the 64 hex
        // digits, which leaves the closing one behind.
        block.strHash = strHash.substr(1, 64);
        mapBlocks[nHeight] = block;
    }
    return mapBlocks;
}

// Adds the manifest to the wallet chain fixture, so that a test can compare a command's answer
// with values that were not worked out by the code under test.
class RPCChainTest : public WalletChainTest
{
protected:
    std::map<int, CManifestBlock> mapManifest;

    void SetUp() override
    {
        WalletChainTest::SetUp();
        mapManifest = ReadMainManifest();
        // A fatal failure in SetUp keeps the test body from running. That matters because the
        // tests look up heights with operator[], which would quietly add an empty row for a
        // missing height.
        ASSERT_EQ(mapManifest.size(), 64u);
    }

    // Gives the JSON value itself, for looking up single members. RPCDispatchOutcome, used beside
    // it, gives text that starts with "ok " and suits whole comparisons.
    static CJSONValue Result(const std::string& strMethod, const std::string& strParams)
    {
        return rpcCommandTable.Dispatch(strMethod, RPCParams(strParams));
    }

    // Writes a string as JSON, quotes included, so the same helper serves for parameters going in
    // and for text expected back.
    static std::string Quote(const std::string& str) { return WriteJSON(CJSONValue(str)); }
};

// Built when used: the JSON writer's own tables are not ready during static initialisation.
std::string OutOfRange()
{
    return RPCErrorText(-1, "Block number out of range.");
}
// 65535 / 0x0fffff at exponent 0x1e: the test network's easiest target.
const std::string strEasiestDifficulty = "0.00024414";

// With nothing but the genesis block the count is 0, since it is the height of the tip and not a
// number of blocks. Height 1 is therefore already out of range.
TEST_F(RPCChainTest, GenesisOnly)
{
    const std::string strGenesis = uint256(pszGenesisHashTestNet).ToString();
    RunRPCCases({
        {"getblockcount", "[]", "ok 0"},
        {"getblockhash", "[0]", "ok " + Quote(strGenesis)},
        {"getblockhash", "[1]", OutOfRange()},
        {"getblockhash", "[-1]", OutOfRange()},
        {"getdifficulty", "[]", "ok " + strEasiestDifficulty},
        {"getnetworkhashps", "[]", "ok 0"},  // no time span to measure over
    });
    // The result is held in a named value before its object is taken, so that a reference into it
    // cannot outlive it.
    CJSONValue value = Result("getblock", "[" + Quote(strGenesis) + "]");
    const JSONObject& obj = value.GetObj();
    EXPECT_EQ(FindJSONValue(obj, "height"), CJSONValue(0));
    EXPECT_EQ(FindJSONValue(obj, "confirmations"), CJSONValue(1));
    // Genesis is both ends of this chain, so neither neighbour has a hash to show.
    EXPECT_TRUE(FindJSONValue(obj, "previousblockhash").IsNull());
    EXPECT_TRUE(FindJSONValue(obj, "nextblockhash").IsNull());
}

TEST_F(RPCChainTest, BlocksAgreeWithTheManifest)
{
    TakeMainUpTo(64);
    EXPECT_EQ(RPCDispatchOutcome("getblockcount"), "ok 64");
    for (int h = 1; h <= 64; h++) {
        const CManifestBlock& expected = mapManifest[h];
        // Fatal, unlike the checks below: if the hash at this height is wrong, asking for the
        // block by the manifest's hash would tell nothing more.
        ASSERT_EQ(RPCDispatchOutcome("getblockhash", "[" + std::to_string(h) + "]"),
                  "ok " + Quote(expected.strHash));
        CJSONValue value = Result("getblock", "[" + Quote(expected.strHash) + "]");
        const JSONObject& obj = value.GetObj();
        EXPECT_EQ(FindJSONValue(obj, "hash"), CJSONValue(expected.strHash)) << h;
        EXPECT_EQ(FindJSONValue(obj, "height"), CJSONValue(h));
        EXPECT_EQ(FindJSONValue(obj, "time"), CJSONValue(expected.nTime)) << h;
        EXPECT_EQ(FindJSONValue(obj, "tx").GetArray().size(), static_cast<size_t>(expected.nTxCount)) << h;
        // The tip counts as one confirmation, so the number is 64 - h + 1: 64 for block 1 and 1
        // for block 64.
        EXPECT_EQ(FindJSONValue(obj, "confirmations"), CJSONValue(65 - h)) << h;
        // The manifest's rows start at height 1, so the parent of block 1 comes from the genesis
        // constant.
        const std::string strPrev =
            h == 1 ? uint256(pszGenesisHashTestNet).ToString() : mapManifest[h - 1].strHash;
        EXPECT_EQ(FindJSONValue(obj, "previousblockhash"), CJSONValue(strPrev)) << h;
        if (h < 64)
            EXPECT_EQ(FindJSONValue(obj, "nextblockhash"), CJSONValue(mapManifest[h + 1].strHash)) << h;
        else
            EXPECT_TRUE(FindJSONValue(obj, "nextblockhash").IsNull());
    }

    // One block whole, members in order: block 32 holds a chain of three spends.
    const CBlock& block = vMain[31];
    // Joins the ids in block order, with a comma before each one but the first, to match the array
    // in the reply.
    std::string strTx;
    for (const CTransaction& tx : block.vtx)
        strTx += (strTx.empty() ? "" : ",") + Quote(tx.GetHash().ToString());
    // Hashes come from the manifest and the size, root, time and nonce from the loaded block,
    // which ties the reply to both. The 33 confirmations are 64 - 32 + 1.
    EXPECT_EQ(RPCDispatchOutcome("getblock", "[" + Quote(mapManifest[32].strHash) + "]"),
              "ok {\"hash\":" + Quote(mapManifest[32].strHash) +
                  ",\"confirmations\":33,\"size\":" + std::to_string(SerializedSize(block)) +
                  ",\"height\":32,\"version\":1,\"merkleroot\":" + Quote(block.hashMerkleRoot.ToString()) +
                  ",\"tx\":[" + strTx + "],\"time\":" + std::to_string(block.nTime) +
                  ",\"nonce\":" + std::to_string(block.nNonce) + ",\"bits\":\"1e0fffff\",\"difficulty\":" +
                  strEasiestDifficulty + ",\"previousblockhash\":" + Quote(mapManifest[31].strHash) +
                  ",\"nextblockhash\":" + Quote(mapManifest[33].strHash) + "}");

    const std::string strTip = mapManifest[64].strHash;
    std::string strUpper = strTip;
    // The cast keeps the argument in the range toupper accepts, as a negative char would be
    // undefined behaviour.
    for (char& c : strUpper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // The reply to the plain spelling is the reference: upper case and a leading 0x have to give
    // exactly the same text.
    const std::string strTipOutcome = RPCDispatchOutcome("getblock", "[" + Quote(strTip) + "]");
    // Three kinds of refusal are kept apart: a well-formed hash that no block has gives -5, a
    // parameter of the wrong type gives -1 with both type names, and a missing one gives the help
    // text. Height 65 is the first past the tip.
    RunRPCCases({
        {"getblock", "[" + Quote(strUpper) + "]", strTipOutcome},
        {"getblock", "[" + Quote("0x" + strTip) + "]", strTipOutcome},
        {"getblock", "[" + Quote(std::string(64, '0')) + "]", RPCErrorText(-5, "Block not found")},
        {"getblock", "[64]", RPCErrorText(-1, "value is type int, expected str")},
        {"getblock", "[]",
         RPCErrorText(-1, "getblock <hash>\nReturns details of a block with given block-hash.")},
        {"getblockhash", "[65]", OutOfRange()},
        {"getblockhash", "[\"1\"]", RPCErrorText(-1, "value is type str, expected int")},
        {"getdifficulty", "[]", "ok " + strEasiestDifficulty},
    });

    // A block off the best chain: the fork's block 63 has less work than main's tip.
    ASSERT_TRUE(Take(vFork[0]));
    // The block is found by its hash although the chain does not pass through it. By height alone
    // it would have 64 - 63 + 1 = 2 confirmations; being off the best chain makes that 0 and
    // leaves it without a next block.
    CJSONValue value = Result("getblock", "[" + Quote(vFork[0].GetHash().ToString()) + "]");
    EXPECT_EQ(FindJSONValue(value.GetObj(), "confirmations"), CJSONValue(0));
    EXPECT_EQ(FindJSONValue(value.GetObj(), "height"), CJSONValue(63));
    EXPECT_TRUE(FindJSONValue(value.GetObj(), "nextblockhash").IsNull());
}

TEST_F(RPCChainTest, NetworkHashRate)
{
    TakeMainUpTo(64);
    // About 0.00024414, the unrounded form of strEasiestDifficulty. Times 2^32 it is about 1048561
    // hashes expected per block.
    const double dDifficulty = 65535.0 / 0x0fffff / 256.0;
    // Hashes per block divided by the mean seconds per block, cut to a whole number. Ten blocks
    // over 600 seconds are 60 seconds each, so 1048561 / 60 gives 17476. The span is made a double
    // first, or the mean itself would be cut.
    auto rate = [&](int nBlocks, int64_t nSpan) {
        return "ok " +
               std::to_string(static_cast<int64_t>(dDifficulty * 4294967296.0 / (double(nSpan) / nBlocks)));
    };
    // The whole chain reaches back to the genesis block.
    const std::string strWhole = rate(64, mapManifest[64].nTime - GENESIS_TIME_TESTNET);
    // Ten blocks are ten intervals, so the span runs from block 54 to block 64. A window of -1 or
    // 1000, like none at all, ends up covering all 64 intervals.
    RunRPCCases({
        {"getnetworkhashps", "[10]", rate(10, mapManifest[64].nTime - mapManifest[54].nTime)},
        {"getnetworkhashps", "[]", strWhole},
        {"getnetworkhashps", "[0]", strWhole},  // 64 % 2016 + 1 blocks, capped at the height
        {"getnetworkhashps", "[-1]", strWhole},
        {"getnetworkhashps", "[1000]", strWhole},
        {"getnetworkhashps", "[\"120\"]", RPCErrorText(-1, "value is type str, expected int")},
    });
}

TEST_F(RPCChainTest, MemoryPoolAndMiningState)
{
    TakeMainUpTo(64);
    CTransaction txParent = RelayTx("parent");
    {
        // The braces end the lock and the database handle before the dispatcher runs, so the
        // commands start with neither held by this test.
        LOCK(cs_main);
        CTxDB txdb("r");
        ASSERT_TRUE(txParent.SubmitToMemoryPool(txdb));
    }
    // These are process-wide, and an earlier test in the same run may have left values in them.
    // The zeros expected below for block size, transaction count and hash rate depend on this
    // reset.
    nLastTemplateSize = 0;
    nLastTemplateTxCount = 0;
    nMinerRateStartMillis = 0;
    // Order matters: getmininginfo expects a limit of -1 and so stands before the setgenerate
    // rows. The nested getnetworkhashps call runs while the list is built, and substr(3) cuts off
    // its "ok ".
    RunRPCCases({
        {"getrawmempool", "[]", "ok [" + Quote(txParent.GetHash().ToString()) + "]"},
        {"getrawmempool", "[1]",
         RPCErrorText(-1, "getrawmempool\nReturns all transaction ids in memory pool.")},
        {"gethashespersec", "[]", "ok 0"},
        {"getgenerate", "[]", "ok false"},
        {"getmininginfo", "[]",
         "ok {\"blocks\":64,\"currentblocksize\":0,\"currentblocktx\":0,\"difficulty\":" +
             strEasiestDifficulty +
             ",\"errors\":\"\",\"generate\":false,\"genproclimit\":-1,\"hashespersec\":0,\"networkhashps\":" +
             RPCDispatchOutcome("getnetworkhashps").substr(3) + ",\"pooledtx\":1,\"testnet\":true}"},
        // A limit of 0 switches generation off: no thread starts.
        {"setgenerate", "[true, 0]", "ok null"},
        {"getgenerate", "[]", "ok false"},
        {"setgenerate", "[false]", "ok null"},
        {"setgenerate", "[]",
         RPCErrorText(
             -1,
             "setgenerate <generate> [genproclimit]\n<generate> is true or false to turn generation on or "
             "off.\nGeneration is limited to [genproclimit] processors, -1 is unlimited.")},
        {"setgenerate", "[1]", RPCErrorText(-1, "value is type int, expected bool")},
    });
    // The limit of 0 from the first setgenerate row outlasts the later call that names no limit,
    // and neither refused call changes the options.
    EXPECT_EQ(ReadStringArg("-genproclimit", ""), "0");
    EXPECT_EQ(ReadStringArg("-gen", ""), "0");
    EXPECT_EQ(vThreadRunCount[SLOT_MINER], 0);
    // The same report again, now with the limit of 0 that setgenerate stored in place of -1.
    RunRPCCases(
        {{"getmininginfo", "[]",
          "ok {\"blocks\":64,\"currentblocksize\":0,\"currentblocktx\":0,\"difficulty\":" +
              strEasiestDifficulty +
              ",\"errors\":\"\",\"generate\":false,\"genproclimit\":0,"
              "\"hashespersec\":0,\"networkhashps\":" +
              RPCDispatchOutcome("getnetworkhashps").substr(3) + ",\"pooledtx\":1,\"testnet\":true}"}});
}

}  // namespace
