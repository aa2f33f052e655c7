// IRC seeding: a thread that joins the network's IRC channel under a nick encoding this node's
// IPv4 address and port, and decodes the nicks of the other members into the address manager.
// The IRC servers come from the setting "-ircserver" only (none is built in). The thread owns
// its one socket; it touches the address manager only under addrman.cs and the local-address
// table only through AddLocal. The helpers below work on the caller's socket and are safe for
// concurrent use on different sockets.
#ifndef QUILLARET_IRC_H
#define QUILLARET_IRC_H

#include <string>

#include "compat/socket.h"
#include "net/netbase.h"

/** The port of an "-ircserver" value that names none. */
static const int IRC_DEFAULT_PORT = 6667;

/** How long one read from the IRC server may wait for a line. Servers probe idle clients every
 *  few minutes, so a server silent for longer than this is gone. */
static const int IRC_RECV_TIMEOUT_MS = 10 * 60 * 1000;
/** How long one send may wait for the server to take the bytes. */
static const int IRC_SEND_TIMEOUT_MS = 60 * 1000;

/** Thread entry ("corvane-ircseed"): runs ThreadIRCSeedBody, reports an escaping exception
 *  and logs "ThreadIRCSeed exited\n". parg is unused. */
void ThreadIRCSeed(void* parg);

/** Returns at once, without any network traffic, when "-connect" is given, the node does not
 *  listen, "-irc" is off, or no "-ircserver" is set (that last case is logged). Otherwise
 *  connects to the configured servers in the order given, registers, joins the channel and
 *  feeds the decoded nicks of the members to the address manager, reconnecting with growing
 *  waits, until fShuttingDown is set. */
void ThreadIRCSeedBody();

/** "u" + the Base58Check text of the 4 IPv4 address bytes and the port (big-endian) of an
 *  IPv4 service; the empty text for any other address. */
std::string EncodeIrcNick(const CService& addr);
/** The inverse of EncodeIrcNick, ignoring the nick's first character: true only when the check
 *  bytes match and exactly 6 data bytes remain. addr is unchanged on failure. */
bool DecodeIrcNick(const std::string& strNick, CService& addr);

/** The channel of this network: "#quillaretTEST3" on the test network, else "#quillaret00". */
std::string IrcChannelName();

/** The next wait after a failure: nWait * 11 / 10 + 60 seconds (10, 71, 138, 211, ...). */
int NextIrcWaitSeconds(int nWait);

/** Sends all of str, logging it as "IRC SENDING: %s\n" unless it begins with "PONG". False
 *  when the socket fails or does not take the bytes within nTimeoutMs. */
bool IrcSend(SOCKET hSocket, const std::string& str, int nTimeoutMs = IRC_SEND_TIMEOUT_MS);

/** Reads the next line that is not a "PING" (each PING is answered with PONG and skipped).
 *  False when a read fails or times out (nTimeoutMs per line), or fShuttingDown is set. */
bool IrcReadLine(SOCKET hSocket, std::string& strLine, int nTimeoutMs = IRC_RECV_TIMEOUT_MS);

/** Reads and logs lines until one contains psz1 (returns 1), else psz2 (2), psz3 (3) or psz4
 *  (4), tested in that order; the later texts may be nullptr. 0 when reading fails. */
int IrcReadUntil(SOCKET hSocket, const char* psz1, const char* psz2 = nullptr, const char* psz3 = nullptr,
                 const char* psz4 = nullptr, int nTimeoutMs = IRC_RECV_TIMEOUT_MS);

/** Reads lines until one whose second word is pszCode; true with that line. */
bool IrcReadCodeLine(SOCKET hSocket, const char* pszCode, std::string& strLine,
                     int nTimeoutMs = IRC_RECV_TIMEOUT_MS);

/** Sleeps nSeconds in 1-second steps. False as soon as fShuttingDown is set (at once when it
 *  already is); true when the time has passed. */
bool IrcWaitSeconds(int nSeconds);

/** Asks the server with "USERHOST" how it sees strMyName and takes the host of its "302"
 *  answer (resolved by name when it is one). True with ipRet set when that is a valid address;
 *  false, ipRet unchanged, for a failed read, an answer without a user@host word, or an
 *  invalid host. */
bool GetIPFromIRC(SOCKET hSocket, const std::string& strMyName, CNetAddr& ipRet,
                  int nTimeoutMs = IRC_RECV_TIMEOUT_MS);

#endif
