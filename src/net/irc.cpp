/*
 * Finds peers by talking to an IRC server: other nodes' addresses arrive as nicknames, are decoded
 * and go into the address manager, while this node publishes its own address the same way. One
 * thread runs rounds of connect, greeting, registration, address discovery, join and listen, and a
 * step that fails drops the socket and starts a new round after a wait. Replies are read strictly
 * in sequence from one socket, so lines passed over while waiting for one answer are gone for
 * later steps. The reading helpers answer server pings themselves, so their callers see only other
 * lines. Shutdown is polled between blocking steps rather than signalled.
 */
#include "net/irc.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <exception>
#include <vector>

#include "chain/main.h"
#include "crypto/base58.h"
#include "net/addrman.h"
#include "net/netlocal.h"
#include "net/protocol.h"
#include "util/debuglog.h"
#include "util/options.h"
#include "util/random.h"
#include "util/shutdown.h"
#include "util/textformat.h"
#include "util/thread.h"
#include "util/timedata.h"

namespace {

// Addresses learned from IRC count as seen this long before they were, so that an address a
// peer relays directly wins over the same address seen only in the channel.
const int64_t IRC_ADDRESS_TIME_PENALTY = 51 * 60;

// Lines longer than this are no reply the seeding reads; they are skipped whole.
const size_t IRC_MAX_LINE = 900;

// Clamped at zero, so a deadline already past gives a wait of no length instead of a negative one.
// Fractions are cut off: 0.9 ms left counts as 0.
int MillisecondsUntil(std::chrono::steady_clock::time_point deadline)
{
    auto nLeft =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
            .count();
    return static_cast<int>(std::max<int64_t>(0, nLeft));
}

// Callers pick words by fixed position (the code is word 1, a nick in a 352 line word 7), so each
// checks the word count before indexing.
std::vector<std::string> SplitWords(const std::string& str)
{
    std::vector<std::string> vWords;
    SplitOnChar(str, ' ', vWords);
    return vWords;
}

// Resolves the configured servers afresh on each round, so a server that moved is found again,
// and connects to the first that answers. A value that does not resolve is skipped: connecting
// to the zero address it would leave would reach a service of this very host.
bool ConnectToIrcServer(const std::vector<std::string>& vServers, CService& addrConnect,
                        CSocketHolder& hSocket)
{
    for (const std::string& strServer : vServers) {
        // Checked before each server, because resolving a name and connecting can both take long.
        if (fShuttingDown) return false;
        CService addr(strServer, IRC_DEFAULT_PORT, true);
        if (!addr.IsValid()) {
            WriteDebugLog("IRC server %s gives no valid address\n", strServer.c_str());
            continue;
        }
        SOCKET hSocketNew;
        if (ConnectToService(addr, hSocketNew, nConnectTimeoutMs)) {
            // The caller's holder takes the socket over, and addrConnect is set only on this path,
            // so both belong to the same server.
            hSocket.Reset(hSocketNew);
            addrConnect = addr;
            return true;
        }
    }
    return false;
}

// The nick of this node as the server at addrServer would advertise it, or "" when the node
// has no routable IPv4 address to put into one.
std::string LocalIrcNick(const CNetAddr& addrServer)
{
    CPeerAddress addrLocal = GetLocalPeerAddress(&addrServer);
    if (!addrLocal.IsPubliclyRoutable()) return "";
    return EncodeIrcNick(addrLocal);
}

// Stamps the address with the current corrected time and leaves the ageing to the penalty passed
// to AddAddress. The server is recorded as the source, since the nick's owner was never contacted.
void LearnFromNick(const std::string& strName, const CService& addrConnect)
{
    CService addrNick;
    // Failure is ordinary here: a person's nick that merely begins with "u" gets this far and is
    // turned down by the check bytes.
    if (!DecodeIrcNick(strName, addrNick)) {
        WriteDebugLog("IRC decode failed\n");
        return;
    }
    CPeerAddress addr(addrNick);
    addr.nTime = static_cast<unsigned int>(GetPeerCorrectedTime());
    bool fAdded;
    int nTried, nNew;
    {
        // The counts are copied out under the same lock as the insertion, so they match it and the
        // logging can run unlocked.
        LOCK(addrman.cs);
        fAdded = addrman.AddAddress(addr, addrConnect, IRC_ADDRESS_TIME_PENALTY);
        nTried = addrman.nTriedCount;
        nNew = addrman.nNewCount;
    }
    if (fAdded) {
        WriteDebugLog("Added %s from %s: %i tried, %i new\n", addr.ToString().c_str(),
                      static_cast<const CNetAddr&>(addrConnect).ToString().c_str(), nTried, nNew);
        WriteDebugLog("IRC got new address: %s\n", addr.ToString().c_str());
    }
}

}  // namespace

std::string EncodeIrcNick(const CService& addr)
{
    if (!addr.IsIPv4()) return "";
    // An IPv4 address occupies the last four of the 16 bytes, hence indexes 12 to 15. Port 6667
    // (0x1A0B) is then written as 26, 11.
    const unsigned char* pIp = addr.GetBytes();
    unsigned short port = addr.GetPort();
    std::vector<unsigned char> vch = {pIp[12],
                                      pIp[13],
                                      pIp[14],
                                      pIp[15],
                                      static_cast<unsigned char>(port >> 8),
                                      static_cast<unsigned char>(port & 0xff)};
    return "u" + EncodeBase58WithCheck(vch);
}

bool DecodeIrcNick(const std::string& strNick, CService& addr)
{
    // Needed before substr(1), which throws on an empty string; a nick of one character merely
    // yields an empty text to decode.
    if (strNick.empty()) return false;
    std::vector<unsigned char> vch;
    if (!DecodeBase58WithCheck(strNick.substr(1), vch)) return false;
    // Guards the indexes below: four address bytes, then vch[4] and vch[5] for the port, so 26, 11
    // becomes 26 * 256 + 11 = 6667.
    if (vch.size() != 6) return false;
    struct in_addr ipv4;
    // s_addr holds network byte order, the order of the bytes in the nick, so they are copied
    // without swapping.
    std::copy(vch.begin(), vch.begin() + 4, reinterpret_cast<unsigned char*>(&ipv4.s_addr));
    addr = CService(ipv4, static_cast<unsigned short>((vch[4] << 8) | vch[5]));
    return true;
}

std::string IrcChannelName()
{
    if (fTestNetwork) return "#quillaretTEST3";
    return FormatString("#quillaret%02d", 0);
}

int NextIrcWaitSeconds(int nWait)
{
    // Multiplying before dividing keeps the fraction in integer arithmetic: 71 gives 781 / 10 =
    // 78, then 138, while dividing first would give 77.
    return nWait * 11 / 10 + 60;
}

bool IrcSend(SOCKET hSocket, const std::string& str, int nTimeoutMs)
{
    if (str.compare(0, 4, "PONG") != 0) WriteDebugLog("IRC SENDING: %s\n", str.c_str());
    // One deadline covers the whole text, so a server that takes a few bytes at a time cannot
    // stretch the call. The steady clock ignores changes to the system time.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(nTimeoutMs);
    size_t nSent = 0;
    while (nSent < str.size()) {
        // Waiting for room first keeps a server that stopped reading from holding the thread.
        if (WaitForSocket(hSocket, true, MillisecondsUntil(deadline)) <= 0) return false;
        ssize_t nBytes = SendNoSignal(hSocket, str.data() + nSent, str.size() - nSent);
        if (nBytes < 0) {
            int nErr = GetSocketError();
            // Neither error means the connection is lost; the loop goes back to waiting with
            // whatever time is left.
            if (nErr == WSAEINTR || nErr == WSAEWOULDBLOCK) continue;
            return false;
        }
        nSent += static_cast<size_t>(nBytes);
    }
    return true;
}

bool IrcReadLine(SOCKET hSocket, std::string& strLine, int nTimeoutMs)
{
    while (true) {
        if (!ReadSocketLine(hSocket, strLine, nTimeoutMs)) return false;
        // A line that arrived while the node was stopping is dropped rather than handed on.
        if (fShuttingDown) return false;
        // An empty line has no first word.
        std::vector<std::string> vWords = SplitWords(strLine);
        if (vWords.empty() || vWords[0] != "PING") return true;
        // Turns the request into its answer in place and keeps the token: "PING :abc" becomes
        // "PONG :abc". A failed send is not checked; the next read decides whether the connection
        // still works.
        strLine[1] = 'O';
        strLine += '\r';
        IrcSend(hSocket, strLine);
    }
}

int IrcReadUntil(SOCKET hSocket, const char* psz1, const char* psz2, const char* psz3, const char* psz4,
                 int nTimeoutMs)
{
    while (true) {
        std::string strLine;
        strLine.reserve(10000);
        if (!IrcReadLine(hSocket, strLine, nTimeoutMs)) return 0;
        WriteDebugLog("IRC %s\n", strLine.c_str());
        // The text may stand anywhere in the line, so callers looking for a numeric code put
        // spaces around it to match a whole word.
        if (psz1 && strLine.find(psz1) != std::string::npos) return 1;
        if (psz2 && strLine.find(psz2) != std::string::npos) return 2;
        if (psz3 && strLine.find(psz3) != std::string::npos) return 3;
        if (psz4 && strLine.find(psz4) != std::string::npos) return 4;
    }
}

// Compares the second word exactly, so the code appearing in a message's text does not match.
// Other lines are discarded unlogged, which costs no member nicks because the one use comes before
// the channel is joined.
bool IrcReadCodeLine(SOCKET hSocket, const char* pszCode, std::string& strLine, int nTimeoutMs)
{
    while (true) {
        strLine.clear();
        if (!IrcReadLine(hSocket, strLine, nTimeoutMs)) return false;
        std::vector<std::string> vWords = SplitWords(strLine);
        if (vWords.size() < 2) continue;
        if (vWords[1] == pszCode) {
            WriteDebugLog("IRC %s\n", strLine.c_str());
            return true;
        }
    }
}

bool IrcWaitSeconds(int nSeconds)
{
    if (fShuttingDown) return false;
    WriteDebugLog("IRC waiting %d seconds to reconnect\n", nSeconds);
    for (int i = 0; i < nSeconds; i++) {
        SleepMillis(1000);
        if (fShuttingDown) return false;
    }
    return true;
}

bool GetIPFromIRC(SOCKET hSocket, const std::string& strMyName, CNetAddr& ipRet, int nTimeoutMs)
{
    // The send result is ignored; without an answer the read below fails and reports it.
    IrcSend(hSocket, FormatString("USERHOST %s\r", strMyName.c_str()));
    std::string strLine;
    if (!IrcReadCodeLine(hSocket, "302", strLine, nTimeoutMs)) return false;
    // ":server 302 nick :nick=+user@host"; a shorter answer names no host.
    std::vector<std::string> vWords = SplitWords(strLine);
    if (vWords.size() < 4) return false;
    const std::string& strUserHost = vWords[3];
    // The host follows the last "@": ":n=+u@h" gives "h". Without the check for npos, adding 1
    // would wrap to 0 and take the whole word as host.
    size_t nAt = strUserHost.rfind('@');
    if (nAt == std::string::npos) return false;
    std::string strHost = strUserHost.substr(nAt + 1);
    WriteDebugLog("GetIPFromIRC() got userhost %s\n", strHost.c_str());
    CNetAddr addr(strHost, true);
    if (!addr.IsValid()) return false;
    ipRet = addr;
    return true;
}

void ThreadIRCSeedBody()
{
    // A node that takes no inbound connections has nothing to advertise.
    if (HasArg("-connect") || fNotListening) return;
    if (!ReadBoolArg("-irc", false)) return;
    std::vector<std::string> vServers;
    for (const std::string& strServer : ReadMultiArgs("-ircserver"))
        if (!strServer.empty()) vServers.push_back(strServer);
    if (vServers.empty()) {
        WriteDebugLog("ThreadIRCSeed: no IRC server is set (-ircserver), IRC seeding is off\n");
        return;
    }

    WriteDebugLog("ThreadIRCSeed started\n");
    // Both waits are advanced before they are used, so the first real wait is 71 seconds, not 10.
    int nErrorWait = 10;
    int nRetryWait = 10;
    while (!fShuttingDown) {
        CService addrConnect;
        CSocketHolder hSocket;
        if (!ConnectToIrcServer(vServers, addrConnect, hSocket)) {
            WriteDebugLog("IRC connect failed\n");
            nErrorWait = NextIrcWaitSeconds(nErrorWait);
            if (!IrcWaitSeconds(nErrorWait)) return;
            continue;
        }

        // The server's hostname lookup must finish before registration starts. Any of the four
        // outcomes will do; only 0, a failed read, ends the round.
        if (!IrcReadUntil(hSocket.Get(), "Found your hostname", "using your IP address instead",
                          "Couldn't look up your hostname", "ignoring hostname")) {
            // Dropped before the wait, so the connection is not held through a sleep that may last
            // minutes.
            hSocket.Reset();
            nErrorWait = NextIrcWaitSeconds(nErrorWait);
            if (!IrcWaitSeconds(nErrorWait)) return;
            continue;
        }

        // Any IPv4 peer: a local IPv4 address, if there is one, is the best for it.
        std::string strMyName;
        CService addrLocal;
        CNetAddr addrIPv4("1.2.3.4");
        if (GetBestLocal(addrLocal, &addrIPv4)) strMyName = EncodeIrcNick(GetLocalPeerAddress(&addrConnect));
        // Reached without a local address and also when the one found is not IPv4, as its nick is
        // then empty. The "x" keeps listeners running this code from decoding the name, since they
        // take only nicks beginning with "u".
        if (strMyName.empty())
            strMyName = FormatString("x%u", static_cast<unsigned int>(RandomBelow(1000000000)));

        IrcSend(hSocket.Get(), FormatString("NICK %s\r", strMyName.c_str()));
        IrcSend(hSocket.Get(), FormatString("USER %s 8 * : %s\r", strMyName.c_str(), strMyName.c_str()));

        // 004 marks a completed registration and 433 a nick already in use.
        int nRet = IrcReadUntil(hSocket.Get(), " 004 ", " 433 ");
        if (nRet == 2) {
            hSocket.Reset();
            WriteDebugLog("IRC name already in use\n");
            // A fixed wait that leaves nErrorWait alone, as the server itself is working. The
            // result can be ignored because the loop condition checks for shutdown again.
            IrcWaitSeconds(10);
            continue;
        }
        if (nRet != 1) {
            hSocket.Reset();
            nErrorWait = NextIrcWaitSeconds(nErrorWait);
            if (!IrcWaitSeconds(nErrorWait)) return;
            continue;
        }

        SleepMillis(500);
        CNetAddr addrFromIRC;
        // Failure here is not fatal: the node keeps its present nick and still learns from the
        // channel.
        if (GetIPFromIRC(hSocket.Get(), strMyName, addrFromIRC)) {
            WriteDebugLog("GetIPFromIRC() returned %s\n", addrFromIRC.ToString().c_str());
            if (addrFromIRC.IsPubliclyRoutable()) {
                // Must come before LocalIrcNick, so that the address just learned can be chosen
                // for the new nick.
                AddLocal(addrFromIRC, LOCAL_SCORE_IRC);
                // When the address was refused (discovery off, network excluded) and no other
                // is known, there is nothing better to advertise: keep the nick.
                std::string strNewName = LocalIrcNick(addrConnect);
                if (!strNewName.empty()) {
                    strMyName = strNewName;
                    // Renamed before joining, so the channel sees the nick that carries the
                    // address.
                    IrcSend(hSocket.Get(), FormatString("NICK %s\r", strMyName.c_str()));
                }
            }
        }

        std::string strChannel = IrcChannelName();
        IrcSend(hSocket.Get(), FormatString("JOIN %s\r", strChannel.c_str()));
        // WHO lists the members already present, and JOIN lines report later ones. Asking after
        // joining leaves no gap between the two.
        IrcSend(hSocket.Get(), FormatString("WHO %s\r", strChannel.c_str()));

        int64_t nStart = GetUnixTime();
        std::string strLine;
        strLine.reserve(10000);
        while (!fShuttingDown && IrcReadLine(hSocket.Get(), strLine)) {
            // The empty test comes first because strLine[0] is read last.
            if (strLine.empty() || strLine.size() > IRC_MAX_LINE || strLine[0] != ':') continue;
            std::vector<std::string> vWords = SplitWords(strLine);
            if (vWords.size() < 2) continue;

            std::string strName;
            if (vWords[1] == "352" && vWords.size() >= 8) {
                // ":server 352 me #channel user host server nick flags :hops realname"
                strName = vWords[7];
                WriteDebugLog("IRC got who\n");
            }
            if (vWords[1] == "JOIN" && vWords[0].size() > 1) {
                // ":nick!user@host JOIN :#channel"
                strName = vWords[0].substr(1);
                size_t nBang = strName.find('!');
                // ":uAbc!x@h" gives "uAbc"; a prefix without "!" is taken whole.
                if (nBang != std::string::npos) strName.resize(nBang);
                WriteDebugLog("IRC got join\n");
            }
            if (strName.size() > 9999) strName.resize(9999);

            // DecodeIrcNick ignores the first character, so the "u" has to be tested here.
            if (!strName.empty() && strName[0] == 'u') LearnFromNick(strName, addrConnect);
        }
        hSocket.Reset();

        // A connection that held for 20 minutes shows the server is healthy: come back soon.
        if (GetUnixTime() - nStart > 20 * 60) {
            // With nRetryWait at 211, a long connection leads to 70 and a next wait of 137
            // seconds; a short one leads to 292.
            nErrorWait /= 3;
            nRetryWait /= 3;
        }
        nRetryWait = NextIrcWaitSeconds(nRetryWait);
        if (!IrcWaitSeconds(nRetryWait)) return;
    }
}

void ThreadIRCSeed(void* parg)
{
    (void)parg;
    SetThreadName("corvane-ircseed");
    try {
        // An exception ends the seeding; the body is not started again here.
        ThreadIRCSeedBody();
    } catch (std::exception& e) {
        LogExceptionAndContinue(&e, "ThreadIRCSeed()");
    } catch (...) {
        LogExceptionAndContinue(nullptr, "ThreadIRCSeed()");
    }
    WriteDebugLog("ThreadIRCSeed exited\n");
}
