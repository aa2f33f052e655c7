/*
 * Tests the block record, its hashes and Merkle tree, the built-in genesis blocks, the
 * context-free checks, the block files and the disk space guard. MakeBlock assembles small blocks
 * and searches for a nonce that meets or misses an easy target, so a test can choose whether proof
 * of work holds. Tests that check or read such blocks first raise the global proof-of-work limit
 * through their fixture, which puts it back afterwards. The file tests write real records into a
 * temporary data directory, damage them by position and then compare the result and the log text.
 */
#include "chain/block.h"

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "chain/chainindex.h"
#include "chain/main.h"
#include "chain/pow.h"
#include "chain_test_env.h"
#include "crypto/hash.h"
#include "crypto/key.h"
#include "util/datadir.h"
#include "util/debuglog.h"
#include "util/options.h"
#include "util/serialize.h"
#include "util/shutdown.h"
#include "util/textformat.h"
#include "util/ui_interface.h"

namespace {

namespace fs = boost::filesystem;

// With bnPowTargetLimit at 2^255 about every second hash meets this target.
const uint32_t nBitsEasy = 0x207fffff;

// The tag feeds the input, the value and the comment, so transactions with different tags have
// different hashes. A coinbase is made by leaving the previous output null.
CTransaction MakeTx(int nTag, bool fCoinbase = false)
{
    CTransaction tx;
    tx.vin.resize(1);
    // Each tag spends an output of its own, so the transactions of one block do not compete for an
    // input.
    if (!fCoinbase) tx.vin[0].prevout = COutPoint(uint256(static_cast<uint64_t>(0x7700 + nTag)), 0);
    tx.vin[0].scriptSig = CScript() << static_cast<int64_t>(nTag) << static_cast<int64_t>(nTag + 100);
    tx.vout.push_back(CTxOut(nTag * COIN_UNITS, CScript() << OP_CHECKSIG));
    tx.strTxComment = "tag " + std::to_string(nTag);
    return tx;
}

/** A block of one coinbase and nOther further transactions; mined when fMine. */
CBlock MakeBlock(const uint256& hashPrev, int nOther, bool fMine, uint32_t nBits = nBitsEasy)
{
    CBlock block;
    block.hashPrevBlock = hashPrev;
    block.nTime = 1400000000;
    block.nBits = nBits;
    block.vtx.push_back(MakeTx(0, true));
    // Position and tag agree, the coinbase being tag 0, so vtx[2] carries the comment "tag 2".
    for (int i = 1; i <= nOther; i++)
        block.vtx.push_back(MakeTx(i));
    // Must come before the nonce search, since the root is part of the hashed header.
    block.hashMerkleRoot = block.FillMerkleTree();
    // The easy target has exponent 0x20 and mantissa 0x7fffff, which gives 0x7fffff * 2^232, just
    // under 2^255.
    CBigNum bnTarget;
    bnTarget.AssignCompact(nBits);
    // An unmined block needs a search as well: with the easy target about half of the nonces would
    // pass by chance, so the other branch looks for one that surely fails.
    if (fMine)
        while (block.GetPoWHash() > bnTarget.ToUint256())
            block.nNonce++;
    else
        while (block.GetPoWHash() <= bnTarget.ToUint256())
            block.nNonce++;
    return block;
}

// The type flags decide how much is written: with a header flag a block gives 80 bytes, otherwise
// its transactions follow.
template <typename T>
std::string Serialized(const T& obj, int nType)
{
    CDataStream ss(nType, CLIENT_VERSION_NUMBER);
    ss << obj;
    return ss.str();
}

// ---------------------------------------------------------------------------------------------
// The record and its hashes
// ---------------------------------------------------------------------------------------------

TEST(BlockTest, HeaderLayoutAndHashes)
{
    CBlock block;
    EXPECT_EQ(block.nVersion, 1);
    block.nVersion = 0x01020304;
    block.hashPrevBlock = uint256(static_cast<uint64_t>(0xaabb));
    block.hashMerkleRoot = uint256(static_cast<uint64_t>(0xccdd));
    block.nTime = 0x11223344;
    block.nBits = 0x1d00ffff;
    block.nNonce = 0xdeadbeef;

    // Offsets are 0 for the version, 4 for the previous hash, 36 for the Merkle root, 68 for the
    // time, 72 for the bits and 76 for the nonce. Numbers and hashes go lowest byte first, so
    // 0xaabb starts with 0xbb at offset 4; bytes not listed are zero.
    unsigned char vExpected[80] = {0x04, 0x03, 0x02, 0x01, 0xbb, 0xaa};
    vExpected[36] = 0xdd;
    vExpected[37] = 0xcc;
    const unsigned char vTail[12] = {0x44, 0x33, 0x22, 0x11, 0xff, 0xff, 0x00, 0x1d, 0xef, 0xbe, 0xad, 0xde};
    std::memcpy(vExpected + 68, vTail, sizeof(vTail));

    unsigned char vHeader[80];
    block.WriteHeaderBytes(vHeader);
    EXPECT_EQ(0, std::memcmp(vHeader, vExpected, 80));
    // The raw header writer and the serializer are separate paths and must produce the same bytes.
    EXPECT_EQ(Serialized(block, SERTYPE_HEADER_ONLY), std::string(reinterpret_cast<char*>(vExpected), 80));

    // The identity hash is the double SHA-256 of those bytes, and what a hash stream makes of
    // the block even with transactions, which it leaves out.
    block.vtx.push_back(MakeTx(1));
    EXPECT_EQ(block.GetHash(), DoubleSha256(vExpected, vExpected + 80));
    EXPECT_EQ(SerializeHash(block), block.GetHash());
    // Proof of work uses scrypt, so the two hashes of one header differ and must not be
    // interchanged.
    EXPECT_NE(block.GetPoWHash(), block.GetHash());
}

TEST(BlockTest, SerializationRoundTripAndHeaderOnlyReads)
{
    CBlock block = MakeBlock(uint256(static_cast<uint64_t>(5)), 2, false);
    // Set to a value other than the default, so that the check on the block read back can tell
    // whether it travelled.
    block.nMisbehaviorScore = 7;

    const std::string strFull = Serialized(block, SERTYPE_DISK);
    EXPECT_EQ(strFull.size(), SerializedSize(block));
    EXPECT_EQ(strFull.size(), 80 + SerializedSize(block.vtx));

    CBlock blockRead;
    CDataStream ss(strFull.data(), strFull.data() + strFull.size(), SERTYPE_DISK, CLIENT_VERSION_NUMBER);
    ss >> blockRead;
    EXPECT_TRUE(ss.empty());
    // Comparing the bytes written again covers the fields that are not compared one by one.
    EXPECT_EQ(Serialized(blockRead, SERTYPE_DISK), strFull);
    EXPECT_EQ(blockRead.GetHash(), block.GetHash());
    ASSERT_EQ(blockRead.vtx.size(), 3u);
    EXPECT_EQ(blockRead.vtx[2].strTxComment, "tag 2");
    // Memory-only fields travel neither way.
    EXPECT_TRUE(blockRead.vMerkleTree.empty());
    EXPECT_EQ(blockRead.nMisbehaviorScore, 0);

    // Either header flag reads the 80 header bytes of a full record and drops transactions the
    // block held before.
    for (int nType : {int(SERTYPE_DISK | SERTYPE_HEADER_ONLY), int(SERTYPE_HASH),
                      int(SERTYPE_NETWORK | SERTYPE_HEADER_ONLY)}) {
        SCOPED_TRACE(nType);
        // Starts with five transactions, so that a read which failed to clear them would show.
        CBlock blockHeader = MakeBlock(uint256(), 4, false);
        CDataStream ssHeader(strFull.data(), strFull.data() + strFull.size(), nType, CLIENT_VERSION_NUMBER);
        ssHeader >> blockHeader;
        // The stream stops right after the header; the transactions stay unread.
        EXPECT_EQ(ssHeader.size(), strFull.size() - 80);
        EXPECT_TRUE(blockHeader.vtx.empty());
        EXPECT_EQ(blockHeader.GetHash(), block.GetHash());
        EXPECT_EQ(Serialized(blockHeader, nType).size(), 80u);
    }

    CBlock blockEmpty;
    // The 80 header bytes and one zero byte for the transaction count.
    EXPECT_EQ(Serialized(blockEmpty, SERTYPE_NETWORK).size(), 81u);
    EXPECT_EQ(SerializedSize(blockEmpty), 81u);
    // With no transactions the root is the null hash and the tree stays empty.
    EXPECT_EQ(blockEmpty.FillMerkleTree(), uint256());
    EXPECT_TRUE(blockEmpty.vMerkleTree.empty());
}

/** The root built level by level into fresh vectors, as a reference. */
uint256 ReferenceRoot(std::vector<uint256> vLevel)
{
    // Halves the level until one hash is left. Three hashes become four by repeating the last,
    // then two, then one.
    while (vLevel.size() > 1) {
        if (vLevel.size() % 2) vLevel.push_back(vLevel.back());
        std::vector<uint256> vNext;
        for (size_t i = 0; i < vLevel.size(); i += 2)
            vNext.push_back(
                DoubleSha256(vLevel[i].begin(), vLevel[i].end(), vLevel[i + 1].begin(), vLevel[i + 1].end()));
        vLevel = vNext;
    }
    // Matches what FillMerkleTree returns for a block without transactions.
    return vLevel.empty() ? uint256() : vLevel[0];
}

TEST(BlockTest, MerkleTreeLevelsAndOddCounts)
{
    // The tree stores the levels one after another, and an odd level rounds up when halved: 5
    // transactions give 5 + 3 + 2 + 1 = 11 hashes, and 9 give 9 + 5 + 3 + 2 + 1 = 20. The copy
    // that pairs up an odd hash is not stored.
    const struct
    {
        int nTx;
        size_t nTreeSize;
    } vCases[] = {{1, 1}, {2, 3}, {3, 6}, {4, 7}, {5, 11}, {7, 14}, {9, 20}};
    for (const auto& c : vCases) {
        SCOPED_TRACE(c.nTx);
        // The coinbase counts as one of the nTx transactions.
        CBlock block = MakeBlock(uint256(), c.nTx - 1, false);
        std::vector<uint256> vHashes;
        for (const CTransaction& tx : block.vtx)
            vHashes.push_back(tx.GetHash());
        uint256 hashRoot = block.FillMerkleTree();
        EXPECT_EQ(hashRoot, ReferenceRoot(vHashes));
        EXPECT_EQ(block.vMerkleTree.size(), c.nTreeSize);
        EXPECT_EQ(block.vMerkleTree.back(), hashRoot);
        // Rebuilding starts from scratch rather than appending.
        EXPECT_EQ(block.FillMerkleTree(), hashRoot);
        EXPECT_EQ(block.vMerkleTree.size(), c.nTreeSize);
    }

    CBlock blockOne = MakeBlock(uint256(), 0, false);
    // A lone transaction is not hashed again: its own hash is the root.
    EXPECT_EQ(blockOne.FillMerkleTree(), blockOne.vtx[0].GetHash());

    // Three transactions: the third hash is paired with itself.
    CBlock blockThree = MakeBlock(uint256(), 2, false);
    blockThree.FillMerkleTree();
    const uint256 h2 = blockThree.vtx[2].GetHash();
    // Indexes 0 to 2 are the transaction hashes, 3 joins the first two, 4 joins the third with
    // itself and 5 is the root.
    EXPECT_EQ(blockThree.vMerkleTree[4], DoubleSha256(h2.begin(), h2.end(), h2.begin(), h2.end()));
}

// ---------------------------------------------------------------------------------------------
// The genesis blocks: these recompute the built-in values
// ---------------------------------------------------------------------------------------------

TEST(BlockTest, GenesisBlocksMatchTheBuiltInValues)
{
    const struct
    {
        bool fTestNet;
        const char* pszHash;
        uint32_t nTime;
        uint32_t nNonce;
    } vNetworks[] = {
        {false, pszGenesisHashMain, 1373595271, 12121212},
        {true, pszGenesisHashTestNet, 1000000000, GENESIS_NONCE_TESTNET},
    };
    for (const auto& net : vNetworks) {
        SCOPED_TRACE(net.fTestNet ? "test network" : "main network");
        CBlock block = BuildGenesisBlock(net.fTestNet);
        EXPECT_EQ(block.nVersion, 1);
        EXPECT_TRUE(block.hashPrevBlock.IsNull());
        EXPECT_EQ(block.nTime, net.nTime);
        EXPECT_EQ(block.nBits, 0x1e0ffff0u);
        EXPECT_EQ(block.nNonce, net.nNonce);
        // Both networks share one root, so their genesis transactions are identical and the blocks
        // differ in header fields alone.
        EXPECT_EQ(block.hashMerkleRoot, uint256(pszGenesisMerkleRoot));
        EXPECT_EQ(block.GetHash(), uint256(net.pszHash));
        EXPECT_TRUE(CheckProofOfWork(block.GetPoWHash(), block.nBits));
    }
    // The global starts out with the main network's hash.
    EXPECT_EQ(hashGenesisBlock, BuildGenesisBlock(false).GetHash());

    // The nonce the test network's block would have by default misses the target.
    CBlock blockZero = BuildGenesisBlock(true);
    // Shows that the nonce matters: with 0 the same header fails the check that passed above.
    blockZero.nNonce = 0;
    EXPECT_FALSE(CheckProofOfWork(blockZero.GetPoWHash(), blockZero.nBits));
}

TEST(BlockTest, GenesisCoinbaseBytes)
{
    CBlock block = BuildGenesisBlock(false);
    ASSERT_EQ(block.vtx.size(), 1u);
    const CTransaction& tx = block.vtx[0];
    EXPECT_TRUE(tx.IsCoinbaseTx());
    EXPECT_EQ(tx.nVersion, 2);
    EXPECT_EQ(tx.nLockTime, 0u);
    ASSERT_EQ(tx.vout.size(), 1u);
    EXPECT_EQ(tx.vout[0].nValue, 0);

    // 0x1d00ffff as a 4-byte push, 4 as a one-byte push, then the 108-byte text (PUSHDATA1).
    const std::string strText = pszGenesisTimestamp;
    ASSERT_EQ(strText.size(), 108u);
    const std::vector<unsigned char> vchHead = {0x04, 0xff, 0xff, 0x00, 0x1d, 0x01, 0x04, 0x4c, 0x6c};
    std::vector<unsigned char> vchSig(vchHead);
    vchSig.insert(vchSig.end(), strText.begin(), strText.end());
    EXPECT_EQ(std::vector<unsigned char>(tx.vin[0].scriptSig.begin(), tx.vin[0].scriptSig.end()), vchSig);
    EXPECT_EQ(tx.vin[0].nSequence, 0xffffffffu);

    const std::vector<unsigned char> vchPubKey = HexToBytes(pszGenesisPubKey);
    ASSERT_EQ(vchPubKey.size(), 65u);
    CKey key;
    EXPECT_TRUE(key.SetPubKey(CPublicKey(vchPubKey)));
    // 0x41 is a push of 65 bytes, the length of the uncompressed public key.
    std::vector<unsigned char> vchPubKeyScript = {0x41};
    vchPubKeyScript.insert(vchPubKeyScript.end(), vchPubKey.begin(), vchPubKey.end());
    vchPubKeyScript.push_back(OP_CHECKSIG);
    EXPECT_EQ(std::vector<unsigned char>(tx.vout[0].scriptPubKey.begin(), tx.vout[0].scriptPubKey.end()),
              vchPubKeyScript);

    // The empty comment is one zero length byte at the very end.
    const std::string strTx = Serialized(tx, SERTYPE_NETWORK);
    EXPECT_EQ(strTx.back(), '\0');
    // Four zero bytes of lock time and the zero length of the comment.
    EXPECT_EQ(strTx.substr(strTx.size() - 5), std::string(5, '\0'));
}

// ---------------------------------------------------------------------------------------------
// Context-free checks
// ---------------------------------------------------------------------------------------------

class BlockCheckTest : public ::testing::Test
{
protected:
    CBigNum bnPrevLimit;
    void SetUp() override
    {
        bnPrevLimit = bnPowTargetLimit;
        // The easy target lies just under this limit, so CheckBlock can accept blocks mined with
        // it.
        bnPowTargetLimit = CBigNum(1) << 255;
        // Keeps the log messages of refused blocks out of a real data directory. The log is closed
        // and the cached path cleared so that the new option takes effect.
        ForceSetArg("-datadir", "/nonexistent/quillaret-block-test");
        CloseDebugLog();
        ClearDataDirCache();
    }
    void TearDown() override
    {
        bnPowTargetLimit = bnPrevLimit;
        const char* vArgv[] = {"quillaretd"};
        // Parsing a command line without options drops the -datadir set above; the cached path has
        // to go with it.
        ParseCommandLine(1, vArgv);
        ClearDataDirCache();
    }
};

/** Moves the nonce until the proof of work holds (fMeet) or fails. */
void Remine(CBlock& block, bool fMeet = true)
{
    CBigNum bnTarget;
    bnTarget.AssignCompact(block.nBits);
    // The loop runs while the outcome differs from the one wanted, so the same code finds a
    // passing or a failing nonce. A nonce that already fits is kept.
    while ((block.GetPoWHash() <= bnTarget.ToUint256()) != fMeet)
        block.nNonce++;
}

TEST_F(BlockCheckTest, FailuresAndTheirPenalties)
{
    // The damage function changes one aspect of a valid block, and nScore is the penalty the block
    // must then carry. A time too far ahead is refused without a penalty.
    const struct
    {
        const char* pszName;
        std::function<void(CBlock&)> damage;
        bool fValid;
        int nScore;
    } vCases[] = {
        {"valid", [](CBlock&) {}, true, 0},
        {"no transactions", [](CBlock& b) { b.vtx.clear(); }, false, 100},
        {"proof of work", [](CBlock& b) { Remine(b, false); }, false, 50},
        {"far future", [](CBlock& b) { b.nTime = static_cast<uint32_t>(GetPeerCorrectedTime() + 7201); },
         false, 0},
        {"first not coinbase", [](CBlock& b) { b.vtx[0] = MakeTx(9); }, false, 100},
        {"second coinbase", [](CBlock& b) { b.vtx[1] = MakeTx(9, true); }, false, 100},
        // The transaction's own penalty is charged: 10 for an empty output list.
        {"invalid transaction", [](CBlock& b) { b.vtx[1].vout.clear(); }, false, 10},
        {"duplicate", [](CBlock& b) { b.vtx[2] = b.vtx[1]; }, false, 100},
        {"merkle root", [](CBlock& b) { b.hashMerkleRoot = uint256(static_cast<uint64_t>(3)); }, false, 100},
    };
    for (const auto& c : vCases) {
        SCOPED_TRACE(c.pszName);
        // Made anew for each case: a coinbase followed by two ordinary transactions, at positions
        // 0 to 2.
        CBlock block = MakeBlock(uint256(static_cast<uint64_t>(1)), 2, true);
        c.damage(block);
        // Damage also breaks the root and the proof of work. Both are repaired so that the
        // intended fault is the one CheckBlock meets; the proof-of-work case must stay unrepaired.
        if (std::string(c.pszName) != "proof of work") {
            // The root goes first because Remine hashes a header that contains it. In the root
            // case the wrong value stays, but the nonce is still made to fit it.
            if (std::string(c.pszName) != "merkle root") block.hashMerkleRoot = block.FillMerkleTree();
            Remine(block);
        }
        EXPECT_EQ(block.CheckBlock(), c.fValid);
        EXPECT_EQ(block.nMisbehaviorScore, c.nScore);
    }
}

TEST_F(BlockCheckTest, TimeLimitIsTwoHoursAhead)
{
    // With the clock standing still, the limit can be tested to the second.
    SetMockUnixTime(1500000000);
    for (int64_t nAhead : {int64_t(7200), int64_t(7201)}) {
        CBlock block = MakeBlock(uint256(), 0, false);
        block.nTime = static_cast<uint32_t>(GetPeerCorrectedTime() + nAhead);
        Remine(block);
        // Exactly 7200 seconds ahead is still accepted; one more is not.
        EXPECT_EQ(block.CheckBlock(), nAhead == 7200);
    }
    SetMockUnixTime(0);
}

// ---------------------------------------------------------------------------------------------
// Block files
// ---------------------------------------------------------------------------------------------

class BlockFileTest : public ::testing::Test, protected CChainTestDataDir, protected CChainTestGlobals
{
protected:
    void SetUp() override
    {
        // Saved before the limit is raised, so that TearDown brings back the original value.
        SaveChainGlobals();
        RaisePowLimit();
        ASSERT_TRUE(OpenDataDir("block"));
    }
    void TearDown() override
    {
        CloseDataDir();
        RestoreChainGlobals();
    }

public:
    // Public, as is Patch, because the damage functions in the test tables are lambdas that work
    // on a fixture passed to them.
    fs::path BlockFile(int n) const { return pathData / FormatString("blk%04d.dat", n); }
    void Patch(int nFile, long nPos, const std::string& strBytes) const
    {
        // Opens for update, which keeps the file's length and the bytes around the patch; a write
        // mode would empty the file first.
        FILE* file = fopen(BlockFile(nFile).string().c_str(), "r+b");
        ASSERT_NE(file, nullptr);
        ASSERT_EQ(fseek(file, nPos, SEEK_SET), 0);
        ASSERT_EQ(fwrite(strBytes.data(), 1, strBytes.size(), file), strBytes.size());
        // Closing flushes the patch, so the reader that opens the file next sees it.
        fclose(file);
    }
};

TEST_F(BlockFileTest, RecordsAppendFromByte8OfFileOne)
{
    CBlock block1 = MakeBlock(uint256(), 0, true);
    CBlock block2 = MakeBlock(block1.GetHash(), 3, true);
    unsigned int nFile1 = 0, nPos1 = 0, nFile2 = 0, nPos2 = 0;
    ASSERT_TRUE(block1.WriteToDisk(nFile1, nPos1));
    ASSERT_TRUE(block2.WriteToDisk(nFile2, nPos2));
    EXPECT_EQ(nFile1, 1u);
    // The reported position is that of the block itself, after 4 bytes of message start and 4 of
    // size.
    EXPECT_EQ(nPos1, 8u);
    EXPECT_EQ(nFile2, 1u);
    // The first block's start and length, plus the 8 prefix bytes of the second record.
    EXPECT_EQ(nPos2, 8 + SerializedSize(block1) + 8);

    // Message start, little-endian size, the block; nothing between records.
    std::string strExpected;
    for (const CBlock* pblock : {&block1, &block2}) {
        strExpected.append(reinterpret_cast<const char*>(pchMessageStart), 4);
        uint32_t nSize = static_cast<uint32_t>(SerializedSize(*pblock));
        // Copies the number as it lies in memory, which equals the file's order on a little-endian
        // machine.
        strExpected.append(reinterpret_cast<const char*>(&nSize), 4);
        strExpected += Serialized(*pblock, SERTYPE_DISK);
    }
    EXPECT_EQ(ReadFile(BlockFile(1)), strExpected);

    CBlock blockRead;
    ASSERT_TRUE(blockRead.ReadFromDisk(nFile2, nPos2));
    EXPECT_EQ(Serialized(blockRead, SERTYPE_DISK), Serialized(block2, SERTYPE_DISK));
    // The same object is reused, so the header-only read must also drop the transactions it held
    // from the read before.
    ASSERT_TRUE(blockRead.ReadFromDisk(nFile2, nPos2, false));
    EXPECT_TRUE(blockRead.vtx.empty());
    EXPECT_EQ(blockRead.GetHash(), block2.GetHash());
    ASSERT_TRUE(blockRead.ReadFromDisk(nFile1, nPos1));
    EXPECT_EQ(blockRead.GetHash(), block1.GetHash());
}

TEST_F(BlockFileTest, WriterMovesOnPastFullFiles)
{
    // A file of 0x7CFFFFFF bytes still takes a record, whose block then starts 8 bytes past the
    // old end. At 0x7D000000 the writer goes to file 2 and starts there at 8.
    const struct
    {
        uintmax_t nLength;
        unsigned int nFile;
        unsigned int nPos;
    } vCases[] = {
        {0x7CFFFFFF, 1, 0x7CFFFFFF + 8},  // exactly at the limit: one more record still fits
        {0x7D000000, 2, 8},
    };
    for (const auto& c : vCases) {
        SCOPED_TRACE(c.nLength);
        // The writer begins its search at this number, so it is set back for each case; file 2 is
        // removed so that a record there starts at the beginning.
        nAppendBlockFile = 1;
        fs::remove(BlockFile(2));
        {
            // The temporary stream creates an empty file and closes it at the end of the
            // statement, before the resize.
            std::ofstream(BlockFile(1).string(), std::ios::binary | std::ios::trunc);
        }
        fs::resize_file(BlockFile(1), c.nLength);  // sparse: costs no disk space

        CBlock block = MakeBlock(uint256(), 1, true);
        unsigned int nFile = 0, nPos = 0;
        ASSERT_TRUE(block.WriteToDisk(nFile, nPos));
        EXPECT_EQ(nFile, c.nFile);
        EXPECT_EQ(nPos, c.nPos);
        // The writer remembers the file it ended up in.
        EXPECT_EQ(nAppendBlockFile, c.nFile);
        CBlock blockRead;
        ASSERT_TRUE(blockRead.ReadFromDisk(nFile, nPos));
        EXPECT_EQ(blockRead.GetHash(), block.GetHash());
    }
    // A file past the limit stays behind once the writer has moved on.
    CBlock block = MakeBlock(uint256(), 2, true);
    unsigned int nFile = 0, nPos = 0;
    ASSERT_TRUE(block.WriteToDisk(nFile, nPos));
    // The append number is still 2 from the last case, and it is not reset here on purpose.
    EXPECT_EQ(nFile, 2u);
}

TEST_F(BlockFileTest, NoFileNumbersOpenNothing)
{
    // Neither 0 nor the largest unsigned value is a file number. Append mode would create a file,
    // so the empty directory checked below proves that no open was tried.
    for (unsigned int nFile : {0u, 0xFFFFFFFFu})
        EXPECT_EQ(OpenBlockFile(nFile, 0, "ab"), nullptr);
    EXPECT_TRUE(fs::is_empty(pathData));

    // A write that cannot open its file fails and leaves the block where it was.
    fs::create_directory(BlockFile(1));
    CBlock block = MakeBlock(uint256(), 0, true);
    // Starting values other than 0 show that the failed write resets the file number.
    unsigned int nFile = 7, nPos = 7;
    EXPECT_FALSE(block.WriteToDisk(nFile, nPos));
    EXPECT_EQ(nFile, 0u);
    EXPECT_NE(ReadLog().find("ERROR: CBlock::WriteToDisk() : AppendBlockFile failed"), std::string::npos);
}

TEST_F(BlockFileTest, DamagedRecordsReadAsFailures)
{
    const std::string strDeserialize =
        "ERROR: bool CBlock::ReadFromDisk(unsigned int, unsigned int, bool)() : deserialize or I/O error";
    const std::string strHeader = "ERROR: CBlock::ReadFromDisk() : errors in block header";
    const std::string strOpen = "ERROR: CBlock::ReadFromDisk() : OpenBlockFile failed";

    CBlock blockGood = MakeBlock(uint256(), 2, true);
    // Measured once so that the truncation case can cut the file 10 bytes before the record's end.
    const size_t nSize = SerializedSize(blockGood);
    const std::string strRecord = Serialized(blockGood, SERTYPE_DISK);

    // Its header is well formed but misses the target. Patched over the good one, it leads to the
    // header error and not to a read error.
    CBlock blockHard = MakeBlock(uint256(), 2, false);

    // The two count cases write a compact size: 0xfe announces four little-endian bytes, so the
    // counts are 0x10000000 and 0x01000000. The explicit string length of 5 is needed because of
    // the zero bytes inside. Where fReadTransactions is false, just the header is read.
    const struct
    {
        const char* pszName;
        std::function<void(const BlockFileTest&)> damage;
        bool fReadTransactions;
        bool fResult;
        std::string strError;
    } vCases[] = {
        {"intact", [](const BlockFileTest&) {}, true, true, ""},
        // The reader goes by position: the record's own prefix is not consulted.
        {"wrong message start", [](const BlockFileTest& t) { t.Patch(1, 0, "\x01\x02\x03\x04"); }, true, true,
         ""},
        {"wrong size field", [](const BlockFileTest& t) { t.Patch(1, 4, "\xff\xff\xff\x7f"); }, true, true,
         ""},
        {"truncated block",
         [nSize](const BlockFileTest& t) { fs::resize_file(t.BlockFile(1), 8 + nSize - 10); }, true, false,
         strDeserialize},
        {"truncated header", [](const BlockFileTest& t) { fs::resize_file(t.BlockFile(1), 8 + 40); }, false,
         false, strDeserialize},
        {"transaction count too large",
         [](const BlockFileTest& t) { t.Patch(1, 8 + 80, std::string("\xfe\x00\x00\x00\x10", 5)); }, true,
         false, strDeserialize},
        {"transaction count beyond the data",
         [](const BlockFileTest& t) { t.Patch(1, 8 + 80, std::string("\xfe\x00\x00\x00\x01", 5)); }, true,
         false, strDeserialize},
        {"proof of work",
         [&blockHard](const BlockFileTest& t) { t.Patch(1, 8, Serialized(blockHard, SERTYPE_HEADER_ONLY)); },
         true, false, strHeader},
        {"proof of work, header only",
         [&blockHard](const BlockFileTest& t) { t.Patch(1, 8, Serialized(blockHard, SERTYPE_HEADER_ONLY)); },
         false, false, strHeader},
        {"missing file", [](const BlockFileTest& t) { fs::remove(t.BlockFile(1)); }, true, false, strOpen},
    };
    for (const auto& c : vCases) {
        SCOPED_TRACE(c.pszName);
        // Together with the removal this makes the record land in file 1 at position 8, which the
        // damage functions rely on.
        nAppendBlockFile = 1;
        fs::remove(BlockFile(1));
        unsigned int nFile = 0, nPos = 0;
        ASSERT_TRUE(blockGood.WriteToDisk(nFile, nPos));
        ASSERT_EQ(nPos, 8u);
        c.damage(*this);

        // Starts an empty log, so that an error from an earlier case cannot satisfy the search
        // below. The file is closed before it is removed.
        CloseDebugLog();
        fs::remove(pathData / "debug.log");
        // Filled with other contents beforehand, so that a successful read has to replace them
        // completely.
        CBlock block = MakeBlock(uint256(), 4, false);
        EXPECT_EQ(block.ReadFromDisk(nFile, nPos, c.fReadTransactions), c.fResult);
        if (c.fResult) {
            EXPECT_EQ(Serialized(block, SERTYPE_DISK), strRecord);
        } else {
            EXPECT_NE(ReadLog().find(c.strError), std::string::npos) << ReadLog();
        }
    }

    // A position past the end of the file is a read failure too.
    nAppendBlockFile = 1;
    unsigned int nFile = 0, nPos = 0;
    ASSERT_TRUE(blockGood.WriteToDisk(nFile, nPos));
    CBlock block;
    CloseDebugLog();
    fs::remove(pathData / "debug.log");
    // The position lies far beyond the small file, so the open succeeds and the read is what
    // fails.
    EXPECT_FALSE(block.ReadFromDisk(1, 1000000));
    EXPECT_NE(ReadLog().find(strDeserialize), std::string::npos);
}

TEST_F(BlockFileTest, ReadThroughAnIndexEntry)
{
    CBlock blockPrev = MakeBlock(uint256(), 0, true);
    CBlock block = MakeBlock(blockPrev.GetHash(), 1, true);
    unsigned int nFile = 0, nPos = 0;
    ASSERT_TRUE(block.WriteToDisk(nFile, nPos));

    // The entries keep pointers to the hashes, so these variables must live as long as the entries
    // do.
    uint256 hashPrev = blockPrev.GetHash();
    // File 0 is no block file, which does not matter: this entry is read without transactions, and
    // so without a file.
    CChainIndexEntry entryPrev(0, 0, blockPrev);
    entryPrev.pBlockHash = &hashPrev;
    uint256 hash = block.GetHash();
    CChainIndexEntry entry(nFile, nPos, block);
    entry.pBlockHash = &hash;
    // The header's previous hash is taken from the linked entry.
    entry.pprev = &entryPrev;

    CBlock blockRead;
    ASSERT_TRUE(blockRead.ReadFromDisk(&entry));
    EXPECT_EQ(Serialized(blockRead, SERTYPE_DISK), Serialized(block, SERTYPE_DISK));

    // Without transactions the header comes from the entry alone, even with no file at all.
    fs::remove(BlockFile(1));
    // Holds transactions and a Merkle tree, so that the checks below show the read clearing both.
    blockRead = MakeBlock(uint256(), 3, false);
    blockRead.FillMerkleTree();
    ASSERT_TRUE(blockRead.ReadFromDisk(&entry, false));
    EXPECT_EQ(blockRead.GetHash(), hash);
    EXPECT_TRUE(blockRead.vtx.empty());
    EXPECT_TRUE(blockRead.vMerkleTree.empty());
    ASSERT_TRUE(blockRead.ReadFromDisk(&entryPrev, false));
    // An entry without a predecessor gives a null previous hash.
    EXPECT_TRUE(blockRead.hashPrevBlock.IsNull());
    EXPECT_EQ(blockRead.GetHash(), hashPrev);

    // A record that is not the entry's block.
    nAppendBlockFile = 1;
    // A sound record of a different block: its proof of work holds, so the comparison with the
    // entry's hash is what refuses it.
    ASSERT_TRUE(blockPrev.WriteToDisk(nFile, nPos));
    entry.nFile = nFile;
    entry.nBlockPos = nPos;
    EXPECT_FALSE(blockRead.ReadFromDisk(&entry));
    EXPECT_NE(ReadLog().find("ERROR: CBlock::ReadFromDisk() : GetHash() doesn't match index"),
              std::string::npos);
}

TEST_F(BlockFileTest, ProofOfWorkTrustedOnlyForTheEntrysHeader)
{
    const std::string strHeader = "ERROR: CBlock::ReadFromDisk() : errors in block header";
    CBlock blockHard = MakeBlock(uint256(), 1, false);  // fails its proof of work
    unsigned int nFile = 0, nPos = 0;
    ASSERT_TRUE(blockHard.WriteToDisk(nFile, nPos));
    uint256 hash = blockHard.GetHash();
    CChainIndexEntry entry(nFile, nPos, blockHard);
    entry.pBlockHash = &hash;

    // Unchecked in this run, the header is hashed with scrypt and fails.
    CBlock blockRead;
    EXPECT_FALSE(blockRead.ReadFromDisk(&entry));
    EXPECT_NE(ReadLog().find(strHeader), std::string::npos);
    // A failed check must not leave the mark, or the next read would accept the header unchecked.
    EXPECT_FALSE(entry.fProofOfWorkChecked);

    // Marked checked, a header with the entry's hash is taken as the one that passed: no scrypt
    // hash is computed, so even this one reads.
    entry.fProofOfWorkChecked = true;
    ASSERT_TRUE(blockRead.ReadFromDisk(&entry));
    EXPECT_EQ(blockRead.GetHash(), hash);

    // Any other header is checked: a good block read there passes and sets the mark...
    CBlock blockGood = MakeBlock(uint256(), 1, true);
    // Starts file 1 afresh, so the good block is written where the failing one was.
    nAppendBlockFile = 1;
    fs::remove(BlockFile(1));
    ASSERT_TRUE(blockGood.WriteToDisk(nFile, nPos));
    uint256 hashGood = blockGood.GetHash();
    CChainIndexEntry entryGood(nFile, nPos, blockGood);
    entryGood.pBlockHash = &hashGood;
    ASSERT_TRUE(blockRead.ReadFromDisk(&entryGood));
    EXPECT_TRUE(entryGood.fProofOfWorkChecked);

    // ...and a header damaged on disk under a marked entry fails its proof of work as before.
    Patch(nFile, static_cast<long>(nPos), Serialized(blockHard, SERTYPE_HEADER_ONLY));
    CloseDebugLog();
    fs::remove(pathData / "debug.log");
    EXPECT_FALSE(blockRead.ReadFromDisk(&entryGood));
    EXPECT_NE(ReadLog().find(strHeader), std::string::npos) << ReadLog();
}

// ---------------------------------------------------------------------------------------------
// Disk space
// ---------------------------------------------------------------------------------------------

TEST_F(BlockFileTest, EnsureDiskSpaceShutsDownWhenLow)
{
    // Keeps the arguments of one message box call.
    struct CMessage
    {
        std::string strMessage, strCaption;
        int nStyle;
    };
    std::vector<CMessage> vMessages;
    int nShutdownRequests = 0;
    // Scoped connections end with the test, which matters because the slots refer to its local
    // variables.
    boost::signals2::scoped_connection connBox(uiSignalHub.ShowMessageBox.connect(
        [&](const std::string& strMessage, const std::string& strCaption, int nStyle) {
            vMessages.push_back({strMessage, strCaption, nStyle});
        }));
    boost::signals2::scoped_connection connShutdown(
        uiSignalHub.RequestShutdown.connect([&]() { nShutdownRequests++; }));

    // Enough room for an ordinary block: nothing happens.
    ASSERT_FALSE(fShuttingDown);
    EXPECT_TRUE(EnsureDiskSpace(0));
    EXPECT_TRUE(EnsureDiskSpace(1000000));
    EXPECT_TRUE(vMessages.empty());
    EXPECT_FALSE(fShuttingDown);

    // No volume is that large; the largest count must not wrap the sum around to a small one.
    for (uint64_t nAdditional : {uint64_t(1) << 62, UINT64_MAX}) {
        SCOPED_TRACE(nAdditional);
        // The records and the count are emptied so that the numbers below belong to this call
        // alone.
        vMessages.clear();
        nShutdownRequests = 0;
        EXPECT_FALSE(EnsureDiskSpace(nAdditional));
        EXPECT_TRUE(fShuttingDown);
        EXPECT_TRUE(fShutdownRequested);
        EXPECT_EQ(nShutdownRequests, 1);
        ASSERT_EQ(vMessages.size(), 1u);
        EXPECT_EQ(vMessages[0].strMessage, "Warning: Disk space is low");
        EXPECT_EQ(vMessages[0].strCaption, "Quillaret");
        EXPECT_EQ(vMessages[0].nStyle, 0x40104);
        // Both flags are process-wide: the next round must see them set anew, and later tests must
        // not find a shutdown under way.
        fShuttingDown = false;
        fShutdownRequested = false;
    }
    {
        // The block ends the lock before EnsureDiskSpace is called again, since that call sets the
        // warning text itself.
        LOCK(cs_strWarningText);
        EXPECT_EQ(strWarningText, "Warning: Disk space is low");
        strWarningText.clear();
    }
    EXPECT_NE(ReadLog().find("*** Warning: Disk space is low\n"), std::string::npos);

    // The text goes through the translation hub.
    boost::signals2::scoped_connection connTranslate(
        uiSignalHub.TranslateText.connect([](const char*) { return std::string("Plus de place"); }));
    vMessages.clear();
    // The message box gets the translated text, while the calls above, made with no translator
    // connected, showed the English one.
    EXPECT_FALSE(EnsureDiskSpace(UINT64_MAX));
    ASSERT_EQ(vMessages.size(), 1u);
    EXPECT_EQ(vMessages[0].strMessage, "Plus de place");
    fShuttingDown = false;
    fShutdownRequested = false;
    LOCK(cs_strWarningText);
    // Cleared once more because the last call set it again and other tests read the same global.
    strWarningText.clear();
}

}  // namespace
