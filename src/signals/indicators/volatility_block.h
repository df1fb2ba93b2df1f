#pragma once

#include <vector>

#include "market/market_records.h"
#include "signals/indicators/indicator_primitives.h"
#include "signals/indicators/squeeze.h"
#include "signals/signal_records.h"

namespace kestrune {

// Series of one bar series that several snapshot reads share, built once.
// The averages that run step by step, each step waiting on the one before,
// are walked a few side by side, so that their steps overlap instead of
// following each other; each holds what its own function gives, to the bit.
struct SharedSeries {
    SharedSeries() = default;
    explicit SharedSeries(const std::vector<Bar>& bars) { read(bars); }

    // Reads `bars` afresh into the storage of the series read before, so
    // that one kept for build after build allocates nothing once it has held
    // a series as long.
    void read(const std::vector<Bar>& bars);

    std::vector<double> closes;
    std::vector<double> true_ranges;
    std::vector<double> atr14;   // wilder_rma(true_ranges, 14)
    SqueezeAtr squeeze_atr;      // the squeeze's own average of the true ranges
    double ema20 = kNoValue;     // ema(closes, 20).back()
    double kalman = kNoValue;    // kalman_last(closes)
    MacdTail macd;               // macd_tail(closes, 12, 26, 9)
    std::vector<double> roofed;  // roofing_filter(closes)
};

// Writes the sweep fields for any number of bars and, from 20 bars on, the
// short RSI, EMA20, absorption, choppiness, Donchian and Keltner channels
// (`keltner_multiplier` ATRs wide), close location, money flow, volume ratio,
// close z-score and the bandwidth and ATR percentiles.
void volatility_block(IndicatorSnapshot& snapshot, const std::vector<Bar>& bars, double keltner_multiplier);
void volatility_block(IndicatorSnapshot& snapshot, const std::vector<Bar>& bars, const SharedSeries& series,
                      double keltner_multiplier);

}  // namespace kestrune
