/*
 * Builds the fixtures the SymbolState tests share: a list of per-field probes, a row filled with
 * non-default values, and a function that names the fields in which two rows differ. A test takes
 * filled_row, runs one operation on it and hands the untouched and the changed row to
 * changed_fields, which walks the probes from all_fields and collects names. No state is kept
 * between calls, since the probes and the row are built anew each time. The result is only as
 * complete as the probe list: a member without a probe can change unseen.
 */
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "desk_core/symbol_state.h"

namespace desk_core_test {

// Every SymbolState field by name with an equality test and a copy, so that
// a test can say which fields an operation changed, or change one field
// alone, without listing them twice.
struct FieldProbe {
    // The member expression exactly as spelled in the probe list, so nested members carry their
    // path, as in "verdict.score" or "snapshots[1].rsi". Tests compare against these strings, so
    // renaming a member means changing the expected lists too.
    std::string name;
    // Compares with the member's own ==. A NaN is unequal to itself, so a field holding one would
    // be reported as changed even between two copies of the same row.
    std::function<bool(const kestrune::SymbolState&, const kestrune::SymbolState&)> same;
    // Copies this one field from the second row into the first and leaves the rest of the first
    // row as it was.
    std::function<void(kestrune::SymbolState&, const kestrune::SymbolState&)> take;
};

// The argument serves as text through #member and as an access path after the dot, which is why an
// expression such as snapshots[3].bb_upper works as well as a plain name. The lambdas capture
// nothing, so a probe stays valid after all_fields returns.
#define DESK_CORE_FIELD(member)                                                                           \
    FieldProbe {                                                                                          \
        #member, [](const kestrune::SymbolState& a, const kestrune::SymbolState& b) { return a.member == b.member; }, \
            [](kestrune::SymbolState& to, const kestrune::SymbolState& from) { to.member = from.member; }  \
    }

// Inline because the header is included by more than one test source, where a plain definition
// would break the link.
inline std::vector<FieldProbe> all_fields() {
    // The order here is the order in which changed_fields reports names, so tests sort the result
    // or put it in a set before comparing. The verdict and the snapshots are sampled through
    // single members: a change to verdict.momentum alone, for instance, yields no name.
    return {
        DESK_CORE_FIELD(symbol), DESK_CORE_FIELD(holding), DESK_CORE_FIELD(qty), DESK_CORE_FIELD(avg_price),
        DESK_CORE_FIELD(side), DESK_CORE_FIELD(working), DESK_CORE_FIELD(last_price), DESK_CORE_FIELD(last_score),
        DESK_CORE_FIELD(stop_price), DESK_CORE_FIELD(target_price), DESK_CORE_FIELD(peak_price),
        DESK_CORE_FIELD(fade_bar_count), DESK_CORE_FIELD(fade_bar_ts_ms), DESK_CORE_FIELD(unrealized_pnl),
        DESK_CORE_FIELD(realized_pnl), DESK_CORE_FIELD(initial_risk), DESK_CORE_FIELD(entry_stop_dist),
        DESK_CORE_FIELD(entry_target_dist), DESK_CORE_FIELD(exit_rule), DESK_CORE_FIELD(entry_book),
        DESK_CORE_FIELD(entry_lead), DESK_CORE_FIELD(entry_strategy), DESK_CORE_FIELD(entry_signed_s),
        DESK_CORE_FIELD(entry_score), DESK_CORE_FIELD(entry_regime_class), DESK_CORE_FIELD(entry_minutes_from_open),
        DESK_CORE_FIELD(entry_p_win), DESK_CORE_FIELD(entry_flow_label), DESK_CORE_FIELD(anchor_px),
        DESK_CORE_FIELD(anchor_exit_basis_stop), DESK_CORE_FIELD(anchor_below_since_ms),
        DESK_CORE_FIELD(pending_client_id), DESK_CORE_FIELD(pending_exit_submit_ms),
        DESK_CORE_FIELD(exit_protect_since_ms), DESK_CORE_FIELD(last_fill_price), DESK_CORE_FIELD(scaled_out),
        DESK_CORE_FIELD(pending_order_id), DESK_CORE_FIELD(replaced_order_id), DESK_CORE_FIELD(pending_side), DESK_CORE_FIELD(pending_status),
        DESK_CORE_FIELD(pending_qty), DESK_CORE_FIELD(pending_limit_price), DESK_CORE_FIELD(planned_buy_limit),
        DESK_CORE_FIELD(planned_buy_qty), DESK_CORE_FIELD(entry_lock), DESK_CORE_FIELD(entry_ts_ms),
        DESK_CORE_FIELD(qty_at_order), DESK_CORE_FIELD(share_records),
        DESK_CORE_FIELD(resting_stop_id), DESK_CORE_FIELD(resting_stop_price),
        DESK_CORE_FIELD(resting_stop_qty), DESK_CORE_FIELD(resting_target_id), DESK_CORE_FIELD(resting_target_price),
        DESK_CORE_FIELD(resting_target_qty), DESK_CORE_FIELD(resting_oco_stop_id),
        DESK_CORE_FIELD(resting_oco_stop_price), DESK_CORE_FIELD(resting_oco_stop_qty),
        DESK_CORE_FIELD(stale_protective_ids), DESK_CORE_FIELD(stale_cost_bases), DESK_CORE_FIELD(strategy),
        DESK_CORE_FIELD(tape_side), DESK_CORE_FIELD(entry_action), DESK_CORE_FIELD(day_entry),
        DESK_CORE_FIELD(permission_be), DESK_CORE_FIELD(reasons), DESK_CORE_FIELD(verdict.score),
        DESK_CORE_FIELD(snapshots[1].rsi), DESK_CORE_FIELD(snapshots[3].bb_upper), DESK_CORE_FIELD(session_trade_day),
        DESK_CORE_FIELD(session_round_trips), DESK_CORE_FIELD(session_buy_count),
        DESK_CORE_FIELD(reentry_blocked_until_ms), DESK_CORE_FIELD(reentry_closed_for_day),
        DESK_CORE_FIELD(last_exit_reason), DESK_CORE_FIELD(entry_atr), DESK_CORE_FIELD(entry_decision_px),
        DESK_CORE_FIELD(exit_decision_px), DESK_CORE_FIELD(entry_class), DESK_CORE_FIELD(ext_tp1_watch),
        DESK_CORE_FIELD(ext_tp1_peak), DESK_CORE_FIELD(ext_tp1_arm_px), DESK_CORE_FIELD(ext_tp1_since_ms),
        DESK_CORE_FIELD(ext_runner_watch), DESK_CORE_FIELD(ext_runner_peak), DESK_CORE_FIELD(ext_runner_arm_px),
        DESK_CORE_FIELD(ext_runner_since_ms), DESK_CORE_FIELD(ext_runner_reason), DESK_CORE_FIELD(manual_entry),
        DESK_CORE_FIELD(manual_stop), DESK_CORE_FIELD(pending_manual), DESK_CORE_FIELD(monitor_edits),
    };
}

#undef DESK_CORE_FIELD

// A short position with every field away from its default.
inline kestrune::SymbolState filled_row() {
    // Fields are assigned one by one instead of through set_position, so the values that belong
    // together have to be kept in step by hand. A field added to all_fields needs a value here
    // that differs from its default, or FilledRowDiffersFromTheDefaultInEveryField fails.
    kestrune::SymbolState row;
    row.symbol = "ABC";
    row.holding = true;
    row.qty = 30;
    row.avg_price = 41.5;
    // 2 is the short side. The quantity stays positive, and tape_side below is "short" to agree
    // with it.
    row.side = 2;
    row.working = true;
    row.last_price = 40.25;
    row.last_score = 71;
    row.stop_price = 43.1;
    row.target_price = 37.2;
    row.peak_price = 39.9;
    row.fade_bar_count = 2;
    row.fade_bar_ts_ms = 1'765'000'000'000;
    // Agrees with the prices above: a short from 41.5 marked at 40.25 gains 1.25 on each of 30
    // shares, which is 37.5.
    row.unrealized_pnl = 37.5;
    row.realized_pnl = -12.25;
    row.initial_risk = 1.6;
    // The distances match the levels: 43.1 - 41.5 = 1.6 to the stop and 41.5 - 37.2 = 4.3 to the
    // target.
    row.entry_stop_dist = 1.6;
    row.entry_target_dist = 4.3;
    row.exit_rule = "lose_anchor";
    row.entry_book = "day_short";
    row.entry_lead = "Fade";
    row.entry_strategy = "Sell The Rip Downtrend";
    row.entry_signed_s = -0.42;
    row.entry_score = 74;
    row.entry_regime_class = "RANGE";
    // The default is -1, not 0, and entry_p_win below starts at 0.5, so both need values away from
    // those.
    row.entry_minutes_from_open = 37;
    row.entry_p_win = 0.61;
    row.entry_flow_label = "TOXIC";
    row.anchor_px = 41.9;
    row.anchor_exit_basis_stop = 43.1;
    row.anchor_below_since_ms = 1'765'000'100'000;
    row.pending_client_id = "kv-ABC-1";
    row.pending_exit_submit_ms = 1'765'000'200'000;
    row.exit_protect_since_ms = 1'765'000'300'000;
    row.last_fill_price = 41.5;
    row.scaled_out = true;
    row.pending_order_id = "9001";
    row.replaced_order_id = "9000";
    row.pending_side = kestrune::OrderSide::buy_to_cover;
    row.pending_status = "open";
    row.pending_qty = 10;
    row.pending_limit_price = 40.1;
    row.planned_buy_limit = 40.05;
    row.planned_buy_qty = 7;
    row.entry_lock = true;
    row.entry_ts_ms = 1'764'999'000'000;
    row.qty_at_order = 30;
    row.share_records = "-20;-30;-30;2;9000=5,9001=5";
    row.resting_stop_id = "s1";
    row.resting_stop_price = 43.1;
    // The 20 shares here and the 10 on the OCO stop below add up to the 30 held.
    row.resting_stop_qty = 20;
    row.resting_target_id = "t1";
    row.resting_target_price = 37.2;
    row.resting_target_qty = 10;
    row.resting_oco_stop_id = "o1";
    row.resting_oco_stop_price = 43.2;
    row.resting_oco_stop_qty = 10;
    row.stale_protective_ids = "s7,s8";
    row.stale_cost_bases = "s7=41.700000,s8=41.700000";
    row.strategy = "Fade";
    row.tape_side = "short";
    row.entry_action = "BUY";
    row.day_entry = true;
    row.permission_be = true;
    row.reasons = {"EXIT working trail stop"};
    row.verdict.score = 66;
    row.snapshots[1].rsi = 61;
    row.snapshots[3].bb_upper = 44;
    row.session_trade_day = "2025-12-05";
    row.session_round_trips = 1;
    row.session_buy_count = 2;
    row.reentry_blocked_until_ms = 1'765'000'400'000;
    row.reentry_closed_for_day = true;
    row.last_exit_reason = "trail stop";
    row.entry_atr = 0.9;
    row.entry_decision_px = 41.45;
    row.exit_decision_px = 40.3;
    row.entry_class = "unclassified";
    row.ext_tp1_watch = true;
    row.ext_tp1_peak = 39.8;
    row.ext_tp1_arm_px = 40;
    row.ext_tp1_since_ms = 1'765'000'500'000;
    row.ext_runner_watch = true;
    row.ext_runner_peak = 39.7;
    row.ext_runner_arm_px = 40.1;
    row.ext_runner_since_ms = 1'765'000'600'000;
    row.ext_runner_reason = "wide: daily+5m stretch";
    row.manual_entry = true;
    row.manual_stop = 43;
    row.pending_manual = true;
    row.monitor_edits = 3;
    return row;
}

// Names of the fields in which two rows differ.
inline std::vector<std::string> changed_fields(const kestrune::SymbolState& before,
                                               const kestrune::SymbolState& after) {
    std::vector<std::string> names;
    for (const FieldProbe& field : all_fields()) {
        // Each probe adds at most one name, so the size of the result can be compared directly
        // with all_fields().size().
        if (!field.same(before, after)) names.push_back(field.name);
    }
    return names;
}

}  // namespace desk_core_test
