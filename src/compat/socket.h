// The socket layer: the socket handle type, the error numbers that log texts name, and the few
// calls whose spelling differs between platforms (closing, non-blocking mode, waiting, sending
// without a broken-pipe signal). The caller owns every handle it gets here; CSocketHolder owns
// one by RAII. All functions are safe for concurrent use on different sockets.
#ifndef QUILLARET_COMPAT_SOCKET_H
#define QUILLARET_COMPAT_SOCKET_H

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/types.h>

#include <cerrno>
#include <cstddef>
#include <string>

typedef int SOCKET;
static const SOCKET INVALID_SOCKET = -1;
static const int SOCKET_ERROR = -1;

// The error numbers that log texts and callers name by their Windows Sockets numbers, mapped to
// the errno values with the same meaning. A would-block receive and a connect still in progress
// are different numbers here (EAGAIN, EINPROGRESS), as they are there.
static const int WSAEINTR = EINTR;              // 10004 interrupted
static const int WSAEINVAL = EINVAL;            // 10022 invalid argument
static const int WSAEWOULDBLOCK = EWOULDBLOCK;  // 10035 would block
static const int WSAEINPROGRESS = EINPROGRESS;  // 10036 operation in progress
static const int WSAEMSGSIZE = EMSGSIZE;        // 10040 message too long
static const int WSAEADDRINUSE = EADDRINUSE;    // 10048 address in use
static const int WSAEISCONN = EISCONN;          // 10056 already connected

/** The error code of the last failed socket call on this thread. */
int GetSocketError();

/** The system's text for a socket error code. */
std::string SocketErrorString(int nErr);

/** Creates a TCP stream socket of the address family (AF_INET or AF_INET6), not inherited by
 *  child processes. Returns INVALID_SOCKET on failure (GetSocketError tells why). */
SOCKET CreateStreamSocket(int nFamily);

/** Closes hSocket and sets it to INVALID_SOCKET. False when it already was invalid or the
 *  system reported an error (the handle is released either way). */
bool CloseSocket(SOCKET& hSocket);

/** Switches the socket between non-blocking and blocking mode. */
bool SetSocketNonBlocking(SOCKET hSocket, bool fNonBlocking);

/** Waits up to nTimeoutMs milliseconds (0: do not wait) until the socket is writable (fWrite)
 *  or readable, or has an error or hang-up pending. Interruptions by signals are retried with
 *  the time left. Returns 1 when ready, 0 on time-out, -1 on failure (GetSocketError). */
int WaitForSocket(SOCKET hSocket, bool fWrite, int nTimeoutMs);

/** Reads the pending error of the socket (its SO_ERROR) into nErr. False when that read fails. */
bool GetSocketPendingError(SOCKET hSocket, int& nErr);

/** One send that never raises a broken-pipe signal: the count sent, or -1 (GetSocketError). */
ssize_t SendNoSignal(SOCKET hSocket, const void* pData, size_t nLen, int nFlags = 0);

/** Sends all nLen bytes on a blocking socket, retrying partial sends and interruptions.
 *  Returns the count sent, which is below nLen only on failure. */
size_t SendAllBytes(SOCKET hSocket, const void* pData, size_t nLen);

/** Receives exactly nLen bytes within nTimeoutMs milliseconds in all. False on time-out, error
 *  or when the other side closes first; the bytes already read stay in the buffer. */
bool RecvExactBytes(SOCKET hSocket, void* pData, size_t nLen, int nTimeoutMs);

/** Owns one socket handle and closes it when destroyed, unless it was released. Not copyable. */
class CSocketHolder
{
public:
    explicit CSocketHolder(SOCKET hSocketIn = INVALID_SOCKET) : hSocket(hSocketIn) {}
    ~CSocketHolder() { Reset(); }
    CSocketHolder(const CSocketHolder&) = delete;
    CSocketHolder& operator=(const CSocketHolder&) = delete;
    CSocketHolder(CSocketHolder&& other) noexcept : hSocket(other.Release()) {}
    CSocketHolder& operator=(CSocketHolder&& other) noexcept
    {
        if (this != &other) Reset(other.Release());
        return *this;
    }

    SOCKET Get() const { return hSocket; }
    bool IsValid() const { return hSocket != INVALID_SOCKET; }
    /** Gives up ownership: returns the handle without closing it. */
    SOCKET Release()
    {
        SOCKET h = hSocket;
        hSocket = INVALID_SOCKET;
        return h;
    }
    /** Closes the held handle, if any, and takes hSocketNew. */
    void Reset(SOCKET hSocketNew = INVALID_SOCKET)
    {
        if (hSocket != INVALID_SOCKET) CloseSocket(hSocket);
        hSocket = hSocketNew;
    }

private:
    SOCKET hSocket;
};

#endif
