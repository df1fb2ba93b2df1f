#include "signals/indicators/volatility_block.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "signals/indicators/cycle_indicators.h"
#include "signals/indicators/indicator_primitives.h"
#include "signals/indicators/squeeze.h"
#include "signals/indicators/statistical_indicators.h"

namespace kestrune {
namespace {

std::vector<Bar> flat_bars(std::size_t count) { return std::vector<Bar>(count, Bar{0, 10, 11, 9, 10, 100}); }

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// A seeded walk of `count` bars, with a missing close, high or low now and
// then when `holes` is set.
std::vector<Bar> walk_bars(std::size_t count, bool holes) {
    std::mt19937 rng(5);
    std::vector<Bar> bars;
    double close = 40;
    for (std::size_t i = 0; i < count; ++i) {
        const double open = close;
        close += (static_cast<double>(rng() % 201) - 100) / 400;
        Bar bar{0, open, std::max(open, close) + 0.05, std::min(open, close) - 0.05, close, 1000};
        if (holes && i % 37 == 5) bar.close = kNaN;
        if (holes && i % 53 == 7) bar.high = kNaN;
        if (holes && i % 61 == 9) bar.low = kNaN;
        bars.push_back(bar);
    }
    return bars;
}

bool same_bits(double a, double b) { return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b); }

// The averages the shared series walks side by side are, to the bit, what
// their own functions give, for short and long series, with and without
// missing values; and the squeeze read with its ATR from the shared series
// is the squeeze read alone.
TEST(SharedSeries, AveragesAreTheirOwnFunctionsToTheBit) {
    for (const std::size_t count : {1, 2, 4, 5, 19, 20, 21, 26, 120, 420}) {
        for (const bool holes : {false, true}) {
            const std::vector<Bar> bars = walk_bars(count, holes);
            const std::string at = std::to_string(count) + (holes ? " bars with holes" : " bars");
            const SharedSeries series(bars);
            const std::vector<double> closes = closes_of(bars);
            const std::vector<double> atr14 = wilder_rma(true_range(bars), 14);
            ASSERT_EQ(series.atr14.size(), atr14.size()) << at;
            for (std::size_t i = 0; i < atr14.size(); ++i) EXPECT_TRUE(same_bits(series.atr14[i], atr14[i])) << at;
            EXPECT_TRUE(same_bits(series.ema20, ema(closes, 20).back())) << at;
            EXPECT_TRUE(same_bits(series.kalman, kalman_last(closes))) << at;
            const MacdTail macd = macd_tail(closes, 12, 26, 9);
            EXPECT_TRUE(same_bits(series.macd.line, macd.line)) << at;
            EXPECT_TRUE(same_bits(series.macd.signal, macd.signal)) << at;
            EXPECT_TRUE(same_bits(series.macd.line_prev, macd.line_prev)) << at;
            EXPECT_TRUE(same_bits(series.macd.signal_prev, macd.signal_prev)) << at;
            const std::vector<double> roofed = roofing_filter(closes);
            ASSERT_EQ(series.roofed.size(), roofed.size()) << at;
            for (std::size_t i = 0; i < roofed.size(); ++i) EXPECT_TRUE(same_bits(series.roofed[i], roofed[i])) << at;
            for (const double keltner : {1.0, 1.5, 2.0}) {
                EXPECT_EQ(squeeze_state(bars, 2, keltner, series.squeeze_atr), squeeze_state(bars, 2, keltner)) << at;
            }
        }
    }
}

bool same_series(const std::vector<double>& a, const std::vector<double>& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), same_bits);
}

// A series kept from build to build and read again holds nothing of what it
// read before: longer and shorter series, too short for the roofing filter,
// empty, with and without holes, each read as a fresh series reads them.
TEST(SharedSeries, ASeriesReadAgainIsAFreshRead) {
    SharedSeries kept;
    for (const std::size_t count : {420, 21, 420, 5, 0, 120, 1, 26, 420}) {
        for (const bool holes : {true, false}) {
            std::vector<Bar> bars = walk_bars(count, holes);
            // Each read sees other prices, even of the same length.
            for (Bar& bar : bars) bar.close += static_cast<double>(count % 7) + (holes ? 0.5 : 0);
            const std::string at = std::to_string(count) + (holes ? " bars with holes" : " bars");
            kept.read(bars);
            const SharedSeries fresh(bars);
            EXPECT_TRUE(same_series(kept.closes, fresh.closes)) << at;
            EXPECT_TRUE(same_series(kept.true_ranges, fresh.true_ranges)) << at;
            EXPECT_TRUE(same_series(kept.atr14, fresh.atr14)) << at;
            EXPECT_TRUE(same_series(kept.roofed, fresh.roofed)) << at;
            EXPECT_TRUE(same_bits(kept.squeeze_atr.previous, fresh.squeeze_atr.previous)) << at;
            EXPECT_TRUE(same_bits(kept.squeeze_atr.last, fresh.squeeze_atr.last)) << at;
            EXPECT_TRUE(same_bits(kept.ema20, fresh.ema20)) << at;
            EXPECT_TRUE(same_bits(kept.kalman, fresh.kalman)) << at;
            EXPECT_TRUE(same_bits(kept.macd.line, fresh.macd.line)) << at;
            EXPECT_TRUE(same_bits(kept.macd.signal, fresh.macd.signal)) << at;
            EXPECT_TRUE(same_bits(kept.macd.line_prev, fresh.macd.line_prev)) << at;
            EXPECT_TRUE(same_bits(kept.macd.signal_prev, fresh.macd.signal_prev)) << at;
        }
    }
}

TEST(VolatilityBlock, UnderTwentyBarsOnlyTheSweepIsWritten) {
    std::vector<Bar> bars = flat_bars(18);
    bars.push_back(Bar{0, 10, 10.5, 8, 10.4, 300});  // undercuts the low, closes high, more volume
    IndicatorSnapshot s;
    volatility_block(s, bars, 1.5);
    EXPECT_EQ(s.sweep_signal, 1);
    EXPECT_TRUE(s.sweep_seen);
    const IndicatorSnapshot defaults;
    EXPECT_EQ(s.rsi2, defaults.rsi2);
    EXPECT_EQ(s.ema20, defaults.ema20);
    EXPECT_EQ(s.choppiness, defaults.choppiness);
    EXPECT_EQ(s.volume_ratio50, defaults.volume_ratio50);
}

TEST(VolatilityBlock, FlatSeries) {
    IndicatorSnapshot s;
    volatility_block(s, flat_bars(60), 2);
    EXPECT_EQ(s.close_z20, 0);
    EXPECT_NEAR(s.ema20, 10, 1e-9);
    EXPECT_EQ(s.range_high20, 11);
    EXPECT_EQ(s.range_low20, 9);
    EXPECT_EQ(s.range_position20, 0.5);
    EXPECT_NEAR(s.keltner_upper, 14, 1e-9);  // 2 ATRs of 2 around 10
    EXPECT_NEAR(s.keltner_lower, 6, 1e-9);
    EXPECT_EQ(s.close_location, 0.5);
    EXPECT_EQ(s.volume_ratio50, 1);
    EXPECT_EQ(s.mfi, 50);
    EXPECT_EQ(s.bandwidth_percentile, 50) << "every bandwidth equal";
    EXPECT_EQ(s.atr_percentile, 50);
}

TEST(VolatilityBlock, VolumeRatioNeedsFiftyBars) {
    std::vector<Bar> bars = flat_bars(49);
    bars.back().volume = 400;
    IndicatorSnapshot s;
    volatility_block(s, bars, 1.5);
    EXPECT_EQ(s.volume_ratio50, 1);
    bars.insert(bars.begin(), Bar{0, 10, 11, 9, 10, 100});
    volatility_block(s, bars, 1.5);
    EXPECT_DOUBLE_EQ(s.volume_ratio50, 400 / ((49 * 100.0 + 400) / 50));
}

TEST(VolatilityBlock, LatestWideningRanksAtTheTop) {
    std::vector<Bar> bars = flat_bars(150);
    for (std::size_t i = 0; i < bars.size(); ++i) {
        const double p = 100 + std::sin(static_cast<double>(i) / 3);
        bars[i] = Bar{0, p, p + 0.5, p - 0.5, p, 100};
    }
    bars.back() = Bar{0, 100, 112, 99, 111, 100};  // a wide bar at the end
    IndicatorSnapshot s;
    volatility_block(s, bars, 1.5);
    EXPECT_GT(s.bandwidth_percentile, 95);
    EXPECT_GT(s.atr_percentile, 95);
    EXPECT_GT(s.close_z20, 2);
}

}  // namespace
}  // namespace kestrune
