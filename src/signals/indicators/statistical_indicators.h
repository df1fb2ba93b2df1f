#pragma once

#include <cstddef>
#include <vector>

// One-number summaries of a price series (and one smoother). Pure functions;
// NaN marks an undefined value.
namespace kestrune {

// Scalar random-walk Kalman filter: estimate starts at the first value.
std::vector<double> kalman_smooth(const std::vector<double>& series);
// The last element of kalman_smooth (NaN for an empty series), without the
// series.
double kalman_last(const std::vector<double>& series);

// kalman_smooth fed one element at a time from the first: add() returns
// its estimate at that element.
class KalmanStep {
public:
    explicit KalmanStep(double first) : gains_(gains()), estimate_(first) {}

    double add(double x) {
        const double gain = step_ < gains_.size() ? gains_[step_] : gains_.back();
        ++step_;
        estimate_ += (x - estimate_) * gain;
        return estimate_;
    }

private:
    static const std::vector<double>& gains();

    const std::vector<double>& gains_;
    std::size_t step_ = 0;
    double estimate_;
};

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
