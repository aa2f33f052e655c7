#include "util/debuglog.h"

#include <cxxabi.h>

#include <boost/filesystem/path.hpp>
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

// REQUIRES: mutexDebugLog. Returns the characters written to the file.
static int WriteToLogFile(const std::string& str, const char* pszFormat,
                          const boost::filesystem::path& pathLog)
{
    if (fileDebugLog == nullptr) {
        if (pathLog.empty()) return 0;
        fileDebugLog = std::fopen(pathLog.c_str(), "a");
        if (fileDebugLog == nullptr) return 0;
        std::setbuf(fileDebugLog, nullptr);
        pathDebugLog = pathLog;
        fDebugLogOpen = true;
    }

    if (fReopenLogFile.exchange(false)) {
        // A fresh handle rather than freopen: a failed freopen leaves a closed stream that can
        // neither be written nor released. After a failure the log counts as not open, so the
        // next write tries again.
        FILE* fileNew = std::fopen(pathDebugLog.c_str(), "a");
        std::fclose(fileDebugLog);
        fileDebugLog = fileNew;
        if (fileDebugLog == nullptr) {
            fDebugLogOpen = false;
            return 0;
        }
        std::setbuf(fileDebugLog, nullptr);
    }

    // An empty format writes nothing: no stamp, and the line stays as it was.
    size_t nFormatLength = std::strlen(pszFormat);
    if (nFormatLength == 0) return 0;

    if (fLogLineTimes && fStartedNewLine) {
        time_t nTime = static_cast<time_t>(GetUnixTime());
        struct tm tmUtc;
        char pszTime[200];
        if (gmtime_r(&nTime, &tmUtc) != nullptr &&
            std::strftime(pszTime, sizeof(pszTime), "%x %H:%M:%S", &tmUtc) > 0)
            std::fprintf(fileDebugLog, "%s ", pszTime);
    }

    // The flag follows the format, not the formatted text.
    fStartedNewLine = (pszFormat[nFormatLength - 1] == '\n');

    return static_cast<int>(std::fwrite(str.data(), 1, str.size(), fileDebugLog));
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
        nRet = static_cast<int>(std::fwrite(str.data(), 1, str.size(), stdout));
    } else {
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
    if (fileDebugLog != nullptr) std::fclose(fileDebugLog);
    fileDebugLog = nullptr;
    fDebugLogOpen = false;
    fStartedNewLine = true;
}
