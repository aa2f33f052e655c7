// Finds and checks the built-in genesis values.
//
//   quillaret_genesis          draws fresh key pairs until the main network's genesis block (its
//                              fixed nonce, the coinbase paying the key) meets its target, then
//                              searches the lowest test-network nonce for the same coinbase, and
//                              prints the values to build in. Only the public key is ever shown:
//                              each private key is wiped when its attempt is done.
//   quillaret_genesis --check  rebuilds both genesis blocks from the built-in values and checks
//                              their hashes, the merkle root and the proof of work; exit code 0
//                              when everything holds.
//
// Both searches run on every core with the multi-header scrypt. Nothing here logs or touches a
// data directory.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "chain/block.h"
#include "chain/main.h"
#include "crypto/key.h"
#include "crypto/scrypt.h"
#include "util/bignum.h"
#include "util/textformat.h"

namespace {

CBigNum TargetOf(uint32_t nBits)
{
    CBigNum bnTarget;
    bnTarget.AssignCompact(nBits);
    return bnTarget;
}

/** The proof-of-work rule, without the logging of the node's own check. */
bool MeetsTarget(const uint256& hashPoW, uint32_t nBits)
{
    CBigNum bnTarget = TargetOf(nBits);
    if (bnTarget <= CBigNum(0) || bnTarget > bnPowTargetLimit) return false;
    return hashPoW <= bnTarget.ToUint256();
}

unsigned int ThreadCount()
{
    unsigned int n = std::thread::hardware_concurrency();
    return n == 0 ? 1 : n;
}

double SecondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

struct CKeySearch
{
    std::atomic<bool> fFound{false};
    std::atomic<uint64_t> nTried{0};
    std::mutex mutex;
    std::vector<unsigned char> vchPubKey;
};

void SearchKeys(CKeySearch& search)
{
    const size_t nBatch = std::max<size_t>(ScryptPreferredBatch(), 1);
    const uint256 hashTarget = TargetOf(GENESIS_BITS).ToUint256();
    std::vector<unsigned char> vScratch(ScryptMultiScratchpadSize(nBatch));
    std::vector<unsigned char> vHeaders(nBatch * BLOCK_HEADER_SIZE);
    std::vector<uint256> vHashes(nBatch);
    std::vector<std::vector<unsigned char>> vPubKeys(nBatch);

    while (!search.fFound) {
        for (size_t i = 0; i < nBatch; i++) {
            CKey key;
            key.MakeNewKey(false);
            vPubKeys[i] = key.GetPubKey().Raw();
            // The key goes out of scope here; its secret is wiped and never seen again.
            CBlock block = BuildGenesisBlockWithKey(vPubKeys[i], GENESIS_TIME_MAIN, GENESIS_NONCE_MAIN);
            block.WriteHeaderBytes(&vHeaders[i * BLOCK_HEADER_SIZE]);
        }
        ScryptHashMulti(vHeaders.data(), nBatch, vHashes.data(), vScratch.data(), vScratch.size());
        search.nTried += nBatch;
        for (size_t i = 0; i < nBatch; i++) {
            if (vHashes[i] <= hashTarget) {
                std::lock_guard<std::mutex> guard(search.mutex);
                if (!search.fFound) {
                    search.vchPubKey = vPubKeys[i];
                    search.fFound = true;
                }
                return;
            }
        }
    }
}

struct CNonceSearch
{
    std::atomic<uint64_t> nNextChunk{0};
    /** The lowest nonce found so far; above 2^32 while none is. */
    std::atomic<uint64_t> nBest{UINT64_MAX};
};

const uint64_t NONCE_CHUNK = 4096;

// Chunks are handed out in increasing order and a thread stops only at a chunk that starts past
// the best nonce found, so the result is the lowest nonce that works, whatever the thread count.
void SearchNonces(CNonceSearch& search, const CBlock& blockBase)
{
    const size_t nBatch = std::max<size_t>(ScryptPreferredBatch(), 1);
    const uint256 hashTarget = TargetOf(blockBase.nBits).ToUint256();
    std::vector<unsigned char> vScratch(ScryptMultiScratchpadSize(nBatch));
    std::vector<unsigned char> vHeaders(nBatch * BLOCK_HEADER_SIZE);
    std::vector<uint256> vHashes(nBatch);
    CBlock block = blockBase;

    while (true) {
        uint64_t nStart = search.nNextChunk.fetch_add(1) * NONCE_CHUNK;
        if (nStart > 0xFFFFFFFFull || nStart > search.nBest) return;
        for (uint64_t nBase = nStart; nBase < nStart + NONCE_CHUNK; nBase += nBatch) {
            size_t nCount = 0;
            for (; nCount < nBatch && nBase + nCount <= 0xFFFFFFFFull; nCount++) {
                block.nNonce = static_cast<uint32_t>(nBase + nCount);
                block.WriteHeaderBytes(&vHeaders[nCount * BLOCK_HEADER_SIZE]);
            }
            if (nCount == 0) return;
            ScryptHashMulti(vHeaders.data(), nCount, vHashes.data(), vScratch.data(), vScratch.size());
            for (size_t i = 0; i < nCount; i++) {
                if (vHashes[i] <= hashTarget) {
                    uint64_t nFound = nBase + i;
                    uint64_t nPrev = search.nBest;
                    while (nFound < nPrev && !search.nBest.compare_exchange_weak(nPrev, nFound)) {
                    }
                    return;
                }
            }
        }
    }
}

int RunSearch()
{
    InitEcContext();
    const unsigned int nThreads = ThreadCount();
    fprintf(stderr, "searching with %u threads, scrypt variant %s\n", nThreads,
            GetScryptVariantName().c_str());

    auto start = std::chrono::steady_clock::now();
    CKeySearch keySearch;
    {
        std::vector<std::thread> vThreads;
        for (unsigned int i = 0; i < nThreads; i++)
            vThreads.emplace_back(SearchKeys, std::ref(keySearch));
        while (!keySearch.fFound) {
            std::this_thread::sleep_for(std::chrono::seconds(5));
            fprintf(stderr, "  %" PRIu64 " keys tried, %.0f s\n", keySearch.nTried.load(),
                    SecondsSince(start));
        }
        for (std::thread& thread : vThreads)
            thread.join();
    }
    double nKeySeconds = SecondsSince(start);

    start = std::chrono::steady_clock::now();
    CBlock blockTest = BuildGenesisBlockWithKey(keySearch.vchPubKey, GENESIS_TIME_TESTNET, 0);
    CNonceSearch nonceSearch;
    {
        std::vector<std::thread> vThreads;
        for (unsigned int i = 0; i < nThreads; i++)
            vThreads.emplace_back(SearchNonces, std::ref(nonceSearch), std::cref(blockTest));
        for (std::thread& thread : vThreads)
            thread.join();
    }
    double nNonceSeconds = SecondsSince(start);
    if (nonceSearch.nBest > 0xFFFFFFFFull) {
        fprintf(stderr, "no test-network nonce meets the target for this key; run again\n");
        return 1;
    }
    blockTest.nNonce = static_cast<uint32_t>(nonceSearch.nBest.load());

    CBlock blockMain = BuildGenesisBlockWithKey(keySearch.vchPubKey, GENESIS_TIME_MAIN, GENESIS_NONCE_MAIN);
    printf("key search: %" PRIu64 " keys, %.1f s; nonce search: %u nonces, %.1f s\n", keySearch.nTried.load(),
           nKeySeconds, blockTest.nNonce + 1, nNonceSeconds);
    printf("pszGenesisPubKey      = \"%s\"\n", BytesToHex(keySearch.vchPubKey).c_str());
    printf("pszGenesisHashMain    = \"0x%s\"\n", blockMain.GetHash().ToString().c_str());
    printf("pszGenesisHashTestNet = \"0x%s\"\n", blockTest.GetHash().ToString().c_str());
    printf("pszGenesisMerkleRoot  = \"0x%s\"\n", blockMain.hashMerkleRoot.ToString().c_str());
    printf("GENESIS_NONCE_TESTNET = %u\n", blockTest.nNonce);
    printf("main PoW hash         = %s\n", blockMain.GetPoWHash().ToString().c_str());
    printf("test PoW hash         = %s\n", blockTest.GetPoWHash().ToString().c_str());
    return 0;
}

int RunCheck()
{
    bool fAllGood = true;
    auto Report = [&](bool fGood, const char* pszWhat, const std::string& strDetail) {
        printf("%s  %s%s%s\n", fGood ? "ok  " : "FAIL", pszWhat, strDetail.empty() ? "" : ": ",
               strDetail.c_str());
        fAllGood = fAllGood && fGood;
    };

    const std::vector<unsigned char> vchPubKey = HexToBytes(pszGenesisPubKey);
    CKey key;
    Report(vchPubKey.size() == 65 && key.SetPubKey(CPublicKey(vchPubKey)),
           "public key is a 65-byte curve point", "");

    const struct
    {
        bool fTestNet;
        const char* pszName;
        const char* pszHash;
    } vNetworks[] = {
        {false, "main", pszGenesisHashMain},
        {true, "test", pszGenesisHashTestNet},
    };
    for (const auto& net : vNetworks) {
        CBlock block = BuildGenesisBlock(net.fTestNet);
        std::string strName(net.pszName);
        Report(block.GetHash() == uint256(net.pszHash), (strName + " genesis hash").c_str(),
               block.GetHash().ToString());
        Report(block.hashMerkleRoot == uint256(pszGenesisMerkleRoot), (strName + " merkle root").c_str(),
               block.hashMerkleRoot.ToString());
        Report(MeetsTarget(block.GetPoWHash(), block.nBits), (strName + " proof of work").c_str(),
               block.GetPoWHash().ToString());
    }
    return fAllGood ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 2 && std::strcmp(argv[1], "--check") == 0) return RunCheck();
    if (argc == 1) return RunSearch();
    fprintf(stderr, "usage: %s [--check]\n", argv[0]);
    return 2;
}
