/*
 * Drives decide_exit with table rows, first for a long position and then for its mirrored short. A
 * Scenario supplies a quiet position with its settings, context and indicators; the row's prepare
 * function changes only what the case is about, and the test compares the returned shares, reason,
 * stop and two flags. The plain tests after the tables cover the peak, a runner left after a
 * scale-out, and trail_multiple. Unless a case changes the numbers, the trail distance is 2 * 0.5
 * = 1, the same as the initial risk, so an expected stop is usually the best price so far minus 1
 * for a long, or plus 1 for a short.
 */
#include "desk_core/exit_manager.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <ostream>
#include <string>

namespace {

using kestrune::ExitContext;
using kestrune::IndicatorSnapshot;
using kestrune::SettingsRecord;
using kestrune::SymbolState;

// A fixed clock in milliseconds keeps position ages exact, so a case can sit right on a time
// limit.
constexpr std::int64_t kNow = 1'765'000'000'000;

// The staged wave exit and the ratchet trim start switched off because either one takes a step
// away from decide_exit; the cases that need them turn them on.
SettingsRecord exit_settings() {
    SettingsRecord s;
    s.trail_atr_mult = 2;
    s.scaled_trail_atr_mult = 1.25;
    s.atr_stop_mult = 2;
    s.day_atr_stop_mult = 1.25;
    s.min_rr = 2;
    s.scale_out_frac = 0.34;
    s.wave_giveback_atr = 0.75;
    s.enable_staged_wave_exit = false;
    s.enable_tp1_ratchet_trim = false;
    return s;
}

// A swing long of 10 shares at 50 with one R of 1: stop 49, target 52, an
// hour old.
SymbolState long_row() {
    // The peak starts at the entry, so the first trail is 50 - 1 = 49, equal to the initial stop.
    // An hour of age is past the 15 minutes that the day permission cases test.
    SymbolState row;
    row.set_position(10, 50);
    row.initial_risk = 1;
    row.stop_price = 49;
    row.target_price = 52;
    row.peak_price = 50;
    row.entry_ts_ms = kNow - 3'600'000;
    return row;
}

// Built afresh for each case, so one prepare function cannot affect another. market_ok starts true
// because an exit on lost permission is held back without it.
struct Scenario {
    SymbolState row = long_row();
    SettingsRecord settings = exit_settings();
    ExitContext context{.market_ok = true, .now_ms = kNow};
    IndicatorSnapshot daily;
    IndicatorSnapshot trigger;
    double price = 50;
    double atr = 0.5;
};

// shares is the number to close, 0 meaning hold, and is positive for shorts too. new_stop is
// checked on exits as well as holds. scale marks a partial exit that keeps a runner.
struct DecideCase {
    const char* what;
    std::function<void(Scenario&)> prepare;
    int shares;
    const char* reason;
    double new_stop;
    bool scale;
    bool break_even;
};

void PrintTo(const DecideCase& c, std::ostream* os) { *os << c.what; }

class DecideExit : public ::testing::TestWithParam<DecideCase> {};

TEST_P(DecideExit, FollowsTheTenSteps) {
    const DecideCase& c = GetParam();
    Scenario s;
    c.prepare(s);
    // The decision comes back by value, and the tables check it alone.
    const auto d = kestrune::decide_exit(s.row, s.price, s.atr, s.daily, s.trigger, s.settings, s.context);
    EXPECT_EQ(d.shares, c.shares);
    EXPECT_EQ(d.reason, c.reason);
    EXPECT_NEAR(d.new_stop, c.new_stop, 1e-9);
    EXPECT_EQ(d.scale, c.scale);
    EXPECT_EQ(d.break_even, c.break_even);
}

// In the first row the price 50.3 becomes the new peak, and 50.3 - 1 gives 49.3. In the second the
// peak stays at the entry of 50, so the trail gives 49 and the stop does not move, although the
// price has slipped to 49.8.
INSTANTIATE_TEST_SUITE_P(
    Scenarios, DecideExit,
    ::testing::Values(
        DecideCase{"hold and trail 2 ATR under a new peak", [](Scenario& s) { s.price = 50.3; }, 0, "", 49.3, false,
                   false},
        DecideCase{"a long never above its entry keeps its stop", [](Scenario& s) { s.price = 49.8; }, 0, "", 49,
                   false, false},
        DecideCase{"a short trails from the first pass",
                   [](Scenario& s) {
                       // Turning the long row short needs the stop moved to the other side as
                       // well. The trail is 50 + 2 * 0.4 = 50.8, tighter than 51, and applies even
                       // though the price has not yet been below the entry.
                       s.row.set_position(-10, 50);
                       s.row.stop_price = 51;
                       s.price = 50.2;
                       s.atr = 0.4;
                   },
                   0, "", 50.8, false, false},
        DecideCase{"trail stop",
                   [](Scenario& s) {
                       // The stop is raised first and tested afterwards: 52 - 1 = 51, and 50.9 is
                       // already under it, so all 10 shares go in the same pass.
                       s.row.peak_price = 52;
                       s.price = 50.9;
                   },
                   10, "trail stop", 51, false, false},
        DecideCase{"entry grace holds a trail stop at the initial stop",
                   [](Scenario& s) {
                       // Same prices as the trail stop case. The grace limits the stop to entry
                       // minus initial risk, 50 - 1 = 49, which 50.9 has not reached.
                       s.row.peak_price = 52;
                       s.price = 50.9;
                       s.context.entry_grace = true;
                   },
                   0, "", 49, false, false},
        DecideCase{"entry grace keeps a stop already above the initial stop",
                   [](Scenario& s) {
                       // The grace neither loosens the stop to 49 nor lets the peak of 52 raise it
                       // to 51.
                       s.row.stop_price = 49.6;
                       s.row.peak_price = 52;
                       s.price = 50.9;
                       s.context.entry_grace = true;
                   },
                   0, "", 49.6, false, false},
        DecideCase{"entry grace keeps a stop above the entry that the trail would not reach",
                   [](Scenario& s) {
                       // The trail would be 50.3 - 1 = 49.3. A stop only tightens, so 50.2 stays,
                       // even above the grace limit of 49.
                       s.row.stop_price = 50.2;
                       s.price = 50.3;
                       s.context.entry_grace = true;
                   },
                   0, "", 50.2, false, false},
        DecideCase{"entry grace closes a looser stop only up to the initial stop",
                   [](Scenario& s) {
                       // The trail asks for 51, but the grace stops the move from 48.5 at 49.
                       s.row.stop_price = 48.5;
                       s.row.peak_price = 52;
                       s.price = 50.9;
                       s.context.entry_grace = true;
                   },
                   0, "", 49, false, false},
        DecideCase{"out of the grace a stop above the initial stop trails on",
                   [](Scenario& s) {
                       // The new peak of 51 trails to 50, above the old 49.6, and the price is
                       // still a full point clear of it.
                       s.row.stop_price = 49.6;
                       s.price = 51;
                   },
                   0, "", 50, false, false},
        DecideCase{"beyond the initial risk voids the grace",
                   [](Scenario& s) {
                       // The loss of 1.1 exceeds the initial risk of 1, so the grace no longer
                       // protects the position and the stop at 49 closes it.
                       s.price = 48.9;
                       s.context.entry_grace = true;
                   },
                   10, "trail stop", 49, false, false},
        DecideCase{"exactly one R under the entry voids the grace",
                   [](Scenario& s) {
                       // The limit is inclusive: a loss equal to the initial risk is enough.
                       s.price = 49;
                       s.context.entry_grace = true;
                   },
                   10, "trail stop", 49, false, false},
        DecideCase{"flatten into close", [](Scenario& s) { s.context.flatten_now = true; }, 10, "flatten into close",
                   49, false, false},
        DecideCase{"day permission lost underwater after 10 minutes is held",
                   [](Scenario& s) {
                       s.context.day = true;
                       s.context.permission_lost = true;
                       // 600,000 ms is 10 minutes. The price 49.5 is above the stop at 49, so
                       // nothing else closes the position either.
                       s.row.entry_ts_ms = kNow - 600'000;
                       s.price = 49.5;
                   },
                   0, "", 49, false, false},
        DecideCase{"day permission lost underwater at 15 minutes exits",
                   [](Scenario& s) {
                       s.context.day = true;
                       s.context.permission_lost = true;
                       // 900,000 ms is exactly 15 minutes, and the limit is inclusive.
                       s.row.entry_ts_ms = kNow - 900'000;
                       s.price = 49.5;
                   },
                   10, "permission died (underwater)", 49, false, false},
        DecideCase{"day permission lost underwater with a damaged entry time exits",
                   [](Scenario& s) {
                       s.context.day = true;
                       s.context.permission_lost = true;
                       // Subtracting this value from the clock would overflow a signed 64-bit
                       // integer. The position must count as old enough and exit, not as brand
                       // new.
                       s.row.entry_ts_ms = std::numeric_limits<std::int64_t>::min();
                       s.price = 49.5;
                   },
                   10, "permission died (underwater)", 49, false, false},
        DecideCase{"permission lost underwater waits for the market",
                   [](Scenario& s) {
                       s.context.permission_lost = true;
                       // An hour-old swing position under water would be a candidate to leave, but
                       // without a usable market the decision is to hold with the stop unchanged.
                       s.context.market_ok = false;
                       s.price = 49.5;
                   },
                   0, "", 49, false, false},
        DecideCase{"permission lost in profit: stop to break-even",
                   [](Scenario& s) {
                       // The trail alone gives 50.6 - 1 = 49.6. Losing permission in profit lifts
                       // the stop to the entry and sets break_even, but sells nothing.
                       s.context.permission_lost = true;
                       s.price = 50.6;
                   },
                   0, "", 50, false, true},
        DecideCase{"two shares never scale out",
                   [](Scenario& s) {
                       // The price is past the target, yet 0.34 of 2 shares is 0.68, less than one
                       // share. The stop still trails to 52.2 - 1 = 51.2.
                       s.row.set_position(2, 50);
                       s.price = 52.2;
                   },
                   0, "", 51.2, false, false},
        DecideCase{"three shares at target scale one",
                   [](Scenario& s) {
                       // 0.34 * 3 = 1.02, which rounds down to one share and leaves a runner of
                       // two.
                       s.row.set_position(3, 50);
                       s.price = 52.2;
                   },
                   1, "scale 1/3 (target, keep runner)", 51.2, true, false},
        DecideCase{"target under the ratchet trim is left to the watch",
                   [](Scenario& s) {
                       // With the trim enabled, reaching the target sells nothing here; the
                       // trailing stop goes on working.
                       s.settings.enable_tp1_ratchet_trim = true;
                       s.price = 52.2;
                   },
                   0, "", 51.2, false, false},
        DecideCase{"target short of the reward floor",
                   [](Scenario& s) {
                       // The target of 51 is reached, but the gain of 1.5 is only 1.5 times the
                       // initial risk, short of the min_rr of 2.
                       s.row.target_price = 51;
                       s.price = 51.5;
                   },
                   0, "", 50.5, false, false},
        DecideCase{"extended scale-out moves the stop to break-even",
                   [](Scenario& s) {
                       // With the target out of reach at 55, the scale-out comes from the price
                       // above the upper band together with the RSI. 0.34 * 10 = 3.4 gives 3
                       // shares. The wide ATR would trail only to 52.1 - 4 = 48.1, so the stop of
                       // 50 comes from the scale-out. break_even stays false: the flag does not
                       // report this move.
                       s.row.target_price = 55;
                       s.daily.bb_upper = 52;
                       s.trigger.rsi = 65;
                       s.price = 52.1;
                       s.atr = 2;
                   },
                   3, "scale 1/3 (extended, keep runner)", 50, true, false},
        DecideCase{"level exit rules do not scale out",
                   [](Scenario& s) {
                       // A row with this exit rule keeps its full size at the target, while its
                       // stop trails as usual.
                       s.row.exit_rule = "donchian_20";
                       s.price = 52.2;
                   },
                   0, "", 51.2, false, false},
        DecideCase{"wave rolling over",
                   [](Scenario& s) {
                       // A target of 0 takes the scale-out at target out of play. The price has
                       // given back 0.8 from its peak, more than 0.75 * 0.5 = 0.375, and is still
                       // above the stop of 53 - 1 = 52, so the wave rule is what closes it.
                       s.row.target_price = 0;
                       s.row.peak_price = 53;
                       s.trigger.rsi = 72;
                       s.price = 52.2;
                   },
                   10, "wave rolling over", 52, false, false},
        DecideCase{"no wave roll-over while the staged exit owns it",
                   [](Scenario& s) {
                       // The same prices as the case before; only this switch differs, and it
                       // leaves the position open.
                       s.settings.enable_staged_wave_exit = true;
                       s.row.target_price = 0;
                       s.row.peak_price = 53;
                       s.trigger.rsi = 72;
                       s.price = 52.2;
                   },
                   0, "", 52, false, false},
        DecideCase{"wave roll-over by MACD needs the price off its peak",
                   [](Scenario& s) {
                       // The price is just 0.1 off its peak, under the giveback of 0.375 used with
                       // the RSI. A falling MACD histogram above the band is enough once the price
                       // is off the peak at all.
                       s.row.target_price = 0;
                       s.daily.bb_percent_b = 1.1;
                       s.trigger.macd_hist = 0.1;
                       s.trigger.macd_hist_prev = 0.3;
                       s.price = 50.8;
                       s.row.peak_price = 50.9;
                   },
                   10, "wave rolling over", 49.9, false, false},
        DecideCase{"wave roll-over waits until costs are cleared",
                   [](Scenario& s) {
                       // The giveback of 0.7 would qualify, but the open gain of 0.3 per share
                       // does not cover the round trip cost of 0.5.
                       s.row.target_price = 0;
                       s.row.peak_price = 51;
                       s.trigger.rsi = 72;
                       s.context.round_trip_cost = 0.5;
                       s.price = 50.3;
                   },
                   0, "", 50, false, false},
        DecideCase{"no shares hold", [](Scenario& s) { s.row.set_position(0, 0); }, 0, "", 49, false, false},
        DecideCase{"NaN price holds", [](Scenario& s) { s.price = std::numeric_limits<double>::quiet_NaN(); }, 0, "",
                   49, false, false}));

// The long table mirrored: a swing short of 10 shares at 50 with one R of 1,
// stop 51, target 48, an hour old.
SymbolState short_row() {
    // Risk, entry time and peak come from the long row. For a short, peak_price holds the lowest
    // price reached, and 50 suits both sides as a start.
    SymbolState row = long_row();
    row.set_position(-10, 50);
    row.stop_price = 51;
    row.target_price = 48;
    return row;
}

class DecideExitShort : public ::testing::TestWithParam<DecideCase> {};

TEST_P(DecideExitShort, MirrorsTheLongSide) {
    const DecideCase& c = GetParam();
    Scenario s;
    // The short row must be in place before prepare runs; assigned afterwards, it would wipe out
    // what the case changed.
    s.row = short_row();
    c.prepare(s);
    const auto d = kestrune::decide_exit(s.row, s.price, s.atr, s.daily, s.trigger, s.settings, s.context);
    EXPECT_EQ(d.shares, c.shares);
    EXPECT_EQ(d.reason, c.reason);
    EXPECT_NEAR(d.new_stop, c.new_stop, 1e-9);
    EXPECT_EQ(d.scale, c.scale);
    EXPECT_EQ(d.break_even, c.break_even);
}

// In the first row the new low of 49.7 gives 49.7 + 1 = 50.7. In the second the low stays at 50,
// so the trail equals the present stop of 51.
INSTANTIATE_TEST_SUITE_P(
    Scenarios, DecideExitShort,
    ::testing::Values(
        DecideCase{"hold and trail 2 ATR over a new low", [](Scenario& s) { s.price = 49.7; }, 0, "", 50.7, false,
                   false},
        DecideCase{"a short above its entry trails from its low", [](Scenario& s) { s.price = 50.2; }, 0, "", 51,
                   false, false},
        DecideCase{"trail stop",
                   [](Scenario& s) {
                       // The trail drops to 48 + 1 = 49, and the price of 49.1 is already over it.
                       s.row.peak_price = 48;
                       s.price = 49.1;
                   },
                   10, "trail stop", 49, false, false},
        DecideCase{"entry grace holds a trail stop at the initial stop",
                   [](Scenario& s) {
                       s.row.peak_price = 48;
                       s.price = 49.1;
                       s.context.entry_grace = true;
                   },
                   0, "", 51, false, false},
        DecideCase{"entry grace keeps a stop already under the initial stop",
                   [](Scenario& s) {
                       // Tighter than the initial stop of 51 already, so the grace leaves it: not
                       // up to 51, and not down to the trail of 49.
                       s.row.stop_price = 50.4;
                       s.row.peak_price = 48;
                       s.price = 49.1;
                       s.context.entry_grace = true;
                   },
                   0, "", 50.4, false, false},
        DecideCase{"entry grace closes a looser stop only down to the initial stop",
                   [](Scenario& s) {
                       // The trail asks for 49, but during the grace the stop comes down no
                       // further than 50 + 1 = 51.
                       s.row.stop_price = 51.5;
                       s.row.peak_price = 48;
                       s.price = 49.1;
                       s.context.entry_grace = true;
                   },
                   0, "", 51, false, false},
        DecideCase{"out of the grace a stop under the initial stop trails on",
                   [](Scenario& s) {
                       // Without the grace the low of 49 pulls the stop from 50.4 to 50.
                       s.row.stop_price = 50.4;
                       s.row.peak_price = 49;
                       s.price = 49.2;
                   },
                   0, "", 50, false, false},
        DecideCase{"beyond the initial risk voids the grace",
                   [](Scenario& s) {
                       s.price = 51.1;
                       s.context.entry_grace = true;
                   },
                   10, "trail stop", 51, false, false},
        DecideCase{"exactly one R over the entry voids the grace",
                   [](Scenario& s) {
                       s.price = 51;
                       s.context.entry_grace = true;
                   },
                   10, "trail stop", 51, false, false},
        DecideCase{"just inside one R the grace holds",
                   [](Scenario& s) {
                       // A loss of 0.99 is inside the initial risk of 1, so together with the case
                       // before this pins the limit from both sides.
                       s.price = 50.99;
                       s.context.entry_grace = true;
                   },
                   0, "", 51, false, false},
        DecideCase{"flatten into close", [](Scenario& s) { s.context.flatten_now = true; }, 10, "flatten into close",
                   51, false, false},
        DecideCase{"day permission lost underwater after 10 minutes is held",
                   [](Scenario& s) {
                       s.context.day = true;
                       s.context.permission_lost = true;
                       s.row.entry_ts_ms = kNow - 600'000;
                       s.price = 50.5;
                   },
                   0, "", 51, false, false},
        DecideCase{"day permission lost underwater at 15 minutes exits",
                   [](Scenario& s) {
                       s.context.day = true;
                       s.context.permission_lost = true;
                       s.row.entry_ts_ms = kNow - 900'000;
                       s.price = 50.5;
                   },
                   10, "permission died (underwater)", 51, false, false},
        DecideCase{"permission lost underwater waits for the market",
                   [](Scenario& s) {
                       s.context.permission_lost = true;
                       s.context.market_ok = false;
                       s.price = 50.5;
                   },
                   0, "", 51, false, false},
        DecideCase{"permission lost in profit: stop lowered to break-even",
                   [](Scenario& s) {
                       s.context.permission_lost = true;
                       s.price = 49.4;  // trails to 50.4, above the entry
                   },
                   0, "", 50, false, true},
        DecideCase{"permission lost in profit during the grace keeps the stop",
                   [](Scenario& s) {
                       // break_even is set although the stop stays at 51, so a caller cannot take
                       // the flag as proof that the stop has reached the entry.
                       s.context.permission_lost = true;
                       s.context.entry_grace = true;
                       s.price = 49.4;
                   },
                   0, "", 51, false, true},
        DecideCase{"two shares never scale out",
                   [](Scenario& s) {
                       s.row.set_position(-2, 50);
                       s.price = 47.8;
                   },
                   0, "", 48.8, false, false},
        DecideCase{"three shares at target scale one",
                   [](Scenario& s) {
                       // The position is negative, but the share count to close comes back as a
                       // positive 1.
                       s.row.set_position(-3, 50);
                       s.price = 47.8;
                   },
                   1, "scale 1/3 (target, keep runner)", 48.8, true, false},
        DecideCase{"extended scale-out moves the stop down to break-even",
                   [](Scenario& s) {
                       // The trail of 47.9 + 4 = 51.9 is looser than the stop of 51, so only the
                       // scale-out can bring the stop down to 50.
                       s.row.target_price = 45;
                       s.daily.bb_lower = 48;
                       s.trigger.rsi = 35;
                       s.price = 47.9;
                       s.atr = 2;
                   },
                   3, "scale 1/3 (extended, keep runner)", 50, true, false},
        DecideCase{"wave rolling over",
                   [](Scenario& s) {
                       // The rebound from the low is 0.8, over the 0.375 needed, and 47.8 is still
                       // under the stop of 47 + 1 = 48.
                       s.row.target_price = 0;
                       s.row.peak_price = 47;
                       s.trigger.rsi = 28;
                       s.price = 47.8;
                   },
                   10, "wave rolling over", 48, false, false}));

// GoogleTest names the table suite Scenarios/DecideExit, so this plain test can use DecideExit
// without a clash.
TEST(DecideExit, ScaledShortRunnerTrailsNoHigherThanEntry) {
    Scenario s;
    s.row = short_row();
    s.row.scaled_out = true;
    s.row.peak_price = 49.5;
    // Above the low of 49.5, so new_peak must stay there and not follow the latest price.
    s.price = 49.6;
    s.atr = 1;
    const auto d = kestrune::decide_exit(s.row, s.price, s.atr, s.daily, s.trigger, s.settings, s.context);
    EXPECT_DOUBLE_EQ(d.new_stop, 50) << "49.5 + 1.25 is lowered to the entry";
    EXPECT_DOUBLE_EQ(d.new_peak, 49.5);
}

// The checks build on one another: the row and settings keep each change, so their order matters.
// With the watch on and the staged exit enabled, the scaled multiple is tightened to 1.25 * 0.8 =
// 1.0.
TEST(TrailMultiple, ScaledAndRunnerWatch) {
    SettingsRecord s = exit_settings();
    s.staged_swing_watch_trail_mult = 0.8;
    SymbolState row = long_row();
    EXPECT_DOUBLE_EQ(kestrune::trail_multiple(s, row, false), 2);
    row.scaled_out = true;
    EXPECT_DOUBLE_EQ(kestrune::trail_multiple(s, row, false), 1.25);
    row.ext_runner_watch = true;
    EXPECT_DOUBLE_EQ(kestrune::trail_multiple(s, row, false), 1.25) << "staged wave exit off";
    s.enable_staged_wave_exit = true;
    EXPECT_DOUBLE_EQ(kestrune::trail_multiple(s, row, false), 1.0);
    EXPECT_DOUBLE_EQ(kestrune::trail_multiple(s, row, true), 1.25) << "a day position keeps its multiple";
}

// For a long the entry is a lower bound on the runner's stop. The price of 50.4 stays above it, so
// the stop is not hit in this pass.
TEST(DecideExit, ScaledRunnerTrailsNoLowerThanEntry) {
    Scenario s;
    s.row.scaled_out = true;
    s.row.peak_price = 50.5;
    s.price = 50.4;
    s.atr = 1;
    const auto d = kestrune::decide_exit(s.row, s.price, s.atr, s.daily, s.trigger, s.settings, s.context);
    EXPECT_DOUBLE_EQ(d.new_stop, 50) << "50.5 - 1.25 is raised to the entry";
    EXPECT_DOUBLE_EQ(d.new_peak, 50.5);
}

}  // namespace
