#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "market/market_records.h"

namespace kestrune {

// Ichimoku lines at the last bar and the label they give: "ABOVE_CLOUD",
// "BELOW_CLOUD", "IN_CLOUD", "TK_BULL", "TK_BEAR" or "NONE".
struct IchimokuRead {
    double tenkan = 0;
    double kijun = 0;
    double senkou_a = 0;
    double senkou_b = 0;
    std::string label = "NONE";
};

// (highest high + lowest low) / 2 of the `length` bars ending at bar `end`;
// 0 when those bars are not all in the series.
double range_midpoint(const std::vector<Bar>& bars, std::ptrdiff_t end, std::ptrdiff_t length);

// Conversion and base lines from the last bar. From 78 bars on the cloud in
// force at the last bar (projected 26 bars earlier) gives the label; with 52
// to 77 bars the spans come from the last bar and only the lines' cross
// labels it; under 52 bars the spans stay 0. Defaults under 26 bars.
IchimokuRead ichimoku_state(const std::vector<Bar>& bars);

}  // namespace kestrune
