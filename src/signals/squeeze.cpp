/*
 * Reports whether the Bollinger bands lie inside the Keltner channel at the last bar, or have just
 * left it with a breakout. Both channels are built around the same 20-bar average, and the state
 * is judged from the last two bars only. A release is therefore reported on the bar where it
 * happens and not on later ones.
 */
#include "signals/squeeze.h"

#include <cmath>

#include "signals/indicator_primitives.h"

namespace kestrune {

namespace {

constexpr int squeeze_length = 20;

struct Channels {
    double basis;
    double deviation;
    double atr;
};

// With a shared basis this compares half-widths: 1.5 x ATR 2 = 3 encloses 2 x deviation 1.4 = 2.8.
// A not-a-number input makes it false.
bool in_squeeze(const Channels& c, double bollinger_mult, double keltner_mult) {
    return c.basis + keltner_mult * c.atr > c.basis + bollinger_mult * c.deviation &&
           c.basis - keltner_mult * c.atr < c.basis - bollinger_mult * c.deviation;
}

}  // namespace

std::string squeeze_state(const std::vector<Bar>& bars, double bollinger_mult, double keltner_mult) {
    const std::size_t n = bars.size();
    // Needs 21 bars, so that the previous bar also has a full 20-bar window.
    if (n <= squeeze_length) return "OFF";

    const std::vector<double> closes = closes_of(bars);
    const std::vector<double> basis = sma(closes, squeeze_length);
    const std::vector<double> deviation = rolling_stdev20(closes, 0);
    const std::vector<double> atr = wilder_rma(true_range(bars), squeeze_length);

    const Channels last{basis[n - 1], deviation[n - 1], atr[n - 1]};
    if (!std::isfinite(last.basis) || !std::isfinite(last.deviation) || !std::isfinite(last.atr)) return "OFF";
    if (in_squeeze(last, bollinger_mult, keltner_mult)) return "ON";

    const Channels previous{basis[n - 2], deviation[n - 2], atr[n - 2]};
    if (in_squeeze(previous, bollinger_mult, keltner_mult)) {
        const double close = bars.back().close;
        // A release that closes within the bands falls through to "OFF".
        if (close > last.basis + bollinger_mult * last.deviation) return "FIRED_LONG";
        if (close < last.basis - bollinger_mult * last.deviation) return "FIRED_SHORT";
    }
    return "OFF";
}

}  // namespace kestrune
