#include "rpc/miner.h"

#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <cstring>
#include <ctime>
#include <memory>
#include <thread>
#include <vector>

#include "chain/block.h"
#include "chain/blockaccept.h"
#include "chain/chainindex.h"
#include "chain/main.h"
#include "chain/pow.h"
#include "crypto/scrypt.h"
#include "net/net.h"
#include "net/netthreads.h"
#include "rpc/blocktemplate.h"
#include "util/bignum.h"
#include "util/debuglog.h"
#include "util/options.h"
#include "util/shutdown.h"
#include "util/sync.h"
#include "util/textformat.h"
#include "util/thread.h"
#include "util/timedata.h"
#include "wallet/keypool.h"
#include "wallet/wallet.h"

std::atomic<bool> fMinerEnabled{false};
std::atomic<int> nMinerProcLimit{-1};
std::atomic<bool> fMinerProcLimited{false};
std::atomic<double> dMinerHashesPerSec{0.0};
std::atomic<int64_t> nMinerRateStartMillis{0};
std::atomic<int64_t> nMinerHashCount{0};
std::atomic<int64_t> nLastHashmeterLogTime{0};

namespace {

/** Serializes the rate computation between the miner threads. */
CRecursiveLock cs;

/** Set while the miner threads wait before mining, so that the wait is logged once, not once a
 *  thread (nor once a second). */
std::atomic<bool> fMinerWaitLogged{false};

uint256 TargetOf(uint32_t nBits)
{
    return CBigNum().AssignCompact(nBits).ToUint256();
}

bool HavePeers()
{
    LOCK(cs_vNodes);
    return !vNodes.empty();
}

/** Leaves the miner slot when the count is above the limit. A compare-and-swap, so threads that
 *  look at the same moment cannot all leave: the count never drops below the limit this way. */
bool LeaveSlotAboveLimit()
{
    if (!fMinerProcLimited) return false;
    int nCount = vThreadRunCount[SLOT_MINER].load();
    while (nCount > nMinerProcLimit.load()) {
        if (vThreadRunCount[SLOT_MINER].compare_exchange_weak(nCount, nCount - 1)) return true;
    }
    return false;
}

// The miner starts itself from the network start-up through this hook (the network code cannot
// see the wallet or this folder).
void StartMinerFromNetwork(bool fGenerate)
{
    StartMinerThreads(fGenerate, pwalletMain);
}
const bool fMinerHookRegistered = (pStartMinerHook = StartMinerFromNetwork, true);

}  // namespace

void StartMinerThreads(bool fGenerate, CWallet* pwallet)
{
    fMinerEnabled = fGenerate;
    nMinerProcLimit = static_cast<int>(ReadIntArg("-genproclimit", -1));
    if (nMinerProcLimit == 0) fMinerEnabled = false;
    fMinerProcLimited = nMinerProcLimit != -1;
    if (!fGenerate) return;
    // Each request to mine that has to wait says so again.
    fMinerWaitLogged = false;
    // Every thread pays to a key of this wallet.
    if (pwallet == nullptr) {
        WriteDebugLog("CorvaneMiner : no wallet to mine for\n");
        return;
    }

    int nProcessors = static_cast<int>(std::thread::hardware_concurrency());
    WriteDebugLog("%d processors\n", nProcessors);
    if (nProcessors < 1) nProcessors = 1;
    if (fMinerProcLimited && nProcessors > nMinerProcLimit) nProcessors = nMinerProcLimit;
    int nAddThreads = nProcessors - vThreadRunCount[SLOT_MINER];
    WriteDebugLog("Starting %d CorvaneMiner threads\n", nAddThreads);
    for (int i = 0; i < nAddThreads; i++) {
        if (!StartDetachedThread(ThreadCorvaneMiner, pwallet))
            WriteDebugLog("Error: CreateThread(ThreadCorvaneMiner) failed\n");
        SleepMillis(10);
    }
}

void ThreadCorvaneMiner(void* parg)
{
    CWallet* pwallet = static_cast<CWallet*>(parg);
    vThreadRunCount[SLOT_MINER]++;
    bool fLeftSlot = false;
    // A miner that cannot build a block (no key to pay, a refused database read) ends with the
    // report; the node runs on, and a later start of the miners tries again.
    const bool fReturned =
        RunReportingExceptions("ThreadCorvaneMiner()", [&] { CorvaneMiner(pwallet, fLeftSlot); });
    int nRemaining = fLeftSlot ? vThreadRunCount[SLOT_MINER].load() : --vThreadRunCount[SLOT_MINER];
    nMinerRateStartMillis = 0;
    if (nRemaining == 0) dMinerHashesPerSec = 0.0;
    if (fReturned) WriteDebugLog("ThreadCorvaneMiner exiting, %d threads remaining\n", nRemaining);
}

bool ScanNonceBatch(CBlock& block, const uint256& hashTarget, unsigned char* pscratchpad,
                    size_t nScratchpadSize, uint64_t& nHashesRet)
{
    unsigned char vchHeaders[MINER_BATCH_NONCES * SCRYPT_HEADER_SIZE];
    uint256 vHashes[MINER_BATCH_NONCES];
    const uint32_t nFirst = block.nNonce;
    const uint32_t nCount = MINER_BATCH_NONCES - (nFirst % MINER_BATCH_NONCES);
    block.WriteHeaderBytes(vchHeaders);
    for (uint32_t i = 0; i < nCount; i++) {
        unsigned char* pheader = vchHeaders + i * SCRYPT_HEADER_SIZE;
        if (i > 0) std::memcpy(pheader, vchHeaders, SCRYPT_HEADER_SIZE - 4);
        const uint32_t nNonce = nFirst + i;
        // The nonce is the header's last field, little-endian.
        pheader[76] = static_cast<unsigned char>(nNonce);
        pheader[77] = static_cast<unsigned char>(nNonce >> 8);
        pheader[78] = static_cast<unsigned char>(nNonce >> 16);
        pheader[79] = static_cast<unsigned char>(nNonce >> 24);
    }
    ScryptHashMulti(vchHeaders, nCount, vHashes, pscratchpad, nScratchpadSize);
    nHashesRet = nCount;
    for (uint32_t i = 0; i < nCount; i++) {
        if (vHashes[i] <= hashTarget) {
            block.nNonce = nFirst + i;
            return true;
        }
    }
    block.nNonce = nFirst + nCount;
    return false;
}

void MeterHashRate(uint64_t nHashes)
{
    int64_t nStart = nMinerRateStartMillis.load();
    if (nStart == 0) {
        if (nMinerRateStartMillis.compare_exchange_strong(nStart, GetUnixTimeMillis())) nMinerHashCount = 0;
        return;
    }
    nMinerHashCount += static_cast<int64_t>(nHashes);
    if (GetUnixTimeMillis() - nStart <= 4000) return;

    LOCK(cs);
    nStart = nMinerRateStartMillis.load();
    const int64_t nNow = GetUnixTimeMillis();
    if (nStart == 0 || nNow - nStart <= 4000) return;
    dMinerHashesPerSec =
        1000.0 * static_cast<double>(nMinerHashCount.exchange(0)) / static_cast<double>(nNow - nStart);
    nMinerRateStartMillis = nNow;
    if (GetUnixTime() - nLastHashmeterLogTime > 1800) {
        nLastHashmeterLogTime = GetUnixTime();
        char pszTime[64];
        time_t t = static_cast<time_t>(GetUnixTime());
        struct tm tmUtc;
        size_t nLen = gmtime_r(&t, &tmUtc) ? std::strftime(pszTime, sizeof(pszTime), "%x %H:%M", &tmUtc) : 0;
        WriteDebugLog("%s ", std::string(pszTime, nLen).c_str());
        WriteDebugLog("hashmeter %3d CPUs %6.0f khash/s\n", vThreadRunCount[SLOT_MINER].load(),
                      dMinerHashesPerSec.load() / 1000.0);
    }
}

int64_t GetMinerHashesPerSec()
{
    if (GetUnixTimeMillis() - nMinerRateStartMillis.load() > 8000) return 0;
    return static_cast<int64_t>(dMinerHashesPerSec.load());
}

MinerWait GetMinerWait()
{
    if (!HavePeers()) return MinerWait::Peer;
    if (IsInitialBlockSync()) return MinerWait::BlockDownload;
    return MinerWait::None;
}

void CorvaneMiner(CWallet* pwallet, bool& fLeftSlotRet)
{
    fLeftSlotRet = false;
    WriteDebugLog("CorvaneMiner started\n");
    SetThreadPriority(THREAD_PRIORITY_LOWEST);
    SetThreadName("corvane-miner");
    // Dropped on every way out: it gives the key back unless the node is shutting down.
    CReserveKey reservekey(pwallet);
    unsigned int nExtraNonce = 0;
    const size_t nLanes = ScryptPreferredBatch();
    std::vector<unsigned char> vchScratchpad(ScryptMultiScratchpadSize(nLanes));

    while (true) {
        if (!fMinerEnabled || fShuttingDown) return;
        const MinerWait wait = GetMinerWait();
        if (wait != MinerWait::None) {
            // "setgenerate true" answers at once, and otherwise nothing would say why no block comes.
            if (!fMinerWaitLogged.exchange(true))
                WriteDebugLog(wait == MinerWait::BlockDownload
                                  ? "CorvaneMiner : waiting for the block download to end before mining\n"
                                  : "CorvaneMiner : waiting for a peer before mining\n");
            while (GetMinerWait() != MinerWait::None) {
                SleepMillis(1000);
                if (fShuttingDown || !fMinerEnabled) return;
            }
        }
        fMinerWaitLogged = false;

        unsigned int nUpdateCountStart;
        const CChainIndexEntry* pindexPrev;
        std::unique_ptr<CBlock> pblock;
        {
            // One lock for the noted state and the build, so the template is on the noted tip.
            LOCK(cs_main);
            nUpdateCountStart = nMempoolUpdateCount;
            pindexPrev = pindexBestChain;
            pblock.reset(CreateNewBlock(reservekey));
        }
        if (!pblock) return;
        AdvanceExtraNonce(pblock.get(), pindexPrev, nExtraNonce);
        WriteDebugLog("Running CorvaneMiner with %d transactions in block\n",
                      static_cast<int>(pblock->vtx.size()));

        const int64_t nBuildTime = GetUnixTime();
        uint256 hashTarget = TargetOf(pblock->nBits);
        while (true) {
            uint64_t nHashes = 0;
            const bool fFound =
                ScanNonceBatch(*pblock, hashTarget, vchScratchpad.data(), vchScratchpad.size(), nHashes);
            if (fFound) {
                SetThreadPriority(THREAD_PRIORITY_NORMAL);
                CheckMinedBlock(pblock.get(), *pwallet, reservekey);
                SetThreadPriority(THREAD_PRIORITY_LOWEST);
            }
            MeterHashRate(nHashes);

            if (fShuttingDown || !fMinerEnabled) return;
            if (LeaveSlotAboveLimit()) {
                fLeftSlotRet = true;
                return;
            }
            // Accepted or refused, a solution ends this template: the next work differs.
            if (fFound || !HavePeers() || pblock->nNonce >= MINER_NONCE_LIMIT) break;

            TRY_LOCK(cs_main, lockMain);
            if (!lockMain) continue;  // the chain is busy: look again after the next batch
            if (pindexBestChain != pindexPrev) break;
            if (nMempoolUpdateCount != nUpdateCountStart && GetUnixTime() - nBuildTime > 60) break;
            UpdateBlockTime(*pblock, pindexPrev);
            if (fTestNetwork) hashTarget = TargetOf(pblock->nBits);
        }
    }
}

bool CheckMinedBlock(CBlock* pblock, CWallet& wallet, CReserveKey& reservekey)
{
    const uint256 hash = pblock->GetPoWHash();
    const uint256 hashTarget = TargetOf(pblock->nBits);
    if (hash > hashTarget) return false;

    WriteDebugLog("CorvaneMiner:\n");
    WriteDebugLog("proof-of-work found  \n  hash: %s  \ntarget: %s\n", hash.GetHex().c_str(),
                  hashTarget.GetHex().c_str());
    pblock->PrintToLog();
    WriteDebugLog("generated %s\n", FormatCoinAmount(pblock->vtx[0].vout[0].nValue).c_str());

    LOCK(cs_main);
    if (pblock->hashPrevBlock != hashBestChain) return LogFailure("CorvaneMiner : generated block is stale");

    reservekey.Keep();
    {
        LOCK(wallet.cs_wallet);
        wallet.mapTxRequests[pblock->GetHash()] = 0;
    }
    if (!ProcessBlock(nullptr, pblock)) return LogFailure("CorvaneMiner : ProcessBlock, block not accepted");
    return true;
}
