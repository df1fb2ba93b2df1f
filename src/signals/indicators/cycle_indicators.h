#pragma once

#include <cmath>
#include <cstddef>
#include <limits>
#include <span>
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
// The most values for which the roofing filter is all NaN.
inline constexpr std::size_t kRoofingFewest = 4;

// roofing_filter of a series of more than kRoofingFewest values, fed one
// value at a time from the first: add() returns its value at that element. The last two values of each
// stage are kept in members, so that each step waits on the arithmetic of
// the one before and not on memory.
class RoofingStep {
public:
    RoofingStep();

    double add(double x) {
        // A missing value is bridged by the one before it (0 when that is
        // missing too), a missing one before it by the value after it.
        const double x0 = std::isfinite(x) ? x : (std::isfinite(raw_1_) ? raw_1_ : 0);
        const double x1 = std::isfinite(raw_1_) ? raw_1_ : x0;
        const double x2 = std::isfinite(raw_2_) ? raw_2_ : x1;
        const double high_pass =
            input_gain_ * (x0 - 2 * x1 + x2) + pole_once_ * high_pass_1_ - pole_twice_ * high_pass_2_;
        const double value = c1_ * (high_pass + high_pass_1_) / 2 + c2_ * previous_ + c3_ * before_;
        raw_2_ = raw_1_;
        raw_1_ = x;
        high_pass_2_ = high_pass_1_;
        high_pass_1_ = high_pass;
        before_ = previous_;
        previous_ = value;
        return value;
    }

private:
    double c1_ = 0;
    double c2_ = 0;
    double c3_ = 0;
    double input_gain_ = 0;
    double pole_once_ = 0;
    double pole_twice_ = 0;
    // The inputs before (none before the first).
    double raw_1_ = std::numeric_limits<double>::quiet_NaN();
    double raw_2_ = std::numeric_limits<double>::quiet_NaN();
    // The high-pass stage's values before (0 before the first).
    double high_pass_1_ = 0;
    double high_pass_2_ = 0;
    double previous_ = 0;
    double before_ = 0;
};

// Fisher transform of the last value against the range of the last `length`
// values. 0 when there are fewer values, `length` is below 2, the range is
// flat or the last value is missing.
double fisher_transform(std::span<const double> series, int length);
double fisher_transform(const std::vector<double>& series, int length);

}  // namespace kestrune
