/*
 * Passes the order router's requests on to the Engine's parts: flags, desk mutex, sync, fill
 * books, store and broker session. Order lookup and cancel choose between Alpaca and Tradier by
 * the session's current selection; the other calls leave that choice to the part they reach.
 */
#include "desk/engine_router_host.h"

#include "desk/engine.h"

namespace kestrune {

bool EngineRouterHost::armed() { return engine_.orders_armed_.load(); }

bool EngineRouterHost::live_trading() { return engine_.live_trading(); }

// The step runs with the Engine mutex held, and the guard releases it even when the step throws. A
// long step therefore holds up whoever else needs the desk.
void EngineRouterHost::under_desk_lock(const std::function<void()>& step) {
    const Engine::EngineLock lock(engine_.mutex_);
    step();
}

ProtectiveSettle EngineRouterHost::settle_unknown_protection(SymbolState& row) {
    return engine_.sync().settle_unknown_protection(row);
}

bool EngineRouterHost::book_paper_fill_once(SymbolState& row, const PaperFill& fill, double atr,
                                            bool settles_pending) {
    return engine_.books().book_paper_fill_once(row, fill, atr, settles_pending);
}

void EngineRouterHost::request_sync() { engine_.sync_.request(); }

bool EngineRouterHost::use_alpaca() { return engine_.session_.use_alpaca(); }

std::string EngineRouterHost::broker_name() { return engine_.broker_display_name(); }

// Alpaca is searched by the client id alone; the Tradier search goes by tag and also needs the
// symbol.
ClientIdLookup EngineRouterHost::find_order_by_client_id(const std::string& symbol, const std::string& client_id) {
    BrokerSession& session = engine_.session_;
    if (session.use_alpaca()) return find_alpaca_order_by_client_id(session.alpaca(), client_id);
    return find_tradier_order_by_tag(session.tradier(), symbol, client_id);
}

Result<std::vector<BrokerOrder>> EngineRouterHost::broker_orders() { return engine_.session_.orders(); }

// The cash-account flag is read from the settings views at the time of the call.
Result<std::vector<Position>> EngineRouterHost::broker_positions() {
    return engine_.read_broker_positions(engine_.settings().views()->desk.cash_account, nullptr);
}

Status EngineRouterHost::store_row(const SymbolState& row) { return engine_.store_.save_symbol(row); }

Status EngineRouterHost::cancel_broker_order(const std::string& order_id) {
    BrokerSession& session = engine_.session_;
    return session.use_alpaca() ? session.alpaca().cancel_order(order_id) : session.tradier().cancel_order(order_id);
}

}  // namespace kestrune
