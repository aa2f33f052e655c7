// The serialization framework: the wire and disk forms of primitive values and containers, and
// the streams that share one interface: CDataStream (memory) and CAutoFile (an owned file); the
// double SHA-256 sink CHashStream is in crypto/hash.h. Streams have no lock: one thread at a time, or the
// owner's lock (a peer's cs_vSend / cs_vRecv).
//
// Records serialize themselves: either with member templates Serialize(Stream&) const and
// Unserialize(Stream&), or by defining
//     template <typename Stream, typename Op> void SerializeFields(Stream& s, Op op)
// that calls SerField(s, field, op) for each field in order, plus RECORD_SERIALIZATION in the
// class body. Op::fRead tells the two directions apart where a record needs to.
//
// Every failure is a CStreamFailure (a std::ios_base::failure) whose what() is exactly the
// message below; callers recognise causes by words such as "end of data" and "size too large".
#ifndef QUILLARET_SERIALIZE_H
#define QUILLARET_SERIALIZE_H

#include <algorithm>
#include <cassert>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ios>
#include <limits>
#include <map>
#include <new>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "compat/memory.h"
#include "util/uint256.h"
#include "util/version.h"

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the serialized forms assume a little-endian host");

/** Serialization type flags (a set of bits that records test). */
enum {
    SERTYPE_NETWORK = 1,
    SERTYPE_DISK = 2,
    SERTYPE_HASH = 4,
    SERTYPE_HEADER_ONLY = 0x20000,  // a block's 80-byte header without its transactions
};

/** The largest count or length that a compact size may carry when read. */
static const unsigned int MAX_SIZE = 0x02000000;

/** Vectors and byte strings are read in batches of at most this many bytes of element storage,
 *  so a forged count costs at most this much memory beyond the data that really arrive. */
static const size_t SER_BATCH_BYTES = 5000000;

/** Stream state bits and the default exception mask (bad and fail). */
enum : short {
    STREAM_BADBIT = 1,
    STREAM_EOFBIT = 2,
    STREAM_FAILBIT = 4,
    STREAM_DEFAULT_MASK = STREAM_BADBIT | STREAM_FAILBIT,
};

/** The stream failure exception: a std::ios_base::failure whose text is the message itself. */
class CStreamFailure : public std::ios_base::failure
{
public:
    explicit CStreamFailure(const std::string& str) : std::ios_base::failure(str), strMessage(str) {}
    const char* what() const noexcept override { return strMessage.c_str(); }

private:
    std::string strMessage;
};

/** An allocator that zero-fills memory before releasing it, so serialized secrets do not linger.
 *  With fLeaveUnset, default-inserted elements are left uninitialised rather than zeroed, so a
 *  container can be sized first and filled with one block copy (the standard library copies
 *  element by element through any allocator but its own); its user must write every such
 *  element before reading it. */
template <typename T, bool fLeaveUnset = false>
struct zero_after_free_allocator : public std::allocator<T>
{
    using base = std::allocator<T>;
    template <typename U>
    struct rebind
    {
        typedef zero_after_free_allocator<U, fLeaveUnset> other;
    };
    zero_after_free_allocator() noexcept {}
    zero_after_free_allocator(const zero_after_free_allocator& a) noexcept = default;
    zero_after_free_allocator& operator=(const zero_after_free_allocator& a) noexcept = default;
    template <typename U>
    zero_after_free_allocator(const zero_after_free_allocator<U, fLeaveUnset>& a) noexcept : base(a)
    {
    }
    template <typename U>
    void construct(U* p) noexcept(std::is_nothrow_default_constructible<U>::value)
    {
        if constexpr (fLeaveUnset)
            ::new (static_cast<void*>(p)) U;
        else
            ::new (static_cast<void*>(p)) U();
    }
    template <typename U, typename... Args>
    void construct(U* p, Args&&... args)
    {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
    void deallocate(T* p, std::size_t n)
    {
        CleanseMemory(p, sizeof(T) * n);
        base::deallocate(p, n);
    }
};

// ---------------------------------------------------------------------------------------------
// Field helpers for records
// ---------------------------------------------------------------------------------------------

struct CSerWrite
{
    static constexpr bool fRead = false;
};
struct CSerRead
{
    static constexpr bool fRead = true;
};

#define RECORD_SERIALIZATION                                                            \
    template <typename Stream>                                                          \
    void Serialize(Stream& s) const                                                     \
    {                                                                                   \
        using SelfType = std::remove_const_t<std::remove_reference_t<decltype(*this)>>; \
        const_cast<SelfType*>(this)->SerializeFields(s, CSerWrite());                   \
    }                                                                                   \
    template <typename Stream>                                                          \
    void Unserialize(Stream& s)                                                         \
    {                                                                                   \
        SerializeFields(s, CSerRead());                                                 \
    }

// ---------------------------------------------------------------------------------------------
// Declarations, so that containers of containers find every overload
// ---------------------------------------------------------------------------------------------

#define QRL_DECLARE_SCALAR(T)                \
    template <typename Stream>               \
    inline void SerializeTo(Stream& s, T a); \
    template <typename Stream>               \
    inline void DeserializeFrom(Stream& s, T& a);
QRL_DECLARE_SCALAR(char)
QRL_DECLARE_SCALAR(signed char)
QRL_DECLARE_SCALAR(unsigned char)
QRL_DECLARE_SCALAR(short)
QRL_DECLARE_SCALAR(unsigned short)
QRL_DECLARE_SCALAR(int)
QRL_DECLARE_SCALAR(unsigned int)
QRL_DECLARE_SCALAR(long)
QRL_DECLARE_SCALAR(unsigned long)
QRL_DECLARE_SCALAR(long long)
QRL_DECLARE_SCALAR(unsigned long long)
QRL_DECLARE_SCALAR(bool)
#undef QRL_DECLARE_SCALAR

template <typename Stream, typename C, typename Tr, typename A>
void SerializeTo(Stream& s, const std::basic_string<C, Tr, A>& str);
template <typename Stream, typename C, typename Tr, typename A>
void DeserializeFrom(Stream& s, std::basic_string<C, Tr, A>& str);
template <typename Stream, typename T, typename A>
void SerializeTo(Stream& s, const std::vector<T, A>& v);
template <typename Stream, typename T, typename A>
void DeserializeFrom(Stream& s, std::vector<T, A>& v);
template <typename Stream, typename K, typename V>
void SerializeTo(Stream& s, const std::pair<K, V>& item);
template <typename Stream, typename K, typename V>
void DeserializeFrom(Stream& s, std::pair<K, V>& item);
template <typename Stream, typename K, typename V, typename Cmp, typename A>
void SerializeTo(Stream& s, const std::map<K, V, Cmp, A>& m);
template <typename Stream, typename K, typename V, typename Cmp, typename A>
void DeserializeFrom(Stream& s, std::map<K, V, Cmp, A>& m);
template <typename Stream, size_t N>
void SerializeTo(Stream& s, const unsigned char (&a)[N]);
template <typename Stream, size_t N>
void DeserializeFrom(Stream& s, unsigned char (&a)[N]);
template <typename Stream, size_t N>
void SerializeTo(Stream& s, const char (&a)[N]);
template <typename Stream, size_t N>
void DeserializeFrom(Stream& s, char (&a)[N]);

/** Any other type is a record with its own Serialize / Unserialize. */
template <typename Stream, typename T>
inline void SerializeTo(Stream& s, const T& a)
{
    a.Serialize(s);
}
template <typename Stream, typename T>
inline void DeserializeFrom(Stream& s, T& a)
{
    a.Unserialize(s);
}

template <typename Stream, typename T, typename Op>
inline void SerField(Stream& s, T& field, Op)
{
    if constexpr (Op::fRead)
        DeserializeFrom(s, field);
    else
        SerializeTo(s, static_cast<const T&>(field));
}

// ---------------------------------------------------------------------------------------------
// Scalars: little-endian, two's complement; bool and char are one byte
// ---------------------------------------------------------------------------------------------

#define QRL_DEFINE_SCALAR(T)                                   \
    template <typename Stream>                                 \
    inline void SerializeTo(Stream& s, T a)                    \
    {                                                          \
        s.write(reinterpret_cast<const char*>(&a), sizeof(a)); \
    }                                                          \
    template <typename Stream>                                 \
    inline void DeserializeFrom(Stream& s, T& a)               \
    {                                                          \
        s.read(reinterpret_cast<char*>(&a), sizeof(a));        \
    }
QRL_DEFINE_SCALAR(char)
QRL_DEFINE_SCALAR(signed char)
QRL_DEFINE_SCALAR(unsigned char)
QRL_DEFINE_SCALAR(short)
QRL_DEFINE_SCALAR(unsigned short)
QRL_DEFINE_SCALAR(int)
QRL_DEFINE_SCALAR(unsigned int)
QRL_DEFINE_SCALAR(long)
QRL_DEFINE_SCALAR(unsigned long)
QRL_DEFINE_SCALAR(long long)
QRL_DEFINE_SCALAR(unsigned long long)
#undef QRL_DEFINE_SCALAR

template <typename Stream>
inline void SerializeTo(Stream& s, bool a)
{
    char f = a ? 1 : 0;
    s.write(&f, 1);
}
template <typename Stream>
inline void DeserializeFrom(Stream& s, bool& a)
{
    char f;
    s.read(&f, 1);
    a = (f != 0);
}

// ---------------------------------------------------------------------------------------------
// Compact sizes
// ---------------------------------------------------------------------------------------------

/** Bytes of the shortest compact size of n: 1, 3, 5 or 9. */
inline unsigned int GetCompactSizeLength(uint64_t n)
{
    if (n < 253) return 1;
    if (n <= 0xffff) return 3;
    if (n <= 0xffffffffu) return 5;
    return 9;
}

/** Writes the shortest compact size of n. */
template <typename Stream>
void AppendCompactSize(Stream& s, uint64_t n)
{
    unsigned char buf[9];
    size_t len;
    if (n < 253) {
        buf[0] = static_cast<unsigned char>(n);
        len = 1;
    } else if (n <= 0xffff) {
        buf[0] = 253;
        uint16_t v = static_cast<uint16_t>(n);
        std::memcpy(buf + 1, &v, 2);
        len = 3;
    } else if (n <= 0xffffffffu) {
        buf[0] = 254;
        uint32_t v = static_cast<uint32_t>(n);
        std::memcpy(buf + 1, &v, 4);
        len = 5;
    } else {
        buf[0] = 255;
        std::memcpy(buf + 1, &n, 8);
        len = 9;
    }
    s.write(reinterpret_cast<const char*>(buf), len);
}

/** Reads a compact size in any of its forms; a value above MAX_SIZE throws
 *  "ReadCompactSize() : size too large". */
template <typename Stream>
uint64_t ReadCompactSize(Stream& s)
{
    unsigned char chSize;
    DeserializeFrom(s, chSize);
    uint64_t nSize;
    if (chSize < 253) {
        nSize = chSize;
    } else if (chSize == 253) {
        uint16_t v;
        DeserializeFrom(s, v);
        nSize = v;
    } else if (chSize == 254) {
        uint32_t v;
        DeserializeFrom(s, v);
        nSize = v;
    } else {
        uint64_t v;
        DeserializeFrom(s, v);
        nSize = v;
    }
    if (nSize > static_cast<uint64_t>(MAX_SIZE)) throw CStreamFailure("ReadCompactSize() : size too large");
    return nSize;
}

// ---------------------------------------------------------------------------------------------
// Fixed-size byte fields: the bytes as they are, no length
// ---------------------------------------------------------------------------------------------

template <typename Stream, size_t N>
void SerializeTo(Stream& s, const unsigned char (&a)[N])
{
    s.write(reinterpret_cast<const char*>(a), N);
}
template <typename Stream, size_t N>
void DeserializeFrom(Stream& s, unsigned char (&a)[N])
{
    s.read(reinterpret_cast<char*>(a), N);
}
template <typename Stream, size_t N>
void SerializeTo(Stream& s, const char (&a)[N])
{
    s.write(a, N);
}
template <typename Stream, size_t N>
void DeserializeFrom(Stream& s, char (&a)[N])
{
    s.read(a, N);
}

// ---------------------------------------------------------------------------------------------
// Strings and byte vectors: compact-size length, then the bytes
// ---------------------------------------------------------------------------------------------

template <typename Stream, typename C, typename Tr, typename A>
void SerializeTo(Stream& s, const std::basic_string<C, Tr, A>& str)
{
    static_assert(sizeof(C) == 1, "only byte strings are serialized");
    AppendCompactSize(s, str.size());
    if (!str.empty()) s.write(reinterpret_cast<const char*>(str.data()), str.size());
}

// Read in chunks like byte vectors: a forged length must not make a few bytes of input
// allocate the whole MAX_SIZE before "end of data" is noticed.
template <typename Stream, typename C, typename Tr, typename A>
void DeserializeFrom(Stream& s, std::basic_string<C, Tr, A>& str)
{
    static_assert(sizeof(C) == 1, "only byte strings are serialized");
    str.clear();
    size_t nSize = static_cast<size_t>(ReadCompactSize(s));
    size_t nDone = 0;
    while (nDone < nSize) {
        size_t nChunk = std::min(nSize - nDone, SER_BATCH_BYTES);
        str.resize(nDone + nChunk);
        s.read(reinterpret_cast<char*>(&str[nDone]), nChunk);
        nDone += nChunk;
    }
}

template <typename T>
struct IsByteType
    : std::integral_constant<bool, std::is_same<T, unsigned char>::value || std::is_same<T, char>::value ||
                                       std::is_same<T, signed char>::value>
{
};

template <typename Stream, typename T, typename A>
void SerializeTo(Stream& s, const std::vector<T, A>& v)
{
    AppendCompactSize(s, v.size());
    if constexpr (IsByteType<T>::value) {
        if (!v.empty()) s.write(reinterpret_cast<const char*>(v.data()), v.size());
    } else {
        for (const T& item : v)
            SerializeTo(s, item);
    }
}

/** Elements read per batch: as many as fit in SER_BATCH_BYTES of element storage. */
template <typename T>
constexpr size_t SerBatchElements()
{
    return SER_BATCH_BYTES / sizeof(T) > 0 ? SER_BATCH_BYTES / sizeof(T) : 1;
}

template <typename Stream, typename T, typename A>
void DeserializeFrom(Stream& s, std::vector<T, A>& v)
{
    v.clear();
    size_t nSize = static_cast<size_t>(ReadCompactSize(s));
    size_t nDone = 0;
    if constexpr (IsByteType<T>::value) {
        while (nDone < nSize) {
            size_t nChunk = std::min(nSize - nDone, SER_BATCH_BYTES);
            v.resize(nDone + nChunk);
            s.read(reinterpret_cast<char*>(&v[nDone]), nChunk);
            nDone += nChunk;
        }
    } else {
        while (nDone < nSize) {
            size_t nEnd = std::min(nSize, nDone + SerBatchElements<T>());
            v.resize(nEnd);
            for (; nDone < nEnd; nDone++)
                DeserializeFrom(s, v[nDone]);
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Pairs and maps
// ---------------------------------------------------------------------------------------------

template <typename Stream, typename K, typename V>
void SerializeTo(Stream& s, const std::pair<K, V>& item)
{
    SerializeTo(s, item.first);
    SerializeTo(s, item.second);
}
template <typename Stream, typename K, typename V>
void DeserializeFrom(Stream& s, std::pair<K, V>& item)
{
    DeserializeFrom(s, item.first);
    DeserializeFrom(s, item.second);
}

template <typename Stream, typename K, typename V, typename Cmp, typename A>
void SerializeTo(Stream& s, const std::map<K, V, Cmp, A>& m)
{
    AppendCompactSize(s, m.size());
    for (const auto& item : m) {
        SerializeTo(s, item.first);
        SerializeTo(s, item.second);
    }
}

/** A later duplicate key does not replace the earlier entry. */
template <typename Stream, typename K, typename V, typename Cmp, typename A>
void DeserializeFrom(Stream& s, std::map<K, V, Cmp, A>& m)
{
    m.clear();
    uint64_t nSize = ReadCompactSize(s);
    for (uint64_t i = 0; i < nSize; i++) {
        std::pair<K, V> item;
        DeserializeFrom(s, item.first);
        DeserializeFrom(s, item.second);
        m.insert(std::move(item));
    }
}

// ---------------------------------------------------------------------------------------------
// Streams
// ---------------------------------------------------------------------------------------------

/** A growable in-memory byte buffer with a read position, a type and a version. The bytes before
 *  the read position are consumed and not part of the contents. */
class CDataStream
{
public:
    // Sized first, then filled with block copies: see zero_after_free_allocator.
    typedef std::vector<char, zero_after_free_allocator<char, true>> vector_type;
    typedef vector_type::size_type size_type;
    typedef vector_type::iterator iterator;
    typedef vector_type::const_iterator const_iterator;
    typedef vector_type::value_type value_type;

    explicit CDataStream(int nTypeIn = SERTYPE_NETWORK, int nVersionIn = WIRE_PROTOCOL_VERSION)
        : nReadPos(0), state(0), exceptmask(STREAM_DEFAULT_MASK), nType(nTypeIn), nVersion(nVersionIn)
    {
    }
    CDataStream(const char* pbegin, const char* pend, int nTypeIn, int nVersionIn)
        : CDataStream(nTypeIn, nVersionIn)
    {
        InsertBytes(0, pbegin, static_cast<size_t>(pend - pbegin));
    }
    CDataStream(const unsigned char* pbegin, const unsigned char* pend, int nTypeIn, int nVersionIn)
        : CDataStream(reinterpret_cast<const char*>(pbegin), reinterpret_cast<const char*>(pend), nTypeIn,
                      nVersionIn)
    {
    }
    CDataStream(const std::vector<unsigned char>& vchIn, int nTypeIn, int nVersionIn)
        : CDataStream(nTypeIn, nVersionIn)
    {
        InsertBytes(0, reinterpret_cast<const char*>(vchIn.data()), vchIn.size());
    }
    CDataStream(const std::vector<char>& vchIn, int nTypeIn, int nVersionIn)
        : CDataStream(nTypeIn, nVersionIn)
    {
        InsertBytes(0, vchIn.data(), vchIn.size());
    }
    /** A copy holds only the unread bytes; it reads on from the same place. */
    CDataStream(const CDataStream& b)
        : nReadPos(0), state(b.state), exceptmask(b.exceptmask), nType(b.nType), nVersion(b.nVersion)
    {
        InsertBytes(0, b.data(), b.size());
    }
    CDataStream& operator=(const CDataStream& b);

    /** The unread bytes as a string. */
    std::string str() const { return std::string(begin(), end()); }
    /** The unread bytes as a byte vector. */
    std::vector<unsigned char> ToBytes() const { return std::vector<unsigned char>(begin(), end()); }

    // Vector-like access to the unread bytes.
    const_iterator begin() const { return vch.begin() + nReadPos; }
    iterator begin() { return vch.begin() + nReadPos; }
    const_iterator end() const { return vch.end(); }
    iterator end() { return vch.end(); }
    size_type size() const { return vch.size() - nReadPos; }
    bool empty() const { return vch.size() == nReadPos; }
    void resize(size_type n, value_type c = 0);
    value_type& operator[](size_type pos) { return vch[pos + nReadPos]; }
    const value_type& operator[](size_type pos) const { return vch[pos + nReadPos]; }
    void clear()
    {
        vch.clear();
        nReadPos = 0;
    }
    /** Empties the stream and gives its allocation back (clear keeps it for reuse). */
    void ReleaseMemory()
    {
        vector_type().swap(vch);
        nReadPos = 0;
    }
    /** Makes room for n bytes beyond the read position (zero-filling the old allocation). */
    void reserve(size_type n)
    {
        if (n + nReadPos > vch.capacity()) MoveToNewBlock(n + nReadPos, vch.size(), nullptr, 0);
    }
    /** The unread bytes, by raw pointer; valid until the next change. */
    const char* data() const { return vch.data() + nReadPos; }

    /** Inserting n bytes at the read position reuses the consumed area when it is large enough. */
    iterator insert(iterator it, const char* first, const char* last);
    /** Erasing from the read position only moves the read position (or empties the buffer). */
    iterator erase(iterator first, iterator last);

    // State
    bool good() const { return state == 0; }
    bool eof() const { return size() == 0; }
    bool fail() const { return (state & (STREAM_BADBIT | STREAM_FAILBIT)) != 0; }
    short rdstate() const { return state; }
    short exceptions() const { return exceptmask; }
    short exceptions(short mask)
    {
        short prev = exceptmask;
        exceptmask = mask;
        setstate(0, "CDataStream");
        return prev;
    }
    void SetType(int n) { nType = n; }
    int GetType() const { return nType; }
    void SetVersion(int n) { nVersion = n; }
    int GetVersion() const { return nVersion; }

    /** Copies the next n bytes out; past the end throws "CDataStream::read() : end of data"
     *  and leaves the stream unchanged. Consuming the last byte empties the buffer. */
    CDataStream& read(char* pch, size_t n);
    /** Skips n bytes, with the same end rule ("CDataStream::ignore() : end of data"). */
    CDataStream& ignore(size_t n);
    /** Appends n bytes. */
    CDataStream& write(const char* pch, size_t n)
    {
        const size_t nOld = vch.size();
        if (n > vch.capacity() - nOld) {
            InsertBytes(nOld, pch, n);
        } else if (n > 0) {
            vch.resize(nOld + n);
            std::memcpy(vch.data() + nOld, pch, n);
        }
        return *this;
    }

    template <typename T>
    CDataStream& operator<<(const T& obj)
    {
        SerializeTo(*this, obj);
        return *this;
    }
    template <typename T>
    CDataStream& operator>>(T& obj)
    {
        DeserializeFrom(*this, obj);
        return *this;
    }

    /** Appends the unread bytes of another stream. */
    CDataStream& operator+=(const CDataStream& b) { return write(b.data(), b.size()); }

private:
    /** Puts the n bytes at pch at offset nPos of the buffer with block copies. pch may lie in the
     *  buffer only when the bytes are appended (nPos at the end). */
    void InsertBytes(size_t nPos, const char* pch, size_t n);
    /** Moves the buffer into a new block with room for nCapacity bytes, in block copies, opening
     *  a gap of n bytes at offset nPos that is filled from pch when that is not null (pch may lie
     *  in the old block). The old block is zero-filled as it is released. */
    void MoveToNewBlock(size_t nCapacity, size_t nPos, const char* pch, size_t n);

    void setstate(short bits, const char* psz)
    {
        state |= bits;
        if (state & exceptmask) throw CStreamFailure(psz);
    }

    vector_type vch;
    unsigned int nReadPos;
    short state;
    short exceptmask;
    int nType;
    int nVersion;
};

/** The stream interface over an open standard-I/O file that it owns and closes. The process's
 *  standard input, output and error are never closed. Not copyable. */
class CAutoFile
{
public:
    CAutoFile(FILE* filenew, int nTypeIn, int nVersionIn)
        : file(filenew), state(0), exceptmask(STREAM_DEFAULT_MASK), nType(nTypeIn), nVersion(nVersionIn)
    {
    }
    ~CAutoFile() { fclose(); }

    CAutoFile(const CAutoFile&) = delete;
    CAutoFile& operator=(const CAutoFile&) = delete;

    /** Closes the file (unless it is a standard stream) and forgets it. */
    void fclose();
    /** Gives up ownership: returns the handle and forgets it without closing. */
    FILE* release()
    {
        FILE* ret = file;
        file = nullptr;
        return ret;
    }
    FILE* Get() const { return file; }
    FILE* operator&() const { return file; }
    bool IsNull() const { return file == nullptr; }

    bool good() const { return state == 0; }
    bool fail() const { return (state & (STREAM_BADBIT | STREAM_FAILBIT)) != 0; }
    short rdstate() const { return state; }
    short exceptions() const { return exceptmask; }
    void SetType(int n) { nType = n; }
    int GetType() const { return nType; }
    void SetVersion(int n) { nVersion = n; }
    int GetVersion() const { return nVersion; }

    /** One block read of n bytes; a short read throws "CAutoFile::read : end of file" at the end
     *  of the file and "CAutoFile::read : fread failed" otherwise. */
    CAutoFile& read(char* pch, size_t n);
    /** One block write of n bytes; a short write throws "CAutoFile::write : write failed". */
    CAutoFile& write(const char* pch, size_t n);

    template <typename T>
    CAutoFile& operator<<(const T& obj)
    {
        if (file == nullptr) throw CStreamFailure("CAutoFile::operator<< : file handle is NULL");
        SerializeTo(*this, obj);
        return *this;
    }
    template <typename T>
    CAutoFile& operator>>(T& obj)
    {
        if (file == nullptr) throw CStreamFailure("CAutoFile::operator>> : file handle is NULL");
        DeserializeFrom(*this, obj);
        return *this;
    }

private:
    void setstate(short bits, const char* psz)
    {
        state |= bits;
        if (state & exceptmask) throw CStreamFailure(psz);
    }

    FILE* file;
    short state;
    short exceptmask;
    int nType;
    int nVersion;
};

/** A sink that only counts the bytes written. */
class CSizeCounter
{
public:
    CSizeCounter(int nTypeIn, int nVersionIn) : nSize(0), nType(nTypeIn), nVersion(nVersionIn) {}
    int GetType() const { return nType; }
    int GetVersion() const { return nVersion; }
    CSizeCounter& write(const char*, size_t n)
    {
        nSize += n;
        return *this;
    }
    template <typename T>
    CSizeCounter& operator<<(const T& obj)
    {
        SerializeTo(*this, obj);
        return *this;
    }
    size_t size() const { return nSize; }

private:
    size_t nSize;
    int nType;
    int nVersion;
};

/** Bytes that serializing obj with this type and version would produce. */
template <typename T>
size_t GetSerializedSize(const T& obj, int nType, int nVersion)
{
    CSizeCounter counter(nType, nVersion);
    counter << obj;
    return counter.size();
}

#endif
