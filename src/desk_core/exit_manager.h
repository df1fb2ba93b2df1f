#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "desk_core/symbol_state.h"
#include "foundation/settings/settings_record.h"
#include "market/market_records.h"
#include "signals/signal_records.h"

namespace kestrune {

// The two exit decisions on an open position. Pure: every input, the clock
// reading included, comes in through the arguments, so the per-symbol pass
// and the blocked-ghost replay call them alike. Sending the exit is the
// caller's job.

struct ExitDecision {
    std::int32_t shares = 0;  // 0 holds
    std::string reason;
    double new_stop = 0;  // the caller adopts it when it differs
    double new_peak = 0;
    bool scale = false;       // a partial scale-out (or the first-target trim)
    bool break_even = false;  // hold permission lost while in profit
    bool staged = false;      // a staged exit fired
    bool veto_override = false;
};

// What the pass knows about the moment, for decide_exit.
struct ExitContext {
    bool market_ok = false;        // orders may be sent now
    bool permission_lost = false;  // the committee no longer holds the position
    bool flatten_now = false;
    bool day = false;              // the position's day_entry
    bool entry_grace = false;      // fresh entry, or a carried swing in the first half hour
    std::int64_t now_ms = 0;
    double round_trip_cost = 0;    // per share, of the average price
};

// The snapshots the staged exits read: the daily snapshot, the position's
// trigger-frame snapshot (5-minute for a day position), the ATR of the exit
// series, the kind of position and the 4-hour stretch flag of a swing.
struct WaveTape {
    IndicatorSnapshot daily;
    IndicatorSnapshot trigger;
    double atr = 0;
    bool swing = false;
    bool four_hour_stretch = false;
    std::string text;
    bool day = false;
};

// The position kind's trigger bars with their snapshot (valid, macd_hist,
// macd_hist_prev, vwap), the series ATR and one extra roll-over flag from the
// pass (the order flow turned against the position).
struct SnapshotSlot {
    std::vector<Bar> bars;
    IndicatorSnapshot snapshot;
    double atr = 0;
    bool roll_over = false;
};

// Flatten, permission, trailing stop, scale-out at target and the wave
// roll-over, in that order; the first step that sets shares decides.
ExitDecision decide_exit(const SymbolState& row, double price, double atr, const IndicatorSnapshot& daily,
                         const IndicatorSnapshot& trigger, const SettingsRecord& settings, const ExitContext& context);

// What the pass knows about the moment, for manage_exit. The two vetoes hold
// the staged exits back while the move may still run.
struct StagedExitContext {
    double price = 0;
    double atr = 0;               // the position's ATR, read when the tape has none
    bool entry_grace = false;     // fresh entry, or a carried swing in the first half hour
    bool bands_veto = false;      // range bands still opening in the position's favour
    bool four_hour_veto = false;  // 4-hour bands opening
    std::int64_t now_ms = 0;
};

// The staged exits that arm on a wide stretch and fire on a tight giveback:
// the first-target ratchet trim and the runner's wave exit. Updates only the
// row's two extension watches.
ExitDecision manage_exit(SymbolState& row, const WaveTape& tape, const SnapshotSlot& slot,
                         const SettingsRecord& settings, const StagedExitContext& context);

// The ATR multiple of the trailing stop: scaled_trail_atr_mult after the
// first scale-out, else trail_atr_mult; a swing runner under an armed watch
// (staged wave exit on) trails staged_swing_watch_trail_mult times tighter.
double trail_multiple(const SettingsRecord& settings, const SymbolState& row, bool day);

// Whether the price is stretched wide enough to arm the runner watch; the
// text says which stretch ("" when none).
bool stretch_state(const SettingsRecord& settings, bool long_side, double price, const WaveTape& tape,
                   std::string& text);

// Signs (0 to 4) that the wave is rolling over against the position: the
// MACD histogram turned, the last bar's high (long) or low (short) failed, the
// close lost the VWAP or the 9-bar EMA, and the slot's own flag. 0 with fewer
// than 3 bars.
int roll_over_count(bool long_side, const SnapshotSlot& slot);

}  // namespace kestrune
