// The network half of the start-up sequence: SOCKS version and proxies, "-onlynet", the
// listening flags and sockets, the node's own addresses and the one-shot seed nodes. Runs before
// any network thread exists.
#include <netinet/in.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "net/net.h"
#include "net/netbase.h"
#include "net/netlocal.h"
#include "net/netthreads.h"
#include "net/upnp.h"
#include "node/init.h"
#include "util/options.h"
#include "util/shutdown.h"
#include "util/textformat.h"
#include "util/ui_interface.h"

// The port a proxy address without one is taken to listen on.
static const int DEFAULT_PROXY_PORT = 9050;

bool BindAddress(const CService& addr, bool fReportError, bool fIPv6Only)
{
    if (IsNetworkLimited(addr)) return false;
    std::string strError;
    if (BindListeningSocket(addr, strError, fIPv6Only)) return true;
    if (fReportError) ReportInitError(strError);
    return false;
}

/** The listening sockets: every "-bind" value, or else the any-addresses of both families. */
static bool BindListeningSockets()
{
    const unsigned short nPort = DefaultP2PPort();
    bool fBound = false;
    if (HasArg("-bind")) {
        std::vector<CService> vBind;
        for (const std::string& strBind : ReadMultiArgs("-bind")) {
            CService addrBind;
            if (!ResolveService(strBind, addrBind, nPort, false))
                return ReportInitError(
                    FormatString(_("Cannot resolve -bind address: '%s'").c_str(), strBind.c_str()));
            vBind.push_back(addrBind);
        }
        // An IPv6 any-address would take the IPv4 connections an IPv4 address listed beside it wants.
        bool fIPv4Too = false;
        for (const CService& addrBind : vBind)
            fIPv4Too |= addrBind.IsIPv4();
        for (const CService& addrBind : vBind)
            fBound |= BindAddress(addrBind, true, fIPv4Too);
    } else {
        struct in6_addr ip6Any = IN6ADDR_ANY_INIT;
        struct in_addr ip4Any;
        ip4Any.s_addr = INADDR_ANY;
        // Each family on its own socket; where the host has no IPv6, the IPv4 socket alone serves.
        fBound |= BindAddress(CService(ip6Any, nPort), false, true);
        fBound |= BindAddress(CService(ip4Any, nPort), !fBound, false);
    }
    if (!fBound) return ReportInitError(_("Failed to listen on any port. Use -listen=0 if you want this."));
    return true;
}

bool InitNetworkSetup()
{
    const int64_t nSocksVersion = ReadIntArg("-socks", 5);
    if (nSocksVersion != 4 && nSocksVersion != 5)
        return ReportInitError(FormatString(_("Unknown -socks proxy version requested: %i").c_str(),
                                            static_cast<int>(nSocksVersion)));

    if (HasArg("-onlynet")) {
        std::set<NetworkType> setNetworks;
        for (const std::string& strNetwork : ReadMultiArgs("-onlynet")) {
            NetworkType net = NetworkFromName(strNetwork);
            if (net == NET_NOT_ROUTABLE)
                return ReportInitError(FormatString(_("Unknown network specified in -onlynet: '%s'").c_str(),
                                                    strNetwork.c_str()));
            setNetworks.insert(net);
        }
        for (int n = 0; n < NET_MAX; n++) {
            NetworkType net = static_cast<NetworkType>(n);
            if (!setNetworks.count(net)) SetNetworkLimited(net);
        }
    }

    CService addrProxy;
    bool fProxy = false;
    if (HasArg("-proxy")) {
        std::string strProxy = ReadStringArg("-proxy", "");
        addrProxy = CService(strProxy, DEFAULT_PROXY_PORT);
        if (!addrProxy.IsValid())
            return ReportInitError(FormatString(_("Invalid -proxy address: '%s'").c_str(), strProxy.c_str()));
        if (!IsNetworkLimited(NET_IPV4))
            SetNetworkProxy(NET_IPV4, addrProxy, static_cast<int>(nSocksVersion));
        // SOCKS 4 can reach neither IPv6 addresses nor host names.
        if (nSocksVersion == 5) {
            if (!IsNetworkLimited(NET_IPV6)) SetNetworkProxy(NET_IPV6, addrProxy, 5);
            SetNameLookupProxy(addrProxy, 5);
        }
        fProxy = true;
    }

    const bool fTorGiven = HasArg("-tor");
    const std::string strTor = ReadStringArg("-tor", "");
    if (!(fTorGiven && strTor == "0") && (fProxy || fTorGiven)) {
        CService addrOnion = fTorGiven ? CService(strTor, DEFAULT_PROXY_PORT) : addrProxy;
        if (!addrOnion.IsValid())
            return ReportInitError(FormatString(_("Invalid -tor address: '%s'").c_str(), strTor.c_str()));
        // Hidden services are reached by name, which only SOCKS 5 carries.
        SetNetworkProxy(NET_TOR, addrOnion, 5);
        SetNetworkReachable(NET_TOR);
    }

    fNotListening = !ReadBoolArg("-listen", true);
    fDiscover = ReadBoolArg("-discover", true);
    fAllowNameLookup = ReadBoolArg("-dns", true);
    fUseUPnP = ReadBoolArg("-upnp", true);

    if (!fNotListening && !BindListeningSockets()) return false;

    if (HasArg("-externalip")) {
        for (const std::string& strAddress : ReadMultiArgs("-externalip")) {
            CService addrLocal(strAddress, DefaultP2PPort(), fAllowNameLookup);
            if (!addrLocal.IsValid())
                return ReportInitError(
                    FormatString(_("Cannot resolve -externalip address: '%s'").c_str(), strAddress.c_str()));
            AddLocal(addrLocal, LOCAL_SCORE_MANUAL);
        }
    }

    for (const std::string& strSeed : ReadMultiArgs("-seednode"))
        AddOneShotAddress(strSeed);
    return true;
}
