#pragma once

#include <optional>
#include <vector>

#include "market/market_records.h"

namespace kestrune {

// The first 30 minutes of the last bar's Eastern trading day.
struct OpeningRange {
    double high = 0;
    double low = 0;
};

// High and low of the bars of the last bar's Eastern date stamped 09:30 to
// 09:59; none without a dated last bar, with fewer than 3 such bars or with
// a flat range. Bars are oldest first.
std::optional<OpeningRange> opening_range_of_last_day(const std::vector<Bar>& bars);

}  // namespace kestrune
