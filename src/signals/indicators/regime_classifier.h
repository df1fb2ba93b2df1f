#pragma once

#include <string>
#include <string_view>

#include "signals/market_regime.h"
#include "signals/signal_records.h"

namespace kestrune {

// The five volatility-structure classes of a bar series.
inline constexpr std::string_view kRegimeStrongTrend = "STRONG_TREND";
inline constexpr std::string_view kRegimeRange = "RANGE";
inline constexpr std::string_view kRegimeVolExpansion = "VOL_EXPANSION";
inline constexpr std::string_view kRegimeVolCrush = "VOL_CRUSH";
inline constexpr std::string_view kRegimeTransition = "TRANSITION";

// The class of a snapshot, first match wins: a fired squeeze, a strong trend
// (ADX and Hurst), a range (low ADX, high choppiness), expanding or crushed
// volatility, else a transition. A snapshot without ADX (every full
// snapshot) is never a strong trend or a range.
std::string classify_regime(const IndicatorSnapshot& snapshot);

// Sets the regime's class and writes that class's row of cluster base weights
// (summing to 100) and regime factor. Any text that is not one of the five
// classes writes the TRANSITION row under the name "TRANSITION".
void regime_weights(MarketRegime& regime, std::string_view regime_class);

// A label that changes only after a new one was seen `k` times in a row. The
// book decision keeps one per symbol and book.
struct LabelHysteresis {
    std::string current;    // the label in force
    std::string candidate;  // the label waiting to replace it
    int count = 0;          // sightings of the candidate in a row
};

// Feeds one sighting (an empty label changes nothing) and answers the label
// in force. The first label is taken at once; `k` below 1 reads as 1.
std::string label_hysteresis(LabelHysteresis& state, const std::string& label, int k);

}  // namespace kestrune
