#pragma once

#include <vector>

#include "market/market_records.h"

namespace kestrune {

// 20-bar Bollinger (2 sample deviations) and Keltner (1.5 ATR) bands over
// bars n-20..n-1, as the micro analysis reads them on range bars, hourly
// bars and 4-hour groups.
struct BarBands {
    bool valid = false;
    bool squeezed = false;  // Bollinger inside a non-empty Keltner channel
    double middle = 0;      // mean close
    double bb_upper = 0;
    double bb_lower = 0;
    double kc_upper = 0;
    double kc_lower = 0;
    double atr = 0;
    double bandwidth = 0;   // (bb_upper - bb_lower) / middle; 0 when middle <= 0
};

inline constexpr int kBandBars = 20;

// Not valid unless 20 <= n <= bars.size().
BarBands bar_bands(const std::vector<Bar>& bars, std::size_t n);

}  // namespace kestrune
