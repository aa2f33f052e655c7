// The benchmarks' wallet of the desktop models: 10000 unconfirmed receipts (15000 rows: every
// second one pays two of the wallet's keys) to 100 keys, in a wallet without a file, with the
// logs in a scratch data directory. One instance for every benchmark of the binary.
#ifndef QUILLARET_BENCH_GUI_BENCH_WALLET_H
#define QUILLARET_BENCH_GUI_BENCH_WALLET_H

#include <boost/filesystem.hpp>
#include <string>
#include <vector>

#include "chain/main.h"
#include "crypto/key.h"
#include "script/script.h"
#include "util/datadir.h"
#include "util/debuglog.h"
#include "util/options.h"
#include "util/sync.h"
#include "wallet/wallet.h"

inline const int nBenchTxs = 10000;
inline const int nBenchKeys = 100;

class CBenchGuiWallet
{
public:
    boost::filesystem::path pathTemp;
    CWallet wallet;
    std::vector<CScript> vScripts;
    uint64_t nNextInput = 1;

    CBenchGuiWallet()
    {
        // The models log every notification: into a scratch data directory, not the user's.
        pathTemp = boost::filesystem::temp_directory_path() /
                   boost::filesystem::unique_path("quillaret-gui-bench-%%%%-%%%%");
        boost::filesystem::create_directories(pathTemp);
        const std::string strArg = "-datadir=" + pathTemp.string();
        const char* vArgv[] = {"quillaret_gui_bench", strArg.c_str()};
        CloseDebugLog();
        ParseCommandLine(2, vArgv);
        ClearDataDirCache();
        for (int i = 0; i < nBenchKeys; i++) {
            CKey key;
            key.MakeNewKey(true);
            wallet.LoadKey(key);
            CScript script;
            script.AssignDestination(CAnyDestination(key.GetPubKey().GetKeyID()));
            vScripts.push_back(script);
        }
        LOCK2(cs_main, wallet.cs_wallet);
        nBestHeight = 100;
        for (int i = 0; i < nBenchTxs; i++)
            AddReceipt(i);
    }
    ~CBenchGuiWallet()
    {
        CloseDebugLog();
        boost::system::error_code ec;
        boost::filesystem::remove_all(pathTemp, ec);
    }

    /** A payment from a foreign coin to one or two of the wallet's keys. */
    uint256 AddReceipt(int i)
    {
        CTransaction tx;
        CTxIn txin;
        txin.prevout = COutPoint(uint256(nNextInput++), 0);
        tx.vin.push_back(txin);
        tx.vout.push_back(CTxOut(100000000 + i, vScripts[i % nBenchKeys]));
        if (i % 2) tx.vout.push_back(CTxOut(50000000 + i, vScripts[(i + 1) % nBenchKeys]));
        tx.strTxComment = "bench";
        wallet.AddToWallet(CWalletTx(&wallet, tx));
        return tx.GetHash();
    }
};

inline CBenchGuiWallet& BenchWallet()
{
    static CBenchGuiWallet benchWallet;
    return benchWallet;
}

#endif
