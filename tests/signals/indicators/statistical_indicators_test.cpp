// One-number summaries against tools/indicator_reference.py (Kaufman's
// efficiency ratio, the lagged-difference Hurst estimate, histogram entropy,
// historical expected shortfall with a linearly interpolated quantile) and
// the degenerate inputs the desk meets: flat, short, zero and missing prices.

#include "signals/indicators/statistical_indicators.h"

#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "signals/indicator_fixtures.h"
#include "signals/indicators/indicator_primitives.h"

namespace kestrune {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

void expect_matches(double actual, double expected, std::size_t length, const char* what) {
    if (std::isnan(expected)) {
        EXPECT_TRUE(std::isnan(actual)) << what << " over " << length << " is " << actual;
    } else {
        EXPECT_NEAR(actual, expected, 1e-10 * std::max(1.0, std::fabs(expected))) << what << " over " << length;
    }
}

TEST(StatisticalGolden, MatchesReferenceOverGrowingPrefixes) {
    const std::vector<double> closes = closes_of(testing::load_bars("daily_bars.csv"));
    const auto rows = testing::load_summaries();
    ASSERT_FALSE(rows.empty());
    for (const auto& row : rows) {
        const std::vector<double> xs(closes.begin(), closes.begin() + static_cast<std::ptrdiff_t>(row.length));
        expect_matches(kalman_smooth(xs).back(), row.values.at("kalman_last"), row.length, "kalman");
        expect_matches(hurst_exponent(xs), row.values.at("hurst"), row.length, "hurst");
        expect_matches(return_entropy(xs), row.values.at("entropy"), row.length, "entropy");
        expect_matches(efficiency_ratio(xs), row.values.at("efficiency"), row.length, "efficiency");
        expect_matches(compute_expected_shortfall(xs, 0.95), row.values.at("expected_shortfall"), row.length,
                       "expected shortfall");
    }
}

std::vector<double> geometric(std::size_t n, double start, double step_return) {
    std::vector<double> xs;
    double x = start;
    for (std::size_t i = 0; i < n; ++i) {
        xs.push_back(x);
        x *= std::exp(step_return);
    }
    return xs;
}

TEST(KalmanSmooth, ConstantStaysConstantAndEmptyStaysEmpty) {
    EXPECT_TRUE(kalman_smooth({}).empty());
    for (double v : kalman_smooth(std::vector<double>(50, 12.5))) EXPECT_DOUBLE_EQ(v, 12.5);
}

TEST(HurstExponent, NeedsHundredValuesWithSpread) {
    std::vector<double> line;
    for (int i = 0; i < 150; ++i) line.push_back(3.0 + 0.5 * i);
    EXPECT_TRUE(std::isnan(hurst_exponent(line)));  // every lagged difference is the same
    std::vector<double> zigzag;
    for (int i = 0; i < 99; ++i) zigzag.push_back(i % 3);
    EXPECT_TRUE(std::isnan(hurst_exponent(zigzag)));
    zigzag.push_back(1);
    EXPECT_TRUE(std::isfinite(hurst_exponent(zigzag)));
}

TEST(ReturnEntropy, ShortAndFlatSeries) {
    EXPECT_EQ(return_entropy(std::vector<double>(100, 5.0)), 0.5);
    EXPECT_EQ(return_entropy(std::vector<double>(101, 5.0)), 0.0);
    EXPECT_EQ(return_entropy(geometric(300, 10.0, 0.01)), 0.0);
}

// A zero or negative price gives no usable log return; before the fix it
// handed -inf or NaN to the binning and an undefined integer conversion.
TEST(ReturnEntropy, UnusablePricesAreSkippedAndWindowFallsBackToAllReturns) {
    const double p_rare = 0.02;
    const double expected =
        -((1 - p_rare) * std::log2(1 - p_rare) + p_rare * std::log2(p_rare)) / std::log2(10.0);
    for (double bad : {0.0, -4.0, kNaN, kInf}) {
        // +1 % steps, two -5 % steps just before the last 100, and a bad
        // price inside them that spoils two returns.
        std::vector<double> xs{50.0};
        for (std::size_t i = 1; i < 300; ++i) xs.push_back(xs.back() * std::exp(i == 198 || i == 199 ? -0.05 : 0.01));
        xs[250] = bad;
        // The last 100 steps keep 98 returns, so the newest 100 of the whole
        // series are used: 98 of +1 % and the two of -5 %.
        EXPECT_NEAR(return_entropy(xs), expected, 1e-9) << "bad price " << bad;
    }
}

TEST(EfficiencyRatio, StraightRoundTripAndFlat) {
    std::vector<double> rising;
    for (int i = 0; i < 20; ++i) rising.push_back(10 + i * i);
    EXPECT_DOUBLE_EQ(efficiency_ratio(rising), 1.0);
    std::vector<double> round_trip{5, 6, 7, 8, 9, 10, 9, 8, 7, 6, 5, 4, 3, 4, 5};
    EXPECT_DOUBLE_EQ(efficiency_ratio(round_trip), 0.0);
    EXPECT_EQ(efficiency_ratio(std::vector<double>(30, 2.0)), 0.5);
    EXPECT_EQ(efficiency_ratio(std::vector<double>(14, 2.0)), 0.5);
}

TEST(ExpectedShortfall, ShortSeriesAndNoLosses) {
    EXPECT_EQ(compute_expected_shortfall(std::vector<double>(50, 3.0), 0.95), 0.0);
    std::vector<double> rising;
    for (int i = 0; i <= 50; ++i) rising.push_back(100.0 + i);
    // Returns fall as the price rises: the lowest three are the last three,
    // the value at risk lies between the third and fourth lowest.
    const double r0 = 1.0 / 149.0, r1 = 1.0 / 148.0, r2 = 1.0 / 147.0;
    EXPECT_NEAR(compute_expected_shortfall(rising, 0.95), (r0 + r1 + r2) / 3.0, 1e-15);
}

// Before the fix a NaN return reached std::sort and the tail mean.
TEST(ExpectedShortfall, MissingAndInfinitePricesAreSkipped) {
    for (double bad : {kNaN, kInf, -kInf}) {
        std::vector<double> falling = geometric(51, 100.0, std::log(0.99));
        falling[30] = bad;
        const double es = compute_expected_shortfall(falling, 0.95);
        EXPECT_NEAR(es, 0.01, 1e-12) << "bad price " << bad;
    }
}

TEST(ExpectedShortfall, OutOfRangeConfidenceStaysInsideTheReturns) {
    const std::vector<double> closes = closes_of(testing::load_bars("daily_bars.csv"));
    const double worst_tail = compute_expected_shortfall(closes, 1.0);
    for (double c : {kNaN, 2.0, -1.0, 1.0, 0.0}) {
        const double es = compute_expected_shortfall(closes, c);
        EXPECT_TRUE(std::isfinite(es) && es >= 0) << c;
    }
    EXPECT_EQ(compute_expected_shortfall(closes, kNaN), worst_tail);
}

}  // namespace
}  // namespace kestrune
