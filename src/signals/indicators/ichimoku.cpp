/*
 * Reduces a bar series to one Ichimoku reading at its last bar. Every line is a midpoint of highs
 * and lows over a trailing window, and the series length decides which lines are filled and which
 * rule picks the label. A midpoint of 0 stands for no value, which the label helpers test before
 * comparing prices.
 */
#include "signals/indicators/ichimoku.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "signals/indicators/price_extremes.h"

namespace kestrune {

namespace {

constexpr std::ptrdiff_t tenkan_length = 9;
constexpr std::ptrdiff_t kijun_length = 26;
constexpr std::ptrdiff_t senkou_b_length = 52;
constexpr std::ptrdiff_t displacement = 26;
// Equals 52 + 26: with 78 bars the cloud bar is index 51, the first with 52 bars behind it.
constexpr std::ptrdiff_t projected_cloud_bars = 78;

std::string cross_label(const IchimokuRead& read) {
    // Equal lines count as bullish.
    if (read.tenkan > 0 && read.kijun > 0) return read.tenkan >= read.kijun ? "TK_BULL" : "TK_BEAR";
    return "NONE";
}

std::string cloud_label(const IchimokuRead& read, double close) {
    const double top = std::max(read.senkou_a, read.senkou_b);
    const double bottom = std::min(read.senkou_a, read.senkou_b);
    if (!(top > 0 && bottom > 0)) return cross_label(read);
    // Both comparisons are strict, so a close exactly on an edge is in the cloud.
    if (top < close) return "ABOVE_CLOUD";
    if (bottom > close) return "BELOW_CLOUD";
    return "IN_CLOUD";
}

}  // namespace

double range_midpoint(const std::vector<Bar>& bars, std::ptrdiff_t end, std::ptrdiff_t length) {
    const auto n = static_cast<std::ptrdiff_t>(bars.size());
    // Keeps the first index at 0 or above: a length of 9 needs end 8 or later.
    if (length < 1 || end < length - 1 || end >= n) return 0;
    double highest = -std::numeric_limits<double>::infinity();
    double lowest = std::numeric_limits<double>::infinity();
    for (std::ptrdiff_t i = end - length + 1; i <= end; ++i) {
        highest = higher_of(highest, bars[static_cast<std::size_t>(i)].high);
        lowest = lower_of(lowest, bars[static_cast<std::size_t>(i)].low);
    }
    return (highest + lowest) / 2;
}

IchimokuRead ichimoku_state(const std::vector<Bar>& bars) {
    IchimokuRead read;
    const auto n = static_cast<std::ptrdiff_t>(bars.size());
    if (n < kijun_length) return read;

    read.tenkan = range_midpoint(bars, n - 1, tenkan_length);
    read.kijun = range_midpoint(bars, n - 1, kijun_length);

    if (n >= projected_cloud_bars) {
        const std::ptrdiff_t cloud_bar = n - 1 - displacement;
        read.senkou_a = (range_midpoint(bars, cloud_bar, tenkan_length) + range_midpoint(bars, cloud_bar, kijun_length)) / 2;
        read.senkou_b = range_midpoint(bars, cloud_bar, senkou_b_length);
        read.label = cloud_label(read, bars.back().close);
        return read;
    }
    if (n >= senkou_b_length) {
        // Both lines were taken at this same bar, so no rescan is needed.
        read.senkou_a = (read.tenkan + read.kijun) / 2;
        read.senkou_b = range_midpoint(bars, n - 1, senkou_b_length);
    }
    read.label = cross_label(read);
    return read;
}

}  // namespace kestrune
