#pragma once

#include <vector>

#include "market/market_records.h"
#include "signals/signal_records.h"

namespace kestrune {

// Writes the snapshot's Ichimoku lines and label, the dominant cycle of the
// closes, and the RSI and Fisher transform of the roofing-filtered closes
// read at that cycle (clamped to 5 to 21 bars). Writes nothing with 25 bars
// or fewer.
void cycle_block(IndicatorSnapshot& snapshot, const std::vector<Bar>& bars);
// The same with the bars' closes (closes_of(bars)) at hand.
void cycle_block(IndicatorSnapshot& snapshot, const std::vector<Bar>& bars, const std::vector<double>& closes);

}  // namespace kestrune
