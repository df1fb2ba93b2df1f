/*
 * Checks a cycle block that returns an optional read, by recomputing its parts with the separate
 * indicator functions and comparing. Synthetic sine and trend bars give series whose cycle is
 * known beforehand. The parameterised cases tie the reported cycle to the period at which RSI and
 * Fisher are read, and the other tests cover the Ichimoku fields, the minimum bar count and
 * unusable prices.
 */
#include "signals/cycle_block.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <ostream>
#include <vector>

#include "signals/cycle_indicators.h"
#include "signals/ichimoku.h"
#include "signals/indicator_primitives.h"
#include "signals/rsi_indicators.h"

namespace {

using kestrune::Bar;

// Closes swing 5 around 100 and repeat after `period` bars, so 150 bars at period 30 hold five
// full cycles.
std::vector<Bar> sine_bars(std::size_t count, double period) {
    std::vector<Bar> bars;
    for (std::size_t i = 0; i < count; ++i) {
        const double p = 100 + 5 * std::sin(2 * std::numbers::pi * static_cast<double>(i) / period);
        bars.push_back(Bar{0, p, p + 0.5, p - 0.5, p, 1000});
    }
    return bars;
}

// Closes rise by a constant 0.5 a bar, which leaves no cycle to find.
std::vector<Bar> trend_bars(std::size_t count) {
    std::vector<Bar> bars;
    for (std::size_t i = 0; i < count; ++i) {
        const double p = 50 + 0.5 * static_cast<double>(i);
        bars.push_back(Bar{0, p, p + 0.5, p - 0.5, p, 1000});
    }
    return bars;
}

// `cycle` is the period the block reports and `read_period` the one RSI and Fisher use; they
// differ when the cycle is clamped, as with 30 and 21.
struct PeriodCase {
    std::vector<Bar> bars;
    double cycle;
    int read_period;
};

// GoogleTest finds this overload by argument lookup and prints the short text in place of the raw
// bars.
void PrintTo(const PeriodCase& c, std::ostream* os) { *os << "cycle " << c.cycle; }

class CycleBlockPeriod : public ::testing::TestWithParam<PeriodCase> {};

TEST_P(CycleBlockPeriod, ReadsRsiAndFisherAtTheClampedCycle) {
    const auto& c = GetParam();
    const auto read = kestrune::cycle_block(c.bars);
    // The fatal form is needed because the lines below dereference the optional.
    ASSERT_TRUE(read.has_value());
    EXPECT_DOUBLE_EQ(read->cycle_period, c.cycle);

    const auto closes = kestrune::closes_of(c.bars);
    auto roofed = kestrune::roofing_filter(closes);
    EXPECT_DOUBLE_EQ(read->cycle_rsi, kestrune::rsi_wilder(closes, c.read_period));
    EXPECT_DOUBLE_EQ(read->fisher, kestrune::fisher_transform(roofed, c.read_period));
    // Dropping the newest value makes the same function give the previous bar's Fisher, so this
    // must come after the check of the current one.
    roofed.pop_back();
    EXPECT_DOUBLE_EQ(read->fisher_prev, kestrune::fisher_transform(roofed, c.read_period));
}

INSTANTIATE_TEST_SUITE_P(Cases, CycleBlockPeriod,
                         ::testing::Values(PeriodCase{sine_bars(150, 30), 30, 21},  // clamped to 21
                                           PeriodCase{sine_bars(150, 6), 6, 6},
                                           PeriodCase{trend_bars(150), 14, 14}));

TEST(CycleBlock, ClampedPeriodChangesTheRead) {
    // The cycle of 30 is read at 21 bars, so the RSI differs from a 30-bar one.
    const auto bars = sine_bars(150, 30);
    const auto read = kestrune::cycle_block(bars);
    ASSERT_TRUE(read.has_value());
    EXPECT_NE(read->cycle_rsi, kestrune::rsi_wilder(kestrune::closes_of(bars), 30));
}

TEST(CycleBlock, CarriesTheIchimokuRead) {
    const auto bars = trend_bars(80);
    const auto read = kestrune::cycle_block(bars);
    const auto ichimoku = kestrune::ichimoku_state(bars);
    ASSERT_TRUE(read.has_value());
    EXPECT_DOUBLE_EQ(read->tenkan, ichimoku.tenkan);
    EXPECT_DOUBLE_EQ(read->kijun, ichimoku.kijun);
    EXPECT_DOUBLE_EQ(read->senkou_a, ichimoku.senkou_a);
    EXPECT_DOUBLE_EQ(read->senkou_b, ichimoku.senkou_b);
    EXPECT_EQ(read->ichimoku_label, "ABOVE_CLOUD");
}

// 26 bars is the least that gives a read; 25 and none give an empty optional.
TEST(CycleBlock, TwentyFiveBarsWriteNothing) {
    EXPECT_FALSE(kestrune::cycle_block(trend_bars(25)).has_value());
    EXPECT_TRUE(kestrune::cycle_block(trend_bars(26)).has_value());
    EXPECT_FALSE(kestrune::cycle_block({}).has_value());
}

// The last bars are NaN, so the newest close is missing too. The block must still return a read,
// whose values are left unchecked.
TEST(CycleBlock, DegenerateBarsNeverCrash) {
    std::vector<Bar> bars(60, Bar{0, NAN, NAN, NAN, NAN, NAN});
    bars[10] = Bar{1, 1e308, 1e308, -1e308, 1e308, 1};
    bars[11] = Bar{1, 0, 0, 0, 0, 0};
    bars[12] = Bar{1, -5, INFINITY, -INFINITY, -5, -1};
    EXPECT_TRUE(kestrune::cycle_block(bars).has_value());
}

}  // namespace
