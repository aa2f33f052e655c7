// The node and peer commands: getinfo, getconnectioncount and getpeerinfo, and the difficulty
// figure they share with the chain commands.
#include <stdexcept>
#include <vector>

#include "chain/alert.h"
#include "chain/chainindex.h"
#include "chain/main.h"
#include "net/net.h"
#include "net/netbase.h"
#include "rpc/rpcserver.h"
#include "util/options.h"
#include "util/sync.h"
#include "util/textformat.h"
#include "util/version.h"
#include "wallet/wallet.h"

// Answers status queries by copying shared node and wallet state into JSON. The peer list is read
// under cs_vNodes, and getpeerinfo takes its copies there but builds the reply after the lock is
// released. getinfo asks ComputeDifficulty for the best chain's figure by passing null. In each
// command, help mode and a wrong parameter count both end in an exception carrying the usage text.
CRecursiveLock cs_nWalletUnlockTime;
// In milliseconds: getinfo divides it by 1000 to report seconds, and reads it under
// cs_nWalletUnlockTime.
int64_t nWalletUnlockTime = 0;

// Expresses a compact target as a multiple of the easiest one, 0x1d00ffff, which gives 1. The top
// byte of nBits is a base-256 exponent and the low three bytes are the mantissa. For 0x1b0404cb
// the exponent is 27 and the mantissa 263371: 65535 / 263371 is about 0.2488, and two steps of 256
// make it about 16307.42. A null index means the best block, and with no chain at all the result
// is 1.
double ComputeDifficulty(const CChainIndexEntry* pindex)
{
    if (pindex == nullptr) pindex = pindexBestChain;
    if (pindex == nullptr) return 1.0;
    int nShift = (pindex->nBits >> 24) & 0xff;
    double dDiff = 65535.0 / static_cast<double>(pindex->nBits & 0x00ffffff);
    // Each exponent step below 29 makes the target 256 times smaller, hence the difficulty 256
    // times greater; the second loop does the reverse. At most one of the two runs.
    while (nShift < 29) {
        dDiff *= 256.0;
        nShift++;
    }
    while (nShift > 29) {
        dDiff /= 256.0;
        nShift--;
    }
    return dDiff;
}

CJSONValue getinfo(const JSONArray& params, bool fHelp)
{
    if (fHelp || params.size() != 0)
        throw std::runtime_error(
            "getinfo\n"
            "Returns an object containing various state info.");

    CWallet* pwallet = pwalletMain;
    if (pwallet == nullptr) throw std::runtime_error("getinfo() : no wallet");

    CService addrProxy;
    std::string strProxy;
    // Without a valid IPv4 proxy the string stays empty, and the reply still carries the field.
    if (GetNetworkProxy(NET_IPV4, addrProxy) && addrProxy.IsValid()) strProxy = addrProxy.FormatIPPort();
    size_t nConnections;
    {
        // The scope ends the lock before the wallet calls below, so it is not held while they run.
        LOCK(cs_vNodes);
        nConnections = vNodes.size();
    }

    JSONObject obj;
    obj.emplace_back("version", CLIENT_VERSION_NUMBER);
    obj.emplace_back("protocolversion", WIRE_PROTOCOL_VERSION);
    obj.emplace_back("walletversion", pwallet->nWalletFormatVersion);
    obj.emplace_back("balance", AmountToJSONValue(pwallet->GetBalance()));
    obj.emplace_back("blocks", nBestHeight);
    obj.emplace_back("connections", nConnections);
    obj.emplace_back("proxy", strProxy);
    obj.emplace_back("difficulty", ComputeDifficulty(nullptr));
    obj.emplace_back("testnet", static_cast<bool>(fTestNetwork));
    obj.emplace_back("keypoololdest", pwallet->GetKeyPoolOldestTime());
    obj.emplace_back("keypoolsize", pwallet->setKeyPool.size());
    obj.emplace_back("paytxfee", AmountToJSONValue(nTransactionFee));
    obj.emplace_back("mininput", AmountToJSONValue(nMinimumInput));
    // The field is present only for an encrypted wallet, so a caller can tell the two kinds apart
    // by it.
    if (pwallet->IsEncrypted()) {
        LOCK(cs_nWalletUnlockTime);
        obj.emplace_back("unlocked_until", nWalletUnlockTime / 1000);
    }
    obj.emplace_back("errors", GetWarnings("statusbar"));
    return obj;
}

CJSONValue getconnectioncount(const JSONArray& params, bool fHelp)
{
    if (fHelp || params.size() != 0)
        throw std::runtime_error(
            "getconnectioncount\n"
            "Returns the number of connections to other nodes.");
    LOCK(cs_vNodes);
    return vNodes.size();
}

CJSONValue getpeerinfo(const JSONArray& params, bool fHelp)
{
    if (fHelp || params.size() != 0)
        throw std::runtime_error(
            "getpeerinfo\n"
            "Returns data about each connected network node.");

    std::vector<CPeerNodeStats> vStats;
    {
        LOCK(cs_vNodes);
        vStats.reserve(vNodes.size());
        for (const CPeerNode* pnode : vNodes) {
            CPeerNodeStats stats;
            pnode->CopyStats(stats);
            vStats.push_back(stats);
        }
    }

    JSONArray arr;
    for (const CPeerNodeStats& stats : vStats) {
        JSONObject obj;
        obj.emplace_back("addr", stats.strAddrName);
        // Padded to at least eight hex digits: a value of 1 is shown as 00000001.
        obj.emplace_back("services",
                         FormatString("%08llx", static_cast<unsigned long long>(stats.nServices)));
        obj.emplace_back("lastsend", stats.nLastSend);
        obj.emplace_back("lastrecv", stats.nLastRecv);
        obj.emplace_back("conntime", stats.nTimeConnected);
        obj.emplace_back("version", stats.nVersion);
        obj.emplace_back("subver", stats.strSubVer);
        obj.emplace_back("inbound", stats.fInbound);
        obj.emplace_back("releasetime", stats.nReleaseTime);
        obj.emplace_back("startingheight", stats.nStartingHeight);
        obj.emplace_back("banscore", stats.nMisbehavior);
        arr.push_back(CJSONValue(std::move(obj)));
    }
    return arr;
}
