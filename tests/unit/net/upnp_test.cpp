// UPnP port mapping against a fake gateway: the calls made and their values, the renewal, the
// deletion when the mapping is switched off, the log lines of each failure, and the thread's
// start rule. No test reaches a real gateway: the library session is never made here.
#include "net/upnp.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "net/net.h"
#include "net/netbase.h"
#include "net/netlocal.h"
#include "test_util.h"
#include "util/options.h"
#include "util/shutdown.h"
#include "util/textformat.h"

namespace {

/** What the fake gateway answers and what it was asked; shared by the sessions it makes. */
struct CFakeGateway
{
    // Guards the recorded calls and counters, since a mapping can run on a thread other than the
    // one that checks them. A test reads the fields directly once the run is over, and otherwise
    // under this lock.
    std::mutex mutex;
    // With 1 the run goes on to map the port; 0, 2 and 3 lead to "No valid UPnP IGDs found" and no
    // mapping.
    int nFindResult = 1;
    std::string strLanAddr = "192.168.1.20";
    int nExternalIPResult = 0;
    std::string strExternalIP = "198.51.100.23";
    int nAddResult = 0;
    std::vector<std::vector<std::string>> vAdds;
    std::vector<std::vector<std::string>> vDeletes;
    int nFinds = 0;
    int nExternalIPQueries = 0;
    int nSessionsEnded = 0;
    /** Called after each add with the number of adds so far. */
    std::function<void(size_t)> onAdd;

    // Takes the lock itself, so it can be polled while a mapping thread is adding. Code that
    // already holds the mutex must not call it: std::mutex is not recursive.
    size_t Adds()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return vAdds.size();
    }
    size_t Deletes()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return vDeletes.size();
    }
};

// One session with the fake gateway. Whatever it is asked goes into the gateway it refers to, so
// the records outlive the session; the gateway must therefore live longer than each session made
// on it.
class CFakePortMapper : public CPortMapper
{
public:
    explicit CFakePortMapper(CFakeGateway& gatewayIn) : gateway(gatewayIn) {}
    ~CFakePortMapper() override
    {
        std::lock_guard<std::mutex> lock(gateway.mutex);
        // The one trace of the session's end: a test that expects one session to be opened and
        // destroyed looks for 1 here.
        gateway.nSessionsEnded++;
    }
    int FindGateway(int nDelayMs, std::string& strLanAddrRet) override
    {
        // An EXPECT, so a wrong delay fails the test but the run still goes on and can be ended
        // and joined.
        EXPECT_EQ(nDelayMs, 2000);
        std::lock_guard<std::mutex> lock(gateway.mutex);
        gateway.nFinds++;
        // Handed out whatever the result is, so the code under test has to go by the returned
        // number, not by whether an address came back.
        strLanAddrRet = gateway.strLanAddr;
        return gateway.nFindResult;
    }
    int GetExternalIPAddress(std::string& strExternalIPRet) override
    {
        std::lock_guard<std::mutex> lock(gateway.mutex);
        gateway.nExternalIPQueries++;
        strExternalIPRet = gateway.strExternalIP;
        return gateway.nExternalIPResult;
    }
    int AddPortMapping(const std::string& strExternalPort, const std::string& strInternalPort,
                       const std::string& strInternalClient, const std::string& strDescription,
                       const std::string& strProtocol, const std::string& strLeaseDuration) override
    {
        size_t nAdds;
        int nResult;
        // The callback is copied under the lock and called after it is released. Called inside the
        // locked block, a callback that asks Adds() would wait for its own thread.
        std::function<void(size_t)> onAdd;
        {
            std::lock_guard<std::mutex> lock(gateway.mutex);
            gateway.vAdds.push_back({strExternalPort, strInternalPort, strInternalClient, strDescription,
                                     strProtocol, strLeaseDuration});
            // Counted after the push, so the first add reports 1.
            nAdds = gateway.vAdds.size();
            nResult = gateway.nAddResult;
            onAdd = gateway.onAdd;
        }
        if (onAdd) onAdd(nAdds);
        return nResult;
    }
    int DeletePortMapping(const std::string& strExternalPort, const std::string& strProtocol) override
    {
        std::lock_guard<std::mutex> lock(gateway.mutex);
        gateway.vDeletes.push_back({strExternalPort, strProtocol});
        return 0;
    }
    // A single code has a text; the others give an empty one, which is why code 899 is logged with
    // "()" after it.
    std::string ErrorText(int nCode) override { return nCode == 718 ? "ConflictInMappingEntry" : ""; }

private:
    CFakeGateway& gateway;
};

bool WaitFor(const std::function<bool()>& fn, int nTimeoutMs = 10000)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(nTimeoutMs);
    // The condition is tried before the deadline is looked at, so it gets at least one try even
    // with a timeout of 0. The steady clock keeps a change of the system time from shortening or
    // stretching the wait.
    while (!fn()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

class UPnPTest : public testing::Test
{
protected:
    bool fPrevDiscover = true;

    void SetUp() override
    {
        // These flags belong to the whole process, so the test starts from known values and
        // TearDown puts the former fDiscover back.
        fPrevDiscover = fDiscover;
        fShuttingDown = false;
        fUseUPnP = true;
        // The port that the expected adds and deletes name, here and in the log lines; the count
        // of 2 includes the program name.
        const char* vArgv[] = {"quillaretd", "-port=23456"};
        ParseCommandLine(2, vArgv);
    }
    void TearDown() override
    {
        fUseUPnP = false;
        fDiscover = fPrevDiscover;
        // Replaces the factory a test has set, whose lambda refers to a gateway that was local to
        // that test.
        SetPortMapperFactory(PortMapperFactory());
        const char* vArgv[] = {"quillaretd"};
        ParseCommandLine(1, vArgv);
    }

    /** One mapping run on a fake session; the mapping is switched off after nAddsBeforeOff adds. */
    static std::string Run(CFakeGateway& gateway, size_t nAddsBeforeOff, int nRenewSleeps = 3)
    {
        // Switching off from inside the add ends the run without a second thread. With
        // nAddsBeforeOff at 2, the first mapping and one renewal go through, and the second add
        // clears the flag.
        gateway.onAdd = [nAddsBeforeOff](size_t nAdds) {
            if (nAdds >= nAddsBeforeOff) fUseUPnP = false;
        };
        CLogCapture capture;
        {
            // The inner block destroys the session before the log is collected, so nSessionsEnded
            // is already counted when Run returns.
            CFakePortMapper mapper(gateway);
            MapPortWithMapper(mapper, 1, nRenewSleeps);
        }
        return capture.Finish();
    }
};

bool Has(const std::string& strLog, const std::string& strLine)
{
    return strLog.find(strLine) != std::string::npos;
}

}  // namespace

TEST_F(UPnPTest, DescriptionIsTheProductAndBuildVersion)
{
    EXPECT_EQ(UPnPDescription(), "Quillaret " + GetBuildVersion());
    // The comparison above would also hold for an empty build version; this one demands that there
    // is something after the blank.
    EXPECT_GT(UPnPDescription().size(), std::string("Quillaret ").size());
}

TEST_F(UPnPTest, MapsRenewsAndDeletesTheListeningPort)
{
    // Needed for the external address part: with discovery off the gateway is not asked for it.
    fDiscover = true;
    CFakeGateway gateway;
    std::string strLog = Run(gateway, 2);

    // In the order AddPortMapping records them: external port, internal port, the LAN address that
    // FindGateway gave, description, protocol, lease duration.
    const std::vector<std::string> vAdd{"23456", "23456", "192.168.1.20", UPnPDescription(), "TCP", "0"};
    ASSERT_EQ(gateway.vAdds.size(), 2u);  // the first mapping and one renewal
    EXPECT_EQ(gateway.vAdds[0], vAdd);
    EXPECT_EQ(gateway.vAdds[1], vAdd);
    // Two adds but one delete: the renewal repeats the same mapping, so there is a single one to
    // take away.
    EXPECT_EQ(gateway.vDeletes, (std::vector<std::vector<std::string>>{{"23456", "TCP"}}));
    EXPECT_EQ(gateway.nSessionsEnded, 1);

    for (const char* pszLine : {"ThreadMapPort started\n", "UPnP: ExternalIPAddress = 198.51.100.23\n",
                                "UPnP Port Mapping successful.\n", "UPNP_DeletePortMapping() returned : 0\n"})
        EXPECT_TRUE(Has(strLog, pszLine)) << pszLine;
    // The gateway's external address became one of our own, on the listening port.
    EXPECT_TRUE(IsLocalAddress(CService(CNetAddr("198.51.100.23"), 23456)));
}

TEST_F(UPnPTest, FailuresAreLoggedAndTheRunGoesOn)
{
    const struct
    {
        const char* pszCase;
        bool fDiscoverOn;
        int nExternalIPResult;
        const char* pszExternalIP;
        int nAddResult;
        const char* pszExpected;
        int nQueries;
    } vCases[] = {
        {"external address refused", true, 501, "", 0, "UPnP: GetExternalIPAddress() returned 501\n", 1},
        {"external address empty", true, 0, "", 0, "UPnP: GetExternalIPAddress failed.\n", 1},
        {"discovery off: not asked", false, 0, "198.51.100.24", 0, "UPnP Port Mapping successful.\n", 0},
        {"mapping refused", true, 0, "198.51.100.25", 718,
         "AddPortMapping(23456, 23456, 192.168.1.20) failed with code 718 (ConflictInMappingEntry)\n", 1},
        {"mapping refused, unknown code", true, 0, "198.51.100.25", 899,
         "AddPortMapping(23456, 23456, 192.168.1.20) failed with code 899 ()\n", 1},
    };
    for (const auto& c : vCases) {
        // The run before switched the mapping off through its callback, so each case has to switch
        // it on again.
        fUseUPnP = true;
        fDiscover = c.fDiscoverOn;
        // A new gateway for each case starts the counts from zero.
        CFakeGateway gateway;
        gateway.nExternalIPResult = c.nExternalIPResult;
        gateway.strExternalIP = c.pszExternalIP;
        gateway.nAddResult = c.nAddResult;
        std::string strLog = Run(gateway, 1);
        EXPECT_TRUE(Has(strLog, c.pszExpected)) << c.pszCase << "\n" << strLog;
        EXPECT_EQ(gateway.nExternalIPQueries, c.nQueries) << c.pszCase;
        EXPECT_EQ(gateway.Adds(), 1u) << c.pszCase;
        // However the mapping went, switching off deletes it.
        EXPECT_EQ(gateway.Deletes(), 1u) << c.pszCase;
    }
    // The address of the case with discovery off: the gateway would have given it, but as it was
    // not asked, it must not become one of our own.
    EXPECT_FALSE(IsLocalAddress(CService(CNetAddr("198.51.100.24"), 23456)));
}

TEST_F(UPnPTest, WithoutAValidGatewayNothingIsMapped)
{
    for (int nFindResult : {0, 2, 3}) {
        fUseUPnP = true;
        CFakeGateway gateway;
        gateway.nFindResult = nFindResult;
        // Written by the run's thread and read here while it is still going, hence atomic. strLog
        // is a plain string and is read after the join.
        std::atomic<bool> fDone(false);
        std::string strLog;
        // Run would block the test itself: without an add its callback is not called, so the flag
        // has to be cleared from outside.
        std::thread thread([&] {
            strLog = Run(gateway, 1);
            fDone = true;
        });
        // It idles, without asking anything more, until the mapping is switched off.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_FALSE(fDone) << nFindResult;
        fUseUPnP = false;
        thread.join();
        EXPECT_TRUE(Has(strLog, "No valid UPnP IGDs found\n")) << nFindResult;
        EXPECT_EQ(gateway.nExternalIPQueries, 0) << nFindResult;
        EXPECT_EQ(gateway.Adds(), 0u) << nFindResult;
        EXPECT_EQ(gateway.Deletes(), 0u) << nFindResult;
    }
}

TEST_F(UPnPTest, ThreadStartsOnceAndEndsWhenSwitchedOff)
{
    CLogCapture capture;  // the log stays out of any data directory
    CFakeGateway gateway;
    // Makes a new session at each call, all on the same gateway, so a second mapping thread would
    // show in nFinds.
    SetPortMapperFactory([&gateway] { return std::unique_ptr<CPortMapper>(new CFakePortMapper(gateway)); });

    fUseUPnP = false;
    StartPortMapping();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // Entry 5 counts the running mapping threads: 0 while switched off, 1 after the start, and 0
    // again at the end.
    EXPECT_EQ(vThreadRunCount[5], 0);

    fUseUPnP = true;
    StartPortMapping();
    // The first add proves that the thread has started, so the count below is not read too early.
    ASSERT_TRUE(WaitFor([&] { return gateway.Adds() == 1; }));
    EXPECT_EQ(vThreadRunCount[5], 1);
    StartPortMapping();  // a mapping thread is running: no second one
    std::this_thread::sleep_for(std::chrono::milliseconds(50));

    fUseUPnP = false;
    ASSERT_TRUE(WaitFor([&] { return gateway.Deletes() == 1; }));
    // The thread's session refers to the local gateway, so the test waits for the thread to be
    // counted out before it collects the log and leaves.
    ASSERT_TRUE(WaitFor([] { return vThreadRunCount[5] == 0; }));
    std::string strLog = capture.Finish();
    EXPECT_TRUE(Has(strLog, "ThreadMapPort exited\n"));
    std::lock_guard<std::mutex> lock(gateway.mutex);
    // Still 1 after the second StartPortMapping, which therefore opened no session of its own.
    EXPECT_EQ(gateway.nFinds, 1);
    EXPECT_EQ(gateway.nSessionsEnded, 1);
}
