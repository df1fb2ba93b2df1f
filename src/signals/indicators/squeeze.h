#pragma once

#include <string>
#include <vector>

#include "market/market_records.h"

namespace kestrune {

// The Bollinger-inside-Keltner squeeze at the last bar, over 20 bars:
// "ON" while the Keltner channel (ATR times `keltner_mult`) is wider than the
// Bollinger bands (population deviation times `bollinger_mult`) on both
// sides; "FIRED_LONG" or "FIRED_SHORT" on the bar that leaves a squeeze with
// its close outside the bands; else "OFF" (also with 20 bars or fewer).
std::string squeeze_state(const std::vector<Bar>& bars, double bollinger_mult, double keltner_mult);

}  // namespace kestrune
