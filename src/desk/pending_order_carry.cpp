#include "desk/pending_order_carry.h"

#include <cstdint>

namespace kestrune {

bool follows_broker_order(const SymbolState& row) {
    return row.has_pending_order() || !row.pending_client_id.empty();
}

void carry_broker_order(const SymbolState& before, SymbolState& reloaded) {
    reloaded.carry_in_flight(before);
    // An exit's fill is booked against the shares and cost it was sent
    // for; the broker's positions correct both on the same sync.
    const std::int64_t shares = before.qty;
    reloaded.set_position(before.side == 2 ? -shares : shares, before.avg_price);
}

}  // namespace kestrune
