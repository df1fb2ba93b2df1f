#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

#include "desk_core/desk_values.h"
#include "desk_core/exit_classes.h"
#include "desk_core/stop_rules.h"
#include "desk_core/strategy_rules.h"
#include "desk_core/verdict_rules.h"
#include "foundation/time/eastern_time.h"
#include "journal/blocked_ghost.h"
#include "signals/indicators/indicator_snapshot.h"
#include "signals/playbook_signal.h"

namespace kestrune {
namespace {

// A fresh entry is protected from exits for its first five minutes.
constexpr std::int64_t kGhostEntryGraceMs = 300'000;
// A day entry still going nowhere after this long may be scratched.
constexpr std::int64_t kGhostScratchAfterMs = 45 * 60'000;
// ... when it has gained less than this share of one R.
constexpr double kGhostScratchGainR = 0.25;
// Trigger bars under this relative volume count toward the low-volume ratchet.
constexpr double kGhostLowVolumeRvol = 0.85;
// From this many such bars in a row the stop locks half of the peak gain.
constexpr std::int32_t kGhostLowVolumeBars = 3;
// Stops closer than this count as unchanged.
constexpr double kGhostStopEpsilon = 1e-9;

const char* const kGhostVetoOverride = "veto override";

bool ghost_contains(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

// now - since, saturated, so that a damaged stored time cannot overflow.
std::int64_t ghost_elapsed_ms(std::int64_t since_ms, std::int64_t now_ms) {
    std::int64_t elapsed = 0;
    if (!__builtin_sub_overflow(now_ms, since_ms, &elapsed)) return elapsed;
    return since_ms < 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}

void ghost_drop_decision(ExitDecision& decision) {
    decision.shares = 0;
    decision.scale = false;
}

void ghost_sell_all(ExitDecision& decision, std::int32_t qty, std::string reason) {
    decision.shares = qty;
    decision.reason = std::move(reason);
    decision.scale = false;
}

// Step 4: the flatten-at-close test of the desk, plus the earnings flatten of
// a swing row.
bool ghost_flatten_now(const SymbolState& row, const GhostStepInput& input) {
    if (!input.in_flatten_window) return false;
    CloseWindowPosition position;
    position.day = row.day_entry;
    position.strategy = row.strategy;
    position.short_side = row.side == 2;
    position.permission = input.permission;
    position.window_open = true;
    if (flatten_at_close_due(position)) return true;
    return !row.day_entry && input.earnings_flatten;
}

// Step 4: exits held back for a fresh entry, or for a swing carried into a
// new session while its first half hour runs.
bool ghost_exit_protection(const SymbolState& row, const GhostStepInput& input) {
    if (row.entry_ts_ms >= 1 && ghost_elapsed_ms(row.entry_ts_ms, input.now_ms) < kGhostEntryGraceMs) return true;
    if (row.day_entry || !input.exits_allowed || !input.opening_half_hour) return false;
    const std::string entry_date = row.entry_ts_ms >= 1 ? eastern_date_string(row.entry_ts_ms) : std::string();
    return !entry_date.empty() && !input.today.empty() && entry_date != input.today;
}

// Step 9b: a swing runner under an armed watch trails tighter. The long rule
// needs the peak above the average; a short's peak only falls from the
// average, so its rule needs it below (an unset stop is none to keep).
void ghost_runner_trail(SymbolState& row, const SettingsRecord& settings, double atr) {
    if (!row.ext_runner_watch || row.day_entry || !value_is_set(atr)) return;
    double t = row.scaled_out ? settings.scaled_trail_atr_mult : settings.trail_atr_mult;
    if (settings.enable_staged_wave_exit) t *= settings.staged_swing_watch_trail_mult;
    if (!std::isfinite(t)) return;
    const double peak = row.peak_price;
    const double avg = row.avg_price;
    if (row.side != 2) {
        if (peak > avg) row.stop_price = std::max({avg, peak - t * atr, row.stop_price});
        return;
    }
    if (peak > 0 && peak < avg) {
        const double stop = value_is_set(row.stop_price) ? row.stop_price : std::numeric_limits<double>::infinity();
        row.stop_price = std::min({avg, peak + t * atr, stop});
    }
}

// Step 10b: the range-bar band trail of a day row.
void ghost_band_trail(SymbolState& row, const GhostStepInput& input, const ExitDecision& decision, double price,
                      double atr) {
    const bool short_side = row.side == 2;
    const bool has_reference = value_is_set(row.avg_price) && value_is_set(row.initial_risk);
    BandTrailInput position;
    position.short_side = short_side;
    position.peak = row.peak_price;
    position.atr = atr;
    position.stop = row.stop_price;
    position.entry_stop =
        has_reference ? (short_side ? row.avg_price + row.initial_risk : row.avg_price - row.initial_risk) : 0;
    position.price = price;
    const double candidate = band_trail_stop(position, input.micro_bands);
    if (decision.shares == 0 && input.micro_bands.valid && candidate > 0 &&
        std::abs(candidate - row.stop_price) > kGhostStopEpsilon) {
        row.stop_price = candidate;
    }
}

// Step 11b: a flat 4-hour band pulls a swing row's stop to the 4-hour mid,
// a small ATR fraction from the price, never looser.
void ghost_four_hour_snug(SymbolState& row, const GhostStepInput& input, double price, double atr) {
    const double mid = input.four_hour_mid;
    if (!value_is_set(mid) || !(input.four_hour_slope <= 0) || !value_is_set(price) || !value_is_set(atr)) return;
    const double d = std::max(0.01, 0.05 * atr);
    const double stop = row.stop_price;
    double candidate = 0;
    if (row.side != 2 && price > mid) {
        candidate = std::min(price - d, mid);
        if (stop > 0 && stop > candidate) candidate = stop;
    } else if (row.side == 2 && price < mid) {
        candidate = std::max(price + d, mid);
        if (stop > 0 && stop < candidate) candidate = stop;
    } else {
        return;
    }
    if (candidate > 0 && std::abs(candidate - stop) > kGhostStopEpsilon) row.stop_price = candidate;
}

// Step 13: after the third quiet trigger bar in a row, a position in profit
// locks half of its peak gain.
void ghost_low_volume_ratchet(SymbolState& row, const GhostStepInput& input, double price) {
    const double rvol = input.trigger_snapshot.rvol;
    const std::int64_t bar_ms = input.trigger_bars.empty() ? 0 : input.trigger_bars.back().t_ms;
    if (row.qty < 1 || !value_is_set(row.avg_price) || !value_is_set(row.stop_price) || !value_is_set(rvol) ||
        bar_ms <= 0 || bar_ms == row.fade_bar_ts_ms) {
        return;
    }
    row.fade_bar_ts_ms = bar_ms;
    row.fade_bar_count = rvol < kGhostLowVolumeRvol ? std::min(row.fade_bar_count, 1'000'000) + 1 : 0;
    if (row.fade_bar_count < kGhostLowVolumeBars) return;
    const double avg = row.avg_price;
    const double peak = row.peak_price;
    if (row.side != 2) {
        if (price > avg && peak > avg) row.stop_price = std::max(row.stop_price, avg + 0.5 * (peak - avg));
    } else if (price < avg && peak > 0 && peak < avg) {
        row.stop_price = std::min(row.stop_price, avg - 0.5 * (avg - peak));
    }
}

}  // namespace

void BlockedGhost::promote_to_swing() {
    row.day_entry = false;
    exit_book = row.side == 2 ? "swing_short" : "swing_long";
    trims.emplace_back("promoted to overnight swing");
}

bool BlockedGhost::step(const GhostStepInput& input) { return step(input, GhostExitRules{}, nullptr); }

bool BlockedGhost::step(const GhostStepInput& input, const GhostExitRules& rules, GhostSlotCache* slots) {
    // 1. Nothing to replay, or nothing to replay it with.
    if (closed || row.qty < 1) return closed;
    const double x = input.price;
    const double atr = input.atr;
    if (input.settings == nullptr || !value_is_set(x) || !std::isfinite(atr)) return closed;
    const SettingsRecord* settings = input.settings;
    const bool short_side = row.side == 2;

    // 2. The mark.
    row.last_price = x;
    mark(x);
    last_permission = input.permission;

    // 3. A day entry the book may carry overnight becomes a swing at the
    // close instead of being flattened.
    CloseWindowPosition window;
    window.day = row.day_entry;
    window.strategy = row.strategy;
    window.short_side = short_side;
    window.permission = input.permission;
    window.window_open = input.in_flatten_window;
    if (day_to_swing_promotion(window, settings->allow_day_to_swing_promotion)) {
        promote_to_swing();
        if (input.swing_settings != nullptr) settings = input.swing_settings;
    }
    const SettingsRecord& s = *settings;
    const bool day = row.day_entry;

    // 4. The flags of the exit rules.
    GhostExitFlags flags;
    flags.exits_allowed = input.exits_allowed;
    flags.committee_closed = input.committee_closed;
    flags.flatten_now = ghost_flatten_now(row, input);
    flags.day_entry = day;
    flags.exit_protection = ghost_exit_protection(row, input);
    flags.now_ms = input.now_ms;
    // 8. The vetoes of a move that may still run.
    flags.day_hold =
        day && input.micro_bands.valid && (short_side ? input.micro_bands.opening_below : input.micro_bands.opening_above);
    flags.swing_hold = !day && input.swing_bands_opening;

    const bool staged_on = s.enable_staged_wave_exit || s.enable_tp1_ratchet_trim;
    std::optional<GhostSlotCache> own_slots;
    if (slots == nullptr) slots = &own_slots.emplace();
    static const SnapshotSlot kNoSlot;
    const SnapshotSlot& slot = staged_on ? slots->slot(symbol, input.source_bars, snapshot_rsi_period(s.RSI_PERIOD), atr,
                                                       input.tape_against, input.now_ms)
                                         : kNoSlot;
    const GhostExitCall call = map_ghost_exit_flags(flags, input, x, atr, slot);

    // 5. The desk's exit decision.
    row.seed_risk_and_target(atr, s);
    ExitDecision decision =
        rules.decide(row, x, atr, input.daily_snapshot, input.trigger_snapshot, s, call.context);

    // 6. Holding the bracket keeps only the scale-outs.
    if (s.exit_hold_bracket && decision.shares > 0 && !ghost_contains(decision.reason, "scale")) {
        ghost_drop_decision(decision);
    }

    // 7. Stop, peak and break-even follow the decision.
    row.peak_price = decision.new_peak;
    row.stop_price = decision.new_stop;
    if (decision.break_even) row.permission_be = true;

    // 9. The staged exits and the swing runner's trail.
    if (staged_on) {
        const ExitDecision staged = rules.manage(row, call.tape, *call.slot, s, call.staged);
        if (staged.shares > 0 && decision.shares == 0) {
            decision.shares = staged.shares;
            decision.reason = staged.reason;
            decision.scale = staged.scale;
        }
        ghost_runner_trail(row, s, atr);
    }

    if (day) {
        // 10. A day row: no profit exit while the range bands still open its
        // way, and the band trail.
        if (flags.day_hold && decision.shares > 0 && is_profit_exit_reason(decision.reason) &&
            !ghost_contains(decision.reason, kGhostVetoOverride)) {
            ghost_drop_decision(decision);
        }
        if (input.band_trail_on) ghost_band_trail(row, input, decision, x, atr);
    } else {
        // 11. A swing row: no wave exit while the 4-hour bands still open,
        // else the snug to the 4-hour mid.
        bool vetoed = false;
        if (input.swing_bands_opening && decision.shares > 0 && is_wave_exit_reason(decision.reason) &&
            !ghost_contains(decision.reason, kGhostVetoOverride)) {
            ghost_drop_decision(decision);
            vetoed = true;
        }
        if (!vetoed && decision.shares == 0) ghost_four_hour_snug(row, input, x, atr);
    }

    // 12. The rule exits, each replacing what came before.
    if (!s.exit_hold_bracket) {
        if (row.qty > 0 && row.anchor_exit_armed()) {
            const double basis = row.anchor_basis_stop();
            LocationFloorInput floor;
            floor.long_side = !short_side;
            floor.anchor = row.anchor_px;
            floor.entry = row.avg_price;
            floor.basis_stop = basis;
            floor.price = x;
            floor.now_ms = input.now_ms;
            floor.day = day;
            if (basis > 0 && location_floor_hit(row.anchor_below_since_ms, floor)) {
                ghost_sell_all(decision, row.qty, ratchet_name(row.exit_rule, day));
            }
        }
        const std::string& rule = row.exit_rule;
        const bool anchor_owned =
            rule == "lose_anchor" || (day && (rule == "lose_session_vwap" || rule == "lose_or_level"));
        if (row.qty > 0 && !rule.empty() && !input.trigger_bars.empty() && !anchor_owned &&
            (!flags.exit_protection || !is_level_exit_rule(rule))) {
            PlaybookSignal signal;
            signal.name = "None";
            signal.exit_kind = rule;
            signal.target = row.target_price;
            if (signal.exit_rule_hit(input.trigger_bars, !short_side, row.anchor_px)) {
                std::string reason = "strategy exit (";
                reason += rule;
                reason += ")";
                ghost_sell_all(decision, row.qty, std::move(reason));
            }
        }
        if (row.qty > 0 && decision.shares == 0 && input.verdict != nullptr && day && row.entry_ts_ms > 0 &&
            value_is_set(row.initial_risk) && value_is_set(row.avg_price) &&
            ghost_elapsed_ms(row.entry_ts_ms, input.now_ms) >= kGhostScratchAfterMs) {
            const double gain = short_side ? row.avg_price - x : x - row.avg_price;
            if (gain < kGhostScratchGainR * row.initial_risk && hold_signal_faded(*input.verdict, s, row.entry_score)) {
                ghost_sell_all(decision, row.qty, "time scratch");
            }
        }
    }

    // 13. Quiet bars lock half of the gain.
    ghost_low_volume_ratchet(row, input, x);

    // 14. The sale, as the desk would have sent it.
    if (decision.shares > 0 && input.exits_allowed) {
        trim(decision.shares, x, decision.reason, input.now_ms);
        if (!closed && decision.scale) row.scaled_out = true;
    }
    // 15.
    return closed;
}

}  // namespace kestrune
