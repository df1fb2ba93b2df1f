#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

namespace kestrune {

// The last `count` elements (all of them when the series is shorter). A
// windowed read (a moving average, a rolling deviation) of the copy gives the
// same values at those positions as of the whole series, once `count` covers
// the positions wanted plus the window: a snapshot then reads only what it
// needs of a long series.
inline std::vector<double> last_values(const std::vector<double>& series, std::size_t count) {
    const std::size_t kept = std::min(count, series.size());
    return std::vector<double>(series.end() - static_cast<std::ptrdiff_t>(kept), series.end());
}

}  // namespace kestrune
