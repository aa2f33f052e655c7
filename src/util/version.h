// Version numbers and texts of this client and of the peer protocol it speaks.
// Constants and process-wide texts set before main; read-only afterwards.
#ifndef QUILLARET_VERSION_H
#define QUILLARET_VERSION_H

#include <string>

/** major * 1000000 + minor * 10000 + revision * 100 + build; also the disk stream version. */
static const int CLIENT_VERSION_NUMBER = 1030000;

/** The peer protocol version; every hash stream and outgoing network stream carries it. */
static const int WIRE_PROTOCOL_VERSION = 60001;

/** Client name in the user agent ("Kestrow"). */
extern const std::string strClientName;
/** Build version text, shown in the log header, the RPC Server header and UPnP. */
extern const std::string strClientBuild;
/** The date of the build's commit as git writes it ("Sun, 27 Dec 2026 09:46:45 +0000"), or of the
 *  day the tree was configured when it was built outside a repository. */
extern const std::string strClientDate;

#endif
