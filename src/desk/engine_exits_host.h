#pragma once

#include <string>

#include "desk/position_exits.h"

namespace kestrune {

class Engine;

// The Engine as the exits' host: the armed flag, the sync's positions read,
// the order road, the broker-side protection and the pass's paper and
// earnings steps. The desk worker (or the caller of its tick) calls it with
// no lock of the desk held.
class EngineExitsHost final : public ExitsHost {
public:
    explicit EngineExitsHost(Engine& engine) : engine_(engine) {}

    bool orders_armed() override;
    bool positions_known() override;
    void book_paper_fills(SymbolPassWork& work) override;
    bool earnings_flatten(SymbolPassWork& work, bool window_open) override;
    void send_order(SymbolState& row, const OrderRequest& request, double atr) override;
    bool refresh_position(SymbolState& row, bool force) override;
    void maintain_protection(SymbolState& row, double tape) override;
    void protect_beside_exit(SymbolState& row, std::int32_t shares, double tape) override;
    bool cancel_order(SymbolState& row, std::string& order_id) override;
    bool cancel_target_and_oco(SymbolState& row) override;
    bool cancel_all_protection(SymbolState& row) override;
    bool settle_canceled_order(SymbolState& row, const std::string& order_id) override;

private:
    Engine& engine_;
};

}  // namespace kestrune
