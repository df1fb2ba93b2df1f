#pragma once

#include <vector>

#include "market/market_records.h"
#include "scout/sector_correlation.h"

namespace kestrune {

// Daily bars as dated closes for the sector tables: bars without an Eastern
// date or with a close not above zero are left out.
std::vector<DatedClose> dated_closes(const std::vector<Bar>& bars);

}  // namespace kestrune
