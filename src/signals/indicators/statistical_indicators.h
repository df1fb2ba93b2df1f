#pragma once

#include <vector>

// One-number summaries of a price series (and one smoother). Pure functions;
// NaN marks an undefined value.
namespace kestrune {

// Scalar random-walk Kalman filter: estimate starts at the first value.
std::vector<double> kalman_smooth(const std::vector<double>& series);
// The last element of kalman_smooth (NaN for an empty series), without the
// series.
double kalman_last(const std::vector<double>& series);

// Hurst exponent from the growth of lagged differences (lags 2..19); NaN
// under 100 values or when no lag has any spread.
double hurst_exponent(const std::vector<double>& series);

// Shannon entropy of the last 100 log returns in 10 bins, scaled to 0..1;
// 0.5 under 101 values or 2 usable returns.
double return_entropy(const std::vector<double>& series);

// Net change over path length across the last 14 steps, 0..1; 0.5 under 15
// values or for a path of 0.
double efficiency_ratio(const std::vector<double>& series);

// Mean loss of the simple returns at or below the value at risk at
// confidence c, over the last 50 returns, as a positive number; 0 under 51
// values.
double compute_expected_shortfall(const std::vector<double>& series, double confidence);

}  // namespace kestrune
