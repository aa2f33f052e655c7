// The history page's filters over the benchmarks' 10000 wallet transactions (15000 rows): one
// change of the search text, of the type, of the minimum amount and of the date range, each a
// re-filter (and re-sort) of every row through the page's proxy. Every iteration switches
// between two settings, so each one does the whole work.
#include <benchmark/benchmark.h>

#include <QComboBox>
#include <QDateTimeEdit>
#include <QLineEdit>

#include "gui/transactionfilterproxy.h"
#include "gui/transactiontablemodel.h"
#include "gui/transactionview.h"
#include "gui/walletmodel.h"
#include "gui_bench_wallet.h"

namespace {

struct CBenchView
{
    WalletModel model;
    TransactionView view;

    CBenchView() : model(&BenchWallet().wallet, nullptr) { view.setModel(&model); }
};

void BM_TransactionViewSearchText(benchmark::State& state)
{
    CBenchView bench;
    // A text no address holds, and none: all rows, then none, then all again.
    bool fOn = false;
    for (auto _ : state) {
        bench.view.searchField()->setText(fOn ? "" : "zzzz");
        fOn = !fOn;
    }
    state.counters["rows"] = bench.model.getTransactionTableModel()->rowCount();
}
BENCHMARK(BM_TransactionViewSearchText)->Unit(benchmark::kMillisecond);

void BM_TransactionViewTypeFilter(benchmark::State& state)
{
    CBenchView bench;
    QComboBox* box = bench.view.typeFilterBox();
    const int nAll = box->findText("All");
    const int nReceived = box->findText("Received with");
    const int nSent = box->findText("Sent to");
    bool fOn = false;
    for (auto _ : state) {
        // Every row, or none of them (all are receipts).
        bench.view.chooseType(fOn ? nAll : nSent);
        fOn = !fOn;
    }
    bench.view.chooseType(nReceived);
    state.counters["shown"] = bench.view.filterProxy()->rowCount();
}
BENCHMARK(BM_TransactionViewTypeFilter)->Unit(benchmark::kMillisecond);

void BM_TransactionViewMinAmount(benchmark::State& state)
{
    CBenchView bench;
    // 1.00005 keeps half of the larger receipts: a third of the rows.
    bool fOn = false;
    for (auto _ : state) {
        bench.view.minAmountField()->setText(fOn ? "" : "1.00005");
        fOn = !fOn;
    }
    bench.view.minAmountField()->setText("1.00005");
    state.counters["shown"] = bench.view.filterProxy()->rowCount();
}
BENCHMARK(BM_TransactionViewMinAmount)->Unit(benchmark::kMillisecond);

void BM_TransactionViewDateRange(benchmark::State& state)
{
    CBenchView bench;
    QComboBox* box = bench.view.dateFilterBox();
    bench.view.chooseDate(box->findText("Range..."));
    const QDate today = QDate::currentDate();
    bool fOn = false;
    for (auto _ : state) {
        bench.view.rangeFromField()->setDate(fOn ? today.addYears(-100) : today.addDays(1));
        fOn = !fOn;
    }
}
BENCHMARK(BM_TransactionViewDateRange)->Unit(benchmark::kMillisecond);

}  // namespace
