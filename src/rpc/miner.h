// The built-in miner: threads that take block templates, scan their nonces with the multi-hash
// scrypt in batches of up to 256 and hand solutions to the chain (CheckMinedBlock, which getwork
// uses as well), and the hash meter that reports their combined rate.
// Every process-wide value below is an atomic; the rate computation is serialized by its own
// lock. Miner threads hash without any lock and take cs_main only to build a template, to look
// at the tip between batches (a try-lock, so hashing never waits for the chain) and to submit.
#ifndef QUILLARET_RPC_MINER_H
#define QUILLARET_RPC_MINER_H

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "util/uint256.h"

class CBlock;
class CReserveKey;
class CWallet;

/** The vThreadRunCount slot of the miner threads. */
static const int SLOT_MINER = 3;
/** Nonces per scan batch: the checks, the meter and the time update run once per batch. */
static const uint32_t MINER_BATCH_NONCES = 256;
/** A template is rebuilt once its nonce reaches this. */
static const uint32_t MINER_NONCE_LIMIT = 0xffff0000;

/** Generation is on; the threads end once it is cleared. */
extern std::atomic<bool> fMinerEnabled;
/** "-genproclimit" as the last StartMinerThreads read it; -1 for no limit. */
extern std::atomic<int> nMinerProcLimit;
extern std::atomic<bool> fMinerProcLimited;
/** Hashes per second of all miner threads together over the last interval; 0 at start and once
 *  no thread is left. */
extern std::atomic<double> dMinerHashesPerSec;
/** Start of the current measurement in milliseconds since 1970; 0 while none runs. */
extern std::atomic<int64_t> nMinerRateStartMillis;
/** Hashes counted since nMinerRateStartMillis. */
extern std::atomic<int64_t> nMinerHashCount;
/** Unix seconds of the last "hashmeter" log line; 0 before the first. */
extern std::atomic<int64_t> nLastHashmeterLogTime;

/** What the miner threads wait for before they hash: a peer, then the end of the initial block
 *  download. */
enum class MinerWait { None = 0, Peer = 1, BlockDownload = 2 };
/** What a miner thread would wait for now (whether or not generation is on), by the test the
 *  threads wait on. Takes cs_vNodes. */
MinerWait GetMinerWait();

/** Switches generation on or off and, when on, starts miner threads reserving their keys from
 *  pwallet until one runs per hardware thread, or "-genproclimit" threads. Threads above a
 *  lowered limit, or all of them when switched off, end after their current batch. */
void StartMinerThreads(bool fGenerate, CWallet* pwallet);

/** Thread entry: counts itself in slot SLOT_MINER and runs CorvaneMiner with the CWallet* in
 *  parg; an escaping exception is reported with the context "ThreadCorvaneMiner()". */
void ThreadCorvaneMiner(void* parg);

/** The mining loop of one thread; returns when generation is off, the thread is above the limit
 *  (then it has already left its slot: fLeftSlotRet), the node shuts down or no template can be
 *  built. Waits while there is no peer or the initial sync runs. After any solution it moves on
 *  to a fresh template, so a solution the chain refused is not offered again. */
void CorvaneMiner(CWallet* pwallet, bool& fLeftSlotRet);

/** Hashes the header of block with the nonces from block.nNonce up to the next multiple of
 *  MINER_BATCH_NONCES, nLanes side by side in pscratchpad (ScryptMultiScratchpadSize(nLanes)
 *  bytes). True when a hash is at or below hashTarget: block.nNonce is then the lowest such
 *  nonce. Otherwise block.nNonce has moved to the end of the batch (0 after 0xffffffff).
 *  nHashesRet gets the number of hashes computed. */
bool ScanNonceBatch(CBlock& block, const uint256& hashTarget, unsigned char* pscratchpad,
                    size_t nScratchpadSize, uint64_t& nHashesRet);

/** Adds a batch's hashes to the meter and, more than 4000 ms into a measurement, turns it into
 *  dMinerHashesPerSec (logged at most every 30 minutes). The first batch after no measurement
 *  starts one and is not counted. Safe for concurrent use. */
void MeterHashRate(uint64_t nHashes);

/** Submits a solved block: false without a log line when its proof of work does not meet its
 *  target; logs the find; false ("generated block is stale") when it does not build on the best
 *  block; else keeps the reserved key, starts counting peer requests for the block in wallet and
 *  hands it to ProcessBlock: true when accepted. Takes cs_main, then wallet.cs_wallet. */
bool CheckMinedBlock(CBlock* pblock, CWallet& wallet, CReserveKey& reservekey);

/** The hash rate gethashespersec reports: 0 when the last measurement began more than 8000 ms
 *  ago (or none runs), else dMinerHashesPerSec truncated. */
int64_t GetMinerHashesPerSec();

#endif
