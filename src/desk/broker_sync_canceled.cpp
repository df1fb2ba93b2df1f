// The step every cancel of a pending order ends with: what the order
// executed before the cancel took is booked before the row lets it go.

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "desk/broker_sync.h"
#include "desk_core/order_classes.h"
#include "foundation/log.h"
#include "foundation/storage/data_folder.h"
#include "orders/pending_order_chain.h"

namespace kestrune {

bool BrokerSync::settle_canceled_order(SymbolState& row, const std::string& order_id) {
    const ScopedDataFolder folder_guard(folder_);
    if (order_id.empty()) return row.pending_order_id.empty();
    if (!host_.live_trading()) {
        // A paper cancel and a paper fill exclude each other: a fill found
        // now happened before the cancel and is booked first.
        if (paper_.find_fill(order_id, row.symbol)) books_.sync_paper_fill(row, 0);
        if (row.pending_order_id == order_id) row.settle_dead("canceled");
        return row.pending_order_id.empty();
    }

    // A change of the order Alpaca booked as a new order left the replaced
    // one with what it executed: the chain from the first replaced order is
    // read and booked as the sync would, each part once.
    const std::string& first = row.pending_order_id == order_id ? row.order_to_read() : order_id;
    std::string unread;
    const std::vector<BrokerOrder> chain = read_order_chain(first, [this, &unread](const std::string& id) {
        Result<BrokerOrder> order = host_.read_order(id);
        if (!order.ok()) unread = order.error();
        return order;
    });
    if (chain.empty() || !chain.back().replaced_by.empty()) {
        log_info(row.symbol, "Canceled order " + order_id +
                                 " could not be read back \u2014 the broker sync settles it: " + unread);
        request();
        return false;
    }
    const BrokerOrder& last = chain.back();
    const PendingOrderClass status_class = classify_pending_status(last.status);
    if (status_class == PendingOrderClass::working || status_class == PendingOrderClass::partial) {
        log_info(row.symbol, "Cancel of " + last.id + " not final yet (" + last.status +
                                 ") \u2014 the broker sync settles it");
        request();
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
    const bool positions_ok = host_.broker_positions(positions, true);
    std::map<std::string, Position> index;
    for (const Position& position : positions) {
        std::string ticker = normalize_ticker(position.symbol);
        if (!ticker.empty()) index[std::move(ticker)] = position;
    }
    // A read that still lags executions booked before is taken past them,
    // as the sync takes it. Only this order was read: a disagreement is
    // left for the sync to weigh, the records being moved only by what the
    // order executed.
    const PositionRead shown = position_read_for(index, positions_ok, row.symbol);
    RowSyncContext context;
    context.records = share_records_of(row);
    context.read = shown;
    context.position = read_past_known_lag(shown, context.records, row.avg_price);
    context.broker_name = host_.broker_name();
    context.now_ms = wall_.now_ms();
    RowSyncEffects effects;
    // Booked under the desk's lock as every booking is: its writes are
    // queued together and written once the lock is let go.
    host_.with_rows_locked([&](SyncRows&) {
        effects = reconcile_order_chain(row, chain, context);
        apply_sync_fills(row, effects);
        // The shares the order records moved the row by stand against the
        // next syncs' positions reads, which may not show them yet. A lot
        // the read shows (past that lag) is the row's at once, as the sync
        // would take it: a row left flat under the trader's filled shares
        // would lose the trader's flag when the cancel settles.
        RowSyncContext past_lag = context;
        past_lag.position = read_past_known_lag(shown, context.records, row.avg_price);
        if (past_lag.position.known && past_lag.position.present && past_lag.position.shares != 0) {
            static_cast<void>(reconcile_position(row, past_lag, {}));
        }
        hold_no_more_than_records(row, context.records);
        keep_share_records(row, context.records);
    });
    books_.flush();
    if (effects.booked) static_cast<void>(account_.refresh("after confirmed broker fill"));
    if (!row.pending_order_id.empty()) {
        request();
        return false;
    }
    return true;
}

}  // namespace kestrune
