/*
 * Walks the system's linked list of interface entries, keeps the IPv4 and IPv6 ones and copies
 * each into a CInterfaceAddress of its own, so an interface with several addresses appears several
 * times.
 */
#include "compat/ifaddrs.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <cstring>
#include <memory>

bool ListInterfaceAddresses(std::vector<CInterfaceAddress>& vAddrRet)
{
    vAddrRet.clear();
    struct ifaddrs* pList = nullptr;
    if (getifaddrs(&pList) != 0) return false;
    // Frees the list on every way out, including an exception from push_back.
    std::unique_ptr<struct ifaddrs, void (*)(struct ifaddrs*)> holder(pList, freeifaddrs);

    for (const struct ifaddrs* p = pList; p != nullptr; p = p->ifa_next) {
        // Interfaces without an address (and packet-level entries) carry a null or AF_PACKET one.
        if (p->ifa_addr == nullptr) continue;
        size_t nLen;
        if (p->ifa_addr->sa_family == AF_INET)
            nLen = sizeof(struct sockaddr_in);
        else if (p->ifa_addr->sa_family == AF_INET6)
            nLen = sizeof(struct sockaddr_in6);
        else
            continue;
        CInterfaceAddress entry;
        entry.strName = p->ifa_name != nullptr ? p->ifa_name : "";
        entry.fUp = (p->ifa_flags & IFF_UP) != 0;
        entry.fLoopback = (p->ifa_flags & IFF_LOOPBACK) != 0;
        // The copy covers only nLen bytes, so zeroing first leaves the rest of the storage
        // defined.
        std::memset(&entry.addr, 0, sizeof(entry.addr));
        std::memcpy(&entry.addr, p->ifa_addr, nLen);
        vAddrRet.push_back(entry);
    }
    return true;
}
