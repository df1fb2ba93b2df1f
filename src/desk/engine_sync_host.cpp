#include "desk/engine_sync_host.h"

#include <mutex>

#include "desk/engine.h"

namespace kestrune {

bool EngineSyncHost::connected() { return engine_.connected.load(); }

bool EngineSyncHost::worker_thread_running() {
    return engine_.options.worker == WorkerMode::thread && engine_.running.load();
}

void EngineSyncHost::wake_worker() { engine_.wake.store(true); }

DeskOperation EngineSyncHost::try_begin_operation() {
    return DeskOperation(engine_.desk_operations_mutex, std::try_to_lock);
}

bool EngineSyncHost::live_trading() { return engine_.live_trading(); }

bool EngineSyncHost::cash_account() { return engine_.cash_account(); }

void EngineSyncHost::with_rows_locked(const std::function<void(SyncRows&)>& step) {
    const Engine::EngineLock lock(engine_.mutex);
    step(engine_.symbols);
}

std::vector<SymbolState> EngineSyncHost::rows_where(const std::function<bool(const SymbolState&)>& pick) {
    return engine_.rows_where(pick);
}

void EngineSyncHost::put_back_and_store(const SymbolState& row) { engine_.put_back_and_store(row); }

void EngineSyncHost::watch(const std::string& ticker) { engine_.settings_component.watch(ticker); }

void EngineSyncHost::follow_watchlist() {
    engine_.session.start_stream(engine_.settings_component.views()->desk.watchlist);
    engine_.save_settings();
}

bool EngineSyncHost::restore_live_orders(SymbolState& row) { return engine_.store.restore_live_orders(row); }

Result<std::vector<Position>> EngineSyncHost::read_positions() {
    Result<std::vector<Position>> positions = engine_.session.positions();
    if (positions.ok()) engine_.order_router.store_positions(positions.value());
    return positions;
}

Result<std::vector<BrokerOrder>> EngineSyncHost::read_orders() { return engine_.session.orders(); }

Result<BrokerOrder> EngineSyncHost::read_order(const std::string& order_id) {
    return engine_.session.order(order_id);
}

Result<AccountBalances> EngineSyncHost::read_balances() { return engine_.session.balances(); }

Status EngineSyncHost::cancel_order(const std::string& order_id) {
    BrokerSession& session = engine_.session;
    return session.use_alpaca() ? session.alpaca().cancel_order(order_id) : session.tradier().cancel_order(order_id);
}

std::string EngineSyncHost::broker_name() { return engine_.broker_display_name(); }

std::shared_ptr<IBroker> EngineSyncHost::order_route() { return engine_.order_route(); }

void EngineSyncHost::send_order(SymbolState& row, const OrderRequest& request) {
    engine_.send_order(row, request, 0, nullptr);
}

std::string EngineSyncHost::new_client_id(const OrderRequest& request) {
    return engine_.new_client_id(false, request);
}

ClientIdFinder EngineSyncHost::client_id_finder() { return engine_.client_id_finder(); }

bool EngineSyncHost::broker_positions(std::vector<Position>& out, bool force) {
    return engine_.broker_positions_cached(out, force);
}

bool EngineSyncHost::refresh_position(SymbolState& row, bool force) {
    return engine_.refresh_position_from_broker(row, force);
}

ProtectionContext EngineSyncHost::protection_context(const SymbolState& row) {
    ProtectionContext context;
    {
        // Re-entrant: the sync asks with the lock held.
        const Engine::EngineLock lock(engine_.mutex);
        context.market_open = engine_.market_context.market_text() == "open";
        context.pdt_protection = engine_.settings_component.views()->desk.enable_pdt_protection;
        const BookKind book = row.side == 2 ? BookKind::swing_short
                              : row.day_entry ? BookKind::day_long
                                              : BookKind::swing_long;
        const SettingsRecord settings = engine_.settings_component.book(book);
        context.scale_out_frac = settings.scale_out_frac;
        context.tp1_ratchet_trim = settings.enable_tp1_ratchet_trim;
    }
    context.alpaca = engine_.session.use_alpaca();
    context.armed = engine_.orders_armed.load();
    return context;
}

}  // namespace kestrune
