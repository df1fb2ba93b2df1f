#pragma once

#include <vector>

#include "foundation/time/clock.h"
#include "market/market_records.h"
#include "signals/indicators/time_of_day_rvol.h"
#include "signals/signal_records.h"

namespace kestrune {

// The snapshot builders: one bar series condensed into an IndicatorSnapshot.
// Pure apart from the clock the full builder reads for the pace of a forming
// last minute. Each starts from a default snapshot; a value that cannot be
// computed keeps its default, except the RSI (not a number when the series is
// not longer than its period), the Hurst exponent (not a number under 100
// closes) and, in the higher-timeframe snapshots, the 50- and 200-bar
// averages (not a number when the series is too short for them).

// A trigger or fast series (intraday bars of any timeframe), RSI over
// `rsi_period`. Default under 20 bars. Never sets ADX, the DI lines or the
// long averages.
// The RSI period of a settings value: whole, between 1 and 1000.
int snapshot_rsi_period(double setting);

IndicatorSnapshot build_indicator_snapshot(const std::vector<Bar>& bars, int rsi_period,
                                           const Clock& clock = system_clock());

// build_indicator_snapshot in two steps, so that one build of a series
// serves every later read of the same bars: the clock only paces a last bar
// that is still forming, which moves the relative volume and what follows
// from it (the signal quality and its reason code).
struct UnpacedSnapshot {
    IndicatorSnapshot snapshot;  // relative volume, signal quality and reason codes not yet set
    LastBarRvol rvol;
};
UnpacedSnapshot build_unpaced_snapshot(const std::vector<Bar>& bars, int rsi_period);
// The snapshot build_indicator_snapshot gives for the same bars at now_ms.
IndicatorSnapshot paced_snapshot(const UnpacedSnapshot& unpaced, std::int64_t now_ms);

// Daily or weekly bars. Default under 20 bars. Leaves the intraday-only fields
// (relative volume, VWAP, stochastics, flow imbalance, patterns) at their
// defaults; the Keltner channel is 2 ATRs wide.
IndicatorSnapshot build_htf_snapshot(const std::vector<Bar>& bars);

// The higher-timeframe snapshot of daily bars, valid from the first bar with
// its 200-day average (not a number under 200 bars).
IndicatorSnapshot build_daily_snapshot(const std::vector<Bar>& bars);

}  // namespace kestrune
