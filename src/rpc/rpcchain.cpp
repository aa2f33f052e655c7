// The chain query commands: getblockcount, getblockhash, getblock, getdifficulty,
// getnetworkhashps and getrawmempool, with the block's JSON form and the network hash-rate
// estimate that getmininginfo shares. Every handler runs under cs_main (the dispatcher's).
#include <stdexcept>
#include <vector>

#include "chain/block.h"
#include "chain/chainindex.h"
#include "chain/main.h"
#include "chain/merkletx.h"
#include "chain/txmempool.h"
#include "rpc/rpcprotocol.h"
#include "rpc/rpcserver.h"

// Answers chain queries from the block index that hangs off pindexBestChain, from the memory pool
// and, for getblock alone, from a block read off disk. The estimate walks pprev back from the tip,
// takes the time between the two ends and scales the tip's difficulty by 2^32 hashes: difficulty 1
// and 120 blocks over 7200 seconds make 60 seconds a block, so 4294967296 / 60 gives 71582788. It
// is 0 without a tip or a positive span. getnetworkhashps hands its window to it, and getblock
// leaves its reply to BlockInfoToJSON.
int64_t EstimateNetworkHashRate(int nBlocks)
{
    const CChainIndexEntry* pindexTip = pindexBestChain;
    if (pindexTip == nullptr) return 0;
    const int nHeight = pindexTip->nBlockHeight;
    // The blocks since the last multiple of 2016, whatever the retarget interval.
    if (nBlocks <= 0) nBlocks = nHeight % 2016 + 1;
    // The walk can take no more than nHeight steps, and the average below must divide by the steps
    // really taken. At height 5000 the default window is 5000 % 2016 + 1 = 969 and stays; at
    // height 0 it becomes 0, which is caught before the division.
    if (nBlocks > nHeight) nBlocks = nHeight;

    const CChainIndexEntry* pindexFirst = pindexTip;
    for (int i = 0; i < nBlocks && pindexFirst->pprev != nullptr; i++)
        pindexFirst = pindexFirst->pprev;
    const int64_t nTimeSpan = pindexTip->GetBlockTime() - pindexFirst->GetBlockTime();
    // No span to measure over (a chain of the genesis block alone, equal or falling times).
    if (nBlocks <= 0 || nTimeSpan <= 0) return 0;
    return static_cast<int64_t>(ComputeDifficulty(pindexTip) * 4294967296.0 /
                                (static_cast<double>(nTimeSpan) / nBlocks));
}

// Needs a block with at least one transaction, since vtx[0] is read unchecked, and a non-null
// pindex that is this block's own entry: height, difficulty and both neighbours come from the
// entry, the rest from the block.
CJSONValue BlockInfoToJSON(const CBlock& block, const CChainIndexEntry* pindex)
{
    JSONObject obj;
    obj.emplace_back("hash", block.GetHash().ToString());
    // The confirmation depth is worked out through the coinbase, which every block has, so its
    // merkle branch must be set from the block before the depth is asked for.
    CMerkleBranchTx txCoinbase(block.vtx[0]);
    txCoinbase.SetMerkleBranch(&block);
    obj.emplace_back("confirmations", txCoinbase.GetConfirmationDepth());
    obj.emplace_back("size", SerializedSize(block));
    obj.emplace_back("height", pindex->nBlockHeight);
    obj.emplace_back("version", block.nVersion);
    obj.emplace_back("merkleroot", block.hashMerkleRoot.ToString());
    JSONArray arrTx;
    for (const CTransaction& tx : block.vtx)
        arrTx.push_back(tx.GetHash().ToString());
    obj.emplace_back("tx", std::move(arrTx));
    obj.emplace_back("time", static_cast<int64_t>(block.nTime));
    obj.emplace_back("nonce", static_cast<int64_t>(block.nNonce));
    obj.emplace_back("bits", BitsToHex(block.nBits));
    obj.emplace_back("difficulty", ComputeDifficulty(pindex));
    // The genesis block has no pprev, so its reply lacks this key instead of holding a null;
    // nextblockhash is left out the same way when there is no successor.
    if (pindex->pprev != nullptr)
        obj.emplace_back("previousblockhash", pindex->pprev->GetBlockHash().ToString());
    if (pindex->psuccessor != nullptr)
        obj.emplace_back("nextblockhash", pindex->psuccessor->GetBlockHash().ToString());
    return obj;
}

CJSONValue getblockcount(const JSONArray& params, bool fHelp)
{
    // A request for help and a wrong parameter count take the same path: the usage text travels as
    // the exception's message. The other handlers follow this pattern.
    if (fHelp || params.size() != 0)
        throw std::runtime_error(
            "getblockcount\n"
            "Returns the number of blocks in the longest block chain.");
    // This is the tip's height, so the genesis block at height 0 is not counted.
    return nBestHeight;
}

CJSONValue getblockhash(const JSONArray& params, bool fHelp)
{
    if (fHelp || params.size() != 1)
        throw std::runtime_error(
            "getblockhash <index>\n"
            "Returns hash of block in best-block-chain at <index>.");
    const int nHeight = params[0].GetInt();
    // Must come before the walk, which has no null check of its own and relies on nBestHeight
    // being the height of pindexBestChain.
    if (nHeight < 0 || nHeight > nBestHeight) throw std::runtime_error("Block number out of range.");
    const CChainIndexEntry* pindex = pindexBestChain;
    // Steps back one entry at a time, so the cost grows with the distance from the tip: height 990
    // under a tip at 1000 takes ten steps.
    while (pindex->nBlockHeight > nHeight)
        pindex = pindex->pprev;
    return pindex->GetBlockHash().ToString();
}

CJSONValue getblock(const JSONArray& params, bool fHelp)
{
    if (fHelp || params.size() != 1)
        throw std::runtime_error(
            "getblock <hash>\n"
            "Returns details of a block with given block-hash.");
    const uint256 hash(params[0].GetStr());
    auto mi = mapBlockIndex.find(hash);
    // An unknown hash gets a JSON-RPC error with its own code, unlike the plain runtime_error of a
    // block that is indexed but unreadable.
    if (mi == mapBlockIndex.end()) throw MakeJSONRPCError(-5, "Block not found");
    CBlock block;
    // The reply needs the block's transactions; an entry whose block cannot be read is reported,
    // not described from an empty block.
    if (!block.ReadFromDisk(mi->second, true)) throw std::runtime_error("Can't read block from disk");
    return BlockInfoToJSON(block, mi->second);
}

CJSONValue getdifficulty(const JSONArray& params, bool fHelp)
{
    if (fHelp || params.size() != 0)
        throw std::runtime_error(
            "getdifficulty\n"
            "Returns the proof-of-work difficulty as a multiple of the minimum difficulty.");
    return ComputeDifficulty(nullptr);
}

CJSONValue getnetworkhashps(const JSONArray& params, bool fHelp)
{
    if (fHelp || params.size() > 1)
        throw std::runtime_error(
            "getnetworkhashps [blocks]\n"
            "Returns the estimated network hashes per second based on the last 120 blocks.\n"
            "Pass in [blocks] to override # of blocks, -1 specifies since last difficulty change.");
    // Zero and negative values alike select the window since the last multiple of 2016, not just
    // the -1 of the help text.
    return EstimateNetworkHashRate(params.size() > 0 ? params[0].GetInt() : 120);
}

CJSONValue getrawmempool(const JSONArray& params, bool fHelp)
{
    if (fHelp || params.size() != 0)
        throw std::runtime_error(
            "getrawmempool\n"
            "Returns all transaction ids in memory pool.");
    std::vector<uint256> vHashes;
    mempool.ListTransactionHashes(vHashes);
    JSONArray arr;
    for (const uint256& hash : vHashes)
        arr.push_back(hash.ToString());
    return arr;
}
