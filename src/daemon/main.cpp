// quillaretd: the console daemon and command-line JSON-RPC client.
#include "compat/signals.h"
#include "daemon/appinit.h"
#include "node/init.h"
#include "node/shutdown.h"
#include "rpc/rpclistener.h"
#include "util/debuglog.h"
#include "util/shutdown.h"
#include "util/ui_interface.h"

int main(int argc, char* argv[])
{
    fDaemonBuild = true;
    // Before any other thread exists, so that every thread inherits the signal mask. A
    // termination signal only raises fShutdownRequested, which the message thread passes on.
    InstallTerminationHandlers(&fShutdownRequested, &fReopenLogFile);
    ConnectConsoleUIHandlers();
    // The daemon logs a line per JSON-RPC request: written out a second at a time, not each alone.
    SetDebugLogBuffered(true);
    // What the buffer holds must not be lost when an exception escapes a thread.
    InstallTerminateHandler();
    // Nothing waits for an event loop here: a shut-down request starts the shut-down at once.
    uiSignalHub.RequestShutdown.connect(StartShutdownThread);
    pfnThreadRPCServer = ThreadRPCServer;
    pfnCheckRPCServerStart = CheckRPCPasswordSet;

    AppInit(argc, argv);
    return 1;
}
