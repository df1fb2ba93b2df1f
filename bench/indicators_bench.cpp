// Every indicator kernel over one 100,000-bar series, in nanoseconds per bar
// (the ns_per_bar counter), beside an EMA over the same series: the kernels'
// costs are read as multiples of that EMA's. Last-value readers are run on the
// whole series too, so their figure shows what one read of a long series
// costs per bar.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "signals/indicators/bollinger.h"
#include "signals/indicators/cycle_indicators.h"
#include "signals/indicators/ichimoku.h"
#include "signals/indicators/indicator_primitives.h"
#include "signals/indicators/rsi_indicators.h"
#include "signals/indicators/session_indicators.h"
#include "signals/indicators/squeeze.h"
#include "signals/indicators/statistical_indicators.h"
#include "signals/indicators/time_of_day_rvol.h"
#include "signals/indicators/volume_indicators.h"

namespace {

using kestrune::Bar;

// Also the divisor of ns_per_bar. At 78 bars a session it gives 1,282 full sessions (99,996 bars)
// and 4 bars of the next, so the series ends inside a session.
constexpr std::size_t kBars = 100'000;

// Five-minute bars from a Monday 09:30 Eastern, 78 to a session, on a
// multiplicative random walk from 100.
const std::vector<Bar>& series_bars() {
    // Built once, on the first call, and kept until the program ends, so the reference handed out
    // stays valid and every kernel reads the same numbers.
    static const std::vector<Bar> bars = [] {
        // The fixed seed repeats the same series on every run with the same standard library,
        // which keeps figures from separate runs comparable.
        std::mt19937_64 rng(42);
        std::normal_distribution<double> step(0.0, 0.003);
        std::uniform_real_distribution<double> volume(1e4, 5e5);
        std::vector<Bar> out;
        double close = 100;
        const std::int64_t first_open = 1'748'871'000'000;  // 2025-06-02 09:30 Eastern
        for (std::size_t i = 0; i < kBars; ++i) {
            // i / 78 picks the day and i % 78 the five-minute slot in it. Bar 80 is day 1, slot 2:
            // 86,400,000 + 600,000 ms after first_open. Days follow each other without a gap for
            // weekends.
            const std::int64_t t = first_open + static_cast<std::int64_t>(i / 78) * 86'400'000 +
                                   static_cast<std::int64_t>(i % 78) * 300'000;
            const double open = close;
            close = open * std::exp(step(rng));
            // The 0.1 margins put the high above and the low below both open and close, so a bar's
            // range is about 0.2 at the least and never zero.
            out.push_back(Bar{t, open, std::max(open, close) + 0.1, std::min(open, close) - 0.1, close, volume(rng)});
        }
        return out;
    }();
    return bars;
}

const std::vector<double>& series_closes() {
    static const std::vector<double> closes = kestrune::closes_of(series_bars());
    return closes;
}

// f must return its result: DoNotOptimize holds on to that value, and without it the compiler
// could drop the work being timed.
template <typename F>
void run(benchmark::State& state, F f) {
    // Builds both cached series before the loop; otherwise the first timed call would pay for
    // generating them.
    series_bars();
    series_closes();
    for (auto _ : state) benchmark::DoNotOptimize(f());
    // The rate flag multiplies by the iterations and divides by the time; kInvert turns that into
    // seconds per bar. An iteration of 200 µs gives 200e-6 / 100,000 = 2e-9, which the console
    // prints as 2n.
    state.counters["ns_per_bar"] = benchmark::Counter(static_cast<double>(kBars),
                                                      benchmark::Counter::kIsIterationInvariantRate |
                                                          benchmark::Counter::kInvert);
}

const std::vector<Bar>& bars() { return series_bars(); }
const std::vector<double>& closes() { return series_closes(); }

void BM_Ema(benchmark::State& s) { run(s, [] { return kestrune::ema(closes(), 26); }); }
void BM_Sma20(benchmark::State& s) { run(s, [] { return kestrune::sma(closes(), 20); }); }
void BM_Sma200(benchmark::State& s) { run(s, [] { return kestrune::sma(closes(), 200); }); }
void BM_RollingStdev20(benchmark::State& s) { run(s, [] { return kestrune::rolling_stdev20(closes(), 0); }); }
void BM_BollingerBlock(benchmark::State& s) {
    // Kept outside the lambda and reused by every iteration; bb_mid is returned because
    // bollinger_block delivers its result through the snapshot.
    kestrune::IndicatorSnapshot snapshot;
    run(s, [&] {
        kestrune::bollinger_block(snapshot, closes());
        return snapshot.bb_mid;
    });
}
void BM_WilderRma(benchmark::State& s) { run(s, [] { return kestrune::wilder_rma(closes(), 14); }); }
void BM_TrueRange(benchmark::State& s) { run(s, [] { return kestrune::true_range(bars()); }); }
// Times both steps together, with the temporary series between them. BM_TrueRange and BM_WilderRma
// time each step alone, though the latter smooths closes.
void BM_Atr14(benchmark::State& s) { run(s, [] { return kestrune::wilder_rma(kestrune::true_range(bars()), 14); }); }
void BM_RsiWilder(benchmark::State& s) { run(s, [] { return kestrune::rsi_wilder(closes(), 14); }); }
void BM_Stochastic(benchmark::State& s) { run(s, [] { return kestrune::stochastic(bars()); }); }
void BM_WilliamsR(benchmark::State& s) { run(s, [] { return kestrune::williams_r_series(bars()); }); }
void BM_AdxDmi(benchmark::State& s) { run(s, [] { return kestrune::adx_dmi(bars()); }); }
void BM_RangeMidpoint26(benchmark::State& s) {
    // Asks for the last index only, 99,999; ns_per_bar still divides the one call by all 100,000
    // bars.
    run(s, [] { return kestrune::range_midpoint(bars(), static_cast<std::ptrdiff_t>(kBars) - 1, 26); });
}
void BM_IchimokuState(benchmark::State& s) { run(s, [] { return kestrune::ichimoku_state(bars()); }); }
void BM_SqueezeState(benchmark::State& s) { run(s, [] { return kestrune::squeeze_state(bars(), 2, 1.5); }); }
void BM_RelativeVolume(benchmark::State& s) { run(s, [] { return kestrune::relative_volume(bars()); }); }
void BM_TimeOfDayRvol(benchmark::State& s) {
    // 20 s after the last bar's stamp lies inside that five-minute bar, so it is still forming at
    // the time passed in. It is slot 3 of its day (99,999 % 78), so that day is a partial session.
    run(s, [] { return kestrune::time_of_day_rvol(bars(), bars().back().t_ms + 20'000); });
}
void BM_SessionVwap(benchmark::State& s) { run(s, [] { return kestrune::session_vwap(bars()); }); }
void BM_VwapZscore(benchmark::State& s) { run(s, [] { return kestrune::vwap_zscore(bars()); }); }
void BM_ConnorsRsi(benchmark::State& s) { run(s, [] { return kestrune::compute_connors_rsi(closes()); }); }
void BM_KalmanSmooth(benchmark::State& s) { run(s, [] { return kestrune::kalman_smooth(closes()); }); }
void BM_Hurst(benchmark::State& s) { run(s, [] { return kestrune::hurst_exponent(closes()); }); }
void BM_ReturnEntropy(benchmark::State& s) { run(s, [] { return kestrune::return_entropy(closes()); }); }
void BM_EfficiencyRatio(benchmark::State& s) { run(s, [] { return kestrune::efficiency_ratio(closes()); }); }
void BM_ExpectedShortfall(benchmark::State& s) {
    run(s, [] { return kestrune::compute_expected_shortfall(closes(), 0.95); });
}
void BM_FlowImbalance(benchmark::State& s) { run(s, [] { return kestrune::compute_flow_imbalance(bars()); }); }
void BM_AbsorptionCheck(benchmark::State& s) { run(s, [] { return kestrune::absorption_check(bars()); }); }
void BM_ObvSeries(benchmark::State& s) { run(s, [] { return kestrune::obv_series(bars()); }); }
void BM_DominantCycle(benchmark::State& s) { run(s, [] { return kestrune::dominant_cycle(closes()); }); }
void BM_RoofingFilter(benchmark::State& s) { run(s, [] { return kestrune::roofing_filter(closes()); }); }
void BM_FisherTransform(benchmark::State& s) { run(s, [] { return kestrune::fisher_transform(closes(), 10); }); }

// Benchmarks run in the order registered, so the EMA that the others are compared with is reported
// first. A function left out of this list is never run.
BENCHMARK(BM_Ema);
BENCHMARK(BM_Sma20);
BENCHMARK(BM_Sma200);
BENCHMARK(BM_RollingStdev20);
BENCHMARK(BM_BollingerBlock);
BENCHMARK(BM_WilderRma);
BENCHMARK(BM_TrueRange);
BENCHMARK(BM_Atr14);
BENCHMARK(BM_RsiWilder);
BENCHMARK(BM_Stochastic);
BENCHMARK(BM_WilliamsR);
BENCHMARK(BM_AdxDmi);
BENCHMARK(BM_RangeMidpoint26);
BENCHMARK(BM_IchimokuState);
BENCHMARK(BM_SqueezeState);
BENCHMARK(BM_RelativeVolume);
BENCHMARK(BM_TimeOfDayRvol);
BENCHMARK(BM_SessionVwap);
BENCHMARK(BM_VwapZscore);
BENCHMARK(BM_ConnorsRsi);
BENCHMARK(BM_KalmanSmooth);
BENCHMARK(BM_Hurst);
BENCHMARK(BM_ReturnEntropy);
BENCHMARK(BM_EfficiencyRatio);
BENCHMARK(BM_ExpectedShortfall);
BENCHMARK(BM_FlowImbalance);
BENCHMARK(BM_AbsorptionCheck);
BENCHMARK(BM_ObvSeries);
BENCHMARK(BM_DominantCycle);
BENCHMARK(BM_RoofingFilter);
BENCHMARK(BM_FisherTransform);

}  // namespace
