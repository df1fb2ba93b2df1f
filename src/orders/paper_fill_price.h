#pragma once

#include "market/order_side.h"

namespace kestrune {

// Where a paper limit order fills against a quote, 0 meaning "not now". A
// quoted side always decides: a buy with an ask above its limit does not
// fill at a lower last. Prices of 0 are unknown.
double limit_fill_price(OrderSide side, double limit, double bid, double ask, double last);

// The same rule without a limit, for market orders: a buy takes the ask,
// else the last; a sell takes the bid, else the last; 0 when neither.
double market_fill_price(OrderSide side, double bid, double ask, double last);

}  // namespace kestrune
