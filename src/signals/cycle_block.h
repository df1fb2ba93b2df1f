#pragma once

#include <optional>
#include <string>
#include <vector>

#include "market/market_records.h"

namespace kestrune {

// The cycle and Ichimoku fields of an indicator snapshot, named as the
// snapshot names them.
struct CycleRead {
    double tenkan = 0;
    double kijun = 0;
    double senkou_a = 0;
    double senkou_b = 0;
    std::string ichimoku_label = "NONE";
    double cycle_period = 14;
    double cycle_rsi = 50;
    double fisher = 0;
    double fisher_prev = 0;
};

// Ichimoku lines, the dominant cycle of the closes, and the RSI and Fisher
// transform of the roofing-filtered closes read at that cycle (clamped to 5
// to 21 bars). Nothing with 25 bars or fewer.
std::optional<CycleRead> cycle_block(const std::vector<Bar>& bars);

}  // namespace kestrune
