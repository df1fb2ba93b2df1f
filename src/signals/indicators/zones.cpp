#include "signals/indicators/zones.h"

#include <algorithm>
#include <cmath>

namespace kestrune {

namespace {

constexpr std::size_t max_supply_demand_zones = 8;
constexpr std::size_t max_fair_value_gaps = 6;
constexpr std::ptrdiff_t supply_demand_max_age = 50;
constexpr std::ptrdiff_t fair_value_gap_max_age = 20;

bool is_bullish_zone(const Zone& zone) { return zone.name == "DEMAND" || zone.name == "FVG_BULL"; }
bool is_bearish_zone(const Zone& zone) { return zone.name == "SUPPLY" || zone.name == "FVG_BEAR"; }

void keep_newest(std::vector<Zone>& zones, std::size_t limit) {
    if (zones.size() > limit) zones.erase(zones.begin(), zones.end() - static_cast<std::ptrdiff_t>(limit));
}

// A strong base bar has a body of more than 60 % of its range.
bool is_strong_bar(const Bar& bar) {
    return std::abs(bar.close - bar.open) / std::max(bar.high - bar.low, 1e-9) > 0.6;
}

}  // namespace

bool zone_spent(const std::vector<Bar>& bars, std::ptrdiff_t formed_at, const Zone& zone, std::ptrdiff_t max_age) {
    const auto n = static_cast<std::ptrdiff_t>(bars.size());
    if (n - formed_at - 1 > max_age) return true;
    const bool bullish = is_bullish_zone(zone);
    if (!bullish && !is_bearish_zone(zone)) return false;

    bool touched = false;
    for (std::ptrdiff_t k = std::max<std::ptrdiff_t>(formed_at + 1, 0); k < n; ++k) {
        const Bar& bar = bars[static_cast<std::size_t>(k)];
        if (bullish) {
            if (bar.low < zone.low) return true;
            if (touched && bar.low > zone.high && bar.close > zone.high) return true;
            if (bar.low <= zone.high) touched = true;
        } else {
            if (bar.high > zone.high) return true;
            if (touched && bar.high < zone.low && bar.close < zone.low) return true;
            if (bar.high >= zone.low) touched = true;
        }
    }
    return false;
}

std::vector<Zone> supply_demand_zones(const std::vector<Bar>& bars) {
    std::vector<Zone> zones;
    const auto n = static_cast<std::ptrdiff_t>(bars.size());
    if (n < 30) return zones;

    // A zone confirmed more than supply_demand_max_age bars before the last
    // is spent whatever came after, so bases older than that are not read.
    const std::ptrdiff_t first = std::max<std::ptrdiff_t>({n - 100, 1, n - 3 - supply_demand_max_age});
    for (std::ptrdiff_t i = first; i <= n - 4; ++i) {
        const Bar& base = bars[static_cast<std::size_t>(i)];
        const Bar& next = bars[static_cast<std::size_t>(i + 1)];
        const Bar& confirm = bars[static_cast<std::size_t>(i + 2)];
        if (!is_strong_bar(base)) continue;

        Zone zone;
        if (base.close < base.open && next.close > base.open && confirm.close > next.close) {
            zone = Zone{"DEMAND", base.open, base.low};
        } else if (base.open < base.close && next.close < base.open && confirm.close < next.close) {
            zone = Zone{"SUPPLY", base.high, base.open};
        } else {
            continue;
        }
        if (!zone_spent(bars, i + 2, zone, supply_demand_max_age)) zones.push_back(std::move(zone));
    }
    keep_newest(zones, max_supply_demand_zones);
    return zones;
}

std::vector<Zone> fair_value_gaps(const std::vector<Bar>& bars) {
    std::vector<Zone> gaps;
    const auto n = static_cast<std::ptrdiff_t>(bars.size());
    if (n < 3) return gaps;

    for (std::ptrdiff_t i = std::max<std::ptrdiff_t>(n - 40, 2); i < n; ++i) {
        const Bar& first = bars[static_cast<std::size_t>(i - 2)];
        const Bar& third = bars[static_cast<std::size_t>(i)];
        Zone gap;
        if (first.high < third.low) {
            gap = Zone{"FVG_BULL", third.low, first.high};
        } else if (first.low > third.high) {
            gap = Zone{"FVG_BEAR", first.low, third.high};
        } else {
            continue;
        }
        if (!zone_spent(bars, i, gap, fair_value_gap_max_age)) gaps.push_back(std::move(gap));
    }
    keep_newest(gaps, max_fair_value_gaps);
    return gaps;
}

}  // namespace kestrune
