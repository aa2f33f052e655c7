// The host's network interface addresses, as the system lists them. Only IPv4 and IPv6 entries
// are returned; what counts as this node's own address is decided by the caller.
// Safe for concurrent use: each call takes its own snapshot.
#ifndef QUILLARET_COMPAT_IFADDRS_H
#define QUILLARET_COMPAT_IFADDRS_H

#include <sys/socket.h>

#include <string>
#include <vector>

/** One address of one interface. */
struct CInterfaceAddress
{
    std::string strName;           // the interface's name ("eth0")
    bool fUp = false;              // the interface is administratively up
    bool fLoopback = false;        // the loopback interface
    struct sockaddr_storage addr;  // an AF_INET or AF_INET6 socket address
};

/** Fills vAddrRet (cleared first) with every IPv4 and IPv6 address of every interface, in the
 *  system's order. False, with vAddrRet empty, when the system cannot list them. */
bool ListInterfaceAddresses(std::vector<CInterfaceAddress>& vAddrRet);

#endif
