#pragma once

#include <vector>

#include "market/market_records.h"

namespace kestrune {

// Channel and money-flow reads of a bar series at its last bar. Pure.

// How much the last 14 bars wander inside their range: 100 for a flat range,
// near 0 for a straight run; 50 under 14 bars.
double choppiness_index(const std::vector<Bar>& bars);
// The same over a true-range series of the bars, computed once by the caller.
double choppiness_index(const std::vector<Bar>& bars, const std::vector<double>& true_ranges);

// Money flow index of the typical price over the last 14 bars, 0..100; 50
// under 15 bars, and 50 (no flow) or 100 (only inflow) without outflow.
double money_flow_index(const std::vector<Bar>& bars);

struct DonchianRead {
    double upper = 0;
    double lower = 0;
    double position = 0.5;  // where the last close sits, 0.5 for a flat channel
};

// Highest high and lowest low of the last `length` bars; the defaults when
// `length` is below 1 or longer than the series.
DonchianRead donchian_channel(const std::vector<Bar>& bars, int length);

struct KeltnerRead {
    double upper = 0;
    double lower = 0;
    double middle = 0;
};

// EMA of the closes over `period` plus and minus `multiplier` Wilder ATRs of
// the period cut to an integer; all 0 under 20 bars.
KeltnerRead keltner_channel(const std::vector<Bar>& bars, double period, double multiplier);

// The channel from the last EMA and Wilder ATR values a caller already has
// (20 bars or more): a missing EMA reads as the last close, a missing ATR as 0.
KeltnerRead keltner_from(double ema_last, double atr_last, double last_close, double multiplier);

}  // namespace kestrune
