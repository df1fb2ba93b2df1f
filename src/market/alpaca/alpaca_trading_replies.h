#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "foundation/result.h"
#include "market/market_records.h"

namespace kestrune {

// Readers of Alpaca account, order and asset replies, and the order body.
// None of them throws.

// The desk's side of an order: recovered from the client order id the desk
// generated ("kvss-…", "…-sell_short-…"), else the broker's "buy"/"sell";
// none for any other broker side.
std::optional<OrderSide> alpaca_order_side(const std::string& client_order_id, const std::string& broker_side);

// Alpaca's order status folded into the desk's vocabulary ("open",
// "expired", "canceled"); other statuses pass unchanged.
std::string alpaca_order_status(const std::string& broker_status);

BrokerOrder parse_alpaca_order(const nlohmann::json& order);

// Appends the orders of `value` in reply order, each multi-leg order
// followed by its legs. Fails when the value is nested deeper than any order
// list (legs sit one level below their parent), or when an order's share
// counts cannot be true (order_reply_rules.h; ErrorCode::untrue). With
// `untrue` given, such an order goes there instead, its legs judged each on
// their own, and the rest of the list stands.
[[nodiscard]] Status parse_alpaca_orders(const nlohmann::json& value, std::vector<BrokerOrder>& out,
                                         std::vector<UntrueOrder>* untrue = nullptr);

// An account without a readable "equity" is an error, so that the desk never
// acts on an equity of 0 it was never told.
Result<AccountBalances> parse_alpaca_balances(const nlohmann::json& account);

// A reply that is not a list, or a position whose quantity does not read as
// a number, is an error, never "no positions" or a position of 0; so is a
// position that cannot be true or a list the desk cannot map to one row per
// ticker (position_reply_rules.h). The desk trades whole shares, and a
// fractional holding is not one. Positions in other asset classes than US
// equities are left out. With `unheld` given, a position that cannot be
// true or whose symbol is no ticker goes there instead of failing the read.
Result<std::vector<Position>> parse_alpaca_positions(const nlohmann::json& reply,
                                                     std::vector<UnheldPosition>* unheld = nullptr);

SymbolMatch alpaca_asset_match(const nlohmann::json& asset);

// The asset's "easy_to_borrow" flag, or `fallback` when it is not a bool.
bool json_easy_to_borrow(const nlohmann::json& asset, bool fallback);

// Order ids reach URL paths: only [A-Za-z0-9_-]{1,64} may, so no id can
// turn "/v2/orders/<id>" into another path.
bool alpaca_order_id_valid(const std::string& order_id);

// How a desk side is sent to Alpaca.
struct AlpacaSide {
    std::string side;             // "buy" or "sell"
    std::string position_intent;  // "buy_to_open", "sell_to_close", …
    std::string id_prefix;        // of generated client order ids
};
AlpacaSide alpaca_side(OrderSide desk_side);

// Empty when the request may be sent, else the refusal text.
std::string alpaca_order_problem(const OrderRequest& request);

// What an Alpaca refusal (HTTP `status` and its body) says. Alpaca gives
// one code, 40310000, to a sale of more shares than are available
// ("insufficient qty available for order", which names that count) and to
// an order short of buying power: only the first is a refusal for want of
// shares (ErrorCode::exceeds_position); any other 403 refuses
// (ErrorCode::refused).
struct AlpacaRefusal {
    ErrorCode code = ErrorCode::failed;
    std::optional<std::int32_t> available;  // for want of shares, when the reply names it
};
AlpacaRefusal alpaca_refusal(int status, std::string_view body);

// The JSON body of a new order; prices travel as strings.
nlohmann::json alpaca_order_body(const OrderRequest& request, const std::string& client_order_id);

}  // namespace kestrune
