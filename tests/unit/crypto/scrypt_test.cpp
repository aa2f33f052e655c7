/*
 * Checks the scrypt header hash and its HMAC and PBKDF2 building blocks against OpenSSL, for each
 * variant that this CPU can run. A shared table of random headers, hashed once through OpenSSL,
 * supplies the expected values for the batch tests. Those tests vary scratchpad alignment, batch
 * size, scratchpad width and thread count. Some tests force a variant for the whole process; an
 * object on the stack undoes that at the end, so that the order of the tests does not matter.
 */
#include "crypto/scrypt.h"
#include "util/uint256.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

/** The published scrypt function through OpenSSL: the header as password and salt, N=1024, r=1, p=1. */
uint256 OracleHash(const unsigned char* pheader)
{
    // The zero after N, r and p selects OpenSSL's default memory limit. Failure throws, because a
    // hash left unfilled would look like a wrong answer from the code under test.
    uint256 hash;
    if (EVP_PBE_scrypt(reinterpret_cast<const char*>(pheader), SCRYPT_HEADER_SIZE, pheader,
                       SCRYPT_HEADER_SIZE, 1024, 1, 1, 0, hash.begin(), 32) != 1)
        throw std::runtime_error("EVP_PBE_scrypt failed");
    return hash;
}

// Writes bytes in memory order, high digit first, so 0x5a becomes "5a". Comparing such strings
// makes a failed test print readable values.
std::string HexBytes(const unsigned char* p, size_t n)
{
    static const char* pszDigits = "0123456789abcdef";
    std::string str;
    for (size_t i = 0; i < n; i++) {
        str += pszDigits[p[i] >> 4];
        str += pszDigits[p[i] & 15];
    }
    return str;
}

// The sequence of std::mt19937 is fixed by the standard, so a seed gives the same bytes on each
// platform and a failure can be repeated. Each byte is the low 8 bits of one draw.
std::vector<unsigned char> RandomBytes(size_t n, uint32_t nSeed)
{
    std::mt19937 rng(nSeed);
    std::vector<unsigned char> vch(n);
    for (unsigned char& c : vch)
        c = static_cast<unsigned char>(rng());
    return vch;
}

/** A thousand random headers and their oracle hashes, computed once for the whole suite. */
struct CRandomHeaders
{
    static constexpr size_t COUNT = 1000;
    // A default member initializer, so the headers are filled before the constructor body reads
    // them through Header().
    std::vector<unsigned char> vchHeaders = RandomBytes(COUNT * SCRYPT_HEADER_SIZE, 20240917);
    std::vector<uint256> vExpected;
    CRandomHeaders()
    {
        for (size_t i = 0; i < COUNT; i++)
            vExpected.push_back(OracleHash(Header(i)));
    }
    // The headers lie back to back, so a pointer to one also serves as the start of a batch. The
    // index must be below COUNT, and a batch must end within the table.
    const unsigned char* Header(size_t i) const { return &vchHeaders[i * SCRYPT_HEADER_SIZE]; }
};

// Built on the first call, so a run that uses none of these headers does not pay for a thousand
// oracle hashes. Initialization of a local static is thread-safe.
const CRandomHeaders& RandomHeaders()
{
    static const CRandomHeaders headers;
    return headers;
}

std::vector<const CScryptVariant*> AvailableVariants()
{
    std::vector<const CScryptVariant*> vVariants;
    for (const std::string& strName : ListScryptVariants())
        vVariants.push_back(FindScryptVariant(strName));
    return vVariants;
}

/** Restores the automatic variant choice when a test that forces one ends, however it ends. */
struct CForcedVariantReset
{
    ~CForcedVariantReset() { ForceScryptVariant(""); }
};

}  // namespace

TEST(ScryptTest, HmacAndPbkdf2MatchOpenSsl)
{
    const std::vector<unsigned char> vchKey = RandomBytes(SCRYPT_HEADER_SIZE, 1);
    const std::vector<unsigned char> vchData = RandomBytes(200, 2);

    // The keyed state is copied and fed in pieces; each copy must give the one-shot HMAC.
    CHmacSha256State keyed;
    HmacSha256Begin(keyed, vchKey.data());
    // SHA-256 works on 64-byte blocks and needs 9 bytes for padding, so 55 is the longest message
    // whose padding still fits its block, and 119 = 64 + 55 is the same edge one block later.
    // Length 0 makes two empty updates.
    for (size_t nLen : {size_t(0), size_t(1), size_t(55), size_t(64), size_t(119), size_t(200)}) {
        CHmacSha256State state = keyed;
        HmacSha256Update(state, vchData.data(), nLen / 2);
        HmacSha256Update(state, vchData.data() + nLen / 2, nLen - nLen / 2);
        unsigned char vchMac[32], vchExpected[32];
        HmacSha256Finish(state, vchMac);
        unsigned int nExpectedLen = 0;
        HMAC(EVP_sha256(), vchKey.data(), static_cast<int>(vchKey.size()), vchData.data(), nLen, vchExpected,
             &nExpectedLen);
        ASSERT_EQ(nExpectedLen, 32u);
        EXPECT_EQ(HexBytes(vchMac, 32), HexBytes(vchExpected, 32)) << "data length " << nLen;
    }

    const struct
    {
        // PBKDF2 makes its output in 32-byte blocks. 31 cuts the first one short, 33 and 65 need
        // one byte of a further block, and 100 takes three blocks and 4 bytes. The first two rows
        // have the output sizes scrypt needs with r = 1: a 128-byte block at the start and a
        // 32-byte hash at the end.
        size_t nSaltLen, nOutLen;
    } vCases[] = {{80, 128}, {128, 32}, {0, 32}, {3, 1}, {80, 31}, {80, 33}, {64, 65}, {200, 100}};
    for (const auto& c : vCases) {
        std::vector<unsigned char> vchOut(c.nOutLen), vchExpected(c.nOutLen);
        Pbkdf2HmacSha256(vchKey.data(), vchData.data(), c.nSaltLen, vchOut.data(), vchOut.size());
        ASSERT_EQ(
            PKCS5_PBKDF2_HMAC(reinterpret_cast<const char*>(vchKey.data()), static_cast<int>(vchKey.size()),
                              vchData.data(), static_cast<int>(c.nSaltLen), 1, EVP_sha256(),
                              static_cast<int>(c.nOutLen), vchExpected.data()),
            1);
        EXPECT_EQ(vchOut, vchExpected) << "salt " << c.nSaltLen << " out " << c.nOutLen;
    }
}

TEST(ScryptTest, KnownAnswersInEveryVariant)
{
    std::vector<unsigned char> vchAscending(SCRYPT_HEADER_SIZE);
    for (size_t i = 0; i < vchAscending.size(); i++)
        vchAscending[i] = static_cast<unsigned char>(i);
    const struct
    {
        std::vector<unsigned char> vchHeader;
        const char* pszHash;  // output bytes in order
    } vCases[] = {
        {std::vector<unsigned char>(SCRYPT_HEADER_SIZE, 0x00),
         "161d0876f3b93b1048cda1bdeaa7332ee210f7131b42013cb43913a6553a4b69"},
        {vchAscending, "bc540a1a801df96e493005c71e010e2d387607fbf0fec416fd3c2645aa1ba9d2"},
        {std::vector<unsigned char>(SCRYPT_HEADER_SIZE, 0xff),
         "5253069c14ecedf978745486375ee37415e977f55cdbedac31ebee8bf33dd127"},
    };
    CForcedVariantReset reset;
    for (const auto& c : vCases) {
        uint256 hashOracle = OracleHash(c.vchHeader.data());
        // The table is checked against OpenSSL first, so a wrong constant can be told apart from a
        // wrong variant.
        EXPECT_EQ(HexBytes(hashOracle.begin(), 32), c.pszHash);
        for (const std::string& strName : ListScryptVariants()) {
            ASSERT_TRUE(ForceScryptVariant(strName));
            uint256 hash = ScryptHash(c.vchHeader.data());
            EXPECT_EQ(HexBytes(hash.begin(), 32), c.pszHash) << strName;
            // The batch entry with a count of one must agree with the single-hash entry. The
            // scratchpad is sized for the widest possible variant, so it suffices whichever one is
            // forced.
            uint256 hashMulti;
            std::vector<unsigned char> vchScratchpad(ScryptMultiScratchpadSize(SCRYPT_MAX_LANES));
            ScryptHashMulti(c.vchHeader.data(), 1, &hashMulti, vchScratchpad.data(), vchScratchpad.size());
            EXPECT_EQ(hashMulti, hash) << strName;
        }
    }
}

TEST(ScryptTest, EveryVariantMatchesOpenSslOnRandomHeaders)
{
    const CRandomHeaders& headers = RandomHeaders();
    for (const CScryptVariant* pVariant : AvailableVariants()) {
        std::vector<unsigned char> vchScratchpad(ScryptMultiScratchpadSize(pVariant->nLanes));
        std::vector<uint256> vHashes(headers.COUNT);
        // One call hashes the whole table, which makes the variant go through many full passes
        // before whatever remainder its width leaves.
        ScryptHashMultiWithVariant(*pVariant, headers.Header(0), headers.COUNT, vHashes.data(),
                                   vchScratchpad.data(), vchScratchpad.size());
        size_t nMismatches = 0;
        for (size_t i = 0; i < headers.COUNT; i++)
            if (vHashes[i] != headers.vExpected[i] && nMismatches++ < 5)
                ADD_FAILURE() << pVariant->pszName << " header " << i;
        EXPECT_EQ(nMismatches, 0u) << pVariant->pszName;
    }
}

TEST(ScryptTest, EveryScratchpadAlignment)
{
    const CRandomHeaders& headers = RandomHeaders();
    CForcedVariantReset reset;
    const unsigned char nCanary = 0xa5;
    for (const CScryptVariant* pVariant : AvailableVariants()) {
        // ScryptHashWithScratchpad below takes no variant, so it depends on the forced choice. The
        // batch call names its variant itself.
        ASSERT_TRUE(ForceScryptVariant(pVariant->pszName));
        // Exactly the documented size at each offset, with guard bytes around it that must stay intact.
        const size_t nSize = ScryptMultiScratchpadSize(pVariant->nLanes);
        // 64 guard bytes come first. Rounding up takes at most 63 bytes and the offset at most 63
        // more, so the scratchpad ends no later than 64 + 126 + nSize and at least 2 guard bytes
        // remain behind it.
        std::vector<unsigned char> vchBuffer(64 + nSize + 64 + 64);
        for (size_t nOffset = 0; nOffset < 64; nOffset++) {
            std::fill(vchBuffer.begin(), vchBuffer.end(), nCanary);
            unsigned char* pBase = vchBuffer.data() + 64;
            // Rounds up to a multiple of 64 and then adds the offset. An address that is 16 past a
            // multiple moves by 48; one that is already aligned moves by (64 - 0) % 64 = 0, which
            // is what the outer remainder is for.
            pBase += (64 - reinterpret_cast<uintptr_t>(pBase) % 64) % 64 + nOffset;
            // A different run of headers at each offset, all of them inside the table.
            size_t nFirst = nOffset * pVariant->nLanes % (headers.COUNT - pVariant->nLanes + 1);
            std::vector<uint256> vHashes(pVariant->nLanes);
            ScryptHashMultiWithVariant(*pVariant, headers.Header(nFirst), vHashes.size(), vHashes.data(),
                                       pBase, nSize);
            for (size_t k = 0; k < vHashes.size(); k++)
                EXPECT_EQ(vHashes[k], headers.vExpected[nFirst + k])
                    << pVariant->pszName << " offset " << nOffset;
            if (pVariant->nLanes == 1) {
                EXPECT_EQ(ScryptHashWithScratchpad(headers.Header(nFirst), pBase), headers.vExpected[nFirst])
                    << pVariant->pszName << " offset " << nOffset;
            }
            for (unsigned char* p = vchBuffer.data(); p < pBase; p++)
                ASSERT_EQ(*p, nCanary) << "before the buffer";
            for (unsigned char* p = pBase + nSize; p < vchBuffer.data() + vchBuffer.size(); p++)
                ASSERT_EQ(*p, nCanary) << "after the buffer";
        }
    }
}

TEST(ScryptTest, MultiCountsAndScratchpadWidths)
{
    const CRandomHeaders& headers = RandomHeaders();
    for (const CScryptVariant* pVariant : AvailableVariants()) {
        // Full width, one hash's worth (falls back to a single-lane variant) and widths in between.
        for (size_t nLanes : {pVariant->nLanes, size_t(1), size_t(3), pVariant->nLanes + 1}) {
            std::vector<unsigned char> vchScratchpad(ScryptMultiScratchpadSize(nLanes));
            // Counts on both sides of multiples of 4, 8 and 16 leave different remainders: 21
            // headers in 8 lanes are two full passes and 5 left over. Zero must write nothing.
            for (size_t nCount : {0, 1, 2, 3, 4, 5, 7, 8, 9, 12, 16, 17, 20, 21, 23, 32, 37}) {
                // The extra element at the end stays null unless a pass with unused lanes writes
                // beyond the requested count.
                std::vector<uint256> vHashes(nCount + 1);
                ScryptHashMultiWithVariant(*pVariant, headers.Header(100), nCount, vHashes.data(),
                                           vchScratchpad.data(), vchScratchpad.size());
                for (size_t i = 0; i < nCount; i++)
                    EXPECT_EQ(vHashes[i], headers.vExpected[100 + i])
                        << pVariant->pszName << " lanes " << nLanes << " count " << nCount << " hash " << i;
                EXPECT_TRUE(vHashes[nCount].IsNull()) << "wrote past the output";
            }
        }
    }

    std::vector<unsigned char> vchSmall(SCRYPT_SCRATCHPAD_SIZE);
    uint256 hash;
    // Less than one hash's scratchpad however the buffer lies.
    EXPECT_THROW(ScryptHashMulti(headers.Header(0), 1, &hash, vchSmall.data(), SCRYPT_SCRATCHPAD_BYTES - 1),
                 std::invalid_argument);
    EXPECT_THROW(ScryptHashMulti(headers.Header(0), 1, &hash, vchSmall.data(), 0), std::invalid_argument);
}

TEST(ScryptTest, VariantSelection)
{
    CForcedVariantReset reset;
    std::vector<std::string> vNames = ListScryptVariants();
    ASSERT_FALSE(vNames.empty());
    EXPECT_EQ(vNames.front(), "portable");
    // The automatic choice is the last name in the list, while the portable variant comes first.
    EXPECT_EQ(GetScryptVariantName(), vNames.back());
    EXPECT_EQ(FindScryptVariant("no-such-variant"), nullptr);
    EXPECT_FALSE(ForceScryptVariant("no-such-variant"));
    // A refused name must leave the current choice as it was.
    EXPECT_EQ(GetScryptVariantName(), vNames.back());
    for (const std::string& strName : vNames) {
        ASSERT_TRUE(ForceScryptVariant(strName));
        EXPECT_EQ(GetScryptVariantName(), strName);
        // The preferred batch follows the forced variant: it is the number of headers that variant
        // handles in one pass.
        EXPECT_EQ(ScryptPreferredBatch(), FindScryptVariant(strName)->nLanes);
    }
    EXPECT_TRUE(ForceScryptVariant(""));
    EXPECT_EQ(GetScryptVariantName(), vNames.back());
#if defined(__x86_64__)
    // The widest variant the CPU runs does the batches; one it cannot run is neither listed nor forced.
    const bool fAvx512 = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl");
    if (fAvx512) {
        EXPECT_EQ(GetScryptVariantName(), "avx512");
    } else if (__builtin_cpu_supports("avx2")) {
        EXPECT_EQ(GetScryptVariantName(), "avx2");
    }
    EXPECT_EQ(FindScryptVariant("avx512") != nullptr, fAvx512);
    if (!fAvx512) {
        EXPECT_FALSE(ForceScryptVariant("avx512"));
    }
#endif

    // Single hashes take the timed single-lane core unless a single-lane one is forced; the timing
    // happens once, so the choice stays put.
    const std::string strSingle = GetScryptSingleVariantName();
    const CScryptVariant* pSingle = FindScryptVariant(strSingle);
    ASSERT_NE(pSingle, nullptr) << strSingle;
    EXPECT_EQ(pSingle->nLanes, 1u);
    for (const std::string& strName : vNames) {
        ASSERT_TRUE(ForceScryptVariant(strName));
        // Forcing a variant with several lanes cannot serve a single hash, so the timed choice
        // stays in place. Forcing a single-lane one overrides it.
        EXPECT_EQ(GetScryptSingleVariantName(),
                  FindScryptVariant(strName)->nLanes == 1 ? strName : strSingle);
    }
    EXPECT_TRUE(ForceScryptVariant(""));
    EXPECT_EQ(GetScryptSingleVariantName(), strSingle);
}

// Runs six threads at once on separate parts of the table: thread t takes the 48 headers from t *
// 48, so the last one ends at index 287. Working state shared between calls would show up as wrong
// hashes.
TEST(ScryptTest, ConcurrentThreadsAgree)
{
    // Fetching the table here completes its slow construction before any thread starts.
    const CRandomHeaders& headers = RandomHeaders();
    const size_t nPerThread = 48;
    for (const CScryptVariant* pVariant : AvailableVariants()) {
        std::vector<std::thread> vThreads;
        // Has its full size before the threads start and never grows. Each thread writes just its
        // own element, so no lock is needed, and the results are read after the joins.
        std::vector<size_t> vMismatches(6, 0);
        for (size_t t = 0; t < vMismatches.size(); t++) {
            // t is captured by value because the loop changes it while the threads run. The rest
            // is captured by reference, which holds because the threads are joined before those
            // objects go out of scope.
            vThreads.emplace_back([&, t] {
                std::vector<unsigned char> vchScratchpad(ScryptMultiScratchpadSize(pVariant->nLanes));
                std::vector<uint256> vHashes(nPerThread);
                size_t nFirst = t * nPerThread;
                ScryptHashMultiWithVariant(*pVariant, headers.Header(nFirst), nPerThread, vHashes.data(),
                                           vchScratchpad.data(), vchScratchpad.size());
                for (size_t i = 0; i < nPerThread; i++) {
                    if (vHashes[i] != headers.vExpected[nFirst + i]) vMismatches[t]++;
                    // The single-hash entry with its stack scratchpad, interleaved with the wide passes.
                    if (i % 8 == 0 && ScryptHash(headers.Header(nFirst + i)) != headers.vExpected[nFirst + i])
                        vMismatches[t]++;
                }
            });
        }
        for (std::thread& thread : vThreads)
            thread.join();
        for (size_t t = 0; t < vMismatches.size(); t++)
            EXPECT_EQ(vMismatches[t], 0u) << pVariant->pszName << " thread " << t;
    }
}
