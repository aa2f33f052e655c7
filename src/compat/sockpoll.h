// Waiting on many sockets at once, accepting without blocking and shutting a socket down: the
// calls the socket thread needs beyond socket.h. A wait has no limit on the number or the value
// of the handles, so no socket is ever left out of a pass. Safe for concurrent use.
#ifndef QUILLARET_COMPAT_SOCKPOLL_H
#define QUILLARET_COMPAT_SOCKPOLL_H

#include <vector>

#include "compat/socket.h"

/** One socket of a wait: what the caller asks for, and what the wait found. */
struct CSocketPollEntry
{
    SOCKET hSocket = INVALID_SOCKET;
    bool fWantRead = false;
    bool fWantWrite = false;
    bool fReadable = false;  // data, end of stream or a pending connection
    bool fWritable = false;
    bool fError = false;  // error or hang-up: a receive will report it
};

/** Waits up to nTimeoutMs milliseconds until any entry is ready, then fills the result flags of
 *  every entry. Entries with an invalid handle are never ready. Returns the number of ready
 *  entries (0 on time-out or when a signal interrupted the wait), or -1 on failure
 *  (GetSocketError). */
int PollSockets(std::vector<CSocketPollEntry>& vEntries, int nTimeoutMs);

/** Accepts one pending connection. The new socket is non-blocking and not inherited by child
 *  processes; *pnAddrLen gives the size of paddr and receives the address length. Returns
 *  INVALID_SOCKET when none was pending (GetSocketError() == WSAEWOULDBLOCK) or on failure. */
SOCKET AcceptNonBlocking(SOCKET hListenSocket, struct sockaddr* paddr, socklen_t* pnAddrLen);

/** Ends both directions of the connection without releasing the handle: a thread blocked on it
 *  wakes, the peer sees the connection close, and the number cannot be reused by a new socket
 *  until the owner closes it. False when the system refused (for example, not connected). */
bool ShutdownSocket(SOCKET hSocket);

/** Lets a listening socket bind its address while connections of an earlier listener on it are
 *  still winding down. It never lets two listeners share an address. False when refused. */
bool SetSocketReuseAddress(SOCKET hSocket);

/** Makes an IPv6 socket take IPv6 connections only, so that an IPv4 socket can listen on the
 *  same port beside it. Call before bind. False when refused. */
bool SetSocketIPv6Only(SOCKET hSocket);

/** Sends small segments at once instead of holding them until earlier data is acknowledged.
 *  False when refused. */
bool SetSocketNoDelay(SOCKET hSocket);

/** A handle a wait can include to be woken from another thread: Wake makes it readable until
 *  the waiting thread calls Drain. Wakes before a Drain fold into one. Wake and Drain are safe
 *  for concurrent use. When the system gives no handle, Handle is INVALID_SOCKET and a wait
 *  simply runs to its time-out. */
class CPollWaker
{
public:
    CPollWaker();
    ~CPollWaker();
    CPollWaker(const CPollWaker&) = delete;
    CPollWaker& operator=(const CPollWaker&) = delete;

    SOCKET Handle() const { return hEvent; }
    void Wake();
    void Drain();

private:
    SOCKET hEvent;
};

#endif
