/*
 * Copies the replay's flags, snapshots and prices into the argument records of the two exit
 * decisions and decides nothing itself. Several flags feed more than one record, so both decisions
 * are asked about the same moment.
 */
#include "journal/ghost_exit_rules.h"

#include "desk_core/desk_values.h"

namespace kestrune {

GhostExitCall map_ghost_exit_flags(const GhostExitFlags& flags, const GhostStepInput& input, double price, double atr,
                                   const SnapshotSlot& slot) {
    GhostExitCall call;
    call.context.market_ok = flags.exits_allowed;
    call.context.permission_lost = flags.committee_closed;
    call.context.flatten_now = flags.flatten_now;
    call.context.day = flags.day_entry;
    call.context.entry_grace = flags.exit_protection;
    call.context.now_ms = flags.now_ms;
    call.context.round_trip_cost = 0;

    call.tape.daily = input.daily_snapshot;
    call.tape.trigger = input.trigger_snapshot;
    // The argument stands in when the snapshot has no ATR of its own, while call.staged.atr takes
    // the argument every time, so the two can differ.
    call.tape.atr = value_is_set(input.trigger_snapshot.atr) ? input.trigger_snapshot.atr : atr;
    call.tape.swing = !flags.day_entry;
    call.tape.four_hour_stretch = !flags.day_entry && input.swing_band_flag;
    call.tape.day = flags.day_entry;

    call.staged.price = price;
    call.staged.atr = atr;
    call.staged.entry_grace = flags.exit_protection;
    call.staged.bands_veto = flags.day_hold;
    call.staged.four_hour_veto = flags.swing_hold;
    call.staged.now_ms = flags.now_ms;

    // The call does not own the slot: a slot from GhostSlotCache must still be current when the
    // call is used, before the cache is asked again or cleared.
    call.slot = &slot;
    return call;
}

}  // namespace kestrune
