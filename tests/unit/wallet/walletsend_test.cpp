// Paying from the wallet on the fixture chain: a payment with a comment built, signed, pooled and
// relayed byte for byte, with its change back in the wallet; the refusals that change nothing;
// commits refused by the pool or the file, which leave the wallet as it was; a commit killed
// between its writes, and coins a payment on file spends without their flags; and the network's
// wallet hooks ("checkorder" and the trickle rule's lookup).
#include <gtest/gtest.h>

#include <limits>

#include "net/net.h"
#include "net/netprocess.h"
#include "net/netrelay.h"
#include "script/standard.h"
#include "wallet_chain_env.h"

namespace {

const int64_t COIN = 100000000;

std::string NetBytes(const CTransaction& tx)
{
    CDataStream ss(SERTYPE_NETWORK, WIRE_PROTOCOL_VERSION);
    ss << tx;
    return ss.str();
}

bool RefuseTxRecords(const std::string& strType)
{
    return strType != "tx";
}

const char kPut[] = "put";
const char kCommit[] = "commit";

/** A database hook refusing every library call named pszCall on the wallet file. */
template <const char* pszCall>
void RefuseInLibrary(const char* pszCallMade, const std::string& strFile)
{
    if (strFile == "wallet.dat" && std::string(pszCallMade) == pszCall)
        throw DbException("refused by the test", ENOSPC);
}

class WalletSendTest : public WalletChainTest
{
protected:
    int64_t nPrevFee = 0;

    void SetUp() override
    {
        WalletChainTest::SetUp();
        nPrevFee = nTransactionFee;
        TakeMainUpTo(64);
        LOCK(pwallet->cs_wallet);
        ASSERT_TRUE(pwallet->TopUpKeyPool());
    }
    void TearDown() override
    {
        nTransactionFee = nPrevFee;
        WalletChainTest::TearDown();
    }

    /** What a failed send must leave as it was. */
    struct CSnapshot
    {
        int64_t nBalance, nUnconfirmed;
        size_t nWalletTxs, nPooled, nPoolKeys, nRelayed, nSpendable;
        bool operator==(const CSnapshot& b) const
        {
            return nBalance == b.nBalance && nUnconfirmed == b.nUnconfirmed && nWalletTxs == b.nWalletTxs &&
                   nPooled == b.nPooled && nPoolKeys == b.nPoolKeys && nRelayed == b.nRelayed &&
                   nSpendable == b.nSpendable;
        }
    };
    CSnapshot Snapshot()
    {
        CSnapshot snap;
        snap.nBalance = pwallet->GetBalance();
        snap.nUnconfirmed = pwallet->GetUnconfirmedBalance();
        std::vector<CAvailableOutput> vCoins;
        pwallet->ListSpendableOutputs(vCoins, true);
        snap.nSpendable = vCoins.size();
        {
            LOCK(pwallet->cs_wallet);
            snap.nWalletTxs = pwallet->mapWallet.size();
            snap.nPoolKeys = pwallet->setKeyPool.size();
        }
        snap.nPooled = mempool.size();
        LOCK(cs_mapRelay);
        snap.nRelayed = mapRelay.size();
        return snap;
    }
};

TEST_F(WalletSendTest, PaymentWithCommentIsPooledRelayedAndItsChangeComesBack)
{
    const int64_t nBefore = pwallet->GetBalance();
    const int64_t nValue = 12 * COIN;
    const CScript scriptTo = ForeignScript();
    std::string strComment(MAX_BUILT_TX_COMMENT, 'c');
    std::vector<std::pair<uint256, ChangeType>> vNotes;
    boost::signals2::scoped_connection conn =
        pwallet->NotifyTransactionChanged.connect([&](CWallet*, const uint256& hash, ChangeType nChange) {
            vNotes.push_back(std::make_pair(hash, nChange));
        });

    CWalletTx wtx;
    ASSERT_EQ(pwallet->SendMoney(scriptTo, nValue, wtx, false, strComment + "-cut"), "");
    const uint256 hash = wtx.GetHash();
    EXPECT_EQ(wtx.strTxComment, strComment);
    EXPECT_EQ(wtx.nVersion, 2);

    // Pooled and relayed as exactly these bytes.
    CTransaction txPooled;
    ASSERT_TRUE(mempool.lookup(hash, txPooled));
    EXPECT_EQ(NetBytes(txPooled), NetBytes(wtx));
    {
        LOCK(cs_mapRelay);
        auto mi = mapRelay.find(CInv(INV_TX, hash));
        ASSERT_NE(mi, mapRelay.end());
        EXPECT_EQ(mi->second.str(), NetBytes(wtx));
    }

    LOCK2(cs_main, pwallet->cs_wallet);
    ASSERT_EQ(pwallet->mapWallet.count(hash), 1u);
    const CWalletTx& wtxStored = pwallet->mapWallet[hash];
    EXPECT_TRUE(wtxStored.fSentFromMe);
    EXPECT_TRUE(wtxStored.IsTrustedForSpending());
    EXPECT_EQ(pwallet->mapTxRequests[hash], 0);

    // One recipient output and the change, which is the wallet's and was taken out of the pool.
    ASSERT_EQ(wtx.vout.size(), 2u);
    int nChange = -1;
    for (int i = 0; i < 2; i++)
        if (pwallet->IsChangeOutput(wtx.vout[i])) nChange = i;
    ASSERT_EQ(nChange, 0);  // with one recipient, the change always comes first
    EXPECT_EQ(wtx.vout[1].scriptPubKey, scriptTo);
    EXPECT_EQ(wtx.vout[1].nValue, nValue);
    EXPECT_EQ(wtxStored.GetAvailableCredit(), wtx.vout[0].nValue);
    std::set<CKeyID> setPoolIds;
    pwallet->GetAllReserveKeyHashes(setPoolIds);
    CAnyDestination destChange;
    ASSERT_TRUE(FindScriptDestination(wtx.vout[0].scriptPubKey, destChange));
    EXPECT_EQ(setPoolIds.count(std::get<CKeyID>(destChange)), 0u);

    const int64_t nFee = wtxStored.GetDebit() - wtx.GetValueOut();
    EXPECT_GE(nFee, 0);
    EXPECT_EQ(pwallet->GetBalance(), nBefore - nValue - nFee);
    EXPECT_EQ(pwallet->GetUnconfirmedBalance(), 0);

    // The new transaction once, each spent coin once.
    ASSERT_FALSE(vNotes.empty());
    EXPECT_EQ(std::count(vNotes.begin(), vNotes.end(), std::make_pair(hash, CT_NEW)), 1);
    for (const CTxIn& txin : wtx.vin)
        EXPECT_GE(std::count(vNotes.begin(), vNotes.end(), std::make_pair(txin.prevout.hash, CT_UPDATED)), 1);

    // The trickle rule sees it as sent by this node.
    bool fFromMe = false;
    ASSERT_NE(pWalletTxLookupHook, nullptr);
    EXPECT_TRUE(pWalletTxLookupHook(pwallet.get(), hash, fFromMe));
    EXPECT_TRUE(fFromMe);
    EXPECT_FALSE(pWalletTxLookupHook(pwallet.get(), uint256(5), fFromMe));
}

// The fee loop: the minimum per started 1000 bytes, a unit per output below a cent, the user's setting.
TEST_F(WalletSendTest, FeeRules)
{
    const struct
    {
        int64_t nValue;
        int64_t nFeeSetting;
        int64_t nExpectedFee;
    } vCases[] = {
        {1 * COIN, 0, MIN_TX_FEE_UNIT},      // the coin chosen is too young to go free
        {500000, 0, 2 * MIN_TX_FEE_UNIT},    // and an output below a cent costs one unit more
        {1 * COIN, 40000, MIN_TX_FEE_UNIT},  // a setting below the minimum is raised to it
        {1 * COIN, 250000, 250000},          // the user's setting per started 1000 bytes
    };
    for (const auto& c : vCases) {
        nTransactionFee = c.nFeeSetting;
        CWalletTx wtx;
        CReserveKey reservekey(pwallet.get());
        int64_t nFee = -1;
        ASSERT_TRUE(pwallet->BuildTransaction(ForeignScript(), c.nValue, wtx, reservekey, nFee, "fee"));
        EXPECT_EQ(nFee, c.nExpectedFee) << c.nValue << " " << c.nFeeSetting;
        LOCK2(cs_main, pwallet->cs_wallet);
        EXPECT_EQ(pwallet->GetDebit(wtx) - wtx.GetValueOut(), nFee);
        EXPECT_EQ(wtx.fReceivedTimeIsTxTime, 1u);
    }
}

TEST_F(WalletSendTest, RefusedPaymentsChangeNothing)
{
    const CSnapshot snapBefore = Snapshot();
    const int64_t nBalance = snapBefore.nBalance;
    const CScript scriptTo = ForeignScript();
    CAnyDestination destTo;
    ASSERT_TRUE(FindScriptDestination(scriptTo, destTo));
    const std::string strFeeText = "Error: This transaction requires a transaction fee of at least ";

    const struct
    {
        const char* pszName;
        bool fToDestination;
        int64_t nValue;
        int64_t nFeeSetting;
        std::string strExpectedStart;
    } vCases[] = {
        {"above the balance", true, nBalance + 1, 0, "Insufficient funds"},
        {"balance plus the fee setting", true, nBalance, 1, "Insufficient funds"},
        {"zero", true, 0, 0, "Invalid amount"},
        {"negative", true, -5 * COIN, 0, "Invalid amount"},
        {"above the balance, by script", false, nBalance + 1, 0, strFeeText},
        {"negative, by script", false, -5 * COIN, 0, "Error: Transaction creation failed  "},
        {"beyond the money supply", false, MONEY_SUPPLY_CAP + 1, 0, strFeeText},
        {"fee setting out of range", false, 1 * COIN, std::numeric_limits<int64_t>::max() / 2, strFeeText},
        {"fee setting at the cap", false, 1 * COIN, MONEY_SUPPLY_CAP, strFeeText},
    };
    for (const auto& c : vCases) {
        nTransactionFee = c.nFeeSetting;
        CWalletTx wtx;
        const std::string strResult = c.fToDestination
                                          ? pwallet->SendToDestination(destTo, c.nValue, wtx, false, "x")
                                          : pwallet->SendMoney(scriptTo, c.nValue, wtx, false, "x");
        EXPECT_EQ(strResult.compare(0, c.strExpectedStart.size(), c.strExpectedStart), 0)
            << c.pszName << ": " << strResult;
        nTransactionFee = 0;
        EXPECT_TRUE(Snapshot() == snapBefore) << c.pszName;
    }
    EXPECT_EQ(strFeeText.size(), 63u);

    // A negative amount among positive ones, and amounts whose sum leaves the range, are refused
    // before anything is chosen or signed.
    const std::vector<std::vector<std::pair<CScript, int64_t>>> vLists = {
        {},
        {{scriptTo, 10 * COIN}, {scriptTo, -5 * COIN}},
        {{scriptTo, MONEY_SUPPLY_CAP}, {scriptTo, 1}},
    };
    for (const auto& vecSend : vLists) {
        CWalletTx wtx;
        CReserveKey reservekey(pwallet.get());
        int64_t nFee = -1;
        EXPECT_FALSE(pwallet->BuildTransaction(vecSend, wtx, reservekey, nFee, ""));
        EXPECT_TRUE(wtx.vin.empty());
    }
    EXPECT_TRUE(Snapshot() == snapBefore);
}

TEST_F(WalletSendTest, CommitRefusedByThePoolOrTheFileLeavesTheWalletAsItWas)
{
    CWalletTx wtx;
    CReserveKey reservekey(pwallet.get());
    int64_t nFee = 0;
    ASSERT_TRUE(pwallet->BuildTransaction(ForeignScript(), 3 * COIN, wtx, reservekey, nFee, "refused"));
    // The change key stays reserved between build and commit.
    const CSnapshot snapBefore = Snapshot();
    const uint256 hash = wtx.GetHash();

    // The pool holds a spender of the same coin: it refuses the payment.
    CTransaction txConflict = wtx;
    txConflict.vout[0].nValue -= 1;
    {
        LOCK(mempool.cs);
        mempool.InsertUnchecked(txConflict.GetHash(), txConflict);
    }
    EXPECT_FALSE(pwallet->CommitTransaction(wtx, reservekey));
    mempool.RemoveTransaction(txConflict);
    EXPECT_TRUE(Snapshot() == snapBefore);
    EXPECT_FALSE(mempool.exists(hash));

    // The file refuses the record, or the library (a full disk) the record or the commit: the
    // payment is withdrawn from the pool and never relayed, and the command learns it.
    const struct
    {
        const char* pszWhat;
        WalletWriteFilterFunction pFilter;
        DbCallHookFunction pHook;
    } vRefusals[] = {
        {"record refused", RefuseTxRecords, nullptr},
        {"library refuses the record", nullptr, RefuseInLibrary<kPut>},
        {"library refuses the commit", nullptr, RefuseInLibrary<kCommit>},
    };
    for (const auto& r : vRefusals) {
        SCOPED_TRACE(r.pszWhat);
        pWalletWriteFilter = r.pFilter;
        pDbCallHook = r.pHook;
        bool fCommitted = true;
        EXPECT_NO_THROW(fCommitted = pwallet->CommitTransaction(wtx, reservekey));
        pWalletWriteFilter = nullptr;
        pDbCallHook = nullptr;
        EXPECT_FALSE(fCommitted);
        EXPECT_TRUE(Snapshot() == snapBefore);
        EXPECT_FALSE(mempool.exists(hash));
        CWalletDB walletdb("wallet.dat", "r");
        CWalletTx wtxRecord;
        EXPECT_FALSE(walletdb.ReadRecord(std::make_pair(std::string("tx"), hash), wtxRecord));
    }

    // Once the file takes it again, the same payment commits.
    EXPECT_TRUE(pwallet->CommitTransaction(wtx, reservekey));
    EXPECT_TRUE(mempool.exists(hash));
    EXPECT_EQ(pwallet->GetBalance(), snapBefore.nBalance - 3 * COIN - nFee);
}

// ---------------------------------------------------------------------------------------------
// A payment and the spent flags of its coins reach the file together
// ---------------------------------------------------------------------------------------------

/** Whether the file holds a record of the transaction, read as it is on disk (no loader). */
bool ReadTxOnFile(const uint256& hash, CWalletTx& wtxRet)
{
    CWalletDB walletdb("wallet.dat", "r");
    return walletdb.ReadRecord(std::make_pair(std::string("tx"), hash), wtxRet);
}

/** Whether the file's record of the coin that txin spends shows it spent. */
bool SpentOnFile(const CTxIn& txin)
{
    CWalletTx wtxPrev;
    EXPECT_TRUE(ReadTxOnFile(txin.prevout.hash, wtxPrev));
    return txin.prevout.n < wtxPrev.vout.size() && wtxPrev.IsSpent(txin.prevout.n);
}

int nTxWritesUntilKill = 0;

class WalletCommitFileTest : public WalletSendTest
{
protected:
    /** The file loaded into a wallet of its own, as a restart would. */
    std::unique_ptr<CWallet> LoadWalletFile()
    {
        ResetArgs({"-testnet", "-keypool=3", "-flushwallet=0"});
        std::unique_ptr<CWallet> pwalletLoaded(new CWallet("wallet.dat"));
        bool fFirstRun = false;
        EXPECT_EQ(pwalletLoaded->LoadFromFile(fFirstRun), WALLET_LOAD_OK);
        return pwalletLoaded;
    }

    /** Commits wtx in a child process that kills itself (SIGKILL) when the commit comes to its
     *  nKillAt-th "tx" record write; the parent's database is closed first and its wallet
     *  stays as it was. */
    void CommitInChildThenKill(CWalletTx& wtx, CReserveKey& reservekey, int nKillAt)
    {
        int nStatus = 0;
        const bool fKilled = RunChildUntilKilled(
            [&] {
                nTxWritesUntilKill = nKillAt;
                pWalletWriteFilter = [](const std::string& strType) {
                    if (strType == "tx" && --nTxWritesUntilKill == 0) raise(SIGKILL);
                    return true;
                };
                pwallet->CommitTransaction(wtx, reservekey);
            },
            nStatus);
        ASSERT_TRUE(fKilled) << "child status " << nStatus;
    }

    /** Clears, in memory and on file, the flags of the coins wtx spends, as older programs
     *  could leave them: they wrote the payment and each coin's record one at a time. */
    void UnmarkCoinsOf(const CWalletTx& wtx)
    {
        LOCK(pwallet->cs_wallet);
        CWalletDB walletdb("wallet.dat", "r+");
        for (const CTxIn& txin : wtx.vin) {
            CWalletTx& wtxPrev = pwallet->mapWallet[txin.prevout.hash];
            wtxPrev.vSpentFlags[txin.prevout.n] = 0;
            wtxPrev.ClearCachedAmounts();
            ASSERT_TRUE(walletdb.WriteTxRecord(txin.prevout.hash, wtxPrev));
        }
    }
};

TEST_F(WalletCommitFileTest, KilledAfterThePaymentsFirstWriteLeavesNeitherPaymentNorFlags)
{
    CWalletTx wtx;
    CReserveKey reservekey(pwallet.get());
    int64_t nFee = 0;
    ASSERT_TRUE(pwallet->BuildTransaction(ForeignScript(), 3 * COIN, wtx, reservekey, nFee, "killed"));
    const int64_t nBalanceBefore = pwallet->GetBalance();
    const uint256 hash = wtx.GetHash();

    // The payment's own record is the first write, its coins' records follow.
    CommitInChildThenKill(wtx, reservekey, 2);
    CWalletTx wtxRecord;
    EXPECT_FALSE(ReadTxOnFile(hash, wtxRecord));
    for (const CTxIn& txin : wtx.vin)
        EXPECT_FALSE(SpentOnFile(txin));
    EXPECT_EQ(LoadWalletFile()->GetBalance(), nBalanceBefore);

    // Committed here, the file holds the payment and every coin it spends marked.
    ASSERT_TRUE(pwallet->CommitTransaction(wtx, reservekey));
    EXPECT_TRUE(ReadTxOnFile(hash, wtxRecord));
    for (const CTxIn& txin : wtx.vin)
        EXPECT_TRUE(SpentOnFile(txin));
    EXPECT_EQ(LoadWalletFile()->GetBalance(), nBalanceBefore - 3 * COIN - nFee);
}

TEST_F(WalletCommitFileTest, CoinsOfAHeldPaymentShownUnspentAreMarkedOnLoadAndWhenOffered)
{
    CWalletTx wtx;
    ASSERT_EQ(pwallet->SendMoney(ForeignScript(), 3 * COIN, wtx, false, "damaged"), "");
    const int64_t nBalance = pwallet->GetBalance();

    UnmarkCoinsOf(wtx);
    ASSERT_GT(pwallet->GetBalance(), nBalance);  // the spent coins count again
    EXPECT_EQ(LoadWalletFile()->GetBalance(), nBalance);
    for (const CTxIn& txin : wtx.vin)
        EXPECT_TRUE(SpentOnFile(txin));

    // The payment offered again (from a block or the pool) while the wallet runs.
    UnmarkCoinsOf(wtx);
    EXPECT_FALSE(pwallet->AddIfInvolvingWallet(wtx, nullptr, false, false));
    EXPECT_EQ(pwallet->GetBalance(), nBalance);
    for (const CTxIn& txin : wtx.vin)
        EXPECT_TRUE(SpentOnFile(txin));
}

TEST_F(WalletSendTest, CheckorderTakesAPoolKeyAndReadsTheCarriedWalletTransaction)
{
    CPublicKey pubkey;
    ASSERT_NE(pTakeOrderKeyHook, nullptr);
    EXPECT_FALSE(pTakeOrderKeyHook(pubkey));  // no main wallet
    pwalletMain = pwallet.get();
    std::set<CKeyID> setBefore, setAfter;
    pwallet->GetAllReserveKeyHashes(setBefore);
    ASSERT_TRUE(pTakeOrderKeyHook(pubkey));
    pwallet->GetAllReserveKeyHashes(setAfter);
    EXPECT_EQ(setBefore.count(pubkey.GetKeyID()), 1u);  // a key of the pool, now kept out of it
    EXPECT_EQ(setAfter.count(pubkey.GetKeyID()), 0u);
    EXPECT_TRUE(pwallet->ContainsKey(pubkey.GetKeyID()));

    CWalletTx wtxOrder(vMain[40].vtx[0]);
    wtxOrder.mapTxValues["comment"] = "order";
    CDataStream ss(SERTYPE_NETWORK, WIRE_PROTOCOL_VERSION);
    ss << wtxOrder;
    const std::string strWhole = ss.str();
    ASSERT_NE(pReadOrderTxHook, nullptr);
    pReadOrderTxHook(ss);
    EXPECT_TRUE(ss.empty());
    CDataStream ssShort(strWhole.data(), strWhole.data() + strWhole.size() - 1, SERTYPE_NETWORK,
                        WIRE_PROTOCOL_VERSION);
    EXPECT_ANY_THROW(pReadOrderTxHook(ssShort));
}

}  // namespace

namespace {

// Past the free-transaction limit the pool still takes what the registered wallets pay for.
TEST_F(WalletSendTest, FreeLimitLetsTheWalletsOwnTransactionsThrough)
{
    ForceSetArg("-limitfreerelay", "0");
    CWalletTx wtx;
    CReserveKey reservekey(pwallet.get());
    int64_t nFee = 0;
    ASSERT_TRUE(pwallet->BuildTransaction(ForeignScript(), 2 * COIN, wtx, reservekey, nFee, "own"));
    CTransaction txForeign;
    txForeign.vin.resize(1);
    txForeign.vin[0].prevout = COutPoint(uint256(99), 0);
    txForeign.vout.push_back(CTxOut(COIN, ForeignScript()));

    CFreeTxLimiter limiter;
    EXPECT_TRUE(limiter.Allow(txForeign, 200));  // the first is always let through
    EXPECT_FALSE(limiter.Allow(txForeign, 200));
    EXPECT_TRUE(limiter.Allow(wtx, 200));
}

}  // namespace

namespace {

// A peer's "checkorder" carrying a wallet transaction is answered with a script paying a key of
// the main wallet's pool, the whole payload read.
TEST_F(WalletSendTest, CheckorderFromAPeerGetsAScriptPayingAPoolKey)
{
    pwalletMain = pwallet.get();
    ForceSetArg("-allowreceivebyip", "1");
    std::set<CKeyID> setPool;
    pwallet->GetAllReserveKeyHashes(setPool);

    CPeerNode node(INVALID_SOCKET, CPeerAddress(CService("8.8.8.8", 12377)), "", true);
    node.nVersion = WIRE_PROTOCOL_VERSION;
    node.fHandshakeDone = true;
    CWalletTx wtxOrder(vMain[40].vtx[0]);
    wtxOrder.mapTxValues["comment"] = "order";
    const uint256 hashReply(0x77);
    CDataStream ss(SERTYPE_NETWORK, WIRE_PROTOCOL_VERSION);
    ss << hashReply << wtxOrder;
    {
        LOCK(node.cs_vRecv);
        LOCK(cs_main);
        ASSERT_TRUE(ProcessMessage(&node, "checkorder", ss));
        ClearOrderKeys();
    }
    EXPECT_TRUE(ss.empty());

    std::string strSent;
    {
        LOCK(node.cs_vSend);
        strSent = node.vSend.str();
    }
    ASSERT_GT(strSent.size(), 24u + 32 + 4 + 1);
    EXPECT_EQ(strSent.substr(4, 5), std::string("reply", 5));
    const std::string strPayload = strSent.substr(24);
    EXPECT_EQ(strPayload.substr(0, 32), std::string(hashReply.begin(), hashReply.end()));
    EXPECT_EQ(strPayload.substr(32, 4), std::string("\0\0\0\0", 4));  // accepted
    const std::string strScript = strPayload.substr(37, static_cast<unsigned char>(strPayload[36]));
    ASSERT_GE(strScript.size(), 35u);
    EXPECT_EQ(strScript.back(), '\xac');  // OP_CHECKSIG
    const unsigned char* pkey = reinterpret_cast<const unsigned char*>(strScript.data()) + 1;
    const CPublicKey pubkey(
        std::vector<unsigned char>(pkey, pkey + static_cast<unsigned char>(strScript[0])));
    EXPECT_EQ(setPool.count(pubkey.GetKeyID()), 1u);
    EXPECT_TRUE(pwallet->ContainsKey(pubkey.GetKeyID()));
}

}  // namespace
