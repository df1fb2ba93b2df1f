#pragma once

#include <string>
#include <vector>

#include "market/market_records.h"
#include "signals/committee/micro_check.h"

// Footprint patterns of hourly bars and the swing books' flow size rule.
// Pure functions over copies of bars.
namespace kestrune {

struct FootprintPattern {
    int direction = 0;  // -1, 0 or +1
    std::string label;  // "delta divergence", "absorption", "value-area failure" or empty
};

struct VolumeProfile {
    bool valid = false;
    double point_of_control = 0;
    double value_area_high = 0;
    double value_area_low = 0;
};

// Volume spread over 32 price bins of bars [start, end); the value area holds
// 70 % of it around the fullest bin.
VolumeProfile volume_profile(const std::vector<Bar>& bars, std::size_t start, std::size_t end);

// The pattern of bar k against the 20 bars before it; nothing before bar 20.
FootprintPattern footprint_pattern(const std::vector<Bar>& bars, std::size_t k);

// Size help (score = size factor) when the last hourly pattern runs with the
// side, a flag (veto) and "half size" text when it runs against it.
MicroCheck hourly_flow_size_rule(const std::vector<Bar>& bars, bool short_side);

}  // namespace kestrune
