#pragma once

#include "market/market_records.h"
#include "market/order_side.h"

namespace kestrune {

// The limit of a closing order: the marketable side of the quote (the bid
// for a sell, the ask for a cover, else the fallbacks of
// marketable_quote_price), rounded to the cent on the side that keeps it
// marketable: down for a sell, up for a cover. 0 when there is no usable
// price.
double marketable_exit_limit(const Quote& quote, OrderSide side, double fallback);

}  // namespace kestrune
