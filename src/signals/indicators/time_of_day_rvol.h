#pragma once

#include <cstdint>
#include <vector>

#include "foundation/time/clock.h"
#include "market/market_records.h"

namespace kestrune {

// Volume at each regular-session minute against the mean volume at the same
// Eastern clock minute over up to ten earlier sessions; bars without such
// history keep their plain relative_volume. A last bar that started inside
// the current minute (per now_ms) is scaled up to a full minute's pace.
std::vector<double> time_of_day_rvol(const std::vector<Bar>& bars, std::int64_t now_ms);
std::vector<double> time_of_day_rvol(const std::vector<Bar>& bars, const Clock& clock);

}  // namespace kestrune
