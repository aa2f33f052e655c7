// The address book of CWallet and its notification.
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "crypto/hash.h"
#include "wallet_test_env.h"

namespace {

// Fixture that keeps the address book notifications of a watched wallet in order and reads name
// records straight from the wallet file, so a test can compare memory, file and announcements.
class AddressBookTest : public WalletTestEnv
{
protected:
    // Destination, label, whether it is the wallet's own, kind of change; std::get<2> in the tests
    // below is the ownership flag.
    typedef std::tuple<CAnyDestination, std::string, bool, ChangeType> Change;
    std::vector<Change> vChanges;

    void Watch(CWallet& wallet)
    {
        // The connection is not kept, so the slot stays for the life of the wallet's signal. It
        // refers to the fixture and to the wallet, which both have to outlive the last
        // notification.
        wallet.NotifyAddressBookChanged.connect([this, &wallet](CWallet* pwallet, const CAnyDestination& dest,
                                                                const std::string& strLabel, bool fIsMine,
                                                                ChangeType nChange) {
            EXPECT_EQ(pwallet, &wallet);
            vChanges.push_back(Change(dest, strLabel, fIsMine, nChange));
        });
    }
    static std::string NameRecord(const CAnyDestination& dest)
    {
        std::map<std::string, std::string> mapRecords = RawRecords();
        // A record key is the type "name" followed by the address text, both serialised. Hex works
        // byte by byte, so joining the two hex strings equals the hex of the joined bytes.
        auto it = mapRecords.find(SerHex(std::string("name")) + SerHex(CAddressCodec(dest).ToString()));
        return it == mapRecords.end() ? "(none)" : it->second;
    }
};

TEST_F(AddressBookTest, SetAndEraseWithTheirSignals)
{
    std::unique_ptr<CWallet> pwallet = OpenWallet();
    Watch(*pwallet);
    // This key is never added to the wallet, which is why the changes below are expected with the
    // ownership flag false.
    CKey keyForeign;
    keyForeign.MakeNewKey(false);
    const CAnyDestination dest(keyForeign.GetPubKey().GetKeyID());

    LOCK(pwallet->cs_wallet);
    EXPECT_TRUE(pwallet->SetAddressBookEntry(dest, "shop"));
    EXPECT_TRUE(pwallet->SetAddressBookEntry(dest, "shop"));  // same text: still an update, rewritten
    EXPECT_EQ(NameRecord(dest), SerHex(std::string("shop")));
    EXPECT_TRUE(pwallet->EraseAddressBookEntry(dest));
    EXPECT_TRUE(pwallet->EraseAddressBookEntry(dest));  // nothing there: still announced and erased
    EXPECT_EQ(NameRecord(dest), "(none)");
    EXPECT_TRUE(pwallet->mapAddressBook.empty());

    ASSERT_EQ(vChanges.size(), 4u);
    EXPECT_EQ(vChanges[0], Change(dest, "shop", false, CT_NEW));
    EXPECT_EQ(vChanges[1], Change(dest, "shop", false, CT_UPDATED));
    // A deletion is announced with an empty label, even where the entry had one.
    EXPECT_EQ(vChanges[2], Change(dest, "", false, CT_DELETED));
    EXPECT_EQ(vChanges[3], Change(dest, "", false, CT_DELETED));

    // A refused write reports failure and leaves the book as the file has it, unannounced.
    ASSERT_TRUE(pwallet->SetAddressBookEntry(dest, "on file"));
    // The filter returns false only for the type "name", so just the address book record is
    // refused.
    pWalletWriteFilter = [](const std::string& strType) { return strType != "name"; };
    EXPECT_FALSE(pwallet->SetAddressBookEntry(dest, "refused"));
    // The filter is global and has to be off again before other code writes to a wallet.
    pWalletWriteFilter = nullptr;
    EXPECT_EQ(pwallet->mapAddressBook[dest], "on file");
    // Four changes from above plus "on file"; the refused write added none.
    EXPECT_EQ(vChanges.size(), 5u);
}

TEST_F(AddressBookTest, IsMineFollowsTheKeyStore)
{
    std::unique_ptr<CWallet> pwallet = OpenWallet();
    Watch(*pwallet);
    CPublicKey vchPoolKey;
    CKey keyForeign;
    keyForeign.MakeNewKey(false);
    LOCK(pwallet->cs_wallet);
    ASSERT_TRUE(pwallet->TakeKeyFromPool(vchPoolKey, false));
    CKey keyMultisig;
    // Only the public half goes into this key; the private one stays in the wallet.
    ASSERT_TRUE(keyMultisig.SetPubKey(vchPoolKey));
    CScript scriptMultisig;
    scriptMultisig.AssignMultisig(1, std::vector<CKey>{keyMultisig, keyForeign});
    ASSERT_TRUE(pwallet->AddRedeemScript(scriptMultisig));

    // The order matters, as the checks below go by index: own key, script known to the wallet,
    // foreign key, no destination. The script counts as own although one of its two keys is
    // foreign.
    const CAnyDestination vDest[] = {
        CAnyDestination(vchPoolKey.GetKeyID()), CAnyDestination(CScriptID(Sha256Ripemd160(scriptMultisig))),
        CAnyDestination(keyForeign.GetPubKey().GetKeyID()), CAnyDestination(CNoDestination())};
    for (const CAnyDestination& dest : vDest)
        pwallet->SetAddressBookEntry(dest, "x");
    ASSERT_EQ(vChanges.size(), 4u);
    EXPECT_TRUE(std::get<2>(vChanges[0]));
    EXPECT_TRUE(std::get<2>(vChanges[1]));
    EXPECT_FALSE(std::get<2>(vChanges[2]));
    EXPECT_FALSE(std::get<2>(vChanges[3]));

    // Read back after a reopen, with the labels.
    pwallet->mapAddressBook.clear();
    // A second wallet object has to get its entries from the file, foreign and empty destinations
    // included.
    std::unique_ptr<CWallet> pwalletAgain = OpenWallet();
    EXPECT_EQ(pwalletAgain->mapAddressBook.size(), 4u);
}

TEST_F(AddressBookTest, WalletWithoutFileKeepsTheChangeAndReportsFalse)
{
    CWallet wallet;
    Watch(wallet);
    const CAnyDestination dest(CKeyID(wide_uint160(5)));
    // False here means that nothing reached a file. Unlike the refused write in the first test,
    // the change stays in memory and is announced, hence the two changes at the end.
    EXPECT_FALSE(wallet.SetAddressBookEntry(dest, "memory"));
    EXPECT_EQ(wallet.mapAddressBook[dest], "memory");
    EXPECT_FALSE(wallet.EraseAddressBookEntry(dest));
    EXPECT_TRUE(wallet.mapAddressBook.empty());
    EXPECT_EQ(vChanges.size(), 2u);
}

}  // namespace
