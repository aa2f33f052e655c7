/*
 * Checks the checkpoint lookups against the built-in table, an injected table and the test
 * network. The table in force and fTestNetwork are global state, so the fixture injects three
 * entries before a test and puts both back after it. Lookups then read whichever table is active:
 * one compares a hash with the entry at a height, another gives the last height, and a third
 * searches a block index for checkpoint hashes.
 */
#include "chain/checkpoints.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "util/options.h"

namespace {

const char* const pszHash1 = "0x00000000000000000000000000000000000000000000000000000000000000a1";
const char* const pszHash77 = "0x4d00000000000000000000000000000000000000000000000000000000000077";
const char* const pszHash157 = "0xfedcba9876543210fedcba9876543210fedcba9876543210fedcba9876540157";

// Stands in for a block index entry; the lookup hands back the mapped pointer, so tests can
// compare addresses.
struct CFakeEntry
{
    int nHeight;
};

// Injects a three-entry table on the main network; undoes that and the network afterwards.
class CheckpointsTest : public testing::Test
{
protected:
    void SetUp() override
    {
        SetCheckpointTableForTests(BuildCheckpointTable({{1, pszHash1}, {77, pszHash77}, {157, pszHash157}}));
    }
    // Without both resets, a later test such as MainTableIsEmpty could see the injected heights or
    // the wrong network.
    void TearDown() override
    {
        RestoreCheckpointTable();
        fTestNetwork = false;
    }
    static void SetTestNetwork(bool fTest) { fTestNetwork = fTest; }
};

}  // namespace

TEST(CheckpointsBuiltInTest, MainTableIsEmpty)
{
    EXPECT_TRUE(mapCheckpointHashes.empty());
    // Zero is the answer for an empty table, not a listed height.
    EXPECT_EQ(GetLastCheckpointHeight(), 0);
    EXPECT_TRUE(CheckpointMatches(1, uint256(12345)));
    std::map<uint256, CFakeEntry*> mapIndex{{uint256(), nullptr}};
    EXPECT_EQ(FindLastCheckpointEntryIn(mapIndex), nullptr);
}

TEST_F(CheckpointsTest, TableIsBuiltFromHexTexts)
{
    const std::map<int, uint256>& mapTable = ActiveCheckpointTable();
    ASSERT_EQ(mapTable.size(), 3u);
    // GetHex gives bare digits, so the prefix is added before comparing with the text.
    EXPECT_EQ("0x" + mapTable.at(157).GetHex(), pszHash157);
    EXPECT_EQ(mapTable.at(1), uint256(0xa1));
    // Most significant digit first: the text's leading "4d" is the hash's last byte.
    EXPECT_EQ(mapTable.at(77).begin()[31], 0x4d);
    EXPECT_EQ(mapTable.at(77).begin()[0], 0x77);
}

TEST_F(CheckpointsTest, MatchesOnlyListedHeights)
{
    // A listed height demands its own hash: 77 with the hash of 1 fails. Unlisted heights accept
    // whatever hash is given, whether below, between or past the entries, as 0, 2 and 158 show.
    const struct
    {
        int nHeight;
        uint256 hash;
        bool fExpected;
    } vCases[] = {
        {1, uint256(pszHash1), true},   {77, uint256(pszHash77), true}, {157, uint256(pszHash157), true},
        {77, uint256(pszHash1), false}, {77, uint256(), false},         {157, uint256(pszHash77), false},
        {2, uint256(12345), true},      {0, uint256(pszHash1), true},   {158, uint256(), true},
    };
    for (const auto& c : vCases)
        EXPECT_EQ(CheckpointMatches(c.nHeight, c.hash), c.fExpected) << c.nHeight;
    EXPECT_EQ(GetLastCheckpointHeight(), 157);
}

TEST_F(CheckpointsTest, FindLastEntryTestsPresenceOnly)
{
    CFakeEntry entry1{1}, entry77{77}, entryElsewhere{999};
    // Hash 42 is in no checkpoint, so a non-empty index can still give null.
    std::map<uint256, CFakeEntry*> mapIndex{{uint256(42), &entry1}};
    EXPECT_EQ(FindLastCheckpointEntryIn(mapIndex), nullptr);

    mapIndex[uint256(pszHash1)] = &entry1;
    EXPECT_EQ(FindLastCheckpointEntryIn(mapIndex), &entry1);
    // With 1 and 77 both present the higher one wins, although 157 is still absent.
    mapIndex[uint256(pszHash77)] = &entry77;
    EXPECT_EQ(FindLastCheckpointEntryIn(mapIndex), &entry77);
    // The entry's own height is not checked against the checkpoint's.
    mapIndex[uint256(pszHash157)] = &entryElsewhere;
    EXPECT_EQ(FindLastCheckpointEntryIn(mapIndex), &entryElsewhere);
}

TEST_F(CheckpointsTest, TestNetworkHasNoCheckpoints)
{
    CFakeEntry entry{157};
    std::map<uint256, CFakeEntry*> mapIndex{{uint256(pszHash157), &entry}};

    // The injected table stays in place but is hidden, so even an indexed hash of 157 is not
    // found.
    SetTestNetwork(true);
    EXPECT_TRUE(ActiveCheckpointTable().empty());
    EXPECT_TRUE(CheckpointMatches(77, uint256()));
    EXPECT_TRUE(CheckpointMatches(157, uint256(pszHash1)));
    EXPECT_EQ(GetLastCheckpointHeight(), 0);
    EXPECT_EQ(FindLastCheckpointEntryIn(mapIndex), nullptr);

    // Switching back needs no new injection: 157 is the last height again.
    SetTestNetwork(false);
    EXPECT_FALSE(CheckpointMatches(77, uint256()));
    EXPECT_EQ(GetLastCheckpointHeight(), 157);
    EXPECT_EQ(FindLastCheckpointEntryIn(mapIndex), &entry);
}

TEST_F(CheckpointsTest, RestoreReturnsToMainTable)
{
    // TearDown restores once more after this, so a repeated restore has to be harmless.
    RestoreCheckpointTable();
    EXPECT_EQ(GetLastCheckpointHeight(), 0);
    EXPECT_TRUE(CheckpointMatches(77, uint256()));
}
