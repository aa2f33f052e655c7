// The work commands for external miners: getwork and getworkex hand out work units cut from
// block templates and take solved data blocks back; getblocktemplate hands out the pieces of the
// next block and takes whole solved blocks. Each command keeps its own state (templates, reserve
// key, extra-nonce counter) for the life of the process, touched only under the dispatcher's
// cs_main and cs_wallet.
#include <algorithm>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "chain/block.h"
#include "chain/blockaccept.h"
#include "chain/chainindex.h"
#include "chain/main.h"
#include "chain/pow.h"
#include "chain/txdb.h"
#include "net/net.h"
#include "rpc/blocktemplate.h"
#include "rpc/miner.h"
#include "rpc/miningwork.h"
#include "rpc/rpcprotocol.h"
#include "rpc/rpcserver.h"
#include "util/debuglog.h"
#include "util/textformat.h"
#include "util/timedata.h"
#include "util/version.h"
#include "wallet/keypool.h"
#include "wallet/wallet.h"

namespace {

/** Seconds a getwork template serves after the pool changed, and a getblocktemplate one. */
const int64_t WORK_TEMPLATE_REFRESH_SECONDS = 60;
const int64_t BLOCK_TEMPLATE_REFRESH_SECONDS = 5;
/** The block size limit getblocktemplate announces: the limit of the block check. */
const int64_t TEMPLATE_SIZE_LIMIT = 1000000;

/** The state of getwork, and separately of getworkex. */
struct CWorkCommandState
{
    CIssuedWorkStore store;
    std::unique_ptr<CReserveKey> preservekey;
    const CChainIndexEntry* pindexPrev = nullptr;
    unsigned int nTransactionsUpdatedLast = 0;
    int64_t nStart = 0;
    CBlock* pblock = nullptr;  // held by store
    unsigned int nExtraNonce = 0;
};

struct CBlockTemplateState
{
    std::unique_ptr<CReserveKey> preservekey;
    const CChainIndexEntry* pindexPrev = nullptr;
    unsigned int nTransactionsUpdatedLast = 0;
    int64_t nStart = 0;
    std::unique_ptr<CBlock> pblock;
    JSONArray vMutable;
};

// Made on first use; never destroyed while the process runs (ResetExternalMiningState drops them
// for tests), so no reserve key outlives its wallet at exit.
CWorkCommandState* pGetworkState = nullptr;
CWorkCommandState* pGetworkExState = nullptr;
CBlockTemplateState* pTemplateState = nullptr;

CWallet& MainWallet(const char* pszCommand)
{
    if (pwalletMain == nullptr) throw std::runtime_error(std::string(pszCommand) + "() : no wallet");
    return *pwalletMain;
}

/** -9 without a peer, -10 while the chain is still catching up. */
void RequireMiningReady()
{
    bool fNoPeers;
    {
        LOCK(cs_vNodes);
        fNoPeers = vNodes.empty();
    }
    if (fNoPeers) throw MakeJSONRPCError(-9, "Quillaret is not connected!");
    if (IsInitialBlockSync()) throw MakeJSONRPCError(-10, "Quillaret is downloading blocks...");
}

CWorkCommandState& WorkState(CWorkCommandState*& pstate, CWallet& wallet)
{
    if (pstate == nullptr) {
        pstate = new CWorkCommandState;
        pstate->preservekey.reset(new CReserveKey(&wallet));
    }
    return *pstate;
}

/** Whether a template built on pindexPrev when the pool count was nUpdated, at nStart, must give
 *  way to a new one. */
bool TemplateIsStale(const CChainIndexEntry* pindexPrev, unsigned int nUpdated, int64_t nStart,
                     int64_t nRefresh)
{
    return pindexPrev != pindexBestChain ||
           (nMempoolUpdateCount != nUpdated && GetUnixTime() - nStart > nRefresh);
}

std::unique_ptr<CBlock> NewTemplate(CReserveKey& reservekey)
{
    std::unique_ptr<CBlock> pblock(CreateNewBlock(reservekey));
    if (!pblock) throw MakeJSONRPCError(-7, "Out of memory");
    return pblock;
}

std::string SerializedHex(const CTransaction& tx)
{
    CDataStream ss(SERTYPE_NETWORK, WIRE_PROTOCOL_VERSION);
    ss << tx;
    return BytesToHex(ss.ToBytes());
}

/** The coinbase's merkle branch, leaf level first, from the tree as last built. */
std::vector<uint256> CoinbaseMerkleBranch(CBlock& block)
{
    if (block.vMerkleTree.empty()) block.FillMerkleTree();
    std::vector<uint256> vBranch;
    size_t j = 0;
    for (size_t n = block.vtx.size(); n > 1; n = (n + 1) / 2) {
        vBranch.push_back(block.vMerkleTree[j + 1]);
        j += n;
    }
    return vBranch;
}

/** Hands out the next unit of s: rebuilds the template when it is stale, moves its time on and
 *  its extra nonce forward, and records the unit. */
CBlock& IssueWork(CWorkCommandState& s, bool fExtended)
{
    if (TemplateIsStale(s.pindexPrev, s.nTransactionsUpdatedLast, s.nStart, WORK_TEMPLATE_REFRESH_SECONDS)) {
        // A rebuild for new transactions on the same tip keeps the older templates, so work
        // already handed out stays valid.
        if (s.pindexPrev != pindexBestChain) {
            s.store.Clear();
            s.pblock = nullptr;
        }
        const unsigned int nUpdated = nMempoolUpdateCount;
        const CChainIndexEntry* pindexTip = pindexBestChain;
        const int64_t nNow = GetUnixTime();
        // The state notes the tip only once a template exists for it: a failed build is tried
        // again at the next call instead of leaving the command without a template.
        s.pblock = s.store.AddTemplate(NewTemplate(*s.preservekey));
        s.nTransactionsUpdatedLast = nUpdated;
        s.pindexPrev = pindexTip;
        s.nStart = nNow;
    }
    CBlock& block = *s.pblock;
    if (fExtended)
        block.nTime =
            static_cast<uint32_t>(std::max(s.pindexPrev->GetMedianTimePast() + 1, GetPeerCorrectedTime()));
    else
        UpdateBlockTime(block, s.pindexPrev);
    block.nNonce = 0;
    AdvanceExtraNonce(&block, s.pindexPrev, s.nExtraNonce);
    s.store.RecordWork(block.hashMerkleRoot, &block, block.vtx[0].vin[0].scriptSig);
    return block;
}

/** Takes a solved data block (and, from getworkex, a coinbase of the miner's own): false when the
 *  unit is unknown or the block is refused. A solution with the miner's own coinbase (which may
 *  be any transaction at all) is checked on a copy of its template, so that coinbase never enters
 *  the template later units are cut from; any other is checked on the template itself, whose
 *  time, nonce and coinbase script the next unit sets afresh. */
bool TakeSolution(CWorkCommandState& s, CWallet& wallet, const JSONArray& params)
{
    std::vector<unsigned char> vchData = HexToBytes(params[0].GetStr());
    std::vector<unsigned char> vchCoinbase;
    if (params.size() > 1) vchCoinbase = HexToBytes(params[1].GetStr());
    uint256 hashMerkleRoot;
    uint32_t nTime, nNonce;
    if (!ReadWorkData(vchData, hashMerkleRoot, nTime, nNonce))
        throw MakeJSONRPCError(-8, "Invalid parameter");
    const CIssuedWork* pwork = s.store.Find(hashMerkleRoot);
    if (pwork == nullptr) return false;

    CBlock* pblock = pwork->pblock;
    std::unique_ptr<CBlock> pblockOwnCoinbase;
    if (!vchCoinbase.empty()) {
        pblockOwnCoinbase.reset(new CBlock(*pblock));
        pblock = pblockOwnCoinbase.get();
    }
    pblock->nTime = nTime;
    pblock->nNonce = nNonce;
    // The target the miner hashed against: on the test network a later unit of this template may
    // have moved the template's own.
    pblock->nBits = pwork->nBits;
    if (vchCoinbase.empty()) {
        pblock->vtx[0].vin[0].scriptSig = pwork->scriptSig;
    } else {
        CDataStream ss(vchCoinbase, SERTYPE_NETWORK, WIRE_PROTOCOL_VERSION);
        ss >> pblock->vtx[0];
    }
    pblock->hashMerkleRoot = pblock->FillMerkleTree();
    return CheckMinedBlock(pblock, wallet, *s.preservekey);
}

JSONObject WorkReply(const CBlock& block)
{
    unsigned char pmidstate[WORK_MIDSTATE_SIZE], pdata[WORK_DATA_SIZE], phash1[WORK_HASH1_SIZE];
    PrepareWorkBuffers(block, pmidstate, pdata, phash1);
    JSONObject obj;
    obj.emplace_back("midstate", BytesToHex(pmidstate, pmidstate + sizeof(pmidstate)));
    obj.emplace_back("data", BytesToHex(pdata, pdata + sizeof(pdata)));
    obj.emplace_back("hash1", BytesToHex(phash1, phash1 + sizeof(phash1)));
    obj.emplace_back("target", WorkTargetHex(block.nBits));
    obj.emplace_back("algorithm", "scrypt:1024,1,1");
    return obj;
}

JSONObject WorkExReply(CBlock& block)
{
    unsigned char pmidstate[WORK_MIDSTATE_SIZE], pdata[WORK_DATA_SIZE], phash1[WORK_HASH1_SIZE];
    PrepareWorkBuffers(block, pmidstate, pdata, phash1);
    std::vector<uint256> vBranch = CoinbaseMerkleBranch(block);
    WriteDebugLog("DEBUG: merkle size %i\n", static_cast<int>(vBranch.size()));
    JSONArray vMerkle;
    for (const uint256& hash : vBranch) {
        WriteDebugLog("%s\n", hash.ToString().c_str());
        vMerkle.push_back(BytesToHex(hash.begin(), hash.end()));
    }
    JSONObject obj;
    obj.emplace_back("data", BytesToHex(pdata, pdata + sizeof(pdata)));
    obj.emplace_back("target", WorkTargetHex(block.nBits));
    obj.emplace_back("coinbase", SerializedHex(block.vtx[0]));
    obj.emplace_back("merkle", std::move(vMerkle));
    return obj;
}

/** One entry of getblocktemplate's "transactions"; mapPosition holds the positions of the
 *  template's transactions before this one. */
JSONObject TemplateTransactionEntry(CTransaction& tx, CTxDB& txdb,
                                    const std::map<uint256, int64_t>& mapPosition)
{
    JSONObject entry;
    entry.emplace_back("data", SerializedHex(tx));
    entry.emplace_back("hash", tx.GetHash().ToString());
    PrevTxMap mapInputs;
    std::map<uint256, CTxSpendIndex> mapUnused;
    bool fInvalid = false;
    if (tx.FetchInputs(txdb, mapUnused, false, false, mapInputs, fInvalid)) {
        entry.emplace_back("fee", tx.SumInputValues(mapInputs) - tx.GetValueOut());
        JSONArray vDepends;
        for (const auto& input : mapInputs) {
            auto it = mapPosition.find(input.first);
            if (it != mapPosition.end()) vDepends.push_back(it->second);
        }
        entry.emplace_back("depends", std::move(vDepends));
        entry.emplace_back("sigops",
                           static_cast<int64_t>(tx.CountSigOps() + tx.CountScriptHashSigOps(mapInputs)));
    }
    return entry;
}

CJSONValue SubmitBlock(const CJSONValue& data)
{
    std::vector<unsigned char> vchBlock = HexToBytes(data.GetStr());
    CDataStream ss(vchBlock, SERTYPE_NETWORK, WIRE_PROTOCOL_VERSION);
    CBlock block;
    ss >> block;
    if (ProcessBlock(nullptr, &block)) return CJSONValue();
    return "rejected";
}

CJSONValue TemplateReply(CBlockTemplateState& s)
{
    CBlock& block = *s.pblock;
    JSONArray vTransactions;
    std::map<uint256, int64_t> mapPosition;
    {
        CTxDB txdb("r");
        int64_t nPosition = 0;
        for (CTransaction& tx : block.vtx) {
            mapPosition[tx.GetHash()] = nPosition++;
            if (tx.IsCoinbaseTx()) continue;
            vTransactions.push_back(TemplateTransactionEntry(tx, txdb, mapPosition));
        }
    }
    if (s.vMutable.empty()) s.vMutable = JSONArray{"time", "transactions", "prevblock"};

    JSONObject aux;
    aux.emplace_back("flags", BytesToHex(scriptCoinbaseMarker.data(),
                                         scriptCoinbaseMarker.data() + scriptCoinbaseMarker.size()));
    JSONObject obj;
    obj.emplace_back("version", block.nVersion);
    obj.emplace_back("previousblockhash", block.hashPrevBlock.ToString());
    obj.emplace_back("transactions", std::move(vTransactions));
    obj.emplace_back("coinbaseaux", std::move(aux));
    obj.emplace_back("coinbasevalue", block.vtx[0].vout[0].nValue);
    obj.emplace_back("target", TemplateTargetHex(block.nBits));
    obj.emplace_back("mintime", s.pindexPrev->GetMedianTimePast() + 1);
    obj.emplace_back("mutable", s.vMutable);
    obj.emplace_back("noncerange", "00000000ffffffff");
    obj.emplace_back("sigoplimit", TEMPLATE_MAX_SIGOPS);
    obj.emplace_back("sizelimit", TEMPLATE_SIZE_LIMIT);
    obj.emplace_back("curtime", block.nTime);
    obj.emplace_back("bits", BitsToHex(block.nBits));
    obj.emplace_back("height", s.pindexPrev->nBlockHeight + 1);
    return obj;
}

CJSONValue WorkCommand(const JSONArray& params, bool fExtended, CWorkCommandState*& pstate,
                       const char* pszCommand)
{
    CWallet& wallet = MainWallet(pszCommand);
    RequireMiningReady();
    CWorkCommandState& s = WorkState(pstate, wallet);
    if (params.empty()) {
        CBlock& block = IssueWork(s, fExtended);
        return fExtended ? WorkExReply(block) : WorkReply(block);
    }
    return TakeSolution(s, wallet, params);
}

}  // namespace

void ResetExternalMiningState()
{
    delete pGetworkState;
    delete pGetworkExState;
    delete pTemplateState;
    pGetworkState = nullptr;
    pGetworkExState = nullptr;
    pTemplateState = nullptr;
}

CJSONValue getwork(const JSONArray& params, bool fHelp)
{
    if (fHelp || params.size() > 1)
        throw std::runtime_error(
            "getwork [data]\n"
            "If [data] is not specified, returns formatted hash data to work on:\n"
            "  \"midstate\" : precomputed hash state after hashing the first half of the data (DEPRECATED)\n"
            "  \"data\" : block data\n"
            "  \"hash1\" : formatted hash buffer for second hash (DEPRECATED)\n"
            "  \"target\" : little endian hash target\n"
            "If [data] is specified, tries to solve the block and returns true if it was successful.");
    return WorkCommand(params, false, pGetworkState, "getwork");
}

CJSONValue getworkex(const JSONArray& params, bool fHelp)
{
    if (fHelp || params.size() > 2)
        throw std::runtime_error(
            "getworkex [data, coinbase]\n"
            "If [data, coinbase] is not specified, returns extended work data.\n");
    return WorkCommand(params, true, pGetworkExState, "getworkex");
}

CJSONValue getblocktemplate(const JSONArray& params, bool fHelp)
{
    if (fHelp || params.size() != 1)
        throw std::runtime_error(
            "getblocktemplate [params]\n"
            "If [params] does not contain a \"data\" key, returns data needed to construct a block to work "
            "on:\n"
            "  \"version\" : block version\n"
            "  \"previousblockhash\" : hash of current highest block\n"
            "  \"transactions\" : contents of non-coinbase transactions that should be included in the next "
            "block\n"
            "  \"coinbaseaux\" : data that should be included in coinbase\n"
            "  \"coinbasevalue\" : maximum allowable input to coinbase transaction, including the generation "
            "award "
            "and transaction fees\n"
            "  \"target\" : hash target\n"
            "  \"mintime\" : minimum timestamp appropriate for next block\n"
            "  \"curtime\" : current timestamp\n"
            "  \"mutable\" : list of ways the block template may be changed\n"
            "  \"noncerange\" : range of valid nonces\n"
            "  \"sigoplimit\" : limit of sigops in blocks\n"
            "  \"sizelimit\" : limit of block size\n"
            "  \"bits\" : compressed target of next block\n"
            "  \"height\" : height of the next block\n"
            "If [params] does contain a \"data\" key, tries to solve the block and returns null if it was "
            "successful "
            "(and \"rejected\" if not)\n"
            "See the published getblocktemplate proposal for full specification.");

    const JSONObject& request = params[0].GetObj();
    const CJSONValue& mode = FindJSONValue(request, "mode");
    const CJSONValue& data = FindJSONValue(request, "data");
    std::string strMode;
    if (mode.Type() == JSON_STR)
        strMode = mode.GetStr();
    else
        strMode = data.IsNull() ? "template" : "submit";
    if (strMode == "submit") return SubmitBlock(data);
    if (strMode != "template") throw MakeJSONRPCError(-8, "Invalid mode");

    CWallet& wallet = MainWallet("getblocktemplate");
    RequireMiningReady();
    if (pTemplateState == nullptr) {
        pTemplateState = new CBlockTemplateState;
        pTemplateState->preservekey.reset(new CReserveKey(&wallet));
    }
    CBlockTemplateState& s = *pTemplateState;
    if (TemplateIsStale(s.pindexPrev, s.nTransactionsUpdatedLast, s.nStart, BLOCK_TEMPLATE_REFRESH_SECONDS)) {
        const unsigned int nUpdated = nMempoolUpdateCount;
        const CChainIndexEntry* pindexTip = pindexBestChain;
        const int64_t nNow = GetUnixTime();
        s.pblock.reset();
        s.pindexPrev = nullptr;  // noted again once the new template exists
        s.pblock = NewTemplate(*s.preservekey);
        s.nTransactionsUpdatedLast = nUpdated;
        s.pindexPrev = pindexTip;
        s.nStart = nNow;
    }
    UpdateBlockTime(*s.pblock, s.pindexPrev);
    s.pblock->nNonce = 0;
    return TemplateReply(s);
}
