// Protocol records that every peer message is built from: the 24-byte message header, the
// inventory item CInv naming a transaction or block, the peer address CPeerAddress (as sent in
// "version" and "addr" and stored in the peers file), the service bits and the protocol
// version numbers. All records are plain values; the only shared state they read is the
// process-wide message start (pchMessageStart in main.h), set once while the chain loads.
#ifndef QUILLARET_PROTOCOL_H
#define QUILLARET_PROTOCOL_H

#include <cstdint>
#include <string>

#include "net/netbase.h"
#include "util/serialize.h"
#include "util/uint256.h"
#include "util/version.h"

// WIRE_PROTOCOL_VERSION (60001) and CLIENT_VERSION_NUMBER (1030000) live in version.h.

/** Initial version of a peer's streams; a peer announcing less is disconnected. */
static const int MIN_PEER_PROTO_VERSION = 209;
/** From this stream version on, peer addresses carry their time on the wire. */
static const int ADDR_TIME_VERSION = 31402;
/** Service bits a peer announces. */
enum : uint64_t {
    SERVICE_NETWORK = (1 << 0),
};

// Command texts of the peer messages (the version numbers without names, 10300, 32000 to
// 32399 and 60000, are written where the handshake and ping handlers test them).
extern const char* const NetMsgVersion;     // "version"
extern const char* const NetMsgVerack;      // "verack"
extern const char* const NetMsgAddr;        // "addr"
extern const char* const NetMsgInv;         // "inv"
extern const char* const NetMsgGetData;     // "getdata"
extern const char* const NetMsgGetBlocks;   // "getblocks"
extern const char* const NetMsgGetHeaders;  // "getheaders"
extern const char* const NetMsgTx;          // "tx"
extern const char* const NetMsgBlock;       // "block"
extern const char* const NetMsgHeaders;     // "headers"
extern const char* const NetMsgGetAddr;     // "getaddr"
extern const char* const NetMsgCheckOrder;  // "checkorder"
extern const char* const NetMsgReply;       // "reply"
extern const char* const NetMsgPing;        // "ping"
extern const char* const NetMsgPong;        // "pong"
extern const char* const NetMsgAlert;       // "alert"

/** The 24-byte header before every message payload: message start, NUL-padded command,
 *  payload size and checksum (first 4 bytes of the payload's double SHA-256, little-endian). */
class CMessageHeader
{
public:
    enum {
        MESSAGE_START_SIZE = 4,
        COMMAND_SIZE = 12,
        MESSAGE_SIZE_SIZE = 4,
        CHECKSUM_SIZE = 4,

        MESSAGE_SIZE_OFFSET = MESSAGE_START_SIZE + COMMAND_SIZE,
        CHECKSUM_OFFSET = MESSAGE_SIZE_OFFSET + MESSAGE_SIZE_SIZE,
        HEADER_SIZE = CHECKSUM_OFFSET + CHECKSUM_SIZE,
    };

    /** The current message start, a command that never passes IsValid (a NUL followed by 1),
     *  a size of 0xffffffff and checksum 0. */
    CMessageHeader();
    /** The current message start, the command cut at 12 characters and NUL-padded, nMessageSizeIn
     *  and checksum 0. */
    CMessageHeader(const char* pszCommand, unsigned int nMessageSizeIn);

    /** All 12 bytes when the last is not NUL, else the bytes up to the first NUL. */
    std::string GetCommand() const;
    /** The current message start, a printable command padded with NULs only, and a payload of
     *  at most MAX_SIZE (only the last fault is logged). */
    bool IsValid() const;

    template <typename Stream>
    void Serialize(Stream& s) const
    {
        SerializeTo(s, pchMessageStartHeader);
        SerializeTo(s, pchCommand);
        SerializeTo(s, nMessageSize);
        SerializeTo(s, nChecksum);
    }
    template <typename Stream>
    void Unserialize(Stream& s)
    {
        DeserializeFrom(s, pchMessageStartHeader);
        DeserializeFrom(s, pchCommand);
        DeserializeFrom(s, nMessageSize);
        DeserializeFrom(s, nChecksum);
    }

    /** The checksum field of a payload: its double SHA-256's first 4 bytes, little-endian. */
    static unsigned int PayloadChecksum(const char* pbegin, const char* pend);

    char pchMessageStartHeader[MESSAGE_START_SIZE];
    char pchCommand[COMMAND_SIZE];
    unsigned int nMessageSize;
    unsigned int nChecksum;
};

/** Inventory item types. */
enum {
    INV_TX = 1,
    INV_BLOCK = 2,
};

/** An inventory item: a type (INV_TX or INV_BLOCK; others are unknown) and a hash. 36 bytes on
 *  the wire. Ordered by type, then by the hash as a 256-bit number. */
class CInv
{
public:
    CInv() : type(0) {}
    CInv(int typeIn, const uint256& hashIn) : type(typeIn), hash(hashIn) {}
    /** "tx" or "block"; any other text throws std::out_of_range. */
    CInv(const std::string& strType, const uint256& hashIn);

    bool HasKnownType() const { return type == INV_TX || type == INV_BLOCK; }
    /** "tx" or "block"; any other type throws std::out_of_range. */
    const char* GetCommand() const;
    /** "<command> <first 20 hex digits of the hash>"; throws like GetCommand. */
    std::string ToString() const;
    void Print() const;

    friend bool operator<(const CInv& a, const CInv& b)
    {
        return a.type < b.type || (a.type == b.type && a.hash < b.hash);
    }
    friend bool operator==(const CInv& a, const CInv& b) { return a.type == b.type && a.hash == b.hash; }
    friend bool operator!=(const CInv& a, const CInv& b) { return !(a == b); }

    template <typename Stream>
    void Serialize(Stream& s) const
    {
        SerializeTo(s, type);
        SerializeTo(s, hash);
    }
    template <typename Stream>
    void Unserialize(Stream& s)
    {
        DeserializeFrom(s, type);
        DeserializeFrom(s, hash);
    }

    int type;
    uint256 hash;
};

/** A CService with the services a peer announced, the time it was last seen and (in memory
 *  only) the last connection attempt. Its serialized form depends on the stream: on a disk
 *  stream a 32-bit record version and the time come first (34 bytes); on a network stream the
 *  time comes first from ADDR_TIME_VERSION on (30 bytes), else not at all (26 bytes); a hashing
 *  stream never carries the time. */
class CPeerAddress : public CService
{
public:
    static constexpr uint64_t DEFAULT_SERVICES = SERVICE_NETWORK;
    static constexpr unsigned int DEFAULT_TIME = 100000000;

    CPeerAddress() : CService() { SetDefaults(); }
    explicit CPeerAddress(const CService& service, uint64_t nServicesIn = DEFAULT_SERVICES)
        : CService(service)
    {
        SetDefaults();
        nServices = nServicesIn;
    }

    /** Services 1, time 100000000, last try 0; the service is left as it is. */
    void SetDefaults()
    {
        nServices = DEFAULT_SERVICES;
        nTime = DEFAULT_TIME;
        nLastTry = 0;
    }

    template <typename Stream>
    void Serialize(Stream& s) const
    {
        int nType = s.GetType();
        if (nType & SERTYPE_DISK) {
            int nRecordVersion = s.GetVersion();
            SerializeTo(s, nRecordVersion);
        }
        if ((nType & SERTYPE_DISK) || (s.GetVersion() >= ADDR_TIME_VERSION && !(nType & SERTYPE_HASH)))
            SerializeTo(s, nTime);
        SerializeTo(s, nServices);
        CService::Serialize(s);
    }

    // The record version read from disk decides the rest of this record only, so it is kept
    // here and never written back into the caller's stream.
    template <typename Stream>
    void Unserialize(Stream& s)
    {
        SetDefaults();
        int nType = s.GetType();
        int nVersion = s.GetVersion();
        if (nType & SERTYPE_DISK) DeserializeFrom(s, nVersion);
        if ((nType & SERTYPE_DISK) || (nVersion >= ADDR_TIME_VERSION && !(nType & SERTYPE_HASH)))
            DeserializeFrom(s, nTime);
        DeserializeFrom(s, nServices);
        CService::Unserialize(s);
    }

    uint64_t nServices;
    unsigned int nTime;  // last seen, Unix seconds
    int64_t nLastTry;    // last connection attempt, memory only
};

#endif
