/*
 * Checks how a market regime is named from daily index bars and how sector bars add breadth,
 * leaders, laggards and weak sectors. The two inputs are tested apart as well as together, since
 * either may be empty or too short while the other still counts. Straight-line series with a
 * chosen range put volatility just below or above each limit.
 */
#include "signals/indicators/market_regime_classifier.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "signals/bar_shapes.h"

namespace kestrune {
namespace {

// A steady trend of `count` daily bars moving `step` a day with a constant
// range `range_pct` of the last close, so the ATR is that range.
std::vector<Bar> trend(int count, double step, double range_pct) {
    std::vector<double> closes;
    for (int i = 0; i < count; ++i) closes.push_back(100 + step * i);
    // For 80 bars at step 0.5 the last close is 139.5, so 0.01 gives a range of 1.395 and a half
    // of 0.6975. The ATR equals the range only while the step is no larger than this half, because
    // true range also looks at the previous close.
    const double half = range_pct * closes.back() / 2;
    return testing::daily_closes(closes, half);
}

// The name becomes part of the test's name, so it must be unique and hold only letters, digits and
// underscores.
struct SpyCase {
    std::string name;
    std::vector<Bar> bars;
    std::string regime;
    double stress;
};

class ClassifyMarketRegimeSpy : public ::testing::TestWithParam<SpyCase> {};

TEST_P(ClassifyMarketRegimeSpy, NamesTheMarket) {
    const SpyCase& c = GetParam();
    const MarketRegime r = classify_market_regime(c.bars, {});
    EXPECT_EQ(r.regime_name, c.regime);
    EXPECT_DOUBLE_EQ(r.stress, c.stress);
    EXPECT_DOUBLE_EQ(r.breadth, -1);
}

// The pairs 0.0199 and 0.0201, then 0.0249 and 0.0251, enclose the volatile limit at 2% and the
// stress limit at 2.5%. In a falling market stress rises only past the second.
INSTANTIATE_TEST_SUITE_P(
    Cases, ClassifyMarketRegimeSpy,
    ::testing::Values(SpyCase{"nineteen_bars", trend(19, 0.5, 0.01), "UNKNOWN", 0},
                      SpyCase{"no_sma50_yet", trend(40, 0.5, 0.01), "CHOPPY", 0},
                      SpyCase{"bull_quiet", trend(80, 0.5, 0.0199), "BULL_QUIET", -1},
                      SpyCase{"bull_volatile", trend(80, 0.5, 0.0201), "BULL_VOLATILE", 0},
                      SpyCase{"bear", trend(80, -0.3, 0.019), "BEAR", 0},
                      SpyCase{"bear_volatile", trend(80, -0.3, 0.0201), "BEAR_VOLATILE", 0},
                      SpyCase{"bear_stressed", trend(80, -0.3, 0.0251), "BEAR_VOLATILE", 1},
                      SpyCase{"bear_just_under_volatile", trend(80, -0.3, 0.0199), "BEAR", 0},
                      SpyCase{"bear_just_under_stress", trend(80, -0.3, 0.0249), "BEAR_VOLATILE", 0}),
    [](const ::testing::TestParamInfo<SpyCase>& info) { return info.param.name; });

TEST(ClassifyMarketRegime, TooFewSpyBarsKeepDefaultsButSectorsStillCount) {
    std::vector<SectorBars> sectors = {{"XLK", trend(30, 0.5, 0.01)}, {"XLE", trend(30, -0.5, 0.01)}};
    const MarketRegime r = classify_market_regime(trend(19, 0.5, 0.01), sectors);
    EXPECT_EQ(r.regime_class, "TRANSITION");
    EXPECT_DOUBLE_EQ(r.choppiness, 50);
    EXPECT_DOUBLE_EQ(r.weight_trend, 1.0);
    EXPECT_DOUBLE_EQ(r.regime_factor, 1.0);
    EXPECT_DOUBLE_EQ(r.breadth, 0.5);
    EXPECT_EQ(r.weak_sectors, std::vector<std::string>{"XLE"});

    const MarketRegime classified = classify_market_regime(trend(80, 0.5, 0.01), {});
    const double sum = classified.weight_trend + classified.weight_momentum + classified.weight_pattern +
                       classified.weight_volatility + classified.weight_flow + classified.weight_structure +
                       classified.weight_macro;
    EXPECT_NEAR(sum, 100, 1e-9);
    EXPECT_NE(classified.choppiness, 50);
}

// All rows start at 100, so a larger step gives a larger return over any span and the steps alone
// set the ranking.
std::vector<SectorBars> sectors_with_returns(const std::vector<double>& steps, int bars = 30) {
    std::vector<SectorBars> rows;
    for (std::size_t i = 0; i < steps.size(); ++i) rows.push_back({"S" + std::to_string(i), trend(bars, steps[i], 0.01)});
    return rows;
}

TEST(ClassifyMarketRegime, RanksSixOrMoreSectors) {
    const MarketRegime five = classify_market_regime({}, sectors_with_returns({1, 2, 3, 4, 5}));
    EXPECT_TRUE(five.sector_leaders.empty());
    EXPECT_TRUE(five.sector_laggards.empty());
    EXPECT_DOUBLE_EQ(five.breadth, 1.0);

    // Both lists run from stronger to weaker. S0 rises by 0.1 a day, so it is a laggard without
    // being weak; four of six rise.
    const MarketRegime six = classify_market_regime({}, sectors_with_returns({0.1, 0.5, -0.2, 0.3, -0.4, 0.2}));
    EXPECT_EQ(six.sector_leaders, (std::vector<std::string>{"S1", "S3", "S5"}));
    EXPECT_EQ(six.sector_laggards, (std::vector<std::string>{"S0", "S2", "S4"}));
    EXPECT_EQ(six.weak_sectors, (std::vector<std::string>{"S2", "S4"}));
    EXPECT_NEAR(six.breadth, 4.0 / 6.0, 1e-12);

    // The sixth row has only 24 bars and is left out entirely: no ranking takes place, and breadth
    // stays 1.0 where counting it would give 5/6.
    std::vector<SectorBars> short_rows = sectors_with_returns({1, 2, 3, 4, 5});
    short_rows.push_back({"SHORT", trend(24, -1, 0.01)});
    const MarketRegime skipped = classify_market_regime({}, short_rows);
    EXPECT_TRUE(skipped.sector_leaders.empty());
    EXPECT_DOUBLE_EQ(skipped.breadth, 1.0);
    EXPECT_DOUBLE_EQ(classify_market_regime({}, {}).breadth, -1);
}

TEST(ClassifyMarketRegime, DamagedBarsNeverCrash) {
    std::vector<Bar> spy = trend(80, 0.5, 0.01);
    std::vector<SectorBars> rows = sectors_with_returns({1, -1, 2, -2, 3, -3, 0.5});
    const double odd[] = {std::numeric_limits<double>::quiet_NaN(), 0, -1, 1e300,
                          std::numeric_limits<double>::infinity()};
    // Steps of 7 against 5 odd values run through all of them, spread over 12 closes.
    for (int i = 0; i < 80; i += 7) spy[i].close = odd[i % 5];
    for (std::size_t r = 0; r < rows.size(); ++r) rows[r].bars.back().close = odd[r % 5];
    const MarketRegime regime = classify_market_regime(spy, rows);
    EXPECT_LE(regime.sector_leaders.size(), 3u);
}

}  // namespace
}  // namespace kestrune
