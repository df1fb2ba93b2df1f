#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "foundation/result.h"
#include "market/market_records.h"

// Readers of Tradier's account and order replies. A positions, orders or
// balances reply that cannot be read is an error, never an empty or zero
// result: the desk must keep its last good snapshot rather than act on "no
// positions" or "equity 0".
namespace kestrune {

// An order object's "id" as text: a string unchanged, an integer in decimal,
// a floating number truncated; anything else "".
std::string tradier_id_text(const nlohmann::json& order);

// One position. The average price is |cost basis| / |quantity| (0 for no
// shares), positive for longs and shorts alike. Fails on figures no account
// can hold (position_reply_rules.h): Tradier holds stock in whole shares.
[[nodiscard]] Result<Position> parse_tradier_position(const nlohmann::json& position);

// Whether a symbol is an option contract's ("AAPL240621C00190000"): a root,
// six date digits, C or P, and eight strike digits.
bool is_tradier_option_symbol(std::string_view symbol);

// Every stock position; "null" (no positions) gives an empty list. Option
// positions are left out, and counted in `left_out` when given. A position
// that cannot be true, a symbol that is no ticker, or a ticker listed twice
// fails the read; with `unheld` given, the first two go there instead.
Result<std::vector<Position>> parse_tradier_positions(std::string_view body, std::size_t* left_out = nullptr,
                                                      std::vector<UnheldPosition>* unheld = nullptr);

// One order or leg.
BrokerOrder parse_tradier_order(const nlohmann::json& order);

// Whether an order object is an option or multi-leg order ("class" "option"
// or "multileg", an option side such as "buy_to_open", or an option symbol):
// an equity desk never acts on those.
bool is_tradier_option_order(const nlohmann::json& order);

// Appends every order object under `node`, depth first: a one-cancels-other
// or bracket parent, then its legs. False when the node is nested deeper than
// any order list (legs sit one level below their parent).
[[nodiscard]] bool flatten_tradier_order_legs(const nlohmann::json& node, std::vector<const nlohmann::json*>& orders);

// Every stock order with its legs as rows of their own; "null" gives an empty
// list. Option and multi-leg orders are left out with their legs, and counted
// in `left_out` when given. An order whose share counts cannot be true
// (order_reply_rules.h) fails the read (ErrorCode::untrue); with `untrue`
// given, it goes there instead and the rest of the list stands.
Result<std::vector<BrokerOrder>> parse_tradier_orders(std::string_view body, std::size_t* left_out = nullptr,
                                                      std::vector<UntrueOrder>* untrue = nullptr);

// The single order of an order reply; an empty order when it is unreadable,
// or when it is an option order (then counted in `left_out` when given).
// Fails when its share counts cannot be true (ErrorCode::untrue).
[[nodiscard]] Result<BrokerOrder> parse_tradier_order_reply(std::string_view body, std::size_t* left_out = nullptr);

// The broker's reasons when an order reply carries an "errors" member
// ({"errors":{"error":[...]}}, or a text or list in its place), joined with
// "; ". Tradier refuses order calls this way with HTTP 200.
std::optional<std::string> tradier_order_errors(std::string_view body);

// Whether an order reply's errors refuse a sale for more shares than the
// account holds ("Sell order quantity 10 exceeds position").
bool tradier_refuses_sale_above_position(std::string_view body);

// The id of the order a new-order reply names; "" when there is none.
std::string tradier_order_reply_id(std::string_view body);

// Margin calls of a balances reply's "margin" member: federal plus
// maintenance, each counted when positive.
struct TradierMarginCalls {
    double amount = 0;
    bool reported = false;
};
TradierMarginCalls parse_tradier_margin_calls(const nlohmann::json& margin);

// The account balances; fails when the body is not a balances object with an
// equity or cash figure. Buying power and margin calls come from the member
// of the account type: "margin" or "pdt" ("stock_buying_power"), "cash"
// ("cash_available").
Result<AccountBalances> parse_tradier_balances(std::string_view body);

// The account id of a profile or accounts entry ("account_number", else
// "account_id"); an array gives its first entry's id.
std::string tradier_account_entry_id(const nlohmann::json& entry);

// The account id of a "/user/profile" reply ("profile"/"account") or an
// "/accounts" reply ("accounts"/"account"); "" when it names none.
std::string tradier_profile_account_id(std::string_view body);
std::string tradier_accounts_account_id(std::string_view body);

}  // namespace kestrune
