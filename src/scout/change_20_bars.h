#pragma once

#include <span>

#include "market/market_records.h"

namespace kestrune {

// (last close - close 20 bars before it) / that earlier close, the earlier bar
// being the 21st from the end; 0 with 20 bars or fewer, or when the earlier
// close is not above 0. Bars are oldest first.
double change_20_bars(std::span<const Bar> bars);

}  // namespace kestrune
