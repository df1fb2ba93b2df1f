#pragma once

#include <cmath>

namespace kestrune {

// The desk's one test for an input: a price, distance or time of 0 or below
// means "not set", and so does a value that is not a finite number.
inline bool value_is_set(double x) { return std::isfinite(x) && x > 0; }

}  // namespace kestrune
