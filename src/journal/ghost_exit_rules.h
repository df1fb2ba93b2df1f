#pragma once

#include <cstdint>

#include "desk_core/exit_manager.h"
#include "journal/blocked_ghost_inputs.h"

namespace kestrune {

// The two exit decisions a ghost's replay asks, reached through pointers so
// a test can script them; the desk's own by default.
struct GhostExitRules {
    using DecideFn = ExitDecision (*)(const SymbolState& row, double price, double atr, const IndicatorSnapshot& daily,
                                      const IndicatorSnapshot& trigger, const SettingsRecord& settings,
                                      const ExitContext& context);
    using ManageFn = ExitDecision (*)(SymbolState& row, const WaveTape& tape, const SnapshotSlot& slot,
                                      const SettingsRecord& settings, const StagedExitContext& context);
    DecideFn decide = &decide_exit;
    ManageFn manage = &manage_exit;
};

// What the replay has worked out about the moment before it asks the exit
// rules, in the replay's own terms.
struct GhostExitFlags {
    bool exits_allowed = false;
    bool committee_closed = false;  // the re-run committee's window is "CLOSED"
    bool flatten_now = false;
    bool day_entry = false;         // the row's, after a promotion
    bool exit_protection = false;   // a fresh entry, or a carried swing in the first half hour
    bool day_hold = false;          // range bands still opening on a day row's side
    bool swing_hold = false;        // 4-hour bands still opening under a swing row
    std::int64_t now_ms = 0;
};

// The arguments of decide_exit and manage_exit for one ghost.
struct GhostExitCall {
    ExitContext context;                // decide_exit
    WaveTape tape;                      // manage_exit: the snapshot pair
    StagedExitContext staged;           // manage_exit: price, ATR and vetoes
    const SnapshotSlot* slot = nullptr;  // manage_exit: the source-bar slot, owned by the caller
};

// Maps the replay's flags onto the exit rules' records:
// - ExitContext: market_ok = exits allowed; permission_lost = the committee
//   is "CLOSED"; flatten_now; day = the row's day flag; entry_grace = exit
//   protection; now; round_trip_cost 0 (the replay asks with no price
//   tolerance; its costs are booked when it sells).
// - WaveTape (the snapshot pair): the input's daily and trigger snapshots,
//   the trigger snapshot's ATR (else `atr`), swing = not a day row (a swing
//   row carries the 4-hour context), four_hour_stretch = the tape's second
//   4-hour flag, day = the row's day flag.
// - StagedExitContext: price, `atr`, entry_grace = exit protection,
//   bands_veto = the day hold, four_hour_veto = the swing hold, now.
// - the SnapshotSlot is the caller's (built once per series and pass, see
//   GhostSlotCache); only its address is kept.
GhostExitCall map_ghost_exit_flags(const GhostExitFlags& flags, const GhostStepInput& input, double price, double atr,
                                   const SnapshotSlot& slot);

}  // namespace kestrune
