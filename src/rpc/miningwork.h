// Work for external miners: the getwork buffers (the header as byte-swapped 32-bit words with
// SHA-256 padding, its midstate and the padded second-hash buffer), the target texts, reading a
// returned data block, and the store of work handed out (CIssuedWorkStore) with its bounds.
// The functions keep no state and are safe for concurrent use; a CIssuedWorkStore belongs to its
// caller (each mining command keeps one under cs_main).
#ifndef QUILLARET_RPC_MININGWORK_H
#define QUILLARET_RPC_MININGWORK_H

#include <cstddef>
#include <cstdint>
#include <deque>
#include <list>
#include <map>
#include <memory>
#include <string>

#include "chain/block.h"
#include "script/script.h"
#include "util/uint256.h"

/** Bytes of the work data block (the header with its SHA-256 padding), of the second-hash buffer
 *  and of the midstate. */
static const size_t WORK_DATA_SIZE = 128;
static const size_t WORK_HASH1_SIZE = 64;
static const size_t WORK_MIDSTATE_SIZE = 32;

/** The SHA-256 state after one compression of the 64 bytes at pinput, which hold byte-swapped
 *  words (as in the work data), starting from the eight words of pinit. */
void ApplySha256Transform(uint32_t pstate[8], const unsigned char* pinput, const uint32_t pinit[8]);

/** The work buffers of a header: pmidstate gets the SHA-256 state after its first 64 bytes (each
 *  word least significant byte first), pdata the 128-byte data block and phash1 the 64-byte
 *  second-hash buffer, both with every 32-bit word byte-reversed. */
void PrepareWorkBuffers(const CBlock& block, unsigned char* pmidstate, unsigned char* pdata,
                        unsigned char* phash1);

/** getwork's target text: the expanded compact target, least significant byte first. */
std::string WorkTargetHex(uint32_t nBits);
/** getblocktemplate's target text: the expanded compact target, most significant byte first. */
std::string TemplateTargetHex(uint32_t nBits);

/** The header fields a miner returns in a data block: the words reversed back give the
 *  serialized header in the first 80 bytes. False unless vchData holds exactly 128 bytes. */
bool ReadWorkData(const std::vector<unsigned char>& vchData, uint256& hashMerkleRootRet, uint32_t& nTimeRet,
                  uint32_t& nNonceRet);

/** One work unit handed out: the template it was cut from, the coinbase input script it had and
 *  the compact target it carried (on the test network later units of the same template may carry
 *  another). */
struct CIssuedWork
{
    CBlock* pblock;
    CScript scriptSig;
    uint32_t nBits;
};

/**
 * The templates built and the work units handed out since the best block last changed. Both are
 * bounded while the tip stays the same, so a client asking for work in a loop cannot grow them
 * without end: past nMaxWork units the oldest unit is forgotten, past nMaxTemplates templates the
 * oldest template goes with every unit cut from it. A forgotten unit's solution is refused as
 * stale would be.
 */
class CIssuedWorkStore
{
public:
    static constexpr size_t DEFAULT_MAX_WORK = 10000;
    static constexpr size_t DEFAULT_MAX_TEMPLATES = 32;

    explicit CIssuedWorkStore(size_t nMaxWorkIn = DEFAULT_MAX_WORK,
                              size_t nMaxTemplatesIn = DEFAULT_MAX_TEMPLATES)
        : nMaxWork(nMaxWorkIn), nMaxTemplates(nMaxTemplatesIn)
    {
    }
    CIssuedWorkStore(const CIssuedWorkStore&) = delete;
    CIssuedWorkStore& operator=(const CIssuedWorkStore&) = delete;

    /** Forgets every unit and deletes every template. */
    void Clear();
    /** Takes ownership of a new template and returns it; may forget the oldest template. */
    CBlock* AddTemplate(std::unique_ptr<CBlock> pblock);
    /** Records the unit whose data carries hashMerkleRoot, with pblock's current nBits; may
     *  forget the oldest unit. REQUIRES: pblock was added and is still held. */
    void RecordWork(const uint256& hashMerkleRoot, CBlock* pblock, const CScript& scriptSig);
    /** The unit of that merkle root, or nullptr. */
    const CIssuedWork* Find(const uint256& hashMerkleRoot) const;

    size_t WorkCount() const { return issuedWorkMap.size(); }
    size_t TemplateCount() const { return issuedBlockList.size(); }

private:
    size_t nMaxWork;
    size_t nMaxTemplates;
    std::map<uint256, CIssuedWork> issuedWorkMap;
    /** The merkle roots of issuedWorkMap, oldest first. */
    std::deque<uint256> dequeWorkOrder;
    std::list<std::unique_ptr<CBlock>> issuedBlockList;

    void ForgetOldestTemplate();
};

/** Drops the state getwork, getworkex and getblocktemplate keep (templates, reserve keys,
 *  counters), as at process start: for tests, whose chains and wallets come and go. REQUIRES:
 *  cs_main, and the wallet the reserve keys were made on still exists. */
void ResetExternalMiningState();

#endif
