#pragma once

#include <vector>

namespace kestrune {

// Bollinger bands of the last close: 20-element mean and two population
// deviations. `pct_b` is where the close sits in the bands (0.5 when they have
// no width); `width` is the band width over the mean.
struct BollingerRead {
    double mid = 0;
    double upper = 0;
    double lower = 0;
    double pct_b = 0.5;
    double width = 0;
};

// The bands of the closes at their last element; the defaults under 20 values.
BollingerRead bollinger_block(const std::vector<double>& closes);

}  // namespace kestrune
