#include "util/thread.h"

#include <cxxabi.h>

#include <cstdlib>
#include <exception>
#include <string>
#include <utility>

#include "util/debuglog.h"

bool RunReportingExceptions(const char* pszContext, const std::function<void()>& fnBody)
{
    try {
        fnBody();
        return true;
    } catch (abi::__forced_unwind&) {
        // A cancelled or exiting thread unwinds through here; that unwinding must go on.
        throw;
    } catch (const std::exception& e) {
        LogExceptionAndContinue(&e, pszContext != nullptr ? pszContext : CurrentThreadName().c_str());
    } catch (...) {
        LogExceptionAndContinue(nullptr, pszContext != nullptr ? pszContext : CurrentThreadName().c_str());
    }
    return false;
}

bool StartDetachedThread(void (*pfn)(void*), void* parg)
{
    return StartDetachedThread([pfn, parg] { pfn(parg); });
}

bool StartDetachedThread(std::function<void()> fn)
{
    // The entries report what they expect under their own names; this catches whatever else
    // would leave a thread, reported under the name the thread gave itself.
    const int nError = LaunchDetachedThread([fn = std::move(fn)] { RunReportingExceptions(nullptr, fn); });
    if (nError == 0) return true;
    WriteDebugLog("Error: CreateThread() returned %d\n", nError);
    return false;
}

void runCommand(std::string strCommand)
{
    int nResult = std::system(strCommand.c_str());
    if (nResult != 0)
        WriteDebugLog("runCommand error: system(%s) returned %d\n", strCommand.c_str(), nResult);
}
