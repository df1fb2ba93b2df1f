// Indicator primitives against tools/indicator_reference.py, an independent
// textbook implementation, plus the edge cases the desk depends on.
//
// Deliberate differences from the textbook, each checked below:
// - ema is the bias-corrected exponential average, defined from the first
//   element; it equals the explicit weighted average everywhere and the
//   SMA-seeded textbook EMA once the seed has decayed (from bar 200).
// - true_range of bar 0 is its high - low (the textbook has no value there),
//   so the ATR seed (wilder_rma of true_range) falls on bar 13 instead of 14;
//   ATR, +DI, -DI and ADX are compared after that seed has decayed (bar 250).
// - A flat 14-bar range gives %K 50 and %R -50 where the textbook divides by
//   zero; %D is then the average of those pinned values.

#include "signals/indicators/indicator_primitives.h"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "signals/indicator_fixtures.h"

namespace kestrune {
namespace {

using testing::load_bars;
using testing::load_reference;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The tolerance is relative for expected values above 1 in size and absolute below that, so a
// value near zero does not demand an impossible match: with rel 1e-10, an expected 80 allows 8e-9
// and an expected 0 allows 1e-10.
void expect_close(double actual, double expected, double rel, const std::string& what, std::size_t i) {
    const double tolerance = rel * std::max(1.0, std::fabs(expected));
    EXPECT_NEAR(actual, expected, tolerance) << what << " at bar " << i;
}

// Compares from `from` on; where the reference is NaN the result must be too.
void expect_series(const std::vector<double>& actual, const std::vector<double>& expected, std::size_t from,
                   double rel, const std::string& what) {
    // A fatal failure here returns from this helper only, and the calling test carries on. It has
    // to come before the loop, which indexes both series by the length of expected.
    ASSERT_EQ(actual.size(), expected.size()) << what;
    for (std::size_t i = from; i < expected.size(); ++i) {
        if (std::isnan(expected[i])) {
            EXPECT_TRUE(std::isnan(actual[i])) << what << " at bar " << i << " is " << actual[i];
        } else {
            expect_close(actual[i], expected[i], rel, what, i);
        }
    }
}

class PrimitivesGolden : public ::testing::Test {
protected:
    void SetUp() override {
        bars = load_bars("daily_bars.csv");
        ref = load_reference("daily_reference.csv");
        // A fatal failure in SetUp keeps the test body from running, so the tests can use fixed
        // positions such as bar 250 without checking the length themselves.
        ASSERT_EQ(bars.size(), 420u);
        closes = closes_of(bars);
    }
    std::vector<Bar> bars;
    std::vector<double> closes;
    // Tests read columns with operator[], which adds an empty column for an unknown name, so names
    // must match the CSV header exactly. expect_series reports such a column as a size mismatch.
    std::map<std::string, std::vector<double>> ref;
};

TEST_F(PrimitivesGolden, MovingAveragesMatchTextbook) {
    expect_series(sma(closes, 20), ref["sma20"], 0, 1e-12, "sma20");
    expect_series(sma(closes, 50), ref["sma50"], 0, 1e-12, "sma50");
    expect_series(ema(closes, 12), ref["ema12_weighted"], 0, 1e-10, "ema12 weighted");
    expect_series(ema(closes, 26), ref["ema26_weighted"], 0, 1e-10, "ema26 weighted");
    // The SMA seed sits on bar 11 and its weight shrinks by 11/13 per bar. At bar 200 that leaves
    // (11/13)^189, about 2e-14, well under the 1e-10 tolerance; an earlier start would need a
    // looser one.
    expect_series(ema(closes, 12), ref["ema12_sma_seeded"], 200, 1e-10, "ema12 seeded");
}

TEST_F(PrimitivesGolden, OscillatorsMatchTextbookAndPinFlatRanges) {
    const StochasticSeries st = stochastic(bars);
    const std::vector<double> wr = williams_r_series(bars);
    int pinned = 0;
    for (std::size_t i = 0; i < bars.size(); ++i) {
        // The first full 14-bar range ends at bar 13. %D averages three %K values, so it starts
        // two bars later, at bar 15.
        if (i < 13) {
            // Past the warm-up, NaN in the reference marks a range of zero width, where the pinned
            // readings apply.
            EXPECT_TRUE(std::isnan(st.k[i]) && std::isnan(wr[i])) << i;
        } else if (std::isnan(ref["stoch_k"][i])) {
            EXPECT_EQ(st.k[i], 50.0) << i;
            EXPECT_EQ(wr[i], -50.0) << i;
            ++pinned;
        } else {
            expect_close(st.k[i], ref["stoch_k"][i], 1e-10, "%K", i);
            expect_close(wr[i], ref["williams_r"][i], 1e-10, "%R", i);
        }
        if (i < 15) {
            EXPECT_TRUE(std::isnan(st.d[i])) << i;
        } else if (std::isnan(ref["stoch_d"][i])) {
            // One flat range blanks the reference %D for every average that includes it, up to
            // three bars. The expected value is rebuilt from our own %K, which was checked above
            // for bar i and in earlier passes for the two before it.
            expect_close(st.d[i], (st.k[i] + st.k[i - 1] + st.k[i - 2]) / 3.0, 1e-12, "%D pinned", i);
        } else {
            expect_close(st.d[i], ref["stoch_d"][i], 1e-10, "%D", i);
        }
    }
    // Without this count the pinned branch could go unexercised and the test would still pass if
    // the fixture changed.
    EXPECT_GT(pinned, 0) << "the fixture should hold a flat 14-bar range";
}

TEST_F(PrimitivesGolden, TrueRangeAtrAndDirectionalIndexMatchAfterWarmUp) {
    const std::vector<double> tr = true_range(bars);
    EXPECT_EQ(tr[0], bars[0].high - bars[0].low);
    expect_series(tr, ref["true_range"], 1, 1e-12, "true range");

    const std::vector<double> atr = wilder_rma(tr, 14);
    EXPECT_TRUE(std::isnan(atr[12]));
    EXPECT_TRUE(std::isfinite(atr[13]));
    // The difference in seeding shrinks by 13/14 per bar, so by bar 250 about (13/14)^236, or
    // 2.5e-8, of the gap at bar 14 is left.
    expect_series(atr, ref["atr14"], 250, 1e-8, "atr14");

    const AdxDmiSeries dmi = adx_dmi(bars);
    // Directional movement compares a bar with the one before, so its first 14 values are bars 1
    // to 14 and the DIs start at bar 14, one after the ATR. ADX then needs 14 DX values, bars 14
    // to 27.
    EXPECT_TRUE(std::isnan(dmi.plus_di[13]) && std::isnan(dmi.minus_di[13]));
    EXPECT_TRUE(std::isfinite(dmi.plus_di[14]) && std::isfinite(dmi.minus_di[14]));
    EXPECT_TRUE(std::isnan(dmi.adx[26]));
    EXPECT_TRUE(std::isfinite(dmi.adx[27]));
    expect_series(dmi.plus_di, ref["plus_di"], 250, 1e-7, "+DI");
    expect_series(dmi.minus_di, ref["minus_di"], 250, 1e-7, "-DI");
    expect_series(dmi.adx, ref["adx"], 250, 1e-7, "ADX");
}

TEST_F(PrimitivesGolden, RelativeVolumeMatchesReference) {
    expect_series(relative_volume(bars), ref["relative_volume"], 0, 1e-12, "relative volume");
}

// The rank is (values below + half the ties) / usable values x 100. For 3 in {1, 2, 3, 3} that is
// (2 + 1) / 4 = 75. NaN and infinity are left out of the count: 4 against s gives 3 / 3 = 100,
// where counting the infinity would give 75. A missing x, or fewer than two values to rank
// against, reads the neutral 50.
TEST(PercentileRank, CountsTiesHalfAndIgnoresMissing) {
    const std::vector<double> s{1, 2, 3, kNaN, std::numeric_limits<double>::infinity()};
    struct Case {
        double x;
        std::vector<double> series;
        double expected;
    } cases[] = {
        {2, s, 50.0},        {4, s, 100.0},        {0, s, 0.0},         {kNaN, s, 50.0},
        {5, {}, 50.0},       {5, {1.0}, 50.0},     {1, {1, 1}, 50.0},   {3, {1, 2, 3, 3}, 75.0},
    };
    for (const Case& c : cases) EXPECT_DOUBLE_EQ(percentile_rank(c.x, c.series), c.expected) << c.x;
}

// Covers the code that seeds from element 0, such as the first true range, which must not touch an
// element that does not exist.
TEST(SeriesPrimitives, EmptyInputGivesEmptyResult) {
    const std::vector<double> none;
    const std::vector<Bar> no_bars;
    EXPECT_TRUE(closes_of(no_bars).empty());
    EXPECT_TRUE(ema(none, 12).empty());
    EXPECT_TRUE(wilder_rma(none, 14).empty());
    EXPECT_TRUE(sma(none, 3).empty());
    EXPECT_TRUE(rolling_stdev20(none, 1).empty());
    EXPECT_TRUE(stochastic(no_bars).k.empty());
    EXPECT_TRUE(stochastic(no_bars).d.empty());
    EXPECT_TRUE(williams_r_series(no_bars).empty());
    EXPECT_TRUE(true_range(no_bars).empty());
    EXPECT_TRUE(adx_dmi(no_bars).adx.empty());
    EXPECT_TRUE(relative_volume(no_bars).empty());
}

// NaN never equals NaN, so missing elements need their own branch; the others must agree within
// the few units in the last place that EXPECT_DOUBLE_EQ allows.
void expect_same(const std::vector<double>& actual, const std::vector<double>& expected) {
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        if (std::isnan(expected[i])) {
            EXPECT_TRUE(std::isnan(actual[i])) << "element " << i << " is " << actual[i];
        } else {
            EXPECT_DOUBLE_EQ(actual[i], expected[i]) << "element " << i;
        }
    }
}

TEST(SeriesPrimitives, MissingValuesFollowEachOperationsRule) {
    // A leading NaN counts as 0 with full weight: decay 0.5 for period 3.
    expect_same(ema({kNaN, 2.0}, 3), {0.0, 2.0 / 1.5});
    // The gap is skipped, not counted: the seed waits for three present values, (1 + 2 + 3) / 3 =
    // 2 at element 3, and the next step gives (2 x 2 + 4) / 3 = 8/3.
    expect_same(wilder_rma({1, kNaN, 2, 3, 4}, 3), {kNaN, kNaN, kNaN, 2.0, 8.0 / 3.0});
    expect_same(wilder_rma({1, 2, 3}, 0), {kNaN, kNaN, kNaN});
    // Unlike the Wilder average, a simple average is undefined for each window that touches the
    // gap, here elements 2 and 3, and recovers once the gap has left: (4 + 5) / 2 = 4.5.
    expect_same(sma({1, 2, kNaN, 4, 5, 6}, 2), {kNaN, 1.5, kNaN, kNaN, 4.5, 5.5});
    expect_same(sma({1, 2}, 3), {kNaN, kNaN});
    expect_same(sma({1, 2}, -1), {kNaN, kNaN});
}

// The last-value form gives the series' last element to the bit, around
// missing values, before and after the average is seeded, and NaN where the
// series has none.
TEST(SeriesPrimitives, WilderLastValueIsTheSeriesLastElement) {
    // The 22-element case holds 21 present values, so period 20 is seeded and then takes one
    // recursive step. The run of 0.1, which binary cannot hold exactly, shows up any difference in
    // the order of rounding.
    const std::vector<std::vector<double>> cases = {
        {},
        {kNaN},
        {3.5},
        {1, kNaN, 2, 3, 4},
        {1, 2, 3, 4, 5, 6, 7, kNaN},
        {2, 4, 1, 8, 5, 7, 3, 6, kNaN, 9, 4, 2, 7, 1, 5, 6, 8, 3, 2, 4, 9, 1},
        std::vector<double>(45, 0.1),
    };
    // Plain == instead of a tolerance, since the two forms must do the same arithmetic in the same
    // order.
    const auto same = [](double actual, double expected) {
        return std::isnan(expected) ? std::isnan(actual) : actual == expected;
    };
    for (std::size_t c = 0; c < cases.size(); ++c) {
        const std::vector<double>& series = cases[c];
        for (const int period : {1, 2, 3, 14, 20, 0}) {
            const std::vector<double> averaged = wilder_rma(series, period);
            // back() on an empty vector is undefined, so the empty case expects NaN explicitly.
            EXPECT_TRUE(same(wilder_rma_last(series, period), averaged.empty() ? kNaN : averaged.back()))
                << "case " << c << ", period " << period;
        }
    }
}

TEST(SeriesPrimitives, RollingStdevWindowAndDegreesOfFreedom) {
    const std::vector<double> flat(20, 7.25);
    // 7.25 is exact in binary, so the sums carry no rounding and the deviation can be compared
    // with 0 exactly.
    EXPECT_EQ(rolling_stdev20(flat, 1)[19], 0.0);
    for (double v : rolling_stdev20(std::vector<double>(19, 7.25), 1)) EXPECT_TRUE(std::isnan(v));
    // The second argument is subtracted from the 20 values to form the divisor, so 20 leaves a
    // divisor of zero and no result.
    for (double v : rolling_stdev20(flat, 20)) EXPECT_TRUE(std::isnan(v));

    std::vector<double> ramp;
    for (int i = 1; i <= 21; ++i) ramp.push_back(i);
    const std::vector<double> population = rolling_stdev20(ramp, 0);
    const std::vector<double> sample = rolling_stdev20(ramp, 1);
    EXPECT_TRUE(std::isnan(population[18]));
    // For 1 to 20 the squared deviations sum to 665: 665 / 20 = 399 / 12 for the population and
    // 665 / 19 = 35 for the sample. The window 2 to 21 is the same ramp shifted by 1, so its
    // spread is equal.
    EXPECT_NEAR(population[19], std::sqrt(399.0 / 12.0), 1e-12);
    EXPECT_NEAR(population[20], std::sqrt(399.0 / 12.0), 1e-12);
    EXPECT_NEAR(sample[19], std::sqrt(35.0), 1e-12);

    // Element 5 lies in both full windows, 0 to 19 and 1 to 20, so neither has a value.
    ramp[5] = kNaN;
    const std::vector<double> holed = rolling_stdev20(ramp, 1);
    EXPECT_TRUE(std::isnan(holed[19]) && std::isnan(holed[20]));
}

std::vector<Bar> flat_bars(std::size_t n, double price) {
    return std::vector<Bar>(n, Bar{1, price, price, price, price, 100});
}

TEST(RangeOscillators, FlatRangeReadsMiddleNotDivisionByZero) {
    const std::vector<Bar> flat = flat_bars(16, 42.0);
    const StochasticSeries st = stochastic(flat);
    const std::vector<double> wr = williams_r_series(flat);
    EXPECT_TRUE(std::isnan(st.k[12]));
    EXPECT_EQ(st.k[13], 50.0);
    EXPECT_EQ(wr[13], -50.0);
    EXPECT_TRUE(std::isnan(st.d[14]));
    EXPECT_EQ(st.d[15], 50.0);
}

TEST(RangeOscillators, MissingHighOrLowLeavesTheWindowUndefined) {
    std::vector<Bar> bars = flat_bars(20, 10.0);
    bars[3].high = kNaN;
    const StochasticSeries st = stochastic(bars);
    const std::vector<double> wr = williams_r_series(bars);
    // The window ending at bar 16 starts at bar 3, the one with no high; the window ending at bar
    // 17 is the first without it.
    EXPECT_TRUE(std::isnan(st.k[16]) && std::isnan(wr[16]));
    EXPECT_EQ(st.k[17], 50.0);
}

TEST(DirectionalIndex, TwentySevenBarsHaveNoAdx) {
    std::vector<Bar> bars;
    for (int i = 0; i < 28; ++i) {
        // The price gains 0.7 on four steps and then drops 4.3, so there is movement in both
        // directions and DX has a nonzero divisor.
        const double p = 100 + (i % 5) - 0.3 * i;
        bars.push_back(Bar{1, p, p + 1.5, p - 1.0, p + 0.2, 1000});
    }
    const AdxDmiSeries short_run = adx_dmi(std::vector<Bar>(bars.begin(), bars.begin() + 27));
    for (double v : short_run.adx) EXPECT_TRUE(std::isnan(v));
    EXPECT_TRUE(std::isfinite(adx_dmi(bars).adx[27]));
}

// With no true range the DIs are pinned at 0 instead of 0 / 0. DX would then divide by their sum,
// also 0, so it stays missing and ADX never gathers enough values.
TEST(DirectionalIndex, FlatSeriesHasZeroDirectionAndNoAdx) {
    const AdxDmiSeries dmi = adx_dmi(flat_bars(40, 5.0));
    EXPECT_EQ(dmi.plus_di[20], 0.0);
    EXPECT_EQ(dmi.minus_di[20], 0.0);
    for (double v : dmi.adx) EXPECT_TRUE(std::isnan(v));
}

TEST(RelativeVolume, FirstBarAndZeroHistoryReadZero) {
    std::vector<Bar> bars = flat_bars(22, 1.0);
    for (std::size_t i = 0; i < 21; ++i) bars[i].volume = 0;
    bars[21].volume = 5000;
    const std::vector<double> rv = relative_volume(bars);
    EXPECT_EQ(rv[0], 0.0);
    // The mean of the earlier volumes is 0, so the ratio has no meaning and reads 0, not infinity.
    EXPECT_EQ(rv[21], 0.0);

    // The last bar reads 300 / 100 = 3. Counting the gap as 0 would give a mean of 50 and a
    // reading of 6, and including the bar's own volume would give 1.5.
    std::vector<Bar> holed{Bar{1, 1, 1, 1, 1, 100}, Bar{1, 1, 1, 1, 1, kNaN}, Bar{1, 1, 1, 1, 1, 300}};
    const std::vector<double> rv2 = relative_volume(holed);
    EXPECT_EQ(rv2[0], 0.0);
    EXPECT_TRUE(std::isnan(rv2[1]));  // its own volume is missing
    EXPECT_DOUBLE_EQ(rv2[2], 3.0);    // the missing volume is left out of the mean
}

}  // namespace
}  // namespace kestrune
