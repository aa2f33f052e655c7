// The address manager: every peer address the node has learned, split into a "new" table (never
// connected to) and a "tried" table (connected to successfully), each made of buckets chosen by
// keyed hashes of network groups so that one source or one range cannot fill them. It picks
// outbound addresses, samples answers to "getaddr" and is saved whole in "peers.dat".
// Threads: every member is guarded by the manager's recursive lock `cs`; each public call takes
// it itself, and callers may hold it around a series of calls (no other lock is taken inside).
#ifndef QUILLARET_ADDRMAN_H
#define QUILLARET_ADDRMAN_H

#include <cstdint>
#include <map>
#include <set>
#include <vector>

#include "net/netbase.h"
#include "net/protocol.h"
#include "util/serialize.h"
#include "util/sync.h"
#include "util/timedata.h"

class CAddrmanFile;

/** One known address: the peer address with where it was learned and its connection history. */
class CAddrEntry : public CPeerAddress
{
public:
    CAddrEntry() : CPeerAddress() { Init(); }
    CAddrEntry(const CPeerAddress& addrIn, const CNetAddr& addrSourceIn)
        : CPeerAddress(addrIn), addrSource(addrSourceIn)
    {
        Init();
    }

    /** Not worth keeping: seen too long ago or too far in the future, or failing too often.
     *  An entry tried within the last 60 s is never useless. */
    bool IsUseless(int64_t nNow) const;
    /** The relative weight of picking this entry now; always above 0. */
    double GetSelectChance(int64_t nNow) const;
    /** The new bucket (0..255) for this address as learned from addrFrom. */
    int NewBucketIndex(const std::vector<unsigned char>& vchKey, const CNetAddr& addrFrom) const;
    /** The tried bucket (0..63) of this address and port. */
    int TriedBucketIndex(const std::vector<unsigned char>& vchKey) const;

    // The saved form: on a disk stream a record version (written as 0) and the time, else the
    // time only where the peer-address form has it; then services, address, port, the source,
    // the last success and the attempt count. 62 bytes on disk.
    template <typename Stream>
    void Serialize(Stream& s) const
    {
        int nType = s.GetType();
        if (nType & SERTYPE_DISK) {
            int nRecordVersion = 0;
            SerializeTo(s, nRecordVersion);
        }
        if ((nType & SERTYPE_DISK) || (s.GetVersion() >= ADDR_TIME_VERSION && !(nType & SERTYPE_HASH)))
            SerializeTo(s, nTime);
        SerializeTo(s, nServices);
        CService::Serialize(s);
        SerializeTo(s, addrSource);
        SerializeTo(s, nLastGoodTime);
        SerializeTo(s, nTryCount);
    }
    template <typename Stream>
    void Unserialize(Stream& s)
    {
        Init();
        CPeerAddress::Unserialize(s);
        DeserializeFrom(s, addrSource);
        DeserializeFrom(s, nLastGoodTime);
        DeserializeFrom(s, nTryCount);
    }

    CNetAddr addrSource;    // the peer or server that told us about this address
    int64_t nLastGoodTime;  // last successful connection; 0 = never
    int nTryCount;          // connection attempts since the last success
    int nRefCount;          // new buckets holding the entry (0 while tried)
    bool fInTriedTable;
    int nRandomSlot;  // index in CAddrman::vRandom; -1 before it is placed

private:
    void Init()
    {
        nLastGoodTime = 0;
        nTryCount = 0;
        nRefCount = 0;
        fInTriedTable = false;
        nRandomSlot = -1;
    }
};

/** The address manager. The tables are bounded: at most 256 x 64 new and 64 x 64 tried ids. */
class CAddrman
{
public:
    static constexpr int TRIED_BUCKET_COUNT = 64;
    static constexpr int TRIED_BUCKET_SIZE = 64;
    static constexpr int TRIED_BUCKETS_PER_GROUP = 4;
    static constexpr int NEW_BUCKET_COUNT = 256;
    static constexpr int NEW_BUCKET_SIZE = 64;
    static constexpr int NEW_BUCKETS_PER_SOURCE_GROUP = 32;
    static constexpr int NEW_BUCKETS_PER_ADDRESS = 4;
    static constexpr int TRIED_EVICTION_SAMPLE = 4;
    static constexpr int64_t HORIZON_SECONDS = 30 * 24 * 60 * 60;
    static constexpr int RETRIES_WITHOUT_SUCCESS = 3;
    static constexpr int MAX_FAILURES = 10;
    static constexpr int64_t MIN_FAIL_SECONDS = 7 * 24 * 60 * 60;
    static constexpr int64_t FUTURE_TOLERANCE_SECONDS = 10 * 60;
    static constexpr int64_t RECENT_TRY_SECONDS = 60;
    static constexpr int64_t CONNECTED_UPDATE_SECONDS = 20 * 60;
    static constexpr int GETADDR_PERCENT = 23;
    static constexpr int GETADDR_MAX = 2500;
    static constexpr int RANDOM_SCALE = 1 << 30;

    /** Empty tables and a fresh 32-byte random bucket key. */
    CAddrman();
    virtual ~CAddrman() {}
    CAddrman(const CAddrman&) = delete;
    CAddrman& operator=(const CAddrman&) = delete;

    /** Learns or refreshes addr, told by addrFrom, its time lowered by nTimePenalty seconds.
     *  True only when a new entry was created; addresses that are not publicly routable are
     *  refused. */
    bool AddAddress(const CPeerAddress& addr, const CNetAddr& addrFrom, int64_t nTimePenalty = 0);
    /** A connection to addr succeeded at nTime: the entry (same address and port) moves to the
     *  tried table. */
    void MarkGood(const CService& addr, int64_t nTime = GetPeerCorrectedTime());
    /** An outbound connection to addr is being tried at nTime. */
    void MarkAttempt(const CService& addr, int64_t nTime = GetPeerCorrectedTime());
    /** addr is connected at nTime: refreshes its time when that is older than 20 minutes. */
    void MarkConnected(const CService& addr, int64_t nTime = GetPeerCorrectedTime());
    /** An address to connect to, from the new table with roughly nNewBias percent weight
     *  (0..99); a default CPeerAddress when the manager is empty. */
    CPeerAddress PickAddress(int nNewBias = 50);
    /** A random 23 % of all addresses, at most 2500: the answer to "getaddr". */
    std::vector<CPeerAddress> SampleAddresses();
    /** The number of known addresses. */
    int GetCount() const;

    /** Writes the saved form (the body of "peers.dat") to a disk stream. */
    void SerializeTo(CDataStream& s) const;
    /** Replaces the whole state by the saved form read from s with entries read as nType.
     *  Throws the stream's failure on a short or damaged body; the manager then keeps what was
     *  read, with entries that no table holds dropped so that the tables stay consistent. */
    void DeserializeFrom(CDataStream& s, int nType);

    /** Saves addrman into the peers file; false (logged) on failure, the old file left intact.
     *  Defined with the peers file. */
    static bool Write(const CAddrmanFile& fileAddrman, const CAddrman& addrman);
    /** Loads the peers file into addrman; false (logged) on failure. */
    static bool Read(const CAddrmanFile& fileAddrman, CAddrman& addrman);

    mutable CRecursiveLock cs;
    // The table sizes, which the callers log after adding addresses. Read them under cs;
    // only the manager changes them.
    int nTriedCount;
    int nNewCount;

protected:
    /** Uniform in [0, n); the one source of randomness, so tests can replace it. */
    virtual int GetRandomBelow(int n);

    CAddrEntry* FindEntry(const CNetAddr& addr, int* pnId = nullptr);
    CAddrEntry* CreateEntry(const CPeerAddress& addr, const CNetAddr& addrSource, int* pnId = nullptr);
    void SwapRandomSlots(unsigned int nRndPos1, unsigned int nRndPos2);
    void RemoveEntry(int nId);
    int EvictFromNewBucket(int nBucket);
    int PickTriedEvictee(int nTriedBucket);
    void MoveToTried(CAddrEntry& info, int nId, int nOrigin);
    /** Drops entries that break the table invariants after a load. */
    void DropInconsistentEntries();

    std::vector<unsigned char> vchBucketKey;
    int nNextId;
    std::map<int, CAddrEntry> mapInfo;
    std::map<CNetAddr, int> mapIdByAddr;
    std::vector<int> vRandom;
    std::vector<std::vector<int>> vvTriedBuckets;
    std::vector<std::set<int>> vvNew;
};

/** The process-wide address manager. */
extern CAddrman addrman;

#endif
