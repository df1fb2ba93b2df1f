// The rows' broker-side protection: GTC stops, targets and one-cancels-other
// pairs through the current route, and the pause's protection step.

#include <optional>
#include <string>
#include <utility>

#include "desk/broker_sync.h"
#include "desk_core/order_classes.h"
#include "foundation/storage/data_folder.h"

namespace kestrune {

// Binds the protection to the route in force at the moment of the call. Each wrapper below builds
// its own for a single step, so a route change takes effect from the next call. The callbacks
// capture this object, so the result must not outlive it.
GtcProtection BrokerSync::protection_for(const SymbolState& row) {
    ProtectionContext context = host_.protection_context(row);
    context.now_ms = wall_.now_ms();

    ProtectionBroker broker;
    broker.route = host_.order_route();
    // Paper is told by the identity of the route, not by the live flag: with the live route chosen
    // but no live adapter, the order route is still the paper book.
    context.paper = broker.route.get() == &paper_;
    broker.send_order = [this](SymbolState& target, const OrderRequest& request) {
        host_.send_order(target, request);
    };
    broker.settle_canceled = [this](SymbolState& target, const std::string& order_id) {
        return settle_canceled_order(target, order_id);
    };
    if (!context.paper) {
        broker.client_id = [this](const OrderRequest& request) { return host_.new_client_id(request); };
        broker.find = host_.client_id_finder();
        broker.orders = [this] { return host_.read_orders(); };
        broker.order = [this](const std::string& order_id) { return host_.read_order(order_id); };
        broker.store_row = [this](const SymbolState& target) { return host_.store_row(target); };
        return GtcProtection(std::move(broker), context);
    }
    // The paper book: its fills for the read-back and its own
    // one-cancels-other pairing.
    const std::string symbol = row.symbol;
    // The symbol is captured by value because the callback outlives this function. A paper order
    // without a fill reads as not_found even while it rests, so that failure does not prove the
    // order is gone.
    broker.order = [this, symbol](const std::string& order_id) {
        if (paper_.find_fill(order_id, symbol)) {
            BrokerOrder filled;
            filled.id = order_id;
            filled.symbol = symbol;
            filled.status = "filled";
            return Result<BrokerOrder>::success(std::move(filled));
        }
        return Result<BrokerOrder>::failure("Paper order " + order_id + " has no fill", ErrorCode::not_found);
    };
    broker.linked_stop = [this](const std::string& limit_id) { return paper_.linked_stop_id(limit_id); };
    return GtcProtection(std::move(broker), context);
}

void BrokerSync::maintain(SymbolState& row, double tape) {
    const ScopedDataFolder folder_guard(folder_);
    protection_for(row).maintain(row, tape);
}

void BrokerSync::place_stop(SymbolState& row, StopSlot slot, std::int32_t shares, double stop, double tape) {
    const ScopedDataFolder folder_guard(folder_);
    protection_for(row).place_stop(row, slot, shares, stop, tape);
}

bool BrokerSync::cancel(SymbolState& row, std::string& order_id) {
    const ScopedDataFolder folder_guard(folder_);
    return protection_for(row).cancel_order(row, order_id);
}

bool BrokerSync::cancel_target_and_oco(SymbolState& row) {
    const ScopedDataFolder folder_guard(folder_);
    return protection_for(row).cancel_target_and_oco(row);
}

bool BrokerSync::cancel_all(SymbolState& row) {
    const ScopedDataFolder folder_guard(folder_);
    return protection_for(row).cancel_all(row);
}

bool BrokerSync::cancel_stale(SymbolState& row) {
    // With nothing stale, no route is asked for and no protection is built.
    if (row.stale_protective_ids.empty()) return true;
    const ScopedDataFolder folder_guard(folder_);
    return protection_for(row).cancel_stale(row);
}

ProtectiveSettle BrokerSync::settle_unknown_protection(SymbolState& row) {
    if (row.protective_client_id.empty()) return ProtectiveSettle::none;
    const ScopedDataFolder folder_guard(folder_);
    return protection_for(row).settle_unknown(row);
}

void BrokerSync::protect_paused_row(const std::string& ticker) {
    std::optional<SymbolState> copy;
    host_.with_rows_locked([&](SyncRows& rows) {
        // Only a held long passes: an unknown ticker, or a quantity of zero or below, leaves the
        // copy empty and ends the step.
        if (auto found = rows.find(ticker); found != rows.end() && found->second.qty > 0) copy = found->second;
    });
    if (!copy) return;
    SymbolState& row = *copy;
    // A pending entry does not count as an exit, so it is not cancelled here.
    const bool exit_working = (row.working || !row.pending_order_id.empty()) && row.pending_side &&
                              !is_opening_side(*row.pending_side) && !row.pending_order_id.empty();
    if (exit_working) {
        // A paused desk leaves no exit of its own working, only the GTC
        // protection, which rests at the broker without the desk. Shares the
        // exit sold before its cancel took are booked before it is let go.
        const std::string exit_id = row.pending_order_id;
        // A successful cancel clears the id it is given. Passing the row's own field would leave
        // settle_canceled_order unable to match the order to the row, so a copy is handed over.
        std::string cancelled_id = exit_id;
        if (!cancel(row, cancelled_id) || !settle_canceled_order(row, exit_id)) return;
    }
    if (!row.has_pending_order()) {
        // Read again because the exit may have sold part or all of the lot: with 100 held and 40
        // sold, the stop must cover 60, and with none left no stop is wanted.
        static_cast<void>(host_.refresh_position(row, true));
        if (row.qty > 0) {
            // Without a last price the average cost stands in: last_price 0 and avg_price 42.50
            // give a tape of 42.50.
            maintain(row, row.last_price > 0 ? row.last_price : row.avg_price);
            row.close_exit_window();
        }
    }
    host_.with_rows_locked([&](SyncRows& rows) {
        // Looked up afresh, since the table was unlocked during the broker calls; a row removed
        // meanwhile is not brought back.
        if (auto found = rows.find(ticker); found != rows.end()) {
            found->second = row;
            books_.queue(RowSaveWrite{row});
        }
    });
    // The save is queued under the desk's lock but flushed after it is released.
    books_.flush();
}

}  // namespace kestrune
