// The live sync's broker reads and the reconcile of each row against them.

#include <algorithm>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "desk/broker_sync.h"
#include "desk_core/order_classes.h"
#include "foundation/log.h"
#include "orders/pending_order_chain.h"
#include "orders/working_order_adoption.h"

namespace kestrune {
namespace {

// Failed reads are reported on this channel whichever broker is selected.
constexpr const char* kSyncReadChannel = "TRADIER";

}  // namespace

UnreadOrders BrokerSync::unread_orders(const SymbolState& row, const LiveReads& reads) {
    UnreadOrders unread;
    unread.unnamed = row.outcome_unknown() || !row.protective_client_id.empty();
    const std::string& in_flight = row.order_to_read();
    if (!in_flight.empty() && !reads.pending.contains(row.symbol)) unread.ids.push_back(in_flight);
    for (std::string& id : followed_order_ids(row)) {
        if (id != in_flight && id != row.pending_order_id && !reads.resting.contains(id)) {
            unread.ids.push_back(std::move(id));
        }
    }
    return unread;
}

BrokerSync::LiveReads BrokerSync::read_broker() {
    LiveReads reads;
    std::vector<std::string> unread;
    const Result<std::vector<Position>> positions = host_.read_positions(unread);
    reads.positions_ok = positions.ok();
    reads.unread_positions.insert(unread.begin(), unread.end());
    positions_known_.store(reads.positions_ok);
    if (!positions.ok()) {
        log_error(kSyncReadChannel, "positions: " + positions.error());
    } else {
        for (const Position& position : positions.value()) {
            std::string ticker = normalize_ticker(position.symbol);
            if (!ticker.empty()) reads.positions[std::move(ticker)] = position;
        }
    }

    OrderIds waiting;
    OrderIds resting_ids;
    host_.with_rows_locked([&](SyncRows& rows) {
        for (const auto& [ticker, row] : rows) {
            if (!row.order_to_read().empty()) waiting.emplace_back(ticker, row.order_to_read());
            for (const std::string* id : {&row.resting_stop_id, &row.resting_target_id, &row.resting_oco_stop_id}) {
                if (!id->empty()) resting_ids.emplace_back(ticker, *id);
            }
            // A stale protective order may have sold shares before it ended.
            for (std::string& id : row.stale_ids()) resting_ids.emplace_back(ticker, std::move(id));
        }
    });

    std::map<std::string, BrokerOrder> open_index;
    const Result<std::vector<BrokerOrder>> orders = host_.read_orders();
    reads.orders_ok = orders.ok();
    if (!orders.ok()) {
        log_error(kSyncReadChannel, "open orders: " + orders.error());
    } else {
        reads.open_orders = orders.value();
        for (const BrokerOrder& order : reads.open_orders) {
            if (!order.id.empty()) open_index[order.id] = order;
        }
    }
    for (const auto& [ticker, order_id] : waiting) {
        const std::string& symbol = ticker;
        std::vector<BrokerOrder> chain = read_order_chain(order_id, [&](const std::string& id) {
            if (const auto known = open_index.find(id); known != open_index.end()) {
                return Result<BrokerOrder>::success(known->second);
            }
            Result<BrokerOrder> fetched = host_.read_order(id);
            if (!fetched.ok()) log_error(symbol, "order status: " + fetched.error());
            return fetched;
        });
        if (!chain.empty()) reads.pending[ticker] = std::move(chain);
    }
    for (const auto& [ticker, order_id] : resting_ids) {
        if (reads.resting.contains(order_id)) continue;
        if (const auto known = open_index.find(order_id); known != open_index.end()) {
            reads.resting[order_id] = known->second;
        } else if (const Result<BrokerOrder> fetched = host_.read_order(order_id); fetched.ok()) {
            reads.resting[order_id] = fetched.value();
        } else {
            log_info(ticker, "resting order status: " + fetched.error());
        }
    }
    reads.balances = host_.read_balances();
    return reads;
}

void BrokerSync::reconcile_rows_locked(SyncRows& rows, const LiveReads& reads, SyncOutcome& outcome,
                                       std::vector<RowUpkeep>& upkeep) {
    const std::string broker_name = host_.broker_name();
    const std::int64_t now = wall_.now_ms();
    for (auto& [ticker, row] : rows) {
        RowSyncContext context;
        context.records = share_records_of(row);
        // A held row whose records were never begun (stored before they
        // were kept, or damaged) begins them at its lot, which holds what
        // the orders it follows executed so far, so that reads which lack it
        // are weighed as any disagreement; a flat one begins at its first
        // read, which shows what its orders executed.
        if (row.qty > 0 || row.holding) begin_share_records(context.records, held_shares(row), followed_order_ids(row));
        const PositionRead shown = position_read_for(reads.positions, reads.position_known(ticker), ticker);
        context.read = shown;
        context.position = read_past_known_lag(shown, context.records, row.avg_price);
        context.broker_name = broker_name;
        context.now_ms = now;
        context.unread = unread_orders(row, reads);
        if (const auto pending = reads.pending.find(ticker); pending != reads.pending.end()) {
            const RowSyncEffects effects = reconcile_order_chain(row, pending->second, context);
            apply_sync_fills(row, effects);
            outcome.booked = outcome.booked || effects.booked;
            if (effects.protect_at > 0) {
                // The stop is sized by what the row holds: never more than
                // its order records and the last read both leave.
                hold_no_more_than_records(row, context.records);
                keep_share_records(row, context.records);
                // Saved as booked, so the fill's records and its row reach
                // disk together before the broker is asked for the stop.
                books_.queue(RowSaveWrite{row});
                upkeep.push_back(RowUpkeep{row, effects.protect_at, std::move(context)});
                continue;
            }
        }
        finish_row_locked(row, reads, context, outcome);
    }
}

void BrokerSync::keep_up_protection(std::vector<RowUpkeep>& upkeep) {
    for (RowUpkeep& kept : upkeep) {
        maintain(kept.row, kept.tape);
        host_.put_back_and_store(kept.row);
    }
}

void BrokerSync::finish_row_locked(SymbolState& row, const LiveReads& reads, RowSyncContext& context,
                                   SyncOutcome& outcome) {
    const std::string& ticker = row.symbol;
    bool& booked = outcome.booked;
    sync_gtc_fills(row, false, false, reads, context, booked);
    sync_gtc_fills(row, false, true, reads, context, booked);
    sync_gtc_fills(row, true, false, reads, context, booked);
    for (const std::string& order_id : row.stale_ids()) {
        const auto status = reads.resting.find(order_id);
        if (status == reads.resting.end()) continue;
        const RowSyncEffects effects = reconcile_stale_order(row, order_id, status->second, context);
        apply_sync_fills(row, effects);
        booked = booked || effects.booked;
    }
    // The row holds what its records leave it to sell, past a read's lag or
    // without a read: the one figure exits and stops are sized by.
    bool taken_from_read = false;
    if (reads.position_known(ticker)) {
        // A read that lags the executions the order records booked does not
        // undo them.
        const PositionRead shown = position_read_for(reads.positions, true, ticker);
        const std::int64_t recorded = context.records.records;
        RowSyncContext past_lag = context;
        past_lag.position = position_past_lag(row, shown, context);
        past_lag.records = context.records;
        taken_from_read = context.records.records != recorded;
        follow_lot_past_lag(row, context, past_lag.position);
        for (std::string& id : reconcile_position(row, past_lag, reads.resting)) {
            outcome.leftovers.emplace_back(ticker, std::move(id));
        }
    } else {
        hold_records_without_read(row, context.records, context.now_ms);
    }
    // A lot the desk's own orders grew (an add-on filled, however the reads
    // lag it) has its stop brought up to it within the sync; shares taken
    // from a read are left to the pass's upkeep.
    if (!taken_from_read && protection_short_of_lot(row)) outcome.short_of_lot.push_back(ticker);
    keep_share_records(row, context.records);
    books_.queue(RowSaveWrite{row});
}

void BrokerSync::adopt_open_orders_locked(SyncRows& rows, const LiveReads& reads, std::vector<std::string>& imported,
                                          OrderIds& duplicates) {
    if (!reads.orders_ok) return;
    for (const BrokerOrder& order : reads.open_orders) {
        const auto row = rows.find(normalize_ticker(order.symbol));
        if (row == rows.end() || !adopt_oco_stop_leg(row->second, order)) continue;
        books_.queue(RowSaveWrite{row->second});
    }
    adopt_working_day_orders_of(rows, OrderSide::buy, reads.open_orders, imported, duplicates);
    adopt_working_day_orders_of(rows, OrderSide::sell_short, reads.open_orders, imported, duplicates);
}

void BrokerSync::sync_gtc_fills(SymbolState& row, bool is_target, bool oco_leg, const LiveReads& reads,
                                RowSyncContext& context, bool& booked) {
    // Read afresh at each step: a fill of one leg clears its partner.
    const std::string order_id = is_target ? row.resting_target_id
                                 : oco_leg ? row.resting_oco_stop_id
                                           : row.resting_stop_id;
    if (order_id.empty()) return;
    const auto status = reads.resting.find(order_id);
    if (status == reads.resting.end()) return;
    const RowSyncEffects effects = reconcile_resting_order(row, order_id, status->second, is_target, context);
    apply_sync_fills(row, effects);
    booked = booked || effects.booked;
}

void BrokerSync::apply_sync_fills(SymbolState& row, const RowSyncEffects& effects) {
    const bool cash_mode = host_.cash_account();
    for (const SyncFill& fill : effects.fills) {
        if (fill.cooldown) books_.start_reentry_cooldown(row, fill.reason, fill.pnl);
        books_.book_live_fill(row, fill, cash_mode);
    }
}

void BrokerSync::adopt_working_day_orders_of(SyncRows& rows, OrderSide side, const std::vector<BrokerOrder>& orders,
                                             std::vector<std::string>& imported, OrderIds& duplicates) {
    DayOrderAdoption adoption;
    adopt_working_day_orders(rows, orders, side, adoption);
    imported.insert(imported.end(), adoption.imported.begin(), adoption.imported.end());
    if (!adoption.imported.empty()) host_.watch(adoption.imported);
    for (const std::string& symbol : adoption.adopted) books_.queue(RowSaveWrite{rows[symbol]});
    duplicates.insert(duplicates.end(), adoption.duplicates.begin(), adoption.duplicates.end());
}

}  // namespace kestrune
