/*
 * Gives the broker sync its way into the Engine: each call is handed to the row table, the store,
 * the broker session or the order router, and the object keeps nothing but the reference. Row
 * access goes through the Engine's mutex, either by running a step under it or by handing out
 * copies. A changed row returns through put_back_and_store(), which updates the table under the
 * lock and writes to disk after it.
 */
#include "desk/engine_sync_host.h"

#include <functional>
#include <mutex>
#include <vector>

#include "desk/engine.h"
#include "foundation/time/eastern_time.h"

namespace kestrune {

bool EngineSyncHost::connected() { return engine_.connected_.load(); }

bool EngineSyncHost::worker_thread_running() {
    // True only in thread mode; with any other worker mode the answer is false even while the desk
    // runs.
    return engine_.options_.worker == WorkerMode::thread && engine_.running_.load();
}

void EngineSyncHost::wake_worker() { engine_.wake_.store(true); }

DeskOperation EngineSyncHost::try_begin_operation() {
    // Does not wait: when another operation holds the mutex, the returned lock owns nothing, and
    // the caller has to test it before going on.
    return DeskOperation(engine_.desk_operations_mutex_, std::try_to_lock);
}

bool EngineSyncHost::live_trading() { return engine_.live_trading(); }

bool EngineSyncHost::cash_account() { return engine_.settings().views()->desk.cash_account; }

void EngineSyncHost::with_rows_locked(const std::function<void(SyncRows&)>& step) {
    // The step works on the live table for as long as the lock is held, so references into it must
    // not outlive the step.
    const Engine::EngineLock lock(engine_.mutex_);
    step(engine_.symbols_);
}

std::vector<SymbolState> EngineSyncHost::rows_where(const std::function<bool(const SymbolState&)>& pick) {
    std::vector<SymbolState> rows;
    const Engine::EngineLock lock(engine_.mutex_);
    for (const auto& entry : engine_.symbols_) {
        // Rows are copied out, so the caller can use them unlocked; they can be out of date as
        // soon as this returns.
        if (pick(entry.second)) rows.push_back(entry.second);
    }
    return rows;
}

void EngineSyncHost::put_back_and_store(const SymbolState& row) {
    // Queued as it goes back and written once Engine::mutex_ is let go, as
    // every desk write is, still before the sync asks the broker anything
    // more: the file never trails an order the broker was asked about.
    {
        const Engine::EngineLock lock(engine_.mutex_);
        const auto found = engine_.symbols_.find(row.symbol);
        // A ticker removed while the sync worked stays removed, and nothing is queued for it.
        if (found == engine_.symbols_.end()) return;
        // The marks the quote feed wrote meanwhile stay.
        const double mark = found->second.last_price;
        const double unrealized = found->second.unrealized_pnl;
        found->second = row;
        found->second.last_price = mark;
        found->second.unrealized_pnl = unrealized;
        // Queued under the lock, so two threads putting back the same ticker queue their rows in
        // the order the table took them.
        engine_.books_.queue(RowSaveWrite{row});
    }
    engine_.books_.flush();
}

void EngineSyncHost::watch(const std::vector<std::string>& tickers) { engine_.settings_.watch(tickers); }

void EngineSyncHost::follow_watchlist(const std::vector<std::string>& taken_in) {
    // The stream gets the whole watchlist, not just the tickers taken in, so those already watched
    // stay in the request.
    engine_.session_.start_stream(engine_.settings_.views()->desk.watchlist);
    // Their history comes a few tickers a pass, as any watched row's does:
    // the passes over thousands of positions taken in at once never wait
    // on one request per position.
    engine_.feed_.enqueue_history(taken_in, eastern_yyyymmdd(engine_.wall_.now_ms()));
    engine_.settings().save();
}

bool EngineSyncHost::restore_live_orders(SymbolState& row) { return engine_.store_.restore_live_orders(row); }

Status EngineSyncHost::store_row(const SymbolState& row) { return engine_.store_.save_symbol(row); }

Result<std::vector<Position>> EngineSyncHost::read_positions(std::vector<std::string>& unread) {
    Result<std::vector<Position>> positions = engine_.read_broker_positions(cash_account(), &unread);
    // The router's copy would show a row read alone as failed as flat.
    if (!unread.empty()) {
        // A partial read drops the router's copy, a full one replaces it, and a read that failed
        // without naming any symbol leaves it as it was.
        engine_.router_.invalidate_positions();
    } else if (positions.ok()) {
        engine_.router_.store_positions(positions.value());
    }
    return positions;
}

Result<std::vector<BrokerOrder>> EngineSyncHost::read_orders() { return engine_.session_.orders(); }

Result<BrokerOrder> EngineSyncHost::read_order(const std::string& order_id) {
    return engine_.session_.order(order_id);
}

Result<AccountBalances> EngineSyncHost::read_balances() { return engine_.session_.balances(); }

Status EngineSyncHost::cancel_order(const std::string& order_id) {
    BrokerSession& session = engine_.session_;
    // The cancel goes to the broker the session uses at this moment; an order id from the other
    // one would mean nothing there.
    return session.use_alpaca() ? session.alpaca().cancel_order(order_id) : session.tradier().cancel_order(order_id);
}

std::string EngineSyncHost::broker_name() { return engine_.broker_display_name(); }

std::shared_ptr<IBroker> EngineSyncHost::order_route() { return engine_.router().route(); }

void EngineSyncHost::send_order(SymbolState& row, const OrderRequest& request) {
    engine_.router().send(row, request, 0, nullptr);
}

std::string EngineSyncHost::new_client_id(const OrderRequest& request) {
    return engine_.router().new_client_id(false, request);
}

ClientIdFinder EngineSyncHost::client_id_finder() { return engine_.router().client_id_finder(); }

bool EngineSyncHost::broker_positions(std::vector<Position>& out, bool force) {
    return engine_.router().positions(out, force);
}

bool EngineSyncHost::refresh_position(SymbolState& row, bool force) {
    return engine_.router().refresh_position(row, force);
}

ProtectionContext EngineSyncHost::protection_context(const SymbolState& row) {
    // The market state and settings are read under one hold of the lock; the session, the armed
    // flag and the store are asked after it is let go, so the store is not called with the table
    // locked.
    ProtectionContext context;
    {
        const Engine::EngineLock lock(engine_.mutex_);
        context.market_open = engine_.market_.market_text() == "open";
        context.pdt_protection = engine_.settings_.views()->desk.enable_pdt_protection;
        const BookKind book = row.side == 2 ? BookKind::swing_short
                              : row.day_entry ? BookKind::day_long
                                              : BookKind::swing_long;
        const SettingsRecord settings = engine_.settings_.book(book);
        context.scale_out_frac = settings.scale_out_frac;
        context.tp1_ratchet_trim = settings.enable_tp1_ratchet_trim;
    }
    context.alpaca = engine_.session_.use_alpaca();
    context.armed = engine_.orders_armed_.load();
    context.row_saves_wait = engine_.store_.held(row.symbol);
    return context;
}

}  // namespace kestrune
