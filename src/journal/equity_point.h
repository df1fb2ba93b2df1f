#pragma once

#include <cstdint>
#include <vector>

namespace kestrune {

// One point of an equity curve; a curve is a list of points in ascending
// time with one point per time.
struct EquityPoint {
    std::int64_t ts_ms = 0;
    double equity = 0;

    bool operator==(const EquityPoint&) const = default;
};

// Sorts by time (stable) and keeps, of several points with one time, the one
// that came last.
void keep_last_per_time(std::vector<EquityPoint>& curve);

}  // namespace kestrune
