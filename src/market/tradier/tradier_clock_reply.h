#pragma once

#include <string_view>

#include "market/market_records.h"

namespace kestrune {

// The market clock of a "/markets/clock" reply, from its "clock" object or
// the root. Members of the wrong kind are skipped; a state that is missing or
// empty reads as "unknown". Never throws.
MarketClock parse_tradier_clock(std::string_view body);

}  // namespace kestrune
