#pragma once

#include <cmath>

namespace kestrune {

// std::fmax and std::fmin, called only where they alone settle the answer:
// on equal values (which zero they give is theirs to choose) and NaN. A
// library call for every bar cost more than the loops around it.
inline double higher_of(double a, double b) {
    if (a > b) return a;
    if (b > a) return b;
    return std::fmax(a, b);
}

inline double lower_of(double a, double b) {
    if (a < b) return a;
    if (b < a) return b;
    return std::fmin(a, b);
}

}  // namespace kestrune
