// The wallet's desktop models over 10000 wallet transactions (15000 rows: every second one pays
// two of the wallet's keys), all unconfirmed, in a wallet without a file: the transaction
// table's first load (the decomposition of every transaction) and the first status of every row
// (what a view asking for all rows costs once); the update after one new transaction, through
// the table alone and through the wallet model (which also re-reads the balances and the
// count); and the wallet model's 500 ms poll, when the best height stands and when it moved.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QCoreApplication>
#include <cstdlib>
#include <memory>

#include "gui/transactiontablemodel.h"
#include "gui/walletmodel.h"
#include "gui_bench_wallet.h"

namespace {

void BM_TransactionTableFirstLoad(benchmark::State& state)
{
    CBenchGuiWallet& bench = BenchWallet();
    for (auto _ : state) {
        TransactionTableModel table(&bench.wallet, nullptr);
        benchmark::DoNotOptimize(table.rowCount());
    }
    state.counters["rows"] = TransactionTableModel(&bench.wallet, nullptr).rowCount();
}
BENCHMARK(BM_TransactionTableFirstLoad)->Unit(benchmark::kMillisecond);

void BM_TransactionTableFirstStatusOfEveryRow(benchmark::State& state)
{
    CBenchGuiWallet& bench = BenchWallet();
    for (auto _ : state) {
        state.PauseTiming();
        std::unique_ptr<TransactionTableModel> table(new TransactionTableModel(&bench.wallet, nullptr));
        state.ResumeTiming();
        for (int i = 0; i < table->rowCount(); i++)
            benchmark::DoNotOptimize(table->index(i, TransactionTableModel::Status).data(Qt::ToolTipRole));
        state.PauseTiming();
        table.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_TransactionTableFirstStatusOfEveryRow)->Unit(benchmark::kMillisecond);

void BM_TransactionTableOneNewTransaction(benchmark::State& state)
{
    CBenchGuiWallet& bench = BenchWallet();
    TransactionTableModel table(&bench.wallet, nullptr);
    int i = nBenchTxs;
    for (auto _ : state) {
        state.PauseTiming();
        const QString strHash = QString::fromStdString(bench.AddReceipt(i++).ToString());
        state.ResumeTiming();
        LOCK2(cs_main, bench.wallet.cs_wallet);
        table.updateTransaction(strHash, CT_NEW);
    }
}
// A fixed count, so that the wallet stays near 10000 transactions for the benchmarks after it.
BENCHMARK(BM_TransactionTableOneNewTransaction)->Unit(benchmark::kMicrosecond)->Iterations(100);

void BM_WalletModelOneNewTransaction(benchmark::State& state)
{
    CBenchGuiWallet& bench = BenchWallet();
    WalletModel model(&bench.wallet, nullptr);
    int i = 2 * nBenchTxs;
    for (auto _ : state) {
        state.PauseTiming();
        const QString strHash = QString::fromStdString(bench.AddReceipt(i++).ToString());
        QCoreApplication::removePostedEvents(&model);
        state.ResumeTiming();
        model.updateTransaction(strHash, CT_NEW);
    }
}
BENCHMARK(BM_WalletModelOneNewTransaction)->Unit(benchmark::kMicrosecond)->Iterations(50);

void BM_WalletModelPollHeightUnchanged(benchmark::State& state)
{
    CBenchGuiWallet& bench = BenchWallet();
    WalletModel model(&bench.wallet, nullptr);
    model.pollBalanceChanged();
    for (auto _ : state)
        model.pollBalanceChanged();
}
BENCHMARK(BM_WalletModelPollHeightUnchanged);

void BM_WalletModelPollNewHeight(benchmark::State& state)
{
    CBenchGuiWallet& bench = BenchWallet();
    WalletModel model(&bench.wallet, nullptr);
    for (auto _ : state) {
        {
            LOCK(cs_main);
            nBestHeight = nBestHeight == 100 ? 101 : 100;
        }
        model.pollBalanceChanged();
    }
    LOCK(cs_main);
    nBestHeight = 100;
}
BENCHMARK(BM_WalletModelPollNewHeight)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
