#include "util/random.h"

#include <openssl/rand.h>

#include <chrono>
#include <cstring>
#include <limits>
#include <stdexcept>

void AddTimerEntropy()
{
    int64_t nCounter = std::chrono::high_resolution_clock::now().time_since_epoch().count();
    RAND_add(&nCounter, sizeof(nCounter), 1.5);
    std::memset(&nCounter, 0, sizeof(nCounter));
}

void RandAddSeed()
{
    // OpenSSL 3 reseeds itself from the operating system; what is left for us is the clock.
    AddTimerEntropy();
}

void GetStrongRandBytes(unsigned char* buf, size_t n)
{
    if (n == 0) return;
    if (RAND_bytes(buf, static_cast<int>(n)) != 1) {
        std::memset(buf, 0, n);
        throw std::runtime_error("GetStrongRandBytes() : RAND_bytes failed");
    }
}

// For draws that protect no secret a failed generator is not fatal, but the value must still
// be defined: the buffer starts zeroed and the clock is mixed in.
static uint64_t RandomUint64()
{
    uint64_t n = 0;
    if (RAND_bytes(reinterpret_cast<unsigned char*>(&n), sizeof(n)) != 1)
        n ^= static_cast<uint64_t>(std::chrono::high_resolution_clock::now().time_since_epoch().count());
    return n;
}

uint64_t RandomBelow(uint64_t n)
{
    if (n == 0) return 0;
    uint64_t nRange = (std::numeric_limits<uint64_t>::max() / n) * n;
    uint64_t nRand;
    do {
        nRand = RandomUint64();
    } while (nRand >= nRange);
    return nRand % n;
}

int RandomIntBelow(int n)
{
    if (n <= 0) return 0;
    return static_cast<int>(RandomBelow(static_cast<uint64_t>(n)));
}

uint256 RandomUint256()
{
    uint256 hash;
    if (RAND_bytes(hash.begin(), static_cast<int>(hash.size())) != 1) {
        for (unsigned int i = 0; i < hash.size() / 8; i++) {
            uint64_t n = RandomUint64();
            std::memcpy(hash.begin() + 8 * i, &n, 8);
        }
    }
    return hash;
}
