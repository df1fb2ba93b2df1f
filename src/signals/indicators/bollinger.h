#pragma once

#include <vector>

#include "signals/signal_records.h"

namespace kestrune {

// Writes the snapshot's Bollinger bands of the last close: 20-element mean
// and two population deviations, where the close sits in the bands
// (`bb_percent_b`, 0.5 when they have no width) and the band width over the
// mean (`bb_bandwidth`). Under 20 values: 0, 0, 0, 0.5 and 0.
void bollinger_block(IndicatorSnapshot& snapshot, const std::vector<double>& closes);

}  // namespace kestrune
