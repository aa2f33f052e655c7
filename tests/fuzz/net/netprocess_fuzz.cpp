// ProcessMessage for every command over arbitrary payloads, against a small chain of its own in a
// scratch data directory (target limit raised, so a fuzzed block can even be accepted). One input
// is one conversation with a fresh peer, listed next to a second peer that receives what is
// relayed: the first byte sets the peer up (inbound or outbound, whether and at which version it
// has said "version", a few options), then records of a command byte, a 16-bit length and a
// payload follow. A handler may refuse, penalise or end with the stream failure the receive loop
// reports; anything else escaping it, or a broken bound, aborts.
#include <unistd.h>

#include <boost/filesystem.hpp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "chain/alert.h"
#include "chain/block.h"
#include "chain/chainindex.h"
#include "chain/db.h"
#include "chain/main.h"
#include "chain/orphantx.h"
#include "chain/txdb.h"
#include "crypto/hash.h"
#include "crypto/key.h"
#include "net/net.h"
#include "net/netprocess.h"
#include "script/script.h"
#include "script/transaction.h"
#include "util/bignum.h"
#include "util/datadir.h"
#include "util/debuglog.h"
#include "util/options.h"
#include "util/textformat.h"
#include "util/timedata.h"

namespace {

const char* const vpszCommands[] = {"version",    "verack", "addr",  "inv",     "getdata",      "getblocks",
                                    "getheaders", "tx",     "block", "getaddr", "checkorder",   "reply",
                                    "ping",       "alert",  "pong",  "headers", "nosuchcommand"};
const size_t nCommands = sizeof(vpszCommands) / sizeof(vpszCommands[0]);

boost::filesystem::path pathScratch;
CKey* pkeyAlert = nullptr;

CBlock MineBlock(const uint256& hashPrev, uint32_t nTime, int nTag)
{
    CBlock block;
    block.hashPrevBlock = hashPrev;
    block.nTime = nTime;
    block.nBits = 0x21008000;
    CTransaction tx;
    tx.vin.resize(1);
    tx.vin[0].scriptSig = CScript() << static_cast<int64_t>(nTag) << static_cast<int64_t>(nTag + 1000);
    tx.vout.push_back(CTxOut(0, CScript() << OP_1));
    block.vtx.push_back(tx);
    block.hashMerkleRoot = block.FillMerkleTree();
    CBigNum bnTarget;
    bnTarget.AssignCompact(block.nBits);
    while (block.GetPoWHash() > bnTarget.ToUint256())
        block.nNonce++;
    return block;
}

bool TakeFuzzKey(CPublicKey& pubkeyRet)
{
    pubkeyRet = pkeyAlert->GetPubKey();
    return true;
}

void RemoveScratch()
{
    if (dbEnvironment.fEnvOpen) dbEnvironment.Flush(true);
    boost::system::error_code ec;
    boost::filesystem::remove_all(pathScratch, ec);
}

void ListPeers(const std::vector<CPeerNode*>& vPeers)
{
    LOCK(cs_vNodes);
    vNodes = vPeers;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    pathScratch = boost::filesystem::temp_directory_path() /
                  boost::filesystem::unique_path("quillaret-netprocess-fuzz-%%%%-%%%%");
    boost::filesystem::create_directories(pathScratch);
    std::atexit(RemoveScratch);
    ForceSetArg("-datadir", pathScratch.string());
    // The handlers log a great deal; it goes nowhere rather than into a growing file.
    if (std::freopen("/dev/null", "w", stdout) == nullptr) abort();
    fLogToConsole = true;

    SetMockUnixTime(1500000000);
    bnPowTargetLimit = CBigNum(1) << 255;
    pkeyAlert = new CKey();
    pkeyAlert->MakeNewKey(false);
    CPublicKey pubkey = pkeyAlert->GetPubKey();
    SetAlertPubKeyHexForTest(BytesToHex(pubkey.begin(), pubkey.end()));
    pTakeOrderKeyHook = TakeFuzzKey;

    // A genesis block of our own and a few blocks on it.
    CBlock block = MineBlock(uint256(), 1400000000, 0);
    hashGenesisBlock = block.GetHash();
    {
        CTxDB txdb("cr");
    }
    LOCK(cs_main);
    for (int i = 0; i < 8; i++) {
        unsigned int nFile = 0, nBlockPos = 0;
        if (!block.WriteToDisk(nFile, nBlockPos) || !block.AddToBlockIndex(nFile, nBlockPos)) abort();
        block = MineBlock(block.GetHash(), block.nTime + 60, i + 1);
    }
    if (nBestHeight != 7) abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > 4096) return 0;
    const uint8_t nFlags = data[0];
    const bool fInbound = nFlags & 1;
    const int vVersions[] = {0, WIRE_PROTOCOL_VERSION, 60000, ADDR_TIME_VERSION};
    const int nVersion = vVersions[(nFlags >> 1) & 3];
    ForceSetArg("-allowreceivebyip", (nFlags & 8) ? "1" : "0");
    fDebugOutput = fDebugNetOutput = (nFlags & 16) != 0;
    const bool fSignAlerts = (nFlags & 32) != 0;

    CPeerNode node(INVALID_SOCKET, CPeerAddress(CService("8.8.8.8", 12377)), "", fInbound);
    CPeerNode other(INVALID_SOCKET, CPeerAddress(CService("8.8.4.4", 12377)), "", true);
    other.nVersion = WIRE_PROTOCOL_VERSION;
    if (nVersion != 0) {
        node.nVersion = nVersion;
        LOCK(node.cs_vSend);
        node.vSend.SetVersion(std::min(nVersion, WIRE_PROTOCOL_VERSION));
        node.vRecv.SetVersion(std::min(nVersion, WIRE_PROTOCOL_VERSION));
    }
    ListPeers({&node, &other});

    size_t nPos = 1;
    while (nPos + 3 <= size) {
        const char* pszCommand = vpszCommands[data[nPos] % nCommands];
        size_t nLen = data[nPos + 1] | (static_cast<size_t>(data[nPos + 2]) << 8);
        nPos += 3;
        nLen = std::min(nLen, size - nPos);
        const char* pbegin = reinterpret_cast<const char*>(data + nPos);
        nPos += nLen;

        std::string strPayload(pbegin, nLen);
        if (fSignAlerts && std::string(pszCommand) == "alert") {
            CAlert alert;
            alert.vchPayload.assign(pbegin, pbegin + nLen);
            const uint256 hash = DoubleSha256(alert.vchPayload.data(), alert.vchPayload.data() + nLen);
            if (!pkeyAlert->SignHash(hash, alert.vchSignature)) abort();
            CDataStream ss(SERTYPE_NETWORK, WIRE_PROTOCOL_VERSION);
            ss << alert;
            strPayload = ss.str();
        }

        const int nScoreBefore = node.nMisbehavior;
        try {
            LOCK(cs_main);
            LOCK(node.cs_vRecv);
            CDataStream vMsg(strPayload.data(), strPayload.data() + strPayload.size(), SERTYPE_NETWORK,
                             node.vRecv.GetVersion());
            ProcessMessage(&node, pszCommand, vMsg);
        } catch (const std::ios_base::failure&) {
        }
        if (node.nMisbehavior < nScoreBefore) abort();
        LOCK(cs_main);
        if (mapAskedFor.size() > MAX_ASKED_FOR) abort();
        if (mapOrphanTxByHash.size() > MAX_ORPHAN_TRANSACTIONS) abort();
        if (GetOrphanTxMemoryUsage() > MAX_ORPHAN_TX_BYTES) abort();
    }

    // What a "getdata" left waiting is served by the receive loop once the send stream drains.
    for (int nPass = 0; nPass < 200; nPass++) {
        {
            LOCK(node.cs_vSend);
            node.vSend.clear();
        }
        LOCK(node.cs_vRecv);
        if (node.vRecv.empty()) break;
        ProcessMessages(&node);
    }
    ListPeers({});
    return 0;
}
