// The desk's own exit rules on top of the committee's: the location
// ratchet, the strategy's exit, the time scratch, the stall ratchet, the
// entry bar's wait and the trader's stop.

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "desk/position_exits.h"
#include "desk/position_exits_internal.h"
#include "desk_core/exit_classes.h"
#include "desk_core/session_rules.h"
#include "desk_core/stop_rules.h"
#include "foundation/text/number_text.h"
#include "signals/playbook_signal.h"

namespace kestrune {

using exit_moves::apply_trader_stop;
using exit_moves::drop;
using exit_moves::exit_all;
using exit_moves::move_stop;
using exit_moves::short_position;

namespace {

// Relative volume must be below this for a bar to count as quiet; exactly 0.85 resets the count.
constexpr double kStallRvol = 0.85;
// The count has to exceed this, so the ratchet first acts on the third quiet bar in a row.
constexpr int kStallBars = 2;

}  // namespace

// Rules 9 and 10 replace any earlier sale with the whole lot, and rule 11 acts only when nothing
// is being sold. Rule 13 can then cancel what was decided so far, which is why the trader's stop
// comes last: its sale is not held back by the entry bar's wait.
void PositionExits::desk_exit_rules(SymbolPassWork& work, ExitWork& exit, ExitDecision& decision) {
    SymbolState& row = work.row;
    const SettingsRecord& settings = work.position_settings;
    const bool long_side = !short_position(row);

    // 9. The location ratchet of an anchor-class exit.
    if (!settings.exit_hold_bracket && row.qty > 0 && row.anchor_exit_armed() && work.price > 0) {
        static_cast<void>(row.anchor_basis_stop());
        if (row.anchor_exit_basis_stop > 0) {
            // Taken before the floor test, which may start the timer in the row. Comparing the two
            // posts the warning only on the pass where the price first goes below, not on each one
            // after.
            const bool was_below = row.anchor_below_since_ms > 0;
            if (location_floor_hit(row.anchor_below_since_ms, {long_side, row.anchor_px, row.avg_price,
                                                               row.anchor_exit_basis_stop, exit.price,
                                                               work.now_ms, row.day_entry})) {
                exit_all(decision, row, ratchet_name(row.exit_rule, row.day_entry));
                row.reasons.emplace_back("Location ratchet \u2014 soft floor reached (broker stop unchanged)");
            } else if (!was_below && row.anchor_below_since_ms > 0) {
                row.reasons.push_back(location_warning_text(row.day_entry));
            }
        }
    }
    // 10. The strategy's own exit.
    if (!settings.exit_hold_bracket && row.qty > 0 && !row.exit_rule.empty() && !row.anchor_rule_applies() &&
        !(exit.entry_grace && is_level_exit_rule(row.exit_rule))) {
        // The rule is tested on the bars of the chosen exit frame. Rules tied to a level are left
        // out during entry grace; the others can fire at once.
        PlaybookSignal signal;
        signal.exit_kind = row.exit_rule;
        signal.target = row.target_price;
        if (signal.exit_rule_hit(exit.series->bars, long_side, row.anchor_px)) {
            exit_all(decision, row, "strategy exit");
            row.reasons.push_back("Strategy exit (" + row.exit_rule + ") - flattening the lot");
        }
    }
    // 11. The time scratch of a position that went nowhere.
    if (!settings.exit_hold_bracket && row.qty > 0 && exit.price > 0 && decision.shares == 0) {
        TimeScratchPace pace = make_time_scratch_pace(row, exit.trigger, work.atr, settings);
        // A chosen frame without a relative volume borrows the lead tape's, so the pace is not
        // judged on a missing value.
        if (!(exit.trigger.rvol > 0)) pace.rvol = work.lead_eval().tape.trigger.rvol;
        double minutes = 0;
        if (row.time_scratch_due(work.lead_verdict, settings, exit.price, work.now_ms, pace, minutes)) {
            exit_all(decision, row, "time scratch");
            row.reasons.push_back("Time scratch \u2014 past the " + format_fixed(std::round(minutes), 0) +
                                  "m pace allowance, under 0.25R, momentum/flow faded, committee weak");
        }
    }
    // 12. The stall ratchet: quiet bars in profit pull the stop half-way up.
    const std::vector<Bar>& bars = exit.series->bars;
    // Zero stands for no bars, and it switches the stall count off below.
    const std::int64_t last_bar = bars.empty() ? 0 : bars.back().t_ms;
    const double rvol = work.lead_eval().tape.trigger.rvol;
    if (row.qty < 1) {
        row.fade_bar_count = 0;
    } else if (row.avg_price > 0 && row.stop_price > 0 && rvol > 0 && last_bar > 0 && last_bar != row.fade_bar_ts_ms) {
        // Passes repeat within one bar, so the bar's time is remembered and each bar is counted
        // once. The stop pull below is therefore also tried only on the first pass that sees a new
        // bar.
        row.fade_bar_ts_ms = last_bar;
        // Volumes of 0.7, 0.8 and 0.6 count 1, 2, 3 and arm the ratchet; a following 0.9 sets it
        // back to 0.
        row.fade_bar_count = rvol < kStallRvol ? row.fade_bar_count + 1 : 0;
        const bool in_profit = long_side ? work.price > row.avg_price : work.price < row.avg_price;
        if (row.fade_bar_count > kStallBars && in_profit) {
            if (long_side && row.avg_price < row.peak_price) {
                // With an average of 100 and a peak of 106 the half-way level is 103: a stop at
                // 101 rises to it, one at 104 stays.
                const double half_way = row.avg_price + (row.peak_price - row.avg_price) * 0.5;
                if (row.stop_price < half_way) move_stop(row, decision, half_way);
            } else if (!long_side && row.peak_price > 0 && row.avg_price > row.peak_price) {
                // For a short the peak is the lowest price. An average of 100 and a peak of 92
                // give 96, so a stop at 98 comes down and one at 95 stays.
                const double half_way = row.avg_price - (row.avg_price - row.peak_price) * 0.5;
                if (row.stop_price > half_way) move_stop(row, decision, half_way);
            }
        }
    }
    // 13. An exit on the entry's own bar waits for a bar that closes after it.
    if (decision.shares > 0 && !is_protective_exit_reason(decision.reason) && bars.size() > 1 &&
        row.entry_ts_ms > 0 && no_bar_closed_since_entry(row.entry_ts_ms, {last_bar, bars[bars.size() - 2].t_ms})) {
        // Protective exits never reach this point, and at least two bars are needed to judge it.
        // Stop moves made earlier in the pass are kept; only the sale is dropped.
        work.pass_code = "exit_fill_pass";
        row.reasons.push_back("Fill pass \u2014 " + decision.reason +
                              " waits for a trigger bar that closes after the entry (stops still apply)");
        drop(decision);
    }
    // 14. The trader's own stop.
    apply_trader_stop(row, exit.price, decision);
}

}  // namespace kestrune
