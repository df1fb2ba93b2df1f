/*
 * Checks the steps from cluster scores to an entry decision and the text that reports it. Scores
 * become long, short or no leans, and two separate models then decide: one counts aligned and
 * opposing clusters, the other asks for trend permission first and a momentum trigger second. The
 * models write action, window and size into the CommitteeVerdict they receive, so a case fills the
 * verdict, tape and settings, makes the call and reads the same verdict back. Settings start from
 * the defaults, with overrides where a case depends on a limit. The text tests compare whole
 * strings, so a change of wording or spacing fails them.
 */
#include "signals/committee/entry_models.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/text/number_text.h"
#include "signals/committee/committee_status.h"

namespace kestrune {
namespace {

// Returns a fresh record by value, so a test can change its switches without affecting another
// test.
SettingsRecord settings() { return make_default_settings(); }

// The 60 and 40 lines come from the default settings, so changing those defaults breaks this test.
// Both lines belong to the lean: 60 is already long and 40 already short, while 59.99 stays
// neutral.
TEST(ClusterLean, LinesAreInclusive) {
    const SettingsRecord s = settings();
    EXPECT_EQ(cluster_lean(60, "X", false, s), kLeanLong);
    EXPECT_EQ(cluster_lean(59.99, "X", false, s), kLeanNone);
    EXPECT_EQ(cluster_lean(40, "X", false, s), kLeanShort);
    // With the third argument true, a score of 80 gives no lean when the label is "NONE" or empty.
    // With it false, the same "NONE" label no longer matters and 80 leans long.
    EXPECT_EQ(cluster_lean(80, "NONE", true, s), kLeanNone);
    EXPECT_EQ(cluster_lean(80, "", true, s), kLeanNone);
    EXPECT_EQ(cluster_lean(80, "NONE", false, s), kLeanLong);
}

// Isolation works on one lean at a time and looks at the label behind it as well as the direction.
// For the two strategies in the loop a short lean from DOWNTREND is dropped to none, while a long
// lean passes through unchanged.
TEST(IsolateSetupLean, DropsOnlyTheObjectionsTheStrategyIgnores) {
    SettingsRecord s = settings();
    s.enable_strategy_isolation = true;
    s.trend_mode_ignore_rsi_ob = true;
    BookTape tape;
    for (const char* strategy : {"Mean Reversion", "Fade Rally"}) {
        tape.strategy = strategy;
        EXPECT_EQ(isolate_setup_lean(kLeanShort, "trend", "DOWNTREND", tape, s), kLeanNone) << strategy;
        EXPECT_EQ(isolate_setup_lean(kLeanLong, "trend", "UPTREND", tape, s), kLeanLong) << strategy;
    }
    // A dip buyer ignores HYPER-OVERBOUGHT as an objection but still hears BEARISH, so the label
    // decides and not just the short direction.
    tape.strategy = "Buy The Dip Uptrend";
    EXPECT_EQ(isolate_setup_lean(kLeanShort, "mom", "HYPER-OVERBOUGHT", tape, s), kLeanNone);
    EXPECT_EQ(isolate_setup_lean(kLeanShort, "mom", "BEARISH", tape, s), kLeanShort);
    tape.strategy = "Sell The Rip Downtrend";
    EXPECT_EQ(isolate_setup_lean(kLeanShort, "mom", "OVERSOLD", tape, s), kLeanNone);
    // Repeats the OVERSOLD call from just above with isolation off. The short lean now survives,
    // which shows that the switch guards the dropping.
    s.enable_strategy_isolation = false;
    EXPECT_EQ(isolate_setup_lean(kLeanShort, "mom", "OVERSOLD", tape, s), kLeanShort);
}

TEST(VoteLeans, CountsAroundTheDeadBand) {
    // With a band of 0.08, 0.1 counts up and -0.09 counts down. The vote at exactly 0.08 is flat,
    // because the band includes its edge. The 0.9 vote has weight 0 and is left out of the total
    // too, so four votes give a total of 3.
    const VoteLeanCounts c = count_vote_leans({{0.1, 1}, {-0.09, 1}, {0.08, 1}, {0.9, 0}}, 0.08);
    EXPECT_EQ(c.total, 3);
    EXPECT_EQ(c.up, 1);
    EXPECT_EQ(c.down, 1);
    EXPECT_EQ(c.flat, 1);
    CommitteeVerdict v;
    // Three calls leave two reasons: a long lean is quoted plainly, a short lean is worded as
    // being against the entry, and no lean adds nothing.
    add_cluster_reason(kLeanLong, "Mom", "BULLISH", v);
    add_cluster_reason(kLeanShort, "Trend", "DOWNTREND", v);
    add_cluster_reason(kLeanNone, "Vol", "COILING", v);
    EXPECT_EQ(v.reasons, (std::vector<std::string>{"Mom BULLISH", "Trend against (DOWNTREND)"}));
}

// One row of the quorum table. `size` is the size offered to the model and `size_mult` the size
// expected back. `name` becomes part of the test name, so it must be unique and use only letters,
// digits and underscores.
struct QuorumCase {
    std::string name;
    double score;
    int aligned, opposing;
    double size;
    bool toxic;
    EntryAction action;
    std::string window;
    double size_mult;
};

class QuorumEntryState : public ::testing::TestWithParam<QuorumCase> {};

TEST_P(QuorumEntryState, Decides) {
    const QuorumCase& c = GetParam();
    SettingsRecord s = settings();
    // Pins the three limits the rows are built around, so the table does not move when the
    // defaults change.
    s.min_score = 60;
    s.min_committee_agree = 2;
    s.max_signal_conflicts = 1;
    CommitteeVerdict v;
    v.score = c.score;
    quorum_entry_state(v, s, c.aligned, c.opposing, c.size, c.toxic);
    EXPECT_EQ(v.action, c.action);
    EXPECT_EQ(v.window, c.window);
    EXPECT_DOUBLE_EQ(v.size_mult, c.size_mult);
}

// Rows sit in pairs around a limit. Size 0.5 is safe and 0.55 buys; toxic flow halves 1 to 0.5 and
// so lands on safe too. A score of 60 fires, 59.9 waits, 48 still waits and 47.9 passes. Two
// opposing clusters exceed the limit of 1 and close the window even at 59.9, so the conflict limit
// outranks waiting. Size 0 keeps the FIRE window but turns the action into a pass.
INSTANTIATE_TEST_SUITE_P(
    Cases, QuorumEntryState,
    ::testing::Values(QuorumCase{"aligned2_fires", 70, 2, 0, 1, false, EntryAction::buy, "FIRE", 1},
                      QuorumCase{"half_size_is_safe", 70, 2, 0, 0.5, false, EntryAction::safe, "FIRE", 0.5},
                      QuorumCase{"size_055_buys", 70, 2, 0, 0.55, false, EntryAction::buy, "FIRE", 0.55},
                      QuorumCase{"toxic_halves", 70, 2, 0, 1, true, EntryAction::safe, "FIRE", 0.5},
                      QuorumCase{"no_size_passes_on_fire", 70, 2, 0, 0, false, EntryAction::pass, "FIRE", 0},
                      QuorumCase{"aligned1_waits_not_safe", 70, 1, 0, 1, false, EntryAction::pass, "CLOSED", 0},
                      QuorumCase{"too_many_conflicts", 70, 3, 2, 1, false, EntryAction::pass, "CLOSED", 0},
                      QuorumCase{"conflicts_at_the_limit_fire", 70, 3, 1, 1, false, EntryAction::buy, "FIRE", 1},
                      QuorumCase{"score_at_min_fires", 60, 2, 0, 1, false, EntryAction::buy, "FIRE", 1},
                      QuorumCase{"score_under_min_waits", 59.9, 2, 0, 1, false, EntryAction::wait, "ARMED", 0},
                      QuorumCase{"conflicts_over_the_limit_never_wait", 59.9, 3, 2, 1, false, EntryAction::pass, "CLOSED", 0},
                      QuorumCase{"armed_near_score", 48, 2, 0, 1, false, EntryAction::wait, "ARMED", 0},
                      QuorumCase{"below_armed_score", 47.9, 2, 0, 1, false, EntryAction::pass, "CLOSED", 0}),
    [](const ::testing::TestParamInfo<QuorumCase>& info) { return info.param.name; });

// Two aligned clusters miss the quorum of 3 but still earn a safe entry, whereas the table's
// single aligned cluster, short of a quorum of 2, gets a pass. The size falls from 1 to 0.25:
// toxic flow halves it and the split committee halves it again.
TEST(QuorumEntryState, SafeRuleNeedsTwoAligned) {
    SettingsRecord s = settings();
    s.min_score = 60;
    s.min_committee_agree = 3;
    s.max_signal_conflicts = 1;
    CommitteeVerdict v;
    v.score = 70;
    quorum_entry_state(v, s, 2, 0, 1, true);
    EXPECT_EQ(v.action, EntryAction::safe);
    EXPECT_DOUBLE_EQ(v.size_mult, 0.25);
}

// The last argument selects the short side. A long needs momentum of at least 55 and a short at
// most 45, both inclusive. The label must match in exact case and belong to the side, so PULLBACK
// at 30 does not trigger a short.
TEST(MomentumTrigger, ThresholdsAndLabels) {
    EXPECT_TRUE(momentum_trigger("PULLBACK", 55, false));
    EXPECT_FALSE(momentum_trigger("PULLBACK", 54.99, false));
    EXPECT_FALSE(momentum_trigger("pullback", 70, false));
    EXPECT_TRUE(momentum_trigger("FADE", 45, true));
    EXPECT_FALSE(momentum_trigger("FADE", 45.01, true));
    EXPECT_FALSE(momentum_trigger("PULLBACK", 30, true));
}

// One row of the permission table. `code` is the expected refusal, and an empty code means the
// entry is permitted.
struct GateCase {
    std::string name;
    bool short_side;
    std::string strategy;
    std::string trend, location, structure;
    double sma50, sma200, daily_adx;
    bool systemic, incoherent, holding, day_book;
    std::string code;
};

class TrendPermissionGate : public ::testing::TestWithParam<GateCase> {};

TEST_P(TrendPermissionGate, FirstMatchWins) {
    const GateCase& c = GetParam();
    SettingsRecord s = settings();
    // Turns on the switchable blocks together, so a row's result depends on its tape and labels
    // and not on a default. The ADX line is pinned at 25 for the knife rows, which use 30 and 20.
    s.perm_block_chaos = true;
    s.perm_block_location = true;
    s.perm_require_above_200 = true;
    s.perm_require_50_over_200 = true;
    s.perm_block_counter_trend = true;
    s.SCORE_ADX_TREND = 25;
    BookTape tape;
    tape.short_side = c.short_side;
    tape.strategy = c.strategy;
    tape.holding = c.holding;
    tape.day_book = c.day_book;
    tape.daily.sma50 = c.sma50;
    tape.daily.sma200 = c.sma200;
    tape.daily.adx = c.daily_adx;
    tape.daily.hurst = 0.6;
    CommitteeVerdict v;
    v.trend_label = c.trend;
    // The location text travels in the volatility label, while the structure label is a separate
    // input that matters for day books in the rows below.
    v.volatility_label = c.location;
    v.structure_label = c.structure;
    EXPECT_EQ(trend_permission_gate(v, tape, s, c.systemic, c.incoherent), c.code);
}

// The first row sets systemic and incoherent together and expects systemic_risk, which fixes their
// order. Averages of 0 trigger no cross rule; 90 under 100 does for a long, but not for Mean
// Reversion. The sides are not mirror images: Mean Reversion is still refused below the 200 line,
// while Fade Rally is allowed above it, and systemic risk does not stop a short. Counter-trend
// strategies meet the knife rule instead, where a daily ADX of 30 blocks and 20 does not. AT
// SUPPLY as structure blocks only the day book.
INSTANTIATE_TEST_SUITE_P(
    Rules, TrendPermissionGate,
    ::testing::Values(
        GateCase{"long_systemic", false, "", "UPTREND", "", "", 0, 0, 0, true, true, false, false, "systemic_risk"},
        GateCase{"long_incoherent", false, "", "UPTREND", "", "", 0, 0, 0, false, true, false, false,
                 "incoherent_momentum"},
        GateCase{"long_chaos", false, "", "UPTREND", "CHAOS", "", 0, 0, 0, false, false, false, false, "chaos"},
        GateCase{"long_chaos_holding", false, "", "UPTREND", "CHAOS", "", 0, 0, 0, false, false, true, false, ""},
        GateCase{"long_supply", false, "", "UPTREND", "AT SUPPLY", "", 0, 0, 0, false, false, false, false,
                 "bad_location"},
        GateCase{"long_day_structure", false, "", "UPTREND", "", "AT SUPPLY", 0, 0, 0, false, false, false, true,
                 "bad_location"},
        GateCase{"long_swing_structure", false, "", "UPTREND", "", "AT SUPPLY", 0, 0, 0, false, false, false, false,
                 ""},
        GateCase{"long_below_200", false, "Mean Reversion", "BELOW 200", "", "", 0, 0, 0, false, false, false, false,
                 "below_200"},
        GateCase{"long_death_cross", false, "", "UPTREND", "", "", 90, 100, 0, false, false, false, false,
                 "sma50_below_200"},
        GateCase{"long_death_cross_mr", false, "Mean Reversion", "UPTREND", "", "", 90, 100, 0, false, false, false,
                 false, ""},
        GateCase{"long_counter_trend", false, "", "DOWNTREND", "", "", 0, 0, 0, false, false, false, false,
                 "counter_trend"},
        GateCase{"long_falling_knife", false, "Mean Reversion", "STRONG DOWN", "", "", 0, 0, 30, false, false, false,
                 false, "falling_knife"},
        GateCase{"long_mr_weak_fall", false, "Mean Reversion", "STRONG DOWN", "", "", 0, 0, 20, false, false, false,
                 false, ""},
        GateCase{"long_permitted", false, "", "UPTREND", "", "", 100, 90, 0, false, false, false, false, ""},
        GateCase{"short_systemic_ignored", true, "", "DOWNTREND", "", "", 0, 0, 0, true, false, false, false, ""},
        GateCase{"short_incoherent", true, "", "DOWNTREND", "", "", 0, 0, 0, false, true, false, false,
                 "incoherent_momentum"},
        GateCase{"short_demand", true, "", "DOWNTREND", "AT LOWER BAND", "", 0, 0, 0, false, false, false, false,
                 "bad_location"},
        GateCase{"short_above_200", true, "", "ABOVE 200", "", "", 0, 0, 0, false, false, false, false, "above_200"},
        GateCase{"short_above_200_fade", true, "Fade Rally", "ABOVE 200", "", "", 0, 0, 0, false, false, false, false,
                 ""},
        GateCase{"short_golden_cross", true, "", "DOWNTREND", "", "", 110, 100, 0, false, false, false, false,
                 "sma50_above_200"},
        GateCase{"short_counter_trend", true, "", "STRONG UP", "", "", 0, 0, 0, false, false, false, false,
                 "counter_trend"},
        GateCase{"short_rising_knife", true, "Fade Rally", "UPTREND", "", "", 0, 0, 30, false, false, false, false,
                 "rising_knife"}),
    [](const ::testing::TestParamInfo<GateCase>& info) { return info.param.name; });

// A verdict with permission (neutral trend) and a momentum trigger.
struct ModelSetup {
    CommitteeVerdict verdict;
    BookTape tape;
    // Each setup owns its settings, so several can live in one test without sharing changes.
    SettingsRecord settings = make_default_settings();
    ModelSetup() {
        verdict.momentum_label = "PULLBACK";
        verdict.momentum = 60;
        verdict.trend_label = "UPTREND";
        // Without this switch the DOWNTREND cases below would not be refused as counter-trend.
        settings.perm_block_counter_trend = true;
    }
};

// Permission is decided before the trigger: a refused setup passes even though its momentum of 60
// would trigger.
TEST(PermissionTriggerModel, NoPermissionPassesNoTriggerWaits) {
    ModelSetup m;
    m.verdict.trend_label = "DOWNTREND";
    permission_trigger_model(m.verdict, m.tape, m.settings, false, false, false);
    EXPECT_EQ(m.verdict.action, EntryAction::pass);
    EXPECT_FALSE(m.verdict.permission);

    ModelSetup bypass;
    bypass.verdict.trend_label = "DOWNTREND";
    // The bypass makes the model grant permission, yet committee_permission still returns
    // counter_trend for the same inputs. The override therefore shows in the verdict and does not
    // hide the underlying refusal.
    bypass.tape.gate_bypass = kGateBypassPermission;
    permission_trigger_model(bypass.verdict, bypass.tape, bypass.settings, false, false, false);
    EXPECT_TRUE(bypass.verdict.permission);
    EXPECT_EQ(committee_permission(bypass.verdict, bypass.tape, bypass.settings), "counter_trend");

    ModelSetup idle;
    // Momentum 50 is under the long trigger line of 55, so a permitted setup stays armed and
    // waits.
    idle.verdict.momentum = 50;
    permission_trigger_model(idle.verdict, idle.tape, idle.settings, false, false, false);
    EXPECT_EQ(idle.verdict.action, EntryAction::wait);
    EXPECT_EQ(idle.verdict.window, "ARMED");
}

// The same permitted and triggered setup, with nothing confirming it, ends differently by book: a
// swing enters at half size, a day tape stays armed.
TEST(PermissionTriggerModel, UnconfirmedSwingIsSafeButADayTapeWaits) {
    ModelSetup swing;
    permission_trigger_model(swing.verdict, swing.tape, swing.settings, false, false, false);
    EXPECT_EQ(swing.verdict.action, EntryAction::safe);
    EXPECT_EQ(swing.verdict.window, "FIRE");
    EXPECT_DOUBLE_EQ(swing.verdict.size_mult, 0.5);

    ModelSetup day;
    day.tape.day_book = true;
    permission_trigger_model(day.verdict, day.tape, day.settings, false, false, false);
    EXPECT_EQ(day.verdict.action, EntryAction::wait);
    EXPECT_EQ(day.verdict.window, "ARMED");
    EXPECT_EQ(day.verdict.reasons.back(), "Day tape needs VWAP reclaim or location — no half-size SAFE");

    // Price 100 above a VWAP of 99 lifts the same setup from waiting to a full-size buy.
    day.tape.trigger.vwap = 99;  // a reclaim confirms the day entry
    day.tape.price = 100;
    // The verdict is used a second time, so the reasons from the first run are removed before the
    // model runs again.
    day.verdict.reasons.clear();
    permission_trigger_model(day.verdict, day.tape, day.settings, false, false, false);
    EXPECT_EQ(day.verdict.action, EntryAction::buy);
    EXPECT_DOUBLE_EQ(day.verdict.size_mult, 1.0);
}

TEST(PermissionTriggerModel, KnifeShieldAndToxicFlow) {
    ModelSetup knife;
    knife.tape.strategy = "Buy The Dip Uptrend";
    // The width change counts only together with the valid flag. A positive change means widening
    // bands, and the dip strategy then waits although its trigger is present.
    knife.tape.band_ctx_valid = true;
    knife.tape.band_ctx_width_change = 0.01;
    permission_trigger_model(knife.verdict, knife.tape, knife.settings, false, false, false);
    EXPECT_EQ(knife.verdict.gate, "knife_shield");
    EXPECT_EQ(knife.verdict.action, EntryAction::wait);
    EXPECT_EQ(knife.verdict.reasons.back(), "Knife shield — bands are expanding and not coiled, dip stays armed");

    ModelSetup toxic;
    // Confirmation is supplied so that toxic flow is the one thing left to stop the entry.
    toxic.verdict.flow_label = "VOL SURGE";  // confirmed
    permission_trigger_model(toxic.verdict, toxic.tape, toxic.settings, true, false, false);
    EXPECT_EQ(toxic.verdict.gate, "toxic_flow");
    EXPECT_EQ(toxic.verdict.reasons.back(), "Toxic flow — no new entry");

    ModelSetup holding = ModelSetup{};
    holding.verdict.flow_label = "VOL SURGE";
    // For a position already held, the same toxic flag does not end in the toxic_flow gate, and
    // the action becomes safe.
    holding.tape.holding = true;
    permission_trigger_model(holding.verdict, holding.tape, holding.settings, true, false, false);
    EXPECT_EQ(holding.verdict.action, EntryAction::safe);  // the step for holders, not the toxic one
    EXPECT_NE(holding.verdict.gate, "toxic_flow");
}

// The prices follow from entry 100 and ATR 1.5: the stop is 100 - 2 x 1.5 = 97, the first target
// 100 + 4 x 1.5 = 106, and the target distance of 6 over the risk of 3 gives 2.00R. The signed
// score 0.4567 is printed with two decimals as 0.46.
TEST(CommitteeStatusText, GoldenLines) {
    SettingsRecord s = make_default_settings();
    s.atr_stop_mult = 2;
    s.atr_profit_mult = 4;
    s.trail_atr_mult = 2.5;
    s.scaled_trail_atr_mult = 1.5;
    s.max_dollar_risk_pct = 1;
    s.max_trade_risk_pct = 2;
    s.min_rr = 2.5;
    BookTape tape;
    tape.price = 100;
    tape.trigger.atr = 1.5;
    tape.strategy = "Buy The Dip Uptrend";
    CommitteeVerdict v;
    v.action = EntryAction::buy;
    v.window = "FIRE";
    v.signed_s = 0.4567;
    v.trigger = true;
    v.momentum_label = "PULLBACK";
    v.trend_label = "UPTREND";
    v.structure_label = "AT DEMAND";
    v.volatility_label = "COILING";
    v.flow_label = "VOL SURGE";
    v.pattern_label = "NONE";
    v.reasons = {"Mom PULLBACK"};
    committee_status_text(v, tape, s, StatusFlags{true, false, true});
    EXPECT_EQ(v.status_line, "BUY  FIRE  (committee long)  S=0.46  · PULLBACK");
    EXPECT_EQ(v.entry_line,
              "LONG  entry ~100.00  |  SL 97.00 (2.00 ATR)  |  TP1 106.00 (2.00R scale 1/3)  |  TP2 trail "
              "peak-2.50/1.50 ATR  |  risk 1.00%–2.00% equity");
    EXPECT_EQ(v.context_line,
              "Daily UPTREND / Buy The Dip Uptrend. Trigger PULLBACK on RSI/MACD. Location AT DEMAND/COILING, flow "
              "VOL SURGE, MR NONE. S 0.46.");
    EXPECT_EQ(v.invalidation_line,
              "Invalidation: trail/ATR stop, death cross vs 200-DMA, chaos/entropy, or BEAR_VOLATILE. Day tape "
              "flattens ~15:50 ET unless daily permission is still armed. Candle volume imbalance elevated. RSI "
              "extended without volume. Do not scale before 2.5R.");
    // The status line is placed ahead of the reasons already present, so the first reason repeats
    // it.
    EXPECT_EQ(v.reasons, (std::vector<std::string>{v.status_line, "Mom PULLBACK"}));
}

struct StatusCase {
    EntryAction action;
    std::string window;
    bool short_side;
    std::string line;
};

// The verdict has no trigger and no momentum label, so the lines end after the score. Of these
// rows only the buy names the side; the short pass reads like a refusal for either side. The score
// keeps its sign and two decimals.
TEST(CommitteeStatusText, StatusLineForEachAction) {
    for (const StatusCase& c :
         {StatusCase{EntryAction::wait, "ARMED", false, "WAIT  ARMED  (daily permission, waiting for trigger)  S=-0.10"},
          StatusCase{EntryAction::safe, "FIRE", false, "SAFE  FIRE  (split committee, reduced size)  S=-0.10"},
          StatusCase{EntryAction::buy, "FIRE", true, "BUY  FIRE  (committee short)  S=-0.10"},
          StatusCase{EntryAction::pass, "CLOSED", true, "PASS  CLOSED  (no permission)  S=-0.10"}}) {
        CommitteeVerdict v;
        v.action = c.action;
        v.window = c.window;
        v.signed_s = -0.1;
        BookTape tape;
        tape.short_side = c.short_side;
        committee_status_text(v, tape, make_default_settings(), {});
        EXPECT_EQ(v.status_line, c.line);
    }
}

// With the ATR left unset, the stop and first target are omitted rather than printed at the entry
// price. A short trails up from the trough, where a long trails down from the peak.
TEST(CommitteeStatusText, WithoutAtrOnlyEntryTrailAndRisk) {
    SettingsRecord s = make_default_settings();
    BookTape tape;
    tape.price = 50;
    tape.short_side = true;
    CommitteeVerdict v;
    committee_status_text(v, tape, s, {});
    // The multipliers are formatted from the settings in use, so this line keeps matching if the
    // defaults change.
    EXPECT_EQ(v.entry_line, "SHORT  entry ~50.00  |  TP2 trail trough+" + format_fixed(s.trail_atr_mult, 2) + "/" +
                                format_fixed(s.scaled_trail_atr_mult, 2) + " ATR  |  risk " +
                                format_fixed(s.max_dollar_risk_pct, 2) + "%–" +
                                format_fixed(s.max_trade_risk_pct, 2) + "% equity");
    // rfind with position 0 can match only at the start, so this is a prefix check; a short says
    // cover where a long says stop.
    EXPECT_EQ(v.invalidation_line.rfind("Invalidation: trail/ATR cover", 0), 0u);
}

}  // namespace
}  // namespace kestrune
