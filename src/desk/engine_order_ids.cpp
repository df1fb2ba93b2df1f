// Client order ids for live orders, and the protective orders the desk
// follows by them when a reply was lost.

#include <algorithm>
#include <vector>

#include "desk/engine.h"
#include "desk_core/client_ids.h"
#include "foundation/log.h"
#include "foundation/storage/data_folder.h"
#include "orders/live_order_send.h"

namespace kestrune {

ProtectiveSettle Engine::settle_unknown_protection(SymbolState& row) {
    if (row.protective_client_id.empty()) return ProtectiveSettle::none;
    const ScopedDataFolder folder_guard(desk_folder);
    return protection_for(row).settle_unknown(row);
}

void Engine::settle_unknown_protective_orders() {
    for (SymbolState& row : rows_where([](const SymbolState& row) { return !row.protective_client_id.empty(); })) {
        if (settle_unknown_protection(row) != ProtectiveSettle::unknown) put_back_and_store(row);
    }
}

void Engine::reload_live_orders_locked() {
    for (auto& [ticker, row] : symbols) {
        if (!store.restore_live_orders(row)) continue;
        row.reloaded();
        if (row.working || !row.resting_stop_id.empty() || !row.resting_target_id.empty() ||
            !row.protective_client_id.empty()) {
            log_info(ticker, "Live orders of the last live session reloaded \u2014 the broker sync settles them");
        }
    }
}

}  // namespace kestrune
