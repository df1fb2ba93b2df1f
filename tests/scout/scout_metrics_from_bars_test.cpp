/*
 * Tests how a scout candidate and its daily bars become one set of metrics. A made-up climb of a
 * chosen length goes in, and the tests sit at the lengths where the result changes: 49 bars, 50
 * bars and 250 bars. They share nothing but a constant candidate, so they can run in any order.
 */
#include <cmath>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "scout/scout_metrics_from_bars.h"

namespace {

using kestrune::Bar;

// A steady climb of one dollar a day with a two-dollar range.
std::vector<Bar> rising_bars(int count) {
    std::vector<Bar> bars;
    for (int i = 0; i < count; ++i) {
        Bar bar;
        // The cast comes before the multiplication because day 25 is 2,160,000,000 ms, more than a
        // 32-bit int holds.
        bar.t_ms = 1'700'000'000'000 + static_cast<std::int64_t>(i) * 86'400'000;
        bar.close = 100.0 + i;
        bar.open = bar.close - 0.5;
        bar.high = bar.close + 1;
        bar.low = bar.close - 1;
        bar.volume = 1e6;
        bars.push_back(bar);
    }
    return bars;
}

const kestrune::ScoutCandidate kCandidate{"ABC", 150.0, 3e8};

TEST(ScoutMetricsFromBars, FortyNineBarsGiveNoMetrics) {
    EXPECT_FALSE(kestrune::scout_metrics_from_bars(kCandidate, rising_bars(49), 0.01).has_value());
    EXPECT_FALSE(kestrune::scout_metrics_from_bars(kCandidate, {}, 0.01).has_value());
}

TEST(ScoutMetricsFromBars, FiftyBarsHaveNoSma200) {
    const auto metrics = kestrune::scout_metrics_from_bars(kCandidate, rising_bars(50), 0.01);
    ASSERT_TRUE(metrics.has_value());
    EXPECT_EQ(metrics->symbol, "ABC");
    EXPECT_EQ(metrics->price, 150.0);
    EXPECT_EQ(metrics->dollar_volume, 3e8);
    EXPECT_TRUE(std::isnan(metrics->sma200));
    // The last close is 149 and the one 20 bars earlier is 129, so the change is 20/129; the
    // candidate's price of 150 plays no part in it.
    EXPECT_DOUBLE_EQ(metrics->change_20, 20.0 / 129.0);
    EXPECT_EQ(metrics->spy_change_20, 0.01);
    EXPECT_FALSE(metrics->excluded);
}

TEST(ScoutMetricsFromBars, LongHistoryFillsTheTrendFields) {
    const auto metrics = kestrune::scout_metrics_from_bars(kCandidate, rising_bars(250), 0.0);
    ASSERT_TRUE(metrics.has_value());
    EXPECT_TRUE(std::isfinite(metrics->sma200));
    EXPECT_GT(metrics->sma50, metrics->sma200) << "a climb puts the short average above the long one";
    EXPECT_GT(metrics->plus_di, metrics->minus_di);
    EXPECT_GT(metrics->atr, 0);
    EXPECT_GT(metrics->daily_rsi, 50);
}

}  // namespace
