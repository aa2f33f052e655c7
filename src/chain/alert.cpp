/*
 * Takes in signed alert messages, keeps the ones that still stand, and picks the single warning
 * text that the status bar or JSON-RPC gets. An alert arrives as two byte vectors, and its
 * readable fields hold nothing until CheckSignature has verified and decoded them, so AcceptAlert
 * calls that before it compares the alert with the stored ones. GetWarnings later ranks the stored
 * alerts against the node's own warnings. The map is shared under cs_mapAlerts, while the answer
 * about an invalid chain is kept in two atomics that are filled under cs_main.
 */
#include "chain/alert.h"

#include <atomic>
#include <cassert>

#include "chain/block.h"
#include "chain/chainindex.h"
#include "chain/main.h"
#include "crypto/hash.h"
#include "crypto/key.h"
#include "util/debuglog.h"
#include "util/options.h"
#include "util/textformat.h"
#include "util/timedata.h"
#include "util/ui_interface.h"
#include "util/version.h"

CRecursiveLock cs_mapAlerts;
std::map<uint256, CAlert> mapAlerts;

namespace {

// Empty while the built-in key is in use. A function-local static, so a check made during
// another file's static initialisation still finds it constructed.
std::string& AlertPubKeyOverride()
{
    static std::string strOverride;
    return strOverride;
}

std::string AlertPubKeyHex()
{
    const std::string& strOverride = AlertPubKeyOverride();
    return strOverride.empty() ? std::string(pszGenesisPubKey) : strOverride;
}

}  // namespace

void SetAlertPubKeyHexForTest(const std::string& strPubKeyHex)
{
    AlertPubKeyOverride() = strPubKeyHex;
}

void CAlertPayload::SetNullPayload()
{
    nVersion = 1;
    nRelayUntilTime = 0;
    nExpiryTime = 0;
    nAlertId = 0;
    nCancelUpTo = 0;
    setCancelledIds.clear();
    nMinProtocolVersion = 0;
    nMaxProtocolVersion = 0;
    setSubVersions.clear();
    nAlertPriority = 0;
    strAlertComment.clear();
    strStatusBarText.clear();
    strReservedText.clear();
}

uint256 CAlert::GetHash() const
{
    // CAlert's own Serialize writes only the two vectors, so the hash is the same before and after
    // CheckSignature fills the payload fields.
    return SerializeHash(*this);
}

bool CAlert::IsInForce() const
{
    // The expiry second itself is outside: with nExpiryTime 1000 the alert is in force at 999 and
    // no longer at 1000.
    return GetPeerCorrectedTime() < nExpiryTime;
}

bool CAlert::CancelsAlert(const CAlert& alert) const
{
    // An expired alert loses its power to cancel others. While in force, one with nCancelUpTo 5
    // and setCancelledIds {8} cancels alerts 3, 5 and 8 but not 6.
    if (!IsInForce()) return false;
    return alert.nAlertId <= nCancelUpTo || setCancelledIds.count(alert.nAlertId) > 0;
}

bool CAlert::AppliesTo(int nVersionIn, const std::string& strSubVersionIn) const
{
    return nMinProtocolVersion <= nVersionIn && nVersionIn <= nMaxProtocolVersion &&
           (setSubVersions.empty() || setSubVersions.count(strSubVersionIn) > 0);
}

bool CAlert::AppliesToMe() const
{
    return IsInForce() &&
           AppliesTo(WIRE_PROTOCOL_VERSION,
                     BuildUserAgent(strClientName, CLIENT_VERSION_NUMBER, std::vector<std::string>()));
}

bool CAlert::CheckSignature()
{
    CKey key;
    if (!key.SetPubKey(CPublicKey(HexToBytes(AlertPubKeyHex()))))
        return LogFailure("CAlert::CheckSignature() : SetPubKey failed");
    // The signature covers the payload bytes exactly as received; hashing fields that were decoded
    // and serialized again could give other bytes.
    if (!key.VerifyHashSig(DoubleSha256(vchPayload.begin(), vchPayload.end()), vchSignature))
        return LogFailure("CAlert::CheckSignature() : verify signature failed");

    // Read into a copy first: a payload that ends early must not leave half its fields here.
    CDataStream sPayload(vchPayload, SERTYPE_NETWORK, WIRE_PROTOCOL_VERSION);
    CAlertPayload payload;
    sPayload >> payload;
    // Assigns the base part alone, so vchPayload and vchSignature stay as they were received.
    static_cast<CAlertPayload&>(*this) = payload;
    return true;
}

bool CAlert::AcceptAlert()
{
    if (!CheckSignature()) return false;
    // Must follow CheckSignature: until then nExpiryTime is still the constructor's 0, not the
    // signed value.
    if (!IsInForce()) return false;

    uint256 hash = GetHash();
    bool fAppliesToMe = false;
    {
        LOCK(cs_mapAlerts);
        // The iterator moves on either by ++ for an alert that stays or by the return value of
        // erase for one that goes, since erase makes the old iterator invalid.
        for (auto it = mapAlerts.begin(); it != mapAlerts.end();) {
            const CAlert& alert = it->second;
            if (CancelsAlert(alert)) {
                WriteDebugLog("cancelling alert %d\n", alert.nAlertId);
            } else if (!alert.IsInForce()) {
                WriteDebugLog("expiring alert %d\n", alert.nAlertId);
            } else {
                ++it;
                continue;
            }
            // Raised before the erase, because the hash passed along lives in the map node.
            uiSignalHub.NotifyAlertChanged(it->first, CT_DELETED);
            it = mapAlerts.erase(it);
        }

        // Cancelling also works backwards: a stored alert 10 with nCancelUpTo 9 turns away a late
        // alert 7. Whatever the loop above dropped stays dropped even when the new alert is
        // refused here.
        for (const auto& item : mapAlerts) {
            if (item.second.CancelsAlert(*this)) {
                WriteDebugLog("alert already cancelled by %d\n", item.second.nAlertId);
                return false;
            }
        }

        mapAlerts.insert(std::make_pair(hash, *this));
        fAppliesToMe = AppliesToMe();
        if (fAppliesToMe) uiSignalHub.NotifyAlertChanged(hash, CT_NEW);
    }

    WriteDebugLog("accepted alert %d, AppliesToMe()=%d\n", nAlertId, fAppliesToMe ? 1 : 0);
    return true;
}

CAlert FindAlertByHash(const uint256& hash)
{
    LOCK(cs_mapAlerts);
    auto it = mapAlerts.find(hash);
    if (it != mapAlerts.end()) return it->second;
    return CAlert();
}

namespace {

const char* const pszInvalidChainWarning =
    "WARNING: Displayed transactions may not be correct!  You may need to upgrade, or other nodes may "
    "need to upgrade.";

// Whether the invalid-chain warning stands (-1: not known) and the tip it was found on. Every
// request asks, and the answer costs cs_main and big-number work; it changes only with the tip
// and with the best invalid work, whose writers call ForgetChainWarningState. Stored under
// cs_main, read without it.
std::atomic<int> nChainWarningState{-1};
std::atomic<const CChainIndexEntry*> pindexChainWarningTip{nullptr};

bool InvalidChainWarningStands()
{
    const int nState = nChainWarningState.load();
    if (nState >= 0 && pindexChainWarningTip.load() == pindexBestChain) return nState != 0;
    LOCK(cs_main);
    // The invalid chain must lead by more than six blocks of the tip's work: with a total of 10000
    // and a tip worth 100, 10600 gives no warning and 10601 does. Without a tip the answer is
    // false.
    const bool fStands =
        pindexBestChain && bnBestInvalidWork > bnBestTotalWork + pindexBestChain->ComputeWork() * 6;
    // Tip first, then state. The check at the top loads them in the opposite order, so a reader
    // that finds this state also finds this tip or a later one.
    pindexChainWarningTip = pindexBestChain;
    nChainWarningState = fStands ? 1 : 0;
    return fStands;
}

}  // namespace

void ForgetChainWarningState()
{
    // A negative state fails the shortcut even when the tip is unchanged, as when only
    // bnBestInvalidWork grew.
    nChainWarningState = -1;
}

std::string GetWarnings(const std::string& strFor)
{
    // Asked before cs_mapAlerts is taken, since it may take cs_main, which comes first in the lock
    // order.
    const bool fInvalidChain = InvalidChainWarningStands();
    if (strFor == "rpc") {
        if (fInvalidChain) return pszInvalidChainWarning;
        return ReadBoolArg("-testsafemode", false) ? "test" : "";
    }
    if (strFor != "statusbar") {
        // A negated string literal is false, so the assert fires; the return below serves builds
        // with NDEBUG.
        assert(!"GetWarnings() : invalid parameter");
        return "error";
    }

    // The highest priority wins: strWarningText counts 1000 and an invalid chain 2000. An alert of
    // priority 1500 therefore replaces the first but not the second, and an alert of priority 0 is
    // not shown.
    int nPriority = 0;
    std::string strStatusBar;
    {
        LOCK(cs_strWarningText);
        if (!strWarningText.empty()) {
            nPriority = 1000;
            strStatusBar = strWarningText;
        }
    }
    if (fInvalidChain) {
        nPriority = 2000;
        strStatusBar = pszInvalidChainWarning;
    }

    {
        LOCK(cs_mapAlerts);
        for (const auto& item : mapAlerts) {
            const CAlert& alert = item.second;
            // The strict comparison keeps the first of several equal alerts, in the map's hash
            // order.
            if (alert.AppliesToMe() && alert.nAlertPriority > nPriority) {
                nPriority = alert.nAlertPriority;
                strStatusBar = alert.strStatusBarText;
            }
        }
    }

    return strStatusBar;
}
