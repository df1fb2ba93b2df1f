#include "desk/pending_order_carry.h"

#include <cstdint>

namespace kestrune {

bool follows_broker_order(const SymbolState& row) {
    return row.working || !row.pending_order_id.empty() || !row.pending_client_id.empty();
}

void carry_broker_order(const SymbolState& before, SymbolState& reloaded) {
    reloaded.working = before.working;
    reloaded.pending_order_id = before.pending_order_id;
    reloaded.pending_client_id = before.pending_client_id;
    reloaded.pending_side = before.pending_side;
    reloaded.pending_status = before.pending_status;
    reloaded.pending_qty = before.pending_qty;
    reloaded.pending_limit_price = before.pending_limit_price;
    reloaded.pending_manual = before.pending_manual;
    reloaded.pending_exit_submit_ms = before.pending_exit_submit_ms;
    reloaded.exit_protect_since_ms = before.exit_protect_since_ms;
    reloaded.qty_at_order = before.qty_at_order;
    reloaded.entry_lock = before.entry_lock;
    // An exit's fill is booked against the shares and cost it was sent
    // for; the broker's positions correct both on the same sync.
    const std::int64_t shares = before.qty;
    reloaded.set_position(before.side == 2 ? -shares : shares, before.avg_price);
}

}  // namespace kestrune
