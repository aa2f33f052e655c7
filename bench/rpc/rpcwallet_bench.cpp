// Wallet commands over the real listener: getinfo and getbalance requests per second on kept-alive
// plain connections with 1 and 8 clients, against a main wallet of 10000 transactions; and
// listtransactions of 1000 entries through the dispatcher, its reply text included.
// The wallet file is made here: 200 labelled keys, and transactions each paying two of them,
// every other one spending an output of the one before (so half are the wallet's own payments,
// with send entries). None is in a block, so the balance walks every one for trust. The
// "Confirmed" cases then put every transaction into one of ten in-memory blocks of 1000 (an index
// entry per block, no block files), the usual state of a wallet, and ask the same again.
// The server listens on loopback only; run inside a private network namespace
// (unshare -n sh -c 'ip link set lo up; build/bench/quillaret_bench --benchmark_filter=RPCWallet').
#include <benchmark/benchmark.h>

#include <algorithm>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/filesystem.hpp>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "chain/block.h"
#include "chain/chainindex.h"
#include "chain/db.h"
#include "chain/main.h"
#include "crypto/base58.h"
#include "crypto/key.h"
#include "rpc/rpc_bench_util.h"
#include "rpc/rpclistener.h"
#include "rpc/rpcserver.h"
#include "util/datadir.h"
#include "util/debuglog.h"
#include "util/options.h"
#include "util/random.h"
#include "util/shutdown.h"
#include "util/sync.h"
#include "wallet/wallet.h"
#include "wallet/walletdb.h"

namespace {

namespace fs = boost::filesystem;

const char* const pszPort = "24510";
const std::string strUserPass = "bench:abcdefghijklmnopqrstuvwxyz";
const int nBenchKeys = 200;
const int nBenchTxs = 10000;

class CBenchRPCWallet
{
public:
    std::unique_ptr<CWallet> pwallet;
    bool fReady = false;

    CBenchRPCWallet()
    {
        pathTemp = fs::temp_directory_path() / fs::unique_path("quillaret-rpcwallet-bench-%%%%-%%%%");
        fs::create_directories(pathTemp);
        const std::string strDir = "-datadir=" + pathTemp.string();
        const std::string strPort = std::string("-rpcport=") + pszPort;
        const char* vArgv[] = {"quillaret_bench",
                               strDir.c_str(),
                               "-flushwallet=0",
                               "-rpcuser=bench",
                               "-rpcpassword=abcdefghijklmnopqrstuvwxyz",
                               strPort.c_str()};
        dbEnvironment.Flush(true);
        CloseDebugLog();
        ParseCommandLine(6, vArgv);
        ClearDataDirCache();
        WriteWalletFile();
        pwallet.reset(new CWallet("wallet.dat"));
        bool fFirstRun = false;
        fReady = pwallet->LoadFromFile(fFirstRun) == WALLET_LOAD_OK && pwallet->mapWallet.size() == nBenchTxs;
        pwalletMain = pwallet.get();
        thread = std::thread([] { ThreadRPCServer(nullptr); });
        // The listener reads the options as it starts.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    ~CBenchRPCWallet()
    {
        {
            LOCK(cs_main);
            for (CChainIndexEntry* pindex : vConfirmingEntries) {
                mapBlockIndex.erase(pindex->GetBlockHash());
                delete pindex;
            }
            pindexBestChain = nullptr;
            nBestHeight = -1;
        }
        fShuttingDown = true;
        thread.join();
        // The connection threads finish their last request before they see the flag.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        pwalletMain = nullptr;
        pwallet.reset();
        dbEnvironment.Flush(true);
        CloseDebugLog();
        boost::system::error_code ec;
        fs::remove_all(pathTemp, ec);
    }

    /** Puts every transaction into a block of the index, once: ten blocks of 1000, each with
     *  its merkle root, the best chain at the tenth. */
    void ConfirmAll()
    {
        if (!vConfirmingEntries.empty()) return;
        LOCK2(cs_main, pwallet->cs_wallet);
        const int nPerBlock = 1000;
        std::vector<CWalletTx*> vWalletTx;
        for (auto& item : pwallet->mapWallet)
            vWalletTx.push_back(&item.second);
        CChainIndexEntry* pindexPrev = nullptr;
        for (size_t nFirst = 0; nFirst < vWalletTx.size(); nFirst += nPerBlock) {
            CBlock block;
            block.nTime = 1400000000 + static_cast<uint32_t>(nFirst);
            block.hashPrevBlock = pindexPrev ? pindexPrev->GetBlockHash() : uint256();
            const size_t nEnd = std::min(vWalletTx.size(), nFirst + nPerBlock);
            for (size_t i = nFirst; i < nEnd; i++)
                block.vtx.push_back(*vWalletTx[i]);
            block.hashMerkleRoot = block.FillMerkleTree();
            CChainIndexEntry* pindex = new CChainIndexEntry(0, 0, block);
            pindex->pBlockHash = &mapBlockIndex.emplace(block.GetHash(), pindex).first->first;
            pindex->pprev = pindexPrev;
            pindex->nBlockHeight = pindexPrev ? pindexPrev->nBlockHeight + 1 : 0;
            if (pindexPrev) pindexPrev->psuccessor = pindex;
            pindexBestChain = pindex;
            nBestHeight = pindex->nBlockHeight;
            vConfirmingEntries.push_back(pindex);
            for (size_t i = nFirst; i < nEnd; i++)
                vWalletTx[i]->SetMerkleBranch(&block);
            pindexPrev = pindex;
        }
    }

private:
    fs::path pathTemp;
    std::thread thread;
    std::vector<CChainIndexEntry*> vConfirmingEntries;

    static void WriteWalletFile()
    {
        CWalletDB walletdb("wallet.dat", "cr+");
        if (!walletdb.TxnBegin()) throw std::runtime_error("TxnBegin failed");
        std::vector<CScript> vScripts;
        for (int n = 0; n < nBenchKeys; n++) {
            CKey key;
            key.MakeNewKey(true);
            const CPublicKey vchPubKey = key.GetPubKey();
            if (!walletdb.WriteKeyRecord(vchPubKey, key.GetPrivKey()))
                throw std::runtime_error("key write failed");
            if (n < 100 && !walletdb.WritePoolEntry(n + 1, CKeyPoolEntry(vchPubKey)))
                throw std::runtime_error("pool write failed");
            CAnyDestination dest(vchPubKey.GetKeyID());
            if (!walletdb.WriteAddressLabel(CAddressCodec(dest).ToString(),
                                            "account " + std::to_string(n % 10)))
                throw std::runtime_error("label write failed");
            CScript script;
            script.AssignDestination(dest);
            vScripts.push_back(script);
        }
        if (!walletdb.TxnCommit()) throw std::runtime_error("TxnCommit failed");

        uint256 hashPrev = RandomUint256();
        for (int n = 0; n < nBenchTxs; n++) {
            if (n % 1000 == 0 && !walletdb.TxnBegin()) throw std::runtime_error("TxnBegin failed");
            CWalletTx wtx;
            // Odd ones spend the previous transaction's second output: payments of the wallet's own.
            wtx.vin.push_back(CTxIn(COutPoint(n % 2 ? hashPrev : RandomUint256(), 1)));
            wtx.vin[0].scriptSig = CScript() << std::vector<unsigned char>(72, 0x30)
                                             << std::vector<unsigned char>(33, 2);
            wtx.vout.push_back(CTxOut(100000 + n, vScripts[n % nBenchKeys]));
            wtx.vout.push_back(CTxOut(5000000, vScripts[(n * 7 + 3) % nBenchKeys]));
            wtx.strTxComment = "payment " + std::to_string(n);
            wtx.mapTxValues["comment"] = "invoice " + std::to_string(n);
            wtx.nReceivedTime = 1400000000 + n;
            wtx.fSentFromMe = n % 2;
            hashPrev = wtx.GetHash();
            if (!walletdb.WriteTxRecord(hashPrev, wtx)) throw std::runtime_error("tx write failed");
            if (n % 1000 == 999 && !walletdb.TxnCommit()) throw std::runtime_error("TxnCommit failed");
        }
    }
};

CBenchRPCWallet& BenchWallet()
{
    static CBenchRPCWallet wallet;
    return wallet;
}

void RunMethod(benchmark::State& state, const char* pszMethod, bool fConfirmed = false)
{
    if (!BenchWallet().fReady) {
        state.SkipWithError("the wallet did not load");
        return;
    }
    if (fConfirmed && state.thread_index() == 0) BenchWallet().ConfirmAll();
    const std::string strRequest = KeepAliveRequest(
        std::string("{\"method\":\"") + pszMethod + "\",\"params\":[],\"id\":1}\n", strUserPass);
    boost::asio::io_context io;
    boost::asio::ip::tcp::socket socket(io);
    ConnectLoopback(socket, pszPort);
    RunClient(state, socket, strRequest);
}

void BM_RPCWalletGetInfo(benchmark::State& state)
{
    RunMethod(state, "getinfo");
}
BENCHMARK(BM_RPCWalletGetInfo)->Threads(1)->Threads(8)->UseRealTime()->MinTime(1.0);

void BM_RPCWalletGetBalance(benchmark::State& state)
{
    RunMethod(state, "getbalance");
}
BENCHMARK(BM_RPCWalletGetBalance)->Threads(1)->Threads(8)->UseRealTime()->MinTime(1.0);

void BM_RPCWalletListTransactions1000(benchmark::State& state)
{
    if (!BenchWallet().fReady) {
        state.SkipWithError("the wallet did not load");
        return;
    }
    const JSONArray params{CJSONValue("*"), CJSONValue(1000)};
    size_t nEntries = 0, nBytes = 0;
    for (auto _ : state) {
        CJSONValue result = rpcCommandTable.Dispatch("listtransactions", params);
        std::string strReply = WriteJSON(result);
        nEntries = result.GetArray().size();
        nBytes = strReply.size();
        benchmark::DoNotOptimize(strReply);
    }
    if (nEntries != 1000) state.SkipWithError("not 1000 entries");
    state.counters["entries"] = static_cast<double>(nEntries);
    state.counters["reply_kB"] = static_cast<double>(nBytes) / 1000.0;
}
BENCHMARK(BM_RPCWalletListTransactions1000)->Unit(benchmark::kMillisecond)->MinTime(1.0);

// After the cases above: from here on every transaction is in a block.
void BM_RPCWalletGetInfoConfirmed(benchmark::State& state)
{
    RunMethod(state, "getinfo", true);
}
BENCHMARK(BM_RPCWalletGetInfoConfirmed)->Threads(1)->Threads(8)->UseRealTime()->MinTime(1.0);

void BM_RPCWalletGetBalanceConfirmed(benchmark::State& state)
{
    RunMethod(state, "getbalance", true);
}
BENCHMARK(BM_RPCWalletGetBalanceConfirmed)->Threads(1)->Threads(8)->UseRealTime()->MinTime(1.0);

}  // namespace
