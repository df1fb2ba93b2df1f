/*
 * Keeps one symbol's row consistent from entry to exit: shares and side, stop and target, anchor
 * basis, and the reasons given for exits. set_position comes first, because the seeding methods
 * measure from the average price and side it stores. init_stop_and_target then places the levels,
 * seed_risk_and_target fixes the initial risk once, and the anchor and time-scratch rules build on
 * both. reset_to_flat wipes these facts so that the next position does not inherit them.
 */
#include "desk_core/symbol_state.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "desk_core/desk_values.h"
#include "desk_core/exit_classes.h"
#include "desk_core/stop_rules.h"
#include "desk_core/verdict_rules.h"

namespace kestrune {
namespace {

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// No shares; unless the order state is ignored, also no order and no lock.
bool free_for_entry(const SymbolState& row, bool ignore_order_state) {
    if (row.holding || row.qty > 0) return false;
    return ignore_order_state || (!row.working && row.pending_order_id.empty() && !row.entry_lock);
}

bool entry_verdict_ok(const CommitteeVerdict& verdict) {
    return is_entry(verdict.action) && verdict.size_mult > 0;
}

// The ATR-multiple distances of step 1 of the stop seeding, the plan's own
// distances first.
struct SeedDistances {
    double stop = 0;
    double target = 0;
};

// The stop falls back to the ATR multiple under each exit rule, the target only under rules that
// use an ATR target. A planned target distance counts whatever the rule is.
SeedDistances seed_distances(const SymbolState& row, double atr, const SettingsRecord& settings, bool day) {
    const double usable_atr = value_is_set(atr) ? atr : 0;
    SeedDistances distances;
    distances.stop = value_is_set(row.entry_stop_dist) ? row.entry_stop_dist : usable_atr * stop_atr_mult_for(settings, day);
    if (value_is_set(row.entry_target_dist)) {
        distances.target = row.entry_target_dist;
    } else if (exit_rule_uses_atr_target(row.exit_rule) && usable_atr > 0) {
        distances.target = usable_atr * target_atr_mult_for(settings, day);
    }
    // An overflowing or negative product becomes 0, which callers read as "no distance".
    if (!value_is_set(distances.stop)) distances.stop = 0;
    if (!value_is_set(distances.target)) distances.target = 0;
    return distances;
}

}  // namespace

// The tape side counts as well, so a flat row lined up for a short entry is short here; methods
// that test `side == 2` ask about held shares instead.
bool SymbolState::is_short() const { return side == 2 || tape_side == "short"; }

bool SymbolState::holds_clean_position() const {
    return holding && qty >= 1 && !working && pending_order_id.empty();
}

// A planned buy counts before any order exists, so a row can have exposure with no shares.
bool SymbolState::has_exposure() const {
    return qty > 0 || working || !pending_order_id.empty() || planned_buy_limit > 0 || planned_buy_qty > 0;
}

void SymbolState::set_position(std::int64_t signed_shares, double avg) {
    constexpr std::int64_t most = std::numeric_limits<std::int32_t>::max();
    // The range is symmetric because the lowest 32-bit value has no positive counterpart: clamped
    // this way, the magnitude always fits `qty`.
    const std::int64_t shares = std::clamp<std::int64_t>(signed_shares, -most, most);
    qty = static_cast<std::int32_t>(shares < 0 ? -shares : shares);
    holding = signed_shares != 0;
    avg_price = holding && value_is_set(avg) ? avg : 0;
    if (signed_shares > 0) {
        side = 1;
        tape_side = "long";
    } else if (signed_shares < 0) {
        side = 2;
        tape_side = "short";
    } else {
        // `tape_side` is left as it was, so a row that goes flat keeps its direction for the next
        // entry check.
        side = 0;
    }
}

OrderSide SymbolState::closing_side() const { return side == 2 ? OrderSide::buy_to_cover : OrderSide::sell; }

// For a long or flat row only a plain sell is an exit; any other sell-side order is not.
bool SymbolState::is_exit_side(OrderSide order_side) const {
    if (side == 2) return is_buy_side(order_side);
    return order_side == OrderSide::sell;
}

// A tape side that is empty or "long" counts as long, so this and short_entry_ready are never both
// true for the same row and verdict.
bool SymbolState::long_entry_ready(const CommitteeVerdict& verdict_now, bool ignore_order_state) const {
    return free_for_entry(*this, ignore_order_state) && tape_side != "short" && entry_verdict_ok(verdict_now);
}

bool SymbolState::short_entry_ready(const CommitteeVerdict& verdict_now, bool ignore_order_state) const {
    return free_for_entry(*this, ignore_order_state) && tape_side == "short" && entry_verdict_ok(verdict_now);
}

void SymbolState::release_entry_lock(std::string_view window) {
    // Any other window leaves the lock, and a locked row is not free for entry unless the caller
    // ignores the order state.
    if (window == "CLOSED") entry_lock = false;
}

void SymbolState::clear_planned_buy() {
    planned_buy_limit = 0;
    planned_buy_qty = 0;
}

// A count below 1 is stored as 0 but the planned limit stays, so has_exposure can still be true;
// clear_planned_buy drops both.
void SymbolState::set_planned_buy_qty(std::int32_t n) { planned_buy_qty = n < 1 ? 0 : n; }

bool SymbolState::stop_covered_by_resting(std::string_view reason, std::int32_t n) const {
    if (!contains(reason, "stop")) return false;
    // A count below 1 asks about the whole position. With 100 shares held, a resting stop for 60
    // and an OCO stop for 40 cover it together; the 64-bit sum cannot overflow, and a quantity
    // without an order id counts for nothing.
    const std::int64_t wanted = n < 1 ? qty : n;
    const std::int64_t covered = (resting_stop_id.empty() ? 0 : std::int64_t{resting_stop_qty}) +
                                 (resting_oco_stop_id.empty() ? 0 : std::int64_t{resting_oco_stop_qty});
    return wanted > 0 && covered >= wanted;
}

bool SymbolState::target_covered_by_resting(std::string_view reason, std::int32_t n) const {
    if (!contains(reason, "target")) return false;
    // Unlike the stop check, a count below 1 is never covered here.
    return !resting_target_id.empty() && n > 0 && resting_target_qty >= n;
}

// Exposure is tested first, so a held row stays in class 0 whatever its score or verdict.
int SymbolState::refresh_class(double near_entry) const {
    if (has_exposure()) return 0;
    if (verdict.window == "ARMED" || verdict.permission) return 1;
    if (last_score >= near_entry) return 1;
    return 2;
}

double SymbolState::near_entry_score(const SettingsRecord& desk) {
    // A minimum score of 70 with a slack of 5 gives 63.
    return desk.min_score - desk.hybrid_slow_score_slack - 2;
}

void SymbolState::clear_position() {
    set_position(0, 0);
    unrealized_pnl = 0;
    drop_in_flight();
}

void SymbolState::take_resting_stop_level() {
    // Only fills a gap: a stop level the row already has is never replaced by the resting order's.
    if (stop_price > 0 || resting_stop_id.empty()) return;
    if (std::isfinite(resting_stop_price) && resting_stop_price > 0) stop_price = resting_stop_price;
}

void SymbolState::reset_to_flat() {
    set_position(0, 0);
    stop_price = 0;
    target_price = 0;
    peak_price = 0;
    unrealized_pnl = 0;
    scaled_out = false;
    // Has to be cleared, since seed_risk_and_target returns at once while a risk is set and the
    // next position would keep this one's.
    initial_risk = 0;
    entry_stop_dist = 0;
    entry_target_dist = 0;
    exit_rule.clear();
    entry_book.clear();
    entry_lead.clear();
    entry_strategy.clear();
    entry_signed_s = 0;
    entry_score = 0;
    entry_regime_class.clear();
    // -1 marks "no entry", as 0 would be an entry at the open itself.
    entry_minutes_from_open = -1;
    entry_p_win = 0.5;
    entry_flow_label.clear();
    entry_ts_ms = 0;
    anchor_px = 0;
    // anchor_basis_stop returns a stored basis before it looks at anything else, so a leftover
    // would serve the next position.
    anchor_exit_basis_stop = 0;
    anchor_below_since_ms = 0;
    entry_action.clear();
    day_entry = false;
    permission_be = false;
    forget_position_orders();
    stop_room.clear();
    entry_atr = 0;
    entry_decision_px = 0;
    exit_decision_px = 0;
    ext_tp1_watch = false;
    ext_tp1_peak = 0;
    ext_tp1_arm_px = 0;
    ext_tp1_since_ms = 0;
    ext_runner_watch = false;
    ext_runner_peak = 0;
    ext_runner_arm_px = 0;
    ext_runner_since_ms = 0;
    ext_runner_reason.clear();
    manual_entry = false;
    manual_stop = 0;
}

// Places the levels afresh at each call, over any trail made since. A long at 50 with ATR 2 and a
// stop multiple of 1.5 gets its stop at 47; without a stop distance neither level changes.
void SymbolState::init_stop_and_target(double atr, const SettingsRecord& settings, bool day) {
    if (!value_is_set(avg_price)) return;
    const SeedDistances distances = seed_distances(*this, atr, settings, day);
    if (distances.stop <= 0) return;
    const bool short_position = side == 2;
    const double stop = short_position ? avg_price + distances.stop : avg_price - distances.stop;
    // A distance as large as the price would put a long's stop at 0 or below; the earlier level is
    // kept then.
    if (value_is_set(stop)) stop_price = stop;
    if (distances.target > 0) {
        const double target = short_position ? avg_price - distances.target : avg_price + distances.target;
        if (value_is_set(target)) target_price = target;
    } else if (!exit_rule_uses_atr_target(exit_rule)) {
        // No distance and a rule without an ATR target: a target left from before must not stay
        // live. Under a rule that does use one, the old target stays, since only the ATR was
        // lacking.
        target_price = 0;
    }
}

// Runs its course once per position, because a set initial risk ends it at the top. When no stop
// distance was available the risk stays unset and a later call tries again.
void SymbolState::seed_risk_and_target(double atr, const SettingsRecord& settings) {
    if (!value_is_set(avg_price) || value_is_set(initial_risk)) return;
    const SeedDistances distances = seed_distances(*this, atr, settings, day_entry);
    if (distances.stop > 0) initial_risk = distances.stop;
    if (distances.target > 0) {
        if (side == 2) {
            const double target = avg_price - distances.target;
            if (value_is_set(target) && (!value_is_set(target_price) || target_price > target)) target_price = target;
        } else {
            const double target = avg_price + distances.target;
            // The target only moves farther out: for a long at 50 with a distance of 6, a target
            // of 52 becomes 56 and one of 58 stays. The negated test also replaces a NaN.
            if (!(target_price >= target)) target_price = target;
        }
    } else if (!exit_rule_uses_atr_target(exit_rule)) {
        target_price = 0;
    }
}

bool SymbolState::anchor_rule_applies() const {
    if (exit_rule == "lose_anchor") return true;
    return day_entry && (exit_rule == "lose_session_vwap" || exit_rule == "lose_or_level");
}

// Stricter than anchor_rule_applies: the frozen anchor price must be known too.
bool SymbolState::anchor_exit_armed() const {
    return is_anchor_exit_rule(exit_rule) && value_is_set(anchor_px) && (exit_rule == "lose_anchor" || day_entry);
}

// Freezes the basis at the first call that finds one, so later moves of the stop do not shift it.
// Without a stop, a short at 50 with an initial risk of 3 gets 53.
double SymbolState::anchor_basis_stop() {
    if (value_is_set(anchor_exit_basis_stop)) return anchor_exit_basis_stop;
    if (!anchor_rule_applies()) return 0;
    double basis = 0;
    if (value_is_set(stop_price)) {
        basis = stop_price;
    } else if (value_is_set(avg_price) && value_is_set(initial_risk)) {
        basis = side == 2 ? avg_price + initial_risk : avg_price - initial_risk;
    } else {
        // The average price is a stopgap and is not stored, so a later call can still freeze a
        // real stop.
        return value_is_set(avg_price) ? avg_price : 0;
    }
    if (!value_is_set(basis)) return 0;
    anchor_exit_basis_stop = basis;
    return basis;
}

std::string SymbolState::gtc_fill_reason(bool is_target) const {
    if (is_target) return "scale target fill";
    if (value_is_set(manual_stop)) {
        // The fill counts as the manual stop when the known stop is within 0.006 of it, which
        // absorbs rounding to the cent; a stop that has moved farther away falls through to the
        // recorded reasons.
        const double known_stop = value_is_set(resting_stop_price) ? resting_stop_price : stop_price;
        if (manual_entry || !value_is_set(known_stop) || std::abs(known_stop - manual_stop) <= 0.006) return "manual stop";
    }
    if (!last_exit_reason.empty()) return last_exit_reason;
    for (const std::string& line : reasons) {
        const std::string_view text = line;
        // The longer prefix goes first, as "EXIT " matches these lines too and would leave
        // "working " in the reason. 13 and 5 are the prefix lengths.
        if (starts_with(text, "EXIT working ")) return std::string(text.substr(13));
        if (starts_with(text, "EXIT ") || starts_with(text, "TRIM ")) return std::string(text.substr(5));
    }
    return "trail stop";
}

bool SymbolState::time_scratch_due(const CommitteeVerdict& verdict_now, const SettingsRecord& settings, double price,
                                   std::int64_t now_ms, const TimeScratchPace& pace,
                                   double& allowance_minutes) const {
    // A false from here leaves `allowance_minutes` as the caller passed it; every later return has
    // set it.
    if (!day_entry || qty < 1 || entry_ts_ms <= 0 || !value_is_set(initial_risk) || !value_is_set(avg_price) || !value_is_set(price)) {
        return false;
    }
    // A market quieter than at the entry gets more time, a livelier one less: an ATR that fell
    // from 2 to 1 doubles the 45 minutes to 90 at normal volume.
    const double ratio =
        value_is_set(pace.entry_atr) && value_is_set(pace.current_atr) ? std::clamp(pace.entry_atr / pace.current_atr, 0.5, 2.0) : 1;
    const double volume_factor = value_is_set(pace.rvol) ? std::clamp(1 / std::sqrt(pace.rvol), 0.7, 1.4) : 1;
    allowance_minutes = std::clamp(45 * ratio * volume_factor, 20.0, 120.0);

    const double minutes_held = static_cast<double>(now_ms - entry_ts_ms) / 60'000;
    if (minutes_held < allowance_minutes) return false;
    // Measured in initial risks: with 3 at risk, a long from 50 now at 50.6 has made 0.2 R, under
    // the 0.25 R that spares it.
    const double profit_r = (side == 2 ? avg_price - price : price - avg_price) / initial_risk;
    if (profit_r >= 0.25) return false;

    const bool flow_faded = pace.rvol > 0 && pace.rvol < 1;
    // Equal histogram readings count as faded, since momentum has stopped building. Faded flow or
    // momentum is not enough alone: the hold signal must have faded too.
    const bool momentum_faded = pace.macd_hist == pace.macd_hist_prev ||
                                (side == 2 ? pace.macd_hist > pace.macd_hist_prev : pace.macd_hist < pace.macd_hist_prev);
    return (flow_faded || momentum_faded) && hold_signal_faded(verdict_now, settings, entry_score);
}

TimeScratchPace make_time_scratch_pace(const SymbolState& row, const IndicatorSnapshot& trigger, double current_atr,
                                       const SettingsRecord& settings) {
    TimeScratchPace pace;
    if (value_is_set(row.entry_atr)) {
        pace.entry_atr = row.entry_atr;
    } else if (value_is_set(row.initial_risk) && value_is_set(settings.day_atr_stop_mult)) {
        // Undoes the day stop multiple to estimate the entry ATR: a risk of 3 at a multiple of 1.5
        // gives 2. It is exact only when the risk came from that multiple and not from a planned
        // stop distance.
        pace.entry_atr = row.initial_risk / settings.day_atr_stop_mult;
    }
    pace.current_atr = value_is_set(trigger.atr) ? trigger.atr : (value_is_set(current_atr) ? current_atr : 0);
    pace.rvol = trigger.rvol;
    pace.macd_hist = trigger.macd_hist;
    pace.macd_hist_prev = trigger.macd_hist_prev;
    return pace;
}

}  // namespace kestrune
