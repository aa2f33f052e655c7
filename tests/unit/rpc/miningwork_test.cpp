/*
 * Checks the byte layouts and the bookkeeping behind work handed out to external miners. Known
 * headers are turned into work buffers, compared as hex with fixed texts, and then read back, so
 * both directions are held to the same layout. Compact targets are checked in their two textual
 * byte orders. The remaining tests drive a store that keeps issued work units together with the
 * block templates they were cut from, and pin down which entries disappear when either limit is
 * reached.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "rpc/miningwork.h"
#include "util/textformat.h"

namespace {

// Consecutive byte values make a swapped or misplaced byte visible: from 0x20 the first word 20 21
// 22 23 must appear in the data text as 23222120.
uint256 CountingHash(unsigned char nFirst)
{
    uint256 hash;
    for (unsigned int i = 0; i < hash.size(); i++)
        hash.begin()[i] = static_cast<unsigned char>(nFirst + i);
    return hash;
}

// With all bytes equal, reversing words changes nothing, so in the case that uses it only the
// numeric fields can reveal an ordering mistake.
uint256 FilledHash(unsigned char n)
{
    uint256 hash;
    std::fill(hash.begin(), hash.end(), n);
    return hash;
}

std::string Hex(const unsigned char* p, size_t n)
{
    return BytesToHex(p, p + n);
}

// The padding words of the data block and the whole second-hash buffer never change.
const std::string strDataTail =
    "000000800000000000000000000000000000000000000000000000000000000000000000000000000000000080020000";
const std::string strHash1 =
    "00000000000000000000000000000000000000000000000000000000000000000000008000000000000000000000000000000000"
    "000000"
    "000000000000010000";

}  // namespace

TEST(MiningWork, BuffersOfKnownHeaders)
{
    const struct
    {
        int32_t nVersion;
        uint256 hashPrev;
        uint256 hashMerkle;
        uint32_t nTime, nBits, nNonce;
        const char* pszData;      // the first 80 bytes: every header word byte-reversed
        const char* pszMidstate;  // SHA-256 state after the first 64 header bytes, words little-endian
    } vCases[] = {
        {1, CountingHash(0x00), CountingHash(0x20), 0x51DF6687, 0x1e0ffff0, 0x12345678,
         "0000000103020100070605040b0a09080f0e0d0c13121110171615141b1a19181f1e1d1c23222120272625242b2a29282f2"
         "e2d2c"
         "33323130373635343b3a39383f3e3d3c51df66871e0ffff012345678",
         "b2b7835dd02493dd4838a2a5928069dac65cdbe510debcecec2850a5b0c910ca"},
        {2, uint256(), FilledHash(0xff), 1, 0x1d00ffff, 0,
         "000000020000000000000000000000000000000000000000000000000000000000000000fffffffffffffffffffffffffff"
         "fffff"
         "ffffffffffffffffffffffffffffffff000000011d00ffff00000000",
         "52a74a78640d36d85f5fdf06ada0662b747a4d430cf1fbe32a3da36e26114686"},
    };
    for (const auto& c : vCases) {
        CBlock block;
        block.nVersion = c.nVersion;
        block.hashPrevBlock = c.hashPrev;
        block.hashMerkleRoot = c.hashMerkle;
        block.nTime = c.nTime;
        block.nBits = c.nBits;
        block.nNonce = c.nNonce;
        unsigned char pmidstate[WORK_MIDSTATE_SIZE], pdata[WORK_DATA_SIZE], phash1[WORK_HASH1_SIZE];
        PrepareWorkBuffers(block, pmidstate, pdata, phash1);
        EXPECT_EQ(Hex(pdata, sizeof(pdata)), std::string(c.pszData) + strDataTail);
        // The 64 bytes covered are the version (4), the previous hash (32) and the first 28 bytes
        // of the merkle root. The root's last word, the time, the bits and the nonce therefore
        // have no influence on this value.
        EXPECT_EQ(Hex(pmidstate, sizeof(pmidstate)), c.pszMidstate);
        EXPECT_EQ(Hex(phash1, sizeof(phash1)), strHash1);

        // What a miner sends back reads as the header's merkle root, time and nonce.
        uint256 hashMerkle;
        uint32_t nTime = 0, nNonce = 0;
        ASSERT_TRUE(ReadWorkData(std::vector<unsigned char>(pdata, pdata + sizeof(pdata)), hashMerkle, nTime,
                                 nNonce));
        EXPECT_EQ(hashMerkle, c.hashMerkle);
        EXPECT_EQ(nTime, c.nTime);
        EXPECT_EQ(nNonce, c.nNonce);
    }
}

// The top byte of the compact form is the length of the number in bytes and the lower three are
// its leading digits. For 0x1e0ffff0 that is 0x0ffff0 followed by 30 - 3 = 27 zero bytes, which
// leaves two zero bytes at the most significant end. With length 3, as in 0x03123456, nothing is
// shifted.
TEST(MiningWork, TargetTextsInBothByteOrders)
{
    const struct
    {
        uint32_t nBits;
        const char* pszWork;      // least significant byte first
        const char* pszTemplate;  // most significant byte first
    } vCases[] = {
        {0x1e0ffff0, "000000000000000000000000000000000000000000000000000000f0ff0f0000",
         "00000ffff0000000000000000000000000000000000000000000000000000000"},
        {0x1d00ffff, "0000000000000000000000000000000000000000000000000000ffff00000000",
         "00000000ffff0000000000000000000000000000000000000000000000000000"},
        {0x03123456, "5634120000000000000000000000000000000000000000000000000000000000",
         "0000000000000000000000000000000000000000000000000000000000123456"},
    };
    for (const auto& c : vCases) {
        EXPECT_EQ(WorkTargetHex(c.nBits), c.pszWork) << std::hex << c.nBits;
        EXPECT_EQ(TemplateTargetHex(c.nBits), c.pszTemplate) << std::hex << c.nBits;
    }
}

TEST(MiningWork, DataOfAnyOtherLengthIsRefused)
{
    uint256 hash;
    uint32_t nTime, nNonce;
    // 127 and 129 lie directly either side of the accepted 128 bytes, and 80 is a bare header
    // without its padding.
    for (size_t nSize : {0, 80, 127, 129, 256})
        EXPECT_FALSE(ReadWorkData(std::vector<unsigned char>(nSize), hash, nTime, nNonce)) << nSize;
}

TEST(MiningWork, StoreForgetsOldestWorkFirst)
{
    // Room for three work units and two templates, so both limits are reached within a few calls.
    CIssuedWorkStore store(3, 2);
    // The store takes ownership of the template; the raw pointer it returns is what ties later
    // work units to it.
    CBlock* pblock = store.AddTemplate(std::unique_ptr<CBlock>(new CBlock));
    // Five units against a limit of three leave 3, 4 and 5. Each script holds the same number as
    // its key, so a lookup returning the wrong unit would show.
    for (int i = 1; i <= 5; i++)
        store.RecordWork(uint256(i), pblock, CScript() << static_cast<int64_t>(i));
    EXPECT_EQ(store.WorkCount(), 3u);
    EXPECT_EQ(store.Find(uint256(1)), nullptr);
    EXPECT_EQ(store.Find(uint256(2)), nullptr);
    ASSERT_NE(store.Find(uint256(3)), nullptr);
    EXPECT_EQ(store.Find(uint256(5))->pblock, pblock);
    EXPECT_EQ(store.Find(uint256(5))->scriptSig, CScript() << static_cast<int64_t>(5));

    // A third template pushes out the first with every unit cut from it; the newest stays.
    CBlock* pSecond = store.AddTemplate(std::unique_ptr<CBlock>(new CBlock));
    // This fourth live unit pushes out 3, leaving 4 and 5 from the first template and 6 from the
    // second. When the third template arrives, 4 and 5 go with the first, hence a count of one.
    store.RecordWork(uint256(6), pSecond, CScript());
    CBlock* pThird = store.AddTemplate(std::unique_ptr<CBlock>(new CBlock));
    EXPECT_EQ(store.TemplateCount(), 2u);
    EXPECT_EQ(store.WorkCount(), 1u);
    EXPECT_EQ(store.Find(uint256(5)), nullptr);
    EXPECT_EQ(store.Find(uint256(6))->pblock, pSecond);
    store.RecordWork(uint256(7), pThird, CScript());
    store.RecordWork(uint256(8), pThird, CScript());
    // Units 6, 7 and 8 already fill the store, so adding 9 drops 6 although its template is still
    // held.
    store.RecordWork(uint256(9), pThird, CScript());
    EXPECT_EQ(store.WorkCount(), 3u);
    EXPECT_EQ(store.Find(uint256(6)), nullptr);

    store.Clear();
    EXPECT_EQ(store.WorkCount(), 0u);
    EXPECT_EQ(store.TemplateCount(), 0u);
}

TEST(MiningWork, StoreStaysBoundedUnderAFlood)
{
    CIssuedWorkStore store;
    CBlock* pblock = nullptr;
    for (uint64_t i = 0; i < 3 * CIssuedWorkStore::DEFAULT_MAX_WORK; i++) {
        // The first pass has i = 0 and adds a template, so no unit is recorded with a null
        // pointer.
        if (i % 100 == 0) pblock = store.AddTemplate(std::unique_ptr<CBlock>(new CBlock));
        store.RecordWork(uint256(i + 1), pblock, CScript());
    }
    // Only an upper bound is checked, since dropping a template also removes its units and can
    // keep the count below the limit.
    EXPECT_LE(store.WorkCount(), CIssuedWorkStore::DEFAULT_MAX_WORK);
    EXPECT_EQ(store.TemplateCount(), CIssuedWorkStore::DEFAULT_MAX_TEMPLATES);
    // Keys run from 1, so this is the last one recorded: the newest unit must survive the flood.
    EXPECT_NE(store.Find(uint256(3 * CIssuedWorkStore::DEFAULT_MAX_WORK)), nullptr);
}
