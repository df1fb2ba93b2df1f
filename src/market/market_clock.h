#pragma once

#include "foundation/settings/settings_record.h"
#include "foundation/time/clock.h"
#include "market/market_records.h"

namespace kestrune {

// Whether day positions are to be flattened now, by this clock and the
// Eastern flatten time (the settings' flatten_et_hh and flatten_et_mm).
bool in_flatten_window(const MarketClock& clock, int flatten_hh, int flatten_mm,
                       const Clock& time_source = system_clock());

// The same with the flatten time of these settings.
bool in_flatten_window(const MarketClock& clock, const SettingsRecord& settings,
                       const Clock& time_source = system_clock());

}  // namespace kestrune
