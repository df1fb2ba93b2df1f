/*
 * Measures how the latest bars move inside their range: choppiness, money flow, and the Donchian
 * and Keltner channels. The reads that take bars look back from the newest one and return a fixed
 * result when the series is too short. Choppiness and Keltner also come in a form for callers that
 * already hold the true ranges or the last averages, and the forms taking bars alone go through
 * those same functions.
 */
#include "signals/indicators/channel_indicators.h"

#include <algorithm>
#include <cmath>

#include "signals/indicators/indicator_primitives.h"

namespace kestrune {

namespace {

constexpr std::size_t kChopLength = 14;
constexpr std::size_t kMfiLength = 14;
constexpr std::size_t kKeltnerMinBars = 20;
constexpr double kFlat = 1e-12;

double typical_price(const Bar& bar) { return (bar.high + bar.low + bar.close) / 3; }

}  // namespace

double choppiness_index(const std::vector<Bar>& bars) { return choppiness_index(bars, true_range(bars)); }

double choppiness_index(const std::vector<Bar>& bars, const std::vector<double>& true_ranges) {
    const std::size_t n = bars.size();
    // A true-range series of another length would pair ranges with the wrong bars, so it gets the
    // neutral value as well.
    if (n < kChopLength || true_ranges.size() != n) return 50;
    double sum = 0;
    double highest = bars[n - kChopLength].high;
    double lowest = bars[n - kChopLength].low;
    for (std::size_t i = n - kChopLength; i < n; ++i) {
        sum += true_ranges[i];
        highest = std::max(highest, bars[i].high);
        lowest = std::min(lowest, bars[i].low);
    }
    const double range = highest - lowest;
    if (!std::isfinite(range) || !std::isfinite(sum)) return 50;
    if (range <= kFlat || sum <= 0) return 100;
    // A sum equal to the range, as in a straight run, gives 0, and 14 times the range gives 100. A
    // gap into the first bar adds to the sum but not to the range and can pass 100, hence the
    // clamp.
    const double chop = 100 * std::log10(sum / range) / std::log10(static_cast<double>(kChopLength));
    return std::isfinite(chop) ? std::clamp(chop, 0.0, 100.0) : 50;
}

double money_flow_index(const std::vector<Bar>& bars) {
    const std::size_t n = bars.size();
    if (n < kMfiLength + 1) return 50;
    double positive = 0;
    double negative = 0;
    for (std::size_t i = n - kMfiLength; i < n; ++i) {
        const double tp = typical_price(bars[i]);
        const double previous = typical_price(bars[i - 1]);
        if (tp > previous) {
            positive += tp * bars[i].volume;
        } else if (tp < previous) {
            negative += tp * bars[i].volume;
        }
    }
    // Negated so that a NaN outflow ends here too, before the division.
    if (!(negative > 0)) return positive > 0 ? 100 : 50;
    // Inflow 300 over outflow 100 gives 100 - 100 / 4 = 75.
    const double mfi = 100 - 100 / (positive / negative + 1);
    return std::isfinite(mfi) ? mfi : 50;
}

DonchianRead donchian_channel(const std::vector<Bar>& bars, int length) {
    DonchianRead read;
    if (length < 1 || bars.size() < static_cast<std::size_t>(length)) return read;
    const std::size_t first = bars.size() - static_cast<std::size_t>(length);
    read.upper = bars[first].high;
    read.lower = bars[first].low;
    for (std::size_t i = first; i < bars.size(); ++i) {
        read.upper = std::max(read.upper, bars[i].high);
        read.lower = std::min(read.lower, bars[i].low);
    }
    const double range = read.upper - read.lower;
    if (range > kFlat) read.position = (bars.back().close - read.lower) / range;
    return read;
}

KeltnerRead keltner_channel(const std::vector<Bar>& bars, double period, double multiplier) {
    KeltnerRead read;
    if (bars.size() < kKeltnerMinBars) return read;
    return keltner_from(ema(closes_of(bars), period).back(), wilder_rma(true_range(bars), static_cast<int>(period)).back(),
                        bars.back().close, multiplier);
}

KeltnerRead keltner_from(double ema_last, double atr_last, double last_close, double multiplier) {
    KeltnerRead read;
    read.middle = std::isfinite(ema_last) ? ema_last : last_close;
    // Without an ATR the width is 0 and the three lines meet.
    const double width = multiplier * (std::isfinite(atr_last) ? atr_last : 0);
    read.upper = read.middle + width;
    read.lower = read.middle - width;
    return read;
}

}  // namespace kestrune
