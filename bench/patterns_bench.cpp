// Resamplers over a week of one-minute bars, and the cycle, band, pattern
// and zone reads the snapshot builders run over 420 trigger bars.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "signals/bars/bar_resampling.h"
#include "signals/indicators/bollinger.h"
#include "signals/indicators/cycle_block.h"
#include "signals/indicators/indicator_primitives.h"
#include "signals/indicators/price_patterns.h"
#include "signals/indicators/squeeze.h"
#include "signals/indicators/zones.h"

namespace {

using kestrune::Bar;

// Bars of `step_ms` from Monday 2025-06-02 09:30 Eastern, `per_session` to a day.
std::vector<Bar> session_bars(std::size_t count, std::int64_t step_ms, std::size_t per_session) {
    // The fixed seed makes each call draw the same sequence, so the two series below share their
    // first 420 prices and volumes and differ only in bar times.
    std::mt19937_64 rng(7);
    std::normal_distribution<double> step(0.0, 0.3);
    std::uniform_real_distribution<double> volume(1e4, 5e5);
    std::vector<Bar> out;
    double close = 100;
    const std::int64_t first_open = 1'748'871'000'000;
    for (std::size_t i = 0; i < count; ++i) {
        // Whole sessions move the day and the remainder moves the time within it: with 78 bars of
        // 300,000 ms, bar 80 is day 1, slot 2, so 09:40 on Tuesday. per_session must not be zero.
        const std::int64_t t = first_open + static_cast<std::int64_t>(i / per_session) * 86'400'000 +
                               static_cast<std::int64_t>(i % per_session) * step_ms;
        // Each bar opens at the previous close, so the walk has no gaps, not even overnight.
        const double open = close;
        close = open + step(rng);
        // The wicks reach 0.1 past the body, so even a flat bar has a range of 0.2.
        out.push_back(Bar{t, open, std::max(open, close) + 0.1, std::min(open, close) - 0.1, close, volume(rng)});
    }
    return out;
}

const std::vector<Bar>& minute_bars() {
    // Built once, on first use; 390 one-minute bars fill 09:30 to 16:00.
    static const std::vector<Bar> bars = session_bars(5 * 390, 60'000, 390);
    return bars;
}

const std::vector<Bar>& trigger_bars() {
    // 78 five-minute bars also make 390 minutes, so 420 bars are five full sessions and 30 bars of
    // a sixth.
    static const std::vector<Bar> bars = session_bars(420, 300'000, 78);
    return bars;
}

template <typename F>
void run(benchmark::State& state, F f) {
    // DoNotOptimize keeps the compiler from dropping a result nobody reads.
    for (auto _ : state) benchmark::DoNotOptimize(f());
}

void BM_SessionMinutes5(benchmark::State& s) {
    run(s, [] { return kestrune::resample_session_minutes(minute_bars(), 300'000); });
}
void BM_HourlyFromIntraday(benchmark::State& s) { run(s, [] { return kestrune::hourly_from_intraday(minute_bars()); }); }
// 1,950 bars in groups of 16 make 121 full groups with 14 bars left over.
void BM_ByCount(benchmark::State& s) { run(s, [] { return kestrune::resample_bars_by_count(minute_bars(), 16); }); }
void BM_CycleBlock(benchmark::State& s) { run(s, [] {
        // A fresh snapshot each time keeps one iteration's values out of the next.
        kestrune::IndicatorSnapshot snapshot;
        kestrune::cycle_block(snapshot, trigger_bars());
        return snapshot;
    }); }
void BM_Bollinger(benchmark::State& s) {
    // The closes are extracted before the loop, so the timing covers the block and its snapshot
    // alone.
    const auto closes = kestrune::closes_of(trigger_bars());
    run(s, [&] {
        kestrune::IndicatorSnapshot snapshot;
        kestrune::bollinger_block(snapshot, closes);
        return snapshot;
    });
}
void BM_Squeeze(benchmark::State& s) { run(s, [] { return kestrune::squeeze_state(trigger_bars(), 2, 1.5); }); }
void BM_Dragon(benchmark::State& s) { run(s, [] { return kestrune::dragon_pattern(trigger_bars()); }); }
void BM_SupplyDemandZones(benchmark::State& s) { run(s, [] { return kestrune::supply_demand_zones(trigger_bars()); }); }
void BM_FairValueGaps(benchmark::State& s) { run(s, [] { return kestrune::fair_value_gaps(trigger_bars()); }); }

BENCHMARK(BM_SessionMinutes5);
BENCHMARK(BM_HourlyFromIntraday);
BENCHMARK(BM_ByCount);
BENCHMARK(BM_CycleBlock);
BENCHMARK(BM_Bollinger);
BENCHMARK(BM_Squeeze);
BENCHMARK(BM_Dragon);
BENCHMARK(BM_SupplyDemandZones);
BENCHMARK(BM_FairValueGaps);

}  // namespace
