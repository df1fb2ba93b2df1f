#include "desk/engine.h"
#include "foundation/log.h"
#include "foundation/storage/data_folder.h"
#include "foundation/text/number_text.h"
#include "orders/working_order_adoption.h"

namespace kestrune {

std::shared_ptr<IBroker> Engine::order_route() {
    bool live_route = false;
    {
        const EngineLock lock(mutex);
        live_route = live_mode == 1;
    }
    if (std::shared_ptr<IBroker> live = live_route ? live_adapter() : nullptr) return live;
    return std::shared_ptr<IBroker>(std::shared_ptr<IBroker>(), &paper);
}

void Engine::reprice_overnight_entry(SymbolState& row, double new_limit, int phase) {
    if (row.pending_side == OrderSide::buy) {
        reprice_overnight_buy(row, new_limit, phase);
        return;
    }
    if (row.pending_side != OrderSide::sell_short) return;
    reprice_resting_entry(row, new_limit, phase,
                          {"Premarket ripped \u2014 last short-limit change is frozen so Tradier can process it",
                           "Raised overnight short limit to ", "(tape ripped; broker notified before the open)",
                           "Could not raise overnight short limit: "});
}

void Engine::reprice_overnight_buy(SymbolState& row, double new_limit, int phase) {
    if (row.pending_side != OrderSide::buy) return;
    reprice_resting_entry(row, new_limit, phase,
                          {"Premarket dropped \u2014 last buy-limit change is frozen so Tradier can process it",
                           "Cut overnight buy limit to ", "(tape dropped; broker notified before the open)",
                           "Could not cut overnight buy limit: "});
}

void Engine::reprice_resting_entry(SymbolState& row, double new_limit, int phase, const RepriceTexts& texts) {
    const ScopedDataFolder folder_guard(desk_folder);
    switch (overnight_reprice_step(row, new_limit, phase)) {
        case RepriceStep::none: return;
        case RepriceStep::frozen: row.reasons.insert(row.reasons.begin(), texts.frozen); return;
        case RepriceStep::modify: break;
    }
    const Result<std::string> moved = order_route()->modify_limit(row.pending_order_id, new_limit, "day");
    // Paper follows the tape quietly, whatever the paper book answered.
    if (!live_trading()) {
        row.reprice(row.pending_order_id, new_limit);
        return;
    }
    if (!moved.ok()) {
        log_info(row.symbol, texts.failed + moved.error());
        return;
    }
    // Alpaca answers the change with a new order under a new id: the row
    // follows it, or the sync would find the old one ended and let the
    // order that can still fill work unfollowed. The old one stays with the
    // row until the sync has read and booked what it executed before.
    row.reprice(moved.value(), new_limit);
    const std::string line = texts.moved + format_fixed(new_limit, 2) + " " + texts.moved_tail;
    log_info(row.symbol, line);
    row.reasons.insert(row.reasons.begin(), line);
}

}  // namespace kestrune
