// Alerts: short messages signed with the built-in alert key that peers pass on to warn users,
// kept in mapAlerts, and GetWarnings, which merges them with the node's own warnings into the
// texts for the status bar and for JSON-RPC. mapAlerts is owned here and guarded by
// cs_mapAlerts, which comes after cs_main in the lock order; a CAlert object itself belongs to
// one thread. Relaying alerts to peers belongs to the peer code, not to this file.
#ifndef QUILLARET_ALERT_H
#define QUILLARET_ALERT_H

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "util/serialize.h"
#include "util/sync.h"
#include "util/uint256.h"

/** The signed part of an alert, in its serialized field order. */
class CAlertPayload
{
public:
    int32_t nVersion;
    int64_t nRelayUntilTime;  // peers relay the alert until this Unix time
    int64_t nExpiryTime;      // the alert is in force while the corrected time is below this
    int32_t nAlertId;
    int32_t nCancelUpTo;  // cancels every alert whose identifier is at most this
    std::set<int32_t> setCancelledIds;
    int32_t nMinProtocolVersion;
    int32_t nMaxProtocolVersion;
    std::set<std::string> setSubVersions;  // user agents it applies to; empty: all
    int32_t nAlertPriority;
    std::string strAlertComment;  // never shown
    std::string strStatusBarText;
    std::string strReservedText;

    CAlertPayload() { SetNullPayload(); }
    /** Version 1, every other number 0, empty sets and texts. */
    void SetNullPayload();

    template <typename Stream>
    void Serialize(Stream& s) const
    {
        SerializeTo(s, nVersion);
        SerializeTo(s, nRelayUntilTime);
        SerializeTo(s, nExpiryTime);
        SerializeTo(s, nAlertId);
        SerializeTo(s, nCancelUpTo);
        SerializeSet(s, setCancelledIds);
        SerializeTo(s, nMinProtocolVersion);
        SerializeTo(s, nMaxProtocolVersion);
        SerializeSet(s, setSubVersions);
        SerializeTo(s, nAlertPriority);
        SerializeTo(s, strAlertComment);
        SerializeTo(s, strStatusBarText);
        SerializeTo(s, strReservedText);
    }
    template <typename Stream>
    void Unserialize(Stream& s)
    {
        DeserializeFrom(s, nVersion);
        DeserializeFrom(s, nRelayUntilTime);
        DeserializeFrom(s, nExpiryTime);
        DeserializeFrom(s, nAlertId);
        DeserializeFrom(s, nCancelUpTo);
        DeserializeSet(s, setCancelledIds);
        DeserializeFrom(s, nMinProtocolVersion);
        DeserializeFrom(s, nMaxProtocolVersion);
        DeserializeSet(s, setSubVersions);
        DeserializeFrom(s, nAlertPriority);
        DeserializeFrom(s, strAlertComment);
        DeserializeFrom(s, strStatusBarText);
        DeserializeFrom(s, strReservedText);
    }

private:
    // A compact-size count, then each element; a repeated element read back is kept once.
    template <typename Stream, typename T>
    static void SerializeSet(Stream& s, const std::set<T>& set)
    {
        AppendCompactSize(s, set.size());
        for (const T& item : set)
            SerializeTo(s, item);
    }
    template <typename Stream, typename T>
    static void DeserializeSet(Stream& s, std::set<T>& set)
    {
        set.clear();
        uint64_t nSize = ReadCompactSize(s);
        for (uint64_t i = 0; i < nSize; i++) {
            T item;
            DeserializeFrom(s, item);
            set.insert(std::move(item));
        }
    }
};

/** An alert as it travels: the serialized payload and a DER signature over its double SHA-256.
 *  The payload fields in memory are filled from vchPayload only by CheckSignature. */
class CAlert : public CAlertPayload
{
public:
    std::vector<unsigned char> vchPayload;
    std::vector<unsigned char> vchSignature;

    /** The null alert: a null payload and empty envelope. */
    CAlert() {}

    template <typename Stream>
    void Serialize(Stream& s) const
    {
        SerializeTo(s, vchPayload);
        SerializeTo(s, vchSignature);
    }
    template <typename Stream>
    void Unserialize(Stream& s)
    {
        DeserializeFrom(s, vchPayload);
        DeserializeFrom(s, vchSignature);
    }

    /** The double SHA-256 of the serialized envelope (both vectors with their size prefixes). */
    uint256 GetHash() const;
    /** True while GetPeerCorrectedTime is below nExpiryTime. */
    bool IsInForce() const;
    /** True when this alert is in force and alert's identifier is at most nCancelUpTo or listed
     *  in setCancelledIds. */
    bool CancelsAlert(const CAlert& alert) const;
    /** True when nMinProtocolVersion <= nVersionIn <= nMaxProtocolVersion and setSubVersions is
     *  empty or holds strSubVersionIn. Says nothing about being in force. */
    bool AppliesTo(int nVersionIn, const std::string& strSubVersionIn) const;
    /** In force and applies to this client's protocol version and user agent. */
    bool AppliesToMe() const;

    /** Verifies vchSignature over vchPayload with the alert key and, on success, replaces the
     *  payload fields by those read from vchPayload. False (logged) for a key that does not load
     *  or a bad signature. A signed payload that ends early throws CStreamFailure and leaves the
     *  payload fields unchanged. */
    bool CheckSignature();
    /** Checks, then stores a new alert that is in force and not cancelled, dropping the stored
     *  alerts it cancels and those expired; raises NotifyAlertChanged (with cs_mapAlerts held)
     *  for each dropped alert and for this one when it applies to this client. True when the
     *  alert was stored. Takes cs_mapAlerts; must not be called with it held by a handler
     *  that waits for another thread. Throws CStreamFailure as CheckSignature does. */
    bool AcceptAlert();
};

/** Guards mapAlerts. Taken after cs_main, never before it. */
extern CRecursiveLock cs_mapAlerts;
/** Accepted alerts by hash; not saved. REQUIRES: cs_mapAlerts. */
extern std::map<uint256, CAlert> mapAlerts;

/** A copy of the stored alert with that hash, or the null alert. Takes cs_mapAlerts. */
CAlert FindAlertByHash(const uint256& hash);

/** The warning text for "statusbar" (the status bar, the "errors" field of "getinfo" and
 *  "getmininginfo") or for "rpc" (non-empty puts JSON-RPC into safe mode). Any other kind is a
 *  caller's error. Takes cs_main (only when the chain's part of the answer is not known since its
 *  last change) and then, after releasing it, cs_mapAlerts for "statusbar"; the caller must hold
 *  neither cs_mapAlerts nor anything taken after cs_main. The "rpc" text depends only on
 *  "-testsafemode" and the invalid-chain state; alerts and strWarningText reach the status bar. */
std::string GetWarnings(const std::string& strFor);

/** Makes the next GetWarnings look at the chain again: for every writer of bnBestInvalidWork or
 *  bnBestTotalWork (a new tip is noticed without it). REQUIRES: cs_main, held since the write. */
void ForgetChainWarningState();

/** Replaces the alert key (130 hexadecimal characters of an uncompressed public key) so that
 *  tests can sign alerts; the empty text restores the built-in key. Tests only: not safe while
 *  other threads check alerts. */
void SetAlertPubKeyHexForTest(const std::string& strPubKeyHex);

#endif
