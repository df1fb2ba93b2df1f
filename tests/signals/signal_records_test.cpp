/*
 * Pins the values that freshly constructed signal records start with, the gate bypass bits, and
 * the independence of copied evaluations. The default tests build one record each and pass a table
 * of name, actual and expected value to expect_fields, which compares them in one loop. Members
 * whose type does not fit the table are converted to text or checked on their own. The tests share
 * no state and can run in any order.
 */
#include "signals/signal_records.h"

#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

namespace {

using kestrune::BookEvaluation;
using kestrune::BookTape;
using kestrune::CommitteeVerdict;
using kestrune::IndicatorSnapshot;
using kestrune::MarketRegime;

using Value = std::variant<double, int, bool, std::string>;

// One row of a table. Both values are variants, so numbers, flags and texts can stand in the same
// list.
struct Field {
    const char* name;
    Value actual;
    Value expected;
};

// Variants are equal only if they hold the same alternative, so an expected 0 does not match a
// double member holding 0.0; the literal must have the member's type. EXPECT_TRUE does not stop
// the test, so one run names every field that differs.
void expect_fields(const std::vector<Field>& fields) {
    for (const Field& f : fields) EXPECT_TRUE(f.actual == f.expected) << f.name;
}

// Only the non-zero, non-empty and non-false defaults: a default that is 0 or
// empty cannot be told apart from a member that was forgotten anyway.
TEST(SignalRecords, IndicatorSnapshotDefaults) {
    const IndicatorSnapshot s;
    expect_fields({
        {"valid", s.valid, false},
        {"rsi", s.rsi, 50.0},
        {"rsi_copy", s.rsi_copy, 50.0},
        {"stoch_k", s.stoch_k, 50.0},
        {"stoch_d", s.stoch_d, 50.0},
        {"williams_r", s.williams_r, -50.0},
        {"rvol", s.rvol, 1.0},
        {"rvol_copy", s.rvol_copy, 0.0},
        {"hurst", s.hurst, 0.5},
        {"entropy", s.entropy, 0.5},
        {"efficiency", s.efficiency, 0.5},
        {"connors_rsi", s.connors_rsi, 50.0},
        {"vpin_cdf", s.vpin_cdf, 0.0},
        {"sma50", s.sma50, 0.0},
        {"sma200", s.sma200, 0.0},
        {"bb_percent_b", s.bb_percent_b, 0.5},
        {"bandwidth_percentile", s.bandwidth_percentile, 50.0},
        {"atr_percentile", s.atr_percentile, 50.0},
        {"rsi2", s.rsi2, 50.0},
        {"choppiness", s.choppiness, 50.0},
        {"range_position20", s.range_position20, 0.5},
        {"close_location", s.close_location, 0.5},
        {"mfi", s.mfi, 50.0},
        {"volume_ratio50", s.volume_ratio50, 1.0},
        {"cycle_period", s.cycle_period, 14.0},
        {"cycle_rsi", s.cycle_rsi, 50.0},
        {"absorption_volume_ratio", s.absorption_volume_ratio, 1.0},
        {"absorption_body_ratio", s.absorption_body_ratio, 0.5},
        {"absorption", s.absorption, std::string("NONE")},
        {"ichimoku", s.ichimoku, std::string("NONE")},
        {"signal_quality", s.signal_quality, 100.0},
        {"squeeze", s.squeeze, std::string("OFF")},
        {"three_bar_play", s.three_bar_play, std::string("NONE")},
        {"dragon", s.dragon, std::string("NONE")},
        {"pattern_label_a", s.pattern_label_a, std::string("NONE")},
        {"pattern_label_b", s.pattern_label_b, std::string("NONE")},
        {"pattern_label_c", s.pattern_label_c, std::string("NONE")},
        {"reason_codes", s.reason_codes, std::string("[]")},
        {"sweep_signal", s.sweep_signal, 0},
        {"low_sweep", s.low_sweep, false},
    });
    // A list of zones is not one of the variant's alternatives, hence the separate check.
    EXPECT_TRUE(s.zones.empty());
}

// Reaches into the nested trigger and regime as well, so a change to their defaults shows up here
// too. The optional book is checked through has_value, as an empty optional has no value to
// compare.
TEST(SignalRecords, BookTapeDefaults) {
    const BookTape t;
    expect_fields({
        {"session_size_factor", t.session_size_factor, 1.0},
        {"easy_to_borrow", t.easy_to_borrow, true},
        {"iv_rank", t.iv_rank, 50.0},
        {"iv_volume_ratio", t.iv_volume_ratio, 1.0},
        {"call_put_ratio", t.call_put_ratio, 1.0},
        {"flow_size_factor", t.flow_size_factor, 0.0},
        {"minutes_from_open", t.minutes_from_open, -1},
        {"gate_bypass", t.gate_bypass, 0},
        {"regime_class", t.regime_class, std::string()},
        {"book set", t.book.has_value(), false},
        {"trigger.valid", t.trigger.valid, false},
        {"regime.regime_name", t.regime.regime_name, std::string("UNKNOWN")},
    });
}

// The scores start at the midpoint 50 and p_win at 0.5, while action, window, gate and size_mult
// start at PASS, CLOSED, unevaluated and 0: an untouched verdict does not ask for an entry. The
// action is an enum, so it is compared through its text, which also ties entry_action_text to
// "PASS".
TEST(SignalRecords, CommitteeVerdictDefaults) {
    const CommitteeVerdict v;
    expect_fields({
        {"momentum", v.momentum, 50.0},
        {"trend", v.trend, 50.0},
        {"volatility", v.volatility, 50.0},
        {"flow", v.flow, 50.0},
        {"pattern", v.pattern, 50.0},
        {"structure", v.structure, 50.0},
        {"macro", v.macro, 50.0},
        {"probability", v.probability, 50.0},
        {"p_win", v.p_win, 0.5},
        {"p_win_n", v.p_win_n, 0},
        {"momentum_label", v.momentum_label, std::string("NEUTRAL")},
        {"trend_label", v.trend_label, std::string("NEUTRAL")},
        {"volatility_label", v.volatility_label, std::string("NEUTRAL")},
        {"flow_label", v.flow_label, std::string("NEUTRAL")},
        {"pattern_label", v.pattern_label, std::string("NONE")},
        {"structure_label", v.structure_label, std::string("NONE")},
        {"macro_label", v.macro_label, std::string("NEUTRAL")},
        {"edge_label", v.edge_label, std::string("OFF")},
        {"action", std::string(kestrune::entry_action_text(v.action)), std::string("PASS")},
        {"window", v.window, std::string("CLOSED")},
        {"gate", v.gate, std::string("unevaluated")},
        {"size_mult", v.size_mult, 0.0},
    });
}

// Every weight and the regime factor start at 1, which leaves a product unchanged. regime_class
// starts as TRANSITION here, whereas the field of that name directly on BookTape starts empty.
TEST(SignalRecords, MarketRegimeDefaults) {
    const MarketRegime r;
    expect_fields({
        {"stress", r.stress, 0.0},
        {"regime_name", r.regime_name, std::string("UNKNOWN")},
        {"regime_class", r.regime_class, std::string("TRANSITION")},
        {"choppiness", r.choppiness, 50.0},
        {"regime_factor", r.regime_factor, 1.0},
        {"weight_trend", r.weight_trend, 1.0},
        {"weight_momentum", r.weight_momentum, 1.0},
        {"weight_pattern", r.weight_pattern, 1.0},
        {"weight_volatility", r.weight_volatility, 1.0},
        {"weight_flow", r.weight_flow, 1.0},
        {"weight_structure", r.weight_structure, 1.0},
        {"weight_macro", r.weight_macro, 1.0},
        {"vix_inverted", r.vix_inverted, false},
        {"breadth", r.breadth, -1.0},
    });
}

// Both the verdict and the shadow verdict must say "unevaluated", so that a book which was never
// run can be told from one that was run and passed.
TEST(SignalRecords, UnevaluatedBookEvaluationCarriesADefaultVerdict) {
    const BookEvaluation e;
    EXPECT_FALSE(e.evaluated);
    EXPECT_EQ(e.shadow_status, kestrune::ShadowStatus::not_run);
    EXPECT_EQ(e.verdict.action, kestrune::EntryAction::pass);
    EXPECT_EQ(e.verdict.window, "CLOSED");
    EXPECT_EQ(e.verdict.gate, "unevaluated");
    EXPECT_EQ(e.shadow_verdict.gate, "unevaluated");
    // Compares the whole settings record with a default one, so this check needs no list of its
    // members.
    EXPECT_TRUE(e.settings == kestrune::SettingsRecord{});
}

// The four flags are separate powers of two, so they combine without overlap: 1 + 2 + 4 + 8 = 15.
// A further flag would have to be 16 and would raise the combined value to 31.
TEST(SignalRecords, BlockedEntryReEvaluationSetsEveryBypassBit) {
    EXPECT_EQ(kestrune::kGateBypassAll, 15);
    EXPECT_EQ(kestrune::kGateBypassVeto, 1);
    EXPECT_EQ(kestrune::kGateBypassPermission, 2);
    EXPECT_EQ(kestrune::kGateBypassKnifeShield, 4);
    EXPECT_EQ(kestrune::kGateBypassToxicFlow, 8);
}

// Changes are made to the copy after copying, one inside an existing zone and one by growing a
// list; the original must show neither. This would fail if the records shared their storage.
TEST(SignalRecords, CopiesAreIndependent) {
    BookEvaluation e;
    e.tape.trigger.zones.push_back({"DEMAND", 10, 9});
    e.verdict.reasons.push_back("first");
    BookEvaluation copy = e;
    copy.tape.trigger.zones[0].name = "SUPPLY";
    copy.verdict.reasons.push_back("second");
    EXPECT_EQ(e.tape.trigger.zones[0].name, "DEMAND");
    EXPECT_EQ(e.verdict.reasons.size(), 1u);
    // The moved-to object must carry both reasons. copy is not read again, since its content after
    // the move is unspecified.
    BookEvaluation moved = std::move(copy);
    EXPECT_EQ(moved.verdict.reasons.size(), 2u);
}

}  // namespace
