#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "desk/symbol_pass.h"

namespace kestrune {

class Engine;

// The Engine as the symbol pass's host: its row table under Engine::mutex,
// the broker session, the state store, the account figures over the rows,
// the order road and the held row's exit side. The desk worker (or the
// caller driving tick_once, or a test) calls it, with no lock of the pass
// held.
class EnginePassHost final : public PassHost {
public:
    explicit EnginePassHost(Engine& engine) : engine_(engine) {}

    bool connected() override;
    bool orders_armed() override;
    bool scout_running() override;
    void write_heartbeat() override;
    void run_desk_operation(const std::function<void()>& step) override;

    bool has_row(const std::string& symbol) override;
    std::optional<SymbolState> copy_row(const std::string& symbol) override;
    std::optional<SymbolState> mark_row(const std::string& symbol, double price) override;
    void write_back_row(SymbolState row) override;
    void visit_rows(const std::function<void(const std::string& ticker, const SymbolState& row)>& visit) override;

    Quote cached_quote(const std::string& symbol) override;
    Result<std::vector<Bar>> intraday_bars(const std::string& symbol, const std::string& interval,
                                           int count) override;
    Result<std::vector<Bar>> daily_bars(const std::string& symbol) override;

    void save_row(const SymbolState& row) override;
    void save_rows(const std::vector<SymbolState>& rows) override;

    std::int32_t open_stock_count(const std::string& symbol) override;
    std::int32_t sector_position_count(const std::string& symbol) override;
    double unused_equity() override;
    double settled_cash() override;
    void equity_and_buying_power(double& equity, double& buying_power, const std::string& leave_out) override;

    std::string desk_lock_reason() override;
    void send_order(SymbolState& row, const OrderRequest& request, double atr) override;
    bool cancel_gtc_order(SymbolState& row, std::string& order_id) override;
    bool settle_canceled_order(SymbolState& row, const std::string& order_id) override;
    void reprice_overnight_entry(SymbolState& row, double new_limit, int phase) override;

    void position_rules(SymbolPassWork& work) override;
    void exit_branch(SymbolPassWork& work) override;
    void quote_exits(SymbolPassWork& work) override;
    void live_gtc_upkeep(SymbolPassWork& work) override;
    void exit_with_fallback(SymbolState& row, double tape) override;

private:
    Engine& engine_;
};

}  // namespace kestrune
