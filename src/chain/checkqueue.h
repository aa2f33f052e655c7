// The script checks of a block's inputs, run on a pool of checker threads while the connecting
// thread goes on with the checks that need the chain (index ranges, maturity, values, double
// spends). The outcome is exactly the sequential one: the failure reported is the one the
// block's order reaches first, and the log shows the lines of the checks that order would have
// run, in that order. The pool has one checker per core: the connecting thread, which checks
// too once its own work is done, and one thread for each further core ("corvane-scriptch",
// lowest priority), started on first use and idle between blocks. Safe for concurrent use; a
// batch belongs to the thread that made it, and one batch runs at a time.
#ifndef QUILLARET_CHECKQUEUE_H
#define QUILLARET_CHECKQUEUE_H

#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

#include "script/transaction.h"

/** What checking the scripts of one input gave. */
enum ScriptCheckResult {
    SCRIPT_CHECK_OK = 0,
    /** Fails with pay-to-script-hash evaluation but passes without it: refused without points. */
    SCRIPT_CHECK_FAILED_P2SH = 1,
    SCRIPT_CHECK_FAILED = 2,
};

/** Checks input nIn of txTo against the output of txFrom that it spends (VerifySignature with
 *  hash type 0); with fStrictPayToScriptHash a failure is checked again without the
 *  pay-to-script-hash rule to tell the two failures apart. */
ScriptCheckResult RunScriptCheck(const CTransaction& txFrom, const CTransaction& txTo, unsigned int nIn,
                                 bool fStrictPayToScriptHash);

/** Reports a failed script check of txTo as the input checks do (the log line, 100 points on txTo
 *  for SCRIPT_CHECK_FAILED) and returns false. */
bool ReportScriptCheckFailure(CTransaction& txTo, ScriptCheckResult nResult);

/** One input to check: input nIn of *ptxTo against *ptxFrom. */
struct CScriptCheck
{
    const CTransaction* ptxFrom;
    CTransaction* ptxTo;
    unsigned int nIn;
    bool fStrictPayToScriptHash;
};

/** Threads the pool runs besides the connecting thread: one less than the cores
 *  (std::thread::hardware_concurrency), 0 on one core, where blocks are checked in order on the
 *  connecting thread alone as before. */
int GetScriptCheckThreads();
/** Tests and benchmarks only: runs nThreads checker threads from now on (0: none, every check in
 *  order on the connecting thread). Waits for a running batch and for surplus threads to stop. */
void SetScriptCheckThreads(int nThreads);

/** The failure a batch ends with: the first failed check in the block's order, when there was
 *  one. */
struct CScriptCheckFailure
{
    CTransaction* ptxTo = nullptr;  // null: every check that counts passed
    ScriptCheckResult nResult = SCRIPT_CHECK_OK;
};

/** The script checks of one block, queued while it is connected. From its construction to
 *  Finish, what the constructing thread logs is held back, so that it can be merged in order with
 *  the lines of the checks. REQUIRES: at least one checker thread (GetScriptCheckThreads). */
class CScriptCheckBatch
{
public:
    CScriptCheckBatch();
    /** Drops the checks not yet started and waits for those running. */
    ~CScriptCheckBatch();
    CScriptCheckBatch(const CScriptCheckBatch&) = delete;
    CScriptCheckBatch& operator=(const CScriptCheckBatch&) = delete;

    /** Queues vChecks, which come after every check queued before. Their ptxFrom point into
     *  inputs, which the batch keeps (a moved map keeps its elements where they are); each ptxTo
     *  must stay alive and unchanged until Finish. */
    void Add(const std::vector<CScriptCheck>& vChecks, PrevTxMap&& inputs);
    /** Runs fn on every range of [0, nItems), none longer than nChunk, on the pool's threads and
     *  on this one, and returns once all have run; meanwhile no check is started. fn must not
     *  throw, and lines it logs on a checker thread are written as they come. For reads that a
     *  block's checks need before they are queued. */
    void RunAlongside(size_t nItems, size_t nChunk, const std::function<void(size_t, size_t)>& fn);
    /** Whether a check queued so far has failed: nothing queued later can change the outcome. */
    bool HasFailed() const;
    /** Runs the remaining checks (on this thread too) and waits for them; writes the held-back
     *  lines of this thread and of the checks in the order of a sequential connect up to the
     *  first failed check, and returns that failure (a check that threw: the exception is thrown
     *  again here, as an in-order check would have thrown it). When no check failed, all
     *  held-back lines are written. Call once. */
    CScriptCheckFailure Finish();

    /** The queue and what it gave, shared with the pool's threads (checkqueue.cpp). */
    struct CState;

private:
    std::unique_ptr<CState> pstate;
};

#endif
