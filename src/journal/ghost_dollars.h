#pragma once

#include <cstdint>

namespace kestrune {

// The dollars a move of `pct` percent from `price` makes on `qty` shares; 0
// when the price is not above 0 or there is not one whole share.
double ghost_dollars(double pct, double price, std::int32_t qty);

}  // namespace kestrune
