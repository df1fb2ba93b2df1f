#include "orders/live_order_send.h"

#include <cmath>
#include <utility>

#include "desk_core/order_classes.h"
#include "foundation/log.h"
#include "orders/broker_reconciliation.h"

namespace kestrune {
namespace {

bool is_filled_status(const std::string& status) {
    return status == "filled" || status == "partially_filled" || status == "partial";
}

// The row waits under its client id until the broker says whether it holds
// the order: the sync looks it up, and only a confirmed absence lets the
// same order go out again.
LiveSendOutcome left_unknown(SymbolState& row, const std::string& client_id, const std::string& why) {
    row.send_unknown();
    log_info(row.symbol, "Order " + client_id + " sent without a sure answer (" + why +
                             ") — kept under its client id until the broker says whether it has it");
    LiveSendOutcome outcome;
    outcome.end = LiveSendEnd::outcome_unknown;
    outcome.message = why;
    return outcome;
}

LiveSendOutcome adopted(LiveSendEnd end, const SymbolState& row) {
    LiveSendOutcome outcome;
    outcome.end = end;
    outcome.order_id = row.pending_order_id;
    return outcome;
}

}  // namespace

ClientIdLookup find_tradier_order_by_tag(TradierClient& client, const std::string& symbol,
                                         const std::string& client_id) {
    ClientIdLookup lookup;
    // The list holds the day's ended orders too: one whose reply cannot be
    // true is left out, so that it keeps no other order from being found.
    // Only when it is the one asked for can the list not say.
    std::vector<UntrueOrder> untrue;
    Result<std::vector<BrokerOrder>> orders = client.orders(&untrue);
    if (!orders.ok()) {
        lookup.error = orders.error();
        return lookup;
    }
    for (const UntrueOrder& order : untrue) {
        if (!client_id.empty() && order.tag == client_id) {
            lookup.error = order.why;
            return lookup;
        }
    }
    for (BrokerOrder& order : orders.value()) {
        if (order.symbol == symbol && !client_id.empty() && order.tag == client_id && !order.id.empty()) {
            lookup.verdict = ClientIdVerdict::found;
            lookup.order = std::move(order);
            return lookup;
        }
    }
    lookup.verdict = ClientIdVerdict::absent;
    return lookup;
}

ClientIdLookup find_alpaca_order_by_client_id(AlpacaDesk& client, const std::string& client_id) {
    ClientIdLookup lookup;
    Result<BrokerOrder> order = client.order_by_client_id(client_id);
    if (order.ok()) {
        lookup.verdict = ClientIdVerdict::found;
        lookup.order = std::move(order).value();
    } else if (order.code() == ErrorCode::not_found) {
        lookup.verdict = ClientIdVerdict::absent;
    } else {
        lookup.error = order.error();
    }
    return lookup;
}

LiveSendEnd adopt_found_order(SymbolState& row, const OrderRequest& request, const BrokerOrder& order,
                              std::int64_t now_ms) {
    const OrderSide side = order.side.value_or(request.side);
    // An order sent without a sure answer went out against the shares the
    // row held then: after a restart the row has not read its shares yet
    // when the lookup finds the order, and an exit measured against none
    // would never show in the positions.
    const std::int32_t held = row.outcome_unknown() ? row.qty_at_order : row.qty;
    if (is_filled_status(order.status)) {
        // The fill stays on the row (order id, side, shares) so the sync
        // books it through its one path: journal, P&L, day trade, settlement.
        const double exec = std::isfinite(order.exec_quantity) ? order.exec_quantity : 0;
        const OrderIntent filled{side,
                                 exec >= 1 && exec <= request.quantity ? static_cast<std::int32_t>(exec)
                                                                       : request.quantity,
                                 order.avg_fill_price > 0 ? order.avg_fill_price : request.limit_price};
        row.adopt_filled(order.id, filled, order.status, held);
        log_info(row.symbol, "Broker already filled order tag " + order.tag + " id=" + order.id + " — syncing book");
        return LiveSendEnd::adopted_filled;
    }
    if (is_working_order_status(order.status) || order.status == "new" || order.status == "accepted" ||
        order.status.empty()) {
        row.adopt(order.id, {side, request.quantity, request.limit_price}, order.status, held,
                  !is_opening_side(side) && request.type == "limit" ? now_ms : 0);
        log_info(row.symbol, "Adopted working order by client id " + order.id);
        return LiveSendEnd::adopted_working;
    }
    log_info(row.symbol, "Order " + order.id + " under client id " + order.tag + " ended " + order.status);
    row.refuse();
    return LiveSendEnd::adopted_closed;
}

LiveSendOutcome send_live_order(IBroker& broker, const ClientIdFinder& find, SymbolState& row,
                                const OrderRequest& request, std::int64_t now_ms) {
    const std::string& client_id = request.tag;
    const bool was_unknown = row.outcome_unknown();
    // Before anything is placed: an id already held by the broker is
    // adopted, never sent again. After a lost reply only a confirmed absence
    // lets the order go out again.
    const ClientIdLookup before = find(row.symbol, client_id);
    if (before.verdict == ClientIdVerdict::found) {
        return adopted(adopt_found_order(row, request, before.order, now_ms), row);
    }
    if (was_unknown && before.verdict == ClientIdVerdict::unknown) {
        LiveSendOutcome waiting;
        waiting.end = LiveSendEnd::outcome_unknown;
        waiting.message = "Order " + client_id + " outcome unknown — looking it up again";
        return waiting;
    }

    begin_row_share_records(row);
    row.send({request.side, request.quantity, request.limit_price}, row.qty);

    Result<std::string> placed = broker.place(request);
    if (placed.ok()) {
        LiveSendOutcome outcome;
        outcome.end = LiveSendEnd::placed;
        outcome.order_id = std::move(placed).value();
        return outcome;
    }
    if (classify_place_failure(placed.code()) == PlaceFailure::outcome_unknown) {
        return left_unknown(row, client_id, placed.error());
    }
    // The broker answered; it may still have taken the order (a gateway
    // error after it booked it). Only its confirmed absence is a refusal.
    const ClientIdLookup after = find(row.symbol, client_id);
    if (after.verdict == ClientIdVerdict::found) {
        return adopted(adopt_found_order(row, request, after.order, now_ms), row);
    }
    if (after.verdict == ClientIdVerdict::unknown) {
        return left_unknown(row, client_id, placed.error() + "; the lookup failed: " + after.error);
    }
    row.refuse();
    log_error(row.symbol, placed.error());
    LiveSendOutcome outcome;
    outcome.end = LiveSendEnd::refused;
    outcome.message = placed.error();
    return outcome;
}

bool settle_unknown_order(const ClientIdFinder& find, SymbolState& row, std::int64_t now_ms) {
    if (!row.outcome_unknown() || row.pending_client_id.empty()) return false;
    const ClientIdLookup lookup = find(row.symbol, row.pending_client_id);
    switch (lookup.verdict) {
        case ClientIdVerdict::found: {
            OrderRequest known;
            known.symbol = row.symbol;
            known.side = row.pending_side.value_or(lookup.order.side.value_or(OrderSide::buy));
            known.quantity = row.pending_qty;
            known.limit_price = row.pending_limit_price;
            known.type = lookup.order.type;
            known.tag = row.pending_client_id;
            static_cast<void>(adopt_found_order(row, known, lookup.order, now_ms));
            return true;
        }
        case ClientIdVerdict::absent:
            log_info(row.symbol, "Order " + row.pending_client_id +
                                     " never reached the broker — only a resend of that same order reuses its client id");
            row.reopen_keeping_id();
            return true;
        case ClientIdVerdict::unknown: return false;
    }
    return false;
}

}  // namespace kestrune
