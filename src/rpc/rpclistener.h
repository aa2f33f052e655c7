// The JSON-RPC server's threads: the listener (ThreadRPCServer), which sets up plain or TLS
// listening sockets on the JSON-RPC port, admits loopback peers and those matching "-rpcallowip"
// and hands each admitted connection to a thread of its own (ThreadRPCConnection), which reads
// requests, checks their Basic authorization, runs them through the command table and writes the
// replies, keeping the connection open between requests while the client allows it.
// Bounds: at most MAX_RPC_CONNECTIONS connections are served at once, of which at most
// MAX_RPC_UNAUTHORIZED_CONNECTIONS have not passed authorization yet: when a new connection finds
// either bound reached, the oldest connection without authorization is closed to make room, and
// only when every slot is held by an authorized one does the new connection wait in the accept
// queue. A request head must be complete nRPCIdleTimeoutMs after the previous reply (or the
// accept), and every later read or write must complete within that time of its start; a body is
// read only after its authorization passed.
// Threads: the listener runs its I/O context alone; each connection thread owns its connection.
#ifndef QUILLARET_RPC_RPCLISTENER_H
#define QUILLARET_RPC_RPCLISTENER_H

#include <atomic>
#include <boost/asio/ip/address.hpp>
#include <chrono>
#include <cstdint>
#include <iosfwd>
#include <mutex>
#include <string>

#include "rpc/rpcprotocol.h"
#include "util/sync.h"

/** Connections served at once. */
static const int MAX_RPC_CONNECTIONS = 64;

/** Connections served at once that have not passed authorization yet. */
static const int MAX_RPC_UNAUTHORIZED_CONNECTIONS = MAX_RPC_CONNECTIONS / 2;

/** Log lines about refused passwords in one second; further attempts in it are counted. */
static const int MAX_REFUSED_LOG_LINES = 5;

/** The idle and per-operation time limit of a connection, 30 s; tests shorten it. */
extern std::atomic<int64_t> nRPCIdleTimeoutMs;

/** Connection threads running now, those of connections closed to make room until they end
 *  included. */
extern std::atomic<int> nRPCConnectionsServed;

/** Guards the connection threads' running-thread counter (slot 9). */
extern CRecursiveLock cs_THREAD_RPCHANDLER;

/** An accepted connection as its thread uses it. */
class AcceptedConnection
{
public:
    virtual ~AcceptedConnection() {}
    /** The buffered stream that carries the connection's reads and writes. */
    virtual std::iostream& Stream() = 0;
    /** The peer's IP address as text, without port. */
    virtual std::string PeerAddressToString() = 0;
    /** Flushes what the stream still holds and closes it. */
    virtual void Close() = 0;
    /** The limits of the stream's operations, or nullptr for a connection without any. */
    virtual CStreamLimits* Limits() { return nullptr; }
    /** Called once, when the connection's first request passed authorization: from then on
     *  the connection is not closed to make room for others. */
    virtual void MarkAuthorized() {}
};

/** The log lines about refused passwords: at most MAX_REFUSED_LOG_LINES in a second. The
 *  attempts beyond them are counted and told in one line, "ThreadRPCServer ... and N more
 *  incorrect password attempts refused", before the next line about an attempt or, by Flush,
 *  once the second is over. Safe for concurrent use. */
class CRefusedPasswordLog
{
public:
    /** Logs, or counts, an attempt from strPeer made at tpNow. */
    void Refused(const std::string& strPeer, std::chrono::steady_clock::time_point tpNow);
    /** Tells the attempts counted in a second that is over at tpNow. */
    void Flush(std::chrono::steady_clock::time_point tpNow);
    /** Forgets what was counted (tests). */
    void Clear();

private:
    void TellUntold();

    std::mutex mutex;
    std::chrono::steady_clock::time_point tpSecondStart;
    int nLinesInSecond = 0;
    int nUntold = 0;
};

/** The JSON-RPC server's log of refused passwords. */
extern CRefusedPasswordLog refusedPasswordLog;

/** True when "-rpcpassword" is set. Otherwise reports it (the console gets the advice with a
 *  random password to copy, the log a line without it; the desktop shows the advice in a box
 *  and prints the password on the console), sets nShutdownExitStatus to EXIT_FAILURE and
 *  returns false. The start-up runs it before it creates anything (pfnCheckRPCServerStart). */
bool CheckRPCPasswordSet();

/** Listener thread entry ("corvane-rpclist"); the parameter is unused. Returns when the
 *  shut-down flag is set, or at once after a missing password or a listening error, both of
 *  which ask for the shut-down. An exception that escapes is reported (log, standard error,
 *  warning text) and ends the thread; the node goes on without a JSON-RPC server. */
void ThreadRPCServer(void* parg);

/** Connection thread entry ("corvane-rpchand"): takes ownership of the AcceptedConnection
 *  parg points to, serves it and destroys it. */
void ThreadRPCConnection(void* parg);

/** The body of a connection thread: serves requests until the connection ends. Returns after
 *  Close on an orderly end (the client asked to close, or shut-down began); returns without it
 *  after a 401 page, an error reply, or a head that could not be read. The caller destroys the
 *  connection. Runs commands through rpcCommandTable.Dispatch. */
void ServeRPCConnection(AcceptedConnection& conn);

/** The batch reply text: one reply object per element, in order, each element run on its own
 *  (a failing element does not stop the others), as compact JSON and a line feed. */
std::string ExecuteRPCBatch(const JSONArray& vRequests);

/** Loopback peers (127.0.0.0/8, ::1 without scope, and the IPv4-mapped form of 127.0.0.0/8)
 *  always; others when their text matches one of the "-rpcallowip" wildcard patterns. Only an
 *  IPv4-mapped address (::ffff:a.b.c.d) is judged as IPv4; an IPv4-compatible one (::a.b.c.d)
 *  is an IPv6 address like any other. */
bool IsRPCClientAllowed(const boost::asio::ip::address& address);

#endif
