/*
 * Decides how many shares of an open position to close, and why, from the stored symbol row, the
 * current price and indicator snapshots. decide_exit leaves the row untouched and returns the
 * proposed stop and peak, while manage_exit keeps two watches inside the row: it arms them,
 * follows their best price and fires when enough of it is given back. The two meet in the settings
 * and the row: enable_staged_wave_exit turns off the wave step of decide_exit, and an armed runner
 * watch tightens the trail of a swing through trail_multiple. Watches must therefore persist
 * between calls.
 */
#include "desk_core/exit_manager.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "desk_core/desk_values.h"
#include "desk_core/exit_classes.h"
#include "desk_core/stop_rules.h"
#include "signals/indicators/indicator_primitives.h"

namespace kestrune {
namespace {

// The two watch lifetimes are 45 minutes and five days, used when the setting is below 1; the
// underwater wait is 15 minutes.
constexpr std::int64_t kDayWatchTtlMs = 2'700'000;
constexpr std::int64_t kSwingWatchTtlMs = 432'000'000;
constexpr std::int64_t kDayUnderwaterWaitMs = 900'000;

// The price at or beyond a set level in the position's favour (long: at or
// above; short: at or below).
bool at_or_beyond(bool long_side, double price, double level) {
    // An unset level counts as not reached; otherwise a long with a target of 0 would be past it
    // at any positive price.
    if (!value_is_set(level)) return false;
    return long_side ? price >= level : price <= level;
}

// now - since, saturated: a damaged stored time must not overflow the
// difference, which would turn an old entry into a fresh one.
std::int64_t elapsed_ms(std::int64_t since_ms, std::int64_t now_ms) {
    std::int64_t elapsed = 0;
    if (!__builtin_sub_overflow(now_ms, since_ms, &elapsed)) return elapsed;
    // Overflow needs opposite signs, so the sign of since_ms tells the direction: a negative start
    // lies too far in the past and gives the maximum, the other case gives the minimum.
    return since_ms < 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}

// Profit per share in the position's direction.
double gain(bool long_side, double price, double avg) { return long_side ? price - avg : avg - price; }

// max(1, floor(qty x frac)), at most qty - 1: a scale-out always keeps a runner.
std::int32_t scale_out_shares(std::int32_t qty, double frac) {
    // With 10 shares and 0.33 the floor of 3.3 gives 3. With 3 shares and 1.0 the wanted 3 is cut
    // to 2, so one share runs on. A fraction that is not finite ends at 1 share, and a
    // single-share position yields 0, which staged_exit refuses.
    const double wanted = std::isfinite(frac) ? std::floor(qty * std::clamp(frac, 0.0, 1.0)) : 0;
    const auto shares = std::max<std::int32_t>(1, static_cast<std::int32_t>(wanted));
    return std::min(shares, qty - 1);
}

// Moves a stop to at least break-even (the average) for the position's side.
double at_least_break_even(bool long_side, double stop, double avg) {
    if (!value_is_set(avg)) return stop;
    if (long_side) return std::max(stop, avg);
    // An unset stop of 0 would win the minimum and leave a short without protection, so the
    // average is taken instead.
    return value_is_set(stop) ? std::min(stop, avg) : avg;
}

// The risk per share that profit is measured in: the stored initial risk, else the ATR times the
// stop multiple. 0 means unknown, and decide_exit then treats the reward as not met.
double one_r(const SymbolState& row, double atr, const SettingsRecord& settings, bool day) {
    if (value_is_set(row.initial_risk)) return row.initial_risk;
    if (!value_is_set(atr)) return 0;
    const double r = atr * stop_atr_mult_for(settings, day);
    return value_is_set(r) ? r : 0;
}

// Takes the decision as built so far, so a full exit still carries the stop and peak that trail
// has set.
ExitDecision exit_all(ExitDecision decision, std::int32_t qty, const char* reason) {
    decision.shares = qty;
    decision.reason = reason;
    return decision;
}

// Step 3 of decide_exit: the trailing stop and the peak.
void trail(const SymbolState& row, double price, double atr, const SettingsRecord& settings, bool day, bool long_side,
           ExitDecision& decision) {
    const double multiple = trail_multiple(settings, row, day);
    const bool can_trail = value_is_set(atr) && value_is_set(multiple);
    if (long_side) {
        const double peak = std::max(price, value_is_set(row.peak_price) ? row.peak_price : 0.0);
        decision.new_peak = peak;
        // A long whose peak has not passed its average keeps the stop it has; the new peak is
        // reported all the same.
        if (!can_trail || !(peak > row.avg_price)) return;
        double candidate = peak - multiple * atr;
        if (row.scaled_out) candidate = std::max(candidate, row.avg_price);
        // The long stop only moves up. With a peak of 110, a multiple of 3 and an ATR of 2 the
        // candidate is 104: a stop at 101 rises to 104, one at 105 stays.
        if (value_is_set(candidate)) decision.new_stop = std::max(candidate, decision.new_stop);
    } else {
        const double peak = value_is_set(row.peak_price) ? std::min(price, row.peak_price) : price;
        decision.new_peak = peak;
        if (!can_trail) return;
        double candidate = peak + multiple * atr;
        if (row.scaled_out && value_is_set(row.avg_price)) candidate = std::min(candidate, row.avg_price);
        if (value_is_set(candidate)) {
            // For a short the lower stop is the tighter one, so an unset 0 must be kept out of the
            // minimum.
            decision.new_stop = value_is_set(decision.new_stop) ? std::min(candidate, decision.new_stop) : candidate;
        }
    }
}

// Step 9 of decide_exit: a stretched position whose wave turned.
bool wave_rolling_over(const SymbolState& row, double price, double atr, const IndicatorSnapshot& daily,
                       const IndicatorSnapshot& trigger, const SettingsRecord& settings, const ExitContext& context,
                       bool long_side, double peak) {
    // Three things must hold together: the price is stretched, the move has begun to turn, and the
    // exit still clears its costs. The peak passed in already includes the current price, so the
    // giveback is not negative.
    const bool extended = long_side ? (trigger.rsi >= 70 || at_or_beyond(true, price, daily.bb_upper) ||
                                       daily.bb_percent_b >= 1)
                                    : (trigger.rsi <= 30 || at_or_beyond(false, price, daily.bb_lower) ||
                                       daily.bb_percent_b <= 0);
    const double giveback = value_is_set(peak) ? gain(long_side, peak, price) : 0;
    const bool gave_back = value_is_set(atr) && value_is_set(peak) && value_is_set(settings.wave_giveback_atr) &&
                           giveback >= settings.wave_giveback_atr * atr;
    const bool macd_turned =
        long_side ? trigger.macd_hist_prev > trigger.macd_hist : trigger.macd_hist > trigger.macd_hist_prev;
    const bool off_peak = value_is_set(peak) && giveback > 0;
    // A giveback of enough ATRs is proof by itself. A turned MACD histogram also needs the price
    // to be off its peak, so it cannot end a position that is just making a new best price.
    const bool rolled = gave_back || (macd_turned && off_peak);
    const double cost = std::max(0.0, std::isfinite(context.round_trip_cost) ? context.round_trip_cost : 0.0);
    // With an average of 50 and a cost of 0.04 a long must trade above 50.045, and a short below
    // 49.955.
    const bool clear_of_costs = long_side ? price > row.avg_price + cost + 0.005 : price < row.avg_price - cost - 0.005;
    return extended && rolled && clear_of_costs;
}

// ---- manage_exit ----

struct StagedInputs {
    bool long_side = true;
    double price = 0;
    double slot_atr = 0;
    double wide_atr = 0;  // the tape's ATR, else the position ATR
    // Set when either veto of the context is on; staged_exit then asks for a larger giveback.
    bool vetoed = false;
};

void disarm_tp1(SymbolState& row) {
    row.ext_tp1_watch = false;
    row.ext_tp1_peak = 0;
    row.ext_tp1_arm_px = 0;
    row.ext_tp1_since_ms = 0;
}

void disarm_runner(SymbolState& row) {
    row.ext_runner_watch = false;
    row.ext_runner_peak = 0;
    row.ext_runner_arm_px = 0;
    row.ext_runner_since_ms = 0;
    row.ext_runner_reason.clear();
}

// Peak and arm price start equal, so the profit part of the required giveback is 0 at first and
// grows only as the peak moves on.
void arm_tp1(SymbolState& row, double price, std::int64_t now_ms) {
    row.ext_tp1_watch = true;
    row.ext_tp1_since_ms = now_ms;
    row.ext_tp1_peak = price;
    row.ext_tp1_arm_px = price;
}

void arm_runner(SymbolState& row, double price, std::int64_t now_ms, std::string reason) {
    row.ext_runner_watch = true;
    row.ext_runner_since_ms = now_ms;
    row.ext_runner_peak = price;
    row.ext_runner_arm_px = price;
    row.ext_runner_reason = std::move(reason);
}

// A watch's best price: the first price, then only prices better by the noise.
double follow_peak(bool long_side, double peak, double price, double noise) {
    if (!value_is_set(peak)) return price;
    if (noise <= 0) return long_side ? std::max(peak, price) : std::min(peak, price);
    // With a long peak of 100 and noise of 0.2, a price of 100.1 leaves the peak alone and 100.3
    // replaces it. Small ticks thus do not raise the mark the giveback is measured from.
    return gain(long_side, price, peak) >= noise ? price : peak;
}

std::int64_t watch_ttl_ms(const SettingsRecord& settings, bool day) {
    const std::int64_t setting = day ? settings.staged_wave_day_watch_ttl_ms : settings.staged_wave_swing_watch_ttl_ms;
    if (setting >= 1) return setting;
    return day ? kDayWatchTtlMs : kSwingWatchTtlMs;
}

bool older_than(std::int64_t since_ms, std::int64_t now_ms, std::int64_t ttl_ms) {
    // A start time ahead of the clock does not expire, and an age of exactly the lifetime is not
    // yet too old.
    return now_ms > since_ms && elapsed_ms(since_ms, now_ms) > ttl_ms;
}

// The price has cleared the first target by at least the tag.
bool beyond_target_by(bool long_side, double price, double target, double tag) {
    return long_side ? price >= target + tag : price <= target - tag;
}

// One staged exit of a watch; fills the decision when it fires.
bool staged_exit(const StagedInputs& in, const WaveTape& tape, const SnapshotSlot& slot, const SettingsRecord& settings,
                 double peak, double arm_px, std::int32_t shares, const char* text, ExitDecision& decision) {
    if (shares < 1) return false;
    const double giveback = std::max(0.0, gain(in.long_side, peak, in.price));
    const double giveback_atr =
        tape.day ? settings.staged_wave_day_tight_giveback_atr : settings.staged_wave_swing_tight_giveback_atr;
    // The giveback must reach the larger of a share of the run since arming and a number of ATRs.
    // Armed at 100 with a peak of 104, a fraction of 0.25, a slot ATR of 1 and an ATR factor of
    // 0.5, the larger of 1 and 0.5 is 1, so a long qualifies from 103 down.
    const double required = std::max(std::abs(peak - arm_px) * settings.staged_wave_tight_profit_frac,
                                     in.slot_atr * giveback_atr);
    // Needs two roll-over signs besides the giveback. The comparison is negated so that a NaN
    // requirement holds the position instead of firing.
    if (!(required <= giveback + 1e-9) || roll_over_count(in.long_side, slot) < 2) return false;
    const double wide = in.wide_atr * settings.staged_wave_veto_wide_atr_mult;
    // A veto yields to twice the required giveback, or to the wide ATR distance if that is set. In
    // the example above the first of these is met just under 102. The 1e-9 keeps a giveback of 0
    // from overriding when the requirement is 0 too.
    const bool overridden = giveback >= 2 * required + 1e-9 || (value_is_set(wide) && wide <= giveback);
    if (in.vetoed && !overridden) return false;
    decision.shares = shares;
    decision.reason = text;
    if (in.vetoed) decision.reason += " (veto override)";
    decision.staged = true;
    decision.veto_override = in.vetoed;
    return true;
}

}  // namespace

// Reads the runner watch that manage_exit left in the row, so arming it changes the stop of the
// next decide_exit. A multiple of 3 with a watch factor of 0.5 trails a swing by 1.5 ATR.
double trail_multiple(const SettingsRecord& settings, const SymbolState& row, bool day) {
    double multiple = row.scaled_out ? settings.scaled_trail_atr_mult : settings.trail_atr_mult;
    if (!day && row.ext_runner_watch && settings.enable_staged_wave_exit) {
        multiple *= settings.staged_swing_watch_trail_mult;
    }
    return multiple;
}

// The trail runs ahead of the exits, so each result that passes the first check carries an updated
// peak and the stop as far as it was worked out. Since the row is const, the caller has to store
// these, and scaled_out too: a later call that still finds it false can scale out again.
ExitDecision decide_exit(const SymbolState& row, double price, double atr, const IndicatorSnapshot& daily,
                         const IndicatorSnapshot& trigger, const SettingsRecord& settings, const ExitContext& context) {
    ExitDecision decision;
    decision.new_stop = value_is_set(row.stop_price) ? row.stop_price : 0;
    decision.new_peak = row.peak_price;
    if (row.qty < 1 || !value_is_set(price)) return decision;

    const bool long_side = row.side != 2;
    const double avg = row.avg_price;
    const double risk = row.initial_risk;
    const bool has_initial = value_is_set(risk) && value_is_set(avg);
    // The price at which the entry grace ends early. With an average of 50 and a risk of 2 a long
    // reaches it at 48; without a stored risk or average the stop of the row decides.
    const bool beyond_initial = has_initial ? (long_side ? price <= avg - risk : price >= avg + risk)
                                            : stop_hit(long_side ? 1 : 2, price, row.stop_price);
    const bool grace = context.entry_grace && !beyond_initial;

    trail(row, price, atr, settings, context.day, long_side, decision);

    // Tested before the grace and without asking market_ok, so neither delays the flatten.
    if (context.flatten_now) return exit_all(decision, row.qty, "flatten into close");

    // A position in profit is kept, with its stop pulled to break-even outside the grace. One at
    // or below water is closed in full once the market is open and the grace is over. A price
    // equal to the average counts as underwater.
    if (context.permission_lost) {
        const bool underwater = long_side ? price <= avg : price >= avg;
        if (!underwater && !grace) decision.new_stop = at_least_break_even(long_side, decision.new_stop, avg);
        if (!grace && context.market_ok && underwater) {
            // A day position gets its first 15 minutes to recover; the saturated difference keeps
            // a damaged entry time from looking fresh.
            const bool day_wait = context.day && elapsed_ms(row.entry_ts_ms, context.now_ms) < kDayUnderwaterWaitMs;
            if (!day_wait) return exit_all(decision, row.qty, "permission died (underwater)");
        }
        if (!underwater) decision.break_even = true;
    }

    // The grace keeps the trail from tightening a fresh lot past its initial
    // stop. A stop the row already holds tighter than that (the trader's, or
    // one kept over a restart or a carried night) is protection in force and
    // is never pulled back to it.
    if (grace && has_initial && value_is_set(decision.new_stop)) {
        // With an average of 50 and a risk of 2, a long trail at 49 is pulled back to 48. If the
        // row already held 48.5, the next line restores 48.5.
        const double capped =
            long_side ? std::min(decision.new_stop, avg - risk) : std::max(decision.new_stop, avg + risk);
        decision.new_stop = tighter_stop(long_side ? 1 : 2, capped, row.stop_price);
    }

    // Tests the stop as just moved, not the stored one, so a trail tightened in this call can
    // close the position in the same call.
    if (!grace && stop_hit(long_side ? 1 : 2, price, decision.new_stop)) {
        return exit_all(decision, row.qty, "trail stop");
    }

    if (!row.scaled_out && row.qty >= 3 && exit_rule_uses_atr_target(row.exit_rule)) {
        const double r = one_r(row, atr, settings, context.day);
        const double rr = value_is_set(settings.min_rr) ? settings.min_rr : 2;
        // The reward gate covers both ways to scale out. With an average of 50, a risk of 2 and a
        // min_rr of 2 a long must reach 54; the 1e-9 absorbs rounding at the boundary.
        const bool reward_met = r > 0 && gain(long_side, price, avg) / r >= rr - 1e-9;
        const bool target_reached = reward_met && at_or_beyond(long_side, price, row.target_price);
        const bool extended = reward_met && at_or_beyond(long_side, price, long_side ? daily.bb_upper : daily.bb_lower) &&
                              (long_side ? trigger.rsi >= 60 : trigger.rsi <= 40);
        // With the ratchet trim on, reaching the target alone does not sell here: the first-target
        // watch of manage_exit takes over and waits for a giveback. An extended price still scales
        // out at once.
        if (extended || (target_reached && !settings.enable_tp1_ratchet_trim)) {
            decision.shares = scale_out_shares(row.qty, settings.scale_out_frac);
            decision.scale = true;
            decision.new_stop = at_least_break_even(long_side, decision.new_stop, avg);
            decision.reason = target_reached ? "scale 1/3 (target, keep runner)" : "scale 1/3 (extended, keep runner)";
            return decision;
        }
    }

    // With staged exits on, the runner watch of manage_exit handles the wave turn, so this step
    // would compete with it.
    if (!settings.enable_staged_wave_exit && !grace &&
        wave_rolling_over(row, price, atr, daily, trigger, settings, context, long_side, decision.new_peak)) {
        return exit_all(decision, row.qty, "wave rolling over");
    }
    return decision;
}

bool stretch_state(const SettingsRecord& settings, bool long_side, double price, const WaveTape& tape,
                   std::string& text) {
    text.clear();
    const IndicatorSnapshot& daily = tape.daily;
    const IndicatorSnapshot& trigger = tape.trigger;
    const bool daily_stretched = at_or_beyond(long_side, price, long_side ? daily.bb_upper : daily.bb_lower) ||
                                 (long_side ? daily.bb_percent_b >= 1 : daily.bb_percent_b <= 0);
    const bool trigger_band = at_or_beyond(long_side, price, long_side ? trigger.bb_upper : trigger.bb_lower);
    if (tape.day) {
        // One RSI setting serves both sides: 70 for a long becomes 30 for a short.
        const double wide_rsi = settings.staged_wave_day_wide_rsi;
        const bool trigger_stretched =
            trigger_band || (long_side ? trigger.rsi >= wide_rsi || trigger.bb_percent_b >= 0.95
                                       : trigger.rsi <= 100 - wide_rsi || trigger.bb_percent_b <= 0.05);
        if (settings.staged_wave_day_wide_and) {
            if (!(daily_stretched && trigger_stretched)) return false;
            text = "wide: daily+5m stretch";
        } else {
            if (!(daily_stretched || trigger_stretched)) return false;
            text = "wide: daily or 5m stretch";
        }
        return true;
    }
    const double wide_rsi = settings.staged_wave_swing_wide_rsi;
    const bool trigger_rsi_wide = long_side ? trigger.rsi >= wide_rsi : trigger.rsi <= 100 - wide_rsi;
    // For a swing the daily stretch is required and one shorter-frame sign must confirm it, while
    // a day position can be set to accept either.
    if (!(daily_stretched && (tape.four_hour_stretch || trigger_band || trigger_rsi_wide))) return false;
    text = "wide: daily+1H/4H stretch";
    return true;
}

int roll_over_count(bool long_side, const SnapshotSlot& slot) {
    const std::vector<Bar>& bars = slot.bars;
    // Too few bars return 0 even if the slot's own flag is set, so no staged exit can fire on
    // them.
    if (bars.size() < 3) return 0;
    const Bar& last = bars.back();
    const Bar& before = bars[bars.size() - 2];
    const IndicatorSnapshot& snapshot = slot.snapshot;
    int count = 0;
    if (long_side ? snapshot.macd_hist < snapshot.macd_hist_prev : snapshot.macd_hist > snapshot.macd_hist_prev) {
        ++count;
    }
    if (long_side ? last.high < before.high : last.low > before.low) ++count;
    bool lost_average = value_is_set(snapshot.vwap) && (long_side ? last.close < snapshot.vwap : last.close > snapshot.vwap);
    // The EMA is consulted only when the VWAP is unset or not lost, and only with at least 9 bars.
    // Losing both averages counts as one sign.
    if (!lost_average && bars.size() > 8) {
        const double ema9 = ema(closes_of(bars), 9).back();
        lost_average = std::isfinite(ema9) && (long_side ? last.close < ema9 : last.close > ema9);
    }
    if (lost_average) ++count;
    if (slot.roll_over) ++count;
    return count;
}

// The order is time-outs, peaks, arming, firing, then dropping. Peaks are followed before firing
// so that the giveback is measured from the latest best price. The stop and peak come back as the
// row holds them.
ExitDecision manage_exit(SymbolState& row, const WaveTape& tape, const SnapshotSlot& slot,
                         const SettingsRecord& settings, const StagedExitContext& context) {
    const double price = context.price;
    const double atr = context.atr;
    const std::int64_t now_ms = context.now_ms;
    ExitDecision decision;
    decision.new_stop = row.stop_price;
    decision.new_peak = row.peak_price;
    if (row.qty < 1 || !value_is_set(price) || context.entry_grace) return decision;
    if (!settings.enable_staged_wave_exit && !settings.enable_tp1_ratchet_trim) return decision;

    StagedInputs in;
    in.long_side = row.side != 2;
    in.price = price;
    in.slot_atr = value_is_set(slot.atr) ? slot.atr : 0;
    in.wide_atr = value_is_set(tape.atr) ? tape.atr : (value_is_set(atr) ? atr : 0);
    in.vetoed = context.bands_veto || context.four_hour_veto;
    const bool long_side = in.long_side;

    const double min_r = value_is_set(settings.staged_wave_min_unr_r) ? settings.staged_wave_min_unr_r : settings.min_rr;
    // Profit in units of initial risk: 54 against an average of 50 and a risk of 2 is 2. Without a
    // stored risk it is 0, which fails any gate above 0.
    const double profit_r = value_is_set(row.initial_risk) && value_is_set(row.avg_price)
                                ? gain(long_side, price, row.avg_price) / row.initial_risk
                                : 0;
    const bool profit_ok = profit_r >= min_r - 1e-9;
    const double noise = value_is_set(settings.staged_tp1_peak_noise_atr) ? settings.staged_tp1_peak_noise_atr * in.slot_atr : 0;
    const double tag = value_is_set(settings.staged_tp1_tag_buffer_atr) ? settings.staged_tp1_tag_buffer_atr * in.slot_atr : 0;
    const bool target_set = value_is_set(row.target_price);
    std::string stretch_text;

    // Watch time-outs.
    const std::int64_t ttl = watch_ttl_ms(settings, tape.day);
    if (row.ext_runner_watch && older_than(row.ext_runner_since_ms, now_ms, ttl)) {
        if (settings.enable_staged_wave_exit && stretch_state(settings, long_side, price, tape, stretch_text)) {
            // A refresh starts the watch anew from the current price, so the earlier peak no
            // longer counts towards the giveback.
            arm_runner(row, price, now_ms, stretch_text + " (TTL refresh)");
        } else {
            disarm_runner(row);
        }
    }
    if (row.ext_tp1_watch && older_than(row.ext_tp1_since_ms, now_ms, ttl)) {
        if (settings.enable_tp1_ratchet_trim && target_set && profit_ok &&
            beyond_target_by(long_side, price, row.target_price, tag)) {
            arm_tp1(row, price, now_ms);
        } else {
            disarm_tp1(row);
        }
    }

    if (row.ext_tp1_watch) row.ext_tp1_peak = follow_peak(long_side, row.ext_tp1_peak, price, noise);
    if (row.ext_runner_watch) row.ext_runner_peak = follow_peak(long_side, row.ext_runner_peak, price, noise);

    const bool atr_target = exit_rule_uses_atr_target(row.exit_rule) && target_set;
    if (settings.enable_tp1_ratchet_trim && !row.scaled_out && row.qty >= 3 && atr_target && !row.ext_tp1_watch &&
        profit_ok && beyond_target_by(long_side, price, row.target_price, tag)) {
        arm_tp1(row, price, now_ms);
    }
    // A position with an ATR target that has not scaled out arms the runner only when the ratchet
    // trim is on; otherwise the scale-out of decide_exit comes first.
    if (settings.enable_staged_wave_exit && !row.ext_runner_watch && profit_ok &&
        (row.scaled_out || !atr_target || settings.enable_tp1_ratchet_trim) &&
        stretch_state(settings, long_side, price, tape, stretch_text)) {
        arm_runner(row, price, now_ms, stretch_text);
    }

    if (row.ext_tp1_watch && target_set) {
        // Peak and current price must both lie beyond the target plus the tag, so the trim sells
        // while the target is still beaten. The 1e-9 keeps a peak level with the target from
        // counting when the tag is 0.
        const double peak_clear = std::max(tag, 1e-9);
        const bool peak_beyond = long_side ? row.ext_tp1_peak > row.target_price + peak_clear
                                           : row.ext_tp1_peak < row.target_price - peak_clear;
        const bool price_beyond = long_side ? price > row.target_price + tag : price < row.target_price - tag;
        if (peak_beyond && price_beyond &&
            staged_exit(in, tape, slot, settings, row.ext_tp1_peak, row.ext_tp1_arm_px,
                        scale_out_shares(row.qty, settings.scale_out_frac), "tp1 ratchet trim (wide+tight)", decision)) {
            decision.scale = true;
            disarm_tp1(row);
        }
    }
    // The trim has precedence: a call returns one staged exit at most, and the runner watch stays
    // armed for a later one.
    if (decision.shares == 0 && row.ext_runner_watch &&
        staged_exit(in, tape, slot, settings, row.ext_runner_peak, row.ext_runner_arm_px, row.qty,
                    "staged wave exit (wide+tight)", decision)) {
        disarm_runner(row);
    }

    // The gap of 0.25 stops a watch from flickering at the arming level: with a minimum of 2 it
    // arms from 2 and is dropped only below 1.75. A decision already made above stands.
    if (profit_r < min_r - 0.25) {
        disarm_tp1(row);
        disarm_runner(row);
    }
    return decision;
}

}  // namespace kestrune
