// The option help text: every core option with its one-line description, in the help box of the
// desktop and after the daemon's usage lines. Safe for concurrent use (builds a new text on
// every call).
#ifndef QUILLARET_NODE_INITHELP_H
#define QUILLARET_NODE_INITHELP_H

#include <string>

/** "Options:", one line per option (a 25-character option column, then the translated
 *  description), an empty line, the SSL section (a 43-character column). The daemon's text
 *  (fDaemonBuild) has no "-server" line: the daemon always serves JSON-RPC. */
std::string BuildOptionHelpText();

#endif
