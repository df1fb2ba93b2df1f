/*
 * Matches a request against the broker's working orders and takes a match into the ticker's row.
 * An order matches on symbol, side, exact quantity and kind, with a price close enough to the
 * requested one; the row then carries that order's id and status.
 */
#include "orders/untagged_adoption.h"

#include <algorithm>
#include <cmath>

#include "desk_core/order_classes.h"
#include "foundation/log.h"

namespace kestrune {
namespace {

// Written as !(limit > 0) so that a NaN limit also counts as no limit.
bool stop_only(double limit, double stop) { return !(limit > 0) && stop > 0; }

bool prices_match(double a, double b) {
    if (!(a > 0) || !(b > 0) || !std::isfinite(a) || !std::isfinite(b)) return false;
    return std::abs(a - b) <= std::max(0.001 * b, 0.01);
}

// These orders already guard the row's position, so they must not be adopted a second time as the
// requested order.
bool is_row_protection(const SymbolState& row, const std::string& id) {
    return id == row.resting_stop_id || id == row.resting_target_id || id == row.resting_oco_stop_id;
}

}  // namespace

// The first match in list order wins. The result points into `orders`, so it must not outlive that
// vector or a change to it.
const BrokerOrder* find_untagged_match(const SymbolState& row, const std::vector<BrokerOrder>& orders,
                                       const OrderRequest& request) {
    if (request.type == "market") return nullptr;
    const bool request_stop_only = stop_only(request.limit_price, request.stop_price);
    if (!request_stop_only && !(request.limit_price > 0)) return nullptr;
    for (const BrokerOrder& order : orders) {
        if (order.id.empty() || order.symbol != request.symbol || is_row_protection(row, order.id)) continue;
        if (!is_working_order_status(order.status) || order.side != request.side) continue;
        if (order.quantity != request.quantity) continue;
        const bool order_stop_only = stop_only(order.price, order.stop_price);
        if (request_stop_only != order_stop_only) continue;
        const bool matched = request_stop_only ? prices_match(order.stop_price, request.stop_price)
                                               : prices_match(order.price, request.limit_price);
        if (matched) return &order;
    }
    return nullptr;
}

void adopt_untagged_order(SymbolState& row, const OrderRequest& request, const BrokerOrder& order,
                          std::int64_t now_ms) {
    // The row gets the request's limit price, which may differ from the order's within the
    // tolerance. Only a limit order on a non-opening side passes the time; others pass 0.
    row.adopt(order.id, {request.side, request.quantity, request.limit_price}, order.status, row.qty,
              !is_opening_side(request.side) && request.type == "limit" ? now_ms : 0);
    log_info(row.symbol, "Adopted working order " + order.id);
}

}  // namespace kestrune
