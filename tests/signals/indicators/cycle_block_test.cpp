/*
 * Checks a cycle block that writes its results into a snapshot passed by reference. Expected
 * values come from calling the cycle, RSI, Fisher and Ichimoku functions directly on the same
 * synthetic bars. Because nothing is returned, the minimum bar count is tested by marking the
 * fields beforehand and looking for the marks afterwards. One test also passes in an RSI computed
 * earlier, with its period, and checks that it is used for the matching period alone.
 */
#include "signals/indicators/cycle_block.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <ostream>
#include <vector>

#include "signals/indicators/cycle_indicators.h"
#include "signals/indicators/ichimoku.h"
#include "signals/indicators/indicator_primitives.h"
#include "signals/indicators/rsi_indicators.h"

namespace {

using kestrune::Bar;
using kestrune::IndicatorSnapshot;

// Uses the short call, without a shared series or a known RSI, so the block has to work out
// everything from the bars.
IndicatorSnapshot cycle_of(const std::vector<Bar>& bars) {
    IndicatorSnapshot snapshot;
    kestrune::cycle_block(snapshot, bars);
    return snapshot;
}

// One full swing takes `period` bars, which is the cycle the block should report, for instance 6
// for a period of 6.
std::vector<Bar> sine_bars(std::size_t count, double period) {
    std::vector<Bar> bars;
    for (std::size_t i = 0; i < count; ++i) {
        const double p = 100 + 5 * std::sin(2 * std::numbers::pi * static_cast<double>(i) / period);
        bars.push_back(Bar{0, p, p + 0.5, p - 0.5, p, 1000});
    }
    return bars;
}

// The constant step of 0.5 means there is no cycle to detect, and the case below expects a period
// of 14 for it.
std::vector<Bar> trend_bars(std::size_t count) {
    std::vector<Bar> bars;
    for (std::size_t i = 0; i < count; ++i) {
        const double p = 50 + 0.5 * static_cast<double>(i);
        bars.push_back(Bar{0, p, p + 0.5, p - 0.5, p, 1000});
    }
    return bars;
}

// Keeps the reported cycle apart from the period used for reading, since a cycle of 30 is reported
// as 30 but read at 21.
struct PeriodCase {
    std::vector<Bar> bars;
    double cycle;
    int read_period;
};

// Keeps failure messages short; GoogleTest calls it for the parameter instead of dumping its
// bytes.
void PrintTo(const PeriodCase& c, std::ostream* os) { *os << "cycle " << c.cycle; }

class CycleBlockPeriod : public ::testing::TestWithParam<PeriodCase> {};

TEST_P(CycleBlockPeriod, ReadsRsiAndFisherAtTheClampedCycle) {
    const auto& c = GetParam();
    const auto read = cycle_of(c.bars);
    EXPECT_DOUBLE_EQ(read.cycle_period, c.cycle);

    const auto closes = kestrune::closes_of(c.bars);
    auto roofed = kestrune::roofing_filter(closes);
    EXPECT_DOUBLE_EQ(read.cycle_rsi, kestrune::rsi_wilder(closes, c.read_period));
    EXPECT_DOUBLE_EQ(read.fisher, kestrune::fisher_transform(roofed, c.read_period));
    // With the newest value removed, the next call gives the Fisher of the bar before. Doing this
    // earlier would spoil the check of the current value.
    roofed.pop_back();
    EXPECT_DOUBLE_EQ(read.fisher_prev, kestrune::fisher_transform(roofed, c.read_period));
}

INSTANTIATE_TEST_SUITE_P(Cases, CycleBlockPeriod,
                         ::testing::Values(PeriodCase{sine_bars(150, 30), 30, 21},  // clamped to 21
                                           PeriodCase{sine_bars(150, 6), 6, 6},
                                           PeriodCase{trend_bars(150), 14, 14}));

// An RSI of the closes handed in is the cycle's RSI when the cycle is read at
// its period, and another period's RSI changes nothing.
TEST(CycleBlock, TakesAKnownRsiOfTheReadPeriodOnly) {
    // Both cases have a cycle that is read unclamped, so the RSI computed here is at the very
    // period the block uses.
    for (const PeriodCase& c : {PeriodCase{sine_bars(150, 6), 6, 6}, PeriodCase{trend_bars(150), 14, 14}}) {
        const auto closes = kestrune::closes_of(c.bars);
        const double rsi = kestrune::rsi_wilder(closes, c.read_period);
        IndicatorSnapshot known;
        // The last argument pairs a period with its RSI. The period matches, and the exact
        // comparison requires the same value that the block would have computed.
        kestrune::cycle_block(known, c.bars, kestrune::SharedSeries(c.bars), {c.read_period, rsi});
        EXPECT_EQ(known.cycle_rsi, rsi) << "cycle " << c.cycle;
        IndicatorSnapshot other;
        // The period is one off, for example 7 where the block reads at 6. The -1 lies outside
        // RSI's range of 0 to 100, so it would show at once if the block took it.
        kestrune::cycle_block(other, c.bars, kestrune::SharedSeries(c.bars), {c.read_period + 1, -1});
        EXPECT_EQ(other.cycle_rsi, rsi) << "cycle " << c.cycle;
        EXPECT_EQ(other.fisher, known.fisher);
        EXPECT_EQ(other.fisher_prev, known.fisher_prev);
    }
}

TEST(CycleBlock, ClampedPeriodChangesTheRead) {
    // The cycle of 30 is read at 21 bars, so the RSI differs from a 30-bar one.
    const auto bars = sine_bars(150, 30);
    const auto read = cycle_of(bars);
    EXPECT_NE(read.cycle_rsi, kestrune::rsi_wilder(kestrune::closes_of(bars), 30));
}

// A steady rise keeps the last close above earlier prices, which is why the label must be
// ABOVE_CLOUD.
TEST(CycleBlock, CarriesTheIchimokuRead) {
    const auto bars = trend_bars(80);
    const auto read = cycle_of(bars);
    const auto ichimoku = kestrune::ichimoku_state(bars);
    EXPECT_DOUBLE_EQ(read.ichimoku_tenkan, ichimoku.tenkan);
    EXPECT_DOUBLE_EQ(read.ichimoku_kijun, ichimoku.kijun);
    EXPECT_DOUBLE_EQ(read.ichimoku_span_a, ichimoku.senkou_a);
    EXPECT_DOUBLE_EQ(read.ichimoku_span_b, ichimoku.senkou_b);
    EXPECT_EQ(read.ichimoku, "ABOVE_CLOUD");
}

TEST(CycleBlock, TwentyFiveBarsWriteNothing) {
    // Marks in every field the block owns show whether it wrote.
    const auto written = [](const std::vector<Bar>& bars) {
        IndicatorSnapshot s;
        // -7 serves as a mark because it is an unlikely result; an RSI, for one, cannot be
        // negative.
        s.ichimoku_tenkan = s.ichimoku_kijun = s.ichimoku_span_a = s.ichimoku_span_b = -7;
        s.cycle_period = s.cycle_rsi = s.fisher = s.fisher_prev = -7;
        s.ichimoku = "MARK";
        kestrune::cycle_block(s, bars);
        const bool none = s.ichimoku_tenkan == -7 && s.ichimoku_kijun == -7 &&
                          s.ichimoku_span_a == -7 && s.ichimoku_span_b == -7 && s.cycle_period == -7 &&
                          s.cycle_rsi == -7 && s.fisher == -7 && s.fisher_prev == -7 && s.ichimoku == "MARK";
        // `none` needs all nine marks intact and `all` needs these three gone, so a block that
        // stops after writing the Ichimoku fields satisfies neither and fails the check below.
        const bool all = s.cycle_period != -7 && s.cycle_rsi != -7 && s.ichimoku != "MARK";
        EXPECT_TRUE(none || all) << "the block wrote only some of its fields";
        return all;
    };
    // 25 and 26 bars sit on either side of the minimum; the empty input must leave the marks alone
    // as well.
    EXPECT_FALSE(written(trend_bars(25)));
    EXPECT_TRUE(written(trend_bars(26)));
    EXPECT_FALSE(written({}));
}

// NaN, values near the limit of double, zeros and infinities are mixed in 60 bars, enough to pass
// the minimum count. A label must still be written.
TEST(CycleBlock, DegenerateBarsNeverCrash) {
    std::vector<Bar> bars(60, Bar{0, NAN, NAN, NAN, NAN, NAN});
    bars[10] = Bar{1, 1e308, 1e308, -1e308, 1e308, 1};
    bars[11] = Bar{1, 0, 0, 0, 0, 0};
    bars[12] = Bar{1, -5, INFINITY, -INFINITY, -5, -1};
    const auto read = cycle_of(bars);
    EXPECT_NE(read.ichimoku, "");
}

}  // namespace
