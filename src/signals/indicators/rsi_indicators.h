#pragma once

#include <vector>

namespace kestrune {

// Wilder's RSI of the last value, 0..100; a flat series reads 50. NaN when
// the period is below 1 or not below the number of values.
double rsi_wilder(const std::vector<double>& series, int period);

// Mean of RSI(3), the RSI(2) of the up/down streak and the percentile of the
// last simple return among up to 100 before it; 50 under 4 values.
double compute_connors_rsi(const std::vector<double>& series);

}  // namespace kestrune
