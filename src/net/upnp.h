// UPnP port mapping: the thread that asks the Internet gateway to forward the listening port to
// this node, and renews the mapping every 20 minutes until it is switched off. The gateway is
// reached through CPortMapper, a small interface of our own: the node uses MiniUPnPc, tests put
// a fake in its place. fUseUPnP is an atomic flag written by the start-up and the desktop
// options and polled by the thread; the factory is guarded by a lock of this unit.
#ifndef QUILLARET_UPNP_H
#define QUILLARET_UPNP_H

#include <atomic>
#include <functional>
#include <memory>
#include <string>

/** Whether port mapping is wanted ("-upnp"). Clearing it ends the mapping thread, which then
 *  deletes the mapping within about 2 seconds. */
extern std::atomic<bool> fUseUPnP;

/** One session with the gateway. Results are the library's: 0 for success, else an error code.
 *  Resources the session acquires (device lists, URLs) are freed by its destructor. One thread
 *  uses a session at a time. */
class CPortMapper
{
public:
    virtual ~CPortMapper() {}
    /** Discovers gateway devices, waiting nDelayMs for their answers, and looks for a valid
     *  Internet gateway among them. Returns 1 for a connected valid gateway (strLanAddrRet gets
     *  this node's address on the gateway's side), 0 when no device answered, any other value
     *  for devices that cannot be used. */
    virtual int FindGateway(int nDelayMs, std::string& strLanAddrRet) = 0;
    /** The gateway's external address; non-zero on failure. An empty text with 0 means the
     *  gateway gave none. */
    virtual int GetExternalIPAddress(std::string& strExternalIPRet) = 0;
    /** Maps the external port to the internal client and port (no remote host). */
    virtual int AddPortMapping(const std::string& strExternalPort, const std::string& strInternalPort,
                               const std::string& strInternalClient, const std::string& strDescription,
                               const std::string& strProtocol, const std::string& strLeaseDuration) = 0;
    /** Removes the mapping of the external port (no remote host). */
    virtual int DeletePortMapping(const std::string& strExternalPort, const std::string& strProtocol) = 0;
    /** The library's text for an error code; empty when it has none. */
    virtual std::string ErrorText(int nCode) = 0;
};

typedef std::function<std::unique_ptr<CPortMapper>()> PortMapperFactory;

/** Replaces the maker of the sessions the mapping thread uses; an empty function restores the
 *  MiniUPnPc one. Tests install a fake here so that no UPnP traffic ever leaves the host. */
void SetPortMapperFactory(PortMapperFactory factory);

/** A new session from the current factory. */
std::unique_ptr<CPortMapper> MakePortMapper();

/** "Quillaret " followed by the build version: the mapping's description on the gateway. */
std::string UPnPDescription();

/** Starts ThreadMapPort when fUseUPnP is set and no mapping thread is counted in slot 5. */
void StartPortMapping();

/** Thread entry ("corvane-UPnP", slot 5): ThreadMapPortBody; parg is unused. */
void ThreadMapPort(void* parg);
/** Maps DefaultP2PPort through a session of MakePortMapper (see MapPortWithMapper). */
void ThreadMapPortBody();

/** The mapping run on one session: finds the gateway (idling in steps of nSleepMs while no valid
 *  one exists), takes its external address as a local address when discovery is on, adds the
 *  mapping, renews it every nRenewSleeps sleeps of nSleepMs, and deletes it once fUseUPnP is
 *  cleared or the node shuts down. The node runs it with 2000 ms and 600 sleeps. */
void MapPortWithMapper(CPortMapper& mapper, int nSleepMs = 2000, int nRenewSleeps = 600);

#endif
