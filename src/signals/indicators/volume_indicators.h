#pragma once

#include <string>
#include <vector>

#include "market/market_records.h"

// Volume reads of a bar series. Pure functions.
namespace kestrune {

struct AbsorptionRead {
    double absorption_rvol = 1.0;  // last volume over the recent average
    double body_ratio = 0.5;       // |close - open| over the last bar's range
    std::string label = "NONE";    // "ABSORPTION", "VACUUM" or "NONE"
};

struct FlowImbalance {
    double imbalance = 0;   // |up volume - down volume| / volume over 20 bars, 0..1
    double percentile = 0;  // where that sits among the recent imbalances, 0..1
};

// Heavy volume on a small body reads as absorption; light volume on a wide
// range as a vacuum. Defaults under 2 bars.
AbsorptionRead absorption_check(const std::vector<Bar>& bars);

// Both results 0 under 50 bars.
FlowImbalance compute_flow_imbalance(const std::vector<Bar>& bars);

// On-balance volume starting at 0.
std::vector<double> obv_series(const std::vector<Bar>& bars);
// Its last element (0 without bars).
double last_obv(const std::vector<Bar>& bars);

}  // namespace kestrune
