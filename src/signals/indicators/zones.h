#pragma once

#include <cstddef>
#include <vector>

#include "market/market_records.h"
#include "signals/signal_records.h"

namespace kestrune {

// True when the zone formed at bar `formed_at` no longer counts at the last
// bar: more than `max_age` bars have followed it, a later bar traded through
// its far edge, or a later bar left it on the near side after touching it.
// Zones with a name other than the four known ones are never spent.
bool zone_spent(const std::vector<Bar>& bars, std::ptrdiff_t formed_at, const Zone& zone, std::ptrdiff_t max_age);

// Demand and supply bases of the last 100 bars that are still live, oldest
// first, at most the newest 8. Empty under 30 bars.
std::vector<Zone> supply_demand_zones(const std::vector<Bar>& bars);

// Three-bar fair-value gaps of the last 40 bars that are still live, oldest
// first, at most the newest 6. Empty under 3 bars.
std::vector<Zone> fair_value_gaps(const std::vector<Bar>& bars);

}  // namespace kestrune
