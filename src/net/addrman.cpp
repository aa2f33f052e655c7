/*
 * Keeps known peer addresses as numbered entries: mapInfo owns them, while the address index, the
 * buckets and vRandom hold ids that must change together with it. AddAddress creates an entry and
 * files its id in new buckets; MarkGood moves it to one tried bucket, which may push an older
 * tried entry back to the new table. The Mark calls record the history from which IsUseless and
 * GetSelectChance steer eviction and PickAddress. Public calls take cs, and the protected helpers
 * rely on it being held. Between calls an entry is either tried with nRefCount 0, or sits in
 * nRefCount new buckets.
 */
#include "net/addrman.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstring>
#include <limits>

#include "crypto/hash.h"
#include "util/debuglog.h"
#include "util/random.h"
#include "util/timedata.h"

CAddrman addrman;

// The first 8 bytes of the double SHA-256, as stored, read as a little-endian number.
static uint64_t HashPrefix64(CHashStream& ss)
{
    uint256 hash = ss.GetHash();
    uint64_t n;
    std::memcpy(&n, hash.begin(), sizeof(n));
    return n;
}

// ---------------------------------------------------------------------------------------------
// CAddrEntry
// ---------------------------------------------------------------------------------------------

int CAddrEntry::NewBucketIndex(const std::vector<unsigned char>& vchKey, const CNetAddr& addrFrom) const
{
    // The first hash reduces the address's group to a number in 0..31, and the second sees just
    // the source group and that number. One source group therefore reaches at most 32 of the 256
    // buckets, however many addresses it announces. Hashing other fields, or in another order,
    // would disagree with the bucket lists already saved to disk.
    std::vector<unsigned char> vchSourceGroup = addrFrom.GetGroupBytes();
    CHashStream ss1;
    ss1 << vchKey << GetGroupBytes() << vchSourceGroup;
    uint64_t nHash1 = HashPrefix64(ss1) % CAddrman::NEW_BUCKETS_PER_SOURCE_GROUP;
    CHashStream ss2;
    ss2 << vchKey << vchSourceGroup << nHash1;
    return static_cast<int>(HashPrefix64(ss2) % CAddrman::NEW_BUCKET_COUNT);
}

int CAddrEntry::TriedBucketIndex(const std::vector<unsigned char>& vchKey) const
{
    // Address and port choose a number in 0..3, which is then hashed with the address's group. A
    // group thus reaches at most 4 of the 64 buckets, which is room for 4 x 64 = 256 tried
    // entries.
    CHashStream ss1;
    ss1 << vchKey << GetKeyBytes();
    uint64_t nHash1 = HashPrefix64(ss1) % CAddrman::TRIED_BUCKETS_PER_GROUP;
    CHashStream ss2;
    ss2 << vchKey << GetGroupBytes() << nHash1;
    return static_cast<int>(HashPrefix64(ss2) % CAddrman::TRIED_BUCKET_COUNT);
}

bool CAddrEntry::IsUseless(int64_t nNow) const
{
    // Comes before the other tests so that an entry whose connection attempt may still be running
    // is not evicted for its age or its failures.
    if (nLastTry != 0 && nLastTry >= nNow - CAddrman::RECENT_TRY_SECONDS) return false;
    int64_t nSeen = nTime;
    if (nSeen > nNow + CAddrman::FUTURE_TOLERANCE_SECONDS) return true;
    if (nSeen == 0 || nNow - nSeen > CAddrman::HORIZON_SECONDS) return true;
    if (nLastGoodTime == 0 && nTryCount >= CAddrman::RETRIES_WITHOUT_SUCCESS) return true;
    // Matters for entries that did succeed once, since those without a success already left at
    // three attempts. With the last success 8 days ago, 9 attempts keep the entry and the 10th
    // makes it useless.
    if (nNow - nLastGoodTime > CAddrman::MIN_FAIL_SECONDS && nTryCount >= CAddrman::MAX_FAILURES) return true;
    return false;
}

double CAddrEntry::GetSelectChance(int64_t nNow) const
{
    // Ages are clamped at 0, so a time ahead of the clock counts as just seen. Example: seen 600 s
    // ago and last tried an hour ago gives 600 / 1200 = 0.5; two attempts without success divide
    // that by 1.5 twice, to about 0.22. A try within the last 600 s would cut it to a hundredth.
    int64_t nSinceSeen = std::max<int64_t>(0, nNow - static_cast<int64_t>(nTime));
    int64_t nSinceTry = std::max<int64_t>(0, nNow - nLastTry);
    double fChance = 600.0 / (600.0 + static_cast<double>(nSinceSeen));
    if (nSinceTry < 600) fChance *= 0.01;
    // Past about 1840 divisions the weight has sunk to the smallest double, where further
    // divisions round back to it; stopping there spares a huge attempt count its loop.
    int nDivisions = std::min(nTryCount, 2000);
    for (int n = 0; n < nDivisions; n++)
        fChance /= 1.5;
    // A weight of exactly 0 could never be accepted and would make PickAddress draw forever.
    return std::max(fChance, std::numeric_limits<double>::denorm_min());
}

// ---------------------------------------------------------------------------------------------
// CAddrman
// ---------------------------------------------------------------------------------------------

CAddrman::CAddrman()
    : nTriedCount(0), nNewCount(0), nNextId(0), vvTriedBuckets(TRIED_BUCKET_COUNT), vvNew(NEW_BUCKET_COUNT)
{
    // The random key makes bucket placement differ from node to node. DeserializeFrom replaces it
    // with the saved one.
    vchBucketKey.resize(32);
    GetStrongRandBytes(vchBucketKey.data(), vchBucketKey.size());
}

int CAddrman::GetRandomBelow(int n)
{
    return RandomIntBelow(n);
}

CAddrEntry* CAddrman::FindEntry(const CNetAddr& addr, int* pnId)
{
    // The index is keyed by CNetAddr, so an address has one entry whatever its port. Callers for
    // which the port matters compare it themselves.
    auto it = mapIdByAddr.find(addr);
    if (it == mapIdByAddr.end()) return nullptr;
    if (pnId) *pnId = it->second;
    auto it2 = mapInfo.find(it->second);
    if (it2 == mapInfo.end()) return nullptr;
    return &it2->second;
}

CAddrEntry* CAddrman::CreateEntry(const CPeerAddress& addr, const CNetAddr& addrSource, int* pnId)
{
    int nId = nNextId++;
    // A std::map does not move its nodes, so the returned pointer stays valid while other entries
    // are added or removed. The entry is in no bucket yet and nNewCount is unchanged; the caller
    // has to see to both.
    CAddrEntry& info = mapInfo[nId];
    info = CAddrEntry(addr, addrSource);
    info.nLastTry = 0;
    mapIdByAddr[addr] = nId;
    info.nRandomSlot = static_cast<int>(vRandom.size());
    vRandom.push_back(nId);
    if (pnId) *pnId = nId;
    return &info;
}

void CAddrman::SwapRandomSlots(unsigned int nRndPos1, unsigned int nRndPos2)
{
    if (nRndPos1 == nRndPos2) return;
    assert(nRndPos1 < vRandom.size() && nRndPos2 < vRandom.size());
    int nId1 = vRandom[nRndPos1];
    int nId2 = vRandom[nRndPos2];
    assert(mapInfo.count(nId1) == 1);
    assert(mapInfo.count(nId2) == 1);
    // Keeps the rule that vRandom[nRandomSlot] of an entry is its own id. RemoveEntry depends on
    // it to find the slot without a search.
    mapInfo[nId1].nRandomSlot = static_cast<int>(nRndPos2);
    mapInfo[nId2].nRandomSlot = static_cast<int>(nRndPos1);
    vRandom[nRndPos1] = nId2;
    vRandom[nRndPos2] = nId1;
}

// The caller has taken the id out of every bucket already.
void CAddrman::RemoveEntry(int nId)
{
    auto it = mapInfo.find(nId);
    assert(it != mapInfo.end());
    CAddrEntry& info = it->second;
    // Swapping the entry into the last slot lets pop_back remove it without shifting the others,
    // whose nRandomSlot would otherwise all need correcting.
    SwapRandomSlots(static_cast<unsigned int>(info.nRandomSlot),
                    static_cast<unsigned int>(vRandom.size() - 1));
    vRandom.pop_back();
    auto itAddr = mapIdByAddr.find(info);
    // After a load two entries may share an address, and the index then names the later one.
    // Removing the earlier must leave that link alone.
    if (itAddr != mapIdByAddr.end() && itAddr->second == nId) mapIdByAddr.erase(itAddr);
    mapInfo.erase(it);
    // Assumes the entry was counted as new. DropInconsistentEntries may also remove tried entries,
    // and so recounts both tables afterwards.
    nNewCount--;
}

int CAddrman::EvictFromNewBucket(int nBucket)
{
    assert(nBucket >= 0 && nBucket < NEW_BUCKET_COUNT);
    std::set<int>& vNew = vvNew[nBucket];
    int64_t nNow = GetPeerCorrectedTime();

    for (auto it = vNew.begin(); it != vNew.end(); ++it) {
        int nId = *it;
        CAddrEntry& info = mapInfo[nId];
        if (info.IsUseless(nNow)) {
            // The iterator is invalid after this erase, so the search ends here with one place
            // freed. The entry itself goes only when this was its last new bucket.
            vNew.erase(it);
            if (--info.nRefCount == 0) RemoveEntry(nId);
            return 0;
        }
    }

    int nSize = static_cast<int>(vNew.size());
    // Repeated draws collapse in the set, so one to four entries compete: draws 5, 5, 20 and 41
    // compare three. The one with the oldest nTime loses. The bucket must not be empty, or there
    // would be nothing to choose.
    std::set<int> setPositions;
    for (int n = 0; n < TRIED_EVICTION_SAMPLE; n++)
        setPositions.insert(GetRandomBelow(nSize));

    int nOldest = -1;
    int nPos = 0;
    for (int nId : vNew) {
        if (setPositions.count(nPos)) {
            if (nOldest == -1 || mapInfo[nId].nTime < mapInfo[nOldest].nTime) nOldest = nId;
        }
        nPos++;
    }
    assert(nOldest != -1);
    vNew.erase(nOldest);
    CAddrEntry& info = mapInfo[nOldest];
    if (--info.nRefCount == 0) RemoveEntry(nOldest);
    return 1;
}

int CAddrman::PickTriedEvictee(int nTriedBucket)
{
    std::vector<int>& vTried = vvTriedBuckets[nTriedBucket];
    int nSize = static_cast<int>(vTried.size());
    int nOldest = -1;
    int nOldestPos = -1;
    for (int i = 0; i < TRIED_EVICTION_SAMPLE && i < nSize; i++) {
        // A partial shuffle: each round draws from the positions not yet sampled, so up to four
        // different entries are compared. Later rounds leave earlier positions alone, which keeps
        // nOldestPos correct. The reordering does no harm, as order within a tried bucket has no
        // meaning. An empty bucket gives -1.
        int j = i + GetRandomBelow(nSize - i);
        std::swap(vTried[i], vTried[j]);
        int nId = vTried[i];
        assert(mapInfo.count(nId) == 1);
        if (nOldest == -1 || mapInfo[nId].nLastGoodTime < mapInfo[nOldest].nLastGoodTime) {
            nOldest = nId;
            nOldestPos = i;
        }
    }
    return nOldestPos;
}

void CAddrman::MoveToTried(CAddrEntry& info, int nId, int nOrigin)
{
    assert(vvNew[nOrigin].count(nId) == 1);
    // An address can sit in up to four new buckets, and its id must leave them all before it
    // becomes tried. The entry itself stays in mapInfo, so nNewCount is lowered here and not
    // through RemoveEntry.
    for (std::set<int>& vNew : vvNew) {
        if (vNew.erase(nId)) info.nRefCount--;
    }
    nNewCount--;
    assert(info.nRefCount == 0);

    int nKBucket = info.TriedBucketIndex(vchBucketKey);
    std::vector<int>& vTried = vvTriedBuckets[nKBucket];
    if (static_cast<int>(vTried.size()) < TRIED_BUCKET_SIZE) {
        vTried.push_back(nId);
        nTriedCount++;
        info.fInTriedTable = true;
        return;
    }

    // The bucket is full, so its entry with the oldest success among those sampled returns to the
    // new table. One entry leaves and one arrives, hence nTriedCount stays as it is.
    int nPos = PickTriedEvictee(nKBucket);
    assert(nPos >= 0);
    int nIdOld = vTried[nPos];
    CAddrEntry& infoOld = mapInfo[nIdOld];
    int nUBucket = infoOld.NewBucketIndex(vchBucketKey, infoOld.addrSource);
    infoOld.fInTriedTable = false;
    infoOld.nRefCount = 1;
    std::set<int>& vNewOld = vvNew[nUBucket];
    // If the evicted entry's own new bucket is full, it goes to nOrigin, which has a free place
    // because nId was just taken out of it. Nothing further has to be evicted.
    if (static_cast<int>(vNewOld.size()) < NEW_BUCKET_SIZE)
        vNewOld.insert(nIdOld);
    else
        vvNew[nOrigin].insert(nIdOld);
    nNewCount++;

    vTried[nPos] = nId;
    info.fInTriedTable = true;
}

bool CAddrman::AddAddress(const CPeerAddress& addr, const CNetAddr& addrFrom, int64_t nTimePenalty)
{
    LOCK(cs);
    if (!addr.IsPubliclyRoutable()) return false;

    // Times are 32-bit on the wire and on disk; keep a penalised time inside that range.
    auto ClampTime = [](int64_t n) {
        return static_cast<unsigned int>(std::min<int64_t>(std::max<int64_t>(0, n), 0xffffffffLL));
    };

    bool fNew = false;
    int nId;
    CAddrEntry* pinfo = FindEntry(addr, &nId);
    if (pinfo) {
        int64_t nNow = GetPeerCorrectedTime();
        int64_t nAddrTime = addr.nTime;
        // An address seen within the last day is refreshed once the stored time lags by more than
        // an hour, an older one once it lags by more than a day. The penalty widens the gap: with
        // an announced time of 100000, the hourly interval and a penalty of 7200, the stored time
        // must be below 89200 and then becomes 92800.
        int64_t nUpdateInterval = (nNow - nAddrTime < 24 * 60 * 60) ? 60 * 60 : 24 * 60 * 60;
        if (nAddrTime != 0 && (pinfo->nTime == 0 || static_cast<int64_t>(pinfo->nTime) <
                                                        nAddrTime - nUpdateInterval - nTimePenalty))
            pinfo->nTime = ClampTime(nAddrTime - nTimePenalty);
        pinfo->nServices |= addr.nServices;

        // Compared with the time as just refreshed: an announcement that only refreshed the
        // time without a penalty earns no further bucket.
        int64_t nEntryTime = pinfo->nTime;
        if (nAddrTime == 0) return false;
        if (nEntryTime != 0 && nAddrTime <= nEntryTime) return false;
        if (pinfo->fInTriedTable) return false;
        if (pinfo->nRefCount == NEW_BUCKETS_PER_ADDRESS) return false;
        if (pinfo->nRefCount > 0) {
            // Each bucket already held halves the chance of another: 1 in 2 with one, 1 in 4 with
            // two, 1 in 8 with three. Repeating an address thus gains it places ever more slowly.
            int nFactor = 1 << pinfo->nRefCount;
            if (GetRandomBelow(nFactor) != 0) return false;
        }
    } else {
        pinfo = CreateEntry(addr, addrFrom, &nId);
        pinfo->nTime = ClampTime(static_cast<int64_t>(pinfo->nTime) - nTimePenalty);
        nNewCount++;
        fNew = true;
    }

    // Uses the peer announcing the address now, not the stored addrSource, so news from another
    // source group can place a known address in a further bucket.
    int nUBucket = pinfo->NewBucketIndex(vchBucketKey, addrFrom);
    std::set<int>& vNew = vvNew[nUBucket];
    // The same bucket may come up again, and counting it twice would leave nRefCount above the
    // number of buckets holding the id. Eviction runs before the insertion, so the newcomer cannot
    // be its own victim.
    if (!vNew.count(nId)) {
        pinfo->nRefCount++;
        if (static_cast<int>(vNew.size()) >= NEW_BUCKET_SIZE) EvictFromNewBucket(nUBucket);
        vNew.insert(nId);
    }
    return fNew;
}

void CAddrman::MarkGood(const CService& addr, int64_t nTime)
{
    LOCK(cs);
    int nId;
    CAddrEntry* pinfo = FindEntry(addr, &nId);
    if (!pinfo) return;
    CAddrEntry& info = *pinfo;
    if (info.GetPort() != addr.GetPort()) return;

    // The history is updated for tried entries too, before the early return below;
    // PickTriedEvictee compares these success times.
    info.nLastGoodTime = nTime;
    info.nLastTry = nTime;
    info.nTime = static_cast<unsigned int>(nTime);
    info.nTryCount = 0;

    if (info.fInTriedTable) return;

    // Starting at a random bucket varies which of the entry's buckets becomes the origin, where
    // MoveToTried may put an evicted entry. The search wraps: from 250, the seventh step looks at
    // bucket 0.
    int nRnd = GetRandomBelow(NEW_BUCKET_COUNT);
    int nUBucket = -1;
    for (int n = 0; n < NEW_BUCKET_COUNT; n++) {
        int nB = (n + nRnd) % NEW_BUCKET_COUNT;
        if (vvNew[nB].count(nId)) {
            nUBucket = nB;
            break;
        }
    }
    if (nUBucket == -1) return;

    WriteDebugLog("Moving %s to tried\n", info.ToString().c_str());
    MoveToTried(info, nId, nUBucket);
}

void CAddrman::MarkAttempt(const CService& addr, int64_t nTime)
{
    LOCK(cs);
    CAddrEntry* pinfo = FindEntry(addr);
    if (!pinfo || pinfo->GetPort() != addr.GetPort()) return;
    pinfo->nLastTry = nTime;
    // The count rises when the attempt starts, not when it fails; MarkGood sets it back to 0 after
    // a success.
    pinfo->nTryCount++;
}

void CAddrman::MarkConnected(const CService& addr, int64_t nTime)
{
    LOCK(cs);
    CAddrEntry* pinfo = FindEntry(addr);
    if (!pinfo || pinfo->GetPort() != addr.GetPort()) return;
    if (nTime - static_cast<int64_t>(pinfo->nTime) > CONNECTED_UPDATE_SECONDS)
        pinfo->nTime = static_cast<unsigned int>(nTime);
}

CPeerAddress CAddrman::PickAddress(int nNewBias)
{
    LOCK(cs);
    if (vRandom.empty()) return CPeerAddress();

    int64_t nNow = GetPeerCorrectedTime();
    // Square roots keep the larger table from dominating. With 100 tried and 900 new entries and a
    // bias of 50, the weights are 10 x 50 = 500 and 30 x 50 = 1500, so tried is chosen a quarter
    // of the time instead of a tenth.
    double fTriedWeight = std::sqrt(static_cast<double>(nTriedCount)) * (100 - nNewBias);
    double fNewWeight = std::sqrt(static_cast<double>(nNewCount)) * nNewBias;
    int nDraw = GetRandomBelow(RANDOM_SCALE);
    bool fTried = (fTriedWeight + fNewWeight) * nDraw / RANDOM_SCALE < fTriedWeight;
    // For a bias in 0..99 the weights already pick the only non-empty table; a bias outside
    // that range must not send the search into an empty table, where it would never end.
    if (nTriedCount == 0) fTried = false;
    if (nNewCount == 0) fTried = true;

    // Each rejection raises the acceptance odds by a fifth, so the search ends even when all
    // weights are low. An entry of weight 0.01 is accepted for certain after 26 rejections, as 1.2
    // to the 26th is about 114.
    double fFactor = 1.0;
    while (true) {
        const CAddrEntry* pinfo;
        if (fTried) {
            // Drawing a non-empty bucket first and then an entry in it gives buckets equal odds,
            // so a crowded bucket is picked no more often than a sparse one.
            int nBucket = GetRandomBelow(TRIED_BUCKET_COUNT);
            while (vvTriedBuckets[nBucket].empty())
                nBucket = GetRandomBelow(TRIED_BUCKET_COUNT);
            const std::vector<int>& vTried = vvTriedBuckets[nBucket];
            int nPos = GetRandomBelow(static_cast<int>(vTried.size()));
            assert(mapInfo.count(vTried[nPos]) == 1);
            pinfo = &mapInfo[vTried[nPos]];
        } else {
            int nBucket = GetRandomBelow(NEW_BUCKET_COUNT);
            while (vvNew[nBucket].empty())
                nBucket = GetRandomBelow(NEW_BUCKET_COUNT);
            const std::set<int>& vNew = vvNew[nBucket];
            int nPos = GetRandomBelow(static_cast<int>(vNew.size()));
            auto it = vNew.begin();
            std::advance(it, nPos);
            assert(mapInfo.count(*it) == 1);
            pinfo = &mapInfo[*it];
        }
        if (GetRandomBelow(RANDOM_SCALE) < fFactor * pinfo->GetSelectChance(nNow) * RANDOM_SCALE)
            return *pinfo;
        fFactor *= 1.2;
    }
}

std::vector<CPeerAddress> CAddrman::SampleAddresses()
{
    LOCK(cs);
    std::vector<CPeerAddress> vAddr;
    int nSize = static_cast<int>(vRandom.size());
    // Integer division rounds down: 10 addresses give 2, and 4 or fewer give none. The cap takes
    // effect from 10870 addresses on.
    int nCount = std::min(nSize * GETADDR_PERCENT / 100, GETADDR_MAX);
    vAddr.reserve(nCount);
    for (int n = 0; n < nCount; n++) {
        // Shuffles the front of vRandom in place, so the first nCount slots hold different
        // entries. The new order stays behind, which is harmless because the list's order carries
        // no meaning.
        int nRndPos = GetRandomBelow(nSize - n) + n;
        SwapRandomSlots(n, nRndPos);
        assert(mapInfo.count(vRandom[n]) == 1);
        vAddr.push_back(mapInfo[vRandom[n]]);
    }
    return vAddr;
}

int CAddrman::GetCount() const
{
    LOCK(cs);
    return static_cast<int>(vRandom.size());
}

void CAddrman::SerializeTo(CDataStream& s) const
{
    LOCK(cs);
    unsigned char nVersion = 0;
    s << nVersion << vchBucketKey << nNewCount << nTriedCount;
    int nUBuckets = NEW_BUCKET_COUNT;
    s << nUBuckets;

    // Ids have gaps, so new entries are renumbered by their place in the output: new ids 3 and 9
    // with tried id 5 between them become 0 and 1. The bucket lists below refer to these numbers.
    // Tried entries pass through the map as well, but no new bucket holds their ids.
    std::map<int, int> mapUnkIds;
    int nIds = 0;
    for (auto it = mapInfo.begin(); it != mapInfo.end() && nIds < nNewCount; ++it) {
        mapUnkIds[it->first] = nIds;
        const CAddrEntry& info = it->second;
        if (info.nRefCount > 0) {
            s << info;
            nIds++;
        }
    }
    int nTriedWritten = 0;
    // Tried entries are saved without their bucket, which the reader works out again from the
    // saved key.
    for (auto it = mapInfo.begin(); it != mapInfo.end() && nTriedWritten < nTriedCount; ++it) {
        const CAddrEntry& info = it->second;
        if (info.fInTriedTable) {
            s << info;
            nTriedWritten++;
        }
    }
    for (const std::set<int>& vNew : vvNew) {
        int nSize = static_cast<int>(vNew.size());
        s << nSize;
        for (int nId : vNew) {
            int nIndex = mapUnkIds[nId];
            s << nIndex;
        }
    }
}

namespace {
// Reads with the caller's type and restores the stream's own afterwards, also on a throw.
class CStreamTypeOverride
{
public:
    CStreamTypeOverride(CDataStream& sIn, int nType) : s(sIn), nTypePrev(sIn.GetType()) { s.SetType(nType); }
    ~CStreamTypeOverride() { s.SetType(nTypePrev); }
    CStreamTypeOverride(const CStreamTypeOverride&) = delete;
    CStreamTypeOverride& operator=(const CStreamTypeOverride&) = delete;

private:
    CDataStream& s;
    int nTypePrev;
};
}  // namespace

void CAddrman::DeserializeFrom(CDataStream& s, int nType)
{
    LOCK(cs);
    CStreamTypeOverride typeOverride(s, nType);

    // The key is taken only once the whole fixed part has been read, so a body that ends early
    // leaves the manager as it was.
    unsigned char nVersion;
    std::vector<unsigned char> vchKey;
    int nNew, nTried, nUBuckets;
    s >> nVersion >> vchKey >> nNew >> nTried >> nUBuckets;
    // The key has to return together with the tables, because the saved new buckets were chosen
    // with it and the tried buckets are recomputed from it.
    vchBucketKey = vchKey;

    nNextId = 0;
    mapInfo.clear();
    mapIdByAddr.clear();
    vRandom.clear();
    vvTriedBuckets.assign(TRIED_BUCKET_COUNT, std::vector<int>());
    vvNew.assign(NEW_BUCKET_COUNT, std::set<int>());

    // The file is checksummed but not trusted: whatever was read when it ends or throws, the
    // tables are brought back to a state every operation can work on.
    try {
        nNewCount = 0;
        nTriedCount = 0;
        for (int n = 0; n < nNew; n++) {
            // Read into a local first, so a stream that ends in mid-entry leaves no half-filled
            // entry in mapInfo. The id is the entry's position in the file, which is what the
            // saved bucket lists refer to.
            CAddrEntry entry;
            s >> entry;
            CAddrEntry& info = mapInfo[n];
            info = entry;
            mapIdByAddr[info] = n;
            info.nRandomSlot = static_cast<int>(vRandom.size());
            vRandom.push_back(n);
            // With a different number of buckets the saved lists cannot be used, so the entry gets
            // one bucket, computed from its stored source.
            if (nUBuckets != NEW_BUCKET_COUNT) {
                // Many entries of one source group must not overfill its buckets: an entry that
                // finds its bucket full is dropped below, like one that no bucket holds.
                std::set<int>& vNew = vvNew[info.NewBucketIndex(vchBucketKey, info.addrSource)];
                if (vNew.size() < NEW_BUCKET_SIZE) {
                    vNew.insert(n);
                    info.nRefCount++;
                }
            }
            nNextId = n + 1;
        }

        int nLost = 0;
        for (int n = 0; n < nTried; n++) {
            CAddrEntry info;
            s >> info;
            int nKBucket = info.TriedBucketIndex(vchBucketKey);
            std::vector<int>& vTried = vvTriedBuckets[nKBucket];
            if (static_cast<int>(vTried.size()) < TRIED_BUCKET_SIZE) {
                int nId = nNextId++;
                info.nRandomSlot = static_cast<int>(vRandom.size());
                info.fInTriedTable = true;
                vRandom.push_back(nId);
                mapInfo[nId] = info;
                mapIdByAddr[info] = nId;
                vTried.push_back(nId);
            } else {
                // No place is sought elsewhere for a tried entry whose bucket is full; it is left
                // out of the maps altogether.
                nLost++;
            }
        }
        nTriedCount = nTried - nLost;

        for (int b = 0; b < nUBuckets; b++) {
            int nSize;
            s >> nSize;
            for (int n = 0; n < nSize; n++) {
                int nIndex;
                s >> nIndex;
                // Indexes that cannot be used are still read, to keep the stream in step. This
                // test must come before vvNew[b], since a file with more buckets would take b past
                // the end of the table.
                if (nUBuckets != NEW_BUCKET_COUNT || nIndex < 0 || nIndex >= nNew) continue;
                auto it = mapInfo.find(nIndex);
                if (it == mapInfo.end()) continue;
                CAddrEntry& info = it->second;
                std::set<int>& vNew = vvNew[b];
                // A repeated index or an overfull bucket would break the counts that moving
                // to the tried table and eviction rely on.
                if (info.nRefCount >= NEW_BUCKETS_PER_ADDRESS || vNew.size() >= NEW_BUCKET_SIZE) continue;
                if (vNew.insert(nIndex).second) info.nRefCount++;
            }
        }
        nNewCount = nNew;
    } catch (...) {
        // If the stream ends before the bucket lists, new entries still waiting for them have no
        // bucket and are dropped here, while tried entries already read are kept.
        DropInconsistentEntries();
        throw;
    }
    DropInconsistentEntries();
}

void CAddrman::DropInconsistentEntries()
{
    // Ids are collected first, because RemoveEntry erases from the map being walked.
    std::vector<int> vDrop;
    for (const auto& item : mapInfo) {
        const CAddrEntry& info = item.second;
        auto itAddr = mapIdByAddr.find(info);
        // When an address was read twice, the index names the later entry. If new id 2 and tried
        // id 7 share an address, the index says 7 and entry 2 is dropped.
        bool fSuperseded = itAddr == mapIdByAddr.end() || itAddr->second != item.first;
        bool fNowhere = !info.fInTriedTable && info.nRefCount == 0;
        if (fSuperseded || fNowhere) vDrop.push_back(item.first);
    }
    for (int nId : vDrop) {
        CAddrEntry& info = mapInfo[nId];
        if (info.fInTriedTable) {
            for (std::vector<int>& vTried : vvTriedBuckets)
                vTried.erase(std::remove(vTried.begin(), vTried.end(), nId), vTried.end());
        } else {
            for (std::set<int>& vNew : vvNew)
                vNew.erase(nId);
        }
        RemoveEntry(nId);
    }

    // Counted afresh from the surviving entries, since RemoveEntry lowers nNewCount whichever
    // table an entry was in and a failed load may leave the counts unset.
    nNewCount = 0;
    nTriedCount = 0;
    for (const auto& item : mapInfo) {
        if (item.second.fInTriedTable)
            nTriedCount++;
        else
            nNewCount++;
    }
}
