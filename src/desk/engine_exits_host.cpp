/*
 * Carries the exit logic's requests to the engine part that does the work: the pass steps for
 * paper fills and earnings, the router for orders and position reads, the sync for broker-side
 * protection. No decision is taken here, and the bool answers come back unchanged.
 */
#include "desk/engine_exits_host.h"

#include "desk/engine.h"
#include "orders/gtc_protection.h"

namespace kestrune {

bool EngineExitsHost::orders_armed() { return engine_.orders_armed_.load(); }

bool EngineExitsHost::positions_known() { return engine_.sync().positions_known(); }

void EngineExitsHost::book_paper_fills(SymbolPassWork& work) { engine_.passes().paper_fills(work); }

bool EngineExitsHost::earnings_flatten(SymbolPassWork& work, bool window_open) {
    return engine_.passes().earnings_flatten(work, window_open);
}

void EngineExitsHost::send_order(SymbolState& row, const OrderRequest& request, double atr) {
    engine_.router().send(row, request, atr, nullptr);
}

bool EngineExitsHost::refresh_position(SymbolState& row, bool force) {
    return engine_.router().refresh_position(row, force);
}

void EngineExitsHost::maintain_protection(SymbolState& row, double tape) { engine_.sync().maintain(row, tape); }

// The share count is the caller's, not row.qty, so the stop can cover fewer shares than the row
// holds. The slot and the stop price come from the row as it stands at the call.
void EngineExitsHost::protect_beside_exit(SymbolState& row, std::int32_t shares, double tape) {
    engine_.sync().place_stop(row, resting_stop_slot(row), shares, protective_stop_cents(row.side == 2, row.stop_price),
                              tape);
}

// The id goes on by mutable reference, so a caller passes the field that holds it, not a copy.
bool EngineExitsHost::cancel_order(SymbolState& row, std::string& order_id) {
    return engine_.sync().cancel(row, order_id);
}

bool EngineExitsHost::cancel_target_and_oco(SymbolState& row) { return engine_.sync().cancel_target_and_oco(row); }

bool EngineExitsHost::cancel_all_protection(SymbolState& row) { return engine_.sync().cancel_all(row); }

bool EngineExitsHost::settle_canceled_order(SymbolState& row, const std::string& order_id) {
    return engine_.sync().settle_canceled_order(row, order_id);
}

}  // namespace kestrune
