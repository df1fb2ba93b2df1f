#pragma once

#include <span>
#include <vector>

#include "market/market_records.h"

// The building blocks of every indicator. All are pure: no state, no locks,
// no input or output. A series has one element per input element, oldest
// first; NaN marks an element that is not defined and every test for a
// missing value is a finiteness test.
namespace kestrune {

struct StochasticSeries {
    std::vector<double> k;  // %K over 14 bars
    std::vector<double> d;  // %D: 3-element simple average of %K
};

struct AdxDmiSeries {
    std::vector<double> adx;
    std::vector<double> plus_di;
    std::vector<double> minus_di;
};

std::vector<double> closes_of(const std::vector<Bar>& bars);

// Share of the finite elements below x (ties count half), 0..100; 50 when x
// is not finite or fewer than two elements are finite.
double percentile_rank(double x, std::span<const double> series);
double percentile_rank(double x, const std::vector<double>& series);

// Bias-corrected exponential average, defined from the first element on. A
// non-finite element adds 0 but its weight still counts.
std::vector<double> ema(const std::vector<double>& series, double period);

// Wilder smoothing seeded by the mean of the first n finite elements;
// non-finite elements are skipped and stay NaN.
std::vector<double> wilder_rma(const std::vector<double>& series, int n);

// A window holding any non-finite element gives NaN.
std::vector<double> sma(const std::vector<double>& series, int n);

// Standard deviation over a fixed 20-element window with d degrees of
// freedom (0 population, 1 sample).
std::vector<double> rolling_stdev20(const std::vector<double>& series, int d);

StochasticSeries stochastic(const std::vector<Bar>& bars);

std::vector<double> williams_r_series(const std::vector<Bar>& bars);

std::vector<double> true_range(const std::vector<Bar>& bars);

// Period 14 throughout: +DI/-DI first defined at bar 14, ADX at bar 27.
AdxDmiSeries adx_dmi(const std::vector<Bar>& bars);

// Volume over the mean finite volume of up to 20 previous bars; 0 where
// that mean cannot be formed.
std::vector<double> relative_volume(const std::vector<Bar>& bars);

}  // namespace kestrune
