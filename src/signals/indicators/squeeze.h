#pragma once

#include <string>
#include <vector>

#include "market/market_records.h"
#include "signals/indicators/indicator_primitives.h"

namespace kestrune {

// The bars the squeeze's bands and ATR read.
inline constexpr int kSqueezeLength = 20;

// The Bollinger-inside-Keltner squeeze at the last bar, over 20 bars:
// "ON" while the Keltner channel (ATR times `keltner_mult`) is wider than the
// Bollinger bands (population deviation times `bollinger_mult`) on both
// sides; "FIRED_LONG" or "FIRED_SHORT" on the bar that leaves a squeeze with
// its close outside the bands; else "OFF" (also with 20 bars or fewer).
std::string squeeze_state(const std::vector<Bar>& bars, double bollinger_mult, double keltner_mult);

// The squeeze's ATR at the last two bars: the Wilder average of the true
// ranges over kSqueezeLength bars, taken one range at a time.
struct SqueezeAtr {
    double previous = 0;
    double last = 0;
};

// SqueezeAtr fed the bars' true ranges one at a time, from the first.
class SqueezeAtrSteps {
public:
    void add(double true_range) {
        atr_.previous = atr_.last;
        atr_.last = average_.add(true_range);
    }
    const SqueezeAtr& atr() const { return atr_; }

private:
    WilderAverage average_{kSqueezeLength};
    SqueezeAtr atr_;
};

// squeeze_state with the squeeze's ATR of the bars at hand.
std::string squeeze_state(const std::vector<Bar>& bars, double bollinger_mult, double keltner_mult,
                          const SqueezeAtr& atr);

}  // namespace kestrune
