/*
 * Decides from the desk's flags and the row's order state whether a request may go out; the first
 * failing check supplies the verdict, and neither the row nor the request is changed.
 */
#include "orders/send_gate.h"

#include "orders/live_order_send.h"

namespace kestrune {

SendGateVerdict check_send_gate(const SendGateInput& input, const SymbolState& row, const OrderRequest& request) {
    if (!input.armed) return {SendSkip::not_armed, "Start trading first"};
    if (!input.desk_lock_why.empty()) return {SendSkip::desk_lock, "Desk lock: " + input.desk_lock_why};
    const bool awaiting_lookup =
        input.live_trading && row.pending_order_id.empty() && row.pending_status == kOutcomeUnknownStatus;
    if ((row.working || !row.pending_order_id.empty()) && !awaiting_lookup) {
        return {SendSkip::in_flight, "An order is already working on " + row.symbol};
    }
    // Holds back automatic live closing orders only: manual sends, opening sides and market orders
    // pass while exit_protect_since_ms is set.
    if (!input.manual && input.live_trading && !is_opening_side(request.side) && request.type != "market" &&
        row.exit_protect_since_ms > 0) {
        return {SendSkip::protection_window, "Exit protection window running"};
    }
    if (input.live_trading && !input.live_route) {
        return {SendSkip::live_not_connected, "Live broker not connected \u2014 order not sent"};
    }
    return {};
}

}  // namespace kestrune
