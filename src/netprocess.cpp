// Stand-in for the per-command dispatch of peer messages; the dispatch work replaces this file's
// ProcessMessage with the real handlers.
#include "debuglog.h"
#include "net.h"

bool ProcessMessage(CPeerNode* pfrom, std::string strCommand, CDataStream& vRecv)
{
    WriteDebugLog("received: %s (%u bytes) from %s, not handled yet\n", strCommand.c_str(),
                  static_cast<unsigned int>(vRecv.size()), pfrom->strAddrName.c_str());
    return true;
}
