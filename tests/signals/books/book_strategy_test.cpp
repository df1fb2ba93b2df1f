/*
 * Pins the rules that pick a book's strategy and scale its size, by feeding small hand-made inputs
 * to free functions and comparing the returned name, flag or factor. Two table-driven fixtures
 * sweep size factors, one by clock time and one by band state; the other tests fill a snapshot,
 * settings record, signal or context themselves. No state passes from test to test, so each can
 * change alone. Strategy names are compared as exact text, so renaming one in the tested code
 * breaks the expectations here.
 */
#include "signals/books/book_strategy.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace kestrune {
namespace {

// A clock time and the factor expected when the last argument is true. With false the factor must
// be 1.0 at each of these times, so that side needs no column.
struct TimeCase {
    int hour;
    int minute;
    double day_factor;
};

class DaySizeByTime : public ::testing::TestWithParam<TimeCase> {};

TEST_P(DaySizeByTime, BoundariesOfEachBand) {
    const TimeCase c = GetParam();
    EXPECT_DOUBLE_EQ(day_size_by_time(c.hour, c.minute, true), c.day_factor);
    EXPECT_DOUBLE_EQ(day_size_by_time(c.hour, c.minute, false), 1.0);
}

// Rows sit on both sides of each change, so a band includes its first minute and ends before the
// next one starts: 11:29 still gives 1.0 and 11:30 already 0.3. The 3:00 row checks that an hour
// far from the session gives 0 as well.
INSTANTIATE_TEST_SUITE_P(Bands, DaySizeByTime,
                         ::testing::Values(TimeCase{9, 29, 0}, TimeCase{9, 30, 1.0}, TimeCase{11, 29, 1.0},
                                           TimeCase{11, 30, 0.3}, TimeCase{13, 29, 0.3}, TimeCase{13, 30, 0.8},
                                           TimeCase{14, 59, 0.8}, TimeCase{15, 0, 0.6}, TimeCase{15, 39, 0.6},
                                           TimeCase{15, 40, 0}, TimeCase{3, 0, 0}));

IndicatorSnapshot daily(double adx, double plus_di, double minus_di, double sma50) {
    IndicatorSnapshot s;
    s.valid = true;
    s.adx = adx;
    s.plus_di = plus_di;
    s.minus_di = minus_di;
    s.sma50 = sma50;
    return s;
}

TEST(DailyTrendStrategy, TrendNeedsAdxLeadingDiAndThePriceOnTheTrendSide) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // An ADX of 20 is just enough, while 19.99 falls back to Mean Reversion. One DI must truly
    // lead: 20 against 20 falls back too, although the ADX is high enough.
    EXPECT_EQ(daily_trend_strategy(daily(20, 25, 15, 90), 100, 20, false), "Buy The Dip Uptrend");
    EXPECT_EQ(daily_trend_strategy(daily(20, 20, 20, 90), 100, 20, false), "Mean Reversion");
    EXPECT_EQ(daily_trend_strategy(daily(19.99, 25, 15, 90), 100, 20, false), "Mean Reversion");
    EXPECT_EQ(daily_trend_strategy(daily(30, 25, 15, 110), 100, 20, false), "Mean Reversion");
    // An average of 0 does not stop the long trend, as 100 is above it. A NaN average does,
    // because no price compares as above NaN.
    EXPECT_EQ(daily_trend_strategy(daily(30, 25, 15, 0), 100, 20, false), "Buy The Dip Uptrend");
    EXPECT_EQ(daily_trend_strategy(daily(30, 25, 15, nan), 100, 20, false), "Mean Reversion");
    // The short side mirrors the long one, with the minus DI leading and the price under the
    // average, but it falls back to Fade Rally instead of Mean Reversion.
    EXPECT_EQ(daily_trend_strategy(daily(30, 15, 25, 110), 100, 20, true), "Sell The Rip Downtrend");
    EXPECT_EQ(daily_trend_strategy(daily(30, 15, 25, 90), 100, 20, true), "Fade Rally");
    EXPECT_EQ(daily_trend_strategy(daily(30, 15, 25, nan), 100, 20, true), "Fade Rally");
}

TEST(TrendBookStrategy, GateOnlyWhenSwitchedOn) {
    SettingsRecord s;
    s.regime_book_gate = false;
    EXPECT_TRUE(trend_book_strategy_ok(s, false, "Mean Reversion"));
    s.regime_book_gate = true;
    EXPECT_TRUE(trend_book_strategy_ok(s, false, "Buy The Dip Uptrend"));
    EXPECT_FALSE(trend_book_strategy_ok(s, false, "Mean Reversion"));
    EXPECT_FALSE(trend_book_strategy_ok(s, false, "Fade Rally"));
    EXPECT_TRUE(trend_book_strategy_ok(s, true, "Sell The Rip Downtrend"));
    // The sides are not symmetric: with the gate on, a short may still use its fallback, Fade
    // Rally, while a long may not use Mean Reversion.
    EXPECT_TRUE(trend_book_strategy_ok(s, true, "Fade Rally"));
    EXPECT_FALSE(trend_book_strategy_ok(s, true, "Buy The Dip Uptrend"));
}

TEST(PlanHasStrategy, NeedsStrengthAndAName) {
    // The signal is changed one field at a time and carries the earlier changes along, so
    // reordering the steps alters what each line proves. The last step keeps a good name and shows
    // that a NaN strength is enough to refuse.
    PlaybookSignal s;
    EXPECT_FALSE(plan_has_strategy(s));
    s.strength = 0.5;
    EXPECT_FALSE(plan_has_strategy(s));  // still "None"
    s.name = "";
    EXPECT_FALSE(plan_has_strategy(s));
    s.name = "Turtle 20";
    EXPECT_TRUE(plan_has_strategy(s));
    s.strength = std::numeric_limits<double>::quiet_NaN();
    EXPECT_FALSE(plan_has_strategy(s));
}

// Rows fill these fields by position, so a field added in the middle shifts the values of every
// row.
struct BandCase {
    const char* name;
    bool valid;
    bool squeezed;
    bool opening_above;
    bool opening_below;
    double width_change;
    const char* strategy;
    const char* lead;
    bool short_side;
    double factor;
};

class StrategySizeFactor : public ::testing::TestWithParam<BandCase> {};

TEST_P(StrategySizeFactor, HalvesWhenTheBandsArgueAgainstTheEntry) {
    const BandCase c = GetParam();
    MicroBandState bands;
    bands.valid = c.valid;
    bands.squeezed = c.squeezed;
    bands.opening_above = c.opening_above;
    bands.opening_below = c.opening_below;
    bands.width_change = c.width_change;
    EXPECT_DOUBLE_EQ(strategy_size_factor(bands, c.strategy, c.lead, c.short_side), c.factor) << c.name;
}

// The first row is squeezed, opens against a long and is flat under a breakout lead, yet keeps the
// factor 1 because its bands are not valid. The VWAP Reclaim rows set width_change to 1, which
// leaves the opening side or the squeeze to decide. For the breakout leads a width_change of 0
// halves the size and 0.1 does not.
INSTANTIATE_TEST_SUITE_P(
    Cases, StrategySizeFactor,
    ::testing::Values(
        BandCase{"not valid", false, true, false, true, 0, "Mean Reversion", "Turtle 20", false, 1},
        BandCase{"opening below a long", true, false, false, true, 1, "Buy The Dip Uptrend", "VWAP Reclaim", false, 0.5},
        BandCase{"opening below a short", true, false, false, true, 1, "Sell The Rip Downtrend", "VWAP Reclaim", true, 1},
        BandCase{"opening above a short", true, false, true, false, 1, "Sell The Rip Downtrend", "VWAP Reclaim", true, 0.5},
        BandCase{"squeezed fade", true, true, false, false, 1, "Fade Rally", "VWAP Reclaim", true, 0.5},
        BandCase{"squeezed trend", true, true, false, false, 1, "Buy The Dip Uptrend", "VWAP Reclaim", false, 1},
        BandCase{"flat breakout", true, false, false, false, 0, "Buy The Dip Uptrend", "TTM Squeeze", false, 0.5},
        BandCase{"widening breakout", true, false, false, false, 0.1, "Buy The Dip Uptrend", "Turtle 20", false, 1},
        BandCase{"flat Turtle 55 is no breakout", true, false, false, false, 0, "Buy The Dip Uptrend", "Turtle 55",
                 false, 1}));

// Some values change name on the way: opening_up arrives as band_ctx_opening_above, and
// width_change is expected twice, in htf_width_change and in band_ctx_width_change.
TEST(CopyHtfContext, EveryFieldLandsInItsTapeField) {
    HtfContext c;
    c.valid = true;
    c.boost = true;
    c.reduce = true;
    c.opening_with = true;
    c.extended = true;
    c.coiled = true;
    c.opening_up = true;
    c.value = 101.5;
    c.width_change = -0.25;
    c.note = "4H coiled";
    BookTape tape;
    copy_htf_context_into_tape(tape, c);
    EXPECT_TRUE(tape.htf_boost && tape.htf_reduce && tape.htf_opening_with && tape.htf_extended);
    EXPECT_DOUBLE_EQ(tape.htf_value, 101.5);
    EXPECT_DOUBLE_EQ(tape.htf_width_change, -0.25);
    EXPECT_EQ(tape.htf_note, "4H coiled");
    EXPECT_TRUE(tape.band_ctx_valid && tape.band_ctx_coiled && tape.band_ctx_opening_above);
    EXPECT_DOUBLE_EQ(tape.band_ctx_width_change, -0.25);
}

}  // namespace
}  // namespace kestrune
