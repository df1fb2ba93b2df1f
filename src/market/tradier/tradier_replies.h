#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "foundation/result.h"
#include "market/market_records.h"

// Readers of Tradier's market-data replies. They accept the shapes Tradier
// uses for one payload (a list or a single object, "null" or null for none,
// numbers as strings) and never throw.
namespace kestrune {

// One element of the quotes reply. Fails when the element is not an object
// or its "symbol" or "description" is not a text. `now_ms` stamps the quote.
Result<Quote> parse_tradier_quote(const nlohmann::json& element, std::int64_t now_ms);

// The whole quotes reply: every quote read in reply order, and an error text
// when the body is not JSON or an element could not be read (the quotes
// before it are still there). No "quotes" member, or a null one, is an empty
// list without error.
struct TradierQuotesReply {
    std::vector<Quote> quotes;
    std::string error;
};
TradierQuotesReply parse_tradier_quotes(std::string_view body, std::int64_t now_ms);

// The rows of a time-and-sales ("series"/"data") or history ("history"/"day")
// reply; an empty array when it has neither.
const nlohmann::json& tradier_bar_rows(const nlohmann::json& reply);

// Bars in reply order; rows whose close is not above 0 are dropped. A row's
// time comes from "timestamp" (seconds or milliseconds), else "time", else
// "date" (Eastern wall time), else stays 0.
std::vector<Bar> parse_tradier_bars(const nlohmann::json& reply);

// The easy-to-borrow list: symbols in reply order.
std::vector<std::string> parse_tradier_securities(std::string_view body);

// Lookup and search results; elements without a symbol are dropped.
std::vector<SymbolMatch> parse_tradier_symbol_matches(std::string_view body);

// Option expiration dates in reply order.
std::vector<std::string> parse_tradier_expirations(std::string_view body);

// Volumes of the chain and the implied volatility at the money around the
// underlying price.
OptionSnapshot parse_tradier_option_chain(std::string_view body, double underlying_price);

// A contract's implied volatility from its greeks: "mid_iv" when above 0,
// else "smv_vol".
double tradier_option_iv(const nlohmann::json& contract);

}  // namespace kestrune
