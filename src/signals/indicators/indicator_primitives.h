#pragma once

#include <cmath>
#include <cstddef>
#include <limits>
#include <span>
#include <vector>

#include "market/market_records.h"

// The building blocks of every indicator. All are pure: no state, no locks,
// no input or output. A series has one element per input element, oldest
// first; NaN marks an element that is not defined and every test for a
// missing value is a finiteness test.
namespace kestrune {

// The element of a series that is not defined.
inline constexpr double kNoValue = std::numeric_limits<double>::quiet_NaN();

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
// The same into `out`, in the storage it already holds.
void closes_of(const std::vector<Bar>& bars, std::vector<double>& out);

// The series' last element, or the fallback when it is empty or not finite.
double last_or(const std::vector<double>& series, double fallback);

// Share of the finite elements below x (ties count half), 0..100; 50 when x
// is not finite or fewer than two elements are finite.
double percentile_rank(double x, std::span<const double> series);
double percentile_rank(double x, const std::vector<double>& series);

// Bias-corrected exponential average, defined from the first element on. A
// non-finite element adds 0 but its weight still counts.
std::vector<double> ema(const std::vector<double>& series, double period);

// ema fed one element at a time: add() returns what ema gives for it, and
// feed() takes it for a reader that wants only a later value().
class EmaStep {
public:
    explicit EmaStep(double period) : decay_(1.0 - 2.0 / (period + 1.0)) {}

    double add(double x) {
        feed(x);
        return value();
    }
    void feed(double x) {
        weight_ = weight_ * decay_ + 1.0;
        sum_ = sum_ * decay_ + (std::isfinite(x) ? x : 0.0);
    }
    double value() const { return weight_ > 0 ? sum_ / weight_ : kNoValue; }

private:
    double decay_;
    double weight_ = 0;
    double sum_ = 0;
};

// The last two elements of the MACD line, ema(series, fast) -
// ema(series, slow), and of its signal line, ema(line, signal_period), as
// those give them; the three averages run side by side in one pass and keep
// no series. NaN where the series is too short for an element.
struct MacdTail {
    double line = kNoValue;
    double signal = kNoValue;
    double line_prev = kNoValue;
    double signal_prev = kNoValue;
};
MacdTail macd_tail(const std::vector<double>& series, double fast, double slow, double signal_period);

// macd_tail fed one element at a time.
class MacdSteps {
public:
    MacdSteps(double fast, double slow, double signal_period) : fast_(fast), slow_(slow), signal_(signal_period) {}

    void add(double x) {
        tail_.line_prev = tail_.line;
        tail_.signal_prev = tail_.signal;
        tail_.line = fast_.add(x) - slow_.add(x);
        tail_.signal = signal_.add(tail_.line);
    }
    const MacdTail& tail() const { return tail_; }

private:
    EmaStep fast_;
    EmaStep slow_;
    EmaStep signal_;
    MacdTail tail_;
};

// Wilder smoothing seeded by the mean of the first n finite elements;
// non-finite elements are skipped and stay NaN.
std::vector<double> wilder_rma(const std::vector<double>& series, int n);
// The last element of wilder_rma (NaN for an empty series), without the
// series.
double wilder_rma_last(const std::vector<double>& series, int n);

// wilder_rma fed one element at a time, for readers that need only its last
// values: add() returns what wilder_rma gives for that element.
class WilderAverage {
public:
    explicit WilderAverage(int n) : n_(n), period_(n), keep_((period_ - 1.0) / period_), take_(1.0 / period_) {}

    double add(double x) {
        if (n_ <= 0 || !std::isfinite(x)) return std::numeric_limits<double>::quiet_NaN();
        if (seen_ < n_) {
            seed_sum_ += x;
            if (++seen_ < n_) return std::numeric_limits<double>::quiet_NaN();
            average_ = seed_sum_ / period_;
        } else {
            // (x + (n - 1) * average) / n, with only a multiply and an add
            // waiting on the previous average.
            average_ = average_ * keep_ + x * take_;
        }
        return average_;
    }

    bool seeded() const { return n_ > 0 && seen_ >= n_; }

    // wilder_rma's step at element i of the series: the element, and the
    // next one with it when both are finite once seeded, each handed with
    // what wilder_rma gives for it to put(index, value). Returns the next
    // element still to come.
    template <typename Put>
    std::size_t step(const std::vector<double>& series, std::size_t i, Put put) {
        if (seeded() && i + 1 < series.size() && std::isfinite(series[i]) && std::isfinite(series[i + 1])) {
            double first = 0;
            double second = 0;
            add_pair(series[i], series[i + 1], first, second);
            put(i, first);
            put(i + 1, second);
            return i + 2;
        }
        put(i, add(series[i]));
        return i + 1;
    }

    // Two finite elements once seeded: the second average is formed from the
    // one before the pair, so only every other step waits on the previous.
    void add_pair(double x0, double x1, double& first, double& second) {
        first = average_ * keep_ + x0 * take_;
        average_ = average_ * keep_twice_ + (x0 * take_kept_ + x1 * take_);
        second = average_;
    }

private:
    int n_;
    double period_;
    double keep_;
    double take_;
    double keep_twice_ = keep_ * keep_;
    double take_kept_ = take_ * keep_;
    int seen_ = 0;
    double seed_sum_ = 0;
    double average_ = 0;
};

// A window holding any non-finite element gives NaN.
std::vector<double> sma(const std::vector<double>& series, int n);

// Element `end` of sma(series, n) alone, summed afresh.
double sma_at(const std::vector<double>& series, int n, std::size_t end);

// Standard deviation over a fixed 20-element window with d degrees of
// freedom (0 population, 1 sample).
std::vector<double> rolling_stdev20(const std::vector<double>& series, int d);

// Element `end` of rolling_stdev20(series, d) alone, in two passes.
double rolling_stdev20_at(const std::vector<double>& series, int d, std::size_t end);

StochasticSeries stochastic(const std::vector<Bar>& bars);

std::vector<double> williams_r_series(const std::vector<Bar>& bars);

std::vector<double> true_range(const std::vector<Bar>& bars);
// The same into `out`, in the storage it already holds.
void true_range(const std::vector<Bar>& bars, std::vector<double>& out);

// Element i of true_range(bars) alone.
double true_range_at(const std::vector<Bar>& bars, std::size_t i);

// Period 14 throughout: +DI/-DI first defined at bar 14, ADX at bar 27.
AdxDmiSeries adx_dmi(const std::vector<Bar>& bars);

// Volume over the mean finite volume of up to 20 previous bars; 0 where
// that mean cannot be formed.
std::vector<double> relative_volume(const std::vector<Bar>& bars);
// The last element of relative_volume (0 without bars), reading only the
// bars it needs.
double last_relative_volume(const std::vector<Bar>& bars);

}  // namespace kestrune
