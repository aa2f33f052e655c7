/*
 * Wraps the Linux calls for waiting on many sockets, accepting connections, shutting them down and
 * setting their options, and adds a wake-up handle built on an eventfd counter. A thread that must
 * be woken puts CPollWaker::Handle into an entry with fWantRead set and passes it to PollSockets
 * with its sockets. Once that entry is readable the thread must call Drain, or the next wait
 * returns at once.
 */
#include "compat/sockpoll.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

int PollSockets(std::vector<CSocketPollEntry>& vEntries, int nTimeoutMs)
{
    // Index i here belongs to vEntries[i], which is how the second loop matches results to
    // entries.
    std::vector<struct pollfd> vPoll(vEntries.size());
    for (size_t i = 0; i < vEntries.size(); i++) {
        CSocketPollEntry& entry = vEntries[i];
        entry.fReadable = entry.fWritable = entry.fError = false;
        // A negative descriptor is skipped by poll, which is what an invalid handle needs.
        vPoll[i].fd = entry.hSocket;
        vPoll[i].events =
            static_cast<short>((entry.fWantRead ? POLLIN : 0) | (entry.fWantWrite ? POLLOUT : 0));
        vPoll[i].revents = 0;
    }
    int nRet = poll(vPoll.data(), static_cast<nfds_t>(vPoll.size()), nTimeoutMs);
    // The result flags were cleared above, so after an interruption the caller sees 0 and no entry
    // marked ready.
    if (nRet < 0) return errno == EINTR ? 0 : -1;
    for (size_t i = 0; i < vEntries.size(); i++) {
        short revents = vPoll[i].revents;
        CSocketPollEntry& entry = vEntries[i];
        entry.fReadable = (revents & POLLIN) != 0;
        entry.fWritable = (revents & POLLOUT) != 0;
        // The system reports these three conditions unasked, so an entry that wants neither
        // reading nor writing can still get fError.
        entry.fError = (revents & (POLLERR | POLLHUP | POLLNVAL)) != 0;
    }
    return nRet;
}

SOCKET AcceptNonBlocking(SOCKET hListenSocket, struct sockaddr* paddr, socklen_t* pnAddrLen)
{
    SOCKET hSocket;
    do {
        hSocket = accept4(hListenSocket, paddr, pnAddrLen, SOCK_NONBLOCK | SOCK_CLOEXEC);
    } while (hSocket == INVALID_SOCKET && errno == EINTR);
    return hSocket;
}

bool ShutdownSocket(SOCKET hSocket)
{
    if (hSocket == INVALID_SOCKET) return false;
    return shutdown(hSocket, SHUT_RDWR) == 0;
}

bool SetSocketReuseAddress(SOCKET hSocket)
{
    int nOne = 1;
    return setsockopt(hSocket, SOL_SOCKET, SO_REUSEADDR, &nOne, sizeof(nOne)) == 0;
}

bool SetSocketIPv6Only(SOCKET hSocket)
{
    int nOne = 1;
    return setsockopt(hSocket, IPPROTO_IPV6, IPV6_V6ONLY, &nOne, sizeof(nOne)) == 0;
}

bool SetSocketNoDelay(SOCKET hSocket)
{
    int nOne = 1;
    return setsockopt(hSocket, IPPROTO_TCP, TCP_NODELAY, &nOne, sizeof(nOne)) == 0;
}

// Non-blocking mode lets Drain return at once when no wake is pending.
CPollWaker::CPollWaker() : hEvent(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

CPollWaker::~CPollWaker()
{
    if (hEvent != INVALID_SOCKET) close(hEvent);
}

void CPollWaker::Wake()
{
    if (hEvent == INVALID_SOCKET) return;
    // An eventfd takes exactly 8 bytes per write and adds their value to its counter, hence the
    // 64-bit type.
    uint64_t nOne = 1;
    // A full counter (never reached) or an interruption leaves the handle readable anyway.
    ssize_t nRet = write(hEvent, &nOne, sizeof(nOne));
    (void)nRet;
}

void CPollWaker::Drain()
{
    if (hEvent == INVALID_SOCKET) return;
    // The read returns the whole counter and sets it to zero: after three wakes it gives 3, and
    // the handle is no longer readable.
    uint64_t nCount;
    ssize_t nRet = read(hEvent, &nCount, sizeof(nCount));
    (void)nRet;
}
