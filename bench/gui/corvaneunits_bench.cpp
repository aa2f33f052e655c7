// Amount texts are drawn for every visible cell of the transaction list on each repaint.
#include <benchmark/benchmark.h>

#include "gui/corvaneunits.h"

static void BM_CorvaneUnitsFormat(benchmark::State& state)
{
    qint64 nAmount = 123456789;
    for (auto _ : state) {
        benchmark::DoNotOptimize(CorvaneUnits::format(CorvaneUnits::QRL, nAmount, true));
        nAmount += 1000;
    }
}
BENCHMARK(BM_CorvaneUnitsFormat);

static void BM_CorvaneUnitsParse(benchmark::State& state)
{
    const QString str("1234.5678");
    qint64 nValue = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(CorvaneUnits::parse(CorvaneUnits::QRL, str, &nValue));
}
BENCHMARK(BM_CorvaneUnitsParse);
