/*
 * Turns a percent move into dollars for the whole position: 2 percent of 50.00 on 100 shares gives
 * 100.
 */
#include "journal/ghost_dollars.h"

namespace kestrune {

double ghost_dollars(double pct, double price, std::int32_t qty) {
    if (!(price > 0) || qty < 1) return 0;
    return qty * (pct / 100 * price);
}

}  // namespace kestrune
