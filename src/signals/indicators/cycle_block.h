#pragma once

#include <vector>

#include "market/market_records.h"
#include "signals/indicators/volatility_block.h"
#include "signals/signal_records.h"

namespace kestrune {

// Writes the snapshot's Ichimoku lines and label, the dominant cycle of the
// closes, and the RSI and Fisher transform of the roofing-filtered closes
// read at that cycle (clamped to 5 to 21 bars). Writes nothing with 25 bars
// or fewer.
void cycle_block(IndicatorSnapshot& snapshot, const std::vector<Bar>& bars);
// An RSI of the closes already read, rsi_wilder(closes, period).
struct ClosesRsi {
    int period = 0;
    double value = 0;
};

// The same with the bars' shared series at hand, and an RSI of their closes
// that the block takes instead of reading it again when the cycle is read at
// its period.
void cycle_block(IndicatorSnapshot& snapshot, const std::vector<Bar>& bars, const SharedSeries& series,
                 ClosesRsi known = {});

}  // namespace kestrune
