/*
 * Generates price bars from a fixed seed, so repeated runs work on the same data. random_walk lays
 * the bars out in sessions, and the two accessors each build one series on first call and then
 * hand out a reference to it.
 */
#pragma once

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "market/market_records.h"

// Seeded random-walk bar series the benchmarks share.
namespace kestrune::bench {

inline std::vector<Bar> random_walk(std::size_t count, std::int64_t first_ms, std::int64_t step_ms,
                                    std::int64_t day_ms, std::size_t per_day) {
    // Reseeded on each call, so series with different spacing still share the same price path from
    // the first bar on.
    std::mt19937_64 rng(42);
    std::normal_distribution<double> step(0.0, 0.3);
    std::uniform_real_distribution<double> volume(1e4, 5e5);
    std::vector<Bar> out;
    double close = 100;
    for (std::size_t i = 0; i < count; ++i) {
        // With 390 bars a day, bar 400 falls on day 1, slot 10. Weekends are not skipped.
        const std::int64_t t = first_ms + static_cast<std::int64_t>(i / per_day) * day_ms +
                               static_cast<std::int64_t>(i % per_day) * step_ms;
        const double open = close;
        close = open + step(rng);
        out.push_back(Bar{t, open, std::max(open, close) + 0.1, std::min(open, close) - 0.1, close, volume(rng)});
    }
    return out;
}

// One-minute bars from Monday 2025-06-02 09:30 Eastern, 390 to a session.
inline const std::vector<Bar>& minute_bars() {
    static const std::vector<Bar> bars = random_walk(420, 1'748'871'000'000, 60'000, 86'400'000, 390);
    return bars;
}

// Daily bars at 04:00 UTC, one a day.
inline const std::vector<Bar>& daily_bars() {
    static const std::vector<Bar> bars = random_walk(340, 1'720'000'000'000, 0, 86'400'000, 1);
    return bars;
}

}  // namespace kestrune::bench
