/*
 * Translates between the desk's order terms and the broker's JSON, without sending anything
 * itself. Outgoing orders are checked by alpaca_order_problem and built by alpaca_order_body,
 * which share the same defaulting of the order type. Incoming orders, balances, positions and
 * refusals become desk records, and unreadable essentials fail the reading instead of being filled
 * in. The client order id links the two directions: the prefix alpaca_side hands out is what
 * alpaca_order_side reads back to recover a short sale or a cover.
 */
#include "market/alpaca/alpaca_trading_replies.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include <nlohmann/json.hpp>

#include "foundation/text/json_fields.h"
#include "foundation/text/number_text.h"
#include "foundation/text/text_format.h"
#include "market/order_reply_rules.h"
#include "market/position_reply_rules.h"

namespace kestrune {
namespace {

using nlohmann::json;

// Searching backwards from position 0 can match only at the start, so the rest of the text is not
// scanned.
bool starts_with(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

// Legs sit one level below their parent; anything nested deeper is not an
// order list.
constexpr int kMaxOrderNesting = 4;

bool is_oco(const OrderRequest& request) { return request.order_class == "oco"; }

// An OCO exit is sent as a limit order whatever type the request names, and an empty type means
// limit too.
std::string order_type(const OrderRequest& request) {
    if (is_oco(request)) return "limit";
    return request.type.empty() ? "limit" : request.type;
}

}  // namespace

// The client order id is looked at before the broker's side, because the broker reports a short
// sale as a plain "sell": kvss-1000-0 with "sell" gives sell_short. The mark may be the desk's
// prefix or a "-sell_short-" inside a longer tag. Ordinary buys and sells need no mark, as the
// broker's side already names them.
std::optional<OrderSide> alpaca_order_side(const std::string& client_order_id, const std::string& broker_side) {
    if (starts_with(client_order_id, "kvss-") || client_order_id.find("-sell_short-") != std::string::npos) {
        return OrderSide::sell_short;
    }
    if (starts_with(client_order_id, "kvbc-") || client_order_id.find("-buy_to_cover-") != std::string::npos) {
        return OrderSide::buy_to_cover;
    }
    // Alpaca itself only knows buy and sell.
    if (broker_side == "buy") return OrderSide::buy;
    if (broker_side == "sell") return OrderSide::sell;
    // An unknown side stays empty and is not guessed.
    return std::nullopt;
}

// Folds the broker's statuses into fewer desk ones. Those not named here, such as "filled", pass
// through unchanged, so callers must expect more than the folded values.
std::string alpaca_order_status(const std::string& broker_status) {
    static const char* const open[] = {"new",          "accepted",       "pending_new", "accepted_for_bidding",
                                       "pending_replace", "pending_cancel", "calculated",  "held"};
    for (const char* status : open) {
        if (broker_status == status) return "open";
    }
    if (broker_status == "done_for_day" || broker_status == "expired" || broker_status == "suspended") {
        return "expired";
    }
    // A replaced order no longer works, so it counts as canceled; parse_alpaca_order records its
    // successor separately.
    if (broker_status == "replaced") return "canceled";
    return broker_status;
}

// Anything but an object gives a default order with no id, which parse_alpaca_orders does not
// list.
BrokerOrder parse_alpaca_order(const json& order) {
    BrokerOrder out;
    if (!order.is_object()) return out;
    out.id = json_field_text(order, "id");
    out.tag = json_field_text(order, "client_order_id");
    out.symbol = json_field_text(order, "symbol");
    // Needs out.tag, so the tag has to be read first.
    out.side = alpaca_order_side(out.tag, json_field_text(order, "side"));
    out.status = alpaca_order_status(json_field_text(order, "status"));
    out.type = json_field_text(order, "type");
    out.duration = json_field_text(order, "time_in_force");
    const double quantity = std::fabs(json_first_number(order, {"qty"}));
    // Saturating keeps a huge quantity from overflowing the integer field; the remaining quantity
    // below is worked out from the unclamped number.
    out.quantity = saturating_int64(quantity);
    out.avg_fill_price = json_first_number(order, {"filled_avg_price"});
    // Only an average fill price is read from the reply, so it serves as the last fill price too.
    out.last_fill_price = out.avg_fill_price;
    out.exec_quantity = json_first_number(order, {"filled_qty"});
    out.price = json_first_number(order, {"limit_price"});
    out.stop_price = json_first_number(order, {"stop_price"});
    // Never below zero: 30 filled of 100 leaves 70, and more filled than ordered leaves 0.
    out.remaining_quantity = std::max(0.0, quantity - out.exec_quantity);
    // Tests the broker's raw status, since out.status already says "canceled" by now.
    if (json_field_text(order, "status") == "replaced") out.replaced_by = json_field_text(order, "replaced_by");
    return out;
}

Status parse_alpaca_orders(const json& value, std::vector<BrokerOrder>& out, std::vector<UntrueOrder>* untrue) {
    // An explicit stack, children pushed last-first so they come out in reply
    // order: the depth of a reply must never reach the call stack.
    struct Pending {
        // Points into the caller's value, so no part of the reply is copied; `value` must stay
        // unchanged during the walk.
        const json* node;
        int depth;
    };
    std::vector<Pending> pending{{&value, 0}};
    while (!pending.empty()) {
        const Pending current = pending.back();
        pending.pop_back();
        // Arrays count as levels. In a list reply the list is 0, an order 1, its legs array 2 and
        // a leg 3; a leg's own legs array would be 4, and an order inside that, at 5, fails the
        // reply.
        if (current.depth > kMaxOrderNesting) return Status::failure("Alpaca orders reply is nested too deeply");
        const json& node = *current.node;
        if (node.is_array()) {
            for (auto it = node.rbegin(); it != node.rend(); ++it) pending.push_back({&*it, current.depth + 1});
            continue;
        }
        if (!node.is_object()) continue;
        Status shares = checked_order_shares("Alpaca orders reply", node, kAlpacaOrderShares);
        // Without a place to report it, one order with untrue share counts fails the whole
        // reading.
        if (!shares.ok() && untrue == nullptr) return shares;
        BrokerOrder order = parse_alpaca_order(node);
        // The order goes to `untrue` and not to `out`, but the walk goes on, so its legs are still
        // read and judged by their own counts.
        if (!shares.ok()) untrue->push_back({order.id, order.tag, order.symbol, shares.message()});
        const auto legs = node.find("legs");
        if (legs != node.end() && legs->is_array() && !legs->empty()) {
            // The parent is added before its legs are pushed, so it comes out ahead of them. It
            // needs an id here, while an order without legs is kept on an id or a status alone.
            if (shares.ok() && !order.id.empty()) out.push_back(std::move(order));
            pending.push_back({&*legs, current.depth + 1});
            continue;
        }
        if (shares.ok() && (!order.id.empty() || !order.status.empty())) out.push_back(std::move(order));
    }
    return Status::success();
}

Result<AccountBalances> parse_alpaca_balances(const json& account) {
    if (!account.is_object()) return Result<AccountBalances>::failure("Alpaca account reply was not an object");
    // Equity is the one figure the account can't do without; the others are read without failing
    // the reply.
    const std::optional<double> equity = json_number_field(account, "equity");
    if (!equity) return Result<AccountBalances>::failure("Alpaca account reply had no readable equity");
    AccountBalances balances;
    balances.equity = *equity;
    balances.buying_power = json_first_number(account, {"buying_power"});
    balances.cash = json_first_number(account, {"cash"});
    const auto withdrawable = account.find("cash_withdrawable");
    // The flag tells a reported amount, even zero, from one the reply left out or gave as null.
    if (withdrawable != account.end() && !withdrawable->is_null()) {
        balances.cash_available = json_first_number(account, {"cash_withdrawable"});
        balances.cash_available_known = true;
    }
    return Result<AccountBalances>::success(balances);
}

// One malformed US equity position fails the whole list, since silently dropping it would make
// held shares look unheld.
Result<std::vector<Position>> parse_alpaca_positions(const json& reply, std::vector<UnheldPosition>* unheld) {
    using PositionList = Result<std::vector<Position>>;
    if (!reply.is_array()) return PositionList::failure("Alpaca positions reply was not a list");
    std::vector<Position> positions;
    for (const json& item : reply) {
        if (!item.is_object()) return PositionList::failure("Alpaca positions reply holds a malformed position");
        // Options and crypto are the trader's own business; the desk trades
        // US equities alone.
        const std::string asset_class = json_field_text(item, "asset_class");
        // A position without an asset class is taken as an equity and goes through the checks
        // below.
        if (!asset_class.empty() && asset_class != "us_equity") continue;
        std::string symbol = json_field_text(item, "symbol");
        if (symbol.empty()) return PositionList::failure("Alpaca positions reply holds a position without a symbol");
        const std::optional<double> quantity = json_number_field(item, "qty");
        if (!quantity) {
            return PositionList::failure("Alpaca positions reply holds " + shown_reply_symbol(symbol) +
                                         " without a readable quantity");
        }
        // The sign comes from "side" alone: short 50 becomes -50 whether the reply says 50 or -50.
        const double shares = json_field_text(item, "side") == "short" ? -std::fabs(*quantity) : std::fabs(*quantity);
        Result<Position> position = checked_position("Alpaca", symbol, shares, json_first_number(item, {"cost_basis"}),
                                                     json_first_number(item, {"avg_entry_price"}));
        // A false return carries the reason in `failure` and ends the reading.
        if (std::string failure; !keep_position(std::move(position), symbol, positions, unheld, failure)) {
            return PositionList::failure(std::move(failure));
        }
    }
    return mapped_positions("Alpaca", std::move(positions), unheld);
}

SymbolMatch alpaca_asset_match(const json& asset) {
    SymbolMatch match;
    match.symbol = json_field_text(asset, "symbol");
    match.description = json_field_text(asset, "name");
    match.exchange = json_field_text(asset, "exchange");
    // The type is inferred from the exchange: ARCA gives "etf", any other or a missing one
    // "stock".
    match.type = match.exchange == "ARCA" ? "etf" : "stock";
    return match;
}

// `fallback` answers for a missing or non-boolean field as well as for a value that is no object.
bool json_easy_to_borrow(const json& asset, bool fallback) {
    if (!asset.is_object()) return fallback;
    const auto it = asset.find("easy_to_borrow");
    return it != asset.end() && it->is_boolean() ? it->get<bool>() : fallback;
}

// Only ASCII letters, digits, "_" and "-" pass, up to 64 characters, so an id can't add a slash or
// a query to the request path.
bool alpaca_order_id_valid(const std::string& order_id) {
    if (order_id.empty() || order_id.size() > 64) return false;
    for (const char c : order_id) {
        const bool allowed = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                             c == '_' || c == '-';
        if (!allowed) return false;
    }
    return true;
}

// Short sales and covers share the broker's "sell" and "buy", so the position intent and the
// prefix carry the difference. Changing kvss- or kvbc- here means changing alpaca_order_side as
// well.
AlpacaSide alpaca_side(OrderSide desk_side) {
    switch (desk_side) {
        case OrderSide::sell:
            return {"sell", "sell_to_close", "kvsl-"};
        case OrderSide::sell_short:
            return {"sell", "sell_to_open", "kvss-"};
        case OrderSide::buy_to_cover:
            return {"buy", "buy_to_close", "kvbc-"};
        case OrderSide::buy:
            break;
    }
    return {"buy", "buy_to_open", "kvby-"};
}

// Returns the reason an order can't be sent, or empty text when it can. Prices are tested as !(x >
// 0), which refuses NaN too.
std::string alpaca_order_problem(const OrderRequest& request) {
    if (request.symbol.empty() || request.quantity < 1) return "Invalid equity order";
    if (is_oco(request)) {
        // An OCO exit needs both prices, one for each of its two orders, and its type is not
        // looked at.
        if (!(request.limit_price > 0) || !(request.stop_price > 0)) return "Invalid OCO exit";
        return {};
    }
    // Uses the defaulted type, so a request without one must bring a limit price. A stop_limit
    // needs both prices, and a type such as "market" needs neither.
    const std::string type = order_type(request);
    if ((type == "limit" || type == "stop_limit") && !(request.limit_price > 0)) return "Invalid equity order";
    if ((type == "stop" || type == "stop_limit") && !(request.stop_price > 0)) return "Invalid stop order";
    return {};
}

// Only a 403 has its body read; a 404 becomes not_found and any other status a plain failure.
AlpacaRefusal alpaca_refusal(int status, std::string_view body) {
    if (status == 404) return {ErrorCode::not_found, std::nullopt};
    if (status != 403) return {ErrorCode::failed, std::nullopt};
    constexpr double kForbiddenOrder = 40310000;
    const json reply = json_parse(body);
    // Both the code and the start of the message must match. An absent code compares unequal, so
    // an unreadable body ends as a general refusal.
    const bool want_of_shares = json_number_field(reply, "code") == kForbiddenOrder &&
                                json_field_text(reply, "message").starts_with("insufficient qty");
    if (!want_of_shares) return {ErrorCode::refused, std::nullopt};
    std::optional<std::int32_t> available;
    // The count is optional help: if it is missing, negative or not usable as whole shares, the
    // refusal is still exceeds_position, just without a number.
    if (const std::optional<double> named = json_number_field(reply, "available")) {
        available = reply_whole_shares(*named);
        if (available && *available < 0) available.reset();
    }
    return {ErrorCode::exceeds_position, available};
}

// Expects a request that alpaca_order_problem has passed, since prices are written here without
// another check.
json alpaca_order_body(const OrderRequest& request, const std::string& client_order_id) {
    const AlpacaSide side = alpaca_side(request.side);
    const std::string type = order_type(request);
    json body = json::object();
    body["symbol"] = request.symbol;
    body["qty"] = std::to_string(request.quantity);
    body["side"] = side.side;
    body["position_intent"] = side.position_intent;
    body["client_order_id"] = client_order_id;
    body["type"] = type;
    if (is_oco(request)) {
        // The OCO exit is good till canceled whatever duration was asked. Its prices go into the
        // two nested objects, and the early return keeps them out of the top-level fields.
        body["time_in_force"] = "gtc";
        body["order_class"] = "oco";
        body["take_profit"] = {{"limit_price", format_price(request.limit_price)}};
        body["stop_loss"] = {{"stop_price", format_price(request.stop_price)}};
        return body;
    }
    body["time_in_force"] = request.duration.empty() ? "day" : request.duration;
    // A stop_limit order passes both tests and carries both prices; a plain stop gets only the
    // stop price.
    if (type == "limit" || type == "stop_limit") body["limit_price"] = format_price(request.limit_price);
    if (type == "stop" || type == "stop_limit") body["stop_price"] = format_price(request.stop_price);
    return body;
}

}  // namespace kestrune
