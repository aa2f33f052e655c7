/*
 * A thin layer over sockets in which waits are bounded by a deadline on the steady clock, so
 * interruptions and partial reads do not extend them. RecvExactBytes waits through WaitForSocket
 * before each read, and SendAllBytes repeats SendNoSignal until the buffer is out or a send fails.
 * Failed system calls leave their reason in errno, which GetSocketError must read before another
 * call changes it.
 */
#include "compat/socket.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

int GetSocketError()
{
    return errno;
}

namespace {
// strerror_r comes in two flavours (XSI returns int, GNU returns the text); accept either.
[[maybe_unused]] const char* StrErrorResult(int nResult, const char* pszBuf)
{
    return nResult == 0 ? pszBuf : nullptr;
}
[[maybe_unused]] const char* StrErrorResult(const char* pszResult, const char*)
{
    return pszResult;
}

int MillisecondsLeft(std::chrono::steady_clock::time_point deadline)
{
    auto nLeft =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
            .count();
    // Never negative, since poll would take that as waiting without limit; a remainder of 0.9 ms
    // becomes 0.
    return nLeft > 0 ? static_cast<int>(nLeft) : 0;
}
}  // namespace

std::string SocketErrorString(int nErr)
{
    char buf[256];
    buf[0] = '\0';
    // Overload resolution picks the StrErrorResult that matches the return type of strerror_r in
    // this build.
    const char* psz = StrErrorResult(strerror_r(nErr, buf, sizeof(buf)), buf);
    if (psz == nullptr || psz[0] == '\0') return "Unknown error " + std::to_string(nErr);
    return psz;
}

SOCKET CreateStreamSocket(int nFamily)
{
    return socket(nFamily, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
}

bool CloseSocket(SOCKET& hSocket)
{
    if (hSocket == INVALID_SOCKET) return false;
    // Linux releases the descriptor even when close reports EINTR: retrying could close a
    // descriptor another thread has just been given.
    int nResult = close(hSocket);
    // Clearing the caller's variable makes a second call return false instead of closing a reused
    // descriptor number.
    hSocket = INVALID_SOCKET;
    return nResult == 0;
}

bool SetSocketNonBlocking(SOCKET hSocket, bool fNonBlocking)
{
    int nFlags = fcntl(hSocket, F_GETFL, 0);
    if (nFlags == -1) return false;
    int nNew = fNonBlocking ? (nFlags | O_NONBLOCK) : (nFlags & ~O_NONBLOCK);
    if (nNew == nFlags) return true;
    return fcntl(hSocket, F_SETFL, nNew) != -1;
}

int WaitForSocket(SOCKET hSocket, bool fWrite, int nTimeoutMs)
{
    if (nTimeoutMs < 0) nTimeoutMs = 0;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(nTimeoutMs);
    while (true) {
        struct pollfd pfd;
        pfd.fd = hSocket;
        pfd.events = fWrite ? POLLOUT : POLLIN;
        pfd.revents = 0;
        int nResult = poll(&pfd, 1, MillisecondsLeft(deadline));
        // An error or hang-up also counts as ready, so the caller's next send or recv meets it.
        if (nResult > 0) {
            if (pfd.revents & POLLNVAL) {
                errno = EBADF;
                return -1;
            }
            return 1;
        }
        if (nResult == 0) return 0;
        // After EINTR the loop polls again with the time left: 1000 ms interrupted after 300
        // leaves about 700.
        if (errno != EINTR) return -1;
    }
}

bool GetSocketPendingError(SOCKET hSocket, int& nErr)
{
    socklen_t nLen = sizeof(nErr);
    nErr = 0;
    // True means only that the query worked; nErr holds the pending error, 0 for none, and reading
    // SO_ERROR clears it.
    return getsockopt(hSocket, SOL_SOCKET, SO_ERROR, &nErr, &nLen) == 0;
}

ssize_t SendNoSignal(SOCKET hSocket, const void* pData, size_t nLen, int nFlags)
{
    return send(hSocket, pData, nLen, nFlags | MSG_NOSIGNAL);
}

size_t SendAllBytes(SOCKET hSocket, const void* pData, size_t nLen)
{
    const char* pch = static_cast<const char*>(pData);
    size_t nDone = 0;
    while (nDone < nLen) {
        ssize_t nSent = SendNoSignal(hSocket, pch + nDone, nLen - nDone);
        if (nSent < 0) {
            if (errno == EINTR) continue;
            // On a non-blocking socket a full send buffer (EAGAIN) ends here too, so the count may
            // be below nLen.
            break;
        }
        if (nSent == 0) break;
        nDone += static_cast<size_t>(nSent);
    }
    return nDone;
}

bool RecvExactBytes(SOCKET hSocket, void* pData, size_t nLen, int nTimeoutMs)
{
    char* pch = static_cast<char*>(pData);
    if (nTimeoutMs < 0) nTimeoutMs = 0;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(nTimeoutMs);
    size_t nDone = 0;
    while (nDone < nLen) {
        int nReady = WaitForSocket(hSocket, false, MillisecondsLeft(deadline));
        if (nReady <= 0) {
            if (nReady == 0) errno = ETIMEDOUT;
            return false;
        }
        // MSG_DONTWAIT keeps a blocking socket from stalling past the deadline when poll's
        // readiness turns out false.
        ssize_t nRead = recv(hSocket, pch + nDone, nLen - nDone, MSG_DONTWAIT);
        if (nRead == 0) return false;
        if (nRead < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
            return false;
        }
        nDone += static_cast<size_t>(nRead);
    }
    return true;
}
