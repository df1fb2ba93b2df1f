// The bot's exit decision for a held lot on every pass: the committee's
// exit on the position's frame (or the fast frame the hybrid rule takes),
// then the staged and band exits.

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "desk/position_exits.h"
#include "desk/position_exits_internal.h"
#include "desk_core/cents.h"
#include "desk_core/exit_classes.h"
#include "desk_core/quote_prices.h"
#include "desk_core/strategy_rules.h"
#include "desk_core/verdict_rules.h"
#include "foundation/time/eastern_time.h"
#include "market/market_clock.h"
#include "signals/committee/committee.h"
#include "signals/indicators/indicator_snapshot.h"

namespace kestrune {

using exit_moves::apply_trader_stop;
using exit_moves::drop;
using exit_moves::move_stop;
using exit_moves::short_position;

namespace {

// An entry exactly 300,000 ms (five minutes) old is already out of grace, because the age test is
// a strict less-than.
constexpr std::int64_t kEntryGraceMs = 300'000;
// Below this many source bars neither the hybrid fast frame nor the wave slot's snapshot is built,
// and both fall back to the slower values already at hand.
constexpr std::size_t kMinExitBars = 20;
constexpr std::size_t kWaveSlotBars = 420;
// The imbalance is multiplied by the position's sign before this test, so a long fades at -0.35 or
// lower and a short at +0.35 or higher.
constexpr double kFlowFadeImbalance = -0.35;

// The session date of the clock, else today's Eastern date.
std::string session_date(const MarketClock& clock, std::int64_t now_ms) {
    return clock.date.size() >= 10 ? clock.date.substr(0, 10) : eastern_date_string(now_ms);
}

}  // namespace

// Fills `exit` and changes the row as it goes, so the order matters: the frame is chosen first,
// then the context prices the exit, then the committee decides, and each later step reads the
// stop, peak and pending sale the earlier ones left. execute_exit later reads the price and
// tolerance stored in `exit`.
ExitDecision PositionExits::bot_exit_decision(SymbolPassWork& work, ExitWork& exit) {
    SymbolState& row = work.row;
    const BookEvaluation& lead = work.lead_eval();
    const SettingsRecord& settings = work.position_settings;
    exit.trigger = lead.tape.trigger;
    exit.series = &work.series_of(position_book(row));

    // 1. Permission: the hybrid fast frame when it applies, else the slow window.
    bool permission_lost = work.lead_verdict.window == "CLOSED";
    // This reference stays bound to the original series even when exit.series is pointed at the
    // fast one below.
    const std::vector<Bar>& source_bars = exit.series->source_bars;
    if (settings.enable_hybrid_entry && work.desk_series_used && source_bars.size() >= kMinExitBars) {
        const IndicatorSnapshot fast =
            build_indicator_snapshot(source_bars, snapshot_rsi_period(settings.RSI_PERIOD), wall_);
        // An invalid fast snapshot changes nothing: the slow window's answer and the slow trigger
        // stand.
        if (fast.valid) {
            // The committee is asked again on a copy of the lead tape, with the fast snapshot as
            // trigger and the slow trigger moved into the fast slot. The lead tape itself must
            // stay as it is, since later steps still read its volume and 4-hour values.
            BookTape tape = lead.tape;
            tape.trigger = fast;
            tape.fast = lead.tape.trigger;
            tape.holding = true;
            const CommitteeVerdict fast_verdict = evaluate_committee(tape, settings);
            permission_lost = hybrid_hold_lost(work.lead_verdict, fast_verdict, settings);
            if (hybrid_fast_lost_first(work.lead_verdict, fast_verdict, settings)) {
                row.reasons.emplace_back("Hybrid exit: fast frame lost hold permission before slow close");
            }
            // Permission may already come from the hybrid rule above, but the trigger and bars of
            // the later exit rules switch to the fast frame only under this narrower test.
            if (hybrid_uses_fast_frame(work.lead_verdict, settings)) {
                exit.trigger = fast;
                exit.fast_series.bars = source_bars;
                // The pointer now refers to a member of `exit` itself, so the ExitWork has to be
                // passed on by reference; a copy would still point into the first object.
                exit.series = &exit.fast_series;
            }
        }
    }

    // 2-3. Flatten at the close; the moment and the price an exit trades into.
    const ExitContext context = exit_context(work, exit, work.lead_verdict.permission, permission_lost);

    // 4. The committee's exit.
    ExitDecision decision =
        decide_exit(row, exit.price, work.atr, work.daily_snapshot, exit.trigger, settings, context);
    // In bracket mode a sale survives only if its reason contains the word "scale". Dropping
    // clears the shares but not the new peak and stop, which still reach the row below.
    if (settings.exit_hold_bracket && decision.shares > 0 && decision.reason.find("scale") == std::string::npos) {
        drop(decision);
    }
    row.peak_price = decision.new_peak;
    row.stop_price = decision.new_stop;
    // This is only ever switched on here, so a later pass without the break-even flag does not
    // undo it.
    if (decision.break_even) row.permission_be = true;

    // 5-8. Staged exits and the band rules.
    staged_and_band_exits(work, exit, decision);
    // 9-14. The desk's own rules on top.
    desk_exit_rules(work, exit, decision);
    return decision;
}

// Besides building the context this sets the grace flag, tolerance and price on `exit` and seeds
// the row's risk and target, so it has to run before decide_exit reads any of them.
ExitContext PositionExits::exit_context(SymbolPassWork& work, ExitWork& exit, bool permission, bool permission_lost) {
    SymbolState& row = work.row;
    const SettingsRecord& settings = work.position_settings;
    const bool long_side = !short_position(row);
    const bool window_open = in_flatten_window(work.clock, settings, wall_);
    bool flatten_now = flatten_at_close_due({row.day_entry, row.strategy, !long_side, permission, window_open});
    // The earnings check is asked only when the ordinary flatten at the close is not already due.
    if (!flatten_now) flatten_now = host_.earnings_flatten(work, window_open);

    ExitContext context;
    context.market_ok = !settings.enforce_market_hours || work.market_open;
    context.permission_lost = permission_lost;
    context.flatten_now = flatten_now;
    context.day = row.day_entry;
    const bool fresh_entry = row.entry_ts_ms > 0 && work.now_ms - row.entry_ts_ms < kEntryGraceMs;
    // A swing carried over from an earlier Eastern date gets grace again in the opening half hour.
    // One bought on Monday has it at Tuesday's open, while one bought on Tuesday morning has only
    // its first five minutes. It reads market_ok, which must be set first.
    const bool carried_swing = !row.day_entry && row.entry_ts_ms > 0 &&
                               eastern_date_string(row.entry_ts_ms) != session_date(work.clock, work.now_ms) &&
                               context.market_ok && in_opening_half_hour(work.now_ms);
    context.entry_grace = fresh_entry || carried_swing;
    context.now_ms = work.now_ms;
    context.round_trip_cost =
        round_trip_cost(row.avg_price, TradingCosts{settings.slippage_bps, settings.commission_per_share});
    exit.entry_grace = context.entry_grace;
    row.seed_risk_and_target(work.atr, settings);
    exit.tolerance = exit_spread_tolerance(settings.max_spread_pct);
    exit.price = exit_quote_price({!long_side, work.quote.bid, work.quote.ask, work.price, exit.tolerance});
    return context;
}

// The reduced path: the trigger is used as the caller left it, and the staged, band and desk rules
// are skipped. The trader's stop still applies, and it must follow the write of the row's stop
// because it tightens from that value.
ExitDecision PositionExits::quote_exit_decision(SymbolPassWork& work, ExitWork& exit) {
    SymbolState& row = work.row;
    exit.series = &work.series_of(position_book(row));
    // The last verdict the row was scored with is the best word on whether
    // the committee still holds it; nothing new is concluded from no bars.
    const ExitContext context = exit_context(work, exit, row.verdict.permission, false);
    ExitDecision decision =
        decide_exit(row, exit.price, work.atr, work.daily_snapshot, exit.trigger, work.position_settings, context);
    row.peak_price = decision.new_peak;
    row.stop_price = decision.new_stop;
    apply_trader_stop(row, exit.price, decision);
    return decision;
}

void PositionExits::staged_and_band_exits(SymbolPassWork& work, const ExitWork& exit, ExitDecision& decision) {
    SymbolState& row = work.row;
    const BookEvaluation& lead = work.lead_eval();
    const SettingsRecord& settings = work.position_settings;
    const bool long_side = !short_position(row);
    const bool swing = !row.day_entry;
    MicroBandState bands;
    bool have_bands = false;
    if (!swing) {
        // Only day positions read the micro bands. With no reading, have_bands stays false and
        // every band rule below is skipped.
        if (const std::optional<MicroBandState> read = feed_.reading(work.symbol, work.price, work.now_ms).bands) {
            bands = *read;
            have_bands = true;
        }
    }
    const bool bands_in_favour = have_bands && (long_side ? bands.opening_above : bands.opening_below);
    const bool four_hour_opening = swing && lead.tape.htf_opening_with;

    if (settings.enable_staged_wave_exit || settings.enable_tp1_ratchet_trim) {
        WaveTape tape;
        tape.daily = work.daily_snapshot;
        tape.trigger = exit.trigger;
        tape.atr = exit.trigger.atr > 0 ? exit.trigger.atr : work.atr;
        tape.swing = swing;
        tape.four_hour_stretch = swing && lead.tape.htf_extended;
        tape.day = row.day_entry;
        const SnapshotSlot slot = wave_slot(work, settings, long_side);
        const ExitDecision staged = manage_exit(
            row, tape, slot, settings,
            {exit.price, work.atr, exit.entry_grace, bands_in_favour, four_hour_opening, work.now_ms});
        // A sale the committee already decided wins over the staged one. Only shares, reason and
        // scale are taken from the staged result, not its stop.
        if (staged.shares > 0 && decision.shares == 0) {
            decision.shares = staged.shares;
            decision.reason = staged.reason;
            decision.scale = staged.scale;
        }
        if (row.ext_runner_watch && swing && row.peak_price > row.avg_price && work.atr > 0) {
            const double m = trail_multiple(settings, row, false);
            // For a long the trail is floored at the average price and never moves down. With an
            // average of 100, ATR 2 and a multiple of 2.5, a peak of 110 gives 105, while a peak
            // of 104 gives 99 and is lifted to 100.
            const double stop = long_side ? std::max(row.stop_price,
                                                     std::max(row.peak_price - work.atr * m, row.avg_price))
                                          : std::min(row.stop_price, row.peak_price + work.atr * m);
            move_stop(row, decision, stop);
        }
        if (row.ext_tp1_watch) {
            row.reasons.emplace_back("TP1 ratchet watch \u2014 no GTC at frozen TP1");
        } else if (row.ext_runner_watch && !row.ext_runner_reason.empty()) {
            row.reasons.push_back(row.ext_runner_reason);
        }
    }

    // Matched on the reason text after the staged result is merged, so a sale marked this way,
    // from either source, passes both band holds below.
    const bool veto_override = decision.reason.find("veto override") != std::string::npos;
    if (!swing) {
        if (bands_in_favour) {
            row.reasons.push_back(bands.text);
            if (is_profit_exit_reason(decision.reason) && decision.shares > 0 && !veto_override) drop(decision);
        }
        if (settings.enable_fib_scalp && have_bands) {
            double entry_stop = 0;
            // The stop implied by the first risk: an average of 50 with a risk of 1.5 gives 48.5
            // for a long and 51.5 for a short. It stays 0 when either value is unknown.
            if (row.avg_price > 0 && row.initial_risk > 0) {
                entry_stop = long_side ? row.avg_price - row.initial_risk : row.avg_price + row.initial_risk;
            }
            const double next = band_trail_stop(
                {!long_side, row.peak_price, work.atr, row.stop_price, entry_stop, work.price}, bands);
            // A profit sale dropped just above leaves zero shares, so the trail can still move on
            // that pass. The tiny tolerance keeps an unchanged stop from posting a new reason each
            // time.
            if (decision.shares == 0 && bands.valid && next > 0 && std::abs(next - row.stop_price) > 1e-9) {
                move_stop(row, decision, next);
                if (bands_in_favour && bands.width_change > 0) {
                    row.reasons.emplace_back("Bands opening \u2014 trail given room toward 2 ATR");
                } else if (!(bands.width_change > 0)) {
                    row.reasons.emplace_back("Bandwidth flat \u2014 trail tightened toward 0.75 ATR");
                }
            }
        }
        return;
    }
    // A held wave exit and the snugging of the stop are alternatives, so one pass does at most one
    // of them.
    if (four_hour_opening && is_wave_exit_reason(decision.reason) && decision.shares > 0 && !veto_override) {
        drop(decision);
        row.reasons.emplace_back("4H bands still opening \u2014 holding the swing runner");
    } else if (lead.tape.htf_value > 0 && !(lead.tape.htf_width_change > 0) && decision.shares == 0) {
        const double next = snug_stop_to_mid({!long_side, row.stop_price, lead.tape.htf_value, work.price, work.atr});
        if (next > 0 && std::abs(next - row.stop_price) > 1e-9) {
            move_stop(row, decision, next);
            row.reasons.emplace_back("4H bandwidth flat \u2014 trail snugged toward the 4-hour mid");
        }
    }
}

SnapshotSlot PositionExits::wave_slot(const SymbolPassWork& work, const SettingsRecord& settings, bool long_side) {
    SnapshotSlot slot;
    const std::vector<Bar>& source = work.series_of(position_book(work.row)).source_bars;
    slot.bars = source;
    slot.atr = work.atr;
    if (source.size() >= kMinExitBars) {
        // The slot keeps all the bars, but its snapshot uses only the last 420: with 1,000 bars it
        // starts at index 580.
        const std::size_t from = source.size() > kWaveSlotBars ? source.size() - kWaveSlotBars : 0;
        const std::vector<Bar> recent(source.begin() + static_cast<std::ptrdiff_t>(from), source.end());
        slot.snapshot = build_indicator_snapshot(recent, snapshot_rsi_period(settings.RSI_PERIOD), wall_);
        if (slot.snapshot.atr > 0) slot.atr = slot.snapshot.atr;
    }
    const std::optional<MicroSnapshot> flow = feed_.reading(work.symbol, work.price, work.now_ms).flow;
    if (flow) {
        const double sign = long_side ? 1 : -1;
        // Either sign of fading is enough. The imbalance counts only while the flow is live; the
        // cumulative delta counts whenever it runs against the position by any amount, so zero
        // does not trigger it.
        slot.roll_over = (flow->live && flow->obi * sign <= kFlowFadeImbalance) || flow->cvd * sign < 0;
    }
    return slot;
}

}  // namespace kestrune
