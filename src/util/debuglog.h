// The debug log ("debug.log" in the network's data directory, or the console) and the failure
// reports built on it. Safe for concurrent use: file writes are serialised by the log's own
// mutex, the debugger copy by cs_OutputDebugStringF, the warning text by cs_strWarningText; a
// buffered file (SetDebugLogBuffered) is written out by a thread of its own.
// The log flags are set by the init sequence, and by tests, while other threads may be logging:
// they are atomic so every thread reads a whole value; no other data is published through them.
#ifndef QUILLARET_DEBUGLOG_H
#define QUILLARET_DEBUGLOG_H

#include <atomic>
#include <exception>
#include <string>
#include <utility>
#include <vector>

#include "util/sync.h"
#include "util/textformat.h"

extern std::atomic<bool> fLogToConsole;    // "-printtoconsole": standard output instead of the file
extern std::atomic<bool> fLogToDebugger;   // "-printtodebugger": also copy whole lines to the debugger
extern std::atomic<bool> fLogLineTimes;    // "-logtimestamps"
extern std::atomic<bool> fDebugOutput;     // "-debug"
extern std::atomic<bool> fDebugNetOutput;  // "-debugnet" (on whenever "-debug" is)
extern std::atomic<bool> fReopenLogFile;   // set on SIGHUP: the next write reopens the file

/** The process-wide warning text, overwritten by exception reports and the clock warning.
 *  Exception reports come from any thread: read and write it only under cs_strWarningText. */
extern std::string strWarningText;
extern CRecursiveLock cs_strWarningText;
extern CRecursiveLock cs_OutputDebugStringF;

/** Writes a printf-style text to the log; returns the characters written (0 when the file
 *  could not be opened, or the data directory is not available). The log file is opened on
 *  first use; a failed reopen after fReopenLogFile leaves it closed until the next write. On the
 *  console route each text is written out to standard output as it is logged. */
int WriteDebugLog(const char* pszFormat, ...) QRL_PRINTF_ATTR(1, 2);

/** From true on, the log file keeps what is written in a buffer, which a thread of its own writes
 *  out a few milliseconds after the first text in it (and FlushDebugLog, a SIGHUP reopen, the
 *  file's close and exit before that): under load many lines cost one write. Back to false,
 *  every text is written at once (the default, which tests and tools that read the file keep).
 *  No line is lost or reordered; only a process killed outright loses what was buffered. */
void SetDebugLogBuffered(bool fBuffered);

/** Writes out what the log file and standard output hold; for the paths that end the process
 *  (shut-down, abort on a broken invariant). */
void FlushDebugLog();

/** Logs "ERROR: <message>\n" and returns false. */
bool LogFailure(const char* pszFormat, ...) QRL_PRINTF_ATTR(1, 2);

/** The report text of an exception (nullptr: one of unknown type) seen in thread pszThread. */
std::string DescribeException(const std::exception* pex, const char* pszThread);
/** Writes the report to the log only. */
void LogExceptionText(const std::exception* pex, const char* pszThread);
/** Writes the report to the log and standard error after a line of asterisks, and makes it the
 *  current warning text. */
void LogExceptionAndContinue(const std::exception* pex, const char* pszThread);
/** As LogExceptionAndContinue, then rethrows the exception being handled. REQUIRES: called
 *  from inside a catch clause. */
[[noreturn]] void LogExceptionAndRethrow(const std::exception* pex, const char* pszThread);

/** One text the log was given while a capture was active, with the last character of its format
 *  (0 for an empty format): the format, not the text, says whether the next line starts anew. */
struct CDebugLogLine
{
    std::string strText;
    char chFormatEnd;
};

/** While an instance lives, what its thread logs is kept in it instead of being written, so that
 *  work done out of order (checks run on other threads) can be logged later in the order in which
 *  it would have run. Captures nest: an inner one keeps its own lines and the outer one resumes
 *  when it ends. Each instance belongs to the thread that made it. */
class CDebugLogCapture
{
public:
    CDebugLogCapture();
    ~CDebugLogCapture();
    CDebugLogCapture(const CDebugLogCapture&) = delete;
    CDebugLogCapture& operator=(const CDebugLogCapture&) = delete;

    /** Lines kept so far. */
    size_t size() const { return vLines.size(); }
    /** Hands out the lines kept so far; capturing goes on. */
    std::vector<CDebugLogLine> Take();
    void Keep(CDebugLogLine line) { vLines.push_back(std::move(line)); }

private:
    std::vector<CDebugLogLine> vLines;
    CDebugLogCapture* pPrevious;
};

/** Writes captured lines to the log as WriteDebugLog would have written them (a capture active on
 *  the calling thread takes them instead). */
void WriteDebugLogLines(const std::vector<CDebugLogLine>& vLines);
void WriteDebugLogLines(std::vector<CDebugLogLine>::const_iterator itBegin,
                        std::vector<CDebugLogLine>::const_iterator itEnd);

/** Cuts a "debug.log" of more than 10000000 bytes to its last 200000 bytes. */
void TrimDebugLog();

/** Closes the log file; the next write opens it again under the data directory's current path
 *  and starts a new line. For tests, which move the data directory between cases. */
void CloseDebugLog();

#endif
