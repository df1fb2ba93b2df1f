// The indicators the snapshot builders run for every symbol and book on each
// desk pass, over 420 bars (the trigger-series length).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "signals/indicator_primitives.h"
#include "signals/rsi_indicators.h"
#include "signals/session_indicators.h"
#include "signals/statistical_indicators.h"
#include "signals/time_of_day_rvol.h"
#include "signals/volume_indicators.h"

namespace {

using kestrune::Bar;

constexpr std::size_t kTriggerBars = 420;

// Five-minute bars from a Monday 09:30 Eastern, 78 to a session.
const std::vector<Bar>& trigger_bars() {
    static const std::vector<Bar> bars = [] {
        std::mt19937_64 rng(42);
        std::normal_distribution<double> step(0.0, 0.3);
        std::uniform_real_distribution<double> volume(1e4, 5e5);
        std::vector<Bar> out;
        double close = 100;
        const std::int64_t first_open = 1'748'871'000'000;  // 2025-06-02 09:30 Eastern
        for (std::size_t i = 0; i < kTriggerBars; ++i) {
            const std::int64_t t = first_open + static_cast<std::int64_t>(i / 78) * 86'400'000 +
                                   static_cast<std::int64_t>(i % 78) * 300'000;
            const double open = close;
            close = open + step(rng);
            out.push_back(Bar{t, open, std::max(open, close) + 0.1, std::min(open, close) - 0.1, close, volume(rng)});
        }
        return out;
    }();
    return bars;
}

const std::vector<double>& trigger_closes() {
    static const std::vector<double> closes = kestrune::closes_of(trigger_bars());
    return closes;
}

template <typename F>
void run(benchmark::State& state, F f) {
    for (auto _ : state) benchmark::DoNotOptimize(f());
}

void BM_Ema(benchmark::State& s) { run(s, [] { return kestrune::ema(trigger_closes(), 26); }); }
void BM_WilderRma(benchmark::State& s) { run(s, [] { return kestrune::wilder_rma(trigger_closes(), 14); }); }
void BM_Sma50(benchmark::State& s) { run(s, [] { return kestrune::sma(trigger_closes(), 50); }); }
void BM_Sma200(benchmark::State& s) { run(s, [] { return kestrune::sma(trigger_closes(), 200); }); }
void BM_RollingStdev20(benchmark::State& s) { run(s, [] { return kestrune::rolling_stdev20(trigger_closes(), 0); }); }
void BM_Stochastic(benchmark::State& s) { run(s, [] { return kestrune::stochastic(trigger_bars()); }); }
void BM_WilliamsR(benchmark::State& s) { run(s, [] { return kestrune::williams_r_series(trigger_bars()); }); }
void BM_TrueRange(benchmark::State& s) { run(s, [] { return kestrune::true_range(trigger_bars()); }); }
void BM_AdxDmi(benchmark::State& s) { run(s, [] { return kestrune::adx_dmi(trigger_bars()); }); }
void BM_RelativeVolume(benchmark::State& s) { run(s, [] { return kestrune::relative_volume(trigger_bars()); }); }
void BM_TimeOfDayRvol(benchmark::State& s) {
    run(s, [] { return kestrune::time_of_day_rvol(trigger_bars(), trigger_bars().back().t_ms + 20'000); });
}
void BM_SessionVwap(benchmark::State& s) { run(s, [] { return kestrune::session_vwap(trigger_bars()); }); }
void BM_VwapZscore(benchmark::State& s) { run(s, [] { return kestrune::vwap_zscore(trigger_bars()); }); }
void BM_RsiWilder(benchmark::State& s) { run(s, [] { return kestrune::rsi_wilder(trigger_closes(), 14); }); }
void BM_ConnorsRsi(benchmark::State& s) { run(s, [] { return kestrune::compute_connors_rsi(trigger_closes()); }); }
void BM_KalmanSmooth(benchmark::State& s) { run(s, [] { return kestrune::kalman_smooth(trigger_closes()); }); }
void BM_Hurst(benchmark::State& s) { run(s, [] { return kestrune::hurst_exponent(trigger_closes()); }); }
void BM_ReturnEntropy(benchmark::State& s) { run(s, [] { return kestrune::return_entropy(trigger_closes()); }); }
void BM_ExpectedShortfall(benchmark::State& s) {
    run(s, [] { return kestrune::compute_expected_shortfall(trigger_closes(), 0.95); });
}
void BM_FlowImbalance(benchmark::State& s) { run(s, [] { return kestrune::compute_flow_imbalance(trigger_bars()); }); }
void BM_ObvSeries(benchmark::State& s) { run(s, [] { return kestrune::obv_series(trigger_bars()); }); }

BENCHMARK(BM_Ema);
BENCHMARK(BM_WilderRma);
BENCHMARK(BM_Sma50);
BENCHMARK(BM_Sma200);
BENCHMARK(BM_RollingStdev20);
BENCHMARK(BM_Stochastic);
BENCHMARK(BM_WilliamsR);
BENCHMARK(BM_TrueRange);
BENCHMARK(BM_AdxDmi);
BENCHMARK(BM_RelativeVolume);
BENCHMARK(BM_TimeOfDayRvol);
BENCHMARK(BM_SessionVwap);
BENCHMARK(BM_VwapZscore);
BENCHMARK(BM_RsiWilder);
BENCHMARK(BM_ConnorsRsi);
BENCHMARK(BM_KalmanSmooth);
BENCHMARK(BM_Hurst);
BENCHMARK(BM_ReturnEntropy);
BENCHMARK(BM_ExpectedShortfall);
BENCHMARK(BM_FlowImbalance);
BENCHMARK(BM_ObvSeries);

}  // namespace
