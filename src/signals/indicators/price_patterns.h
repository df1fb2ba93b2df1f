#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "market/market_records.h"

namespace kestrune {

// "3_BAR_PLAY_BULL" when the last three bars are a wide bullish ignition bar,
// a tight rest bar holding the ignition's upper part, and a trigger bar
// closing above the rest bar's high; else "NONE" (also with 22 bars or fewer).
std::string three_bar_play(const std::vector<Bar>& bars);

// One swing point of a bar series: its bar, its price and whether it is a
// swing low (else a swing high).
struct SwingPivot {
    std::size_t index = 0;
    double price = 0;
    bool is_low = false;
};

// Strict five-bar swing lows and highs, in bar order. A bar that is both (an
// outside bar) gives its low pivot first, then its high pivot.
std::vector<SwingPivot> swing_pivots(const std::vector<Bar>& bars);

// The DRAGON double bottom on the last three pivots (low, high, low with the
// lows within 5 % of each other): "DRAGON_BULL_CONFIRMED" when the last close
// is above the middle high, "DRAGON_FORMING" when it is 2 % above the second
// low, else "NONE" (also under 60 bars).
std::string dragon_pattern(const std::vector<Bar>& bars);

// A one-bar sweep of the previous bar's extreme on rising volume: +1 when the
// lows were swept and the bar closed in its upper 40 %, -1 when the highs
// were swept and it closed in its lower 40 %, else 0 (also under 5 bars).
std::int32_t liquidity_sweep(const std::vector<Bar>& bars);

// True when the last bar undercut the lowest low of the 20 bars before it and
// closed back above that low as an up bar. False under 21 bars.
bool low_sweep_reclaim(const std::vector<Bar>& bars);

}  // namespace kestrune
