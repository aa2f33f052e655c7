/*
 * Checks the chain's global start values, the hash padding in PadHashBlocks, and the set of
 * registered wallets with the calls that fan out to it. The padding test rebuilds the expected
 * buffer byte by byte, while the wallet tests work on the global setpwalletRegistered. That set
 * must be empty before each of them and is emptied again afterwards.
 */
#include "chain/main.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "chain/block.h"
#include "script/transaction.h"
#include "wallet/wallet.h"

namespace {

TEST(MainTest, ChainGlobalsStartWithTheirBuiltInValues)
{
    // Shifting 256 one-bits right by 20 leaves 236 of them, which is 2^236 - 1. The next line
    // reaches the same number by another way.
    EXPECT_EQ(bnPowTargetLimit, CBigNum().AssignUint256(~uint256() >> 20));
    EXPECT_EQ(bnPowTargetLimit, (CBigNum(1) << 236) - CBigNum(1));
    EXPECT_EQ(hashGenesisBlock, uint256(pszGenesisHashMain));
    const unsigned char vMain[4] = {0xfd, 0xc1, 0xa5, 0xdb};
    EXPECT_EQ(0, std::memcmp(pchMessageStart, vMain, 4));
    EXPECT_EQ(0, std::memcmp(pchMessageStartMain, vMain, 4));
    EXPECT_EQ(strSignedMessagePrefix, "Quillaret Signed Message:\n");
    EXPECT_EQ(nMinInputValue, 10000);
    EXPECT_EQ(nPayTxFee, 0);
    // With no peer heard yet, the median falls back to 0.
    EXPECT_EQ(medianPeerBlockCount.median(), 0);
}

// The data is followed by 0x80, zeros and an 8-byte length, so it takes nLen + 9 bytes rounded up
// to whole blocks. 55 + 9 is exactly 64 and fits one block, 56 needs two; 119 + 9 is 128 and fits
// two, 120 needs three.
TEST(MainTest, PadHashBlocks)
{
    const struct
    {
        unsigned int nLen;
        int nBlocks;
    } vCases[] = {{0, 1}, {55, 1}, {56, 2}, {63, 2}, {64, 2}, {80, 2}, {119, 2}, {120, 3}};
    for (const auto& c : vCases) {
        SCOPED_TRACE(c.nLen);
        // Data 0xaa, the rest 0x55 so that every byte the padding must set is seen set; one
        // block beyond the count must stay untouched.
        std::vector<unsigned char> vBuffer(64 * (c.nBlocks + 1), 0x55);
        std::fill(vBuffer.begin(), vBuffer.begin() + c.nLen, 0xaa);
        ASSERT_EQ(PadHashBlocks(vBuffer.data(), c.nLen), c.nBlocks);

        const size_t nEnd = 64 * c.nBlocks;
        for (size_t i = 0; i < vBuffer.size(); i++) {
            unsigned char chExpected;
            // The length is stored in bits, high byte first. For 80 bytes it is 640 or 0x0280, so
            // the last two bytes are 02 and 80.
            uint32_t nBits = c.nLen * 8;
            if (i < c.nLen)
                chExpected = 0xaa;
            else if (i == c.nLen)
                chExpected = 0x80;
            else if (i >= nEnd)
                chExpected = 0x55;
            else if (i >= nEnd - 4)
                chExpected = static_cast<unsigned char>(nBits >> (8 * (nEnd - 1 - i)));
            else
                chExpected = 0;
            ASSERT_EQ(vBuffer[i], chExpected) << "byte " << i;
        }
    }

    // The sizes the miner uses: 440 bits in bytes 60-63 for 55 bytes, 640 bits for a header.
    unsigned char vOne[64];
    PadHashBlocks(vOne, 55);
    EXPECT_EQ(vOne[55], 0x80);
    EXPECT_EQ(vOne[62], 0x01);
    EXPECT_EQ(vOne[63], 0xb8);
    unsigned char vTwo[128];
    EXPECT_EQ(PadHashBlocks(vTwo, 80), 2);
    EXPECT_EQ(vTwo[126], 0x02);
    EXPECT_EQ(vTwo[127], 0x80);
}

// The set holds plain pointers to wallets that are local to the tests. They are gone when TearDown
// runs, so it clears the set without touching them.
class RegisteredWalletTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(setpwalletRegistered.empty()); }
    void TearDown() override
    {
        LOCK(cs_setpwalletRegistered);
        setpwalletRegistered.clear();
    }
};

TEST_F(RegisteredWalletTest, RegisteringIsASet)
{
    CWallet wallet1, wallet2;
    AddRegisteredWallet(&wallet1);
    AddRegisteredWallet(&wallet1);
    EXPECT_EQ(setpwalletRegistered.size(), 1u);
    AddRegisteredWallet(&wallet2);
    EXPECT_EQ(setpwalletRegistered.size(), 2u);

    RemoveRegisteredWallet(&wallet2);
    // Removing a wallet twice, or one that was never added, has to leave the others in place.
    RemoveRegisteredWallet(&wallet2);
    EXPECT_EQ(setpwalletRegistered.size(), 1u);
    EXPECT_EQ(setpwalletRegistered.count(&wallet1), 1u);

    CWallet walletOther;
    RemoveRegisteredWallet(&walletOther);
    EXPECT_EQ(setpwalletRegistered.size(), 1u);
    RemoveRegisteredWallet(&wallet1);
    EXPECT_TRUE(setpwalletRegistered.empty());
}

TEST_F(RegisteredWalletTest, CountWalletRequestRaisesOnlyTrackedCounts)
{
    const uint256 hashA(static_cast<uint64_t>(0xa)), hashB(static_cast<uint64_t>(0xb)),
        hashC(static_cast<uint64_t>(0xc));

    // Without wallets both fan-outs have nothing to reach.
    LOCK(cs_main);
    CountWalletRequest(hashA);
    PassTransactionToWallets(CTransaction(), nullptr, true);

    CWallet wallet1, wallet2;
    // A count of 0 is tracked too: two requests raise it to 2, and wallet2 goes from 2 to 4. hashC
    // is in neither map, and comparing whole maps below shows that it was not added.
    wallet1.mapTxRequests[hashA] = 0;
    wallet1.mapTxRequests[hashB] = 5;
    wallet2.mapTxRequests[hashA] = 2;
    AddRegisteredWallet(&wallet1);
    AddRegisteredWallet(&wallet2);

    CountWalletRequest(hashA);
    CountWalletRequest(hashA);
    CountWalletRequest(hashB);
    CountWalletRequest(hashC);

    EXPECT_EQ(wallet1.mapTxRequests, (std::map<uint256, int>{{hashA, 2}, {hashB, 6}}));
    EXPECT_EQ(wallet2.mapTxRequests, (std::map<uint256, int>{{hashA, 4}}));
}

}  // namespace
