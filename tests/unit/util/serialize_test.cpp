/*
 * Pins the byte format and failure behaviour of the serialization streams. Most tests write values
 * into a CDataStream and compare the unread bytes as hex text, or build a stream from hex and read
 * it back. Hex and FromHex convert in the two directions, and FailureText turns a thrown stream
 * failure into text that can be compared. CSample and CFat are small records that supply a
 * version-dependent layout and a fixed-size element. Later tests run the buffer against a string
 * model and check hashing and file streams against the same serialized form.
 */
#include "util/serialize.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "crypto/hash.h"

namespace {

// Iterating the stream covers its unread bytes and consumes nothing, so a test can call this
// between reads. A stream made from "0102" gives "02" once one byte has been ignored.
std::string Hex(const CDataStream& ss)
{
    static const char digits[] = "0123456789abcdef";
    std::string str;
    for (char c : ss) {
        // Without the cast, a byte such as 0xfd would be negative where char is signed and would
        // index before the table. As unsigned it gives 15 and 13, so "fd".
        str.push_back(digits[(unsigned char)c >> 4]);
        str.push_back(digits[(unsigned char)c & 15]);
    }
    return str;
}

CDataStream FromHex(const std::string& str)
{
    std::vector<unsigned char> v;
    // Comparing i + 1 with the size drops an odd last digit and also handles the empty string,
    // where size() - 1 would wrap around to a huge value.
    for (size_t i = 0; i + 1 < str.size(); i += 2)
        v.push_back((unsigned char)std::stoi(str.substr(i, 2), nullptr, 16));
    return CDataStream(v, SERTYPE_NETWORK, WIRE_PROTOCOL_VERSION);
}

// Runs f and returns the what() text of the stream failure it throws ("" when none).
template <typename F>
std::string FailureText(F f)
{
    try {
        // Only stream failures are turned into text. Any other exception passes through and fails
        // the calling test, so an unexpected error cannot pass for "no failure".
        f();
    } catch (const std::ios_base::failure& e) {
        return e.what();
    }
    return "";
}

// Record whose layout depends on its own first field. One field walk serves both directions, with
// op selecting what SerField does, so the written and the read layout cannot drift apart.
struct CSample
{
    int32_t nVersion = 0;
    std::vector<unsigned char> vchData;
    std::string strComment;

    template <typename Stream, typename Op>
    void SerializeFields(Stream& s, Op op)
    {
        // The version has to come first: when reading, the condition on strComment below tests the
        // value that this line has just loaded.
        SerField(s, nVersion, op);
        SerField(s, vchData, op);
        // Only records of version 2 and later carry the comment.
        if (nVersion > 1) SerField(s, strComment, op);
    }
    RECORD_SERIALIZATION
};

// Element of exactly 40 raw bytes with no length prefix, used to test how a vector grows while it
// is being read. It can only be read, so the test writes the element bytes by hand.
struct CFat
{
    unsigned char data[40];
    template <typename Stream>
    void Unserialize(Stream& s)
    {
        s.read((char*)data, sizeof(data));
    }
};

}  // namespace

TEST(SerializeTest, CompactSizeWrittenMinimal)
{
    // The values sit on both sides of each change of form: one byte up to 252, then a marker byte
    // fd, fe or ff followed by 2, 4 or 8 little-endian bytes. 253 is itself 0xfd, so it needs the
    // marker and becomes fd fd 00.
    const struct
    {
        uint64_t n;
        const char* pszHex;
    } vCases[] = {
        {0, "00"},
        {252, "fc"},
        {253, "fdfd00"},
        {0xffff, "fdffff"},
        {0x10000, "fe00000100"},
        {0xffffffffULL, "feffffffff"},
        {0x100000000ULL, "ff0000000001000000"},
    };
    for (const auto& c : vCases) {
        CDataStream ss;
        AppendCompactSize(ss, c.n);
        EXPECT_EQ(Hex(ss), c.pszHex) << c.n;
        // The computed length must equal what was really written, here 1, 3, 5 or 9 bytes, because
        // sizes are worked out without writing.
        EXPECT_EQ(GetCompactSizeLength(c.n), ss.size()) << c.n;
    }
}

TEST(SerializeTest, CompactSizeReadAnyFormWithLimit)
{
    // The largest accepted value is 0x02000000, and one more is refused. The 8-byte row holding
    // 0x100000000 has 32 zero low bits, so it would slip through as 0 if the limit were tested
    // after narrowing. In "fd01" the marker promises two bytes and only one follows.
    const struct
    {
        const char* pszHex;
        uint64_t n;
        const char* pszError;
    } vCases[] = {
        {"fd0100", 1, ""},  // longer than needed is accepted
        {"fe00000002", 0x02000000, ""},
        {"ff0000000200000000", 0x02000000, ""},
        {"fe01000002", 0, "ReadCompactSize() : size too large"},
        {"ff0000000001000000", 0, "ReadCompactSize() : size too large"},
        {"fffffffffffffffff7", 0, "ReadCompactSize() : size too large"},
        {"fd01", 0, "CDataStream::read() : end of data"},
        {"", 0, "CDataStream::read() : end of data"},
    };
    for (const auto& c : vCases) {
        CDataStream ss = FromHex(c.pszHex);
        uint64_t n = 0;
        std::string strError = FailureText([&] { n = ReadCompactSize(ss); });
        EXPECT_EQ(strError, c.pszError) << c.pszHex;
        // When ReadCompactSize throws, the assignment to n never happens, so the 0 in the failing
        // rows is only a filler.
        if (!*c.pszError) {
            EXPECT_EQ(n, c.n) << c.pszHex;
        }
    }
}

TEST(SerializeTest, ReadPastEndLeavesStreamUnchanged)
{
    // A read that asks for too much is all or nothing: 5 bytes out of 4 sets the fail state but
    // leaves the 4 bytes unread.
    CDataStream ss = FromHex("01020304");
    char buf[5];
    EXPECT_EQ(FailureText([&] { ss.read(buf, 5); }), "CDataStream::read() : end of data");
    EXPECT_EQ(ss.size(), 4u);
    EXPECT_TRUE(ss.fail());

    CDataStream ss2 = FromHex("01020304");
    ss2.read(buf, 4);  // the last byte compacts the stream
    EXPECT_TRUE(ss2.empty());
    EXPECT_EQ(ss2.end() - ss2.begin(), 0);
    // Writing after everything has been consumed must show just the new byte, with nothing left
    // over from the four read before.
    ss2 << (uint8_t)9;
    EXPECT_EQ(Hex(ss2), "09");

    // ignore() follows the same rule as read(): skipping 3 of 2 bytes moves nothing, so the later
    // ignore(1) still drops the first byte.
    CDataStream ss3 = FromHex("0102");
    EXPECT_EQ(FailureText([&] { ss3.ignore(3); }), "CDataStream::ignore() : end of data");
    EXPECT_EQ(ss3.size(), 2u);
    ss3.ignore(1);
    EXPECT_EQ(Hex(ss3), "02");
    // A huge count must not wrap around the end of the buffer.
    EXPECT_EQ(FailureText([&] { ss3.read(buf, (size_t)0xffffffffu); }), "CDataStream::read() : end of data");
}

TEST(SerializeTest, CopyReadsOnFromSamePosition)
{
    CDataStream ss = FromHex("0a0b0c");
    uint8_t a;
    ss >> a;
    // The copy starts at the current read position and then advances on its own, so both streams
    // deliver 0x0b next.
    CDataStream copy(ss);
    uint8_t b, c;
    copy >> b;
    ss >> c;
    EXPECT_EQ(a, 0x0a);
    EXPECT_EQ(b, 0x0b);
    EXPECT_EQ(c, 0x0b);
    EXPECT_EQ(copy.GetType(), ss.GetType());
}

TEST(SerializeTest, ScalarsAreLittleEndian)
{
    CDataStream ss;
    // The casts matter because the type decides how many bytes are written. -2 as a 32-bit value
    // is 0xfffffffe, stored lowest byte first as fe ff ff ff.
    ss << (int32_t)-2 << (uint16_t)0x1234 << (int64_t)0x0102030405060708LL << true << false << (char)'x';
    EXPECT_EQ(Hex(ss),
              "feffffff"
              "3412"
              "0807060504030201"
              "01"
              "00"
              "78");
    int32_t n;
    uint16_t u;
    int64_t l;
    bool f1, f2;
    char ch;
    // The bytes carry no type information, so the reads must use the same types in the same order
    // as the writes.
    ss >> n >> u >> l >> f1 >> f2 >> ch;
    EXPECT_EQ(n, -2);
    EXPECT_EQ(u, 0x1234);
    EXPECT_EQ(l, 0x0102030405060708LL);
    EXPECT_TRUE(f1);
    EXPECT_FALSE(f2);
    EXPECT_EQ(ch, 'x');
}

TEST(SerializeTest, RecordWithVersionDependentField)
{
    CSample v1;
    v1.nVersion = 1;
    v1.vchData = {0xaa};
    // This text must leave no trace in the bytes of a version 1 record: four version bytes, the
    // count 01 and the single data byte aa.
    v1.strComment = "ignored";
    CDataStream ss1;
    ss1 << v1;
    EXPECT_EQ(Hex(ss1), "0100000001aa");

    CSample v2;
    v2.nVersion = 2;
    CDataStream ss2;
    ss2 << v2;
    EXPECT_EQ(Hex(ss2), "020000000000");  // an empty comment ends in one 00 byte
    EXPECT_EQ(GetSerializedSize(v2, SERTYPE_NETWORK, WIRE_PROTOCOL_VERSION), ss2.size());

    v2.strComment = "hi";
    CDataStream ss3;
    ss3 << v2;
    // back starts with version 0, so the comment is restored only because the version has already
    // been read as 2. An empty stream afterwards shows that both sides agreed on the length.
    CSample back;
    ss3 >> back;
    EXPECT_EQ(back.strComment, "hi");
    EXPECT_TRUE(ss3.empty());
}

TEST(SerializeTest, ContainersRoundTrip)
{
    std::vector<uint256> vHashes = {uint256(1), uint256(2)};
    std::map<std::string, std::string> mapValue = {{"b", "2"}, {"a", "1"}};
    std::pair<std::string, std::string> item("k", "v");
    std::vector<std::vector<unsigned char>> vvch = {{1, 2}, {}, {3}};
    unsigned char pchStart[4] = {0xfd, 0xc1, 0xa5, 0xdb};

    CDataStream ss(SERTYPE_DISK, CLIENT_VERSION_NUMBER);
    ss << vHashes << mapValue << item << vvch << pchStart;
    // In order: a count and two 32-byte hashes; a count and two map entries of two 1-character
    // strings each; a pair, which has no count; a count and three vectors with a count of their
    // own; four raw array bytes. That makes 89.
    EXPECT_EQ(ss.size(), 1 + 64 + (1 + 4 + 4) + 4 + (1 + 3 + 1 + 2) + 4);

    std::vector<uint256> vHashes2;
    std::map<std::string, std::string> mapValue2;
    std::pair<std::string, std::string> item2;
    std::vector<std::vector<unsigned char>> vvch2;
    unsigned char pchStart2[4];
    ss >> vHashes2 >> mapValue2 >> item2 >> vvch2 >> pchStart2;
    EXPECT_EQ(vHashes2, vHashes);
    EXPECT_EQ(mapValue2, mapValue);
    EXPECT_EQ(item2, item);
    EXPECT_EQ(vvch2, vvch);
    EXPECT_EQ(0, memcmp(pchStart, pchStart2, 4));
}

TEST(SerializeTest, MapKeepsFirstOfDuplicateKeys)
{
    // count 2: "a" -> "1", "a" -> "2"
    CDataStream ss = FromHex(
        "02"
        "0161"
        "0131"
        "0161"
        "0132");
    std::map<std::string, std::string> m;
    // A repeated key does not replace the value already stored, so the result depends on the order
    // of the entries in the stream.
    ss >> m;
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(m["a"], "1");
}

TEST(SerializeTest, ForgedCountsAllocateOneBatchAtMost)
{
    // A count of 200000 elements of 40 bytes with the data of only 3.
    CDataStream ss;
    // The count passes the size limit, so ReadCompactSize alone does not stop it. It claims
    // 8,000,000 bytes where 120 follow.
    AppendCompactSize(ss, 200000);
    std::vector<unsigned char> three(3 * 40, 7);
    ss.write((const char*)three.data(), three.size());
    std::vector<CFat> v;
    EXPECT_EQ(FailureText([&] { ss >> v; }), "CDataStream::read() : end of data");
    // The vector has grown by one batch before its elements were read, and reading the fourth
    // element failed. It keeps that size after the exception.
    EXPECT_EQ(v.size(), SerBatchElements<CFat>());
    // Guards the check above: if a batch held 200000 elements or more, the sizes could match
    // without showing any limit on growth.
    EXPECT_LT(v.size(), 200000u);

    // Strings and byte vectors claiming MAX_SIZE with a few bytes behind them.
    for (int i = 0; i < 2; i++) {
        CDataStream ssStr;
        // MAX_SIZE must still be accepted as a count, so that the failure comes from the missing
        // data and not from the count check.
        AppendCompactSize(ssStr, MAX_SIZE);
        ssStr << (uint32_t)0;
        std::string str;
        std::vector<unsigned char> vch;
        std::string strError = FailureText([&] {
            if (i == 0)
                ssStr >> str;
            else
                ssStr >> vch;
        });
        EXPECT_EQ(strError, "CDataStream::read() : end of data");
        // Capacity shows the memory really taken, which size would not. The container not read in
        // this pass stays empty and does not affect the maximum. The factor 2 leaves room for
        // growth beyond the bytes asked for.
        EXPECT_LE(std::max(str.capacity(), vch.capacity()), 2 * SER_BATCH_BYTES);
    }
}

TEST(SerializeTest, EraseAndInsertAtReadPosition)
{
    CDataStream ss = FromHex("0102030405");
    ss.erase(ss.begin(), ss.begin() + 2);  // only the read position moves
    EXPECT_EQ(Hex(ss), "030405");
    // The erase above left two consumed bytes at the front, just enough for these two. The insert
    // after this one therefore finds no room there.
    const char back[2] = {9, 8};
    ss.insert(ss.begin(), back, back + 2);  // fits in the consumed area
    EXPECT_EQ(Hex(ss), "0908030405");
    const char more[1] = {7};
    ss.insert(ss.begin(), more, more + 1);  // no consumed bytes left: a real insert
    EXPECT_EQ(Hex(ss), "070908030405");
    ss.erase(ss.begin(), ss.end());
    EXPECT_TRUE(ss.empty());
}

// Every way bytes enter the stream copies in blocks and grows the buffer itself; a string model
// under the same random operations catches a misplaced copy, a lost tail or a stale read position.
TEST(SerializeTest, BufferOperationsMatchAStringModel)
{
    // The fixed seed makes each run repeat the same operations, so the step number in a failure
    // message is enough to reproduce it.
    std::mt19937 rng(4242);
    auto Bytes = [&](size_t n) {
        std::string str(n, '\0');
        for (char& c : str)
            c = static_cast<char>(rng());
        return str;
    };
    CDataStream ss(SERTYPE_NETWORK, WIRE_PROTOCOL_VERSION);
    std::string strModel;
    for (int nStep = 0; nStep < 4000; nStep++) {
        // About a third of the lengths go up to 2999 and the rest stay below 40, which mixes large
        // growth with small edits. Length 0 occurs too.
        const size_t nLen = rng() % 3 == 0 ? rng() % 3000 : rng() % 40;
        const std::string str = Bytes(nLen);
        switch (rng() % 9) {
            case 0:
                ss.write(str.data(), str.size());
                strModel += str;
                break;
            case 1: {  // anywhere, including the front with or without consumed room
                // Adding 1 to the size lets the position fall at the very end, where an insert is
                // an append.
                const size_t nPos = strModel.empty() ? 0 : rng() % (strModel.size() + 1);
                auto it = ss.insert(ss.begin() + nPos, str.data(), str.data() + str.size());
                // The insert may move the buffer, so the returned iterator is measured against a
                // fresh begin().
                EXPECT_EQ(it - ss.begin(), static_cast<std::ptrdiff_t>(nPos));
                strModel.insert(nPos, str);
                break;
            }
            case 2: {
                // Limited to what is there, since a read past the end would throw. Those failures
                // have their own test.
                const size_t nRead = std::min(strModel.size(), nLen);
                std::string strRead(nRead, '\0');
                ss.read(&strRead[0], nRead);
                EXPECT_EQ(strRead, strModel.substr(0, nRead));
                strModel.erase(0, nRead);
                break;
            }
            case 3: {
                // The new size lies between 0 and 99 past the present one, so this both cuts the
                // tail and fills new room with c.
                const size_t nSize = rng() % (strModel.size() + 100);
                const char c = static_cast<char>(rng());
                ss.resize(nSize, c);
                strModel.resize(nSize, c);
                break;
            }
            case 4:
                // Reserving must not change the content, so the model has no matching step and the
                // checks after the switch do the work.
                ss.reserve(strModel.size() + nLen);
                break;
            case 5: {  // a partly read copy holds the unread bytes, then is written to on its own
                CDataStream copy(ss);
                copy.write(str.data(), str.size());
                EXPECT_EQ(copy.str(), strModel + str);
                ss = copy;
                strModel += str;
                break;
            }
            case 6:
                // Doubling without a bound would exhaust memory within a few dozen steps. From
                // below 100000 the result stays under 200000.
                if (strModel.size() < 100000) {
                    ss += ss;  // the source is the buffer that may move
                    strModel += strModel;
                }
                break;
            case 7: {
                CDataStream other(str.data(), str.data() + str.size(), SERTYPE_DISK, 7);
                EXPECT_EQ(other.str(), str);
                EXPECT_EQ(other.GetType(), SERTYPE_DISK);
                // The other stream has a different type and version, but appending takes over just
                // its bytes.
                ss += other;
                strModel += str;
                break;
            }
            default:
                if (strModel.size() > 200000) {
                    ss.clear();
                    strModel.clear();
                }
                break;
        }
        // Checked after each step, so a failure names the operation that caused it and not a later
        // one.
        ASSERT_EQ(ss.size(), strModel.size()) << "step " << nStep;
        ASSERT_EQ(ss.str(), strModel) << "step " << nStep;
    }

    // An empty vector has no first element to point at, so construction from it gets a check of
    // its own.
    const std::vector<unsigned char> vchEmpty, vchSome = {1, 2, 3};
    EXPECT_TRUE(CDataStream(vchEmpty, SERTYPE_NETWORK, WIRE_PROTOCOL_VERSION).empty());
    EXPECT_EQ(Hex(CDataStream(vchSome, SERTYPE_NETWORK, WIRE_PROTOCOL_VERSION)), "010203");
    EXPECT_EQ(Hex(CDataStream(std::vector<char>(2, 'A'), SERTYPE_NETWORK, WIRE_PROTOCOL_VERSION)), "4141");
}

TEST(SerializeTest, HashStreamMatchesDoubleSha256OfBytes)
{
    CSample s;
    s.nVersion = 2;
    s.vchData = {1, 2, 3};
    s.strComment = "comment";
    CDataStream ss(SERTYPE_HASH, WIRE_PROTOCOL_VERSION);
    ss << s;
    std::vector<unsigned char> v = ss.ToBytes();
    // Hashing the object directly must give the same result as serializing it into a buffer and
    // hashing those bytes twice.
    EXPECT_EQ(SerializeHash(s), DoubleSha256(v.data(), v.data() + v.size()));
    CHashStream hs;
    // Two separate writes must hash like one run of bytes: 300 is 0x012c, so the input is fd 2c 01
    // followed by 01.
    AppendCompactSize(hs, 300);
    hs << (uint8_t)1;
    CDataStream ref;
    AppendCompactSize(ref, 300);
    ref << (uint8_t)1;
    std::vector<unsigned char> r = ref.ToBytes();
    EXPECT_EQ(hs.GetHash(), DoubleSha256(r.data(), r.data() + r.size()));
}

TEST(SerializeTest, AutoFileFailures)
{
    CAutoFile nullFile(nullptr, SERTYPE_DISK, CLIENT_VERSION_NUMBER);
    char buf[4];
    uint32_t n = 0;
    EXPECT_EQ(FailureText([&] { nullFile.read(buf, 1); }), "CAutoFile::read : file handle is NULL");
    EXPECT_EQ(FailureText([&] { nullFile.write(buf, 1); }), "CAutoFile::write : file handle is NULL");
    // The operators report under their own names, so they must test the handle before handing over
    // to read() or write().
    EXPECT_EQ(FailureText([&] { nullFile << n; }), "CAutoFile::operator<< : file handle is NULL");
    EXPECT_EQ(FailureText([&] { nullFile >> n; }), "CAutoFile::operator>> : file handle is NULL");

    FILE* f = tmpfile();
    ASSERT_NE(f, nullptr);
    {
        CAutoFile file(f, SERTYPE_DISK, CLIENT_VERSION_NUMBER);
        file << (uint16_t)0xbeef;
        // Needed twice over: the position stands behind the written bytes, and C requires a
        // reposition between writing and reading the same stream.
        rewind(file.Get());
        uint16_t v;
        file >> v;
        EXPECT_EQ(v, 0xbeef);
        // Both bytes in the file have been read by now, so a 4-byte read meets the end.
        EXPECT_EQ(FailureText([&] { file >> n; }), "CAutoFile::read : end of file");
        EXPECT_TRUE(file.fail());
    }

    FILE* fReadOnly = fopen("/dev/null", "r");
    ASSERT_NE(fReadOnly, nullptr);
    CAutoFile ro(fReadOnly, SERTYPE_DISK, CLIENT_VERSION_NUMBER);
    // A stream opened for reading refuses block writes at once.
    EXPECT_EQ(FailureText([&] { ro.write(buf, 4); }), "CAutoFile::write : write failed");
}

TEST(SerializeTest, AutoFileNeverClosesStandardStreams)
{
    {
        CAutoFile out(stdout, SERTYPE_DISK, CLIENT_VERSION_NUMBER);
    }
    // The guard's destructor has run by now. stdout must still flush and still have a descriptor,
    // or later output of the test program would be lost.
    EXPECT_NE(fflush(stdout), EOF);
    EXPECT_GE(fileno(stdout), 0);
}
