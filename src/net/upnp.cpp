/*
 * Keeps a TCP port mapping open on the local gateway for as long as it is wanted. StartPortMapping
 * starts ThreadMapPort, which obtains a CPortMapper and hands it to MapPortWithMapper; that finds
 * the gateway, may learn the external address, adds the mapping, renews it while polling and
 * deletes it at the end. The mapper comes from an installed factory or, without one, from the
 * library or its stub. The polling ends when fShuttingDown is set or fUseUPnP is cleared, and the
 * thread's slot in vThreadRunCount shows whether it is still running.
 */
#include "net/upnp.h"

#include <cstring>
#include <exception>
#include <mutex>
#include <utility>

#include "net/net.h"
#include "net/netbase.h"
#include "net/netlocal.h"
#include "util/debuglog.h"
#include "util/shutdown.h"
#include "util/textformat.h"
#include "util/thread.h"

// The library is linked only where the build defines QUILLARET_HAVE_MINIUPNPC; without it every
// session reports that no gateway answered, so the thread idles as it would on a network
// without UPnP.
#ifdef QUILLARET_HAVE_MINIUPNPC
#include <miniupnpc/miniupnpc.h>
#include <miniupnpc/upnpcommands.h>
#include <miniupnpc/upnperrors.h>
#endif

// Atomic because the mapping thread polls it while other threads may change it. Clearing it makes
// that thread delete its mapping and end; setting it starts nothing until StartPortMapping is
// called.
std::atomic<bool> fUseUPnP(false);

namespace {

const int UPNP_DISCOVER_DELAY_MS = 2000;
// Index into the shared vThreadRunCount; ThreadMapPort and StartPortMapping must use the same one.
const int UPNP_THREAD_SLOT = 5;

#ifdef QUILLARET_HAVE_MINIUPNPC

// Owns the device list and the URL strings that the library allocates, so it cannot be copied: two
// owners would free them twice. FindGateway has to run before the mapping calls, because they take
// the control URL and service type it fills in.
class CMiniUPnPcMapper : public CPortMapper
{
public:
    CMiniUPnPcMapper() : pDevList(nullptr), fHaveUrls(false)
    {
        std::memset(&urls, 0, sizeof(urls));
        std::memset(&data, 0, sizeof(data));
    }
    ~CMiniUPnPcMapper() override
    {
        if (pDevList != nullptr) freeUPNPDevlist(pDevList);
        if (fHaveUrls) FreeUPNPUrls(&urls);
    }
    CMiniUPnPcMapper(const CMiniUPnPcMapper&) = delete;
    CMiniUPnPcMapper& operator=(const CMiniUPnPcMapper&) = delete;

    int FindGateway(int nDelayMs, std::string& strLanAddrRet) override
    {
        // A repeated search first frees what the previous one allocated, and resets the pointer
        // and flag so that the destructor does not free it again.
        if (pDevList != nullptr) {
            freeUPNPDevlist(pDevList);
            pDevList = nullptr;
        }
        if (fHaveUrls) {
            FreeUPNPUrls(&urls);
            fHaveUrls = false;
        }
        int nError = 0;
        // No multicast interface, no daemon socket, any source port, IPv4, the library's
        // customary multicast time-to-live of 2.
        pDevList = upnpDiscover(nDelayMs, nullptr, nullptr, 0, 0, 2, &nError);
        char pszLanAddr[64] = {};
#if MINIUPNPC_API_VERSION >= 18
        // From this API version on, the call also fills in the gateway's outer address; it is not
        // passed on, since GetExternalIPAddress asks for it separately.
        char pszWanAddr[64] = {};
        int nResult = UPNP_GetValidIGD(pDevList, &urls, &data, pszLanAddr, sizeof(pszLanAddr), pszWanAddr,
                                       sizeof(pszWanAddr));
#else
        int nResult = UPNP_GetValidIGD(pDevList, &urls, &data, pszLanAddr, sizeof(pszLanAddr));
#endif
        // The URLs are filled for every non-zero result and must be freed then.
        fHaveUrls = nResult != 0;
        // Guarantees a terminator before the buffer is read as a C string.
        pszLanAddr[sizeof(pszLanAddr) - 1] = '\0';
        strLanAddrRet = pszLanAddr;
        return nResult;
    }

    int GetExternalIPAddress(std::string& strExternalIPRet) override
    {
        // The library writes at most 16 characters and their terminator.
        char pszExternalIP[40] = {};
        int nResult = UPNP_GetExternalIPAddress(urls.controlURL, data.first.servicetype, pszExternalIP);
        pszExternalIP[sizeof(pszExternalIP) - 1] = '\0';
        strExternalIPRet = pszExternalIP;
        return nResult;
    }

    int AddPortMapping(const std::string& strExternalPort, const std::string& strInternalPort,
                       const std::string& strInternalClient, const std::string& strDescription,
                       const std::string& strProtocol, const std::string& strLeaseDuration) override
    {
        // The null argument is the remote host, which leaves the mapping open to connections from
        // any address.
        return UPNP_AddPortMapping(urls.controlURL, data.first.servicetype, strExternalPort.c_str(),
                                   strInternalPort.c_str(), strInternalClient.c_str(), strDescription.c_str(),
                                   strProtocol.c_str(), nullptr, strLeaseDuration.c_str());
    }

    int DeletePortMapping(const std::string& strExternalPort, const std::string& strProtocol) override
    {
        // A gateway identifies a mapping by remote host, external port and protocol, so these must
        // match what AddPortMapping was given, the null host included.
        return UPNP_DeletePortMapping(urls.controlURL, data.first.servicetype, strExternalPort.c_str(),
                                      strProtocol.c_str(), nullptr);
    }

    std::string ErrorText(int nCode) override
    {
        // Codes the library does not know give a null text.
        const char* pszText = strupnperror(nCode);
        return pszText != nullptr ? pszText : "";
    }

private:
    struct UPNPDev* pDevList;
    struct UPNPUrls urls;
    struct IGDdatas data;
    bool fHaveUrls;
};

std::unique_ptr<CPortMapper> MakeLibraryMapper()
{
    return std::unique_ptr<CPortMapper>(new CMiniUPnPcMapper());
}

#else

// FindGateway's 0 sends MapPortWithMapper into its idle branch before it reaches the other calls.
// They still return -1, because 0 would mean success.
class CNoLibraryMapper : public CPortMapper
{
public:
    int FindGateway(int, std::string& strLanAddrRet) override
    {
        WriteDebugLog("UPnP: this build has no UPnP library\n");
        strLanAddrRet.clear();
        return 0;
    }
    int GetExternalIPAddress(std::string& strExternalIPRet) override
    {
        strExternalIPRet.clear();
        return -1;
    }
    int AddPortMapping(const std::string&, const std::string&, const std::string&, const std::string&,
                       const std::string&, const std::string&) override
    {
        return -1;
    }
    int DeletePortMapping(const std::string&, const std::string&) override { return -1; }
    std::string ErrorText(int) override { return ""; }
};

std::unique_ptr<CPortMapper> MakeLibraryMapper()
{
    return std::unique_ptr<CPortMapper>(new CNoLibraryMapper());
}

#endif

std::mutex csPortMapperFactory;
PortMapperFactory portMapperFactory;  // REQUIRES: csPortMapperFactory; empty: the library's

// Uses one port number on both sides and a lease of "0", which in UPnP means no expiry. A failure
// is logged and not returned, so the caller keeps polling and the next renewal tries again.
void AddMapping(CPortMapper& mapper, const std::string& strPort, const std::string& strLanAddr)
{
    int nResult = mapper.AddPortMapping(strPort, strPort, strLanAddr, UPnPDescription(), "TCP", "0");
    if (nResult != 0) {
        WriteDebugLog("AddPortMapping(%s, %s, %s) failed with code %d (%s)\n", strPort.c_str(),
                      strPort.c_str(), strLanAddr.c_str(), nResult, mapper.ErrorText(nResult).c_str());
    } else {
        WriteDebugLog("UPnP Port Mapping successful.\n");
    }
}

bool MappingWanted()
{
    return !fShuttingDown && fUseUPnP;
}

}  // namespace

// Takes effect at the next MakePortMapper; a mapping thread already running keeps the mapper it
// has. An empty factory brings back the library's mapper.
void SetPortMapperFactory(PortMapperFactory factory)
{
    std::lock_guard<std::mutex> lock(csPortMapperFactory);
    portMapperFactory = std::move(factory);
}

std::unique_ptr<CPortMapper> MakePortMapper()
{
    PortMapperFactory factory;
    {
        std::lock_guard<std::mutex> lock(csPortMapperFactory);
        // Copied under the lock and called after it is released, so a slow factory blocks nobody
        // and one that calls SetPortMapperFactory does not deadlock.
        factory = portMapperFactory;
    }
    if (!factory) return MakeLibraryMapper();
    return factory();
}

std::string UPnPDescription()
{
    return "Quillaret " + GetBuildVersion();
}

// Blocks until the mapping is no longer wanted, so it needs a thread of its own. A renewal comes
// every nSleepMs * nRenewSleeps milliseconds plus the time the calls take: 2000 and 600, for
// example, give about 20 minutes.
void MapPortWithMapper(CPortMapper& mapper, int nSleepMs, int nRenewSleeps)
{
    WriteDebugLog("ThreadMapPort started\n");
    std::string strPort = FormatString("%d", static_cast<int>(DefaultP2PPort()));

    std::string strLanAddr;
    int nResult = mapper.FindGateway(UPNP_DISCOVER_DELAY_MS, strLanAddr);
    // The library returns 1 for a connected gateway; any other result is treated as none. No
    // mapping exists on this path, so it returns without deleting one.
    if (nResult != 1) {
        WriteDebugLog("No valid UPnP IGDs found\n");
        // Stays counted while it idles, so that StartPortMapping starts no second thread.
        while (MappingWanted())
            SleepMillis(nSleepMs);
        return;
    }

    // Learning the external address is optional: when it fails, the mapping below is still
    // attempted.
    if (fDiscover) {
        std::string strExternalIP;
        int nIPResult = mapper.GetExternalIPAddress(strExternalIP);
        if (nIPResult != 0) {
            WriteDebugLog("UPnP: GetExternalIPAddress() returned %d\n", nIPResult);
        } else if (strExternalIP.empty()) {
            WriteDebugLog("UPnP: GetExternalIPAddress failed.\n");
        } else {
            WriteDebugLog("UPnP: ExternalIPAddress = %s\n", strExternalIP.c_str());
            // The gateway's text is taken as a literal address only; AddLocal refuses anything
            // that is not a public address.
            AddLocal(CService(CNetAddr(strExternalIP), DefaultP2PPort()), LOCAL_SCORE_UPNP);
        }
    }

    AddMapping(mapper, strPort, strLanAddr);

    int nSleeps = 0;
    while (MappingWanted()) {
        SleepMillis(nSleepMs);
        nSleeps++;
        // The first test also guards the remainder against division by zero, so 0 turns renewal
        // off. With 3, the mapping is added again after sleeps 3, 6, 9 and so on. A stop during
        // the sleep is noticed after this line, so one last renewal can still happen before the
        // deletion.
        if (nRenewSleeps > 0 && nSleeps % nRenewSleeps == 0) AddMapping(mapper, strPort, strLanAddr);
    }

    // Runs even if adding the mapping failed; the result is logged and changes nothing else.
    nResult = mapper.DeletePortMapping(strPort, "TCP");
    WriteDebugLog("UPNP_DeletePortMapping() returned : %d\n", nResult);
}

void ThreadMapPortBody()
{
    // Held here so that the mapper and its library memory are released when the body ends, by
    // return or by an exception that is caught further up.
    std::unique_ptr<CPortMapper> pMapper = MakePortMapper();
    MapPortWithMapper(*pMapper);
}

void ThreadMapPort(void* /*parg*/)
{
    SetThreadName("corvane-UPnP");
    vThreadRunCount[UPNP_THREAD_SLOT]++;
    const bool fReturned = RunReportingExceptions("ThreadMapPort()", ThreadMapPortBody);
    // Lowered whichever result came back; a count left above 0 would make StartPortMapping refuse
    // to start another thread.
    vThreadRunCount[UPNP_THREAD_SLOT]--;
    if (fReturned) WriteDebugLog("ThreadMapPort exited\n");
}

// Does nothing unless fUseUPnP is already set, so set the flag first. If the flag is cleared and
// set again within one sleep of a running thread, that thread never sees the change and simply
// carries on.
void StartPortMapping()
{
    if (!fUseUPnP || vThreadRunCount[UPNP_THREAD_SLOT] > 0) return;
    if (!StartNetworkThread(ThreadMapPort)) WriteDebugLog("Error: ThreadMapPort(ThreadMapPort) failed\n");
}
