#include "signals/indicators/bar_bands.h"

#include <cmath>

namespace kestrune {
namespace {

double true_range_against(const Bar& bar, const Bar* previous) {
    double range = bar.high - bar.low;
    if (previous == nullptr) return range;
    const double up = std::fabs(bar.high - previous->close);
    const double down = std::fabs(bar.low - previous->close);
    if (up > range) range = up;
    if (down > range) range = down;
    return range;
}

// The 20-period Wilder ATR of the window taken alone is, after exactly 20
// values, their mean: the window's first bar counts its own range only. When
// that is not positive, each bar is measured against the close before it in
// the whole series.
double window_atr(const std::vector<Bar>& bars, std::size_t begin, std::size_t end) {
    double alone = 0;
    double linked = 0;
    for (std::size_t i = begin; i < end; ++i) {
        alone += true_range_against(bars[i], i == begin ? nullptr : &bars[i - 1]);
        linked += true_range_against(bars[i], i == 0 ? nullptr : &bars[i - 1]);
    }
    const double atr = alone / kBandBars;
    if (std::isfinite(atr) && atr > 0) return atr;
    return linked / kBandBars;
}

}  // namespace

BarBands bar_bands(const std::vector<Bar>& bars, std::size_t n) {
    BarBands b;
    if (n < static_cast<std::size_t>(kBandBars) || n > bars.size()) return b;
    const std::size_t begin = n - kBandBars;

    double sum = 0;
    for (std::size_t i = begin; i < n; ++i) sum += bars[i].close;
    b.middle = sum / kBandBars;
    double squares = 0;
    for (std::size_t i = begin; i < n; ++i) squares += (bars[i].close - b.middle) * (bars[i].close - b.middle);
    const double sd = std::sqrt(squares / (kBandBars - 1));

    b.valid = true;
    b.bb_upper = b.middle + 2 * sd;
    b.bb_lower = b.middle - 2 * sd;
    b.atr = window_atr(bars, begin, n);
    b.kc_upper = b.middle + 1.5 * b.atr;
    b.kc_lower = b.middle - 1.5 * b.atr;
    b.bandwidth = b.middle > 0 ? (b.bb_upper - b.bb_lower) / b.middle : 0;
    b.squeezed = b.kc_upper > b.kc_lower && b.bb_upper < b.kc_upper && b.bb_lower > b.kc_lower;
    return b;
}

}  // namespace kestrune
