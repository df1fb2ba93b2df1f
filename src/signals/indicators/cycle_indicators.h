#pragma once

#include <vector>

namespace kestrune {

// The dominant cycle length of a series, in bars: the first clear peak of the
// autocorrelation of its changes over the last 80 values, at lags 6 to 50.
// 14 under 14 values or when no lag correlates well; 6 when the series is too
// short for lags beyond 5.
double dominant_cycle(const std::vector<double>& series);

// Ehlers-style roofing filter: a two-pole high-pass of 48 bars followed by a
// ten-bar super smoother. All NaN with 4 values or fewer; a missing value is
// bridged by the one before it.
std::vector<double> roofing_filter(const std::vector<double>& series);

// Fisher transform of the last value against the range of the last `length`
// values. 0 when there are fewer values, `length` is below 2, the range is
// flat or the last value is missing.
double fisher_transform(const std::vector<double>& series, int length);

}  // namespace kestrune
