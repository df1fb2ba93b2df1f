// The live protection upkeep at the end of every pass: a held position keeps
// its resting stop in line with the row, a flat row lets go of what rested
// for shares it no longer holds.

#include "desk/position_exits.h"
#include "market/order_side.h"
#include "orders/exit_fallback_rules.h"

namespace kestrune {

void PositionExits::live_gtc_upkeep(SymbolPassWork& work) {
    if (!work.views->desk.live_trading) return;
    SymbolState& row = work.row;
    // An order of no known side may be an exit: a stop beside it could
    // sell the same shares twice.
    const bool exit_pending =
        row.has_pending_order() && !(row.pending_side && is_opening_side(*row.pending_side));
    if (row.qty >= 1) {
        row.take_resting_stop_level();
        if (!host_.orders_armed() || !(row.stop_price > 0)) return;
        if (!exit_pending) {
            host_.maintain_protection(row, work.price);
        } else if (closing_order_working(row) && !row.pending_order_id.empty() && row.pending_qty >= 1 &&
                   row.qty > row.pending_qty) {
            // Shares the exit does not sell (bought at the broker while it
            // works, or left by a scale-out) rest under the stop beside it.
            host_.protect_beside_exit(row, row.qty - row.pending_qty, work.price);
        }
        return;
    }
    if (row.has_pending_order()) {
        // An exit still working for a row a good read shows flat would sell
        // shares the account does not hold.
        if (host_.orders_armed() && host_.positions_known()) static_cast<void>(cancel_exit_apart_from_held(row, work.price));
        return;
    }
    // Without a good positions read the row may be flat only on the desk's
    // side: its orders stay until the broker shows the shares gone.
    if (row.rests_protection() && !host_.positions_known()) return;
    static_cast<void>(host_.cancel_all_protection(row));
}

}  // namespace kestrune
