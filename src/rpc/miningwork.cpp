// OpenSSL's low-level SHA-256 calls are deprecated in version 3, but the midstate needs a context
// whose chaining state is set by hand and then runs exactly one compression.
#define OPENSSL_SUPPRESS_DEPRECATED
#include "rpc/miningwork.h"

#include <openssl/sha.h>

#include <algorithm>
#include <cstring>

#include "chain/main.h"
#include "util/bignum.h"
#include "util/textformat.h"

namespace {

const size_t WORK_BUFFER_SIZE = 240;
const size_t WORK_HASH1_OFFSET = 144;

uint32_t ReadBigEndian32(const unsigned char* p)
{
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | p[3];
}

void WriteLittleEndian32(unsigned char* p, uint32_t n)
{
    p[0] = static_cast<unsigned char>(n);
    p[1] = static_cast<unsigned char>(n >> 8);
    p[2] = static_cast<unsigned char>(n >> 16);
    p[3] = static_cast<unsigned char>(n >> 24);
}

void ReverseWords(unsigned char* p, size_t nBytes)
{
    for (size_t i = 0; i + 4 <= nBytes; i += 4) {
        std::swap(p[i], p[i + 3]);
        std::swap(p[i + 1], p[i + 2]);
    }
}

uint256 ExpandedTarget(uint32_t nBits)
{
    CBigNum bnTarget;
    bnTarget.AssignCompact(nBits);
    return bnTarget.ToUint256();
}

}  // namespace

void ApplySha256Transform(uint32_t pstate[8], const unsigned char* pinput, const uint32_t pinit[8])
{
    unsigned char block[64];
    std::memcpy(block, pinput, sizeof(block));
    ReverseWords(block, sizeof(block));
    SHA256_CTX ctx;
    SHA256_Init(&ctx);
    for (int i = 0; i < 8; i++)
        ctx.h[i] = pinit[i];
    // A whole block on an empty context is compressed at once, with no padding.
    SHA256_Update(&ctx, block, sizeof(block));
    for (int i = 0; i < 8; i++)
        pstate[i] = ctx.h[i];
    OPENSSL_cleanse(&ctx, sizeof(ctx));
}

void PrepareWorkBuffers(const CBlock& block, unsigned char* pmidstate, unsigned char* pdata,
                        unsigned char* phash1)
{
    static const uint32_t pSha256Init[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                            0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    unsigned char buffer[WORK_BUFFER_SIZE] = {};
    block.WriteHeaderBytes(buffer);
    PadHashBlocks(buffer, BLOCK_HEADER_SIZE);
    PadHashBlocks(buffer + WORK_HASH1_OFFSET, 32);
    ReverseWords(buffer, sizeof(buffer));

    uint32_t pstate[8];
    ApplySha256Transform(pstate, buffer, pSha256Init);
    for (int i = 0; i < 8; i++)
        WriteLittleEndian32(pmidstate + 4 * i, pstate[i]);
    std::memcpy(pdata, buffer, WORK_DATA_SIZE);
    std::memcpy(phash1, buffer + WORK_HASH1_OFFSET, WORK_HASH1_SIZE);
}

std::string WorkTargetHex(uint32_t nBits)
{
    uint256 hashTarget = ExpandedTarget(nBits);
    return BytesToHex(hashTarget.begin(), hashTarget.end());
}

std::string TemplateTargetHex(uint32_t nBits)
{
    return ExpandedTarget(nBits).GetHex();
}

bool ReadWorkData(const std::vector<unsigned char>& vchData, uint256& hashMerkleRootRet, uint32_t& nTimeRet,
                  uint32_t& nNonceRet)
{
    if (vchData.size() != WORK_DATA_SIZE) return false;
    // Each data word is a header word with its bytes reversed, so a big-endian read of the data
    // gives the little-endian header field.
    const unsigned char* p = vchData.data();
    for (int i = 0; i < 8; i++)
        hashMerkleRootRet.SetWord(i, ReadBigEndian32(p + 36 + 4 * i));
    nTimeRet = ReadBigEndian32(p + 68);
    nNonceRet = ReadBigEndian32(p + 76);
    return true;
}

void CIssuedWorkStore::Clear()
{
    issuedWorkMap.clear();
    dequeWorkOrder.clear();
    issuedBlockList.clear();
}

CBlock* CIssuedWorkStore::AddTemplate(std::unique_ptr<CBlock> pblock)
{
    issuedBlockList.push_back(std::move(pblock));
    // The newest template is never forgotten: the caller cuts its next units from it.
    while (issuedBlockList.size() > std::max<size_t>(nMaxTemplates, 1))
        ForgetOldestTemplate();
    return issuedBlockList.back().get();
}

void CIssuedWorkStore::ForgetOldestTemplate()
{
    const CBlock* pOldest = issuedBlockList.front().get();
    for (auto it = issuedWorkMap.begin(); it != issuedWorkMap.end();) {
        if (it->second.pblock == pOldest)
            it = issuedWorkMap.erase(it);
        else
            ++it;
    }
    // Their roots stay in dequeWorkOrder until their turn comes; erasing an absent root is nothing.
    issuedBlockList.pop_front();
}

void CIssuedWorkStore::RecordWork(const uint256& hashMerkleRoot, CBlock* pblock, const CScript& scriptSig)
{
    const CIssuedWork work{pblock, scriptSig, pblock->nBits};
    auto inserted = issuedWorkMap.insert({hashMerkleRoot, work});
    if (!inserted.second) {
        inserted.first->second = work;
        return;
    }
    dequeWorkOrder.push_back(hashMerkleRoot);
    while (dequeWorkOrder.size() > std::max<size_t>(nMaxWork, 1)) {
        issuedWorkMap.erase(dequeWorkOrder.front());
        dequeWorkOrder.pop_front();
    }
}

const CIssuedWork* CIssuedWorkStore::Find(const uint256& hashMerkleRoot) const
{
    auto it = issuedWorkMap.find(hashMerkleRoot);
    return it == issuedWorkMap.end() ? nullptr : &it->second;
}
