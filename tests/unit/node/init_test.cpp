/*
 * Runs the steps of the node's start-up one by one, each from a made-up command line, and checks
 * the settings, sockets, files and message boxes it leaves behind. A test gives its options with
 * Args, calls the step and then reads the process-wide variables the step has written. Since those
 * outlive a step, ResetSettings goes before a further run within the same test. Message boxes
 * reach the fixture through uiSignalHub and pile up in vShown until the test clears them, which
 * ResetSettings does not do.
 */
#include "node/init.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <boost/filesystem.hpp>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "chain/db.h"
#include "chain/main.h"
#include "compat/filelock.h"
#include "net/net.h"
#include "net/netbase.h"
#include "net/netlocal.h"
#include "net/netthreads.h"
#include "net/upnp.h"
#include "test_util.h"
#include "util/datadir.h"
#include "util/debuglog.h"
#include "util/shutdown.h"
#include "util/ui_interface.h"

namespace {

namespace fs = boost::filesystem;

// One message box as the hub sent it. The style is kept as the bare number, so the tests compare
// its exact bits.
struct ShownMessage
{
    std::string strMessage;
    std::string strCaption;
    int nStyle;
};

/** A scratch data directory, the hub's message boxes collected, and the process-wide settings
 *  the steps write put back afterwards. */
class InitTest : public testing::Test
{
protected:
    fs::path pathDataDir;
    std::vector<ShownMessage> vShown;
    boost::signals2::scoped_connection connShow;

    void SetUp() override
    {
        pathDataDir = MakeScratchDir("init");
        // The slot holds a pointer to this fixture while the hub lives on, so the connection must
        // end with the test.
        connShow = uiSignalHub.ShowMessageBox.connect(
            [this](const std::string& strMessage, const std::string& strCaption, int nStyle) {
                vShown.push_back({strMessage, strCaption, nStyle});
            });
        // Also needed before the first step, as other tests of the same process may have left
        // their own values.
        ResetSettings();
    }
    void TearDown() override
    {
        // Disconnected first, so that nothing the clean-up does is recorded. The lock file and the
        // log are closed before their directory is removed, and the cached path and the options
        // are dropped so that no later test is led to the removed directory.
        connShow.disconnect();
        ResetSettings();
        CloseDebugLog();
        ClearDataDirCache();
        ParseTestArgs({});
        // With an error code to fill, remove_all reports a failure there and does not throw out of
        // TearDown.
        boost::system::error_code ec;
        fs::remove_all(pathDataDir, ec);
    }

    static void ResetSettings()
    {
        // Lets go of the lock that LockDataDirectory took; until its handle closes, the file stays
        // locked against others, this process included.
        CloseDataDirLock();
        fDaemonBuild = false;
        fRpcServer = false;
        fRunAsDaemon = false;
        fTestNetwork = false;
        fDebugOutput = fDebugNetOutput = false;
        fLogToConsole = fLogToDebugger = fLogLineTimes = false;
        // The value the timeout test expects whenever an option is out of range or not a number.
        nConnectTimeoutMs = 5000;
        nPayTxFee = 0;
        nMinInputValue = 10000;
        scriptCoinbaseMarker.clear();
        dbEnvironment.fDetachFiles = false;
        // Undoes "-onlynet", "-proxy" and "-tor" for all networks: an empty address takes a proxy
        // away, so HasProxy answers false afterwards. NET_NOT_ROUTABLE gets its limit lifted but
        // is left out of the proxy call.
        for (int n = 0; n < NET_MAX; n++) {
            SetNetworkLimited(static_cast<NetworkType>(n), false);
            if (n != NET_NOT_ROUTABLE) SetNetworkProxy(static_cast<NetworkType>(n), CService(), 0);
        }
        SetNameLookupProxy(CService(), 0);
        {
            // This lock covers both the map of own addresses and vfReachable, and the tests take
            // it too when they read vfReachable.
            LOCK(cs_mapLocalHost);
            mapLocalHost.clear();
            for (int i = 0; i < NET_MAX; i++)
                vfReachable[i] = false;
        }
        // The sockets are closed before their handles are dropped; clearing the vector alone would
        // leave the ports bound for the rest of the process.
        for (SOCKET& hSocket : vhListenSocket)
            CloseSocket(hSocket);
        vhListenSocket.clear();
        {
            LOCK(cs_vOneShots);
            vOneShots.clear();
        }
        fNotListening = false;
        fDiscover = true;
        fAllowNameLookup = true;
        fUseUPnP = false;
    }

    /** The command line: the scratch directory, then vArgs. */
    void Args(std::vector<std::string> vArgs)
    {
        // Put in front of the test's own options, so that each command line of this fixture stays
        // inside the scratch directory.
        vArgs.insert(vArgs.begin(), "-datadir=" + pathDataDir.string());
        CloseDebugLog();
        // The path was worked out from the former options, and "-testnet" moves it into a
        // subdirectory; without this, a step could go on using the old one.
        ClearDataDirCache();
        ParseTestArgs(vArgs);
    }

    // Checks that exactly one error box was shown, with its caption and style, and gives back its
    // text. With none shown it returns an empty text and does not index the empty vector, and the
    // caller's comparison then fails as well. A test with several cases clears vShown before each.
    std::string OnlyMessage()
    {
        EXPECT_EQ(vShown.size(), 1u);
        if (vShown.empty()) return "";
        EXPECT_EQ(vShown[0].strCaption, "Quillaret");
        // The style of the error boxes. The fee warning carries 0x40104, so FeeAmounts checks it
        // by hand and not through here.
        EXPECT_EQ(vShown[0].nStyle, 0x40004);
        return vShown[0].strMessage;
    }
};

TEST_F(InitTest, SoftDefaultsAmongTheNetworkOptions)
{
    // "-" is the fallback given to ReadStringArg, so in this table it marks an option that was
    // neither given nor set by a soft default. With "-proxy", for example, "-listen", "-upnp" and
    // "-discover" become "0" while "-dnsseed" remains unset.
    const struct
    {
        std::vector<std::string> vArgs;
        const char* pszListen;
        const char* pszDnsSeed;
        const char* pszUpnp;
        const char* pszDiscover;
        const char* pszIrc;
    } vCases[] = {
        {{}, "-", "-", "-", "-", "1"},
        // The first soft default wins: "-bind" keeps the node listening despite "-connect".
        {{"-bind=127.0.0.1", "-connect=127.0.0.1"}, "1", "0", "-", "-", "1"},
        {{"-connect=127.0.0.1"}, "0", "0", "0", "0", "1"},
        {{"-connect=127.0.0.1", "-upnp=1"}, "0", "0", "1", "0", "1"},
        {{"-proxy=127.0.0.1:9050"}, "0", "-", "0", "0", "1"},
        {{"-externalip=10.1.2.3"}, "-", "-", "-", "0", "1"},
        {{"-listen=0"}, "0", "-", "0", "0", "1"},
        {{"-irc=0"}, "-", "-", "-", "-", "0"},
        {{"-noirc"}, "-", "-", "-", "-", "0"},
    };
    for (const auto& c : vCases) {
        Args(c.vArgs);
        // Its results are read back as options, not as process-wide settings, so parsing the next
        // command line is enough to start a case afresh.
        ApplyOptionInteractions();
        std::string strCase = testing::PrintToString(c.vArgs);
        EXPECT_EQ(ReadStringArg("-listen", "-"), c.pszListen) << strCase;
        EXPECT_EQ(ReadStringArg("-dnsseed", "-"), c.pszDnsSeed) << strCase;
        EXPECT_EQ(ReadStringArg("-upnp", "-"), c.pszUpnp) << strCase;
        EXPECT_EQ(ReadStringArg("-discover", "-"), c.pszDiscover) << strCase;
        EXPECT_EQ(ReadStringArg("-irc", "-"), c.pszIrc) << strCase;
    }
}

TEST_F(InitTest, ConnectTimeoutIsTakenOnlyInItsRange)
{
    // Both bounds are outside the range: 0 and 600000 are turned down, 1 and 599999 are taken. A
    // bad value is no error, as the step still succeeds and the timeout stays at 5000.
    const struct
    {
        const char* pszValue;
        int nExpected;
    } vCases[] = {
        {"0", 5000}, {"1", 1}, {"599999", 599999}, {"600000", 5000}, {"-7", 5000}, {"abc", 5000},
    };
    for (const auto& c : vCases) {
        // Without it the 599999 of one case would still stand when the next one, 600000, is
        // refused, and the expected 5000 would not be found.
        ResetSettings();
        Args({std::string("-timeout=") + c.pszValue});
        ASSERT_TRUE(InitSettingsFromOptions());
        EXPECT_EQ(nConnectTimeoutMs, c.nExpected) << c.pszValue;
    }
}

TEST_F(InitTest, SettingsFromOptions)
{
    Args({"-testnet", "-debug", "-detachdb", "-printtoconsole", "-logtimestamps", "-mininput=0.5"});
    ASSERT_TRUE(InitSettingsFromOptions());
    EXPECT_TRUE(fTestNetwork);
    EXPECT_TRUE(fDebugOutput);
    EXPECT_TRUE(fDebugNetOutput);  // implied by "-debug"
    EXPECT_TRUE(dbEnvironment.fDetachFiles);
    EXPECT_TRUE(fLogToConsole);
    EXPECT_TRUE(fLogLineTimes);
    EXPECT_FALSE(fRpcServer);
    // Amounts are held in units of a hundred-millionth, so 0.5 becomes 50000000.
    EXPECT_EQ(nMinInputValue, 50000000);
    // The coinbase flags: one push of the six bytes "/P2SH/".
    EXPECT_EQ(std::vector<unsigned char>(scriptCoinbaseMarker.begin(), scriptCoinbaseMarker.end()),
              (std::vector<unsigned char>{6, '/', 'P', '2', 'S', 'H', '/'}));
    EXPECT_TRUE(vShown.empty());

    // The daemon always serves JSON-RPC; "-daemon" means nothing to the desktop.
    ResetSettings();
    Args({"-server=0", "-daemon"});
    ASSERT_TRUE(InitSettingsFromOptions());
    EXPECT_FALSE(fRpcServer);
    EXPECT_FALSE(fRunAsDaemon);
    ResetSettings();
    // Has to follow ResetSettings, which clears the flag.
    fDaemonBuild = true;
    Args({"-server=0"});
    ASSERT_TRUE(InitSettingsFromOptions());
    EXPECT_TRUE(fRpcServer);
}

TEST_F(InitTest, FeeAmounts)
{
    Args({"-paytxfee=0.25"});
    ASSERT_TRUE(InitSettingsFromOptions());
    // 0.25 is the highest fee taken in silence; one unit more, 25000001, brings the warning below.
    // Even then the step succeeds and the fee is set as asked.
    EXPECT_EQ(nPayTxFee, 25000000);
    EXPECT_TRUE(vShown.empty());

    ResetSettings();
    Args({"-paytxfee=0.25000001"});
    ASSERT_TRUE(InitSettingsFromOptions());
    EXPECT_EQ(nPayTxFee, 25000001);
    // An ASSERT, because the lines after it index the first message.
    ASSERT_EQ(vShown.size(), 1u);
    EXPECT_EQ(vShown[0].strMessage,
              "Warning: -paytxfee is set very high. This is the transaction fee you will pay if you send a "
              "transaction.");
    EXPECT_EQ(vShown[0].strCaption, "Quillaret");
    EXPECT_EQ(vShown[0].nStyle, 0x40104);

    // Each of these stops the step with a message that quotes the value as typed, or an empty text
    // where the option has none. The fee 0.000000001 has nine decimals, finer than the smallest
    // unit, and "1,5" has a comma where a point is needed.
    const struct
    {
        const char* pszArg;
        const char* pszMessage;
    } vErrors[] = {
        {"-paytxfee=abc", "Invalid amount for -paytxfee=<amount>: 'abc'"},
        {"-paytxfee=0.000000001", "Invalid amount for -paytxfee=<amount>: '0.000000001'"},
        {"-mininput=1,5", "Invalid amount for -mininput=<amount>: '1,5'"},
        {"-port=0", "Invalid port for -port=<port>: '0' (use 1 to 65535)"},
        {"-port=65536", "Invalid port for -port=<port>: '65536' (use 1 to 65535)"},
        {"-rpcport=-1", "Invalid port for -rpcport=<port>: '-1' (use 1 to 65535)"},
        {"-rpcport=78914", "Invalid port for -rpcport=<port>: '78914' (use 1 to 65535)"},
        {"-rpcport=abc", "Invalid port for -rpcport=<port>: 'abc' (use 1 to 65535)"},
        {"-rpcport", "Invalid port for -rpcport=<port>: '' (use 1 to 65535)"},
        // Only the whole text counts: none of these may be read up to its first non-digit.
        {"-port=1e5", "Invalid port for -port=<port>: '1e5' (use 1 to 65535)"},
        {"-port=22377x", "Invalid port for -port=<port>: '22377x' (use 1 to 65535)"},
        {"-port=30000 40000", "Invalid port for -port=<port>: '30000 40000' (use 1 to 65535)"},
        {"-port= 22377", "Invalid port for -port=<port>: ' 22377' (use 1 to 65535)"},
        {"-port=+22377", "Invalid port for -port=<port>: '+22377' (use 1 to 65535)"},
        {"-port=99999999999999999999",
         "Invalid port for -port=<port>: '99999999999999999999' (use 1 to 65535)"},
        {"-rpcport=22378.9", "Invalid port for -rpcport=<port>: '22378.9' (use 1 to 65535)"},
        {"-rpcport=0x5000", "Invalid port for -rpcport=<port>: '0x5000' (use 1 to 65535)"},
    };
    for (const auto& c : vErrors) {
        ResetSettings();
        // OnlyMessage wants exactly one box, so those of the former case have to go.
        vShown.clear();
        Args({c.pszArg});
        EXPECT_FALSE(InitSettingsFromOptions()) << c.pszArg;
        EXPECT_EQ(OnlyMessage(), c.pszMessage);
    }
    ResetSettings();
    vShown.clear();
    // Both ends of the port range are themselves valid.
    Args({"-port=1", "-rpcport=65535"});
    EXPECT_TRUE(InitSettingsFromOptions());
    EXPECT_TRUE(vShown.empty());
    ResetSettings();
    // A leading zero is still all digits, so it does not make the port invalid.
    Args({"-port=022377", "-rpcport=22378"});
    EXPECT_TRUE(InitSettingsFromOptions());
    EXPECT_TRUE(vShown.empty());
}

TEST_F(InitTest, DataDirectoryLockIsExclusiveAndLeavesTheFileEmpty)
{
    Args({"-testnet"});
    // With "-testnet" the lock belongs to the network's own subdirectory, so the path in the
    // refusal below ends in "testnet" too.
    const fs::path pathLock = pathDataDir / "testnet" / ".lock";
    ASSERT_TRUE(LockDataDirectory());
    EXPECT_TRUE(vShown.empty());
    ASSERT_TRUE(fs::exists(pathLock));
    EXPECT_EQ(fs::file_size(pathLock), 0u);

    // Any other open description of the file (another process, or another open here) is refused.
    CFileLock other;
    // The second open happens in this same process, so the refusal below also shows that the lock
    // belongs to the open file: a classic per-process POSIX lock would let its owner lock again.
    std::string strError;
    ASSERT_TRUE(other.Open(pathLock.string(), strError)) << strError;
    EXPECT_EQ(other.TryLockExclusive(strError), CFileLock::LOCK_HELD_ELSEWHERE);

    // Released only when the handle closes.
    CloseDataDirLock();
    // Now the other handle owns the lock, which sets up the refusal that LockDataDirectory has to
    // report next.
    EXPECT_EQ(other.TryLockExclusive(strError), CFileLock::LOCK_TAKEN);
    EXPECT_FALSE(LockDataDirectory());
    EXPECT_EQ(OnlyMessage(), "Cannot obtain a lock on data directory " + (pathDataDir / "testnet").string() +
                                 ".  Quillaret is probably already running.");
    EXPECT_EQ(fs::file_size(pathLock), 0u);
}

TEST_F(InitTest, StartupLogHeader)
{
    Args({});
    WriteStartupLogHeader();
    // Closed before reading, so that all lines written are in the file by then.
    CloseDebugLog();
    std::ifstream file((pathDataDir / "debug.log").string());
    std::stringstream ss;
    ss << file.rdbuf();
    const std::string strLog = ss.str();
    // Twenty empty lines set a start apart from the log before it; the rest is read from position
    // 20 on.
    ASSERT_EQ(strLog.compare(0, 20, std::string(20, '\n')), 0);
    std::istringstream lines(strLog.substr(20));
    std::string strLine;
    std::getline(lines, strLine);
    EXPECT_EQ(strLine.compare(0, 19, "Quillaret version v"), 0) << strLine;
    // The date in parentheses is the build's, never a placeholder left unexpanded.
    EXPECT_EQ(strLine.find('$'), std::string::npos) << strLine;
    // A blank followed by "20" is taken as the start of the year, which leaves the rest of the
    // date format open.
    EXPECT_NE(strLine.find(" 20"), std::string::npos) << strLine;
    std::getline(lines, strLine);
    // Only the label is compared, since the time differs at each run.
    EXPECT_EQ(strLine.compare(0, 14, "Startup time: "), 0) << strLine;
    std::getline(lines, strLine);
    EXPECT_EQ(strLine, "Default data directory " + DefaultDataDirPath().string());
    std::getline(lines, strLine);
    EXPECT_EQ(strLine, "Used data directory " + pathDataDir.string());
}

// For the checks that ask whether a network has a proxy at all; the address found is thrown away.
bool HasProxy(NetworkType net)
{
    CService addr;
    return GetNetworkProxy(net, addr);
}

TEST_F(InitTest, NetworkSetupErrorsStopWithTheirTexts)
{
    // Each command line fails at one point and must show one box. The names are chosen so that no
    // outside server decides the result: ".invalid" is reserved and never resolves, and the
    // "-externalip" case runs with lookups turned off.
    const struct
    {
        std::vector<std::string> vArgs;
        const char* pszMessage;
    } vCases[] = {
        {{"-socks=3"}, "Unknown -socks proxy version requested: 3"},
        {{"-onlynet=ipv4", "-onlynet=carrier-pigeon"},
         "Unknown network specified in -onlynet: 'carrier-pigeon'"},
        {{"-proxy=not-an-address"}, "Invalid -proxy address: 'not-an-address'"},
        {{"-tor=not-an-address"}, "Invalid -tor address: 'not-an-address'"},
        {{"-listen=1", "-bind=nonsense.invalid"}, "Cannot resolve -bind address: 'nonsense.invalid'"},
        {{"-dns=0", "-externalip=bad..x"}, "Cannot resolve -externalip address: 'bad..x'"},
        // A bind to a limited network is skipped without a word, and then nothing listens.
        {{"-onlynet=ipv4", "-listen=1", "-bind=[2a00::1]:1"},
         "Failed to listen on any port. Use -listen=0 if you want this."},
    };
    for (const auto& c : vCases) {
        // Limits set by "-onlynet" in one case would otherwise still hold in the next.
        ResetSettings();
        vShown.clear();
        Args(c.vArgs);
        EXPECT_FALSE(InitNetworkSetup()) << testing::PrintToString(c.vArgs);
        EXPECT_EQ(OnlyMessage(), c.pszMessage) << testing::PrintToString(c.vArgs);
    }
}

TEST_F(InitTest, OnlyNetAndProxies)
{
    // Naming some networks limits all the others checked here, and "IPv4" is accepted as well as
    // the "ipv4" used above. "-listen=0" keeps the step from binding a port, here and in the runs
    // that follow.
    Args({"-listen=0", "-onlynet=IPv4", "-onlynet=tor"});
    ASSERT_TRUE(InitNetworkSetup());
    EXPECT_FALSE(IsNetworkLimited(NET_IPV4));
    EXPECT_FALSE(IsNetworkLimited(NET_TOR));
    EXPECT_TRUE(IsNetworkLimited(NET_IPV6));
    EXPECT_TRUE(IsNetworkLimited(NET_I2P));

    // SOCKS 4 carries neither IPv6 nor names; Tor still gets the proxy (always as SOCKS 5).
    ResetSettings();
    Args({"-listen=0", "-proxy=127.0.0.1:9999", "-socks=4"});
    ASSERT_TRUE(InitNetworkSetup());
    CService addrProxy;
    ASSERT_TRUE(GetNetworkProxy(NET_IPV4, addrProxy));
    EXPECT_EQ(addrProxy.ToString(), "127.0.0.1:9999");
    EXPECT_FALSE(HasProxy(NET_IPV6));
    EXPECT_FALSE(HaveNameLookupProxy());
    ASSERT_TRUE(GetNetworkProxy(NET_TOR, addrProxy));
    EXPECT_EQ(addrProxy.ToString(), "127.0.0.1:9999");
    {
        LOCK(cs_mapLocalHost);
        EXPECT_TRUE(vfReachable[NET_TOR]);
    }

    ResetSettings();
    Args({"-listen=0", "-proxy=127.0.0.1"});
    ASSERT_TRUE(InitNetworkSetup());
    ASSERT_TRUE(GetNetworkProxy(NET_IPV6, addrProxy));
    // The option named no port, so 9050 was filled in.
    EXPECT_EQ(addrProxy.ToString(), "127.0.0.1:9050");
    // Without "-socks=4" the same kind of proxy also serves IPv6 and name lookups, unlike in the
    // run before.
    EXPECT_TRUE(HaveNameLookupProxy());

    ResetSettings();
    // "-tor=0" wins over "-proxy": Tor gets no proxy and is not marked reachable.
    Args({"-listen=0", "-proxy=127.0.0.1:9999", "-tor=0"});
    ASSERT_TRUE(InitNetworkSetup());
    EXPECT_FALSE(HasProxy(NET_TOR));
    {
        LOCK(cs_mapLocalHost);
        EXPECT_FALSE(vfReachable[NET_TOR]);
    }

    ResetSettings();
    // The reverse case: a proxy given for Tor alone must not be used for the other networks.
    Args({"-listen=0", "-tor=127.0.0.1:9998"});
    ASSERT_TRUE(InitNetworkSetup());
    EXPECT_TRUE(HasProxy(NET_TOR));
    EXPECT_FALSE(HasProxy(NET_IPV4));
    EXPECT_FALSE(HasProxy(NET_IPV6));
    EXPECT_TRUE(vShown.empty());
}

/** A port nothing listens on right now. */
unsigned short FreeLoopbackPort()
{
    int hSocket = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port in addr is still 0, which asks the system to pick a free one; getsockname then
    // tells which it was.
    bind(hSocket, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
    socklen_t nLen = sizeof(addr);
    getsockname(hSocket, reinterpret_cast<sockaddr*>(&addr), &nLen);
    // Closed without ever listening, so that the step under test can bind the port itself.
    close(hSocket);
    return ntohs(addr.sin_port);
}

TEST_F(InitTest, ListeningFlagsSocketsOwnAddressesAndSeeds)
{
    const std::string strBind = "127.0.0.1:" + std::to_string(FreeLoopbackPort());
    // The same address twice: the second bind fails and is shown, but one socket is enough.
    Args({"-bind=" + strBind, "-bind=" + strBind, "-discover=0", "-dns=0", "-upnp=0",
          "-externalip=203.0.113.9", "-seednode=not even an address", "-seednode=127.0.0.1:1"});
    // Run before the network setup, whose result hangs on it: "-listen" is not given here, and
    // "-bind" sets it to "1".
    ApplyOptionInteractions();
    ASSERT_TRUE(InitNetworkSetup());
    EXPECT_FALSE(fNotListening);
    EXPECT_FALSE(fDiscover);
    EXPECT_FALSE(fAllowNameLookup);
    EXPECT_FALSE(fUseUPnP);
    EXPECT_EQ(vhListenSocket.size(), 1u);
    ASSERT_EQ(vShown.size(), 1u);
    // Only the address is looked for in the message of the second bind, so the rest of its wording
    // is left open.
    EXPECT_NE(vShown[0].strMessage.find(strBind), std::string::npos) << vShown[0].strMessage;
    // "-externalip" came without a port and is entered with the default one.
    EXPECT_TRUE(IsLocalAddress(CService("203.0.113.9", DefaultP2PPort())));
    {
        LOCK(cs_vOneShots);
        // Seeds are queued as typed and in the order given, without being resolved or checked, so
        // even a text that is no address gets in.
        EXPECT_EQ(std::vector<std::string>(vOneShots.begin(), vOneShots.end()),
                  (std::vector<std::string>{"not even an address", "127.0.0.1:1"}));
    }

    // Not listening: nothing is bound and nothing can fail to bind.
    ResetSettings();
    vShown.clear();
    // The same address as before, which would be bound again if "-listen=0" did not come first.
    Args({"-listen=0", "-bind=" + strBind});
    ASSERT_TRUE(InitNetworkSetup());
    EXPECT_TRUE(fNotListening);
    EXPECT_TRUE(vhListenSocket.empty());
    EXPECT_TRUE(vShown.empty());
}

}  // namespace
