#pragma once

#include <string>

namespace kestrune {

// A price zone of a bar series: a demand or supply base, or a fair-value gap.
// `name` is "DEMAND", "SUPPLY", "FVG_BULL" or "FVG_BEAR"; `high` and `low` are
// the zone's upper and lower edges.
struct Zone {
    std::string name;
    double high = 0;
    double low = 0;
};

}  // namespace kestrune
