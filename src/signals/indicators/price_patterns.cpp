#include "signals/indicators/price_patterns.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace kestrune {

namespace {

constexpr std::size_t pivot_reach = 5;

double range_of(const Bar& bar) { return bar.high - bar.low; }

// Whether bar i stands out from every bar within the reach on both sides;
// the nearest first, as they are the likeliest to stand level with it.
template <typename StandsOut>
bool stands_out(std::size_t i, StandsOut stands_out_from) {
    for (std::size_t d = 1; d <= pivot_reach; ++d) {
        if (!stands_out_from(i - d) || !stands_out_from(i + d)) return false;
    }
    return true;
}

bool is_swing_low(const std::vector<Bar>& bars, std::size_t i) {
    return stands_out(i, [&](std::size_t k) { return bars[i].low < bars[k].low; });
}

bool is_swing_high(const std::vector<Bar>& bars, std::size_t i) {
    return stands_out(i, [&](std::size_t k) { return bars[i].high > bars[k].high; });
}

// Whether bar i is above (or below) both of its neighbours, as every swing
// high (or low) is. A series can go hundreds of bars without a pivot (bars
// that open at the last close share a high or low with a neighbour), and is
// then read to its start: tested without a branch, the read of each bar
// follows one branch that keeps going the same way.
bool may_pivot(const std::vector<Bar>& bars, std::size_t i) {
    const Bar& bar = bars[i];
    const int peak = int{bar.high > bars[i - 1].high} & int{bar.high > bars[i + 1].high};
    const int trough = int{bar.low < bars[i - 1].low} & int{bar.low < bars[i + 1].low};
    return (peak | trough) != 0;
}

}  // namespace

std::string three_bar_play(const std::vector<Bar>& bars) {
    const std::size_t n = bars.size();
    if (n <= 22) return "NONE";

    double range_sum = 0;
    for (std::size_t i = n - 23; i <= n - 4; ++i) range_sum += range_of(bars[i]);
    const double average_range = range_sum / 20;

    const Bar& ignition = bars[n - 3];
    const Bar& rest = bars[n - 2];
    const Bar& trigger = bars[n - 1];
    const double ignition_range = range_of(ignition);

    const bool ignites = ignition.close > ignition.open && ignition_range > 1.5 * average_range;
    const bool rests = 0.6 * ignition_range > range_of(rest) && rest.low > ignition.low + 0.4 * ignition_range;
    const bool triggers = rest.high < trigger.close;
    return ignites && rests && triggers ? "3_BAR_PLAY_BULL" : "NONE";
}

std::vector<SwingPivot> swing_pivots(const std::vector<Bar>& bars) {
    std::vector<SwingPivot> pivots;
    if (bars.size() < 2 * pivot_reach + 1) return pivots;
    for (std::size_t i = pivot_reach; i + pivot_reach < bars.size(); ++i) {
        if (is_swing_low(bars, i)) pivots.push_back({i, bars[i].low, true});
        if (is_swing_high(bars, i)) pivots.push_back({i, bars[i].high, false});
    }
    return pivots;
}

std::string dragon_pattern(const std::vector<Bar>& bars) {
    if (bars.size() < 60) return "NONE";
    // The last three pivots of swing_pivots, found from the end: a pivot
    // depends only on the bars about it, so the scan stops at the third.
    std::array<SwingPivot, 3> last{};  // newest first
    std::size_t found = 0;
    for (std::size_t i = bars.size() - pivot_reach; i-- > pivot_reach && found < last.size();) {
        if (!may_pivot(bars, i)) continue;
        if (is_swing_high(bars, i)) last[found++] = {i, bars[i].high, false};
        if (found < last.size() && is_swing_low(bars, i)) last[found++] = {i, bars[i].low, true};
    }
    if (found < last.size()) return "NONE";

    const SwingPivot& first_low = last[2];
    const SwingPivot& middle_high = last[1];
    const SwingPivot& second_low = last[0];
    if (!first_low.is_low || middle_high.is_low || !second_low.is_low) return "NONE";
    if (first_low.price == 0) return "NONE";
    const double ratio = second_low.price / first_low.price;
    if (!(ratio > 0.95 && ratio < 1.05)) return "NONE";

    const double last_close = bars.back().close;
    if (last_close > middle_high.price) return "DRAGON_BULL_CONFIRMED";
    if (last_close > second_low.price * 1.02) return "DRAGON_FORMING";
    return "NONE";
}

std::int32_t liquidity_sweep(const std::vector<Bar>& bars) {
    const std::size_t n = bars.size();
    if (n < 5) return 0;
    const Bar& last = bars[n - 1];
    const Bar& previous = bars[n - 2];
    if (!(last.volume > previous.volume)) return 0;

    const double close_location = (last.close - last.low) / std::max(range_of(last), 1e-9);
    if (last.low < previous.low && close_location > 0.6) return 1;
    if (last.high > previous.high) return close_location < 0.4 ? -1 : 0;
    return 0;
}

bool low_sweep_reclaim(const std::vector<Bar>& bars) {
    const std::size_t n = bars.size();
    if (n < 21) return false;
    double prior_low = std::numeric_limits<double>::infinity();
    for (std::size_t i = n - 21; i <= n - 2; ++i) {
        if (std::isfinite(bars[i].low)) prior_low = std::min(prior_low, bars[i].low);
    }
    const Bar& last = bars.back();
    return std::isfinite(prior_low) && prior_low > last.low && prior_low < last.close && last.close > last.open;
}

}  // namespace kestrune
