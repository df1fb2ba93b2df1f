#include "orders/working_order_adoption.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>

#include "desk_core/cents.h"
#include "desk_core/client_ids.h"
#include "desk_core/order_classes.h"
#include "foundation/log.h"
#include "foundation/time/market_session.h"

namespace kestrune {
namespace {

constexpr double kRepriceStep = 0.009999999;  // a cent, less rounding

bool is_day_entry_order(const BrokerOrder& order, OrderSide side) {
    if (order.id.empty() || !is_working_order_status(order.status)) return false;
    if (order.type == "stop" || order.type == "stop_limit") return false;
    return order.side == side;
}

// The order the row adopts among its symbol's group.
const BrokerOrder* chosen_order(const SymbolState& row, const std::vector<const BrokerOrder*>& group, bool buy) {
    for (const BrokerOrder* order : group) {
        if (!row.pending_order_id.empty() && order->id == row.pending_order_id) return order;
    }
    const BrokerOrder* best = nullptr;
    for (const BrokerOrder* order : group) {
        if (!(order->price > 0)) continue;
        if (best == nullptr || (buy ? order->price < best->price : order->price > best->price)) best = order;
    }
    return best != nullptr ? best : group.front();
}

// The row follows an order of its own the group does not show: one the
// list left out (its reply cannot be believed), or one that ended before
// the sync could book it. Another in its place would let go of an order the
// broker may still work.
bool follows_unlisted(const SymbolState& row, const std::vector<const BrokerOrder*>& group) {
    if (row.pending_order_id.empty()) return false;
    return std::none_of(group.begin(), group.end(),
                        [&row](const BrokerOrder* order) { return order->id == row.pending_order_id; });
}

void adopt_into(SymbolState& row, const BrokerOrder& order, bool buy) {
    const bool remaining = std::isfinite(order.remaining_quantity) && order.remaining_quantity > 0;
    const std::int64_t quantity = std::clamp<std::int64_t>(order.quantity, 0, INT32_MAX);
    const OrderIntent intent{
        buy ? order.side.value_or(OrderSide::buy) : OrderSide::sell_short,
        static_cast<std::int32_t>(remaining ? std::min<double>(std::floor(order.remaining_quantity), INT32_MAX)
                                            : quantity),
        order.price > 0 ? order.price : 0};
    row.adopt(order.id, intent, order.status, row.qty, 0);
    // The trader's own order stays the trader's: what it fills is the
    // trader's lot, never one the bot manages.
    if (is_manual_client_id(order.tag)) {
        row.mark_manual(true);
        row.manual_entry = true;
    }
    if (order.price > 0) {
        if (buy) {
            row.planned_buy_limit =
                floor_cents(row.planned_buy_limit > 0 ? std::min(row.planned_buy_limit, order.price) : order.price);
        } else {
            row.planned_buy_limit =
                ceil_cents(row.planned_buy_limit > 0 ? std::max(row.planned_buy_limit, order.price) : order.price);
        }
    }
    if (!buy) row.tape_side = "short";
    if (row.planned_buy_qty < 1) row.planned_buy_qty = row.pending_qty;
}

}  // namespace

void adopt_working_day_orders(std::unordered_map<std::string, SymbolState>& rows,
                              const std::vector<BrokerOrder>& orders, OrderSide side, DayOrderAdoption& out) {
    const bool buy = side == OrderSide::buy;
    // Symbols in the order the broker lists them first.
    std::vector<std::string> symbols;
    std::map<std::string, std::vector<const BrokerOrder*>> groups;
    for (const BrokerOrder& order : orders) {
        if (order.symbol.empty() || !is_day_entry_order(order, side)) continue;
        auto& group = groups[order.symbol];
        if (group.empty()) symbols.push_back(order.symbol);
        group.push_back(&order);
    }
    for (const std::string& symbol : symbols) {
        const std::vector<const BrokerOrder*>& group = groups[symbol];
        auto found = rows.find(symbol);
        if (found == rows.end()) {
            SymbolState fresh;
            fresh.symbol = symbol;
            found = rows.emplace(symbol, std::move(fresh)).first;
            out.imported.push_back(symbol);
        }
        SymbolState& row = found->second;
        if (row.qty >= 1 || follows_unlisted(row, group)) continue;
        const BrokerOrder* adopted = chosen_order(row, group, buy);
        // A working order the row follows already is read as its pending
        // order: adopted again, the lot under it would be measured afresh.
        if (!row.working || adopted->id != row.pending_order_id) {
            adopt_into(row, *adopted, buy);
            log_info(symbol, (buy ? "Adopted working day buy " : "Adopted working day short ") + adopted->id);
            out.adopted.push_back(symbol);
        }
        for (const BrokerOrder* order : group) {
            if (order != adopted) out.duplicates.emplace_back(symbol, order->id);
        }
    }
}

RepriceStep overnight_reprice_step(const SymbolState& row, double new_limit, int phase) {
    if (!row.pending_side || row.pending_order_id.empty()) return RepriceStep::none;
    if (!(std::isfinite(new_limit) && new_limit > 0) || !(row.pending_limit_price > 0)) return RepriceStep::none;
    if (*row.pending_side == OrderSide::buy) {
        if (row.pending_limit_price - new_limit < kRepriceStep) return RepriceStep::none;
    } else if (*row.pending_side == OrderSide::sell_short) {
        if (new_limit - row.pending_limit_price < kRepriceStep) return RepriceStep::none;
    } else {
        return RepriceStep::none;
    }
    return phase == kPhaseWatch || phase == kPhaseStage ? RepriceStep::modify : RepriceStep::frozen;
}

}  // namespace kestrune
