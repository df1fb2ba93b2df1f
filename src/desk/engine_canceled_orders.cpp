// The step every cancel of a pending order ends with: what the order
// executed before the cancel took is booked before the row lets it go.

#include <algorithm>
#include <map>

#include "desk/engine.h"
#include "desk_core/order_classes.h"
#include "foundation/log.h"
#include "foundation/storage/data_folder.h"
#include "orders/pending_order_chain.h"

namespace kestrune {

bool Engine::settle_canceled_order(SymbolState& row, const std::string& order_id) {
    const ScopedDataFolder folder_guard(desk_folder);
    if (order_id.empty()) return row.pending_order_id.empty();
    if (!live_trading()) {
        // A paper cancel and a paper fill exclude each other: a fill found
        // now happened before the cancel and is booked first.
        if (paper.find_fill(order_id, row.symbol)) sync_paper_fill(row, 0);
        if (row.pending_order_id == order_id) row.settle_dead("canceled");
        return row.pending_order_id.empty();
    }

    // A change of the order Alpaca booked as a new order left the replaced
    // one with what it executed: the chain from the first replaced order is
    // read and booked as the sync would, each part once.
    const std::string& first = row.pending_order_id == order_id ? row.order_to_read() : order_id;
    std::string unread;
    const std::vector<BrokerOrder> chain = read_order_chain(first, [this, &unread](const std::string& id) {
        Result<BrokerOrder> order = session.order(id);
        if (!order.ok()) unread = order.error();
        return order;
    });
    if (chain.empty() || !chain.back().replaced_by.empty()) {
        log_info(row.symbol, "Canceled order " + order_id +
                                 " could not be read back \u2014 the broker sync settles it: " + unread);
        resync.store(true);
        return false;
    }
    const BrokerOrder& last = chain.back();
    const PendingOrderClass status_class = classify_pending_status(last.status);
    if (status_class == PendingOrderClass::working || status_class == PendingOrderClass::partial) {
        log_info(row.symbol, "Cancel of " + last.id + " not final yet (" + last.status +
                                 ") \u2014 the broker sync settles it");
        resync.store(true);
        return false;
    }
    const bool executed = std::any_of(chain.begin(), chain.end(),
                                      [](const BrokerOrder& part) { return part.exec_quantity >= 0.5; });
    if (status_class == PendingOrderClass::dead && !executed) {
        row.settle_dead(last.status);
        return true;
    }

    // Shares executed before the cancel took: booked as the sync books them,
    // against a fresh positions read.
    std::vector<Position> positions;
    const bool positions_ok = broker_positions_cached(positions, true);
    std::map<std::string, Position> index;
    for (const Position& position : positions) {
        std::string ticker = normalize_ticker(position.symbol);
        if (!ticker.empty()) index[std::move(ticker)] = position;
    }
    RowSyncContext context;
    context.position = position_read_for(index, positions_ok, row.symbol);
    context.broker_name = broker_display_name();
    context.now_ms = wall.now_ms();
    RowSyncEffects effects;
    {
        const EngineLock lock(mutex);
        effects = reconcile_order_chain(row, chain, context);
        apply_sync_fills(row, effects);
    }
    flush_desk_writes();
    if (effects.booked) static_cast<void>(refresh_balances("after confirmed broker fill"));
    if (!row.pending_order_id.empty()) {
        resync.store(true);
        return false;
    }
    return true;
}

}  // namespace kestrune
