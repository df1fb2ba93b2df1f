// The broker sync: the rows brought into line with the broker's positions,
// orders and balances (live route) or with the paper book (paper route).
// Every live fill is booked here, once.

#include <algorithm>
#include <map>
#include <mutex>
#include <set>

#include "desk/engine.h"
#include "desk_core/order_classes.h"
#include "foundation/log.h"
#include "foundation/storage/data_folder.h"
#include "orders/pending_order_chain.h"

namespace kestrune {
namespace {

constexpr std::int64_t kBrokerSyncIntervalMs = 15'000;
// Failed reads are reported on this channel whichever broker is selected.
constexpr const char* kSyncReadChannel = "TRADIER";

}  // namespace

struct Engine::LiveSyncReads {
    bool positions_ok = false;
    std::map<std::string, Position> positions;  // by the desk's form of the ticker
    bool orders_ok = false;
    std::vector<BrokerOrder> open_orders;
    // By symbol: the orders its row's order in flight stands on (see
    // read_order_chain), oldest first.
    std::map<std::string, std::vector<BrokerOrder>> pending;
    std::map<std::string, BrokerOrder> resting;  // by order id
    Result<AccountBalances> balances = Result<AccountBalances>::failure("not read", ErrorCode::failed);
};

bool Engine::sync_broker() {
    if (!connected.load()) return false;
    // A running worker thread syncs on its next pass, within a sleep step:
    // a burst of commands (connect, the route switch, the resume) then
    // costs the broker one sync, not one each.
    if (options.worker == WorkerMode::thread && running.load()) {
        resync.store(true);
        wake.store(true);
        return false;
    }
    return try_sync_broker();
}

bool Engine::try_sync_broker() {
    const ScopedDataFolder folder_guard(desk_folder);
    // Two syncs at once would book a fill both of them see twice; a sync
    // during a symbol pass would lose to the pass's write-back of its row.
    std::unique_lock operations(desk_operations_mutex, std::try_to_lock);
    std::unique_lock one_sync(sync_mutex, std::defer_lock);
    if (operations.owns_lock()) static_cast<void>(one_sync.try_lock());
    if (!one_sync.owns_lock()) {
        resync.store(true);
        wake.store(true);
        return false;
    }
    // This sync answers every request made before it began; one made while
    // it runs sets the flag again for the next.
    resync.store(false);
    if (live_trading()) {
        sync_live();
    } else {
        sync_paper();
    }
    last_broker_sync.store(steady.now_ms());
    return true;
}

void Engine::run_due_broker_sync() {
    const std::int64_t now = steady.now_ms();
    bool working = false;
    {
        const EngineLock lock(mutex);
        working = std::any_of(symbols.begin(), symbols.end(), [](const auto& entry) { return entry.second.working; });
    }
    const bool asked = resync.exchange(false);
    const std::int64_t last = last_broker_sync.load();
    const bool due = asked || !live_trading() || working || last == 0 || now - last >= kBrokerSyncIntervalMs;
    if (due) static_cast<void>(try_sync_broker());
}

void Engine::sync_paper() {
    retry_stale_protection();
    const Result<AccountBalances> balances = paper.account();
    // A fill the book made whose booking never ran (the desk was killed in
    // between) is booked before the row takes the book's position: the pass
    // that would book it may never get that far for the row.
    const std::set<std::string> unbooked = fill_books.unbooked_tickers();
    {
        const EngineLock lock(mutex);
        for (auto& [ticker, row] : symbols) {
            const bool booking = unbooked.contains(ticker);
            if (booking) sync_paper_fill(row, 0);
            reconcile_paper_position(row, paper.position_qty(ticker), paper.position_avg(ticker));
            // Saved as the sync leaves it, the book's position taken in.
            if (booking) queue_write(RowSaveWrite{row});
        }
        if (balances.ok()) account_book.store_snapshot(balances.value());
        positions_known.store(true);
    }
    flush_desk_writes();
}

void Engine::sync_live() {
    settle_unknown_sends();
    settle_unknown_protective_orders();
    retry_stale_protection();
    const LiveSyncReads reads = read_broker_for_sync();

    bool booked = false;
    std::vector<std::pair<std::string, std::string>> leftovers;
    std::vector<std::pair<std::string, std::string>> duplicates;
    std::vector<std::string> imported;
    {
        const EngineLock lock(mutex);
        if (reads.balances.ok()) account_book.store_live(reads.balances.value());
        for (const auto& [ticker, position] : reads.positions) {
            if (!importable_position(position) || symbols.contains(ticker)) continue;
            SymbolState fresh;
            fresh.symbol = ticker;
            symbols.emplace(ticker, std::move(fresh));
            log_info(ticker, "Imported from broker positions");
            imported.push_back(ticker);
            settings_component.watch(ticker);
        }
        reconcile_rows_locked(reads, booked, leftovers);
        if (reads.orders_ok) {
            for (const BrokerOrder& order : reads.open_orders) {
                const auto row = symbols.find(normalize_ticker(order.symbol));
                if (row == symbols.end() || !adopt_oco_stop_leg(row->second, order)) continue;
                queue_write(RowSaveWrite{row->second});
            }
            adopt_working_day_buy(reads.open_orders, imported, duplicates);
            adopt_working_day_short(reads.open_orders, imported, duplicates);
        }
    }
    // What the sync decided reaches disk before anything it asks of the
    // broker or the balances.
    flush_desk_writes();
    if (booked) static_cast<void>(refresh_balances("after confirmed broker fill"));
    cancel_after_sync(leftovers, "Canceled leftover GTC stop ", "Cancel leftover stop ");
    cancel_after_sync(duplicates, "Canceled duplicate day buy ", "Cancel duplicate day buy ");
    if (!imported.empty()) {
        session.start_stream(settings_component.views()->desk.watchlist);
        save_settings();
    }
}

Engine::LiveSyncReads Engine::read_broker_for_sync() {
    LiveSyncReads reads;
    const Result<std::vector<Position>> positions = session.positions();
    reads.positions_ok = positions.ok();
    positions_known.store(reads.positions_ok);
    if (!positions.ok()) {
        log_error(kSyncReadChannel, "positions: " + positions.error());
    } else {
        for (const Position& position : positions.value()) {
            std::string ticker = normalize_ticker(position.symbol);
            if (!ticker.empty()) reads.positions[std::move(ticker)] = position;
        }
        order_router.store_positions(positions.value());
    }

    std::vector<std::pair<std::string, std::string>> waiting;
    std::vector<std::pair<std::string, std::string>> resting_ids;
    {
        const EngineLock lock(mutex);
        for (const auto& [ticker, row] : symbols) {
            if (!row.order_to_read().empty()) waiting.emplace_back(ticker, row.order_to_read());
            for (const std::string* id : {&row.resting_stop_id, &row.resting_target_id, &row.resting_oco_stop_id}) {
                if (!id->empty()) resting_ids.emplace_back(ticker, *id);
            }
            // A stale protective order may have sold shares before it ended.
            for (std::string& id : row.stale_ids()) resting_ids.emplace_back(ticker, std::move(id));
        }
    }

    std::map<std::string, BrokerOrder> open_index;
    const Result<std::vector<BrokerOrder>> orders = session.orders();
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
            Result<BrokerOrder> fetched = session.order(id);
            if (!fetched.ok()) log_error(symbol, "order status: " + fetched.error());
            return fetched;
        });
        if (!chain.empty()) reads.pending[ticker] = std::move(chain);
    }
    for (const auto& [ticker, order_id] : resting_ids) {
        if (reads.resting.contains(order_id)) continue;
        if (const auto known = open_index.find(order_id); known != open_index.end()) {
            reads.resting[order_id] = known->second;
        } else if (const Result<BrokerOrder> fetched = session.order(order_id); fetched.ok()) {
            reads.resting[order_id] = fetched.value();
        } else {
            log_info(ticker, "resting order status: " + fetched.error());
        }
    }
    reads.balances = session.balances();
    return reads;
}

void Engine::reconcile_rows_locked(const LiveSyncReads& reads, bool& booked,
                                   std::vector<std::pair<std::string, std::string>>& leftovers) {
    const std::string broker_name = broker_display_name();
    const std::int64_t now = wall.now_ms();
    for (auto& [ticker, row] : symbols) {
        RowSyncContext context;
        context.position = position_read_for(reads.positions, reads.positions_ok, ticker);
        context.broker_name = broker_name;
        context.now_ms = now;
        if (const auto pending = reads.pending.find(ticker); pending != reads.pending.end()) {
            const RowSyncEffects effects = reconcile_order_chain(row, pending->second, context);
            apply_sync_fills(row, effects);
            booked = booked || effects.booked;
            if (effects.protect_at > 0) maintain_gtc_protection(row, effects.protect_at);
        }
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
        if (reads.positions_ok) {
            const auto counted = flat_reads.find(ticker);
            std::int32_t count = counted == flat_reads.end() ? 0 : counted->second;
            for (std::string& id : reconcile_position(row, context, count, reads.resting)) {
                leftovers.emplace_back(ticker, std::move(id));
            }
            if (count > 0) {
                flat_reads[ticker] = count;
            } else {
                flat_reads.erase(ticker);
            }
        }
        queue_write(RowSaveWrite{row});
    }
}

void Engine::sync_gtc_fills(SymbolState& row, bool is_target, bool oco_leg, const LiveSyncReads& reads,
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

void Engine::apply_sync_fills(SymbolState& row, const RowSyncEffects& effects) {
    const bool cash_mode = cash_account();
    for (const SyncFill& fill : effects.fills) {
        if (fill.day_trade_side) queue_write(DayTradeWrite{row.symbol, *fill.day_trade_side});
        if (fill.settlement > 0) queue_write(SettlementWrite{cash_mode, fill.settlement});
        if (fill.cooldown) start_reentry_cooldown(row, fill.reason, fill.pnl);
        journal_fill(row, fill.side, fill.quantity, fill.price, row.day_entry, fill.reason, fill.entry_price, 0, 0,
                     false);
    }
}

void Engine::settle_unknown_sends() {
    std::vector<SymbolState> unknown = rows_where([](const SymbolState& row) {
        return row.pending_status == kOutcomeUnknownStatus && !row.pending_client_id.empty();
    });
    if (unknown.empty()) return;
    const ClientIdFinder find = client_id_finder();
    for (SymbolState& row : unknown) {
        if (settle_unknown_order(find, row, wall.now_ms())) put_back_and_store(row);
    }
}

void Engine::retry_stale_protection() {
    for (SymbolState& row : rows_where([](const SymbolState& row) { return !row.stale_protective_ids.empty(); })) {
        static_cast<void>(cancel_stale_protection(row));
        const EngineLock lock(mutex);
        if (auto found = symbols.find(row.symbol); found != symbols.end()) {
            found->second.take_stale_ids(row);
        }
    }
}

std::vector<SymbolState> Engine::rows_where(const std::function<bool(const SymbolState&)>& pick) const {
    std::vector<SymbolState> rows;
    const EngineLock lock(mutex);
    for (const auto& entry : symbols) {
        if (pick(entry.second)) rows.push_back(entry.second);
    }
    return rows;
}

void Engine::put_back_and_store(const SymbolState& row) {
    // Queued as it goes back and written once Engine::mutex is let go, as
    // every desk write is, still before the sync asks the broker anything
    // more: the file never trails an order the broker was asked about.
    {
        const EngineLock lock(mutex);
        if (!put_back_synced_row(row)) return;
        queue_write(RowSaveWrite{row});
    }
    flush_desk_writes();
}

bool Engine::put_back_synced_row(const SymbolState& row) {
    const EngineLock lock(mutex);
    const auto found = symbols.find(row.symbol);
    if (found == symbols.end()) return false;
    const double mark = found->second.last_price;
    const double unrealized = found->second.unrealized_pnl;
    found->second = row;
    found->second.last_price = mark;
    found->second.unrealized_pnl = unrealized;
    return true;
}

void Engine::cancel_after_sync(const std::vector<std::pair<std::string, std::string>>& orders,
                               const std::string& done, const std::string& failed) {
    for (const auto& [ticker, order_id] : orders) {
        const Status cancelled = session.use_alpaca() ? session.alpaca().cancel_order(order_id)
                                                      : session.tradier().cancel_order(order_id);
        if (cancelled.ok()) {
            log_info(ticker, done + order_id);
        } else {
            log_error(ticker, failed + order_id + ": " + cancelled.message());
        }
    }
}

}  // namespace kestrune
