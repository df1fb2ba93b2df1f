/*
 * Pins the behaviour of SymbolState itself, from its defaults to the decisions it makes about
 * entries, stops, fills and time limits. Operations that clear fields are compared against exact
 * lists of names, using the filled row and probes of the shared fixture header. Decision methods
 * run as tables of cases that start from a default or small prepared row and change only what the
 * case is about. The seeding and anchor tests call methods in sequence on one row, because earlier
 * calls leave values such as initial_risk or the cached basis stop that later calls must respect.
 */
#include "desk_core/symbol_state.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "desk_core/symbol_state_fields.h"
#include "foundation/settings/settings_record.h"

namespace {

using desk_core_test::all_fields;
using desk_core_test::changed_fields;
using desk_core_test::filled_row;
using kestrune::CommitteeVerdict;
using kestrune::EntryAction;
using kestrune::OrderSide;
using kestrune::SettingsRecord;
using kestrune::SymbolState;

// Takes its argument by value, so the caller's list keeps its order. Needed because changed_fields
// reports in probe order while the expected lists are grouped by meaning.
std::vector<std::string> sorted(std::vector<std::string> names) {
    std::sort(names.begin(), names.end());
    return names;
}

TEST(SymbolStateFields, FilledRowDiffersFromTheDefaultInEveryField) {
    // The keep/clear tests below rely on this: a field that still held its
    // default would look "cleared" whatever the operation did.
    EXPECT_EQ(changed_fields(SymbolState{}, filled_row()).size(), all_fields().size());
}

TEST(SymbolStateDefaults, AreTheRowOfANewTicker) {
    const SymbolState row;
    // These are the defaults that a plain zero or empty value would not match, which matters to
    // the reset tests: clearing a field means returning it to the value here. The -1 keeps an
    // unset minute count apart from an entry made right at the open, and 0.5 is an even chance.
    EXPECT_EQ(row.strategy, "Standard");
    EXPECT_EQ(row.tape_side, "long");
    EXPECT_EQ(row.entry_minutes_from_open, -1);
    EXPECT_EQ(row.entry_p_win, 0.5);
    EXPECT_EQ(row.side, 0);
    EXPECT_FALSE(row.holding);
    EXPECT_EQ(row.verdict.window, "CLOSED");
    EXPECT_FALSE(row.snapshots[1].valid);
}

TEST(SymbolStateResetToFlat, ClearsExactlyThePositionEntryExitAndRestingFields) {
    SymbolState row = filled_row();
    // Drops the whole trade record but not the order in flight: working, pending_order_id,
    // pending_side and pending_qty stay, though pending_client_id and pending_limit_price go. The
    // watched tape_side, the realized profit, the session counters and the re-entry block also
    // survive.
    row.reset_to_flat();
    const std::vector<std::string> cleared = {
        "qty", "holding", "avg_price", "side", "stop_price", "target_price", "peak_price", "unrealized_pnl",
        "scaled_out", "initial_risk", "entry_stop_dist", "entry_target_dist", "exit_rule", "entry_book",
        "entry_lead", "entry_strategy", "entry_signed_s", "entry_score", "entry_regime_class",
        "entry_minutes_from_open", "entry_p_win", "entry_flow_label", "entry_ts_ms", "anchor_px",
        "anchor_exit_basis_stop", "anchor_below_since_ms", "pending_client_id", "pending_limit_price",
        "entry_action", "day_entry", "permission_be", "resting_stop_id", "resting_stop_price", "resting_stop_qty",
        "resting_target_id", "resting_target_price", "resting_target_qty", "resting_oco_stop_id",
        "resting_oco_stop_price", "resting_oco_stop_qty", "entry_atr", "entry_decision_px", "exit_decision_px",
        "ext_tp1_watch", "ext_tp1_peak", "ext_tp1_arm_px", "ext_tp1_since_ms", "ext_runner_watch",
        "ext_runner_peak", "ext_runner_arm_px", "ext_runner_since_ms", "ext_runner_reason", "manual_entry",
        "manual_stop"};
    // An exact match, so clearing one field too many fails just like leaving one behind.
    EXPECT_EQ(sorted(changed_fields(filled_row(), row)), sorted(cleared));
    // Every changed field went back to its default, none to some other value.
    EXPECT_TRUE(changed_fields(SymbolState{}, row).size() == all_fields().size() - cleared.size());
    // Spelled out because a reset that zeroed its fields would get these two wrong.
    EXPECT_EQ(row.entry_minutes_from_open, -1);
    EXPECT_EQ(row.entry_p_win, 0.5);
}

TEST(SymbolStateClearPosition, DropsThePositionAndTheOrderInFlightOnly) {
    SymbolState row = filled_row();
    // Nearly the reverse of reset_to_flat. The order in flight goes, but the stop, target, entry
    // record and resting order ids stay. The two operations have only seven cleared names in
    // common, so one cannot stand in for the other.
    row.clear_position();
    const std::vector<std::string> cleared = {
        "qty", "holding", "avg_price", "side", "unrealized_pnl", "working", "pending_qty", "pending_limit_price",
        "qty_at_order", "pending_exit_submit_ms", "exit_protect_since_ms", "pending_order_id", "pending_side",
        "pending_status", "pending_client_id", "replaced_order_id"};
    EXPECT_EQ(sorted(changed_fields(filled_row(), row)), sorted(cleared));
    // The filled row differs from the defaults everywhere, so the fields still different must be
    // exactly those not cleared. A field changed to some third value would make this count too
    // large.
    EXPECT_EQ(changed_fields(SymbolState{}, row).size(), all_fields().size() - cleared.size());
}

TEST(SymbolStateSetPosition, KeepsTheFourPositionFieldsConsistent) {
    SymbolState row;
    // The sign carries the direction: -25 is stored as qty 25 with side 2, and the tape side
    // follows.
    row.set_position(-25, 12.5);
    EXPECT_TRUE(row.holding);
    EXPECT_EQ(row.qty, 25);
    EXPECT_EQ(row.side, 2);
    EXPECT_EQ(row.tape_side, "short");
    EXPECT_EQ(row.avg_price, 12.5);

    row.set_position(0, 12.5);
    EXPECT_FALSE(row.holding);
    EXPECT_EQ(row.qty, 0);
    EXPECT_EQ(row.side, 0);
    EXPECT_EQ(row.avg_price, 0) << "a flat row has no average";
    EXPECT_EQ(row.tape_side, "short") << "going flat leaves the watched side";

    // A bad average does not stop the position from being taken. The shares and the side are set,
    // and only the price falls back to 0.
    row.set_position(4, std::numeric_limits<double>::quiet_NaN());
    EXPECT_EQ(row.side, 1);
    EXPECT_EQ(row.tape_side, "long");
    EXPECT_EQ(row.avg_price, 0) << "a NaN average is no price";

    // The lowest 64-bit value has no positive counterpart in 64 bits, so plain negation would
    // overflow. The size must saturate at the 32-bit maximum.
    row.set_position(std::numeric_limits<std::int64_t>::min(), 3);
    EXPECT_EQ(row.qty, std::numeric_limits<std::int32_t>::max());
}

TEST(SymbolStateSides, ShortExitAndClosingSides) {
    SymbolState flat;
    // A flat row counts as short by the side it watches, yet its closing side is still sell. The
    // exit methods follow the side held, not tape_side, so is_short alone does not tell which
    // order closes a row.
    flat.tape_side = "short";
    EXPECT_TRUE(flat.is_short());
    EXPECT_EQ(flat.closing_side(), OrderSide::sell);
    EXPECT_TRUE(flat.is_exit_side(OrderSide::sell));
    EXPECT_FALSE(flat.is_exit_side(OrderSide::buy));
    EXPECT_FALSE(flat.is_exit_side(OrderSide::buy_to_cover));

    SymbolState short_row;
    short_row.set_position(-3, 10);
    EXPECT_EQ(short_row.closing_side(), OrderSide::buy_to_cover);
    // Both buying sides count as exits of a short, although closing_side names only buy_to_cover.
    // A plain buy that fills against a short is thus still recognised as reducing it.
    EXPECT_TRUE(short_row.is_exit_side(OrderSide::buy));
    EXPECT_TRUE(short_row.is_exit_side(OrderSide::buy_to_cover));
    EXPECT_FALSE(short_row.is_exit_side(OrderSide::sell));
}

struct ReadinessCase {
    const char* what;
    // A plain function pointer, which works because the lambdas in the table capture nothing.
    void (*prepare)(SymbolState&);
    // Passed through to the readiness methods. When true, a working order or the entry lock no
    // longer blocks, but shares and the holding flag still do.
    bool ignore_order_state;
    bool long_ready;
    bool short_ready;
};

void PrintTo(const ReadinessCase& c, std::ostream* os) { *os << c.what; }

class EntryReadiness : public ::testing::TestWithParam<ReadinessCase> {};

TEST_P(EntryReadiness, FollowsOrderStateSharesLockAndTapeSide) {
    const ReadinessCase& c = GetParam();
    SymbolState row;
    c.prepare(row);
    CommitteeVerdict verdict;
    // A verdict that allows entry, with a size above zero, so the outcome of each case depends on
    // the row alone.
    verdict.action = EntryAction::safe;
    verdict.size_mult = 0.5;
    EXPECT_EQ(row.long_entry_ready(verdict, c.ignore_order_state), c.long_ready);
    EXPECT_EQ(row.short_entry_ready(verdict, c.ignore_order_state), c.short_ready);
}

// At most one direction is ready in any case, and tape_side picks it. The last two cases set the
// ignore flag and still expect no entry: qty and holding each block on their own, even when they
// disagree with each other.
INSTANTIATE_TEST_SUITE_P(
    Cases, EntryReadiness,
    ::testing::Values(ReadinessCase{"flat long row", [](SymbolState&) {}, false, true, false},
                      ReadinessCase{"flat short row", [](SymbolState& r) { r.tape_side = "short"; }, false, false, true},
                      ReadinessCase{"working order", [](SymbolState& r) { r.working = true; }, false, false, false},
                      ReadinessCase{"working order ignored", [](SymbolState& r) { r.working = true; }, true, true, false},
                      ReadinessCase{"entry lock", [](SymbolState& r) { r.entry_lock = true; }, false, false, false},
                      ReadinessCase{"entry lock ignored", [](SymbolState& r) { r.entry_lock = true; }, true, true, false},
                      ReadinessCase{"pending id", [](SymbolState& r) { r.pending_order_id = "1"; }, false, false, false},
                      ReadinessCase{"shares held, flag set", [](SymbolState& r) { r.qty = 1; }, true, false, false},
                      ReadinessCase{"holding without shares", [](SymbolState& r) { r.holding = true; }, true, false,
                                    false}));

TEST(SymbolStateEntryReadiness, NeedsABuyOrSafeVerdictWithSize) {
    const SymbolState row;
    CommitteeVerdict verdict;
    verdict.action = EntryAction::buy;
    // The action alone is not enough: a buy of size zero is no entry. The wait verdict further
    // down keeps size 1, so there the action is what refuses.
    verdict.size_mult = 0;
    EXPECT_FALSE(row.long_entry_ready(verdict, false));
    verdict.size_mult = 1;
    EXPECT_TRUE(row.long_entry_ready(verdict, false));
    verdict.action = EntryAction::wait;
    EXPECT_FALSE(row.long_entry_ready(verdict, false));
}

TEST(SymbolStateSmallOperations, LockAndPlannedBuy) {
    SymbolState row;
    row.entry_lock = true;
    // The argument is the window text. An armed window keeps the lock, and a closed one lets it
    // go.
    row.release_entry_lock("ARMED");
    EXPECT_TRUE(row.entry_lock);
    row.release_entry_lock("CLOSED");
    EXPECT_FALSE(row.entry_lock);

    // Negative quantities are raised to 0, so a planned buy can never read as a sale.
    row.set_planned_buy_qty(-4);
    EXPECT_EQ(row.planned_buy_qty, 0);
    row.set_planned_buy_qty(6);
    row.planned_buy_limit = 9.5;
    EXPECT_EQ(row.planned_buy_qty, 6);
    row.clear_planned_buy();
    EXPECT_EQ(row.planned_buy_qty, 0);
    EXPECT_EQ(row.planned_buy_limit, 0);
}

TEST(SymbolStateRestingCover, CountsOnlyOrdersWithIds) {
    SymbolState row;
    row.qty = 10;
    EXPECT_FALSE(row.stop_covered_by_resting("trail stop", 0)) << "no resting ids";
    row.resting_stop_qty = 10;
    EXPECT_FALSE(row.stop_covered_by_resting("trail stop", 0)) << "a quantity without an id counts nothing";
    row.resting_stop_id = "s";
    // Neither order covers the 10 shares alone; the stop and the OCO stop are added, 6 + 4 = 10.
    // That sum meets the whole position but not a request for 11. The request for 5 under another
    // reason fails even though enough shares rest, because the reason is checked as well.
    row.resting_stop_qty = 6;
    row.resting_oco_stop_id = "o";
    row.resting_oco_stop_qty = 4;
    EXPECT_TRUE(row.stop_covered_by_resting("trail stop", 0)) << "n = 0 means the whole position";
    EXPECT_FALSE(row.stop_covered_by_resting("trail stop", 11));
    EXPECT_FALSE(row.stop_covered_by_resting("wave rolling over", 5)) << "not a stop reason";

    row.resting_target_qty = 5;
    EXPECT_FALSE(row.target_covered_by_resting("scale target fill", 5));
    row.resting_target_id = "t";
    EXPECT_TRUE(row.target_covered_by_resting("scale target fill", 5));
    EXPECT_FALSE(row.target_covered_by_resting("scale target fill", 6));
    // Zero is not simply compared with the resting quantity, or 5 shares would cover it.
    EXPECT_FALSE(row.target_covered_by_resting("scale target fill", 0));
}

TEST(SymbolStateRefreshClass, ExposureThenNearEntryThenRest) {
    SettingsRecord desk;
    desk.min_score = 60;
    desk.hybrid_slow_score_slack = 5;
    SymbolState row;
    // Class 2 is the rest, 1 is near an entry and 0 is exposure. The checks climb that order on
    // one row, each adding a single fact.
    EXPECT_EQ(row.refresh_class(desk), 2);
    row.last_score = 53;
    EXPECT_EQ(row.refresh_class(desk), 1) << "60 - 5 - 2 = 53";
    row.last_score = 52.9;
    EXPECT_EQ(row.refresh_class(desk), 2);
    // The score is still 52.9, under the limit, so the armed window alone lifts the row to class
    // 1.
    row.verdict.window = "ARMED";
    EXPECT_EQ(row.refresh_class(desk), 1);
    row.planned_buy_limit = 10;
    EXPECT_EQ(row.refresh_class(desk), 0) << "a planned buy without shares is exposure";
}

SettingsRecord bracket_settings() {
    SettingsRecord settings;
    // The day multiples differ from the other pair, so the resulting price shows which pair was
    // used. With an ATR of 1 they give 1 and 3 instead of 2 and 4.
    settings.atr_stop_mult = 2;
    settings.atr_profit_mult = 4;
    settings.day_atr_stop_mult = 1;
    settings.day_atr_profit_mult = 3;
    return settings;
}

TEST(SymbolStateSeeding, InitStopAndTargetFromPlanOrAtr) {
    SymbolState row;
    row.set_position(10, 50);
    // 50 - 2 * 1.5 = 47 and 50 + 4 * 1.5 = 56. The last argument chooses the day multiples when
    // true.
    row.init_stop_and_target(1.5, bracket_settings(), false);
    EXPECT_DOUBLE_EQ(row.stop_price, 47);
    EXPECT_DOUBLE_EQ(row.target_price, 56);

    SymbolState planned;
    planned.set_position(-10, 50);
    // Planned distances win over the ATR. Without them this short day position would get 50 + 1.5
    // = 51.5 and 50 - 4.5 = 45.5 instead of 50.8 and 48.
    planned.entry_stop_dist = 0.8;
    planned.entry_target_dist = 2;
    planned.init_stop_and_target(1.5, bracket_settings(), true);
    EXPECT_DOUBLE_EQ(planned.stop_price, 50.8);
    EXPECT_DOUBLE_EQ(planned.target_price, 48);

    SymbolState donchian;
    donchian.set_position(10, 50);
    donchian.exit_rule = "donchian_20";
    // An old target is set on purpose: the call has to erase it, not merely refrain from adding
    // one. The stop still comes from the ATR, 50 - 1 * 1 = 49.
    donchian.target_price = 60;
    donchian.init_stop_and_target(1, bracket_settings(), true);
    EXPECT_DOUBLE_EQ(donchian.stop_price, 49);
    EXPECT_EQ(donchian.target_price, 0) << "a level rule has no ATR target";
}

TEST(SymbolStateSeeding, NeverSeedsANegativeOrNanPrice) {
    SymbolState row;
    row.set_position(10, 1);
    // A stop already on the row must outlast a failed seeding, both when the computed level is
    // negative and when the ATR is NaN.
    row.stop_price = 0.6;
    row.init_stop_and_target(5, bracket_settings(), false);  // 1 - 10 would be -9
    EXPECT_EQ(row.stop_price, 0.6);
    row.init_stop_and_target(std::numeric_limits<double>::quiet_NaN(), bracket_settings(), false);
    EXPECT_EQ(row.stop_price, 0.6);

    SymbolState short_row;
    short_row.set_position(-10, 1);
    // The risk is a distance and stays usable, 2 * 1 = 2, even though the target derived from the
    // same ATR would be 1 - 4 * 1 = -3 and is refused.
    short_row.seed_risk_and_target(1, bracket_settings());
    EXPECT_DOUBLE_EQ(short_row.initial_risk, 2);
    EXPECT_EQ(short_row.target_price, 0) << "1 - 4 is no target";
}

TEST(SymbolStateSeeding, SeedRiskOnceAndMoveTargetOut) {
    SymbolState row;
    row.set_position(10, 50);
    row.target_price = 52;
    // The plan is 50 + 4 * 1 = 54, so a target of 52 moves out to it.
    row.seed_risk_and_target(1, bracket_settings());
    EXPECT_DOUBLE_EQ(row.initial_risk, 2);
    EXPECT_DOUBLE_EQ(row.target_price, 54) << "raised to the plan";
    // An ATR of 3 would make the risk 6. Keeping the first value means later profit measured in R
    // stays on the scale of the entry.
    row.seed_risk_and_target(3, bracket_settings());
    EXPECT_DOUBLE_EQ(row.initial_risk, 2) << "one R is seeded once";

    SymbolState short_row;
    short_row.set_position(-10, 50);
    // Switches to the day multiples: the risk becomes 1 and the planned target 50 - 3 = 47. For a
    // short, further out means lower, so 45 is kept.
    short_row.day_entry = true;
    short_row.target_price = 45;
    short_row.seed_risk_and_target(1, bracket_settings());
    EXPECT_DOUBLE_EQ(short_row.initial_risk, 1);
    EXPECT_DOUBLE_EQ(short_row.target_price, 45) << "a short target already beyond the plan stays";
}

TEST(SymbolStateAnchor, BasisStopIsCachedOnlyWhenKnown) {
    SymbolState row;
    row.set_position(10, 50);
    row.exit_rule = "lose_session_vwap";
    row.initial_risk = 2;
    // The 0 returned here must not be remembered, or the call made after day_entry is set could
    // not return 48.
    EXPECT_EQ(row.anchor_basis_stop(), 0) << "a session-VWAP rule applies to day positions only";
    EXPECT_FALSE(row.anchor_exit_armed());

    row.day_entry = true;
    row.anchor_px = 49.5;
    EXPECT_TRUE(row.anchor_rule_applies());
    EXPECT_TRUE(row.anchor_exit_armed());
    // Average less one R, 50 - 2 = 48. Besides returning it, the call stores it in
    // anchor_exit_basis_stop, so the method changes the row. The stop moved to 49 afterwards
    // therefore has no effect on the basis.
    EXPECT_DOUBLE_EQ(row.anchor_basis_stop(), 48);
    EXPECT_DOUBLE_EQ(row.anchor_exit_basis_stop, 48);
    row.stop_price = 49;
    EXPECT_DOUBLE_EQ(row.anchor_basis_stop(), 48) << "the cached basis wins";

    SymbolState no_risk;
    no_risk.set_position(10, 50);
    no_risk.exit_rule = "lose_anchor";
    EXPECT_DOUBLE_EQ(no_risk.anchor_basis_stop(), 50);
    EXPECT_EQ(no_risk.anchor_exit_basis_stop, 0) << "the average stands in without being stored";
}

struct FillReasonCase {
    const char* what;
    void (*prepare)(SymbolState&);
    // True for a fill of the resting target, false for a fill of the stop.
    bool is_target;
    const char* reason;
};

void PrintTo(const FillReasonCase& c, std::ostream* os) { *os << c.what; }

class GtcFillReason : public ::testing::TestWithParam<FillReasonCase> {};

TEST_P(GtcFillReason, PicksTheBookedReason) {
    SymbolState row;
    GetParam().prepare(row);
    EXPECT_EQ(row.gtc_fill_reason(GetParam().is_target), GetParam().reason);
}

// A target fill ignores the rest. For a stop, a manual stop counts when it matches the resting
// price, even if not exactly (9 against 9.005), and beats last_exit_reason. With the stop moved to
// 9.5 it no longer counts, unless the entry was manual. After that comes last_exit_reason, then
// the reasons list, where "EXIT working " or "TRIM " is cut off and the remainder used. "trail
// stop" is the last resort.
INSTANTIATE_TEST_SUITE_P(
    Cases, GtcFillReason,
    ::testing::Values(
        FillReasonCase{"target", [](SymbolState& r) { r.manual_stop = 9; }, true, "scale target fill"},
        FillReasonCase{"manual stop matching the resting stop",
                       [](SymbolState& r) {
                           r.manual_stop = 9;
                           r.resting_stop_price = 9.005;
                           r.stop_price = 8;
                           r.last_exit_reason = "x";
                       },
                       false, "manual stop"},
        FillReasonCase{"manual stop trailed away",
                       [](SymbolState& r) {
                           r.manual_stop = 9;
                           r.stop_price = 9.5;
                           r.last_exit_reason = "trail stop";
                       },
                       false, "trail stop"},
        FillReasonCase{"manual entry",
                       [](SymbolState& r) {
                           r.manual_stop = 9;
                           r.stop_price = 9.5;
                           r.manual_entry = true;
                       },
                       false, "manual stop"},
        FillReasonCase{"last exit reason", [](SymbolState& r) { r.last_exit_reason = "wave rolling over"; }, false,
                       "wave rolling over"},
        FillReasonCase{"EXIT working line",
                       [](SymbolState& r) { r.reasons = {"Hold", "EXIT working staged wave exit", "EXIT x"}; },
                       false, "staged wave exit"},
        FillReasonCase{"TRIM line", [](SymbolState& r) { r.reasons = {"TRIM scale 1/3"}; }, false, "scale 1/3"},
        FillReasonCase{"nothing known", [](SymbolState&) {}, false, "trail stop"}));

SettingsRecord scratch_settings() {
    SettingsRecord settings;
    settings.min_score = 60;
    settings.day_atr_stop_mult = 1;
    return settings;
}

// A day long entered at 10:00 with one R of 1 and a faded verdict.
SymbolState scratch_row() {
    SymbolState row;
    // One R is 1 here, so a price move from 50 reads directly in R: 50.25 is a quarter R of
    // profit.
    row.set_position(10, 50);
    row.day_entry = true;
    row.entry_ts_ms = 1'000'000'000'000;
    row.initial_risk = 1;
    row.entry_score = 70;
    return row;
}

CommitteeVerdict faded_verdict() {
    CommitteeVerdict verdict;
    // Below the min_score of 60 and below the score of 70 at entry, with no action set and the
    // window closed, so the verdict no longer backs the position.
    verdict.score = 55;
    verdict.window = "CLOSED";
    return verdict;
}

struct ScratchCase {
    const char* what;
    kestrune::TimeScratchPace pace;
    double minutes_held;
    double price;
    // Minutes the position may be held, as the method reports them through its last argument.
    double allowance;
    bool due;
};

void PrintTo(const ScratchCase& c, std::ostream* os) { *os << c.what; }

class TimeScratch : public ::testing::TestWithParam<ScratchCase> {};

TEST_P(TimeScratch, ClampsTheAllowanceAndNeedsAFade) {
    const ScratchCase& c = GetParam();
    const SymbolState row = scratch_row();
    // An impossible value, so the check below proves that the allowance is written even when the
    // method returns false.
    double allowance = -1;
    // Times are in milliseconds, so 62 minutes become 3,720,000 after the entry.
    const auto now = row.entry_ts_ms + static_cast<std::int64_t>(c.minutes_held * 60'000);
    EXPECT_EQ(row.time_scratch_due(faded_verdict(), scratch_settings(), c.price, now, c.pace, allowance), c.due);
    EXPECT_NEAR(allowance, c.allowance, 1e-9);
}

// The base is 45 minutes, scaled by the ATR ratio and by volume. Thin volume gives 45 * 1.4 = 63.
// At the clamps, 45 * 2 * 1.4 = 126 is cut to 120, and 45 * 0.5 * 0.7 = 15.75 is raised to 20.
// Reaching the allowance exactly is enough, as 45 of 45 minutes shows. Past it, a quarter R of
// profit or a rising positive histogram still prevents the scratch, while an unchanged histogram
// does not.
INSTANTIATE_TEST_SUITE_P(
    Cases, TimeScratch,
    ::testing::Values(
        // pace: entry ATR, current ATR, rvol, macd_hist, macd_hist_prev
        ScratchCase{"thin volume stretches 45 to 63 minutes", {1, 1, 0.5, 0, 0}, 62, 50, 63, false},
        ScratchCase{"neutral pace", {1, 1, 1, -1, 0}, 45, 50, 45, true},
        ScratchCase{"ratio clamps at 2 and volume at 1.4, then 120", {5, 1, 0.01, -1, 0}, 119, 50, 120, false},
        ScratchCase{"ratio clamps at 0.5 and volume at 0.7, then 20", {1, 5, 100, -1, 0}, 20, 50, 20, true},
        ScratchCase{"a quarter R in profit", {1, 1, 1, -1, 0}, 60, 50.25, 45, false},
        ScratchCase{"flow and momentum still good", {1, 1, 1, 1, 0}, 60, 50, 45, false},
        ScratchCase{"flat histogram counts as faded", {1, 1, 1, 0.3, 0.3}, 60, 50, 45, true}));

TEST(SymbolStateTimeScratch, OnlyForDayPositionsWithEverythingSet) {
    SymbolState swing = scratch_row();
    swing.day_entry = false;
    double allowance = 0;
    // 7,200,000 ms is 120 minutes, the upper limit of the allowance, so time cannot be what holds
    // the scratch back in any of these checks.
    EXPECT_FALSE(swing.time_scratch_due(faded_verdict(), scratch_settings(), 50, swing.entry_ts_ms + 7'200'000,
                                        {1, 1, 0.5, -1, 0}, allowance));
    SymbolState row = scratch_row();
    // A NaN price gives no profit to judge, so the answer is no, even though the same row would be
    // overdue.
    EXPECT_FALSE(row.time_scratch_due(faded_verdict(), scratch_settings(), std::nan(""),
                                      row.entry_ts_ms + 7'200'000, {1, 1, 0.5, -1, 0}, allowance));
    CommitteeVerdict strong;
    // The falling histogram alone is not enough. The verdict must have faded too, and this one
    // scores above both min_score and the entry score.
    strong.score = 75;
    strong.window = "FIRE";
    strong.action = EntryAction::buy;
    EXPECT_FALSE(row.time_scratch_due(strong, scratch_settings(), 50, row.entry_ts_ms + 7'200'000,
                                      {1, 1, 0.5, -1, 0}, allowance))
        << "the committee still backs it";
}

TEST(SymbolStateTimeScratch, PaceFallsBackToRiskAndCurrentAtr) {
    SymbolState row = scratch_row();
    row.initial_risk = 1.5;
    SettingsRecord settings = scratch_settings();
    settings.day_atr_stop_mult = 1.25;
    kestrune::IndicatorSnapshot trigger;
    trigger.rvol = 0.8;
    const auto pace = kestrune::make_time_scratch_pace(row, trigger, 0.7, settings);
    // The row has no entry ATR, so it is worked back from the risk: 1.5 / 1.25 = 1.2. The snapshot
    // has no ATR either, so the 0.7 passed in is used.
    EXPECT_DOUBLE_EQ(pace.entry_atr, 1.2);
    EXPECT_DOUBLE_EQ(pace.current_atr, 0.7);
    EXPECT_DOUBLE_EQ(pace.rvol, 0.8);
    // Once the row and the snapshot have their own values, those win over the derived 1.2 and the
    // passed 0.7.
    row.entry_atr = 0.9;
    trigger.atr = 0.6;
    const auto own = kestrune::make_time_scratch_pace(row, trigger, 0.7, settings);
    EXPECT_DOUBLE_EQ(own.entry_atr, 0.9);
    EXPECT_DOUBLE_EQ(own.current_atr, 0.6);
}

}  // namespace
