#include "util/thread.h"

#include <cstdlib>
#include <utility>

#include "util/debuglog.h"

bool StartDetachedThread(void (*pfn)(void*), void* parg)
{
    return StartDetachedThread([pfn, parg] { pfn(parg); });
}

bool StartDetachedThread(std::function<void()> fn)
{
    const int nError = LaunchDetachedThread(std::move(fn));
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
