#pragma once

#include <string_view>
#include <vector>

#include "market/market_records.h"
#include "signals/playbook_signal.h"

namespace kestrune {

// The price level behind a level-based exit kind ("lose_anchor",
// "lose_session_vwap", "lose_or_level"), or 0 for any other kind.
double exit_kind_level(std::string_view exit_kind, const std::vector<Bar>& bars, bool long_side);

// The low (long) or high (short) of the last bar's Eastern-date 09:30-09:59
// bars; 0 with fewer than 12 bars, fewer than 3 range bars or a flat range.
double opening_range_level(const std::vector<Bar>& bars, bool long_side);

}  // namespace kestrune
