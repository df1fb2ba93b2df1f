// The snapshot builders, the heaviest code of a desk pass: a full snapshot of
// 420 one-minute bars (the trigger tape) and a higher-timeframe snapshot of
// 340 daily bars (the regime's SPY history). A pass builds up to 100 symbols x
// 4 books x 2 snapshots.

#include <benchmark/benchmark.h>

#include "bench_bars.h"
#include "foundation/time/clock.h"
#include "signals/indicators/indicator_snapshot.h"

namespace {

using kestrune::bench::daily_bars;
using kestrune::bench::minute_bars;

void BM_FullSnapshot420Minutes(benchmark::State& state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(kestrune::build_indicator_snapshot(minute_bars(), 14, kestrune::system_clock()));
    }
}

void BM_HtfSnapshot340Days(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(kestrune::build_htf_snapshot(daily_bars()));
}

}  // namespace

BENCHMARK(BM_FullSnapshot420Minutes);
BENCHMARK(BM_HtfSnapshot340Days);
