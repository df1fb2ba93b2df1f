#include <algorithm>

#include "desk/engine.h"
#include "foundation/log.h"
#include "foundation/storage/data_folder.h"
#include "foundation/text/number_text.h"
#include "orders/working_order_adoption.h"

namespace kestrune {

GtcProtection Engine::protection_for(const SymbolState& row) {
    ProtectionContext context;
    {
        const EngineLock lock(mutex);
        context.market_open = market_context.market_text() == "open";
        context.pdt_protection = settings_component.views()->desk.enable_pdt_protection;
        const BookKind book = row.side == 2 ? BookKind::swing_short
                              : row.day_entry ? BookKind::day_long
                                              : BookKind::swing_long;
        const SettingsRecord settings = settings_component.book(book);
        context.scale_out_frac = settings.scale_out_frac;
        context.tp1_ratchet_trim = settings.enable_tp1_ratchet_trim;
    }
    context.alpaca = session.use_alpaca();
    context.armed = orders_armed.load();
    context.now_ms = wall.now_ms();

    ProtectionBroker broker;
    broker.route = order_route();
    context.paper = broker.route.get() == &paper;
    broker.send_order = [this](SymbolState& target, const OrderRequest& request) {
        send_order(target, request, 0, nullptr);
    };
    broker.settle_canceled = [this](SymbolState& target, const std::string& order_id) {
        return settle_canceled_order(target, order_id);
    };
    if (!context.paper) {
        broker.client_id = [this](const OrderRequest& request) { return new_client_id(false, request); };
        broker.find = client_id_finder();
        broker.orders = [this] { return session.orders(); };
        broker.order = [this](const std::string& order_id) { return session.order(order_id); };
        return GtcProtection(std::move(broker), context);
    }
    // The paper book: its fills for the read-back and its own
    // one-cancels-other pairing.
    const std::string symbol = row.symbol;
    broker.order = [this, symbol](const std::string& order_id) {
        if (paper.find_fill(order_id, symbol)) {
            BrokerOrder filled;
            filled.id = order_id;
            filled.symbol = symbol;
            filled.status = "filled";
            return Result<BrokerOrder>::success(std::move(filled));
        }
        return Result<BrokerOrder>::failure("Paper order " + order_id + " has no fill", ErrorCode::not_found);
    };
    broker.linked_stop = [this](const std::string& limit_id) { return paper.linked_stop_id(limit_id); };
    return GtcProtection(std::move(broker), context);
}

void Engine::maintain_gtc_protection(SymbolState& row, double tape) {
    const ScopedDataFolder folder_guard(desk_folder);
    protection_for(row).maintain(row, tape);
}

void Engine::place_gtc_stop(SymbolState& row, StopSlot slot, std::int32_t shares, double stop, double tape) {
    const ScopedDataFolder folder_guard(desk_folder);
    protection_for(row).place_stop(row, slot, shares, stop, tape);
}

void Engine::place_gtc_target(SymbolState& row, std::int32_t shares, double target, double stop) {
    const ScopedDataFolder folder_guard(desk_folder);
    protection_for(row).place_target(row, shares, target, stop);
}

bool Engine::cancel_gtc_order(SymbolState& row, std::string& order_id) {
    const ScopedDataFolder folder_guard(desk_folder);
    return protection_for(row).cancel_order(row, order_id);
}

bool Engine::cancel_gtc_target_and_oco(SymbolState& row) {
    const ScopedDataFolder folder_guard(desk_folder);
    return protection_for(row).cancel_target_and_oco(row);
}

bool Engine::cancel_all_gtc(SymbolState& row) {
    const ScopedDataFolder folder_guard(desk_folder);
    return protection_for(row).cancel_all(row);
}

bool Engine::cancel_stale_protection(SymbolState& row) {
    if (row.stale_protective_ids.empty()) return true;
    const ScopedDataFolder folder_guard(desk_folder);
    return protection_for(row).cancel_stale(row);
}

void Engine::adopt_working_day_orders_of(OrderSide side, const std::vector<BrokerOrder>& orders,
                                         std::vector<std::string>& imported,
                                         std::vector<std::pair<std::string, std::string>>& duplicates) {
    const ScopedDataFolder folder_guard(desk_folder);
    DayOrderAdoption adoption;
    const EngineLock lock(mutex);
    adopt_working_day_orders(symbols, orders, side, adoption);
    for (const std::string& symbol : adoption.imported) {
        imported.push_back(symbol);
        settings_component.watch(symbol);
    }
    for (const std::string& symbol : adoption.adopted) queue_write(RowSaveWrite{symbols[symbol]});
    duplicates.insert(duplicates.end(), adoption.duplicates.begin(), adoption.duplicates.end());
}

void Engine::adopt_working_day_buy(const std::vector<BrokerOrder>& orders, std::vector<std::string>& imported,
                                   std::vector<std::pair<std::string, std::string>>& duplicates) {
    adopt_working_day_orders_of(OrderSide::buy, orders, imported, duplicates);
}

void Engine::adopt_working_day_short(const std::vector<BrokerOrder>& orders, std::vector<std::string>& imported,
                                     std::vector<std::pair<std::string, std::string>>& duplicates) {
    adopt_working_day_orders_of(OrderSide::sell_short, orders, imported, duplicates);
}

void Engine::protect_paused_row(const std::string& ticker) {
    std::optional<SymbolState> copy;
    {
        const EngineLock lock(mutex);
        if (auto found = symbols.find(ticker); found != symbols.end() && found->second.qty > 0) copy = found->second;
    }
    if (!copy) return;
    SymbolState& row = *copy;
    const bool exit_working = (row.working || !row.pending_order_id.empty()) && row.pending_side &&
                              !is_opening_side(*row.pending_side) && !row.pending_order_id.empty();
    if (exit_working) {
        // A paused desk leaves no exit of its own working, only the GTC
        // protection, which rests at the broker without the desk. Shares the
        // exit sold before its cancel took are booked before it is let go.
        const std::string exit_id = row.pending_order_id;
        std::string cancelled_id = exit_id;
        if (!cancel_gtc_order(row, cancelled_id) || !settle_canceled_order(row, exit_id)) return;
    }
    if (!row.has_pending_order()) {
        static_cast<void>(refresh_position_from_broker(row, true));
        if (row.qty > 0) {
            maintain_gtc_protection(row, row.last_price > 0 ? row.last_price : row.avg_price);
            row.close_exit_window();
        }
    }
    {
        const EngineLock lock(mutex);
        if (auto found = symbols.find(ticker); found != symbols.end()) {
            found->second = row;
            queue_write(RowSaveWrite{row});
        }
    }
    flush_desk_writes();
}

}  // namespace kestrune
