#include "wallet/wallet.h"

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <boost/filesystem.hpp>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench_util.h"
#include "chain/db.h"
#include "util/datadir.h"
#include "util/debuglog.h"
#include "util/options.h"
#include "util/random.h"
#include "wallet/walletdb.h"

// The wallet at start-up and in use: loading a file of 10000 keys and 50000 transactions (made
// here, written in large database transactions), refilling a pool of 1000 keys (plain and
// encrypted), and one unlock at the round count the calibration picks on this machine. The load
// reports its peak resident memory (VmHWM, reset when the run starts; the resident size at that
// moment beside it) and the heap the loaded wallet holds, in MB.

namespace {

namespace fs = boost::filesystem;

const int nBenchKeys = 10000;
const int nBenchTxs = 50000;
const int nBenchPoolKeys = 1000;

int64_t HeapInUse()
{
    struct mallinfo2 info = mallinfo2();
    return static_cast<int64_t>(info.uordblks + info.hblkhd);
}

class CBenchWallets
{
public:
    fs::path pathTemp;

    CBenchWallets()
    {
        pathTemp = fs::temp_directory_path() / fs::unique_path("quillaret-wallet-bench-%%%%-%%%%");
        fs::create_directories(pathTemp);
        Use();
        WriteLargeWallet();
        dbEnvironment.Flush(true);
    }

    /** Points the options and the database environment at this data directory (other
     *  benchmarks of the binary use their own). */
    void Use() const
    {
        const std::string strArg = "-datadir=" + pathTemp.string();
        const std::string strPool = "-keypool=" + std::to_string(nBenchPoolKeys - 1);
        const char* vArgv[] = {"quillaret_bench", strArg.c_str(), "-flushwallet=0", strPool.c_str()};
        if (DataDirPath(false) == pathTemp && dbEnvironment.pathEnvironment == pathTemp) return;
        dbEnvironment.Flush(true);
        CloseDebugLog();
        ParseCommandLine(4, vArgv);
        ClearDataDirCache();
    }
    ~CBenchWallets()
    {
        dbEnvironment.Flush(true);
        CloseDebugLog();
        boost::system::error_code ec;
        fs::remove_all(pathTemp, ec);
    }

private:
    static void WriteLargeWallet()
    {
        CWalletDB walletdb("large.dat", "cr+");
        std::vector<CScript> vScripts;
        for (int n = 0; n < nBenchKeys; n++) {
            if (n % 1000 == 0 && !walletdb.TxnBegin()) throw std::runtime_error("TxnBegin failed");
            CKey key;
            key.MakeNewKey(n % 2 == 0);
            const CPublicKey vchPubKey = key.GetPubKey();
            if (!walletdb.WriteKeyRecord(vchPubKey, key.GetPrivKey()))
                throw std::runtime_error("key write failed");
            if (n < 100 && !walletdb.WritePoolEntry(n + 1, CKeyPoolEntry(vchPubKey)))
                throw std::runtime_error("pool write failed");
            CScript script;
            script.AssignDestination(CAnyDestination(vchPubKey.GetKeyID()));
            vScripts.push_back(script);
            if (n % 1000 == 999 && !walletdb.TxnCommit()) throw std::runtime_error("TxnCommit failed");
        }
        for (int n = 0; n < nBenchTxs; n++) {
            if (n % 1000 == 0 && !walletdb.TxnBegin()) throw std::runtime_error("TxnBegin failed");
            CWalletTx wtx;
            wtx.vin.push_back(CTxIn(COutPoint(RandomUint256(), n % 3)));
            wtx.vin[0].scriptSig = CScript() << std::vector<unsigned char>(72, 0x30)
                                             << std::vector<unsigned char>(33, 2);
            wtx.vout.push_back(CTxOut(100000 + n, vScripts[n % nBenchKeys]));
            wtx.vout.push_back(CTxOut(5000000, vScripts[(n * 7) % nBenchKeys]));
            wtx.strTxComment = "payment " + std::to_string(n);
            wtx.mapTxValues["comment"] = "invoice " + std::to_string(n);
            wtx.nReceivedTime = 1400000000 + n;
            wtx.hashBlock = RandomUint256();
            wtx.nIndexInBlock = 1;
            wtx.vMerkleBranch.assign(8, RandomUint256());
            if (n % 3 == 0) wtx.vSpentFlags = {1, 0};
            if (!walletdb.WriteTxRecord(wtx.GetHash(), wtx)) throw std::runtime_error("tx write failed");
            if (n % 1000 == 999 && !walletdb.TxnCommit()) throw std::runtime_error("TxnCommit failed");
        }
    }
};

CBenchWallets& BenchWallets()
{
    static CBenchWallets wallets;
    wallets.Use();
    return wallets;
}

void BM_LoadWallet10kKeys50kTx(benchmark::State& state)
{
    BenchWallets();
    const int64_t nRssBeforeKb = ProcStatusKb("VmRSS:");
    ResetPeakResident();
    int64_t nHeapHeld = 0;
    for (auto _ : state) {
        // A start of the program: the environment is opened (with recovery) and the file read.
        std::unique_ptr<CWallet> pwallet(new CWallet("large.dat"));
        const int64_t nHeapBefore = HeapInUse();
        bool fFirstRun = false;
        if (pwallet->LoadFromFile(fFirstRun) != WALLET_LOAD_OK ||
            pwallet->mapWallet.size() != size_t(nBenchTxs)) {
            state.SkipWithError("load failed");
            break;
        }
        state.PauseTiming();
        nHeapHeld = HeapInUse() - nHeapBefore;
        pwallet.reset();
        dbEnvironment.Flush(true);
        state.ResumeTiming();
    }
    state.counters["keys"] = nBenchKeys;
    state.counters["txs"] = nBenchTxs;
    state.counters["rss_before_MB"] = static_cast<double>(nRssBeforeKb) / 1024;
    state.counters["peak_rss_MB"] = static_cast<double>(PeakResidentKb()) / 1024;
    state.counters["wallet_heap_MB"] = static_cast<double>(nHeapHeld) / (1024 * 1024);
}
BENCHMARK(BM_LoadWallet10kKeys50kTx)->Unit(benchmark::kMillisecond)->Iterations(3);

/** Empties the pool in memory and fills it again, once per run; the records of the keys before
 *  stay in the file and are overwritten. */
void RunTopUps(benchmark::State& state, CWallet& wallet)
{
    for (auto _ : state) {
        state.PauseTiming();
        {
            LOCK(wallet.cs_wallet);
            wallet.setKeyPool.clear();
        }
        state.ResumeTiming();
        if (!wallet.TopUpKeyPool() || wallet.setKeyPool.size() != size_t(nBenchPoolKeys)) {
            state.SkipWithError("top-up failed");
            break;
        }
    }
    state.counters["keys"] = nBenchPoolKeys;
}

void BM_TopUpKeyPool1000(benchmark::State& state)
{
    BenchWallets();
    CWallet wallet("pool.dat");
    bool fFirstRun = false;
    if (wallet.LoadFromFile(fFirstRun) != WALLET_LOAD_OK) {
        state.SkipWithError("load failed");
        return;
    }
    RunTopUps(state, wallet);
}
BENCHMARK(BM_TopUpKeyPool1000)->Unit(benchmark::kMillisecond)->Iterations(5);

// The same in an encrypted, unlocked wallet: every key is encrypted and written as "ckey".
void BM_TopUpKeyPoolEncrypted1000(benchmark::State& state)
{
    BenchWallets();
    CWallet wallet("cryptpool.dat");
    bool fFirstRun = false;
    const CSecureString strPass("bench pass phrase");
    // The benchmark may run more than once; the file is encrypted by the first run.
    if (wallet.LoadFromFile(fFirstRun) != WALLET_LOAD_OK ||
        (!wallet.IsEncrypted() && !wallet.EncryptWallet(strPass)) || !wallet.UnlockWithPassphrase(strPass)) {
        state.SkipWithError("encryption failed");
        return;
    }
    RunTopUps(state, wallet);
}
BENCHMARK(BM_TopUpKeyPoolEncrypted1000)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_UnlockCalibrated(benchmark::State& state)
{
    BenchWallets();
    CWallet wallet("crypt.dat");
    bool fFirstRun = false;
    const CSecureString strPass("bench pass phrase");
    // The benchmark runs more than once; the file is encrypted by the first run.
    if (wallet.LoadFromFile(fFirstRun) != WALLET_LOAD_OK ||
        (!wallet.IsEncrypted() && !wallet.EncryptWallet(strPass))) {
        state.SkipWithError("encryption failed");
        return;
    }
    for (auto _ : state) {
        if (!wallet.UnlockWithPassphrase(strPass)) {
            state.SkipWithError("unlock failed");
            break;
        }
        state.PauseTiming();
        wallet.LockKeys();
        state.ResumeTiming();
    }
    state.counters["nDeriveIterations"] = wallet.mapMasterKeyById.begin()->second.nDeriveIterations;
}
BENCHMARK(BM_UnlockCalibrated)->Unit(benchmark::kMillisecond);

}  // namespace
