#pragma once

#include <string_view>

namespace kestrune {

// Where a paper limit order fills against a quote, 0 meaning "not now". A
// quoted side always decides: a buy with an ask above its limit does not
// fill at a lower last. Prices of 0 are unknown.
double limit_fill_price(std::string_view side, double limit, double bid, double ask, double last);

// The same rule without a limit, for market orders: a buy takes the ask,
// else the last; a sell takes the bid, else the last; 0 when neither.
double market_fill_price(std::string_view side, double bid, double ask, double last);

// "buy" and "buy_to_cover"; every other side sells.
bool is_buy_side(std::string_view side);

// "buy", "sell", "sell_short" or "buy_to_cover", exactly as written: the paper
// account refuses any other side rather than guess which way it trades.
bool is_paper_side(std::string_view side);

}  // namespace kestrune
