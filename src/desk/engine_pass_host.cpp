#include "desk/engine_pass_host.h"

#include <mutex>
#include <utility>

#include "desk/engine.h"
#include "desk_core/pass_row_merge.h"
#include "foundation/net/request_cancellation.h"

namespace kestrune {
namespace {

// The pass's bar reads only look, so the desk's stop ends the one in flight
// at once rather than wait out a peer that does not answer. One it ended
// fails as cancelled, whatever the client made of the broken exchange.
Result<std::vector<Bar>> stoppable_read(Cancellation& stopping,
                                        const std::function<Result<std::vector<Bar>>()>& read) {
    const RequestCancellationScope stoppable(&stopping);
    Result<std::vector<Bar>> bars = read();
    if (bars.ok() || !scoped_request_cancelled()) return bars;
    return Result<std::vector<Bar>>::failure("Request cancelled", ErrorCode::cancelled);
}

}  // namespace

bool EnginePassHost::connected() { return engine_.connected_.load(); }

bool EnginePassHost::orders_armed() { return engine_.orders_armed_.load(); }

bool EnginePassHost::scout_running() { return engine_.scout_running(); }

void EnginePassHost::write_heartbeat() { engine_.write_heartbeat(); }

void EnginePassHost::run_desk_operation(const std::function<void()>& step) {
    const std::scoped_lock operations(engine_.desk_operations_mutex_);
    step();
}

bool EnginePassHost::has_row(const std::string& symbol) {
    const Engine::EngineLock lock(engine_.mutex_);
    return engine_.symbols_.contains(symbol);
}

std::optional<SymbolState> EnginePassHost::copy_row(const std::string& symbol) {
    const Engine::EngineLock lock(engine_.mutex_);
    const auto found = engine_.symbols_.find(symbol);
    if (found == engine_.symbols_.end()) return std::nullopt;
    return found->second;
}

std::optional<SymbolState> EnginePassHost::mark_row(const std::string& symbol, double price) {
    const Engine::EngineLock lock(engine_.mutex_);
    const auto found = engine_.symbols_.find(symbol);
    if (found == engine_.symbols_.end()) return std::nullopt;
    found->second.last_price = price;
    return found->second;
}

void EnginePassHost::write_back_row(SymbolState row) {
    const Engine::EngineLock lock(engine_.mutex_);
    // A ticker removed while the pass ran stays removed; a Monitor edit made
    // while it ran stands.
    const auto found = engine_.symbols_.find(row.symbol);
    if (found != engine_.symbols_.end()) found->second = merge_pass_row(found->second, std::move(row));
}

void EnginePassHost::visit_rows(const std::function<void(const std::string& ticker, const SymbolState& row)>& visit) {
    const Engine::EngineLock lock(engine_.mutex_);
    for (const auto& [ticker, row] : engine_.symbols_) visit(ticker, row);
}

Quote EnginePassHost::cached_quote(const std::string& symbol) { return engine_.session_.cached_quote(symbol); }

Result<std::vector<Bar>> EnginePassHost::intraday_bars(const std::string& symbol, const std::string& interval,
                                                       int count) {
    return stoppable_read(engine_.stopping_,
                          [&] { return engine_.session_.intraday_bars(symbol, interval, count); });
}

Result<std::vector<Bar>> EnginePassHost::daily_bars(const std::string& symbol) {
    return stoppable_read(engine_.stopping_, [&] { return engine_.session_.daily_bars(symbol); });
}

void EnginePassHost::save_row(const SymbolState& row) { static_cast<void>(engine_.store_.save_symbol(row)); }

void EnginePassHost::save_rows(const std::vector<SymbolState>& rows) {
    static_cast<void>(engine_.store_.save_symbols(rows));
}

std::int32_t EnginePassHost::open_stock_count(const std::string& symbol) { return engine_.open_stock_count(symbol); }

std::int32_t EnginePassHost::sector_position_count(const std::string& symbol) {
    return engine_.sector_position_count(symbol);
}

double EnginePassHost::unused_equity() { return engine_.unused_equity(); }

double EnginePassHost::settled_cash() { return engine_.settled_cash(); }

void EnginePassHost::equity_and_buying_power(double& equity, double& buying_power, const std::string& leave_out) {
    engine_.equity_and_buying_power(equity, buying_power, leave_out);
}

std::string EnginePassHost::desk_lock_reason() { return engine_.router().desk_lock_reason(); }

void EnginePassHost::send_order(SymbolState& row, const OrderRequest& request, double atr) {
    engine_.router().send(row, request, atr, nullptr);
}

bool EnginePassHost::cancel_gtc_order(SymbolState& row, std::string& order_id) {
    return engine_.sync().cancel(row, order_id);
}

bool EnginePassHost::settle_canceled_order(SymbolState& row, const std::string& order_id) {
    return engine_.sync().settle_canceled_order(row, order_id);
}

void EnginePassHost::reprice_overnight_entry(SymbolState& row, double new_limit, int phase) {
    engine_.router().reprice_overnight_entry(row, new_limit, phase);
}

void EnginePassHost::position_rules(SymbolPassWork& work) { engine_.exits().position_rules(work); }

void EnginePassHost::exit_branch(SymbolPassWork& work) { engine_.exits().exit_branch(work); }

void EnginePassHost::quote_exits(SymbolPassWork& work) {
    SymbolState& row = work.row;
    engine_.exits().seed_stops_from_cost(work, row.day_entry);
    if (!row.holding || row.qty < 1) return;
    if (row.manual_entry) {
        engine_.exits().manual_position(work);
        return;
    }
    ExitWork exit;
    const ExitDecision decision = engine_.exits().quote_exit_decision(work, exit);
    engine_.exits().execute_exit(work, exit, decision);
}

void EnginePassHost::live_gtc_upkeep(SymbolPassWork& work) { engine_.exits().live_gtc_upkeep(work); }

void EnginePassHost::exit_with_fallback(SymbolState& row, double tape) { engine_.exits().exit_with_fallback(row, tape); }

}  // namespace kestrune
