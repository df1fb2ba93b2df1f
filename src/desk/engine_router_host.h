#pragma once

#include <functional>
#include <string>
#include <vector>

#include "desk/order_router.h"

namespace kestrune {

class Engine;

// The Engine as the order router's host: the armed and live flags, the
// desk's lock, the protective lookup and the paper booking of the sync and
// the fill books, and the broker session. Safe from any thread; the router
// calls it with none of its own locks held.
class EngineRouterHost final : public RouterHost {
public:
    explicit EngineRouterHost(Engine& engine) : engine_(engine) {}

    bool armed() override;
    bool live_trading() override;
    void under_desk_lock(const std::function<void()>& step) override;
    ProtectiveSettle settle_unknown_protection(SymbolState& row) override;
    bool book_paper_fill_once(SymbolState& row, const PaperFill& fill, double atr, bool settles_pending) override;
    void request_sync() override;
    bool use_alpaca() override;
    std::string broker_name() override;
    ClientIdLookup find_order_by_client_id(const std::string& symbol, const std::string& client_id) override;
    Result<std::vector<BrokerOrder>> broker_orders() override;
    Result<std::vector<Position>> broker_positions() override;
    Status cancel_broker_order(const std::string& order_id) override;
    Status store_row(const SymbolState& row) override;

private:
    Engine& engine_;
};

}  // namespace kestrune
