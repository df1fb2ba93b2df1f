// The broker sync: one at a time, on the worker or on a command thread
// when the desk is free, answering every request made before it began.

#include "desk/broker_sync.h"

#include <algorithm>
#include <set>
#include <utility>

#include "desk_core/order_classes.h"
#include "foundation/log.h"
#include "foundation/storage/data_folder.h"

namespace kestrune {
namespace {

constexpr std::int64_t kBrokerSyncIntervalMs = 15'000;

}  // namespace

BrokerSync::BrokerSync(SyncHost& host, FillBooks& books, AccountBook& account, SimBroker& paper, Clock& wall,
                       Clock& steady, std::string folder)
    : host_(host),
      books_(books),
      account_(account),
      paper_(paper),
      wall_(wall),
      steady_(steady),
      folder_(std::move(folder)) {}

bool BrokerSync::sync() {
    if (!host_.connected()) return false;
    // A running worker thread syncs on its next pass, within a sleep step:
    // a burst of commands (connect, the route switch, the resume) then
    // costs the broker one sync, not one each.
    if (host_.worker_thread_running()) {
        leave_to_worker();
        return false;
    }
    return try_sync();
}

void BrokerSync::request() { resync_.store(true); }

void BrokerSync::leave_to_worker() {
    resync_.store(true);
    host_.wake_worker();
}

void BrokerSync::request_fresh() {
    last_sync_ms_.store(0);
    resync_.store(true);
}

void BrokerSync::restart_interval() {
    last_sync_ms_.store(steady_.now_ms());
    resync_.store(false);
}

bool BrokerSync::try_sync() {
    const ScopedDataFolder folder_guard(folder_);
    // Two syncs at once would book a fill both of them see twice; a sync
    // during a symbol pass would lose to the pass's write-back of its row.
    const DeskOperation operation = host_.try_begin_operation();
    std::unique_lock one_sync(sync_mutex_, std::defer_lock);
    if (operation.owns_lock()) static_cast<void>(one_sync.try_lock());
    if (!one_sync.owns_lock()) {
        leave_to_worker();
        return false;
    }
    // This sync answers every request made before it began; one made while
    // it runs sets the flag again for the next.
    resync_.store(false);
    if (host_.live_trading()) {
        sync_live();
    } else {
        sync_paper();
    }
    last_sync_ms_.store(steady_.now_ms());
    return true;
}

void BrokerSync::run_due() {
    const std::int64_t now = steady_.now_ms();
    bool working = false;
    host_.with_rows_locked([&working](SyncRows& rows) {
        working = std::any_of(rows.begin(), rows.end(), [](const auto& entry) { return entry.second.working; });
    });
    const bool asked = resync_.exchange(false);
    const std::int64_t last = last_sync_ms_.load();
    const bool due = asked || !host_.live_trading() || working || last == 0 || now - last >= kBrokerSyncIntervalMs;
    if (due) static_cast<void>(try_sync());
}

void BrokerSync::sync_paper() {
    retry_stale_protection();
    const Result<AccountBalances> balances = paper_.account();
    // A fill the book made whose booking never ran (the desk was killed in
    // between) is booked before the row takes the book's position: the pass
    // that would book it may never get that far for the row.
    const std::set<std::string> unbooked = books_.unbooked_tickers();
    host_.with_rows_locked([&](SyncRows& rows) {
        for (auto& [ticker, row] : rows) {
            const bool booking = unbooked.contains(ticker);
            if (booking) books_.sync_paper_fill(row, 0);
            reconcile_paper_position(row, paper_.position_qty(ticker), paper_.position_avg(ticker));
            // Saved as the sync leaves it, the book's position taken in.
            if (booking) books_.queue(RowSaveWrite{row});
        }
        if (balances.ok()) account_.store_snapshot(balances.value());
        positions_known_.store(true);
    });
    books_.flush();
}

void BrokerSync::sync_live() {
    settle_unknown_sends();
    settle_unknown_protective_orders();
    retry_stale_protection();
    const LiveReads reads = read_broker();

    SyncOutcome outcome;
    OrderIds duplicates;
    std::vector<std::string> imported;
    std::vector<RowUpkeep> upkeep;
    host_.with_rows_locked([&](SyncRows& rows) {
        if (reads.balances.ok()) account_.store_live(reads.balances.value());
        for (const auto& [ticker, position] : reads.positions) {
            if (!importable_position(position) || rows.contains(ticker)) continue;
            SymbolState fresh;
            fresh.symbol = ticker;
            rows.emplace(ticker, std::move(fresh));
            log_info(ticker, "Imported from broker positions");
            imported.push_back(ticker);
        }
        if (!imported.empty()) host_.watch(imported);
        reconcile_rows_locked(rows, reads, outcome, upkeep);
        if (upkeep.empty()) adopt_open_orders_locked(rows, reads, imported, duplicates);
    });
    if (!upkeep.empty()) {
        // The broker may take its time over a stop: quotes keep marking the
        // rows meanwhile. The desk-operations lock this sync holds keeps the
        // passes, the manual orders and other syncs off the rows until the
        // second hold finishes them.
        books_.flush();
        keep_up_protection(upkeep);
        host_.with_rows_locked([&](SyncRows& rows) {
            for (RowUpkeep& kept : upkeep) {
                const auto found = rows.find(kept.row.symbol);
                if (found != rows.end()) finish_row_locked(found->second, reads, kept.context, outcome);
            }
            adopt_open_orders_locked(rows, reads, imported, duplicates);
        });
    }
    // What the sync decided reaches disk before anything it asks of the
    // broker or the balances.
    books_.flush();
    protect_grown_lots(outcome.short_of_lot);
    if (outcome.booked) static_cast<void>(account_.refresh("after confirmed broker fill"));
    cancel_after_sync(outcome.leftovers, "Canceled leftover GTC stop ", "Cancel leftover stop ");
    cancel_after_sync(duplicates, "Canceled duplicate day buy ", "Cancel duplicate day buy ");
    if (!imported.empty()) host_.follow_watchlist(imported);
}

void BrokerSync::protect_grown_lots(const std::vector<std::string>& tickers) {
    if (tickers.empty()) return;
    const std::set<std::string> grown(tickers.begin(), tickers.end());
    for (SymbolState& row : host_.rows_where([&grown](const SymbolState& row) {
             return grown.contains(row.symbol) && protection_short_of_lot(row);
         })) {
        maintain(row, row.last_price > 0 ? row.last_price : row.avg_price);
        host_.put_back_and_store(row);
    }
}

void BrokerSync::settle_unknown_sends() {
    std::vector<SymbolState> unknown = host_.rows_where([](const SymbolState& row) {
        return row.pending_status == kOutcomeUnknownStatus && !row.pending_client_id.empty();
    });
    if (unknown.empty()) return;
    const ClientIdFinder find = host_.client_id_finder();
    for (SymbolState& row : unknown) {
        if (settle_unknown_order(find, row, wall_.now_ms())) host_.put_back_and_store(row);
    }
}

void BrokerSync::settle_unknown_protective_orders() {
    for (SymbolState& row :
         host_.rows_where([](const SymbolState& row) { return !row.protective_client_id.empty(); })) {
        if (settle_unknown_protection(row) != ProtectiveSettle::unknown) host_.put_back_and_store(row);
    }
}

void BrokerSync::retry_stale_protection() {
    for (SymbolState& row :
         host_.rows_where([](const SymbolState& row) { return !row.stale_protective_ids.empty(); })) {
        static_cast<void>(cancel_stale(row));
        host_.with_rows_locked([&row](SyncRows& rows) {
            if (auto found = rows.find(row.symbol); found != rows.end()) found->second.take_stale_ids(row);
        });
    }
}

void BrokerSync::cancel_after_sync(const OrderIds& orders, const std::string& done, const std::string& failed) {
    for (const auto& [ticker, order_id] : orders) {
        const Status cancelled = host_.cancel_order(order_id);
        if (cancelled.ok()) {
            log_info(ticker, done + order_id);
        } else {
            log_error(ticker, failed + order_id + ": " + cancelled.message());
        }
    }
}

void BrokerSync::reload_live_orders_locked(SyncRows& rows) {
    // The order records the last live session kept come back with the
    // orders: the first reads of this one may still lag them.
    for (auto& [ticker, row] : rows) {
        if (!host_.restore_live_orders(row)) continue;
        row.reloaded();
        if (row.working || !row.resting_stop_id.empty() || !row.resting_target_id.empty() ||
            !row.protective_client_id.empty()) {
            log_info(ticker, "Live orders of the last live session reloaded \u2014 the broker sync settles them");
        }
    }
}

}  // namespace kestrune
