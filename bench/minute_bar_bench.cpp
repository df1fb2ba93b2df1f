#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "foundation/time/eastern_time.h"
#include "signals/bars/minute_bar_builder.h"

// The stream thread feeds every trade print of every watched symbol to its
// minute-bar builder; these measure that per print for 100 symbols seeded
// with 12,000 prior bars each, and the cost of a late print.
namespace {

using kestrune::Bar;
using kestrune::MinuteBarBuilder;

constexpr int kSymbols = 100;
constexpr int kDay = 20250312;

std::int64_t at(int day, int hh, int mm) { return kestrune::eastern_to_utc(2025, 3, day, hh, mm) * 1000; }

std::vector<MinuteBarBuilder> seeded_builders() {
    // 12,000 regular-session minutes of earlier days, then 10:00-10:59 today.
    std::vector<Bar> history;
    for (int day = 1; day <= 11 && history.size() < 12'000; ++day) {
        for (int i = 0; i < 390; ++i) history.push_back(Bar{at(day, 9, 30) + i * 60'000LL, 10, 10.1, 9.9, 10, 100});
    }
    for (int i = 0; i < 90; ++i) history.push_back(Bar{at(12, 9, 30) + i * 60'000LL, 10, 10.1, 9.9, 10, 100});
    std::vector<MinuteBarBuilder> builders(kSymbols);
    for (MinuteBarBuilder& b : builders) b.seed(history, kDay, at(12, 11, 30));
    return builders;
}

void BM_OnPrintHundredSymbols(benchmark::State& state) {
    std::vector<MinuteBarBuilder> builders = seeded_builders();
    std::mt19937 rng(1);
    std::vector<double> prices(4096);
    for (double& p : prices) p = 10 + static_cast<double>(rng() % 100) / 100.0;
    // About 10,000 prints a second across the symbols, in time order.
    std::int64_t t = at(12, 11, 0);
    std::size_t i = 0;
    for (auto _ : state) {
        MinuteBarBuilder& b = builders[i % kSymbols];
        benchmark::DoNotOptimize(b.on_print(t, prices[i & 4095], 0, 100));
        ++i;
        t += i % 10 == 0 ? 1 : 0;
        if (t >= at(12, 15, 59)) {
            state.PauseTiming();
            builders = seeded_builders();
            t = at(12, 11, 0);
            state.ResumeTiming();
        }
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_OnPrintHundredSymbols);

// A print for a minute 50 s back, whose bar has closed: found by a short
// search from the newest bar.
void BM_LatePrint(benchmark::State& state) {
    MinuteBarBuilder b = seeded_builders().front();
    b.on_print(at(12, 11, 0), 10, 0, 100);
    b.on_print(at(12, 11, 1), 10, 0, 100);
    const std::int64_t late = at(12, 11, 0) + 10'000;
    for (auto _ : state) benchmark::DoNotOptimize(b.on_print(late, 10.05, 0, 1));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LatePrint);

}  // namespace
