#pragma once

#include <cstdint>
#include <vector>

#include "foundation/time/eastern_time.h"
#include "market/market_records.h"

// Small hand-shaped bar series for the playbook and exit tests.
namespace kestrune::testing {

inline std::int64_t eastern_ms(int year, int month, int day, int hour, int minute) {
    return eastern_to_utc(year, month, day, hour, minute) * 1000;
}

// A bar around `close` with a range of `half_range` either side.
inline Bar bar_at(std::int64_t t_ms, double close, double half_range = 0.5, double volume = 1000) {
    return Bar{t_ms, close, close + half_range, close - half_range, close, volume};
}

// `count` flat bars one `step_ms` apart, starting at `start_ms`.
inline std::vector<Bar> flat_bars(std::int64_t start_ms, int count, double close,
                                  std::int64_t step_ms = 60'000, double half_range = 0.5) {
    std::vector<Bar> bars;
    for (int i = 0; i < count; ++i) bars.push_back(bar_at(start_ms + i * step_ms, close, half_range));
    return bars;
}

// Closes on consecutive days, one bar per day from 2025-01-02 16:00 UTC.
inline std::vector<Bar> daily_closes(const std::vector<double>& closes, double half_range = 0.5) {
    constexpr std::int64_t kStart = 1'735'833'600'000;  // 2025-01-02 16:00 UTC
    constexpr std::int64_t kDay = 86'400'000;
    std::vector<Bar> bars;
    for (std::size_t i = 0; i < closes.size(); ++i) {
        bars.push_back(bar_at(kStart + static_cast<std::int64_t>(i) * kDay, closes[i], half_range));
    }
    return bars;
}

}  // namespace kestrune::testing
