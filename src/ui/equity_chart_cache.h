#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "journal/equity_history.h"
#include "journal/equity_point.h"

namespace kestrune::ui {

// The chart's thinned curve for each series and range, made from a copy of
// the history and kept until the history's version moves. For the day and
// week ranges the window's left edge also moves with the clock, so those
// are remade at most once a minute as well. Interface thread only.
class EquityChartCache {
public:
    // The window of the series for the range, thinned to the drawn points.
    // Copies the series only when the stored result is out of date.
    const std::vector<EquityPoint>& thinned(const EquityHistory& history, bool live, int range, std::int64_t now_ms);

    // How many times a series was copied and thinned, for tests and benchmarks.
    std::int64_t rebuilds() const { return rebuilds_; }

private:
    struct Entry {
        std::optional<std::uint64_t> version;
        std::int64_t minute = 0;
        std::vector<EquityPoint> points;
    };
    // [live][range]
    Entry entries_[2][3];
    std::int64_t rebuilds_ = 0;
};

}  // namespace kestrune::ui
