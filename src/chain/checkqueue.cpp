#include "chain/checkqueue.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <limits>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "chain/txdb.h"
#include "script/interpreter.h"
#include "util/debuglog.h"
#include "util/thread.h"
#include "util/uint256.h"

ScriptCheckResult RunScriptCheck(const CTransaction& txFrom, const CTransaction& txTo, unsigned int nIn,
                                 bool fStrictPayToScriptHash)
{
    if (VerifySignature(txFrom, txTo, nIn, fStrictPayToScriptHash, 0)) return SCRIPT_CHECK_OK;
    if (fStrictPayToScriptHash && VerifySignature(txFrom, txTo, nIn, false, 0))
        return SCRIPT_CHECK_FAILED_P2SH;
    return SCRIPT_CHECK_FAILED;
}

bool ReportScriptCheckFailure(CTransaction& txTo, ScriptCheckResult nResult)
{
    const std::string strHash = txTo.GetHash().ToString().substr(0, 10);
    if (nResult == SCRIPT_CHECK_FAILED_P2SH)
        return LogFailure("ConnectInputs() : %s P2SH VerifySignature failed", strHash.c_str());
    txTo.nMisbehaviorScore += 100;
    return LogFailure("ConnectInputs() : %s VerifySignature failed", strHash.c_str());
}

namespace {

const size_t NO_FAILURE = std::numeric_limits<size_t>::max();
/** The most checks a thread takes at once: few, so that a thread the system holds off does not
 *  keep back much that the connecting thread then waits for. */
const size_t MAX_CHECKS_TAKEN = 2;
/** The backlog of checks per thread at work beyond which an idle thread is woken. */
const int CHECKS_PER_THREAD = 2;
/** Checks the connecting thread collects before it hands them to the pool. */
const size_t CHECKS_PER_HANDOVER = 8;

/** A queued check with what running it gave. */
struct CQueuedCheck
{
    CScriptCheck check;
    /** Lines the connecting thread had logged when the check was queued. */
    size_t nConnectingLinesBefore;
    bool fDone = false;
    ScriptCheckResult nResult = SCRIPT_CHECK_OK;
    /** What the check threw, if anything: the connecting thread throws it again in its place. */
    std::exception_ptr pexception;
    std::vector<CDebugLogLine> vLines;
};

}  // namespace

struct CScriptCheckBatch::CState
{
    // Guarded by the pool's mutex while the batch is active.
    std::vector<CQueuedCheck> vChecks;
    size_t nNext = 0;                   // the next check to start
    size_t nFirstFailure = NO_FAILURE;  // the lowest index of a failed check
    int nRunning = 0;                   // groups of checks started and not done
    bool fFinished = false;
    /** Mirrors nFirstFailure != NO_FAILURE for the connecting thread's polls. */
    std::atomic<bool> fFailed{false};

    // The connecting thread's own: the checks not yet handed to the pool, and what they need.
    std::vector<CQueuedCheck> vWaiting;
    std::deque<PrevTxMap> dequeInputs;
    std::optional<CDebugLogCapture> captureConnecting;

    /** Whether a check is left that can still matter. REQUIRES: the pool's mutex. */
    bool HasRunnable() const
    {
        return nNext < vChecks.size() && (nFirstFailure == NO_FAILURE || nNext < nFirstFailure);
    }
};

namespace {

class CScriptCheckPool
{
public:
    std::mutex mutex;
    std::condition_variable cvWork;  // a check to run, or a thread to stop
    std::condition_variable cvDone;  // a check done, or a thread stopped
    CScriptCheckBatch::CState* pActive = nullptr;
    int nThreadsWanted = -1;  // -1 until first asked for
    int nThreadsRunning = 0;

    /** Held by a batch for its whole life, and by a change of the thread count. */
    std::mutex mutexBatch;

    /** REQUIRES: mutex. */
    int ThreadsWanted()
    {
        if (nThreadsWanted < 0) {
            const unsigned int nCores = std::thread::hardware_concurrency();
            nThreadsWanted = nCores > 1 ? static_cast<int>(nCores) - 1 : 0;
        }
        return nThreadsWanted;
    }

    /** Starts threads up to the wanted count. REQUIRES: mutex. */
    void StartThreads()
    {
        while (nThreadsRunning < ThreadsWanted()) {
            const int nId = nThreadsRunning;
            if (!StartDetachedThread([this, nId]() { WorkerLoop(nId); })) break;
            nThreadsRunning++;
        }
    }

    /** Threads waiting for work. REQUIRES: mutex. */
    int nIdle = 0;

    /** Work run alongside a batch (RunAlongside): ranges of items, taken in order. */
    struct CAlongside
    {
        const std::function<void(size_t, size_t)>* pfn;
        size_t nItems;
        size_t nChunk;
        size_t nNext = 0;
        int nRunning = 0;
    };
    CAlongside* pAlongside = nullptr;

    /** What finished batches leave to free: their queues and the spent transactions they kept,
     *  freed by an idle checker so that the connecting thread can go on with the next block. */
    std::vector<std::unique_ptr<CScriptCheckBatch::CState>> vFinished;

    /** Runs the next range of *pAlongside. REQUIRES: lock holds mutex and a range is left; the
     *  lock is released while it runs. */
    void RunAlongsideRange(std::unique_lock<std::mutex>& lock)
    {
        CAlongside& work = *pAlongside;
        const size_t nBegin = work.nNext;
        const size_t nEnd = std::min(work.nItems, nBegin + work.nChunk);
        work.nNext = nEnd;
        work.nRunning++;
        lock.unlock();
        (*work.pfn)(nBegin, nEnd);
        lock.lock();
        work.nRunning--;
        if (work.nRunning == 0 && work.nNext >= work.nItems) cvDone.notify_all();
    }

    /** Runs the next checks of state, a share of what is queued so that the threads split it
     *  evenly with few trips through the lock. REQUIRES: lock holds mutex and
     *  state.HasRunnable(); the lock is released while the checks run. */
    void RunNext(CScriptCheckBatch::CState& state, std::unique_lock<std::mutex>& lock)
    {
        size_t nEnd = state.vChecks.size();
        if (state.nFirstFailure != NO_FAILURE && state.nFirstFailure < nEnd) nEnd = state.nFirstFailure;
        const size_t nShare = (nEnd - state.nNext) / (2 * static_cast<size_t>(nThreadsRunning + 1));
        const size_t nTake = std::max<size_t>(1, std::min<size_t>(nShare, MAX_CHECKS_TAKEN));
        const size_t nFirst = state.nNext;
        state.nNext += nTake;
        CScriptCheck vTaken[MAX_CHECKS_TAKEN];
        for (size_t i = 0; i < nTake; i++)
            vTaken[i] = state.vChecks[nFirst + i].check;
        state.nRunning++;
        lock.unlock();

        ScriptCheckResult vResults[MAX_CHECKS_TAKEN];
        std::exception_ptr vExceptions[MAX_CHECKS_TAKEN];
        std::vector<CDebugLogLine> vLines[MAX_CHECKS_TAKEN];
        size_t nRun = 0;
        for (; nRun < nTake; nRun++) {
            const CScriptCheck& check = vTaken[nRun];
            CDebugLogCapture capture;
            try {
                vResults[nRun] =
                    RunScriptCheck(*check.ptxFrom, *check.ptxTo, check.nIn, check.fStrictPayToScriptHash);
            } catch (...) {
                vResults[nRun] = SCRIPT_CHECK_FAILED;
                vExceptions[nRun] = std::current_exception();
            }
            vLines[nRun] = capture.Take();
            // What follows a failure cannot count.
            if (vResults[nRun] != SCRIPT_CHECK_OK) {
                nRun++;
                break;
            }
        }

        lock.lock();
        bool fFailure = false;
        for (size_t i = 0; i < nRun; i++) {
            CQueuedCheck& queued = state.vChecks[nFirst + i];
            queued.fDone = true;
            queued.nResult = vResults[i];
            queued.pexception = vExceptions[i];
            queued.vLines = std::move(vLines[i]);
            if (vResults[i] != SCRIPT_CHECK_OK) {
                fFailure = true;
                if (nFirst + i < state.nFirstFailure) state.nFirstFailure = nFirst + i;
                state.fFailed = true;
            }
        }
        state.nRunning--;
        if (state.nRunning == 0 || fFailure) cvDone.notify_all();
    }

    void WorkerLoop(int nId)
    {
        SetThreadName("corvane-scriptch");
        // Far below the connecting thread, whose part of a block does not spread over the cores
        // and which every check waits for in the end: on a busy machine a checker must not take
        // its core.
        SetThreadPriority(THREAD_PRIORITY_LOWEST);
        std::unique_lock<std::mutex> lock(mutex);
        while (true) {
            if (nId >= nThreadsWanted) break;
            if (pAlongside != nullptr && pAlongside->nNext < pAlongside->nItems) {
                RunAlongsideRange(lock);
                continue;
            }
            if (pActive != nullptr && pActive->HasRunnable()) {
                RunNext(*pActive, lock);
                continue;
            }
            if (!vFinished.empty()) {
                std::unique_ptr<CScriptCheckBatch::CState> pstate = std::move(vFinished.back());
                vFinished.pop_back();
                lock.unlock();
                pstate.reset();
                lock.lock();
                continue;
            }
            nIdle++;
            cvWork.wait(lock);
            nIdle--;
        }
        nThreadsRunning--;
        cvDone.notify_all();
    }

    /** Hands the checks state holds back to the threads. REQUIRES: not mutex. */
    void Hand(CScriptCheckBatch::CState& state)
    {
        if (state.vWaiting.empty()) return;
        int nWake;
        bool fWakeAll;
        {
            std::lock_guard<std::mutex> lock(mutex);
            for (CQueuedCheck& queued : state.vWaiting)
                state.vChecks.push_back(std::move(queued));
            // A thread already at work takes the new checks when it comes back for more; waking
            // one costs the connecting thread a system call, so only as many are woken as the
            // backlog needs beyond those at work.
            const int nBacklog = static_cast<int>(state.vChecks.size() - state.nNext);
            const int nWanted = (nBacklog + CHECKS_PER_THREAD - 1) / CHECKS_PER_THREAD;
            nWake = std::max(0, std::min(nIdle, nWanted - (nThreadsRunning - nIdle)));
            fWakeAll = nWake > 0 && nWake >= nIdle;
        }
        state.vWaiting.clear();
        if (fWakeAll)
            cvWork.notify_all();
        else
            for (int i = 0; i < nWake; i++)
                cvWork.notify_one();
    }
};

// Never destroyed: its detached threads wait on it until the process ends.
CScriptCheckPool& Pool()
{
    static CScriptCheckPool* ppool = new CScriptCheckPool();
    return *ppool;
}

}  // namespace

int GetScriptCheckThreads()
{
    CScriptCheckPool& pool = Pool();
    std::lock_guard<std::mutex> lock(pool.mutex);
    return pool.ThreadsWanted();
}

void SetScriptCheckThreads(int nThreads)
{
    CScriptCheckPool& pool = Pool();
    std::lock_guard<std::mutex> lockBatch(pool.mutexBatch);
    std::unique_lock<std::mutex> lock(pool.mutex);
    pool.nThreadsWanted = nThreads > 0 ? nThreads : 0;
    pool.cvWork.notify_all();
    pool.cvDone.wait(lock, [&pool]() { return pool.nThreadsRunning <= pool.nThreadsWanted; });
    if (pool.nThreadsRunning == 0) pool.vFinished.clear();
}

CScriptCheckBatch::CScriptCheckBatch() : pstate(new CState())
{
    CScriptCheckPool& pool = Pool();
    pool.mutexBatch.lock();
    {
        std::lock_guard<std::mutex> lock(pool.mutex);
        pool.StartThreads();
        pool.pActive = pstate.get();
    }
    pstate->captureConnecting.emplace();
}

CScriptCheckBatch::~CScriptCheckBatch()
{
    CScriptCheckPool& pool = Pool();
    if (!pstate->fFinished) {
        // Left early (an exception): what this thread logged is still written; the checks no
        // longer count.
        std::vector<CDebugLogLine> vLines = pstate->captureConnecting->Take();
        pstate->captureConnecting.reset();
        WriteDebugLogLines(vLines);
        std::unique_lock<std::mutex> lock(pool.mutex);
        pstate->nFirstFailure = 0;
        pool.cvDone.wait(lock, [this]() { return pstate->nRunning == 0; });
    }
    bool fHandedOver = false;
    {
        std::lock_guard<std::mutex> lock(pool.mutex);
        pool.pActive = nullptr;
        if (pool.nThreadsRunning > 0) {
            pool.vFinished.push_back(std::move(pstate));
            fHandedOver = true;
        }
    }
    pool.mutexBatch.unlock();
    if (fHandedOver) pool.cvWork.notify_one();
}

void CScriptCheckBatch::Add(const std::vector<CScriptCheck>& vChecks, PrevTxMap&& inputs)
{
    pstate->dequeInputs.push_back(std::move(inputs));
    const size_t nConnectingLines = pstate->captureConnecting->size();
    for (const CScriptCheck& check : vChecks) {
        CQueuedCheck queued;
        queued.check = check;
        queued.nConnectingLinesBefore = nConnectingLines;
        pstate->vWaiting.push_back(std::move(queued));
    }
    // Handed over a few at a time: each trip through the pool's lock costs the connecting
    // thread, whose work is the part of a block that does not spread over the cores.
    if (pstate->vWaiting.size() >= CHECKS_PER_HANDOVER) Pool().Hand(*pstate);
}

void CScriptCheckBatch::RunAlongside(size_t nItems, size_t nChunk,
                                     const std::function<void(size_t, size_t)>& fn)
{
    if (nItems == 0) return;
    CScriptCheckPool& pool = Pool();
    CScriptCheckPool::CAlongside work;
    work.pfn = &fn;
    work.nItems = nItems;
    work.nChunk = std::max<size_t>(1, nChunk);
    std::unique_lock<std::mutex> lock(pool.mutex);
    pool.pAlongside = &work;
    if (nItems > work.nChunk) pool.cvWork.notify_all();
    while (work.nNext < work.nItems)
        pool.RunAlongsideRange(lock);
    pool.cvDone.wait(lock, [&work]() { return work.nRunning == 0; });
    pool.pAlongside = nullptr;
}

bool CScriptCheckBatch::HasFailed() const
{
    return pstate->fFailed.load(std::memory_order_relaxed);
}

CScriptCheckFailure CScriptCheckBatch::Finish()
{
    std::vector<CDebugLogLine> vConnectingLines = pstate->captureConnecting->Take();
    pstate->captureConnecting.reset();

    CScriptCheckPool& pool = Pool();
    pool.Hand(*pstate);
    size_t nFirstFailure;
    {
        std::unique_lock<std::mutex> lock(pool.mutex);
        while (true) {
            if (pstate->HasRunnable()) {
                pool.RunNext(*pstate, lock);
                continue;
            }
            if (pstate->nRunning == 0) break;
            pool.cvDone.wait(lock);
        }
        pstate->fFinished = true;
        nFirstFailure = pstate->nFirstFailure;
    }

    // Every check up to the first failure is done; nothing else touches the queue now.
    const size_t nEnd = nFirstFailure == NO_FAILURE ? pstate->vChecks.size() : nFirstFailure + 1;
    size_t nConnectingWritten = 0;
    for (size_t i = 0; i < nEnd; i++) {
        const CQueuedCheck& queued = pstate->vChecks[i];
        WriteDebugLogLines(vConnectingLines.begin() + nConnectingWritten,
                           vConnectingLines.begin() + queued.nConnectingLinesBefore);
        nConnectingWritten = queued.nConnectingLinesBefore;
        WriteDebugLogLines(queued.vLines);
    }

    CScriptCheckFailure failure;
    if (nFirstFailure == NO_FAILURE) {
        WriteDebugLogLines(vConnectingLines.begin() + nConnectingWritten, vConnectingLines.end());
    } else {
        const CQueuedCheck& queued = pstate->vChecks[nFirstFailure];
        if (queued.pexception) std::rethrow_exception(queued.pexception);
        failure.ptxTo = queued.check.ptxTo;
        failure.nResult = queued.nResult;
    }
    return failure;
}
