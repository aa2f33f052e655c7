/*
 * Exercises the account ledger kept in the wallet file: entries that credit or debit a named
 * account, their listing and sums, and the public key record of an account. Entries are written
 * through CWalletDB, which numbers them from the global nLedgerEntryCounter, and are read back by
 * walking the records in key order. That order, by account and then by number, is what the
 * listings depend on. The counter is not stored by itself: loading a wallet recovers it from the
 * entries found.
 */
#include "wallet/walletledger.h"

#include <gtest/gtest.h>

#include <list>
#include <string>
#include <vector>

#include "wallet_test_env.h"

namespace {

class WalletLedgerTest : public WalletTestEnv
{
protected:
    // The time is fixed, so that tests differ only in account, amount, other account and comment.
    static CLedgerEntry Entry(const std::string& strAccount, int64_t nAmount,
                              const std::string& strOther = "", const std::string& strComment = "")
    {
        CLedgerEntry entry;
        entry.strAccount = strAccount;
        entry.nAmount = nAmount;
        entry.nTime = 1400000000;
        entry.strOtherAccount = strOther;
        entry.strComment = strComment;
        return entry;
    }
    /** "account:amount" of each listed entry, in list order. */
    static std::vector<std::string> Listed(CWalletDB& walletdb, const std::string& strAccount)
    {
        // Flattening the entries to strings lets one comparison check the accounts, amounts and
        // order together.
        std::list<CLedgerEntry> entries;
        walletdb.ListAccountCreditDebit(strAccount, entries);
        std::vector<std::string> vListed;
        for (const CLedgerEntry& entry : entries)
            vListed.push_back(entry.strAccount + ":" + std::to_string(entry.nAmount));
        return vListed;
    }
};

// Accounts whose names begin alike must not run into each other, and records of other types must
// not show up in a listing.
TEST_F(WalletLedgerTest, ListingOrderAndAccountBoundaries)
{
    CWalletDB walletdb("wallet.dat", "cr+");
    EXPECT_TRUE(Listed(walletdb, "a").empty());
    EXPECT_EQ(walletdb.GetAccountLedgerSum("a"), 0);

    ASSERT_TRUE(walletdb.WriteLedgerEntry(Entry("b", 10)));   // 1
    ASSERT_TRUE(walletdb.WriteLedgerEntry(Entry("a", 1)));    // 2
    ASSERT_TRUE(walletdb.WriteLedgerEntry(Entry("ab", 20)));  // 3
    ASSERT_TRUE(walletdb.WriteLedgerEntry(Entry("a", 2)));    // 4
    // Jumps the counter so that the next entry gets 256. Its bytes start with 00 01, which sort
    // before the 02 and 04 of the earlier entries although the number is larger.
    nLedgerEntryCounter = 255;
    ASSERT_TRUE(walletdb.WriteLedgerEntry(Entry("a", 256)));  // 256
    ASSERT_TRUE(walletdb.WriteAccountRecord("a", CAccountInfo()));
    ASSERT_TRUE(walletdb.WriteAddressLabel("x", "y"));

    // Numbers order by their little-endian bytes: 256 before 2 before 4.
    EXPECT_EQ(Listed(walletdb, "a"), (std::vector<std::string>{"a:256", "a:1", "a:2"}));
    // The name's length is part of the key, 01 61 for "a" and 02 61 62 for "ab", so the shared
    // first letter does not mix the two accounts.
    EXPECT_EQ(Listed(walletdb, "ab"), std::vector<std::string>{"ab:20"});
    // Every account: shorter names first, so "b" comes before "ab".
    EXPECT_EQ(Listed(walletdb, "*"), (std::vector<std::string>{"a:256", "a:1", "a:2", "b:10", "ab:20"}));
    // The empty name is an account like any other, here without entries. Only "*" stands for all
    // of them.
    EXPECT_TRUE(Listed(walletdb, "").empty());

    std::list<CLedgerEntry> entries;
    walletdb.ListAccountCreditDebit("b", entries);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries.front().nTime, 1400000000);
}

TEST_F(WalletLedgerTest, MovesBalanceOut)
{
    CWalletDB walletdb("wallet.dat", "cr+");
    // A move of 5 coins from "" to "savings" and of 2 back: one entry on each side each time.
    const int64_t COIN = 100000000;
    ASSERT_TRUE(walletdb.WriteLedgerEntry(Entry("", -5 * COIN, "savings", "rent")));
    ASSERT_TRUE(walletdb.WriteLedgerEntry(Entry("savings", 5 * COIN, "", "rent")));
    ASSERT_TRUE(walletdb.WriteLedgerEntry(Entry("savings", -2 * COIN, "")));
    ASSERT_TRUE(walletdb.WriteLedgerEntry(Entry("", 2 * COIN, "savings")));
    // -5 and +2 coins leave -3 here, and the other side holds +3, so the sum over all accounts is
    // zero.
    EXPECT_EQ(walletdb.GetAccountLedgerSum(""), -3 * COIN);
    EXPECT_EQ(walletdb.GetAccountLedgerSum("savings"), 3 * COIN);
    EXPECT_EQ(walletdb.GetAccountLedgerSum("*"), 0);
    EXPECT_EQ(walletdb.GetAccountLedgerSum("other"), 0);

    std::list<CLedgerEntry> entries;
    walletdb.ListAccountCreditDebit("", entries);
    // Entries 1 and 4 belong to the empty name. The front one is entry 1, which names "savings" as
    // the other side.
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries.front().strOtherAccount, "savings");
    EXPECT_EQ(entries.front().strComment, "rent");
}

// Numbers 1 to 7 are stored and 8 is spent on the refused write. After the restart the counter
// comes from the highest stored number, so 8 is given out again, which overwrites nothing because
// the refused entry never reached the file.
TEST_F(WalletLedgerTest, NumberingGoesOnAfterARestart)
{
    {
        CWalletDB walletdb("wallet.dat", "cr+");
        for (int i = 0; i < 7; i++)
            ASSERT_TRUE(walletdb.WriteLedgerEntry(Entry("a", i)));
        // A refused write still uses up its number.
        pWalletWriteFilter = [](const std::string&) { return false; };
        EXPECT_FALSE(walletdb.WriteLedgerEntry(Entry("a", 99)));
        pWalletWriteFilter = nullptr;
        EXPECT_EQ(nLedgerEntryCounter, 8u);
    }
    dbEnvironment.Flush(true);
    nLedgerEntryCounter = 0;  // a new process
    std::unique_ptr<CWallet> pwallet = OpenWallet();
    EXPECT_EQ(nLedgerEntryCounter, 7u);
    CWalletDB walletdb("wallet.dat", "r+");
    ASSERT_TRUE(walletdb.WriteLedgerEntry(Entry("a", 8)));
    CLedgerEntry entryRead;
    // Reads under the full key with number 8, which proves the number the new entry received and
    // not just that it exists.
    EXPECT_TRUE(walletdb.ReadRecord(
        std::make_pair(std::string("acentry"), std::make_pair(std::string("a"), uint64_t(8))), entryRead));
    EXPECT_EQ(entryRead.nAmount, 8);
}

TEST_F(WalletLedgerTest, AccountRecords)
{
    CWalletDB walletdb("wallet.dat", "cr+");
    CAccountInfo account;
    account.vchPubKey = CPublicKey(HexBytes("02" + std::string(64, 'c')));
    // Starts out with a valid key, so the check after the failed read shows that a missing record
    // clears the caller's object.
    CAccountInfo accountRead = account;
    EXPECT_FALSE(walletdb.ReadAccountRecord("none", accountRead));
    EXPECT_FALSE(accountRead.vchPubKey.IsValid());

    ASSERT_TRUE(walletdb.WriteAccountRecord("", account));
    ASSERT_TRUE(walletdb.ReadAccountRecord("", accountRead));
    EXPECT_EQ(accountRead.vchPubKey, account.vchPubKey);

    // An unreadable value reads as missing.
    ASSERT_TRUE(walletdb.Write(std::make_pair(std::string("acc"), std::string("bad")), RawHex("70b70f0021")));
    // The stored value ends after 21, a promise of 33 key bytes with none behind it.
    EXPECT_FALSE(walletdb.ReadAccountRecord("bad", accountRead));
}

// A damaged entry makes the listing throw, unlike an account record, which merely reads as
// missing. A sum that skipped the entry would be wrong without anyone noticing.
TEST_F(WalletLedgerTest, ShortEntryValueFailsTheListing)
{
    CWalletDB walletdb("wallet.dat", "cr+");
    ASSERT_TRUE(
        walletdb.Write(std::make_pair(std::string("acentry"), std::make_pair(std::string("a"), uint64_t(1))),
                       RawHex("70b70f00"
                              "05")));
    // The value has its version but only one of the eight bytes of the amount.
    std::list<CLedgerEntry> entries;
    EXPECT_THROW(walletdb.ListAccountCreditDebit("a", entries), std::ios_base::failure);

    CWalletDB walletdbClosed("wallet.dat", "r");
    // With the file closed no cursor can be made, and the listing reports that with an exception
    // instead of returning an empty list.
    walletdbClosed.CloseFile();
    try {
        walletdbClosed.ListAccountCreditDebit("a", entries);
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "CWalletDB::ListAccountCreditDebit() : cannot create DB cursor");
    }
}

}  // namespace
