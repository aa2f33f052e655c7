// A test view of the address manager: a seeded random source (with optional forced draws), a
// chosen bucket key, and a checker for the table invariants. Shared by the unit tests and the
// address manager's fuzz target.
#ifndef QUILLARET_TESTS_ADDRMAN_CHECK_H
#define QUILLARET_TESTS_ADDRMAN_CHECK_H

#include <cstdint>
#include <deque>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "net/addrman.h"
#include "util/textformat.h"

// This view opens the protected state of CAddrman to tests and replaces its source of random
// numbers. The constructor fixes the generator's seed and the bucket key, the accessors show table
// sizes, and CheckConsistency compares the manager's containers with one another. Draws go through
// the GetRandomBelow override, which logs the bound, serves queued values first and then falls
// back on the seeded generator, so one seed and one series of calls give one series of draws.
class CAddrmanTestView : public CAddrman
{
public:
    explicit CAddrmanTestView(uint64_t nSeed = 1, const std::vector<unsigned char>& vchKey = DefaultKey())
        : rng(nSeed)
    {
        // Set before a test can add an address: CheckConsistency recomputes tried buckets from
        // this key, so a key changed under a filled table would make correct entries look
        // misplaced.
        vchBucketKey = vchKey;
    }

    static std::vector<unsigned char> DefaultKey() { return std::vector<unsigned char>(32, 0x5a); }

    /** Draws that GetRandomBelow returns next (each taken modulo the bound), before the seeded
     *  generator takes over again. */
    std::deque<int> dqForced;
    /** The bounds of every draw, in order. */
    std::vector<int> vBounds;

    const std::vector<unsigned char>& Key() const { return vchBucketKey; }
    // The accessors that take no lock suit a test in which no other thread is changing the tables.
    int NewCount() const { return nNewCount; }
    int TriedCount() const { return nTriedCount; }
    /** The entry of an address (any port), or nullptr. */
    const CAddrEntry* Find(const CNetAddr& addr)
    {
        // The lock ends with the return, so the pointer must not be used after a call that could
        // remove the entry.
        LOCK(cs);
        return FindEntry(addr);
    }
    // There is no range check here or in TriedBucketSize: nBucket must be at least 0 and below the
    // table's bucket count.
    int NewBucketSize(int nBucket) const { return static_cast<int>(vvNew[nBucket].size()); }
    int TriedBucketSize(int nBucket) const { return static_cast<int>(vvTriedBuckets[nBucket].size()); }

    /** "" when every invariant holds, else the first one broken. */
    std::string CheckConsistency() const
    {
        // Held through the whole check, since containers compared with each other must belong to
        // one moment.
        LOCK(cs);
        if (vRandom.size() != mapInfo.size()) return "vRandom and mapInfo differ in size";
        if (mapIdByAddr.size() != mapInfo.size()) return "mapIdByAddr and mapInfo differ in size";
        if (vvTriedBuckets.size() != TRIED_BUCKET_COUNT || vvNew.size() != NEW_BUCKET_COUNT)
            return "wrong bucket count";
        // With equal sizes and a matching slot in each entry, ids and slots pair off one to one.
        // If vRandom were {4, 4}, entry 4 could hold slot 0 or slot 1 but not both, so the repeat
        // is caught.
        for (size_t n = 0; n < vRandom.size(); n++) {
            auto it = mapInfo.find(vRandom[n]);
            if (it == mapInfo.end()) return FormatString("vRandom[%d] names no entry", (int)n);
            if (it->second.nRandomSlot != (int)n) return FormatString("entry %d has a wrong slot", it->first);
        }
        for (const auto& item : mapIdByAddr) {
            auto it = mapInfo.find(item.second);
            if (it == mapInfo.end()) return "mapIdByAddr names no entry";
            // The cast drops the port from the comparison, because the map's key is the bare
            // address.
            if (static_cast<const CNetAddr&>(it->second) != item.first) return "mapIdByAddr address mismatch";
        }
        // Counts how often the buckets name an id, to be held against the entry's own fields
        // further down.
        std::map<int, int> mapNewRefs, mapTriedRefs;
        for (int b = 0; b < TRIED_BUCKET_COUNT; b++) {
            if (vvTriedBuckets[b].size() > TRIED_BUCKET_SIZE) return "tried bucket overfull";
            for (int nId : vvTriedBuckets[b]) {
                auto it = mapInfo.find(nId);
                if (it == mapInfo.end()) return "tried id names no entry";
                if (it->second.TriedBucketIndex(vchBucketKey) != b) return "tried entry in the wrong bucket";
                mapTriedRefs[nId]++;
            }
        }
        for (int b = 0; b < NEW_BUCKET_COUNT; b++) {
            if (vvNew[b].size() > NEW_BUCKET_SIZE) return "new bucket overfull";
            for (int nId : vvNew[b]) {
                if (!mapInfo.count(nId)) return "new id names no entry";
                mapNewRefs[nId]++;
            }
        }
        int nTried = 0, nNew = 0;
        for (const auto& item : mapInfo) {
            const CAddrEntry& info = item.second;
            if (item.first >= nNextId) return "id not below nNextId";
            auto itAddr = mapIdByAddr.find(info);
            if (itAddr == mapIdByAddr.end() || itAddr->second != item.first)
                return FormatString("entry %d not mapped by its address", item.first);
            int nNewRefs = mapNewRefs.count(item.first) ? mapNewRefs[item.first] : 0;
            int nTriedRefs = mapTriedRefs.count(item.first) ? mapTriedRefs[item.first] : 0;
            if (info.fInTriedTable) {
                nTried++;
                // A tried entry sits in exactly one tried bucket and in no new bucket, and its
                // refcount, which counts new buckets, is 0.
                if (nTriedRefs != 1 || nNewRefs != 0 || info.nRefCount != 0)
                    return FormatString("tried entry %d in %d tried and %d new buckets, refcount %d",
                                        item.first, nTriedRefs, nNewRefs, info.nRefCount);
            } else {
                nNew++;
                // A new entry's refcount must equal the references found: with nRefCount 2 and
                // three buckets naming the id, the check fails.
                if (nTriedRefs != 0 || nNewRefs != info.nRefCount || nNewRefs < 1 ||
                    nNewRefs > NEW_BUCKETS_PER_ADDRESS)
                    return FormatString("new entry %d in %d new buckets, refcount %d", item.first, nNewRefs,
                                        info.nRefCount);
            }
        }
        if (nTried != nTriedCount) return FormatString("nTriedCount %d, counted %d", nTriedCount, nTried);
        if (nNew != nNewCount) return FormatString("nNewCount %d, counted %d", nNewCount, nNew);
        return "";
    }

protected:
    int GetRandomBelow(int n) override
    {
        // Logged before the early return, so a bound of 0 or less shows up as well.
        vBounds.push_back(n);
        // Avoids a remainder by zero and leaves the forced queue untouched.
        if (n <= 0) return 0;
        if (!dqForced.empty()) {
            int nForced = dqForced.front();
            dqForced.pop_front();
            // A forced 7 under a bound of 5 gives 2. Queue values of 0 or more: in C++ the
            // remainder of a negative number is not positive.
            return nForced % n;
        }
        return static_cast<int>(rng() % static_cast<uint64_t>(n));
    }

private:
    // Forced draws do not advance it, so the seeded series resumes where it stopped.
    std::mt19937_64 rng;
};

#endif
