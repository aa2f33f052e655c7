#include "util/debuglog.h"

#include <cxxabi.h>
#include <pthread.h>

#include <boost/filesystem/path.hpp>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <typeinfo>
#include <vector>

#include "compat/fs.h"
#include "util/datadir.h"
#include "util/thread.h"
#include "util/timedata.h"

std::atomic<bool> fLogToConsole{false};
std::atomic<bool> fLogToDebugger{false};
std::atomic<bool> fLogLineTimes{false};
std::atomic<bool> fDebugOutput{false};
std::atomic<bool> fDebugNetOutput{false};
std::atomic<bool> fReopenLogFile{false};

std::string strWarningText;
CRecursiveLock cs_strWarningText;
CRecursiveLock cs_OutputDebugStringF;

// The file, its path and the line-start flag are guarded by mutexDebugLog. fDebugLogOpen mirrors
// whether the file is open, so a write can skip the data-directory lookup without the mutex.
static std::mutex mutexDebugLog;
static FILE* fileDebugLog = nullptr;
static boost::filesystem::path pathDebugLog;
static bool fStartedNewLine = true;
static std::atomic<bool> fDebugLogOpen{false};
// Whether the file is (or is to be) opened with a buffer, and whether that buffer holds text not
// yet written out. The mode changes under mutexDebugLog; it is atomic for the writers' look.
static std::atomic<bool> fDebugLogBuffered{false};
static bool fDebugLogUnflushed = false;
// The stamp of the last second a line was stamped in, reused for every line of that second.
static int64_t nStampTime = -1;
static std::string strStampText;

// Whether this process runs the thread that writes the buffer out (a forked child has none), and
// what wakes it when the buffer takes text. Never destroyed: the thread waits on it until the
// process ends. Notified under mutexDebugLog.
static std::atomic<bool> fFlusherRunning{false};
static std::condition_variable* pcvDebugLogWritten = new std::condition_variable;
// How long the writer waits after the first text for more to write with it: a line per request
// under load costs one write per pause, and a reader of the file sees each line almost at once.
static const int DEBUG_LOG_GATHER_MS = 2;

// The characters after the last newline, held until a later write completes the line.
static std::string strDebuggerPending;

static const std::string strNoHomeNotice =
    "DefaultDataDirPath() : no home directory, could not obtain requested path.\n";

static const int64_t MAX_DEBUG_LOG_SIZE = 10000000;
static const long TRIMMED_DEBUG_LOG_SIZE = 200000;

// The log's path; empty when the data directory is not available. Never throws: a log that
// cannot be opened is skipped, whatever the reason.
static boost::filesystem::path LogFilePath()
{
    try {
        const boost::filesystem::path& pathDir = DataDirPath(true);
        if (pathDir.empty()) return boost::filesystem::path();
        return pathDir / "debug.log";
    } catch (const std::exception&) {
        return boost::filesystem::path();
    }
}

// REQUIRES: mutexDebugLog. A file opened for the log, buffered or not as the mode says.
static FILE* OpenLogFile(const boost::filesystem::path& path)
{
    FILE* file = std::fopen(path.c_str(), "a");
    if (file == nullptr) return nullptr;
    if (fDebugLogBuffered)
        std::setvbuf(file, nullptr, _IOFBF, 64 * 1024);
    else
        std::setbuf(file, nullptr);
    return file;
}

// REQUIRES: mutexDebugLog.
static void FlushLogFileLocked()
{
    if (fileDebugLog != nullptr && fDebugLogUnflushed) std::fflush(fileDebugLog);
    fDebugLogUnflushed = false;
}

// REQUIRES: mutexDebugLog. Writes out what the buffer holds and closes the file; the next write
// opens it again. The line-start flag stays: the next write goes on the line as it stands.
static void CloseLogFileLocked()
{
    if (fileDebugLog != nullptr) std::fclose(fileDebugLog);
    fileDebugLog = nullptr;
    fDebugLogOpen = false;
    fDebugLogUnflushed = false;
}

// REQUIRES: mutexDebugLog. Returns the characters written to the file.
static int WriteToLogFile(const std::string& str, const char* pszFormat,
                          const boost::filesystem::path& pathLog)
{
    if (fileDebugLog == nullptr) {
        if (pathLog.empty()) return 0;
        fileDebugLog = OpenLogFile(pathLog);
        if (fileDebugLog == nullptr) return 0;
        pathDebugLog = pathLog;
        fDebugLogOpen = true;
    }

    if (fReopenLogFile.exchange(false)) {
        // What is buffered belongs to the file that is being rotated away: out with it first.
        FlushLogFileLocked();
        // A fresh handle rather than freopen: a failed freopen leaves a closed stream that can
        // neither be written nor released. After a failure the log counts as not open, so the
        // next write tries again.
        FILE* fileNew = OpenLogFile(pathDebugLog);
        std::fclose(fileDebugLog);
        fileDebugLog = fileNew;
        if (fileDebugLog == nullptr) {
            fDebugLogOpen = false;
            return 0;
        }
    }

    // An empty format writes nothing: no stamp, and the line stays as it was.
    size_t nFormatLength = std::strlen(pszFormat);
    if (nFormatLength == 0) return 0;

    if (fLogLineTimes && fStartedNewLine) {
        const int64_t nNow = GetUnixTime();
        if (nNow != nStampTime) {
            time_t nTime = static_cast<time_t>(nNow);
            struct tm tmUtc;
            char pszTime[200];
            strStampText.clear();
            if (gmtime_r(&nTime, &tmUtc) != nullptr &&
                std::strftime(pszTime, sizeof(pszTime), "%x %H:%M:%S", &tmUtc) > 0)
                strStampText = std::string(pszTime) + " ";
            nStampTime = nNow;
        }
        std::fwrite(strStampText.data(), 1, strStampText.size(), fileDebugLog);
    }

    // The flag follows the format, not the formatted text.
    fStartedNewLine = (pszFormat[nFormatLength - 1] == '\n');

    if (fDebugLogBuffered && !fDebugLogUnflushed) {
        fDebugLogUnflushed = true;
        pcvDebugLogWritten->notify_one();
    }
    return static_cast<int>(std::fwrite(str.data(), 1, str.size(), fileDebugLog));
}

void FlushDebugLog()
{
    {
        std::lock_guard<std::mutex> lock(mutexDebugLog);
        FlushLogFileLocked();
    }
    std::fflush(stdout);
}

static void ThreadFlushDebugLog()
{
    SetThreadName("corvane-logflsh");
    std::unique_lock<std::mutex> lock(mutexDebugLog);
    while (true) {
        pcvDebugLogWritten->wait(lock, [] { return fDebugLogUnflushed; });
        lock.unlock();
        SleepMillis(DEBUG_LOG_GATHER_MS);
        lock.lock();
        FlushLogFileLocked();
    }
}

// The flusher runs until the process ends; a forked child starts its own on its first write.
static void StartFlusherOnce()
{
    bool fExpected = false;
    if (!fFlusherRunning.compare_exchange_strong(fExpected, true)) return;
    if (!StartDetachedThread(ThreadFlushDebugLog)) fFlusherRunning = false;
}

// Exit runs this before the destructors of what was built before it: the buffer goes out, and
// whatever they log is written at once.
static void UnbufferDebugLogAtExit()
{
    std::lock_guard<std::mutex> lock(mutexDebugLog);
    fDebugLogBuffered = false;
    CloseLogFileLocked();
}

void SetDebugLogBuffered(bool fBuffered)
{
    static std::once_flag onceHooks;
    std::call_once(onceHooks, [] {
        // Held across a fork, so that the child never inherits it locked by a thread it lacks.
        pthread_atfork([] { mutexDebugLog.lock(); }, [] { mutexDebugLog.unlock(); },
                       [] {
                           mutexDebugLog.unlock();
                           // The parent's writer may have been waiting on it: the child's starts afresh.
                           pcvDebugLogWritten = new std::condition_variable;
                           fFlusherRunning = false;
                       });
        std::atexit(UnbufferDebugLogAtExit);
    });
    {
        std::lock_guard<std::mutex> lock(mutexDebugLog);
        if (fBuffered == fDebugLogBuffered) return;
        fDebugLogBuffered = fBuffered;
        // A stream's buffering is chosen before its first write: the file opens again in the new mode.
        CloseLogFileLocked();
    }
    if (fBuffered) StartFlusherOnce();
}

static void CopyToDebugger(const std::string& str)
{
    LOCK(cs_OutputDebugStringF);
    strDebuggerPending += str;
    size_t nStart = 0;
    size_t nEnd;
    while ((nEnd = strDebuggerPending.find('\n', nStart)) != std::string::npos) {
        OutputToDebugger(strDebuggerPending.substr(nStart, nEnd - nStart).c_str());
        nStart = nEnd + 1;
    }
    strDebuggerPending.erase(0, nStart);
}

// The innermost capture of this thread, or none.
static thread_local CDebugLogCapture* pCaptureActive = nullptr;

CDebugLogCapture::CDebugLogCapture() : pPrevious(pCaptureActive)
{
    pCaptureActive = this;
}

CDebugLogCapture::~CDebugLogCapture()
{
    pCaptureActive = pPrevious;
}

std::vector<CDebugLogLine> CDebugLogCapture::Take()
{
    std::vector<CDebugLogLine> vTaken;
    vTaken.swap(vLines);
    return vTaken;
}

static int WriteDebugLogText(const std::string& str, const char* pszFormat)
{
    int nRet = 0;
    if (fLogToConsole) {
        // Standard output is block-buffered when it is no terminal (a pipe, a service manager's
        // journal): each text goes out as it is logged, or the reader learns of it minutes late.
        nRet = static_cast<int>(std::fwrite(str.data(), 1, str.size(), stdout));
        std::fflush(stdout);
    } else {
        if (fDebugLogBuffered && !fFlusherRunning) StartFlusherOnce();
        // Looked up before the mutex is taken: computing the data directory may log.
        boost::filesystem::path pathLog;
        if (!fDebugLogOpen) pathLog = LogFilePath();
        std::lock_guard<std::mutex> lock(mutexDebugLog);
        if (TakeNoHomeDirectoryNotice()) WriteToLogFile(strNoHomeNotice, strNoHomeNotice.c_str(), pathLog);
        nRet = WriteToLogFile(str, pszFormat, pathLog);
    }

    if (fLogToDebugger) CopyToDebugger(str);
    return nRet;
}

int WriteDebugLog(const char* pszFormat, ...)
{
    va_list ap;
    va_start(ap, pszFormat);
    std::string str = FormatStringV(pszFormat, ap);
    va_end(ap);

    if (pCaptureActive != nullptr) {
        const size_t nFormatLength = std::strlen(pszFormat);
        const int nLength = static_cast<int>(str.size());
        pCaptureActive->Keep({std::move(str), nFormatLength ? pszFormat[nFormatLength - 1] : '\0'});
        return nLength;
    }
    return WriteDebugLogText(str, pszFormat);
}

void WriteDebugLogLines(std::vector<CDebugLogLine>::const_iterator itBegin,
                        std::vector<CDebugLogLine>::const_iterator itEnd)
{
    for (auto it = itBegin; it != itEnd; ++it) {
        const char pszFormatEnd[2] = {it->chFormatEnd, '\0'};
        if (pCaptureActive != nullptr)
            pCaptureActive->Keep(*it);
        else
            WriteDebugLogText(it->strText, pszFormatEnd);
    }
}

void WriteDebugLogLines(const std::vector<CDebugLogLine>& vLines)
{
    WriteDebugLogLines(vLines.begin(), vLines.end());
}

bool LogFailure(const char* pszFormat, ...)
{
    va_list ap;
    va_start(ap, pszFormat);
    std::string strMessage = FormatStringV(pszFormat, ap);
    va_end(ap);
    WriteDebugLog("ERROR: %s\n", strMessage.c_str());
    return false;
}

// The dynamic type's name as the platform's type information gives it, demangled when possible.
static std::string ExceptionTypeName(const std::exception& ex)
{
    const char* pszMangled = typeid(ex).name();
    if (pszMangled[0] == '*') pszMangled++;
    int nStatus = 0;
    std::unique_ptr<char, void (*)(void*)> pszDemangled(
        abi::__cxa_demangle(pszMangled, nullptr, nullptr, &nStatus), std::free);
    if (nStatus == 0 && pszDemangled) return pszDemangled.get();
    return pszMangled;
}

std::string DescribeException(const std::exception* pex, const char* pszThread)
{
    std::string strProgram = ProgramFilePath();
    if (pszThread == nullptr) pszThread = "";
    if (pex == nullptr)
        return FormatString("UNKNOWN EXCEPTION       \n%s in %s       \n", strProgram.c_str(), pszThread);
    return FormatString("EXCEPTION: %s       \n%s       \n%s in %s       \n", ExceptionTypeName(*pex).c_str(),
                        pex->what(), strProgram.c_str(), pszThread);
}

void LogExceptionText(const std::exception* pex, const char* pszThread)
{
    std::string strReport = DescribeException(pex, pszThread);
    WriteDebugLog("\n%s", strReport.c_str());
}

void LogExceptionAndContinue(const std::exception* pex, const char* pszThread)
{
    std::string strReport = DescribeException(pex, pszThread);
    WriteDebugLog("\n\n************************\n%s\n", strReport.c_str());
    std::fprintf(stderr, "\n\n************************\n%s\n", strReport.c_str());
    // The report may be the last the process writes before it ends.
    FlushDebugLog();
    LOCK(cs_strWarningText);
    strWarningText = strReport;
}

void LogExceptionAndRethrow(const std::exception* pex, const char* pszThread)
{
    LogExceptionAndContinue(pex, pszThread);
    throw;
}

void TrimDebugLog()
{
    FlushDebugLog();
    boost::filesystem::path pathLog = LogFilePath();
    if (pathLog.empty()) return;
    FILE* file = std::fopen(pathLog.c_str(), "r");
    if (file == nullptr) return;
    std::vector<char> vTail;
    if (FileSizeOf(file) > MAX_DEBUG_LOG_SIZE) {
        vTail.resize(TRIMMED_DEBUG_LOG_SIZE);
        size_t nRead = 0;
        if (std::fseek(file, -TRIMMED_DEBUG_LOG_SIZE, SEEK_END) == 0)
            nRead = std::fread(vTail.data(), 1, vTail.size(), file);
        vTail.resize(nRead);
        std::fclose(file);
        // Nothing read back means nothing to keep: leave the file alone rather than empty it.
        if (vTail.empty()) return;
        file = std::fopen(pathLog.c_str(), "w");
        if (file == nullptr) return;
        std::fwrite(vTail.data(), 1, vTail.size(), file);
    }
    std::fclose(file);
}

void CloseDebugLog()
{
    std::lock_guard<std::mutex> lock(mutexDebugLog);
    CloseLogFileLocked();
    fStartedNewLine = true;
}
