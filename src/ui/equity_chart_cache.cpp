/*
 * Returns a stored thinned curve, or copies, windows and thins the series anew when the history's
 * version or the minute has moved.
 */
#include "ui/equity_chart_cache.h"

#include <algorithm>
#include <utility>

#include "journal/equity_curve.h"

namespace kestrune::ui {

const std::vector<EquityPoint>& EquityChartCache::thinned(const EquityHistory& history, bool live, int range,
                                                          std::int64_t now_ms) {
    range = std::clamp(range, kEquityLastDay, kEquityAll);
    Entry& entry = entries_[live ? 1 : 0][range];
    // The full range does not depend on the clock, so its minute stays 0; for the others 60'000
    // and 119'999 ms both give 1.
    const std::int64_t minute = range == kEquityAll ? 0 : now_ms / 60'000;
    if (entry.version == history.version() && entry.minute == minute) return entry.points;
    EquityHistory::SeriesCopy copy = history.series_copy(live);
    entry.points = downsample_equity(equity_window(std::move(copy.points), now_ms, range));
    entry.version = copy.version;
    entry.minute = minute;
    ++rebuilds_;
    return entry.points;
}

}  // namespace kestrune::ui
