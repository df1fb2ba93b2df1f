#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "foundation/result.h"
#include "market/market_records.h"

namespace kestrune {

// Readers of Alpaca market-data replies. None of them throws.

// One snapshot object of "/v2/stocks/snapshots". A quote without a trade
// price falls back to the mid, then the bid, then the ask. `read_ms` stands
// in for the time when the trade carries none.
Quote parse_alpaca_snapshot(const std::string& symbol, const nlohmann::json& snapshot,
                            std::int64_t read_ms);

// The symbol-to-snapshot map of a snapshots reply: its "snapshots" member
// when that is an object, else the reply itself.
const nlohmann::json& alpaca_snapshot_map(const nlohmann::json& reply);

// The bars of one bars page, without bars whose close is not above 0,
// oldest first. `bars` may be an array or a map from symbol to arrays.
std::vector<Bar> parse_alpaca_bars(const std::string& body, const std::string& symbol);

// The page token of a bars reply; empty when paging should end.
std::string alpaca_next_page_token(const std::string& body);

// The clock reply read into a MarketClock; a closed market whose next open is
// at most six hours ahead reads as "premarket".
Result<MarketClock> parse_alpaca_clock(const std::string& body);

// Alpaca's timeframe for the desk's interval: "1Min", "15Min", else "5Min".
std::string alpaca_timeframe(const std::string& interval);

// Whether a bar starts inside the regular session, 09:30 through 15:59
// Eastern.
bool alpaca_regular_session_bar(const Bar& bar);

}  // namespace kestrune
