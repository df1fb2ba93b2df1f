/*
 * Tells whether the last bar sits in a squeeze, has just broken out of one, or neither. The
 * overload without an ATR runs the true ranges of the whole series, oldest first, through
 * SqueezeAtrSteps and hands the result to the other, which compares the channels at the last bar
 * and then at the one before.
 */
#include "signals/indicators/squeeze.h"

#include <cmath>
#include <cstddef>

#include "signals/indicators/indicator_primitives.h"

namespace kestrune {

namespace {

constexpr int squeeze_length = kSqueezeLength;

struct Channels {
    double basis;
    double deviation;
    double atr;
};

// Both channels share one basis, so this compares half-widths: with multipliers 2 and 1.5 and a
// deviation of 2, an ATR of 3 is in (4.5 over 4), an ATR of 2 is not. Equal widths or a NaN answer
// false.
bool in_squeeze(const Channels& c, double bollinger_mult, double keltner_mult) {
    return c.basis + keltner_mult * c.atr > c.basis + bollinger_mult * c.deviation &&
           c.basis - keltner_mult * c.atr < c.basis - bollinger_mult * c.deviation;
}

}  // namespace

std::string squeeze_state(const std::vector<Bar>& bars, double bollinger_mult, double keltner_mult) {
    if (bars.size() <= squeeze_length) return "OFF";
    SqueezeAtrSteps atr;
    for (std::size_t i = 0; i < bars.size(); ++i) atr.add(true_range_at(bars, i));
    return squeeze_state(bars, bollinger_mult, keltner_mult, atr.atr());
}

std::string squeeze_state(const std::vector<Bar>& bars, double bollinger_mult, double keltner_mult,
                          const SqueezeAtr& atr) {
    const std::size_t n = bars.size();
    if (n <= squeeze_length) return "OFF";

    // The bands of the last two bars need only the last 21 closes.
    std::vector<double> closes;
    closes.reserve(squeeze_length + 1);
    // Slot 20 is the last bar and slot 19 the one before; the size check above keeps the start
    // index from wrapping below 0.
    for (std::size_t i = n - squeeze_length - 1; i < n; ++i) closes.push_back(bars[i].close);

    const Channels last{sma_at(closes, squeeze_length, squeeze_length),
                        rolling_stdev20_at(closes, 0, squeeze_length), atr.last};
    if (!std::isfinite(last.basis) || !std::isfinite(last.deviation) || !std::isfinite(last.atr)) return "OFF";
    if (in_squeeze(last, bollinger_mult, keltner_mult)) return "ON";

    const Channels previous{sma_at(closes, squeeze_length, squeeze_length - 1),
                            rolling_stdev20_at(closes, 0, squeeze_length - 1), atr.previous};
    // The squeeze is the previous bar's, but the close is held against the last bar's bands; a
    // close exactly on a band gives OFF.
    if (in_squeeze(previous, bollinger_mult, keltner_mult)) {
        const double close = bars.back().close;
        if (close > last.basis + bollinger_mult * last.deviation) return "FIRED_LONG";
        if (close < last.basis - bollinger_mult * last.deviation) return "FIRED_SHORT";
    }
    return "OFF";
}

}  // namespace kestrune
