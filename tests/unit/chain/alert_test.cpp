/*
 * Exercises alerts from the signed envelope to the warning text shown to the user. The fixture
 * swaps in an alert key whose private half it holds, freezes the clock, empties the global alert
 * map and records change notifications. Tests build a payload with MakePayload, wrap it with Sign
 * and hand it to AcceptAlert, then look at the return value, the log, the stored count, the
 * notifications and GetWarnings. Since the alert map, the warning text and the options are
 * process-wide, SetUp must clear what a test relies on and TearDown must put it back.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "chain/alert.h"
#include "chain/chainindex.h"
#include "chain/main.h"
#include "crypto/hash.h"
#include "crypto/key.h"
#include "test_util.h"
#include "util/debuglog.h"
#include "util/options.h"
#include "util/textformat.h"
#include "util/timedata.h"
#include "util/ui_interface.h"
#include "util/version.h"

namespace {

// A fixed clock keeps the expiry tests exact to the second.
const int64_t nMockNow = 1700000000;

// Holds the signing key, the saved warning text and the record of notifications that the tests
// share.
class AlertTest : public testing::Test
{
protected:
    void SetUp() override
    {
        key.MakeNewKey(false);
        // From here on AcceptAlert checks against the fixture's key, so alerts made by Sign can
        // pass.
        SetAlertPubKeyHexForTest(BytesToHex(key.GetPubKey().Raw()));
        SetMockUnixTime(nMockNow);
        // Read after the clock is set; payload times are built from this value, the peer-corrected
        // time.
        nNow = GetPeerCorrectedTime();
        {
            LOCK(cs_mapAlerts);
            mapAlerts.clear();
        }
        {
            LOCK(cs_strWarningText);
            strSavedWarning = strWarningText;
            // GetWarnings would show leftover text in the status bar, so it is put aside for the
            // test and restored in TearDown.
            strWarningText.clear();
        }
        conn = uiSignalHub.NotifyAlertChanged.connect([this](const uint256& hash, ChangeType nChange) {
            vNotified.push_back(std::make_pair(hash, nChange));
        });
    }
    void TearDown() override
    {
        // The slot captures this, so it has to be cut off before the fixture is destroyed.
        conn.disconnect();
        {
            LOCK(cs_mapAlerts);
            mapAlerts.clear();
        }
        {
            LOCK(cs_strWarningText);
            strWarningText = strSavedWarning;
        }
        {
            LOCK(cs_mapOptions);
            // Erasing is harmless for the tests that did not set the option.
            mapOptions.erase("-testsafemode");
        }
        SetMockUnixTime(0);
        SetAlertPubKeyHexForTest("");
    }

    /** A payload in force for an hour that applies to every client. */
    CAlertPayload MakePayload(int nId, int nPriority = 100, const std::string& strText = "upgrade")
    {
        CAlertPayload payload;
        // Both times lie an hour ahead of nNow; a test that needs another limit overwrites the
        // field before signing.
        payload.nRelayUntilTime = nNow + 3600;
        payload.nExpiryTime = nNow + 3600;
        payload.nAlertId = nId;
        payload.nMinProtocolVersion = 0;
        payload.nMaxProtocolVersion = 99999;
        payload.nAlertPriority = nPriority;
        payload.strStatusBarText = strText;
        return payload;
    }

    /** The envelope as it comes off the wire: payload bytes and signature only. */
    CAlert Sign(const CAlertPayload& payload, const CKey& keySigner)
    {
        CDataStream ss(SERTYPE_NETWORK, WIRE_PROTOCOL_VERSION);
        ss << payload;
        CAlert alert;
        alert.vchPayload = ss.ToBytes();
        // The signature covers the double SHA-256 of exactly these payload bytes, so a later
        // change to a single byte invalidates it.
        EXPECT_TRUE(keySigner.SignHash(DoubleSha256(alert.vchPayload.begin(), alert.vchPayload.end()),
                                       alert.vchSignature));
        // The decoded fields still have their defaults here, as in an alert just read from a peer.
        // A successful signature check fills them from vchPayload.
        return alert;
    }
    CAlert Sign(const CAlertPayload& payload) { return Sign(payload, key); }

    /** Accepts a copy and returns its hash (the hash depends only on the envelope). */
    uint256 Accept(const CAlertPayload& payload, bool fExpected = true)
    {
        CAlert alert = Sign(payload);
        // EXPECT rather than ASSERT, because a function that returns a value cannot use the fatal
        // form.
        EXPECT_EQ(alert.AcceptAlert(), fExpected) << "alert " << payload.nAlertId;
        return alert.GetHash();
    }

    size_t StoredCount()
    {
        LOCK(cs_mapAlerts);
        return mapAlerts.size();
    }

    CKey key;
    // A test that moves the mock clock must read this again, or MakePayload goes on using the old
    // time.
    int64_t nNow = 0;
    std::string strSavedWarning;
    boost::signals2::connection conn;
    // Kept in order of arrival, which lets tests check that deletions are reported before the new
    // alert.
    std::vector<std::pair<uint256, ChangeType>> vNotified;
};

TEST_F(AlertTest, EnvelopeRoundTripAndSignatureFillsPayload)
{
    CAlertPayload payload = MakePayload(7, 1234, "Please upgrade Quillaret");
    payload.nCancelUpTo = 3;
    payload.setCancelledIds = {9, 11};
    payload.setSubVersions = {"/Kestrow:1.3.0/", "/Other:0.1/"};
    payload.strAlertComment = "comment";
    payload.strReservedText = "reserved";
    CAlert alertSent = Sign(payload);

    CDataStream ss(SERTYPE_NETWORK, WIRE_PROTOCOL_VERSION);
    ss << alertSent;
    // Envelope only: two compact-size prefixed vectors, nothing of the payload fields outside.
    EXPECT_EQ(ss.size(), 1 + alertSent.vchPayload.size() + 1 + alertSent.vchSignature.size());
    std::vector<unsigned char> vchEnvelope = ss.ToBytes();
    EXPECT_EQ(alertSent.GetHash(), DoubleSha256(vchEnvelope.begin(), vchEnvelope.end()));

    CAlert alert;
    ss >> alert;
    EXPECT_EQ(alert.nAlertId, 0);  // nothing is trusted before the signature is checked
    EXPECT_EQ(alert.nVersion, 1);
    // The check does two jobs: it verifies the signature and then decodes the payload into the
    // fields compared below.
    ASSERT_TRUE(alert.CheckSignature());
    EXPECT_EQ(alert.nVersion, 1);
    EXPECT_EQ(alert.nRelayUntilTime, payload.nRelayUntilTime);
    EXPECT_EQ(alert.nExpiryTime, payload.nExpiryTime);
    EXPECT_EQ(alert.nAlertId, 7);
    EXPECT_EQ(alert.nCancelUpTo, 3);
    EXPECT_EQ(alert.setCancelledIds, payload.setCancelledIds);
    EXPECT_EQ(alert.nMinProtocolVersion, 0);
    EXPECT_EQ(alert.nMaxProtocolVersion, 99999);
    EXPECT_EQ(alert.setSubVersions, payload.setSubVersions);
    EXPECT_EQ(alert.nAlertPriority, 1234);
    EXPECT_EQ(alert.strAlertComment, "comment");
    EXPECT_EQ(alert.strStatusBarText, "Please upgrade Quillaret");
    EXPECT_EQ(alert.strReservedText, "reserved");
    // Decoding the payload leaves the hash alone, since the hash covers the envelope's two vectors
    // and nothing else.
    EXPECT_EQ(alert.GetHash(), alertSent.GetHash());
}

TEST_F(AlertTest, PayloadByteLayout)
{
    CAlertPayload payload;
    // Eight different bytes make the little-endian order visible in the expected text.
    payload.nRelayUntilTime = 0x0102030405060708LL;
    payload.nAlertId = 5;
    // Given in descending order on purpose: the set sorts them, so the bytes must show 1 before 2.
    payload.setCancelledIds = {2, 1};
    payload.setSubVersions = {"ab"};
    payload.strStatusBarText = "x";
    CDataStream ss(SERTYPE_NETWORK, WIRE_PROTOCOL_VERSION);
    ss << payload;
    EXPECT_EQ(BytesToHex(ss.ToBytes()),
              "01000000"          // version
              "0807060504030201"  // relay until
              "0000000000000000"  // expiry
              "05000000"          // id
              "00000000"          // cancel up to
              "02"
              "01000000"
              "02000000"  // cancelled ids, ascending
              "00000000"
              "00000000"  // protocol bounds
              "01"
              "026162"    // sub-versions
              "00000000"  // priority
              "00"
              "0178"
              "00");  // comment, status bar, reserved
}

TEST_F(AlertTest, BadSignaturesAndKeysAreRefused)
{
    CKey keyOther;
    keyOther.MakeNewKey(false);
    CAlert alertGood = Sign(MakePayload(1));

    CAlert alertOtherKey = Sign(MakePayload(1), keyOther);
    CAlert alertTampered = alertGood;
    // Bytes 4 to 11 hold the relay time, so this flips one bit there. The payload would still
    // decode; the signature alone gives the change away.
    alertTampered.vchPayload[8] ^= 1;
    CAlert alertNoSig = alertGood;
    alertNoSig.vchSignature.clear();
    CAlert alertGarbageSig = alertGood;
    alertGarbageSig.vchSignature.assign(72, 0x30);

    // Pointers, so that the same objects can be inspected after the refused call.
    for (CAlert* palert : {&alertOtherKey, &alertTampered, &alertNoSig, &alertGarbageSig}) {
        CLogCapture log;
        EXPECT_FALSE(palert->AcceptAlert());
        EXPECT_NE(log.Finish().find("CAlert::CheckSignature() : verify signature failed"), std::string::npos);
        // A refused alert keeps its default fields, as the payload is not decoded before the
        // signature holds.
        EXPECT_EQ(palert->nAlertId, 0);
    }

    // The built-in key loads, and refuses what our test key signed.
    SetAlertPubKeyHexForTest("");
    {
        CLogCapture log;
        // Works on a copy, because a check may write decoded fields into the alert.
        EXPECT_FALSE(CAlert(alertGood).CheckSignature());
        EXPECT_NE(log.Finish().find("verify signature failed"), std::string::npos);
    }

    // A key that is no point of the curve refuses every alert.
    SetAlertPubKeyHexForTest("04" + std::string(128, '0'));
    {
        CLogCapture log;
        EXPECT_FALSE(CAlert(alertGood).AcceptAlert());
        // A bad key has its own message, which tells it apart from a signature that does not
        // match.
        EXPECT_NE(log.Finish().find("CAlert::CheckSignature() : SetPubKey failed"), std::string::npos);
    }
    EXPECT_EQ(StoredCount(), 0u);
    EXPECT_TRUE(vNotified.empty());
}

TEST_F(AlertTest, SignedPayloadThatEndsEarlyThrowsAndChangesNothing)
{
    CAlert alertFull = Sign(MakePayload(4));
    CAlert alert;
    // Thirty bytes end inside a field: 28 for version, times, id and cancel limit, 1 for the empty
    // id set, and then 1 of the 4 bytes of the lower protocol bound. The cut payload gets a valid
    // signature of its own, so decoding is the step that fails.
    alert.vchPayload.assign(alertFull.vchPayload.begin(), alertFull.vchPayload.begin() + 30);
    ASSERT_TRUE(
        key.SignHash(DoubleSha256(alert.vchPayload.begin(), alert.vchPayload.end()), alert.vchSignature));
    EXPECT_THROW(alert.AcceptAlert(), CStreamFailure);
    // The id lies wholly within the 30 bytes, yet it is not left behind in the alert: a failed
    // decode changes no field.
    EXPECT_EQ(alert.nAlertId, 0);
    EXPECT_EQ(alert.nExpiryTime, 0);
    EXPECT_EQ(StoredCount(), 0u);
}

TEST_F(AlertTest, AcceptStoresAndNotifiesOnce)
{
    CAlert alert = Sign(MakePayload(1));
    CLogCapture log;
    ASSERT_TRUE(alert.AcceptAlert());
    EXPECT_NE(log.Finish().find("accepted alert 1, AppliesToMe()=1\n"), std::string::npos);
    ASSERT_EQ(vNotified.size(), 1u);
    EXPECT_EQ(vNotified[0], std::make_pair(alert.GetHash(), CT_NEW));

    CAlert alertFound = FindAlertByHash(alert.GetHash());
    EXPECT_EQ(alertFound.nAlertId, 1);
    EXPECT_EQ(alertFound.vchSignature, alert.vchSignature);
    // A hash that is not stored yields a default alert, not an error, so callers have to look at
    // the contents.
    CAlert alertNull = FindAlertByHash(uint256());
    EXPECT_EQ(alertNull.nVersion, 1);
    EXPECT_EQ(alertNull.nExpiryTime, 0);
    EXPECT_TRUE(alertNull.vchPayload.empty());
}

TEST_F(AlertTest, ExpiryAtNowIsRefusedSilently)
{
    CAlertPayload payload = MakePayload(1);
    // Expiry is exclusive: an alert that ends at this very second is already over, while one
    // second more, as tried below, is enough.
    payload.nExpiryTime = nNow;
    CLogCapture log;
    EXPECT_FALSE(Sign(payload).AcceptAlert());
    EXPECT_EQ(log.Finish(), "");
    EXPECT_EQ(StoredCount(), 0u);

    payload.nExpiryTime = nNow + 1;
    EXPECT_TRUE(Sign(payload).AcceptAlert());
}

TEST_F(AlertTest, NewAlertCancelsUpToAndListedIds)
{
    std::vector<uint256> vHash;
    // Puts the alert with id n at vHash[n - 1], so index 5 below means alert 6.
    for (int nId = 1; nId <= 7; nId++)
        vHash.push_back(Accept(MakePayload(nId)));
    vNotified.clear();

    CAlertPayload payload = MakePayload(10);
    // The limit is inclusive and takes 1 to 5, the list takes 7, and alert 6 lies between the two
    // and survives.
    payload.nCancelUpTo = 5;
    payload.setCancelledIds = {7};
    CLogCapture log;
    uint256 hashNew = Accept(payload);
    std::string strLog = log.Finish();
    for (int nId : {1, 2, 3, 4, 5, 7})
        EXPECT_NE(strLog.find(FormatString("cancelling alert %d\n", nId)), std::string::npos) << nId;
    EXPECT_EQ(strLog.find("cancelling alert 6\n"), std::string::npos);

    // Six deletions and one new alert.
    ASSERT_EQ(vNotified.size(), 7u);
    for (int i : {0, 1, 2, 3, 4, 6}) {
        // Searched for instead of indexed, because the order among the deletions is not part of
        // what is tested.
        auto itFound = std::find(vNotified.begin(), vNotified.end(), std::make_pair(vHash[i], CT_DELETED));
        EXPECT_NE(itFound, vNotified.end()) << i;
    }
    EXPECT_EQ(vNotified.back(), std::make_pair(hashNew, CT_NEW));
    // Alerts 6 and 10 remain.
    EXPECT_EQ(StoredCount(), 2u);
    EXPECT_EQ(FindAlertByHash(vHash[5]).nAlertId, 6);
}

TEST_F(AlertTest, AlreadyCancelledAlertIsRefused)
{
    // Both ways to cancel alert 3 in advance: a limit of 3, which includes the id itself, and an
    // explicit listing with the limit at 0.
    const struct
    {
        int nCancelUpTo;
        std::set<int32_t> setCancelled;
    } vCases[] = {{3, {}}, {0, {3}}};
    for (const auto& tc : vCases) {
        {
            LOCK(cs_mapAlerts);
            // Without this the alert stored by the first case would still be there and the count
            // of 1 below would not hold.
            mapAlerts.clear();
        }
        CAlertPayload payloadStored = MakePayload(20);
        payloadStored.nCancelUpTo = tc.nCancelUpTo;
        payloadStored.setCancelledIds = tc.setCancelled;
        Accept(payloadStored);
        vNotified.clear();

        CLogCapture log;
        Accept(MakePayload(3), false);
        EXPECT_NE(log.Finish().find("alert already cancelled by 20\n"), std::string::npos);
        EXPECT_EQ(StoredCount(), 1u);
        EXPECT_TRUE(vNotified.empty());
    }
}

TEST_F(AlertTest, ExpiredAlertsStopShowingAndLeaveOnTheNextAccept)
{
    CAlertPayload payload = MakePayload(1, 100, "short-lived");
    payload.nExpiryTime = nNow + 10;
    uint256 hashOld = Accept(payload);
    EXPECT_EQ(GetWarnings("statusbar"), "short-lived");

    SetMockUnixTime(nMockNow + 20);
    // Read again so that the second alert expires an hour after the new time.
    nNow = GetPeerCorrectedTime();
    EXPECT_EQ(GetWarnings("statusbar"), "");  // still stored, but no longer in force
    EXPECT_EQ(StoredCount(), 1u);
    vNotified.clear();

    CLogCapture log;
    // Accepting an alert is what sweeps out expired ones; the passing of time by itself just hides
    // them.
    uint256 hashNew = Accept(MakePayload(2));
    EXPECT_NE(log.Finish().find("expiring alert 1\n"), std::string::npos);
    ASSERT_EQ(vNotified.size(), 2u);
    EXPECT_EQ(vNotified[0], std::make_pair(hashOld, CT_DELETED));
    EXPECT_EQ(vNotified[1], std::make_pair(hashNew, CT_NEW));
    EXPECT_EQ(StoredCount(), 1u);
}

TEST_F(AlertTest, AppliesToProtocolRangeAndUserAgent)
{
    const std::string strMine =
        BuildUserAgent(strClientName, CLIENT_VERSION_NUMBER, std::vector<std::string>());
    // The protocol rows pin a version of 60001 with both bounds inclusive: 60001 to 60001 applies,
    // while 60002 upwards and up to 60000 do not. An empty sub-version set matches any client;
    // otherwise one exact match is enough.
    const struct
    {
        int nMin, nMax;
        std::set<std::string> setSub;
        bool fApplies;
    } vCases[] = {
        {60001, 60001, {}, true},
        {60002, 99999, {}, false},
        {0, 60000, {}, false},
        {0, 99999, {strMine}, true},
        {0, 99999, {"/Other:9.9/", strMine}, true},
        {0, 99999, {"/Other:9.9/"}, false},
    };
    for (const auto& tc : vCases) {
        CAlert alert;
        // Fills the payload part directly; AppliesToMe looks at the decoded fields, so no
        // signature is needed.
        static_cast<CAlertPayload&>(alert) = MakePayload(1);
        alert.nMinProtocolVersion = tc.nMin;
        alert.nMaxProtocolVersion = tc.nMax;
        alert.setSubVersions = tc.setSub;
        EXPECT_EQ(alert.AppliesToMe(), tc.fApplies) << tc.nMin << "-" << tc.nMax;
    }
}

TEST_F(AlertTest, AlertForAnotherClientIsStoredButDoesNotShow)
{
    CAlertPayload payload = MakePayload(1, 5000, "not for us");
    payload.setSubVersions = {"/Other:9.9/"};
    CAlert alert = Sign(payload);
    CLogCapture log;
    // Acceptance does not depend on whether the alert applies here: it is stored, but raises no
    // notification and no warning.
    EXPECT_TRUE(alert.AcceptAlert());
    EXPECT_NE(log.Finish().find("accepted alert 1, AppliesToMe()=0\n"), std::string::npos);
    EXPECT_TRUE(vNotified.empty());
    EXPECT_EQ(StoredCount(), 1u);
    EXPECT_EQ(GetWarnings("statusbar"), "");
}

TEST_F(AlertTest, WarningPriorities)
{
    {
        LOCK(cs_strWarningText);
        strWarningText = "Warning: clock of Quillaret is wrong";
    }
    EXPECT_EQ(GetWarnings("statusbar"), "Warning: clock of Quillaret is wrong");

    // The local warning outranks priority 900 but not 1500.
    Accept(MakePayload(1, 900, "low"));
    EXPECT_EQ(GetWarnings("statusbar"), "Warning: clock of Quillaret is wrong");
    Accept(MakePayload(2, 1500, "high"));
    EXPECT_EQ(GetWarnings("statusbar"), "high");
    // The highest priority wins, not the latest arrival.
    Accept(MakePayload(3, 1200, "middle"));
    EXPECT_EQ(GetWarnings("statusbar"), "high");
    EXPECT_EQ(GetWarnings("rpc"), "");  // alerts never reach the JSON-RPC text

    ForceSetArg("-testsafemode", "1");
    EXPECT_EQ(GetWarnings("rpc"), "test");
    EXPECT_EQ(GetWarnings("statusbar"), "high");
}

TEST_F(AlertTest, InvalidChainWarningOutranksLowerAlerts)
{
    const std::string strInvalid =
        "WARNING: Displayed transactions may not be correct!  You may need to upgrade, or other nodes may "
        "need "
        "to upgrade.";
    // Serves as the best block, so that its nBits determine the work of one block in the sum
    // below.
    CChainIndexEntry entry;
    entry.nBits = 0x1e0ffff0;
    CChainIndexEntry* pindexSaved;
    CBigNum bnTotalSaved, bnInvalidSaved;
    {
        LOCK(cs_main);
        pindexSaved = pindexBestChain;
        bnTotalSaved = bnBestTotalWork;
        bnInvalidSaved = bnBestInvalidWork;
        pindexBestChain = &entry;
        bnBestTotalWork = CBigNum(1000);
        // The warning needs invalid work strictly above the best chain's work plus six blocks'
        // worth; this is exactly the limit.
        bnBestInvalidWork = bnBestTotalWork + entry.ComputeWork() * 6;  // not greater: no warning
        // The work totals were changed directly, so the remembered warning state has to be dropped
        // before GetWarnings is asked.
        ForgetChainWarningState();
    }
    ForceSetArg("-testsafemode", "1");
    EXPECT_EQ(GetWarnings("rpc"), "test");
    {
        LOCK(cs_main);
        // One unit of work more crosses the limit.
        bnBestInvalidWork = bnBestInvalidWork + CBigNum(1);
        ForgetChainWarningState();
    }
    EXPECT_EQ(GetWarnings("rpc"), strInvalid);
    EXPECT_EQ(GetWarnings("statusbar"), strInvalid);
    // The chain warning stands at priority 2000 and an alert must exceed it: 2000 is not enough,
    // 2001 is.
    Accept(MakePayload(1, 2000, "equal"));
    EXPECT_EQ(GetWarnings("statusbar"), strInvalid);
    Accept(MakePayload(2, 2001, "above"));
    EXPECT_EQ(GetWarnings("statusbar"), "above");
    EXPECT_EQ(GetWarnings("rpc"), strInvalid);
    {
        LOCK(cs_main);
        // The global pointer must leave the local entry before that goes out of scope. The checks
        // above are non-fatal, so a failed one does not skip this step.
        pindexBestChain = pindexSaved;
        bnBestTotalWork = bnTotalSaved;
        bnBestInvalidWork = bnInvalidSaved;
        ForgetChainWarningState();
    }
}

}  // namespace
