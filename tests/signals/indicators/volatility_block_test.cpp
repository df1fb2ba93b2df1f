#include "signals/indicators/volatility_block.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace kestrune {
namespace {

std::vector<Bar> flat_bars(std::size_t count) { return std::vector<Bar>(count, Bar{0, 10, 11, 9, 10, 100}); }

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
