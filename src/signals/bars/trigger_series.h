#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "market/market_records.h"
#include "signals/signal_records.h"

// The bar series each book decides on, with the fair-value gaps and the low
// sweep of its higher timeframe. Whether a series is a day series is its
// `day` flag, set by the day makers; the labels are what people read, and
// the symbol pass still reads the swing ones ("1H" prefix: hourly; "REST":
// a fallback), so their wording is fixed.
namespace kestrune {

struct BarSeries {
    std::vector<Bar> bars;         // oldest first
    std::vector<Bar> source_bars;  // the 15-minute bars an hourly swing series was made from
    std::string label;
    bool day = false;              // 5-minute bars for a day book; set by the day makers only
    std::vector<Zone> zones;       // fair-value gaps of the higher-timeframe groups
    bool low_sweep = false;
};

// From REST 15-minute bars (forming bar removed): hourly when there are at
// least 20 clock hours, else the 15-minute bars.
BarSeries make_swing_trigger_series(const std::vector<Bar>& bars_15m);

// From REST 5-minute bars (forming bar removed).
BarSeries make_day_trigger_series(const std::vector<Bar>& bars_5m);

// Removes the last bar while it is still forming at `now_ms`.
void drop_forming_bar(std::vector<Bar>& bars, std::int64_t period_ms, std::int64_t now_ms);

// Removes the last bar when it lies in the current Eastern clock hour.
void drop_current_hour_bar(std::vector<Bar>& bars, std::int64_t now_ms);

// The last bar; the caller checks the vector is not empty.
const Bar& last_bar(const std::vector<Bar>& bars);

// Adds the series' zones and the daily fair-value gaps to the snapshot's
// zones (once each) and carries the series' low sweep.
void merge_trigger_zones(IndicatorSnapshot& snapshot, const BarSeries& series, const std::vector<Bar>* daily_bars);

// Zones and low sweep of higher-timeframe groups, when there are at least 8.
void set_group_zones(BarSeries& series, const std::vector<Bar>& groups);

}  // namespace kestrune
