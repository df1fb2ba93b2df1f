/*
 * Checks three functions on plain number series: the dominant cycle, the roofing filter and the
 * Fisher transform. Sines of known period test the cycle search, a second implementation of the
 * filter tests the recursion, and a closed formula tests the transform. Each group then covers
 * short, flat and missing input, where the functions fall back to fixed results: 14 for the cycle,
 * NaN or an empty series for the filter, and 0 for Fisher.
 */
#include "signals/indicators/cycle_indicators.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <random>
#include <vector>

namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// The level of 100 makes the values resemble prices; the functions have to find the swing despite
// that offset.
std::vector<double> sine(std::size_t count, double period, double amplitude = 5, double level = 100) {
    std::vector<double> values;
    for (std::size_t i = 0; i < count; ++i) {
        values.push_back(level + amplitude * std::sin(2 * std::numbers::pi * static_cast<double>(i) / period));
    }
    return values;
}

// --- dominant cycle -------------------------------------------------------------

class DominantCycleOfSine : public ::testing::TestWithParam<int> {};

// The result must be the exact whole period, since the search goes over whole lags.
TEST_P(DominantCycleOfSine, FindsThePeriod) {
    const int period = GetParam();
    EXPECT_DOUBLE_EQ(kestrune::dominant_cycle(sine(150, period)), period);
}

INSTANTIATE_TEST_SUITE_P(Periods, DominantCycleOfSine, ::testing::Values(8, 12, 20, 30));

// 14 is the answer when no cycle can be measured, whether from too few values, no variance or no
// numbers at all.
TEST(DominantCycle, ShortAndDegenerateSeries) {
    EXPECT_DOUBLE_EQ(kestrune::dominant_cycle(sine(13, 10)), 14);  // under 14 values
    EXPECT_DOUBLE_EQ(kestrune::dominant_cycle(sine(15, 10)), 6);   // longest lag 5
    EXPECT_DOUBLE_EQ(kestrune::dominant_cycle(sine(17, 10)), 6);
    std::vector<double> trend;
    for (int i = 0; i < 120; ++i) trend.push_back(50 + 0.5 * i);  // constant changes: no variance
    EXPECT_DOUBLE_EQ(kestrune::dominant_cycle(trend), 14);
    EXPECT_DOUBLE_EQ(kestrune::dominant_cycle(std::vector<double>(100, nan)), 14);
    EXPECT_DOUBLE_EQ(kestrune::dominant_cycle({}), 14);
}

TEST(DominantCycle, LongPeriodsReadTheDefaultOrTheShortestLag) {
    // At 45 bars the correlation peak is too flat (its neighbours are within
    // 0.02), so no lag is a clear peak.
    EXPECT_DOUBLE_EQ(kestrune::dominant_cycle(sine(150, 45)), 14);
    // At 140 bars the correlation only falls from lag 6 on; lag 6 stands
    // above the unset lag 5 and is taken.
    EXPECT_DOUBLE_EQ(kestrune::dominant_cycle(sine(150, 140)), 6);
}

// Both gaps lie among the last 20 values, so they touch recent pairs. The period must come out
// unchanged, and the infinity is treated like the NaN.
TEST(DominantCycle, GapsInTheSeriesOnlyDropTheirPairs) {
    auto values = sine(150, 20);
    values[130] = nan;
    values[141] = std::numeric_limits<double>::infinity();
    EXPECT_DOUBLE_EQ(kestrune::dominant_cycle(values), 20);
}

// --- roofing filter ---------------------------------------------------------------

// The filter written out from its textbook form, in degrees, on a series
// padded with two copies of its first value and with zero filter history.
std::vector<double> textbook_roofing(const std::vector<double>& x) {
    // The constants are written in degrees, while std::cos and std::sin take radians.
    const double deg = std::numbers::pi / 180;
    // The high-pass stage: 0.707 * 360 / 48 is 5.3025 degrees, which gives an alpha1 of about
    // 0.0885.
    const double alpha1 = (std::cos(0.707 * 360 / 48 * deg) + std::sin(0.707 * 360 / 48 * deg) - 1) /
                          std::cos(0.707 * 360 / 48 * deg);
    // The smoothing stage: a1 is about 0.641 and b1 about 1.158. Setting c1 to 1 - c2 - c3 makes
    // the three weights add up to 1, so a steady input would pass through it at its own level.
    const double a1 = std::exp(-1.414 * std::numbers::pi / 10);
    const double b1 = 2 * a1 * std::cos(1.414 * 180 / 10 * deg);
    const double c2 = b1, c3 = -a1 * a1, c1 = 1 - c2 - c3;

    // The padding lets the loop look back two places from the start. It also makes the second
    // difference of the first real value zero, so the filter starts without a jump. `x` must not
    // be empty.
    std::vector<double> padded{x[0], x[0]};
    padded.insert(padded.end(), x.begin(), x.end());
    std::vector<double> hp(padded.size(), 0), filt(padded.size(), 0);
    for (std::size_t k = 2; k < padded.size(); ++k) {
        hp[k] = (1 - alpha1 / 2) * (1 - alpha1 / 2) * (padded[k] - 2 * padded[k - 1] + padded[k - 2]) +
                2 * (1 - alpha1) * hp[k - 1] - (1 - alpha1) * (1 - alpha1) * hp[k - 2];
        filt[k] = c1 * (hp[k] + hp[k - 1]) / 2 + c2 * filt[k - 1] + c3 * filt[k - 2];
    }
    // The two padding places are cut off again, so index i of the result belongs to x[i].
    return {filt.begin() + 2, filt.end()};
}

TEST(RoofingFilter, MatchesTheTextbookRecursion) {
    // The fixed seed repeats the same walk on each run, so a failure can be reproduced.
    std::mt19937 rng(7);
    std::normal_distribution<double> step(0, 1);
    std::vector<double> walk{100};
    for (int i = 1; i < 300; ++i) walk.push_back(walk.back() + step(rng));
    // The six-value sine tests a length close to the four values that give only NaN below.
    for (const auto& series : {walk, sine(200, 25), sine(6, 3)}) {
        const auto got = kestrune::roofing_filter(series);
        const auto want = textbook_roofing(series);
        ASSERT_EQ(got.size(), series.size());
        for (std::size_t i = 0; i < series.size(); ++i) EXPECT_NEAR(got[i], want[i], 1e-9) << i;
    }
}

// These are the radian forms of the angles in textbook_roofing: 5.3025 degrees is about 0.0925,
// and the second number is the exponent of a1.
TEST(RoofingFilter, ConstantsOfThePoles) {
    EXPECT_NEAR(0.707 * 2 * std::numbers::pi / 48, 0.09254608358699933, 1e-15);
    EXPECT_NEAR(-1.414 * std::numbers::pi / 10, -0.44422120121759673, 1e-15);
}

// Four values are too few and give NaN at each place, while no values give no output. A constant
// series has zero second differences and zero history, so each output is 0.
TEST(RoofingFilter, ShortSeriesIsAllNaNAndConstantsAreRemoved) {
    for (const auto& v : kestrune::roofing_filter({1, 2, 3, 4})) EXPECT_TRUE(std::isnan(v));
    EXPECT_TRUE(kestrune::roofing_filter({}).empty());
    for (const auto& v : kestrune::roofing_filter(std::vector<double>(50, 42))) EXPECT_DOUBLE_EQ(v, 0);
}

// The gaps cover the very first value, which has no earlier one to stand in for it, and two in a
// row. One NaN let into the recursion would spoil all later outputs.
TEST(RoofingFilter, MissingValuesAreBridged) {
    auto values = sine(80, 20);
    values[0] = nan;
    values[40] = nan;
    values[41] = std::numeric_limits<double>::infinity();
    for (const auto& v : kestrune::roofing_filter(values)) EXPECT_TRUE(std::isfinite(v));
}

// --- Fisher transform -----------------------------------------------------------------

TEST(FisherTransform, MatchesTheInverseHyperbolicTangentOfTheScaledPosition) {
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> value(-3, 3);
    for (int trial = 0; trial < 50; ++trial) {
        std::vector<double> series;
        for (int i = 0; i < 30; ++i) series.push_back(value(rng));
        // Lengths run from 5 to 19, always below the 30 values, so the window start cannot wrap
        // below zero.
        const int length = 5 + trial % 15;
        double lo = series.back(), hi = series.back();
        for (std::size_t i = series.size() - length; i < series.size(); ++i) {
            lo = std::min(lo, series[i]);
            hi = std::max(hi, series[i]);
        }
        // The position runs from 0 at the window's low to 1 at its high. The scaled argument then
        // stays within -0.66 and 0.66, where atanh is finite.
        const double position = (series.back() - lo) / (hi - lo);
        EXPECT_NEAR(kestrune::fisher_transform(series, length), std::atanh(1.32 * (position - 0.5)), 1e-12);
    }
}

TEST(FisherTransform, EdgesOfTheRange) {
    EXPECT_NEAR(kestrune::fisher_transform({1, 2, 3, 4, 5}, 5), 0.5 * std::log(1.66 / 0.34), 1e-12);
    EXPECT_NEAR(kestrune::fisher_transform({5, 4, 3, 2, 1}, 5), -0.5 * std::log(1.66 / 0.34), 1e-12);
    EXPECT_DOUBLE_EQ(kestrune::fisher_transform({1, 5, 3}, 3), 0);
}

TEST(FisherTransform, DegenerateInputsReadZero) {
    EXPECT_DOUBLE_EQ(kestrune::fisher_transform({1, 2, 3}, 4), 0);        // fewer values than the length
    EXPECT_DOUBLE_EQ(kestrune::fisher_transform({1, 2, 3}, 1), 0);        // length below 2
    EXPECT_DOUBLE_EQ(kestrune::fisher_transform({1, 2, 3}, -5), 0);
    EXPECT_DOUBLE_EQ(kestrune::fisher_transform({2, 2, 2, 2}, 4), 0);     // flat
    EXPECT_DOUBLE_EQ(kestrune::fisher_transform({1, 2, 3, nan}, 4), 0);   // last value missing
}

// The window is {nan, 1, 2, 3}, so 3 is the high and the result equals that of a rising series.
// The 9 lies outside; counting it would put the position at 0.25.
TEST(FisherTransform, MissingFirstValueOfTheWindowIsSkipped) {
    // The window's range comes from its present values, never from a NaN seed.
    EXPECT_NEAR(kestrune::fisher_transform({9, nan, 1, 2, 3}, 4), 0.5 * std::log(1.66 / 0.34), 1e-12);
}

}  // namespace
