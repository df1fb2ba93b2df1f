#pragma once

#include <vector>

#include "market/market_records.h"
#include "signals/signal_records.h"

namespace kestrune {

// Series of one bar series that several snapshot reads share, built once.
struct SharedSeries {
    explicit SharedSeries(const std::vector<Bar>& bars);

    std::vector<double> closes;
    std::vector<double> true_ranges;
    std::vector<double> atr14;  // Wilder average of the true ranges
    double ema20;               // the last value of the closes' EMA
};

// Writes the sweep fields for any number of bars and, from 20 bars on, the
// short RSI, EMA20, absorption, choppiness, Donchian and Keltner channels
// (`keltner_multiplier` ATRs wide), close location, money flow, volume ratio,
// close z-score and the bandwidth and ATR percentiles.
void volatility_block(IndicatorSnapshot& snapshot, const std::vector<Bar>& bars, double keltner_multiplier);
void volatility_block(IndicatorSnapshot& snapshot, const std::vector<Bar>& bars, const SharedSeries& series,
                      double keltner_multiplier);

}  // namespace kestrune
