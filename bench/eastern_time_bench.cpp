#include <benchmark/benchmark.h>

#include <cstdint>

#include "foundation/time/eastern_time.h"

namespace {

// One call per bar in the hot paths: a minute-by-minute walk over a year
// that crosses both daylight-saving changes.
void BM_EasternTimeParts(benchmark::State& state) {
    constexpr std::int64_t kStartMs = 1'735'689'600'000;  // 2025-01-01 UTC
    constexpr std::int64_t kYearMs = 365LL * 86'400'000;
    std::int64_t ms = kStartMs;
    for (auto _ : state) {
        int year = 0, month = 0, day = 0, hour = 0, minute = 0;
        benchmark::DoNotOptimize(kestrune::eastern_time_parts(ms, year, month, day, hour, minute));
        benchmark::DoNotOptimize(hour);
        ms += 60'000;
        if (ms >= kStartMs + kYearMs) ms = kStartMs;
    }
}
BENCHMARK(BM_EasternTimeParts);

void BM_EasternToUtc(benchmark::State& state) {
    int minute = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(kestrune::eastern_to_utc(2025, 11, 2, 1, minute));
        minute = (minute + 1) % 60;
    }
}
BENCHMARK(BM_EasternToUtc);

}  // namespace
