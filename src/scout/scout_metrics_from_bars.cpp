/*
 * Joins a candidate's snapshot figures with indicators worked out from its daily bars into the
 * input that scoring takes. Both snapshot builders get the same bars, the second one for the
 * 200-day average alone.
 */
#include "scout/scout_metrics_from_bars.h"

#include "scout/change_20_bars.h"
#include "signals/indicators/indicator_snapshot.h"

namespace kestrune {

std::optional<ScoutDailyMetrics> scout_metrics_from_bars(const ScoutCandidate& candidate,
                                                         const std::vector<Bar>& bars, double spy_change_20) {
    // A series of 49 bars gives nothing, while one of 50 goes on.
    if (bars.size() < kScoutMinDailyBars) {
        return std::nullopt;
    }
    const IndicatorSnapshot htf = build_htf_snapshot(bars);
    ScoutDailyMetrics metrics;
    metrics.symbol = candidate.symbol;
    metrics.price = candidate.price;
    metrics.dollar_volume = candidate.dollar_volume;
    metrics.daily_rsi = htf.rsi;
    metrics.adx = htf.adx;
    metrics.plus_di = htf.plus_di;
    metrics.minus_di = htf.minus_di;
    metrics.sma50 = htf.sma50;
    metrics.sma200 = build_daily_snapshot(bars).sma200;
    metrics.atr = htf.atr;
    metrics.change_20 = change_20_bars(bars);
    metrics.spy_change_20 = spy_change_20;
    return metrics;
}

}  // namespace kestrune
