#include "signals/indicators/volatility_block.h"

#include <algorithm>
#include <cmath>
#include <span>

#include "signals/indicators/channel_indicators.h"
#include "signals/indicators/cycle_indicators.h"
#include "signals/indicators/indicator_primitives.h"
#include "signals/indicators/price_patterns.h"
#include "signals/indicators/rsi_indicators.h"
#include "signals/indicators/series_window.h"
#include "signals/indicators/statistical_indicators.h"
#include "signals/indicators/volume_indicators.h"

namespace kestrune {

namespace {

constexpr std::size_t kMinBars = 20;
constexpr int kChannelLength = 20;
constexpr int kAtrPeriod = 14;
constexpr double kMacdFast = 12;
constexpr double kMacdSlow = 26;
constexpr double kMacdSignal = 9;
constexpr int kVolumeAverage = 50;
constexpr std::size_t kPercentileWindow = 100;
constexpr double kFlat = 1e-12;

// The last value's rank among the last (up to) 100 values; 50 when it is
// missing.
double recent_percentile(std::span<const double> series) {
    if (series.empty() || !std::isfinite(series.back())) return 50;
    return percentile_rank(series.back(), series.last(std::min(series.size(), kPercentileWindow)));
}

double close_location(const Bar& bar) {
    const double range = bar.high - bar.low;
    return range > kFlat ? (bar.close - bar.low) / range : 0.5;
}

double volume_ratio(const std::vector<Bar>& bars) {
    const std::size_t count = std::min(bars.size(), static_cast<std::size_t>(kVolumeAverage));
    std::vector<double> volumes(count);
    std::transform(bars.end() - static_cast<std::ptrdiff_t>(count), bars.end(), volumes.begin(),
                   [](const Bar& b) { return b.volume; });
    const double average = sma(volumes, kVolumeAverage).back();
    return std::isfinite(average) && average > 0 ? bars.back().volume / average : 1;
}

// Close z-score against the 20-bar mean and sample deviation, and the rank of
// the last Bollinger bandwidth (4 deviations over the mean) among the last 100.
void band_position(IndicatorSnapshot& snapshot, const std::vector<double>& all_closes) {
    const std::vector<double> closes = last_values(all_closes, kPercentileWindow + kChannelLength - 1);
    const std::vector<double> mean = sma(closes, kChannelLength);
    const std::vector<double> deviation = rolling_stdev20(closes, 1);
    const double m = last_or(mean, closes.back());
    const double s = last_or(deviation, 0);
    snapshot.close_z20 = s > kFlat ? (closes.back() - m) / s : 0;

    const std::size_t n = closes.size();
    const std::size_t first = n - std::min(n, kPercentileWindow);
    std::vector<double> bandwidth(n - first, std::nan(""));
    for (std::size_t i = first; i < n; ++i) {
        if (std::isfinite(mean[i]) && std::isfinite(deviation[i]) && mean[i] > kFlat) {
            bandwidth[i - first] = 4 * deviation[i] / mean[i];
        }
    }
    snapshot.bandwidth_percentile = recent_percentile(bandwidth);
}

}  // namespace

void SharedSeries::read(const std::vector<Bar>& bars) {
    const std::size_t n = bars.size();
    closes_of(bars, closes);
    true_range(bars, true_ranges);
    atr14.assign(n, kNoValue);
    roofed.assign(n, kNoValue);
    squeeze_atr = SqueezeAtr{};
    ema20 = kNoValue;
    kalman = kNoValue;
    macd = MacdTail{};
    if (closes.empty()) return;
    EmaStep ema(kChannelLength);
    KalmanStep filter(closes.front());
    MacdSteps macd_steps(kMacdFast, kMacdSlow, kMacdSignal);
    RoofingStep roofing;
    const bool roof = closes.size() > kRoofingFewest;
    for (std::size_t i = 0; i < closes.size(); ++i) {
        const double close = closes[i];
        ema.feed(close);
        kalman = filter.add(close);
        macd_steps.add(close);
        if (roof) roofed[i] = roofing.add(close);
    }
    ema20 = ema.value();
    macd = macd_steps.tail();

    // The squeeze's average takes one range at a time, each step waiting on
    // the one before: walked beside the 14-bar ATR, its steps and the ATR's
    // overlap instead of following each other.
    WilderAverage atr(kAtrPeriod);
    SqueezeAtrSteps squeeze;
    const auto put = [&](std::size_t i, double value) { atr14[i] = value; };
    std::size_t next = 0;
    for (std::size_t i = 0; i < true_ranges.size(); ++i) {
        if (i == next) next = atr.step(true_ranges, i, put);
        squeeze.add(true_ranges[i]);
    }
    squeeze_atr = squeeze.atr();
}

void volatility_block(IndicatorSnapshot& snapshot, const std::vector<Bar>& bars, double keltner_multiplier) {
    volatility_block(snapshot, bars, SharedSeries(bars), keltner_multiplier);
}

void volatility_block(IndicatorSnapshot& snapshot, const std::vector<Bar>& bars, const SharedSeries& series,
                      double keltner_multiplier) {
    snapshot.sweep_signal = liquidity_sweep(bars);
    snapshot.sweep_seen = snapshot.sweep_signal != 0;
    if (bars.size() < kMinBars) return;

    const std::vector<double>& closes = series.closes;
    snapshot.rsi2 = rsi_wilder(closes, 2);
    snapshot.ema20 = std::isfinite(series.ema20) ? series.ema20 : closes.back();

    AbsorptionRead absorption = absorption_check(bars);
    snapshot.absorption_volume_ratio = absorption.absorption_rvol;
    snapshot.absorption_body_ratio = absorption.body_ratio;
    snapshot.absorption = std::move(absorption.label);

    snapshot.choppiness = choppiness_index(bars, series.true_ranges);
    const DonchianRead donchian = donchian_channel(bars, kChannelLength);
    snapshot.range_high20 = donchian.upper;
    snapshot.range_low20 = donchian.lower;
    snapshot.range_position20 = donchian.position;

    const double keltner_atr = wilder_rma_last(series.true_ranges, kChannelLength);
    const KeltnerRead keltner = keltner_from(series.ema20, keltner_atr, bars.back().close, keltner_multiplier);
    snapshot.keltner_upper = keltner.upper;
    snapshot.keltner_lower = keltner.lower;

    snapshot.close_location = close_location(bars.back());
    snapshot.mfi = money_flow_index(bars);
    snapshot.volume_ratio50 = volume_ratio(bars);
    band_position(snapshot, closes);
    snapshot.atr_percentile = recent_percentile(series.atr14);
}

}  // namespace kestrune
