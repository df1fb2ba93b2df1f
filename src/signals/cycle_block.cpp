/*
 * Reads Ichimoku lines and two oscillators at the last bar into a fresh record. The dominant cycle
 * of the closes is found first, since its rounded and clamped length sets the window of both the
 * RSI and the Fisher transform. The RSI reads the closes themselves, the Fisher transform the
 * filtered ones.
 */
#include "signals/cycle_block.h"

#include <algorithm>
#include <cmath>

#include "signals/cycle_indicators.h"
#include "signals/ichimoku.h"
#include "signals/indicator_primitives.h"
#include "signals/rsi_indicators.h"

namespace kestrune {

namespace {

constexpr std::size_t min_cycle_bars = 26;
constexpr long shortest_read_period = 5;
constexpr long longest_read_period = 21;

}  // namespace

std::optional<CycleRead> cycle_block(const std::vector<Bar>& bars) {
    if (bars.size() < min_cycle_bars) return std::nullopt;

    CycleRead read;
    IchimokuRead ichimoku = ichimoku_state(bars);
    read.tenkan = ichimoku.tenkan;
    read.kijun = ichimoku.kijun;
    read.senkou_a = ichimoku.senkou_a;
    read.senkou_b = ichimoku.senkou_b;
    read.ichimoku_label = std::move(ichimoku.label);

    const std::vector<double> closes = closes_of(bars);
    read.cycle_period = dominant_cycle(closes);
    const int period =
        static_cast<int>(std::clamp(std::lround(read.cycle_period), shortest_read_period, longest_read_period));
    read.cycle_rsi = rsi_wilder(closes, period);

    std::vector<double> roofed = roofing_filter(closes);
    read.fisher = fisher_transform(roofed, period);
    // The bar before is read at the same period, so the two Fisher values compare like with like.
    roofed.pop_back();
    read.fisher_prev = fisher_transform(roofed, period);
    return read;
}

}  // namespace kestrune
