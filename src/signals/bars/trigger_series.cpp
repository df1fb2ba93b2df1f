/*
 * Packs intraday bars into labelled series, attaching the price zones and low sweep found on
 * coarser groups of the same bars. merge_trigger_zones later folds those findings into an
 * indicator snapshot. The drop functions trim an unfinished last bar and look only at the back, so
 * bars must be in time order.
 */
#include "signals/bars/trigger_series.h"

#include <cmath>

#include "foundation/time/eastern_time.h"
#include "signals/bars/bar_resampling.h"
#include "signals/indicators/price_patterns.h"
#include "signals/indicators/zones.h"

namespace kestrune {
namespace {

constexpr std::size_t kMinTriggerBars = 20;
constexpr std::size_t kMinGroups = 8;
constexpr std::size_t kMinDailyBars = 20;

bool same_zone(const Zone& a, const Zone& b) {
    return a.name == b.name && std::abs(a.high - b.high) < 1e-8 && std::abs(a.low - b.low) < 1e-8;
}

// Also compares against zones the list already held, and the first of two equal zones stays.
void add_once(std::vector<Zone>& zones, const Zone& candidate) {
    for (const Zone& z : zones) {
        if (same_zone(z, candidate)) return;
    }
    zones.push_back(candidate);
}

}  // namespace

void set_group_zones(BarSeries& series, const std::vector<Bar>& groups) {
    // With too few groups the series keeps its zones and sweep flag as they were.
    if (groups.size() < kMinGroups) return;
    const std::vector<Zone> gaps = fair_value_gaps(groups);
    series.zones.insert(series.zones.end(), gaps.begin(), gaps.end());
    series.low_sweep = low_sweep_reclaim(groups);
}

BarSeries make_swing_trigger_series(const std::vector<Bar>& bars_15m) {
    BarSeries series;
    std::vector<Bar> hourly = hourly_from_intraday(bars_15m);
    // Below 20 hourly bars the 15-minute bars serve directly, and source_bars is left unfilled.
    if (hourly.size() >= kMinTriggerBars) {
        series.label = "1H swing trigger (" + std::to_string(hourly.size()) + " bars from 15m)";
        series.bars = std::move(hourly);
        series.source_bars = bars_15m;
    } else {
        series.bars = bars_15m;
        series.label = "15m trigger (" + std::to_string(series.bars.size()) + " bars)";
    }
    // Sixteen 15-minute bars span four hours of trading, whichever bars were chosen above.
    set_group_zones(series, resample_bars_by_count(bars_15m, 16));
    return series;
}

BarSeries make_day_trigger_series(const std::vector<Bar>& bars_5m) {
    BarSeries series;
    series.bars = bars_5m;
    series.day = true;
    series.label = "5m day tape (" + std::to_string(series.bars.size()) + " bars)";
    set_group_zones(series, resample_bars_by_count(bars_5m, 12));
    return series;
}

// With a period of 300,000 ms, a bar begun at 10:00 is dropped at 10:04:59 and kept from 10:05:00.
// A bar stamped after now_ms is dropped too.
void drop_forming_bar(std::vector<Bar>& bars, std::int64_t period_ms, std::int64_t now_ms) {
    if (bars.empty() || now_ms < 1) return;
    const std::int64_t t = bars.back().t_ms;
    // Compared as now - t so a bar stamped near the end of time cannot overflow.
    if (t > 0 && now_ms - t < period_ms) bars.pop_back();
}

// Compares Eastern hours instead of elapsed time; a key of 0 or below keeps the bar.
void drop_current_hour_bar(std::vector<Bar>& bars, std::int64_t now_ms) {
    if (bars.empty() || now_ms < 1) return;
    const std::int64_t bar_hour = eastern_hour_key(bars.back().t_ms);
    const std::int64_t now_hour = eastern_hour_key(now_ms);
    if (bar_hour > 0 && now_hour > 0 && bar_hour == now_hour) bars.pop_back();
}

// The caller must pass a non-empty vector, and the reference lasts only as long as that vector is
// unchanged.
const Bar& last_bar(const std::vector<Bar>& bars) { return bars.back(); }

void merge_trigger_zones(IndicatorSnapshot& snapshot, const BarSeries& series, const std::vector<Bar>* daily_bars) {
    std::vector<Zone> candidates = series.zones;
    if (daily_bars != nullptr && daily_bars->size() >= kMinDailyBars) {
        const std::vector<Zone> daily_gaps = fair_value_gaps(*daily_bars);
        candidates.insert(candidates.end(), daily_gaps.begin(), daily_gaps.end());
    }
    for (const Zone& candidate : candidates) add_once(snapshot.zones, candidate);
    // Only ever raises the flag, so a sweep already in the snapshot survives.
    if (series.low_sweep) snapshot.low_sweep = true;
}

}  // namespace kestrune
