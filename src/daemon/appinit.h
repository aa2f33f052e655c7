// Folder daemon/: the console program quillaretd, its entry and command dispatch. It may use every
// core folder; nothing of the core includes it.
//
// The daemon's entry: the choice between the usage text, the one-shot command-line client and the
// node, and the usage text itself. Everything here runs on the main thread before any other
// thread of the program exists.
#ifndef QUILLARET_DAEMON_APPINIT_H
#define QUILLARET_DAEMON_APPINIT_H

#include <string>

/** Set by AppInit when an argument is a command: the process is a command-line client. */
extern bool fCommandLineClient;

/** True when the argument is a command for the client: it does not start with '-' or '/' (so
 *  the empty argument is one) and is no "quillaret:" URI (the prefix in any case). */
bool IsClientCommandWord(const std::string& strArg);

/** The usage text: version, the four command forms with their explanations from column 44, and
 *  the daemon's option help. */
std::string BuildDaemonUsageText();

/** Parses the options, checks the data directory, reads the configuration file and then prints
 *  the usage text (returns false), runs the command-line client (ends the process with its
 *  result) or starts the node (never returns while it runs). Every other way out ends the
 *  process through RunShutdown, with status 1 after a failure. */
bool AppInit(int argc, char* argv[]);

#endif
