/*
 * Drives the staged profit exits through manage_exit, which reads the position, tape, bars and
 * settings, returns a decision and updates the watch fields in the row. A watch is armed at a
 * price, follows the best price since, and fires once enough has been given back and enough
 * roll-over signs agree. The first-target watch trims part of the position and the runner watch
 * sells all of it. Since the row carries the watch from one pass to the next, tests check the row
 * as well as the decision. The stretch and roll-over helpers are tested on their own at the end.
 */
#include "desk_core/exit_manager.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

namespace {

using kestrune::Bar;
using kestrune::SettingsRecord;
using kestrune::SnapshotSlot;
using kestrune::SymbolState;
using kestrune::WaveTape;

// A fixed clock, so watch ages can be set to the exact millisecond.
constexpr std::int64_t kNow = 1'765'000'000'000;

SettingsRecord staged_settings() {
    SettingsRecord s;
    s.enable_tp1_ratchet_trim = true;
    // Off by default, so the base scenario exercises the first-target trim alone; runner cases
    // switch it on.
    s.enable_staged_wave_exit = false;
    s.min_rr = 2;
    s.staged_wave_min_unr_r = 0;  // falls back to min_rr
    s.scale_out_frac = 0.33;
    s.staged_tp1_peak_noise_atr = 0.08;
    s.staged_tp1_tag_buffer_atr = 0.05;
    s.staged_wave_tight_profit_frac = 0.25;
    s.staged_wave_day_tight_giveback_atr = 0.35;
    s.staged_wave_swing_tight_giveback_atr = 0.5;
    s.staged_wave_veto_wide_atr_mult = 1;
    s.staged_wave_day_watch_ttl_ms = 2'700'000;
    s.staged_wave_swing_watch_ttl_ms = 432'000'000;
    s.staged_wave_day_wide_rsi = 68;
    s.staged_wave_day_wide_and = true;
    return s;
}

// Three bars; `points` of the four roll-over signs are on (for a long): the
// MACD turn, then a lower high, then the close under the VWAP.
SnapshotSlot slot_with(int points) {
    // The signs add up, so slot_with(3) also has the first two. The MACD turn is 0.1 against a
    // previous 0.2, the lower high 53.2 against 53.4, and the weak close 52.5 against a VWAP of
    // 52.8. The fourth is the slot's own roll_over flag. When a sign is off, its value lies on the
    // other side of the same comparison.
    SnapshotSlot slot;
    slot.atr = 1;
    slot.bars = {Bar{1, 52, 53, 51.5, 52.6, 100}, Bar{2, 52.6, 53.4, 52.2, 53, 100},
                 Bar{3, 53, points >= 2 ? 53.2 : 53.6, 52.3, 52.5, 100}};
    slot.snapshot.valid = true;
    slot.snapshot.macd_hist = points >= 1 ? 0.1 : 0.3;
    slot.snapshot.macd_hist_prev = 0.2;
    slot.snapshot.vwap = points >= 3 ? 52.8 : 52;
    slot.roll_over = points >= 4;
    return slot;
}

// The moment at a price, with a position ATR of 1, no grace and no veto.
kestrune::StagedExitContext at(double price, std::int64_t now_ms) {
    kestrune::StagedExitContext context;
    context.price = price;
    context.atr = 1;
    context.now_ms = now_ms;
    return context;
}

// A day long of 3 shares at 50 with one R of 1 and its first target at 52,
// the first-target watch armed at 52.1 that has seen 53.
struct Scenario {
    SymbolState row;
    SettingsRecord settings = staged_settings();
    WaveTape tape;
    int roll_points = 2;
    double price = 52.5;
    bool bands_veto = false;
    bool four_hour_veto = false;
    bool entry_grace = false;

    // At the default price of 52.5 the profit is (52.5 - 50) / 1 = 2.5 R, clear of the 1.75 R
    // floor, so a case that holds does so for its own reason.
    Scenario() {
        row.set_position(3, 50);
        row.day_entry = true;
        row.initial_risk = 1;
        row.target_price = 52;
        row.ext_tp1_watch = true;
        row.ext_tp1_arm_px = 52.1;
        row.ext_tp1_peak = 53;
        row.ext_tp1_since_ms = kNow - 60'000;
        tape.day = true;
        // Wide enough that the default 0.5 giveback can't override a veto by way of the wide ATR
        // (2 x 1 = 2).
        tape.atr = 2;
    }
};

// One row of the table: prepare alters a fresh scenario, the middle fields are the expected
// decision, and check_row looks at the watch state left behind.
struct ManageCase {
    const char* what;
    std::function<void(Scenario&)> prepare;
    int shares;
    const char* reason;
    bool scale;
    bool staged;
    bool veto_override;
    std::function<void(const SymbolState&)> check_row;
};

void PrintTo(const ManageCase& c, std::ostream* os) { *os << c.what; }

void tp1_disarmed(const SymbolState& row) {
    EXPECT_FALSE(row.ext_tp1_watch);
    EXPECT_EQ(row.ext_tp1_peak, 0);
    EXPECT_EQ(row.ext_tp1_arm_px, 0);
    EXPECT_EQ(row.ext_tp1_since_ms, 0);
}

// Used by the cases that hold: the arm price and time must be untouched, because a watch re-armed
// by mistake would also read as armed.
void tp1_armed_as_before(const SymbolState& row) {
    EXPECT_TRUE(row.ext_tp1_watch);
    EXPECT_EQ(row.ext_tp1_arm_px, 52.1);
    EXPECT_EQ(row.ext_tp1_since_ms, kNow - 60'000);
}

void runner_disarmed(const SymbolState& row) {
    EXPECT_FALSE(row.ext_runner_watch);
    EXPECT_EQ(row.ext_runner_reason, "");
    EXPECT_EQ(row.ext_runner_since_ms, 0);
}

// Clears the scenario's armed first-target watch, so that its one-share trim can't stand in for
// the runner's result.
void arm_runner(Scenario& s, double peak, double arm, std::int64_t since) {
    s.settings.enable_staged_wave_exit = true;
    s.row.ext_tp1_watch = false;
    s.row.ext_runner_watch = true;
    s.row.ext_runner_peak = peak;
    s.row.ext_runner_arm_px = arm;
    s.row.ext_runner_since_ms = since;
    s.row.ext_runner_reason = "wide: daily+5m stretch";
}

// Daily and 5-minute snapshots both stretched for a long at 52.5.
void stretched(Scenario& s) {
    // The day settings require both frames: 52.5 is above the upper band of 52, and an RSI of 70
    // is above the limit of 68.
    s.tape.daily.bb_upper = 52;
    s.tape.trigger.rsi = 70;
}

class ManageExit : public ::testing::TestWithParam<ManageCase> {};

TEST_P(ManageExit, StagedExitsArmAndFire) {
    const ManageCase& c = GetParam();
    Scenario s;
    c.prepare(s);
    kestrune::StagedExitContext context = at(s.price, kNow);
    context.entry_grace = s.entry_grace;
    context.bands_veto = s.bands_veto;
    context.four_hour_veto = s.four_hour_veto;
    // The row is passed by reference and changed in place, so check_row must run after this call.
    const auto d = kestrune::manage_exit(s.row, s.tape, slot_with(s.roll_points), s.settings, context);
    EXPECT_EQ(d.shares, c.shares);
    EXPECT_EQ(d.reason, c.reason);
    EXPECT_EQ(d.scale, c.scale);
    EXPECT_EQ(d.staged, c.staged);
    EXPECT_EQ(d.veto_override, c.veto_override);
    // An empty std::function throws when called, so a case without a row check has to be skipped
    // here.
    if (c.check_row) c.check_row(s.row);
}

// Giveback from the 53 peak at 52.5 is 0.5; the tight requirement is
// max(0.9 x 0.25, 1 x 0.35) = 0.35.
INSTANTIATE_TEST_SUITE_P(
    Scenarios, ManageExit,
    ::testing::Values(
        ManageCase{"a 3-share trim exits 1", [](Scenario&) {}, 1, "tp1 ratchet trim (wide+tight)", true, true, false,
                   tp1_disarmed},
        ManageCase{"a whole-fraction trim keeps the last share",
                   [](Scenario& s) { s.settings.scale_out_frac = 1.0; }, 2, "tp1 ratchet trim (wide+tight)", true, true,
                   false, tp1_disarmed},
        ManageCase{"roll-over count 1 holds", [](Scenario& s) { s.roll_points = 1; }, 0, "", false, false, false,
                   tp1_armed_as_before},
        ManageCase{"roll-over count 4 fires", [](Scenario& s) { s.roll_points = 4; }, 1,
                   "tp1 ratchet trim (wide+tight)", true, true, false, tp1_disarmed},
        ManageCase{"tight giveback not reached", [](Scenario& s) { s.price = 52.7; }, 0, "", false, false, false,
                   tp1_armed_as_before},
        ManageCase{"vetoed under twice the requirement holds", [](Scenario& s) { s.bands_veto = true; }, 0, "",
                   false, false, false, tp1_armed_as_before},
        ManageCase{"vetoed at twice the requirement fires",
                   [](Scenario& s) {
                       // This case vetoes through the four-hour flag and its neighbours through
                       // the bands flag, so both are shown to count as a veto.
                       s.four_hour_veto = true;
                       s.price = 52.25;  // giveback 0.75 >= 0.7
                   },
                   1, "tp1 ratchet trim (wide+tight) (veto override)", true, true, true, tp1_disarmed},
        ManageCase{"vetoed past the wide ATR fires",
                   [](Scenario& s) {
                       // The 0.5 giveback is short of twice the requirement, 0.7, which leaves the
                       // wide ATR as the way past the veto.
                       s.bands_veto = true;
                       s.tape.atr = 0.5;  // 0.5 x 1 <= 0.5
                   },
                   1, "tp1 ratchet trim (wide+tight) (veto override)", true, true, true, tp1_disarmed},
        ManageCase{"entry grace holds everything", [](Scenario& s) { s.entry_grace = true; }, 0, "", false, false,
                   false, tp1_armed_as_before},
        ManageCase{"both switches off holds",
                   [](Scenario& s) { s.settings.enable_tp1_ratchet_trim = false; }, 0, "", false, false, false,
                   tp1_armed_as_before},
        ManageCase{"tp1 watch past its TTL refreshes while beyond the target",
                   [](Scenario& s) { s.row.ext_tp1_since_ms = kNow - 2'700'001; }, 0, "", false, false, false,
                   [](const SymbolState& row) {
                       EXPECT_TRUE(row.ext_tp1_watch);
                       EXPECT_EQ(row.ext_tp1_since_ms, kNow);
                       // The refresh moves peak and arm price to the current price. The 0.5 given
                       // back from 53 is thereby forgotten, which is why this pass sells nothing.
                       EXPECT_EQ(row.ext_tp1_peak, 52.5);
                       EXPECT_EQ(row.ext_tp1_arm_px, 52.5);
                   }},
        ManageCase{"tp1 watch exactly at its TTL is kept", [](Scenario& s) { s.row.ext_tp1_since_ms = kNow - 2'700'000; },
                   1, "tp1 ratchet trim (wide+tight)", true, true, false, tp1_disarmed},
        ManageCase{"tp1 watch past its TTL disarms short of the tag",
                   [](Scenario& s) {
                       // One millisecond over the limit; the case before shows that an age equal
                       // to the TTL still counts as live.
                       s.row.ext_tp1_since_ms = kNow - 2'700'001;
                       // Past the target of 52 but short of target plus tag, 52.05. Profit is 2.03
                       // R, so it is the expired watch and not the profit floor that disarms.
                       s.price = 52.03;
                   },
                   0, "", false, false, false, tp1_disarmed},
        ManageCase{"a damaged tp1 watch time counts as past its TTL",
                   [](Scenario& s) { s.row.ext_tp1_since_ms = std::numeric_limits<std::int64_t>::min(); }, 0, "",
                   false, false, false,
                   [](const SymbolState& row) {
                       // Subtracting the smallest 64-bit value from the clock would overflow, so
                       // the age can't be taken by plain subtraction. The watch stays on because
                       // 52.5 is still beyond the tag, and it gets a new start time.
                       EXPECT_TRUE(row.ext_tp1_watch);
                       EXPECT_EQ(row.ext_tp1_since_ms, kNow);
                   }},
        ManageCase{"a damaged runner time counts as past its TTL",
                   [](Scenario& s) { arm_runner(s, 54, 53, std::numeric_limits<std::int64_t>::min()); }, 0, "", false,
                   false, false, runner_disarmed},
        ManageCase{"runner past its TTL without a stretch disarms without an exit",
                   [](Scenario& s) { arm_runner(s, 54, 53, kNow - 2'700'001); }, 0, "", false, false, false,
                   runner_disarmed},
        ManageCase{"runner past its TTL still stretched refreshes",
                   [](Scenario& s) {
                       arm_runner(s, 54, 53, kNow - 2'700'001);
                       stretched(s);
                   },
                   0, "", false, false, false,
                   [](const SymbolState& row) {
                       EXPECT_TRUE(row.ext_runner_watch);
                       EXPECT_EQ(row.ext_runner_since_ms, kNow);
                       // The old peak of 54 is replaced although it was higher, so giveback starts
                       // again from zero.
                       EXPECT_EQ(row.ext_runner_peak, 52.5);
                       EXPECT_EQ(row.ext_runner_reason, "wide: daily+5m stretch (TTL refresh)");
                   }},
        ManageCase{"runner exits every share",
                   [](Scenario& s) {
                       // Giveback is 53.2 - 52.5 = 0.7. The tight requirement is max(0.2 x 0.25,
                       // 0.35) = 0.35, so the exit fires, and for all 3 shares since a runner exit
                       // keeps nothing back.
                       arm_runner(s, 53.2, 53, kNow - 60'000);
                       s.roll_points = 3;
                   },
                   3, "staged wave exit (wide+tight)", false, true, false, runner_disarmed},
        ManageCase{"profit under the floor disarms both watches",
                   [](Scenario& s) {
                       // Set by hand and not through arm_runner, so the first-target watch stays
                       // armed beside it and a single pass has to clear both.
                       s.row.ext_runner_watch = true;
                       s.row.ext_runner_since_ms = kNow;
                       s.row.ext_runner_reason = "wide: daily+5m stretch";
                       s.price = 51.7;  // 1.7 R < 2 - 0.25
                       s.roll_points = 0;
                   },
                   0, "", false, false, false,
                   [](const SymbolState& row) {
                       tp1_disarmed(row);
                       runner_disarmed(row);
                   }}));

TEST(ManageExitArming, FirstTargetWatchArmsPastTargetAndTag) {
    // Starts with no watch, then uses the same row for every pass, so each step depends on the
    // state the one before it left.
    Scenario s;
    s.row.ext_tp1_watch = false;
    s.row.ext_tp1_peak = 0;
    s.row.ext_tp1_arm_px = 0;
    s.row.ext_tp1_since_ms = 0;
    auto d = kestrune::manage_exit(s.row, s.tape, slot_with(2), s.settings, at(52.04, kNow));
    EXPECT_FALSE(s.row.ext_tp1_watch) << "52.04 is inside the 0.05 tag";
    d = kestrune::manage_exit(s.row, s.tape, slot_with(2), s.settings, at(52.1, kNow));
    EXPECT_EQ(d.shares, 0) << "armed this pass: nothing given back yet";
    EXPECT_TRUE(s.row.ext_tp1_watch);
    EXPECT_EQ(s.row.ext_tp1_peak, 52.1);
    EXPECT_EQ(s.row.ext_tp1_since_ms, kNow);

    // The peak follows only by more than the noise (0.08).
    kestrune::manage_exit(s.row, s.tape, slot_with(0), s.settings, at(52.15, kNow + 1));
    // 52.15 is 0.05 above the peak, within the noise, so the peak stays; 53 is 0.9 above it and
    // moves it.
    EXPECT_EQ(s.row.ext_tp1_peak, 52.1);
    kestrune::manage_exit(s.row, s.tape, slot_with(0), s.settings, at(53, kNow + 2));
    EXPECT_EQ(s.row.ext_tp1_peak, 53);
    // The arm price is still 52.1, so the requirement is max(0.9 x 0.25, 0.35) = 0.35, and the 0.5
    // given back exceeds it.
    d = kestrune::manage_exit(s.row, s.tape, slot_with(2), s.settings, at(52.5, kNow + 3));
    EXPECT_EQ(d.shares, 1);
    EXPECT_EQ(d.reason, "tp1 ratchet trim (wide+tight)");
}

// A short of 3 at 50 (one R of 1, first target 48) whose watch armed at
// 47.9 and saw 47; at 47.5 it has given back 0.5 against a requirement of
// 0.35, with three roll-over signs for a short.
TEST(ManageExitShort, FirstTargetTrimOnAFallKeepsTheLastShare) {
    // The three signs for a short are the histogram rising from -0.3 to -0.1, the last low of 47.1
    // above 46.9, and the close of 47.5 over the VWAP of 47.4.
    SnapshotSlot slot;
    slot.atr = 1;
    slot.bars = {Bar{1, 48, 48.5, 47, 47.5, 1}, Bar{2, 47.5, 48, 46.9, 47.2, 1}, Bar{3, 47.2, 47.8, 47.1, 47.5, 1}};
    slot.snapshot.macd_hist = -0.1;
    slot.snapshot.macd_hist_prev = -0.3;
    slot.snapshot.vwap = 47.4;
    ASSERT_EQ(kestrune::roll_over_count(false, slot), 3);
    for (const double frac : {0.33, 1.0}) {
        Scenario s;
        s.settings.scale_out_frac = frac;
        // A negative share count makes the position short. The initial risk of 1 comes from the
        // scenario, so at 47.5 the profit is (50 - 47.5) / 1 = 2.5 R.
        s.row.set_position(-3, 50);
        s.row.target_price = 48;
        s.row.ext_tp1_arm_px = 47.9;
        s.row.ext_tp1_peak = 47;
        const auto d = kestrune::manage_exit(s.row, s.tape, slot, s.settings, at(47.5, kNow));
        // A fraction of 0.33 asks for 0.99 of a share and trims 1. A fraction of 1.0 asks for all
        // 3 but is held to 2, so that a runner remains.
        EXPECT_EQ(d.shares, frac < 1 ? 1 : 2) << frac;
        EXPECT_EQ(d.reason, "tp1 ratchet trim (wide+tight)");
        EXPECT_TRUE(d.scale);
    }
    // The same watch on a rise past the target is a loss, not a target.
    Scenario s;
    s.row.set_position(-3, 50);
    s.row.target_price = 48;
    s.row.ext_tp1_arm_px = 48.1;
    s.row.ext_tp1_peak = 49;
    // At 48.5 the short is (50 - 48.5) / 1 = 1.5 R ahead, under the 1.75 R floor. Reading the rise
    // from 48.1 to 49 as progress, as for a long, would wrongly trim here.
    const auto d = kestrune::manage_exit(s.row, s.tape, slot, s.settings, at(48.5, kNow));
    EXPECT_EQ(d.shares, 0);
    EXPECT_FALSE(s.row.ext_tp1_watch) << "profit under the floor disarms it";
}

TEST(ManageExitArming, RunnerArmsOnTheStretchAfterTheScaleOut) {
    Scenario s;
    s.settings.enable_staged_wave_exit = true;
    // With the trim off and the position already scaled out, the runner watch is the one left to
    // arm.
    s.settings.enable_tp1_ratchet_trim = false;
    s.row.ext_tp1_watch = false;
    s.row.scaled_out = true;
    stretched(s);
    // The slot has no roll-over signs: arming needs the stretch alone, and the signs matter later
    // for firing.
    kestrune::manage_exit(s.row, s.tape, slot_with(0), s.settings, at(52.5, kNow));
    EXPECT_TRUE(s.row.ext_runner_watch);
    EXPECT_EQ(s.row.ext_runner_reason, "wide: daily+5m stretch");
    EXPECT_EQ(s.row.ext_runner_arm_px, 52.5);
}

TEST(StretchState, DaySwingAndShort) {
    SettingsRecord s = staged_settings();
    WaveTape tape;
    tape.day = true;
    tape.daily.bb_upper = 52;
    std::string text = "old";
    EXPECT_FALSE(kestrune::stretch_state(s, true, 52.5, tape, text)) << "the 5-minute frame is not stretched";
    // A false result also clears the caller's text, so an old reason can't survive.
    EXPECT_EQ(text, "");
    // With the setting off, either frame is enough, and the daily band alone now counts.
    s.staged_wave_day_wide_and = false;
    EXPECT_TRUE(kestrune::stretch_state(s, true, 52.5, tape, text));
    EXPECT_EQ(text, "wide: daily or 5m stretch");

    tape.day = false;
    tape.swing = true;
    EXPECT_FALSE(kestrune::stretch_state(s, true, 52.5, tape, text));
    // For a swing the daily band is not enough by itself; the four-hour flag supplies the second
    // frame.
    tape.four_hour_stretch = true;
    EXPECT_TRUE(kestrune::stretch_state(s, true, 52.5, tape, text));
    EXPECT_EQ(text, "wide: daily+1H/4H stretch");

    // A new tape, so the long's upper band and four-hour flag can't leak into the short checks.
    WaveTape short_tape;
    short_tape.swing = true;
    short_tape.daily.bb_percent_b = -0.1;
    // The RSI limit is mirrored for a short: 34 is under 35 and counts, 36 does not. The daily
    // side is met by a percent-b below zero, meaning price under the lower band.
    short_tape.trigger.rsi = 34;  // 100 - 65 = 35
    EXPECT_TRUE(kestrune::stretch_state(s, false, 40, short_tape, text));
    short_tape.trigger.rsi = 36;
    EXPECT_FALSE(kestrune::stretch_state(s, false, 40, short_tape, text));
}

TEST(RollOverCount, CountsEachSignOnce) {
    for (int points = 0; points <= 4; ++points) {
        EXPECT_EQ(kestrune::roll_over_count(true, slot_with(points)), points) << points;
    }
    SnapshotSlot two_bars = slot_with(4);
    // With two bars the count is 0 even though the MACD turn and the roll_over flag are still set,
    // so too little history silences every sign.
    two_bars.bars.pop_back();
    EXPECT_EQ(kestrune::roll_over_count(true, two_bars), 0);

    // A short reads the signs the other way: histogram up, a higher low,
    // the close over the VWAP.
    SnapshotSlot short_slot;
    // The last low of 48.8 is above 48.5 and the close of 49.6 is over 49.4; with the rising
    // histogram that makes 3.
    short_slot.bars = {Bar{1, 50, 50.5, 49, 49.5, 1}, Bar{2, 49.5, 50, 48.5, 49, 1}, Bar{3, 49, 49.8, 48.8, 49.6, 1}};
    short_slot.snapshot.macd_hist = -0.1;
    short_slot.snapshot.macd_hist_prev = -0.3;
    short_slot.snapshot.vwap = 49.4;
    EXPECT_EQ(kestrune::roll_over_count(false, short_slot), 3);
}

TEST(RollOverCount, UsesTheNineBarEmaWithMoreThanEightBars) {
    SnapshotSlot slot;
    // The closes climb from 50.5 in steps of 0.1, so dropping the last one to 50 puts it under any
    // average of them.
    for (int i = 0; i < 9; ++i) slot.bars.push_back(Bar{i, 50, 51, 49.5, 50.5 + i * 0.1, 1});
    slot.bars.back().close = 50;  // under the average of the rising closes
    slot.bars.back().high = 52;   // no lower high
    // A rising histogram gives no MACD turn, which leaves the close under the average as the one
    // sign counted.
    slot.snapshot.macd_hist = 0.3;
    slot.snapshot.macd_hist_prev = 0.2;
    EXPECT_EQ(kestrune::roll_over_count(true, slot), 1);
    // Removing the oldest bar leaves the last close, the highs and the histogram as they were, so
    // the drop from 1 to 0 comes from the bar count alone.
    slot.bars.erase(slot.bars.begin());
    EXPECT_EQ(kestrune::roll_over_count(true, slot), 0) << "8 bars: no EMA";
}

}  // namespace
