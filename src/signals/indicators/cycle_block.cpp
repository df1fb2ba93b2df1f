/*
 * Writes the Ichimoku and cycle fields of a snapshot in place. The entry taking bars alone builds
 * the shared series and passes it on; the other reads closes and filtered closes from it, so the
 * series must come from the same bars. The dominant cycle is found first because it sets the
 * window of the RSI and the Fisher transform.
 */
#include "signals/indicators/cycle_block.h"

#include <algorithm>
#include <cmath>
#include <span>

#include "signals/indicators/cycle_indicators.h"
#include "signals/indicators/ichimoku.h"
#include "signals/indicators/indicator_primitives.h"
#include "signals/indicators/rsi_indicators.h"

namespace kestrune {

namespace {

constexpr std::size_t min_cycle_bars = 26;
constexpr long shortest_read_period = 5;
constexpr long longest_read_period = 21;

}  // namespace

void cycle_block(IndicatorSnapshot& snapshot, const std::vector<Bar>& bars) {
    if (bars.size() < min_cycle_bars) return;
    cycle_block(snapshot, bars, SharedSeries(bars));
}

void cycle_block(IndicatorSnapshot& snapshot, const std::vector<Bar>& bars, const SharedSeries& series,
                 ClosesRsi known) {
    if (bars.size() < min_cycle_bars) return;
    const std::vector<double>& closes = series.closes;

    IchimokuRead ichimoku = ichimoku_state(bars);
    snapshot.ichimoku_tenkan = ichimoku.tenkan;
    snapshot.ichimoku_kijun = ichimoku.kijun;
    snapshot.ichimoku_span_a = ichimoku.senkou_a;
    snapshot.ichimoku_span_b = ichimoku.senkou_b;
    snapshot.ichimoku = std::move(ichimoku.label);

    snapshot.cycle_period = dominant_cycle(closes);
    const int period =
        static_cast<int>(std::clamp(std::lround(snapshot.cycle_period), shortest_read_period, longest_read_period));
    // An omitted RSI has period 0, which a period clamped to at least 5 cannot match, so its value
    // is not taken.
    snapshot.cycle_rsi = period == known.period ? known.value : rsi_wilder(closes, period);

    const std::span<const double> roofed(series.roofed);
    snapshot.fisher = fisher_transform(roofed, period);
    // A shorter view reads the bar before at the same period without copying the series.
    snapshot.fisher_prev = fisher_transform(roofed.first(roofed.size() - 1), period);
}

}  // namespace kestrune
