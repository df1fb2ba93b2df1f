/*
 * Checks the price pattern readers on small hand-built series whose answer can be worked out from
 * the numbers. Most readers have a table of cases in which a valid shape is followed by variants
 * that each break a condition, so a changed threshold shows up as a named case. Helpers build the
 * series by position alone, either from knots on a path or from a flat base with a few bars added
 * at the end. The DRAGON reader is also compared, over seeded random walks, with a plain reading
 * of its definition from the full list of swing pivots.
 */
#include "signals/indicators/price_patterns.h"

#include <gtest/gtest.h>

#include <ostream>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace {

using kestrune::Bar;

// Time is 0 on each bar, so only the order in the vector places it. The default volume suits the
// cases that do not test volume.
Bar bar(double open, double high, double low, double close, double volume = 1000) {
    return Bar{0, open, high, low, close, volume};
}

// Bars along a piecewise-linear path of prices through (index, price) knots;
// each bar spans half a point either side of its price.
std::vector<Bar> path_bars(const std::vector<std::pair<int, double>>& knots) {
    // Knot indexes must rise strictly, because the interpolation divides by their difference.
    // Starting at index 0 makes a bar's position equal to its knot index.
    std::vector<Bar> bars;
    for (std::size_t k = 1; k < knots.size(); ++k) {
        const auto [i0, p0] = knots[k - 1];
        const auto [i1, p1] = knots[k];
        // A later segment skips its first index, which the segment before has already added. Knots
        // from 0 to 59 therefore give exactly 60 bars, with no double bar at a turn that would
        // spoil the pivot there.
        for (int i = (k == 1 ? i0 : i0 + 1); i <= i1; ++i) {
            // Between (20, 100.5) and (30, 115), bar 25 gets 100.5 + 14.5 * 5 / 10 = 107.75.
            const double p = p0 + (p1 - p0) * (i - i0) / (i1 - i0);
            bars.push_back(bar(p, p + 0.5, p - 0.5, p));
        }
    }
    return bars;
}

// --- three-bar play ---------------------------------------------------------

std::vector<Bar> three_bar_setup(Bar ignition, Bar rest, Bar trigger, std::size_t base = 20) {
    // The base bars each have a range of 1, the yardstick for the ignition's width. The default 20
    // and the three added bars make 23.
    std::vector<Bar> bars(base, bar(100, 100.5, 99.5, 100));
    bars.push_back(ignition);
    bars.push_back(rest);
    bars.push_back(trigger);
    return bars;
}

// The ignition spans 2 against the base's 1 and closes 1.8 above its low. The rest spans 0.7 and
// holds above 101, the ignition's middle; the trigger closes at 102, over the rest's high of
// 101.9. The failing cases replace one of these bars at a time.
const Bar good_ignition = bar(100, 102, 100, 101.8);
const Bar good_rest = bar(101.5, 101.9, 101.2, 101.6);
const Bar good_trigger = bar(101.6, 102.2, 101.5, 102);

struct PlayCase {
    const char* what;
    std::vector<Bar> bars;
    const char* label;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's description instead of
// its raw bytes.
void PrintTo(const PlayCase& c, std::ostream* os) { *os << c.what; }

class ThreeBarPlay : public ::testing::TestWithParam<PlayCase> {};

TEST_P(ThreeBarPlay, NeedsIgnitionRestAndTrigger) {
    EXPECT_EQ(kestrune::three_bar_play(GetParam().bars), GetParam().label) << GetParam().what;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ThreeBarPlay,
    ::testing::Values(
        PlayCase{"exactly 23 bars", three_bar_setup(good_ignition, good_rest, good_trigger), "3_BAR_PLAY_BULL"},
        PlayCase{"22 bars are too few", three_bar_setup(good_ignition, good_rest, good_trigger, 19), "NONE"},
        PlayCase{"ignition not wide enough", three_bar_setup(bar(100, 101.4, 100, 101.3), good_rest, good_trigger), "NONE"},
        PlayCase{"bearish ignition", three_bar_setup(bar(101.8, 102, 100, 100.2), good_rest, good_trigger), "NONE"},
        PlayCase{"rest too wide", three_bar_setup(good_ignition, bar(101.5, 102.3, 101.0, 101.6), good_trigger), "NONE"},
        PlayCase{"rest sinks into the ignition", three_bar_setup(good_ignition, bar(101, 101.4, 100.5, 101), good_trigger),
                 "NONE"},
        PlayCase{"trigger closes under the rest high",
                 three_bar_setup(good_ignition, good_rest, bar(101.6, 102.2, 101.5, 101.85)), "NONE"},
        PlayCase{"empty", {}, "NONE"}));

// --- DRAGON -----------------------------------------------------------------

TEST(SwingPivots, OutsideBarGivesItsLowPivotThenItsHighPivot) {
    // Bar 7 is the middle of 15, with seven bars on either side, and it alone passes both the
    // common high of 10 and the common low of 9.
    std::vector<Bar> bars(15, bar(9.5, 10, 9, 9.5));
    bars[7] = bar(9.5, 11, 8, 9.5);
    // The order within one bar matters, since the DRAGON pattern reads the last three pivots as
    // low, high, low.
    const auto pivots = kestrune::swing_pivots(bars);
    ASSERT_EQ(pivots.size(), 2u);
    EXPECT_EQ(pivots[0].index, 7u);
    EXPECT_TRUE(pivots[0].is_low);
    EXPECT_DOUBLE_EQ(pivots[0].price, 8);
    EXPECT_EQ(pivots[1].index, 7u);
    EXPECT_FALSE(pivots[1].is_low);
    EXPECT_DOUBLE_EQ(pivots[1].price, 11);
}

TEST(SwingPivots, EqualNeighboursAreNoPivotAndEdgesAreNeverPivots) {
    // The turn at index 3 has just three bars before it, and the peak at index 11 is the last bar,
    // so neither can be a pivot.
    auto bars = path_bars({{0, 100}, {3, 90}, {11, 110}});  // the low sits at index 3, inside the edge
    EXPECT_TRUE(kestrune::swing_pivots(bars).empty());
    // Each bar ties with its neighbours at 10.5 and 9.5, so a pivot has to be strictly beyond
    // them.
    std::vector<Bar> flat(20, bar(10, 10.5, 9.5, 10));
    EXPECT_TRUE(kestrune::swing_pivots(flat).empty());
    EXPECT_TRUE(kestrune::swing_pivots({}).empty());
}

struct DragonCase {
    const char* what;
    double second_low_price;  // bar price; its low is half a point under
    double last_close;
    const char* label;
};

void PrintTo(const DragonCase& c, std::ostream* os) { *os << c.what; }

class DragonPattern : public ::testing::TestWithParam<DragonCase> {};

TEST_P(DragonPattern, ReadsTheLastLowHighLow) {
    const auto& c = GetParam();
    // First low 100 at bar 20, neckline high 115.5 at bar 30, second low at bar 40.
    const auto bars = path_bars({{0, 110}, {20, 100.5}, {30, 115}, {40, c.second_low_price}, {59, c.last_close}});
    // Sixty is the shortest length that can be labelled, so a change to the knots must not drop a
    // bar.
    ASSERT_EQ(bars.size(), 60u);
    EXPECT_EQ(kestrune::dragon_pattern(bars), c.label) << c.what;
}

// A price of 105.4 puts the second low at 104.9, a ratio of 1.049 to the first low of 100. A close
// of 116 passes the neckline at 115.5; 110 passes only 104.9 * 1.02 = 106.998; 106 passes neither.
// The prices 105.5 and 95.5 give ratios of exactly 1.05 and 0.95, and both limits are excluded.
INSTANTIATE_TEST_SUITE_P(
    Cases, DragonPattern,
    ::testing::Values(DragonCase{"close above the neckline", 105.4, 116, "DRAGON_BULL_CONFIRMED"},
                      DragonCase{"close between", 105.4, 110, "DRAGON_FORMING"},
                      DragonCase{"close near the second low", 105.4, 106, "NONE"},
                      DragonCase{"second low 4.9 % above", 105.4, 116, "DRAGON_BULL_CONFIRMED"},
                      DragonCase{"second low 5 % above", 105.5, 116, "NONE"},
                      DragonCase{"second low 5 % below", 95.5, 116, "NONE"},
                      DragonCase{"second low 4.9 % below", 95.6, 116, "DRAGON_BULL_CONFIRMED"}));

TEST(DragonPatternShape, UnderSixtyBarsReadsNone) {
    auto bars = path_bars({{0, 110}, {20, 100.5}, {30, 115}, {40, 100.5}, {59, 116}});
    // Dropping one bar leaves 59. The lows of 100 and the close of 116 over 115.5 still form a
    // confirmed shape, so only the length can give NONE.
    bars.erase(bars.begin());
    EXPECT_EQ(kestrune::dragon_pattern(bars), "NONE");
}

TEST(DragonPatternShape, OutsideBarServesAsFirstLowAndThenNeckline) {
    // Bar 20 sweeps to 100 and spikes to 120; price drifts back to a second
    // low of 100 at bar 40 and breaks above the spike.
    auto bars = path_bars({{0, 110}, {19, 101}, {20, 101}, {21, 103}, {40, 100.5}, {59, 125}});
    // This bar supplies two pivots, the low of 100 and then the high of 120. With the low of 100
    // at bar 40 the last three read low, high, low, and the final close of 125 is above 120.
    bars[20] = bar(101, 120, 100, 101);
    ASSERT_EQ(bars.size(), 60u);
    EXPECT_EQ(kestrune::dragon_pattern(bars), "DRAGON_BULL_CONFIRMED");
}

TEST(DragonPatternShape, TrailingOutsideBarEndsOnAHighAndReadsNone) {
    auto bars = path_bars({{0, 110}, {20, 100.5}, {30, 115}, {40, 102}, {59, 116}});
    // The last three pivots become the high of 115.5, the low of 99 and the high of 130. Without
    // that last high, the lows 100 and 99 and the close of 116 would confirm the pattern.
    bars[40] = bar(102, 130, 99, 102);
    EXPECT_EQ(kestrune::dragon_pattern(bars), "NONE");
}

// The label read from the last three of all the swing pivots, as the pattern
// is defined.
std::string dragon_from_every_pivot(const std::vector<Bar>& bars) {
    const auto pivots = kestrune::swing_pivots(bars);
    // The count of pivots must be checked before the indexing below, where size() - 3 would wrap
    // around on a shorter list.
    if (bars.size() < 60 || pivots.size() < 3) return "NONE";
    const auto& first_low = pivots[pivots.size() - 3];
    const auto& middle_high = pivots[pivots.size() - 2];
    const auto& second_low = pivots[pivots.size() - 1];
    // A first low of zero leaves here, before it can become the divisor of the ratio.
    if (!first_low.is_low || middle_high.is_low || !second_low.is_low || first_low.price == 0) return "NONE";
    const double ratio = second_low.price / first_low.price;
    // Written as a negated range so that a NaN ratio, which fails both comparisons, also reads
    // NONE.
    if (!(ratio > 0.95 && ratio < 1.05)) return "NONE";
    // The neckline is tested first because a close above it can also pass the 2 % test below,
    // which would give the weaker label.
    if (bars.back().close > middle_high.price) return "DRAGON_BULL_CONFIRMED";
    if (bars.back().close > second_low.price * 1.02) return "DRAGON_FORMING";
    return "NONE";
}

// Random walks on a coarse tick, so that neighbours often share a high or a
// low; some open at the last close (a peak bar shares its high with the next
// one, so pivots are few or none), some gap, some hold a missing price.
TEST(DragonPatternShape, ReadsAsTheLastThreeOfEveryPivot) {
    std::mt19937_64 rng(7);
    std::normal_distribution<double> step(0.0, 0.4);
    std::uniform_int_distribution<int> pick(0, 99);
    int labelled = 0;
    for (int round = 0; round < 400; ++round) {
        const bool gaps = round % 2 == 0;
        // Lengths run from 60 to 420 in steps of 60, so no round is ended by the length check
        // alone.
        const std::size_t count = 60 + static_cast<std::size_t>(round % 7) * 60;
        std::vector<Bar> bars;
        double close = 100;
        for (std::size_t i = 0; i < count; ++i) {
            // Rounding to quarters makes ties common: 100.13 becomes 100.25. Without gaps the open
            // repeats the last close, which is already on the tick.
            const double open = gaps ? std::round((close + step(rng)) * 4) / 4 : close;
            close = std::round((open + step(rng)) * 4) / 4;
            const double wick_up = 0.25 * (pick(rng) % 3);
            const double wick_down = 0.25 * (pick(rng) % 3);
            Bar b = bar(open, std::max(open, close) + wick_up, std::min(open, close) - wick_down, close);
            // About one bar in a hundred loses its low, and a separate draw does the same for the
            // high. The close stays intact, so the walk goes on from a real price.
            if (pick(rng) == 0) b.low = std::nan("");
            if (pick(rng) == 0) b.high = std::nan("");
            bars.push_back(b);
        }
        const std::string expected = dragon_from_every_pivot(bars);
        EXPECT_EQ(kestrune::dragon_pattern(bars), expected) << "round " << round;
        labelled += expected != "NONE";
    }
    // Guards against an empty comparison: if nearly all rounds read NONE, agreement would say
    // little about the labels.
    EXPECT_GT(labelled, 10);
}

// --- liquidity sweep ----------------------------------------------------------

struct SweepCase {
    const char* what;
    Bar last;
    int expected;
};

void PrintTo(const SweepCase& c, std::ostream* os) { *os << c.what; }

class LiquiditySweep : public ::testing::TestWithParam<SweepCase> {};

TEST_P(LiquiditySweep, ReadsTheLastBarAgainstThePrevious) {
    std::vector<Bar> bars(3, bar(10, 10.5, 9.5, 10));
    // The bar to be swept has a low of 9, a high of 11 and a volume of 100. With the three bars
    // before it and the case's bar after it the series has five, the fewest that are read.
    bars.push_back(bar(10, 11, 9, 10, 100));
    bars.push_back(GetParam().last);
    EXPECT_EQ(kestrune::liquidity_sweep(bars), GetParam().expected) << GetParam().what;
}

// In the first case the low of 8.5 goes under 9 and the close of 9.8 is near the top of the bar,
// on twice the volume. Equal volume is not enough. The outside bar passes both extremes, and its
// close near the low decides for -1. A bar without range has no place for its close to be
// measured.
INSTANTIATE_TEST_SUITE_P(
    Cases, LiquiditySweep,
    ::testing::Values(SweepCase{"lows swept and rejected", bar(9, 10, 8.5, 9.8, 200), 1},
                      SweepCase{"same shape on equal volume", bar(9, 10, 8.5, 9.8, 100), 0},
                      SweepCase{"same shape on lower volume", bar(9, 10, 8.5, 9.8, 50), 0},
                      SweepCase{"highs swept and rejected", bar(10.5, 11.5, 10, 10.1, 200), -1},
                      SweepCase{"highs swept, closes high", bar(10.5, 11.5, 10, 11.4, 200), 0},
                      SweepCase{"lows swept, closes low", bar(9, 10, 8.5, 8.7, 200), 0},
                      SweepCase{"outside bar closing low", bar(11, 12, 8, 8.5, 200), -1},
                      SweepCase{"zero-range bar under the low", bar(8.5, 8.5, 8.5, 8.5, 200), 0},
                      SweepCase{"NaN volume", bar(9, 10, 8.5, 9.8, NAN), 0}));

TEST(LiquiditySweepShort, UnderFiveBarsIsZero) {
    // Four bars in all, ending with the same two that give 1 in the table above, so the length
    // alone makes this 0.
    std::vector<Bar> bars(2, bar(10, 10.5, 9.5, 10));
    bars.push_back(bar(10, 11, 9, 10, 100));
    bars.push_back(bar(9, 10, 8.5, 9.8, 200));
    EXPECT_EQ(kestrune::liquidity_sweep(bars), 0);
}

// --- low-sweep reclaim ---------------------------------------------------------

struct ReclaimCase {
    const char* what;
    Bar last;
    bool expected;
};

void PrintTo(const ReclaimCase& c, std::ostream* os) { *os << c.what; }

class LowSweepReclaim : public ::testing::TestWithParam<ReclaimCase> {};

TEST_P(LowSweepReclaim, NeedsUndercutCloseAboveAndUpBar) {
    // Twenty bars with a low of 10 set the level to undercut, and the case's bar is the 21st.
    std::vector<Bar> bars(20, bar(10.5, 11, 10, 10.5));
    bars.push_back(GetParam().last);
    EXPECT_EQ(kestrune::low_sweep_reclaim(bars), GetParam().expected) << GetParam().what;
}

// The reclaim dips to 9.5, closes at 10.4 above the level of 10 and above its own open of 9.8. A
// low of exactly 10 touches the level without undercutting it and gives false.
INSTANTIATE_TEST_SUITE_P(Cases, LowSweepReclaim,
                         ::testing::Values(ReclaimCase{"reclaim", bar(9.8, 10.6, 9.5, 10.4), true},
                                           ReclaimCase{"closes above the low but below its open",
                                                       bar(10.5, 10.6, 9.5, 10.4), false},
                                           ReclaimCase{"closes under the low", bar(9.6, 10.2, 9.5, 9.9), false},
                                           ReclaimCase{"never undercuts", bar(10, 10.6, 10, 10.4), false},
                                           ReclaimCase{"NaN bar", bar(NAN, NAN, NAN, NAN), false}));

TEST(LowSweepReclaimShape, TwentyBarsAreTooFewAndNaNLowsAreSkipped) {
    // Nineteen bars and the valid reclaim bar make 20, one short of the length that the table
    // uses.
    std::vector<Bar> bars(19, bar(10.5, 11, 10, 10.5));
    bars.push_back(bar(9.8, 10.6, 9.5, 10.4));
    EXPECT_FALSE(kestrune::low_sweep_reclaim(bars));

    std::vector<Bar> with_gap(20, bar(10.5, 11, 10, 10.5));
    // The other 19 lows still set the level at 10, so one missing low must not hide the reclaim.
    with_gap[5].low = std::numeric_limits<double>::quiet_NaN();
    with_gap.push_back(bar(9.8, 10.6, 9.5, 10.4));
    EXPECT_TRUE(kestrune::low_sweep_reclaim(with_gap));

    // With no usable low there is no level to undercut, and the answer is false even for a bar
    // that reclaims elsewhere.
    std::vector<Bar> all_missing(20, bar(10.5, 11, NAN, 10.5));
    all_missing.push_back(bar(9.8, 10.6, 9.5, 10.4));
    EXPECT_FALSE(kestrune::low_sweep_reclaim(all_missing));
}

}  // namespace
