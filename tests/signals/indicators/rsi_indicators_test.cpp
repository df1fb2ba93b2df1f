// RSI and Connors RSI against tools/indicator_reference.py (Wilder's RSI
// seeded by simple averages of the first changes). Where the textbook leaves
// the RSI undefined (no losses) the desk reads 100, or 50 for a flat series.

#include "signals/indicators/rsi_indicators.h"

#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "signals/indicator_fixtures.h"
#include "signals/indicators/indicator_primitives.h"

namespace kestrune {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Recomputes the RSI from scratch for each prefix, so the last value at every length is checked
// and not just the final one.
TEST(RsiGolden, EveryPrefixMatchesWilderSeries) {
    const std::vector<double> closes = closes_of(testing::load_bars("daily_bars.csv"));
    const auto ref = testing::load_reference("daily_reference.csv");
    // Counts the numeric comparisons, so a reference column full of NaN can't let the test pass
    // unnoticed.
    int compared = 0;
    for (std::size_t i = 0; i < closes.size(); ++i) {
        const std::vector<double> prefix(closes.begin(), closes.begin() + static_cast<std::ptrdiff_t>(i + 1));
        for (const auto& [period, column] : {std::pair{14, "rsi14"}, std::pair{3, "rsi3"}}) {
            const double expected = ref.at(column)[i];
            const double actual = rsi_wilder(prefix, period);
            // NaN in the reference has two readings: early on there are too few closes and the
            // result must be NaN too; later it means no losses, where exactly 100 is required.
            if (std::isnan(expected)) {
                EXPECT_TRUE(i <= static_cast<std::size_t>(period) ? std::isnan(actual) : actual == 100.0)
                    << column << " at " << i;
            } else {
                EXPECT_NEAR(actual, expected, 1e-9) << column << " at " << i;
                ++compared;
            }
        }
    }
    EXPECT_GT(compared, 800);
}

TEST(RsiGolden, ConnorsRsiMatchesReference) {
    const std::vector<double> closes = closes_of(testing::load_bars("daily_bars.csv"));
    for (const auto& row : testing::load_summaries()) {
        const std::vector<double> xs(closes.begin(), closes.begin() + static_cast<std::ptrdiff_t>(row.length));
        EXPECT_NEAR(compute_connors_rsi(xs), row.values.at("connors_rsi"), 1e-9) << row.length;
        // RSI(2) needs two changes and so three closes; a shorter prefix gives NaN, which
        // EXPECT_NEAR would reject.
        if (row.length > 2) {
            EXPECT_NEAR(rsi_wilder(xs, 2), row.values.at("rsi2_last"), 1e-9) << row.length;
        }
    }
}

TEST(RsiWilder, ShapesAndPeriodLimits) {
    std::vector<double> rising, falling;
    for (int i = 0; i < 30; ++i) {
        rising.push_back(10 + i);
        falling.push_back(100 - 2 * i);
    }
    // The last case has changes +1, -1, +1: average gain 2/3, average loss 1/3, ratio 2, so 100 -
    // 100 / 3 = 66.67.
    struct Case {
        std::vector<double> series;
        int period;
        double expected;
    } cases[] = {
        {std::vector<double>(30, 4.0), 14, 50.0},
        {rising, 14, 100.0},
        {falling, 14, 0.0},
        {{1, 2, 1, 2}, 3, 100.0 - 100.0 / 3.0},  // period n-1 is the longest allowed
    };
    for (const Case& c : cases) EXPECT_DOUBLE_EQ(rsi_wilder(c.series, c.period), c.expected);
    EXPECT_TRUE(std::isnan(rsi_wilder(rising, 0)));
    // Thirty closes hold 29 changes, one fewer than this period needs.
    EXPECT_TRUE(std::isnan(rsi_wilder(rising, 30)));
    EXPECT_TRUE(std::isnan(rsi_wilder({}, 14)));
}

TEST(RsiWilder, MissingPricesAreLeftOut) {
    // Without the hole each change is a rise, hence 100. Kept in, the NaN would spread through the
    // running averages.
    const std::vector<double> holed{10, 11, kNaN, 12, 13, 14, 15};
    EXPECT_EQ(rsi_wilder(holed, 3), 100.0);
    // Four missing prices read 50 like a flat series, whereas an empty series reads NaN.
    EXPECT_EQ(rsi_wilder({kNaN, kNaN, kNaN, kNaN}, 2), 50.0);
}

TEST(ConnorsRsi, FourValuesRankTheLastReturnAgainstTwo) {
    // Three closes are one too few, so the neutral 50 comes back. With four, the three parts
    // 66.67, 25 and 0 average to about 30.56.
    EXPECT_EQ(compute_connors_rsi({1, 2, 3}), 50.0);
    // RSI(3) 66.67, streak [0, 1, 2, -1] gives RSI(2) 25, and -1/12 ranks
    // below both earlier returns.
    EXPECT_NEAR(compute_connors_rsi({10, 11, 12, 11}), (200.0 / 3.0 + 25.0 + 0.0) / 3.0, 1e-12);
}

}  // namespace
}  // namespace kestrune
