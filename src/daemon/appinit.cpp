/*
 * Decides what one run of the program becomes: a usage text, a single client call or a running
 * node. Options are parsed before the data directory is checked, and the configuration file is
 * read after both, because it is found through them. Help is tested before commands, and commands
 * before the node start, so the first match wins.
 */
#include "daemon/appinit.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "node/init.h"
#include "node/inithelp.h"
#include "node/shutdown.h"
#include "rpc/rpcclient.h"
#include "rpc/rpclistener.h"
#include "util/datadir.h"
#include "util/debuglog.h"
#include "util/options.h"
#include "util/textformat.h"
#include "util/ui_interface.h"

bool fCommandLineClient = false;

bool IsClientCommandWord(const std::string& strArg)
{
    if (!strArg.empty() && (strArg[0] == '-' || strArg[0] == '/')) return false;
    static const std::string strUriPrefix = "quillaret:";
    // Too short to hold the prefix, so it is a command: "help" has 4 characters against 10. This
    // also keeps the loop's index within strArg.
    if (strArg.size() < strUriPrefix.size()) return true;
    for (size_t i = 0; i < strUriPrefix.size(); i++) {
        if (std::toupper(static_cast<unsigned char>(strArg[i])) !=
            std::toupper(static_cast<unsigned char>(strUriPrefix[i])))
            return true;
    }
    return false;
}

std::string BuildDaemonUsageText()
{
    // Each command form is padded to 43 characters, so that the explanations line up.
    return _("Quillaret version") + " " + GetBuildVersion() + "\n\n" + _("Usage:") + "\n" +
           "  quillaretd [options]                     " + "\n" +
           "  quillaretd [options] <command> [params]  " + _("Send command to -server or quillaretd") + "\n" +
           "  quillaretd [options] help                " + _("List commands") + "\n" +
           "  quillaretd [options] help <command>      " + _("Get help for a command") + "\n" + "\n" +
           BuildOptionHelpText();
}

bool AppInit(int argc, char* argv[])
{
    bool fStarted = false;
    try {
        ParseCommandLine(argc, argv);
        // Only the command line names the directory here: the configuration file lives in it.
        if (DataDirPath(false).empty()) {
            std::fprintf(stderr, "Error: Specified directory does not exist\n");
            nShutdownExitStatus = EXIT_FAILURE;
            RunShutdown();
        }
        {
            LOCK(cs_mapOptions);
            LoadConfigFile(mapOptions, mapMultiOptions);
        }

        // Tests shorten the JSON-RPC connections' time limit; the option is not in the help.
        if (HasArg("-rpcidletimeout")) nRPCIdleTimeoutMs = ReadIntArg("-rpcidletimeout", 30000);

        if (HasArg("-?") || HasArg("--help")) {
            std::fprintf(stderr, "%s", BuildDaemonUsageText().c_str());
            return false;
        }

        // Starts at 1 because the program's own name, such as "./quillaretd", would count as a
        // command. One command word anywhere is enough.
        for (int i = 1; i < argc; i++) {
            if (IsClientCommandWord(argv[i])) fCommandLineClient = true;
        }
        // std::exit does not return, so a client process never reaches the node start below.
        if (fCommandLineClient) std::exit(CommandLineRPC(argc, argv));

        fStarted = AppInitSequence();
    } catch (const std::exception& e) {
        LogExceptionAndContinue(&e, "AppInit()");
        nShutdownExitStatus = EXIT_FAILURE;
    } catch (...) {
        LogExceptionAndContinue(nullptr, "AppInit()");
        nShutdownExitStatus = EXIT_FAILURE;
    }
    // An exception also leads here with fStarted still false, the failure status already set. The
    // usage text has returned earlier and skips this.
    if (!fStarted) RunShutdown();
    return fStarted;
}
