#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "desk/broker_sync.h"

namespace kestrune {

class Engine;

// The Engine as the broker sync's host: its worker and desk-operations
// lock, the row table under Engine::mutex (re-entrant), the broker
// session's reads and the order road. Safe from any thread; the sync calls
// it with none of its own locks held.
class EngineSyncHost final : public SyncHost {
public:
    explicit EngineSyncHost(Engine& engine) : engine_(engine) {}

    bool connected() override;
    bool worker_thread_running() override;
    void wake_worker() override;
    DeskOperation try_begin_operation() override;
    bool live_trading() override;
    bool cash_account() override;

    void with_rows_locked(const std::function<void(SyncRows&)>& step) override;
    std::vector<SymbolState> rows_where(const std::function<bool(const SymbolState&)>& pick) override;
    void put_back_and_store(const SymbolState& row) override;
    void watch(const std::vector<std::string>& tickers) override;
    void follow_watchlist(const std::vector<std::string>& taken_in) override;
    bool restore_live_orders(SymbolState& row) override;
    Status store_row(const SymbolState& row) override;

    Result<std::vector<Position>> read_positions(std::vector<std::string>& unread) override;
    Result<std::vector<BrokerOrder>> read_orders() override;
    Result<BrokerOrder> read_order(const std::string& order_id) override;
    Result<AccountBalances> read_balances() override;
    Status cancel_order(const std::string& order_id) override;
    std::string broker_name() override;

    std::shared_ptr<IBroker> order_route() override;
    void send_order(SymbolState& row, const OrderRequest& request) override;
    std::string new_client_id(const OrderRequest& request) override;
    ClientIdFinder client_id_finder() override;
    bool broker_positions(std::vector<Position>& out, bool force) override;
    bool refresh_position(SymbolState& row, bool force) override;
    ProtectionContext protection_context(const SymbolState& row) override;

private:
    Engine& engine_;
};

}  // namespace kestrune
